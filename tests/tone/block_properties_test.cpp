// Properties every kind of block keeps, checked over one table of kinds.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "signal_helpers.hpp"
#include "tone/amp_block.hpp"
#include "tone/block_state.hpp"
#include "tone/body_block.hpp"
#include "tone/delay_block.hpp"
#include "tone/drive_block.hpp"
#include "tone/eq_block.hpp"

namespace vantrel::tone {
namespace {

using testing::test_rate;

// One setup the property tests run: a kind, the option taken in its choices, and how long it is
// fed silence.
struct KindCase {
  BlockKind kind;
  std::size_t choice;
  double silence_seconds;  // enough for whatever the block holds to die away
};

// The amp and the reverb appear more than once, with different options. A kind missing from this
// table is not covered by any property below.
const KindCase kind_cases[] = {
    {kinds::gate, 0, 1}, {kinds::compressor, 0, 1}, {kinds::drive, 0, 1},   {kinds::amp, 0, 1},
    {kinds::amp, 3, 1},  {kinds::amp, 5, 1},        {kinds::cabinet, 0, 1}, {kinds::eq, 0, 1},
    {kinds::body, 0, 2}, {kinds::delay, 0, 40},     {kinds::reverb, 0, 8},  {kinds::reverb, 3, 8},
};

// Gives each choice of the kind the same option index; a kind without choices gets an empty list,
// whatever c.choice says. The values go in by parameter position.
ToneBlock make_block(const KindCase& c, std::vector<float> values) {
  std::vector<std::size_t> choices(BLOCK_KINDS[c.kind].choices.size(), c.choice);
  return ToneBlock{build_block(c.kind, values, choices, test_rate), 1.0f, c.kind, true};
}

ToneBlock make_block(const KindCase& c) { return make_block(c, testing::defaults_of(c.kind).values); }

TEST(BlockProperties, OutputIsTheSameHoweverTheInputIsSplitIntoCalls) {
  // 9000 samples don't divide evenly by most of the sizes: calls of 4097 end with one of 806, and
  // calls of 17 with one of 7. A block that restarts something at each call, or loses its place in
  // a short last one, shows up here.
  const auto input = testing::noise(9000, 0.4f);
  for (const auto& c : kind_cases) {
    ToneBlock whole = make_block(c);
    auto expected = input;
    process_block(whole, expected);
    for (std::size_t size : {1u, 17u, 128u, 1000u, 4097u}) {
      // A fresh block for each size, since processing changes the state. The comparison is exact,
      // so even a difference in rounding fails.
      ToneBlock split = make_block(c);
      auto out = input;
      for (std::size_t at = 0; at < out.size(); at += size) {
        process_block(split, std::span(out).subspan(at, std::min(size, out.size() - at)));
      }
      EXPECT_EQ(out, expected) << "kind " << int(c.kind) << " choice " << c.choice << ", calls of " << size;
    }
  }
}

// Every filter history and oversampler state value a block holds.
std::vector<double> state_values(ToneBlock& block) {
  // The pointers lead into the caller's block, so what is read is its live state and not a copy.
  // Gate, compressor, cabinet and reverb match no branch and give an empty list; for them the
  // silence test rests on the output alone. A filter added to one of the states below must be
  // listed here too, or its history goes unchecked.
  std::vector<const BlockFilter*> filters;
  std::vector<const dsp::Oversampler*> oversamplers;
  BlockVariant& v = block.state.state;
  if (v.index() == kinds::eq) {
    const EqState& eq = *std::get<kinds::eq>(v);
    filters = {&eq.low_cut, &eq.bass, &eq.mid, &eq.treble, &eq.high_cut};
  } else if (v.index() == kinds::drive) {
    const DriveState& drive = *std::get<kinds::drive>(v);
    filters = {&drive.tight, &drive.tone};
    oversamplers = {&drive.oversampler};
  } else if (v.index() == kinds::amp) {
    const AmpState& amp = *std::get<kinds::amp>(v);
    for (const BlockFilter& f : amp.pre) filters.push_back(&f);
    for (const AmpStage& stage : amp.stages) {
      // Not each stage has filters, nor each amp a low band, so both are tested before they are
      // dereferenced.
      if (stage.filters) filters.insert(filters.end(), {&stage.filters->first, &stage.filters->second});
    }
    if (amp.low_band) filters.insert(filters.end(), {&amp.low_band->filters[0], &amp.low_band->filters[1]});
    filters.insert(filters.end(),
                   {&amp.dc_cut, &amp.bass, &amp.mid, &amp.treble, &amp.lowpass[0], &amp.lowpass[1]});
    oversamplers = {&amp.oversampler};
  } else if (v.index() == kinds::body) {
    for (const WeightedFilter& r : std::get<kinds::body>(v)->resonances) filters.push_back(&r.filter);
  } else if (v.index() == kinds::delay) {
    filters = {&std::get<kinds::delay>(v)->tone};
  }
  std::vector<double> values;
  for (const BlockFilter* f : filters) values.insert(values.end(), {f->x1, f->x2, f->y1, f->y2});
  for (const dsp::Oversampler* os : oversamplers) {
    // Four half-band stages with two branches each, so eight pairs of histories for one
    // oversampler.
    for (const dsp::HalfBand* stage : {&os->up1, &os->up2, &os->down2, &os->down1}) {
      for (const dsp::AllpassBranch* branch : {&stage->a, &stage->b}) {
        values.insert(values.end(), branch->xs.begin(), branch->xs.end());
        values.insert(values.end(), branch->ys.begin(), branch->ys.end());
      }
    }
  }
  return values;
}

// Tiny values are cleared after every buffer, so once the input falls silent a
// block's state reaches exact zeros instead of lingering in denormal numbers.
TEST(BlockProperties, SilenceEndsInExactZeros) {
  for (const auto& c : kind_cases) {
    ToneBlock block = make_block(c);
    // Noise first, to fill the histories; a block that had never been fed could pass with the
    // zeros it began with.
    auto loud = testing::noise(4800, 0.8f);
    process_block(block, loud);
    // Rounded down to whole buffers, so the silence may fall short of the given seconds by less
    // than one buffer.
    const std::size_t buffers = static_cast<std::size_t>(c.silence_seconds * test_rate / 128);
    std::vector<float> buffer(128);
    for (std::size_t b = 0; b < buffers; ++b) {
      // The block writes its output over its input, so the buffer must be zeroed again before each
      // call or the tail would be fed back in.
      buffer.assign(128, 0.0f);
      process_block(block, buffer);
    }
    // Just the last buffer is checked, since earlier ones may still carry the tail.
    for (float s : buffer) EXPECT_EQ(s, 0.0f) << "kind " << int(c.kind) << " choice " << c.choice;
    for (double s : state_values(block))
      EXPECT_EQ(s, 0.0) << "kind " << int(c.kind) << " choice " << c.choice;
  }
}

TEST(BlockProperties, ValuesNoParameterCanTakeNeverMakeTheOutputNonFinite) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  // 1e30 is finite, but its square is past the largest float, about 3.4e38, so a check for NaN and
  // infinity alone would not be enough.
  const float odd_values[] = {nan, inf, -inf, 1e30f, -1e30f};
  const auto input = testing::noise(2048, 0.9f);
  for (const auto& c : kind_cases) {
    const std::size_t count = BLOCK_KINDS[c.kind].params.size();
    for (float odd : odd_values) {
      // Built from them.
      ToneBlock built = make_block(c, std::vector<float>(count, odd));
      auto out = input;
      process_block(built, out);
      // And given them live, one parameter after the other, past the end too.
      ToneBlock changed = make_block(c);
      // The cabinet has no parameters, so there the single call is the one past the end, and the
      // block built above gets an empty list.
      for (std::size_t p = 0; p <= count; ++p) set_block_param(changed, p, odd);
      auto live = input;
      process_block(changed, live);
      for (std::size_t i = 0; i < input.size(); ++i) {
        // Stops at the first bad sample, because one NaN in a filter's history tends to spoil all
        // that follow.
        ASSERT_TRUE(std::isfinite(out[i]) && std::isfinite(live[i]))
            << "kind " << int(c.kind) << " choice " << c.choice << " value " << odd << " sample " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vantrel::tone
