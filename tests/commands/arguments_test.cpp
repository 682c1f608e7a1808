/*
 * Pins down how JSON arguments become typed values and, word for word, the messages given when
 * they don't. The tables run a JSON text through parsed and from_value by way of message, which
 * folds the outcome into one string, so successes and failures sit side by side. Later tests look
 * at the values themselves, such as defaults and kept block settings, and at read_arg, which puts
 * the key and the command's name in front of the inner message. Since the texts are compared
 * exactly, a change of wording in the reader shows up here.
 */
#include "commands/arguments.hpp"

#include <gtest/gtest.h>

#include "base/json_reader.hpp"

namespace vantrel::commands {
namespace {

// A text that doesn't parse fails the test but still yields a default Value, so the rest of a
// table is checked too. Such a failure points at the test's own JSON, not at from_value.
Value parsed(std::string_view text) {
  auto v = base::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// Success becomes the fixed text "(read)" and the value is dropped, so a table row shows that a
// text is accepted, not what it was read as.
template <typename T>
std::string message(std::string_view text) {
  T out{};
  auto s = from_value(parsed(text), out);
  return s ? std::string("(read)") : s.error();
}

// The body's kind keeps its default here; the test of a bytes payload builds its Call by hand for
// that reason.
Call call_with(std::string name, std::string_view args) {
  Call call;
  call.name = std::move(name);
  call.args = parsed(args);
  return call;
}

TEST(CommandArguments, ScalarsAcceptTheirFormsAndNameWhatTheyMet) {
  struct Case {
    std::string got;
    std::string expected;
  };
  // Messages show the parsed value, not its spelling: 4e0 is reported as `4.0` and 0.00000015 as
  // `1.5e-7`. A whole number outside the target's range is an invalid value, as 4294967296 (2^32)
  // is for u32, while a number of the wrong kind is an invalid type. So 2^64 is out of range for
  // an i64 but simply not a boolean for a bool. Floats take integers, but integers refuse even
  // 4.0.
  const std::vector<Case> cases = {
      {message<std::uint32_t>("4"), "(read)"},
      {message<std::uint32_t>("4.0"), "invalid type: floating point `4.0`, expected u32"},
      {message<std::uint32_t>("4e0"), "invalid type: floating point `4.0`, expected u32"},
      {message<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {message<std::uint32_t>("-1"), "invalid value: integer `-1`, expected u32"},
      {message<std::uint64_t>("-1"), "invalid value: integer `-1`, expected usize"},
      {message<std::int64_t>("1000.5"), "invalid type: floating point `1000.5`, expected i64"},
      {message<std::int64_t>("-9223372036854775808"), "(read)"},
      {message<std::int64_t>("9223372036854775808"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      // Past 64 bits an integer is still an integer out of range.
      {message<std::int64_t>("18446744073709551616"),
       "invalid value: integer `18446744073709551616`, expected i64"},
      {message<std::uint64_t>("18446744073709551616"),
       "invalid value: integer `18446744073709551616`, expected usize"},
      {message<std::uint64_t>("18446744073709551615"), "(read)"},
      {message<std::uint32_t>("-18446744073709551616"),
       "invalid value: integer `-18446744073709551616`, expected u32"},
      {message<std::int32_t>("-9223372036854775809"),
       "invalid value: integer `-9223372036854775809`, expected i32"},
      {message<bool>("18446744073709551616"),
       "invalid type: integer `18446744073709551616`, expected a boolean"},
      {message<double>("18446744073709551616"), "(read)"},
      {message<std::int64_t>("1e21"), "invalid type: floating point `1e21`, expected i64"},
      {message<std::int64_t>("0.00000015"), "invalid type: floating point `1.5e-7`, expected i64"},
      {message<float>("120"), "(read)"},
      {message<float>("null"), "invalid type: null, expected f32"},
      {message<double>("\"1\""), "invalid type: string \"1\", expected f64"},
      {message<bool>("1"), "invalid type: integer `1`, expected a boolean"},
      {message<std::string>("true"), "invalid type: boolean `true`, expected a string"},
      {message<std::string>("[]"), "invalid type: sequence, expected a string"},
      {message<std::string>("{}"), "invalid type: map, expected a string"},
      {message<std::string>(R"("a\"b\n")"), "(read)"},
      {message<std::uint32_t>(R"("a\"b\n")"), R"(invalid type: string "a\"b\n", expected u32)"},
      {message<std::optional<std::uint32_t>>("null"), "(read)"},
  };
  // The rows were worked out while the vector was built; the index, counted from 0, tells which
  // one failed.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST(CommandArguments, RecordsEnumsAndListsGiveTheReadersMessages) {
  struct Case {
    std::string got;
    std::string expected;
  };
  // Records may come as arrays, in field order. When one is too short, the length named is the
  // position of the first absent element that can't be left out: Preset gets three values, yet the
  // message says 6, because positions 3 to 5 may be missing. When one is too long, the length is
  // the array's own, as the 4 for Cycle. Keys are matched by exact case, so the null under
  // "Volume" is passed over where the one under "volume" is an error.
  const std::vector<Case> cases = {
      {message<model::Score>("[]"), "invalid length 1, expected struct Score with 8 elements"},
      {message<model::Track>(R"({"id":"t","name":"n","volume":null})"), "invalid type: null, expected f32"},
      {message<model::Track>(R"({"id":"t","name":"n","Volume":null})"), "(read)"},
      {message<model::Track>(R"({"id":"t","name":"n","kind":"bass"})"),
       "unknown variant `bass`, expected `guitar` or `audio`"},
      {message<model::Track>(R"({"id":"t","name":"n","kind":{}})"),
       "invalid value: map, expected map with a single key"},
      {message<model::Track>(R"({"id":"t","name":"n","kind":{"audio":1}})"),
       "invalid type: integer `1`, expected unit"},
      {message<model::Region>(R"({"id":"r","start":0,"length":1,"takes":[],"take":-1})"),
       "invalid value: integer `-1`, expected usize"},
      {message<model::Project>(R"({"name":"p","bpm":120,"beats":4294967296,"tracks":[]})"),
       "invalid value: integer `4294967296`, expected u32"},
      {message<model::Project>(R"({"name":"p","bpm":120,"beats":4,"tracks":[],"score":true})"),
       "invalid type: boolean `true`, expected struct Score"},
      {message<model::Project>(R"({"name":"p","bpm":120,"beats":4,"tracks":[],"score":null})"), "(read)"},
      // A bad value comes before a missing key; of two bad values, the lower key's.
      {message<model::Project>(R"({"tracks":5,"beats":"x"})"), R"(invalid type: string "x", expected u32)"},
      {message<model::Project>(R"({"bpm":120})"), "missing field `name`"},
      {message<tone::Preset>(R"(["id","name","family"])"),
       "invalid length 6, expected struct Preset with 10 elements"},
      {message<tone::Preset>(R"({"id":"a","name":"b","family":"c","blocks":[],"knobs":[]})"),
       "invalid type: sequence, expected a map"},
      {message<tone::Preset>(R"({"id":"a","name":"b","family":"c","blocks":[[]]})"),
       "invalid type: sequence, expected struct BlockSpec"},
      {message<tone::Preset>(R"({"id":"a","name":"b","family":"c","blocks":[{"on":true}]})"),
       "missing field `type`"},
      {message<model::Cycle>("[true,0,1,2]"), "invalid length 4, expected fewer elements in array"},
      {message<audiofile::Format>("2"), "invalid type: integer `2`, expected string or map"},
      {message<audiofile::Format>(R"("ogg")"), "unknown variant `ogg`, expected one of `wav`, `flac`, `mp3`"},
      {message<std::vector<model::Section>>("{}"), "invalid type: map, expected a sequence"},
      {message<std::vector<model::Section>>("[1]"), "invalid type: integer `1`, expected struct Section"},
      {message<app::SoundConfig>("{}"), "missing field `input`"},
      {message<app::SoundConfig>(R"(["a",0,"b"])"),
       "invalid length 3, expected struct Config with 4 elements"},
      {message<app::SoundConfig>(R"(["a",0,"b",64,1])"),
       "invalid length 5, expected fewer elements in array"},
      {message<app::SoundConfig>(R"({"input":5,"buffer":"x"})"),
       R"(invalid type: string "x", expected usize)"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST(CommandArguments, RecordsTakeTheirDefaultsAndKeepUnknownBlockSettings) {
  // An enum's variant can also be written as a map with the variant as its single key and null as
  // the value; the plain string is the other form.
  auto track = parsed(R"({"id":"t","name":"n","kind":{"audio":null}})");
  model::Track t;
  ASSERT_TRUE(from_value(track, t));
  EXPECT_EQ(t.kind, model::Kind::audio);
  // The JSON has no volume, so this is the default at work.
  EXPECT_EQ(t.volume, 1.0f);

  auto preset = preset_from_value(
      parsed(R"({"id":"a","name":"b","family":"c","blocks":[{"type":"amp","gain":5,"tone":{"x":[1]}}]})"));
  // Fatal, like the size check after it, because the following lines reach into the preset and its
  // first block.
  ASSERT_TRUE(preset) << preset.error();
  ASSERT_EQ(preset->blocks.size(), 1u);
  EXPECT_TRUE(preset->blocks[0].on);
  // "gain" and "tone" are kept as settings, while "type" is not counted among them. `on` was
  // absent and came out true.
  EXPECT_EQ(preset->blocks[0].settings.size(), 2u);
  // A setting keeps its whole nested value, not just a scalar.
  EXPECT_EQ(preset->blocks[0].settings.at("tone"), parsed(R"({"x":[1]})"));
}

TEST(CommandArguments, WrapsEveryFailureWithTheKeyAndTheCommand) {
  const auto beats = read_arg<std::uint32_t>(call_with("set_click", R"({"beats":4.0})"), "beats");
  EXPECT_EQ(beats.error(),
            "invalid args `beats` for command `set_click`: invalid type: floating point `4.0`, "
            "expected u32");
  // An absent key has a message of its own, naming the command a second time inside the wrapper.
  const auto volume = read_arg<float>(call_with("set_click", "{}"), "volume");
  EXPECT_EQ(volume.error(),
            "invalid args `volume` for command `set_click`: command set_click missing required key volume");
  Call raw;
  // With a bytes payload there are no keys to look up, so the message speaks of the payload
  // instead of calling "text" missing.
  raw.name = "note";
  raw.kind = platform::BodyKind::bytes;
  EXPECT_EQ(
      read_arg<std::string>(raw, "text").error(),
      "invalid args `text` for command `note`: command note expected a value for key text but the IPC call "
      "used a bytes payload");
  // The failure lies inside the record: the wrapper names the argument `score`, and the inner
  // message names the field that the empty object lacks.
  const auto config = read_arg<model::Score>(call_with("score_grid", R"({"score":{}})"), "score");
  EXPECT_EQ(config.error(), "invalid args `score` for command `score_grid`: missing field `title`");
  // For an optional target an absent key is no failure: it reads as nullopt, where the float above
  // was refused.
  EXPECT_EQ(*read_arg<std::optional<std::string>>(call_with("x", "{}"), "absent"), std::nullopt);
}

}  // namespace
}  // namespace vantrel::commands
