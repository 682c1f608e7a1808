/*
 * Turns the WAV bytes built into the program into the mono taps the cabinet convolver uses.
 * read_wav16 finds the format and the samples, each channel is then separated and brought to 48000
 * Hz, and mix_impulse averages the channels at the level cabinet_scale gives. The two load
 * functions each keep their result in a function-local static, so the work is done on the first
 * call and later calls get a reference to the same data.
 */
#include "tone/cabinet_impulse.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsp/convolver.hpp"
#include "dsp/resampler.hpp"

namespace vantrel {
extern const std::uint8_t cabinet_impulse_wav[];
extern const std::size_t cabinet_impulse_wav_size;
}  // namespace vantrel

namespace vantrel::tone {

namespace {

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  // The high half is widened to unsigned before the shift, so a top bit set in it never reaches a
  // signed int. Callers must make sure four bytes are there.
  return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

bool has_id(std::span<const std::uint8_t> b, std::size_t at, const char* id) {
  return std::memcmp(b.data() + at, id, 4) == 0;
}

// For built-in data that cannot be used: there is no other impulse to fall back on, so the process
// ends.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

std::span<const std::uint8_t> builtin_cabinet_wav() noexcept {
  return {cabinet_impulse_wav, cabinet_impulse_wav_size};
}

std::optional<ImpulseChannels> read_wav16(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  // Each length test stands before the read it protects; 20 bytes are the 12-byte file header and
  // one 8-byte chunk header.
  if (n < 4 || !has_id(b, 0, "RIFF") || n < 12 || !has_id(b, 8, "WAVE") || n < 20) return std::nullopt;

  struct Format {
    std::uint16_t format, channels, bits;
    std::uint32_t rate;
  };
  std::optional<Format> format;
  std::optional<std::span<const std::uint8_t>> data;
  // Each chunk: a 4-byte id, a little-endian size and the body, padded to an
  // even length. The walk stops at a header that does not fit.
  for (std::size_t at = 12; at + 8 <= n;) {
    // Held in 64 bits so that adding the largest 32-bit size to an offset does not wrap.
    const std::uint64_t size = u32(b, at + 4);
    const std::size_t body = at + 8;
    if (has_id(b, at, "fmt ")) {
      if (body + 16 > n) return std::nullopt;
      format = Format{u16(b, body), u16(b, body + 2), u16(b, body + 14), u32(b, body + 4)};
    } else if (has_id(b, at, "data")) {
      // A data chunk that claims more than the file holds is cut at the file's end, so a truncated
      // file still gives the samples it has.
      const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(body + size, n));
      data = b.subspan(body, end - body);
    }
    // A chunk of 5 bytes takes up 6, so the next header starts after the padding byte.
    const std::uint64_t next = body + size + (size % 2);
    if (next > n) break;
    at = static_cast<std::size_t>(next);
  }
  // A rate of 0 would give the resampler a step of 0, and it would never end.
  if (!format || format->channels == 0 || format->format != 1 || format->bits != 16 || format->rate == 0 ||
      !data)
    return std::nullopt;

  // An odd last byte is half a sample and is dropped.
  std::vector<std::int16_t> pcm(data->size() / 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(u16(*data, 2 * i));
  const auto samples = pcm16_to_f32(pcm);
  return impulse_channels(samples, format->channels, format->rate);
}

std::vector<float> pcm16_to_f32(std::span<const std::int16_t> samples) {
  std::vector<float> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = static_cast<float>(samples[i]) / 32768.0f;
  return out;
}

ImpulseChannels impulse_channels(std::span<const float> interleaved, std::size_t count, std::uint32_t rate) {
  ImpulseChannels channels;
  channels.reserve(count);
  for (std::size_t c = 0; c < count; ++c)
    channels.push_back(impulse_channel_48k(interleaved, c, count, rate));
  return channels;
}

std::vector<float> impulse_channel_48k(std::span<const float> interleaved, std::size_t channel,
                                       std::size_t count, std::uint32_t rate) {
  auto samples = deinterleave(interleaved, channel, count);
  if (rate == 48000) return samples;
  dsp::Resampler resampler = dsp::new_resampler(rate);
  std::vector<float> out;
  // Room for the samples and the 48 zeros pushed around them, with a margin, so the pushes need
  // not reallocate.
  out.reserve(static_cast<std::size_t>(static_cast<double>(samples.size() + 48) / resampler.step) + 2);
  for (int i = 0; i < 16; ++i) dsp::resample_push_to_vec(resampler, 0.0f, out);
  for (const float v : samples) dsp::resample_push_to_vec(resampler, v, out);
  // These zeros push the last real samples out of the resampler, so the impulse keeps its tail.
  for (int i = 0; i < 32; ++i) dsp::resample_push_to_vec(resampler, 0.0f, out);
  return out;
}

std::vector<float> deinterleave(std::span<const float> interleaved, std::size_t channel, std::size_t count) {
  std::vector<float> out;
  // A count of 0 would divide by zero below and leave the loop's step at 0.
  if (count == 0) return out;
  out.reserve(interleaved.size() / count + 1);
  // An incomplete last frame makes the lists unequal: 5 values in 2 channels give 3 and 2, and
  // mix_impulse returns nothing for lists that differ in length.
  for (std::size_t i = channel; i < interleaved.size(); i += count) out.push_back(interleaved[i]);
  return out;
}

std::optional<std::vector<float>> mix_impulse(const ImpulseChannels& channels, float scale) {
  if (channels.empty()) return std::vector<float>{};
  const std::size_t length = channels[0].size();
  for (const auto& channel : channels)
    if (channel.size() != length) return std::nullopt;
  const auto count = static_cast<float>(channels.size());
  std::vector<float> taps(length);
  for (std::size_t i = 0; i < length; ++i) {
    float sum = 0.0f;
    for (const auto& channel : channels) sum += channel[i];
    // With scale 0.5 and channel values 0.2 and 0.6 the tap is 0.5 × 0.8 / 2 = 0.2.
    taps[i] = scale * sum / count;
  }
  return taps;
}

float cabinet_scale(const ImpulseChannels& channels) { return dsp::normalization_scale(channels, 48000.0); }

const ImpulseChannels& load_cabinet_impulse() {
  static const ImpulseChannels impulse = [] {
    auto channels = read_wav16(builtin_cabinet_wav());
    if (!channels) fatal("the cabinet's impulse is a 16-bit WAV");
    return std::move(*channels);
  }();
  return impulse;
}

const std::vector<float>& load_cabinet_taps() {
  static const std::vector<float> taps = [] {
    const auto& impulse = load_cabinet_impulse();
    // The scale is measured on the separate channels, before they are averaged, so mixing first
    // would change the level.
    auto mixed = mix_impulse(impulse, cabinet_scale(impulse));
    if (!mixed) fatal("the cabinet's impulse is a 16-bit WAV");
    return std::move(*mixed);
  }();
  return taps;
}

}  // namespace vantrel::tone
