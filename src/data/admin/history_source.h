#pragma once
// One page of the audit rows for the History page, read with its filters
// through the server's audit route.
#include "core/permission_checks.h"
#include "core/record.h"
#include "data/context.h"
#include "data/entity_history.h"
#include "domain/admin/history_filters.h"
#include "domain/admin/history_rows.h"

#include <optional>
#include <string>

namespace moravel::data::admin {

struct HistoryPage {
    domain::HistoryRows rows;                // view form, newest first
    std::optional<std::string> next_cursor;  // set when older rows follow
};
// Blocks; runs on a worker. Failures reach the caller with their text
// ("HTTP 403: ..." and the like); filters that fail their check are not sent.
HistoryPage load_history_page(const data::DataContext& ctx, const domain::HistoryFilters& filters,
                              const std::string& cursor, const PermissionChecks& checks,
                              const data::TextLookup& texts = {}, int limit = domain::HISTORY_PAGE_ROWS);

}  // namespace moravel::data::admin
