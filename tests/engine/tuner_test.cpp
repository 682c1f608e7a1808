/*
 * Checks pitch reading from the transform up to the tuner's thread, using synthetic tones whose
 * pitch is known. Tones go to tuner_analyse together with a TunerReadings that carries earlier
 * results from one call to the next, so the tests use a new one where the past mustn't count. The
 * thread test sends the same kind of tone through a ring buffer and watches the shared atomic
 * value that the thread publishes.
 */
#include "engine/tuner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "engine/pitch_detection.hpp"
#include "engine/real_fft.hpp"

namespace vantrel::engine {
namespace {

// A tone of `harmonics` partials at 48000 Hz; partial k has weight
// strengths[k - 1].
std::vector<float> tone(double hz, std::vector<double> strengths, std::size_t count = tuner_history) {
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    double v = 0.0;
    for (std::size_t k = 0; k < strengths.size(); ++k) {
      v += strengths[k] * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>((k + 1) * i) / 48000.0);
    }
    out[i] = static_cast<float>(v);
  }
  return out;
}

std::vector<float> noise(float level, std::size_t count = tuner_history) {
  // The fixed seed gives the same noise on each run, so the result can't vary by chance.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-level, level);
  std::vector<float> out(count);
  for (float& v : out) v = sample(random);
  return out;
}

TEST(RealFft, MatchesTheDirectTransform) {
  const std::size_t n = 16;
  std::vector<double> re(n), im(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The imaginary part is filled too, so this checks a full complex transform despite the
    // function's name.
    re[i] = std::sin(0.7 * static_cast<double>(i)) + 0.1 * static_cast<double>(i);
    im[i] = std::cos(1.3 * static_cast<double>(i));
  }
  // The transform overwrites its arguments, so the direct sum needs copies of the input.
  const auto x_re = re, x_im = im;
  real_fft(re, im);
  for (std::size_t k = 0; k < n; ++k) {
    double er = 0.0, ei = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      // The forward transform has a negative angle and no scaling by 1 / n; real_fft has to follow
      // both conventions.
      const double a = -2.0 * std::numbers::pi * static_cast<double>(k * j) / static_cast<double>(n);
      er += x_re[j] * std::cos(a) - x_im[j] * std::sin(a);
      ei += x_re[j] * std::sin(a) + x_im[j] * std::cos(a);
    }
    EXPECT_NEAR(re[k], er, 1e-9) << k;
    EXPECT_NEAR(im[k], ei, 1e-9) << k;
  }
}

TEST(Tuner, ReadsTonesAtTheirOwnPitch) {
  struct Case {
    const char* name;
    double hz;
    std::vector<double> strengths;
    double tolerance;
  };
  const Case cases[] = {
      {"sine", 110.0, {0.5}, 0.1},
      // A low E with partials stronger than its fundamental must not read an
      // octave up.
      {"low E with harmonics", 82.41, {0.2, 0.5, 0.4, 0.3, 0.2}, 0.1},
      {"high string", 659.3, {0.4, 0.2}, 0.5},
  };
  for (const auto& c : cases) {
    TunerReadings readings;
    const auto hz = tuner_analyse(tone(c.hz, c.strengths), readings);
    ASSERT_TRUE(hz.has_value()) << c.name;
    EXPECT_NEAR(*hz, c.hz, c.tolerance) << c.name;
  }
  // Above about 1412 Hz (24000 / 17) no tone is read at its own pitch.
  TunerReadings readings;
  const auto high = tuner_analyse(tone(1800.0, {0.5}), readings);
  // Finding nothing, or some other pitch, passes. Only a reading within 18 Hz, 1% of the tone,
  // fails.
  EXPECT_FALSE(high.has_value() && std::fabs(*high - 1800.0) < 18.0);
}

TEST(Tuner, ReadsNothingForSilenceNoiseOrAQuietBlockAndForgetsItsReadings) {
  const std::vector<float> blocks[] = {
      std::vector<float>(tuner_history, 0.0f), noise(0.5f),
      tone(110.0, {0.004}),  // root mean square under 0.003
  };
  for (const auto& block : blocks) {
    TunerReadings readings;
    // A good reading goes in first; without it the readings would be empty anyway and the checks
    // below would prove nothing.
    ASSERT_TRUE(tuner_analyse(tone(110.0, {0.5}), readings).has_value());
    EXPECT_FALSE(tuner_analyse(block, readings).has_value());
    EXPECT_TRUE(readings.hz.empty());
    EXPECT_FALSE(readings.note.has_value());
  }
}

TEST(Tuner, ShowsTheMedianOfOneNoteAndStartsAfreshOnAnother) {
  TunerReadings readings;
  const double low = *tuner_analyse(tone(109.5, {0.5}), readings);
  tuner_analyse(tone(110.5, {0.5}), readings);
  const double middle = *tuner_analyse(tone(110.0, {0.5}), readings);
  EXPECT_NEAR(low, 109.5, 0.1);
  EXPECT_NEAR(middle, 110.0, 0.1);  // the middle of 109.5, 110.0, 110.5
  EXPECT_EQ(readings.hz.size(), 3u);
  // These make seven readings of the same note, of which the latest five are kept.
  for (int i = 0; i < 4; ++i) tuner_analyse(tone(110.5, {0.5}), readings);
  EXPECT_EQ(readings.hz.size(), 5u);
  // A jump to B2 shows the new note at once.
  EXPECT_NEAR(*tuner_analyse(tone(123.47, {0.5}), readings), 123.47, 0.1);
  // Had the five readings near 110 Hz stayed, the median would still show the old note.
  EXPECT_EQ(readings.hz.size(), 1u);
  // Notes count in semitones with 440 Hz as 69: 123.47 Hz is 22 semitones lower, so 47. The tones
  // around 110 Hz are all 45.
  EXPECT_EQ(readings.note, 47);
}

TEST(PitchDetection, FindsNothingInABlockTooShortForAnyLag) {
  // 20 samples allow lags up to 10, below the shortest lag of 17.
  EXPECT_FALSE(detect_pitch(tone(1200.0, {0.5}, 20), 24000.0, 27.0, 1400.0).has_value());
  EXPECT_FALSE(detect_pitch({}, 24000.0, 27.0, 1400.0).has_value());
}

TEST(TunerThread, PublishesOnceTheHistoryIsFullAndZeroOnceItsFeedEnds) {
  auto [producer, consumer] = base::make_spsc_ring<float>(tuner_feed_capacity);
  auto tuner_hz = std::make_shared<TunerHz>(0.0f);
  auto thread = spawn_tuner(std::move(consumer), tuner_hz);
  ASSERT_TRUE(thread.has_value()) << thread.error();
  const auto wave = tone(110.0, {0.5}, 48000);
  // One sample short of a full history: no analysis yet.
  EXPECT_EQ(producer.try_push(wave.data(), tuner_history - 1), tuner_history - 1);
  // Gives the thread time to take the samples, so that the 0 below means it is still waiting for a
  // full history.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(tuner_hz->load(), 0.0f);
  // Goes on from where the first push stopped, so the tone has no jump in it.
  std::size_t sent = tuner_history - 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::fabs(tuner_hz->load() - 110.0f) > 0.1f && std::chrono::steady_clock::now() < deadline) {
    // A second of 110 Hz holds whole periods, so the tone stays continuous when it starts over.
    sent += producer.try_push(wave.data() + sent, std::min<std::size_t>(480, wave.size() - sent));
    if (sent == wave.size()) sent = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NEAR(tuner_hz->load(), 110.0f, 0.1f);
  { auto gone = std::move(producer); }
  // The producer was destroyed at the end of the scope above, which is what ends the thread.
  // Joining before the check makes sure its last write has happened.
  thread->join();
  EXPECT_EQ(tuner_hz->load(), 0.0f);
}

}  // namespace
}  // namespace vantrel::engine
