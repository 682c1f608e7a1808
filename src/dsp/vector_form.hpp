#pragma once
// The instruction sets the convolver's wider code is written for, from the
// portable form to the widest. Every form gives the same bits; a wider one
// only handles more values at once.
namespace vantrel::dsp {

enum class VectorForm { portable, avx2, avx512 };

// The widest form this processor runs.
VectorForm widest_vector_form() noexcept;

}  // namespace vantrel::dsp
