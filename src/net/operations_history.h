#pragma once
// The server's audit rows: appended one at a time, read in pages.
#include "net/operations_common.h"

#include <optional>
#include <string>

namespace moravel::net {

// POST /api/entity-history: stores one row; the server names the signed-in account in it.
Record append_entity_history_row(const ServerSettings& settings, const Record& row);

struct EntityHistoryPage {
    RecordList rows;                         // newest first
    std::optional<std::string> next_cursor;  // set when an older page follows
};
// GET /api/entity-history?limit=&cursor=
EntityHistoryPage fetch_entity_history_page(const ServerSettings& settings, int limit,
                                            const std::optional<std::string>& cursor = std::nullopt);
// GET /api/entity-history/latest-users: the newest row of every record.
RecordList fetch_entity_latest_users(const ServerSettings& settings);

}  // namespace moravel::net
