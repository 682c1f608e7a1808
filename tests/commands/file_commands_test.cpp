/*
 * Checks the commands that carry score, render and take bytes between the page and the disk. The
 * sniffing of score kinds is called directly; the other tests put files in place, send a call to a
 * running bridge and compare status and body with the exact text expected. Each test walks a table
 * of cases, and where the files pile up in one project folder, the order of the cases decides
 * which names are still free. One test writes its HTTP by hand on a raw connection, because it
 * declares bodies far longer than the bytes it sends.
 */
#include "commands/file_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audiofile/take_file.hpp"
#include "base/json_writer.hpp"
#include "commands/uploads.hpp"
#include "model/project_checks.hpp"
#include "project_studio.hpp"
#include "support/file_bytes.hpp"

namespace vantrel::commands {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The content type that marks a body as file bytes. With a JSON body, keep_score and keep_render
// answer "the page sent no file" instead.
constexpr std::string_view raw = "application/octet-stream";

// A refusal as the bridge sends it: the message as a JSON string.
std::string refusal(std::string_view message) {
  // Going through the JSON writer adds the quotes and escapes, so the result can be compared byte
  // for byte with a reply's body.
  base::json::Writer w;
  w.string(message);
  return w.take();
}

// Lays the samples out as 32-bit floats in the byte order of the machine running the test, which
// is what the commands are expected to take. Two samples give 8 bytes.
std::string floats_bytes(const std::vector<float>& samples) {
  std::string bytes(samples.size() * 4, '\0');
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// The reverse of floats_bytes. The copy is sized by the whole samples, so a length that isn't a
// multiple of 4 loses its last bytes instead of being read past: 42 bytes give 10 samples.
std::vector<float> bytes_floats(const std::string& bytes) {
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

// Pins how a score's kind is told from its first bytes alone: the archive marks, then the
// length-prefixed Guitar Pro header, then the first character of text after byte order marks and
// white space.
TEST(ScoreSniff, KindsInTheirOrder) {
  const std::string gp_header = "FICHIER GUITAR PRO v";
  // Builds one length byte, the 20-character header and the version, then pads with spaces or cuts
  // to exactly size bytes. The length counts the header and the version but not itself, so 24
  // stands for 20 + 4 characters of "4.06".
  const auto guitar_pro = [&](char length, std::string rest, std::size_t size) {
    std::string bytes = std::string(1, length) + gp_header + rest;
    bytes.resize(size, ' ');
    return bytes;
  };
  // An empty kind means the bytes are expected not to be recognised as a score.
  struct Case {
    std::string bytes;
    std::optional<std::string_view> kind;
  };
  // The Guitar Pro rows probe the length byte against the file's size. Length 29 in a 30-byte file
  // just fits, as 1 + 29 = 30, while length 30 would need 31 bytes and is refused. Length 20 in 21
  // bytes leaves no room for a version and still counts as gp5.
  const std::vector<Case> cases = {
      {"PK", "gp"},
      {"PK\x03\x04<xml", "gp"},
      {"P", std::nullopt},
      {"BCFZ", "gpx"},
      {"BCFS....", "gpx"},
      {"BCFX", std::nullopt},
      {"BCF", std::nullopt},
      {guitar_pro(24, "4.06", 30), "gp4"},
      {guitar_pro(24, "3.00", 30), "gp3"},
      {guitar_pro(24, "5.10", 30), "gp5"},
      {guitar_pro(20, "", 21), "gp5"},
      {guitar_pro(29, "4", 30), "gp4"},
      {guitar_pro(30, "4", 30), std::nullopt},
      {"\xEF\xBB\xBF\xEF\xBB\xBF\r\n\n<?xml version=\"1.0\"?>", "xml"},
      {"  \t{\"mnx\":{}}", "mnx"},
      {"\xC2\xA0\xE3\x80\x80<score>", "xml"},
      {"", std::nullopt},
      {"   \n", std::nullopt},
      {"\xEF\xBB\xBF", std::nullopt},
      {"hello <xml>", std::nullopt},
      {"\xFF\xFE<\0x\0", std::nullopt},               // UTF-16 text
      {std::string(63, ' ') + "\xC3", std::nullopt},  // a character cut at the 64th byte
      {std::string(63, ' ') + "<" + "\xFF", "xml"},   // only 64 bytes are looked at
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(sniff_score_file(c.bytes), c.kind);
  }
}

// Covers reading a score from any path the page names: the raw bytes on success, or 422 with a
// message that gives the file's name without its folder.
TEST(ScoreFileAt, RawBytesOrItsMessages) {
  StudioBridge studio;
  auto& client = studio.start();
  const auto root = studio.root();
  // Exactly as long as the limit and starting with "PK", so it sniffs as gp. With one byte more it
  // becomes bigger.gp, so the pair fixes the limit as inclusive.
  std::string largest(largest_score_file, 'x');
  largest.replace(0, 2, "PK");
  vantrel::testing::write_file(root / "largest.gp", largest);
  vantrel::testing::write_file(root / "bigger.gp", largest + "x");
  vantrel::testing::write_file(root / "notes.txt", "just words");
  // A folder with a score's extension can be opened for reading but not read, so it gets "Couldn't
  // read", where an absent file gets "Couldn't open".
  std::filesystem::create_directories(root / "folder.gp");
  const auto path_json = [&](const std::filesystem::path& path) {
    base::json::Writer w;
    w.begin_object();
    w.key("path");
    w.string(path.string());
    w.end_object();
    return w.take();
  };

  const auto read = client.call("score_file_at", path_json(root / "largest.gp"));
  EXPECT_EQ(read.status, 200);
  EXPECT_THAT(read.content_type, HasSubstr("application/octet-stream"));
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two bodies of the largest size.
  EXPECT_TRUE(read.body == largest);

  struct Case {
    std::string args, reply;
  };
  const std::vector<Case> cases = {
      {path_json(root / "bigger.gp"), refusal("bigger.gp is too big to be a score.")},
      {path_json(root / "notes.txt"),
       refusal("notes.txt isn't a score this app opens (Guitar Pro, MusicXML or MNX).")},
      {path_json(root / "absent.gp"), refusal("Couldn't open absent.gp: No such file or directory")},
      {path_json(root / "folder.gp"), refusal("Couldn't read folder.gp: Is a directory")},
      {"{}",
       refusal("invalid args `path` for command `score_file_at`: command score_file_at missing required "
               "key path")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto reply = client.call("score_file_at", c.args);
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body, c.reply);
  }
}

// Checks that a kept score is named "Score" plus the extension its bytes call for, with a number
// added when that name is taken, and that nothing already in the folder is changed.
TEST(KeepScore, TakesTheNextFreeNameAndNeverWritesThroughALink) {
  ProjectStudio project;
  auto& client = project.client();
  // Has to come before project.open(), as it checks the answer while no project is open.
  EXPECT_EQ(client.call("keep_score", "PK", raw).body, refusal("No project is open."));
  const auto folder = project.open();
  vantrel::testing::write_file(folder / "Score.gp5", "old");
  vantrel::testing::write_file(folder / "Score 2.gp5", "old");
  // The link points to a file that doesn't exist, so a check that follows links would call the
  // name Score.mnx free, and writing there would create elsewhere.mnx outside the name given. The
  // name has to count as taken.
  std::filesystem::create_symlink(folder / "elsewhere.mnx", folder / "Score.mnx");
  // The length byte 24 covers the 20-character header and "5.00". The ten zero bytes after it show
  // that binary content comes back whole.
  const std::string gp5 = std::string(1, 24) + "FICHIER GUITAR PRO v5.00" + std::string(10, '\0');

  struct Case {
    std::string body;
    std::string_view type;
    long status;
    std::string reply;
  };
  std::string largest(largest_score_file, ' ');
  largest[0] = '{';
  // The rows share one folder and must keep their order: the small MNX file takes "Score 2.mnx",
  // so the largest one gets "Score 3.mnx". The refusals show the kind is checked before the size:
  // one byte too many is "too big" after an opening brace, but "isn't a score's file" when it is
  // all spaces.
  const std::vector<Case> cases = {
      {gp5, raw, 200, R"("Score 3.gp5")"},
      {"{\"mnx\":1}", raw, 200, R"("Score 2.mnx")"},
      {"PK", raw, 200, R"("Score.gp")"},
      {largest, raw, 200, R"("Score 3.mnx")"},
      {largest + " ", raw, 422, refusal("That score's file is too big.")},
      {std::string(largest_score_file + 1, ' '), raw, 422, refusal("That isn't a score's file.")},
      {"", raw, 422, refusal("That isn't a score's file.")},
      {"plain words", raw, 422, refusal("That isn't a score's file.")},
      {R"({"bytes":"PK"})", "application/json", 422, refusal("the page sent no file")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // The same x-name goes with each call and shows up in no reply, so a score's name on disk
    // doesn't depend on what the page calls it, nor does its extension.
    const auto reply = client.call("keep_score", c.body, c.type, {"x-name: My%20Song.gp5"});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  EXPECT_EQ(vantrel::testing::file_text(folder / "Score 3.gp5"), gp5);
  EXPECT_EQ(vantrel::testing::file_text(folder / "Score.gp5"), "old");
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere.mnx"));

  // Read back as they were kept.
  const auto kept = client.call("kept_score", R"({"file":"Score 3.gp5"})");
  EXPECT_EQ(kept.status, 200);
  EXPECT_EQ(kept.body, gp5);
  EXPECT_TRUE(client.call("kept_score", R"({"file":"Score 3.mnx"})").body == largest);
}

// An upload over the limit has to be refused without waiting for the rest of it. The test sends at
// most the bytes the sniffing needs, then expects the full answer while the declared length is
// still far from reached.
TEST(KeepUploads, AnswerAnUploadPastWhatTheyKeepFromItsFirstBytesAlone) {
  StudioBridge studio;
  studio.start();
  const std::uint16_t port = studio.bridge().port();
  // Fills the opening bytes up to the number the command sniffs, so it has enough to judge the
  // kind and nothing beyond that.
  const auto padded = [](std::string first) {
    first.resize(sniffed_score_bytes, ' ');
    return first;
  };
  const std::string render_refused = "The score's render isn't one the app can keep.";
  struct Case {
    std::string command;
    std::uint64_t length;
    bool asks;          // sends `Expect: 100-continue`
    std::string first;  // all of the body that is sent
    std::string message;
  };
  // Renders are refused by length alone, so their rows send no body, and one declares 2^63 bytes,
  // which is one more than a signed 64-bit number holds. Scores are judged by kind first, so
  // "plain words" isn't told it is too big.
  const std::vector<Case> cases = {
      {"keep_render", largest_render_body + 8, false, "", render_refused},
      {"keep_render", largest_render_body + 8, true, "", render_refused},
      {"keep_render", 9223372036854775808u, false, "", render_refused},
      {"keep_score", (std::uint64_t{32} << 20) + 1, false, padded("PK"), "That score's file is too big."},
      {"keep_score", (std::uint64_t{32} << 20) + 1, true, padded("plain words"),
       "That isn't a score's file."},
      // The length sent, not the bytes read, is what the score's header is held against.
      {"keep_score", largest_score_file + 1, true, padded(std::string(1, 100) + "FICHIER GUITAR PRO v5.00"),
       "That score's file is too big."},
      {"keep_score", largest_score_file + 1, false, padded("\xEF\xBB\xBF\n <?xml"),
       "That score's file is too big."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.message + (c.asks ? " (asks)" : ""));
    vantrel::testing::RawConnection connection(port);
    // Written by hand so that Content-Length can claim more than the test sends.
    const std::string head =
        "POST /ipc/" + c.command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nAuthorization: Bearer " + studio.bridge().token() +
        "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(c.length) + "\r\n" +
        (c.asks ? "Expect: 100-continue\r\n" : "") + "\r\n";
    // A client that sends Expect holds its body back until it is told to go on; the other rows
    // send their first bytes along with the headers.
    ASSERT_TRUE(connection.send(c.asks ? head : head + c.first));
    std::string reply = connection.read(std::chrono::seconds(2), "\r\n\r\n");
    if (reply.starts_with("HTTP/1.1 100 ")) {
      EXPECT_FALSE(c.first.empty());  // only a body that is looked at is asked for
      ASSERT_TRUE(connection.send(c.first));
      reply = connection.read(std::chrono::seconds(2), "\r\n\r\n");
    }
    reply += connection.read(std::chrono::seconds(2), refusal(c.message));
    EXPECT_EQ(vantrel::testing::raw_status(reply), 422) << reply;
    EXPECT_THAT(reply, ::testing::EndsWith(refusal(c.message)));
    // The rest of the declared body was never sent, so the connection can't be used for another
    // request: its bytes would be taken for the missing body.
    EXPECT_THAT(reply, HasSubstr("Connection: close"));
  }
}

// Covers reading a score back from the project's folder, where the page gives a bare file name and
// the command must not step outside the folder or load a file over the limit.
TEST(KeptScore, RefusesBadNamesMissingFilesAndFilesTooBig) {
  ProjectStudio project;
  auto& client = project.client();
  EXPECT_EQ(client.call("kept_score", R"({"file":"Score.gp"})").body, refusal("No project is open."));
  const auto folder = project.open();
  vantrel::testing::write_file(folder / "Big.gp", std::string(largest_score_file + 1, 'P'));
  struct Case {
    std::string args, reply;
  };
  // For bad names the expected text comes from the model's own check, so this pins that its
  // message is passed on, not how it is worded.
  const std::vector<Case> cases = {
      {R"({"file":"../Score.gp"})", refusal(model::check_score_file_name("../Score.gp").error())},
      {R"({"file":"Take 1.wav"})", refusal(model::check_score_file_name("Take 1.wav").error())},
      {R"({"file":"Gone.gp"})",
       refusal("The project's score (Gone.gp) couldn't be read: No such file or directory")},
      {R"({"file":"Big.gp"})",
       refusal("The project's score (Big.gp) couldn't be read: it's bigger than 20 MiB")},
      {R"({"file":3})", refusal("invalid args `file` for command `kept_score`: invalid type: integer `3`, "
                                "expected a string")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto reply = client.call("kept_score", c.args);
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body, c.reply);
  }
}

TEST(KeepRender, KeepsFiniteStereoFramesUnderTheUploadsName) {
  ProjectStudio project;
  auto& client = project.client();
  const auto folder = project.open();
  // One stereo frame is 8 bytes, left then right. Its peak is the larger magnitude of the two, so
  // 0.25 and -0.5 give the 0.5 expected in the replies.
  const std::string frame = floats_bytes({0.25f, -0.5f});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::string refused = refusal("The score's render isn't one the app can keep.");
  struct Case {
    std::string body;
    std::vector<std::string> headers;
    std::string reply;
  };
  // The rows share a folder, so those that fall back to "Score" count up: no header, then a header
  // with raw non-ASCII bytes, then one that is blank once decoded. A slash in a name becomes a
  // dash. The refused rows are 12 bytes, which is one and a half frames, an empty body, and
  // samples that aren't finite, even in the last frame.
  const std::vector<Case> cases = {
      {frame,
       {"x-name: Song%20(guide)"},
       R"({"file":"Song (guide).wav","frames":1,"peaks":[0.5],"channels":2})"},
      {frame + frame, {}, R"({"file":"Score.wav","frames":2,"peaks":[0.5],"channels":2})"},
      {frame,
       {"x-name: \xC3\xA9t\xC3\xA9"},
       R"({"file":"Score 2.wav","frames":1,"peaks":[0.5],"channels":2})"},
      {frame, {"x-name:   %20 "}, R"({"file":"Score 3.wav","frames":1,"peaks":[0.5],"channels":2})"},
      {frame, {"x-name: a%2Fb"}, R"({"file":"a-b.wav","frames":1,"peaks":[0.5],"channels":2})"},
      {frame + "1234", {}, refused},
      {"", {}, refused},
      {floats_bytes({nan, 0.0f}), {}, refused},
      {frame + floats_bytes({0.0f, inf}), {}, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(client.call("keep_render", c.body, raw, c.headers).body, c.reply);
  }
  // Reads the file back to show that the interleaved frame was split into a left and a right
  // channel with its values unchanged.
  const auto kept = audiofile::read_take_file(folder / "Song (guide).wav");
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(*kept, (audiofile::Channels{{0.25f}, {-0.5f}}));
  EXPECT_EQ(client.call("keep_render", "{}").body, refusal("the page sent no file"));
}

TEST(TakeSamples, StretchesOfAnImportedTake) {
  ProjectStudio project;
  auto& client = project.client();
  const auto folder = project.open();
  const auto sources = project.studio().root() / "sources";
  std::filesystem::create_directories(sources);
  // A rising ramp gives neighbouring frames different values, so a stretch that is off by one
  // frame fails the comparison.
  std::vector<float> mono(1000);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<float>(i) / 1000.0f;
  ASSERT_TRUE(audiofile::save_wav_file(sources / "Riff.wav", std::vector<std::vector<float>>{mono}));
  // Differs from Riff.wav in having two channels, which is what gets it turned down below although
  // its import succeeds.
  ASSERT_TRUE(audiofile::save_wav_file(sources / "Pad.wav", std::vector<std::vector<float>>{mono, mono}));
  const auto import = [&](std::string_view name) {
    return client.call("import_audio", R"({"path":")" + (sources / name).string() + R"("})");
  };
  const auto imported = import("Riff.wav");
  EXPECT_EQ(imported.status, 200);
  EXPECT_THAT(imported.body, StartsWith(R"({"file":"Riff.wav","frames":1000,"peaks":[)"));
  EXPECT_THAT(imported.body, HasSubstr(R"(],"channels":1})"));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "Riff.wav"));
  EXPECT_THAT(import("Pad.wav").body, HasSubstr(R"("channels":2})"));
  EXPECT_THAT(import("Absent.wav").body, HasSubstr("Absent.wav"));

  // Takes the ends as text and puts them into the JSON as they are, so a row can send a fraction
  // or the extremes of a 64-bit integer.
  const auto stretch = [&](std::string_view file, std::string from, std::string to) {
    return client.call("take_samples",
                       R"({"file":")" + std::string(file) + R"(","from":)" + from + R"(,"to":)" + to + "}");
  };
  // A stretch may start before the take. From -480 to 480 gives 960 samples: 480 zeros, then the
  // take's first 480.
  const auto around = stretch("Riff.wav", "-480", "480");
  EXPECT_EQ(around.status, 200);
  EXPECT_THAT(around.content_type, HasSubstr("application/octet-stream"));
  const auto samples = bytes_floats(around.body);
  ASSERT_EQ(samples.size(), 960u);
  EXPECT_EQ(std::vector<float>(samples.begin(), samples.begin() + 480), std::vector<float>(480, 0.0f));
  EXPECT_EQ(std::vector<float>(samples.begin() + 480, samples.end()),
            std::vector<float>(mono.begin(), mono.begin() + 480));
  // It may also run past the end. From 990, index 9 is frame 999, the last one recorded, and index
  // 10 is frame 1000, which reads as silence.
  const auto tail = bytes_floats(stretch("Riff.wav", "990", "1010").body);
  ASSERT_EQ(tail.size(), 20u);
  EXPECT_EQ(tail[9], mono[999]);
  EXPECT_EQ(tail[10], 0.0f);
  // The longest stretch allowed. One frame more, from 0 to 57600001, is refused below.
  EXPECT_EQ(stretch("Riff.wav", "-57600000", "0").body.size(), 57600000u * 4);
  // Ten frames at either end of the 64-bit range must still come back as 40 zero bytes, so finding
  // a frame's place in the take must not overflow.
  EXPECT_EQ(stretch("Riff.wav", "-9223372036854775808", "-9223372036854775798").body, std::string(40, '\0'));
  EXPECT_EQ(stretch("Riff.wav", "9223372036854775797", "9223372036854775807").body, std::string(40, '\0'));

  const std::string too_long = refusal("That stretch of the take is too long to check.");
  struct Case {
    std::string file, from, to, reply;
  };
  // An empty or reversed stretch gets the same message as one that is too long. The two rows with
  // both extremes guard the subtraction: in wrapping 64-bit arithmetic, lowest minus highest comes
  // out as 1 and would pass for a valid length.
  const std::vector<Case> cases = {
      {"Riff.wav", "0", "57600001", too_long},
      {"Riff.wav", "5", "5", too_long},
      {"Riff.wav", "6", "5", too_long},
      {"Riff.wav", "-9223372036854775808", "9223372036854775807", too_long},
      {"Riff.wav", "9223372036854775807", "-9223372036854775808", too_long},
      {"Pad.wav", "0", "10", refusal("Pad.wav isn't a guitar's take: only takes recorded here are checked.")},
      {"Other.wav", "0", "10", refusal("Other.wav isn't a take of the open project.")},
      {"../Riff.wav", "0", "10", refusal(model::check_take_file_name("../Riff.wav").error())},
      {"Riff.wav", "0.5", "10",
       refusal("invalid args `from` for command `take_samples`: invalid type: floating point `0.5`, expected "
               "i64")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.from + " " + c.to);
    const auto reply = stretch(c.file, c.from, c.to);
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(reply.body, c.reply);
  }
}

}  // namespace
}  // namespace vantrel::commands
