/*
 * Tests from widest to narrowest, so a processor with both AVX-512F and AVX2 gets avx512.
 */
#include "dsp/vector_form.hpp"

namespace vantrel::dsp {

VectorForm widest_vector_form() noexcept {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) return VectorForm::avx512;
  if (__builtin_cpu_supports("avx2")) return VectorForm::avx2;
#endif
  return VectorForm::portable;
}

}  // namespace vantrel::dsp
