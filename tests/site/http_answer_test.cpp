/*
 * Checks the parser that turns the raw bytes of an HTTP answer into a status and body, or into a
 * failure's text. A table feeds it answers framed by length, by chunks or by the end of the bytes,
 * and a second test walks the body cap to the exact byte. The last test hands partial answers to
 * answer_progress, which tells a reader whether to wait, stop, give up or read until the
 * connection closes.
 */
#include "site/http_answer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vantrel::site {
namespace {

struct Case {
  const char* name;
  std::string bytes;
  std::uint16_t status;  // 0 when a failure is expected
  std::string result;    // the body, or the failure's text
};

const std::string cut = "the site's answer was cut short";
const std::string not_http = "the site's answer isn't HTTP";
const std::string broken = "the site's answer has a broken chunk";
const std::string too_big = "the site's answer is too big";

TEST(ReadHttpAnswer, ReadsEveryFormOfAnswer) {
  // Several rows hold input that two rules would judge differently. A length of 9 would make "ab"
  // cut short, but the later length of 1 gives "a". Chunk size 10000000000000000 is 2^64, which
  // doesn't fit 64 bits, so the chunk is broken; FFFFFFFFFFFFFFFF does fit, so it is too big, even
  // though its data is short as well. 25165825 is one byte past the cap and fails on the declared
  // length, with just three body bytes present.
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi and more", 200, "hi"},
      {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200,
       "ok"},
      {"chunks with extensions",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n4;name=x\r\nabcd\r\n5\r\nefghi\r\n0\r\n\r\n",
       200, "abcdefghi"},
      {"chunked wins over a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\ntransfer-encoding: gzip, chunked\r\n\r\n2\r\nab\r\n0\r\n",
       200, "ab"},
      {"bad length ignored", "HTTP/1.1 201 Created\r\nContent-Length: two\r\n\r\nall of it", 201,
       "all of it"},
      {"signed length ignored", "HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nabc", 200, "abc"},
      {"later header decides", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\ncontent-length:  1 \r\n\r\nab", 200,
       "a"},
      {"no body", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
      {"status alone", "HTTP/1.0 404\r\n\r\n", 404, ""},
      {"no head end", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", 0, cut},
      {"empty", "", 0, cut},
      {"short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", 0, cut},
      {"ends before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", 0,
       cut},
      {"chunk data short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nab", 0, cut},
      {"chunk not hexadecimal", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       0, broken},
      {"chunk size past 64 bits",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\nab\r\n0\r\n\r\n", 0,
       broken},
      {"chunk size near 2^64",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\nab\r\n", 0, too_big},
      {"no status", "HTTP/1.1\r\n\r\n", 0, not_http},
      {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", 0, not_http},
      {"status too large", "HTTP/1.1 65536 OK\r\n\r\n", 0, not_http},
      {"head not UTF-8", "HTTP/1.1 200 \xff\r\n\r\n", 0, not_http},
      {"declared length over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 25165825\r\n\r\nabc", 0, too_big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = read_http_answer(c.bytes);
    if (c.status == 0) {
      // A failed ASSERT leaves the whole test, so error() isn't read from a good answer, and the
      // later rows don't run.
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), c.result);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(answer->status, c.status);
      EXPECT_EQ(answer->body, c.result);
    }
  }
}

TEST(ReadHttpAnswer, CapsTheBodyAtItsLimitExactly) {
  // With neither a length nor chunks, the body is everything after the head.
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  auto exact = read_http_answer(head + std::string(max_answer_body, 'x'));
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->body.size(), max_answer_body);
  EXPECT_EQ(read_http_answer(head + std::string(max_answer_body + 1, 'x')).error(), too_big);

  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each half is well below the cap, so it takes a running total over the chunks to catch the
  // extra byte further down. The cap must be even for two halves to fill it.
  const std::string half(max_answer_body / 2, 'y');
  char size_line[32];
  // Chunk sizes are hexadecimal on the wire, hence %zx.
  std::snprintf(size_line, sizeof size_line, "%zx", half.size());
  const std::string chunk = size_line;
  auto two_halves =
      read_http_answer(chunked + chunk + "\r\n" + half + "\r\n" + chunk + "\r\n" + half + "\r\n0\r\n\r\n");
  ASSERT_TRUE(two_halves.has_value());
  EXPECT_EQ(two_halves->body.size(), max_answer_body);
  EXPECT_EQ(read_http_answer(chunked + chunk + "\r\n" + half + "\r\n" + chunk + "\r\n" + half +
                             "\r\n1\r\nz\r\n0\r\n\r\n")
                .error(),
            too_big);
}

TEST(AnswerProgress, TellsWhenTheAnswerIsWhole) {
  EXPECT_EQ(answer_progress("HTTP/1.1 200 OK\r\nContent-Le"), AnswerProgress::incomplete);
  EXPECT_EQ(answer_progress("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab"), AnswerProgress::incomplete);
  EXPECT_EQ(answer_progress("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"), AnswerProgress::complete);
  // An interim answer is whole in itself, but the real one is still to come.
  EXPECT_EQ(answer_progress("HTTP/1.1 100 Continue\r\n\r\n"), AnswerProgress::incomplete);
  EXPECT_EQ(answer_progress("HTTP/1.1 200 OK\r\n\r\nabc"), AnswerProgress::until_close);
  // The line of the zero-size chunk is enough; the blank line after it hasn't arrived.
  EXPECT_EQ(answer_progress("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n"),
            AnswerProgress::complete);
  // The declared length alone breaks the cap, so this fails before a body byte arrives.
  EXPECT_EQ(answer_progress("HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n"), AnswerProgress::failed);
}

}  // namespace
}  // namespace vantrel::site
