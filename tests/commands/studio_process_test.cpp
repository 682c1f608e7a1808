/*
 * Starts the built studio program as a child process and checks it from outside, through its pipe,
 * files, HTTP bridge and exit status. StudioProcess gives it folders of its own; handoff() reads
 * the address and token, a client makes calls with them, and terminate() sends SIGTERM and
 * collects the status. Logs, take and project are read only after that, once the program has
 * finished writing. The second test adds a JACK server so that a recording is running when the
 * signal arrives.
 */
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
#include "support/jack_server.hpp"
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
  explicit StudioProcess(std::string jack_server = {}) {
    // One folder for HOME and for each XDG variable below. "run" is narrowed to 0700, the mode the
    // XDG rules ask of a runtime folder.
    for (const char* folder : {"home", "run", "state", "data", "config"})
      fs::create_directories(root_.path() / folder);
    ::chmod((root_.path() / "run").c_str(), 0700);
    int fds[2];
    // Close-on-exec keeps the two original descriptors out of the program. A second write end left
    // open in there would delay the end that handoff() waits for.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    handoff_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made as descriptor 3 stays open in the program, and is the one that `--bridge-fd 3`
    // names.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const std::string studio = VANTREL_STUDIO;
    const char* argv[] = {studio.c_str(), "--bridge-fd", "3", nullptr};
    // This is the program's whole environment: nothing is passed on from the test's own, so the
    // user's real folders stay out of it.
    std::vector<std::string> env = {"HOME=" + (root_.path() / "home").string(),
                                    "XDG_RUNTIME_DIR=" + (root_.path() / "run").string(),
                                    "XDG_STATE_HOME=" + (root_.path() / "state").string(),
                                    "XDG_DATA_HOME=" + (root_.path() / "data").string(),
                                    "XDG_CONFIG_HOME=" + (root_.path() / "config").string(),
                                    "PATH=/usr/bin:/bin",
                                    "JACK_NO_START_SERVER=1"};
    if (!jack_server.empty()) env.push_back("JACK_DEFAULT_SERVER=" + jack_server);
    // Filled only once `env` is complete, because these pointers lead into its strings and another
    // push_back could move them.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, studio.c_str(), &actions, nullptr, const_cast<char**>(argv), envp.data()),
              0);
    // The write end is closed here as well; as long as this process held it, handoff() would never
    // see the end of the pipe.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }
  ~StudioProcess() {
    // Only for a program that terminate() hasn't collected: after that its process number may
    // belong to another process. The waitpid() keeps a killed one from staying behind as a zombie.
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
    // Reads until the last write end is closed, so it blocks while the program keeps its end open.
    // What was read is gone from the pipe, and a second call gives an empty string.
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
      // With WNOHANG the call returns 0 while the program still runs, and its process number once
      // it has ended.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        // An end by signal gives 128 plus its number, as in a shell: SIGTERM is 15, so a program
        // that didn't handle it gives 143 and can't pass for a clean 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // ended_ is still false here, so the destructor kills the program.
    return -1;
  }

 private:
  testing::TempFolder root_;
  pid_t pid_ = -1;
  int handoff_ = -1;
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

// The whole way of a take cut off by the end of the program: the studio on a
// private JACK server records into a new project and gets SIGTERM; before it
// ends, the take file is finished (its header gives its length) and the
// project is saved.
TEST(StudioProcess, SigtermWhileRecordingFinishesTheTakeAndSavesTheProject) {
  auto& jack = testing::JackServer::shared();
  StudioProcess studio(jack.name());
  const std::string handed = studio.handoff();
  auto parsed = base::json::parse(handed.substr(0, handed.find('\n')));
  ASSERT_TRUE(parsed) << handed;
  testing::HttpClient client(member(*parsed, "url"), member(*parsed, "token"));

  // Comes before `record`, which needs the sound to be running.
  const auto started =
      client.call("start", R"({"config":{"input":"loopback","channel":0,"output":"loopback","buffer":128}})");
  ASSERT_EQ(started.status, 200) << started.body;
  const auto opened = client.call(
      "new_project",
      R"({"project":{"name":"Cut Off","bpm":120,"beats":4,"tracks":[{"id":"g1","name":"Guitar",)"
      R"("preset":{"id":"p","name":"Clean","family":"clean","blocks":[{"type":"amp"}]}}],"selected":"g1"}})");
  ASSERT_EQ(opened.status, 200) << opened.body;
  auto reply = base::json::parse(opened.body);
  ASSERT_TRUE(reply);
  const fs::path folder = member(*reply, "folder");
  // Answers with the take's file name while the recording goes on.
  const auto recording = client.call("record", R"({"from":0,"countInBars":0,"latencyMs":0})");
  ASSERT_EQ(recording.status, 200) << recording.body;
  auto take_name = base::json::parse(recording.body);
  ASSERT_TRUE(take_name && take_name->is_string()) << recording.body;
  // Half a second of recording, so that the take has samples in it when the signal arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // No `stop` was sent, so finishing the take falls to the program's own way out.
  EXPECT_EQ(studio.terminate(), 0);
  const fs::path take = folder / take_name->text();
  ASSERT_TRUE(fs::exists(take)) << take;
  const std::string bytes = testing::file_text(take);
  // A plain WAV header takes 44 bytes, so a longer file has samples as well. This also makes sure
  // that the bytes read below exist.
  ASSERT_GT(bytes.size(), 44u);
  // A finished WAV: the RIFF size names the whole file.
  const auto riff = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4])) |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[5])) << 8 |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[6])) << 16 |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[7])) << 24;
  // The RIFF size leaves out its own 4 bytes and the 4 of the tag before it: a file of 2092 bytes
  // says 2084.
  EXPECT_EQ(riff + 8, bytes.size());
  // The test never asks for a save after `record`, so this reads what the program left when it
  // ended.
  const auto project = base::json::parse(testing::file_text(folder / "project.json"));
  ASSERT_TRUE(project);
  EXPECT_EQ(member(*project, "name"), "Cut Off");
}

}  // namespace
}  // namespace vantrel::commands
