#pragma once
// Runs a piece of work in a child process, so that its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace vantrel::testing {

struct ChildRun {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

// Runs `body` (answering whether it succeeded) in a child process and
// reports its wall time and peak resident memory. Call it before this
// process starts threads or holds much: the child counts the pages it inherits.
template <typename Body>
ChildRun in_child(Body body) {
  const auto start = std::chrono::steady_clock::now();
  std::fflush(nullptr);  // or the child would print what this process still holds
  const pid_t child = ::fork();
  if (child == 0) {
    const bool ok = body();
    std::fflush(nullptr);  // _exit leaves what the child printed in its buffers
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss,
          WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

}  // namespace vantrel::testing
