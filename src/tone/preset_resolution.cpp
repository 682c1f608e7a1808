#include "tone/preset_resolution.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace vantrel::tone {

namespace {

// A JSON number's text as a 64-bit float; out-of-range texts become an
// infinity or zero, as the nearest value would.
double number_value(const std::string& text) {
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value unset here; strtod gives the overflow or underflow
    // result, and the text (a JSON number) has no locale-dependent characters but the point.
    return std::strtod(std::string(text.data(), end).c_str(), nullptr);
  }
  return error == std::errc() ? value : 0.0;
}

// Held to [lo, hi]; infinities land on the bounds. NaN never reaches here.
float held(double value, float lo, float hi) {
  return static_cast<float>(std::fmax(static_cast<double>(lo), std::fmin(static_cast<double>(hi), value)));
}

// A knob's target value for position v (0 to 1), in double so that huge or
// infinite ends give no spurious overflow. The ends are exact at 0 and 1;
// a result that is still not a number (opposite infinities) gives nullopt.
std::optional<double> knob_value(float from, float to, double v) {
  if (v == 0.0) return from;
  if (v == 1.0) return to;
  double f = from;
  double t = to;
  double result = f + (t - f) * v;
  // One infinite end: the difference is infinite too, and the sum has no value;
  // the weighted form gives that end's infinity.
  if (std::isnan(result)) result = f * (1.0 - v) + t * v;
  if (std::isnan(result)) return std::nullopt;
  return result;
}

base::Status apply_setting(std::size_t i, const KindDef& kind, const std::string& key,
                           const base::json::Value& value, BlockValues& block) {
  if (auto param = find_param(kind, key)) {
    if (!value.is_number())
      return base::fail(fmt::format("block {} ({}): {} isn't a number", i, kind.name, key));
    const ParamDef& def = kind.params[*param];
    // Nearest 32-bit float first (a huge number becomes an infinity), then the range.
    float nearest = static_cast<float>(number_value(value.text()));
    block.values[*param] = held(nearest, def.min, def.max);
    return {};
  }
  if (auto choice = find_choice(kind, key)) {
    static const std::string empty;
    const std::string& text = value.is_string() ? value.text() : empty;
    auto option = find_option(kind.choices[*choice], text);
    if (!option) return base::fail(fmt::format("block {} ({}): {} can't be \"{}\"", i, kind.name, key, text));
    block.choices[*choice] = *option;
    return {};
  }
  return base::fail(fmt::format("block {} ({}): no setting called {}", i, kind.name, key));
}

base::Result<BlockValues> resolve_block(std::size_t i, const BlockSpec& spec) {
  BlockKind kind_index = block_kind_of(spec.type);
  if (kind_index == NO_BLOCK_KIND)
    return base::fail(fmt::format("block {}: no block called \"{}\"", i, spec.type));
  const KindDef& kind = BLOCK_KINDS[kind_index];

  BlockValues block;
  block.kind = kind_index;
  block.on = spec.on;
  block.values.reserve(kind.params.size());
  for (const ParamDef& p : kind.params) block.values.push_back(p.default_value);
  block.choices.assign(kind.choices.size(), 0);

  for (const auto& [key, value] : spec.settings) {
    if (auto applied = apply_setting(i, kind, key, value, block); !applied)
      return base::fail(applied.error());
  }
  return block;
}

bool is_knob_name(std::string_view name) {
  for (std::string_view known : KNOB_NAMES) {
    if (known == name) return true;
  }
  return false;
}

base::Status apply_knob(const std::string& name, const Knob& knob, std::vector<BlockValues>& blocks) {
  if (!is_knob_name(name)) return base::fail(fmt::format("no knob called {}", name));
  // NaN counts as 0: a knob that isn't a number turns nothing up.
  double position =
      std::isnan(knob.value) ? 0.0 : std::fmax(0.0, std::fmin(10.0, static_cast<double>(knob.value)));
  double v = position / 10.0;
  for (const Target& target : knob.targets) {
    if (target.block >= blocks.size())
      return base::fail(fmt::format("the {} knob turns block {}, which isn't there", name, target.block));
    BlockValues& block = blocks[target.block];
    const KindDef& kind = BLOCK_KINDS[block.kind];
    auto param = find_param(kind, target.param);
    if (!param)
      return base::fail(
          fmt::format("the {} knob turns {}'s {}, which it hasn't", name, kind.name, target.param));
    const ParamDef& def = kind.params[*param];
    if (!def.live)
      return base::fail(fmt::format("the {} knob turns {}'s {}, which can't change while the sound plays",
                                    name, kind.name, target.param));
    // Opposite infinite ends have no value in between: the parameter keeps its default.
    double value = knob_value(target.from, target.to, v).value_or(def.default_value);
    block.values[*param] = held(value, def.min, def.max);
  }
  return {};
}

}  // namespace

base::Result<ChainSpec> resolve_preset(const Preset& preset) {
  ChainSpec spec;
  spec.blocks.reserve(preset.blocks.size());
  for (std::size_t i = 0; i < preset.blocks.size(); ++i) {
    auto block = resolve_block(i, preset.blocks[i]);
    if (!block) return base::fail(block.error());
    spec.blocks.push_back(std::move(*block));
  }
  // The map holds the knobs in byte order of their names, the order they apply in.
  for (const auto& [name, knob] : preset.knobs) {
    if (auto applied = apply_knob(name, knob, spec.blocks); !applied) return base::fail(applied.error());
  }
  // A level that isn't a number plays at 0 dB rather than at a bound.
  spec.level = std::isnan(preset.level) ? 0.0f : held(preset.level, -48.0f, 24.0f);
  return spec;
}

bool preset_resolves(const Preset& preset) { return resolve_preset(preset).has_value(); }

bool same_block_values(std::span<const BlockValues> a, std::span<const BlockValues> b, std::size_t count) {
  if (count > a.size() || count > b.size()) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

std::string track_preset_message(const std::string& track_name, const std::string& message) {
  return fmt::format("{}: {}", track_name, message);
}

}  // namespace vantrel::tone
