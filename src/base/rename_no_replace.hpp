#pragma once
// Renames that never replace what is at the target. The system's
// RENAME_NOREPLACE promises that at once; a file system that lacks the flag
// (some network and FUSE ones answer EINVAL) gets a look first and a plain
// rename instead.
#include <sys/stat.h>

#include <cstddef>

namespace vantrel::base {

// The longest name of one folder entry, in bytes.
inline constexpr std::size_t max_file_name_bytes = 255;

// The system calls behind a rename, each answering as the system does (0, or
// -1 with errno set), so a test can stand in for another file system.
struct RenameCalls {
  int (*rename_no_replace)(const char* from, const char* to);
  int (*rename)(const char* from, const char* to);
  int (*lstat)(const char* path, struct stat* seen);
};

// The running system's calls.
const RenameCalls& system_rename_calls();

// Renames `from` to `to` unless something is at `to`: 0, EEXIST when the
// name is taken, or the errno of the failure.
int rename_no_replace(const char* from, const char* to, const RenameCalls& calls = system_rename_calls());

}  // namespace vantrel::base
