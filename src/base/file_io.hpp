#pragma once
// Whole-file reads with a size cap, and whole-file writes that replace a
// file atomically: the bytes go to a temporary file beside it, which is then
// renamed over it, so a reader sees the old file or the new one, never half.
#include <fcntl.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/posix_file.hpp"

namespace vantrel::base {

enum class Durability : std::uint8_t {
  plain,    // no flush: a crash may lose the new file, never the old one half-replaced
  flushed,  // the file is flushed before the rename and its folder after it
};

struct WriteFailure {
  enum class Step : std::uint8_t {
    write,        // creating or writing the temporary file; the target is untouched
    rename,       // moving it over the target; the target is as it was
    sync_folder,  // flushing the folder after the rename; the new file is in place
  };
  Step step;
  std::string error;  // the system's text for the failure
};

// Writes `bytes` to `temporary` (removing whatever had that name; a symbolic
// link there is removed, never followed), then renames it to `target`,
// replacing it. A temporary file whose write or rename failed stays.
std::expected<void, WriteFailure> write_file_atomically(const std::filesystem::path& target,
                                                        const std::filesystem::path& temporary,
                                                        std::string_view bytes,
                                                        Durability durability = Durability::plain);

// Flushes a folder's entries to stable storage, so that a file just made or
// renamed in it keeps its name after a power cut; an empty path is the
// current folder. Answers 0 or the errno.
int sync_folder(const std::filesystem::path& folder);

struct ReadFailure {
  enum class Kind : std::uint8_t { unreadable, too_large };
  Kind kind;
  std::string error;  // the system's text for an unreadable file
};

// Opens a file that came from outside (a project, a take, a preset, an
// import source) for reading, or with `access` O_RDWR, and keeps it only when
// it is a regular file, a link followed to what it names. A FIFO or a device
// is opened without blocking and refused ("Not a regular file", a folder "Is
// a directory"), so it can never hang the caller; the descriptor it gives
// back blocks again as usual.
std::expected<UniqueFd, ReadFailure> open_regular_file(const std::filesystem::path& path,
                                                       int access = O_RDONLY);

// The whole regular file (as open_regular_file opens it), refused when it
// holds more than `max_bytes` bytes.
std::expected<std::string, ReadFailure> read_file_capped(const std::filesystem::path& path,
                                                         std::uint64_t max_bytes);

// The system's text for an error number.
std::string system_error_text(int error);

}  // namespace vantrel::base
