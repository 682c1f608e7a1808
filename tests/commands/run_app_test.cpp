#include "commands/run_app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace vantrel::commands {
namespace {

TEST(RunApp, TakesOnlyTheBridgeDescriptor) {
  const char* none[] = {"vantrel"};
  EXPECT_FALSE(parse_launch(1, none)->bridge_fd.has_value());
  const char* fd[] = {"vantrel", "--bridge-fd", "7"};
  EXPECT_EQ(parse_launch(3, fd)->bridge_fd, 7);
  const char* bad[] = {"vantrel", "--bridge-fd", "x7"};
  EXPECT_EQ(parse_launch(3, bad).error(), "--bridge-fd takes a descriptor number, not x7");
  const char* other[] = {"vantrel", "--token", "abc"};
  EXPECT_FALSE(parse_launch(3, other));
}

// Once the bridge has stopped nobody can hear the meters: the emit fails and
// the meters thread ends.
TEST(RunApp, TheMetersEmitFailsOnceTheBridgeHasStoppedAndTheMetersThreadEnds) {
  auto bridge = platform::Bridge::open({}, [](platform::BridgeCall, platform::Responder) { return false; });
  ASSERT_TRUE(bridge);
  std::thread loop([&] { (*bridge)->run(); });
  std::promise<void> running;
  (*bridge)->post([&] { running.set_value(); });
  running.get_future().wait();  // a stop before the loop runs would be lost
  const app::EmitMeters emit = meters_emit(**bridge);
  EXPECT_TRUE(emit(app::MeterReading{}));

  app::AudioParts parts = app::make_audio_state();
  std::atomic<bool> failed{false};
  std::atomic<bool> give_up{false};
  auto meters = app::start_meters_thread(parts.shared, [&](const app::MeterReading& reading) {
    const bool sent = emit(reading);
    if (!sent) failed = true;
    return sent && !give_up;  // the test's own way out when the emit never fails
  });
  ASSERT_TRUE(meters);
  (*bridge)->stop();
  loop.join();
  for (int i = 0; i < 100 && !failed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(failed);
  give_up = true;
  meters->join();
  EXPECT_FALSE(emit(app::MeterReading{}));
}

}  // namespace
}  // namespace vantrel::commands
