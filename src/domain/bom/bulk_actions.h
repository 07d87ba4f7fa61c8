#pragma once
// The BOM list's actions on ticked rows, run on a worker over copies: the
// quick status change (a patch of the status with the status the list
// showed, so edits made since the load stay) and the delete.
#include "core/record.h"

#include <string>
#include <vector>

namespace moravel::domain::bom {

// One row per item id (the first), rows without an id dropped.
std::vector<Record> unique_bom_targets(const std::vector<Record>& rows);

struct QuickStatusResult {
    std::string target_status;
    std::vector<std::string> updated_item_ids;
    std::vector<std::string> target_item_ids;
    std::vector<Record> saved;        // the stored items
    std::vector<std::string> failed;  // "{item code}: {error}"
};

struct BomDeleteResult {
    std::vector<std::string> deleted_item_ids;
    std::vector<std::string> deleted_names;
    std::vector<std::string> failed;
};

// The message lines of a finished run: the first `limit` lines, one per line.
std::string first_lines(const std::vector<std::string>& lines, std::size_t limit);

}  // namespace moravel::domain::bom
