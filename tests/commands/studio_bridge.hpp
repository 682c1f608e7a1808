#pragma once
// The commands behind a real bridge on a thread of its own, with a desktop
// inside a temporary folder, for tests that call them over HTTP.
#include <thread>

#include "app/audio_state.hpp"
#include "commands/all_commands.hpp"
#include "platform/desktop_double.hpp"
#include "support/bridge_client.hpp"
#include "support/temp_folder.hpp"

namespace vantrel::commands {

class StudioBridge {
 public:
  StudioBridge() : StudioBridge(nullptr) {}
  // The commands reach `audio` (an audio control thread's state) in place of
  // a state of their own.
  explicit StudioBridge(std::shared_ptr<app::Audio> audio) : pool_(4) {
    desktop_ = std::make_shared<platform::TestDesktop>(root_.path());
    app_.desktop = desktop_;
    dispatcher_.emplace(Context{&states_, &app_, &pool_});
    states_.manage(audio ? std::move(audio) : audio_.audio);
  }
  ~StudioBridge() {
    if (bridge_) {
      bridge_->stop();
      loop_.join();
    }
  }

  ManagedStates& states() { return states_; }
  app::Audio& audio() { return *audio_.audio; }
  // The audio control thread's end of the requests, for tests that answer them.
  app::AudioRequests& audio_requests() { return audio_.requests; }
  const app::AudioShared& audio_shared() const { return audio_.shared; }
  platform::TestDesktop& desktop() { return *desktop_; }
  std::shared_ptr<platform::TestDesktop> shared_desktop() const { return desktop_; }
  const std::filesystem::path& root() const { return root_.path(); }
  Dispatcher& dispatcher() { return *dispatcher_; }
  // A client of the page's events; after start().
  std::unique_ptr<testing::EventClient> events() const {
    return std::make_unique<testing::EventClient>(bridge_->port(), bridge_->token());
  }
  // The started bridge.
  platform::Bridge& bridge() { return *bridge_; }
  // Another client of the started bridge, for calls that run side by side.
  testing::HttpClient another_client() const { return testing::HttpClient(bridge_->url(), bridge_->token()); }

  // Opens the bridge with every command added; a client for it.
  testing::HttpClient& start() {
    add_all_commands(*dispatcher_);
    platform::BridgeSettings settings;
    settings.body_cap = &Dispatcher::body_cap;
    auto opened =
        platform::Bridge::open(std::move(settings), [this](platform::BridgeCall call, Responder answer) {
          return dispatcher_->invoke(std::move(call), std::move(answer));
        });
    bridge_ = std::move(*opened);
    app_.emit = [this](std::string_view event, std::string payload) {
      bridge_->emit(event, std::move(payload));
    };
    loop_ = std::thread([this] { bridge_->run(); });
    client_.emplace(bridge_->url(), bridge_->token());
    return *client_;
  }

 private:
  testing::TempFolder root_;
  std::shared_ptr<platform::TestDesktop> desktop_;
  ManagedStates states_;
  app::AudioParts audio_ = app::make_audio_state();
  app::AppHandle app_;
  std::optional<Dispatcher> dispatcher_;
  std::unique_ptr<platform::Bridge> bridge_;
  std::thread loop_;
  std::optional<testing::HttpClient> client_;
  // Goes first, so a job still running lets go of its call's answer while
  // the bridge that the answer belongs to is still there.
  BlockingPool pool_;
};

}  // namespace vantrel::commands
