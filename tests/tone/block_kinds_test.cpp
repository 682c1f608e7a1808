/*
 * Checks the table of block kinds and the lookups by name into it. Literal positions of kinds,
 * parameters and options are part of what is tested, so reordering the table can fail here even
 * when each row is still consistent in itself.
 */
#include "tone/block_kinds.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vantrel::tone {
namespace {

TEST(BlockKinds, LookupIsExact) {
  struct Case {
    std::string_view name;
    BlockKind kind;
  };
  // The last name is "amp" plus a zero byte, four characters long; a comparison that stopped at
  // the zero would take it for the amp.
  const Case cases[] = {
      {"gate", 0},
      {"cabinet", 4},
      {"reverb", 8},
      {"Amp", NO_BLOCK_KIND},
      {"amp ", NO_BLOCK_KIND},
      {"", NO_BLOCK_KIND},
      {"Gate", NO_BLOCK_KIND},
      {std::string_view("amp\0", 4), NO_BLOCK_KIND},
  };
  for (const auto& c : cases) EXPECT_EQ(block_kind_of(c.name), c.kind) << '"' << c.name << '"';
}

TEST(BlockKinds, ShapeOfEachKind) {
  // Both arrays follow the table's order: the 0 at index 4 is the cabinet, which has no
  // parameters, and the last entries are the reverb's. A new kind needs an entry in each, as the
  // loop runs to the table's size.
  const std::size_t params[] = {2, 5, 4, 5, 0, 9, 1, 4, 2};
  const std::size_t choices[] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (std::size_t k = 0; k < BLOCK_KINDS.size(); ++k) {
    EXPECT_EQ(block_kind_of(BLOCK_KINDS[k].name), k);
    EXPECT_EQ(BLOCK_KINDS[k].params.size(), params[k]) << BLOCK_KINDS[k].name;
    EXPECT_EQ(BLOCK_KINDS[k].choices.size(), choices[k]) << BLOCK_KINDS[k].name;
  }
  EXPECT_EQ(BLOCK_KINDS[kinds::amp].choices[0].options.size(), 6u);
  EXPECT_EQ(BLOCK_KINDS[kinds::reverb].choices[0].options.size(), 4u);
}

TEST(BlockKinds, EveryRowIsConsistent) {
  int not_live = 0;
  for (const auto& kind : BLOCK_KINDS) {
    // One set for parameters and choices, so the two can't share a name within a kind. It starts
    // empty for each kind, so different kinds may reuse a name.
    std::set<std::string_view> names;
    for (const auto& p : kind.params) {
      EXPECT_LT(p.min, p.max) << kind.name << '.' << p.name;
      EXPECT_GE(p.default_value, p.min) << kind.name << '.' << p.name;
      EXPECT_LE(p.default_value, p.max) << kind.name << '.' << p.name;
      // A logarithmic range can't start at zero or below, where the logarithm has no finite value.
      if (p.log) {
        EXPECT_GT(p.min, 0.0f) << kind.name << '.' << p.name;
      }
      if (!p.live) {
        ++not_live;
        EXPECT_EQ(kind.name, "reverb");
        EXPECT_EQ(p.name, "decay");
      }
      EXPECT_TRUE(names.insert(p.name).second) << kind.name << '.' << p.name;
    }
    for (const auto& c : kind.choices) EXPECT_TRUE(names.insert(c.name).second) << kind.name << '.' << c.name;
  }
  // Without this count, a table whose reverb decay had become live would still pass the checks
  // above.
  EXPECT_EQ(not_live, 1);
}

TEST(BlockKinds, ParamsChoicesAndOptionsByName) {
  const auto& eq = BLOCK_KINDS[kinds::eq];
  EXPECT_EQ(find_param(eq, "treble"), 7u);
  EXPECT_EQ(find_param(eq, "Treble"), std::nullopt);
  EXPECT_EQ(find_param(BLOCK_KINDS[kinds::reverb], "mix"), 1u);
  EXPECT_EQ(find_param(BLOCK_KINDS[kinds::cabinet], "mix"), std::nullopt);
  const auto& amp = BLOCK_KINDS[kinds::amp];
  // A choice is not found as a parameter, although both kinds of name share one set above.
  EXPECT_EQ(find_param(amp, "model"), std::nullopt);
  ASSERT_EQ(find_choice(amp, "model"), 0u);
  EXPECT_EQ(find_option(amp.choices[0], "lead"), 4u);
  EXPECT_EQ(amp.choices[0].options[4].label, "High gain lead");
  EXPECT_EQ(find_option(amp.choices[0], "Crunch"), std::nullopt);
  EXPECT_EQ(find_option(amp.choices[0], ""), std::nullopt);
}

}  // namespace
}  // namespace vantrel::tone
