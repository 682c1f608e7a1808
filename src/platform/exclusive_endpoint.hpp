#pragma once
// An output device opened for this program alone, at a fixed rate and
// period, fed one period at a time by a thread that waits for the device to
// want more. The caller picks the sample format by testing formats in its
// own order and sets the period the device runs at; a device that can't run
// the wished period answers with the nearest period it can run.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantrel::platform {

// A format that the caller offers: interleaved samples of `bits` bits in a
// `block_align`-byte frame, `valid_bits` of them meaningful, at 48000 Hz.
struct ExclusiveWaveFormat {
  std::uint16_t channels = 2;
  bool is_float = true;
  std::uint16_t bits = 32;
  std::uint16_t valid_bits = 32;
  std::uint16_t block_align = 8;
  bool operator==(const ExclusiveWaveFormat&) const = default;
};

struct PeriodSetup {
  enum class Answer { done, not_aligned, failed };
  Answer answer = Answer::done;
  std::uint32_t aligned_frames = 0;  // with not_aligned: the nearest period the device runs
  std::string error;                 // with failed: the device layer's text
};

enum class EndpointWait { ready, timed_out, failed };

class ExclusiveEndpoint {
 public:
  virtual ~ExclusiveEndpoint() = default;

  // The shortest period the device runs, in frames.
  virtual base::Result<std::uint32_t> minimum_period() = 0;
  virtual bool supports(const ExclusiveWaveFormat& format) = 0;
  // Sets the format and a period of `frames`; the buffer holds a few.
  virtual PeriodSetup set_period(const ExclusiveWaveFormat& format, std::uint32_t frames) = 0;
  // Frames of one period as set.
  virtual base::Result<std::uint32_t> period_frames() = 0;
  // Waits until the device takes a period, at most `timeout`.
  virtual EndpointWait wait(std::chrono::milliseconds timeout) = 0;
  // Queues `frames` frames of the set format.
  virtual base::Status write(std::span<const std::byte> bytes, std::uint32_t frames) = 0;
  // The latency beyond one period, in frames: what the buffer holds beyond
  // it and the device's own delay.
  virtual base::Result<std::uint32_t> stream_latency() = 0;
  virtual base::Status start() = 0;
  virtual void stop() = 0;
};

// Opens the device an identifier names.
using ExclusiveEndpointOpener =
    std::function<base::Result<std::unique_ptr<ExclusiveEndpoint>>(std::string_view identifier)>;

}  // namespace vantrel::platform
