/*
 * Connects an ordinary JACK client to the shared test server and checks the rate, the period and
 * the loopback ports that other tests may build on.
 */
#include "support/jack_server.hpp"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <string>
#include <vector>

namespace vantrel::testing {
namespace {

TEST(JackServer, AnswersAtItsRateAndPeriodWithLoopbackPorts) {
  JackServer& server = JackServer::shared();
  jack_status_t status{};
  // JackNoStartServer keeps the library from starting a server of its own, so a client here proves
  // that one was already running.
  jack_client_t* client = jack_client_open("fixture-check", JackNoStartServer, &status);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(jack_get_sample_rate(client), JackServer::rate);
  EXPECT_EQ(jack_get_buffer_size(client), JackServer::period);
  std::vector<std::string> names;
  // The call returns null when no port matches; otherwise the caller owns the null-terminated
  // array and gives it back with jack_free.
  if (const char** ports = jack_get_ports(client, "^loopback:", nullptr, JackPortIsPhysical)) {
    for (const char** port = ports; *port != nullptr; ++port) names.emplace_back(*port);
    jack_free(ports);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"loopback:capture_1", "loopback:capture_2",
                                             "loopback:playback_1", "loopback:playback_2"}));
  jack_client_close(client);
  EXPECT_TRUE(server.running());
}

}  // namespace
}  // namespace vantrel::testing
