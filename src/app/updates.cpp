/*
 * Runs the two update commands over one shared Updates object. A check builds an updater from the
 * kept configuration and a newly made system description, asks it for an update and stores the
 * answer. An install works on a copy of that answer, so it needs an earlier check that found
 * something. The stored update sits behind a mutex held only while it is copied or replaced, and
 * an atomic flag keeps two installs from overlapping.
 */
#include "app/updates.hpp"

#include <system_error>

#include "base/logging.hpp"

namespace vantrel::app {
namespace {

using base::LogLevel;

base::Result<std::filesystem::path> temporary_folder() {
  std::error_code error;
  auto temporary = std::filesystem::temp_directory_path(error);
  if (error) return base::fail(fmt::format("couldn't find the temporary folder: {}", error.message()));
  return temporary;
}

// Clears the install flag however the install ends.
struct InstallTurn {
  Updates& updates;
  ~InstallTurn() { updates.end_install(); }
};

}  // namespace

Fetch fetch_over_https(platform::HttpsSettings settings) {
  std::shared_ptr<const platform::HttpsClient> client =
      platform::make_system_https_client(std::move(settings));
  // The closure shares ownership of the client, so the client lives as long as any copy of the
  // closure does.
  return [client](const std::string& url, const platform::StreamLimits& limits,
                  const FetchCallbacks& callbacks) {
    return client->get_streamed(url, limits,
                                {.head =
                                     [&](std::uint16_t status, std::optional<std::uint64_t> length) {
                                       return callbacks.start({status, length});
                                     },
                                 .piece = callbacks.piece});
  };
}

base::Result<std::shared_ptr<const Updater>> Updates::make_updater(std::function<void()> before_exit) const {
  // The system is made anew for each updater and moved into it, while the configuration stays here
  // for the next call.
  auto system = system_();
  if (!system) return base::fail(system.error());
  return Updater::make(config_, std::move(*system), timeout_, std::move(before_exit));
}

void Updates::replace(std::optional<Update> update) {
  std::lock_guard lock(mutex_);
  update_ = std::move(update);
}

std::optional<Update> Updates::copy() const {
  std::lock_guard lock(mutex_);
  return update_;
}

base::Result<UpdaterSystem> this_system(std::string version) {
  auto program = running_program();
  if (!program) return base::fail(program.error());
  auto arguments = running_arguments();
  if (!arguments) return base::fail(arguments.error());
  auto temporary = temporary_folder();
  if (!temporary) return base::fail(temporary.error());
  UpdaterSystem system;
  system.fetch = fetch_over_https({});
  system.current_version = std::move(version);
  system.program = std::move(*program);
  system.arguments = std::move(*arguments);
  system.download_root = std::move(*temporary);
  return system;
}

void remove_abandoned_downloads() {
  // When the temporary folder can't be found, nothing is removed and the error is dropped.
  if (auto temporary = temporary_folder()) remove_abandoned_download_folders(*temporary);
}

base::Result<std::optional<Update>> check_for_update(Updates& updates, std::string_view current,
                                                     std::function<void()> before_exit) {
  auto updater = updates.make_updater(std::move(before_exit));
  if (!updater) return base::fail(updater.error());
  auto found = (*updater)->check();
  // A feed without a package for this platform goes on as nullopt and replaces what an earlier
  // check stored. Any other error returns before replace, so the earlier update stays stored.
  if (!found && !found.error().no_package_for_system) {
    base::log(LogLevel::warn, update_log_target, "couldn't check for updates: {}", found.error().message);
    return base::fail(fmt::format("Couldn't check for updates: {}", found.error().message));
  }
  std::optional<Update> update = found ? std::move(*found) : std::nullopt;
  base::log(LogLevel::info, update_log_target, "checked for updates at {}: {}", current,
            update ? update->version : "none");
  updates.replace(update);
  return update;
}

base::Status install_update(Updates& updates, const Audio& audio, const DownloadProgress& progress) {
  if (audio.exporting.load()) return base::fail("Wait for the export to finish.");
  if (audio.recording->load()) return base::fail("Stop recording first.");
  if (!updates.begin_install()) return base::fail("An update is already being installed.");
  // Built only after begin_install has said yes: a refused caller must not clear the flag of the
  // install that is running.
  InstallTurn turn{updates};
  // The mutex is free again after this line, so a check may replace the stored update during the
  // download. This copy must outlive the updater reference taken from it below.
  std::optional<Update> update = updates.copy();
  if (!update) return base::fail("Check for updates first.");
  const Updater& updater = *update->updater;
  const auto install_failed = [](const std::string& message) {
    base::log(LogLevel::warn, update_log_target, "the update didn't install: {}", message);
    return base::fail(fmt::format("The update didn't install: {}", message));
  };
  // A copy the system installed is refused before anything is downloaded.
  if (auto s = updater.check_program_folder(); !s) return install_failed(s.error());

  base::log(LogLevel::info, update_log_target, "downloading {}", update->version);
  auto package = updater.download(*update, progress);
  if (!package) {
    base::log(LogLevel::warn, update_log_target, "the update didn't download: {}", package.error());
    return base::fail(fmt::format("The update didn't download: {}", package.error()));
  }
  // A recording or an export may have begun during the download, so both are asked again before
  // anything is installed.
  if (audio.recording->load() || audio.exporting.load()) {
    return base::fail("The update is ready: stop recording, then install it.");
  }
  base::log(LogLevel::info, update_log_target, "installing {}", update->version);
  if (auto s = updater.install(*package); !s) return install_failed(s.error());
  return {};
}

}  // namespace vantrel::app
