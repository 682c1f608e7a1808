#pragma once
// An audio host that plays back a script: its devices (any sample format,
// any rate including 0, names that can't be read), failures for a given
// attempt of each operation, and streams that run only when the test steps
// them: `deliver` calls the running input's data callback with the given
// samples and `pull` the running output's, on the calling thread.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_host.hpp"

namespace vantrel::platform {

struct ScriptedDevice {
  std::string key;
  Direction direction = Direction::input;
  std::optional<std::string> name;  // absent: the name can't be read
  base::Result<StreamConfig> config = StreamConfig{2, 48000, SampleFormat::f32};
  base::Result<std::string> endpoint = std::string("endpoint");
};

// Failure texts by attempt: the n-th call (from 0) fails with entry n when
// that entry holds a text.
using AttemptFailures = std::vector<std::optional<std::string>>;

class ScriptedAudioHost : public AudioHost {
 public:
  ScriptedAudioHost();
  ~ScriptedAudioHost() override;

  // The script.
  std::vector<ScriptedDevice> listed;
  std::optional<std::string> listing_error;
  std::optional<std::string> default_input_key;
  std::optional<std::string> default_output_key;
  AttemptFailures input_open_failures;  // by open call of that direction
  AttemptFailures output_open_failures;
  AttemptFailures input_start_failures;  // by stream opened of that direction
  AttemptFailures output_start_failures;

  // What was asked, in order.
  std::vector<StreamRequest> input_requests;
  std::vector<StreamRequest> output_requests;

  // Steps the most recently started stream of that direction that is still
  // open; answers false when there is none.
  bool deliver(InputData data);
  template <typename T>
  bool deliver(std::span<const T> samples) {
    return deliver(InputData{samples.data(), samples.size()});
  }
  bool pull(std::span<float> interleaved);
  // Calls the open stream's error callback, as the layer's error thread would.
  bool report_error(Direction direction, const std::string& error);

  std::size_t open_streams() const;

  base::Result<std::vector<AudioDevice>> devices() override;
  std::optional<AudioDevice> default_input() override;
  std::optional<AudioDevice> default_output() override;
  base::Result<std::string> device_name(const AudioDevice& device) override;
  base::Result<StreamConfig> default_config(const AudioDevice& device) override;
  base::Result<std::string> endpoint_id(const AudioDevice& device) override;
  base::Result<std::unique_ptr<AudioStream>> open_input(const AudioDevice& device,
                                                        const StreamRequest& request, InputCallback data,
                                                        ErrorCallback error) override;
  base::Result<std::unique_ptr<AudioStream>> open_output(const AudioDevice& device,
                                                         const StreamRequest& request, OutputCallback data,
                                                         ErrorCallback error) override;

  struct Streams;

 private:
  const ScriptedDevice* find(const AudioDevice& device) const;
  std::optional<AudioDevice> default_of(const std::optional<std::string>& key, Direction direction) const;

  std::shared_ptr<Streams> streams_;
  std::size_t input_starts_ = 0;
  std::size_t output_starts_ = 0;
};

}  // namespace vantrel::platform
