#pragma once
// Sample conversions between the engine's 32-bit floats and the integer and
// float forms that audio devices take, little-endian. Integers saturate and
// not-a-number becomes 0.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/realtime.hpp"
#include "platform/pro_driver.hpp"

namespace vantrel::devices {

// x × scale in 64-bit float, clamped to the signed 32-bit range and cut
// toward zero; not-a-number gives 0.
inline std::int32_t scaled_int32(float x, double scale) noexcept VANTREL_NONBLOCKING {
  const double v = static_cast<double>(x) * scale;
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}

inline std::int16_t int16_sample(float x) noexcept VANTREL_NONBLOCKING {
  const float v = x * 32767.0f;
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::fmin(std::fmax(v, -32768.0f), 32767.0f));
}

inline void store_int16(std::byte* out, float x) noexcept VANTREL_NONBLOCKING {
  const auto v = static_cast<std::uint16_t>(int16_sample(x));
  out[0] = static_cast<std::byte>(v & 0xFF);
  out[1] = static_cast<std::byte>(v >> 8);
}

// The low three bytes of x × 8388607.
inline void store_int24(std::byte* out, float x) noexcept VANTREL_NONBLOCKING {
  const auto v = static_cast<std::uint32_t>(scaled_int32(x, 8388607.0));
  out[0] = static_cast<std::byte>(v & 0xFF);
  out[1] = static_cast<std::byte>((v >> 8) & 0xFF);
  out[2] = static_cast<std::byte>((v >> 16) & 0xFF);
}

inline void store_int32(std::byte* out, float x) noexcept VANTREL_NONBLOCKING {
  const auto v = static_cast<std::uint32_t>(scaled_int32(x, 2147483647.0));
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::byte>((v >> (8 * i)) & 0xFF);
}

inline void store_float32(std::byte* out, float x) noexcept VANTREL_NONBLOCKING {
  std::memcpy(out, &x, sizeof x);
}

inline void store_float64(std::byte* out, float x) noexcept VANTREL_NONBLOCKING {
  const double v = x;
  std::memcpy(out, &v, sizeof v);
}

inline float load_int16(const std::byte* in) noexcept VANTREL_NONBLOCKING {
  const auto v = static_cast<std::int16_t>(
      static_cast<std::uint16_t>(in[0]) | static_cast<std::uint16_t>(static_cast<std::uint16_t>(in[1]) << 8));
  return static_cast<float>(v) * 0x1p-15f;
}

// Three bytes placed in the top three bytes of a signed 32-bit value.
inline float load_int24(const std::byte* in) noexcept VANTREL_NONBLOCKING {
  const std::uint32_t u = (static_cast<std::uint32_t>(in[0]) << 8) |
                          (static_cast<std::uint32_t>(in[1]) << 16) |
                          (static_cast<std::uint32_t>(in[2]) << 24);
  return static_cast<float>(static_cast<std::int32_t>(u)) * 0x1p-31f;
}

inline float load_int32(const std::byte* in) noexcept VANTREL_NONBLOCKING {
  std::uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<std::uint32_t>(in[i]) << (8 * i);
  return static_cast<float>(static_cast<std::int32_t>(u)) * 0x1p-31f;
}

inline float load_float32(const std::byte* in) noexcept VANTREL_NONBLOCKING {
  float x;
  std::memcpy(&x, in, sizeof x);
  return x;
}

inline float load_float64(const std::byte* in) noexcept VANTREL_NONBLOCKING {
  double x;
  std::memcpy(&x, in, sizeof x);
  return static_cast<float>(x);
}

// One sample of a pro driver's buffer of the given type (a type outside the
// five is read and written as 32-bit float).
inline float load_pro_sample(std::int32_t type, const std::byte* in) noexcept VANTREL_NONBLOCKING {
  switch (type) {
    case platform::pro_int16:
      return load_int16(in);
    case platform::pro_int24:
      return load_int24(in);
    case platform::pro_int32:
      return load_int32(in);
    case platform::pro_float64:
      return load_float64(in);
    default:
      return load_float32(in);
  }
}

inline void store_pro_sample(std::int32_t type, std::byte* out, float x) noexcept VANTREL_NONBLOCKING {
  switch (type) {
    case platform::pro_int16:
      return store_int16(out, x);
    case platform::pro_int24:
      return store_int24(out, x);
    case platform::pro_int32:
      return store_int32(out, x);
    case platform::pro_float64:
      return store_float64(out, x);
    default:
      return store_float32(out, x);
  }
}

}  // namespace vantrel::devices
