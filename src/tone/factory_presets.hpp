#pragma once
// The factory set: five families and fifteen presets built into the program,
// read once on first use and shared, unchanged, until the process ends.
#include <string_view>

#include "tone/preset.hpp"

namespace vantrel::tone {

// The factory set, read from the built-in text on first use; a thread that
// needs it meanwhile waits. A text that doesn't read is a fault of the build
// and ends the program.
const File& factory_presets();

// The built-in text of the factory set (a `File` as JSON).
extern const std::string_view FACTORY_PRESETS_TEXT;

}  // namespace vantrel::tone
