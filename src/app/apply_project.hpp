#pragma once
// Brings the running engine in line with the open project. The page sends
// the whole document after every edit, so only the difference from what the
// engine was last told (the mirror) is sent: a turned knob travels as a live
// change, a chain is rebuilt only when its shape changes, clips only when the
// track's regions changed. Runs on the audio control thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/audio_thread.hpp"
#include "base/result.hpp"
#include "engine/track_voice.hpp"
#include "model/project.hpp"
#include "tone/preset_resolution.hpp"

namespace vantrel::app {

// Frames of delay that a drive or an amp block adds while it is on.
inline constexpr float oversampler_delay_frames = 4.32f;

// Copies the tempo, metre and loop into the status and sends the engine what
// changed; answers the monitored chain's delay in frames, or the message of
// the first preset that doesn't resolve or the first send that fails (after
// which the next application clears the engine and sends everything).
base::Result<float> apply_project(AudioThread& thread);

// The clips of a track's regions from the takes in memory, in region order.
std::unique_ptr<engine::ClipList> clips_of_regions(std::span<const model::Region> regions,
                                                   const std::map<std::string, TakeAudio>& take_audio);

// A guitar voice with a chain built from its resolved preset, or a stereo
// audio voice without one.
std::unique_ptr<engine::TrackVoice> build_voice(std::uint32_t number,
                                                const std::optional<tone::ChainSpec>& spec,
                                                std::unique_ptr<engine::ClipList> clips, engine::Mix mix);

// The delay of a chain: 4.32 frames for every drive or amp block that is on.
float chain_latency(const tone::ChainSpec& spec);

}  // namespace vantrel::app
