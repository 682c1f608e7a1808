#include "site/support/browser_player.hpp"

#include <fmt/format.h>

#include "platform/tcp_socket.hpp"
#include "site/browser_sign_in.hpp"

namespace vantrel::testing {

using namespace std::chrono_literals;

SignInPage read_sign_in_page(const std::string& url) {
  // With no '?', npos + 1 wraps to 0 and the whole text is read as the query.
  const std::string query = url.substr(url.find('?') + 1);
  SignInPage page;
  page.port = static_cast<std::uint16_t>(std::stoi(site::query_value(query, "port").value_or("0")));
  page.state = site::query_value(query, "state").value_or("");
  page.challenge = site::query_value(query, "challenge").value_or("");
  return page;
}

std::string visit(std::uint16_t port, const std::string& request) {
  auto socket = platform::connect_tcp("127.0.0.1", port, 2s);
  if (!socket) return "refused: " + socket.error();
  (void)platform::socket_write_all(socket->get(), request, platform::Clock::now() + 2s);
  std::string answer;
  char buffer[4096];
  while (true) {
    // The 10 s start afresh for each receive; a failure ends the reading and keeps what came
    // before it.
    auto got = platform::socket_receive(socket->get(), buffer, platform::Clock::now() + 10s);
    if (!got || *got == 0) break;
    answer.append(buffer, *got);
  }
  return answer;
}

std::string browser_get(const std::string& target) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target);
}

}  // namespace vantrel::testing
