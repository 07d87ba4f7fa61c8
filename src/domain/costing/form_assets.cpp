#include "domain/costing/form_assets.h"

#include "core/errors.h"
#include "core/text.h"
#include "domain/costing/form_record.h"
#include "store/app_settings.h"
#include "store/connection.h"

namespace moravel::domain::costing {

Record overlay_costing_form_assets(const Json& stored) {
    Record assets = default_costing_form_assets();
    if (stored.is_object())
        for (auto it = stored.begin(); it != stored.end(); ++it) assets[it.key()] = it.value();
    return assets;
}

namespace {

bool http_address(const std::string& text) {
    std::string lower = to_lower_ascii(trim(text));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

Record claim_costing_form_template_in_store(const std::filesystem::path& db_path, const std::string& template_url) {
    const std::string url = trim(template_url);
    if (!http_address(url)) throw AppError("A template address must begin with http:// or https://.");
    return store::with_transaction(db_path, store::Access::WriteRecords, [&](store::Connection& conn) {
        store::lock_keys(conn, "app_settings", {COSTING_FORM_ASSETS_KEY});
        Record assets = overlay_costing_form_assets(store::get_app_setting(conn, COSTING_FORM_ASSETS_KEY, Json::object()));
        if (!trim(json_text(assets.value("template_url", Json()))).empty()) return assets;
        assets["template_url"] = url;
        store::set_app_setting(conn, COSTING_FORM_ASSETS_KEY, assets);
        return assets;
    });
}

}  // namespace moravel::domain::costing
