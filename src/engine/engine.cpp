/*
 * Renders the engine's audio on the calling thread. Each piece first takes the waiting commands,
 * so a change holds from the piece's first sample, then moves the transport, which leaves timeline
 * runs and a click buffer behind. The monitored input and the track voices are mixed into the
 * cleared outputs next, and the click is added last, just before the limiter. Objects that
 * commands replace or refuse leave through hand_back, since freeing them here could block.
 * new_engine builds the engine and connects it to its handle beforehand.
 */
#include "engine/engine.hpp"

#include <algorithm>
#include <cmath>

#include "engine/click_sound.hpp"
#include "engine/float_mode.hpp"

namespace vantrel::engine {
namespace {

using base::Frame;

// A piece holds at most 1024 samples, so a loop of at least this length wraps at most once in it
// and a piece splits into two runs at the most.
constexpr Frame shortest_loop = 1024;
constexpr double frames_per_minute = 2880000.0;  // 48000 × 60

// Typed faces of hand_back, the one way out. Each releases its pointer into
// the message, so nothing is freed on this thread.
void give_back(Engine& engine, std::unique_ptr<tone::ToneChain> chain) noexcept VANTREL_NONBLOCKING {
  if (chain) hand_back(engine, {ReturnKind::chain, chain.release()});
}
void give_back(Engine& engine, std::unique_ptr<TrackVoice> voice) noexcept VANTREL_NONBLOCKING {
  if (voice) hand_back(engine, {ReturnKind::track, voice.release()});
}
void give_back(Engine& engine, std::unique_ptr<ClipList> clips) noexcept VANTREL_NONBLOCKING {
  if (clips) hand_back(engine, {ReturnKind::clips, clips.release()});
}
void give_back(Engine& engine, std::unique_ptr<SampleProducer> ring) noexcept VANTREL_NONBLOCKING {
  if (ring) hand_back(engine, {ReturnKind::ring, ring.release()});
}
void give_back(Engine& engine, std::unique_ptr<model::ClickGrid> grid) noexcept VANTREL_NONBLOCKING {
  if (grid) hand_back(engine, {ReturnKind::click_grid, grid.release()});
}

// Takes the payload out of a command and nulls the command's pointer. The sweep at the end of
// apply_command relies on that null: without it the same object would be handed back while the
// engine still uses it.
template <typename T>
std::unique_ptr<T> adopt(T*& owned) noexcept {
  T* object = owned;
  owned = nullptr;
  return std::unique_ptr<T>(object);
}

// Scans the held voices, the first voice_count slots. Ids are unique there because add_track
// replaces a voice of the same id. The index goes stale once a voice is removed.
std::optional<std::size_t> find_voice(const Engine& engine,
                                      std::uint32_t track) noexcept VANTREL_NONBLOCKING {
  for (std::size_t i = 0; i < engine.voice_count; ++i) {
    if (engine.voices[i]->track == track) return i;
  }
  return std::nullopt;
}

// Works out the next grid click afresh from the transport position. It has to run after each jump
// of the position and each change of grid, because run_transport otherwise just steps the index on
// by one beat. The tempo an empty grid was filled from travels through the cache and back, so
// run_transport can notice a later change.
void place_next_click(Engine& engine) noexcept VANTREL_NONBLOCKING {
  const AudioStatus& status = *engine.status;
  model::PlainClickCache cache{engine.plain_beat_length, engine.plain_beats};
  const model::NextClick next = model::next_click(*engine.click_grid, cache, engine.position,
                                                  status.bpm.load(std::memory_order_relaxed),
                                                  status.beats.load(std::memory_order_relaxed));
  engine.plain_beat_length = cache.frames_per_beat;
  engine.plain_beats = cache.beats_per_bar;
  engine.next_click_index = next.index;
  engine.next_click_frame = next.frame;
}

// Stops the transport: the click is cut and the take ring handed back.
void stop_transport(Engine& engine) noexcept VANTREL_NONBLOCKING {
  engine.transport = TransportState::stopped;
  engine.click_state = ClickState::idle;
  give_back(engine, std::move(engine.recorder));
}

// Starts a take, with or without a count-in. For a record start of 96000 and a count-in of 48000
// frames, the position begins at 48000 and recording starts when it reaches 96000.
void apply_record(Engine& engine, EngineCommand& c) noexcept VANTREL_NONBLOCKING {
  stop_transport(engine);
  Frame length = c.count_in_length;
  std::uint32_t clicks = c.count_in_clicks;
  // Without a length there is no time to click in, so the clicks are dropped too.
  if (length <= 0) {
    length = 0;
    clicks = 0;
  }
  // The position may be negative: a take from frame 0 with a count-in of 96000 starts at -96000.
  engine.position = base::sat_sub(c.frame, length);
  engine.record_start = c.frame;
  engine.count_in_start = engine.position;
  engine.count_in_length = length;
  engine.count_in_clicks = clicks;
  // run_transport takes the click number modulo this, so it must not be 0.
  engine.count_in_beats = std::max<std::uint32_t>(c.count_in_beats, 1);
  engine.count_in_done = 0;
  engine.transport = length > 0 ? TransportState::count_in : TransportState::recording;
  // stop_transport has already moved the old ring out, so this assignment destroys nothing on the
  // audio thread.
  engine.recorder = adopt(c.ring);
  engine.status->record_from.store(c.frame, std::memory_order_relaxed);
  engine.status->recorded.store(0, std::memory_order_relaxed);
  place_next_click(engine);
}

// Applies one command between pieces. Each case adopts the payload it uses and hands back whatever
// it displaces or can't place; commands for an unknown track change nothing.
void apply_command(Engine& engine, EngineCommand& c) noexcept VANTREL_NONBLOCKING {
  const auto voice_index = find_voice(engine, c.track);
  switch (c.kind) {
    case CommandKind::add_track: {
      auto voice = adopt(c.voice);
      if (!voice) break;
      if (const auto same = find_voice(engine, voice->track)) {
        // The new voice takes over the slot of the old one with the same id, and the swap leaves
        // the old voice in the local pointer to be handed back.
        std::swap(engine.voices[*same], voice);
        give_back(engine, std::move(voice));
      } else if (engine.voice_count < max_voices) {
        engine.voices[engine.voice_count++] = std::move(voice);
      } else {
        // With 32 voices held there is no slot left, so the new voice goes back unused.
        give_back(engine, std::move(voice));
      }
      break;
    }
    case CommandKind::remove_track:
      if (voice_index) {
        auto removed = std::move(engine.voices[*voice_index]);
        // The last voice fills the gap, which keeps the held slots contiguous. Removing index 1 of
        // 4 moves index 3 to 1 and leaves three voices; their order may therefore change.
        --engine.voice_count;
        if (*voice_index != engine.voice_count) {
          engine.voices[*voice_index] = std::move(engine.voices[engine.voice_count]);
        }
        give_back(engine, std::move(removed));
      }
      break;
    case CommandKind::set_track_chain: {
      auto chain = adopt(c.chain);
      if (voice_index) {
        TrackVoice& voice = *engine.voices[*voice_index];
        give_back(engine, replace_chain(voice.slot, std::move(chain)));
        voice.silent = 0;
      } else {
        give_back(engine, std::move(chain));
      }
      break;
    }
    case CommandKind::change_track_chain:
      // A track may have no chain, so both the voice and its current chain are checked.
      if (voice_index && engine.voices[*voice_index]->slot.current) {
        tone::apply_chain_change(*engine.voices[*voice_index]->slot.current, c.change);
      }
      break;
    case CommandKind::set_track_clips: {
      auto clips = adopt(c.clips);
      // After the swap the pointer holds the track's old clips; if the track is unknown it still
      // holds the new ones. Either way the next line returns what isn't in use.
      if (voice_index) std::swap(engine.voices[*voice_index]->clips, clips);
      give_back(engine, std::move(clips));
      break;
    }
    case CommandKind::set_track_mix:
      if (voice_index) engine.voices[*voice_index]->mix = c.mix;
      break;
    case CommandKind::set_input_chain:
      give_back(engine, replace_chain(engine.input_slot, adopt(c.chain)));
      break;
    case CommandKind::change_input_chain:
      if (engine.input_slot.current) tone::apply_chain_change(*engine.input_slot.current, c.change);
      break;
    case CommandKind::select_track:
      // The flag tells track id 0 apart from no selection.
      engine.selected_track = c.present ? std::optional<std::uint32_t>(c.track) : std::nullopt;
      break;
    case CommandKind::clear_tracks:
      while (engine.voice_count > 0) give_back(engine, std::move(engine.voices[--engine.voice_count]));
      break;
    case CommandKind::record:
      apply_record(engine, c);
      break;
    case CommandKind::set_click_grid: {
      auto grid = adopt(c.grid);
      // The click grid is dereferenced without a check while rendering, so an empty payload must
      // not replace it.
      if (!grid) break;
      std::swap(engine.click_grid, grid);
      give_back(engine, std::move(grid));
      // The remembered tempo belongs to the old grid. run_transport compares against at least 1
      // beat, so a count of 0 can't pass for a current one.
      engine.plain_beat_length = 0.0;
      engine.plain_beats = 0;
      place_next_click(engine);
      break;
    }
    case CommandKind::play:
      stop_transport(engine);
      // The position must be set before the click is placed, since the placement starts from it.
      engine.position = c.frame;
      engine.transport = TransportState::playing;
      place_next_click(engine);
      break;
    case CommandKind::stop:
      stop_transport(engine);
      break;
    case CommandKind::locate:
      // Ignored while the transport moves, so neither a take nor the click placement jumps in the
      // middle of a run.
      if (engine.transport == TransportState::stopped) engine.position = c.frame;
      break;
    case CommandKind::set_tuner_feed: {
      // An empty ring switches the feed off; the previous one goes back in both cases.
      auto feed = adopt(c.ring);
      std::swap(engine.tuner_feed, feed);
      give_back(engine, std::move(feed));
      break;
    }
  }
  // A command whose kind did not use a payload it carried still owns it;
  // that can only come from a hand-made message, and it goes back too.
  give_back(engine, adopt(c.voice));
  give_back(engine, adopt(c.chain));
  give_back(engine, adopt(c.clips));
  give_back(engine, adopt(c.grid));
  give_back(engine, adopt(c.ring));
}

// Records one unbroken stretch of timeline for the voices. A wrap at sample 300 of a 1024-sample
// piece gives one run of 300 samples from the old position and one of 724 from the loop start. A
// wrap on the first sample leaves an empty first run, which is skipped.
void close_run(Engine& engine, Frame run_position, std::size_t run_offset,
               std::size_t index) noexcept VANTREL_NONBLOCKING {
  const std::size_t length = index - run_offset;
  if (length != 0 && engine.run_count < max_runs) {
    engine.runs[engine.run_count++] = {run_position, run_offset, length};
  }
}

// The count-in is left out, so the loop can't wrap before the take has begun.
bool is_rolling(TransportState t) noexcept VANTREL_NONBLOCKING {
  return t == TransportState::recording || t == TransportState::playing;
}

// Moves the transport through the block sample by sample: loop, count-in,
// recording and clicks.
void run_transport(Engine& engine, std::span<const float> input) noexcept VANTREL_NONBLOCKING {
  AudioStatus& status = *engine.status;
  const std::size_t n = input.size();
  // An empty grid follows the live tempo and beats a bar, so a change is picked up at the next
  // piece. At 120 bpm a beat is 2880000 / 120 = 24000 frames.
  if (engine.click_grid->beats.empty()) {
    const double frames_per_beat = frames_per_minute / static_cast<double>(status.bpm.load());
    const std::uint32_t beats = std::max<std::uint32_t>(status.beats.load(), 1);
    if (!(frames_per_beat == engine.plain_beat_length) || beats != engine.plain_beats) {
      place_next_click(engine);
    }
  }
  // The settings are read once here, so they stay the same for the whole piece.
  const float click_volume = status.click_volume.load(std::memory_order_relaxed);
  const bool click_on = status.click_on.load(std::memory_order_relaxed);
  const Frame cycle_from = status.cycle_from.load(std::memory_order_relaxed);
  const Frame cycle_to = status.cycle_to.load(std::memory_order_relaxed);
  // A loop that starts before 0 or is shorter than 1024 frames is ignored. The saturating
  // subtraction keeps extreme bounds from overflowing.
  const bool looping = status.cycle_on.load(std::memory_order_relaxed) && cycle_from >= 0 &&
                       base::sat_sub(cycle_to, cycle_from) >= shortest_loop;

  Frame run_position = engine.position;
  std::size_t run_offset = 0;
  std::uint64_t pushed = 0;
  std::uint64_t dropped = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = input[i];
    // The check comes before the sample is used, so the frame at cycle_to isn't played. It tests
    // for equality: a transport started beyond the loop's end runs on without wrapping.
    if (looping && engine.position == cycle_to && is_rolling(engine.transport)) {
      close_run(engine, run_position, run_offset, i);
      engine.position = cycle_from;
      place_next_click(engine);
      run_position = cycle_from;
      run_offset = i;
    }
    // Switching before the push below makes the sample at record_start the first of the take, and
    // placing the click here lets the grid sound on that same sample.
    if (engine.transport == TransportState::count_in && engine.position >= engine.record_start) {
      engine.transport = TransportState::recording;
      place_next_click(engine);
    }
    if (engine.transport == TransportState::recording && engine.recorder) {
      // The callback can't wait for room, so a sample that doesn't fit is lost and counted as an
      // overrun.
      if (engine.recorder->try_push(x)) {
        ++pushed;
      } else {
        ++dropped;
      }
    }
    if (engine.transport == TransportState::count_in) {
      if (engine.count_in_done < engine.count_in_clicks) {
        const std::uint32_t k = engine.count_in_done;
        // Each due time is computed from the click number, so rounding errors don't add up. Four
        // clicks over 48000 frames fall 0, 12000, 24000 and 36000 frames after the start. The test
        // above guarantees at least one click, so the divisor isn't 0.
        const double offset = static_cast<double>(k) * static_cast<double>(engine.count_in_length) /
                              static_cast<double>(engine.count_in_clicks);
        const Frame due = base::sat_add(engine.count_in_start, base::round_to_i64(offset));
        if (engine.position >= due) {
          engine.click_sample = 0;
          // With 4 beats a bar, clicks 0, 4 and 8 are accented.
          engine.click_accent = k % engine.count_in_beats == 0;
          // Count-in clicks sound even when the metronome is switched off.
          engine.click_state = ClickState::audible;
          ++engine.count_in_done;
        }
      }
    } else if (engine.position >= engine.next_click_frame) {
      // The accent belongs to the click that is due now, so it is read before the index moves on.
      engine.click_accent = model::click_accent(*engine.click_grid, engine.next_click_index);
      engine.click_sample = 0;
      // The switch is read when a click starts: a silent one runs its length unheard, and an
      // audible one rings out after the click is turned off.
      engine.click_state = click_on ? ClickState::audible : ClickState::silent;
      if (engine.next_click_index < INT64_MAX) ++engine.next_click_index;
      engine.next_click_frame = model::click_frame(*engine.click_grid, engine.next_click_index);
    }
    if (engine.click_state != ClickState::idle) {
      const std::vector<float>& sound = engine.click_accent ? engine.accent_sound : engine.click_sound;
      if (engine.click_state == ClickState::audible && engine.click_sample < sound.size()) {
        engine.click_buffer[i] = sound[engine.click_sample] * click_volume;
      }
      ++engine.click_sample;
      if (engine.click_sample >= sound.size()) engine.click_state = ClickState::idle;
    }
    engine.position = base::sat_add(engine.position, 1);
  }
  // Closes the stretch still open at the end; without a wrap it is the whole piece.
  close_run(engine, run_position, run_offset, n);
  status.recorded.fetch_add(pushed, std::memory_order_relaxed);
  if (dropped != 0) status.overruns.fetch_add(dropped, std::memory_order_relaxed);
}

// Runs the live input through its chain and mixes it with the selected track's gains. When
// monitoring is off or the track isn't found, the target stays at the default Gains, and the ramp
// leads there from the last piece's gains.
void run_monitor(Engine& engine, std::span<const float> input, std::span<float> left,
                 std::span<float> right) noexcept VANTREL_NONBLOCKING {
  const std::size_t n = input.size();
  const bool monitor = engine.status->monitor.load(std::memory_order_relaxed);
  if (monitor) {
    std::copy(input.begin(), input.end(), engine.monitor_buffer.begin());
  } else {
    std::fill_n(engine.monitor_buffer.begin(), n, 0.0f);
  }
  // The chain runs even unheard, so it is settled when monitoring starts.
  give_back(engine, process_chain_slot(engine.input_slot, std::span(engine.monitor_buffer.data(), n)));
  Gains target;
  if (monitor && engine.selected_track) {
    if (const auto index = find_voice(engine, *engine.selected_track)) {
      target = target_gains(engine.voices[*index]->mix);
    }
  }
  if (n == 0) return;  // no ramp over no samples: the next block ramps instead
  const std::span<const float> block(engine.monitor_buffer.data(), n);
  add_ramped(block, block, engine.monitor_gains, target, left, right);
  // The next ramp starts where this one ended, which keeps the gain continuous across pieces.
  engine.monitor_gains = target;
}

// Clamps to [-1, 1], so 1.3 becomes 1.0. A NaN or an infinity becomes silence, not full scale.
float limited(float v) noexcept VANTREL_NONBLOCKING {
  return std::isfinite(v) ? std::fmax(std::fmin(v, 1.0f), -1.0f) : 0.0f;
}

void render_block(Engine& engine, std::span<const float> input, std::span<float> left,
                  std::span<float> right) noexcept VANTREL_NONBLOCKING {
  const std::size_t n = input.size();
  AudioStatus& status = *engine.status;

  EngineCommand command;
  while (engine.commands.try_pop(command)) apply_command(engine, command);

  // The tuner gets the raw input, ahead of the chain. The result is ignored, so a tuner that falls
  // behind loses input without holding up the render.
  if (engine.tuner_feed && n > 0) engine.tuner_feed->try_push(input.data(), n);

  // While measuring, the input goes straight to both outputs. Commands are still applied, but the
  // transport stands still and voices, monitor and click are skipped.
  if (status.probe.measuring.load(std::memory_order_acquire)) {
    const float gain = status.passthrough_gain.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) {
      const float v = input[i] * gain;
      left[i] = right[i] = std::isfinite(v) ? v : 0.0f;
    }
    return;
  }

  std::fill(left.begin(), left.end(), 0.0f);
  std::fill(right.begin(), right.end(), 0.0f);
  std::fill_n(engine.click_buffer.begin(), n, 0.0f);
  // Must be cleared even when stopped, or the voices would be given the runs of an earlier piece.
  engine.run_count = 0;
  if (engine.transport != TransportState::stopped) run_transport(engine, input);

  run_monitor(engine, input, left, right);

  // Built after run_transport, so it carries the runs just made and the state the transport ended
  // the piece in.
  const VoiceBlock voice_block{std::span(engine.runs.data(), engine.run_count), engine.transport,
                               engine.selected_track};
  for (std::size_t v = 0; v < engine.voice_count; ++v) {
    give_back(engine, render_voice(*engine.voices[v], voice_block, left, right));
  }

  // The limiter comes after the last addition, so it bounds the full sum of monitor, voices and
  // click.
  for (std::size_t i = 0; i < n; ++i) {
    left[i] = limited(left[i] + engine.click_buffer[i]);
    right[i] = limited(right[i] + engine.click_buffer[i]);
  }

  status.mode.store(static_cast<std::uint8_t>(engine.transport), std::memory_order_relaxed);
  status.position.store(engine.position, std::memory_order_relaxed);
}

}  // namespace

void hand_back(Engine& engine, EngineReturn message) noexcept VANTREL_NONBLOCKING {
  if (engine.returns.try_push(message)) return;
  // The application side has not drained 512 returns: let the object go
  // without freeing it. A ring's reader must still learn that its input
  // ended, or a take writer or the tuner would wait for ever.
  if (message.kind == ReturnKind::ring) static_cast<SampleProducer*>(message.object)->mark_gone();
}

// The two rings are connected crosswise: the engine reads commands and writes returns, the handle
// does the reverse. The status must not be null, since rendering dereferences it unchecked. The
// click sounds and a first grid are made here because the render may not allocate.
NewEngine new_engine(std::shared_ptr<AudioStatus> status) {
  auto [command_producer, command_consumer] = base::make_spsc_ring<EngineCommand>(command_slots);
  auto [return_producer, return_consumer] = base::make_spsc_ring<EngineReturn>(return_slots);
  auto engine = std::make_unique<Engine>();
  engine->status = std::move(status);
  engine->commands = std::move(command_consumer);
  engine->returns = std::move(return_producer);
  engine->input_slot = new_chain_slot();
  engine->click_sound = click_samples(click_hz, 48000.0);
  engine->accent_sound = click_samples(accent_click_hz, 48000.0);
  engine->click_grid = std::make_unique<model::ClickGrid>(model::placeholder_click_grid());
  return {std::move(engine), EngineHandle(std::move(command_producer), std::move(return_consumer))};
}

// Queued commands own their payloads through raw pointers, which the ring wouldn't free. This body
// runs before the members are destroyed, so the ring is still usable.
Engine::~Engine() {
  EngineCommand command;
  while (commands.try_pop(command)) free_payload(command);
}

// Uses the shortest of the three lengths and cuts it into pieces, so 2500 samples render as 1024,
// 1024 and 452. The loop body runs once even for an empty block, so commands are still taken then.
void render(Engine& engine, std::span<const float> input, std::span<float> left,
            std::span<float> right) noexcept VANTREL_NONBLOCKING {
  enable_flush_to_zero();
  const std::size_t n = std::min({input.size(), left.size(), right.size()});
  std::size_t done = 0;
  do {
    const std::size_t piece = std::min(n - done, max_block_frames);
    render_block(engine, input.subspan(done, piece), left.subspan(done, piece), right.subspan(done, piece));
    done += piece;
  } while (done < n);
}

}  // namespace vantrel::engine
