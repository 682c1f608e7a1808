#pragma once
// Version texts in the semantic versioning form, MAJOR.MINOR.PATCH with an
// optional pre-release after '-' and build metadata after '+', ordered by
// precedence: the numbers first, a pre-release before its release, build
// metadata not counted.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantrel::app {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers after '-'
  std::string build;                     // the text after '+', kept but never compared

  // Precedence; versions that differ only in build metadata are equivalent.
  friend std::weak_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion& a, const SemanticVersion& b) {
    return (a <=> b) == std::weak_ordering::equivalent;
  }
};

// Reads a whole version text; "{text} isn't a version: {why}" when it is not one.
base::Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace vantrel::app
