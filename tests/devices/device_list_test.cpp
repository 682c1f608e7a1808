// The device listing against the scripted host: what is listed, in which
// order, and what is left out when it can't be read.
#include "devices/device_list.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/route_fixtures.hpp"
#include "platform/scripted_pro_driver.hpp"

namespace vantrel::devices {
namespace {

using platform::Direction;
using platform::ScriptedDevice;
using platform::StreamConfig;

// One state of the host and the listing expected from it. The name also becomes part of the test's
// name.
struct Listing {
  std::string name;
  std::function<void(platform::ScriptedAudioHost&)> script;
  std::vector<DeviceEntry> inputs;
  std::vector<std::string> outputs;
  std::optional<std::string> default_input;
  std::optional<std::string> default_output;
};

class DeviceListing : public ::testing::TestWithParam<Listing> {};

// Adds an interface and phones to the fixture's microphone and speakers, applies the row's change
// and compares the listing field by field, order included.
TEST_P(DeviceListing, ListsWhatCanBeRead) {
  const Listing& c = GetParam();
  platform::ScriptedAudioHost host = scripted_host();
  // The additions land behind the fixture's two devices, so the scripts below can rely on fixed
  // places: 0 Mic, 1 Speakers, 2 Interface, 3 Phones.
  host.listed.push_back(
      {"interface", Direction::input, "Interface", StreamConfig{18, 96000}, std::string("if")});
  host.listed.push_back({"phones", Direction::output, "Phones", StreamConfig{2, 48000}, std::string("ph")});
  // The first row has no script, and calling an empty std::function would throw.
  if (c.script) c.script(host);
  platform::ProDriverRig rig;
  const platform::ProDriverRegistry drivers = rig.registry("Scripted");
  const DeviceList list = list_devices(host, drivers);
  EXPECT_EQ(list.inputs, c.inputs);
  EXPECT_EQ(list.outputs, c.outputs);
  EXPECT_EQ(list.default_input, c.default_input);
  EXPECT_EQ(list.default_output, c.default_output);
  EXPECT_EQ(list.host, "WASAPI");
  EXPECT_EQ(rig.made, 0);  // a driver is listed, never loaded
}

// ASIO drivers come before the host's devices. Since no driver is loaded, the 2 beside the name
// isn't a count read from it.
const std::vector<DeviceEntry> all_inputs{{"ASIO: Scripted", 2}, {"Mic", 2}, {"Interface", 18}};
const std::vector<std::string> all_outputs{"Speakers", "Phones"};

// Each part is read on its own, so one failure leaves the rest standing. If the listing fails,
// both defaults are still named; an input without a readable format leaves the list but can stay
// the default. Two inputs with the same name are both kept. The row names end up in the test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceListing,
    ::testing::Values(Listing{"Everything", nullptr, all_inputs, all_outputs, "Mic", "Speakers"},
                      Listing{"NoDevicesAtAll",
                              [](auto& h) {
                                h.listed.clear();
                                // Emptying the list isn't enough: the defaults are held under
                                // their own keys, as the failed listing below shows.
                                h.default_input_key.reset();
                                h.default_output_key.reset();
                              },
                              {{"ASIO: Scripted", 2}},
                              {},
                              std::nullopt,
                              std::nullopt},
                      Listing{"ListingFails",
                              [](auto& h) { h.listing_error = "the server is gone"; },
                              {{"ASIO: Scripted", 2}},
                              {},
                              "Mic",
                              "Speakers"},
                      Listing{"UnreadableConfigLeavesTheDefaultInput",
                              [](auto& h) { h.listed[0].config = base::fail("no format"); },
                              {{"ASIO: Scripted", 2}, {"Interface", 18}},
                              all_outputs,
                              "Mic",
                              "Speakers"},
                      Listing{"UnreadableNames",
                              [](auto& h) {
                                // A device without a name can't be shown or chosen, so it drops
                                // out of its list. These two are also the defaults, which
                                // therefore come back empty instead of moving on to Interface and
                                // Phones.
                                h.listed[0].name.reset();
                                h.listed[1].name.reset();
                              },
                              {{"ASIO: Scripted", 2}, {"Interface", 18}},
                              {"Phones"},
                              std::nullopt,
                              std::nullopt},
                      Listing{"SameNameTwice",
                              [](auto& h) { h.listed[2].name = "Mic"; },
                              {{"ASIO: Scripted", 2}, {"Mic", 2}, {"Mic", 18}},
                              all_outputs,
                              "Mic",
                              "Speakers"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantrel::devices
