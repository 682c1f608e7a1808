/*
 * Stopping runs in a fixed order: the engine is told to stop, the recording is moved out of the
 * thread, its writer is waited for, and the finished file becomes an answer to the caller plus
 * entries in the thread's maps. Those maps, take_audio and take_waveforms, are keyed by bare file
 * name and are also filled from disk for takes the project names. Both paths round their peaks
 * alike. The tuner shares only the engine handle and its frequency cell with the rest.
 */
#include "app/halt_take.hpp"

#include <cmath>
#include <thread>

#include "audiofile/take_file.hpp"
#include "audiofile/take_markers.hpp"
#include "base/logging.hpp"
#include "engine/tuner.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;

constexpr auto writer_poll = std::chrono::milliseconds(5);
constexpr std::string_view log_target = "vantrel_recorder";

std::string file_name_of(const fs::path& path) { return path.filename().string(); }

// Waits for the writer while draining what the engine hands back, since the
// take ring's producer comes back that way. Answers whether it ended.
bool wait_for_writer(AudioThread& thread, const audiofile::TakeWriter& writer) {
  // Both bounds count from the start and add up: with 3000 ms and 5000 ms the sound is closed
  // after 3 s and the wait given up after 8 s.
  const Clock::time_point close_at = Clock::now() + thread.halt.with_sound;
  const Clock::time_point leave_at = close_at + thread.halt.after_close;
  while (!writer.is_finished()) {
    // The engine is asked for anew on each pass, because close_sound below destroys it and an
    // older pointer would dangle.
    if (engine::EngineHandle* engine = thread.engine()) engine::drain_engine_returns(*engine);
    const Clock::time_point now = Clock::now();
    if (now >= close_at && thread.sound) close_sound(thread);
    if (now >= leave_at) return false;
    std::this_thread::sleep_for(writer_poll);
  }
  return true;
}

}  // namespace

// Pointers from thread.engine() point into the sound reset here, so none may be used after this
// call.
void close_sound(AudioThread& thread) {
  thread.sound.reset();
  thread.shared.running->store(false);
}

base::Result<std::optional<RecordedTake>> halt_transport(AudioThread& thread) {
  if (engine::EngineHandle* engine = thread.engine()) {
    // A refused stop returns before the recording is touched, so it stays in the thread.
    if (auto sent = engine::send_engine_command(*engine, engine::EngineCommand::stop()); !sent) {
      return base::fail(std::move(sent.error()));
    }
  }
  if (!thread.recording) return std::nullopt;
  // Moving the recording out and resetting the field first means that every return below leaves
  // the thread with no recording, even when the writer fails or is left behind.
  Recording recording = std::move(*thread.recording);
  thread.recording.reset();
  const fs::path take_path = recording.writer.path();
  if (!wait_for_writer(thread, recording.writer)) {
    // The writer runs on by itself once its input ends; the marker stays so
    // the take comes back at the next open.
    base::log(base::LogLevel::warn, log_target, "the writer of {} didn't finish in time", take_path.string());
    return base::fail(std::string(writer_left_message));
  }
  auto finished = audiofile::finish_take_writer(std::move(recording.writer));
  if (!finished) return base::fail(std::move(finished.error()));
  audiofile::WrittenTake& written = finished->second;
  const auto origins = audiofile::take_origins(static_cast<std::int64_t>(written.frames), recording.from,
                                               recording.latency, recording.cycle);
  // Without origins there is nothing to place, so the file goes together with its marker and the
  // answer is none, not an error.
  if (!origins) {
    std::error_code ignored;
    fs::remove(take_path, ignored);
    audiofile::give_up_pending_marker(take_path);
    return std::nullopt;
  }
  const std::string file = file_name_of(take_path);
  thread.unconfirmed_takes.push_back(file);
  std::vector<float> peaks = round_peaks(std::move(written.peaks));
  // The peaks are copied here because the answer below moves them out.
  thread.take_waveforms[file] = peaks;
  // A null second array marks the take as having one channel.
  thread.take_audio[file] =
      TakeAudio{std::make_shared<const std::vector<float>>(std::move(written.samples)), nullptr};
  return RecordedTake{recording.track,  file,           written.frames,
                      std::move(peaks), origins->start, origins->length,
                      origins->origins};
}

// The sound is closed even when the halt failed, and the halt's result, error or take, is handed
// on only after that.
base::Result<std::optional<RecordedTake>> stop_sound(AudioThread& thread) {
  auto halted = halt_transport(thread);
  if (thread.sound) {
    close_sound(thread);
    base::log(base::LogLevel::info, log_target, "the sound stopped, after {} dropouts",
              thread.shared.status->dropouts.load());
  }
  thread.shared.running->store(false);
  return halted;
}

// Collects the missing names first, then reads them. Regions in away count as well as the placed
// ones.
std::vector<std::string> update_track_peaks(AudioThread& thread) {
  std::vector<std::string> failed;
  if (!thread.folder || !thread.project) return failed;
  std::vector<std::string> names;
  for (const model::Track& track : thread.project->tracks) {
    for (const auto* regions : {&track.regions, &track.away}) {
      for (const model::Region& region : *regions) {
        for (const model::Take& take : region.takes) {
          if (thread.take_audio.contains(take.file)) continue;
          // This only drops repeats that follow each other: files a, a, b, a give the names a, b,
          // a. The check in the reading loop skips the last a, since its audio is held by then.
          if (!names.empty() && names.back() == take.file) continue;
          names.push_back(take.file);
        }
      }
    }
  }
  for (const std::string& name : names) {
    if (thread.take_audio.contains(name)) continue;
    auto channels = audiofile::read_take_file(*thread.folder / name);
    if (!channels) {
      base::log(base::LogLevel::warn, log_target, "{}", channels.error());
      failed.push_back(name);
      // The empty entry also keeps later calls from reading the file again, so a failed name is
      // reported once for as long as the entry stays.
      thread.take_audio[name] = TakeAudio{std::make_shared<const std::vector<float>>(), nullptr};
      thread.take_waveforms[name] = {};
      continue;
    }
    TakeAudio audio = share_channels(std::move(*channels));
    thread.take_waveforms[name] = take_peaks(audio);
    thread.take_audio[name] = std::move(audio);
  }
  return failed;
}

TakeAudio share_channels(std::vector<std::vector<float>> channels) {
  TakeAudio audio;
  if (channels.empty()) {
    audio.left = std::make_shared<const std::vector<float>>();
    return audio;
  }
  audio.left = std::make_shared<const std::vector<float>>(std::move(channels[0]));
  if (channels.size() >= 2) audio.right = std::make_shared<const std::vector<float>>(std::move(channels[1]));
  return audio;
}

// Rounds in double precision: 0.123456 becomes 1234.56, then 1235, then 0.1235.
std::vector<float> round_peaks(std::vector<float> peaks) {
  for (float& peak : peaks)
    peak = static_cast<float>(std::round(static_cast<double>(peak) * 10000.0) / 10000.0);
  return peaks;
}

std::vector<float> take_peaks(const TakeAudio& audio) {
  std::vector<float> peaks = audiofile::chunk_peaks(*audio.left, audiofile::peak_chunk);
  if (audio.right) {
    const std::vector<float> right = audiofile::chunk_peaks(*audio.right, audiofile::peak_chunk);
    // Stops at the shorter list, so peaks past the end of the right channel stay those of the
    // left. fmax picks the number when one side is NaN.
    for (std::size_t i = 0; i < peaks.size() && i < right.size(); ++i)
      peaks[i] = std::fmax(peaks[i], right[i]);
  }
  return round_peaks(std::move(peaks));
}

// The shown frequency is cleared first, either way, so no old reading outlives the switch.
base::Status toggle_tuner(AudioThread& thread, bool on) {
  thread.shared.tuner_hz->store(0.0f);
  if (!on) {
    thread.tuner_on = false;
    if (engine::EngineHandle* engine = thread.engine()) {
      return engine::send_engine_command(*engine, engine::EngineCommand::set_tuner_feed(nullptr));
    }
    return {};
  }
  engine::EngineHandle* engine = thread.engine();
  if (!engine) return base::fail("Start the sound first.");
  auto [producer, consumer] = base::make_spsc_ring<float>(engine::tuner_feed_capacity);
  auto tuner = engine::spawn_tuner(std::move(consumer), thread.shared.tuner_hz);
  if (!tuner) return base::fail(std::move(tuner.error()));
  // Nobody joins the tuner's thread; it holds the reading end of the ring while the engine gets
  // the writing end.
  tuner->detach();
  auto feed = std::make_unique<engine::SampleProducer>(std::move(producer));
  if (auto sent =
          engine::send_engine_command(*engine, engine::EngineCommand::set_tuner_feed(std::move(feed)));
      !sent) {
    return sent;
  }
  // Set only once the engine has taken the feed; each failure above leaves the flag as it was.
  thread.tuner_on = true;
  return {};
}

}  // namespace vantrel::app
