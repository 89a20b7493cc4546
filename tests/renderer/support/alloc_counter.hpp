#pragma once
// Counts heap allocations (operator new, all forms) made by the current thread while a scope is
// open. Linking alloc_counter.cpp replaces the global allocation functions of the program.
#include <cstddef>

namespace lumetta::renderer::testing {

class AllocationScope {
 public:
  AllocationScope();
  ~AllocationScope();
  size_t Count() const;
};

}  // namespace lumetta::renderer::testing
