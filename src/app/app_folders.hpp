#pragma once
// The application's own folders, found through the desktop. None is created
// here: whoever first writes into one makes it.
#include <filesystem>

#include "base/result.hpp"
#include "platform/desktop.hpp"

namespace vantrel::app {

// The application's data folder: the desktop's data folder joined with the
// application's identifier "app.vantrel.recorder".
base::Result<std::filesystem::path> app_data_folder(const platform::Desktop& desktop);

// The user presets' folder: "presets" in the application's data folder.
base::Result<std::filesystem::path> presets_dir(const platform::Desktop& desktop);

// The log folder: the desktop's state folder, the identifier, then "logs".
base::Result<std::filesystem::path> log_folder(const platform::Desktop& desktop);

// The library folder: the Music folder, or the home folder when there is
// none, joined with "Vantrel"; the home folder lookup's message when neither
// is known.
base::Result<std::filesystem::path> library_folder(const platform::Desktop& desktop);

}  // namespace vantrel::app
