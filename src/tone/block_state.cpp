/*
 * Gives the block kinds one common interface by switching on which alternative a block's variant
 * holds. build_block checks the raw values against the kind's parameter table and wraps the state
 * that the kind's own builder returns; process_block and the two setters then pass samples and
 * live changes to that state. The variant's index doubles as the kind, so the order of
 * BlockVariant must match the kinds constants and BLOCK_KINDS.
 */
#include "tone/block_state.hpp"

#include <array>
#include <cmath>

#include "tone/amp_block.hpp"
#include "tone/body_block.hpp"
#include "tone/cabinet_block.hpp"
#include "tone/delay_block.hpp"
#include "tone/drive_block.hpp"
#include "tone/eq_block.hpp"
#include "tone/reverb_block.hpp"

namespace vantrel::tone {

// These members are defined here because unique_ptr needs the complete state types to destroy
// them, and the header only forward-declares those. After a move the old block keeps its index,
// but a heap-held kind's pointer is null, so it needs a new state before it is processed again.
BlockState::BlockState(BlockVariant s) : state(std::move(s)) {}
BlockState::BlockState(BlockState&&) noexcept = default;
BlockState& BlockState::operator=(BlockState&&) noexcept = default;
BlockState::~BlockState() = default;

namespace {

// The most parameters any kind has (the EQ's nine).
constexpr std::size_t max_params = 9;

using Values = std::array<float, max_params>;

// The kind's values, each checked, with defaults for any not given.
Values checked_values(BlockKind kind, std::span<const float> given) {
  // Slots past the kind's parameters stay 0, so a builder can read its fixed positions however few
  // values the caller gave.
  Values values{};
  const auto params = BLOCK_KINDS[kind].params;
  for (std::size_t p = 0; p < params.size() && p < max_params; ++p) {
    values[p] = p < given.size() ? block_value(kind, p, given[p]) : params[p].default_value;
  }
  return values;
}

// Moves a finished state to the heap and stores its pointer at index Kind; a state type that does
// not belong at that index fails to compile.
template <std::size_t Kind, typename State>
BlockVariant owned(State state) {
  return BlockVariant(std::in_place_index<Kind>, std::make_unique<State>(std::move(state)));
}

}  // namespace

float block_value(BlockKind kind, std::size_t position, float value) noexcept {
  if (kind >= BLOCK_KINDS.size()) return value;
  const auto params = BLOCK_KINDS[kind].params;
  // Without this, size() - 1 below would wrap round for a kind with no parameters.
  if (params.empty()) return value;
  const ParamDef& param = params[position < params.size() ? position : params.size() - 1];
  if (std::isnan(value)) return param.default_value;
  return std::fmin(std::fmax(value, param.min), param.max);
}

BlockState build_block(BlockKind kind, std::span<const float> given, std::span<const std::size_t> choices,
                       double rate) {
  if (kind >= BLOCK_KINDS.size()) return BlockState(BlockVariant(std::in_place_index<9>));
  const Values values = checked_values(kind, given);
  switch (kind) {
    case kinds::gate:
      return BlockState(BlockVariant(std::in_place_index<kinds::gate>, build_gate(values, rate)));
    case kinds::compressor:
      return BlockState(BlockVariant(std::in_place_index<kinds::compressor>, build_compressor(values, rate)));
    case kinds::drive:
      return BlockState(owned<kinds::drive>(build_drive(values, rate)));
    case kinds::amp:
      return BlockState(owned<kinds::amp>(build_amp(values, choices.empty() ? 0 : choices[0], rate)));
    case kinds::cabinet:
      return BlockState(owned<kinds::cabinet>(build_cabinet(rate)));
    case kinds::eq:
      return BlockState(owned<kinds::eq>(build_eq(values, rate)));
    case kinds::body:
      return BlockState(owned<kinds::body>(build_body(values, rate)));
    case kinds::delay:
      return BlockState(owned<kinds::delay>(build_delay(values, rate)));
    // Kinds outside the table have returned above, which leaves the reverb; a new kind without its
    // own case would be built as a reverb.
    default:
      return BlockState(owned<kinds::reverb>(build_reverb(values, choices, rate)));
  }
}

void process_block(ToneBlock& block, std::span<float> samples) noexcept {
  BlockVariant& state = block.state.state;
  // The held index, not block.kind, picks the branch, so each std::get matches and cannot throw
  // inside this noexcept function. The block's on and fade are not applied here.
  switch (state.index()) {
    case kinds::gate:
      process_gate(std::get<kinds::gate>(state), samples);
      break;
    case kinds::compressor:
      process_compressor(std::get<kinds::compressor>(state), samples);
      break;
    case kinds::drive:
      process_drive(*std::get<kinds::drive>(state), samples);
      break;
    case kinds::amp:
      process_amp(*std::get<kinds::amp>(state), samples);
      break;
    case kinds::cabinet:
      process_cabinet_block(*std::get<kinds::cabinet>(state), samples);
      break;
    case kinds::eq:
      process_eq(*std::get<kinds::eq>(state), samples);
      break;
    case kinds::body:
      process_body(*std::get<kinds::body>(state), samples);
      break;
    case kinds::delay:
      process_delay(*std::get<kinds::delay>(state), samples);
      break;
    case kinds::reverb:
      process_reverb(*std::get<kinds::reverb>(state), samples);
      break;
    default:
      break;
  }
}

void set_block_param(ToneBlock& block, std::size_t position, float value) noexcept {
  // NaN has to leave here, because block_value would turn it into the default and so reset the
  // parameter.
  if (std::isnan(value)) return;
  BlockVariant& state = block.state.state;
  const auto kind = static_cast<BlockKind>(state.index());
  // A position past the end is held to the last parameter's range but reaches the setter
  // unchanged, so a setter must treat it as its last parameter too.
  const float v = block_value(kind, position, value);
  switch (state.index()) {
    case kinds::gate:
      set_gate_param(std::get<kinds::gate>(state), position, v);
      break;
    case kinds::compressor:
      set_compressor_param(std::get<kinds::compressor>(state), position, v);
      break;
    case kinds::drive:
      set_drive_param(*std::get<kinds::drive>(state), position, v);
      break;
    case kinds::amp:
      set_amp_param(*std::get<kinds::amp>(state), position, v);
      break;
    case kinds::eq:
      set_eq_param(*std::get<kinds::eq>(state), position, v);
      break;
    case kinds::body:
      set_body_param(*std::get<kinds::body>(state), position, v);
      break;
    case kinds::delay:
      set_delay_param(*std::get<kinds::delay>(state), position, v);
      break;
    case kinds::reverb:
      set_reverb_param(*std::get<kinds::reverb>(state), position, v);
      break;
    default:
      break;
  }
}

void set_block_input_target(ToneBlock& block, float target) noexcept {
  BlockVariant& state = block.state.state;
  switch (state.index()) {
    case kinds::delay:
      std::get<kinds::delay>(state)->input_target = target;
      break;
    case kinds::reverb:
      std::get<kinds::reverb>(state)->input_target = target;
      break;
    default:
      break;
  }
}

}  // namespace vantrel::tone
