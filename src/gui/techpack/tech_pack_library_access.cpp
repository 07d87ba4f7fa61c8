// What the tech-pack module offers the modules that generate from tech packs
// or write their consumption: the ticks, selection and styles of its list (its
// records are the tech-pack store's), and the BOM item picker.
#include "core/style_code.h"
#include "core/text.h"
#include "gui/techpack/bom_item_picker.h"
#include "gui/techpack/tech_pack_module.h"

namespace moravel::gui {

std::vector<std::string> TechPackModule::ticked_tech_pack_styles() const {
    return {checked_styles().begin(), checked_styles().end()};
}

std::string TechPackModule::selected_tech_pack_style() const {
    const auto* row = selected_row();
    return row ? row->style_code() : std::string();
}

std::vector<std::string> TechPackModule::tech_pack_list_styles() const {
    std::vector<std::string> styles;
    styles.reserve(rows_.size());
    for (const auto& row : rows_) styles.push_back(row.style_code());
    return styles;
}

std::optional<Record> TechPackModule::pick_consumption_bom_item(const std::string& style_code, QWidget* anchor,
                                                               const std::string& version_type) {
    return open_select_tech_pack_consumption_bom_item_dialog(app_, Json(style_code), anchor, version_type);
}

std::vector<std::string> TechPackModule::bom_item_sections() const {
    std::vector<std::string> sections;
    for (const auto& item : tech_pack_bom_items(app_))
        if (std::string section = trim(json_text(item.value("section", Json()))); !section.empty()) sections.push_back(section);
    return sections;
}

}  // namespace moravel::gui
