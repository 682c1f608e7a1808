/*
 * Checks the fast forms of the FLAC analysis and the bit writer against slower, simpler
 * counterparts. adversarial_blocks builds its blocks from Signals, and the plans of one
 * BlockAnalysis per form must equal those of analyse_subframe. The quick Rice choice and the costs
 * taken four at a time are compared with choose_rice. BitWriter is fed the same random calls as
 * Bits, a plain list of bits. The random values start from fixed seeds, so a failure repeats on
 * the next run.
 */
#include "audiofile/flac_analysis.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "audiofile/flac_encoder.hpp"

namespace vantrel::audiofile {
namespace {

// Spells out a plan for the failure message, so that a mismatch shows which field differs.
std::string describe(const SubframePlan& plan) {
  std::string parameters;
  for (std::uint32_t k : plan.parameters) parameters += fmt::format("{} ", k);
  return fmt::format("kind {} value {} order {} partition order {} bits {} parameters [{}]",
                     static_cast<int>(plan.kind), plan.value, plan.order, plan.partition_order, plan.bits,
                     parameters);
}

// Four channels of one block with their widths, as the encoder hands them over.
struct Block {
  std::string name;
  std::array<std::vector<std::int64_t>, 4> channels;
  std::array<std::uint32_t, 4> widths;
};

// Left, right, side and mid of a stereo block, as the encoder forms them.
Block stereo(std::string name, const std::vector<std::int64_t>& left, const std::vector<std::int64_t>& right,
             std::uint32_t bits) {
  // The side channel needs one bit more: at 16 bits, 32767 - (-32768) = 65535 doesn't fit 16
  // signed bits. The mid is halved and fits the original width.
  Block block{std::move(name), {left, right, {}, {}}, {bits, bits, bits + 1, bits}};
  for (std::size_t i = 0; i < left.size(); ++i) {
    block.channels[2].push_back(left[i] - right[i]);
    // The shift rounds down, also below zero: 3 and -4 sum to -1 and give a mid of -1, not 0. Both
    // lists must have the same length.
    block.channels[3].push_back((left[i] + right[i]) >> 1);
  }
  return block;
}

struct Signals {
  std::size_t n;
  std::uint32_t bits;
  std::uint64_t seed = 1;

  // The highest sample of the width, 32767 for 16 bits. The lowest is -top() - 1, which the
  // generators below rely on.
  std::int64_t top() const { return (std::int64_t{1} << (bits - 1)) - 1; }
  // Gives values from -amplitude to amplitude: 3 makes a span of 7, hence -3 to 3. The seed moves
  // on with each call, so two noise lists from one Signals differ.
  std::int64_t random(std::int64_t amplitude) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const auto span = static_cast<std::uint64_t>(2 * amplitude + 1);
    return static_cast<std::int64_t>((seed >> 11) % span) - amplitude;
  }
  // The index is passed as a signed number, so that polynomial can subtract the middle of the
  // block from it.
  std::vector<std::int64_t> make(const auto& at) {
    std::vector<std::int64_t> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = at(static_cast<std::int64_t>(i));
    return x;
  }
  std::vector<std::int64_t> constant(std::int64_t v) {
    return make([&](std::int64_t) { return v; });
  }
  // Full scale up and down every sample, starting at either extreme.
  std::vector<std::int64_t> alternating(bool from_top) {
    return make([&](std::int64_t i) { return (i % 2 == 0) == from_top ? top() : -top() - 1; });
  }
  std::vector<std::int64_t> noise(std::int64_t amplitude) {
    return make([&](std::int64_t) { return random(amplitude); });
  }
  // A polynomial of a degree: the predictor of the next order leaves nothing.
  std::vector<std::int64_t> polynomial(int degree) {
    return make([&](std::int64_t i) {
      std::int64_t v = 1;
      for (int k = 0; k < degree; ++k) v *= i - static_cast<std::int64_t>(n) / 2;
      // The curve is centred on the block to keep its values small, but the ends of long blocks
      // still reach the clamp and go flat there. With n = 8 and degree 2, i = 0 gives 16 * 3 +
      // 1000 = 1048.
      return std::max(std::min(v * 3 + 1000, top()), -top() - 1);
    });
  }
  std::vector<std::int64_t> square(std::int64_t period) {
    // period counts the samples of one level, so square(37) repeats after 74, starting low.
    return make([&](std::int64_t i) { return (i / period) % 2 ? top() / 2 : -top() / 2; });
  }
};

std::vector<Block> adversarial_blocks() {
  std::vector<Block> blocks;
  // A long block comes first and the shortest right after it, so anything left over in the
  // analysis would show. Lengths such as 1 to 9, 17 and 4095 leave little or no room for equal
  // partitions.
  const std::size_t lengths[] = {4096, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 100, 768, 1000, 4095, 4096, 2048};
  for (std::uint32_t bits : {16u, 24u}) {
    for (std::size_t n : lengths) {
      // The seed depends on length and width, so a block keeps its samples when other lengths are
      // added or removed.
      Signals s{n, bits, n * 31 + bits};
      const auto at = [&](const char* what) { return fmt::format("{} bits, {} samples: {}", bits, n, what); };
      blocks.push_back(stereo(at("constant"), s.constant(s.top()), s.constant(-s.top() - 1), bits));
      // Left and right swing against each other, so the side alternates between 65535 and -65535
      // at 16 bits while the mid stays at -1.
      blocks.push_back(stereo(at("opposite extremes"), s.alternating(true), s.alternating(false), bits));
      blocks.push_back(stereo(at("equal extremes"), s.alternating(false), s.alternating(false), bits));
      blocks.push_back(stereo(at("full noise"), s.noise(s.top()), s.noise(s.top()), bits));
      blocks.push_back(stereo(at("quiet noise"), s.noise(3), s.noise(s.top() >> 6), bits));
      blocks.push_back(stereo(at("polynomials"), s.polynomial(2), s.polynomial(3), bits));
      blocks.push_back(stereo(at("line and square"), s.polynomial(1), s.square(37), bits));
      // The side channel at both ends of its range, beside silence and noise.
      Block edges{at("side extremes"),
                  {s.make([&](std::int64_t i) { return i % 3 ? 2 * s.top() + 1 : -2 * s.top() - 2; }),
                   s.constant(0), s.noise(2 * s.top()), s.make([&](std::int64_t i) { return i % 5 - 2; })},
                  {bits + 1, bits, bits + 1, bits}};
      // These channels skip stereo(), so they needn't belong together. The first has the extra bit
      // and drops to -2 * top() - 2, which is -65536 at 16 bits and one lower than any left minus
      // right can be.
      blocks.push_back(std::move(edges));
    }
  }
  // 32-bit samples: parameters past 30 (held at 30), and over a long block
  // sums past 2^52, which the AVX2 form leaves to the plain one.
  for (std::size_t n : {4096u, 65536u}) {
    Signals s{n, 32, 5};
    blocks.push_back(
        stereo(fmt::format("32 bits, {} samples: extremes", n), s.alternating(true), s.noise(s.top()), 32));
  }
  return blocks;
}

std::vector<AnalysisForm> runnable_forms() {
  std::vector<AnalysisForm> forms;
  for (AnalysisForm form : {AnalysisForm::plain, AnalysisForm::avx2}) {
    // A processor without AVX2 just leaves that form out instead of failing the tests.
    if (can_run(form)) forms.push_back(form);
  }
  return forms;
}

// One analysis object goes through every block, long and short mixed, so
// nothing of one block may linger into the next.
TEST(BlockAnalysis, GivesThePlansOfThePlainAnalysis) {
  const std::vector<Block> blocks = adversarial_blocks();
  std::set<std::pair<int, std::uint32_t>> seen;
  bool rice2 = false;
  for (AnalysisForm form : runnable_forms()) {
    // The object is made once per form, outside the block loop, so that it is reused from block to
    // block.
    BlockAnalysis analysis(form);
    for (const Block& block : blocks) {
      analysis.analyse({block.channels[0], block.channels[1], block.channels[2], block.channels[3]},
                       block.widths);
      for (std::size_t ch = 0; ch < 4; ++ch) {
        const SubframePlan want = analyse_subframe(block.channels[ch], block.widths[ch]);
        const SubframePlan& got = analysis.plan(ch);
        EXPECT_TRUE(got == want) << "form " << static_cast<int>(form) << ", " << block.name << ", channel "
                                 << ch << "\n  got  " << describe(got) << "\n  want " << describe(want);
        // The order counts only for fixed predictors and is set to 0 otherwise, so constant and
        // verbatim make one entry each. With the five fixed orders 0 to 4 that gives the 7
        // expected below.
        seen.insert({static_cast<int>(want.kind), want.kind == SubframePlan::Kind::fixed ? want.order : 0});
        // Parameters above kRiceLimit need the wider RICE2 coding, and the table has to contain at
        // least one.
        for (std::uint32_t k : want.parameters) rice2 = rice2 || k > kRiceLimit;
      }
    }
  }
  // The table reaches every coding: constant, verbatim, each predictor order, RICE2.
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_TRUE(rice2);
}

TEST(RiceChoice, TheQuickFormChoosesAsTheSearch) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> cases;  // c, t
  for (std::uint64_t c : {1ull, 2ull, 3ull, 7ull, 15ull, 16ull, 17ull, 255ull, 4092ull, 4096ull}) {
    for (unsigned shift = 0; shift < 48; ++shift) {
      // t around c times each power of two, where the highest bit of t / c turns.
      for (std::int64_t offset = -2; offset <= 2; ++offset) {
        const auto t = static_cast<std::int64_t>(c << shift) + offset;
        // For small c the offsets go below zero: c = 1 with shift 0 and offset -2 gives -1, which
        // would turn into a huge unsigned sum.
        if (t >= 0) cases.push_back({c, static_cast<std::uint64_t>(t)});
      }
    }
    cases.push_back({c, 0});
  }
  std::uint64_t seed = 3;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The top 12 bits give c from 1 to 4096. The shift of t below runs from 0 to 63, so sums of
    // all magnitudes turn up.
    const std::uint64_t c = 1 + (seed >> 52);
    cases.push_back({c, (seed * 0x9E3779B97F4A7C15ull) >> (seed >> 58)});
  }
  for (const auto& [c, t] : cases) {
    const RiceChoice want = choose_rice(c, t);
    const RiceChoice got = choose_rice_quickly(c, t);
    ASSERT_TRUE(got == want) << "c " << c << " t " << t << ": got " << got.parameter << " / " << got.cost
                             << ", want " << want.parameter << " / " << want.cost;
    // The analysis's forms cost four partitions at once (sums below 2^52).
    if ((t + 1) >> 52) continue;
    // t + 1 is the largest of the four, so the check above covers them all. The sums differ so
    // that a mix-up between the four places shows.
    const std::array<std::uint64_t, 4> sums{t, t / 3, t + 1, t >> 1};
    for (AnalysisForm form : runnable_forms()) {
      const auto costs = rice_costs(sums, c, form);
      for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(costs[i], choose_rice(c, sums[i]).cost)
            << "form " << static_cast<int>(form) << " c " << c << " t " << sums[i];
      }
    }
  }
}

// A plain bit list to check the word-at-a-time writer against.
struct Bits {
  std::vector<bool> bits;
  // Takes the low count bits, highest first, and ignores whatever lies above them.
  void put(std::uint64_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) bits.push_back((value >> i) & 1);
  }
  std::vector<std::uint8_t> bytes(std::vector<std::uint8_t> start) const {
    for (std::size_t i = 0; i < bits.size(); i += 8) {
      std::uint8_t byte = 0;
      // Bits missing from the last byte count as zeros: 101 alone becomes 0xA0.
      for (std::size_t b = 0; b < 8; ++b) byte |= (i + b < bits.size() && bits[i + b] ? 0x80 : 0) >> b;
      start.push_back(byte);
    }
    return start;
  }
};

TEST(BitWriter, WritesWhatABitListHolds) {
  std::vector<std::uint8_t> out{0xAB, 0xCD};  // the writer appends
  Bits want;
  {
    BitWriter writer(out);
    std::uint64_t seed = 7;
    for (int i = 0; i < 3000; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      const unsigned count = static_cast<unsigned>(seed >> 58);  // 0 to 63
      // All 64 bits are random, also those above count, so the writer has to mask them off as Bits
      // does.
      const std::uint64_t value = seed * 0x9E3779B97F4A7C15ull;
      switch (i % 5) {
        case 0:
        case 1:
          writer.put(value, count);
          want.put(value, count);
          break;
        case 2: {
          // Quotients below 2^1 to 2^17: one word, or zeros running over words.
          const unsigned parameter = count % 31;
          // Leaves parameter + 1 + i % 17 bits, which bounds the quotient as stated. The shift is
          // at least 64 - 30 - 17 = 17.
          const std::uint64_t u = value >> (64 - parameter - (1 + i % 17));
          writer.rice(u, parameter);
          // A Rice code is the quotient in zeros, a one, then the low bits: 13 with parameter 2
          // has quotient 3 and gives 000 1 01.
          for (std::uint64_t z = u >> parameter; z > 0; --z) want.bits.push_back(false);
          want.put(1, 1);
          want.put(u, parameter);
          break;
        }
        case 3:
          // Up to 189 zeros at once, enough to run over several 64-bit words.
          writer.zeros(count * 3);
          for (unsigned z = 0; z < count * 3; ++z) want.bits.push_back(false);
          break;
        default:
          if (i % 7 == 0) {
            writer.align();
            while (want.bits.size() % 8) want.bits.push_back(false);
          }
          break;
      }
    }
    // Three bits after the loop, so that the final align has a partly filled byte to pad unless
    // the stream happens to end on a byte.
    writer.put(0x5, 3);
    want.put(0x5, 3);
    writer.align();
  }
  EXPECT_EQ(out, want.bytes({0xAB, 0xCD}));
}

}  // namespace
}  // namespace vantrel::audiofile
