#pragma once
// Little builders of RIFF files for the tests: chunks put together by hand,
// so a test can show exactly the layout that a reader meets.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_bytes.hpp"

namespace vantrel::testing {

class RiffBytes {
 public:
  RiffBytes& text(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  RiffBytes& u16(std::uint16_t v) { return raw(&v, 2); }
  RiffBytes& u32(std::uint32_t v) { return raw(&v, 4); }
  RiffBytes& f32(float v) { return raw(&v, 4); }
  RiffBytes& zeros(std::size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
  }
  // A format chunk of 16 bytes.
  RiffBytes& fmt(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    const std::uint16_t align = static_cast<std::uint16_t>(channels * bits / 8);
    return text("fmt ").u32(16).u16(format).u16(channels).u32(rate).u32(rate * align).u16(align).u16(bits);
  }
  RiffBytes& raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    return *this;
  }
  void save(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  std::vector<std::uint8_t> bytes;
};

// "RIFF", a size (not looked at by the readers), "WAVE".
inline RiffBytes riff_start() { return RiffBytes().text("RIFF").u32(0).text("WAVE"); }

inline std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}
inline std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint16_t v;
  std::memcpy(&v, bytes.data() + at, 2);
  return v;
}

}  // namespace vantrel::testing
