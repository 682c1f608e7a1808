/*
 * Asks the audio thread to stop and ignores how the wait ends, so the exit or update goes on
 * either way.
 */
#include "app/shutdown.hpp"

#include "app/updates.hpp"
#include "base/logging.hpp"

namespace vantrel::app {

void stop_audio_before_exit(Audio& audio) {
  if (auto reply = ask_stop(audio)) (void)reply->wait_for(stop_wait);
}

void close_for_update(Audio& audio) {
  base::log(base::LogLevel::info, update_log_target, "closing for the update");
  stop_audio_before_exit(audio);
  base::flush_log();
}

}  // namespace vantrel::app
