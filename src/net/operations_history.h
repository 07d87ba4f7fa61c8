#pragma once
// The server's audit rows: appended one at a time, read in pages.
#include "net/operations_common.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
// GET of `path` (a page of /api/entity-history with its query): `take` is
// handed the reply's text (UTF-8) and answers whether it read it; when it did
// not, the reply read as JSON, as get() gives it. Failures as get() raises them.
std::optional<Record> get_entity_history_reply(const ServerSettings& settings, const std::string& path,
                                               const std::function<bool(std::string_view text)>& take);
// GET /api/entity-history/latest-users: the newest row of every record (of
// `scope` alone when given).
RecordList fetch_entity_latest_users(const ServerSettings& settings, const std::string& scope = {});

}  // namespace moravel::net
