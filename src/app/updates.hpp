#pragma once
// The update the last check found, and the work of the two update commands:
// checking the feed, and downloading, verifying and installing what it found.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/audio_state.hpp"
#include "app/updater.hpp"
#include "base/result.hpp"
#include "platform/https_client.hpp"

namespace vantrel::app {

inline constexpr std::string_view update_log_target = "vantrel_recorder::update";
// A check ends within this time, and a download that moves no byte for this
// long ends.
inline constexpr std::chrono::milliseconds update_timeout{30'000};

// The managed state of updates: how to make the updater, and the update the
// last check that reached the feed found.
class Updates {
 public:
  using SystemSource = std::function<base::Result<UpdaterSystem>()>;

  Updates(UpdaterConfig config, SystemSource system, std::chrono::milliseconds timeout = update_timeout)
      : config_(std::move(config)), system_(std::move(system)), timeout_(timeout) {}

  // The updater for one check, with the hook that runs before the new
  // program starts; the configuration's refusal when it can't be made.
  base::Result<std::shared_ptr<const Updater>> make_updater(std::function<void()> before_exit) const;

  void replace(std::optional<Update> update);
  std::optional<Update> copy() const;

  // One install at a time: false when one runs already.
  bool begin_install() { return !installing_.exchange(true); }
  void end_install() { installing_.store(false); }

 private:
  UpdaterConfig config_;
  SystemSource system_;
  std::chrono::milliseconds timeout_;
  mutable std::mutex mutex_;  // held only to replace or copy the update
  std::optional<Update> update_;
  std::atomic<bool> installing_{false};
};

// Fetches over HTTPS with the system's client.
Fetch fetch_over_https(platform::HttpsSettings settings);

// The updater's system on this computer: the fetch over HTTPS, the running
// program and its arguments, the temporary folder.
base::Result<UpdaterSystem> this_system(std::string version);

// Removes from the temporary folder the download folders of this user's
// installs that were killed; run once at start.
void remove_abandoned_downloads();

// Checks the feed and stores what it found (a newer update or none); a
// manifest without a package for this platform counts as none. The message
// of a configuration the updater refuses, or "Couldn't check for updates: {}".
base::Result<std::optional<Update>> check_for_update(Updates& updates, std::string_view current,
                                                     std::function<void()> before_exit);

// Downloads the stored update, reporting each piece, verifies it and
// installs it; on success the new program has taken this process's place.
base::Status install_update(Updates& updates, const Audio& audio, const DownloadProgress& progress);

}  // namespace vantrel::app
