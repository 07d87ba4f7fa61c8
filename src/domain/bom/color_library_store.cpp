#include "domain/bom/color_library_store.h"

#include "net/operations_settings.h"
#include "store/app_settings.h"

namespace moravel::domain::bom {

std::shared_ptr<const BomColorCodeLibrary::Cache> BomColorCodeLibrary::cache() {
    {
        std::lock_guard lock(mutex_);
        if (cache_) return cache_;
    }
    auto made = std::make_shared<Cache>();
    if (ctx_.should_use_server_data_source()) {
        try {
            auto value = net::fetch_app_setting(ctx_.server_settings(), COLOR_CODE_LIBRARY_SETTING, Json::object());
            made->rows = normalize_bom_color_code_library_payload(value ? *value : Json::object());
        } catch (const std::exception&) {
            made->failed = true;  // no local fallback: an empty library, not asked again
        }
    } else {
        // A failing local store reaches the caller and leaves nothing cached.
        made->rows = normalize_bom_color_code_library_payload(
            store::get_app_setting(ctx_.db_path(), COLOR_CODE_LIBRARY_SETTING, Json::object()));
    }
    made->lookup = bom_color_code_lookup(made->rows);
    std::lock_guard lock(mutex_);
    if (!cache_) cache_ = std::move(made);
    return cache_;
}

std::vector<ColorCodeLibraryEntry> BomColorCodeLibrary::load_rows() { return cache()->rows; }

ColorCodeMap BomColorCodeLibrary::load_lookup() { return cache()->lookup; }

bool BomColorCodeLibrary::read_failed() { return cache()->failed; }

std::string BomColorCodeLibrary::resolve(const Json& color) { return resolve_bom_color_code(cache()->lookup, color); }

Record BomColorCodeLibrary::apply(const Record& item) {
    auto current = cache();
    return apply_bom_color_code_library_to_row(current->lookup, item);
}

}  // namespace moravel::domain::bom
