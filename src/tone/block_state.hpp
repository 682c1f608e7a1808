#pragma once
// The signal state of one running block and the three operations the chain
// calls on it: build (allocates, off the audio thread), process and a live
// change of one parameter (neither allocates).
#include <cstddef>
#include <memory>
#include <span>
#include <variant>

#include "base/realtime.hpp"
#include "tone/block_kinds.hpp"
#include "tone/compressor_block.hpp"
#include "tone/gate_block.hpp"

namespace vantrel::dsp {
class CabinetConvolver;
}

namespace vantrel::tone {

struct DriveState;
struct AmpState;
struct EqState;
struct BodyState;
struct DelayState;
struct ReverbState;

// One state per kind, at the kind's index; the gate's and the compressor's
// are small and held in place, every other kind's is one heap object. The
// last alternative stands for a kind outside the table and passes its input.
using BlockVariant =
    std::variant<GateState, CompressorState, std::unique_ptr<DriveState>, std::unique_ptr<AmpState>,
                 std::unique_ptr<dsp::CabinetConvolver>, std::unique_ptr<EqState>, std::unique_ptr<BodyState>,
                 std::unique_ptr<DelayState>, std::unique_ptr<ReverbState>, std::monostate>;

class BlockState {
 public:
  explicit BlockState(BlockVariant state);
  BlockState(BlockState&&) noexcept;
  BlockState& operator=(BlockState&&) noexcept;
  ~BlockState();

  BlockVariant state;
};

// One running block of a chain.
struct ToneBlock {
  BlockState state;
  float fade = 1.0f;  // weight of the block's output against its input, 0 to 1
  BlockKind kind = NO_BLOCK_KIND;
  bool on = true;
};

// Builds the state of a block of `kind` from its values (one per parameter, in
// the kind's order) and choices (one option position per choice). A missing
// or non-numeric value takes the parameter's default and every value is held
// within its parameter's range, so no block ever sees a value it cannot take.
BlockState build_block(BlockKind kind, std::span<const float> values, std::span<const std::size_t> choices,
                       double rate);

// Processes the samples in place with the block's state (any count).
void process_block(ToneBlock& block, std::span<float> samples) noexcept VANTREL_NONBLOCKING;

// One live change of one parameter; a position past the end of the kind's
// list acts on its last parameter, a value that is not a number is ignored and
// any other is held within the parameter's range.
void set_block_param(ToneBlock& block, std::size_t position, float value) noexcept VANTREL_NONBLOCKING;

// For the delay and the reverb, which always run: the gain their input
// glides to (1 on, 0 off). Other kinds ignore it.
void set_block_input_target(ToneBlock& block, float target) noexcept VANTREL_NONBLOCKING;

// `value` as a block may take it for parameter `position` of `kind`: NaN
// becomes the default, anything else is held within the range.
float block_value(BlockKind kind, std::size_t position, float value) noexcept;

}  // namespace vantrel::tone
