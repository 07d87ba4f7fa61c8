#include "store/entity_history.h"

#include "core/json_text.h"

#include "core/charset.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "store/app_settings.h"
#include "store/migrations.h"
#include "store/schema.h"
#include "store/record_rows.h"

#include <algorithm>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <set>

namespace moravel::store {

namespace {

constexpr const char* INSERT_HISTORY_ROW =
    "INSERT INTO entity_history (history_id, scope, entity_key, entity_label, action, user_email, user_display_name, "
    "changed_at, summary, details_json, listed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* SELECT_HISTORY_ROWS =
    "SELECT id, history_id, scope, entity_key, entity_label, action, user_email, user_display_name, changed_at, "
    "summary, details_json FROM entity_history";
constexpr const char* HISTORY_FILTER_INDEXES_FACT = "entity_history_filter_indexes";
// PostgreSQL finds a keyword anywhere in the texts through trigrams (pg_trgm,
// which comes with the server) instead of reading every row; the expression
// is the keyword filter's own. Where the extension cannot be made, the filter
// reads the table as before.
constexpr const char* CREATE_HISTORY_TRIGRAMS = "CREATE EXTENSION IF NOT EXISTS pg_trgm";
constexpr const char* CREATE_HISTORY_KEYWORD_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_entity_history_keyword ON entity_history USING gin "
    "((LOWER(COALESCE(entity_label, '') || ' ' || COALESCE(summary, '') || ' ' || COALESCE(details_json, ''))) "
    "gin_trgm_ops)";
constexpr const char* HISTORY_KEYWORD_INDEX_FACT = "entity_history_keyword_index";
constexpr const char* HISTORY_MOVED_KEY = "entity_history_moved_to_table";
constexpr const char* HISTORY_TABLE_READY_FACT = "entity_history_table_ready";

std::string history_text_of(const Json& row, const char* key) {
    if (!row.is_object()) return {};
    auto it = row.find(key);
    return it == row.end() || it->is_null() ? std::string() : trim(json_text(*it));
}

// The text lines of the row's details as a JSON list, written straight out:
// a batch stores hundreds of rows.
std::string history_details_text(const Json& row) {
    std::string out = "[";
    if (row.is_object())
        if (auto it = row.find("details"); it != row.end() && it->is_array())
            for (const auto& line : *it) {
                if (line.is_structured()) continue;
                if (out.size() > 1) out += ',';
                if (line.is_string()) append_json_text(out, line);
                else append_json_text(out, Json(json_text(line)));
            }
    out += ']';
    return out;
}

Params history_row_params(const Record& row, bool listed) {
    std::string id = history_text_of(row, "history_id");
    return {id.empty() ? new_hex_id() : id,
            history_text_of(row, "scope"),
            history_text_of(row, "entity_key"),
            history_text_of(row, "entity_label"),
            history_text_of(row, "action"),
            to_lower_ascii(history_text_of(row, "user_email")),
            history_text_of(row, "user_display_name"),
            history_text_of(row, "changed_at"),
            history_text_of(row, "summary"),
            history_details_text(row),
            listed ? 1 : 0};
}

Record read_history_row(const CompatRow& row) {
    Record out = row.to_record();
    Json details = Json::parse(json_text(row["details_json"]), nullptr, false);
    out.erase("details_json");
    out["details"] = details.is_array() ? details : Json::array();
    return out;
}


// The store's step records itself; the setting marks a move made by a first audit row before it.
void move_history_settings_in(Connection& conn, bool mark = true) {
    // Rows oldest first, as the setting kept them.
    Json rows = get_app_setting(conn, "entity_history_rows", Json::array());
    std::set<std::string> covered;
    if (rows.is_array())
        for (const auto& row : rows) {
            if (history_text_of(row, "scope").empty() || history_text_of(row, "entity_key").empty()) continue;
            conn.execute(INSERT_HISTORY_ROW, history_row_params(row, true));
            covered.insert(history_text_of(row, "scope") + "::" + history_text_of(row, "entity_key"));
        }
    // A latest editor whose rows were cut from the capped list stays the
    // latest editor through a row that the history list does not show.
    Json latest = get_app_setting(conn, "entity_latest_users", Json::object());
    if (latest.is_object())
        for (auto it = latest.begin(); it != latest.end(); ++it) {
            const Json& entry = it.value();
            std::string scope = history_text_of(entry, "scope");
            std::string key = history_text_of(entry, "entity_key");
            if (scope.empty() || key.empty() || covered.count(scope + "::" + key)) continue;
            Record row = entry;
            row["action"] = "update";
            conn.execute(INSERT_HISTORY_ROW, history_row_params(row, false));
        }
    if (mark) set_app_setting(conn, HISTORY_MOVED_KEY, now_local_text());
}

struct HistoryKnown {
    bool made, indexed, keyword_indexed;
    bool ready() const { return made && indexed && keyword_indexed; }
};

// Whether the store's step readied the table: nothing is left to make.
bool history_made_at_init(Connection& conn) {
    if (!conn.table_exists(STORE_MIGRATIONS_TABLE)) return false;
    return conn.execute(std::string("SELECT 1 FROM ") + STORE_MIGRATIONS_TABLE + " WHERE version = ?",
                        {std::string(ENTITY_HISTORY_MIGRATION)})
        .fetchone()
        .has_value();
}

void learn_history_ready(Connection& conn) {
    for (const char* fact : {HISTORY_TABLE_READY_FACT, HISTORY_FILTER_INDEXES_FACT, HISTORY_KEYWORD_INDEX_FACT})
        if (!conn.knows(fact)) conn.learn(fact);
}

bool history_known_ready(const Connection& conn);

HistoryKnown history_known(Connection& conn) {
    if (!history_known_ready(conn) && history_made_at_init(conn)) {
        learn_history_ready(conn);
        return {true, true, true};
    }
    bool made = conn.knows(HISTORY_TABLE_READY_FACT);
    if (!made && conn.table_exists("entity_history") && !get_app_setting(conn, HISTORY_MOVED_KEY).is_null()) {
        // Made by another connection: this one reads it so from now on, or a
        // request served on it would ask again every time.
        conn.learn(HISTORY_TABLE_READY_FACT);
        made = true;
    }
    return {made, conn.knows(HISTORY_FILTER_INDEXES_FACT), !conn.is_postgres() || conn.knows(HISTORY_KEYWORD_INDEX_FACT)};
}

// A connection that learned all of it knows the table ready without a statement.
bool history_known_ready(const Connection& conn) {
    return conn.knows(HISTORY_TABLE_READY_FACT) && conn.knows(HISTORY_FILTER_INDEXES_FACT) &&
           (!conn.is_postgres() || conn.knows(HISTORY_KEYWORD_INDEX_FACT));
}

// Sets the table up in a whole-database transaction of its own, once.
void ensure_history_ready(const std::filesystem::path& db_path) {
    auto known = with_transaction(db_path, Access::Read, [](Connection& conn) { return history_known(conn); });
    if (known.ready()) return;
    if (!known.made) with_transaction(db_path, Access::Write, [](Connection& conn) { ensure_entity_history_table(conn); });
    if (!known.indexed)
        with_transaction(db_path, Access::Write, [](Connection& conn) {
            create_index(conn, "idx_entity_history_scope");
            create_index(conn, "idx_entity_history_changed");
            conn.learn(HISTORY_FILTER_INDEXES_FACT);
        });
    if (!known.keyword_indexed) {
        try {
            with_transaction(db_path, Access::Write, [](Connection& conn) {
                conn.execute(CREATE_HISTORY_TRIGRAMS);
                conn.execute(CREATE_HISTORY_KEYWORD_INDEX);
                conn.learn(HISTORY_KEYWORD_INDEX_FACT);
            });
        } catch (const std::exception&) {
            // No right to add the extension here: the keyword filter still works, unindexed.
            with_transaction(db_path, Access::Read, [](Connection& conn) { conn.learn(HISTORY_KEYWORD_INDEX_FACT); });
        }
    }
}

}  // namespace

void make_entity_history_ready(Connection& conn) {
    create_table(conn, "entity_history");
    for (const char* index : {"idx_entity_history_entity", "idx_entity_history_scope", "idx_entity_history_changed"})
        create_index(conn, index);
    if (get_app_setting(conn, HISTORY_MOVED_KEY).is_null()) move_history_settings_in(conn, false);
    if (conn.is_postgres()) {
        // Without the right to add the extension the keyword filter reads the table.
        conn.execute("SAVEPOINT entity_history_keyword");
        try {
            conn.execute(CREATE_HISTORY_TRIGRAMS);
            conn.execute(CREATE_HISTORY_KEYWORD_INDEX);
            conn.execute("RELEASE SAVEPOINT entity_history_keyword");
        } catch (const std::exception&) {
            conn.execute("ROLLBACK TO SAVEPOINT entity_history_keyword");
            conn.execute("RELEASE SAVEPOINT entity_history_keyword");
        }
    }
}

void ensure_entity_history_table(Connection& conn) {
    if (conn.knows(HISTORY_TABLE_READY_FACT)) return;
    if (history_made_at_init(conn)) return learn_history_ready(conn);
    create_table(conn, "entity_history");
    create_index(conn, "idx_entity_history_entity");
    if (get_app_setting(conn, HISTORY_MOVED_KEY).is_null()) move_history_settings_in(conn);
    conn.learn(HISTORY_TABLE_READY_FACT);
}

Record append_entity_history_row(const std::filesystem::path& db_path, const Record& row) {
    if (history_text_of(row, "scope").empty() || history_text_of(row, "entity_key").empty())
        throw AppError("An audit row needs its scope and record key.");
    ensure_history_ready(db_path);
    Params params = history_row_params(row, true);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        auto stored = conn.execute_and_commit(std::string(INSERT_HISTORY_ROW) + " RETURNING id, history_id, scope, entity_key, "
                                              "entity_label, action, user_email, user_display_name, changed_at, summary, "
                                              "details_json",
                                              params)
                          .fetchone();
        if (!stored) throw DatabaseError("The audit row was not stored.");
        return read_history_row(*stored);
    });
}

namespace {
// The rows kept of `rows` as parameters of INSERT_HISTORY_ROW, one after another.
std::size_t history_rows_params(const std::vector<Record>& rows, Params& params) {
    std::size_t count = 0;
    for (const auto& row : rows)
        if (!history_text_of(row, "scope").empty() && !history_text_of(row, "entity_key").empty()) {
            for (auto& value : history_row_params(row, true)) params.push_back(std::move(value));
            ++count;
        }
    return count;
}

// Many rows a statement: a batch of a thousand saves writes its rows in a few.
void insert_history_rows(Connection& conn, const Params& params, std::size_t count) {
    static const std::string one = INSERT_HISTORY_ROW;
    static const std::string tuple = one.substr(one.find(" VALUES ") + 8);
    constexpr std::size_t ROWS_PER_STATEMENT = 200;
    const std::size_t width = params.size() / std::max<std::size_t>(count, 1);
    if (count > 0 && count <= ROWS_PER_STATEMENT) {
        // One statement: the parameters as they are, not copied (each row's record may be long).
        std::string sql = one;
        for (std::size_t i = 1; i < count; ++i) sql += ", " + tuple;
        conn.execute(sql, params);
        return;
    }
    for (std::size_t at = 0; at < count; at += ROWS_PER_STATEMENT) {
        std::size_t rows = std::min(ROWS_PER_STATEMENT, count - at);
        std::string sql = one;
        for (std::size_t i = 1; i < rows; ++i) sql += ", " + tuple;
        conn.execute(sql, Params(params.begin() + static_cast<std::ptrdiff_t>(at * width),
                                 params.begin() + static_cast<std::ptrdiff_t>((at + rows) * width)));
    }
}
}  // namespace

void prepare_entity_history(const std::filesystem::path& db_path) { ensure_history_ready(db_path); }

bool entity_history_ready(Connection& conn) { return history_known_ready(conn) || history_known(conn).ready(); }

std::size_t append_entity_history_rows(Connection& conn, const std::vector<Record>& rows) {
    Params params;
    std::size_t count = history_rows_params(rows, params);
    insert_history_rows(conn, params, count);
    return count;
}

std::size_t append_entity_history_texts(Connection& conn, const std::vector<EntityHistoryTexts>& rows) {
    // A statement per 200 rows, each statement's parameters made for it alone.
    constexpr std::size_t ROWS_PER_STATEMENT = 200;
    Params params;
    params.reserve(std::min(rows.size(), ROWS_PER_STATEMENT) * 11);
    // The rows' ids from one draw: a draw per row costs more than the row.
    constexpr std::size_t ID_BYTES = 16;
    const std::vector<std::uint8_t> id_bytes = secure_random_bytes(rows.size() * ID_BYTES);
    std::size_t count = 0, total = 0, drawn = 0;
    auto flush = [&] {
        insert_history_rows(conn, params, count);
        total += count;
        count = 0;
        params.clear();
    };
    for (const auto& row : rows) {
        std::string scope = trim(row.scope), key = trim(row.entity_key);
        if (scope.empty() || key.empty()) continue;
        // The detail lines as history_details_text writes a record's.
        std::string details = "[";
        std::size_t length = 2;
        for (const auto& line : row.details) length += line.size() + line.size() / 8 + 3;
        details.reserve(length);
        for (const auto& line : row.details) {
            if (details.size() > 1) details += ',';
            if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
                append_json_string(details, line);
            else
                append_json_text(details, Json(line));  // mends broken UTF-8 as a record's line is
        }
        details += ']';
        params.push_back(to_hex(id_bytes.data() + ID_BYTES * drawn++, ID_BYTES));
        params.push_back(std::move(scope));
        params.push_back(std::move(key));
        params.push_back(trim(row.entity_label));
        params.push_back(trim(row.action));
        params.push_back(to_lower_ascii(trim(row.user_email)));
        params.push_back(trim(row.user_display_name));
        params.push_back(trim(row.changed_at));
        params.push_back(trim(row.summary));
        params.push_back(std::move(details));
        params.push_back(1);
        if (++count == ROWS_PER_STATEMENT) flush();
    }
    if (count) flush();
    return total;
}

std::size_t append_entity_history_rows(const std::filesystem::path& db_path, const std::vector<Record>& rows) {
    Params params;
    std::size_t count = history_rows_params(rows, params);
    if (count == 0) return 0;
    ensure_history_ready(db_path);
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        insert_history_rows(conn, params, count);
        return count;
    });
}

std::vector<Record> list_entity_history_rows(const std::filesystem::path& db_path,
                                             std::optional<std::int64_t> before_id, std::int64_t limit) {
    ensure_history_ready(db_path);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        std::string sql = std::string(SELECT_HISTORY_ROWS) + " WHERE listed = 1";
        Params params;
        if (before_id) {
            sql += " AND id < ?";
            params.push_back(*before_id);
        }
        sql += " ORDER BY id DESC LIMIT ?";
        params.push_back(limit);
        std::vector<Record> rows;
        for (const auto& row : conn.execute(sql, params).fetchall()) rows.push_back(read_history_row(row));
        return rows;
    });
}

namespace {

// A LIKE pattern that finds `text` anywhere, its wildcards taken literally.
std::string history_like_pattern(const std::string& text) {
    std::string out = "%";
    for (char c : to_lower_ascii(text)) {
        if (c == '%' || c == '_' || c == '!') out.push_back('!');
        out.push_back(c);
    }
    return out + "%";
}

// "YYYY-MM-DD" of the day after; the text itself when it is no such day.
std::string history_next_day(const std::string& day) {
    int y = 0;
    unsigned m = 0, d = 0;
    if (day.size() != 10 || std::sscanf(day.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return day;
    std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    if (!ymd.ok()) return day;
    std::chrono::year_month_day next{std::chrono::sys_days(ymd) + std::chrono::days(1)};
    char out[16];
    std::snprintf(out, sizeof out, "%04d-%02u-%02u", int(next.year()), unsigned(next.month()), unsigned(next.day()));
    return out;
}

}  // namespace

std::pair<std::string, Params> entity_history_query_sql(const EntityHistoryQuery& query) {
    std::string sql = std::string(SELECT_HISTORY_ROWS) + " WHERE listed = 1";
    Params params;
    if (!query.scope.empty()) {
        // Asked as a range and ordered by the scope index's own order: the index
        // then serves whatever the plan reuses (a plan made for any scope reads
        // the id order, every row for a rare one).
        sql += " AND scope >= ? AND scope <= ?";
        params.push_back(query.scope);
        params.push_back(query.scope);
    }
    if (!trim(query.user).empty()) {
        sql += " AND LOWER(COALESCE(user_display_name, '') || ' ' || COALESCE(user_email, '')) LIKE ? ESCAPE '!'";
        params.push_back(history_like_pattern(trim(query.user)));
    }
    if (const std::string keyword = trim(query.keyword); !keyword.empty()) {
        // A keyword of fewer than three characters holds no trigram: the
        // trigram index would hand back every row to be checked again, so the
        // expression is written so that it cannot serve.
        const auto characters = std::count_if(keyword.begin(), keyword.end(),
                                              [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
        const std::string text = "LOWER(COALESCE(entity_label, '') || ' ' || COALESCE(summary, '') || ' ' || "
                                 "COALESCE(details_json, ''))";
        sql += " AND " + (characters < 3 ? "(" + text + " || '')" : text) + " LIKE ? ESCAPE '!'";
        params.push_back(history_like_pattern(keyword));
    }
    if (!query.from_day.empty()) {
        sql += " AND changed_at >= ?";
        params.push_back(query.from_day);
    }
    if (!query.to_day.empty()) {
        // Every time of the day counts: before the next day.
        sql += " AND changed_at < ?";
        params.push_back(history_next_day(query.to_day));
    }
    if (query.before_id) {
        sql += " AND id < ?";
        params.push_back(*query.before_id);
    }
    // A chosen scope among the reader's modules needs no other; one outside them has no rows.
    const bool scope_allowed =
        !query.scopes || std::find(query.scopes->begin(), query.scopes->end(), query.scope) != query.scopes->end();
    if (!query.scope.empty() && !scope_allowed) sql += " AND 1 = 0";
    else if (query.scopes && query.scope.empty()) {
        if (query.scopes->empty()) sql += " AND 1 = 0";
        else {
            // The reader's modules narrow the rows without steering the plan: an
            // index on scope here would read every row of those scopes and sort them
            // all, where the chosen scope, the dates or the id order find a page at once.
            // Last, so that it is tried only on rows the other filters kept.
            sql += " AND scope || '' IN (";
            for (std::size_t i = 0; i < query.scopes->size(); ++i) {
                sql += i ? ", ?" : "?";
                params.push_back((*query.scopes)[i]);
            }
            sql += ")";
        }
    }
    sql += query.scope.empty() ? " ORDER BY id DESC LIMIT ?" : " ORDER BY scope DESC, id DESC LIMIT ?";
    params.push_back(query.limit);
    return {sql, params};
}

std::vector<Record> query_entity_history_rows(const std::filesystem::path& db_path, const EntityHistoryQuery& query) {
    ensure_history_ready(db_path);
    auto [sql, params] = entity_history_query_sql(query);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        std::vector<Record> rows;
        for (const auto& row : conn.execute(sql, params).fetchall()) rows.push_back(read_history_row(row));
        return rows;
    });
}

namespace {

// Whether any of the eight bytes needs more than a copy in a JSON string: a
// quote, a backslash, a control character, or a byte beyond ASCII (checked as UTF-8).
bool history_word_needs_care(std::uint64_t word) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
    return ((word & highs) | below_space | has_zero(word ^ (ones * '"')) | has_zero(word ^ (ones * '\\'))) != 0;
}

bool history_text_is_plain(std::string_view text) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        if (history_word_needs_care(word)) return false;
    }
    for (; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

// `text` as a JSON string, ill-formed UTF-8 replaced as the JSON writer does.
void append_history_json_string(std::string& out, std::string_view text) {
    // Most texts are plain: copied whole between their quotes.
    if (history_text_is_plain(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    std::string repaired;
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        repaired = decode_to_utf8(text);
        text = repaired;
    }
    append_json_string(out, text);
}

// The columns of SELECT_HISTORY_ROWS as the reply names them, each with what
// goes before its value; details_json last.
constexpr std::string_view HISTORY_ROW_KEYS[] = {"{\"id\":", ",\"history_id\":", ",\"scope\":", ",\"entity_key\":",
                                                 ",\"entity_label\":", ",\"action\":", ",\"user_email\":",
                                                 ",\"user_display_name\":", ",\"changed_at\":", ",\"summary\":"};
constexpr std::size_t HISTORY_ROW_COLUMNS = std::size(HISTORY_ROW_KEYS) + 1;

bool is_whole_number_text(std::string_view text) {
    std::size_t at = !text.empty() && text.front() == '-' ? 1 : 0;
    return at < text.size() && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                                           [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a stored details text reads as a JSON list. A list of plain ASCII
// lines, as the rows are written, is checked by a look over it; any other
// text by the JSON reader.
bool history_list_reads(std::string_view list) {
    const char* at = list.data();
    const char* end = at + list.size();
    auto space = [&] {
        while (at < end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) ++at;
    };
    auto plain_list = [&] {
        if (at == end || *at++ != '[') return false;
        space();
        if (at < end && *at == ']') return ++at, true;
        while (true) {
            if (at == end || *at++ != '"') return false;
            while (at < end && *at != '"') {
                const auto c = static_cast<unsigned char>(*at);
                if (c < 0x20 || c >= 0x80 || c == '\\') return false;
                ++at;
            }
            if (at == end) return false;
            ++at;
            space();
            if (at == end) return false;
            if (*at == ']') return ++at, true;
            if (*at++ != ',') return false;
            space();
        }
    };
    if (plain_list()) {
        space();
        if (at == end) return true;
    }
    return Json::accept(list);
}

// One stored row as the record read_history_row makes of it, written as JSON
// text straight from the columns' texts: the page is the reply, and building
// values of it only to write them out again cost more than the query.
void append_history_row_json(std::string& out, const RowTexts& row) {
    for (std::size_t i = 0; i < std::size(HISTORY_ROW_KEYS); ++i) {
        // Keys are plain identifiers: nothing in them needs escaping.
        out += HISTORY_ROW_KEYS[i];
        if (!row[i]) out += "null";
        else if (i == 0 && is_whole_number_text(*row[i])) out += *row[i];
        else append_history_json_string(out, *row[i]);
    }
    out += ",\"details\":";
    // The stored list as it is when it reads as one, as a list is kept.
    std::string_view list = row[HISTORY_ROW_COLUMNS - 1] ? trim_view(*row[HISTORY_ROW_COLUMNS - 1]) : std::string_view();
    if (!list.empty() && list.front() == '[' && history_list_reads(list)) out += list;
    else out += "[]";
    out += '}';
}

}  // namespace

EntityHistoryPage query_entity_history_page(const std::filesystem::path& db_path, const EntityHistoryQuery& query,
                                            std::size_t byte_cap, std::string_view head) {
    // One row beyond the page says whether more follow. The rows are read in
    // one statement and written out as they come: the page is short, and a
    // second look-up of its rows by id cost more than the rows themselves.
    EntityHistoryQuery probe = query;
    probe.limit = std::max<std::int64_t>(query.limit, 1) + 1;
    auto [sql, params] = entity_history_query_sql(probe);
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(query.limit, 1));
    auto read = [&](Connection& conn, bool made_ready) -> std::optional<EntityHistoryPage> {
        // The page's own transaction sees whether the table is known ready: a
        // request needs no transaction of its own for that.
        if (!made_ready && !history_known_ready(conn)) return std::nullopt;
        EntityHistoryPage page;
        page.items_json.reserve(head.size() + limit * 320 + 64);
        page.items_json += head;
        page.items_json += '[';
        std::size_t total = 0;
        conn.each_row_text(sql, params, [&](const RowTexts& row) {
            if (page.more || row.size() < HISTORY_ROW_COLUMNS) return;
            // The stored texts' bytes, every column but the id.
            std::size_t bytes = 0;
            for (std::size_t i = 1; i < row.size(); ++i)
                if (row[i]) bytes += row[i]->size();
            if (page.count == limit || (page.count && total + bytes > byte_cap)) {
                page.more = true;
                return;
            }
            total += bytes;
            if (page.count) page.items_json += ',';
            append_history_row_json(page.items_json, row);
            ++page.count;
            page.last_id = row[0] ? std::strtoll(std::string(*row[0]).c_str(), nullptr, 10) : 0;
        });
        page.items_json += ']';
        return page;
    };
    if (auto page = with_transaction(db_path, Access::Read, [&](Connection& conn) { return read(conn, false); }))
        return std::move(*page);
    ensure_history_ready(db_path);
    return *with_transaction(db_path, Access::Read, [&](Connection& conn) { return read(conn, true); });
}

RecordPage list_entity_latest_users_page(const std::filesystem::path& db_path, const Json& after, std::size_t byte_cap,
                                         std::size_t max_rows, const std::string& scope) {
    ensure_history_ready(db_path);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        RowPageQuery query;
        // A row no newer row of its record follows, found through the record's index row by
        // row: a page (and a scope's records) does not group the whole table first.
        query.table = "(SELECT h.id, h.scope, h.entity_key, h.user_email, h.user_display_name, h.changed_at "
                      "FROM entity_history h WHERE NOT EXISTS (SELECT 1 FROM entity_history n "
                      "WHERE n.scope = h.scope AND n.entity_key = h.entity_key AND n.id > h.id)) latest";
        query.columns = "id, scope, entity_key, user_email, user_display_name, changed_at";
        query.key = "id";
        query.sized_columns = {"scope", "entity_key", "user_email", "user_display_name", "changed_at"};
        if (!scope.empty()) {
            query.where = "scope = ?";
            query.where_params = {scope};
        }
        RowPage rows = read_row_page(conn, query, after, byte_cap, max_rows);
        RecordPage page;
        for (const auto& row : rows.rows) page.items.push_back(row.to_record());
        page.next_after = std::move(rows.next_after);
        return page;
    });
}

std::vector<Record> list_entity_latest_users(const std::filesystem::path& db_path) {
    ensure_history_ready(db_path);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        auto rows = conn.execute("SELECT h.scope, h.entity_key, h.user_email, h.user_display_name, h.changed_at "
                                 "FROM entity_history h JOIN (SELECT MAX(id) AS id FROM entity_history "
                                 "GROUP BY scope, entity_key) newest ON h.id = newest.id ORDER BY h.id")
                        .fetchall();
        std::vector<Record> out;
        for (const auto& row : rows) out.push_back(row.to_record());
        return out;
    });
}

}  // namespace moravel::store
