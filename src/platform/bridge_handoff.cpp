/*
 * Hands the bridge's url and token over as one JSON object, either in a file under the runtime
 * folder or through an open descriptor, and holds a lock that lets one launch run at a time. The
 * lock and the file share one folder, which own_private_folder makes or checks before either is
 * opened. Take the lock before writing the file: write_bridge_file removes whatever file it finds,
 * which without the lock could belong to a launch still running.
 */
#include "platform/bridge_handoff.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/file_io.hpp"
#include "base/json_writer.hpp"
#include "base/posix_file.hpp"

namespace vantrel::platform {
namespace {

constexpr std::string_view folder_name = "app.vantrel.recorder";
constexpr std::string_view file_name = "bridge.json";
constexpr std::string_view lock_name = "studio.lock";

// Makes one level only, so the parent must exist. A folder that is already there is accepted, then
// checked: lstat doesn't follow a symbolic link, so a link to a folder fails the S_ISDIR test. A
// folder of this user with other permissions, such as 0755, is set back to 0700.
base::Status own_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::fail("couldn't make " + folder.string() + ": " + base::system_error_text(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    return base::fail("couldn't read " + folder.string() + ": " + base::system_error_text(errno));
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return base::fail(folder.string() + " isn't a folder of this user");
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return base::fail("couldn't protect " + folder.string() + ": " + base::system_error_text(errno));
  }
  return {};
}

}  // namespace

std::string bridge_handoff_json(std::string_view url, std::string_view token) {
  base::json::Writer w;
  w.begin_object();
  w.key("url");
  w.string(url);
  w.key("token");
  w.string(token);
  w.end_object();
  return w.take();
}

base::Result<std::filesystem::path> runtime_folder() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  // A variable that is set but empty counts as unset; it would otherwise give a path relative to
  // the working directory.
  if (value == nullptr || *value == '\0') return base::fail("XDG_RUNTIME_DIR isn't set");
  return std::filesystem::path(value);
}

// The lock lies on the open descriptor and not in the file's presence, so a file left behind by an
// ended process blocks nothing. LOCK_NB makes a second launch fail at once with `running_already`
// instead of waiting. A second call in the same process fails too, because it opens the file anew.
base::Status hold_launch_lock(const std::filesystem::path& runtime_folder) {
  const auto folder = runtime_folder / folder_name;
  if (auto made = own_private_folder(folder); !made) return base::fail(made.error());
  const auto file = folder / lock_name;
  // Close-on-exec: a program the studio starts must not hold the lock on.
  base::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return base::fail("couldn't lock " + file.string() + ": " + base::system_error_text(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return base::fail(std::string(running_already));
    return base::fail("couldn't lock " + file.string() + ": " + base::system_error_text(errno));
  }
  // Held by the open descriptor, which the process keeps to its end.
  (void)fd.release();
  return {};
}

// Removes the file only when its text is exactly what this url and token give, so one written by
// another launch stays. Failures aren't reported.
void remove_bridge_file(const std::filesystem::path& file, std::string_view url, std::string_view token) {
  const std::string ours = bridge_handoff_json(url, token);
  auto text = base::read_file_capped(file, ours.size());
  if (text && *text == ours) ::unlink(file.c_str());
}

base::Result<std::filesystem::path> write_bridge_file(const std::filesystem::path& runtime_folder,
                                                      std::string_view url, std::string_view token) {
  const auto folder = runtime_folder / folder_name;
  if (auto made = own_private_folder(folder); !made) return base::fail(made.error());
  const auto file = folder / file_name;
  // A file left by a launch that didn't end cleanly; a new one replaces it.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return base::fail("couldn't replace " + file.string() + ": " + base::system_error_text(errno));
  }
  // O_EXCL makes the open fail if anything has taken the name since the unlink. The file is
  // therefore always a new one, and 0600 applies to it; open ignores the mode for a file that
  // exists.
  base::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return base::fail("couldn't write " + file.string() + ": " + base::system_error_text(errno));
  const std::string text = bridge_handoff_json(url, token);
  if (const int error = base::write_all(fd.get(), text); error != 0) {
    ::unlink(file.c_str());
    return base::fail("couldn't write " + file.string() + ": " + base::system_error_text(error));
  }
  // Some file systems report a failed write only at close, so the path is returned only after
  // close succeeds.
  if (const int error = fd.close(); error != 0) {
    ::unlink(file.c_str());
    return base::fail("couldn't write " + file.string() + ": " + base::system_error_text(error));
  }
  return file;
}

// Takes `fd` over: the caller must not use or close it afterwards, whatever the result. The
// closing newline is sent here only; the file's text has none.
base::Status write_bridge_fd(int fd, std::string_view url, std::string_view token) {
  base::UniqueFd owned(fd);
  const std::string text = bridge_handoff_json(url, token) + "\n";
  if (const int error = base::write_all(owned.get(), text); error != 0) {
    return base::fail("couldn't hand the bridge's address over: " + base::system_error_text(error));
  }
  if (const int error = owned.close(); error != 0) {
    return base::fail("couldn't hand the bridge's address over: " + base::system_error_text(error));
  }
  return {};
}

}  // namespace vantrel::platform
