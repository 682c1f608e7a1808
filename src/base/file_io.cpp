/*
 * Turns POSIX calls into whole-file reads and writes whose failures come back as values holding
 * the system's text. A write runs in a fixed order of create, write, optional flush, close, rename
 * and optional folder flush, and stops at the first step that fails. A read first passes through
 * open_regular_file, which settles what kind of file it has before a byte is read. Descriptors sit
 * in UniqueFd, so early returns don't leak them.
 */
#include "base/file_io.hpp"

#include "base/posix_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace vantrel::base {
namespace {

std::unexpected<WriteFailure> write_failure(WriteFailure::Step step, int error) {
  return std::unexpected(WriteFailure{step, system_error_text(error)});
}

}  // namespace

std::string system_error_text(int error) { return std::system_category().message(error); }

std::expected<void, WriteFailure> write_file_atomically(const std::filesystem::path& target,
                                                        const std::filesystem::path& temporary,
                                                        std::string_view bytes, Durability durability) {
  using Step = WriteFailure::Step;
  // A fresh file, never one reached through a link: whatever has the
  // temporary name goes first, and the new file must not exist.
  ::unlink(temporary.c_str());
  UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.get() < 0) return write_failure(Step::write, errno);
  if (const int error = write_all(file.get(), bytes)) return write_failure(Step::write, error);
  // The flush has to come before the rename: otherwise a power cut could leave the target's name
  // on a file whose data never reached the disk.
  if (durability == Durability::flushed && ::fsync(file.get()) != 0) return write_failure(Step::write, errno);
  // Released first so that the close happens here, where its error can still stop the rename, and
  // isn't repeated by the destructor.
  if (::close(file.release()) != 0) return write_failure(Step::write, errno);

  if (::rename(temporary.c_str(), target.c_str()) != 0) return write_failure(Step::rename, errno);

  if (durability == Durability::flushed) {
    if (const int error = sync_folder(target.parent_path())) return write_failure(Step::sync_folder, error);
  }
  return {};
}

int sync_folder(const std::filesystem::path& folder) {
  // A bare target such as "project.json" has an empty parent path, which open would refuse, so "."
  // stands in for it.
  const char* name = folder.empty() ? "." : folder.c_str();
  UniqueFd dir(::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return errno;
  return sync_file(dir.get());
}

std::expected<UniqueFd, ReadFailure> open_regular_file(const std::filesystem::path& path, int access) {
  const auto unreadable = [](std::string error) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::unreadable, std::move(error)});
  };
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever.
  UniqueFd file(::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) return unreadable(system_error_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return unreadable(system_error_text(errno));
  // Opening a folder read-only succeeds, so it has to be caught here; with O_RDWR the open above
  // already fails.
  if (S_ISDIR(info.st_mode)) return unreadable(system_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return unreadable("Not a regular file");
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return unreadable(system_error_text(errno));
  }
  return file;
}

std::expected<std::string, ReadFailure> read_file_capped(const std::filesystem::path& path,
                                                         std::uint64_t max_bytes) {
  auto unreadable = [](int error) {
    return std::unexpected(ReadFailure{ReadFailure::Kind::unreadable, system_error_text(error)});
  };
  auto too_large = [] { return std::unexpected(ReadFailure{ReadFailure::Kind::too_large, {}}); };

  auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const UniqueFd file = std::move(*opened);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return unreadable(errno);
  // Refuses early, before memory is reserved for the reported size.
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return too_large();

  // Read to the end, whatever the size said: the file may grow meanwhile.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unreadable(errno);
    }
    if (n == 0) break;
    // Checked before appending, so the string never exceeds the cap. With a cap of 100000, two
    // full reads of 65536 would make 131072 and are refused; exactly 100000 passes.
    if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace vantrel::base
