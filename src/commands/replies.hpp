#pragma once
// The JSON records that commands answer with and events carry: compact,
// every key every time in the order below, an absent value as null, a float
// that isn't finite as null.
#include <cstdint>
#include <optional>
#include <string>

#include "app/audio_replies.hpp"
#include "base/json_writer.hpp"
#include "model/score_timing.hpp"

namespace vantrel::commands {

using base::json::Writer;

struct About {
  std::string version;
  std::optional<std::string> logFolder;  // as displayed; none when the log didn't start
  std::string bin{app::trash_name};      // where a clean-up moves the takes no region uses
};

struct UpdateProgress {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
};

// {"start","beats","number","scoreIndex","reprise","metre","bpm"}
void write_grid_bar(Writer& w, const model::GridBar& bar);
// {"bars","end","beat","metre"}
std::string score_grid_json(const model::ScoreGrid& grid);
// {"version","logFolder","bin"}
std::string about_json(const About& about);
// {"done","total"}
std::string update_progress_json(const UpdateProgress& progress);

// Field writers for records.
void write_text_field(Writer& w, std::string_view key, std::string_view value);
void write_optional_text_field(Writer& w, std::string_view key, const std::optional<std::string>& value);
void write_u64_field(Writer& w, std::string_view key, std::uint64_t value);
void write_optional_u64_field(Writer& w, std::string_view key, std::optional<std::uint64_t> value);
void write_i64_field(Writer& w, std::string_view key, std::int64_t value);
void write_f64_field(Writer& w, std::string_view key, double value);
void write_optional_f64_field(Writer& w, std::string_view key, std::optional<double> value);

}  // namespace vantrel::commands
