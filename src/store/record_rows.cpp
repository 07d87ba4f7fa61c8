/*
 * Turns stored rows and loose values into what the record stores need: time texts are checked,
 * tables read page by page, and rows deleted that a saved list no longer holds. read_row_page
 * builds its SQL around the size expression of stored_bytes_sql, which differs by database, and
 * returns the key to pass in for the next page. creation_time_param applies the time check on
 * PostgreSQL alone. Nothing is kept between calls, and the functions that query use the caller's
 * connection and so its transaction.
 */
#include "store/record_rows.h"

#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <vector>

namespace moravel::store {

namespace {

// Reads `count` digits at `pos`; -1 when they are not all digits.
int read_digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

// Each part is length-checked before it is indexed: a year of at least 1 proves four digits are
// there, and the size test runs before text[4] and text[7]. "2024-05-07T08:30:15.25Z" passes;
// "2024-05-07 8:30" fails, as the hour needs two digits.
bool is_iso_timestamp_text(std::string_view text) {
    int year = read_digits(text, 0, 4);
    if (year < 1 || text.size() < 10 || text[4] != '-' || text[7] != '-') return false;
    int month = read_digits(text, 5, 2);
    int day = read_digits(text, 8, 2);
    using namespace std::chrono;
    // The calendar check refuses days that exist only in other years: 2023-02-29 fails, 2024-02-29
    // passes. The negative tests come first, since -1 cast to unsigned would no longer look like a
    // failed read.
    if (month < 0 || day < 0 || !year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                                 std::chrono::day(static_cast<unsigned>(day)))
                                      .ok())
        return false;
    std::size_t pos = 10;
    if (pos == text.size()) return true;
    if (text[pos] != ' ' && text[pos] != 'T') return false;
    int hour = read_digits(text, pos + 1, 2);
    if (hour < 0 || hour > 23 || pos + 3 >= text.size() || text[pos + 3] != ':') return false;
    int minute = read_digits(text, pos + 4, 2);
    if (minute < 0 || minute > 59) return false;
    pos += 6;
    if (pos < text.size() && text[pos] == ':') {
        int second = read_digits(text, pos + 1, 2);
        if (second < 0 || second > 59) return false;
        pos += 3;
        if (pos < text.size() && text[pos] == '.') {
            std::size_t start = ++pos;
            while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
            if (pos == start) return false;
        }
    }
    if (pos == text.size()) return true;
    if (text[pos] == 'Z') return pos + 1 == text.size();
    if (text[pos] != '+' && text[pos] != '-') return false;
    std::string_view offset = text.substr(pos + 1);
    if (offset.size() == 2) return read_digits(offset, 0, 2) >= 0 && read_digits(offset, 0, 2) <= 15;
    if (offset.size() == 4) return read_digits(offset, 0, 2) >= 0 && read_digits(offset, 2, 2) >= 0;
    if (offset.size() == 5 && offset[2] == ':') return read_digits(offset, 0, 2) >= 0 && read_digits(offset, 3, 2) >= 0;
    return false;
}

Json creation_time_param(const Connection& conn, std::string_view text) {
    std::string trimmed = trim(text);
    if (trimmed.empty()) return nullptr;
    if (conn.is_postgres() && !is_iso_timestamp_text(trimmed)) return nullptr;
    return trimmed;
}

std::string column_text(const CompatRow& row, std::string_view name) {
    const Json* value = row.find(name);
    if (!value || value->is_null()) return {};
    return trim(json_text(*value));
}

std::string stored_bytes_sql(const Connection& conn, const std::vector<std::string>& columns) {
    std::string size;
    for (const auto& column : columns) {
        if (!size.empty()) size += " + ";
        // Bytes, not characters: the bound is one of the answer's size.
        size += conn.is_postgres() ? "OCTET_LENGTH(COALESCE(" + column + ", ''))"
                                   : "LENGTH(CAST(COALESCE(" + column + ", '') AS BLOB))";
    }
    return size.empty() ? std::string("0") : size;
}

// The innermost query takes at most max_rows rows beyond the cursor, the middle one adds each
// row's bytes and their running sum, and the outer one applies the cap. Rows of 40, 50 and 30
// bytes under a cap of 100 sum to 40, 90 and 120, so two are returned and the second's key is the
// cursor. The key must be among query.columns, because the outer ordering and the cursor read it
// from the result.
RowPage read_row_page(Connection& conn, const RowPageQuery& query, const Json& after, std::size_t byte_cap,
                      std::size_t max_rows) {
    const std::string size = stored_bytes_sql(conn, query.sized_columns);
    const std::string key = query.key;
    // The key as the subquery names it (a qualified key loses its table).
    const std::string key_name = key.substr(key.rfind('.') == std::string::npos ? 0 : key.rfind('.') + 1);
    const char* order = query.descending ? " DESC" : "";
    const char* beyond = query.descending ? " < ?" : " > ?";
    // Parameters go in as the key first, then where_params, to match the placeholders of the text.
    auto filter_after = [&](const Json& key_value, Params& params) {
        std::string filter = key_value.is_null() ? std::string("1 = 1") : key + beyond;
        if (!key_value.is_null()) params.push_back(key_value);
        if (!query.where.empty()) filter += " AND (" + query.where + ")";
        params.insert(params.end(), query.where_params.begin(), query.where_params.end());
        return filter;
    };
    Params params;
    std::string filter = filter_after(after, params);
    // The running sum goes over the page's rows only: over every row beyond the
    // cursor, reading a long table page by page read it whole once per page.
    const auto rows_cap = static_cast<std::int64_t>(std::max<std::size_t>(max_rows, 1));
    // A first row larger than the cap has a running sum equal to its own size, so the second
    // condition keeps it: 500 bytes still come back under a cap of 100, and paging moves on.
    std::string sql = std::string("SELECT * FROM (SELECT ") + query.columns + ", SUM(" + size + ") OVER (ORDER BY " +
                      key_name + order + ") AS page_running_bytes, " + size + " AS page_row_bytes FROM (SELECT * FROM " +
                      query.table + " WHERE " + filter + " ORDER BY " + key + order +
                      " LIMIT ?) bounded) paged WHERE page_running_bytes <= ? OR page_running_bytes = page_row_bytes "
                      "ORDER BY " + key_name + order + " LIMIT ?";
    params.push_back(rows_cap);
    params.push_back(static_cast<std::int64_t>(byte_cap));
    params.push_back(rows_cap);
    RowPage page;
    page.rows = conn.execute(sql, params).fetchall();
    if (page.rows.empty()) return page;
    Json last = page.rows.back()[key_name];
    // Only a row beyond the last one makes a next page.
    Params rest_params;
    std::string rest = std::string("SELECT 1 FROM ") + query.table + " WHERE " + filter_after(last, rest_params);
    if (conn.execute(rest + " LIMIT 1", rest_params).fetchone()) page.next_after = last;
    return page;
}

// Keys are compared as text but deleted with the value as read, so a key that is not text binds in
// its own type. The check runs before the first delete, and only when something would go; if it
// throws, no row has been removed. An empty keep set dooms every row.
void delete_rows_not_in(Connection& conn, const char* table, const char* key_column,
                        const std::unordered_set<std::string>& keep, const RemovalCheck& check) {
    std::string select = std::string("SELECT ") + key_column + " FROM " + table;
    std::string remove = std::string("DELETE FROM ") + table + " WHERE " + key_column + " = ?";
    std::vector<Params> doomed;
    std::vector<std::string> doomed_keys;
    for (const auto& row : conn.execute(select).fetchall()) {
        const Json& key = row[0];
        std::string text = json_text(key);
        if (keep.count(text)) continue;
        doomed.push_back({key});
        doomed_keys.push_back(std::move(text));
    }
    if (doomed.empty()) return;
    if (check) check(doomed_keys);
    conn.executemany(remove, doomed);
}

}  // namespace moravel::store

namespace moravel::store {

// Rows found are counted against the keys given, so the keys must be distinct: one passed twice
// raises the count to reach but finds no further row.
bool has_app_settings(Connection& conn, std::initializer_list<const char*> keys) {
    std::string sql = "SELECT COUNT(*) FROM app_settings WHERE setting_key IN (";
    Params params;
    for (const char* key : keys) {
        sql += params.empty() ? "?" : ", ?";
        params.emplace_back(key);
    }
    sql += ")";
    auto row = conn.execute(sql, params).fetchone();
    return row && json_number((*row)[0]).value_or(0) >= static_cast<double>(keys.size());
}

}  // namespace moravel::store

#include "core/style_code.h"

namespace moravel::store {

// A key that is present but reads as empty gives the empty text, not the fallback.
std::string take_text(const Json& map, const char* key, const char* fallback) {
    auto it = map.find(key);
    if (it == map.end()) return fallback;
    return trim(truthy_text(*it));
}

}  // namespace moravel::store
