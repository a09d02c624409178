// Keeping the resident size of the process near what it uses. By default glibc lets buffers of
// up to 32 MiB live in its heaps (one for each thread that allocates) once a large one was
// freed, and keeps the pages they leave behind for reuse: after a few large prompts the
// process held hundreds of megabytes it no longer used.
#pragma once

#include <cstddef>

namespace sidecar::memory {

// Work whose text comes to this much or more gives the freed memory back at its end. A run
// reads its history as JSON trees and copies it into the conversation and the request: many
// small pieces, several times the text they hold, freed into the heap of each thread the run
// went through. Kept there, the replies of one long session left a few MiB per thread that
// nothing used.
inline constexpr std::size_t kLargeWork = 256u << 10;

// Called first in main: buffers of 1 MiB and more get pages of their own, which go back to the
// system as soon as the buffer is freed.
void set_up();

// Hands the free pages of every heap back to the system (malloc_trim). It takes milliseconds
// when the heaps hold many small free pieces, so it is kept for after large work.
void give_back();

// give_back() when the work that just ended held `bytes` of text or more.
inline void give_back_after(std::size_t bytes) {
  if (bytes >= kLargeWork) give_back();
}

}  // namespace sidecar::memory
