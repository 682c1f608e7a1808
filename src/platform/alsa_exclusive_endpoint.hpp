#pragma once
// The exclusive endpoint on raw ALSA: a playback PCM opened without blocking,
// with the access, format, channels and the exact rate of 48000 Hz set by
// hand (no resampling), a period the device must run exactly (else it
// answers with the nearest it runs) and a buffer of four periods. Waits poll
// the PCM's descriptors. Errors are ALSA's own texts.
//
// An identifier is an ALSA PCM name ("hw:0,0", "default"), or "jack:"
// followed by JACK port names, one a line: then the PCM is ALSA's `jack`
// plugin playing into those ports, defined in a configuration of its own.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/exclusive_endpoint.hpp"

namespace vantrel::platform {

inline constexpr std::string_view jack_endpoint_prefix = "jack:";

base::Result<std::unique_ptr<ExclusiveEndpoint>> open_alsa_exclusive_endpoint(std::string_view identifier);

ExclusiveEndpointOpener alsa_exclusive_endpoint_opener();

// The identifier of an endpoint that plays into these JACK ports (one a
// channel, in order).
std::string jack_endpoint_identifier(std::span<const std::string> ports);

}  // namespace vantrel::platform
