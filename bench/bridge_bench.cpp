// VANTREL_BENCH_OWN_MAIN
// Round trips over the command bridge on one kept-alive connection (about,
// and score_grid of a 2000-bar score: p50, p99 and worst of 10000 calls), and
// meters events received by four clients at once, at the page's 30 a second
// and at 1000 a second for the headroom. Targets: about p99 under 1 ms; 30 events a
// second to each client with none dropped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/audio_state.hpp"
#include "commands/inline_commands.hpp"
#include "platform/desktop_double.hpp"
#include "support/bridge_client.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

// Times the bridge in both directions while it runs on a thread of its own in the same process.
// Calls go out one after another from a single client, and each duration is kept so that
// percentiles can be read from the sorted list. Events go the other way: the main thread emits
// them on a fixed schedule, and four reader threads count what arrives. main puts the command
// dispatcher behind the bridge, measures calls before events, and stops the bridge before joining
// its loop thread.
void report_round_trips(const char* what, testing::HttpClient& client, const std::string& command,
                        const std::string& args, int calls) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(calls));
  std::size_t bytes = 0;
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    const auto reply = client.call(command, args);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // A failed call ends the report without figures, so error replies never mix into the
    // percentiles.
    if (reply.status != 200) {
      std::printf("%s: call %d answered %ld %s\n", what, i, reply.status, reply.body.c_str());
      return;
    }
    bytes = reply.body.size();
  }
  std::sort(micros.begin(), micros.end());
  // Reads a quantile from the sorted list, rounding the index down: of 10000 calls, p50 is entry
  // 4999 and p99 entry 9899. There must be at least one call, because size() - 1 wraps on an empty
  // list.
  const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
  std::printf("%-22s %6d calls, reply %7zu bytes: p50 %8.1f us  p99 %8.1f us  worst %9.1f us\n", what, calls,
              bytes, at(0.5), at(0.99), micros.back());
}

// Writes the JSON by hand: a comma goes before every measure but the first, and measures are
// numbered from 1.
std::string score_args(int bars) {
  std::string measures;
  for (int i = 0; i < bars; ++i) {
    if (i > 0) measures += ',';
    measures += R"({"number":)" + std::to_string(i + 1) + R"(,"beats":4,"beatType":4,"bpm":120})";
  }
  return R"({"score":{"title":"Long","file":"Score.gp","part":0,"speed":100,"measures":[)" + measures + "]}}";
}

void report_events(platform::Bridge& bridge, double per_second, std::chrono::milliseconds length) {
  constexpr int clients = 4;
  std::vector<std::unique_ptr<testing::EventClient>> readers;
  // All four clients must be counted by the bridge before the first event goes out, or a late one
  // would appear to have dropped events.
  for (int i = 0; i < clients; ++i)
    readers.push_back(std::make_unique<testing::EventClient>(bridge.port(), bridge.token()));
  while (bridge.event_clients() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Each reader thread adds to its own element, and the totals are read after the joins, so the
  // counts need no lock.
  std::vector<std::size_t> received(clients, 0);
  std::vector<std::thread> threads;
  std::atomic<bool> sending{true};
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      while (true) {
        const auto events = readers[i]->read(1000000, std::chrono::milliseconds(200));
        received[i] += events.size();
        // A reader leaves only when a read comes back empty after sending has ended, so events
        // still on their way at that moment are counted.
        if (events.empty() && !sending.load()) break;
      }
    });
  }
  const std::string payload =
      R"({"running":true,"inDb":-12.5,"outDb":-6.25,"channelsDb":[-12.5,-40.0],"dropouts":0,"inPeriod":128,)"
      R"("outPeriod":128,"inputRate":48000,"heldMs":2.67,"gapsMs":[2.6,2.7],"mode":"recording","position":96000,)"
      R"("recordFrom":0,"recorded":96000,"overruns":0,"peaks":[0.1,0.2,0.3],"tunerHz":0.0})";
  std::size_t sent = 0;
  const auto start = Clock::now();
  const auto end = start + length;
  while (Clock::now() < end) {
    bridge.emit("meters", payload);
    ++sent;
    // Each wake-up time is worked out from the start, not from the last event, so delays don't add
    // up. At 30 a second, the thirty-first event is due exactly 1 s after the first.
    std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(sent / per_second)));
  }
  // Taken before the joins, so the readers' last waiting time doesn't lower the rates.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sending = false;
  for (auto& t : threads) t.join();
  std::printf("meters at %.0f/s: %zu sent in %.2f s;", per_second, sent, seconds);
  for (int i = 0; i < clients; ++i) {
    // The min keeps the unsigned subtraction from wrapping if a client counts more events than
    // were sent.
    std::printf(" client %d %.0f/s (%zu dropped)", i + 1, received[i] / seconds,
                sent - std::min(sent, received[i]));
  }
  std::printf("\n");
}

}  // namespace

int main() {
  testing::TempFolder root;
  commands::ManagedStates states;
  auto audio = app::make_audio_state();
  states.manage(audio.audio);
  app::AppHandle app;
  app.desktop = std::make_shared<platform::TestDesktop>(root.path());
  commands::BlockingPool pool(2);
  // The context holds plain addresses, so the states, the app and the pool are declared before the
  // dispatcher and outlive it. The bridge's handler refers to the dispatcher in the same way.
  commands::Dispatcher dispatcher(commands::Context{&states, &app, &pool});
  commands::add_inline_commands(dispatcher);
  platform::BridgeSettings settings;
  settings.body_cap = &commands::Dispatcher::body_cap;
  settings.event_queue = 256;
  auto bridge =
      platform::Bridge::open(std::move(settings), [&](platform::BridgeCall call, platform::Responder answer) {
        return dispatcher.invoke(std::move(call), std::move(answer));
      });
  if (!bridge) {
    std::printf("no bridge: %s\n", bridge.error().c_str());
    return 1;
  }
  std::thread loop([&] { (*bridge)->run(); });
  {
    // The inner block ends this client's life before the event runs begin.
    testing::HttpClient client((*bridge)->url(), (*bridge)->token());
    report_round_trips("about", client, "about", "{}", 10000);
    report_round_trips("score_grid 2000 bars", client, "score_grid", score_args(2000), 10000);
  }
  report_events(**bridge, 30.0, std::chrono::milliseconds(3000));
  report_events(**bridge, 1000.0, std::chrono::milliseconds(1000));
  (*bridge)->stop();
  loop.join();
  return 0;
}
