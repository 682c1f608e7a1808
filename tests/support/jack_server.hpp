#pragma once
// A private JACK server for one test program: the dummy backend at 48000 Hz
// with a period of 128 frames, plus two loopback ports (what is played into
// "loopback:playback_N" comes back on "loopback:capture_N"), in sync mode:
// every cycle waits for every client, so a loaded machine shifts no sample
// from one cycle to another. It starts on
// first use, names itself in JACK_DEFAULT_SERVER for every client of the
// process, and is stopped by its process id when the program exits; it also
// ends with the test program, so a crashed test leaves no server behind.
//
// One process reaches one JACK server for its life: every test of a program
// shares this one. Call it from the main thread (the server is tied to the
// thread that started it).
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vantrel::testing {

class JackServer {
 public:
  static constexpr std::uint32_t rate = 48000;
  static constexpr std::uint32_t period = 128;

  // The running server, started (and waited for, up to 10 s) on first use.
  // Fails the calling test when it can't be started.
  static JackServer& shared();

  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Kills the server at once (SIGKILL), as a crash or a pulled cable would.
  void kill_now();
  // Starts it again under the same name after kill_now. It opens no client
  // in this process, so the clients a test still holds of the killed server
  // stay as they are.
  void restart();

  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

 private:
  JackServer();
  void start();
  void stop();

  std::string name_;
  pid_t pid_ = -1;
  bool killed_ = false;
};

}  // namespace vantrel::testing
