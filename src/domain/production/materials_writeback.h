#pragma once
// What a user changed in an order's material rows, as changes of the
// production consumption lines they were built from. The rows add and remove
// nothing, so neither do the changes: per edited row one change of its line's
// consumption and fabric weight, with the values the user saw as its base.
#include "core/record.h"

#include <map>
#include <string>
#include <vector>

namespace moravel::domain::production {

struct ProductionMaterialChanges {
    // {"version_type": "production", "op": "change", "line_id", "fields", "base"} each.
    Json changes = Json::array();
    // line id -> item code, to name a line in a refusal.
    std::map<std::string, std::string> item_codes;
};

// `built_rows`: the rows as built when the user opened them; `edited_rows`:
// the same rows after the edits (matched by line id); `versions`: the
// consumption versions the rows were built from. Rows without a line id, or
// whose line is not among the production lines, change nothing.
ProductionMaterialChanges build_production_material_changes(const std::vector<Record>& built_rows,
                                                            const std::vector<Record>& edited_rows,
                                                            const std::vector<Record>& versions);

}  // namespace moravel::domain::production
