#pragma once
// Digests and their text forms, from libsodium.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::platform {

// The SHA-256 digest of the bytes.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// RFC 4648 base64url (A-Z, a-z, 0-9, '-', '_') without padding.
std::string base64url(std::span<const std::uint8_t> bytes);

}  // namespace vantrel::platform
