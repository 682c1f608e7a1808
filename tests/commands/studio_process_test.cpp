#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/json_reader.hpp"
#include "support/bridge_client.hpp"
#include "support/file_bytes.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::commands {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The studio program in a home of its own, handed the write end of a pipe
// for the bridge's address as a launcher would.
class StudioProcess {
 public:
  StudioProcess() {
    for (const char* folder : {"home", "run", "state", "data", "config"})
      fs::create_directories(root_.path() / folder);
    ::chmod((root_.path() / "run").c_str(), 0700);
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    handoff_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const std::string studio = VANTREL_STUDIO;
    const char* argv[] = {studio.c_str(), "--bridge-fd", "3", nullptr};
    std::vector<std::string> env = {"HOME=" + (root_.path() / "home").string(),
                                    "XDG_RUNTIME_DIR=" + (root_.path() / "run").string(),
                                    "XDG_STATE_HOME=" + (root_.path() / "state").string(),
                                    "XDG_DATA_HOME=" + (root_.path() / "data").string(),
                                    "XDG_CONFIG_HOME=" + (root_.path() / "config").string(),
                                    "PATH=/usr/bin:/bin",
                                    "JACK_NO_START_SERVER=1"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, studio.c_str(), &actions, nullptr, const_cast<char**>(argv), envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }
  ~StudioProcess() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(handoff_);
  }

  fs::path root() const { return root_.path(); }
  fs::path bridge_file() const { return root_.path() / "run" / "app.vantrel.recorder" / "bridge.json"; }
  pid_t pid() const { return pid_; }

  // What the program wrote to the descriptor it was handed.
  std::string handoff() {
    std::string text;
    char chunk[512];
    ssize_t n = 0;
    while ((n = ::read(handoff_, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

  // The exit status after SIGTERM; -1 when it didn't end within 20 s.
  int terminate() {
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  testing::TempFolder root_;
  pid_t pid_ = -1;
  int handoff_ = -1;
  bool ended_ = false;
};

std::string member(const base::json::Value& object, std::string_view key) {
  for (const auto& m : object.members()) {
    if (m.key == key) return m.value.text();
  }
  return {};
}

TEST(StudioProcess, IsFoundThroughBridgeJsonDrivenOverHttpAndStopsInOrderOnSigterm) {
  StudioProcess studio;
  const std::string handed = studio.handoff();  // ends when the program has written it and closed its end
  auto parsed = base::json::parse(handed.substr(0, handed.find('\n')));
  ASSERT_TRUE(parsed) << handed;
  for (int i = 0; i < 500 && !fs::exists(studio.bridge_file()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(studio.bridge_file()));
  struct stat st {};
  ASSERT_EQ(::stat(studio.bridge_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto from_file = base::json::parse(testing::file_text(studio.bridge_file()));
  ASSERT_TRUE(from_file);
  const std::string url = member(*from_file, "url");
  const std::string token = member(*from_file, "token");
  EXPECT_EQ(member(*parsed, "url"), url);
  EXPECT_EQ(member(*parsed, "token"), token);
  ASSERT_EQ(token.size(), 43u);

  // The token is on no command line and in no environment.
  const std::string proc = "/proc/" + std::to_string(studio.pid());
  EXPECT_THAT(testing::file_text(proc + "/cmdline"), Not(HasSubstr(token)));
  EXPECT_THAT(testing::file_text(proc + "/environ"), Not(HasSubstr(token)));

  testing::HttpClient client(url, token);
  const auto about = client.call("about");
  EXPECT_EQ(about.status, 200);
  const std::string logs = (studio.root() / "state" / "app.vantrel.recorder" / "logs").string();
  EXPECT_EQ(about.body, R"({"version":"0.1.0","logFolder":")" + logs + R"(","bin":"the Trash"})");
  EXPECT_EQ(client.call("note", R"({"level":"info","text":"from the page"})").body, "null");
  EXPECT_EQ(client.call("set_click", R"({"on":true,"volume":0.5,"bpm":100,"beats":4})").body, "null");
  testing::HttpClient stranger(url, "guess");
  EXPECT_EQ(stranger.call("note", R"({"level":"info","text":"forged"})").status, 401);

  EXPECT_EQ(studio.terminate(), 0);
  EXPECT_FALSE(fs::exists(studio.bridge_file()));
  std::string log;
  for (const auto& entry : fs::directory_iterator(logs)) log += testing::file_text(entry.path());
  EXPECT_THAT(log, HasSubstr("INFO  vantrel_recorder: Vantrel 0.1.0 on linux x86_64\n"));
  EXPECT_THAT(log, HasSubstr("INFO  window: from the page\n"));
  EXPECT_THAT(log, Not(HasSubstr("forged")));
  EXPECT_THAT(log, Not(HasSubstr(token)));
}

}  // namespace
}  // namespace vantrel::commands
