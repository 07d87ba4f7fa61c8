#include "data/techpack/tech_pack_store.h"

#include "core/style_code.h"
#include "data/tech_pack_source.h"

#include <utility>

namespace moravel::data::techpack {

namespace {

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

TechPackStore::TechPackStore(const StoreRuntime& runtime)
    : TechPackStore(runtime, std::make_shared<CacheHook>()) {}

TechPackStore::TechPackStore(const StoreRuntime& runtime, std::shared_ptr<CacheHook> cache)
    : RecordStore(tech_pack_store_loading(runtime,
                                          [cache]() -> std::optional<Rows> {
                                              CacheReader reader;
                                              {
                                                  std::lock_guard lock(cache->mutex);
                                                  reader = cache->reader;
                                              }
                                              return reader ? reader() : std::nullopt;
                                          })),
      cache_(std::move(cache)) {}

void TechPackStore::read_cache_with(CacheReader reader) {
    std::lock_guard lock(cache_->mutex);
    cache_->reader = std::move(reader);
}

const Record* TechPackStore::find_style(const Snapshot& rows, std::string_view style_code) {
    if (!rows) return nullptr;
    const std::string code = normalize_style_identifier(Json(std::string(style_code)));
    if (code.empty()) return nullptr;
    return rows->find(code);
}

std::optional<Record> TechPackStore::style_record(std::string_view style_code) const {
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
    if (library == payload.end() || !library->is_array()) return std::nullopt;
    Rows rows;
    rows.reserve(library->size());
    for (const Json& record : *library)
        if (record.is_object()) rows.push_back(record);
    return rows;
}

}  // namespace moravel::data::techpack
