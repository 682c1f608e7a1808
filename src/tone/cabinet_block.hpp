#pragma once
// The cabinet block: the guitar signal convolved with the built-in cabinet's
// impulse. No dry signal, no parameters; every block has its own convolver
// over the shared taps.
#include <span>

#include "base/realtime.hpp"
#include "dsp/convolver.hpp"

namespace vantrel::tone {

using CabinetState = dsp::CabinetConvolver;

// A convolver over `CABINET_TAPS` (made on first use) at `rate`. Allocates.
CabinetState build_cabinet(double rate);

void process_cabinet_block(CabinetState& cabinet, std::span<float> samples) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::tone
