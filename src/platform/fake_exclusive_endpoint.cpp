/*
 * Gives tests an endpoint that answers from the rig's script and records what was asked of it. The
 * opener and every endpoint hold the rig by shared_ptr, so the log and the bytes stay readable
 * after an endpoint closes. Setup and control calls go into the log through note, while wait and
 * write change only the clock and the bytes. The rig's mutex guards everything recorded, since the
 * output thread and the test touch it at the same time.
 */
#include "platform/fake_exclusive_endpoint.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace vantrel::platform {
namespace {

class FakeEndpoint final : public ExclusiveEndpoint {
 public:
  explicit FakeEndpoint(std::shared_ptr<FakeEndpointRig> rig) : rig_(std::move(rig)) {}
  ~FakeEndpoint() override { note("close"); }

  base::Result<std::uint32_t> minimum_period() override {
    note("minimum_period");
    if (rig_->script.minimum_period_error) return base::fail(*rig_->script.minimum_period_error);
    return rig_->script.minimum_period;
  }

  bool supports(const ExclusiveWaveFormat& format) override {
    // Two integer channels in 32-bit containers with 24 valid bits log as "supports 2i/32/24".
    note(fmt::format("supports {}{}/{}/{}", format.channels, format.is_float ? "f" : "i", format.bits,
                     format.valid_bits));
    const auto& accepted = rig_->script.accepted;
    return std::find(accepted.begin(), accepted.end(), format) != accepted.end();
  }

  PeriodSetup set_period(const ExclusiveWaveFormat& format, std::uint32_t frames) override {
    note(fmt::format("set_period {}", frames));
    // realigned_ belongs to the endpoint, so one opened anew answers "not aligned" once more. With
    // aligned at 480, a setup of 441 frames gets 480 back and leaves the rig's period alone; the
    // next setup goes on to the failure check.
    if (rig_->script.aligned && !realigned_) {
      realigned_ = true;
      return {PeriodSetup::Answer::not_aligned, *rig_->script.aligned, {}};
    }
    if (rig_->script.set_period_error)
      return {PeriodSetup::Answer::failed, 0, *rig_->script.set_period_error};
    std::lock_guard lock(rig_->mutex);
    rig_->format = format;
    rig_->period = frames;
    return {};
  }

  base::Result<std::uint32_t> period_frames() override {
    // note takes the same non-recursive mutex, so it has to finish before the lock below.
    note("period_frames");
    if (rig_->script.period_frames_error) return base::fail(*rig_->script.period_frames_error);
    std::lock_guard lock(rig_->mutex);
    return rig_->period;
  }

  EndpointWait wait(std::chrono::milliseconds timeout) override {
    // A device that never signals keeps the caller waiting for the whole time-out.
    if (!rig_->script.signals) {
      std::this_thread::sleep_for(timeout);
      return EndpointWait::timed_out;
    }
    // Sleeps outside the lock so a reading test isn't held up. The clock isn't tied to real time:
    // with a period of 480, five waits add 2400 frames in about a millisecond.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::lock_guard lock(rig_->mutex);
    rig_->clock_frames += rig_->period;
    return EndpointWait::ready;
  }

  base::Status write(std::span<const std::byte> bytes, std::uint32_t) override {
    std::lock_guard lock(rig_->mutex);
    rig_->written.insert(rig_->written.end(), bytes.begin(), bytes.end());
    return {};
  }

  base::Result<std::uint32_t> stream_latency() override { return rig_->script.stream_latency; }

  base::Status start() override {
    note("start");
    return {};
  }

  void stop() override { note("stop"); }

 private:
  void note(std::string call) {
    std::lock_guard lock(rig_->mutex);
    rig_->log.push_back(std::move(call));
  }

  std::shared_ptr<FakeEndpointRig> rig_;
  bool realigned_ = false;
};

}  // namespace

std::vector<std::string> FakeEndpointRig::calls() const {
  std::lock_guard lock(mutex);
  return log;
}

std::vector<std::byte> FakeEndpointRig::bytes() const {
  std::lock_guard lock(mutex);
  return written;
}

ExclusiveEndpointOpener fake_endpoint_opener(std::shared_ptr<FakeEndpointRig> rig) {
  return [rig](std::string_view identifier) -> base::Result<std::unique_ptr<ExclusiveEndpoint>> {
    {
      // Logged before the scripted error is looked at, so a refused opening shows in the log too.
      std::lock_guard lock(rig->mutex);
      rig->log.push_back(fmt::format("open {}", identifier));
    }
    if (rig->script.open_error) return base::fail(*rig->script.open_error);
    return std::make_unique<FakeEndpoint>(rig);
  };
}

}  // namespace vantrel::platform
