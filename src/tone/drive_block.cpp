#include "tone/drive_block.hpp"

#include <cmath>

#include "tone/glide.hpp"

namespace vantrel::tone {

namespace {

constexpr float butterworth_q = 0.70710677f;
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

void process_drive(DriveState& drive, std::span<float> samples) noexcept {
  for (float& sample : samples) {
    const float x = sample;
    const float h = drive.tight.process(x);
    drive.drive_gain = glide(drive.drive_gain, drive.drive_target, drive.drive_glide);
    auto t = dsp::upsample(drive.oversampler, h * drive.drive_gain);
    for (float& ti : t) ti = 0.5f * std::tanh(2.0f * ti);
    const float v = dsp::downsample(drive.oversampler, t[0], t[1], t[2], t[3]);
    const float y = drive.tone.process(x + v);
    drive.level_gain = glide(drive.level_gain, drive.level_target, drive.level_glide);
    sample = y * drive.level_gain;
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
