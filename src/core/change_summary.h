#pragma once
// What an audit row says about a change: the changed fields in short lines, and
// whether the change is worth a row at all. Pure rules, shared by the client's
// history and the server's own audit rows.
#include "core/record.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

using ChangeDetails = std::optional<std::vector<std::string>>;

// One line: maps "[dict:{n} keys]", lists "[list:{n} items]", line breaks " | ",
// cut to `limit` characters with "...".
std::string compact_entity_history_text(const Json& value, std::size_t limit = 180);

struct ChangedFields {
    std::vector<std::string> fields;
    std::vector<std::string> lines;
};
ChangedFields describe_changed_fields(const Json& before, const Json& after);

struct HistoryDecision {
    bool record = false;
    std::vector<std::string> fields;
    std::vector<std::string> details;
};
HistoryDecision should_record_entity_history(std::string_view action, const Json& before, const Json& after,
                                             const ChangeDetails& details);

}  // namespace moravel
