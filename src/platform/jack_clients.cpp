#include "platform/jack_clients.hpp"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>

#include "platform/alsa_exclusive_endpoint.hpp"

namespace vantrel::platform {
namespace {

// Clients opened or opening, and whether one of them heard its server go.
std::mutex clients_mutex;
std::size_t open_clients = 0;
constinit std::atomic<bool> server_lost{false};

// A place for one client about to open, or none while clients of a lost
// server are open. Once they are all closed libjack starts afresh.
bool take_place() {
  const std::lock_guard lock(clients_mutex);
  if (server_lost.load() && open_clients > 0) return false;
  server_lost.store(false);
  ++open_clients;
  return true;
}

void give_place() {
  const std::lock_guard lock(clients_mutex);
  --open_clients;
}

void heard_shutdown(jack_status_t, const char*, void*) noexcept { jack_server_lost(); }

// An endpoint whose device is a JACK client opened by ALSA's plugin: its
// place is given back once the plugin has closed that client.
class CountedEndpoint final : public ExclusiveEndpoint {
 public:
  explicit CountedEndpoint(std::unique_ptr<ExclusiveEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}
  ~CountedEndpoint() override {
    endpoint_.reset();
    give_place();
  }
  CountedEndpoint(const CountedEndpoint&) = delete;
  CountedEndpoint& operator=(const CountedEndpoint&) = delete;

  base::Result<std::uint32_t> minimum_period() override { return endpoint_->minimum_period(); }
  bool supports(const ExclusiveWaveFormat& format) override { return endpoint_->supports(format); }
  PeriodSetup set_period(const ExclusiveWaveFormat& format, std::uint32_t frames) override {
    return endpoint_->set_period(format, frames);
  }
  base::Result<std::uint32_t> period_frames() override { return endpoint_->period_frames(); }
  EndpointWait wait(std::chrono::milliseconds timeout) override { return endpoint_->wait(timeout); }
  base::Status write(std::span<const std::byte> bytes, std::uint32_t frames) override {
    return endpoint_->write(bytes, frames);
  }
  base::Result<std::uint32_t> stream_latency() override { return endpoint_->stream_latency(); }
  base::Status start() override { return endpoint_->start(); }
  void stop() override { endpoint_->stop(); }

 private:
  std::unique_ptr<ExclusiveEndpoint> endpoint_;
};

}  // namespace

jack_client_t* open_jack_client(const char* name, jack_status_t* status) {
  if (!take_place()) {
    *status = static_cast<jack_status_t>(JackFailure | JackServerFailed);
    return nullptr;
  }
  jack_client_t* client = jack_client_open(name, JackNoStartServer, status);
  if (client == nullptr) {
    give_place();
    return nullptr;
  }
  jack_on_info_shutdown(client, &heard_shutdown, nullptr);
  return client;
}

void close_jack_client(jack_client_t* client) {
  jack_client_close(client);
  give_place();
}

void jack_server_lost() noexcept VANTREL_NONBLOCKING { server_lost.store(true); }

ExclusiveEndpointOpener counting_jack_endpoints(ExclusiveEndpointOpener open) {
  return [open = std::move(open)](
             std::string_view identifier) -> base::Result<std::unique_ptr<ExclusiveEndpoint>> {
    if (!identifier.starts_with(jack_endpoint_prefix)) return open(identifier);
    if (!take_place()) return base::fail(std::string(jack_server_away));
    auto opened = open(identifier);
    if (!opened) {
      give_place();
      return base::fail(std::move(opened.error()));
    }
    return std::unique_ptr<ExclusiveEndpoint>(std::make_unique<CountedEndpoint>(std::move(*opened)));
  };
}

}  // namespace vantrel::platform
