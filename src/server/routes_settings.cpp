#include "core/json_text.h"
#include "core/text.h"
#include "server/routes.h"
#include "server/server_mail.h"
#include "store/app_settings.h"
#include "store/connection.h"

#include <httplib.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace moravel::server {

namespace {

struct SettingRight {
    std::string_view key;
    std::initializer_list<std::string_view> any_of;  // empty: administrators only
    bool prefix = false;                             // the key names every key that starts with it
};

// The BOM module's write actions: its libraries and per-item keys take them.
#define MORAVEL_BOM_SETTING_WRITES                                                                       \
    {"action.bom.new", "action.bom.copy", "action.bom.edit", "action.bom.approve", "action.bom.import_fds", \
     "action.bom.import_bulk_fabric", "action.bom.import_bulk_trims", "action.bom.generate_from_tech_pack"}

// Shared settings and the record collections kept as settings: each is written
// by the client commands of its module, so a write needs one of their actions.
// Mail settings stay an administrator's alone: the server mails reset links
// with them, so whoever changed them could receive every reset link.
const SettingRight SETTING_RIGHTS[] = {
    {"mail_settings", {}},
    {"server_settings", {"action.setting.save_online_setup"}},
    {"shared_lists", {"action.hr.manage_shared_lists"}},
    {"shared_list_group_meta", {"action.hr.manage_shared_lists"}},
    {"tech_pack_hidden_styles", {"action.tech_pack.delete_style", "action.tech_pack.edit_style"}},
    {"sample_tracking_records",
     {"action.samples.new", "action.samples.copy", "action.samples.edit", "action.samples.import_report"}},
    {"sample_record_overrides",
     {"action.samples.new", "action.samples.copy", "action.samples.edit", "action.samples.import_report"}},
    {"bom_items", {"action.bom.new", "action.bom.copy", "action.bom.edit", "action.bom.import_fds"}},
    {"supplier_records", {"action.bom.supplier_add", "action.bom.supplier_edit", "action.bom.supplier_delete"}},
    {"production_order_records", {"action.production.edit", "action.production.packing_list"}},
    {"production_factory_records", {"action.production.factory_list", "action.production.edit"}},
    {"production_liquidation_assets", {"action.production.edit"}},
    {"costing_form_assets", {"action.costing.edit_row", "action.costing.adjust_crop"}},
    {"costing_ws_extra_fields", {"action.costing.import_ws", "action.costing.edit_row"}},
    {"collection_registry", {"action.costing.collection_list"}},
    {"report_templates", {"action.tool.report_builder"}},
    {"tech_pack_pom_translations", {"action.tech_pack.detail_save"}},
    {"color_code_library", MORAVEL_BOM_SETTING_WRITES},
    {"size_code_library", MORAVEL_BOM_SETTING_WRITES},
    {"bom_item_detail_ui_state", MORAVEL_BOM_SETTING_WRITES},
    {"bom_item_color_sub_codes", MORAVEL_BOM_SETTING_WRITES},
    {"bom_item_consumption", MORAVEL_BOM_SETTING_WRITES},
    {"bom_item_color_sub_codes:", MORAVEL_BOM_SETTING_WRITES, true},
    {"bom_item_consumption:", MORAVEL_BOM_SETTING_WRITES, true},
    {"sample_cover_page_assets", {"action.samples.new", "action.samples.copy", "action.samples.edit"}},
    {"sample_room_performance_attendance_", {"action.samples.export_report"}, true},
    {"production_packing_list_assets", {"action.production.packing_list", "action.production.edit"}},
    {"production_carton_sticker_assets", {"action.production.packing_list", "action.production.edit"}},
    // Audit rows are appended by their own route; nobody rewrites the history as a setting.
    {"entity_history_rows", {}},
    {"entity_latest_users", {}},
};
#undef MORAVEL_BOM_SETTING_WRITES

// Settings whose records moved into tables of their own: no longer written
// whole, by anyone (the tech-pack overrides were folded into the records).
struct MovedSetting {
    std::string_view key;
    const char* detail;
};
const MovedSetting MOVED_SETTINGS[] = {
    {"costing_form_records", "Costing forms are saved one by one; this list is no longer written."},
    {"tech_pack_library", "Tech packs are saved one by one; this list is no longer written."},
    {"production_order_records", "Production orders are saved one by one; this list is no longer written."},
    {"tech_pack_record_overrides",
     "Tech-pack records are edited field by field; this setting is no longer written."},
    {"qa_inspection_records", "Inspections are saved one by one; this list is no longer written."},
    {"qa_defect_codes", "The defect library is changed code by code; this list is no longer written."},
    {"material_po_records", "Material purchase orders are saved one by one; this list is no longer written."},
    {"material_receipt_records", "Goods receipts are saved one by one; this list is no longer written."},
    {"material_issue_records", "Material issues are saved one by one; this list is no longer written."},
    {"warehouse_records", "Warehouses are saved one by one; this list is no longer written."},
};
const MovedSetting* moved_setting(const std::string& key) {
    for (const auto& moved : MOVED_SETTINGS)
        if (moved.key == key) return &moved;
    return nullptr;
}
// The shared lists moved too; a write is refused after the rights check, so
// that an account without the right still reads 403.
bool is_moved_shared_list_setting(const std::string& key) {
    return key == "shared_lists" || key == "shared_list_group_meta";
}

// The per-item family (a prefix key of the rights table) a key belongs to, or nullptr.
const SettingRight* per_item_family(const std::string& key) {
    for (const auto& right : SETTING_RIGHTS)
        if (right.prefix && key.size() > right.key.size() && key.rfind(right.key, 0) == 0) return &right;
    return nullptr;
}

// Settings the server keeps for itself: no client reads or writes them.
bool is_server_only(const std::string& key) { return key.rfind("server.", 0) == 0; }

}  // namespace

// The host of the mail settings an administrator saved last: the stored SMTP
// password goes to no other host.
const char* const MAIL_HOST_SET_BY_ADMIN_KEY = "server.mail_host_set_by_admin";

// How many keys of one per-item family an account has made: kept by the
// server, counted under the counter's own lock so that parallel first writes
// of one account count one by one.
std::string per_item_setting_count_key(std::string_view family, const std::string& email) {
    return "server.setting_keys_made:" + std::string(family) + email;
}

namespace {

// Stores a value under a per-item key: a key the account makes anew counts
// against its share of the family (507 beyond it, nothing stored).
void set_per_item_setting(const std::filesystem::path& db, const ApiRequest& request, std::string_view family,
                          const std::string& key, const Json& value) {
    const std::string counter = per_item_setting_count_key(family, request.user_email());
    store::with_record_transaction(db, "app_settings", counter, [&](store::Connection& conn) {
        if (!conn.execute("SELECT 1 FROM app_settings WHERE setting_key = ?", {key}).fetchone()) {
            Json made = store::get_app_setting(conn, counter, Json(0));
            std::int64_t count = made.is_number_integer() ? made.get<std::int64_t>() : 0;
            if (count >= MAX_PER_ITEM_SETTING_KEYS)
                throw HttpError(507, "Your account has reached the most values of this kind it may keep (" +
                                         std::to_string(MAX_PER_ITEM_SETTING_KEYS) + ").");
            store::set_app_setting(conn, counter, Json(count + 1));
        }
        store::set_app_setting(conn, key, value);
    });
}

// A stored value of up to MAX_RECORD_BYTES as the reply's text: written as
// stored, never parsed into a document and written out again.
std::string setting_reply_text(const std::string& key, const std::string& stored) {
    std::string reply;
    reply.reserve(stored.size() + key.size() + 24);
    reply += "{\"key\":";
    append_json_text(reply, Json(key));
    reply += ",\"value\":";
    reply += stored;
    reply += '}';
    return reply;
}

}  // namespace

void require_setting_right(const ApiRequest& request, const std::filesystem::path& db_path, const std::string& key) {
    if (is_server_only(key)) throw HttpError(403, "Permission denied.");
    for (const auto& right : SETTING_RIGHTS) {
        if (right.prefix ? key.rfind(right.key, 0) != 0 || key.size() == right.key.size() : right.key != key) continue;
        if (right.any_of.size() == 0) require_role(request, "admin");
        else require_action(request, db_path, right.any_of);
        return;
    }
    // A key no module writes is the administrator's alone.
    require_role(request, "admin");
}

void register_app_setting_routes(ApiRouter& router, const ServerOptions& options) {
    auto db = options.db_path;
    router.get_raw("/api/app-setting", "/api/app-setting", Guard::SessionWithStatement,
                   [db](ApiRequest& request, httplib::Response& res) {
        std::string key = trim(request.query("key"));
        if (key.empty()) throw HttpError(400, "Setting key is required.");
        if (is_server_only(key)) throw HttpError(404, "Setting not found.");
        // The mail host, its account and the reset-link address are the administrator's to see.
        if (key == "mail_settings") require_role(request, "admin");
        // A missing key answers 404, which the client reads as unset.
        auto row = store::with_transaction(db, store::Access::Read, [&](store::Connection& conn) {
            return conn.execute("SELECT value_json FROM app_settings WHERE setting_key = ?", {key}).fetchone();
        });
        if (!row) throw HttpError(404, "Setting not found.");
        const Json& stored = (*row)[0];
        if (!stored.is_string()) throw HttpError(404, "Setting not found.");
        std::string reply;
        if (key == "mail_settings") {
            Json value = Json::parse(stored.get_ref<const std::string&>(), nullptr, false);
            if (value.is_discarded()) throw HttpError(404, "Setting not found.");
            // The SMTP password never leaves the server.
            if (value.is_object()) value.erase("smtp_password");
            reply = setting_reply_text(key, dump_json(value));
        } else {
            // Every writer stores the text of one JSON value (the store writes it).
            reply = setting_reply_text(key, stored.get_ref<const std::string&>());
        }
        res.status = 200;
        res.body = std::move(reply);
        res.set_header("Content-Type", "application/json; charset=utf-8");
    });
    // The keys that hold a value, so that a client reads only those instead of
    // asking for each unset key in turn.
    router.get("/api/app-setting-keys", "/api/app-setting-keys", Guard::SessionWithStatement, [db](ApiRequest&) {
        auto rows = store::with_transaction(db, store::Access::Read, [](store::Connection& conn) {
            return conn.execute("SELECT setting_key FROM app_settings ORDER BY setting_key").fetchall();
        });
        Json keys = Json::array();
        for (const auto& row : rows) {
            std::string key = json_text(row[0]);
            if (!is_server_only(key)) keys.push_back(std::move(key));
        }
        return Json{{"keys", std::move(keys)}};
    });
    // A value is one record at most: a body beyond it is refused before it is read.
    std::size_t setting_body_limit = MAX_RECORD_BYTES + SETTING_BODY_ENVELOPE_BYTES;
    if (options.max_body_bytes > 0) setting_body_limit = std::min(setting_body_limit, options.max_body_bytes);
    router.post_raw("/api/app-setting", "/api/app-setting", Guard::SessionWithStatement,
                    [db](ApiRequest& request, httplib::Response& res) {
        std::string key = trim(json_text(request.body.value("key", Json())));
        if (key.empty()) throw HttpError(400, "Setting key is required.");
        if (!request.body.contains("value")) throw HttpError(400, "Setting value is required.");
        if (const MovedSetting* moved = moved_setting(key)) throw HttpError(410, moved->detail);
        require_setting_right(request, db, key);
        if (is_moved_shared_list_setting(key))
            throw HttpError(410, "Shared lists are saved change by change; this setting is no longer written.");
        Json value = request.body["value"];
        require_record_size(value);
        if (key == "mail_settings") {
            std::string host = value.is_object() ? trim(json_text(value.value("smtp_host", Json()))) : "";
            // The password is kept apart, never in the stored record.
            keep_smtp_password_apart(db, value);
            store::with_transaction(db, [&](store::Connection& conn) {
                store::set_app_setting(conn, key, value);
                store::set_app_setting(conn, MAIL_HOST_SET_BY_ADMIN_KEY, Json(to_lower_ascii(host)));
            });
        } else if (const SettingRight* family = per_item_family(key)) {
            set_per_item_setting(db, request, family->key, key, value);
        } else {
            store::set_app_setting(db, key, value);
        }
        send_json(res, 200, Json{{"key", key}, {"value", value}});
    }, setting_body_limit);
}

}  // namespace moravel::server
