/*
 * Answers folder queries from stored paths, keeps launches in a list and passes trashing on to the
 * real move_to_trash. One mutex guards what the setters change, the launch list and the random
 * state; home_ and state_ are set only in the constructor, so their getters take no lock. An error
 * given to a fail_ method stays in force until an empty code replaces it.
 */
#include "platform/desktop_double.hpp"

#include <utility>

namespace vantrel::platform {

namespace fs = std::filesystem;

TestDesktop::TestDesktop(fs::path root)
    : home_(root / "home"), music_(root / "home" / "Music"), data_(root / "data"), state_(root / "state") {}

void TestDesktop::set_music_folder(std::optional<fs::path> folder) {
  std::lock_guard lock(mutex_);
  music_ = std::move(folder);
}

void TestDesktop::set_data_folder(std::optional<fs::path> folder) {
  std::lock_guard lock(mutex_);
  data_ = std::move(folder);
}

void TestDesktop::fail_trash_with(std::error_code error) {
  std::lock_guard lock(mutex_);
  trash_error_ = error;
}

void TestDesktop::fail_launches_with(std::error_code error) {
  std::lock_guard lock(mutex_);
  launch_error_ = error;
}

fs::path TestDesktop::trash_folder() const {
  std::lock_guard lock(mutex_);
  // Without a data folder this gives the relative path "Trash", whereas trash() fails in that
  // state.
  return data_.value_or(fs::path()) / "Trash";
}

std::vector<TestDesktop::Launch> TestDesktop::launches() const {
  std::lock_guard lock(mutex_);
  return launches_;
}

base::Result<fs::path> TestDesktop::home_folder() const { return home_; }

base::Result<fs::path> TestDesktop::music_folder() const {
  std::lock_guard lock(mutex_);
  if (!music_) return base::fail("the desktop names no Music folder");
  return *music_;
}

base::Result<fs::path> TestDesktop::data_folder() const {
  std::lock_guard lock(mutex_);
  if (!data_) return base::fail("couldn't find the data folder");
  return *data_;
}

base::Result<fs::path> TestDesktop::state_folder() const { return state_; }

std::error_code TestDesktop::trash(const fs::path& file) {
  std::optional<fs::path> data;
  {
    // The lock covers only the check and the copy of the folder; the move itself works on the
    // copy, so disk work doesn't hold up other calls.
    std::lock_guard lock(mutex_);
    if (trash_error_) return trash_error_;
    data = data_;
  }
  if (!data) return std::make_error_code(std::errc::no_such_file_or_directory);
  return move_to_trash(*data / "Trash", file);
}

std::error_code TestDesktop::open_folder(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  // A launch made to fail returns before the list is touched, so launches() holds only those that
  // succeeded.
  if (launch_error_) return launch_error_;
  launches_.push_back({Launch::Kind::folder, folder.string()});
  return {};
}

std::error_code TestDesktop::open_url(const std::string& address) {
  std::lock_guard lock(mutex_);
  if (launch_error_) return launch_error_;
  launches_.push_back({Launch::Kind::url, address});
  return {};
}

std::error_code TestDesktop::random_bytes(std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  // Each byte advances the state one step, and the state carries over between calls: two requests
  // for 4 bytes yield the same bytes as one request for 8 on a fresh object.
  for (auto& byte : out) {
    // splitmix64: a fixed, well-spread sequence.
    std::uint64_t z = (random_state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    byte = static_cast<std::uint8_t>(z ^ (z >> 31));
  }
  return {};
}

}  // namespace vantrel::platform
