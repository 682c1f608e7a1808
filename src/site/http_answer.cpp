/*
 * Parses an HTTP answer from its first byte on each call, keeping no state between calls.
 * answer_progress and read_http_answer share parse, so the test for stopping a read and the final
 * reading follow the same rules. parse passes over interim heads, then finds the body's end from
 * chunks, a declared length or the site's closing, in that order. The build flag is false while
 * bytes still arrive, which spares copying the body for each progress check.
 */
#include "site/http_answer.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace vantrel::site {
namespace {

using base::fail;

constexpr std::string_view cut_short = "the site's answer was cut short";
constexpr std::string_view not_http = "the site's answer isn't HTTP";
constexpr std::string_view broken_chunk = "the site's answer has a broken chunk";
constexpr std::string_view too_big = "the site's answer is too big";

// A default-made value means incomplete. failure views one of the constants above, so it stays
// valid after the parsed bytes are gone.
struct Parsed {
  AnswerProgress progress = AnswerProgress::incomplete;
  std::string_view failure;
  SiteAnswer answer;
};

Parsed failed(std::string_view why) { return {AnswerProgress::failed, why, {}}; }
Parsed incomplete() { return {}; }

// Maps ASCII letters alone, so the result doesn't depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Decimal digits only, within 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: at 1844674407370955161 a further 5 just reaches the
    // 64-bit maximum, while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Hexadecimal digits, either case, within 64 bits.
std::optional<std::uint64_t> hexadecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    // A value already using its top four bits would lose them in the shift, so it is refused. "1a"
    // goes from 1 to 1 * 16 + 10 = 26.
    if (digit < 0 || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

struct Head {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> length;
  bool chunked = false;
};

// Takes the head without its closing blank line, so the last line has no line break and must be
// handled before the loop ends. "HTTP/1.1 200 OK" gives 200, the word after the first blank.
std::optional<Head> read_head(std::string_view head) {
  Head out;
  bool first = true;
  while (true) {
    const auto end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    if (first) {
      const auto blank = line.find(' ');
      if (blank == std::string_view::npos) return std::nullopt;
      std::string_view code = line.substr(blank + 1);
      code = code.substr(0, code.find(' '));
      const auto status = decimal(code);
      // The bound keeps the narrowing to 16 bits from changing the number.
      if (!status || *status > 65535) return std::nullopt;
      out.status = static_cast<std::uint16_t>(*status);
      first = false;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      const std::string name = lower_text(base::trim_white_space(line.substr(0, colon)));
      const std::string_view value = base::trim_white_space(line.substr(colon + 1));
      if (name == "content-length") {
        out.length = decimal(value);
      } else if (name == "transfer-encoding") {
        out.chunked = lower_text(value).find("chunked") != std::string::npos;
      }
    }
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 2);
  }
  return out;
}

// Walks the chunks from at, which must not pass the end of bytes, or the subtractions would wrap.
// With at 0, "5\r\nhello\r\n0\r\n" records offset 3 and size 5, moves at to 10, and ends on the
// zero size.
Parsed read_chunks(std::string_view bytes, std::size_t at, std::size_t max_body, bool build, Parsed out) {
  if (bytes.size() - at < 2) return incomplete();
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  std::uint64_t total = 0;
  while (true) {
    const auto end = bytes.find("\r\n", at);
    if (end == std::string_view::npos) return incomplete();
    std::string_view line = bytes.substr(at, end - at);
    if (!base::is_valid_utf8(line)) return failed(broken_chunk);
    // Anything after ';' is a chunk extension and plays no part in the size.
    line = base::trim_white_space(line.substr(0, line.find(';')));
    const auto size = hexadecimal(line);
    if (!size) return failed(broken_chunk);
    at = end + 2;
    // The zero-size chunk ends the body; trailer lines after it are neither waited for nor read.
    if (*size == 0) break;
    // total stays within max_body, so this subtraction can't wrap, whereas adding a huge size to
    // total first could.
    if (*size > max_body - total) return failed(too_big);
    total += *size;
    // The two extra bytes are the line break after the chunk's data.
    if (bytes.size() - at < *size + 2) return incomplete();
    chunks.emplace_back(at, static_cast<std::size_t>(*size));
    at += static_cast<std::size_t>(*size) + 2;
    if (bytes.size() - at < 2) return incomplete();
  }
  out.progress = AnswerProgress::complete;
  // Offsets are gathered first and copied once the last chunk is in, so an incomplete answer costs
  // no body copy and the reserve is exact.
  if (build) {
    out.answer.body.reserve(static_cast<std::size_t>(total));
    for (const auto& [start, size] : chunks) out.answer.body.append(bytes.substr(start, size));
  }
  return out;
}

Parsed parse(std::string_view bytes, std::size_t max_body, bool build) {
  std::size_t start = 0;
  while (true) {
    const auto head_end = bytes.find("\r\n\r\n", start);
    if (head_end == std::string_view::npos) return incomplete();
    const std::string_view head_text = bytes.substr(start, head_end - start);
    if (!base::is_valid_utf8(head_text)) return failed(not_http);
    const auto head = read_head(head_text);
    if (!head) return failed(not_http);
    const std::size_t body_at = head_end + 4;
    // An interim answer has no body, so the next head starts right after its blank line.
    if (head->status >= 100 && head->status <= 199) {
      start = body_at;
      continue;
    }
    Parsed out;
    out.answer.status = head->status;
    // Chunked is tested before the length, since HTTP lets the transfer coding override a declared
    // length.
    if (head->chunked) return read_chunks(bytes, body_at, max_body, build, std::move(out));
    const std::string_view rest = bytes.substr(body_at);
    if (head->length) {
      // A declared length over the cap can't end well, however much arrives.
      if (*head->length > max_body) return failed(too_big);
      if (rest.size() < *head->length) return incomplete();
      out.progress = AnswerProgress::complete;
      // Bytes past the declared length are left out of the body.
      if (build) out.answer.body = std::string(rest.substr(0, static_cast<std::size_t>(*head->length)));
      return out;
    }
    // Without a length the body may still grow, so the cap is tested against what has come so far.
    if (rest.size() > max_body) return failed(too_big);
    out.progress = AnswerProgress::until_close;
    if (build) out.answer.body = std::string(rest);
    return out;
  }
}

}  // namespace

AnswerProgress answer_progress(std::string_view bytes, std::size_t max_body) {
  return parse(bytes, max_body, false).progress;
}

base::Result<SiteAnswer> read_http_answer(std::string_view bytes, std::size_t max_body) {
  Parsed parsed = parse(bytes, max_body, true);
  switch (parsed.progress) {
    case AnswerProgress::incomplete:
      return fail(std::string(cut_short));
    case AnswerProgress::failed:
      return fail(std::string(parsed.failure));
    // The caller has finished reading, so a body that runs until the close counts as whole here.
    case AnswerProgress::until_close:
    case AnswerProgress::complete:
      break;
  }
  return std::move(parsed.answer);
}

}  // namespace vantrel::site
