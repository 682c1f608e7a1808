/*
 * Sends one request and gives back one answer, over the HTTPS client or a plain socket as the
 * address says. http_request checks the path and header values before either way is taken, so
 * neither has to. The plain way writes the head and body, gathers bytes until answer_progress says
 * to stop, then has read_http_answer build the result. An HTTP error status is still an answer;
 * failures are kept for exchanges that give none.
 */
#include "site/http_transport.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/tcp_socket.hpp"

namespace vantrel::site {
namespace {

using base::fail;
using base::Result;
using platform::Clock;

std::string couldnt_reach(const SiteAddress& site, std::string_view error) {
  return fmt::format("Couldn't reach {}: {}", site_short_origin(site), error);
}

std::string request_head(const SiteAddress& site, const SiteRequest& request) {
  // The head asks the site to close, which is how an answer without a length ends, and to send the
  // body uncompressed, since nothing here unpacks it.
  std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}", request.method, request.path, site.host);
  // 80 is the default port of plain http and is left out of Host.
  if (site.port != 80) head += fmt::format(":{}", site.port);
  head += "\r\nConnection: close\r\nAccept-Encoding: identity\r\n";
  for (const auto& [name, value] : request.headers) head += fmt::format("{}: {}\r\n", name, value);
  // Sent even for an empty body, as "Content-Length: 0", so the site knows not to wait for one.
  if (request.method != "GET") head += fmt::format("Content-Length: {}\r\n", request.body.size());
  head += "\r\n";
  return head;
}

Result<SiteAnswer> plain_http_exchange(const Site& site, const SiteRequest& request) {
  const SiteAddress& address = site.address;
  const PlainHttpLimits& limits = site.plain;
  const auto whole_deadline = Clock::now() + limits.whole_exchange;
  // Each step gets its own time but not past the whole deadline: with the defaults, a read begun
  // 45 seconds in has 15 left, not 30. The whole deadline is set before connecting, so that time
  // counts too.
  auto step_deadline = [&] { return std::min(whole_deadline, Clock::now() + limits.each_read_and_write); };

  auto socket = platform::connect_tcp(address.host, address.port, limits.connect);
  if (!socket) return fail(couldnt_reach(address, socket.error()));
  if (auto sent = platform::socket_write_all(socket->get(), request_head(address, request), step_deadline());
      !sent) {
    return fail(couldnt_reach(address, sent.error()));
  }
  if (auto sent = platform::socket_write_all(socket->get(), request.body, step_deadline()); !sent) {
    return fail(couldnt_reach(address, sent.error()));
  }

  // Reading stops when the site closes, when the answer is complete by its
  // own length, when it can't become an answer, or at the read cap.
  std::string bytes;
  bool cap_reached = false;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    // The loop ends once the cap is reached, so room is at least 1; an empty read would look like
    // the site closing.
    const std::size_t room = std::min(buffer.size(), max_plain_http_read - bytes.size());
    auto got = platform::socket_receive(socket->get(), std::span(buffer.data(), room), step_deadline());
    if (!got) return fail(couldnt_reach(address, got.error()));
    // Closing isn't judged here: read_http_answer decides whether the bytes make a whole answer.
    if (*got == 0) break;
    bytes.append(buffer.data(), *got);
    const AnswerProgress progress = answer_progress(bytes);
    // Failed also stops the reading; the parse below finds the same failure again and supplies its
    // message.
    if (progress == AnswerProgress::complete || progress == AnswerProgress::failed) break;
    if (bytes.size() >= max_plain_http_read) {
      cap_reached = true;
      break;
    }
  }
  socket->reset();
  auto answer = read_http_answer(bytes);
  // When the cap stopped the reading, the site didn't cut the answer short, so the message is
  // changed. The comparison is by text and must match cut_short in http_answer.cpp.
  if (!answer && cap_reached && answer.error() == "the site's answer was cut short") {
    return fail("the site's answer is too big");
  }
  return answer;
}

Result<SiteAnswer> https_exchange(const Site& site, const SiteRequest& request) {
  // The client may be null in a Site used for plain http, so it is tested before use.
  if (!site.https) return fail(couldnt_reach(site.address, "no HTTPS client"));
  platform::HttpsRequest out{site.address.host, site.address.port, request.method,
                             request.path,      request.headers,   request.body};
  auto answer = site.https->send(out);
  if (!answer) {
    // The site was reached in this case, so the message is the plain way's one for size, not that
    // it couldn't be reached.
    if (answer.error().kind == platform::HttpsFailure::Kind::too_big)
      return fail("the site's answer is too big");
    return fail(couldnt_reach(site.address, answer.error().error));
  }
  return SiteAnswer{answer->status, std::move(answer->body)};
}

}  // namespace

Result<SiteAnswer> http_request(const Site& site, const SiteRequest& request) {
  const std::string& path = request.path;
  const bool path_ok = !path.empty() && path.front() == '/' && std::ranges::all_of(path, [](char c) {
    // Where char is signed, bytes from 128 up would be negative and fail the test; as unsigned
    // they pass. Blanks and control characters are refused because they would break the request
    // line.
    const auto byte = static_cast<unsigned char>(c);
    return byte > 32 && byte != 127;
  });
  if (!path_ok) return fail(fmt::format("{} isn't a path", base::quote_text(path)));
  for (const auto& [name, value] : request.headers) {
    // A line break inside a value would end the header early and let the rest be read as another
    // one.
    if (value.find_first_of("\r\n") != std::string::npos) {
      return fail(fmt::format("the {} header has a line break in it", name));
    }
  }
  return site.address.https ? https_exchange(site, request) : plain_http_exchange(site, request);
}

}  // namespace vantrel::site
