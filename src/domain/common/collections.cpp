/*
 * Holds the table of style prefixes with their collection and gender, merges it into a stored
 * registry, and brings loosely typed style, season and year values into one textual form.
 * split_season_display separates a season from its two-digit year and build_season_display joins
 * them again; the style identity and the tech pack season both rest on that pair. Missing or null
 * fields are read as empty text, so the callers test for blanks instead of types. The only shared
 * data is the constant table.
 */
#include "domain/common/collections.h"

#include "core/errors.h"
#include "core/json_truth.h"
#include "core/style_code.h"
#include "core/text.h"

#include <array>

namespace moravel::data {

namespace {

struct BuiltInCollection {
    const char* prefix;
    const char* collection;
    const char* gender;
};

// Built-in rows are emitted in this order. Prefixes must be unique, upper case and three letters
// long to agree with the lookups, and another row needs a larger array size.
constexpr std::array<BuiltInCollection, 11> BUILT_IN_COLLECTIONS = {{
    {"BRL", "BRISAS", "lady"},
    {"CBL", "CORAL BAY", "lady"},
    {"CGL", "CORAL BAY GOLF", "lady"},
    {"DKL", "DINK UP", "lady"},
    {"EEL", "EMERAL 18", "lady"},
    {"LGL", "LILLIE GREEN", "lady"},
    {"RLL", "REEL LEGEND", "lady"},
    {"SVL", "SILVER BAIT", "lady"},
    {"MHM", "MAORI HOOK", "men"},
    {"RLM", "REEL LEGEND", "men"},
    {"SVM", "SILVER BAIT", "men"},
}};

const BuiltInCollection* built_in_collection(const std::string& prefix) {
    for (const auto& row : BUILT_IN_COLLECTIONS)
        if (prefix == row.prefix) return &row;
    return nullptr;
}

// A missing flag counts as true.
bool plain_truth(const Record& row, const char* key) { return !row.contains(key) || json_truth(row[key]); }

bool is_three_letters(const std::string& prefix) {
    if (prefix.size() != 3) return false;
    for (char c : prefix)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

std::string loose_text(const Json& value) { return value.is_null() ? std::string() : json_text(value); }

std::string field_text(const Record& row, const char* key) {
    return row.is_object() && row.contains(key) ? loose_text(row[key]) : std::string();
}

// The chosen value comes back untrimmed; only the test for blanks trims.
std::string first_nonblank(std::initializer_list<std::string> values) {
    for (const auto& value : values)
        if (!trim(value).empty()) return value;
    return {};
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

Json default_collection_registry() {
    Json rows = Json::array();
    for (const auto& row : BUILT_IN_COLLECTIONS)
        rows.push_back(Record{{"active", true}, {"collection", row.collection}, {"prefix", row.prefix}, {"gender", row.gender}});
    return rows;
}

// Valid stored rows come first, in stored order, then the built-ins whose prefix none of them
// took. A payload that is not an array gives the built-in rows alone.
Json normalize_collection_registry(const Json& payload) {
    Json rows = Json::array();
    std::set<std::string> seen;
    if (payload.is_array()) {
        for (const auto& entry : payload) {
            if (!entry.is_object()) continue;
            std::string collection = trim(field_text(entry, "collection"));
            std::string prefix = to_upper_ascii(trim(field_text(entry, "prefix")));
            const BuiltInCollection* built_in = built_in_collection(prefix);
            std::string fallback_gender = built_in ? built_in->gender : "lady";
            std::string gender =
                entry.contains("gender") ? to_lower_ascii(trim(field_text(entry, "gender"))) : fallback_gender;
            if (collection.empty() || !is_three_letters(prefix)) continue;
            // An unknown gender falls back to that of the built-in row, so "RLM" becomes "men"; a
            // prefix outside the table gets "lady".
            if (gender != "men" && gender != "lady" && gender != "unisex") gender = fallback_gender;
            // The first valid row of a prefix wins. Rejected rows do not get this far, so a "BRL"
            // row with a blank collection leaves its prefix free for the built-in row.
            if (!seen.insert(prefix).second) continue;
            rows.push_back(Record{{"active", plain_truth(entry, "active")},
                                  {"collection", collection},
                                  {"prefix", prefix},
                                  {"gender", gender}});
        }
    }
    for (const auto& row : BUILT_IN_COLLECTIONS) {
        // A stored row that is switched off still holds its prefix, so the active built-in is not
        // added beside it.
        if (seen.count(row.prefix)) continue;
        rows.push_back(Record{{"active", true}, {"collection", row.collection}, {"prefix", row.prefix}, {"gender", row.gender}});
    }
    return rows;
}

std::string get_style_buyer(const Json& style_code, const std::set<std::string>& active_prefixes) {
    std::string code = normalize_style_identifier(style_code);
    if (code.empty()) return {};
    // Prefixes are ASCII letters; a code starting otherwise never matches.
    std::string prefix = to_upper_ascii(code.substr(0, std::min<std::size_t>(3, code.size())));
    // active_prefixes must be in upper case, since only the style's side is converted.
    return active_prefixes.count(prefix) ? STYLE_BUYER_NAME : "";
}

std::string normalize_season_year(const Json& year) {
    std::string digits;
    for (char c : trim(loose_text(year)))
        if (c >= '0' && c <= '9') digits += c;
    // Digits from the whole text are joined and the last two kept: "2026" gives "26", "6" stays
    // "6", and no digits give an empty year.
    return digits.size() >= 2 ? digits.substr(digits.size() - 2) : digits;
}

std::pair<std::string, std::string> split_season_display(const Json& season_value, const Json& year_value) {
    std::string season = trim(loose_text(season_value));
    std::string year = normalize_season_year(year_value);
    // The part after the last dash becomes the year only if it holds a digit: "SPRING-2026" gives
    // "SPRING" and "26", while "PRE-FALL" stays whole.
    if (!season.empty() && year.empty()) {
        auto dash = season.rfind('-');
        if (dash != std::string::npos) {
            std::string tail_year = normalize_season_year(season.substr(dash + 1));
            if (!tail_year.empty()) {
                season = trim(season.substr(0, dash));
                year = tail_year;
            }
        }
    }
    // A season may repeat the year given beside it: "FALL-26" with year "2026" is cut to "FALL".
    if (!season.empty() && !year.empty() && ends_with(to_upper_text(season), "-" + year))
        season = trim(season.substr(0, season.size() - year.size() - 1));
    return {season, year};
}

std::string build_season_display(const Json& season_value, const Json& year_value) {
    auto [season, year] = split_season_display(season_value, year_value);
    // A year without a season shows nothing, and the "-" placeholder counts as no season.
    if (season.empty() || season == MISSING_DISPLAY_VALUE) return {};
    year = normalize_season_year(year);
    if (year.empty()) return season;
    // The split removes one year tail only: "FALL-26-26" with year "26" arrives here as "FALL-26"
    // and is returned without a second year.
    if (ends_with(to_upper_text(season), "-" + year)) return season;
    return season + "-" + year;
}

std::string build_style_identity(const Json& style_code, const Json& season, const Json& year) {
    // The trim removes the joining space when either part is empty.
    return trim(normalize_style_identifier(style_code) + " " + build_season_display(season, year));
}

std::string tech_pack_record_season_display(const Record& row, const Json& fallback) {
    Record overview = row.is_object() && row.contains("overview_data") && row["overview_data"].is_object()
                          ? row["overview_data"]
                          : Record::object();
    // Season and year are chosen separately, so a season from the overview can join a year from
    // the row. The fallback gives no separate year, but its text may carry one, as in "FALL-2026".
    std::string season = first_nonblank({field_text(overview, "season"), field_text(row, "season"), loose_text(fallback)});
    std::string year = first_nonblank({field_text(overview, "season_year"), field_text(row, "season_year")});
    auto [split_season, split_year] = split_season_display(season, year);
    return build_season_display(split_season, split_year);
}

std::string tech_pack_record_parent_summary(const Record& row, const Json& fallback_style_code) {
    if (!row.is_object()) return {};
    std::string code = normalize_style_identifier(
        trim(field_text(row, "style_code")).empty() ? fallback_style_code : row["style_code"]);
    if (code.empty()) return {};
    // A stored summary takes precedence over the one derived from the lead style.
    std::string stored = trim(field_text(row, "parent_summary"));
    if (!stored.empty()) return stored;
    if (!row.contains("overview_data") || !row["overview_data"].is_object()) return {};
    std::string lead = trim(field_text(row["overview_data"], "lead_style_no"));
    std::string lead_code = normalize_style_identifier(lead);
    // Either the word "lead" in any case or the style's own code marks the lead. code is not empty
    // here, so an empty lead_code cannot match it and is returned as it is.
    if (to_lower_ascii(lead) == "lead" || lead_code == code) return "Lead";
    return lead_code;
}

}  // namespace moravel::data
