// Any bytes as a site's answer over plain http: reading never crashes, the
// reading while bytes arrive agrees with the reading of the whole exchange,
// and no body passes the cap. The same bytes go through the decoding of the
// browser's query, whose values are always well-formed UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.hpp"
#include "site/browser_sign_in.hpp"
#include "site/http_answer.hpp"
#include "site/url_text.hpp"

namespace {

using namespace vantrel::site;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  constexpr std::size_t cap = 4096;
  const AnswerProgress progress = answer_progress(bytes, cap);
  const auto answer = read_http_answer(bytes, cap);
  switch (progress) {
    case AnswerProgress::complete:
    case AnswerProgress::until_close:
      check(answer.has_value() && answer->body.size() <= cap);
      break;
    case AnswerProgress::incomplete:
      check(!answer.has_value() && answer.error() == "the site's answer was cut short");
      break;
    case AnswerProgress::failed:
      check(!answer.has_value() && answer.error() != "the site's answer was cut short");
      break;
  }
  if (auto decoded = percent_decode(bytes)) check(vantrel::base::is_valid_utf8(*decoded));
  if (auto value = query_value(bytes, "code")) check(vantrel::base::is_valid_utf8(*value));
  return 0;
}
