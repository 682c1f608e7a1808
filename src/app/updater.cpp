#include "app/updater.hpp"

#include <fmt/format.h>

namespace vantrel::app {

// Leaves current_ for `make` to fill in, so an updater built directly has no parsed version to
// compare with.
Updater::Updater(UpdateKey key, std::string endpoint, UpdaterSystem system, std::chrono::milliseconds timeout,
                 std::function<void()> before_exit)
    : key_(key),
      endpoint_(std::move(endpoint)),
      system_(std::move(system)),
      timeout_(timeout),
      before_exit_(std::move(before_exit)) {}

base::Result<std::shared_ptr<const Updater>> Updater::make(const UpdaterConfig& config, UpdaterSystem system,
                                                           std::chrono::milliseconds timeout,
                                                           std::function<void()> before_exit) {
  if (!config.endpoint.starts_with("https://")) {
    return base::fail(fmt::format("the update endpoint {} isn't an https address", config.endpoint));
  }
  if (config.public_key.empty()) return base::fail("this build has no update key");
  auto key = parse_update_key(config.public_key);
  if (!key) return base::fail(key.error());
  // The id is compared after parsing, so a test key is refused however its file was encoded,
  // unless the settings allow it.
  if (key->id == test_key_id && !config.trust_test_key) {
    return base::fail("the update key is the test key, which a release build doesn't trust");
  }
  auto current = parse_semantic_version(system.current_version);
  if (!current) return base::fail(current.error());
  // `system` is moved from here, so its current_version had to be parsed before this point.
  auto updater =
      std::make_shared<Updater>(*key, config.endpoint, std::move(system), timeout, std::move(before_exit));
  updater->current_ = std::move(*current);
  return updater;
}

std::expected<std::optional<Update>, CheckFailure> Updater::check() const {
  const auto failure = [](std::string message) {
    return std::unexpected(CheckFailure{false, std::move(message)});
  };
  auto text =
      fetch_capped(system_.fetch, endpoint_, {.whole = timeout_}, max_manifest_bytes, "the update manifest");
  if (!text) return failure(text.error());
  auto manifest = parse_update_manifest(*text);
  if (!manifest) return failure(manifest.error());
  if (manifest->parsed_version <= current_) return std::nullopt;
  const ManifestPackage* package = manifest->package_for(update_platform);
  if (package == nullptr) {
    return std::unexpected(
        CheckFailure{true, fmt::format("the update manifest has no package for {}", update_platform)});
  }
  if (!package->url.starts_with("https://")) {
    return failure(fmt::format("the update's address {} isn't an https address", package->url));
  }
  return Update{manifest->version, std::move(manifest->notes), manifest->date, *package, shared_from_this()};
}

// The app:: is needed: inside the class the plain name finds this member, which takes no argument.
base::Status Updater::check_program_folder() const { return app::check_program_folder(system_.program); }

base::Result<VerifiedPackage> Updater::download(const Update& update,
                                                const DownloadProgress& progress) const {
  auto signature = parse_package_signature(update.package.signature);
  if (!signature) return base::fail(signature.error());
  auto folder = DownloadFolder::make(system_.download_root);
  if (!folder) return base::fail(folder.error());
  const platform::StreamLimits limits{.stall = timeout_,
                                      .floor_bytes_per_second = min_package_bytes_per_second,
                                      .floor_window = 2 * timeout_};
  auto bytes = download_to_file(system_.fetch, update.package.url, limits, max_package_bytes,
                                folder->path() / "package", progress);
  if (!bytes) return base::fail(bytes.error());

  // Nothing of the package is trusted before its signature is.
  if (auto s = verify_package(key_, *signature, *bytes); !s) return base::fail(s.error());
  const std::string_view comment = signature->trusted_comment;
  const std::string_view platform = trusted_field(comment, "platform");
  if (platform != update_platform) {
    return base::fail(
        fmt::format("the update is signed for the platform \"{}\", not for {}", platform, update_platform));
  }
  const std::string_view version = trusted_field(comment, "version");
  if (version != update.version) {
    return base::fail(fmt::format("the update is signed as version \"{}\", not as the manifest's {}", version,
                                  update.version));
  }
  if (auto signed_version = parse_semantic_version(version); !signed_version || *signed_version <= current_) {
    return base::fail(fmt::format("the update's version {} isn't newer than this one ({})", version,
                                  system_.current_version));
  }
  return VerifiedPackage{std::move(*bytes)};
}

// Doesn't check the bytes again, so they must come from `download`. before_exit_ runs only once
// the new file is in place; if the restart then fails, that callback has already run and the new
// program stays on disk.
base::Status Updater::install(const VerifiedPackage& package) const {
  if (auto s = replace_program(system_.program, package.bytes); !s) return s;
  if (before_exit_) before_exit_();
  return system_.restart(system_.program, system_.arguments);
}

}  // namespace vantrel::app
