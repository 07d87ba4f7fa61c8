/*
 * Reads, saves and deletes costing forms through the shared request helpers. Reading follows the
 * list's pages to the end, while each change is one POST. The single save and the line-field
 * update hand back the whole reply; the batch save and the delete reduce theirs to a list and a
 * count.
 */
#include "net/operations_costing_forms.h"

#include "core/text.h"
#include "core/url.h"

namespace moravel::net {

using namespace operation_detail;

RecordList fetch_costing_forms(const ServerSettings& settings, std::string_view style_code) {
    std::string style = trim(style_code);
    FormFields fields;
    // A blank style sends no filter at all, which asks for the forms of every style.
    if (!style.empty()) fields.emplace_back("style_code", style);
    return get_all_pages(settings, COSTING_FORMS_PATH, std::move(fields));
}

Record save_costing_form_edits(const ServerSettings& settings, std::string_view style_code, std::string_view option,
                               const Json& edits, int timeout_seconds) {
    return post(settings, COSTING_FORM_SAVE_PATH,
                body({{"style_code", trim(style_code)}, {"option", trim(option)}, {"edits", edits}}), timeout_seconds);
}

// Entries that are not objects are dropped and a reply without an "items" array gives an empty
// vector, so check the size before pairing replies with forms by position.
std::vector<Record> save_costing_form_edits_batch(const ServerSettings& settings, const Json& forms,
                                                  int timeout_seconds) {
    Record reply = post(settings, COSTING_FORM_SAVE_BATCH_PATH, body({{"forms", forms}}), timeout_seconds);
    std::vector<Record> replies;
    if (auto it = reply.find("items"); it != reply.end() && it->is_array())
        for (const auto& entry : *it)
            if (entry.is_object()) replies.push_back(entry);
    return replies;
}

int delete_costing_forms(const ServerSettings& settings, const std::vector<std::pair<std::string, std::string>>& pairs) {
    Json list = Json::array();
    // Two pairs that each begin with a string make this an object, not an array. Style and option
    // go as given, without the trimming save_costing_form_edits does.
    for (const auto& [style, option] : pairs) list.push_back(Json{{"style_code", style}, {"option", option}});
    Record reply = post(settings, COSTING_FORM_DELETE_PATH, body({{"pairs", std::move(list)}}));
    auto count = json_number(reply.value("deleted_count", Json(0)));
    // A missing or unreadable count becomes 0, so 0 does not prove that the server removed
    // nothing.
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
