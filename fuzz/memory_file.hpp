#pragma once
// Fuzz input as a file in memory, reached by its descriptor or by a path like
// any other file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/file_io.hpp"
#include "base/posix_file.hpp"

namespace vantrel::fuzzing {

struct MemoryFile {
  MemoryFile(const std::uint8_t* data, std::size_t size) : fd(::memfd_create("fuzz", 0)) {
    if (fd < 0) std::abort();
    if (base::write_all(fd, std::string_view(reinterpret_cast<const char*>(data), size)) != 0) std::abort();
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~MemoryFile() { ::close(fd); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd;
  std::string path;
};

}  // namespace vantrel::fuzzing
