/*
 * Speaks to an HTTP server at two levels. HttpClient builds its requests in perform, on one curl
 * handle that is reset but kept, so its connection can be reused. The raw side takes its sockets
 * from connect_loopback and receives through read_some, which waits once; raw_exchange,
 * RawConnection::read and EventClient::read therefore loop over it against a steady-clock
 * deadline. A failed connection leaves the descriptor at -1, which the raw classes check before
 * they use it.
 */
#include "support/bridge_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vantrel::testing {
namespace {

// Serves curl as both the body and the header callback. It returns the full byte count, since curl
// takes a smaller one as a failed write and aborts the transfer.
std::size_t append_to(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Reads what arrives within `wait`; false when the peer closed or failed.
bool read_some(int fd, std::string& out, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  // Silence isn't an end: a time-out answers true with `out` unchanged, so the caller must watch
  // its own deadline.
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
  char chunk[65536];
  const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  out.append(chunk, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

HttpClient::HttpClient(std::string url, std::string token)
    : url_(std::move(url)), token_(std::move(token)), curl_(curl_easy_init()) {}

HttpClient::~HttpClient() { curl_easy_cleanup(static_cast<CURL*>(curl_)); }

HttpReply HttpClient::call(std::string_view command, std::string_view body, std::string_view content_type,
                           std::vector<std::string> headers) {
  // perform hands curl a pointer to this text, so it must live until perform returns. An empty
  // body is still a POST, as only a null pointer means GET.
  const std::string text(body);
  return perform("/ipc/" + std::string(command), &text, content_type, std::move(headers));
}

HttpReply HttpClient::get(std::string_view path) { return perform(path, nullptr, {}, {}); }

HttpReply HttpClient::perform(std::string_view path, const std::string* body, std::string_view content_type,
                              std::vector<std::string> headers) {
  CURL* curl = static_cast<CURL*>(curl_);
  // Clears the options of the call before, so a GET doesn't inherit its POST body, while the
  // handle keeps its open connections.
  curl_easy_reset(curl);
  HttpReply reply;
  const std::string address = url_ + std::string(path);
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append_to);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_slist* list = nullptr;
  headers.push_back("Authorization: Bearer " + token_);
  // An empty value removes the header, so curl doesn't hold back a larger body waiting for a 100
  // Continue.
  headers.push_back("Expect:");
  if (body != nullptr) {
    headers.push_back("Content-Type: " + std::string(content_type));
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type != nullptr) reply.content_type = type;
  }
  curl_slist_free_all(list);
  return reply;
}

std::string raw_exchange(std::uint16_t port, std::string_view request, std::chrono::milliseconds wait) {
  const int fd = connect_loopback(port);
  if (fd < 0) return {};
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the program.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may refuse before it has read it all
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (!read_some(fd, reply, std::chrono::milliseconds(50))) break;
  }
  ::close(fd);
  return reply;
}

int raw_status(std::string_view reply) {
  // In "HTTP/1.1 204 No Content" the prefix takes 9 characters and the code stands at 9 to 11,
  // hence at least 12.
  if (!reply.starts_with("HTTP/1.1 ") || reply.size() < 12) return 0;
  return std::atoi(std::string(reply.substr(9, 3)).c_str());
}

RawConnection::RawConnection(std::uint16_t port) : fd_(connect_loopback(port)) {}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  std::size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return fd_ >= 0;
}

std::string RawConnection::read(std::chrono::milliseconds wait, std::string_view until) {
  std::string reply;
  const auto end = std::chrono::steady_clock::now() + wait;
  // Searches the whole reply after each chunk, so a marker split between two chunks is found.
  // Bytes that came in with the marker are returned too, and nothing carries over to the next
  // call.
  while (fd_ >= 0 && (until.empty() || reply.find(until) == std::string::npos)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    if (!read_some(fd_, reply, std::chrono::duration_cast<std::chrono::milliseconds>(end - now))) {
      closed_ = true;
      break;
    }
  }
  return reply;
}

EventClient::EventClient(std::uint16_t port, std::string_view token) : fd_(connect_loopback(port)) {
  if (fd_ < 0) return;
  const std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + std::string(token) + "\r\n\r\n";
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd_);
    fd_ = -1;
  }
}

EventClient::~EventClient() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> EventClient::read(std::size_t count, std::chrono::milliseconds wait) {
  std::vector<std::string> events;
  const auto until = std::chrono::steady_clock::now() + wait;
  // Takes frames out of buffer_ before it looks at the clock or the socket, so frames already held
  // are returned even with a zero wait, and those beyond `count` stay for the next call.
  while (events.size() < count) {
    if (!header_seen_) {
      const auto end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        header_seen_ = true;
        buffer_.erase(0, end + 4);
      }
    }
    if (header_seen_) {
      const auto end = buffer_.find("\n\n");
      if (end != std::string::npos) {
        const std::string frame = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        // From "id: 7\ndata: {}" this takes "{}"; a frame without "data: " is dropped and not
        // counted.
        const auto data = frame.find("data: ");
        if (data != std::string::npos) events.push_back(frame.substr(data + 6));
        continue;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= until || fd_ < 0) break;
    if (!read_some(fd_, buffer_, std::chrono::duration_cast<std::chrono::milliseconds>(until - now))) break;
  }
  return events;
}

}  // namespace vantrel::testing
