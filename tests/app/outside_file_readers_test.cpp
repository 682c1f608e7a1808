// Every reader of a file that came from outside meets a FIFO, a folder and a
// device where its file should be: each refuses with its own message, and
// none waits for a writer that never comes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "audiofile/audio_import.hpp"
#include "audiofile/take_file.hpp"
#include "audiofile/take_markers.hpp"
#include "model/project_file.hpp"
#include "platform/desktop.hpp"
#include "support/temp_folder.hpp"
#include "tone/user_presets.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// Points XDG_CONFIG_HOME somewhere else for as long as it lives.
class ConfigHome {
 public:
  explicit ConfigHome(const fs::path& folder) {
    if (const char* value = std::getenv("XDG_CONFIG_HOME")) saved_ = value;
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  }
  ~ConfigHome() {
    if (saved_) {
      ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;

 private:
  std::optional<std::string> saved_;
};

std::string listed(std::size_t count) { return fmt::format("{} listed", count); }

struct Reader {
  const char* name;
  const char* file;  // the name the reader looks for in its folder
  // Reads from the folder; answers the message, or what it listed.
  std::function<std::string(const fs::path& folder)> read;
  // The answer expected when the file is refused for `error`.
  std::function<std::string(const fs::path& file, const std::string& error)> refusal;
};

template <typename T>
std::string message_of(const base::Result<T>& result) {
  return result ? std::string("read") : result.error();
}

const Reader readers[] = {
    {"project", "project.json",
     [](const fs::path& folder) { return message_of(model::read_project(folder)); },
     [](const fs::path& file, const std::string& error) {
       return fmt::format("couldn't open {}: {}", file.string(), error);
     }},
    {"take", "Take 1.wav",
     [](const fs::path& folder) { return message_of(audiofile::read_take_file(folder / "Take 1.wav")); },
     [](const fs::path& file, const std::string& error) {
       return fmt::format("couldn't open {}: {}", file.string(), error);
     }},
    {"cut-off take", "Take 1.wav",
     [](const fs::path& folder) { return message_of(audiofile::repair_cut_off_take(folder / "Take 1.wav")); },
     [](const fs::path& file, const std::string& error) {
       return fmt::format("couldn't open {}: {}", file.string(), error);
     }},
    {"marker", "Take 1.wav.recording",
     [](const fs::path& folder) { return listed(audiofile::list_pending_takes(folder).size()); },
     [](const fs::path&, const std::string&) { return listed(0); }},
    {"import source", "x.wav",
     [](const fs::path& folder) {
       return message_of(audiofile::decode_audio_file(folder / "x.wav", platform::media_codecs_once()));
     },
     [](const fs::path&, const std::string& error) { return fmt::format("Couldn't open x.wav: {}", error); }},
    {"user preset", "user-a.json",
     [](const fs::path& folder) { return listed(tone::list_user_presets(folder).size()); },
     [](const fs::path&, const std::string&) { return listed(0); }},
    {"user folders", "user-dirs.dirs",
     [](const fs::path& folder) {
       const ConfigHome config(folder);
       return message_of(platform::make_system_desktop()->music_folder());
     },
     [](const fs::path&, const std::string&) { return std::string("the desktop names no Music folder"); }},
};

struct Shape {
  const char* name;
  std::function<void(const fs::path& file)> make;
  const char* error;  // the text a refusal gives for it
};

const Shape shapes[] = {
    {"FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "Not a regular file"},
    {"folder", [](const fs::path& file) { fs::create_directory(file); }, "Is a directory"},
    {"device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, "Not a regular file"},
};

TEST(OutsideFileReaders, RefuseAFifoAFolderAndADeviceWithoutWaiting) {
  for (const Reader& reader : readers) {
    for (const Shape& shape : shapes) {
      testing::TempFolder folder;
      const fs::path file = folder / reader.file;
      shape.make(file);
      auto answer = std::async(std::launch::async, reader.read, folder.path());
      if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << reader.name << " waits on a " << shape.name;
        // A writer that comes and goes lets a reader stuck in open go on.
        ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));
      }
      EXPECT_EQ(answer.get(), reader.refusal(file, shape.error)) << reader.name << ", " << shape.name;
    }
  }
}

}  // namespace
}  // namespace vantrel
