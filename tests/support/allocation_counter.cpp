/*
 * Replaces the program's global operator new and delete with versions that go through allocate and
 * release, which count only while the calling thread is watching. The counters are never reset: a
 * guard remembers their values at its start and reports the difference. A guard must be read and
 * destroyed on the thread that made it, because all of this state is thread-local.
 */
#include "allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {

thread_local bool watching = false;
thread_local std::size_t allocation_count = 0;
thread_local std::size_t free_count = 0;

void* allocate(std::size_t size, std::size_t alignment) {
  if (watching) ++allocation_count;
  // malloc(0) may return null, which would be taken for a failure below.
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment <= alignof(std::max_align_t)) {
    p = std::malloc(size);
  } else {
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 = 128.
    const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
    p = std::aligned_alloc(alignment, rounded);
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (watching) ++free_count;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // allocate throws on failure, and an exception leaving a noexcept function would end the
  // program.
  try {
    return allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace vantrel::testing {

AllocationGuard::AllocationGuard()
    : allocations_at_start_(allocation_count), frees_at_start_(free_count), was_watching_(watching) {
  watching = true;
}

// Restoring the earlier value, not false, keeps an outer guard counting after an inner one ends.
AllocationGuard::~AllocationGuard() { watching = was_watching_; }

std::size_t AllocationGuard::allocations() const { return allocation_count - allocations_at_start_; }

std::size_t AllocationGuard::frees() const { return free_count - frees_at_start_; }

}  // namespace vantrel::testing
