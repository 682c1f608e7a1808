#pragma once
// Signatures of update packages in minisign's format, checked with Ed25519.
//
// The public key file is two lines, "untrusted comment: ..." and the base64
// of "Ed", an 8-byte key id and the 32-byte key. A signature file is four:
// "untrusted comment: ...", the base64 of the algorithm ("Ed" signs the
// bytes themselves, "ED" their BLAKE2b-512 hash), the key id and the 64-byte
// signature; then "trusted comment: {text}" and the base64 of a 64-byte
// signature of the first signature followed by that text, so the trusted
// comment can't be changed without the key.
//
// Our packages' trusted comment holds tab-separated "name:value" fields, and
// must name the package's "version" and "platform".
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantrel::app {

using KeyId = std::array<std::uint8_t, 8>;

// The key id that only test builds trust: test keys are made with it, and a
// release build refuses a public key that carries it.
inline constexpr KeyId test_key_id = {'v', 't', 'r', 'l', 't', 'e', 's', 't'};

struct UpdateKey {
  KeyId id{};
  std::array<std::uint8_t, 32> key{};
};

// The key from the base64 of the whole public key file, the form the build
// settings hold it in.
base::Result<UpdateKey> parse_update_key(std::string_view file_base64);

struct PackageSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the bytes
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> comment_signature{};
};

// A signature from the base64 of the whole signature file, the form the
// manifest carries it in.
base::Result<PackageSignature> parse_package_signature(std::string_view file_base64);

// Checks, in this order, that the signature is by `key`, that it covers
// `bytes`, and that its trusted comment is signed too.
base::Status verify_package(const UpdateKey& key, const PackageSignature& signature, std::string_view bytes);

// The value of field `name` in a trusted comment; empty when it is absent.
std::string_view trusted_field(std::string_view comment, std::string_view name);

// The key id as minisign shows it: 16 upper-case hex digits of the id read
// as a little-endian number.
std::string key_id_text(const KeyId& id);

}  // namespace vantrel::app
