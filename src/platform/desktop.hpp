#pragma once
// The desktop around the studio: the user's folders, the Trash, launching the
// file manager or the browser, and random bytes. One interface; the system's
// implementation follows the freedesktop.org conventions (XDG base and user
// folders, the Trash, xdg-open), and a test double keeps everything
// inside folders of the test's own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "base/result.hpp"

namespace vantrel::platform {

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The user's home folder.
  virtual base::Result<std::filesystem::path> home_folder() const = 0;
  // The user's Music folder; a message when the desktop names none.
  virtual base::Result<std::filesystem::path> music_folder() const = 0;
  // The folder where applications keep their data (the roaming one).
  virtual base::Result<std::filesystem::path> data_folder() const = 0;
  // The folder where applications keep state that stays on this computer,
  // such as logs.
  virtual base::Result<std::filesystem::path> state_folder() const = 0;

  // Moves a file to the Trash; an empty code when it went.
  virtual std::error_code trash(const std::filesystem::path& file) = 0;
  // Opens a folder in the file manager; an empty code when the launch
  // started.
  virtual std::error_code open_folder(const std::filesystem::path& folder) = 0;
  // Opens an address in the browser; an empty code when the launch started,
  // else the system's error, or, when the launcher soon ends with a failure,
  // its status in `launcher_category()`.
  virtual std::error_code open_url(const std::string& address) = 0;

  // Fills `out` with random bytes from the system's generator.
  virtual std::error_code random_bytes(std::span<std::uint8_t> out) = 0;
};

// The desktop of the running session: reads the environment on every call.
std::shared_ptr<Desktop> make_system_desktop();

// Errors whose value is the status a launcher ended with, as a shell gives
// it: its exit status, or 128 and the number of the signal that ended it.
const std::error_category& launcher_category();

// Moves `file` to the freedesktop.org Trash: the home Trash at `home_trash`
// when the file lies on its file system, else the Trash at the top of the
// file's own file system ($top/.Trash/$uid when $top/.Trash is a real folder
// with the sticky bit, else $top/.Trash-$uid), where Path= is relative to
// the top; the file is never copied. It goes under a name of its own in
// files/, shortened where needed so its info file's name still fits, and
// info/NAME.trashinfo holds its original path (URL-encoded) and the
// deletion time. A relative `file` is taken from the current folder.
std::error_code move_to_trash(const std::filesystem::path& home_trash, const std::filesystem::path& file);

// A path as the Path= line of a .trashinfo file writes it: every byte but
// the unreserved ones and '/' as %XX.
std::string trash_path_encoding(const std::string& path);

}  // namespace vantrel::platform
