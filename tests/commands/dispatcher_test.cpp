/*
 * Checks the limits on request bodies against a running studio bridge. The first test builds the
 * largest project the checks accept, sends it from one thread while another emits meter events,
 * and measures on the event stream how long the bridge falls silent. The second sends headers
 * alone and reads the status, which shows that the length is judged before a body arrives. The
 * third goes one past the number of JSON values that a command's cap allows.
 */
#include "commands/dispatcher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/json_reader.hpp"
#include "commands/arguments.hpp"
#include "model/project_checks.hpp"
#include "served_requests.hpp"
#include "studio_bridge.hpp"

namespace vantrel::commands {
namespace {

using ::testing::ElementsAre;
using vantrel::testing::raw_status;
using vantrel::testing::RawConnection;

// Puts `between` in front of every piece but the first, so three zeros give "0,0,0" and a count of
// 0 gives an empty text. The reserve is one separator too large, which spares regrowth in texts of
// many megabytes.
std::string repeated(std::string_view piece, std::size_t count, std::string_view between = ",") {
  std::string out;
  out.reserve(count * (piece.size() + between.size()));
  for (std::size_t i = 0; i < count; ++i) out.append(i ? between : "").append(piece);
  return out;
}

// The largest project the checks let through, written as the page writes
// it: 20000 bars of 64 beat lengths with every number at its longest, a
// section a bar, and 32 tracks of 1000 regions whose takes have the longest
// names the checks allow.
std::string largest_project() {
  const std::string longest = "-2.2250738585072014e-308";  // no 64-bit float's text is longer
  const std::string beat = "1.2345678901234567e-300";      // as long a beat length as there is
  // The beat lengths weigh the most here: 20000 bars of 64 texts, each 23 characters and a comma,
  // come to about 30.7 million bytes.
  const std::string measure = R"({"number":)" + longest + R"(,"scoreIndex":)" + longest +
                              R"(,"reprise":false,"beats":)" + beat +
                              R"(,"beatType":64,"bpm":1234.5678901234567,"beatDurations":[)" +
                              repeated(beat, 64) + R"(],"skipped":false})";
  const std::string section =
      R"({"first":4294967295,"last":4294967295,"label":")" + std::string(64, 'L') + "\"}";
  // 251 letters and ".wav" make a file name of 255 characters.
  const std::string take = R"({"file":")" + std::string(251, 'T') +
                           R"(.wav","origin":-9223372036854775808,)" + R"("played":{"score":")" +
                           std::string(256, 'S') +
                           R"(","part":4294967295,"speed":123.45678901234567,"practice":false}})";
  const std::string preset = R"({"id":"p","name":"P","family":"f","blocks":[]})";
  std::string tracks;
  for (int t = 0; t < 32; ++t) {
    std::string regions;
    for (int r = 0; r < 1000; ++r) {
      regions.append(r ? "," : "")
          .append(R"({"id":"r)" + std::to_string(r) +
                  R"(","start":-9223372036854775808,"length":9223372036854775807,)"
                  R"("fadeIn":9223372036854775807,"fadeOut":9223372036854775807,"takes":[)" +
                  take + R"(],"take":18446744073709551615})");
    }
    tracks.append(t ? "," : "")
        .append(R"({"id":"t)" + std::to_string(t) + R"(","name":"Guitar","kind":"guitar","preset":)" +
                preset + R"(,"saved":)" + preset +
                R"(,"volume":1,"pan":0,"mute":false,"solo":false,"regions":[)" + regions + "]}");
  }
  // The project sits under the key "project", the argument name that set_project reads, so the
  // text can be sent as a request body unchanged.
  return R"({"project":{"version":1,"name":")" + std::string(80, 'N') +
         R"(","bpm":120,"beats":4,"cycle":{"on":false,"from":0,"to":0},"tracks":[)" + tracks +
         R"(],"selected":"t0","score":{"id":"","title":"Song","file":"Score.gp","part":0,"partName":"",)"
         R"("speed":100,"measures":[)" +
         repeated(measure, 20000) + R"(],"sections":[)" + repeated(section, 20000) + "]}}}";
}

TEST(BodyCaps, TheLargestProjectIsReadOffTheEventLoopWhileTheMetersFlow) {
  const std::string body = largest_project();
  ASSERT_LE(body.size(), document_cap);
  // Holds the cap close to what is needed: it may exceed this body by less than 8 MiB. Raising the
  // cap, or shrinking the project built above, fails here.
  EXPECT_GT(body.size(), document_cap - (std::uint64_t{8} << 20));
  {
    // It is a project the checks let through.
    Call call;
    call.name = "set_project";
    auto args = base::json::parse(body);
    ASSERT_TRUE(args) << args.error();
    call.args = std::move(*args);
    auto project = read_arg<model::Project>(call, "project");
    ASSERT_TRUE(project) << project.error();
    EXPECT_TRUE(model::check_project(*project));
  }

  StudioBridge studio;
  ServedRequests served(std::move(studio.audio_requests()));
  auto& client = studio.start();
  auto events = studio.events();
  // Waits up to a second for the event stream to be connected, so that the gaps measured later
  // don't include the time it took to join.
  for (int i = 0; i < 100 && studio.bridge().event_clients() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The last fatal check before the thread starts; returning from the test with a thread still
  // joinable would end the process.
  ASSERT_EQ(studio.bridge().event_clients(), 1u);
  std::atomic<bool> done{false};
  std::thread meters([&] {
    while (!done) {
      studio.bridge().emit("meters", "{}");
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  });
  // The async policy matters: a deferred call would never report ready to the loop below, which
  // would then not end.
  auto reply = std::async(std::launch::async, [&] { return client.call("set_project", body); });
  auto last = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration longest_gap{};
  while (reply.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // An empty read leaves `last` where it was, so a silence longer than the 500 ms wait still
    // counts in full towards the next event's gap.
    if (events->read(1, std::chrono::milliseconds(500)).empty()) continue;
    const auto now = std::chrono::steady_clock::now();
    longest_gap = std::max(longest_gap, now - last);
    last = now;
  }
  done = true;
  // The thread uses the studio's bridge, so it has to end before the studio is destroyed.
  meters.join();
  const auto answer = reply.get();
  EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
  EXPECT_THAT(served.take_lines(), ElementsAre("set_project " + std::string(80, 'N') + " 32"));
  // Meters go out about every 33 ms, so this allows a pause of some seven of them; parsing the
  // body on the event loop is what it is meant to catch.
  EXPECT_LT(longest_gap, std::chrono::milliseconds(250));
}

TEST(BodyCaps, ABodyPastItsCommandsCapIsRefusedBeforeItIsRead) {
  StudioBridge studio;
  studio.start();
  struct Case {
    std::string command;
    std::uint64_t length;
    int status;  // of the reply to the header alone
  };
  // Status 100 is the server's word to go on and send the body, so it stands for an accepted
  // length. The pair at text_arguments_cap shows that the cap itself is still allowed.
  const std::vector<Case> cases = {
      {"note", 66000000, 413},
      {"note", text_arguments_cap + 1, 413},
      {"note", text_arguments_cap, 100},
      {"set_project", document_cap + 1, 413},
      // Answered without a look at the body, whatever its length.
      {"Note", 66000000, 404},
      {"keep_score", 66000000, 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + std::to_string(c.length));
    // A new connection for each case, because the announced body is never sent and the old one
    // can't carry another request.
    RawConnection connection(studio.bridge().port());
    ASSERT_TRUE(connection.send(
        "POST /ipc/" + c.command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(studio.bridge().port()) +
        "\r\nAuthorization: Bearer " + studio.bridge().token() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(c.length) +
        "\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_EQ(raw_status(connection.read(std::chrono::seconds(2), "\r\n\r\n")), c.status);
  }
}

TEST(BodyCaps, ABodyHoldsAsManyValuesAsItsCapAllows) {
  StudioBridge studio;
  auto& client = studio.start();
  const std::size_t allowed = text_arguments_cap / bytes_per_mark;
  // A brace, three colons, two commas and a bracket besides the pad's commas.
  const auto note = [](std::size_t marks) {
    // With 10 marks the pad holds 4 zeros and so 3 commas, which with the 7 marks around them make
    // 10. `marks` must be above 6, or the unsigned subtraction leaves an empty pad or wraps.
    return R"({"level":"info","text":"x","pad":[)" + repeated("0", marks - 6) + "]}";
  };
  struct Case {
    std::size_t marks;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {allowed, "null"},
      {allowed + 1, R"("the arguments of command note hold more values than it takes")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marks);
    EXPECT_EQ(client.call("note", note(c.marks)).body, c.reply);
  }
}

}  // namespace
}  // namespace vantrel::commands
