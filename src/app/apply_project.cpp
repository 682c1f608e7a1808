/*
 * Compares the open project with the mirror, the record of what the engine was last told, and
 * sends a command for each difference. Presets are resolved first, then come the click grid,
 * removed tracks, the remaining tracks, the input chain and the selection. A step updates the
 * mirror as it sends, and the selection reads track numbers from it, so the order matters. A
 * failed send stops the pass and marks the mirror as doubtful, which makes the next pass clear the
 * engine and start from an empty mirror.
 */
#include "app/apply_project.hpp"

#include <algorithm>

#include "audiofile/take_file.hpp"
#include "model/click_grid.hpp"
#include "model/project_checks.hpp"
#include "model/score_timing.hpp"
#include "tone/block_kinds.hpp"
#include "tone/tone_chain.hpp"

namespace vantrel::app {
namespace {

using engine::EngineCommand;

constexpr double engine_rate = 48000.0;

std::unique_ptr<tone::ToneChain> new_chain(const tone::ChainSpec& spec) {
  return std::make_unique<tone::ToneChain>(tone::build_tone_chain(spec, engine_rate));
}

// Sends one command; a failure leaves the engine's state in doubt.
base::Status send(AudioThread& thread, EngineCommand command) {
  auto sent = engine::send_engine_command(*thread.engine(), command);
  // Every send in the pass goes through here, so callers may return at once on failure, even with
  // the mirror half updated: the next pass discards it.
  if (!sent) thread.mirror.needs_clear = true;
  return sent;
}

// Live changes when the shape allows them, else a rebuilt chain.
template <typename Changed, typename Rebuilt>
base::Status send_chain(AudioThread& thread, const std::optional<tone::ChainSpec>& old,
                        const tone::ChainSpec& next, Changed changed, Rebuilt rebuilt) {
  // With the same shape, only the differing values travel, one command each, and equal specs send
  // nothing. Without an old spec there is nothing to compare, so the chain is built whole.
  if (old && tone::same_chain_shape(*old, next)) {
    for (const tone::ChainChange& change : tone::chain_changes(*old, next)) {
      if (auto sent = send(thread, changed(change)); !sent) return sent;
    }
    return {};
  }
  return send(thread, rebuilt(new_chain(next)));
}

std::unique_ptr<model::ClickGrid> click_grid_for(const std::optional<model::Score>& score) {
  if (!score) return std::make_unique<model::ClickGrid>(model::placeholder_click_grid());
  return std::make_unique<model::ClickGrid>(model::click_grid_of(model::build_score_grid(*score)));
}

void store_project_settings(engine::AudioStatus& status, const model::Project& project) {
  engine::store_click_tempo(status, project.bpm, project.beats);
  status.cycle_on.store(project.cycle.on);
  status.cycle_from.store(project.cycle.from);
  status.cycle_to.store(project.cycle.to);
}

base::Status clear_engine(AudioThread& thread) {
  EngineMirror& mirror = thread.mirror;
  // The flag drops only after the clear command was sent; if that fails, the next pass tries
  // again. The track numbering is not reset, so tracks added afterwards get fresh numbers.
  if (!mirror.needs_clear) return {};
  if (auto sent = send(thread, EngineCommand::clear_tracks()); !sent) return sent;
  mirror.tracks.clear();
  mirror.input_chain.reset();
  mirror.click_score.reset();
  mirror.selection_sent = false;
  mirror.grid_sent = false;
  mirror.needs_clear = false;
  return {};
}

base::Status send_click_grid(AudioThread& thread, const model::Project& project) {
  EngineMirror& mirror = thread.mirror;
  // An empty score is a valid value that gets the placeholder grid, so the separate flag is needed
  // to tell "sent without a score" from "never sent".
  if (mirror.grid_sent && mirror.click_score == project.score) return {};
  if (auto sent = send(thread, EngineCommand::set_click_grid(click_grid_for(project.score))); !sent)
    return sent;
  mirror.click_score = project.score;
  mirror.grid_sent = true;
  return {};
}

base::Status remove_gone_tracks(AudioThread& thread, const model::Project& project) {
  auto& tracks = thread.mirror.tracks;
  for (auto entry = tracks.begin(); entry != tracks.end();) {
    const bool kept =
        std::ranges::any_of(project.tracks, [&](const model::Track& t) { return t.id == entry->first; });
    if (kept) {
      ++entry;
      continue;
    }
    // The number is copied before the erase destroys its entry. The erase answers the following
    // entry, so the loop must not advance again.
    const std::uint32_t number = entry->second.number;
    entry = tracks.erase(entry);
    if (auto sent = send(thread, EngineCommand::remove_track(number)); !sent) return sent;
  }
  return {};
}

base::Status apply_track(AudioThread& thread, const model::Track& track,
                         const std::optional<tone::ChainSpec>& spec, bool heard) {
  auto& tracks = thread.mirror.tracks;
  auto entry = tracks.find(track.id);
  // A voice is built either with a chain or without one. A track that gains or loses its preset is
  // therefore removed and falls through to be added again under a new number.
  if (entry != tracks.end() && entry->second.chain.has_value() != spec.has_value()) {
    const std::uint32_t number = entry->second.number;
    tracks.erase(entry);
    entry = tracks.end();
    if (auto sent = send(thread, EngineCommand::remove_track(number)); !sent) return sent;
  }
  // A new voice carries its chain, clips and mix from the start, so one command is enough and the
  // comparisons below are skipped. The mirror entry is made only once the send succeeded.
  if (entry == tracks.end()) {
    const std::uint32_t number = ++thread.mirror.next_number;
    auto voice = build_voice(number, spec, clips_of_regions(track.regions, thread.take_audio),
                             engine::Mix{track.volume, track.pan, heard});
    if (auto sent = send(thread, EngineCommand::add_track(std::move(voice))); !sent) return sent;
    tracks.emplace(track.id, MirroredTrack{track.regions, spec, track.volume, track.pan, heard, number});
    return {};
  }
  MirroredTrack& mirrored = entry->second;
  if (spec && mirrored.chain && !(*spec == *mirrored.chain)) {
    const std::uint32_t number = mirrored.number;
    auto sent = send_chain(
        thread, mirrored.chain, *spec,
        [&](const tone::ChainChange& change) { return EngineCommand::change_track_chain(number, change); },
        [&](std::unique_ptr<tone::ToneChain> chain) {
          return EngineCommand::set_track_chain(number, std::move(chain));
        });
    if (!sent) return sent;
    mirrored.chain = spec;
  }
  // Chain, clips and mix are compared separately, so moving the volume resends neither clips nor
  // chain.
  if (!model::same_regions(track.regions, mirrored.regions)) {
    auto clips = clips_of_regions(track.regions, thread.take_audio);
    if (auto sent = send(thread, EngineCommand::set_track_clips(mirrored.number, std::move(clips))); !sent)
      return sent;
    mirrored.regions = track.regions;
  }
  if (track.volume != mirrored.volume || track.pan != mirrored.pan || heard != mirrored.heard) {
    const engine::Mix mix{track.volume, track.pan, heard};
    if (auto sent = send(thread, EngineCommand::set_track_mix(mirrored.number, mix)); !sent) return sent;
    mirrored.volume = track.volume;
    mirrored.pan = track.pan;
    mirrored.heard = heard;
  }
  return {};
}

base::Status send_input_chain(AudioThread& thread, const std::optional<tone::ChainSpec>& input) {
  // Without an input chain nothing is sent and the mirror keeps the last one. Selecting a track
  // with that same chain later needs no command.
  if (!input) return {};
  if (thread.mirror.input_chain == input) return {};
  auto sent = send_chain(
      thread, thread.mirror.input_chain, *input,
      [](const tone::ChainChange& change) { return EngineCommand::change_input_chain(change); },
      [](std::unique_ptr<tone::ToneChain> chain) {
        return EngineCommand::set_input_chain(std::move(chain));
      });
  if (!sent) return sent;
  thread.mirror.input_chain = input;
  return {};
}

base::Status send_selection(AudioThread& thread, const model::Project& project) {
  EngineMirror& mirror = thread.mirror;
  std::optional<std::uint32_t> number;
  // The lookup goes through the mirror because the engine knows tracks by number. A track that was
  // added again has a new number, so its selection is sent again too.
  if (const model::Track* selected = model::find_selected_track(project)) {
    if (auto entry = mirror.tracks.find(selected->id); entry != mirror.tracks.end())
      number = entry->second.number;
  }
  // An empty number is sent only to undo an earlier selection; when none was sent, there is
  // nothing to undo.
  if (number) {
    if (mirror.selection_sent && mirror.selected_number == *number) return {};
  } else if (!mirror.selection_sent) {
    return {};
  }
  if (auto sent = send(thread, EngineCommand::select_track(number)); !sent) return sent;
  mirror.selection_sent = number.has_value();
  mirror.selected_number = number.value_or(0);
  return {};
}

}  // namespace

float chain_latency(const tone::ChainSpec& spec) {
  float frames = 0.0f;
  for (const tone::BlockValues& block : spec.blocks) {
    // Blocks that are off add nothing: one drive and one amp, both on, give 4.32 + 4.32 = 8.64
    // frames.
    if (block.on && (block.kind == tone::kinds::drive || block.kind == tone::kinds::amp))
      frames += oversampler_delay_frames;
  }
  return frames;
}

std::unique_ptr<engine::ClipList> clips_of_regions(std::span<const model::Region> regions,
                                                   const std::map<std::string, TakeAudio>& take_audio) {
  auto clips = std::make_unique<engine::ClipList>();
  for (const model::Region& region : regions) {
    // This must come before the index below, where size() - 1 would wrap around for an empty list.
    // A take number past the end picks the last take: 5 of 3 takes gives index 2.
    if (region.takes.empty()) continue;
    const std::size_t index =
        static_cast<std::size_t>(std::min<std::uint64_t>(region.take, region.takes.size() - 1));
    const model::Take& take = region.takes[index];
    const auto audio = take_audio.find(take.file);
    // A region whose take has no audio in memory yields no clip, so the list can be shorter than
    // the regions.
    if (audio == take_audio.end() || !audio->second.left || audio->second.left->empty()) continue;
    const base::Frame length = std::max<base::Frame>(region.length, 0);
    const base::Frame fade_in = std::clamp<base::Frame>(region.fadeIn, 0, length);
    // The fade-out gets only what the fade-in leaves, so the two never overlap: length 1000 with
    // fades of 800 and 500 gives 800 and 200. Raising a negative length to 0 first keeps both
    // clamp ranges valid.
    const base::Frame fade_out = std::clamp<base::Frame>(region.fadeOut, 0, length - fade_in);
    clips->push_back(engine::Clip{audio->second.left, region.start, length, take.origin, fade_in, fade_out,
                                  audio->second.right});
  }
  clips->shrink_to_fit();
  return clips;
}

std::unique_ptr<engine::TrackVoice> build_voice(std::uint32_t number,
                                                const std::optional<tone::ChainSpec>& spec,
                                                std::unique_ptr<engine::ClipList> clips, engine::Mix mix) {
  if (spec) return engine::new_guitar_voice(number, new_chain(*spec), std::move(clips), mix);
  return engine::new_audio_voice(number, std::move(clips), mix);
}

base::Result<float> apply_project(AudioThread& thread) {
  if (!thread.project) return 0.0f;
  const model::Project& project = *thread.project;
  // All presets resolve before anything is stored or sent, so a failure here leaves status, engine
  // and mirror as they were.
  auto specs = tone::resolve_track_presets(std::span<const model::Track>(project.tracks));
  if (!specs) return base::fail(std::move(specs.error()));

  std::optional<tone::ChainSpec> input;
  float latency = 0.0f;
  if (const model::Track* selected = model::find_selected_track(project)) {
    // The specs are in track order, so the selected track's offset in the vector is also the index
    // of its spec.
    input = (*specs)[static_cast<std::size_t>(selected - project.tracks.data())];
    if (input) latency = chain_latency(*input);
  }
  store_project_settings(*thread.shared.status, project);
  // Without sound, the settings above are still stored and the delay is still answered, but the
  // mirror stays untouched.
  if (!thread.sound) return latency;

  if (auto done = clear_engine(thread); !done) return base::fail(std::move(done.error()));
  if (auto done = send_click_grid(thread, project); !done) return base::fail(std::move(done.error()));
  if (auto done = remove_gone_tracks(thread, project); !done) return base::fail(std::move(done.error()));
  for (std::size_t i = 0; i < project.tracks.size(); ++i) {
    const model::Track& track = project.tracks[i];
    // This depends on the whole track list, so an edit to one track can change the mix sent for
    // another.
    const bool heard = model::is_heard(track, project.tracks);
    if (auto done = apply_track(thread, track, (*specs)[i], heard); !done)
      return base::fail(std::move(done.error()));
  }
  if (auto done = send_input_chain(thread, input); !done) return base::fail(std::move(done.error()));
  if (auto done = send_selection(thread, project); !done) return base::fail(std::move(done.error()));
  return latency;
}

}  // namespace vantrel::app
