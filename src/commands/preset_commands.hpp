#pragma once
// The operations behind the library and preset commands.
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/desktop.hpp"
#include "tone/preset.hpp"

namespace vantrel::commands {

// Resolves the preset (nothing is written when it doesn't), then keeps it in
// the user's presets folder; the preset as saved, with its final id.
base::Result<tone::Preset> save_preset_command(const platform::Desktop& desktop, tone::Preset preset);

base::Status delete_preset_command(const platform::Desktop& desktop, std::string_view id);

// The `library` reply.
base::Result<std::string> library_command(const platform::Desktop& desktop);

}  // namespace vantrel::commands
