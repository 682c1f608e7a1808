#pragma once
// Counts the allocations and frees of the current thread while a guard is
// alive, through a replaced global operator new and delete. Real-time code is
// run inside a guard and the test asserts that both counts stay 0.
#include <cstddef>

namespace vantrel::testing {

class AllocationGuard {
 public:
  AllocationGuard();
  ~AllocationGuard();
  AllocationGuard(const AllocationGuard&) = delete;
  AllocationGuard& operator=(const AllocationGuard&) = delete;

  std::size_t allocations() const;
  std::size_t frees() const;

 private:
  std::size_t allocations_at_start_;
  std::size_t frees_at_start_;
  bool was_watching_;
};

}  // namespace vantrel::testing
