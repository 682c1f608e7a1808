/*
 * Checks the JSON reply that lists the library's kinds, knobs, families, factory presets and user
 * presets. Each test makes a view of a folder, writes it as text, and then either parses the text
 * again or looks for exact pieces of it. The folder comes in as a result, so a failure to find it
 * can be passed in too and must come out as the reply's own failure. Temporary folders keep the
 * user presets of one test away from the others.
 */
#include "tone/library.hpp"

#include <gtest/gtest.h>

#include "base/json_reader.hpp"
#include "support/temp_folder.hpp"
#include "tone/user_presets.hpp"

namespace vantrel::tone {
namespace {

base::json::Value parsed_reply(const base::Result<std::filesystem::path>& folder) {
  auto text = library_to_json(library_view(folder));
  EXPECT_TRUE(text) << text.error();
  // After a failed write the text null is parsed instead, so the helper still returns a value and
  // the failure above is the one reported.
  auto value = base::json::parse(text.value_or("null"));
  EXPECT_TRUE(value) << value.error();
  return value.value_or(base::json::Value());
}

// The result points into the object given, so a caller that passes a temporary has to copy it
// within the same statement.
const base::json::Value& member(const base::json::Value& object, std::string_view key) {
  for (const auto& m : object.members()) {
    if (m.key == key) return m.value;
  }
  // Being static, this empty value outlives the call and can be returned by reference when the key
  // is not there.
  static const base::json::Value none;
  ADD_FAILURE() << "no member " << key;
  return none;
}

TEST(Library, ReplyWithoutUserPresets) {
  testing::TempFolder tmp;
  // A folder that does not exist counts as one without presets, not as an error.
  for (const auto& folder : {tmp.path(), tmp / "missing"}) {
    const auto reply = parsed_reply(folder);
    std::vector<std::string> keys;
    for (const auto& m : reply.members()) keys.push_back(m.key);
    // Comparing the whole list fixes the order of the members as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"kinds", "knobs", "families", "presets", "user"}));
    EXPECT_EQ(member(reply, "kinds").items().size(), 9u);
    EXPECT_EQ(member(reply, "knobs").items().size(), 5u);
    EXPECT_EQ(member(reply, "families").items().size(), 5u);
    EXPECT_EQ(member(reply, "presets").items().size(), 15u);
    EXPECT_TRUE(member(reply, "user").items().empty());
  }
}

TEST(Library, KindsAreWrittenInFull) {
  testing::TempFolder tmp;
  auto text = library_to_json(library_view(tmp.path()));
  ASSERT_TRUE(text) << text.error();
  EXPECT_TRUE(text->starts_with(
      R"({"kinds":[{"name":"gate","label":"Gate","params":[{"name":"threshold","label":"Threshold",)"
      R"("min":-90.0,"max":-20.0,"default":-60.0,"unit":"dB","log":false,"live":true},{"name":"release",)"
      R"("label":"Release","min":10.0,"max":500.0,"default":80.0,"unit":"ms","log":true,"live":true}],)"
      R"("choices":[]},)"))
      << text->substr(0, 400);
  // The midQ piece needs its own raw string delimiter, because the bracket and quote that end its
  // label would close a plain one.
  for (
      std::string_view part : {
          R"({"name":"cabinet","label":"Cabinet","params":[],"choices":[]})",
          R"("choices":[{"name":"model","label":"Model","options":[["clean","Clean"],["crunch","Crunch"],)"
          R"(["crunchLead","Crunch lead"],["highGain","High gain"],["lead","High gain lead"],["bass","Bass"]]}]})",
          R"j({"name":"midQ","label":"Mid width (Q)","min":0.3,"max":8.0,"default":1.0,"unit":"",)j",
          R"({"name":"decay","label":"Decay","min":0.2,"max":6.0,"default":1.2,"unit":"s","log":true,"live":false})",
          R"("knobs":["gain","bass","mid","treble","space"],"families":[{"id":"classical","name":"Classical",)"
          R"("blurb":"Nylon strings, with a microphone","input":"mic","default":"classical-practice"},)",
      }) {
    EXPECT_NE(text->find(part), std::string::npos) << part;
  }
}

TEST(Library, UserPresetsAndTheFoldersMessage) {
  testing::TempFolder tmp;
  Preset p;
  p.name = "Mine";
  p.family = "rock";
  // The 9 given here comes back as the end of the id, behind the name in small letters.
  auto saved = save_user_preset(tmp.path(), p, 9);
  ASSERT_TRUE(saved) << saved.error();
  const auto user = member(parsed_reply(tmp.path()), "user");
  ASSERT_EQ(user.items().size(), 1u);
  EXPECT_EQ(member(user.items()[0], "id"), base::json::Value::string("user-mine-9"));

  auto failed = library_to_json(library_view(base::fail("Couldn't find the data folder.")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't find the data folder.");
}

}  // namespace
}  // namespace vantrel::tone
