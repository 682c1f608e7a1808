#pragma once
// Signal levels for tests that check decoded or rendered audio.
#include <cmath>
#include <vector>

namespace vantrel::testing {

inline double rms(const std::vector<float>& samples) {
  double energy = 0;
  for (float s : samples) energy += static_cast<double>(s) * s;
  return std::sqrt(energy / static_cast<double>(samples.size()));
}

}  // namespace vantrel::testing
