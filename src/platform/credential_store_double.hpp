#pragma once
// A credential store in memory for tests: items kept in a map, every call
// counted, and any call made to fail on demand.
#include <map>
#include <mutex>
#include <optional>

#include "platform/credential_store.hpp"

namespace vantrel::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  base::Result<std::optional<StoredCredential>> read(const std::string& target) override;
  base::Status write(const std::string& target, const StoredCredential& credential) override;
  base::Status remove(const std::string& target) override;
  std::string description() const override { return "memory"; }

  // Each call of its kind fails with `message` until cleared with none.
  void fail_reads(std::optional<std::string> message);
  void fail_writes(std::optional<std::string> message);
  void fail_removes(std::optional<std::string> message);

  std::optional<StoredCredential> item(const std::string& target) const;
  void put(const std::string& target, StoredCredential credential);
  int writes() const;
  int removes() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, StoredCredential> items_;
  std::optional<std::string> read_failure_, write_failure_, remove_failure_;
  int writes_ = 0;
  int removes_ = 0;
};

}  // namespace vantrel::platform
