#include "gui/widgets/widget_host.h"

#include "core/paths.h"
#include "core/text.h"

#include <map>

namespace moravel::gui {

WidgetHost::WidgetHost() : data_dir(runtime_paths().data_dir) {}

QString WidgetHost::t(std::string_view key) const {
    if (translate) return translate(key);
    return builtin_widget_text(key);
}

std::string WidgetHost::account_text() const {
    for (const std::string* value : {&user_email, &user_id}) {
        std::string text = to_lower_ascii(trim(*value));
        if (!text.empty()) return text;
    }
    return "anonymous";
}

QString builtin_widget_text(std::string_view key) {
    static const std::map<std::string, std::string, std::less<>> texts = {
        {"table_columns_title", "Table Columns"},
        {"table_columns_visible", "Visible"},
        {"table_columns_name", "Column"},
        {"table_columns_up", "Move up"},
        {"table_columns_down", "Move down"},
        {"table_columns_reset", "Reset"},
        {"table_columns_apply", "Apply"},
        {"table_columns_cancel", "Cancel"},
        {"table_columns_save_error", "The column settings could not be saved."},
        {"table_columns_filtered_total", "Filtered Total"},
        {"close", "Close"},
        {"samples_filter_field_label", "Select"},
        {"samples_filter_value_label", "Value"},
        {"date_from_label", "From"},
        {"date_to_label", "To"},
        {"po_remove_filter", "Remove"},
        {"ascending", "Ascending"},
        {"descending", "Descending"},
    };
    auto it = texts.find(key);
    return QString::fromStdString(it == texts.end() ? std::string(key) : it->second);
}

}  // namespace moravel::gui
