#include "platform/desktop.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <expected>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/posix_file.hpp"
#include "base/rename_no_replace.hpp"
#include "base/text.hpp"

extern char** environ;

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
using base::fail;
using base::Result;

std::error_code last_error() { return {errno, std::generic_category()}; }

// An environment value that names an absolute folder; relative values are
// not valid there and count as unset.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

Result<fs::path> find_home() {
  if (auto home = absolute_env("HOME")) return *home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return fail("couldn't find the home folder");
}

Result<fs::path> base_folder(const char* variable, const char* under_home) {
  if (auto folder = absolute_env(variable)) return *folder;
  auto home = find_home();
  if (!home) return home;
  return *home / under_home;
}

// The value of one assignment in user-dirs.dirs: a double-quoted text that
// starts with $HOME or '/', with backslash escapes.
std::optional<fs::path> user_dir_value(std::string_view text, const fs::path& home) {
  if (text.size() < 2 || text.front() != '"') return std::nullopt;
  std::string value;
  std::size_t i = 1;
  for (; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    value.push_back(text[i]);
  }
  if (i == text.size()) return std::nullopt;
  fs::path folder;
  if (value.starts_with("$HOME")) {
    std::string rest = value.substr(5);
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    folder = rest.empty() ? home : home / rest;
  } else if (value.starts_with('/')) {
    folder = value;
  } else {
    return std::nullopt;
  }
  return folder.lexically_normal();
}

Result<fs::path> find_music() {
  auto home = find_home();
  if (!home) return home;
  auto config = base_folder("XDG_CONFIG_HOME", ".config");
  if (!config) return config;
  constexpr std::uint64_t cap = 64 * 1024;  // far beyond any real user-dirs file
  const auto text = base::read_file_capped(*config / "user-dirs.dirs", cap);
  if (!text) return fail("the desktop names no Music folder");
  std::optional<fs::path> music;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view view = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    constexpr std::string_view key = "XDG_MUSIC_DIR=";
    if (!view.starts_with(key)) continue;
    if (auto value = user_dir_value(view.substr(key.size()), *home)) music = *value;  // the last one wins
  }
  // A user folder set to the home folder itself is switched off.
  if (!music || *music == home->lexically_normal()) return fail("the desktop names no Music folder");
  return *music;
}

std::error_code make_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return last_error();
}

// Makes a Trash folder with mode 0700 unless it is there, then checks that it
// is a real folder of this user's: on a disk others use, anyone may have made
// that name first, as a link or a folder of their own.
std::error_code make_own_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  struct stat seen {};
  if (::lstat(folder.c_str(), &seen) != 0) return last_error();
  if (!S_ISDIR(seen.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if (seen.st_uid != ::getuid()) return std::make_error_code(std::errc::operation_not_permitted);
  return {};
}

std::error_code make_own_trash(const fs::path& trash) {
  for (const fs::path& folder : {trash, trash / "files", trash / "info"}) {
    if (auto error = make_own_folder(folder)) return error;
  }
  return {};
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

constexpr std::string_view info_ending = ".trashinfo";
// The longest name in files/ whose info file's name still fits.
constexpr std::size_t longest_trashed_name = base::max_file_name_bytes - info_ending.size();

// The trashed file's name: its own, then "stem.2.ext", "stem.3.ext" and so
// on, the stem cut short where the name would leave no room for the info
// file's ending (the info file keeps the whole name).
std::string trashed_name(const fs::path& file, int n) {
  std::string stem = file.stem().string();
  std::string extension = file.extension().string();
  const std::string number = n == 1 ? std::string() : fmt::format(".{}", n);
  if (extension.size() + number.size() >= longest_trashed_name) {  // an "extension" that is most of the name
    stem += extension;
    extension.clear();
  }
  const std::size_t room = longest_trashed_name - number.size() - extension.size();
  return fmt::format("{}{}{}", base::utf8_prefix(stem, room), number, extension);
}

// The file system a folder lies on, or will once it is made: that of its
// nearest folder that is there.
std::optional<dev_t> file_system_of(fs::path folder) {
  for (;;) {
    struct stat seen {};
    if (::stat(folder.c_str(), &seen) == 0) return seen.st_dev;
    if (!folder.has_relative_path()) return std::nullopt;
    folder = folder.parent_path();
  }
}

// The top of the file system that `folder` (a path without links) lies on:
// the last folder up from it on the same device.
fs::path top_folder(const fs::path& folder, dev_t device) {
  fs::path top = folder;
  while (top.has_relative_path()) {
    const fs::path up = top.parent_path();
    struct stat seen {};
    if (::stat(up.c_str(), &seen) != 0 || seen.st_dev != device) break;
    top = up;
  }
  return top;
}

// The Trash at the top of another file system: $top/.Trash/$uid where the
// administrator made $top/.Trash a real folder with the sticky bit, else
// $top/.Trash-$uid, the user's own.
std::expected<fs::path, std::error_code> top_trash(const fs::path& top) {
  const std::string uid = std::to_string(::getuid());
  const fs::path shared = top / ".Trash";
  struct stat seen {};
  if (::lstat(shared.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode) && (seen.st_mode & S_ISVTX) != 0) {
    if (!make_own_trash(shared / uid)) return shared / uid;
  }
  const fs::path own = top / (".Trash-" + uid);
  if (auto error = make_own_trash(own)) return std::unexpected(error);
  return own;
}

// Moves the file into files/ of a Trash that is there, with its info file
// giving `original` (the Path= value, before encoding).
std::error_code move_into_trash(const fs::path& trash, const fs::path& file, const std::string& original) {
  const std::string info_text =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", trash_path_encoding(original), deletion_date());
  constexpr int tries = 10000;
  for (int n = 1; n <= tries; ++n) {
    const std::string name = trashed_name(file, n);
    const fs::path info = trash / "info" / (name + std::string(info_ending));
    // The info file is made first and with O_EXCL: it claims the name, so
    // two trashings never pick the same one.
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return last_error();
    }
    std::error_code written(base::write_all(fd, info_text), std::generic_category());
    if (::close(fd) != 0 && !written) written = last_error();
    if (written) {
      ::unlink(info.c_str());
      return written;
    }
    const int moved = base::rename_no_replace(file.c_str(), (trash / "files" / name).c_str());
    if (moved == 0) return {};
    ::unlink(info.c_str());
    if (moved != EEXIST) return {moved, std::generic_category()};
  }
  return std::make_error_code(std::errc::file_exists);
}

// Starts `program` with one argument and no shell.
std::expected<pid_t, std::error_code> spawn(const char* program, const std::string& argument) {
  std::vector<char> arg0(program, program + std::strlen(program) + 1);
  std::vector<char> arg1(argument.begin(), argument.end());
  arg1.push_back('\0');
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  const int error = posix_spawnp(&child, program, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));
  return child;
}

// The launcher may outlive the call (some desktops keep it until the
// browser closes); a detached waiter reaps it so no zombie stays behind.
void reap_later(pid_t child) {
  try {
    std::thread([child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
  }
}

std::error_code launch(const char* program, const std::string& argument) {
  auto child = spawn(program, argument);
  if (!child) return child.error();
  reap_later(*child);
  return {};
}

// How long a launch waits to hear from the launcher. xdg-open answers at
// once when it can open nothing (no desktop, no handler); one still running
// by then has started the program it hands over to, and may wait for it.
constexpr auto launcher_answer_within = std::chrono::seconds(2);

// Like `launch`, and also gives the launcher's failure when it ends with one
// within its time.
std::error_code launch_and_hear(const char* program, const std::string& argument) {
  auto child = spawn(program, argument);
  if (!child) return child.error();
  const auto deadline = std::chrono::steady_clock::now() + launcher_answer_within;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t ended = ::waitpid(*child, &status, WNOHANG);
    if (ended == *child) {
      if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == 0) return {};
        return {WEXITSTATUS(status), launcher_category()};
      }
      return {128 + WTERMSIG(status), launcher_category()};
    }
    if (ended < 0 && errno != EINTR) return {};  // reaped elsewhere: nothing to hear
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reap_later(*child);
  return {};
}

class SystemDesktop final : public Desktop {
 public:
  Result<fs::path> home_folder() const override { return find_home(); }
  Result<fs::path> music_folder() const override { return find_music(); }
  Result<fs::path> data_folder() const override { return base_folder("XDG_DATA_HOME", ".local/share"); }
  Result<fs::path> state_folder() const override { return base_folder("XDG_STATE_HOME", ".local/state"); }

  std::error_code trash(const fs::path& file) override {
    auto data = data_folder();
    if (!data) return std::make_error_code(std::errc::no_such_file_or_directory);
    return move_to_trash(*data / "Trash", file);
  }

  std::error_code open_folder(const fs::path& folder) override {
    std::error_code ec;
    const fs::path whole = fs::absolute(folder, ec);
    if (ec) return ec;
    return launch("xdg-open", whole.string());
  }

  std::error_code open_url(const std::string& address) override {
    // An address that looks like an option would be taken as one.
    if (address.empty() || address.front() == '-') return std::make_error_code(std::errc::invalid_argument);
    return launch_and_hear("xdg-open", address);
  }

  std::error_code random_bytes(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<Desktop> make_system_desktop() { return std::make_shared<SystemDesktop>(); }

const std::error_category& launcher_category() {
  class LauncherCategory final : public std::error_category {
   public:
    const char* name() const noexcept override { return "launcher"; }
    std::string message(int status) const override {
      return fmt::format("the launcher ended with status {}", status);
    }
  };
  static const LauncherCategory category;
  return category;
}

std::string trash_path_encoding(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~' || byte == '/';
    if (plain) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::error_code move_to_trash(const fs::path& home_trash, const fs::path& given) {
  std::error_code ec;
  const fs::path file = fs::absolute(given, ec);
  if (ec) return ec;
  struct stat seen {};
  if (::lstat(file.c_str(), &seen) != 0) return last_error();

  const fs::path home = fs::absolute(home_trash, ec);
  if (ec) return ec;
  if (file_system_of(home) == seen.st_dev) {
    fs::create_directories(home.parent_path(), ec);
    if (ec) return ec;
    for (const fs::path& folder : {home, home / "files", home / "info"}) {
      if (auto made = make_private_folder(folder)) return made;
    }
    return move_into_trash(home, file, file.string());
  }

  // Another file system: its own Trash at its top, never a copy into the
  // home Trash. The folder's links are resolved first, so the top is the
  // file system's and Path= is the file's place under it.
  const fs::path folder = fs::canonical(file.parent_path(), ec);
  if (ec) return ec;
  const fs::path top = top_folder(folder, seen.st_dev);
  const auto trash = top_trash(top);
  if (!trash) return trash.error();
  return move_into_trash(*trash, file, (folder / file.filename()).lexically_relative(top).string());
}

}  // namespace vantrel::platform
