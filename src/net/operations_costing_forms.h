#pragma once
// Costing forms, stored one by one on the server: the list, a save that merges
// a window's edits, deletes of options and the line-field updates of the syncs.
#include "net/operations_common.h"

#include <string_view>
#include <utility>
#include <vector>

namespace moravel::net {

inline constexpr const char* COSTING_FORMS_PATH = "/api/costing/forms";
inline constexpr const char* COSTING_FORM_SAVE_PATH = "/api/costing/forms/save";
inline constexpr const char* COSTING_FORM_SAVE_BATCH_PATH = "/api/costing/forms/save-batch";
inline constexpr const char* COSTING_FORM_DELETE_PATH = "/api/costing/forms/delete";
inline constexpr const char* COSTING_FORM_LINE_FIELDS_PATH = "/api/costing/forms/line-fields";

// Every stored form, or one style's, in stored order.
RecordList fetch_costing_forms(const ServerSettings& settings, std::string_view style_code = "");
// {"item": the stored form, "changed": the style's other forms its approval
// turned to "checking"}. A 409 leaves as
// ApiStatusError naming the values in question (edit_conflicts_of).
Record save_costing_form_edits(const ServerSettings& settings, std::string_view style_code, std::string_view option,
                               const Json& edits, int timeout_seconds = 0);
// Many forms' edits ({"style_code", "option", "edits"} each) in one request:
// a reply per form, in order, {"style_code", "option", "result": "stored",
// "item", "others"} or {"result": "conflict" | "refused", "detail", ...}.
std::vector<Record> save_costing_form_edits_batch(const ServerSettings& settings, const Json& forms,
                                                  int timeout_seconds = 0);
// The number of forms removed.
int delete_costing_forms(const ServerSettings& settings, const std::vector<std::pair<std::string, std::string>>& pairs);
// {"changed_lines", "items": the forms that changed}.
Record set_costing_form_line_fields(const ServerSettings& settings, const std::vector<std::string>& style_codes,
                                    const std::vector<std::string>& lists, const Json& match, const Json& fields,
                                    std::string_view updated_at);

}  // namespace moravel::net
