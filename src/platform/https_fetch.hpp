#pragma once
// One streamed GET over HTTPS: the answer's status and announced length as
// soon as its header is in, then its body piece by piece, so a caller can
// cap, store and report a large download as it arrives. The system's client
// (libcurl with OpenSSL) checks the certificate and the host name, speaks
// https only and never follows a redirect.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantrel::platform {

struct HttpsFetchSettings {
  // Authorities to trust in place of the system's, in one PEM file.
  std::optional<std::filesystem::path> authorities;
  std::chrono::milliseconds connect_timeout{10'000};
};

struct HttpsFetchHandlers {
  // Once, before the first piece: the status and the length announced.
  std::function<base::Status(std::uint16_t status, std::optional<std::uint64_t> length)> head;
  std::function<base::Status(std::string_view piece)> piece;
};

// Fetches `url`. Ends with the first failure of a handler; with "the download
// stalled: nothing came for {n} seconds" when no byte moved for
// `stall_timeout`; or with the client's own text.
base::Status https_fetch(const std::string& url, std::chrono::milliseconds stall_timeout,
                         const HttpsFetchSettings& settings, const HttpsFetchHandlers& handlers);

}  // namespace vantrel::platform
