// VANTREL_BENCH_OWN_MAIN
// How well the tuner reads plucked strings: synthetic plucks from a bass's
// low E (41.2 Hz) up to the E at a guitar's 12th fret (659.3 Hz), each a decaying set of harmonics with a
// noisy attack and some hiss, run through the tuner thread's analysis on the thread's own schedule (samples
// arrive every 10 ms, an analysis at most every 60 ms over the last 8192 samples). Prints per string the
// error in cents (median and worst of every reading over 2 s of ringing) and the time from the pluck to the
// first reading and to the first reading within 5 cents.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/tuner.hpp"

namespace {

using namespace vantrel;

constexpr double rate = 48000.0;
constexpr std::size_t pass = 480;  // 10 ms of samples between the thread's passes
constexpr int passes_between_analyses = 6;

std::vector<float> pluck(double hz, double seconds, std::mt19937& random) {
  std::normal_distribution<double> hiss(0.0, 0.002);
  std::uniform_real_distribution<double> attack(-1.0, 1.0);
  const auto count = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0.0;
    for (int k = 1; k <= 12 && k * hz < 20000.0; ++k) {
      // Higher partials die faster; the second and third are strong, as on
      // a string plucked near its bridge.
      const double weight = (k == 1 ? 0.6 : 1.0 / k) * std::exp(-t * (1.0 + 0.8 * k));
      v += weight * std::sin(2.0 * M_PI * hz * k * t);
    }
    v *= 0.4;
    if (t < 0.005) v += 0.3 * attack(random) * (1.0 - t / 0.005);
    out[i] = static_cast<float>(v + hiss(random));
  }
  return out;
}

struct Report {
  double median_cents = 0.0;
  double worst_cents = 0.0;
  std::optional<double> first_ms;
  std::optional<double> settled_ms;
  int readings = 0;
};

Report read_string(double hz, std::mt19937& random) {
  // Half a second of hiss before the pluck, so the tuner starts from nothing.
  std::normal_distribution<double> hiss(0.0, 0.002);
  std::vector<float> signal(static_cast<std::size_t>(0.5 * rate));
  for (float& v : signal) v = static_cast<float>(hiss(random));
  const std::size_t pluck_at = signal.size();
  const auto ringing = pluck(hz, 2.0, random);
  signal.insert(signal.end(), ringing.begin(), ringing.end());

  engine::TunerHistory history;
  engine::TunerReadings readings;
  std::vector<double> cents;
  Report report;
  int since_analysis = passes_between_analyses;
  for (std::size_t at = 0; at + pass <= signal.size(); at += pass) {
    history.push(std::span(signal).subspan(at, pass));
    if (++since_analysis < passes_between_analyses || !history.full()) continue;
    since_analysis = 0;
    const auto reading = engine::tuner_analyse(history.ordered(), readings);
    if (at + pass <= pluck_at || !reading) continue;
    const double ms = static_cast<double>(at + pass - pluck_at) / rate * 1000.0;
    const double error = 1200.0 * std::log2(*reading / hz);
    if (!report.first_ms) report.first_ms = ms;
    if (!report.settled_ms && std::fabs(error) <= 5.0) report.settled_ms = ms;
    cents.push_back(std::fabs(error));
  }
  report.readings = static_cast<int>(cents.size());
  if (!cents.empty()) {
    std::sort(cents.begin(), cents.end());
    report.median_cents = cents[cents.size() / 2];
    report.worst_cents = cents.back();
  }
  return report;
}

}  // namespace

int main() {
  const struct {
    const char* name;
    double hz;
  } strings[] = {{"E1", 41.20},  {"A1", 55.00},  {"D2", 73.42},  {"E2", 82.41},
                 {"G2", 98.00},  {"A2", 110.00}, {"D3", 146.83}, {"G3", 196.00},
                 {"B3", 246.94}, {"E4", 329.63}, {"A4", 440.00}, {"E5", 659.26}};
  std::mt19937 random(11);
  std::printf("%-4s %8s %9s %12s %11s %14s %17s\n", "note", "Hz", "readings", "median ¢", "worst ¢",
              "first (ms)", "within 5¢ (ms)");
  std::vector<double> medians, worsts;
  for (const auto& s : strings) {
    const Report r = read_string(s.hz, random);
    medians.push_back(r.median_cents);
    worsts.push_back(r.worst_cents);
    std::printf("%-4s %8.2f %9d %12.2f %11.2f %14s %17s\n", s.name, s.hz, r.readings, r.median_cents,
                r.worst_cents, r.first_ms ? std::to_string(static_cast<int>(*r.first_ms)).c_str() : "none",
                r.settled_ms ? std::to_string(static_cast<int>(*r.settled_ms)).c_str() : "none");
  }
  std::sort(medians.begin(), medians.end());
  std::printf("\nall strings: median of medians %.2f cents, worst reading %.2f cents\n",
              medians[medians.size() / 2], *std::max_element(worsts.begin(), worsts.end()));
  return 0;
}
