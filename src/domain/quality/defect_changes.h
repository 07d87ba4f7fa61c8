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
// The same, looking only at the codes in `touched` (every code an edit since
// the load added, changed or removed): the same changes at a fraction of the
// comparisons.
Json qa_defect_library_changes(const std::vector<Record>& loaded, const std::vector<Record>& working,
                               const std::set<std::string>& touched);
// The same, each list's codes given as read (trimmed) in its rows' order, so
// that the rows of codes not touched are not visited at all.
Json qa_defect_library_changes(const std::vector<Record>& loaded, const std::vector<std::string>& loaded_codes,
                               const std::vector<Record>& working, const std::vector<std::string>& working_codes,
                               const std::set<std::string>& touched);
// Each row's code as read (trimmed), in the library's order.
std::vector<std::string> qa_defect_library_codes(const std::vector<Record>& library);
// `stored` with the `changes` applied, except those of a code in `skip`:
// a change or an add replaces the code's row in its place (else appends it),
// a delete removes it.
std::vector<Record> qa_defect_library_with_changes(const std::vector<Record>& stored, const Json& changes,
                                                   const std::set<std::string>& skip);
// `library` after a save that stored `rows` and deleted the codes `deleted`:
// each row in its code's place (a new code at the end), the deleted ones gone.
std::vector<Record> qa_defect_library_with_stored(std::vector<Record> library, const std::vector<Record>& rows,
                                                  const std::vector<std::string>& deleted);
// Whether `library` holds exactly the codes `codes` (in any order): false when
// other users added or deleted codes that a save's answer does not carry.
bool qa_defect_library_holds_codes(const std::vector<Record>& library, const std::vector<std::string>& codes);
// A short text that tells one set of codes from another whatever their order:
// a save compares the codes it expects with the codes stored without sending them.
std::string qa_defect_codes_digest(const std::vector<std::string>& codes);
std::string qa_defect_library_digest(const std::vector<Record>& library);

}  // namespace moravel::quality
