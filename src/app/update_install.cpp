/*
 * Swaps the program's file for new bytes and starts the result in the same process. The new
 * content is built in a temporary file in the program's own folder and renamed over the old one,
 * so the program's path holds either the old file or the complete new one. The path and arguments
 * for the restart come from /proc and are best read before the swap.
 */
#include "app/update_install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cerrno>

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/posix_file.hpp"

namespace vantrel::app {
namespace {

constexpr std::uint64_t max_arguments_bytes = 1 << 20;

std::string error_text() { return base::system_error_text(errno); }

// A bare name such as "vantrel" has an empty parent path, which stands for the current folder.
std::filesystem::path folder_of(const std::filesystem::path& program) {
  const auto folder = program.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// A new file beside the program, made with O_EXCL under a name of its own.
base::Result<std::pair<base::UniqueFd, std::string>> new_file_beside(const std::filesystem::path& program) {
  // For a program called "vantrel" the pattern is ".vantrel.update-XXXXXX". Staying in the same
  // folder keeps the later rename within one file system, which rename requires.
  std::string name =
      (folder_of(program) / fmt::format(".{}.update-XXXXXX", program.filename().string())).string();
  base::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) {
    return base::fail(fmt::format(
        "the program's folder {} can't be written to ({}); update this copy the way it was installed",
        folder_of(program).string(), error_text()));
  }
  return std::pair{std::move(fd), std::move(name)};
}

// Every descriptor from 3 on is closed when the new program starts.
void close_descriptors_on_exec() {
  // Descriptors are only marked, not closed, so they stay usable in this process if execv fails.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    // "." and ".." become 0 here and are skipped along with the standard three.
    const int fd = ::atoi(entry->d_name);
    if (fd >= 3) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);  // its own descriptor was close-on-exec already, and goes now
}

}  // namespace

base::Result<std::filesystem::path> running_program() {
  std::error_code error;
  // Once the running file has been renamed over, Linux gives this link's target with " (deleted)"
  // added, so the path has to be taken before replace_program.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return base::fail(fmt::format("couldn't find the running program: {}", error.message()));
  return path;
}

base::Result<std::vector<std::string>> running_arguments() {
  auto text = base::read_file_capped("/proc/self/cmdline", max_arguments_bytes);
  if (!text) return base::fail(fmt::format("couldn't read the program's arguments: {}", text.error().error));
  std::vector<std::string> arguments;
  std::string_view rest = *text;
  // Each argument ends in a NUL: "a\0\0b\0" gives "a", "" and "b". The last NUL leaves `rest`
  // empty, so no extra argument is added.
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return arguments;
}

// Tries the same file creation that replace_program starts with, rather than judging permission
// bits, then removes the file again.
base::Status check_program_folder(const std::filesystem::path& program) {
  auto file = new_file_beside(program);
  if (!file) return base::fail(file.error());
  ::unlink(file->second.c_str());
  return {};
}

base::Status replace_program(const std::filesystem::path& program, std::string_view bytes) {
  struct stat old {};
  if (::stat(program.c_str(), &old) != 0) {
    return base::fail(fmt::format("couldn't read {}: {}", program.string(), error_text()));
  }
  auto file = new_file_beside(program);
  if (!file) return base::fail(file.error());
  auto& [fd, name] = *file;
  // Callers pass errno as an argument, so its value is taken before unlink can change it.
  const auto failed = [&name](std::string_view step, int error) {
    ::unlink(name.c_str());
    return base::fail(fmt::format("couldn't {} {}: {}", step, name, base::system_error_text(error)));
  };
  // mkostemp creates the file with mode 0600, which couldn't be executed. The mask keeps the
  // permission bits and drops set-user-id, set-group-id and sticky: 0100755 gives 0755.
  if (::fchmod(fd.get(), old.st_mode & 0777) != 0) return failed("set the mode of", errno);
  if (const int error = base::write_all(fd.get(), bytes)) return failed("write", error);
  // Flushed before the rename, so that a crash can't leave the program's name on a file whose
  // content never reached the disk.
  if (const int error = base::sync_file(fd.get())) return failed("flush", error);
  if (const int error = fd.close()) return failed("write", error);
  if (::rename(name.c_str(), program.c_str()) != 0) return failed("move into place", errno);
  base::UniqueFd folder(::open(folder_of(program).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) (void)base::sync_file(folder.get());  // the new program is in place either way
  return {};
}

base::Status restart_program(const std::filesystem::path& program,
                             const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // execv doesn't change the strings; the const_cast only fits its older signature. The pointers
  // stay valid because `arguments` outlives the call.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(program.c_str()));
  argv.push_back(nullptr);
  close_descriptors_on_exec();
  ::execv(program.c_str(), argv.data());
  return base::fail(fmt::format("couldn't start {}: {}", program.string(), error_text()));
}

}  // namespace vantrel::app
