// The credential file: one JSON object whose keys are the targets, each
// holding {"secret": ..., "user": ...}, private to the user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/posix_file.hpp"
#include "platform/credential_json.hpp"
#include "platform/credential_store.hpp"

namespace vantrel::platform {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using base::fail;
using base::Result;
using base::Status;
using base::UniqueFd;

constexpr std::size_t max_file_bytes = 1024 * 1024;
// load returns this text and remove compares against it, so it must differ from load's other
// errors, such as the one for a file with another owner, which remove passes on.
constexpr std::string_view removed_as_not_private = "it isn't private to this user, so it was removed";

using Items = std::vector<std::pair<std::string, StoredCredential>>;

std::string error_text(int error) { return base::system_error_text(error); }

// Keeps no items in memory: each call loads the whole file, and a change writes all of it anew
// through save. The mutex is held from load to save, so two threads changing different targets
// through one store don't drop each other's item.
class FileCredentialStore final : public CredentialStore {
 public:
  explicit FileCredentialStore(fs::path file) : file_(std::move(file)) {}

  // A missing file or target is a success with an empty optional; an error means that load refused
  // the file.
  Result<std::optional<StoredCredential>> read(const std::string& target) override {
    std::lock_guard lock(mutex_);
    auto items = load();
    if (!items) return fail(items.error());
    for (auto& [name, credential] : *items) {
      if (name == target) return std::optional<StoredCredential>(std::move(credential));
    }
    return std::optional<StoredCredential>();
  }

  Status write(const std::string& target, const StoredCredential& credential) override {
    std::lock_guard lock(mutex_);
    auto items = load();
    // A file that can't be read is replaced rather than kept unreadable.
    Items kept = items ? std::move(*items) : Items{};
    // Dropping the old item before appending keeps a single item for the target, which moves to
    // the end of the file.
    std::erase_if(kept, [&](const auto& item) { return item.first == target; });
    kept.emplace_back(target, credential);
    return save(kept);
  }

  Status remove(const std::string& target) override {
    std::lock_guard lock(mutex_);
    auto items = load();
    // A file that wasn't private went whole, and the item with it.
    if (!items && items.error() == removed_as_not_private) return {};
    if (!items) return fail(items.error());
    const std::size_t before = items->size();
    std::erase_if(*items, [&](const auto& item) { return item.first == target; });
    // Nothing was dropped, so removing an unknown target succeeds without writing the file.
    if (items->size() == before) return {};
    return save(*items);
  }

  std::string description() const override { return fmt::format("the file {}", file_.string()); }

 private:
  // The items of the file; none when there is no file.
  Result<Items> load() const {
    if (file_.empty()) return fail("no folder for the sign-in file is known");
    // O_NOFOLLOW makes the open fail if the file's own name is a symbolic link, and O_NONBLOCK
    // keeps a FIFO from blocking here before the regular-file check below can refuse it.
    UniqueFd file(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
      if (errno == ENOENT) return Items{};
      return fail(fmt::format("it can't be opened: {}", error_text(errno)));
    }
    struct stat info {};
    // Asks about the open descriptor, so the type, owner, mode and size belong to the file that is
    // read, even if the name comes to mean another file meanwhile.
    if (::fstat(file.get(), &info) != 0) return fail(error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail("it isn't a regular file");
    if (info.st_uid != ::geteuid()) return fail("it isn't private to this user");
    // Mode 0644 leaves 044 under the mask and counts as shared; 0600 leaves 0.
    if ((info.st_mode & 077) != 0) {
      // Others may read the secrets in it: it goes, rather than staying
      // there for them, and reads as nothing kept.
      if (::unlink(file_.c_str()) != 0) {
        return fail(
            fmt::format("it isn't private to this user and couldn't be removed: {}", error_text(errno)));
      }
      return fail(std::string(removed_as_not_private));
    }
    if (static_cast<std::uint64_t>(info.st_size) > max_file_bytes) return fail("it is too big");
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    const ssize_t n =
        base::pread_full(file.get(), reinterpret_cast<std::uint8_t*>(text.data()), text.size(), 0);
    if (n < 0) return fail(fmt::format("it can't be read: {}", error_text(static_cast<int>(-n))));
    // Fewer bytes than st_size can come if the file shrank after fstat, so the zero padding is cut
    // off before parsing.
    text.resize(static_cast<std::size_t>(n));
    auto value = json::parse(text);
    if (!value || !value->is_object()) return fail("it doesn't read");
    Items items;
    for (const json::Member& member : value->members()) {
      StoredCredential credential;
      if (!read_credential(member.value, credential)) return fail("it doesn't read");
      items.emplace_back(member.key, std::move(credential));
    }
    return items;
  }

  Status make_folder() const {
    const fs::path folder = file_.parent_path();
    std::error_code ec;
    // The error isn't looked at, because mkdir fails and reports when the parents aren't there.
    // The last folder is left to mkdir so that it is private from the moment it exists.
    fs::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(error_text(errno));
    struct stat info {};
    // EEXIST says only that the name is taken. lstat doesn't follow links, so a link to a folder
    // is refused below just as a plain file is.
    if (::lstat(folder.c_str(), &info) != 0) return fail(error_text(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
      return fail(fmt::format("{} isn't a folder of this user", folder.string()));
    }
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return fail(error_text(errno));
    return {};
  }

  Status save(const Items& items) const {
    if (file_.empty()) return fail("no folder for the sign-in file is known");
    if (auto made = make_folder(); !made) return made;
    json::Writer w;
    w.begin_object();
    for (const auto& [target, credential] : items) {
      w.key(target);
      write_credential(w, credential);
    }
    w.end_object();
    // concat extends the file name, as in sign-in.json.new, which keeps the temporary file in the
    // same folder for the rename. A leftover from an interrupted save goes first, since O_EXCL
    // refuses an existing name.
    const fs::path temporary = fs::path(file_).concat(".new");
    ::unlink(temporary.c_str());
    UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return fail(error_text(errno));
    int error = base::write_all(out.get(), w.text());
    // Each step runs only if the ones before it succeeded, and the rename comes last, so a failed
    // write leaves the old file as it was. Syncing before the rename keeps a crash from leaving
    // the final name on data that never reached the disk.
    if (error == 0) error = base::sync_file(out.get());
    if (error == 0) error = out.close();
    if (error == 0 && ::rename(temporary.c_str(), file_.c_str()) != 0) error = errno;
    if (error != 0) {
      ::unlink(temporary.c_str());
      return fail(error_text(error));
    }
    return {};
  }

  fs::path file_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_file_credential_store(fs::path file) {
  return std::make_unique<FileCredentialStore>(std::move(file));
}

Result<fs::path> fallback_credential_file() {
  fs::path config;
  // A relative value counts as unset and HOME is tried next. With HOME=/home/u alone the result is
  // /home/u/.config/app.vantrel.recorder/sign-in.json. Nothing is created here; save makes the
  // folder when it is needed.
  if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/') {
    config = value;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    config = fs::path(home) / ".config";
  } else {
    return fail("no folder for the sign-in file is known");
  }
  return config / "app.vantrel.recorder" / "sign-in.json";
}

}  // namespace vantrel::platform
