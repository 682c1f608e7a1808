#include "support/jack_server.hpp"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::testing {

namespace {

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  while (from <= dirs.size()) {
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    const std::filesystem::path candidate = std::filesystem::path(dirs.substr(from, to - from)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    from = to + 1;
  }
  throw std::runtime_error(name + " isn't installed");
}

// Asked by `jack_lsp` in a process of its own: in this process libjack
// keeps one state for all clients, and a client opened after the server died
// would tear down the clients of the dead server that a test still holds.
bool answers(const std::string& name) {
  static const std::string lsp = find_program("jack_lsp");
  FILE* listing = ::popen((lsp + " -p -s " + name + " 2>/dev/null").c_str(), "r");
  if (listing == nullptr) return false;
  std::string listed;
  char chunk[512];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, listing)) > 0;) listed.append(chunk, n);
  if (::pclose(listing) != 0) return false;
  // The server takes clients before its loopback ports are all there.
  std::size_t ports = 0;
  for (std::size_t at = listed.find("physical"); at != std::string::npos;
       at = listed.find("physical", at + 1))
    ++ports;
  return ports == 8;
}

bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

// The last lines a failed server wrote.
std::string tail_of(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(log);
  return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

// libjack prints every failed connection attempt; the wait makes several.
void quiet(const char*) {}

}  // namespace

JackServer& JackServer::shared() {
  static JackServer server;
  if (!server.running()) server.start();
  return server;
}

JackServer::JackServer() : name_("vantrel-test-" + std::to_string(::getpid())) {}

JackServer::~JackServer() {
  if (killed_ && !running()) {
    try {
      start();  // takes back the place the killed server left in the table
    } catch (...) {
    }
  }
  stop();
}

void JackServer::start() {
  ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  ::setenv("JACK_NO_START_SERVER", "1", 1);
  jack_set_error_function(quiet);
  jack_set_info_function(quiet);

  const std::string program = find_program("jackd");
  const std::string rate_text = std::to_string(rate);
  const std::string period_text = std::to_string(period);
  // Sync mode and a long client time-out keep a loaded machine from
  // shifting samples between cycles or dropping a slow client.
  std::vector<std::string> args = {
      program, "--no-realtime", "--sync", "--timeout", "10000", "-n",       name_, "-L", "2",
      "-d",    "dummy",         "-r",     rate_text,   "-p",    period_text};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // A server may end at once when others on the machine are starting or
  // stopping at the same moment; it is tried again a few times, and what it
  // said the last time becomes the failure.
  const std::filesystem::path log = std::filesystem::temp_directory_path() / (name_ + ".log");
  for (int attempt = 1;; ++attempt) {
    const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("couldn't start jackd");
    if (child == 0) {
      // Only async-signal-safe calls between fork and exec.
      // A server that ends by SIGTERM gives back its place in JACK's table
      // of servers (which holds 8 for the whole machine); one killed keeps
      // it until a server of the same name starts again.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) ::dup2(null, 0);
      if (output >= 0) {
        ::dup2(output, 1);
        ::dup2(output, 2);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (output >= 0) ::close(output);
    pid_ = child;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool ended = false;
    while (!answers(name_)) {
      if (exited(pid_)) {
        ended = true;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        stop();
        throw std::runtime_error("jackd " + name_ + " didn't answer within 10 s");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      std::filesystem::remove(log);
      return;
    }
    pid_ = -1;
    if (attempt == 4)
      throw std::runtime_error("jackd " + name_ + " ended before it answered: " + tail_of(log));
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

void JackServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!exited(pid_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

void JackServer::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  killed_ = true;
}

void JackServer::restart() {
  if (!running()) start();
}

}  // namespace vantrel::testing
