/*
 * Loads and stores the report templates as a single app setting, leaving it to the domain rules to
 * read the stored value and to build the new one.
 */
#include "data/report_templates.h"

#include "data/setting_source.h"

namespace moravel::data {

domain::ReportTemplates load_report_templates_from_source(const DataContext& ctx) {
    return domain::parse_report_templates(
        read_app_setting_from_source(ctx, domain::REPORT_TEMPLATES_SETTING_KEY, Json()));
}

// Reads the setting again at each call, so a caller that needs several scopes does better to load
// the templates once.
std::vector<std::string> load_report_template_fields(const DataContext& ctx, std::string_view scope) {
    return domain::report_template_fields(load_report_templates_from_source(ctx), scope);
}

Json save_report_template_to_source(const DataContext& ctx, domain::ReportTemplates& templates,
                                    std::string_view current_scope, const std::vector<std::string>& selected_fields) {
    return write_app_setting_to_source(ctx, domain::REPORT_TEMPLATES_SETTING_KEY,
                                       domain::report_templates_value(templates, current_scope, selected_fields));
}

}  // namespace moravel::data
