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
#include <string>
#include <thread>
#include <vector>

#include "base/json_reader.hpp"
#include "support/bridge_client.hpp"
#include "support/file_bytes.hpp"
#include "support/jack_server.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::commands {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// How a studio is launched: what it is handed and the folders it is given.
struct Launch {
  static Launch on_jack(std::string server) {
    Launch launch;
    launch.jack_server = std::move(server);
    return launch;
  }
  static Launch in_runtime(fs::path folder) {
    Launch launch;
    launch.shared_runtime = std::move(folder);
    return launch;
  }

  std::string jack_server;
  // The write end of a pipe on descriptor 3, named by "--bridge-fd 3", as a
  // launcher hands it over.
  bool handoff_pipe = true;
  bool runtime_folder = true;  // XDG_RUNTIME_DIR set
  // A runtime folder that exists already: another studio's, as a second
  // launch in the same session finds it, or one made for the test. A folder
  // of its own when empty.
  fs::path shared_runtime;
  std::vector<std::string> arguments;
};

// The studio program in a home of its own.
class StudioProcess {
 public:
  explicit StudioProcess(Launch launch = {}) {
    for (const char* folder : {"home", "run", "state", "data", "config"})
      fs::create_directories(root_.path() / folder);
    ::chmod((root_.path() / "run").c_str(), 0700);
    runtime_ = launch.shared_runtime.empty() ? root_.path() / "run" : launch.shared_runtime;
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    handoff_ = fds[0];
    int errors[2];
    EXPECT_EQ(::pipe2(errors, O_CLOEXEC), 0);
    errors_ = errors[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    const std::string studio = VANTREL_STUDIO;
    std::vector<std::string> args = {studio};
    if (launch.handoff_pipe) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
      args.insert(args.end(), {"--bridge-fd", "3"});
    }
    args.insert(args.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> env = {"HOME=" + (root_.path() / "home").string(),
                                    "XDG_STATE_HOME=" + (root_.path() / "state").string(),
                                    "XDG_DATA_HOME=" + (root_.path() / "data").string(),
                                    "XDG_CONFIG_HOME=" + (root_.path() / "config").string(),
                                    "PATH=/usr/bin:/bin",
                                    "JACK_NO_START_SERVER=1"};
    if (launch.runtime_folder) env.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
    if (!launch.jack_server.empty()) env.push_back("JACK_DEFAULT_SERVER=" + launch.jack_server);
    EXPECT_EQ(
        ::posix_spawn(&pid_, studio.c_str(), &actions, nullptr, pointers(args).data(), pointers(env).data()),
        0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ::close(errors[1]);
  }
  ~StudioProcess() {
    end_now();
    ::close(handoff_);
    ::close(errors_);
  }

  fs::path root() const { return root_.path(); }
  fs::path runtime() const { return runtime_; }
  fs::path bridge_file() const { return runtime_ / "app.vantrel.recorder" / "bridge.json"; }
  pid_t pid() const { return pid_; }

  // What the program wrote to the descriptor it was handed.
  std::string handoff() { return read_to_end(handoff_); }
  // What it wrote to its standard error stream; ends it first when it runs.
  std::string errors() {
    end_now();
    return read_to_end(errors_);
  }

  // Sends the signals `gap` apart.
  void signal(const std::vector<int>& signals, std::chrono::milliseconds gap = {}) {
    bool first = true;
    for (const int number : signals) {
      if (!first) std::this_thread::sleep_for(gap);
      first = false;
      ::kill(pid_, number);
    }
  }

  // The exit status, or 128 + the signal that ended it; -1 when it didn't
  // end within `limit`.
  int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
  }

  // The exit status after SIGTERM.
  int terminate() {
    signal({SIGTERM});
    return wait_exit();
  }

 private:
  void end_now() {
    if (pid_ <= 0 || ended_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ended_ = true;
  }
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  }
  static std::string read_to_end(int fd) {
    std::string text;
    char chunk[512];
    ssize_t n = 0;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }

  testing::TempFolder root_;
  fs::path runtime_;
  pid_t pid_ = -1;
  int handoff_ = -1;
  int errors_ = -1;
  bool ended_ = false;
};

// Gives the text of the first member with this key, or an empty string when there is none.
std::string member(const base::json::Value& object, std::string_view key) {
  for (const auto& m : object.members()) {
    if (m.key == key) return m.value.text();
  }
  return {};
}

TEST(StudioProcess, IsFoundThroughBridgeJsonDrivenOverHttpAndStopsInOrderOnSigterm) {
  StudioProcess studio;
  const std::string handed = studio.handoff();  // ends when the program has written it and closed its end
  // Only the first line is parsed. Without a line break find() gives npos, and substr() then takes
  // the whole text.
  auto parsed = base::json::parse(handed.substr(0, handed.find('\n')));
  ASSERT_TRUE(parsed) << handed;
  // The file may appear later than the text in the pipe, so this waits up to 5 s for it.
  for (int i = 0; i < 500 && !fs::exists(studio.bridge_file()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(studio.bridge_file()));
  struct stat st {};
  ASSERT_EQ(::stat(studio.bridge_file().c_str(), &st), 0);
  // Only the owner may read the file, because it holds the token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto from_file = base::json::parse(testing::file_text(studio.bridge_file()));
  ASSERT_TRUE(from_file);
  const std::string url = member(*from_file, "url");
  const std::string token = member(*from_file, "token");
  EXPECT_EQ(member(*parsed, "url"), url);
  EXPECT_EQ(member(*parsed, "token"), token);
  // member() gives an empty string for a missing key, so two missing tokens would pass as equal
  // above; the length rules that out.
  ASSERT_EQ(token.size(), 43u);

  // The token is on no command line and in no environment.
  const std::string proc = "/proc/" + std::to_string(studio.pid());
  // Both are read while the program runs, since its /proc entries go when it has ended and been
  // collected.
  EXPECT_THAT(testing::file_text(proc + "/cmdline"), Not(HasSubstr(token)));
  EXPECT_THAT(testing::file_text(proc + "/environ"), Not(HasSubstr(token)));

  testing::HttpClient client(url, token);
  const auto about = client.call("about");
  EXPECT_EQ(about.status, 200);
  const std::string logs = (studio.root() / "state" / "app.vantrel.recorder" / "logs").string();
  EXPECT_EQ(about.body, R"({"version":"0.1.0","logFolder":")" + logs + R"(","bin":"the Trash"})");
  EXPECT_EQ(client.call("note", R"({"level":"info","text":"from the page"})").body, "null");
  EXPECT_EQ(client.call("set_click", R"({"on":true,"volume":0.5,"bpm":100,"beats":4})").body, "null");
  // A call with the wrong token gets 401, and its text must not reach the log, which is checked at
  // the end.
  testing::HttpClient stranger(url, "guess");
  EXPECT_EQ(stranger.call("note", R"({"level":"info","text":"forged"})").status, 401);

  EXPECT_EQ(studio.terminate(), 0);
  // A bridge.json left behind would point to a bridge that is no longer there.
  EXPECT_FALSE(fs::exists(studio.bridge_file()));
  std::string log;
  // Joins every file in the folder, so the test doesn't depend on how the log files are named.
  for (const auto& entry : fs::directory_iterator(logs)) log += testing::file_text(entry.path());
  EXPECT_THAT(log, HasSubstr("INFO  vantrel_recorder: Vantrel 0.1.0 on linux x86_64\n"));
  EXPECT_THAT(log, HasSubstr("INFO  window: from the page\n"));
  EXPECT_THAT(log, Not(HasSubstr("forged")));
  EXPECT_THAT(log, Not(HasSubstr(token)));
}

// The project of the recording tests at a tempo of `bpm`, as the page sends it.
std::string cut_off_project(int bpm) {
  return R"({"project":{"name":"Cut Off","bpm":)" + std::to_string(bpm) +
         R"(,"beats":4,"tracks":[{"id":"g1","name":"Guitar",)"
         R"("preset":{"id":"p","name":"Clean","family":"clean","blocks":[{"type":"amp"}]}}],"selected":"g1"}})";
}

// A studio on the private JACK server recording into a new project.
struct Recording {
  std::string url;
  std::string token;
  fs::path folder;
  fs::path take;
};

Recording start_recording(StudioProcess& studio) {
  const std::string handed = studio.handoff();
  auto parsed = base::json::parse(handed.substr(0, handed.find('\n')));
  EXPECT_TRUE(parsed) << handed;
  if (!parsed) return {};
  Recording recording{member(*parsed, "url"), member(*parsed, "token"), {}, {}};
  testing::HttpClient client(recording.url, recording.token);
  const auto started =
      client.call("start", R"({"config":{"input":"loopback","channel":0,"output":"loopback","buffer":128}})");
  EXPECT_EQ(started.status, 200) << started.body;
  const auto opened = client.call("new_project", cut_off_project(120));
  EXPECT_EQ(opened.status, 200) << opened.body;
  auto reply = base::json::parse(opened.body);
  if (!reply) return recording;
  recording.folder = member(*reply, "folder");
  const auto recorded = client.call("record", R"({"from":0,"countInBars":0,"latencyMs":0})");
  EXPECT_EQ(recorded.status, 200) << recorded.body;
  auto take_name = base::json::parse(recorded.body);
  EXPECT_TRUE(take_name && take_name->is_string()) << recorded.body;
  if (take_name && take_name->is_string()) recording.take = recording.folder / take_name->text();
  return recording;
}

// A finished WAV: the RIFF size names the whole file.
void expect_finished_take(const fs::path& take) {
  ASSERT_TRUE(fs::exists(take)) << take;
  const std::string bytes = testing::file_text(take);
  ASSERT_GT(bytes.size(), 44u);
  const auto riff = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4])) |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[5])) << 8 |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[6])) << 16 |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[7])) << 24;
  EXPECT_EQ(riff + 8, bytes.size()) << take;
}

// The whole way of a take cut off by the end of the program: the studio on a
// private JACK server records into a new project and gets SIGTERM; before it
// ends, the take file is finished (its header gives its length) and the
// project is saved.
TEST(StudioProcess, SigtermWhileRecordingFinishesTheTakeAndSavesTheProject) {
  StudioProcess studio(Launch::on_jack(testing::JackServer::shared().name()));
  const Recording recording = start_recording(studio);
  ASSERT_FALSE(recording.take.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  EXPECT_EQ(studio.terminate(), 0);
  expect_finished_take(recording.take);
  const auto project = base::json::parse(testing::file_text(recording.folder / "project.json"));
  ASSERT_TRUE(project);
  EXPECT_EQ(member(*project, "name"), "Cut Off");
}

// A terminal's Ctrl-C reaches the studio and its launcher alike, and a
// launcher may pass a signal on: a signal during the ordered stop is one
// more, not a reason to die. Closing the terminal (SIGHUP) stops in order too.
TEST(StudioProcess, OnlyTheFirstStopSignalCountsAndEachStopsInOrder) {
  struct Case {
    const char* name;
    std::vector<int> signals;
    std::chrono::milliseconds gap;
  };
  const Case cases[] = {
      {"SIGINT and SIGTERM at once", {SIGINT, SIGTERM}, std::chrono::milliseconds(0)},
      {"SIGINT, then SIGTERM 5 ms later", {SIGINT, SIGTERM}, std::chrono::milliseconds(5)},
      {"SIGHUP alone", {SIGHUP}, std::chrono::milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StudioProcess studio(Launch::on_jack(testing::JackServer::shared().name()));
    const Recording recording = start_recording(studio);
    ASSERT_FALSE(recording.take.empty());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Two edits in a row: the second waits for a later save, which only the
    // ordered stop makes before the program ends.
    testing::HttpClient client(recording.url, recording.token);
    for (const int bpm : {125, 130}) {
      const auto edited = client.call("set_project", cut_off_project(bpm));
      ASSERT_EQ(edited.status, 200) << edited.body;
    }

    studio.signal(c.signals, c.gap);
    EXPECT_EQ(studio.wait_exit(), 0);
    expect_finished_take(recording.take);
    const auto project = base::json::parse(testing::file_text(recording.folder / "project.json"));
    ASSERT_TRUE(project);
    EXPECT_EQ(std::stod(member(*project, "bpm")), 130.0);
    EXPECT_FALSE(fs::exists(studio.bridge_file()));
  }
}

// One studio per session: a second launch would take over bridge.json and
// write the same projects as the first.
TEST(StudioProcess, ASecondLaunchIsRefusedAtOnceAndLeavesTheFirstAlone) {
  StudioProcess first;
  const std::string handed = first.handoff();
  auto parsed = base::json::parse(handed.substr(0, handed.find('\n')));
  ASSERT_TRUE(parsed) << handed;
  const std::string written = testing::file_text(first.bridge_file());

  StudioProcess second(Launch::in_runtime(first.runtime()));
  EXPECT_EQ(second.wait_exit(std::chrono::seconds(5)), 1);
  EXPECT_EQ(second.errors(), "couldn't start the recorder: Vantrel is running already.\n");
  EXPECT_EQ(second.handoff(), "");
  EXPECT_EQ(testing::file_text(first.bridge_file()), written);
  testing::HttpClient client(member(*parsed, "url"), member(*parsed, "token"));
  EXPECT_EQ(client.call("about").status, 200);

  EXPECT_EQ(first.terminate(), 0);
  EXPECT_FALSE(fs::exists(first.bridge_file()));
  // The lock goes with the process: a launch after it starts.
  StudioProcess third(Launch::in_runtime(first.runtime()));
  EXPECT_NE(third.handoff(), "");
  EXPECT_EQ(third.terminate(), 0);
}

// The studio removes its own bridge.json only: one that no longer holds
// this launch's token was written by someone else and stays.
TEST(StudioProcess, ABridgeJsonWithAnotherTokenStaysAtExit) {
  StudioProcess studio;
  ASSERT_NE(studio.handoff(), "");
  const std::string other = R"({"url":"http://127.0.0.1:1","token":"another launch's"})";
  testing::write_file(studio.bridge_file(), other);
  EXPECT_EQ(studio.terminate(), 0);
  EXPECT_EQ(testing::file_text(studio.bridge_file()), other);
}

// A bridge the page can't be told about is of no use: the program says why
// and ends with status 101 before it starts anything.
TEST(StudioProcess, WithNoWayToHandTheBridgeOverItEndsWithStatus101) {
  struct Case {
    const char* name;
    bool runtime_folder;
    bool bridge_json_in_the_way;
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {"no runtime folder and no descriptor",
       false,
       false,
       {},
       "the page has no way to reach the studio: XDG_RUNTIME_DIR isn't set; no --bridge-fd was given\n"},
      {"no runtime folder and a descriptor that isn't open",
       false,
       false,
       {"--bridge-fd", "999"},
       "the page has no way to reach the studio: XDG_RUNTIME_DIR isn't set; couldn't hand the bridge's "
       "address over: Bad file descriptor\n"},
      {"a folder where bridge.json goes and no descriptor",
       true,
       true,
       {},
       "/app.vantrel.recorder/bridge.json: Is a directory; no --bridge-fd was given\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder runtime;
    Launch launch;
    launch.handoff_pipe = false;
    launch.runtime_folder = c.runtime_folder;
    launch.arguments = c.arguments;
    if (c.bridge_json_in_the_way) {
      fs::create_directories(runtime.path() / "app.vantrel.recorder" / "bridge.json");
      ::chmod((runtime.path() / "app.vantrel.recorder").c_str(), 0700);
      launch.shared_runtime = runtime.path();
    }
    StudioProcess studio(launch);
    EXPECT_EQ(studio.wait_exit(std::chrono::seconds(10)), 101);
    EXPECT_THAT(studio.errors(), EndsWith(c.message));
    EXPECT_FALSE(fs::exists(studio.root() / "state" / "app.vantrel.recorder" / "logs"));
  }
}

}  // namespace
}  // namespace vantrel::commands
