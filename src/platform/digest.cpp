/*
 * Computes SHA-256 digests and base64url text through libsodium, each function first making sure
 * the library is initialised, so callers need no setup call.
 */
#include "platform/digest.hpp"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

namespace vantrel::platform {
namespace {

void start_sodium() {
  static std::once_flag started;
  std::call_once(started, [] {
    if (sodium_init() < 0) std::abort();
  });
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  start_sodium();
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

std::string base64url(std::span<const std::uint8_t> bytes) {
  start_sodium();
  constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  // The encoded length includes a closing zero: 32 bytes need 44 here and end as 43 characters,
  // and empty input ends as empty text.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

}  // namespace vantrel::platform
