/*
 * Joins the shared cabinet taps to a new convolver for each block and passes samples through it in
 * place.
 */
#include "tone/cabinet_block.hpp"

#include "tone/cabinet_impulse.hpp"

namespace vantrel::tone {

CabinetState build_cabinet(double rate) { return dsp::new_cabinet_convolver(load_cabinet_taps(), rate); }

void process_cabinet_block(CabinetState& cabinet, std::span<float> samples) noexcept VANTREL_NONBLOCKING {
  dsp::process_cabinet(cabinet, samples);
}

}  // namespace vantrel::tone
