/*
 * Decodes minisign keys and signatures and checks a package against them with libsodium. Both
 * parsers undo an outer base64 layer around the whole file, split the text into lines and decode
 * the inner base64 lines, checking exact sizes before fixed offsets are copied out. verify_package
 * then needs two signatures to hold, one over the package and one over the trusted comment. Values
 * from trusted_field carry weight only after that check has passed.
 */
#include "app/update_signature.hpp"

#include <sodium.h>

#include <vector>

#include <fmt/format.h>

namespace vantrel::app {
namespace {

// The static makes sodium_init run on the first call only, even with several threads.
void start_sodium() {
  static const int started = sodium_init();
  (void)started;
}

bool decode_base64(std::string_view text, std::string& out) {
  // Room for the largest possible result: 56 characters give 45 bytes, enough for the 42 of a key
  // line. The string is cut to the real length afterwards.
  out.resize(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Because `end` is passed, libsodium reports success even when it stops at a foreign character,
  // so `end` must be compared with the end of the text. No characters are skipped, line feeds
  // included.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return false;
  }
  out.resize(length);
  return true;
}

// The lines of a small text file; a last line feed ends the last line, and
// a carriage return before a line feed is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// `from` must hold at least N bytes; the callers check the decoded size first.
template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
  for (std::size_t i = 0; i < N; ++i) to[i] = static_cast<std::uint8_t>(from[i]);
}

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

base::Result<UpdateKey> parse_update_key(std::string_view file_base64) {
  const auto refuse = [] { return base::fail("the update key isn't a minisign public key"); };
  std::string file;
  if (!decode_base64(file_base64, file)) return refuse();
  const auto lines = lines_of(file);
  std::string raw;
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix) || !decode_base64(lines[1], raw) ||
      raw.size() != 42 || !raw.starts_with("Ed")) {
    return refuse();
  }
  UpdateKey key;
  copy_bytes(std::string_view(raw).substr(2, 8), key.id);
  copy_bytes(std::string_view(raw).substr(10, 32), key.key);
  return key;
}

base::Result<PackageSignature> parse_package_signature(std::string_view file_base64) {
  const auto refuse = [] { return base::fail("the update's signature isn't in minisign's form"); };
  std::string file;
  if (!decode_base64(file_base64, file)) return refuse();
  const auto lines = lines_of(file);
  std::string raw;
  std::string global;
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The line count is tested first,
  // so the indexes exist.
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !decode_base64(lines[1], raw) ||
      raw.size() != 74 || !lines[2].starts_with(trusted_prefix) || !decode_base64(lines[3], global) ||
      global.size() != 64) {
    return refuse();
  }
  PackageSignature signature;
  const std::string_view algorithm = std::string_view(raw).substr(0, 2);
  if (algorithm == "ED") {
    signature.prehashed = true;
  } else if (algorithm != "Ed") {
    return base::fail("the update's signature uses an algorithm other than Ed25519");
  }
  copy_bytes(std::string_view(raw).substr(2, 8), signature.key_id);
  copy_bytes(std::string_view(raw).substr(10, 64), signature.signature);
  // Copied into a string because `lines` points into `file`, which ends with this function.
  signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_bytes(std::string_view(global), signature.comment_signature);
  return signature;
}

base::Status verify_package(const UpdateKey& key, const PackageSignature& signature, std::string_view bytes) {
  start_sodium();
  // Comparing ids proves nothing about the package; it gives a clearer message than a failed
  // signature would.
  if (signature.key_id != key.id) {
    return base::fail(fmt::format("the update is signed by another key ({}), not by the update key ({})",
                                  key_id_text(signature.key_id), key_id_text(key.id)));
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  const auto* message = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t message_size = bytes.size();
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), message, message_size, nullptr, 0);
    message = hash.data();
    message_size = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size, key.key.data()) != 0) {
    return base::fail("the update's signature doesn't match the package");
  }
  // The second signature covers the 64 signature bytes followed by the comment text, which ties
  // the comment to this package's signature.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()),
                             signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.comment_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return base::fail("the update's trusted comment doesn't match its signature");
  }
  return {};
}

std::string_view trusted_field(std::string_view comment, std::string_view name) {
  while (!comment.empty()) {
    const std::size_t end = comment.find('\t');
    const std::string_view field = comment.substr(0, end);
    // The colon must follow the name directly, so "version" doesn't match "versions:1". In
    // "version:0.2.0\tplatform:x" it gives "0.2.0". The first match wins, and an empty value looks
    // the same as a missing field.
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
      return field.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  return {};
}

std::string key_id_text(const KeyId& id) {
  std::string text;
  // Goes from the last byte to the first: bytes 01 02 ... 08 give "0807060504030201".
  for (std::size_t i = id.size(); i-- > 0;) text += fmt::format("{:02X}", id[i]);
  return text;
}

}  // namespace vantrel::app
