#pragma once
// The frequency-domain half of the partitioned convolution: an input spectrum
// times a partition's spectrum, bin by bin, added into a running sum, on
// planes of real and imaginary parts. Every form adds the partitions into
// each bin in the same order with the same operations, so all of them give
// the same bits; the widest keeps a run of bins in registers across the
// partitions instead of loading and storing the sum for each one.
#include <cstddef>

#include "base/realtime.hpp"
#include "dsp/vector_form.hpp"

namespace vantrel::dsp {

// A ring of `slots` input spectra and the partitions' spectra, `bins` apart
// (a multiple of 8), and the sum they are added into.
struct SpectralSums {
  float* sum_re;
  float* sum_im;
  const float* spectra_re;
  const float* spectra_im;
  const float* partitions_re;
  const float* partitions_im;
  std::size_t bins;
  std::size_t slots;
};

// sum += spectrum(slot) × partition(i) for i from `first` to `end`, in that
// order, the slot starting at `first_slot` and going up by one (round the
// ring) with each partition.
void add_partitions(const SpectralSums& sums, std::size_t first, std::size_t end, std::size_t first_slot,
                    VectorForm form) noexcept VANTREL_NONBLOCKING;

}  // namespace vantrel::dsp
