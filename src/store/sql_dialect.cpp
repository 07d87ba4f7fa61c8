/*
 * Turns statements written in SQLite's dialect into PostgreSQL's and brings PostgreSQL's printed
 * timestamps to one offset form. Ordinary statements pass a process-wide cache before the real
 * translation, which renames IFNULL, numbers the parameters and may append RETURNING id. Schema
 * statements take the same path without RETURNING, then have column types replaced. All of it is
 * text substitution without an SQL parser, so it depends on how the statements are spelled.
 */
#include "store/connection_parts.h"

#include "core/pattern.h"
#include "core/text.h"

#include <cctype>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace moravel::store {

// ---------------------------------------------------------------- translation

namespace connection_detail {

// The name is handed back in lower case because is_serial_table compares exactly; `table` stays
// untouched when nothing matches.
bool starts_with_insert_into(std::string_view sql, std::string* table) {
    static const Pattern pattern(R"(^\s*+INSERT\s++INTO\s++"?([A-Za-z_][A-Za-z0-9_]*+))", Pattern::IgnoreCase);
    PatternMatch match;
    if (!pattern.search(sql, &match)) return false;
    if (table) *table = to_lower_ascii(match.str(1));
    return true;
}

std::string rstrip(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

}  // namespace connection_detail

namespace {

bool is_serial_table(const std::string& table) {
    for (const char* name : POSTGRES_SERIAL_ID_TABLES)
        if (table == name) return true;
    return false;
}

std::string replace_ci(std::string_view text, std::string_view from, std::string_view to) {
    // Lowering ASCII keeps the length, so a hit in the lowered copy is also the position in
    // `text`. `from` must not be empty, or `pos` would never advance.
    std::string lower = to_lower_ascii(text);
    std::string needle = to_lower_ascii(from);
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = lower.find(needle, pos);
        if (hit == std::string::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + needle.size();
    }
    out.append(text.substr(pos));
    return out;
}

// "?" marks outside quoted text become $1, $2, ...
std::string number_parameters(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int index = 0;
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            // A doubled quote closes and at once reopens the text, so 'it''s ?' keeps its mark,
            // while "a = ? AND b = ?" gets $1 and $2.
            if (c == quote) quote = 0;
            out.push_back(c);
        } else if (c == '\'' || c == '"') {
            quote = c;
            out.push_back(c);
        } else if (c == '?') {
            out.push_back('$');
            out += std::to_string(++index);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

namespace {
std::string translate_statement_now(std::string_view sql, bool allow_returning) {
    std::string out = number_parameters(replace_ci(sql, "IFNULL(", "COALESCE("));
    if (!allow_returning) return out;
    std::string table;
    std::string upper = to_upper_ascii(out);
    if (connection_detail::starts_with_insert_into(out, &table) && upper.find(" RETURNING ") == std::string::npos &&
        is_serial_table(table)) {
        // The clause has to stand before the closing semicolon: "INSERT INTO t(a) VALUES (?) ; "
        // ends as "... VALUES ($1) RETURNING id". The second trim drops blanks that stood before
        // the semicolon.
        out = connection_detail::rstrip(out);
        while (!out.empty() && out.back() == ';') out.pop_back();
        out = connection_detail::rstrip(out);
        out += " RETURNING id";
    }
    return out;
}
}  // namespace

// The store sends the same few statement texts over and over: what was
// translated is kept, for the whole process (texts of batches and long lists excepted).
std::string translate_statement(std::string_view sql, bool allow_returning) {
    constexpr std::size_t LONGEST_KEPT = 2048, MOST_KEPT = 1024;
    if (sql.size() > LONGEST_KEPT) return translate_statement_now(sql, allow_returning);
    // Never destroyed: request threads may outlive exit.
    static auto* mutex = new std::shared_mutex;
    static auto* kept = new std::unordered_map<std::string, std::string>[2];
    // The flag can change the result for the same text, so each value has its own map, and
    // MOST_KEPT applies to each separately.
    auto& translated = kept[allow_returning ? 1 : 0];
    std::string key(sql);
    {
        std::shared_lock lock(*mutex);
        if (auto it = translated.find(key); it != translated.end()) return it->second;
    }
    // Translated without the lock. Two threads may do the same text at once; emplace then keeps
    // the first of two equal results.
    std::string out = translate_statement_now(sql, allow_returning);
    std::unique_lock lock(*mutex);
    // A full map is emptied whole; callers hold copies, so nothing they use disappears.
    if (translated.size() >= MOST_KEPT) translated.clear();
    translated.emplace(std::move(key), out);
    return out;
}

std::string translate_schema_statement(std::string_view sql) {
    std::string out = translate_statement(sql, false);
    out = replace_all(out, "INTEGER PRIMARY KEY AUTOINCREMENT", "BIGSERIAL PRIMARY KEY");
    // PostgreSQL's REAL is a 4-byte float; SQLite's holds 8 bytes.
    static const Pattern real("(?<![A-Za-z0-9_])REAL(?![A-Za-z0-9_])");
    out = real.replace_all(out, "DOUBLE PRECISION");
    // Only these column names change type: "used_at TEXT" becomes "used_at TIMESTAMPTZ", other
    // TEXT columns stay.
    static const Pattern stamp("(?<![A-Za-z0-9_])(created_at|updated_at|approved_at|expires_at|used_at|last_chunk_at) TEXT(?![A-Za-z0-9_])");
    return stamp.replace_all(out, "$1 TIMESTAMPTZ");
}

std::string normalize_postgres_timestamp(std::string_view text) {
    std::string out(text);
    // PostgreSQL prints offsets as +HH or +HH:MM (rarely +HH:MM:SS); keep hours and minutes.
    std::size_t time_start = out.find(' ');
    if (time_start == std::string::npos) time_start = out.find('T');
    if (time_start == std::string::npos) return out;
    // Searching from the time onward skips the hyphens of the date. "2024-05-01 10:00:00+02" ends
    // in "+02:00"; a text without an offset returns unchanged.
    std::size_t sign = out.find_first_of("+-", time_start);
    if (sign == std::string::npos) return out;
    std::string offset = out.substr(sign + 1);
    std::string hours = offset.substr(0, 2);
    std::string minutes = offset.size() >= 5 ? offset.substr(3, 2) : "00";
    return out.substr(0, sign + 1) + hours + ":" + minutes;
}

}  // namespace moravel::store
