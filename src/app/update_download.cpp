#include "app/update_download.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/posix_file.hpp"

namespace vantrel::app {
namespace {

// What the names of download folders begin with, for the sweep to find them.
constexpr std::string_view folder_prefix = "vantrel-update-";

// Refuses an answer other than 200, or one announced or grown past the cap.
class CappedBody {
 public:
  CappedBody(std::uint64_t max_bytes, std::string_view what) : max_bytes_(max_bytes), what_(what) {}

  base::Status start(const FetchStart& head) {
    if (head.status != 200)
      return base::fail(fmt::format("the update server answered {} for {}", head.status, what_));
    total_ = head.length;
    if (head.length && *head.length > max_bytes_) return too_large();
    return {};
  }

  // done_ never passes max_bytes_, so the subtraction can't wrap. With a cap of 100 and 90 bytes
  // in, a piece of 11 is refused because 11 > 10, and done_ stays at 90.
  base::Status add(std::string_view piece) {
    if (piece.size() > max_bytes_ - done_) return too_large();
    done_ += piece.size();
    return {};
  }

  std::uint64_t done() const { return done_; }
  std::optional<std::uint64_t> total() const { return total_; }

 private:
  std::unexpected<std::string> too_large() const {
    return base::fail(fmt::format("{} is larger than {} MiB", what_, max_bytes_ >> 20));
  }

  std::uint64_t max_bytes_;
  std::string_view what_;
  std::uint64_t done_ = 0;
  std::optional<std::uint64_t> total_;
};

}  // namespace

base::Result<std::string> fetch_capped(const Fetch& fetch, const std::string& url,
                                       const platform::StreamLimits& limits, std::uint64_t max_bytes,
                                       std::string_view what) {
  CappedBody body(max_bytes, what);
  std::string text;
  FetchCallbacks callbacks{
      .start = [&](const FetchStart& head) { return body.start(head); },
      .piece = [&](std::string_view piece) -> base::Status {
        if (auto s = body.add(piece); !s) return s;
        text.append(piece);
        return {};
      },
  };
  if (auto s = fetch(url, limits, callbacks); !s) return base::fail(s.error());
  return text;
}

base::Result<DownloadFolder> DownloadFolder::make(const std::filesystem::path& root) {
  // A sweep that another start of the program runs can take a new folder
  // before it is locked; the lock then holds a folder that is gone.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string name = (root / fmt::format("{}XXXXXX", folder_prefix)).string();
    if (::mkdtemp(name.data()) == nullptr) {
      return base::fail(fmt::format("couldn't make a download folder in {}: {}", root.string(),
                                    base::system_error_text(errno)));
    }
    base::UniqueFd lock(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (lock && ::flock(lock.get(), LOCK_EX) == 0 && ::fstat(lock.get(), &info) == 0 && info.st_nlink > 0) {
      return DownloadFolder(std::filesystem::path(name), std::move(lock));
    }
    ::rmdir(name.c_str());
  }
  return base::fail(
      fmt::format("couldn't make a download folder in {}: it was removed as it was made", root.string()));
}

DownloadFolder::DownloadFolder(DownloadFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
  other.path_.clear();
}

DownloadFolder::~DownloadFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void remove_abandoned_download_folders(const std::filesystem::path& root) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(root, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::filesystem::path& path = entry->path();
    if (!path.filename().string().starts_with(folder_prefix)) continue;
    // A link, a file or another user's folder is never touched.
    base::UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!folder || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;  // a running install holds it
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

base::Result<std::string> download_to_file(const Fetch& fetch, const std::string& url,
                                           const platform::StreamLimits& limits, std::uint64_t max_bytes,
                                           const std::filesystem::path& file,
                                           const DownloadProgress& progress) {
  base::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd)
    return base::fail(fmt::format("couldn't create {}: {}", file.string(), base::system_error_text(errno)));
  CappedBody body(max_bytes, "the update package");
  FetchCallbacks callbacks{
      .start = [&](const FetchStart& head) { return body.start(head); },
      .piece = [&](std::string_view piece) -> base::Status {
        if (auto s = body.add(piece); !s) return s;
        if (const int error = base::write_all(fd.get(), piece)) {
          return base::fail(
              fmt::format("couldn't write {}: {}", file.string(), base::system_error_text(error)));
        }
        if (progress) progress(body.done(), body.total());
        return {};
      },
  };
  if (auto s = fetch(url, limits, callbacks); !s) return base::fail(s.error());
  if (body.total() && *body.total() != body.done()) {
    return base::fail(
        fmt::format("the update package ended after {} of its {} bytes", body.done(), *body.total()));
  }
  std::string bytes(body.done(), '\0');
  const ssize_t got =
      base::pread_full(fd.get(), reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), 0);
  if (got != static_cast<ssize_t>(bytes.size())) {
    return base::fail(fmt::format("couldn't read {}: {}", file.string(),
                                  base::system_error_text(got < 0 ? static_cast<int>(-got) : EIO)));
  }
  if (const int error = fd.close()) {
    return base::fail(fmt::format("couldn't write {}: {}", file.string(), base::system_error_text(error)));
  }
  return bytes;
}

}  // namespace vantrel::app
