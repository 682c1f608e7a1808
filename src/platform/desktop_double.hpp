#pragma once
// A desktop for tests: every folder lies under a root the test owns, the
// Trash is a real freedesktop.org Trash in its data folder, launches are
// recorded instead of run, and failures can be asked for.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace vantrel::platform {

class TestDesktop final : public Desktop {
 public:
  // One launch that was asked for.
  struct Launch {
    enum class Kind { folder, url };
    Kind kind;
    std::string target;
    bool operator==(const Launch&) const = default;
  };

  // Folders: root/home, root/home/Music, root/data and root/state (none made).
  explicit TestDesktop(std::filesystem::path root);

  void set_music_folder(std::optional<std::filesystem::path> folder);
  void set_data_folder(std::optional<std::filesystem::path> folder);
  void fail_trash_with(std::error_code error);
  void fail_launches_with(std::error_code error);

  std::filesystem::path trash_folder() const;
  std::vector<Launch> launches() const;

  base::Result<std::filesystem::path> home_folder() const override;
  base::Result<std::filesystem::path> music_folder() const override;
  base::Result<std::filesystem::path> data_folder() const override;
  base::Result<std::filesystem::path> state_folder() const override;
  std::error_code trash(const std::filesystem::path& file) override;
  std::error_code open_folder(const std::filesystem::path& folder) override;
  std::error_code open_url(const std::string& address) override;
  // Bytes from a fixed sequence, so runs repeat.
  std::error_code random_bytes(std::span<std::uint8_t> out) override;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path home_;
  std::optional<std::filesystem::path> music_;
  std::optional<std::filesystem::path> data_;
  std::filesystem::path state_;
  std::error_code trash_error_;
  std::error_code launch_error_;
  std::vector<Launch> launches_;
  std::uint64_t random_state_ = 0x9e3779b97f4a7c15u;
};

}  // namespace vantrel::platform
