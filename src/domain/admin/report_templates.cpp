/*
 * Turns the stored report setting into one list of field keys per scope, and turns those lists
 * back into JSON for saving. Parsing starts from the defaults of each scope in
 * REPORT_FIELDS_BY_SCOPE and overwrites only what the stored value holds in usable form, so the
 * result has an entry for each of those scopes. Filtering against the field catalogue happens on
 * reading alone; writing puts the lists down as they are.
 */
#include "domain/admin/report_templates.h"

#include "core/shared_tables.h"

#include <algorithm>

namespace moravel::domain {

namespace {

struct DefaultFields {
    std::string_view scope;
    std::vector<std::string> fields;
};

const std::vector<DefaultFields>& default_fields_table() {
    // The purchase-order entry has to stay first: default_report_fields falls back to
    // table.front() for a scope it does not find.
    static const std::vector<DefaultFields> table = {
        {"purchase_order", {"po_number", "vendor_name", "order_date", "ship_date", "total_cost", "total_qty"}},
        {"costing", {"collection", "season", "style_code", "color_label", "description", "source_pdf"}},
        {"tech_pack",
         {"style_code", "style_name", "season", "collection", "po_summary", "ihd", "ex_fty_date_plan", "bom_summary",
          "construction_summary"}},
        {"bom", {"style_code", "bom_version", "item_code", "item_name", "item_type", "default_supplier", "status"}},
        {"samples",
         {"created_at", "request_number", "style", "ihd", "ex_fty_date_plan", "description", "sample_type", "deadline",
          "fit_evals_status"}},
        {"all",
         {"po_number", "vendor_name", "collection", "season", "style_code", "description", "total_cost", "total_qty",
          "source_pdf"}},
    };
    return table;
}

// The entries of `list` that are field keys of the scope, in their order
// (repeats kept); the default when none is.
std::vector<std::string> valid_fields(std::string_view scope, const Json& list) {
    const auto& fields = report_fields_for_scope(scope);
    std::vector<std::string> kept;
    for (const auto& entry : list) {
        if (!entry.is_string()) continue;
        // get_ref throws on another JSON type, so the is_string test has to come first.
        const auto& key = entry.get_ref<const std::string&>();
        if (std::any_of(fields.begin(), fields.end(), [&](const ReportField& f) { return f.key == key; }))
            kept.push_back(key);
    }
    return kept.empty() ? default_report_fields(scope) : kept;
}

// The pointer leads into `templates` and is null for an absent scope; appending to the vector can
// invalidate it.
std::vector<std::string>* find_scope(ReportTemplates& templates, std::string_view scope) {
    for (auto& [key, fields] : templates)
        if (key == scope) return &fields;
    return nullptr;
}

ReportTemplates default_templates() {
    ReportTemplates templates;
    for (const auto& [scope, fields] : REPORT_FIELDS_BY_SCOPE())
        templates.emplace_back(std::string(scope), default_report_fields(scope));
    return templates;
}

}  // namespace

std::vector<std::string> default_report_fields(std::string_view scope) {
    const auto& table = default_fields_table();
    for (const auto& entry : table)
        if (entry.scope == scope) return entry.fields;
    return table.front().fields;
}

ReportTemplates parse_report_templates(const Json& stored) {
    ReportTemplates templates = default_templates();
    if (!stored.is_object()) return templates;
    auto scopes = stored.find("scopes");
    // An object under "scopes" wins even when it is empty: the function then returns without
    // looking at "fields". A scope unknown here is ignored, and one whose value is no array keeps
    // its default.
    if (scopes != stored.end() && scopes->is_object()) {
        for (const auto& [scope, list] : scopes->items()) {
            auto* fields = find_scope(templates, scope);
            if (fields && list.is_array()) *fields = valid_fields(scope, list);
        }
        return templates;
    }
    auto legacy = stored.find("fields");
    if (legacy != stored.end() && legacy->is_array())
        *find_scope(templates, "purchase_order") = valid_fields("purchase_order", *legacy);
    return templates;
}

Json report_templates_value(ReportTemplates& templates, std::string_view current_scope,
                            const std::vector<std::string>& selected_fields) {
    // This changes the caller's templates too, so they match what is stored. For an unknown scope
    // the chosen fields go nowhere.
    if (is_report_scope(current_scope)) {
        if (auto* fields = find_scope(templates, current_scope))
            *fields = selected_fields;
        else
            templates.emplace_back(std::string(current_scope), selected_fields);
    }
    Json scopes = Json::object();
    for (const auto& [scope, fields] : REPORT_FIELDS_BY_SCOPE()) {
        // An empty list counts as the scope's own and is written as [], which valid_fields turns
        // into the default on the next read.
        const auto* own = find_scope(templates, scope);
        scopes[std::string(scope)] = own ? *own : default_report_fields(scope);
    }
    return Json{{"scopes", std::move(scopes)}};
}

const std::vector<std::string>& report_template_fields(const ReportTemplates& templates, std::string_view scope) {
    // The result is a reference, so the missing-scope case needs an empty list that outlives the
    // call.
    static const std::vector<std::string> none;
    for (const auto& [key, fields] : templates)
        if (key == scope) return fields;
    return none;
}

}  // namespace moravel::domain
