/*
 * The constructor draws a fresh Ed25519 pair under the given key id, and the methods build the
 * texts a verifier reads. signature_file() signs the package or its hash, then signs that
 * signature together with the trusted comment, so a change to either breaks the second signature.
 * sign() and public_key() encode the complete file text once more, so a reader has to undo two
 * layers of base64 to reach the raw bytes.
 */
#pragma once
// A minisign key pair made for one test, writing the key and signature files
// in minisign's format.
#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

#include "app/update_signature.hpp"

namespace vantrel::testing {

inline std::string base64(std::string_view bytes) {
  // The encoded length counts a terminating zero: 3 bytes give 5, of which 4 are text. The string
  // needs room for it while sodium writes.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

class UpdateSigner {
 public:
  explicit UpdateSigner(app::KeyId id = app::test_key_id) : id_(id) {
    // sodium_init returns 1 when it has already run, so a second signer in the same process is no
    // failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
  }

  // The base64 of the whole public key file, as the build settings hold it.
  std::string public_key() const {
    // The key keeps the mark "Ed" even for prehashed signatures; the signature's own mark tells
    // the two apart.
    const std::string raw = "Ed" + id_text() + bytes_of(public_key_);
    return base64("untrusted comment: minisign public key " + app::key_id_text(id_) + "\n" + base64(raw) +
                  "\n");
  }

  // The base64 of the whole signature file of `package`.
  std::string sign(std::string_view package, std::string_view trusted_comment, bool prehashed = true) const {
    return base64(signature_file(package, trusted_comment, prehashed));
  }

  std::string signature_file(std::string_view package, std::string_view trusted_comment,
                             bool prehashed = true) const {
    std::string message(package);
    if (prehashed) {
      // The signed message becomes the 64-byte unkeyed BLAKE2b hash of the package, marked "ED"
      // below. Otherwise the package itself is signed and marked "Ed".
      std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(package.data()),
                         package.size(), nullptr, 0);
      message = bytes_of(hash);
    }
    const std::string signature = detached(message);
    // Covers the raw signature bytes followed by the comment's text, without the "trusted comment:
    // " label or the line end.
    const std::string global = detached(signature + std::string(trusted_comment));
    return "untrusted comment: signature from a test key\n" +
           base64((prehashed ? "ED" : "Ed") + id_text() + signature) +
           "\ntrusted comment: " + std::string(trusted_comment) + "\n" + base64(global) + "\n";
  }

 private:
  template <std::size_t N>
  static std::string bytes_of(const std::array<unsigned char, N>& a) {
    // The explicit size keeps zero bytes, which keys and signatures may contain.
    return std::string(reinterpret_cast<const char*>(a.data()), a.size());
  }
  std::string id_text() const { return std::string(reinterpret_cast<const char*>(id_.data()), id_.size()); }

  std::string detached(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    // The length output is null because a signature always fills crypto_sign_BYTES.
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key_.data());
    return bytes_of(signature);
  }

  app::KeyId id_;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key_{};
};

}  // namespace vantrel::testing
