#pragma once
// The amplifier: six models, each an input gain, filters before the curves,
// one or two lopsided tanh stages at four times the rate, a tone stack whose
// base gains come from the model and to which the knobs add, two output
// low-passes and the level. The bass model lets its lows bypass the curves.
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/realtime.hpp"
#include "dsp/oversampler.hpp"
#include "tone/block_filter.hpp"
#include "tone/drive_block.hpp"
#include "tone/tanh32.hpp"

namespace vantrel::tone {

// The constant description of one amp model.
struct AmpModel {
  struct LowBand {
    double split_hz;
    double gain;
  };
  struct Stage {
    double gain;
    double bias;
  };
  std::optional<LowBand> low_band;  // the lows below the split bypass the curves
  std::array<Stage, 2> stage_list;
  std::size_t stage_count;
  double input_cut;
  double push_hz, push_db;
  double bass_hz, bass_db;
  double mid_hz, mid_db, mid_q;
  double treble_hz, treble_db, treble_q;
  double lowpass_hz;
  double scale;  // applied with the output level

  std::span<const Stage> stages() const { return {stage_list.data(), stage_count}; }
};

// The models in the order of the amp's `model` options.
extern const std::array<AmpModel, 6> AMP_MODEL_TABLE;

// One gain stage inside the oversampler.
struct AmpStage {
  // High-pass 30 Hz and low-pass 8000 Hz at four times the rate; every stage
  // but the first has them.
  std::optional<std::pair<BlockFilter, BlockFilter>> filters;
  float gain = 1.0f;
  float bias = 0.0f;
  float offset = 0.0f;  // tanh(bias): an input of 0 gives an output of 0
  float norm = 1.0f;    // 1 + |tanh(bias)|: the output stays within -1 .. 1

  float shape(float t) const noexcept;
};

struct AmpState {
  AmpModel model;
  std::vector<BlockFilter> pre;  // before the stages
  std::vector<AmpStage> stages;
  BlockFilter dc_cut;
  BlockFilter bass;
  BlockFilter mid;
  BlockFilter treble;
  std::array<BlockFilter, 2> lowpass;
  struct LowBand {
    std::array<BlockFilter, 2> filters;
    float gain;
  };
  std::optional<LowBand> low_band;
  dsp::Oversampler oversampler;
  float input_gain = 1.0f, input_target = 1.0f, input_glide = 0.0f;
  float level_gain = 1.0f, level_target = 1.0f, level_glide = 0.0f;
  // Runs the plain sample-by-sample form, which gives the same bits more
  // slowly: the reference the faster form is checked and measured against.
  bool reference = false;
  // Working space for one chunk: the gained input, the low band and the
  // four-times form.
  std::array<float, curve_chunk> gained{};
  std::array<float, curve_chunk> lows{};
  std::array<float, 4 * curve_chunk> oversampled{};
};

// An amp from its values (gain, bass, mid, treble, level, all dB) and its
// model's option position (above 5 counts as 5).
AmpState build_amp(std::span<const float> values, std::size_t model, double rate);

void process_amp(AmpState& amp, std::span<float> samples) noexcept VANTREL_NONBLOCKING;

// 0 gain and 4 and above (level) glide; 1 bass, 2 mid, 3 treble redesign the
// tone stack at once, the knob's value added to the model's base gain.
void set_amp_param(AmpState& amp, std::size_t position, float value) noexcept VANTREL_NONBLOCKING;

// ---------------------------------------------------------------------------

inline float AmpStage::shape(float t) const noexcept { return (tanh32(gain * t + bias) - offset) / norm; }

}  // namespace vantrel::tone
