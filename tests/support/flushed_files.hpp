#pragma once
// Which files and folders this test program flushed to stable storage: the
// program's own fsync stands in front of the system's, notes the identity of
// what it flushes, and passes the call on.
#include <sys/types.h>

#include <filesystem>
#include <ostream>
#include <vector>

namespace vantrel::testing {

// A file or folder as the file system knows it, whatever its name now.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  friend void PrintTo(const FileIdentity& id, std::ostream* out) { *out << id.device << ':' << id.inode; }
};

FileIdentity identity_of(const std::filesystem::path& path);

// What was flushed since the last call, in order, leaving the list empty.
std::vector<FileIdentity> take_flushed_files();

}  // namespace vantrel::testing
