/*
 * Builds the shared lookup tables that need code to fill them, mostly from constant arrays
 * declared elsewhere. Those returned by reference are function-local statics: the first call fills
 * one, guarded by the language against two threads doing it at once, and later calls give the same
 * object. The scope lookups and the label map all read the one scope table, and the permission
 * catalogue runs permission_action_text_key over ACTION_KEYS. The label map and the role rank are
 * worked out anew on each call.
 */
#include "core/shared_tables.h"

#include "core/identity.h"

#include <algorithm>
#include <set>

namespace moravel {

namespace {

// Copies only the views in each field; the characters stay in the string literals of the constant
// arrays, so the copies never dangle.
std::vector<ReportField> fields_of(std::span<const ReportField> fields) { return {fields.begin(), fields.end()}; }

std::vector<std::pair<std::string_view, std::vector<ReportField>>> build_report_fields_by_scope() {
    std::vector<std::pair<std::string_view, std::vector<ReportField>>> scopes = {
        {"purchase_order", fields_of(PURCHASE_ORDER_REPORT_FIELDS)},
        {"costing", fields_of(COSTING_REPORT_FIELDS)},
        {"tech_pack", fields_of(TECH_PACK_REPORT_FIELDS)},
        {"samples", fields_of(SAMPLES_REPORT_FIELDS)},
        {"bom", fields_of(BOM_REPORT_FIELDS)},
    };
    std::vector<ReportField> all;
    // Decides by field key alone: "season" is in four of the lists with two different text keys,
    // and "all" keeps the purchase-order one, "tech_pack_season_column".
    std::set<std::string_view> taken;
    for (const auto& [scope, fields] : scopes)
        for (const auto& field : fields)
            if (taken.insert(field.key).second) all.push_back(field);
    // Appended only after the loop, since growing the vector while it is iterated would invalidate
    // the loop's iterators and references.
    scopes.emplace_back("all", std::move(all));
    return scopes;
}

}  // namespace

const std::vector<std::pair<std::string_view, std::vector<ReportField>>>& REPORT_FIELDS_BY_SCOPE() {
    static const auto scopes = build_report_fields_by_scope();
    return scopes;
}

const std::vector<ReportField>& report_fields_for_scope(std::string_view scope) {
    // A static empty list, so that an unknown scope also gets a reference that outlives the call.
    static const std::vector<ReportField> none;
    for (const auto& [key, fields] : REPORT_FIELDS_BY_SCOPE())
        if (key == scope) return fields;
    return none;
}

bool is_report_scope(std::string_view scope) {
    const auto& scopes = REPORT_FIELDS_BY_SCOPE();
    return std::any_of(scopes.begin(), scopes.end(), [&](const auto& entry) { return entry.first == scope; });
}

// For "created_at" the entry goes from "report_created_at" to "report_costing_created_at", then
// "create_time_column", and the closing "all" scope sets it back to "report_created_at". The
// result therefore depends on "all" staying last.
std::map<std::string, std::string, std::less<>> report_field_label_keys() {
    std::map<std::string, std::string, std::less<>> labels;
    for (const auto& [scope, fields] : REPORT_FIELDS_BY_SCOPE())
        for (const auto& field : fields) labels[std::string(field.key)] = std::string(field.text_key);
    return labels;
}

int role_rank(std::string_view role) {
    const std::string normalized = normalize_role(role);
    if (normalized == "admin") return 2;
    if (normalized == "moderate") return 1;
    return 0;
}

std::string permission_action_text_key(std::string_view action_key) {
    // Actions whose label key does not follow the rule below: by the rule
    // "action.setting.test_connection" would give "permission_action_setting_test_connection", but
    // its label is "permission_action_setting_test".
    static constexpr std::pair<std::string_view, std::string_view> EXCEPTIONS[] = {
        {"action.purchase_order.import_pdf", "permission_action_import_pdf"},
        {"action.purchase_order.import_folder", "permission_action_import_folder"},
        {"action.purchase_order.export_report", "permission_action_export_report"},
        {"action.purchase_order.delete_po", "permission_action_delete_po"},
        {"action.purchase_order.edit_po", "permission_action_edit_po"},
        {"action.purchase_order.compare_po", "permission_action_compare_po"},
        {"action.setting.save_online_setup", "permission_action_setting_save"},
        {"action.setting.test_connection", "permission_action_setting_test"},
        {"action.setting.check_updates", "permission_action_setting_updates"},
        {"action.setting.save_mail_settings", "permission_action_setting_save_mail"},
        {"action.setting.send_test_email", "permission_action_setting_send_test_mail"},
    };
    // Checked first, so the code below sees only keys listed in ACTION_KEYS; an entry in the table
    // above has no effect unless its action is listed there too.
    if (std::find(ACTION_KEYS.begin(), ACTION_KEYS.end(), action_key) == ACTION_KEYS.end()) return {};
    for (const auto& [action, text_key] : EXCEPTIONS)
        if (action == action_key) return std::string(text_key);
    // Drops the first seven characters, the length of "action.", without comparing them, then
    // turns the remaining dots into underscores: "action.a.b" would give "permission_action_a_b".
    std::string text_key = "permission_action_" + std::string(action_key.substr(std::string_view("action.").size()));
    std::replace(text_key.begin(), text_key.end(), '.', '_');
    return text_key;
}

const std::vector<std::pair<std::string_view, std::string>>& PERMISSION_ACTION_CATALOG() {
    static const auto catalog = [] {
        std::vector<std::pair<std::string_view, std::string>> out;
        // Keeps the order of ACTION_KEYS. Each key passes the membership check by construction, so
        // no entry gets an empty text key.
        for (std::string_view action : ACTION_KEYS) out.emplace_back(action, permission_action_text_key(action));
        return out;
    }();
    return catalog;
}

const ListOptions& SORT_ORDER_OPTIONS() {
    static const ListOptions options = {{"asc", "ascending"}, {"desc", "descending"}};
    return options;
}

const ListOptions& PO_SORT_KEY_OPTIONS() {
    static const ListOptions options = {
        {"po_number", "sort_po_number"},
        {"dept_number", "dept_number"},
        {"vendor", "sort_vendor"},
        {"po_date", "sort_order_date"},
        {"order_date", "order_date"},
        {"ship_date", "ship_date"},
        {"cancel_date", "cancel_date"},
        {"total_packs_ordered", "total_packs_ordered"},
        {"store_number", "store_number"},
        {"size_range", "costing_size_range_column"},
        {"size_scale", "costing_size_scale_column"},
        {"line_cost", "item_cost"},
        {"line_comp", "item_comp"},
        {"line_retail", "item_retail"},
        {"total_cost", "sort_total_cost"},
        {"total_qty", "sort_total_qty"},
        {"version_number", "po_version_column"},
        {"active", "active_status"},
        {"status", "status"},
    };
    return options;
}

const ListOptions& ACCOUNT_FILTER_FIELD_OPTIONS() {
    static const ListOptions options = {
        {"__all__", "samples_filter_all_option"},
        {"email", "account_column_email"},
        {"display_name", "account_column_display_name"},
        {"role", "account_column_role"},
        {"approval_status", "account_column_approval"},
        {"is_active", "account_column_active"},
        {"created_at", "create_time_column"},
        {"updated_at", "revised_time_column"},
    };
    return options;
}

const ListOptions& ACCOUNT_SORT_KEY_OPTIONS() {
    // Skips the first filter entry, "__all__", which is no field to sort by, and copies the other
    // seven. That entry must stay first in the filter list. Both calls return the same static
    // object, so the two iterators belong to one container.
    static const ListOptions options(ACCOUNT_FILTER_FIELD_OPTIONS().begin() + 1, ACCOUNT_FILTER_FIELD_OPTIONS().end());
    return options;
}

}  // namespace moravel
