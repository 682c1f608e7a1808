#include "base/rename_no_replace.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace vantrel::base {
namespace {

int system_rename_no_replace(const char* from, const char* to) {
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int system_rename(const char* from, const char* to) { return ::rename(from, to); }

int system_lstat(const char* path, struct stat* seen) { return ::lstat(path, seen); }

}  // namespace

const RenameCalls& system_rename_calls() {
  static constexpr RenameCalls calls{system_rename_no_replace, system_rename, system_lstat};
  return calls;
}

int rename_no_replace(const char* from, const char* to, const RenameCalls& calls) {
  if (calls.rename_no_replace(from, to) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // Between the look and the rename another writer could take the name; a
  // file system without the flag offers nothing better.
  struct stat seen {};
  if (calls.lstat(to, &seen) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return calls.rename(from, to) == 0 ? 0 : errno;
}

}  // namespace vantrel::base
