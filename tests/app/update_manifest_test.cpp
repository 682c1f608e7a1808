/*
 * Feeds JSON texts to the manifest parser and date texts to the date parser, and checks both what
 * they accept and how they refuse. A manifest is taken whole or not at all: one bad field gives an
 * error and no partial result.
 */
#include "app/update_manifest.hpp"

#include <gtest/gtest.h>

namespace vantrel::app {
namespace {

TEST(UpdateManifest, ReadsVersionNotesDateAndPackages) {
  const auto manifest = parse_update_manifest(R"({"version": "0.2.0", "notes": "Faster.",
    "date": "2025-03-05T10:00:00Z",
    "platforms": {"windows-x86_64": {"url": "https://a/w", "signature": "w"},
                  "linux-x86_64": {"url": "https://a/l", "signature": "l"}}})")
                            .value();
  EXPECT_EQ(manifest.version, "0.2.0");
  EXPECT_EQ(manifest.parsed_version.minor, 2u);
  EXPECT_EQ(manifest.notes, "Faster.");
  ASSERT_TRUE(manifest.date.has_value());
  EXPECT_EQ(manifest.date->day, 5u);
  ASSERT_NE(manifest.package_for("linux-x86_64"), nullptr);
  EXPECT_EQ(manifest.package_for("linux-x86_64")->url, "https://a/l");
  // A platform that isn't listed gives a null pointer, so callers must check before using the
  // package.
  EXPECT_EQ(manifest.package_for("linux-aarch64"), nullptr);

  // Notes given as null and a date left out both read as no value. An empty platforms object is
  // accepted, though leaving platforms out is refused below.
  const auto bare = parse_update_manifest(R"({"version": "1.0.0", "notes": null, "platforms": {}})").value();
  EXPECT_FALSE(bare.notes.has_value());
  EXPECT_FALSE(bare.date.has_value());
}

TEST(UpdateManifest, RefusesWhatIsNotAManifest) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A null message means that just the common prefix is checked. The first text is 12 characters
  // long, so its error points at column 13, just past the end. The last one repeats a platform
  // name, which is refused rather than letting one entry win.
  const Case cases[] = {
      {"{\"version\": ", "the update manifest isn't valid: unexpected end of the text at line 1 column 13"},
      {"[]", nullptr},
      {R"({"platforms": {}})",
       "the update manifest isn't valid: missing field \"version\" at line 1 column 1"},
      {R"({"version": "0.2", "platforms": {}})", nullptr},
      {R"({"version": "0.2.0"})", nullptr},
      {R"({"version": "0.2.0", "date": "2025-02-30", "platforms": {}})", nullptr},
      {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://a"}}})", nullptr},
      {R"({"version": "0.2.0", "platforms": {"a": {"url": "u", "signature": "s"}, "a": {"url": "u", "signature": "s"}}})",
       nullptr},
  };
  for (const Case& c : cases) {
    const auto manifest = parse_update_manifest(c.text);
    // Stops the test here, since error() is read next and needs a failed result.
    ASSERT_FALSE(manifest.has_value()) << c.text;
    EXPECT_TRUE(manifest.error().starts_with("the update manifest isn't valid: ")) << manifest.error();
    if (c.message != nullptr) {
      EXPECT_EQ(manifest.error(), c.message);
    }
  }
}

// The time is checked for form, but just the calendar date is kept.
TEST(UpdateManifest, TakesTheCalendarDateOfADateOrADateAndTime) {
  struct Case {
    const char* text;
    std::uint32_t year, month, day;
  };
  // Either T or a space may come before the time, fractions of a second are allowed, and 29
  // February passes in 2024, a leap year.
  const Case good[] = {{"2025-03-05", 2025, 3, 5},
                       {"2031-12-09T23:59:59Z", 2031, 12, 9},
                       {"2024-02-29T10:00:00.125+01:00", 2024, 2, 29},
                       {"2025-03-05 08:00:00-05:00", 2025, 3, 5}};
  for (const Case& c : good) {
    const auto date = parse_manifest_date(c.text);
    ASSERT_TRUE(date.has_value()) << c.text;
    EXPECT_EQ(date->year, c.year);
    EXPECT_EQ(date->month, c.month);
    EXPECT_EQ(date->day, c.day);
  }
  // Month and day need two digits and must exist in the calendar. A time needs a valid hour and a
  // zone, and a decimal point needs digits after it.
  for (const char* bad :
       {"", "2025-3-5", "2025-02-29", "2025-13-01", "2025-00-10", "2025-03-05T", "2025-03-05T25:00:00Z",
        "2025-03-05T10:00:00", "2025-03-05T10:00:00.Z", "yesterday"}) {
    EXPECT_FALSE(parse_manifest_date(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vantrel::app
