#pragma once
// The commands behind a real bridge, served by a real audio control thread
// (no sound) with a project open, for the commands that work on a project.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_fixtures.hpp"
#include "studio_bridge.hpp"

namespace vantrel::commands {

class ProjectStudio {
 public:
  // The projects live in `library`, or in a temporary folder of their own.
  explicit ProjectStudio(std::filesystem::path library = {})
      : control_(app::SoundDevices{}, {}, std::move(library)), studio_(control_.audio_state()) {}

  // Opens a new project; its folder.
  std::filesystem::path open(std::string name = "Song") {
    auto opened = app::testing::ask(app::ask_new_project(audio(), app::testing::song(std::move(name))));
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::filesystem::path(opened->folder) : std::filesystem::path();
  }

  app::Audio& audio() { return control_.audio(); }
  StudioBridge& studio() { return studio_; }
  testing::HttpClient& client() { return studio_.start(); }

 private:
  // The bridge goes first and lets go of the audio state, so the thread ends.
  app::testing::ControlThread control_;
  StudioBridge studio_;
};

}  // namespace vantrel::commands
