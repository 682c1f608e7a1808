#pragma once
// A preset: one whole amp-and-effects sound. The same records serve the
// factory set, the user's preset files and the sounds a project's guitar
// tracks carry. Plain values with owned fields; a copy is a deep copy.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_value.hpp"

namespace vantrel::tone {

// One block of a preset's chain.
struct BlockSpec {
  std::string type;                  // the block's kind by name
  bool on = true;                    // the block is switched on
  std::optional<std::string> label;  // the block's own name for the page
  // Every other key of the block: a parameter's number or a choice's option,
  // kept as read so it is written back in the same form.
  std::map<std::string, base::json::Value> settings;

  friend bool operator==(const BlockSpec&, const BlockSpec&) = default;
};

// One setting turned by a knob.
struct Target {
  std::size_t block = 0;  // position of the block in the preset's `blocks`
  std::string param;      // a parameter of that block's kind
  float from = 0.0f;      // the value at knob 0
  float to = 0.0f;        // the value at knob 10

  friend bool operator==(const Target&, const Target&) = default;
};

struct Knob {
  float value = 0.0f;  // 0 to 10
  std::vector<Target> targets;

  friend bool operator==(const Knob&, const Knob&) = default;
};

struct Preset {
  std::string id;
  std::string name;
  std::string family;  // the `id` of its Family
  std::string note;    // one line describing the sound
  std::string input;   // "mic" or "di"
  float level = 0.0f;  // output level in dB
  std::vector<BlockSpec> blocks;
  std::map<std::string, Knob> knobs;  // by knob name
  std::optional<std::string> base;    // the id of the preset this one was made from
  bool user = false;                  // one of the user's own presets

  friend bool operator==(const Preset&, const Preset&) = default;
};

// A group of factory presets as the page offers them.
struct Family {
  std::string id;
  std::string name;
  std::string blurb;
  std::string input;
  std::string default_preset;  // JSON key "default": the preset picked with the family

  friend bool operator==(const Family&, const Family&) = default;
};

// The form of the factory set.
struct File {
  std::vector<Family> families;
  std::vector<Preset> presets;

  friend bool operator==(const File&, const File&) = default;
};

}  // namespace vantrel::tone
