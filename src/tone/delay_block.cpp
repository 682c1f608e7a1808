/*
 * Mixes a signal with a delayed, interpolated copy of itself read from a circular buffer, and
 * feeds that copy back through a filter. build_delay sizes the buffer and starts each glide at its
 * target. set_delay_param then moves the targets of time and mix, which process_delay approaches
 * sample by sample, while feedback and tone change at once. Both forms of the run read the tap
 * before they write the current sample, and carry their state over to the next call.
 */
#include "tone/delay_block.hpp"

#include <cmath>

#include "tone/glide.hpp"

namespace vantrel::tone {

namespace {

constexpr double delay_glide_seconds = 0.12;
constexpr double input_glide_seconds = 0.005;

}  // namespace

// Needs at least four values, as values[3] is read unchecked.
DelayState build_delay(std::span<const float> values, double rate) {
  DelayState d;
  d.rate = rate;
  // The two extra samples leave room for interpolation: at 48000 Hz the line has 96002 samples and
  // the read is held to 96000, exactly 2 s.
  d.line.assign(static_cast<std::size_t>(rate * 2.0) + 2, 0.0f);
  d.tone = make_block_filter(FilterShape::low_pass, rate, values[3], butterworth_q);
  d.delay = d.delay_target =
      static_cast<double>(static_cast<float>(rate * static_cast<double>(values[0]) * 0.001));
  d.delay_glide = precise_glide_coefficient(delay_glide_seconds, rate);
  d.feedback = values[1];
  d.mix = d.mix_target = values[2];
  d.mix_glide = glide_coefficient(default_glide_seconds, rate);
  d.input = d.input_target = 1.0f;
  d.input_glide = glide_coefficient(input_glide_seconds, rate);
  return d;
}

namespace {

void reference_run(DelayState& d, std::span<float> samples) noexcept {
  const std::size_t length = d.line.size();
  const auto span = static_cast<double>(length);
  for (float& sample : samples) {
    const float x = sample;
    d.delay = glide(d.delay, d.delay_target, d.delay_glide);
    // The bounds keep the read off the slot about to be written: at a delay of 1, i is the newest
    // sample and f is 0, so b, the oldest, has no weight.
    const double delay = std::fmin(std::fmax(d.delay, 1.0), span - 2.0);
    const double p = static_cast<double>(d.write) - delay + span;
    const auto i = static_cast<std::size_t>(p);
    const auto f = static_cast<float>(p - static_cast<double>(i));
    const float a = d.line[i % length];
    const float b = d.line[(i + 1) % length];
    const float tap = a + (b - a) * f;
    d.input = glide(d.input, d.input_target, d.input_glide);
    d.line[d.write] = d.input * x + d.feedback * d.tone.process(tap);
    d.write = d.write + 1 == length ? 0 : d.write + 1;
    d.mix = glide(d.mix, d.mix_target, d.mix_glide);
    sample = x + d.mix * tap;
  }
  d.tone.flush_denormals();
}

}  // namespace

void process_delay(DelayState& d, std::span<float> samples) noexcept VANTREL_NONBLOCKING {
  if (d.reference) {
    reference_run(d, samples);
    return;
  }
  // The state in locals for the run: the line's samples could alias the
  // struct's floats as far as the compiler knows, which would send every
  // glide through memory.
  float* const line = d.line.data();
  const std::size_t length = d.line.size();
  const auto span = static_cast<double>(length);
  BlockFilter tone = d.tone;
  double delay_now = d.delay;
  float input = d.input, mix = d.mix;
  std::size_t write = d.write;
  const double delay_target = d.delay_target, delay_glide = d.delay_glide;
  const float input_target = d.input_target, input_glide = d.input_glide;
  const float mix_target = d.mix_target, mix_glide = d.mix_glide, feedback = d.feedback;
  for (float& sample : samples) {
    const float x = sample;
    delay_now = glide(delay_now, delay_target, delay_glide);
    // Only inside the line, whatever the time: NaN fails the first test and
    // becomes 1, as with fmax, without the call fmax's NaN rule costs.
    const double at_least_one = delay_now > 1.0 ? delay_now : 1.0;
    const double delay = at_least_one < span - 2.0 ? at_least_one : span - 2.0;
    // Adding the length keeps p positive. With write 10, delay 100.25 and length 96002, p is
    // 95911.75, so the tap takes a quarter of sample 95911 and three quarters of 95912.
    const double p = static_cast<double>(write) - delay + span;
    // p lies within write + 2 and write + length - 1, so i and i + 1 are
    // below twice the length: one subtraction wraps them.
    const auto i = static_cast<std::size_t>(p);
    const auto f = static_cast<float>(p - static_cast<double>(i));
    const std::size_t at = i >= length ? i - length : i;
    const std::size_t next = at + 1 == length ? 0 : at + 1;
    const float a = line[at];
    const float b = line[next];
    const float tap = a + (b - a) * f;
    input = glide(input, input_target, input_glide);
    // The input gain scales only what enters the line, so at 0 the stored echoes ring on and the
    // dry signal still passes.
    line[write] = input * x + feedback * tone.process(tap);
    write = write + 1 == length ? 0 : write + 1;
    mix = glide(mix, mix_target, mix_glide);
    sample = x + mix * tap;
  }
  d.delay = delay_now;
  d.input = input;
  d.mix = mix;
  d.write = write;
  // This overwrites the whole filter, so a tone change made during the run would be lost;
  // set_delay_param must not overlap it.
  d.tone = tone;
  d.tone.flush_denormals();
}

void set_delay_param(DelayState& d, std::size_t position, float value) noexcept VANTREL_NONBLOCKING {
  switch (position) {
    case 0:
      // The time isn't limited here, since the run bounds each read: 500 ms at 48000 Hz gives
      // 24000 samples.
      d.delay_target = static_cast<double>(static_cast<float>(d.rate) * value * 0.001f);
      break;
    case 1:
      // A NaN becomes 0 here, because fmax returns its other argument.
      d.feedback = std::fmin(std::fmax(value, 0.0f), 0.95f);
      break;
    case 2:
      d.mix_target = value;
      break;
    default:
      design_filter(d.tone, value, butterworth_q, 0.0f);
      break;
  }
}

}  // namespace vantrel::tone
