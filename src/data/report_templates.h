#pragma once
// The report builder's saved field lists, read and written through the data
// source (the app setting "report_templates"); the rules that read the stored
// value are in domain/admin/report_templates.h. Exports call the reader on the
// runner's worker, never on the user-interface thread.
#include "data/context.h"
#include "domain/admin/report_templates.h"

#include <string>
#include <string_view>
#include <vector>

namespace moravel::data {

// The stored templates; the defaults when the setting is missing or unreadable.
// Failures of the server reach the caller.
domain::ReportTemplates load_report_templates_from_source(const DataContext& ctx);
// The field list of one scope as the templates give it.
std::vector<std::string> load_report_template_fields(const DataContext& ctx, std::string_view scope);

// Stores domain::report_templates_value of the arguments and returns what the
// source stored. Failures reach the caller.
Json save_report_template_to_source(const DataContext& ctx, domain::ReportTemplates& templates,
                                    std::string_view current_scope, const std::vector<std::string>& selected_fields);

}  // namespace moravel::data
