#pragma once
// The updater: reads the release manifest from the update endpoint, keeps
// only a newer version for this platform, downloads its package into a
// private folder, verifies it against the built-in key, puts it in place of
// the running program and starts it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/semantic_version.hpp"
#include "app/update_download.hpp"
#include "app/update_install.hpp"
#include "app/update_manifest.hpp"
#include "app/update_signature.hpp"
#include "base/result.hpp"

namespace vantrel::app {

// The path of the release manifest on the update origin.
inline constexpr std::string_view update_path = "/download/recorder/update";

inline constexpr std::uint64_t max_manifest_bytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t max_package_bytes = std::uint64_t{256} << 20;
// The manifest's fetch ends within the time-out, whatever the server sends.
// The package's ends when no byte comes for the time-out, or when it brings
// less than this a second over a window of twice the time-out (so that a
// silence is told as a stall): a trickle would hold a thread for days.
inline constexpr std::uint64_t min_package_bytes_per_second = 1024;

struct UpdaterConfig {
  std::string endpoint;    // the manifest's https address
  std::string public_key;  // the base64 of the whole minisign public key file
  bool trust_test_key = false;
};

// The configuration this program was built with: the update origin joined
// with update_path, and the public key; only a build that is not a release
// trusts the test key.
UpdaterConfig built_in_updater_config();

// What the updater reaches outside itself.
struct UpdaterSystem {
  Fetch fetch;
  std::string current_version;
  std::filesystem::path program;        // the running program's file
  std::vector<std::string> arguments;   // it is started again with these
  std::filesystem::path download_root;  // where the private download folder is made
  std::function<base::Status(const std::filesystem::path&, const std::vector<std::string>&)> restart =
      restart_program;
};

class Updater;

// A newer version found in the manifest, with the updater that found it.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::optional<CalendarDate> date;
  ManifestPackage package;
  std::shared_ptr<const Updater> updater;
};

struct CheckFailure {
  bool no_package_for_system = false;  // the manifest lists no package for this platform
  std::string message;
};

// Package bytes whose signature and trusted comment have been checked.
struct VerifiedPackage {
  std::string bytes;
};

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  // Refuses an endpoint that isn't https, a key that isn't a minisign public
  // key, and the test key unless the configuration trusts it.
  static base::Result<std::shared_ptr<const Updater>> make(const UpdaterConfig& config, UpdaterSystem system,
                                                           std::chrono::milliseconds timeout,
                                                           std::function<void()> before_exit);

  // A newer version for this platform, or none.
  std::expected<std::optional<Update>, CheckFailure> check() const;

  // Whether the program's folder can take the new program.
  base::Status check_program_folder() const;

  // The package downloaded into a private folder and verified: signed by the
  // key, its trusted comment naming the update's version and this platform,
  // and that version newer than the running one.
  base::Result<VerifiedPackage> download(const Update& update, const DownloadProgress& progress) const;

  // Puts the package in place of the program, runs the before-exit hook and
  // starts the new program; answers only when that fails.
  base::Status install(const VerifiedPackage& package) const;

  Updater(UpdateKey key, std::string endpoint, UpdaterSystem system, std::chrono::milliseconds timeout,
          std::function<void()> before_exit);

 private:
  UpdateKey key_;
  std::string endpoint_;
  UpdaterSystem system_;
  SemanticVersion current_;
  std::chrono::milliseconds timeout_;
  std::function<void()> before_exit_;
};

}  // namespace vantrel::app
