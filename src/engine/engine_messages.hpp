#pragma once
// The two rings between the application side and the engine. Commands
// (256 slots) carry everything the engine needs, ready-made; returns (512
// slots) carry back everything it lets go of, to be freed on the application
// side, because the audio thread never allocates or frees.
//
// A message is a plain record: an owned payload travels as a raw pointer
// released from its unique_ptr, and whoever holds the message owns it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "base/frames.hpp"
#include "base/result.hpp"
#include "base/spsc_ring.hpp"
#include "engine/track_voice.hpp"
#include "model/click_grid.hpp"
#include "tone/tone_chain.hpp"

namespace vantrel::engine {

inline constexpr std::size_t command_slots = 256;
inline constexpr std::size_t return_slots = 512;
// How long a send waits for room before it gives up on the audio thread.
inline constexpr std::chrono::milliseconds command_wait{250};

using SampleProducer = base::RingProducer<float>;

enum class CommandKind : std::uint32_t {
  add_track = 0,
  remove_track = 1,
  set_track_chain = 2,
  change_track_chain = 3,
  set_track_clips = 4,
  set_track_mix = 5,
  set_input_chain = 6,
  change_input_chain = 7,
  select_track = 8,
  clear_tracks = 9,
  record = 10,
  set_click_grid = 11,
  play = 12,
  stop = 13,
  locate = 14,
  set_tuner_feed = 15,
};

struct EngineCommand {
  CommandKind kind = CommandKind::stop;
  std::uint32_t track = 0;            // the track id of the track commands
  bool present = false;               // SelectTrack: whether a track is selected
  TrackVoice* voice = nullptr;        // AddTrack (owned)
  tone::ToneChain* chain = nullptr;   // SetTrackChain, SetInputChain (owned, may be none)
  ClipList* clips = nullptr;          // SetTrackClips (owned)
  model::ClickGrid* grid = nullptr;   // SetClickGrid (owned)
  SampleProducer* ring = nullptr;     // Record: the take ring; SetTunerFeed (owned, may be none)
  tone::ChainChange change{};         // ChangeTrackChain, ChangeInputChain
  Mix mix{};                          // SetTrackMix
  std::uint32_t count_in_clicks = 0;  // Record
  std::uint32_t count_in_beats = 0;   // Record
  base::Frame frame = 0;              // Record: record start; Play: start; Locate: the frame
  base::Frame count_in_length = 0;    // Record

  static EngineCommand add_track(std::unique_ptr<TrackVoice> voice);
  static EngineCommand remove_track(std::uint32_t track);
  static EngineCommand set_track_chain(std::uint32_t track, std::unique_ptr<tone::ToneChain> chain);
  static EngineCommand change_track_chain(std::uint32_t track, tone::ChainChange change);
  static EngineCommand set_track_clips(std::uint32_t track, std::unique_ptr<ClipList> clips);
  static EngineCommand set_track_mix(std::uint32_t track, Mix mix);
  static EngineCommand set_input_chain(std::unique_ptr<tone::ToneChain> chain);
  static EngineCommand change_input_chain(tone::ChainChange change);
  static EngineCommand select_track(std::optional<std::uint32_t> track);
  static EngineCommand clear_tracks();
  static EngineCommand record(std::uint32_t count_in_clicks, std::uint32_t count_in_beats,
                              base::Frame record_start, base::Frame count_in_length,
                              std::unique_ptr<SampleProducer> take_ring);
  static EngineCommand set_click_grid(std::unique_ptr<model::ClickGrid> grid);
  static EngineCommand play(base::Frame start);
  static EngineCommand stop();
  static EngineCommand locate(base::Frame frame);
  static EngineCommand set_tuner_feed(std::unique_ptr<SampleProducer> feed);
};

enum class ReturnKind : std::uint64_t { chain = 0, track = 1, clips = 2, ring = 3, click_grid = 4 };

struct EngineReturn {
  ReturnKind kind = ReturnKind::chain;
  void* object = nullptr;  // owned; its type follows the kind
};

// Frees what a message owns (application side only).
void free_payload(EngineCommand& command);
void free_payload(EngineReturn& message);

// The application side's ends of the two rings.
class EngineHandle {
 public:
  EngineHandle() = default;
  EngineHandle(base::RingProducer<EngineCommand> commands, base::RingConsumer<EngineReturn> returns);
  EngineHandle(EngineHandle&&) noexcept = default;
  EngineHandle& operator=(EngineHandle&&) noexcept;
  ~EngineHandle();  // frees what is still waiting in the return ring

  base::RingProducer<EngineCommand> commands;
  base::RingConsumer<EngineReturn> returns;
  // The thread that renders the engine itself (an export's), when one does.
  std::thread::id rendering_thread;
};

// Frees what the engine has handed back, then queues the command. While the
// ring is full and another thread renders, it keeps freeing returns and
// waits up to `wait` for room. When the engine is gone, when its ring stays
// full, or when it is full and the calling thread is the one that renders,
// it frees the command's payload and fails with "the audio thread isn't
// taking commands".
base::Status send_engine_command(EngineHandle& handle, EngineCommand command,
                                 std::chrono::milliseconds wait = command_wait);

// Frees everything the engine has handed back.
void drain_engine_returns(EngineHandle& handle);

}  // namespace vantrel::engine
