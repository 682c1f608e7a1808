#pragma once
// The audio host on a JACK server (also PipeWire's JACK server). Devices are
// the server's physical ports grouped by the client that owns them: the
// capture ports of a client make one input device, its playback ports one
// output device, named after the client ("system", for instance); the
// defaults are "system" where it exists, else the first of each. An output's
// endpoint identifier names its playback ports for ALSA's `jack` plugin.
//
// Each stream is a JACK client of its own, never starting a server, with
// its own process thread and its own thread for error reports. The server's
// rate is the only rate, and a fixed period other than the server's is
// refused, so a caller can fall back to the server's own. Losing the server
// reaches the error callback; closing a stream always returns, also after
// the server died. Until the streams of a lost server are closed the server
// counts as away: nothing is listed and no stream opens (see jack_clients).
#include "platform/audio_host.hpp"

namespace vantrel::platform {

class JackAudioHost : public AudioHost {
 public:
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
};

}  // namespace vantrel::platform
