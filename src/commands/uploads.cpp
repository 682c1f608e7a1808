/*
 * Takes a raw upload out of a command call, and tells from a file's first bytes which score
 * extension it gets. `sniff_score_file` tries the binary signatures first and falls back to
 * `sniff_score_text`, which skips leading blanks and judges by one character. The full length
 * travels beside the bytes because a prefix alone can't settle the Guitar Pro check.
 */
#include "commands/uploads.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "base/text.hpp"
#include "site/url_text.hpp"

namespace vantrel::commands {
namespace {

bool usable_header(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

std::optional<std::string_view> sniff_score_text(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, sniffed_score_bytes);
  if (!base::is_valid_utf8(head)) return std::nullopt;
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t next = pos;
    const auto c = base::next_utf8(head, next);
    if (!c || (*c != U'\uFEFF' && !u_isUWhiteSpace(static_cast<UChar32>(*c)))) break;
    pos = next;
  }
  if (pos == head.size()) return std::nullopt;
  if (head[pos] == '{') return "mnx";
  if (head[pos] == '<') return "xml";
  return std::nullopt;
}

}  // namespace

base::Result<Upload> uploaded_file_name(Call& call) {
  if (call.kind != platform::BodyKind::bytes) return base::fail("the page sent no file");
  Upload upload{std::move(call.bytes), {}, 0};
  // The body has been moved by now, so its size is read from `upload`; the maximum keeps `length`
  // from falling below the bytes held.
  upload.length = std::max<std::uint64_t>(call.length, upload.bytes.size());
  if (call.x_name && usable_header(*call.x_name)) {
    if (auto decoded = site::percent_decode(*call.x_name)) upload.name = std::move(*decoded);
  }
  return upload;
}

std::optional<std::string_view> sniff_score_file(std::string_view bytes) {
  return sniff_score_file(bytes, bytes.size());
}

std::optional<std::string_view> sniff_score_file(std::string_view bytes, std::uint64_t length) {
  if (bytes.starts_with("PK")) return "gp";
  if (bytes.size() >= 4 && bytes.starts_with("BCF") && (bytes[3] == 'S' || bytes[3] == 'Z')) return "gpx";
  constexpr std::string_view guitar_pro = "FICHIER GUITAR PRO v";
  // The first byte is held against the whole file's length, not the prefix's: 24 needs at least 25
  // bytes. The signature fills bytes 1 to 20, which leaves the version digit at 21.
  if (bytes.size() >= 21 && bytes.substr(1, guitar_pro.size()) == guitar_pro &&
      static_cast<unsigned char>(bytes[0]) <= length - 1) {
    if (bytes.size() == 21) return "gp5";
    if (bytes[21] == '3') return "gp3";
    if (bytes[21] == '4') return "gp4";
    return "gp5";
  }
  return sniff_score_text(bytes);
}

}  // namespace vantrel::commands
