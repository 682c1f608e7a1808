#pragma once
// The records and words that commands read from the page: the project and
// its parts, the score, the preset and its parts, the export format and the
// device choice ("struct Config").
// The same records as the project and preset files hold, read with the same
// keys, defaults and required keys, object or array form, but with the
// messages of the command boundary (argument_values.hpp).
#include "app/audio_replies.hpp"
#include "audiofile/export_writer.hpp"
#include "commands/argument_values.hpp"
#include "model/project.hpp"
#include "tone/preset.hpp"

namespace vantrel::commands {

base::Status from_value(const Value& v, model::Kind& out);
base::Status from_value(const Value& v, model::ScorePart& out);
base::Status from_value(const Value& v, model::Cycle& out);
base::Status from_value(const Value& v, model::Played& out);
base::Status from_value(const Value& v, model::Take& out);
base::Status from_value(const Value& v, model::Region& out);
base::Status from_value(const Value& v, model::Track& out);
base::Status from_value(const Value& v, model::Measure& out);
base::Status from_value(const Value& v, model::Section& out);
base::Status from_value(const Value& v, model::Score& out);
base::Status from_value(const Value& v, model::Project& out);
base::Status from_value(const Value& v, tone::Target& out);
base::Status from_value(const Value& v, tone::Knob& out);
base::Status from_value(const Value& v, tone::BlockSpec& out);
base::Status from_value(const Value& v, tone::Preset& out);
base::Status from_value(const Value& v, audiofile::Format& out);
base::Status from_value(const Value& v, app::SoundConfig& out);

// The list, optional and map readers.

template <typename T>
base::Status from_value(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto s = from_value(v, value); !s) return s;
  out = std::move(value);
  return {};
}

template <typename T>
base::Status from_value(const Value& v, std::vector<T>& out) {
  if (!v.is_array()) return base::fail(invalid_type(v, "a sequence"));
  out.clear();
  out.reserve(v.items().size());
  for (const Value& item : v.items()) {
    T value{};
    if (auto s = from_value(item, value); !s) return s;
    out.push_back(std::move(value));
  }
  return {};
}

template <typename T>
base::Status from_value(const Value& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return base::fail(invalid_type(v, "a map"));
  out.clear();
  for (const auto* member : sorted_members(v)) {
    T value{};
    if (auto s = from_value(member->value, value); !s) return s;
    out.insert_or_assign(member->key, std::move(value));
  }
  return {};
}

base::Result<model::Project> project_from_value(const Value& v);
base::Result<model::Score> score_from_value(const Value& v);
base::Result<tone::Preset> preset_from_value(const Value& v);
base::Result<audiofile::Format> format_from_value(const Value& v);
base::Result<app::SoundConfig> config_from_value(const Value& v);

}  // namespace vantrel::commands
