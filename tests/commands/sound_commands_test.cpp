/*
 * Sends the sound commands over HTTP and checks both the answer and the requests that reach the
 * audio thread. ServedRequests stands in for that thread: it takes over the receiving end of the
 * studio's audio requests, notes each one as a line of text and answers it. Most tests are tables
 * put through run_cases(). Where a command depends on the state of the sound, the test sets the
 * shared flags and the mode directly.
 */
#include "commands/sound_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "served_requests.hpp"
#include "studio_bridge.hpp"

namespace vantrel::commands {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// `reply` is the raw JSON body. `sent` holds the lines this one call may cause, and is empty when
// the command has to answer without asking the audio thread.
struct Case {
  std::string command, args;
  long status;
  std::string reply;
  std::vector<std::string> sent;
};

// Takes the noted lines after each call, so a request is counted for the case that caused it and a
// stray one fails there.
void run_cases(testing::HttpClient& client, ServedRequests& served, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const auto reply = client.call(c.command, c.args);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    EXPECT_EQ(served.take_lines(), c.sent);
  }
}

TEST(SoundCommands, SendTheirRequestsAndWriteTheAnswers) {
  StudioBridge studio;
  ServedRequests served(std::move(studio.audio_requests()));
  auto& client = studio.start();
  run_cases(client, served,
            {
                {"start",
                 R"({"config":{"input":"In","channel":1,"output":"Out","buffer":128}})",
                 200,
                 R"({"path":"WASAPI","buffer":128,"reportedMs":null})",
                 {"start In|1|Out|128"}},
                {"start",
                 R"({"config":["ASIO: Box",0,"",64]})",
                 200,
                 R"({"path":"WASAPI","buffer":128,"reportedMs":null})",
                 {"start ASIO: Box|0||64"}},
                {"stop", "{}", 200, "null", {"stop"}},
                {"halt", "{}", 200, "null", {"halt"}},
                {"record",
                 R"({"from":96000,"countInBars":1,"latencyMs":10})",
                 200,
                 R"("Take 1.wav")",
                 {"record 96000 1 480"}},
                {"play", R"({"from":-5})", 200, "null", {"play -5"}},
                {"locate", R"({"frame":9223372036854775807})", 200, "null", {"locate 9223372036854775807"}},
                {"play", R"({"from":-9223372036854775808})", 200, "null", {"play -9223372036854775808"}},
                {"tuner", R"({"on":true})", 200, "null", {"tuner on"}},
                {"asio_panel", R"({"input":"Box"})", 200, "null", {"asio_panel Box"}},
            });
}

TEST(SoundCommands, RefuseBadArgumentsBeforeSendingAnything) {
  StudioBridge studio;
  ServedRequests served(std::move(studio.audio_requests()));
  auto& client = studio.start();
  // The start shared by the `config` errors. The opening and closing JSON quotes are added in each
  // case.
  const std::string start = "invalid args `config` for command `start`: ";
  // An empty config and a missing one give different errors. In the case with two wrong fields the
  // error names `buffer`, although `input` is wrong too and is written first. A negative number
  // for an unsigned argument is an invalid value, while a fraction or a string is an invalid type.
  run_cases(
      client, served,
      {
          {"start", R"({"config":{}})", 422, "\"" + start + "missing field `input`\"", {}},
          {"start",
           R"({"config":["In",0,"Out"]})",
           422,
           "\"" + start + "invalid length 3, expected struct Config with 4 elements\"",
           {}},
          {"start",
           R"({"config":{"input":5,"buffer":"x","channel":0,"output":""}})",
           422,
           "\"" + start + R"(invalid type: string \"x\", expected usize")",
           {}},
          {"start", "{}", 422, "\"" + start + "command start missing required key config\"", {}},
          {"record",
           R"({"from":0,"latencyMs":1})",
           422,
           R"("invalid args `countInBars` for command `record`: command record missing required key )"
           R"(countInBars")",
           {}},
          {"record",
           R"({"from":1.5,"countInBars":0,"latencyMs":1})",
           422,
           R"("invalid args `from` for command `record`: invalid type: floating point `1.5`, expected i64")",
           {}},
          {"record",
           R"({"from":0,"countInBars":-1,"latencyMs":1})",
           422,
           R"("invalid args `countInBars` for command `record`: invalid value: integer `-1`, expected u32")",
           {}},
          {"locate",
           R"({"frame":"0"})",
           422,
           R"("invalid args `frame` for command `locate`: invalid type: string \"0\", expected i64")",
           {}},
          {"measure",
           R"({"laps":-8})",
           422,
           R"("invalid args `laps` for command `measure`: invalid value: integer `-8`, expected usize")",
           {}},
          {"tuner",
           R"({"on":1})",
           422,
           R"("invalid args `on` for command `tuner`: invalid type: integer `1`, expected a boolean")",
           {}},
          {"asio_panel",
           "{}",
           422,
           R"("invalid args `input` for command `asio_panel`: command asio_panel missing required key input")",
           {}},
      });
}

TEST(SoundCommands, RecordTurnsTheLatencyIntoWholeFrames) {
  StudioBridge studio;
  ServedRequests served(std::move(studio.audio_requests()));
  auto& client = studio.start();
  // The milliseconds are kept as text, so they enter the JSON exactly as written here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10", "480"},
      {"1.01", "48"},
      {"0.0104166", "0"},
      {"0.0105", "1"},
      {"-0.0105", "-1"},
      {"0", "0"},
      {"-10", "-480"},
      {"1e30", "9223372036854775807"},
      {"-1e30", "-9223372036854775808"},
  };
  for (const auto& [ms, frames] : cases) {
    SCOPED_TRACE(ms);
    const auto reply = client.call("record", R"({"from":0,"countInBars":0,"latencyMs":)" + ms + "}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_THAT(served.take_lines(), ElementsAre("record 0 0 " + frames));
  }
  // JSON has no NaN, so this value can't come through a call and is passed to the function
  // directly.
  EXPECT_EQ(latency_frames(std::nanf("")), 0);
}

TEST(SoundCommands, WaitWhileAMeasurementRuns) {
  StudioBridge studio;
  ServedRequests served(std::move(studio.audio_requests()));
  auto& client = studio.start();
  // The sound counts as running too, so the refusals below come from the measurement and not from
  // a stopped sound.
  studio.audio().running->store(true);
  studio.audio().measuring->store(true);
  const std::string wait = R"("Wait for the measurement to finish.")";
  // Commands that would disturb the measurement are refused before anything is sent, while `halt`,
  // `locate`, `tuner` and `asio_panel` still go through.
  run_cases(client, served,
            {
                {"start", R"({"config":["In",0,"Out",128]})", 422, wait, {}},
                {"stop", "{}", 422, wait, {}},
                {"record", R"({"from":0,"countInBars":0,"latencyMs":0})", 422, wait, {}},
                {"play", R"({"from":0})", 422, wait, {}},
                {"measure", R"({"laps":8})", 422, R"("A measurement is already running.")", {}},
                {"halt", "{}", 200, "null", {"halt"}},
                {"locate", R"({"frame":0})", 200, "null", {"locate 0"}},
                {"tuner", R"({"on":false})", 200, "null", {"tuner off"}},
                {"asio_panel", R"({"input":"Box"})", 200, "null", {"asio_panel Box"}},
            });
  // The refused `measure` must leave the flag alone, because it belongs to the measurement under
  // way; clearing it would let the other commands in.
  EXPECT_TRUE(studio.audio().measuring->load());
}

TEST(SoundCommands, MeasureChecksTheSoundAndTheTransportFirst) {
  StudioBridge studio;
  ServedRequests served(std::move(studio.audio_requests()));
  auto& client = studio.start();
  app::Audio& audio = studio.audio();
  // Takes the laps as text, so a number of any size goes into the JSON unchanged.
  auto measure = [&](std::string_view laps) {
    return client.call("measure", R"({"laps":)" + std::string(laps) + "}");
  };

  // The checks are met in turn: first the sound has to run, then the transport has to rest, and
  // only then does the number of laps count.
  auto refused = measure("8");
  EXPECT_EQ(refused.body, R"("Start the sound first.")");
  EXPECT_FALSE(audio.measuring->load());

  audio.running->store(true);
  for (const std::uint8_t mode : {1, 2, 3}) {
    audio.status->mode.store(mode);
    refused = measure("8");
    EXPECT_EQ(refused.status, 422);
    // Cast to int because a std::uint8_t would be printed as a character.
    EXPECT_EQ(refused.body, R"("Stop playing first.")") << int{mode};
  }
  audio.status->mode.store(0);

  // Failed measurements clear the flag, so the next one starts.
  EXPECT_EQ(measure("0").body, R"("A measurement takes 1 to 64 laps, not 0.")");
  EXPECT_FALSE(audio.measuring->load());
  // This is 2^32 + 8: cut down to 32 bits it would become 8, a number that is allowed.
  EXPECT_EQ(measure("4294967304").body, R"("A measurement takes 1 to 64 laps, not 4294967304.")");
  EXPECT_FALSE(audio.measuring->load());
  EXPECT_THAT(served.take_lines(), IsEmpty());
}

TEST(SoundCommands, PassOnTheThreadsRefusalsAndItsEnd) {
  StudioBridge studio;
  // Held by pointer so that it can end in mid-test while the studio runs on.
  auto served = std::make_unique<ServedRequests>(std::move(studio.audio_requests()));
  auto& client = studio.start();
  served->refuse_with("Start the sound first.");
  // Here the refusal comes from the audio thread, so the requests do show up as sent, unlike those
  // a command turns down by itself.
  run_cases(client, *served,
            {
                {"play", R"({"from":0})", 422, R"("Start the sound first.")", {"play 0"}},
                {"record",
                 R"({"from":0,"countInBars":0,"latencyMs":0})",
                 422,
                 R"("Start the sound first.")",
                 {"record 0 0 0"}},
            });
  served.reset();  // the thread is gone
  // With the receiving end gone no answer can come, so the command has to notice that and not wait
  // for one.
  EXPECT_EQ(client.call("locate", R"({"frame":0})").body, R"("the audio thread stopped")");
  EXPECT_EQ(client.call("stop").body, R"("the audio thread stopped")");
}

TEST(SoundCommands, StopAndHaltAnswerTheFinishedTake) {
  StudioBridge studio;
  ServedRequests served(std::move(studio.audio_requests()));
  auto& client = studio.start();
  // The second peak is NaN, which JSON can't hold, so it is written as null.
  served.finish_take(
      app::RecordedTake{"t1", "Take 2.wav", 960, {0.5f, std::nanf("")}, -480, 960, {-480, 9600}});
  const std::string take =
      R"({"track":"t1","file":"Take 2.wav","frames":960,"peaks":[0.5,null],"start":-480,"length":960,)"
      R"("origins":[-480,9600]})";
  // Both commands answer with the take when there is one; without a take they answer null.
  EXPECT_EQ(client.call("stop").body, take);
  EXPECT_EQ(client.call("halt").body, take);
}

}  // namespace
}  // namespace vantrel::commands
