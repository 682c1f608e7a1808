/*
 * Runs one GET on a libcurl handle of its own and blocks until it ends. curl_easy_perform() calls
 * take_piece() for the body and watch_stall() for progress, both on the calling thread, and they
 * share the Transfer on https_fetch()'s stack. A callback can only tell libcurl to stop, so it
 * records why in the Transfer, and https_fetch() turns that into the status it returns.
 */
#include "platform/https_fetch.hpp"

#include <curl/curl.h>

#include <mutex>

#include <fmt/format.h>

namespace vantrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* handle = nullptr;
  const HttpsFetchHandlers* handlers = nullptr;
  std::chrono::milliseconds stall_timeout{};
  bool head_sent = false;
  // Holds success until a handler fails, so `!failure` means one did.
  base::Status failure;  // a handler's failure, which ended the transfer
  curl_off_t moved = 0;  // bytes received and sent
  Clock::time_point last_move = Clock::now();
  bool stalled = false;
};

base::Status send_head(Transfer& transfer) {
  // Set before the handler runs, so the head isn't handed over twice even when the handler fails.
  transfer.head_sent = true;
  long status = 0;
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> announced;
  // A length of -1 means none was announced, as with a chunked body.
  if (length >= 0) announced = static_cast<std::uint64_t>(length);
  return transfer.handlers->head(static_cast<std::uint16_t>(status), announced);
}

std::size_t take_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!transfer.head_sent) transfer.failure = send_head(transfer);
  // Skipped when the head was refused; either failure makes the return value 0.
  if (transfer.failure) transfer.failure = transfer.handlers->piece(std::string_view(data, n));
  return transfer.failure ? n : 0;  // anything but n ends the transfer
}

// libcurl calls this about once a second even when nothing moves; a
// transfer that moved no byte for the stall time ends. (libcurl's own speed
// limit averages over several seconds, so it would end a stall late.)
int watch_stall(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (received + sent != transfer.moved) {
    transfer.moved = received + sent;
    transfer.last_move = now;
    return 0;
  }
  // Measured from the last change in the byte count, or from the Transfer's creation when nothing
  // has moved yet. With 10 s allowed, 9 s of silence returns 0 and 10 s returns 1.
  transfer.stalled = now - transfer.last_move >= transfer.stall_timeout;
  return transfer.stalled ? 1 : 0;
}

}  // namespace

base::Status https_fetch(const std::string& url, std::chrono::milliseconds stall_timeout,
                         const HttpsFetchSettings& settings, const HttpsFetchHandlers& handlers) {
  static std::once_flag started;
  std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* h = curl_easy_init();
  if (h == nullptr) return base::fail("couldn't start an HTTPS request");
  Transfer transfer;
  transfer.handle = h;
  transfer.handlers = &handlers;
  transfer.stall_timeout = stall_timeout;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // With no file given, libcurl's default authorities stay in use.
  if (settings.authorities) curl_easy_setopt(h, CURLOPT_CAINFO, settings.authorities->c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_stall);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_piece);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = curl_easy_perform(h);
  base::Status status;
  // From the most exact cause to the least: a refusing handler and a stall also show up as a
  // libcurl error, whose text would hide them.
  if (!transfer.failure) {
    status = transfer.failure;
  } else if (transfer.stalled) {
    status = base::fail(fmt::format("the download stalled: nothing came for {} seconds",
                                    std::chrono::duration_cast<std::chrono::seconds>(stall_timeout).count()));
  } else if (result != CURLE_OK) {
    status = base::fail(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(result));
  } else if (!transfer.head_sent) {
    // Needs the handle for the status, so it comes before the cleanup below.
    status = send_head(transfer);  // an answer without a body
  }
  curl_easy_cleanup(h);
  return status;
}

}  // namespace vantrel::platform
