/*
 * Tests the export commands through a client of a real project studio, from the choice of file
 * name to the finished mix. open_with_backing prepares a project with a known signal, bounce_args
 * writes the request, and refusal gives the JSON string that an error is answered with. Two flags
 * on app::Audio tie the steps together: `exporting` marks a running export and `cancel_export`
 * asks it to stop. The tests check both the replies and the state of these flags and of the folder
 * afterwards.
 */
#include "commands/export_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "audiofile/take_file.hpp"
#include "base/json_writer.hpp"
#include "commands/path_text.hpp"
#include "platform/media_codecs.hpp"
#include "project_studio.hpp"
#include "support/file_bytes.hpp"

namespace vantrel::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Going through the JSON writer gives the same quotes and escapes as a reply has. The tests also
// use it to quote paths inside larger replies.
std::string refusal(std::string_view message) {
  base::json::Writer w;
  w.string(message);
  return w.take();
}

// The depth is fixed at 24 bits, which the file size and the log line checked later rely on.
std::string bounce_args(const std::filesystem::path& path, std::string_view format, bool cycle = false) {
  base::json::Writer w;
  w.begin_object();
  w.key("path");
  w.string(path.string());
  w.key("format");
  w.string(format);
  w.key("bits");
  w.unsigned_integer(24);
  w.key("cycle");
  w.boolean(cycle);
  w.end_object();
  return w.take();
}

// A project with one backing track holding `frames` of a known signal.
std::filesystem::path open_with_backing(ProjectStudio& project, std::size_t frames = 48000) {
  const auto folder = project.open();
  std::vector<float> signal(frames);
  // A square wave of 100 samples a period at half of full scale, so its peak is known: 20 *
  // log10(0.5) is about -6.0 dB, the figure expected in the export's log line.
  for (std::size_t i = 0; i < signal.size(); ++i) signal[i] = (i % 100) < 50 ? 0.5f : -0.5f;
  EXPECT_TRUE(
      audiofile::save_wav_file(folder / "Backing.wav", std::vector<std::vector<float>>{signal, signal}));
  // The samples are handed to the audio side before the project whose region names "Backing.wav"
  // is set. Both channels are alike.
  EXPECT_TRUE(
      app::testing::ask(app::ask_add_audio(project.audio(), folder, {"Backing.wav", {signal, signal}})));
  model::Project song = app::testing::song();
  model::Track backing = app::testing::audio_track("b1");
  backing.regions = {app::testing::region_on("r1", "Backing.wav", 0, static_cast<base::Frame>(frames), 0)};
  song.tracks.push_back(std::move(backing));
  EXPECT_TRUE(app::testing::ask(app::ask_set_project(project.audio(), std::move(song))));
  return folder;
}

TEST(ExportTarget, AppendsTheFormatsExtensionUnlessThePathHasIt) {
  using audiofile::Format;
  struct Case {
    std::string chosen;
    Format format;
    std::string target;
  };
  // The extension is matched without regard to case and is added, not swapped: Mix.wav as flac
  // becomes Mix.wav.flac. It counts just at the end of the file name, so a folder called m.wav
  // doesn't help, and a name that is nothing but ".mp3" has no extension. A trailing dot stays,
  // giving "Mix..wav".
  const std::vector<Case> cases = {
      {"/m/Mix.WAV", Format::wav, "/m/Mix.WAV"},       {"/m/Mix", Format::wav, "/m/Mix.wav"},
      {"/m/Mix.wav", Format::flac, "/m/Mix.wav.flac"}, {"/m/Mix.FLAC", Format::flac, "/m/Mix.FLAC"},
      {"/m/Mix.wav", Format::mp3, "/m/Mix.wav.mp3"},   {"/m/.mp3", Format::mp3, "/m/.mp3.mp3"},
      {"/m.wav/Mix", Format::wav, "/m.wav/Mix.wav"},   {"/m/Mix.", Format::wav, "/m/Mix..wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    EXPECT_EQ(export_target(c.chosen, c.format).string(), c.target);
  }
}

TEST(BounceSetup, MakesTheExportsFolderAndNamesTheFormats) {
  ProjectStudio project;
  auto& client = project.client();
  EXPECT_EQ(client.call("bounce_setup").body, refusal("No project is open."));
  const auto folder = project.open();
  // Whether LAME can be loaded depends on the machine, so the expected reply is built for either
  // outcome.
  const bool mp3 = platform::media_codecs_once().lame != nullptr;
  const std::string expected =
      R"({"folder":)" + refusal((folder / "Exports").string()) +
      (mp3 ? R"(,"formats":["wav","flac","mp3"],"mp3Missing":null})"
           : R"(,"formats":["wav","flac"],"mp3Missing":)" + refusal(platform::kMp3MissingText) + "}");
  EXPECT_EQ(client.call("bounce_setup").body, expected);
  EXPECT_TRUE(std::filesystem::is_directory(folder / "Exports"));
  // Asked again with the folder already there, the reply is the same: an existing folder is no
  // error.
  EXPECT_EQ(client.call("bounce_setup").body, expected);

  // The folder is still empty, which remove() needs. A plain file then takes its name, so the
  // folder can't be made.
  std::filesystem::remove(folder / "Exports");
  vantrel::testing::write_file(folder / "Exports", "a file");
  // The reason after the colon is left out of the comparison; the leading quote is there because
  // the reply is a JSON string.
  EXPECT_THAT(client.call("bounce_setup").body,
              StartsWith("\"couldn't make " + (folder / "Exports").string() + ": "));
}

TEST(Bounce, ExportsTheMixWithItsEventsAndFreesTheFlagWhateverTheOutcome) {
  ProjectStudio project;
  auto& client = project.client();
  // Two seconds: more than 64 blocks, so the export reads the cancel flag.
  const auto folder = open_with_backing(project, 2 * 48000);
  app::Audio& audio = project.audio();
  auto events = project.studio().events();

  // A cancel before the export belongs to no export.
  EXPECT_EQ(client.call("cancel_bounce").body, "null");
  // The earlier cancel must not carry over: a leftover request would stop this export and the
  // reply would be null.
  const auto done = client.call("bounce", bounce_args(folder / "Mix", "wav"));
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_THAT(done.body,
              StartsWith(R"({"path":)" + refusal((folder / "Mix.wav").string()) + R"(,"frames":)"));
  EXPECT_THAT(done.body, HasSubstr(R"("clipped":0})"));
  // A second of 24-bit stereo at least, under the RIFF header.
  EXPECT_GE(std::filesystem::file_size(folder / "Mix.wav"), 44u + 48000u * 6u);
  const auto progress = events->read(1, std::chrono::seconds(5));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "1.0");
  EXPECT_FALSE(audio.exporting.load());
  EXPECT_TRUE(
      app::testing::memory_log().has(base::LogLevel::info, "exported to wav (24 bits), peak -6.0 dB"));

  // The request asks for the cycle, which this song doesn't have marked, so the export fails after
  // a good one and must free the flag again.
  EXPECT_EQ(client.call("bounce", bounce_args(folder / "Loop", "wav", true)).body,
            refusal("Mark the cycle on the ruler first."));
  EXPECT_TRUE(app::testing::memory_log().has(base::LogLevel::warn,
                                             "an export failed: Mark the cycle on the ruler first."));
  EXPECT_FALSE(audio.exporting.load());
  EXPECT_FALSE(std::filesystem::exists(folder / "Loop.wav"));

  // Another export holds the flag: refused, and the flag and its cancel stay.
  audio.exporting.store(true);
  audio.cancel_export->store(true);
  EXPECT_EQ(client.call("bounce", bounce_args(folder / "Mix", "flac")).body,
            refusal("An export is already running."));
  EXPECT_TRUE(audio.exporting.load());
  EXPECT_TRUE(audio.cancel_export->load());
  // The test raised the flag itself, with no export to lower it, so it is cleared by hand before
  // the argument cases.
  audio.exporting.store(false);

  // Every argument is read before the path is judged.
  const std::string bad_format =
      "invalid args `format` for command `bounce`: unknown variant `ogg`, expected one of `wav`, `flac`, "
      "`mp3`";
  // The middle row has both faults, and the format's message wins; the last one keeps the bad path
  // alone and gets the path's message.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"path":"/m/Mix","format":"ogg","bits":16,"cycle":false})", bad_format},
      {R"({"path":"/m/Mix\u0000","format":"ogg","bits":16,"cycle":false})", bad_format},
      {R"({"path":"/m/Mix\u0000","format":"wav","bits":16,"cycle":false})", std::string(nul_in_path_message)},
  };
  for (const auto& [args, message] : refused) {
    SCOPED_TRACE(args);
    EXPECT_EQ(client.call("bounce", args).body, refusal(message));
  }
}

TEST(Bounce, AStoppedExportAnswersNullAndLeavesNoFile) {
  ProjectStudio project;
  auto& client = project.client();
  // Ten minutes are 28.8 million frames, long enough for the cancel to arrive while the export is
  // running.
  const auto folder = open_with_backing(project, 10 * 60 * 48000);
  app::Audio& audio = project.audio();
  std::string reply;
  std::thread bounce([&] { reply = client.call("bounce", bounce_args(folder / "Mix", "wav")).body; });
  // A cancel sent before the export has begun would belong to no export, so the test waits for the
  // flag first.
  ASSERT_TRUE(app::testing::eventually([&] { return audio.exporting.load(); }));
  // The first client is still inside its call on the other thread, so the cancel goes through a
  // client of its own.
  auto other = project.studio().another_client();
  EXPECT_EQ(other.call("cancel_bounce").body, "null");
  // `reply` is written by the thread, so it may be read just after the join.
  bounce.join();
  EXPECT_EQ(reply, "null");
  EXPECT_TRUE(app::testing::memory_log().has(base::LogLevel::info, "an export was stopped"));
  EXPECT_FALSE(audio.exporting.load());
  EXPECT_FALSE(std::filesystem::exists(folder / "Mix.wav"));
  // Neither the target nor the file with the ".bouncing" ending beside it may remain after a stop.
  EXPECT_FALSE(std::filesystem::exists(folder / "Mix.wav.bouncing"));
}

}  // namespace
}  // namespace vantrel::commands
