#pragma once
// The engine's transport mode, published in AudioStatus's `mode`.
#include <cstdint>

namespace vantrel::engine {

enum class TransportState : std::uint8_t { stopped = 0, count_in = 1, recording = 2, playing = 3 };

}  // namespace vantrel::engine
