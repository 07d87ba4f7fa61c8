#include "data/collections.h"

#include "core/errors.h"
#include "core/json_truth.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/main_ui_cache.h"
#include "data/setting_source.h"

#include <array>

namespace moravel::data {

namespace {

struct BuiltInCollection {
    const char* prefix;
    const char* collection;
    const char* gender;
};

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
            if (gender != "men" && gender != "lady" && gender != "unisex") gender = fallback_gender;
            if (!seen.insert(prefix).second) continue;
            rows.push_back(Record{{"active", plain_truth(entry, "active")},
                                  {"collection", collection},
                                  {"prefix", prefix},
                                  {"gender", gender}});
        }
    }
    for (const auto& row : BUILT_IN_COLLECTIONS) {
        if (seen.count(row.prefix)) continue;
        rows.push_back(Record{{"active", true}, {"collection", row.collection}, {"prefix", row.prefix}, {"gender", row.gender}});
    }
    return rows;
}

CollectionRegistryLoad load_collection_registry_from_source(const DataContext& ctx) {
    auto read = read_app_setting_with_fallback(ctx, COLLECTION_REGISTRY_SETTING, default_collection_registry());
    return {normalize_collection_registry(read.value), read.local_fallback};
}

Json save_collection_registry_to_source(const DataContext& ctx, const Json& rows) {
    auto lock = lock_app_setting_key(COLLECTION_REGISTRY_SETTING);
    Json stored = write_app_setting_to_source(ctx, COLLECTION_REGISTRY_SETTING, normalize_collection_registry(rows));
    return normalize_collection_registry(stored);
}

std::set<std::string> get_active_collection_prefixes(const DataContext& ctx) {
    std::set<std::string> prefixes;
    for (const auto& row : load_collection_registry_from_source(ctx).rows) {
        if (!plain_truth(row, "active")) continue;
        std::string prefix = to_upper_ascii(trim(field_text(row, "prefix")));
        if (!prefix.empty()) prefixes.insert(prefix);
    }
    return prefixes;
}

std::string get_style_buyer(const Json& style_code, const std::set<std::string>& active_prefixes) {
    std::string code = normalize_style_identifier(style_code);
    if (code.empty()) return {};
    // Prefixes are ASCII letters; a code starting otherwise never matches.
    std::string prefix = to_upper_ascii(code.substr(0, std::min<std::size_t>(3, code.size())));
    return active_prefixes.count(prefix) ? STYLE_BUYER_NAME : "";
}

std::string get_style_buyer(const DataContext& ctx, const Json& style_code) {
    if (normalize_style_identifier(style_code).empty()) return {};
    return get_style_buyer(style_code, get_active_collection_prefixes(ctx));
}

// ---- Seasons and identities ----

std::string normalize_season_year(const Json& year) {
    std::string digits;
    for (char c : trim(loose_text(year)))
        if (c >= '0' && c <= '9') digits += c;
    return digits.size() >= 2 ? digits.substr(digits.size() - 2) : digits;
}

std::pair<std::string, std::string> split_season_display(const Json& season_value, const Json& year_value) {
    std::string season = trim(loose_text(season_value));
    std::string year = normalize_season_year(year_value);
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
    if (!season.empty() && !year.empty() && ends_with(to_upper_text(season), "-" + year))
        season = trim(season.substr(0, season.size() - year.size() - 1));
    return {season, year};
}

std::string build_season_display(const Json& season_value, const Json& year_value) {
    auto [season, year] = split_season_display(season_value, year_value);
    if (season.empty() || season == MISSING_DISPLAY_VALUE) return {};
    year = normalize_season_year(year);
    if (year.empty()) return season;
    if (ends_with(to_upper_text(season), "-" + year)) return season;
    return season + "-" + year;
}

std::string build_style_identity(const Json& style_code, const Json& season, const Json& year) {
    return trim(normalize_style_identifier(style_code) + " " + build_season_display(season, year));
}

std::string tech_pack_record_season_display(const Record& row, const Json& fallback) {
    Record overview = row.is_object() && row.contains("overview_data") && row["overview_data"].is_object()
                          ? row["overview_data"]
                          : Record::object();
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
    std::string stored = trim(field_text(row, "parent_summary"));
    if (!stored.empty()) return stored;
    if (!row.contains("overview_data") || !row["overview_data"].is_object()) return {};
    std::string lead = trim(field_text(row["overview_data"], "lead_style_no"));
    std::string lead_code = normalize_style_identifier(lead);
    if (to_lower_ascii(lead) == "lead" || lead_code == code) return "Lead";
    return lead_code;
}

// ---- Cached style lookups ----

StyleLookups::StyleLookups(const MainUiCache* cache, std::function<RecordList()> load_tech_pack_library)
    : cache_(cache), load_tech_pack_library_(std::move(load_tech_pack_library)) {}

namespace {

std::string row_style(const Record& row) {
    std::string code = normalize_style_identifier(row.value("style_code", Json()));
    return code.empty() ? normalize_style_identifier(row.value("style", Json())) : code;
}

void add_entry(std::map<std::string, std::string>& lookup, const std::string& code, const std::string& value) {
    if (code.empty() || value.empty() || lookup.count(code)) return;
    lookup[code] = value;
}

template <class Fn>
void for_each_map(const Json& list, Fn&& fn) {
    if (!list.is_array()) return;
    for (const auto& row : list)
        if (row.is_object()) fn(row);
}

template <class Fn>
void for_each_map(const RecordList* list, Fn&& fn) {
    if (!list) return;
    for (const auto& row : *list)
        if (row.is_object()) fn(row);
}

Json cached_list(const std::optional<Record>& payload, const char* key) {
    return payload && payload->contains(key) ? (*payload)[key] : Json::array();
}

}  // namespace

const std::map<std::string, std::string>& StyleLookups::finish_lookup(
    std::optional<std::map<std::string, std::string>>& cached, std::map<std::string, std::string>& lookup,
    const StyleLookupSources& sources, const std::function<void(const Record&)>& add_from_library) {
    // Nothing in memory or in the cache: the tech-pack records of the source.
    if (lookup.empty())
        for (const auto& row : library_from_source(sources))
            if (row.is_object()) add_from_library(row);
    // An empty build is not kept, so the next question tries again.
    if (lookup.empty()) {
        scratch_.clear();
        return scratch_;
    }
    cached = std::move(lookup);
    return *cached;
}

RecordList StyleLookups::library_from_source(const StyleLookupSources& sources) const {
    if (sources.startup_preload_running || !load_tech_pack_library_) return {};
    try {
        return load_tech_pack_library_();
    } catch (const AppError&) {
        return {};
    }
}

const std::map<std::string, std::string>& StyleLookups::build_cached_style_parent_lookup(
    const StyleLookupSources& sources) {
    if (parent_lookup_) return *parent_lookup_;
    std::map<std::string, std::string> lookup;
    auto add_parent = [&](const Record& row) {
        std::string code = row_style(row);
        add_entry(lookup, code, tech_pack_record_parent_summary(row, code));
    };
    for_each_map(sources.tech_pack_rows, add_parent);
    for_each_map(sources.tech_pack_library, add_parent);
    auto payload = cache_ ? cache_->load_main_ui_session_cache("tech_pack") : std::nullopt;
    for_each_map(cached_list(payload, "tech_pack_rows"), add_parent);
    for_each_map(cached_list(payload, "tech_pack_library"), add_parent);
    return finish_lookup(parent_lookup_, lookup, sources, add_parent);
}

std::string StyleLookups::get_style_parent_summary(const StyleLookupSources& sources, const Json& style_code) {
    std::string code = normalize_style_identifier(style_code);
    if (code.empty()) return {};
    const auto& lookup = build_cached_style_parent_lookup(sources);
    auto it = lookup.find(code);
    return it == lookup.end() ? std::string() : trim(it->second);
}

const std::map<std::string, std::string>& StyleLookups::build_cached_style_season_lookup(
    const StyleLookupSources& sources) {
    if (season_lookup_) return *season_lookup_;
    std::map<std::string, std::string> lookup;
    auto add_record_season = [&](const Record& row) {
        add_entry(lookup, row_style(row), tech_pack_record_season_display(row, row.value("season", Json(""))));
    };
    auto add_plain_season = [&](const Record& row) {
        add_entry(lookup, row_style(row),
                  build_season_display(row.value("season", Json()), row.value("season_year", Json())));
    };
    auto payload = cache_ ? cache_->load_main_ui_session_cache("tech_pack") : std::nullopt;
    for_each_map(cached_list(payload, "tech_pack_rows"), add_record_season);
    for_each_map(cached_list(payload, "tech_pack_library"), add_record_season);
    for_each_map(cached_list(payload, "costing_items"), add_plain_season);
    if (cache_) {
        auto samples = cache_->load_main_ui_local_cache_records("samples");
        if (samples) for_each_map(&*samples, add_plain_season);
    }
    return finish_lookup(season_lookup_, lookup, sources, add_record_season);
}

std::string StyleLookups::get_style_season(const StyleLookupSources& sources, const Json& style_code) {
    std::string code = normalize_style_identifier(style_code);
    if (code.empty()) return {};
    std::string found;
    auto scan = [&](const RecordList* rows, auto&& season_of) {
        if (!found.empty() || !rows) return;
        for (const auto& row : *rows) {
            if (!row.is_object() || row_style(row) != code) continue;
            found = season_of(row);
            if (!found.empty()) return;
        }
    };
    scan(sources.tech_pack_rows, [](const Record& row) {
        std::string shown = trim(field_text(row, "season_display"));
        return shown.empty() ? tech_pack_record_season_display(row) : shown;
    });
    scan(sources.tech_pack_library, [](const Record& row) { return tech_pack_record_season_display(row); });
    auto plain = [](const Record& row) {
        return build_season_display(row.value("season", Json()), row.value("season_year", Json()));
    };
    scan(sources.costing_items, plain);
    if (!found.empty()) return found;
    const auto& lookup = build_cached_style_season_lookup(sources);
    if (auto it = lookup.find(code); it != lookup.end() && !it->second.empty()) return it->second;
    scan(sources.sample_rows, plain);
    scan(sources.samples_data, plain);
    return found;
}

void StyleLookups::invalidate_style_season_lookup_cache() {
    season_lookup_.reset();
    parent_lookup_.reset();
}

}  // namespace moravel::data
