#include "core/heap_reuse.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>

namespace moravel {

void keep_freed_heap_for_reuse() {
#if defined(__GLIBC__)
    // Blocks up to 32 MB (a page of a list reply, say) come from the heap, so
    // that a freed one serves the next instead of being unmapped; setting it
    // also stops glibc from moving its thresholds by itself.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    // Up to 256 MB free at the top of a heap stay mapped for the next load.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
#endif
}

void merge_freed_heap() {
#if defined(__GLIBC__)
    // A block too large for the small bins makes glibc merge the freed small
    // ones of this thread's heap first; it is handed back at once.
    void* volatile block = std::malloc(64 * 1024);
    std::free(block);
#endif
}

}  // namespace moravel
