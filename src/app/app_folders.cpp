/*
 * Builds paths by joining fixed names onto folders the desktop reports, and hands a failed lookup
 * back to the caller.
 */
#include "app/app_folders.hpp"

namespace vantrel::app {
namespace {

// Shared by the data and log paths, so a new value moves both away from files already written.
constexpr const char* identifier = "app.vantrel.recorder";

}  // namespace

base::Result<std::filesystem::path> app_data_folder(const platform::Desktop& desktop) {
  auto data = desktop.data_folder();
  if (!data) return data;
  return *data / identifier;
}

base::Result<std::filesystem::path> presets_dir(const platform::Desktop& desktop) {
  auto data = app_data_folder(desktop);
  if (!data) return data;
  return *data / "presets";
}

base::Result<std::filesystem::path> log_folder(const platform::Desktop& desktop) {
  auto state = desktop.state_folder();
  if (!state) return state;
  return *state / identifier / "logs";
}

base::Result<std::filesystem::path> library_folder(const platform::Desktop& desktop) {
  auto music = desktop.music_folder();
  // A failed Music lookup is dropped here; only the home lookup's failure reaches the caller.
  if (music) return *music / "Vantrel";
  auto home = desktop.home_folder();
  if (!home) return home;
  return *home / "Vantrel";
}

}  // namespace vantrel::app
