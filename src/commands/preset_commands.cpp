/*
 * Joins the preset library to the user's presets folder, which is looked up again on each call.
 */
#include "commands/preset_commands.hpp"

#include "app/app_folders.hpp"
#include "tone/library.hpp"
#include "tone/preset_resolution.hpp"
#include "tone/user_presets.hpp"

namespace vantrel::commands {

base::Result<tone::Preset> save_preset_command(const platform::Desktop& desktop, tone::Preset preset) {
  // The resolved form is only a test and is dropped; the preset itself is what gets saved.
  if (auto resolved = tone::resolve_preset(preset); !resolved) return base::fail(resolved.error());
  auto folder = app::presets_dir(desktop);
  if (!folder) return base::fail(folder.error());
  return tone::save_user_preset(*folder, std::move(preset));
}

base::Status delete_preset_command(const platform::Desktop& desktop, std::string_view id) {
  auto folder = app::presets_dir(desktop);
  if (!folder) return base::fail(folder.error());
  return tone::delete_user_preset(*folder, id);
}

base::Result<std::string> library_command(const platform::Desktop& desktop) {
  // A failed folder lookup isn't returned here but handed to `library_view` as it is.
  return tone::library_to_json(tone::library_view(app::presets_dir(desktop)));
}

}  // namespace vantrel::commands
