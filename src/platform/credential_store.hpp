#pragma once
// Where the studio keeps a sign-in between runs: one item a target (the
// target names the site), holding a secret and the user's name. The system's
// store is the desktop's Secret Service; where none answers, a file that
// only the user can read. Calls may come from several threads; the caller
// serialises them where their order matters.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantrel::platform {

struct StoredCredential {
  std::string secret;
  std::string user;
  bool operator==(const StoredCredential&) const = default;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The item of `target`, none when there is no such item. A failure's text
  // says what went wrong (the caller names the store) and never holds the
  // secret.
  virtual base::Result<std::optional<StoredCredential>> read(const std::string& target) = 0;
  // Replaces the item of `target`.
  virtual base::Status write(const std::string& target, const StoredCredential& credential) = 0;
  // Removes the item of `target`; nothing there counts as done.
  virtual base::Status remove(const std::string& target) = 0;

  // Which store this is, for the log: "the Secret Service", or the file.
  virtual std::string description() const = 0;
};

// The Secret Service when it answers within `answer_within`; else the file
// sign-in.json in the folder app.vantrel.recorder of $XDG_CONFIG_HOME (or
// ~/.config).
std::unique_ptr<CredentialStore> make_system_credential_store(
    std::chrono::milliseconds answer_within = std::chrono::seconds(3));

// The Secret Service alone: a message when it doesn't answer in time.
base::Result<std::unique_ptr<CredentialStore>> make_secret_service_store(
    std::chrono::milliseconds answer_within);

// The file alone. Its folder is made 0700 and the file 0600, written by a
// rename; it is read only when it is a regular file of this user that no
// one else may read or write, and removed when others may.
std::unique_ptr<CredentialStore> make_file_credential_store(std::filesystem::path file);

// The file that the system store falls back to; a message when no folder
// for it is known.
base::Result<std::filesystem::path> fallback_credential_file();

}  // namespace vantrel::platform
