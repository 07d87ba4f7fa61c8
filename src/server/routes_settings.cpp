#include "core/text.h"
#include "server/routes.h"
#include "store/app_settings.h"
#include "store/connection.h"

namespace moravel::server {

void register_app_setting_routes(ApiRouter& router, const ServerOptions& options) {
    auto db = options.db_path;
    router.get("/api/app-setting", "/api/app-setting", Guard::Session, [db](ApiRequest& request) {
        std::string key = trim(request.query("key"));
        if (key.empty()) throw HttpError(400, "Setting key is required.");
        // A missing key answers 404, which the client reads as unset.
        auto row = store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            return conn.execute("SELECT value_json FROM app_settings WHERE setting_key = ?", {key}).fetchone();
        });
        if (!row) throw HttpError(404, "Setting not found.");
        Json value = Json::parse(row->text("value_json"), nullptr, false);
        if (value.is_discarded()) throw HttpError(404, "Setting not found.");
        return Json{{"key", key}, {"value", value}};
    });
    router.post("/api/app-setting", "/api/app-setting", Guard::Session, [db](ApiRequest& request) {
        std::string key = trim(json_text(request.body.value("key", Json())));
        if (key.empty()) throw HttpError(400, "Setting key is required.");
        if (!request.body.contains("value")) throw HttpError(400, "Setting value is required.");
        // The server mails reset links with these settings: whoever could change them
        // could send every reset link, and the SMTP password, to a host of their own.
        if (key == "mail_settings") require_action(request, db, "action.setting.save_mail_settings");
        Json value = request.body["value"];
        store::set_app_setting(db, key, value);
        return Json{{"key", key}, {"value", value}};
    });
}

}  // namespace moravel::server
