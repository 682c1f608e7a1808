#pragma once
// Runs the test program's JACK server at another period for one scope, and
// at its own period again when the scope ends.
#include <jack/jack.h>

#include "support/jack_server.hpp"

namespace vantrel::devices {

class ServerPeriod {
 public:
  explicit ServerPeriod(jack_nframes_t frames) {
    jack_status_t status{};
    client_ = jack_client_open("vantrel-test-period", JackNoStartServer, &status);
    set_ = client_ != nullptr && jack_set_buffer_size(client_, frames) == 0;
  }
  ~ServerPeriod() {
    if (client_ == nullptr) return;
    jack_set_buffer_size(client_, testing::JackServer::period);
    jack_client_close(client_);
  }
  ServerPeriod(const ServerPeriod&) = delete;
  ServerPeriod& operator=(const ServerPeriod&) = delete;

  bool set() const { return set_; }

 private:
  jack_client_t* client_ = nullptr;
  bool set_ = false;
};

}  // namespace vantrel::devices
