/*
 * Prepares ticked rows and message lines for a bulk run: the rows are cut down to distinct trimmed
 * item ids in list order, and the messages to a limit.
 */
#include "domain/bom/bulk_actions.h"

#include "core/text.h"
#include "domain/bom/record.h"

#include <set>

namespace moravel::domain::bom {

namespace {

}  // namespace

std::vector<Record> unique_bom_targets(const std::vector<Record>& rows) {
    std::vector<Record> targets;
    std::set<std::string> seen;
    for (const auto& row : rows) {
        std::string id = record_trimmed(row, "item_id");
        // insert() reports false for an id met before.
        if (id.empty() || !seen.insert(id).second) continue;
        targets.push_back(row);
    }
    return targets;
}

std::string first_lines(const std::vector<std::string>& lines, std::size_t limit) {
    std::vector<std::string> shown(lines.begin(), lines.begin() + static_cast<long>(std::min(limit, lines.size())));
    return join(shown, "\n");
}

}  // namespace moravel::domain::bom
