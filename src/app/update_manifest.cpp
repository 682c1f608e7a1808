/*
 * Turns the manifest's JSON text into an UpdateManifest, or into one message saying where reading
 * stopped. parse_update_manifest parses the text and passes the tree to read_manifest, which reads
 * the fields, parses the version and date, and uses read_value for each platform's package.
 * Reading ends at the first error, and a half-filled manifest is not returned. The date helpers
 * check fixed positions in the text and depend on the order of their tests.
 */
#include "app/update_manifest.hpp"

#include <fmt/format.h>

#include "base/json_reader.hpp"

namespace vantrel::app {
namespace {

namespace json = base::json;

// Reads exactly `count` digits and checks the length first, so callers may pass a position past
// the end. On failure `out` may hold a partial number.
bool digits_at(std::string_view s, std::size_t at, std::size_t count, std::uint32_t& out) {
  if (at + count > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + static_cast<std::uint32_t>(s[i] - '0');
  }
  return true;
}

// `month` must be 1 to 12, since it indexes the table. 2024 and 2000 are leap years, 1900 is not.
std::uint32_t days_in_month(std::uint32_t year, std::uint32_t month) {
  static constexpr std::uint32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// "hh:mm:ss", an optional fraction, then "Z" or an offset "+hh:mm".
bool is_time(std::string_view s) {
  std::uint32_t hour = 0, minute = 0, second = 0;
  // The length test comes before s[2] and s[5] are read, and || stops at the first failure. Second
  // 60 is allowed for a leap second.
  if (!digits_at(s, 0, 2, hour) || s.size() < 8 || s[2] != ':' || !digits_at(s, 3, 2, minute) ||
      s[5] != ':' || !digits_at(s, 6, 2, second) || hour > 23 || minute > 59 || second > 60) {
    return false;
  }
  std::size_t at = 8;
  if (at < s.size() && s[at] == '.') {
    // At least one digit must follow the point. In "10:00:00.5+01:00" `start` is 9, `at` stops at
    // 10 and the zone is "+01:00".
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  const std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") return true;
  std::uint32_t zone_hour = 0, zone_minute = 0;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits_at(zone, 1, 2, zone_hour) &&
         zone[3] == ':' && digits_at(zone, 4, 2, zone_minute) && zone_hour <= 23 && zone_minute <= 59;
}

struct PackageRecord {
  ManifestPackage package;
};

// The numbers given to `require` are positions in `keys`, so the two must change together;
// read_manifest works the same way.
base::Status read_value(const json::Value& v, PackageRecord& out) {
  static constexpr std::string_view keys[] = {"url", "signature"};
  auto fields = json::Fields::of(v, keys, json::Form::object_only);
  if (!fields) return base::fail(fields.error());
  if (auto s = fields->require(0, out.package.url); !s) return s;
  return fields->require(1, out.package.signature);
}

base::Status read_manifest(const json::Value& v, UpdateManifest& out) {
  static constexpr std::string_view keys[] = {"version", "notes", "date", "platforms"};
  auto fields = json::Fields::of(v, keys, json::Form::object_only);
  if (!fields) return base::fail(fields.error());
  if (auto s = fields->require(0, out.version); !s) return s;
  auto version = parse_semantic_version(out.version);
  // find(0) can be dereferenced because `require` has already succeeded for this field.
  if (!version) return json::fail_at(fields->find(0)->position(), version.error());
  out.parsed_version = std::move(*version);
  if (auto s = fields->read(1, out.notes); !s) return s;
  std::optional<std::string> date;
  if (auto s = fields->read(2, date); !s) return s;
  // A missing date is fine, but one that is present and unreadable fails the whole manifest.
  if (date) {
    out.date = parse_manifest_date(*date);
    if (!out.date) return json::fail_at(fields->find(2)->position(), "expected a date such as 2025-03-05");
  }
  const json::Value* platforms = fields->find(3);
  if (platforms == nullptr) return json::fail_at(v.position(), "missing field \"platforms\"");
  if (!platforms->is_object()) return json::fail_at(platforms->position(), "expected an object");
  for (const json::Member& member : platforms->members()) {
    // Searches the entries added so far, so a repeated name is refused instead of being hidden
    // behind the first.
    if (out.package_for(member.key) != nullptr) {
      return json::fail_at(member.key_position, fmt::format("duplicate platform \"{}\"", member.key));
    }
    PackageRecord record;
    if (auto s = read_value(member.value, record); !s) return s;
    out.platforms.emplace_back(member.key, std::move(record.package));
  }
  return {};
}

}  // namespace

// The pointer refers into `platforms` and is valid only while the manifest lives and that vector
// is unchanged.
const ManifestPackage* UpdateManifest::package_for(std::string_view platform) const {
  for (const auto& [name, package] : platforms) {
    if (name == platform) return &package;
  }
  return nullptr;
}

base::Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  auto value = json::parse(text);
  UpdateManifest manifest;
  // Syntax errors and field errors meet here, so both get the same prefix below.
  base::Status read = value ? read_manifest(*value, manifest) : base::Status(base::fail(value.error()));
  if (!read) return base::fail(fmt::format("the update manifest isn't valid: {}", read.error()));
  return manifest;
}

std::optional<CalendarDate> parse_manifest_date(std::string_view text) {
  CalendarDate date;
  // The month is checked before days_in_month uses it as an index. "2023-02-29" fails at the last
  // test, as 29 > 28.
  if (!digits_at(text, 0, 4, date.year) || text.size() < 10 || text[4] != '-' ||
      !digits_at(text, 5, 2, date.month) || text[7] != '-' || !digits_at(text, 8, 2, date.day) ||
      date.month < 1 || date.month > 12 || date.day < 1 || date.day > days_in_month(date.year, date.month)) {
    return std::nullopt;
  }
  if (text.size() == 10) return date;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  // The time is checked and then dropped: no offset is applied, so the date stays as written.
  if (!is_time(text.substr(11))) return std::nullopt;
  return date;
}

}  // namespace vantrel::app
