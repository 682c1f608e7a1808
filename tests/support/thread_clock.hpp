#pragma once
// The calling thread's CPU time in seconds: what a benchmark charges to the
// code it runs, whatever else the machine does meanwhile.
#include <time.h>

namespace vantrel::testing {

inline double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace vantrel::testing
