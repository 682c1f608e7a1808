#pragma once
// The plain-http client's reading of an answer: the status line and the
// two headers that say where the body ends, interim (1xx) answers skipped,
// chunked bodies put together. The same reading tells the client, while the
// bytes still arrive, whether the answer is complete yet.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantrel::site {

inline constexpr std::size_t max_answer_body = 25'165'824;  // 24 MiB

struct SiteAnswer {
  std::uint16_t status = 0;
  std::string body;
  bool operator==(const SiteAnswer&) const = default;
};

enum class AnswerProgress : std::uint8_t {
  incomplete,   // the head, a chunk or the declared length isn't all there
  until_close,  // no length given: the body is what comes until the site closes
  complete,
  failed,
};

// How far the bytes so far go; failed when they can't become an answer
// whatever follows (a broken head or chunk, a body over the cap).
AnswerProgress answer_progress(std::string_view bytes, std::size_t max_body = max_answer_body);

// The answer in the bytes of a whole exchange (the site has closed).
base::Result<SiteAnswer> read_http_answer(std::string_view bytes, std::size_t max_body = max_answer_body);

}  // namespace vantrel::site
