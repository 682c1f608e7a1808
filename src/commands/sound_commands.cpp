/*
 * Turns the page's sound calls into requests to the audio side and answers once they are served.
 * Most bodies follow one path: read the arguments, find the shared Audio, perhaps check that no
 * measurement is running, then pass an ask_ request to answer_when_served. Listing devices and
 * measuring latency run on the blocking pool instead. The measuring flag in Audio is shared:
 * measure_body raises it, its completion lowers it, and a body that skips the check can go ahead
 * in the meantime.
 */
#include "commands/sound_commands.hpp"

#include <fmt/format.h>

#include <limits>

#include "commands/arguments.hpp"
#include "commands/audio_replies_json.hpp"
#include "commands/audio_requests.hpp"
#include "devices/device_list.hpp"
#include "devices/sound.hpp"
#include "engine/latency_probe.hpp"
#include "engine/transport_state.hpp"

namespace vantrel::commands {
namespace {

void devices_body(const Context& cx, Call, Responder answer) {
  cx.pool->run_blocking<devices::DeviceList>(
      [] {
        // Made inside the job and kept in a local, since the listing works through its host and
        // needs it alive until the call returns.
        const devices::SoundLayers layers = devices::system_sound_layers();
        return base::Result<devices::DeviceList>(devices::list_devices(*layers.host));
      },
      [answer](base::Result<devices::DeviceList> listed) {
        if (!listed) return reject(answer, std::move(listed.error()));
        answer_json(answer, device_list_json(*listed));
      });
}

void start_body(const Context& cx, Call call, Responder answer) {
  app::SoundConfig config;
  // read_into is given the responder, so when it returns false the body just leaves; answering
  // again would be a second reply to one call.
  if (!read_into(call, "config", answer, config)) return;
  app::Audio* audio = audio_or_reject(cx, answer);
  // The order of the two tests matters: the null check must come first, because the second one
  // dereferences audio.
  if (audio == nullptr || !not_measuring(*audio, answer)) return;
  answer_when_served(cx, answer, app::ask_start(*audio, std::move(config)), sound_started_json);
}

void stop_body(const Context& cx, Call, Responder answer) {
  app::Audio* audio = audio_or_reject(cx, answer);
  if (audio == nullptr || !not_measuring(*audio, answer)) return;
  answer_when_served(cx, answer, app::ask_stop(*audio), recorded_take_json);
}

void halt_body(const Context& cx, Call, Responder answer) {
  app::Audio* audio = audio_or_reject(cx, answer);
  if (audio == nullptr) return;
  // Unlike stop_body, this doesn't check for a measurement, so a halt is passed on even while one
  // runs. It answers with the same kind of take record.
  answer_when_served(cx, answer, app::ask_halt(*audio), recorded_take_json);
}

void record_body(const Context& cx, Call call, Responder answer) {
  std::int64_t from = 0;
  std::uint32_t count_in_bars = 0;
  float latency_ms = 0.0f;
  // The || stops at the first argument that can't be read, so at most one rejection goes out and
  // the later arguments aren't looked at.
  if (!read_into(call, "from", answer, from) || !read_into(call, "countInBars", answer, count_in_bars) ||
      !read_into(call, "latencyMs", answer, latency_ms)) {
    return;
  }
  app::Audio* audio = audio_or_reject(cx, answer);
  if (audio == nullptr || !not_measuring(*audio, answer)) return;
  // The page gives the latency in milliseconds; the request takes it in frames, so it is converted
  // here.
  answer_when_served(cx, answer, app::ask_record(*audio, from, count_in_bars, latency_frames(latency_ms)),
                     text_json);
}

void play_body(const Context& cx, Call call, Responder answer) {
  std::int64_t from = 0;
  if (!read_into(call, "from", answer, from)) return;
  app::Audio* audio = audio_or_reject(cx, answer);
  if (audio == nullptr || !not_measuring(*audio, answer)) return;
  answer_when_served(cx, answer, app::ask_play(*audio, from));
}

void locate_body(const Context& cx, Call call, Responder answer) {
  std::int64_t frame = 0;
  if (!read_into(call, "frame", answer, frame)) return;
  app::Audio* audio = audio_or_reject(cx, answer);
  if (audio == nullptr) return;
  // No check for a measurement here, and no reply writer is passed, as this request has no record
  // to send back.
  answer_when_served(cx, answer, app::ask_locate(*audio, frame));
}

void tuner_body(const Context& cx, Call call, Responder answer) {
  bool on = false;
  if (!read_into(call, "on", answer, on)) return;
  app::Audio* audio = audio_or_reject(cx, answer);
  if (audio == nullptr) return;
  answer_when_served(cx, answer, app::ask_tuner(*audio, on));
}

void asio_panel_body(const Context& cx, Call call, Responder answer) {
  std::string input;
  if (!read_into(call, "input", answer, input)) return;
  app::Audio* audio = audio_or_reject(cx, answer);
  if (audio == nullptr) return;
  answer_when_served(cx, answer, app::ask_asio_panel(*audio, std::move(input)));
}

// Counts past 32 bits would wrap on the way to the measurement; they are
// refused in its own words.
base::Result<engine::LatencyReport> measure_job(std::shared_ptr<engine::AudioStatus> status,
                                                std::uint64_t laps) {
  // The check must come before the cast: 4294967297 laps would wrap to 1 and run as a valid
  // measurement. Smaller counts, zero included, go on to measure_latency.
  if (laps > std::numeric_limits<std::uint32_t>::max()) {
    return base::fail(fmt::format("A measurement takes 1 to {} laps, not {}.", engine::most_laps, laps));
  }
  auto report = engine::measure_latency(*status, static_cast<std::uint32_t>(laps));
  status.reset();
  return report;
}

void measure_body(const Context& cx, Call call, Responder answer) {
  std::uint64_t laps = 0;
  if (!read_into(call, "laps", answer, laps)) return;
  // Held as a shared pointer, not a raw one as in the other bodies, because the completion below
  // still needs the flag after this body has returned.
  const std::shared_ptr<app::Audio> audio = cx.states->find<app::Audio>();
  if (!audio) return reject(answer, std::string(app::audio_thread_stopped));
  if (!audio->running->load()) return reject(answer, "Start the sound first.");
  const auto mode = static_cast<engine::TransportState>(audio->status->mode.load());
  // Counting in, recording and playing are each refused; in other modes the measurement may start.
  if (mode == engine::TransportState::count_in || mode == engine::TransportState::recording ||
      mode == engine::TransportState::playing) {
    return reject(answer, "Stop playing first.");
  }
  // Taken last, so none of the refusals above can leave the flag raised. exchange tests and sets
  // in one step, so only one of two simultaneous calls goes on.
  if (audio->measuring->exchange(true)) return reject(answer, "A measurement is already running.");
  cx.pool->run_blocking<engine::LatencyReport>(
      [status = audio->status, laps] { return measure_job(status, laps); },
      [audio, answer](base::Result<engine::LatencyReport> report) {
        // Lowered before the result is looked at, so a failed measurement also lets the next one
        // start.
        audio->measuring->store(false);
        if (!report) return reject(answer, std::move(report.error()));
        answer_json(answer, latency_report_json(*report));
      });
}

}  // namespace

base::Frame latency_frames(float ms) {
  // Works in double and rounds only at the end, so fractions of a millisecond count. At 48000
  // frames a second, for example, 10 ms would give 10 * 48000 / 1000 = 480 frames.
  return base::round_to_i64(static_cast<double>(ms) * static_cast<double>(base::sample_rate) / 1000.0);
}

void add_sound_commands(Dispatcher& dispatcher) {
  dispatcher.add("devices", devices_body);
  dispatcher.add("start", start_body);
  dispatcher.add("stop", stop_body);
  dispatcher.add("halt", halt_body);
  dispatcher.add("record", record_body);
  dispatcher.add("play", play_body);
  dispatcher.add("locate", locate_body);
  dispatcher.add("measure", measure_body);
  dispatcher.add("tuner", tuner_body);
  dispatcher.add("asio_panel", asio_panel_body);
}

}  // namespace vantrel::commands
