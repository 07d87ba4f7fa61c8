/*
 * Feeds the record store from a cache reader and the server library, and answers style look-ups on
 * a snapshot the caller holds. Stored records and searched codes go through the same
 * normalisation, which is what lets different spellings meet. The cache reader sits in a hook
 * shared with the loading function and guarded by its mutex, so it can be set after the store is
 * built. The season maps at the end are built straight from a snapshot's rows.
 */
#include "data/techpack/tech_pack_store.h"

#include "core/style_code.h"
#include "core/text.h"
#include "data/tech_pack_source.h"
#include "domain/common/collections.h"

#include <utility>

namespace moravel::data::techpack {

namespace {

// The record's style code as the season look-ups key it (a record without one names it in "style").
std::string season_style_of(const Record& record) {
    const auto code = record.find("style_code");
    // A missing or empty "style_code" falls back to "style": a record with "" and "ab-1" is keyed
    // as "AB1". With neither, the normaliser gets a null value, and callers skip an empty result.
    Json named = code != record.end() && !json_text(*code).empty() ? *code : record.value("style", Json());
    return normalize_style_identifier(named);
}

// Hands the base store its two ways to load, the server read and the cache read, with the field
// that keys the rows.
RecordStore::Loading tech_pack_store_loading(const StoreRuntime& runtime,
                                             std::function<std::optional<RecordStore::Rows>()> cached) {
    return runtime.loading(
        [data = runtime.data] {
            // A context of the worker's own: a settings change meanwhile does not move this read.
            const std::shared_ptr<DataContext> ctx = data->snapshot();
            return TechPackStore::read_library(*ctx);
        },
        std::move(cached), "style_code");
}

}  // namespace

// The hook is made before the base class is built, because the loading function given to the base
// captures it and members are initialised after bases.
TechPackStore::TechPackStore(const StoreRuntime& runtime)
    : TechPackStore(runtime, std::make_shared<CacheHook>()) {}

// The base is initialised first, so the lambda has copied the pointer by the time cache is moved
// into cache_.
TechPackStore::TechPackStore(const StoreRuntime& runtime, std::shared_ptr<CacheHook> cache)
    : RecordStore(tech_pack_store_loading(runtime,
                                          [cache]() -> std::optional<Rows> {
                                              CacheReader reader;
                                              {
                                                  // The lock covers just the copy of the reader.
                                                  // Calling it outside the lock keeps a slow cache
                                                  // read from blocking read_cache_with.
                                                  std::lock_guard lock(cache->mutex);
                                                  reader = cache->reader;
                                              }
                                              // No reader set yet counts as no cache entry.
                                              return reader ? reader() : std::nullopt;
                                          })),
      cache_(std::move(cache)) {}

// A load that has already copied the earlier reader finishes with that one.
void TechPackStore::read_cache_with(CacheReader reader) {
    std::lock_guard lock(cache_->mutex);
    cache_->reader = std::move(reader);
}

void TechPackStore::take_stored(const std::vector<Record>& records) {
    Rows rows;
    rows.reserve(records.size());
    for (const Record& record : records) {
        // Entries that are not objects, or whose style code normalises to nothing, are skipped:
        // they would have no key.
        if (!record.is_object()) continue;
        std::string style = normalize_style_identifier(record.value("style_code", Json()));
        if (style.empty()) continue;
        Record kept = record;
        // The normalised code is written into the copy, as find_style searches by that spelling; a
        // row kept as "ab-1" would be missed when looking for "AB1".
        kept["style_code"] = std::move(style);
        rows.push_back(std::move(kept));
    }
    if (!rows.empty()) upsert(std::move(rows));
}

const Record* TechPackStore::find_style(const Snapshot& rows, std::string_view style_code) {
    if (!rows) return nullptr;
    const std::string code = normalize_style_identifier(Json(std::string(style_code)));
    if (code.empty()) return nullptr;
    return rows->find(code);
}

std::optional<TechPackStyleRow> TechPackStore::style_row(const Snapshot& rows, std::string_view style_code) {
    // This check rules out a null snapshot, an empty code and an unknown style before the position
    // is looked up. The second look-up is needed to get the shared record rather than a plain
    // pointer.
    if (!find_style(rows, style_code)) return std::nullopt;
    const StoredRecord& record = rows->rows[rows->positions.at(normalize_style_identifier(Json(std::string(style_code))))];
    return TechPackStyleRow{record, tech_pack_record_season_display(*record), trim(json_text(record->value("collection", Json())))};
}

std::string TechPackStore::style_image_path(const Snapshot& rows, std::string_view style_code) {
    const Record* record = find_style(rows, style_code);
    return record ? trim(json_text(record->value("image_path", Json()))) : std::string();
}

std::optional<Record> TechPackStore::style_record(std::string_view style_code) const {
    // The local snapshot keeps the rows alive while the record is copied; a pointer into it could
    // dangle after the return.
    const Snapshot rows = snapshot();
    const Record* record = find_style(rows, style_code);
    return record ? std::optional<Record>(*record) : std::nullopt;
}

RecordStore::Rows TechPackStore::read_library(const DataContext& ctx) {
    Rows rows;
    for (Record& record : load_tech_pack_library_from_source(ctx).rows)
        if (record.is_object()) rows.push_back(std::move(record));
    return rows;
}

std::optional<RecordStore::Rows> TechPackStore::library_of_cache_payload(const Record& payload) {
    if (!payload.is_object()) return std::nullopt;
    const auto library = payload.find("tech_pack_library");
    // A missing or malformed library gives none, whereas an empty array gives an empty list: the
    // first means no answer, the second a library without records.
    if (library == payload.end() || !library->is_array()) return std::nullopt;
    Rows rows;
    rows.reserve(library->size());
    for (const Json& record : *library)
        if (record.is_object()) rows.push_back(record);
    return rows;
}

std::map<std::string, std::string> tech_pack_style_seasons(const RecordSnapshot& rows) {
    std::map<std::string, std::string> seasons;
    for (const StoredRecord& record : rows.rows) {
        if (!record || !record->is_object()) continue;
        std::string style = season_style_of(*record);
        if (style.empty() || seasons.contains(style)) continue;
        // A record without a season does not claim its style. If the first record of "AB1" has
        // none and the second has one, the second is taken; later ones are then skipped.
        if (std::string season = tech_pack_record_season_display(*record); !season.empty())
            seasons.emplace(std::move(style), std::move(season));
    }
    return seasons;
}

std::map<std::string, std::string> tech_pack_style_seasons(const RecordSnapshot& rows,
                                                           const std::vector<std::string>& ids) {
    std::map<std::string, std::string> seasons;
    // The order of the ids, not of the rows, decides which record of a style comes first. Ids the
    // snapshot lacks are passed over.
    for (const std::string& id : ids) {
        const Record* record = rows.find(id);
        if (!record || !record->is_object()) continue;
        std::string style = season_style_of(*record);
        if (style.empty() || seasons.contains(style)) continue;
        if (std::string season = tech_pack_record_season_display(*record); !season.empty())
            seasons.emplace(std::move(style), std::move(season));
    }
    return seasons;
}

}  // namespace moravel::data::techpack
