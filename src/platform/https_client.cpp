/*
 * Runs blocking HTTPS requests through libcurl, either whole with send or in pieces with
 * get_streamed. Each call makes its own easy handle and keeps its state on the stack, so calls on
 * different threads share just the settings and the authority bundle, which don't change after
 * construction. Both paths take their common options from apply_rules first. A callback can only
 * tell libcurl to stop, so it leaves the reason in Reading or Transfer, and the caller looks there
 * before it words libcurl's own result code.
 */
#include "platform/https_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "base/file_io.hpp"

namespace vantrel::platform {
namespace {

constexpr std::uint64_t max_bundle_bytes = 16 * 1024 * 1024;

std::unexpected<HttpsFailure> unreachable(std::string error) {
  return std::unexpected(HttpsFailure{HttpsFailure::Kind::unreachable, std::move(error)});
}

struct Reading {
  std::string body;
  std::size_t max_body = 0;
  bool too_big = false;
};

std::size_t take_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& reading = *static_cast<Reading*>(user);
  const std::size_t n = size * count;
  // The body never grows past max_body, so the subtraction can't wrap. With a cap of 10 and 8
  // bytes held, a piece of 3 is refused whole, since 3 > 2, while a piece of 2 just fits.
  if (n > reading.max_body - reading.body.size()) {
    reading.too_big = true;
    return 0;  // ends the transfer
  }
  reading.body.append(data, n);
  return n;
}

// Owns one handle and its header list. libcurl doesn't copy the list, so it has to live until the
// transfer is over; both calls in the destructor accept null.
struct EasyHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
  }
};

// The system's bundle of authorities with the extra ones after it: libcurl
// takes one bundle, so adding to the system's means handing both over.
std::string bundle_with(const std::filesystem::path& extra) {
  std::string bundle;
  if (CURL* probe = curl_easy_init()) {
    char* system_bundle = nullptr;
    // Asks libcurl for the path of its default bundle. Without a path or a readable file this part
    // stays empty, and the result holds the extra authorities alone.
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &system_bundle) == CURLE_OK && system_bundle != nullptr) {
      if (auto text = base::read_file_capped(system_bundle, max_bundle_bytes)) bundle = std::move(*text);
    }
    curl_easy_cleanup(probe);
  }
  // The newline keeps the last line of one PEM text from running into the first line of the next.
  if (auto text = base::read_file_capped(extra, max_bundle_bytes)) bundle += "\n" + *text;
  return bundle;
}

using Clock = std::chrono::steady_clock;

// What the callbacks of one streamed GET share. The stall clock starts at construction, so the
// wait before the first byte counts as well. A base::Status is true on success, so failure tests
// true as long as no handler has failed.
struct Transfer {
  CURL* handle = nullptr;
  const HttpsStreamHandlers* handlers = nullptr;
  StreamLimits limits;
  bool head_sent = false;
  base::Status failure;  // a handler's failure, which ended the transfer
  curl_off_t moved = 0;  // bytes received and sent
  Clock::time_point last_move = Clock::now();
  Clock::time_point window_start = last_move;
  curl_off_t window_moved = 0;  // `moved` when the floor window started
  enum class Ended : std::uint8_t { no, stalled, too_slow } ended = Ended::no;
};

base::Status send_head(Transfer& transfer) {
  transfer.head_sent = true;
  long status = 0;
  // libcurl gives -1 when no length was announced, which becomes an empty optional rather than a
  // length of 0.
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> announced;
  if (length >= 0) announced = static_cast<std::uint64_t>(length);
  return transfer.handlers->head(static_cast<std::uint16_t>(status), announced);
}

std::size_t take_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The status is known once the body begins, so the first piece brings the head along. If head
  // fails, piece isn't called for these bytes.
  if (!transfer.head_sent) transfer.failure = send_head(transfer);
  if (transfer.failure) transfer.failure = transfer.handlers->piece(std::string_view(data, n));
  return transfer.failure ? n : 0;  // anything but n ends the transfer
}

// libcurl calls this at every piece and about once a second even when
// nothing moves. A transfer that moved no byte for the stall time ends, and
// so does one that moved less than the floor over a window. (libcurl's own
// speed limit averages over its last few seconds, so it would end a stall
// late, and it words both alike.)
int watch_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto& transfer = *static_cast<Transfer*>(user);
  const StreamLimits& limits = transfer.limits;
  const auto now = Clock::now();
  if (received + sent != transfer.moved) {
    transfer.moved = received + sent;
    transfer.last_move = now;
  }
  if (limits.stall.count() > 0 && now - transfer.last_move >= limits.stall) {
    transfer.ended = Transfer::Ended::stalled;
  } else if (limits.floor_window.count() > 0 && now - transfer.window_start >= limits.floor_window) {
    // A floor of 1000 bytes a second over a window of 5000 ms asks for 1000 * 5000 / 1000 = 5000
    // bytes. Dividing last lets a window of 500 ms still ask for 500.
    const auto floor =
        limits.floor_bytes_per_second * static_cast<std::uint64_t>(limits.floor_window.count()) / 1000;
    if (static_cast<std::uint64_t>(transfer.moved - transfer.window_moved) < floor) {
      transfer.ended = Transfer::Ended::too_slow;
    }
    // The next window starts at this call, not at the planned end of the last one, and counts from
    // the bytes moved so far.
    transfer.window_start = now;
    transfer.window_moved = transfer.moved;
  }
  // A non-zero return makes libcurl abort; get_streamed then words the reason from the ended
  // field.
  return transfer.ended != Transfer::Ended::no ? 1 : 0;
}

// Cuts off the fraction, so 1500 ms reads as 1 second.
long long whole_seconds(std::chrono::milliseconds time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time).count();
}

std::string client_error(CURLcode result, const char* error_text) {
  // The callers zero the buffer, so an empty one means that libcurl wrote no detail and the
  // general text for the code has to do.
  return error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(result);
}

class CurlHttpsClient final : public HttpsClient {
 public:
  explicit CurlHttpsClient(HttpsSettings settings) : settings_(std::move(settings)) {
    static std::once_flag started;
    // The global setup has to come before any handle and isn't safe to run on two threads at once
    // in every libcurl, so all clients of the process share one flag.
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (settings_.extra_authorities) authorities_ = bundle_with(*settings_.extra_authorities);
  }

  std::expected<HttpsAnswer, HttpsFailure> send(const HttpsRequest& request) const override {
    EasyHandle easy;
    if (easy.handle == nullptr) return unreachable("couldn't start an HTTPS request");
    CURL* h = easy.handle;
    char error_text[CURL_ERROR_SIZE] = {};
    Reading reading;
    reading.max_body = settings_.max_body;

    const std::string url = fmt::format("https://{}:{}{}", request.host, request.port, request.path);
    apply_rules(h, url, error_text);
    // Sends the path as given; libcurl would otherwise fold any /../ or /./ in it.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Sending and receiving time out when no byte moves for the stall time.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl counts whole seconds here and takes 0 as no limit, so 30,000 ms becomes 30, and 500
    // ms is raised from 0 to 1.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(settings_.stall_timeout.count() / 1000)));
    // Refuses an answer whose announced length passes the cap before its body is read; take_bytes
    // catches the ones that announce no length.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings_.max_body));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_bytes);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reading);

    if (request.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // libcurl keeps this pointer instead of a copy, which holds because the request outlives the
      // blocking perform. The explicit size lets the body contain zero bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (!request.body.empty()) {
        // POSTFIELDS alone would send a POST; the CUSTOMREQUEST set above keeps the method's own
        // name on the request.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      }
    }
    for (const auto& [name, value] : request.headers) {
      easy.headers = curl_slist_append(easy.headers, fmt::format("{}: {}", name, value).c_str());
    }
    // No "Expect: 100-continue" pause before a body.
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

    const CURLcode result = curl_easy_perform(h);
    // Stopping in take_bytes surfaces as a write error, so the flag is checked before the code is
    // turned into a message.
    if (reading.too_big || result == CURLE_FILESIZE_EXCEEDED) {
      return std::unexpected(HttpsFailure{HttpsFailure::Kind::too_big, {}});
    }
    if (result != CURLE_OK) return unreachable(client_error(result, error_text));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return HttpsAnswer{static_cast<std::uint16_t>(status), std::move(reading.body)};
  }

  base::Status get_streamed(const std::string& url, const StreamLimits& limits,
                            const HttpsStreamHandlers& handlers) const override {
    EasyHandle easy;
    if (easy.handle == nullptr) return base::fail("couldn't start an HTTPS request");
    CURL* h = easy.handle;
    char error_text[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.handle = h;
    transfer.handlers = &handlers;
    transfer.limits = limits;

    apply_rules(h, url, error_text);
    // libcurl's own timer, which ends the request on time whatever comes.
    if (limits.whole.count() > 0)
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count()));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, take_piece);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

    const auto started = Clock::now();
    const CURLcode result = curl_easy_perform(h);
    // A handler's failure also reaches libcurl as a mere write error, so the handler's own text is
    // returned before the result code is looked at.
    if (!transfer.failure) return transfer.failure;
    switch (transfer.ended) {
      case Transfer::Ended::stalled:
        return base::fail(
            fmt::format("the download stalled: nothing came for {} seconds", whole_seconds(limits.stall)));
      case Transfer::Ended::too_slow:
        return base::fail(fmt::format("the download ran slower than {} bytes a second over {} seconds",
                                      limits.floor_bytes_per_second, whole_seconds(limits.floor_window)));
      case Transfer::Ended::no:
        break;
    }
    // The same code stands for a connection that timed out, so the elapsed time tells them apart:
    // with a whole limit of 60 s, a connect that gives up after 10 s falls through to libcurl's
    // text.
    if (result == CURLE_OPERATION_TIMEDOUT && limits.whole.count() > 0 &&
        Clock::now() - started >= limits.whole) {
      return base::fail(fmt::format("the download took longer than {} seconds", whole_seconds(limits.whole)));
    }
    if (result != CURLE_OK) return base::fail(client_error(result, error_text));
    if (!transfer.head_sent) return send_head(transfer);  // an answer without a body
    return {};
  }

 private:
  // What every request keeps to: https only, no redirect followed, the
  // certificate and the host name checked, the body handed over as sent.
  void apply_rules(CURL* h, const std::string& url, char* error_text) const {
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process
    // when requests run on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!authorities_.empty()) {
      // The blob takes the place of the default bundle, which is why the system's authorities are
      // in it too. CURL_BLOB_COPY gives libcurl its own copy.
      curl_blob blob{const_cast<char*>(authorities_.data()), authorities_.size(), CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  }

  HttpsSettings settings_;
  std::string authorities_;
};

}  // namespace

std::shared_ptr<const HttpsClient> make_system_https_client(HttpsSettings settings) {
  return std::make_shared<CurlHttpsClient>(std::move(settings));
}

}  // namespace vantrel::platform
