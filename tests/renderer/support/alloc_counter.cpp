/*
 * Replaces the global operator new and delete so that a test can count the allocations its own
 * thread makes. The throwing and nothrow forms of new go through allocate, which bumps a
 * per-thread counter while an AllocationScope is open, and the delete forms end in free.
 */
#include "support/alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_counting = false;
thread_local size_t t_count = 0;

// Out of line so a debugger can break on counted allocations.
__attribute__((noinline)) void countAllocation() {
  ++t_count;
}

void* allocate(std::size_t n, std::size_t align = 0) {
  // Counted before the attempt, so a failed allocation counts too.
  if (t_counting) countAllocation();
  // malloc(0) may return null, which would look like exhaustion below.
  if (n == 0) n = 1;
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes at 64 become 128.
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align)
                                              : std::malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) {
  return allocate(n);
}
void* operator new[](std::size_t n) {
  return allocate(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
  return allocate(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return allocate(n, std::size_t(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace lumetta::renderer::testing {

// The counter is shared by the thread's scopes, so opening a second one restarts the first one's
// count.
AllocationScope::AllocationScope() {
  t_count = 0;
  t_counting = true;
}
AllocationScope::~AllocationScope() {
  t_counting = false;
}
size_t AllocationScope::Count() const {
  return t_count;
}

}  // namespace lumetta::renderer::testing
