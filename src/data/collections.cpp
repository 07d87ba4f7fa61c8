/*
 * Loads and stores the collection registry, derives the active style prefixes from it, and answers
 * which season or parent belongs to a style. The season and parent answers come from maps built on
 * first use out of in-memory lists, the session cache and, if those yield nothing, the tech-pack
 * library of the data source. Each map is kept in the object until it is invalidated, so changed
 * source rows do not show in a kept map before then.
 */
#include "data/collections.h"

#include "core/errors.h"
#include "core/json_truth.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/main_ui_cache.h"
#include "data/setting_source.h"

namespace moravel::data {

namespace {

// A missing flag counts as true.
bool plain_truth(const Record& row, const char* key) { return !row.contains(key) || json_truth(row[key]); }

std::string loose_text(const Json& value) { return value.is_null() ? std::string() : json_text(value); }

std::string field_text(const Record& row, const char* key) {
    return row.is_object() && row.contains(key) ? loose_text(row[key]) : std::string();
}

}  // namespace

CollectionRegistryLoad load_collection_registry_from_source(const DataContext& ctx) {
    auto read = read_app_setting_with_fallback(ctx, COLLECTION_REGISTRY_SETTING, default_collection_registry());
    // The fallback flag travels with the rows, because callers must know not to send such a list
    // back to the server.
    return {normalize_collection_registry(read.value), read.local_fallback};
}

Json save_collection_registry_to_source(const DataContext& ctx, const Json& rows) {
    // Taken before the write and held until return, so the write and the normalising of its result
    // happen under the same key lock.
    auto lock = lock_app_setting_key(COLLECTION_REGISTRY_SETTING);
    Json stored = write_app_setting_to_source(ctx, COLLECTION_REGISTRY_SETTING, normalize_collection_registry(rows));
    return normalize_collection_registry(stored);
}

std::set<std::string> get_active_collection_prefixes(const DataContext& ctx) {
    std::set<std::string> prefixes;
    for (const auto& row : load_collection_registry_from_source(ctx).rows) {
        // A row without the flag counts as active. The upper-casing below lets " abc" and "ABC"
        // end up as one entry of the set.
        if (!plain_truth(row, "active")) continue;
        std::string prefix = to_upper_ascii(trim(field_text(row, "prefix")));
        if (!prefix.empty()) prefixes.insert(prefix);
    }
    return prefixes;
}

std::string get_style_buyer(const DataContext& ctx, const Json& style_code) {
    // A blank style is answered before the registry is read, which spares a call to the data
    // source.
    if (normalize_style_identifier(style_code).empty()) return {};
    return get_style_buyer(style_code, get_active_collection_prefixes(ctx));
}

// ---- Cached style lookups ----

StyleLookups::StyleLookups(const MainUiCache* cache, std::function<RecordList()> load_tech_pack_library)
    : cache_(cache), load_tech_pack_library_(std::move(load_tech_pack_library)) {}

namespace {

// The "style_code" field wins; "style" is used only when the first normalises to nothing.
std::string row_style(const Record& row) {
    std::string code = normalize_style_identifier(row.value("style_code", Json()));
    return code.empty() ? normalize_style_identifier(row.value("style", Json())) : code;
}

// The first value for a style stays, so the order in which sources are added is their priority.
// Blank values are not stored, which lets a later source still fill that style.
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

// A missing payload or key becomes an empty array, so callers can iterate without checking.
Json cached_list(const std::optional<Record>& payload, const char* key) {
    return payload && payload->contains(key) ? (*payload)[key] : Json::array();
}

}  // namespace

// Completes a lookup that the caller has filled from memory and cache. The library is read only if
// that lookup is still empty. If ten library records are read and none has a season, the empty map
// is kept; if the read failed, nothing is kept.
const std::map<std::string, std::string>& StyleLookups::finish_lookup(
    std::optional<std::map<std::string, std::string>>& cached, std::map<std::string, std::string>& lookup,
    const StyleLookupSources& sources, const std::function<void(const Record&)>& add_from_library) {
    // Nothing in memory or in the cache: the tech-pack records of the source.
    bool read = false;
    if (lookup.empty())
        if (std::optional<RecordList> library = library_from_source(sources)) {
            read = true;
            for (const auto& row : *library)
                if (row.is_object()) add_from_library(row);
        }
    // An empty build is kept only when the library was read: its styles have no
    // value, and reading it again for every row asked would not change that.
    // Without a read the next question tries again.
    if (lookup.empty() && !read) {
        // The result is a reference and `lookup` belongs to the caller's frame, so the empty
        // answer has to live in a member.
        scratch_.clear();
        return scratch_;
    }
    cached = std::move(lookup);
    return *cached;
}

// An absent result means "not read", which differs from an empty list. An AppError counts as not
// read; other exceptions pass through.
std::optional<RecordList> StyleLookups::library_from_source(const StyleLookupSources& sources) const {
    if (sources.startup_preload_running || !load_tech_pack_library_) return std::nullopt;
    try {
        return load_tech_pack_library_();
    } catch (const AppError&) {
        return std::nullopt;
    }
}

const std::map<std::string, std::string>& StyleLookups::build_cached_style_parent_lookup(
    const StyleLookupSources& sources) {
    // A kept map is returned whatever `sources` holds now.
    if (parent_lookup_) return *parent_lookup_;
    std::map<std::string, std::string> lookup;
    auto add_parent = [&](const Record& row) {
        std::string code = row_style(row);
        add_entry(lookup, code, tech_pack_record_parent_summary(row, code));
    };
    // In-memory rows come first and so take precedence over the session cache.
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

// Unlike the parent lookup, this one takes nothing from the in-memory lists; get_style_season
// scans those itself before asking here.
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
    // Samples are added last, so they fill only styles for which the tech-pack and costing rows
    // gave no season.
    if (cache_) {
        auto samples = cache_->load_main_ui_local_cache_records("samples");
        if (samples) for_each_map(&*samples, add_plain_season);
    }
    return finish_lookup(season_lookup_, lookup, sources, add_record_season);
}

// Sources are asked in a fixed order: tech-pack rows, tech-pack library, costing items, the cached
// lookup, then the two sample lists. The first non-empty season wins, and an empty string means
// none was found.
std::string StyleLookups::get_style_season(const StyleLookupSources& sources, const Json& style_code) {
    std::string code = normalize_style_identifier(style_code);
    if (code.empty()) return {};
    std::string found;
    // Does nothing once a season is found, so the calls below can follow each other unchecked. A
    // matching row with an empty season does not end the search: the next row of the same style is
    // tried.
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

// Drops the parent lookup too, as both are built from the same tech-pack data. References returned
// by the build methods must not be used after this.
void StyleLookups::invalidate_style_season_lookup_cache() {
    season_lookup_.reset();
    parent_lookup_.reset();
}

}  // namespace moravel::data
