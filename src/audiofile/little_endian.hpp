/*
 * Moves 16- and 32-bit unsigned values to and from memory one byte at a time by shifting, so
 * neither the host's byte order nor the pointer's alignment matters; the caller provides two or
 * four accessible bytes.
 */
#pragma once
// Little-endian fields of the RIFF layouts the audio files use.
#include <cstdint>

namespace vantrel::audiofile {

inline void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::uint16_t get_u16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

inline std::uint32_t get_u32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

}  // namespace vantrel::audiofile
