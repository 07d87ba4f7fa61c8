#include "net/operations_costing_forms.h"

#include "core/text.h"
#include "net/http_client.h"
#include "net/url.h"

namespace moravel::net {

using namespace operation_detail;

RecordList fetch_costing_forms(const ServerSettings& settings, std::string_view style_code) {
    std::string style = trim(style_code);
    std::string path = COSTING_FORMS_PATH;
    if (!style.empty()) path = with_query(path, {{"style_code", style}});
    return reply_items(get(settings, path));
}

Record save_costing_form_edits(const ServerSettings& settings, std::string_view style_code, std::string_view option,
                               const Json& edits, int timeout_seconds) {
    Json payload = body({{"style_code", trim(style_code)}, {"option", trim(option)}, {"edits", edits}});
    // A conflict's body names the values in question: read it before the
    // core turns the answer into its text.
    return with_api_errors(COSTING_FORM_SAVE_PATH, [&] {
        HttpRequest request;
        request.url = build_api_url(settings, COSTING_FORM_SAVE_PATH);
        request.method = "POST";
        request.headers = api_headers();
        request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
        request.body = dump_json(payload);
        int timeout = timeout_seconds > 0 ? timeout_seconds : api_timeout_seconds(settings);
        try {
            return read_json_response(open_url(request, timeout));
        } catch (const HttpStatusError& error) {
            if (error.status() != 409) throw;
            Record reply;
            try {
                reply = read_json_response(error.reply());
            } catch (...) {
                throw error;
            }
            Json conflicts = reply.value("conflicts", Json::array());
            throw CostingFormConflictError(json_text(reply.value("detail", Json(error.reason()))),
                                           conflicts.is_array() ? conflicts : Json::array());
        }
    });
}

int delete_costing_forms(const ServerSettings& settings, const std::vector<std::pair<std::string, std::string>>& pairs) {
    Json list = Json::array();
    for (const auto& [style, option] : pairs) list.push_back(Json{{"style_code", style}, {"option", option}});
    Record reply = post(settings, COSTING_FORM_DELETE_PATH, body({{"pairs", std::move(list)}}));
    auto count = json_number(reply.value("deleted_count", Json(0)));
    return count ? static_cast<int>(*count) : 0;
}

Record set_costing_form_line_fields(const ServerSettings& settings, const std::vector<std::string>& style_codes,
                                    const std::vector<std::string>& lists, const Json& match, const Json& fields,
                                    std::string_view updated_at) {
    return post(settings, COSTING_FORM_LINE_FIELDS_PATH,
                body({{"style_codes", Json(style_codes)},
                      {"lists", Json(lists)},
                      {"match", match},
                      {"fields", fields},
                      {"updated_at", trim(updated_at)}}));
}

}  // namespace moravel::net
