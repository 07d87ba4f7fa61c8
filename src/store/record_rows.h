#pragma once
// Pieces the document-style record stores share: creation times, column
// texts and whole-collection replacement.
#include "store/connection.h"

#include <string>
#include <string_view>
#include <initializer_list>
#include <optional>
#include <unordered_set>
#include <vector>

namespace moravel::store {

// The value for "COALESCE(?, CURRENT_TIMESTAMP)" of a new row's creation
// time: the trimmed text, or null for the database's current time. PostgreSQL
// keeps these columns as time stamps, so there a text that does not read as an
// ISO date and time also gives null instead of failing the whole save.
Json creation_time_param(const Connection& conn, std::string_view text);

// "YYYY-MM-DD" with an optional time "[ T]HH:MM[:SS[.fff]]" and UTC offset.
bool is_iso_timestamp_text(std::string_view text);

// A column's value as trimmed text; null and missing give "".
std::string column_text(const CompatRow& row, std::string_view name);

// One page of a table's rows in the order of its unique key, after the key
// `after` (null: from the first row). The page ends before the rows' sized
// columns pass `byte_cap` bytes (it holds one row at least) or at `max_rows`.
// Rows edited between pages keep their place, so a list read page by page
// misses none of the rows that stayed. Names come only from the stores' own
// literals; `where` (with its parameters) narrows the rows further.
struct RowPageQuery {
    const char* table = "";
    const char* columns = "*";                 // the select list
    const char* key = "";                      // unique, never changed by an edit
    std::vector<std::string> sized_columns;    // text columns whose bytes count
    std::string where;                         // empty: every row
    Params where_params;
    bool descending = false;                   // highest key first
};
struct RowPage {
    std::vector<CompatRow> rows;
    Json next_after;  // the last row's key when rows follow, else null
};
RowPage read_row_page(Connection& conn, const RowPageQuery& query, const Json& after, std::size_t byte_cap,
                      std::size_t max_rows);

// The SQL sum of the columns' stored bytes (nulls count 0); "0" for none.
// Column names come only from the stores' own literals.
std::string stored_bytes_sql(const Connection& conn, const std::vector<std::string>& columns);

// One page of stored records and the key after which the next one starts
// (null after the last page).
struct RecordPage {
    std::vector<Record> items;
    Json next_after;
};

// Deletes every row of `table` whose `key_column` is not in `keep`. Table and
// column names come only from the stores' own literals.
// `check`, when given, is asked first with the keys that would go.
void delete_rows_not_in(Connection& conn, const char* table, const char* key_column,
                        const std::unordered_set<std::string>& keep, const RemovalCheck& check = {});

}  // namespace moravel::store

namespace moravel::store {

// True when every one of the app settings has a row.
bool has_app_settings(Connection& conn, std::initializer_list<const char*> keys);

// Runs `read(conn)` in a read transaction when `ready(conn)` says the storage
// needs no migration (the usual case), else runs `migrate(conn)` and `read`
// together in one write transaction.
template <class Ready, class Migrate, class Read>
auto read_after_migration(const std::filesystem::path& db_path, Ready&& ready, Migrate&& migrate, Read&& read) {
    using Result = decltype(read(std::declval<Connection&>()));
    std::optional<Result> result = with_transaction(db_path, Access::Read, [&](Connection& conn) -> std::optional<Result> {
        if (!ready(conn)) return std::nullopt;
        return read(conn);
    });
    if (result) return std::move(*result);
    return with_transaction(db_path, Access::Write, [&](Connection& conn) {
        migrate(conn);
        return read(conn);
    });
}

}  // namespace moravel::store

namespace moravel::store {

// The value under `key` as trimmed loose text (see truthy_text), or `fallback`
// when the key is missing.
std::string take_text(const Json& map, const char* key, const char* fallback = "");

}  // namespace moravel::store
