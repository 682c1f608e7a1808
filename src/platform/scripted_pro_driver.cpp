/*
 * Plays a pro driver's part from a script: calls append to the rig's log and answer with values
 * read from the rig's script at that moment, so a test can change answers between calls.
 * create_buffers sets up the channel halves, the callbacks and the cable; until dispose_buffers
 * drops the callbacks, buffer_switch, send_message and rate_changed reach the host through them,
 * on the calling thread. Drivers keep a reference to their rig and write to it even while being
 * destroyed, so the rig must outlive them.
 */
#include "platform/scripted_pro_driver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace vantrel::platform {

ProDriverRegistry ProDriverRig::registry(std::string name, bool loadable) {
  ProDriverRegistry table;
  // The maker captures the rig's address, so the rig must neither move nor go away while the table
  // is in use. A refused load leaves `made` unchanged.
  table.push_back({std::move(name), [this, loadable]() -> std::unique_ptr<ProDriver> {
                     if (!loadable) return nullptr;
                     ++made;
                     return std::make_unique<ScriptedProDriver>(*this);
                   }});
  return table;
}

ScriptedProDriver::ScriptedProDriver(ProDriverRig& rig) : rig_(rig) { rig_.live = this; }

ScriptedProDriver::~ScriptedProDriver() {
  rig_.log.push_back("release");
  // If a second driver was made before this one went, `live` already points to the newer one and
  // must stay.
  if (rig_.live == this) rig_.live = nullptr;
}

bool ScriptedProDriver::init(void*) {
  rig_.log.push_back("init");
  return rig_.script.init;
}

void ScriptedProDriver::get_error_message(char* text) {
  rig_.log.push_back("get_error_message");
  const std::string& error = rig_.script.error_text;
  std::memcpy(text, error.data(), std::min(error.size(), pro_error_text_size));
  // A text of 127 bytes gets its terminator at index 127; one of 128 or more fills the buffer and
  // gets none, so the host must bound its read.
  if (error.size() < pro_error_text_size) text[error.size()] = '\0';
}

ProError ScriptedProDriver::start() {
  rig_.log.push_back("start");
  return rig_.script.start;
}

ProError ScriptedProDriver::stop() {
  rig_.log.push_back("stop");
  return pro_ok;
}

ProError ScriptedProDriver::get_channels(std::int32_t* inputs, std::int32_t* outputs) {
  rig_.log.push_back("get_channels");
  *inputs = rig_.script.inputs;
  *outputs = rig_.script.outputs;
  return pro_ok;
}

ProError ScriptedProDriver::get_latencies(std::int32_t* input, std::int32_t* output) {
  rig_.log.push_back("get_latencies");
  *input = rig_.script.input_latency;
  *output = rig_.script.output_latency;
  return pro_ok;
}

ProError ScriptedProDriver::get_buffer_size(std::int32_t* min_size, std::int32_t* max_size,
                                            std::int32_t* preferred, std::int32_t* granularity) {
  rig_.log.push_back("get_buffer_size");
  *min_size = rig_.script.min_size;
  *max_size = rig_.script.max_size;
  *preferred = rig_.script.preferred_size;
  *granularity = rig_.script.granularity;
  return pro_ok;
}

ProError ScriptedProDriver::can_sample_rate(double rate) {
  rig_.log.push_back(fmt::format("can_sample_rate {}", rate));
  return rig_.script.can_sample_rate;
}

ProError ScriptedProDriver::get_sample_rate(double* rate) {
  rig_.log.push_back("get_sample_rate");
  *rate = rig_.script.sample_rate;
  return pro_ok;
}

ProError ScriptedProDriver::set_sample_rate(double rate) {
  rig_.log.push_back(fmt::format("set_sample_rate {}", rate));
  // An accepted rate goes into the script itself, so get_sample_rate reports it from then on; a
  // refused one leaves the old rate.
  if (rig_.script.set_sample_rate == pro_ok) rig_.script.sample_rate = rate;
  return rig_.script.set_sample_rate;
}

ProError ScriptedProDriver::get_channel_info(ProChannelInfo* info) {
  rig_.log.push_back(fmt::format("get_channel_info {} {}", info->is_input ? "in" : "out", info->channel));
  const auto& type = info->is_input ? rig_.script.input_type : rig_.script.output_type;
  if (type) info->type = *type;
  return pro_ok;
}

ProError ScriptedProDriver::create_buffers(ProBufferInfo* infos, std::int32_t count, std::int32_t size,
                                           const ProCallbacks* callbacks) {
  rig_.log.push_back(fmt::format("create_buffers {} {}", count, size));
  // A scripted failure returns before any state changes, so buffers and callbacks from an earlier
  // call stay as they were.
  if (rig_.script.create_buffers != pro_ok) return rig_.script.create_buffers;
  // Only the pointer is kept: the host's callback table must stay alive until the buffers are
  // disposed of.
  callbacks_ = callbacks;
  size_ = size;
  half_ = 0;
  channels_.clear();
  for (std::int32_t i = 0; i < count; ++i) {
    const auto& type = infos[i].is_input ? rig_.script.input_type : rig_.script.output_type;
    const std::size_t bytes = pro_sample_bytes(type.value_or(pro_float32)) * static_cast<std::size_t>(size);
    Channel& channel = channels_.emplace_back(Channel{infos[i].is_input, infos[i].channel, {}});
    for (int h = 0; h < 2; ++h) {
      channel.halves[h].assign(bytes, std::byte{0});
      // Later growth of `channels_` moves the vectors but not their heap blocks, so these
      // addresses hold until the channels are cleared.
      infos[i].buffers[h] = channel.halves[h].data();
    }
  }
  const std::size_t sample = pro_sample_bytes(rig_.script.output_type.value_or(pro_float32));
  // A switch reads the cable before the host has produced its output, so the delay can't be
  // shorter than one buffer.
  const std::size_t delay = std::max<std::size_t>(rig_.script.cable_delay.value_or(0), size);
  // Delay plus one buffer is just enough room: with size 256 and delay 1000 the ring holds 1256
  // samples, the first switch reads 0 to 255 and writes 1000 to 1255, and the second writes over 0
  // to 255, already read.
  cable_.assign((delay + static_cast<std::size_t>(size)) * sample, std::byte{0});
  cable_read_ = 0;
  cable_written_ = delay;
  return pro_ok;
}

ProError ScriptedProDriver::dispose_buffers() {
  rig_.log.push_back("dispose_buffers");
  channels_.clear();
  callbacks_ = nullptr;
  return pro_ok;
}

ProError ScriptedProDriver::control_panel() {
  rig_.log.push_back("control_panel");
  return pro_ok;
}

ProError ScriptedProDriver::output_ready() {
  // Counted, not logged: the host calls it once a buffer switch.
  ++rig_.output_ready_calls;
  return rig_.script.output_ready;
}

std::span<std::byte> ScriptedProDriver::buffer(bool is_input, std::int32_t channel, std::int32_t half) {
  for (Channel& c : channels_) {
    if ((c.is_input != 0) == is_input && c.channel == channel) return c.halves[half & 1];
  }
  return {};
}

void ScriptedProDriver::buffer_switch(bool time_info) {
  if (!callbacks_) return;
  const std::int32_t half = half_;
  const std::size_t sample = pro_sample_bytes(rig_.script.output_type.value_or(pro_float32));
  const std::size_t cable_samples = cable_.size() / sample;
  // Samples cross the cable as raw bytes without conversion, so it works only when input and
  // output samples have the same width.
  const bool cable = rig_.script.cable_delay.has_value() &&
                     sample == pro_sample_bytes(rig_.script.input_type.value_or(pro_float32));
  const auto frames = static_cast<std::size_t>(size_);
  if (cable) {
    for (std::size_t i = 0; i < frames; ++i) {
      const std::byte* from = &cable_[(cable_read_ + i) % cable_samples * sample];
      for (Channel& c : channels_) {
        if (c.is_input) std::memcpy(c.halves[half].data() + i * sample, from, sample);
      }
    }
    cable_read_ += frames;
  }
  if (time_info) {
    callbacks_->buffer_switch_time_info(&time_, half, 0);
  } else {
    callbacks_->buffer_switch(half, 0);
  }
  if (cable) {
    const std::span<std::byte> out = buffer(false, 0, half);
    for (std::size_t i = 0; i < frames && !out.empty(); ++i) {
      std::memcpy(&cable_[(cable_written_ + i) % cable_samples * sample], out.data() + i * sample, sample);
    }
    // Both counters grow by one buffer a switch, even with no output 0 to copy from, which keeps
    // their distance equal to the delay; the modulo wraps them on access.
    cable_written_ += frames;
  }
  // The flip comes after the callback, so next_half still names the half being handed over while
  // the host runs.
  half_ = half ^ 1;
}

std::int32_t ScriptedProDriver::send_message(std::int32_t selector, std::int32_t value) {
  return callbacks_ ? callbacks_->message(selector, value, nullptr, nullptr) : 0;
}

void ScriptedProDriver::rate_changed(double rate) {
  if (callbacks_) callbacks_->sample_rate_did_change(rate);
}

}  // namespace vantrel::platform
