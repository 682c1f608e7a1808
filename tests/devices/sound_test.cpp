// The route choice against the doubles: which route each device choice
// opens, what it reports, every message that reaches the caller, and what a
// failed or ended sound leaves in the status.
#include "devices/sound.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devices/route_fixtures.hpp"
#include "devices/sample_conversion.hpp"
#include "platform/fake_exclusive_endpoint.hpp"
#include "platform/scripted_pro_driver.hpp"

namespace vantrel::devices {
namespace {

struct Doubles {
  Doubles() : host(scripted_host()), endpoint(std::make_shared<platform::FakeEndpointRig>()) {
    endpoint->script.accepted = {platform::ExclusiveWaveFormat{2, true, 32, 32, 8}};
    // The two latencies differ so that a sum with the wrong one shows: 96 + 144 = 240 frames for
    // the driver alone, but only the 96 count once the output goes elsewhere.
    driver.script.input_latency = 96;
    driver.script.output_latency = 144;
    // The name that has to follow the "ASIO: " prefix in a choice for this driver to be found.
    drivers = driver.registry("Scripted");
    layers = layers_on(host);
    layers.drivers = &drivers;
    layers.open_exclusive = platform::fake_endpoint_opener(endpoint);
    layers.report_wait = std::chrono::milliseconds(2000);
  }

  // `layers` comes last and is therefore destroyed first, before the host, registry and endpoint
  // it was built from.
  platform::ScriptedAudioHost host;
  platform::ProDriverRig driver;
  platform::ProDriverRegistry drivers;
  std::shared_ptr<platform::FakeEndpointRig> endpoint;
  SoundLayers layers;
};

// One row of the table. `script` changes the doubles before the route is opened, and null leaves
// them as constructed.
struct Choice {
  std::string name;
  Config config;
  std::function<void(Doubles&)> script;
  std::string path_or_message;  // a path on success, else the message
  // Compared on success only, so rows that expect a message leave it empty.
  std::optional<std::uint64_t> buffer = std::nullopt;
};

// The plain `TEST`s below share this suite name without a clash: the parameterised ones are
// registered as "Table/RouteChoice", and a filter on "RouteChoice.*" doesn't select them.
class RouteChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(RouteChoice, OpensTheNamedRouteOrSaysWhyNot) {
  const Choice& c = GetParam();
  Doubles doubles;
  if (c.script) c.script(doubles);
  auto status = engine::make_audio_status();
  // Leftovers as an earlier sound would leave them. The dropouts have to be back at zero whether
  // or not the route opens, which is why that check stands before the branch.
  status->in_peak.store(0.7f);
  status->dropouts.store(9);
  auto sound = open_sound(c.config, status, doubles.layers);
  // The channel is stored even for a refused choice: the row that asks for channel 5 of a driver
  // with two inputs still finds 5 here.
  EXPECT_EQ(status->input_channel.load(), c.config.channel);
  EXPECT_EQ(status->dropouts.load(), 0u);
  if (!sound) {
    EXPECT_EQ(sound.error(), c.path_or_message);
    // A failed start has to look like no sound at all: a rate of zero, no stream left open on the
    // host and no driver left loaded, even where the driver's part was fine and the exclusive
    // output was refused.
    EXPECT_EQ(status->input_rate.load(), 0u);
    EXPECT_EQ(doubles.host.open_streams(), 0u);
    EXPECT_EQ(doubles.driver.live, nullptr);
    return;
  }
  EXPECT_EQ(sound->path, c.path_or_message);
  EXPECT_EQ(sound->buffer, c.buffer);
  EXPECT_EQ(status->input_rate.load(), 48000u);
  *sound = Sound();
  // Assigning an empty `Sound` ended the running one on the spot, so the cleared status and the
  // released devices can be checked while the doubles still exist.
  EXPECT_EQ(status->input_rate.load(), 0u);
  EXPECT_EQ(status->channel_count.load(), 0u);
  EXPECT_EQ(doubles.host.open_streams(), 0u);
  EXPECT_EQ(doubles.driver.live, nullptr);
}

// The prefix counts only as exactly "ASIO: "; without its blank or in lower case the whole text is
// looked up as an ordinary device and not found. Behind a valid prefix, an empty output or the
// exact own-outputs text plays through the driver, and another name means an exclusive WASAPI
// output, so one trailing blank is enough to end in "isn't connected". Row names become test names
// and must be unique, with letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Table, RouteChoice,
    ::testing::Values(
        Choice{"SharedMode", {"Mic", 1, "Speakers", 128}, nullptr, "WASAPI", 128},
        Choice{"PrefixWithoutBlank",
               {"ASIO:Scripted", 0, "Speakers", 128},
               nullptr,
               "the input device isn't connected"},
        Choice{"PrefixInLowerCase",
               {"asio: Scripted", 0, "Speakers", 128},
               nullptr,
               "the input device isn't connected"},
        Choice{"PrefixAlone", {"ASIO: ", 0, "", 128}, nullptr, "no ASIO driver called "},
        Choice{"UnknownDriver", {"ASIO: Other", 0, "", 128}, nullptr, "no ASIO driver called Other"},
        Choice{"EmptyOutput", {"ASIO: Scripted", 0, "", 128}, nullptr, "ASIO", 128},
        Choice{"DriversOwnOutputs",
               {"ASIO: Scripted", 1, "The ASIO device's own outputs", 128},
               nullptr,
               "ASIO",
               128},
        Choice{"OwnOutputsWithATrailingBlank",
               {"ASIO: Scripted", 0, "The ASIO device's own outputs ", 128},
               nullptr,
               "the output device isn't connected"},
        Choice{"ExclusiveOutput",
               {"ASIO: Scripted", 0, "Speakers", 128},
               nullptr,
               "ASIO in, WASAPI exclusive out",
               128},
        Choice{"ExclusiveWithoutEndpointId",
               {"ASIO: Scripted", 0, "Speakers", 128},
               [](Doubles& d) { d.host.listed[1].endpoint = base::fail("no identifier for this device"); },
               "no identifier for this device"},
        Choice{"ExclusiveOutputRefused",
               {"ASIO: Scripted", 0, "Speakers", 128},
               [](Doubles& d) { d.endpoint->script.open_error = "Device or resource busy"; },
               "Speakers: Device or resource busy"},
        Choice{"DriverRefusesWithTheExclusiveOutput",
               {"ASIO: Scripted", 5, "Speakers", 128},
               nullptr,
               "the driver has 2 inputs and 2 outputs (the first 16 inputs can be used)"}),
    [](const auto& info) { return info.param.name; });

TEST(RouteChoice, ReportsTheDriversLatenciesAndTheExclusiveOutputsOwn) {
  Doubles doubles;
  auto status = engine::make_audio_status();
  auto pro = open_sound({"ASIO: Scripted", 0, "", 128}, status, doubles.layers);
  ASSERT_TRUE(pro.has_value()) << pro.error();
  // 96 and 144 frames at 48000 Hz.
  EXPECT_FLOAT_EQ(*pro->reported_ms, 5.0f);
  *pro = Sound();
  // The first sound is closed by now, so the one scripted driver serves this one alone.
  auto exclusive = open_sound({"ASIO: Scripted", 0, "Speakers", 128}, status, doubles.layers);
  ASSERT_TRUE(exclusive.has_value()) << exclusive.error();
  // The output's own latency (its period of 144 frames, then the driver's
  // 128 and 32 frames of ring) plus the driver's input latency of 96 frames
  // alone: its output latency plays no part.
  ASSERT_TRUE(exclusive->reported_ms.has_value());
  // 48 frames last one millisecond, so the 400 frames give about 8.33 ms. Adding the driver's
  // output latency by mistake would give 544 frames, about 11.33 ms.
  EXPECT_FLOAT_EQ(*exclusive->reported_ms, (144.0f + 128.0f + 32.0f + 96.0f) / 48.0f);
  // `exclusive` is still running on the other status, so this route gets a fresh one, and layers
  // without the scripted drivers or the exclusive opener.
  auto shared = open_sound({"Mic", 0, "Speakers", 128}, engine::make_audio_status(), layers_on(doubles.host));
  ASSERT_TRUE(shared.has_value());
  // The shared route leaves the value empty rather than reporting zero.
  EXPECT_FALSE(shared->reported_ms.has_value());
}

// One period of a running route, driven through the doubles with every
// input sample at `level`; gives every output sample it played.
struct RouteDrive {
  std::string name;
  Config config;
  // The order of the samples may differ between routes, as the tests look at each sample alike.
  std::function<std::vector<float>(Doubles&, float level)> period;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of `RouteDrive`;
// without it a failure would print the parameter as raw bytes.
void PrintTo(const RouteDrive& drive, std::ostream* out) { *out << drive.name; }

class RouteOutput : public ::testing::TestWithParam<RouteDrive> {
 protected:
  // `ASSERT_*` can't be used in a constructor, so a failed opening is recorded with `EXPECT_TRUE`
  // and `sound` stays empty.
  RouteOutput() : status(passing_status()) {
    auto opened = open_sound(GetParam().config, status, doubles.layers);
    EXPECT_TRUE(opened.has_value()) << opened.error();
    if (opened) sound = std::move(*opened);
  }
  std::vector<float> period(float level) { return GetParam().period(doubles, level); }

  // `sound` is declared last so that it ends first, while the doubles and the status it runs on
  // are still alive.
  Doubles doubles;
  std::shared_ptr<engine::AudioStatus> status;  // measuring: the engine passes its input on unchanged
  Sound sound;
};

TEST_P(RouteOutput, HoldsWhatItPlaysToFullScale) {
  for (const float level : {1.5f, -1.5f}) {
    SCOPED_TRACE(level);
    std::vector<float> out;
    for (int p = 0; p < 3; ++p) out = period(level);  // the shared route primes first
    // An input of 1.5 must come out as exactly 1.0 and -1.5 as exactly -1.0, on both output
    // channels.
    EXPECT_THAT(out, ::testing::Each(level > 0 ? 1.0f : -1.0f));
  }
}

TEST_P(RouteOutput, MeasuresTheGapBetweenItsCallbacks) {
  period(0.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  period(0.0f);
  // The first period has no predecessor, so the sleep of at least 5 ms lies in the only gap. In
  // the shared route the input and output callbacks of one period follow each other at once;
  // counting that as a gap would pull the minimum far below 5000.
  EXPECT_GE(status->min_gap_us.load(), 5000u);
  EXPECT_GE(status->max_gap_us.load(), status->min_gap_us.load());
  // Five seconds leaves room for a busy machine and still catches a wrong unit or a value that was
  // never measured.
  EXPECT_LT(status->max_gap_us.load(), 5000000u);
}

INSTANTIATE_TEST_SUITE_P(Table, RouteOutput,
                         ::testing::Values(RouteDrive{"Shared",
                                                      {"Mic", 0, "Speakers", 128},
                                                      [](Doubles& d, float level) {
                                                        const std::vector<float> in(2 * 128, level);
                                                        // `EXPECT_TRUE` because the lambda returns a value,
                                                        // which `ASSERT_TRUE` doesn't allow. The input is
                                                        // delivered before the output is pulled, so that the
                                                        // pull has something to play.
                                                        EXPECT_TRUE(
                                                            d.host.deliver(std::span<const float>(in)));
                                                        std::vector<float> out(2 * 128);
                                                        EXPECT_TRUE(d.host.pull(out));
                                                        return out;
                                                      }},
                                           RouteDrive{"Pro",
                                                      {"ASIO: Scripted", 0, "", 128},
                                                      [](Doubles& d, float level) {
                                                        platform::ScriptedProDriver& driver = *d.driver.live;
                                                        // Taken once, before the switch, and used for both
                                                        // directions: the input goes into this half,
                                                        // `buffer_switch` runs the callback, and the output
                                                        // is read back from the same half.
                                                        const std::int32_t half = driver.next_half();
                                                        const auto in = driver.buffer(true, 0, half);
                                                        // The buffer holds bytes, four to a sample: frame 1
                                                        // starts at byte 4, frame 127 at byte 508. Only
                                                        // input 0 is filled, the channel this row's config
                                                        // picks.
                                                        for (std::size_t f = 0; f < 128; ++f)
                                                          store_float32(in.data() + 4 * f, level);
                                                        driver.buffer_switch();
                                                        std::vector<float> out;
                                                        // Output 0 comes whole, then output 1, giving 256
                                                        // samples.
                                                        for (const std::int32_t o : {0, 1}) {
                                                          const auto played = driver.buffer(false, o, half);
                                                          for (std::size_t f = 0; f < 128; ++f)
                                                            out.push_back(
                                                                load_float32(played.data() + 4 * f));
                                                        }
                                                        return out;
                                                      }}),
                         [](const auto& info) { return info.param.name; });

TEST(RouteChoice, TwoStartsInARowShareNothing) {
  Doubles doubles;
  auto status = passing_status();
  auto first = open_sound({"Mic", 0, "Speakers", 128}, status, doubles.layers);
  ASSERT_TRUE(first.has_value());
  const std::vector<float> loud(256, 0.9f);
  doubles.host.deliver(std::span<const float>(loud));
  EXPECT_FLOAT_EQ(status->in_peak.load(), 0.9f);
  // The period counts frames, not samples: 256 samples on two channels are 128 frames.
  EXPECT_EQ(status->in_period.load(), 128u);
  *first = Sound();
  // The same status is used again on purpose: the peak and period of the first sound must be gone
  // before the second has received a sample.
  auto second = open_sound({"Mic", 0, "Speakers", 128}, status, doubles.layers);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(status->in_peak.load(), 0.0f);
  EXPECT_EQ(status->in_period.load(), 0u);
  EXPECT_EQ(status->channel_count.load(), 2u);
  EXPECT_NE(&first->handle, &second->handle);
}

}  // namespace
}  // namespace vantrel::devices
