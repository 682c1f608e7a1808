/*
 * Compares numbers with their exact texts in two forms, one for JSON and one for display. The JSON
 * form keeps a fraction or an exponent on whole values and turns to exponents for very large and
 * very small ones, while the display form writes the digits out.
 */
#include "base/float_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrel::base {
namespace {

struct F32Case {
  float value;
  const char* json;
  const char* display;
};

// The shortest text is the one that reads back to the same float: 0.1f gives 0.1, though its value
// as a double would need 0.10000000149011612. JSON has no NaN or infinity, so both become null
// there.
TEST(FloatText, F32FormsAreShortestForTheirWidth) {
  const float inf = std::numeric_limits<float>::infinity();
  const F32Case cases[] = {
      {0.8f, "0.8", "0.8"},
      {0.1f, "0.1", "0.1"},
      {100.0f, "100.0", "100"},
      {19.9f, "19.9", "19.9"},
      {0.0f, "0.0", "0"},
      {-0.0f, "-0.0", "-0"},
      {-2.5f, "-2.5", "-2.5"},
      {2e12f, "2000000000000.0", "2000000000000"},
      {2e13f, "2e+13", "20000000000000"},
      {1.5e13f, "1.5e+13", "15000000000000"},
      {1e-6f, "0.000001", "0.000001"},
      {2.5e-7f, "2.5e-7", "0.00000025"},
      {0.004f, "0.004", "0.004"},
      {std::nanf(""), "null", "NaN"},
      {inf, "null", "inf"},
      {-inf, "null", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f32_json_text(c.value), c.json) << c.json;
    EXPECT_EQ(f32_display_text(c.value), c.display) << c.display;
  }
}

// Doubles stay in plain digits for longer than floats: 1e15 is written out and 1e16 gets an
// exponent, while a float already changes between 2e12 and 1.5e13.
TEST(FloatText, F64FormsUseTheWiderRange) {
  const struct {
    double value;
    const char* json;
  } cases[] = {
      {1e15, "1000000000000000.0"}, {1e16, "1e+16"},  {1e-5, "0.00001"}, {1e-7, "1e-7"},
      {2.5e-7, "2.5e-7"},           {123.4, "123.4"}, {0.1, "0.1"},      {-1.25e100, "-1.25e+100"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_json_text(c.value), c.json) << c.json;
  EXPECT_EQ(f64_display_text(1e20), "100000000000000000000");
  EXPECT_EQ(f64_display_text(19.5), "19.5");
}

}  // namespace
}  // namespace vantrel::base
