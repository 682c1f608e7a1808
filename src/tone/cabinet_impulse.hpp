#pragma once
// The built-in guitar cabinet impulse (a 16-bit 44100 Hz stereo WAV built
// into the program) and its preparation, once per process, into
// `CABINET_TAPS`: one mono list of taps at 48000 Hz at the level a Web Audio
// convolver node would give it, so the cabinet's convolver runs without
// normalisation.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vantrel::tone {

using ImpulseChannels = std::vector<std::vector<float>>;

// The built-in file's bytes.
std::span<const std::uint8_t> builtin_cabinet_wav() noexcept;

// The channels of a RIFF/WAVE file of 16-bit PCM, each at 48000 Hz; nothing
// for any other file, or one with no channels or a rate of 0.
std::optional<ImpulseChannels> read_wav16(std::span<const std::uint8_t> bytes);
// Each sample divided by 32768.
std::vector<float> pcm16_to_f32(std::span<const std::int16_t> samples);
// One impulse_channel_48k per channel, in channel order.
ImpulseChannels impulse_channels(std::span<const float> interleaved, std::size_t count, std::uint32_t rate);
// One channel at 48000 Hz; nothing is cut off at the end, so N samples at
// another rate give floor((N + 15) / step) + 1.
std::vector<float> impulse_channel_48k(std::span<const float> interleaved, std::size_t channel,
                                       std::size_t count, std::uint32_t rate);
// The samples at channel, channel + count, channel + 2 × count …
std::vector<float> deinterleave(std::span<const float> interleaved, std::size_t channel, std::size_t count);
// scale × the mean of the channels at each position; nothing when the
// channels differ in length.
std::optional<std::vector<float>> mix_impulse(const ImpulseChannels& channels, float scale);
// The level rules of a Web Audio convolver node for a buffer at 48000 Hz:
// 1 / rms (7999.9995 below an rms of 0.000125), -58 dB, 44100 / 48000, and
// half again for four channels.
float cabinet_scale(const ImpulseChannels& channels);

// `CABINET_IMPULSE`: the built-in file's channels at 48000 Hz.
const ImpulseChannels& load_cabinet_impulse();
// `CABINET_TAPS`: the normalised mono taps (shared, read-only).
const std::vector<float>& load_cabinet_taps();

}  // namespace vantrel::tone
