#pragma once
// Audit rows of shared records: one row per saved change, appended and never
// rewritten, so that users recording at once keep each other's rows. The
// latest editor of a record is the user of its newest row.
#include "core/record.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::store {

// The row fields kept: history_id, scope, entity_key, entity_label, action,
// user_email, user_display_name, changed_at, summary and details (a list of texts).
// Appends one row (a missing history_id gets one) and returns it as stored,
// with its sequence number "id". Scope and entity key are required.
Record append_entity_history_row(const std::filesystem::path& db_path, const Record& row);
// Several audit rows in one transaction (a batch of saves); rows without
// scope or key are left out. Gives the number stored.
std::size_t append_entity_history_rows(const std::filesystem::path& db_path, const std::vector<Record>& rows);
// The same inside the caller's transaction, after prepare_entity_history.
std::size_t append_entity_history_rows(Connection& conn, const std::vector<Record>& rows);
// Rows given as their texts, for writers of hundreds at once (a delete of
// many records): the same rows as above without a record made for each.
struct EntityHistoryTexts {
    std::string scope, entity_key, entity_label, action, user_email, user_display_name, changed_at, summary;
    std::vector<std::string> details;
};
std::size_t append_entity_history_texts(Connection& conn, const std::vector<EntityHistoryTexts>& rows);
// Makes the table ready, in transactions of its own (once per connection kept).
void prepare_entity_history(const std::filesystem::path& db_path);
// Whether `conn` finds the table ready (learning so with one read when the
// store's start readied it); it makes nothing.
bool entity_history_ready(Connection& conn);

// with_transaction for `fn` that appends audit rows: the table is found ready
// on the transaction's own connection, without a transaction before it; only
// when it is not is it made ready (prepare_entity_history) and `fn` runs in a
// transaction after that.
template <class Fn>
auto with_history_transaction(const std::filesystem::path& db_path, Access access, Fn&& fn) {
    struct NotReady {};
    try {
        return with_transaction(db_path, access, [&](Connection& conn) {
            if (!entity_history_ready(conn)) throw NotReady{};
            return fn(conn);
        });
    } catch (const NotReady&) {
    }
    prepare_entity_history(db_path);
    return with_transaction(db_path, access, std::forward<Fn>(fn));
}

// A page of rows, newest first: those with an id below `before_id` when given.
std::vector<Record> list_entity_history_rows(const std::filesystem::path& db_path,
                                             std::optional<std::int64_t> before_id, std::int64_t limit);

// A filtered page, newest first. Texts are matched as plain text (no
// wildcards), without regard to ASCII case; days are "YYYY-MM-DD", inclusive.
struct EntityHistoryQuery {
    std::optional<std::vector<std::string>> scopes;  // nullopt: every scope
    std::string scope;                               // "": any of `scopes`
    std::string user;                                // within display name or e-mail
    std::string keyword;                             // within label, summary or detail lines
    std::string from_day;
    std::string to_day;
    std::optional<std::int64_t> before_id;
    std::int64_t limit = 200;
};
std::vector<Record> query_entity_history_rows(const std::filesystem::path& db_path, const EntityHistoryQuery& query);
// The same page cut before its rows' stored texts pass `byte_cap` bytes (one
// row at least), as the JSON text of the list of its rows (each row as
// query_entity_history_rows gives it), after `head` (the start of a reply the
// list goes into, written once); `more` when matching rows follow it.
struct EntityHistoryPage {
    std::string items_json;  // `head`, then the list
    std::size_t count = 0;
    std::int64_t last_id = 0;  // of the page's oldest row
    bool more = false;
};
EntityHistoryPage query_entity_history_page(const std::filesystem::path& db_path, const EntityHistoryQuery& query,
                                            std::size_t byte_cap, std::string_view head = {});
// The statement and parameters of that query (benches compare it bare).
std::pair<std::string, Params> entity_history_query_sql(const EntityHistoryQuery& query);

// The newest row of every record ({scope, entity_key, user_email,
// user_display_name, changed_at}), by a query over the rows.
std::vector<Record> list_entity_latest_users(const std::filesystem::path& db_path);
// One page of them by the newest row's id, after `after` (null: the first
// page), with that id as "id"; see read_row_page for the bounds. `scope` not
// empty: the records of that scope alone.
RecordPage list_entity_latest_users_page(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                                         std::size_t max_rows, const std::string& scope = {});

// The store's step that readies the table made with the schema: the rows and
// latest editors of the older settings moved in (as below) and, on PostgreSQL,
// the keyword index where the extension may be made. A store past it writes
// an audit row inside any record's transaction, without a step of its own.
inline constexpr std::string_view ENTITY_HISTORY_MIGRATION = "0010_entity_history_settings_moved";
void make_entity_history_ready(Connection& conn);

// Creates the table when missing and moves in, once, the rows and latest
// editors that clients kept before in the app settings "entity_history_rows"
// and "entity_latest_users".
void ensure_entity_history_table(Connection& conn);

}  // namespace moravel::store
