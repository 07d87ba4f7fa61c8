#include "data/costing_form_source.h"

#include "data/gateways.h"
#include "net/operations_costing_forms.h"
#include "net/server_api.h"

namespace moravel::data {

namespace {

// A save may wait for other styles' writers on a busy server.
constexpr int FORM_SAVE_TIMEOUT = 30;

RecordList forms_of_reply(const Record& reply, const char* key) {
    RecordList forms;
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_array()) return forms;
    for (const auto& entry : *it)
        if (entry.is_object()) forms.push_back(entry);
    return forms;
}

}  // namespace

CostingFormsRead read_costing_forms_from_source(const DataContext& ctx, const std::string& style_code) {
    CostingFormsRead read;
    if (use_server_ensured(ctx)) {
        try {
            read.forms = net::fetch_costing_forms(ctx.server_settings(), style_code);
            return read;
        } catch (const net::ServerFailure&) {
            read.local_fallback = true;
        }
    }
    read.forms = store::list_costing_forms(ctx.db_path(), style_code);
    return read;
}

store::CostingFormSave save_costing_form_edits_to_source(const DataContext& ctx, const std::string& style_code,
                                                         const std::string& option, const Json& edits,
                                                         const store::CostingFormShape& shape) {
    if (use_server_ensured(ctx)) {
        Record reply = net::save_costing_form_edits(ctx.server_settings(), style_code, option, edits,
                                                    std::max(FORM_SAVE_TIMEOUT, net::api_timeout_seconds(ctx.server_settings())));
        store::CostingFormSave saved;
        if (auto it = reply.find("item"); it != reply.end() && it->is_object()) saved.form = std::move(*it);
        saved.changed = forms_of_reply(reply, "changed");
        return saved;
    }
    try {
        return store::save_costing_form_edits(ctx.db_path(), style_code, option, edits, shape);
    } catch (const RecordEditConflict& conflict) {
        // Reported as the server reports it.
        throw net::ApiStatusError(409, conflict.what(), conflict.conflicts(), conflict.stored());
    }
}

int delete_costing_forms_from_source(const DataContext& ctx,
                                     const std::vector<std::pair<std::string, std::string>>& pairs) {
    if (use_server_ensured(ctx)) return net::delete_costing_forms(ctx.server_settings(), pairs);
    std::vector<std::pair<Json, Json>> keys;
    for (const auto& [style, option] : pairs) keys.emplace_back(style, option);
    return store::delete_costing_forms(ctx.db_path(), keys);
}

store::CostingFormLineFieldsResult set_costing_form_line_fields_in_source(
    const DataContext& ctx, const std::vector<std::string>& style_codes, const std::vector<std::string>& lists,
    const Json& match, const Json& fields, const std::string& updated_at, const store::CostingFormShape& shape) {
    if (use_server_ensured(ctx)) {
        Record reply = net::set_costing_form_line_fields(ctx.server_settings(), style_codes, lists, match, fields,
                                                         updated_at);
        store::CostingFormLineFieldsResult result;
        auto count = json_number(reply.value("changed_lines", Json(0)));
        result.changed_lines = count ? static_cast<int>(*count) : 0;
        result.changes = forms_of_reply(reply, "changes");
        return result;
    }
    return store::set_costing_form_line_fields(ctx.db_path(), style_codes, lists, match, fields, updated_at, shape);
}

}  // namespace moravel::data
