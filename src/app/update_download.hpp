#pragma once
// Fetching the manifest and the package: a fetch hands the answer over piece
// by piece, so a body larger than its cap is stopped as soon as it passes it,
// and the package goes to a private folder as it arrives.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/posix_file.hpp"
#include "base/result.hpp"
#include "platform/https_client.hpp"

namespace vantrel::app {

struct FetchStart {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> length;  // as the server announced it
};

struct FetchCallbacks {
  // Once, when the answer's header is in; a failure ends the fetch with its message.
  std::function<base::Status(const FetchStart&)> start;
  // Each piece of the body; a failure ends the fetch with its message.
  std::function<base::Status(std::string_view piece)> piece;
};

// Gets an https address: the first failure of a callback, or the
// transport's own message ("the download stalled ..." when it passed one of
// `limits`).
using Fetch = std::function<base::Status(const std::string& url, const platform::StreamLimits& limits,
                                         const FetchCallbacks& callbacks)>;

// Bytes received so far, and the length the server announced.
using DownloadProgress = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

// A whole answer of status 200 in memory, refused past `max_bytes`; `what`
// names it in messages ("the update manifest").
base::Result<std::string> fetch_capped(const Fetch& fetch, const std::string& url,
                                       const platform::StreamLimits& limits, std::uint64_t max_bytes,
                                       std::string_view what);

// A folder of the owner's alone (0700), made fresh under `root`, locked
// (flock) while the value lives and removed with what it holds when it goes.
class DownloadFolder {
 public:
  static base::Result<DownloadFolder> make(const std::filesystem::path& root);
  DownloadFolder(DownloadFolder&& other) noexcept;
  DownloadFolder& operator=(DownloadFolder&&) = delete;
  ~DownloadFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  DownloadFolder(std::filesystem::path path, base::UniqueFd lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}
  std::filesystem::path path_;
  base::UniqueFd lock_;
};

// Removes the download folders under `root` that are this user's and that
// no DownloadFolder holds: what an install that was killed left behind.
void remove_abandoned_download_folders(const std::filesystem::path& root);

// Downloads an answer of status 200 into `file`, a new file, refused past
// `max_bytes`; `progress` hears of every piece. The bytes are read back
// through the descriptor that wrote them, never by the file's name.
base::Result<std::string> download_to_file(const Fetch& fetch, const std::string& url,
                                           const platform::StreamLimits& limits, std::uint64_t max_bytes,
                                           const std::filesystem::path& file,
                                           const DownloadProgress& progress);

}  // namespace vantrel::app
