#pragma once
// An exclusive endpoint for tests: it accepts the formats its script names,
// answers the period setup as told (once "not aligned" with a nearest period,
// or a failure), runs on a virtual clock that one wait advances by one
// period, and keeps every byte written.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/exclusive_endpoint.hpp"

namespace vantrel::platform {

struct FakeEndpointScript {
  std::optional<std::string> open_error;
  std::optional<std::string> minimum_period_error;
  std::optional<std::string> period_frames_error;
  std::vector<ExclusiveWaveFormat> accepted;  // in any order; none: every format is refused
  std::uint32_t minimum_period = 144;
  std::optional<std::uint32_t> aligned;         // the first period setup answers "not aligned" with this
  std::optional<std::string> set_period_error;  // the setup after any alignment fails with this
  std::uint32_t stream_latency = 0;
  bool signals = true;  // false: every wait runs to its time-out
};

struct FakeEndpointRig {
  FakeEndpointScript script;
  mutable std::mutex mutex;  // the output thread writes, the test reads
  std::vector<std::string> log;
  std::vector<std::byte> written;
  std::uint64_t clock_frames = 0;  // the virtual clock: frames the device has played
  ExclusiveWaveFormat format;
  std::uint32_t period = 0;

  std::vector<std::string> calls() const;
  std::vector<std::byte> bytes() const;
};

// Opens fake endpoints of the rig for any identifier (logged as "open {id}").
ExclusiveEndpointOpener fake_endpoint_opener(std::shared_ptr<FakeEndpointRig> rig);

}  // namespace vantrel::platform
