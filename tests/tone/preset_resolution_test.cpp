/*
 * Feeds small hand-built presets to the resolver and checks the chain spec, or the exact error
 * message, that comes back. resolve_preset looks up block types, turns settings into values in
 * parameter order and choices into indexes, clamps the values, and lets the knobs write over them.
 * Failures come back as a value, so success has to be checked before the spec is read. The last
 * tests resolve a list of tracks and compare blocks value by value.
 */
#include "tone/preset_resolution.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tone/factory_presets.hpp"

namespace vantrel::tone {
namespace {

using base::json::Value;

// Keeps the number as text, so a test can hand over values such as 1e300 or -1e999 that no float
// holds.
Value num(std::string text) { return Value::number_text(std::move(text)); }
Value text(std::string t) { return Value::string(std::move(t)); }

BlockSpec block(std::string type, std::map<std::string, Value> settings = {}) {
  BlockSpec b;
  b.type = std::move(type);
  b.settings = std::move(settings);
  return b;
}

Preset preset_of(std::vector<BlockSpec> blocks, std::map<std::string, Knob> knobs = {}) {
  Preset p;
  p.id = "p";
  p.name = "P";
  p.family = "rock";
  p.blocks = std::move(blocks);
  p.knobs = std::move(knobs);
  return p;
}

Knob knob(float value, std::vector<Target> targets) { return Knob{value, std::move(targets)}; }

TEST(PresetResolution, EmptyPresetStillClampsItsLevel) {
  struct Case {
    float level;
    float want;
  };
  // Levels are held to -48 … 24: 30 falls to 24, -100 rises to -48 and 6.6 passes untouched, so
  // exact comparison holds. NaN fits no range and becomes 0.
  const Case cases[] = {{30.0f, 24.0f}, {-100.0f, -48.0f}, {6.6f, 6.6f}, {std::nanf(""), 0.0f}};
  for (const auto& c : cases) {
    Preset p = preset_of({});
    p.level = c.level;
    auto spec = resolve_preset(p);
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_TRUE(spec->blocks.empty());
    EXPECT_EQ(spec->level, c.want) << c.level;
  }
}

TEST(PresetResolution, EveryMessage) {
  const Target rev_decay{1, "decay", 0.2f, 6.0f};
  struct Case {
    Preset preset;
    std::string message;
  };
  // Names match exactly, so a capital letter or a trailing space is refused. Cabinet knows neither
  // mix nor gain, yet gain is reported, since the settings map is sorted by name. Target indexes
  // count from zero, so 2 is past the end of two blocks.
  const Case cases[] = {
      {preset_of({block("Amp")}), "block 0: no block called \"Amp\""},
      {preset_of({block("gate"), block("amp ")}), "block 1: no block called \"amp \""},
      {preset_of({block("amp", {{"model", num("3")}})}), "block 0 (amp): model can't be \"\""},
      {preset_of({block("amp", {{"model", text("Crunch")}})}), "block 0 (amp): model can't be \"Crunch\""},
      {preset_of({block("amp", {{"gain", text("3")}})}), "block 0 (amp): gain isn't a number"},
      {preset_of({block("cabinet", {{"mix", num("1")}, {"gain", num("1")}})}),
       "block 0 (cabinet): no setting called gain"},
      {preset_of({block("gate", {{"model", text("clean")}})}), "block 0 (gate): no setting called model"},
      {preset_of({}, {{"Gain", knob(5, {})}}), "no knob called Gain"},
      {preset_of({block("gate"), block("amp")}, {{"gain", knob(5, {{2, "gain", 0, 1}})}}),
       "the gain knob turns block 2, which isn't there"},
      {preset_of({block("amp")}, {{"mid", knob(5, {{0, "model", 0, 1}})}}),
       "the mid knob turns amp's model, which it hasn't"},
      {preset_of({block("cabinet")}, {{"bass", knob(5, {{0, "bass", 0, 1}})}}),
       "the bass knob turns cabinet's bass, which it hasn't"},
      {preset_of({block("gate"), block("reverb")}, {{"space", knob(5, {rev_decay})}}),
       "the space knob turns reverb's decay, which can't change while the sound plays"},
  };
  for (const auto& c : cases) {
    auto spec = resolve_preset(c.preset);
    ASSERT_FALSE(spec) << c.message;
    EXPECT_EQ(spec.error(), c.message);
    EXPECT_FALSE(preset_resolves(c.preset));
  }
}

TEST(PresetResolution, SettingsAreCheckedAndClamped) {
  auto spec = resolve_preset(preset_of({
      block("reverb", {{"kind", text("hall")}, {"decay", num("9")}}),
      block("gate", {{"threshold", num("0")}}),
      block("eq"),
      block("cabinet"),
      block("amp", {{"model", text("bass")}, {"gain", num("1e300")}, {"bass", num("-1e999")}}),
      block("delay", {{"time", num("1e-999")}, {"mix", num("0.25")}}),
  }));
  ASSERT_TRUE(spec) << spec.error();
  ASSERT_EQ(spec->blocks.size(), 6u);
  // Decay 9 is clamped to 6 and the missing mix becomes 0.2. The chosen kind goes into choices, as
  // the option's index.
  EXPECT_EQ(spec->blocks[0].values, (std::vector<float>{6.0f, 0.2f}));
  EXPECT_EQ(spec->blocks[0].choices, (std::vector<std::size_t>{2}));
  EXPECT_EQ(spec->blocks[0].kind, kinds::reverb);
  EXPECT_EQ(spec->blocks[1].values, (std::vector<float>{-20.0f, 80.0f}));
  EXPECT_EQ(spec->blocks[2].values,
            (std::vector<float>{20.0f, 120.0f, 0.0f, 800.0f, 0.0f, 1.0f, 5000.0f, 0.0f, 20000.0f}));
  EXPECT_TRUE(spec->blocks[3].values.empty());
  EXPECT_TRUE(spec->blocks[3].choices.empty());
  // 1e300 is beyond a float's range and still ends at gain's upper limit 36, as -1e999 ends at
  // bass's lower limit -12.
  EXPECT_EQ(spec->blocks[4].values, (std::vector<float>{36.0f, -12.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(spec->blocks[4].choices, (std::vector<std::size_t>{5}));
  // 1e-999 underflows to zero, which is then raised to the shortest time, 20.
  EXPECT_EQ(spec->blocks[5].values, (std::vector<float>{20.0f, 0.3f, 0.25f, 4000.0f}));
}

TEST(PresetResolution, KnobsTurnTheirTargets) {
  struct Case {
    float knob;
    float want;
  };
  // Amp gain from -2.5 (knob 0) to 21.5 (knob 10); the knob is held to 0 … 10.
  const Case cases[] = {{5, 9.5f}, {12, 21.5f}, {-3, -2.5f}, {0, -2.5f}, {10, 21.5f}, {std::nanf(""), -2.5f}};
  for (const auto& c : cases) {
    // The preset also sets gain to 30, but the knob writes over the setting. At knob 5 the result
    // is -2.5 + 0.5 × 24 = 9.5; NaN counts as knob 0.
    auto spec = resolve_preset(preset_of({block("amp", {{"gain", num("30")}})},
                                         {{"gain", knob(c.knob, {{0, "gain", -2.5f, 21.5f}})}}));
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->blocks[0].values[0], c.want) << c.knob;
  }
}

TEST(PresetResolution, LaterKnobNamesWin) {
  // Knobs apply in byte order of their names: bass, gain, mid, space, treble.
  std::map<std::string, Knob> knobs;
  for (std::string_view name : KNOB_NAMES) {
    float value = static_cast<float>(name.size());
    // Both ends are the same, so the knob's position doesn't matter and the mix tells which knob
    // wrote last: 0.4 for gain, 0.6 for treble.
    knobs[std::string(name)] = knob(10, {{0, "mix", value / 10, value / 10}});
  }
  knobs["space"].targets.clear();  // a knob without targets passes and changes nothing
  auto spec = resolve_preset(preset_of({block("delay")}, knobs));
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_EQ(spec->blocks[0].values[2], 0.6f);  // "treble"
  knobs.erase("treble");
  spec = resolve_preset(preset_of({block("delay")}, knobs));
  EXPECT_EQ(spec->blocks[0].values[2], 0.3f);  // "mid", as "space" turns nothing
}

TEST(PresetResolution, KnobEndsThatAreHugeOrInfiniteGiveFiniteValues) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  constexpr float big = std::numeric_limits<float>::max();
  // Plain float interpolation breaks on such ends: 0 × infinity is NaN, and the distance from max
  // to -max overflows. Halfway between equal and opposite ends the wanted gain is 0.
  struct Case {
    float from, to, knob, want;
  };
  // Amp gain: -24 … 36, default 0.
  const Case cases[] = {
      {inf, 0, 0, 36.0f},   {0, inf, 0, 0.0f},    {-inf, 5, 10, 5.0f},    {-inf, 5, 5, -24.0f},
      {inf, -inf, 5, 0.0f}, {big, -big, 5, 0.0f}, {-big, big, 10, 36.0f},
  };
  for (const auto& c : cases) {
    auto spec =
        resolve_preset(preset_of({block("amp")}, {{"gain", knob(c.knob, {{0, "gain", c.from, c.to}})}}));
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->blocks[0].values[0], c.want) << c.from << " " << c.to << " " << c.knob;
  }
}

TEST(PresetResolution, RockCrunch) {
  const Preset& crunch = factory_presets().presets[8];
  // The index depends on the order of the factory list, so a reordered list stops here instead of
  // failing on the values.
  ASSERT_EQ(crunch.id, "rock-crunch");
  auto spec = resolve_preset(crunch);
  ASSERT_TRUE(spec) << spec.error();
  // Each entry gives values, choices, the on flag and the kind. The drive is off and still keeps
  // its place and its values.
  const ChainSpec want{{
                           {{-70, 100}, {}, true, kinds::gate},
                           {{0.3f, 0.5f, 0, 720}, {}, false, kinds::drive},
                           {{9.5f, 0, 0, 0, 0}, {1}, true, kinds::amp},
                           {{}, {}, true, kinds::cabinet},
                           {{110, 0.1f, 0.15f, 4000}, {}, true, kinds::delay},
                           {{1.2f, 0.1f}, {1}, true, kinds::reverb},
                       },
                       6.6f};
  EXPECT_EQ(*spec, want);
}

struct TestTrack {
  std::string name;
  std::optional<Preset> preset;
};

TEST(PresetResolution, TrackPresets) {
  std::vector<TestTrack> tracks = {{"Backing", std::nullopt}, {"Guitar", preset_of({block("cabinet")})}};
  auto specs = resolve_track_presets(std::span<const TestTrack>(tracks));
  ASSERT_TRUE(specs) << specs.error();
  ASSERT_EQ(specs->size(), 2u);
  // A track without a preset keeps an empty entry, so results line up with the tracks by index.
  EXPECT_FALSE((*specs)[0]);
  ASSERT_TRUE((*specs)[1]);
  EXPECT_EQ((*specs)[1]->blocks.size(), 1u);

  tracks.push_back({"Lead", preset_of({block("Cabinet")})});
  tracks.push_back({"Other", preset_of({block("nope")})});
  // Both new tracks are wrong; the error reported is that of the first in track order.
  specs = resolve_track_presets(std::span<const TestTrack>(tracks));
  ASSERT_FALSE(specs);
  EXPECT_EQ(specs.error(), "Lead: block 0: no block called \"Cabinet\"");
}

TEST(PresetResolution, SameBlockValues) {
  const BlockValues gate{{-60.0f, 80.0f}, {}, true, kinds::gate};
  BlockValues nan_gate = gate;
  nan_gate.values[0] = std::nanf("");
  BlockValues off = gate;
  off.on = false;
  BlockValues other_choice{{1.2f, 0.2f}, {1}, true, kinds::reverb};
  BlockValues reverb{{1.2f, 0.2f}, {0}, true, kinds::reverb};
  const std::vector<BlockValues> a = {gate, reverb};
  struct Case {
    std::vector<BlockValues> b;
    std::size_t count;
    bool same;
  };
  // The count limits the comparison to the leading blocks: a different choice in block 1 matters
  // with count 2 but not with count 1, and count 0 compares nothing.
  const Case cases[] = {
      {{gate, reverb}, 2, true}, {{gate, other_choice}, 2, false}, {{gate, other_choice}, 1, true},
      {{off, reverb}, 2, false}, {{nan_gate, reverb}, 1, false},   {{gate, reverb}, 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_block_values(a, c.b, c.count), c.same) << c.count;
  const std::vector<BlockValues> nans = {nan_gate};
  // NaN equals nothing, so a list holding it differs even from itself.
  EXPECT_FALSE(same_block_values(nans, nans, 1));
}

}  // namespace
}  // namespace vantrel::tone
