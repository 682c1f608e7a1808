/*
 * Checks how presets are read from JSON and written back. A preset may come as an object with
 * named fields or as an array in field order, while both writers give the object form, compact or
 * indented. The factory set serves as real data for whole round trips; small hand-written texts
 * cover defaults, repeated names and refusals. Block settings keep the number text they were read
 * with, whereas level and the knob numbers are floats and are written with a fraction, which is
 * why 100 and 5.0 stand side by side in the expected text.
 */
#include "tone/preset_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tone/factory_presets.hpp"
#include "tone/preset_resolution.hpp"

namespace vantrel::tone {
namespace {

using base::json::Value;

// A text that does not parse is reported but does not stop the test, which goes on with an empty
// preset.
Preset must_parse(std::string_view text) {
  auto preset = parse_preset(text);
  EXPECT_TRUE(preset) << text << ": " << preset.error();
  return preset.value_or(Preset{});
}

TEST(PresetJson, FactorySet) {
  const File& file = factory_presets();
  ASSERT_EQ(file.families.size(), 5u);
  ASSERT_EQ(file.presets.size(), 15u);
  EXPECT_EQ(file.families[2].name, "Blues & rock");
  EXPECT_EQ(file.families[4].default_preset, "bass-clean");
  // The escaped bytes are the UTF-8 form of a right arrow.
  EXPECT_EQ(file.presets[5].name, "Piezo \xe2\x86\x92 natural");
  // The sizes add up to 15, the number of presets, so with distinct family ids no preset can
  // belong to an unlisted family.
  const int family_sizes[] = {3, 3, 4, 3, 2};
  for (std::size_t f = 0; f < file.families.size(); ++f) {
    const Family& family = file.families[f];
    int members = 0;
    bool has_default = false;
    for (const Preset& p : file.presets) {
      members += p.family == family.id;
      // The default must exist and also belong to the family that names it.
      has_default |= p.id == family.default_preset && p.family == family.id;
    }
    EXPECT_EQ(members, family_sizes[f]) << family.id;
    EXPECT_TRUE(has_default) << family.id;
  }
  for (const Preset& p : file.presets) {
    EXPECT_FALSE(p.user);
    EXPECT_FALSE(p.base);
    EXPECT_TRUE(preset_resolves(p)) << p.id << ": " << resolve_preset(p).error();
  }
  // Later calls must return the same object, so references into it stay good.
  EXPECT_EQ(&factory_presets(), &file);
}

TEST(PresetJson, FactoryPresetsWriteBackByteForByte) {
  for (const Preset& p : factory_presets().presets) {
    // Each preset is written, read and written again in both forms. The second text must match the
    // first, so reading loses nothing that the writer puts out.
    for (auto writer : {preset_to_json, preset_to_indented_json}) {
      const std::string text = writer(p);
      Preset again = must_parse(text);
      EXPECT_EQ(again, p) << p.id;
      EXPECT_EQ(writer(again), text) << p.id;
    }
  }
}

TEST(PresetJson, CompactForm) {
  const Preset& crunch = factory_presets().presets[8];
  // The preset is picked by position, so this stops the test with a clear message if the order of
  // the set changes.
  ASSERT_EQ(crunch.id, "rock-crunch");
  // The type and on fields come first in a block and its settings follow in order of name, as do
  // the knobs. An absent base is left out, but user is written even when false.
  EXPECT_EQ(preset_to_json(crunch),
            R"({"id":"rock-crunch","name":"Crunch","family":"rock","note":"A crunchy amp with a slapback.",)"
            R"("input":"di","level":6.6,"blocks":[{"type":"gate","on":true,"release":100,"threshold":-70},)"
            R"({"type":"drive","on":false,"drive":0.3,"tone":0.5},{"type":"amp","on":true,"model":"crunch"},)"
            R"({"type":"cabinet","on":true},{"type":"delay","on":true,"feedback":0.1,"time":110},)"
            R"({"type":"reverb","on":true,"decay":1.2,"kind":"plate"}],"knobs":{)"
            R"("bass":{"value":5.0,"targets":[{"block":2,"param":"bass","from":-10.0,"to":10.0}]},)"
            R"("gain":{"value":5.0,"targets":[{"block":2,"param":"gain","from":-2.5,"to":21.5}]},)"
            R"("mid":{"value":5.0,"targets":[{"block":2,"param":"mid","from":-10.0,"to":10.0}]},)"
            R"("space":{"value":5.0,"targets":[{"block":4,"param":"mix","from":0.0,"to":0.3},)"
            R"({"block":5,"param":"mix","from":0.0,"to":0.2}]},)"
            R"("treble":{"value":5.0,"targets":[{"block":2,"param":"treble","from":-10.0,"to":10.0}]}},)"
            R"("user":false})");
  // A fraction keeps its form: 1.0 is not written back as 1.
  EXPECT_NE(preset_to_json(factory_presets().presets[0]).find(R"("midQ":1.0,)"), std::string::npos);
}

TEST(PresetJson, IndentedForm) {
  // The knob is given in its array form, a value and then its targets, each as block, parameter,
  // from and to. The writer must turn both into objects.
  Preset p =
      must_parse(R"({"id":"user-a-1","name":"A","family":"rock","blocks":[{"type":"cabinet","label":"Cab"}],
                            "base":"rock-crunch","user":true,"knobs":{"gain":[2,[[0,"gain",1,2.5]]]}})");
  // Fields that were not given appear with their defaults, such as the empty note and the block
  // being on. The base comes before user whatever the order in the input.
  EXPECT_EQ(preset_to_indented_json(p),
            "{\n"
            "  \"id\": \"user-a-1\",\n"
            "  \"name\": \"A\",\n"
            "  \"family\": \"rock\",\n"
            "  \"note\": \"\",\n"
            "  \"input\": \"\",\n"
            "  \"level\": 0.0,\n"
            "  \"blocks\": [\n"
            "    {\n"
            "      \"type\": \"cabinet\",\n"
            "      \"on\": true,\n"
            "      \"label\": \"Cab\"\n"
            "    }\n"
            "  ],\n"
            "  \"knobs\": {\n"
            "    \"gain\": {\n"
            "      \"value\": 2.0,\n"
            "      \"targets\": [\n"
            "        {\n"
            "          \"block\": 0,\n"
            "          \"param\": \"gain\",\n"
            "          \"from\": 1.0,\n"
            "          \"to\": 2.5\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  },\n"
            "  \"base\": \"rock-crunch\",\n"
            "  \"user\": true\n"
            "}");
  // Empty lists and objects stay on one line even in the indented form.
  p.blocks.clear();
  p.knobs.clear();
  EXPECT_NE(preset_to_indented_json(p).find("\"blocks\": [],\n  \"knobs\": {},\n"), std::string::npos);
}

TEST(PresetJson, ReadingFillsDefaultsAndKeepsSettings) {
  // The fields may come in any order. An unknown field of the preset is skipped with all its
  // nested content and is not written back.
  Preset p = must_parse(R"({"family":"f","blocks":[],"name":"n","id":"i","extra":[1,{"x":2}]})");
  EXPECT_EQ(p.note, "");
  EXPECT_EQ(p.input, "");
  EXPECT_EQ(p.level, 0.0f);
  EXPECT_TRUE(p.knobs.empty());
  EXPECT_FALSE(p.base);
  EXPECT_FALSE(p.user);
  EXPECT_EQ(preset_to_json(p).find("extra"), std::string::npos);

  // Seven elements, up to the blocks, make the shortest array that is accepted; the rest take
  // their defaults.
  p = must_parse(R"(["i","n","f","","mic",3,[]])");
  EXPECT_EQ(p.level, 3.0f);
  EXPECT_EQ(p.input, "mic");
  EXPECT_TRUE(p.blocks.empty());

  // This is the full array of ten elements. A null base or label counts as not given.
  p = must_parse(
      R"(["i","n","f","","",0,[{"type":"amp","model":"crunch","gain":3,"label":null,"mystery":[true]}],
                    {},null,true])");
  ASSERT_EQ(p.blocks.size(), 1u);
  const BlockSpec& amp = p.blocks[0];
  EXPECT_TRUE(amp.on);
  EXPECT_FALSE(amp.label);
  // The three are model, gain and mystery: type, on and label are fields of the block itself, and
  // unknown settings are kept, unlike unknown fields of the preset.
  ASSERT_EQ(amp.settings.size(), 3u);
  EXPECT_EQ(amp.settings.at("model"), Value::string("crunch"));
  EXPECT_EQ(amp.settings.at("gain").text(), "3");
  EXPECT_TRUE(p.user);
  EXPECT_FALSE(p.base);
  EXPECT_EQ(preset_to_json(p),
            R"({"id":"i","name":"n","family":"f","note":"","input":"","level":0.0,"blocks":[{"type":"amp",)"
            R"("on":true,"gain":3,"model":"crunch","mystery":[true]}],"knobs":{},"user":true})");
}

TEST(PresetJson, LaterSettingsAndKnobsWin) {
  // Settings and knobs are maps, where a repeated name replaces the earlier entry. The second gain
  // knob is an object with its fields swapped, so its 4 must win over the 1 of the array form.
  Preset p =
      must_parse(R"({"id":"i","name":"n","family":"f","blocks":[{"type":"gate","release":1,"release":2.5}],
                            "knobs":{"gain":[1,[]],"gain":{"targets":[],"value":4}}})");
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_EQ(p.blocks[0].settings.at("release").text(), "2.5");
  ASSERT_EQ(p.knobs.size(), 1u);
  EXPECT_EQ(p.knobs.at("gain").value, 4.0f);
}

TEST(PresetJson, Refusals) {
  // Repeating a preset field or a block's type is refused, unlike a repeated setting. The largest
  // 32-bit float is about 3.4e38, so 1e39 and -4e38 are both out of range. A target's block has to
  // be written as a whole number from 0 up, so 1.0 fails as well as -1, and a knob needs its
  // targets even if there are none to list.
  const std::string_view texts[] = {
      R"({"id":"i","name":"n","family":"f"})",                         // no blocks
      R"({"name":"n","family":"f","blocks":[]})",                      // no id
      R"(["i","n","f","","",3])",                                      // six elements
      R"(["i","n","f","","",3,[],{},null,false,1])",                   // eleven elements
      R"({"id":"i","id":"j","name":"n","family":"f","blocks":[]})",    // a field twice
      R"({"id":"i","name":"n","family":"f","blocks":[["amp"]]})",      // a block as an array
      R"({"id":"i","name":"n","family":"f","blocks":[{"on":true}]})",  // a block without type
      R"({"id":"i","name":"n","family":"f","blocks":[{"type":"amp","type":"eq"}]})",
      R"({"id":"i","name":"n","family":"f","blocks":[],"level":1e39})",  // too large for 32 bits
      R"({"id":"i","name":"n","family":"f","blocks":[],"level":-4e38})",
      R"({"id":"i","name":"n","family":"f","blocks":[],"level":"1"})",
      R"({"id":"i","name":"n","family":"f","blocks":[],"note":null})",
      R"({"id":"i","name":"n","family":"f","blocks":[],"knobs":{"gain":[1,[[-1,"gain",0,1]]]}})",
      R"({"id":"i","name":"n","family":"f","blocks":[],"knobs":{"gain":[1,[[1.0,"gain",0,1]]]}})",
      R"({"id":"i","name":"n","family":"f","blocks":[],"knobs":{"gain":[1,[[0,"gain",0,1e40]]]}})",
      R"({"id":"i","name":"n","family":"f","blocks":[],"knobs":{"gain":{"value":1}}})",
      R"({"id":"i","name":"n","family":"f","blocks":[],"knobs":[]})",
      R"({"id":"i","name":"n","family":"f","blocks":[],"user":1})",
      R"({"id":"i","name":"n","family":"f","blocks":[]} {})",  // two values in a row
  };
  for (std::string_view text : texts) EXPECT_FALSE(parse_preset(text)) << text;
}

TEST(PresetJson, FileFaultsNameTheirPlace) {
  auto file = parse_preset_file("{\"families\": [],\n \"presets\": [{\"id\": 5}]}");
  ASSERT_FALSE(file);
  EXPECT_NE(file.error().find(" at line 2 column "), std::string::npos) << file.error();
  EXPECT_FALSE(parse_preset_file(R"({"families":[]})"));
  // The file may also be an array of its two lists, and both may be empty, whereas leaving out the
  // presets is refused.
  auto empty = parse_preset_file(R"([[],[]])");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->presets.empty());
}

TEST(PresetJson, PresetListField) {
  base::json::Writer w;
  w.begin_object();
  base::json::write_bool_field(w, "a", true);
  // The helper writes the key and the list into an object that is already open, so the caller
  // begins and ends that object. An empty list still gives its key with empty brackets.
  write_preset_list_field(w, "none", {});
  Preset p;
  p.id = "x";
  write_preset_list_field(w, "some", std::span<const Preset>(&p, 1));
  w.end_object();
  EXPECT_EQ(w.text(), R"({"a":true,"none":[],"some":[)" + preset_to_json(p) + "]}");
}

}  // namespace
}  // namespace vantrel::tone
