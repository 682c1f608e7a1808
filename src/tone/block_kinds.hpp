#pragma once
// The nine kinds of effect block, their parameters and choices, and the five
// knob names: the vocabulary presets, resolution, the chain and the page share.
// Constant data: no allocation, no start-up work, readable from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vantrel::tone {

// A row of BLOCK_KINDS, by index (0 to 8); NO_BLOCK_KIND answers a failed lookup.
using BlockKind = std::uint8_t;
inline constexpr BlockKind NO_BLOCK_KIND = 255;

// The kinds by their row, for code that handles one kind in particular.
namespace kinds {
inline constexpr BlockKind gate = 0;
inline constexpr BlockKind compressor = 1;
inline constexpr BlockKind drive = 2;
inline constexpr BlockKind amp = 3;
inline constexpr BlockKind cabinet = 4;
inline constexpr BlockKind eq = 5;
inline constexpr BlockKind body = 6;
inline constexpr BlockKind delay = 7;
inline constexpr BlockKind reverb = 8;
}  // namespace kinds

// One numeric parameter of a kind.
struct ParamDef {
  std::string_view name;   // the setting's key in a preset block and a knob target's `param`
  std::string_view label;  // as the user sees it
  std::string_view unit;   // display unit; may be empty
  float min;
  float max;
  float default_value;  // the value when a preset leaves the parameter out
  bool log;             // the control runs on a logarithmic scale (min is above 0)
  bool live;            // may change while the sound plays
};

// One allowed value of a choice.
struct OptionDef {
  std::string_view value;
  std::string_view label;
};

// One choice of a kind; option 0 is the default.
struct ChoiceDef {
  std::string_view name;
  std::string_view label;
  std::span<const OptionDef> options;
};

// One row of BLOCK_KINDS.
struct KindDef {
  std::string_view name;  // the block type as presets write it
  std::string_view label;
  std::span<const ParamDef> params;
  std::span<const ChoiceDef> choices;  // empty for most kinds
};

// The kind named exactly `name` (no trimming, no case folding), or NO_BLOCK_KIND.
BlockKind block_kind_of(std::string_view name) noexcept;

// The position of the parameter named exactly `name` among the kind's parameters.
std::optional<std::size_t> find_param(const KindDef& kind, std::string_view name) noexcept;

// The position of the choice named exactly `name` among the kind's choices.
std::optional<std::size_t> find_choice(const KindDef& kind, std::string_view name) noexcept;

// The position of the option whose value is exactly `value`.
std::optional<std::size_t> find_option(const ChoiceDef& choice, std::string_view value) noexcept;

// BLOCK_KINDS and KNOB_NAMES, defined below.

// ---------------------------------------------------------------------------
// The table.

namespace table {

inline constexpr ParamDef GATE_PARAMS[] = {
    {"threshold", "Threshold", "dB", -90.0f, -20.0f, -60.0f, false, true},
    {"release", "Release", "ms", 10.0f, 500.0f, 80.0f, true, true},
};

inline constexpr ParamDef COMPRESSOR_PARAMS[] = {
    {"threshold", "Threshold", "dB", -60.0f, 0.0f, -24.0f, false, true},
    {"ratio", "Ratio", ":1", 1.0f, 20.0f, 3.0f, true, true},
    {"attack", "Attack", "ms", 0.1f, 100.0f, 10.0f, true, true},
    {"release", "Release", "ms", 10.0f, 1000.0f, 150.0f, true, true},
    {"makeup", "Make-up", "dB", 0.0f, 24.0f, 0.0f, false, true},
};

inline constexpr ParamDef DRIVE_PARAMS[] = {
    {"drive", "Drive", "%", 0.0f, 1.0f, 0.3f, false, true},
    {"tone", "Tone", "%", 0.0f, 1.0f, 0.5f, false, true},
    {"level", "Level", "dB", -24.0f, 12.0f, 0.0f, false, true},
    {"tight", "Tight", "Hz", 100.0f, 1500.0f, 720.0f, true, true},
};

inline constexpr ParamDef AMP_PARAMS[] = {
    {"gain", "Gain", "dB", -24.0f, 36.0f, 0.0f, false, true},
    {"bass", "Bass", "dB", -12.0f, 12.0f, 0.0f, false, true},
    {"mid", "Mid", "dB", -12.0f, 12.0f, 0.0f, false, true},
    {"treble", "Treble", "dB", -12.0f, 12.0f, 0.0f, false, true},
    {"level", "Level", "dB", -24.0f, 12.0f, 0.0f, false, true},
};

inline constexpr OptionDef AMP_MODELS[] = {
    {"clean", "Clean"},        {"crunch", "Crunch"},       {"crunchLead", "Crunch lead"},
    {"highGain", "High gain"}, {"lead", "High gain lead"}, {"bass", "Bass"},
};

inline constexpr ChoiceDef AMP_CHOICES[] = {
    {"model", "Model", AMP_MODELS},
};

inline constexpr ParamDef EQ_PARAMS[] = {
    {"lowCut", "Low cut", "Hz", 20.0f, 500.0f, 20.0f, true, true},
    {"bassFreq", "Bass at", "Hz", 40.0f, 400.0f, 120.0f, true, true},
    {"bass", "Bass", "dB", -12.0f, 12.0f, 0.0f, false, true},
    {"midFreq", "Mid at", "Hz", 150.0f, 5000.0f, 800.0f, true, true},
    {"mid", "Mid", "dB", -15.0f, 15.0f, 0.0f, false, true},
    {"midQ", "Mid width (Q)", "", 0.3f, 8.0f, 1.0f, true, true},
    {"trebleFreq", "Treble at", "Hz", 1500.0f, 12000.0f, 5000.0f, true, true},
    {"treble", "Treble", "dB", -12.0f, 12.0f, 0.0f, false, true},
    {"highCut", "High cut", "Hz", 2000.0f, 20000.0f, 20000.0f, true, true},
};

inline constexpr ParamDef BODY_PARAMS[] = {
    {"amount", "Amount", "%", 0.0f, 2.0f, 1.0f, false, true},
};

inline constexpr ParamDef DELAY_PARAMS[] = {
    {"time", "Time", "ms", 20.0f, 1500.0f, 350.0f, true, true},
    {"feedback", "Feedback", "%", 0.0f, 0.9f, 0.3f, false, true},
    {"mix", "Mix", "%", 0.0f, 1.0f, 0.2f, false, true},
    {"tone", "Tone", "Hz", 1000.0f, 12000.0f, 4000.0f, true, true},
};

// The decay shapes the synthesised impulse, so changing it needs a new chain.
inline constexpr ParamDef REVERB_PARAMS[] = {
    {"decay", "Decay", "s", 0.2f, 6.0f, 1.2f, true, false},
    {"mix", "Mix", "%", 0.0f, 1.0f, 0.2f, false, true},
};

inline constexpr OptionDef REVERB_KINDS[] = {
    {"room", "Room"},
    {"plate", "Plate"},
    {"hall", "Hall"},
    {"spring", "Spring"},
};

inline constexpr ChoiceDef REVERB_CHOICES[] = {
    {"kind", "Kind", REVERB_KINDS},
};

}  // namespace table

inline constexpr std::array<KindDef, 9> BLOCK_KINDS = {{
    {"gate", "Gate", table::GATE_PARAMS, {}},
    {"compressor", "Compressor", table::COMPRESSOR_PARAMS, {}},
    {"drive", "Drive", table::DRIVE_PARAMS, {}},
    {"amp", "Amp", table::AMP_PARAMS, table::AMP_CHOICES},
    {"cabinet", "Cabinet", {}, {}},
    {"eq", "EQ", table::EQ_PARAMS, {}},
    {"body", "Body", table::BODY_PARAMS, {}},
    {"delay", "Delay", table::DELAY_PARAMS, {}},
    {"reverb", "Reverb", table::REVERB_PARAMS, table::REVERB_CHOICES},
}};

// The knobs a preset may carry, in the order the page shows them.
inline constexpr std::array<std::string_view, 5> KNOB_NAMES = {"gain", "bass", "mid", "treble", "space"};

}  // namespace vantrel::tone
