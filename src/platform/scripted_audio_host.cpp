/*
 * Stands in for a real audio layer by answering device queries from public script fields and
 * opening streams that do nothing until stepped. Each stream adds itself to a list shared with the
 * host, and the stepping calls search that list for a stream to call back. An open call records
 * its request first, then either fails as scripted or returns a stream that already carries the
 * outcome of its later start.
 */
#include "platform/scripted_audio_host.hpp"

#include <algorithm>
#include <utility>

namespace vantrel::platform {

namespace {

// Attempts past the end of the list succeed. With {nullopt, "busy"}, attempt 0 succeeds, attempt 1
// fails with "busy" and attempt 2 succeeds again.
std::optional<std::string> failure_at(const AttemptFailures& failures, std::size_t attempt) {
  if (attempt < failures.size()) return failures[attempt];
  return std::nullopt;
}

class ScriptedStream;

}  // namespace

// Shared by the host and its streams, so a stream that outlives the host can still remove itself.
// The pointers don't own the streams; whoever holds the result of the open call does.
struct ScriptedAudioHost::Streams {
  std::vector<ScriptedStream*> open;  // in the order they were opened
};

namespace {

class ScriptedStream : public AudioStream {
 public:
  ScriptedStream(std::shared_ptr<ScriptedAudioHost::Streams> streams, Direction direction,
                 std::optional<std::string> start_failure, InputCallback input, OutputCallback output,
                 ErrorCallback error)
      : streams_(std::move(streams)),
        direction(direction),
        input(std::move(input)),
        output(std::move(output)),
        error(std::move(error)),
        start_failure_(std::move(start_failure)) {
    // Uses the member because the parameter of similar name has already been moved from.
    streams_->open.push_back(this);
  }
  ~ScriptedStream() override { std::erase(streams_->open, this); }

  base::Status start() override {
    // The text is kept, so starting the same stream again fails the same way, and it never counts
    // as started.
    if (start_failure_) return base::fail(*start_failure_);
    started = true;
    return {};
  }

  std::shared_ptr<ScriptedAudioHost::Streams> streams_;
  Direction direction;
  InputCallback input;
  OutputCallback output;
  ErrorCallback error;
  bool started = false;

 private:
  std::optional<std::string> start_failure_;
};

// Searches backwards from the newest stream. Order of opening decides, not order of starting: if A
// is opened before B and both are started, B is chosen even when A started last.
ScriptedStream* latest(const ScriptedAudioHost::Streams& streams, Direction direction, bool started_only) {
  for (auto it = streams.open.rbegin(); it != streams.open.rend(); ++it) {
    if ((*it)->direction == direction && (!started_only || (*it)->started)) return *it;
  }
  return nullptr;
}

}  // namespace

ScriptedAudioHost::ScriptedAudioHost() : streams_(std::make_shared<Streams>()) {}

ScriptedAudioHost::~ScriptedAudioHost() = default;

bool ScriptedAudioHost::deliver(InputData data) {
  ScriptedStream* stream = latest(*streams_, Direction::input, true);
  if (stream == nullptr) return false;
  stream->input(data);
  return true;
}

bool ScriptedAudioHost::pull(std::span<float> interleaved) {
  ScriptedStream* stream = latest(*streams_, Direction::output, true);
  if (stream == nullptr) return false;
  stream->output(interleaved);
  return true;
}

bool ScriptedAudioHost::report_error(Direction direction, const std::string& error) {
  // Passing false also reaches a stream that was never started or whose start failed.
  ScriptedStream* stream = latest(*streams_, direction, false);
  if (stream == nullptr) return false;
  stream->error(error);
  return true;
}

std::size_t ScriptedAudioHost::open_streams() const { return streams_->open.size(); }

base::Result<std::vector<AudioDevice>> ScriptedAudioHost::devices() {
  if (listing_error) return base::fail(*listing_error);
  std::vector<AudioDevice> result;
  for (const ScriptedDevice& device : listed) result.push_back({device.key, device.direction});
  return result;
}

std::optional<AudioDevice> ScriptedAudioHost::default_of(const std::optional<std::string>& key,
                                                         Direction direction) const {
  // The key isn't checked against the listed devices, so a default can name a device whose later
  // lookups fail.
  if (!key) return std::nullopt;
  return AudioDevice{*key, direction};
}

std::optional<AudioDevice> ScriptedAudioHost::default_input() {
  return default_of(default_input_key, Direction::input);
}

std::optional<AudioDevice> ScriptedAudioHost::default_output() {
  return default_of(default_output_key, Direction::output);
}

const ScriptedDevice* ScriptedAudioHost::find(const AudioDevice& device) const {
  for (const ScriptedDevice& candidate : listed) {
    // Both parts must match, so one key can serve an input and an output. Among duplicates the
    // first listed wins.
    if (candidate.key == device.key && candidate.direction == device.direction) return &candidate;
  }
  return nullptr;
}

base::Result<std::string> ScriptedAudioHost::device_name(const AudioDevice& device) {
  const ScriptedDevice* found = find(device);
  if (found == nullptr || !found->name) return base::fail("the device's name can't be read");
  return *found->name;
}

base::Result<StreamConfig> ScriptedAudioHost::default_config(const AudioDevice& device) {
  const ScriptedDevice* found = find(device);
  if (found == nullptr) return base::fail("the device is gone");
  // The scripted value is itself a result, so a listed device can still answer with an error here.
  return found->config;
}

base::Result<std::string> ScriptedAudioHost::endpoint_id(const AudioDevice& device) {
  const ScriptedDevice* found = find(device);
  if (found == nullptr) return base::fail("the device is gone");
  return found->endpoint;
}

base::Result<std::unique_ptr<AudioStream>> ScriptedAudioHost::open_input(const AudioDevice&,
                                                                         const StreamRequest& request,
                                                                         InputCallback data,
                                                                         ErrorCallback error) {
  // The number of requests so far is the attempt's index, so it must be read before the push.
  // Failed opens are recorded too and use up an index.
  const std::size_t attempt = input_requests.size();
  input_requests.push_back(request);
  if (auto failure = failure_at(input_open_failures, attempt)) return base::fail(*failure);
  // Starts are counted apart from opens, and only for streams that get this far. If open call 0
  // fails and call 1 succeeds, the stream from call 1 takes start entry 0. The output callback can
  // stay null because only input streams are picked for delivery.
  return std::make_unique<ScriptedStream>(streams_, Direction::input,
                                          failure_at(input_start_failures, input_starts_++), std::move(data),
                                          nullptr, std::move(error));
}

// Mirrors the input side with its own request list and start counter, so failures scripted for one
// direction don't shift the numbering of the other.
base::Result<std::unique_ptr<AudioStream>> ScriptedAudioHost::open_output(const AudioDevice&,
                                                                          const StreamRequest& request,
                                                                          OutputCallback data,
                                                                          ErrorCallback error) {
  const std::size_t attempt = output_requests.size();
  output_requests.push_back(request);
  if (auto failure = failure_at(output_open_failures, attempt)) return base::fail(*failure);
  return std::make_unique<ScriptedStream>(streams_, Direction::output,
                                          failure_at(output_start_failures, output_starts_++), nullptr,
                                          std::move(data), std::move(error));
}

}  // namespace vantrel::platform
