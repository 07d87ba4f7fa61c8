#pragma once
// The report builder's saved field lists: the app setting "report_templates",
// {"scopes": {scope: [field keys in the user's order]}}. Read and written
// through data/report_templates.h.
#include "core/record.h"

#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain {

inline constexpr std::string_view REPORT_TEMPLATES_SETTING_KEY = "report_templates";

// The default field list of a scope; an unknown scope gets the purchase-order list.
std::vector<std::string> default_report_fields(std::string_view scope);

// Every scope of REPORT_FIELDS_BY_SCOPE, in its order, with its field list.
using ReportTemplates = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The templates of a stored value: per scope its valid field keys in their
// order, or its default when none is left; an older value's "fields" list is
// the purchase-order scope. Anything unreadable gives the defaults.
ReportTemplates parse_report_templates(const Json& stored);

// The value to store: the current scope's chosen fields put into `templates`
// first, then every scope with its list (its default when it has none).
Json report_templates_value(ReportTemplates& templates, std::string_view current_scope,
                            const std::vector<std::string>& selected_fields);

// The list of one scope in `templates` (empty when the scope is not there).
const std::vector<std::string>& report_template_fields(const ReportTemplates& templates, std::string_view scope);

}  // namespace moravel::domain
