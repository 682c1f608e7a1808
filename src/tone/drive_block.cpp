#include "tone/drive_block.hpp"

#include <algorithm>
#include <cmath>

#include "tone/curve_runs.hpp"
#include "tone/glide.hpp"
#include "tone/tanh32.hpp"

namespace vantrel::tone {

namespace {

constexpr float tight_q = 0.5f;

float unit(float value) { return std::fmin(std::fmax(value, 0.0f), 1.0f); }

}  // namespace

float drive_pre_gain(float drive) noexcept { return 12.0f * std::pow(10.0f, unit(drive)); }

float drive_tone_hz(float tone) noexcept { return 1200.0f * std::pow(5.0f, unit(tone)); }

DriveState build_drive(std::span<const float> values, double rate) {
  DriveState drive{
      .oversampler = dsp::new_oversampler(),
      .tight = make_block_filter(FilterShape::high_pass, rate, values[3], tight_q),
      .tone = make_block_filter(FilterShape::low_pass, rate, drive_tone_hz(values[1]), butterworth_q)};
  drive.drive_gain = drive.drive_target = drive_pre_gain(values[0]);
  drive.level_gain = drive.level_target = std::pow(10.0f, values[2] / 20.0f);
  drive.drive_glide = drive.level_glide = glide_coefficient(default_glide_seconds, rate);
  return drive;
}

namespace {

// One chunk, one stage after the other over all of its samples; every filter,
// glide and oversampling stage still sees its samples in time order. The
// plain form, sample by sample through each step: the reference that the
// one-pass form below matches bit for bit.
void reference_chunk(DriveState& drive, std::span<float> samples) noexcept {
  const std::size_t n = samples.size();
  std::span<float> h(drive.shaped.data(), n);
  std::copy(samples.begin(), samples.end(), h.begin());
  drive.tight.process(h);
  float* t = drive.oversampled.data();
  for (std::size_t i = 0; i < n; ++i) {
    drive.drive_gain = glide(drive.drive_gain, drive.drive_target, drive.drive_glide);
    const auto up = dsp::upsample(drive.oversampler, h[i] * drive.drive_gain);
    std::copy(up.begin(), up.end(), t + 4 * i);
  }
  for (std::size_t j = 0; j < 4 * n; ++j) t[j] = 0.5f * tanh32(2.0f * t[j]);
  for (std::size_t i = 0; i < n; ++i) {
    const float* q = t + 4 * i;
    samples[i] = samples[i] + dsp::downsample(drive.oversampler, q[0], q[1], q[2], q[3]);
  }
  drive.tone.process(samples);
  for (float& sample : samples) {
    drive.level_gain = glide(drive.level_gain, drive.level_target, drive.level_glide);
    sample = sample * drive.level_gain;
  }
}

// The same chunk with the oversampler over the whole run at once and the
// curve over the whole run in the widest form this machine has: the same
// arithmetic in the same order, so the same bits, with the oversampler's
// recurrences overlapping and no branch or call per curve sample.
void process_chunk(DriveState& drive, std::span<float> samples) noexcept {
  const std::size_t n = samples.size();
  std::span<float> h(drive.shaped.data(), n);
  std::copy(samples.begin(), samples.end(), h.begin());
  // The glides in locals (the samples could alias the state's floats as far
  // as the compiler knows), each run in its filter's loop.
  float drive_gain = drive.drive_gain;
  const float drive_target = drive.drive_target, drive_glide = drive.drive_glide;
  process_cascade<1>({&drive.tight}, h, [&](float v) {
    drive_gain = glide(drive_gain, drive_target, drive_glide);
    return v * drive_gain;
  });
  drive.drive_gain = drive_gain;
  float* t = drive.oversampled.data();
  dsp::upsample_block(drive.oversampler, h.data(), t, n);
  drive_curve_run(t, 4 * n, fastest_curve_form());
  dsp::downsample_block(drive.oversampler, t, h.data(), n);
  float level_gain = drive.level_gain;
  const float level_target = drive.level_target, level_glide = drive.level_glide;
  const float* shaped = h.data();
  process_cascade<1>(
      {&drive.tone}, samples, [&](float x) { return x + *shaped++; },
      [&](float v) {
        level_gain = glide(level_gain, level_target, level_glide);
        return v * level_gain;
      });
  drive.level_gain = level_gain;
}

}  // namespace

void process_drive(DriveState& drive, std::span<float> samples) noexcept {
  while (!samples.empty()) {
    const std::size_t n = std::min(samples.size(), curve_chunk);
    if (drive.reference) {
      reference_chunk(drive, samples.first(n));
    } else {
      process_chunk(drive, samples.first(n));
    }
    samples = samples.subspan(n);
  }
  drive.tight.flush_denormals();
  drive.tone.flush_denormals();
  dsp::flush_oversampler_denormals(drive.oversampler);
}

void set_drive_param(DriveState& drive, std::size_t position, float value) noexcept {
  switch (position) {
    case 0:
      drive.drive_target = drive_pre_gain(value);
      break;
    case 1:
      design_filter(drive.tone, drive_tone_hz(value), butterworth_q, 0.0f);
      break;
    case 2:
      drive.level_target = std::pow(10.0f, value / 20.0f);
      break;
    default:
      design_filter(drive.tight, value, tight_q, 0.0f);
      break;
  }
}

}  // namespace vantrel::tone
