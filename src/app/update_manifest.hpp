#pragma once
// The release manifest that the update endpoint serves, one JSON object:
//
//   {"version": "0.2.0",
//    "notes": "What changed.",                       (optional)
//    "date": "2025-03-05T10:00:00Z",                 (optional: a date, or a date and time)
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
//
// `signature` is the base64 of the package's whole minisign signature file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/semantic_version.hpp"
#include "base/result.hpp"

namespace vantrel::app {

// The platform name of this build's packages.
inline constexpr std::string_view update_platform = "linux-x86_64";

struct CalendarDate {
  std::uint32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
};

struct ManifestPackage {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  std::string version;  // as the manifest writes it
  SemanticVersion parsed_version;
  std::optional<std::string> notes;
  std::optional<CalendarDate> date;
  std::vector<std::pair<std::string, ManifestPackage>> platforms;

  // The package for a platform, or nullptr when the manifest has none.
  const ManifestPackage* package_for(std::string_view platform) const;
};

// Reads the whole manifest; "the update manifest isn't valid: {why}" when it
// can't be read.
base::Result<UpdateManifest> parse_update_manifest(std::string_view text);

// The calendar date of "YYYY-MM-DD", or of a date and time in the internet's
// form ("2025-03-05T10:00:00Z", "2025-03-05T10:00:00.5+01:00"), as written.
std::optional<CalendarDate> parse_manifest_date(std::string_view text);

}  // namespace vantrel::app
