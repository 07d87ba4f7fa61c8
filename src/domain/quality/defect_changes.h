#pragma once
// The defect library's changes by entry: what a working copy changed since
// the library it was loaded from, and the same changes laid over a library
// stored meanwhile (the reload after a refused save).
#include "core/record.h"

#include <set>
#include <string>
#include <vector>

namespace moravel::quality {

// By code, deletions first: {"op": "delete", "base"} for a loaded code no
// longer in `working`, {"op": "change", "row", "base"} for a code whose row
// differs, {"op": "add", "row"} for a code not loaded. A renamed code is a
// delete and an add. Empty when nothing changed.
Json qa_defect_library_changes(const std::vector<Record>& loaded, const std::vector<Record>& working);
// `stored` with the `changes` applied, except those of a code in `skip`:
// a change or an add replaces the code's row in its place (else appends it),
// a delete removes it.
std::vector<Record> qa_defect_library_with_changes(const std::vector<Record>& stored, const Json& changes,
                                                   const std::set<std::string>& skip);

}  // namespace moravel::quality
