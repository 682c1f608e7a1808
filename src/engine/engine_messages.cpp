/*
 * Builds the commands, queues them for the engine and frees whatever ownership is left over on the
 * application side. A factory releases its unique_ptr into the command, and from then on a
 * successful push passes the payload to the engine, while a refused send frees it. Objects the
 * engine lets go of come back as returns and are freed by draining. Draining happens before each
 * send, during its wait and when a handle is replaced or destroyed, which keeps room in the return
 * ring.
 */
#include "engine/engine_messages.hpp"

#include <thread>

namespace vantrel::engine {

// The id is read before release() empties the pointer. Without a voice the command carries no
// payload, and the engine ignores it.
EngineCommand EngineCommand::add_track(std::unique_ptr<TrackVoice> voice) {
  EngineCommand c{.kind = CommandKind::add_track};
  if (voice) c.track = voice->track;
  c.voice = voice.release();
  return c;
}

EngineCommand EngineCommand::remove_track(std::uint32_t track) {
  return {.kind = CommandKind::remove_track, .track = track};
}

// A null chain is allowed and leaves the track without one. Fields not named here keep their
// defaults, so the other payload pointers are null.
EngineCommand EngineCommand::set_track_chain(std::uint32_t track, std::unique_ptr<tone::ToneChain> chain) {
  return {.kind = CommandKind::set_track_chain, .track = track, .chain = chain.release()};
}

EngineCommand EngineCommand::change_track_chain(std::uint32_t track, tone::ChainChange change) {
  return {.kind = CommandKind::change_track_chain, .track = track, .change = change};
}

EngineCommand EngineCommand::set_track_clips(std::uint32_t track, std::unique_ptr<ClipList> clips) {
  return {.kind = CommandKind::set_track_clips, .track = track, .clips = clips.release()};
}

EngineCommand EngineCommand::set_track_mix(std::uint32_t track, Mix mix) {
  return {.kind = CommandKind::set_track_mix, .track = track, .mix = mix};
}

EngineCommand EngineCommand::set_input_chain(std::unique_ptr<tone::ToneChain> chain) {
  return {.kind = CommandKind::set_input_chain, .chain = chain.release()};
}

EngineCommand EngineCommand::change_input_chain(tone::ChainChange change) {
  return {.kind = CommandKind::change_input_chain, .change = change};
}

// With no selection the id is 0 as well, so the engine must go by the flag.
EngineCommand EngineCommand::select_track(std::optional<std::uint32_t> track) {
  return {.kind = CommandKind::select_track, .track = track.value_or(0), .present = track.has_value()};
}

EngineCommand EngineCommand::clear_tracks() { return {.kind = CommandKind::clear_tracks}; }

// The start of the take travels in the shared frame field; the engine itself steps back by the
// count-in length. Designated initialisers must follow the order of declaration, which is why the
// ring comes first.
EngineCommand EngineCommand::record(std::uint32_t count_in_clicks, std::uint32_t count_in_beats,
                                    base::Frame record_start, base::Frame count_in_length,
                                    std::unique_ptr<SampleProducer> take_ring) {
  return {.kind = CommandKind::record,
          .ring = take_ring.release(),
          .count_in_clicks = count_in_clicks,
          .count_in_beats = count_in_beats,
          .frame = record_start,
          .count_in_length = count_in_length};
}

EngineCommand EngineCommand::set_click_grid(std::unique_ptr<model::ClickGrid> grid) {
  return {.kind = CommandKind::set_click_grid, .grid = grid.release()};
}

EngineCommand EngineCommand::play(base::Frame start) { return {.kind = CommandKind::play, .frame = start}; }

EngineCommand EngineCommand::stop() { return {.kind = CommandKind::stop}; }

EngineCommand EngineCommand::locate(base::Frame frame) {
  return {.kind = CommandKind::locate, .frame = frame};
}

// A null feed turns the tuner's input off.
EngineCommand EngineCommand::set_tuner_feed(std::unique_ptr<SampleProducer> feed) {
  return {.kind = CommandKind::set_tuner_feed, .ring = feed.release()};
}

// Goes by the pointers, not the kind: deleting a null one does nothing, so unused payloads need no
// check. Clearing them afterwards makes a second call harmless.
void free_payload(EngineCommand& command) {
  delete command.voice;
  delete command.chain;
  delete command.clips;
  delete command.grid;
  delete command.ring;
  command.voice = nullptr;
  command.chain = nullptr;
  command.clips = nullptr;
  command.grid = nullptr;
  command.ring = nullptr;
}

// The object is untyped, so the kind must name its real type; the give_back overloads in the
// engine set the two together. A new kind needs a case here, or its objects would leak.
void free_payload(EngineReturn& message) {
  switch (message.kind) {
    case ReturnKind::chain:
      delete static_cast<tone::ToneChain*>(message.object);
      break;
    case ReturnKind::track:
      delete static_cast<TrackVoice*>(message.object);
      break;
    case ReturnKind::clips:
      delete static_cast<ClipList*>(message.object);
      break;
    case ReturnKind::ring:
      // Dropping the producer tells the ring's reader that its input ended.
      delete static_cast<SampleProducer*>(message.object);
      break;
    case ReturnKind::click_grid:
      delete static_cast<model::ClickGrid*>(message.object);
      break;
  }
  message.object = nullptr;
}

// The rendering thread keeps its default id, which matches no running thread, so a send may wait
// for room until an export sets it.
EngineHandle::EngineHandle(base::RingProducer<EngineCommand> commands_end,
                           base::RingConsumer<EngineReturn> returns_end)
    : commands(std::move(commands_end)), returns(std::move(returns_end)) {}

// Waiting returns are raw pointers, so they must be freed before the old ring is replaced. The
// self-assignment check keeps the ring from being moved onto itself.
EngineHandle& EngineHandle::operator=(EngineHandle&& other) noexcept {
  if (this != &other) {
    drain_engine_returns(*this);
    commands = std::move(other.commands);
    returns = std::move(other.returns);
    rendering_thread = other.rendering_thread;
  }
  return *this;
}

EngineHandle::~EngineHandle() { drain_engine_returns(*this); }

void drain_engine_returns(EngineHandle& handle) {
  EngineReturn message;
  while (handle.returns.try_pop(message)) free_payload(message);
}

// Takes the command by value and settles its payload on each path: queued for the engine or freed
// by refuse. The caller has nothing to free after a failure.
base::Status send_engine_command(EngineHandle& handle, EngineCommand command,
                                 std::chrono::milliseconds wait) {
  const auto refuse = [&] {
    free_payload(command);
    return base::fail("the audio thread isn't taking commands");
  };
  drain_engine_returns(handle);
  // A command queued to an engine that is gone would never be freed.
  if (handle.commands.consumer_gone()) return refuse();
  if (handle.commands.try_push(command)) return {};
  // Only another thread's render makes room: the thread that renders the
  // engine itself would wait for its own next block.
  if (handle.rendering_thread == std::this_thread::get_id()) return refuse();
  // One project apply can need far more commands than the ring holds; the
  // audio thread takes them block by block, so give it a moment.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Ends early when the engine goes away. With the default wait of 250 ms and sleeps of at least 1
  // ms, the push is retried at most about 250 times.
  while (std::chrono::steady_clock::now() < deadline && !handle.commands.consumer_gone()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The engine hands objects back as it works through the commands, so draining here keeps the
    // return ring from filling during a long wait.
    drain_engine_returns(handle);
    if (handle.commands.try_push(command)) return {};
  }
  return refuse();
}

}  // namespace vantrel::engine
