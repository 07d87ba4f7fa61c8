#pragma once
// Audit rows of shared records: one row per saved change, appended and never
// rewritten, so that users recording at once keep each other's rows. The
// latest editor of a record is the user of its newest row.
#include "core/record.h"
#include "store/connection.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace moravel::store {

// The row fields kept: history_id, scope, entity_key, entity_label, action,
// user_email, user_display_name, changed_at, summary and details (a list of texts).
// Appends one row (a missing history_id gets one) and returns it as stored,
// with its sequence number "id". Scope and entity key are required.
Record append_entity_history_row(const std::filesystem::path& db_path, const Record& row);

// A page of rows, newest first: those with an id below `before_id` when given.
std::vector<Record> list_entity_history_rows(const std::filesystem::path& db_path,
                                             std::optional<std::int64_t> before_id, std::int64_t limit);

// The newest row of every record ({scope, entity_key, user_email,
// user_display_name, changed_at}), by a query over the rows.
std::vector<Record> list_entity_latest_users(const std::filesystem::path& db_path);

// Creates the table when missing and moves in, once, the rows and latest
// editors that clients kept before in the app settings "entity_history_rows"
// and "entity_latest_users".
void ensure_entity_history_table(Connection& conn);

}  // namespace moravel::store
