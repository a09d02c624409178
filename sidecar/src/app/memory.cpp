#include "app/memory.hpp"

#include <malloc.h>

namespace sidecar::memory {

void set_up() {
  // A fixed threshold also keeps glibc from raising it each time a large buffer is freed.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void give_back() {
  ::malloc_trim(0);
}

}  // namespace sidecar::memory
