#pragma once
// The real-time engine: owned by the device callback (or by an export, which
// renders it directly in blocks of 1024), changed only through the commands
// of its ring, and rendered one block at a time. It mixes the track voices,
// runs the live input through its chain to the monitor, records into the
// take ring, clicks along the click grid with a count-in, follows the loop,
// feeds the tuner and publishes its transport in AudioStatus.
//
// Nothing the render does allocates, frees, locks or waits. What the engine
// lets go of goes back over the return ring; when that ring is full the
// object is let go without being freed (and a ring producer is first marked
// gone, so its reader still learns that its input ended).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/frames.hpp"
#include "base/realtime.hpp"
#include "engine/audio_status.hpp"
#include "engine/engine_messages.hpp"
#include "engine/track_voice.hpp"
#include "engine/transport_state.hpp"
#include "model/click_grid.hpp"

namespace vantrel::engine {

inline constexpr std::size_t max_voices = 32;

enum class ClickState : std::uint8_t { silent = 0, audible = 1, idle = 2 };

struct Engine {
  std::array<std::unique_ptr<TrackVoice>, max_voices> voices;  // the first voice_count are held
  std::size_t voice_count = 0;
  std::optional<std::uint32_t> selected_track;  // the guitar track the monitor follows
  std::uint64_t click_sample = 0;               // next sample of the sounding click
  bool click_accent = false;
  ClickState click_state = ClickState::idle;
  std::shared_ptr<AudioStatus> status;
  base::RingConsumer<EngineCommand> commands;
  base::RingProducer<EngineReturn> returns;
  ChainSlot input_slot;  // the live input's chain
  Block monitor_buffer{};
  Block click_buffer{};
  std::vector<float> click_sound;   // 1000 Hz
  std::vector<float> accent_sound;  // 1400 Hz
  std::unique_ptr<model::ClickGrid> click_grid;
  Gains monitor_gains;
  base::Frame position = 0;      // transport position of the next sample
  base::Frame record_start = 0;  // where the count-in ends and the take begins
  std::unique_ptr<SampleProducer> recorder;
  std::unique_ptr<SampleProducer> tuner_feed;
  std::array<TimelineRun, max_runs> runs{};
  std::size_t run_count = 0;
  double plain_beat_length = 0.0;     // the beat length an empty grid was last filled from
  std::uint32_t plain_beats = 0;      // the beats a bar it was last filled from
  std::int64_t next_click_index = 0;  // beat index of the next grid click
  base::Frame next_click_frame = 0;   // frame of that click
  base::Frame count_in_start = 0;
  base::Frame count_in_length = 0;
  std::uint32_t count_in_clicks = 0;
  std::uint32_t count_in_beats = 1;
  std::uint32_t count_in_done = 0;
  TransportState transport = TransportState::stopped;

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();  // frees what it holds and every command it never took, on the dropping thread
};

struct NewEngine {
  std::unique_ptr<Engine> engine;
  EngineHandle handle;
};

// Builds an engine and its handle (allocates; application side).
NewEngine new_engine(std::shared_ptr<AudioStatus> status);

// Renders one block: `input` is the selected input channel at 48000 Hz (an
// export passes zeros); `left` and `right` are filled. The three have the same
// length; a caller renders at most 1024 frames a call (longer blocks are
// rendered in pieces of 1024). Sets flush-to-zero on the calling thread and
// leaves it set: render off the audio thread inside a ScopedFloatMode.
void render(Engine& engine, std::span<const float> input, std::span<float> left,
            std::span<float> right) noexcept VANTREL_NONBLOCKING;

// The one way out of the engine for what it lets go of.
void hand_back(Engine& engine, EngineReturn message) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::engine
