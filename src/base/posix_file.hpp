#pragma once
// Thin owners of POSIX file descriptors: a descriptor
// closed when its owner goes, whole writes that survive short writes and
// interruptions, and a 64 KiB write buffer in front of a descriptor.
#include <fcntl.h>
#include <unistd.h>

#include <sys/types.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes the descriptor; answers 0 or the errno of a failed close.
  int close() {
    if (fd_ < 0) return 0;
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }
  void reset() { (void)close(); }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Writes every byte at the descriptor's position; answers 0 or the errno.
inline int write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

inline int write_all(int fd, std::string_view bytes) {
  return write_all(fd, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Writes every byte at an offset without moving the descriptor's position.
inline int pwrite_all(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

// Reads up to `size` bytes at an offset; answers the count read (short only
// at the end of the file) or -errno.
inline ssize_t pread_full(int fd, std::uint8_t* data, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Flushes a file to stable storage; answers 0 or the errno.
inline int sync_file(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// A 64 KiB buffer in front of a descriptor that it does not own.
class BufferedWriter {
 public:
  static constexpr std::size_t capacity = 64 * 1024;

  explicit BufferedWriter(int fd) : fd_(fd) { buffer_.reserve(capacity); }

  // Answers 0 or the errno of the write that failed.
  int write(const std::uint8_t* data, std::size_t size) {
    if (buffer_.size() + size > capacity) {
      if (const int error = flush()) return error;
      if (size >= capacity) return write_all(fd_, data, size);
    }
    buffer_.insert(buffer_.end(), data, data + size);
    return 0;
  }

  // Writes out what the buffer holds.
  int flush() {
    const int error = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return error;
  }

 private:
  int fd_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace vantrel::base
