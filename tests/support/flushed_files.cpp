/*
 * Defines fsync in the program itself, so a call that binds to it records the file's device and
 * inode, then runs the next fsync. One mutex guards the list, which take_flushed_files swaps for
 * an empty one.
 */
#include "support/flushed_files.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace vantrel::testing {
namespace {

std::mutex& flushed_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<FileIdentity>& flushed_list() {
  static std::vector<FileIdentity> list;
  return list;
}

}  // namespace

FileIdentity identity_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {info.st_dev, info.st_ino};
}

std::vector<FileIdentity> take_flushed_files() {
  const std::lock_guard lock(flushed_mutex());
  return std::exchange(flushed_list(), {});
}

}  // namespace vantrel::testing

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  // RTLD_NEXT skips this definition; without it the call would find itself and recurse.
  static const auto system_fsync = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    const std::lock_guard lock(vantrel::testing::flushed_mutex());
    vantrel::testing::flushed_list().push_back({info.st_dev, info.st_ino});
  }
  return system_fsync(fd);
}
