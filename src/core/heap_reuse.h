#pragma once
// How this program's heap treats the memory it frees.

namespace moravel {

// Keeps freed heap memory in the process for the next allocations rather than
// handing it back to the system at once. Large lists (orders, tech packs) are
// read again at every reload: each reload freed a few hundred megabytes, gave
// them back, and faulted the same amount in anew, page by page, which cost
// more than reading the rows. Call at start, before other threads run.
void keep_freed_heap_for_reuse();

// Merges the small blocks this thread's heap holds freed (a workbook's texts,
// a list's rows, just dropped) now, on the worker that dropped them: else the
// next larger allocation there does it, inside whatever request runs next.
void merge_freed_heap();

}  // namespace moravel
