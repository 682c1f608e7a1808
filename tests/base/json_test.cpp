/*
 * Takes JSON text through parsing, typed reading and writing, and compares values and error
 * messages word for word. Parsed values remember their place in the text, so a typed read that
 * fails later can still name the line and column. Numbers also keep the form they were written in,
 * which decides what an integer field accepts, what counts as equal and what is written back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace vantrel::base::json {
namespace {

TEST(JsonParse, RefusesMalformedTextWithItsPlace) {
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "unexpected end of the text at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "a byte order mark before the value at line 1 column 1"},
      {"{} {}", "unexpected text after the value at line 1 column 4"},
      {"{\n  \"a\": 1,\n}", "expected a key in double quotes at line 3 column 1"},
      {"[1 2]", "expected ',' or ']' at line 1 column 4"},
      {"{\"a\" 1}", "expected ':' at line 1 column 6"},
      {"{\"a\":1 \"b\"}", "expected ',' or '}' at line 1 column 8"},
      {"[01]", "expected ',' or ']' at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"-", "unexpected end of the text at line 1 column 2"},
      {"[tru]", "expected a value at line 1 column 5"},
      {"\"a\tb\"", "a control character in a string at line 1 column 3"},
      {"\"\\x\"", "an invalid escape in a string at line 1 column 2"},
      {"\"\\u12G4\"", "invalid \\u escape at line 1 column 6"},
      {"\"\\ud800\"", "a lone surrogate in a \\u escape at line 1 column 2"},
      {"\"\\udc00\\ud800\"", "a lone surrogate in a \\u escape at line 1 column 2"},
      {"\"é\xff\"", "invalid UTF-8 at line 1 column 3"},
      {"\"\xC0\xAF\"", "invalid UTF-8 at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid UTF-8 at line 1 column 2"},
      {"\xff", "invalid UTF-8 at line 1 column 1"},
      {"\"abc", "unexpected end of the text at line 1 column 5"},
      {"[\"ü\", x]", "expected a value at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error(), c.message) << c.text;
  }
}

TEST(JsonParse, NestingStopsAt128) {
  EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')).has_value());
  auto deep = parse(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error(), "nesting deeper than 128 arrays and objects at line 1 column 129");
  // So many open brackets must come back as an ordinary failure instead of using up the stack.
  EXPECT_FALSE(parse(std::string(100000, '[')).has_value());
}

TEST(JsonParse, ReadsStringsNumbersAndPlaces) {
  auto v = parse(
      " \r\n\t{\"s\": \"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83c\\udfb8\\u0000\", \"n\": [-0, 1.5e3, 2]}\n");
  ASSERT_TRUE(v.has_value()) << v.error();
  ASSERT_EQ(v->members().size(), 2u);
  EXPECT_EQ(v->members()[0].value.text(), std::string("a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x8E\xB8\0", 16));
  const auto& numbers = v->members()[1].value.items();
  EXPECT_TRUE(numbers[0].is_integer());
  // 1.5e3 is a whole number by value, but its written form makes it no integer.
  EXPECT_FALSE(numbers[1].is_integer());
  EXPECT_EQ(numbers[1].text(), "1.5e3");
  EXPECT_EQ(numbers[2].position().line, 2u);
  // The carriage return and newline at the front make one line break, the tab is one column, and
  // escapes count as they are written, not as what they stand for.
  EXPECT_EQ(numbers[2].position().column, 70u);
}

// A typed read checks kind, form and range. 4.0 and 4e0 are refused for a 32-bit field although
// their value would fit, while -0 reads as zero.
TEST(JsonValues, TypedReadsRefuseWhatTheirFieldCannotHold) {
  const struct {
    const char* text;
    const char* message;  // empty: reads
  } u32_cases[] = {
      {"4294967295", ""},
      {"-0", ""},
      {"4294967296", "number out of range at line 1 column 1"},
      {"-1", "number out of range at line 1 column 1"},
      {"4.0", "expected an integer without a fraction or an exponent at line 1 column 1"},
      {"4e0", "expected an integer without a fraction or an exponent at line 1 column 1"},
      {"\"4\"", "expected an integer at line 1 column 1"},
      {"null", "expected an integer at line 1 column 1"},
  };
  for (const auto& c : u32_cases) {
    std::uint32_t out = 0;
    auto s = read_value(*parse(c.text), out);
    EXPECT_EQ(s ? std::string() : s.error(), c.message) << c.text;
  }

  std::int64_t frame = 0;
  EXPECT_TRUE(read_value(*parse("-9223372036854775808"), frame));
  EXPECT_EQ(frame, INT64_MIN);
  // One above the largest 64-bit signed value must fail and not wrap round to the smallest.
  EXPECT_FALSE(read_value(*parse("9223372036854775808"), frame));
  std::uint64_t take = 0;
  EXPECT_TRUE(read_value(*parse("18446744073709551615"), take));
  EXPECT_EQ(take, UINT64_MAX);

  // Too small and too large are treated differently: 1e-60 quietly becomes 0 as a float, but 1e39
  // is refused, being above the float limit of about 3.4e38. The same 1e39 reads well as a double.
  // The row with the long run of zeros shows that digits and exponent are judged together.
  const struct {
    const char* text;
    float f32;
    const char* f32_message;
    const char* f64_message;
  } float_cases[] = {
      {"120", 120.0f, "", ""},
      {"0.8", 0.8f, "", ""},
      {"-1.5E+2", -150.0f, "", ""},
      {"1e-60", 0.0f, "", ""},
      {"-1e-400", -0.0f, "", ""},
      {"3.4028235e38", 3.4028235e38f, "", ""},
      {"1e39", 0.0f, "number out of range at line 1 column 1", ""},
      {"-1e39", 0.0f, "number out of range at line 1 column 1", ""},
      {"0.0000000000000000000000000000000000000000000001e85", 0.0f, "number out of range at line 1 column 1",
       ""},
      {"1e309", 0.0f, "number out of range at line 1 column 1", "number out of range at line 1 column 1"},
      {"1e99999999999999999999", 0.0f, "number out of range at line 1 column 1",
       "number out of range at line 1 column 1"},
      {"true", 0.0f, "expected a number at line 1 column 1", "expected a number at line 1 column 1"},
  };
  for (const auto& c : float_cases) {
    float f = 0.0f;
    auto s32 = read_value(*parse(c.text), f);
    EXPECT_EQ(s32 ? std::string() : s32.error(), c.f32_message) << c.text;
    if (s32) {
      EXPECT_EQ(f, c.f32) << c.text;
      // -0.0f and 0.0f compare as equal, so the sign needs a check of its own to show that an
      // underflow keeps it.
      EXPECT_EQ(std::signbit(f), std::signbit(c.f32)) << c.text;
    }
    double d = 0.0;
    auto s64 = read_value(*parse(c.text), d);
    EXPECT_EQ(s64 ? std::string() : s64.error(), c.f64_message) << c.text;
  }
}

// An integer never equals a number written with a fraction or exponent, but 1.0 and 1e0 share form
// and value and so are equal.
TEST(JsonValues, NumbersCompareByFormAndValue) {
  EXPECT_EQ(*parse("1"), Value::integer(1));
  EXPECT_EQ(*parse("-0"), Value::integer(0));
  EXPECT_NE(*parse("1"), *parse("1.0"));
  EXPECT_EQ(*parse("1.0"), *parse("1e0"));
  EXPECT_EQ(*parse("[0.5]"), Value::array({Value::fraction(0.5)}));
  EXPECT_TRUE(Value::fraction(NAN).is_null());
}

struct Pair {
  std::uint32_t first = 0;
  std::string label;
  bool on = true;
};

// Lives in the namespace of Pair so that the generic readers for lists and optionals find it by
// argument-dependent lookup.
Status read_value(const Value& v, Pair& out) {
  // The order matters twice: the indices below refer to it, and a record given as an array lists
  // its values in it.
  static constexpr std::string_view keys[] = {"first", "label", "on"};
  auto fields = Fields::of(v, keys);
  if (!fields) return fail(fields.error());
  if (auto s = fields->require(0, out.first); !s) return s;
  if (auto s = fields->require(1, out.label); !s) return s;
  // This field may be absent, and then the default of true stays.
  return fields->read(2, out.on);
}

// Names are matched by case, so First is merely an unknown field and first is missing. Unknown
// fields are skipped, even when repeated, but a known one may come only once. An array may end
// early if just optional fields are left out, and may not run past the last field.
TEST(JsonFields, RecordsReadFromObjectsOrArrays) {
  const struct {
    const char* text;
    const char* message;  // empty: reads as first 3, label "x", on false
  } cases[] = {
      {"{\"label\": \"x\", \"first\": 3, \"on\": false}", ""},
      {"{\"first\": 3, \"label\": \"x\", \"on\": false, \"other\": {\"deep\": [1]}, \"other\": 2}", ""},
      {"[3, \"x\", false]", ""},
      {"{\"first\": 3, \"label\": \"x\", \"first\": 3}", "duplicate field \"first\" at line 1 column 28"},
      {"{\"First\": 3, \"label\": \"x\"}", "missing field \"first\" at line 1 column 1"},
      {"[3]", "missing field \"label\" at line 1 column 1"},
      {"[3, \"x\", false, 1]", "more values than the record's 3 fields at line 1 column 17"},
      {"\"x\"", "expected an object or an array at line 1 column 1"},
      {"[3, null, false]", "expected a string at line 1 column 5"},
  };
  for (const auto& c : cases) {
    // A new record for each case, so values from an earlier row can't satisfy the checks.
    Pair p;
    auto s = read_value(*parse(c.text), p);
    EXPECT_EQ(s ? std::string() : s.error(), c.message) << c.text;
    if (s) {
      EXPECT_EQ(p.first, 3u);
      EXPECT_EQ(p.label, "x");
      EXPECT_FALSE(p.on);
    }
  }
  std::vector<std::optional<Pair>> list;
  ASSERT_TRUE(read_value(*parse("[null, [1, \"a\"]]"), list));
  EXPECT_FALSE(list[0].has_value());
  EXPECT_TRUE(list[1]->on);

  // A caller can rule out the array form, and the message then no longer offers it.
  static constexpr std::string_view keys[] = {"type"};
  EXPECT_EQ(Fields::of(*parse("[1]"), keys, Form::object_only).error(),
            "expected an object at line 1 column 1");
}

TEST(JsonWriter, LaysOutCompactAndIndentedText) {
  auto write = [](Writer& w) {
    w.begin_object();
    w.key("a");
    w.integer(-3);
    write_f32_field(w, "f", 20000.0f);
    write_bool_field(w, "b", true);
    w.key("empty");
    w.begin_array();
    w.end_array();
    w.key("list");
    w.begin_array();
    // Control characters below 0x20 are escaped, by short names where JSON has them, but 0x7f, the
    // slash and é go out as they are.
    w.string("q\"\\\b\t\n\f\r\x01\x7f/é");
    w.begin_object();
    w.end_object();
    w.f64(NAN);
    w.end_array();
    w.end_object();
  };
  Writer compact;
  write(compact);
  EXPECT_EQ(compact.text(),
            "{\"a\":-3,\"f\":20000.0,\"b\":true,\"empty\":[],\"list\":[\"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7f/"
            "é\",{},null]}");
  // Starts one level deep, as if inside another value: with two spaces a level, members get four
  // and the closing brace two, while the opening brace gets none. Empty arrays and objects stay on
  // one line.
  Writer indented(Layout::indented, 1);
  write(indented);
  EXPECT_EQ(indented.text(),
            "{\n    \"a\": -3,\n    \"f\": 20000.0,\n    \"b\": true,\n    \"empty\": [],\n    \"list\": [\n"
            "      \"q\\\"\\\\\\b\\t\\n\\f\\r\\u0001\x7f/é\",\n      {},\n      null\n    ]\n  }");
}

TEST(JsonWriter, ValuesWrittenAndReadBackAreEqual) {
  // The repeated key and the 23-digit integer, too large for 64 bits, must both survive, so
  // members can't be merged by name nor digits passed through a number type.
  const char* text = "{\"k\":[1,1.0,-2.5e-7,\"s\",true,null,{\"k\":{}},[]],\"k\":12345678901234567890123}";
  auto v = parse(text);
  ASSERT_TRUE(v.has_value());
  Writer w;
  w.value(*v);
  EXPECT_EQ(w.text(), text);
  EXPECT_EQ(*parse(w.text()), *v);
}

}  // namespace
}  // namespace vantrel::base::json
