// The JACK server going away under each route on the system's own layers,
// followed by the device listing and the commands that end or replace the
// sound: nothing may crash or hang, whether the server stays away or comes
// back under its name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <variant>

#include "devices/device_list.hpp"
#include "devices/route_fixtures.hpp"
#include "devices/sound.hpp"
#include "support/jack_server.hpp"

namespace vantrel::devices {
namespace {

using testing::JackServer;

struct Route {
  const char* name;
  Config config;
};

const Route routes[] = {
    {"Shared", {"system", 0, "system", JackServer::period}},
    {"Pro", {"ASIO: JACK", 0, "", JackServer::period}},
    {"ProWithExclusiveOutput", {"ASIO: JACK", 0, "system", JackServer::period}},
};

enum class Server { killed, restarted };
enum class Then { devices_then_stop, devices_then_start, start_at_once };

// Whether `step` returns within 10 s, on a thread of its own so that a hang
// fails the test instead of stopping the program.
bool returns_in_time(std::function<void()> step) {
  std::packaged_task<void()> task(std::move(step));
  std::future<void> done = task.get_future();
  std::thread(std::move(task)).detach();
  return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

// The sound on `route`, running, once its server has been killed and the
// route has heard of it: the pro driver asks for a restart, the shared-mode
// streams log their errors.
base::Result<Sound> sound_that_lost_its_server(const Route& route, const SoundLayers& layers,
                                               const std::shared_ptr<engine::AudioStatus>& status) {
  CapturedLog& log = CapturedLog::installed();
  auto sound = open_sound(route.config, status, layers);
  if (!sound) return sound;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  log.take();
  JackServer::shared().kill_now();

  const bool pro = route.config.input.starts_with(pro_input_prefix);
  int errors = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const std::string& line : log.take())
      errors += line.find(" error: the JACK server stopped") != std::string::npos;
    if (pro ? status->restart_requested.load() : errors >= 2) return sound;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the route didn't hear that its server went away";
  return sound;
}

class JackServerLoss : public ::testing::TestWithParam<std::tuple<Route, Server, Then>> {};

TEST_P(JackServerLoss, NeitherCrashesNorHangs) {
  const auto& [route, server_after, then] = GetParam();
  JackServer& server = JackServer::shared();
  const SoundLayers layers = system_sound_layers();
  auto status = engine::make_audio_status();
  auto sound = sound_that_lost_its_server(route, layers, status);
  ASSERT_TRUE(sound.has_value()) << sound.error();
  if (server_after == Server::restarted) server.restart();

  if (then != Then::start_at_once) {
    EXPECT_TRUE(returns_in_time([&] { (void)list_devices(*layers.host); })) << "the listing hung";
  }
  const bool opens_again = then != Then::devices_then_stop;
  EXPECT_TRUE(returns_in_time([&] {
    *sound = Sound();
    if (!opens_again) return;
    auto again = open_sound(route.config, status, layers);
    EXPECT_EQ(again.has_value(), server_after == Server::restarted)
        << (again ? std::string("it started") : again.error());
  })) << "the commands after the listing hung";

  // Once the clients of the lost server are gone, the server that came back
  // is listed as before.
  server.restart();
  EXPECT_THAT(list_devices(*layers.host).outputs, ::testing::Contains("system"));
}

// Ending the exclusive route stops the driver before the output, whose
// device is a client of its own (ALSA's plugin): a listing in between must
// leave that client alone too.
TEST(JackServerLossExclusive, AListingBetweenTheDriversEndAndTheOutputsNeitherCrashesNorHangs) {
  JackServer& server = JackServer::shared();
  const SoundLayers layers = system_sound_layers();
  auto status = engine::make_audio_status();
  auto sound = sound_that_lost_its_server(routes[2], layers, status);
  ASSERT_TRUE(sound.has_value()) << sound.error();

  auto& exclusive = std::get<ProExclusiveRoute>(sound->route);
  EXPECT_TRUE(returns_in_time([&] {
    stop_asio(std::move(exclusive.context));
    (void)list_devices(*layers.host);
    exclusive.output = ExclusiveOutputThread();
  })) << "ending the route hung";
  server.restart();
}

std::string case_name(const ::testing::TestParamInfo<JackServerLoss::ParamType>& info) {
  const auto& [route, server_after, then] = info.param;
  const char* server_names[] = {"Killed", "KilledAndRestarted"};
  const char* then_names[] = {"DevicesThenStop", "DevicesThenStart", "StartAtOnce"};
  return std::string(route.name) + server_names[static_cast<int>(server_after)] +
         then_names[static_cast<int>(then)];
}

INSTANTIATE_TEST_SUITE_P(EachRoute, JackServerLoss,
                         ::testing::Combine(::testing::ValuesIn(routes),
                                            ::testing::Values(Server::killed, Server::restarted),
                                            ::testing::Values(Then::devices_then_stop,
                                                              Then::devices_then_start, Then::start_at_once)),
                         case_name);

}  // namespace
}  // namespace vantrel::devices
