// What the tech-pack module offers the modules that generate from tech packs
// or write their consumption: the library (the store's records), the ticks and
// selection of the list, a style's row texts, and records those writes stored
// (handed to the store).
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

std::optional<TechPackLibraryAccess::StyleRow> TechPackModule::tech_pack_style_row(const std::string& style_code) const {
    const std::string wanted = trim(style_code);
    if (wanted.empty()) return std::nullopt;
    const data::Snapshot records = store_.snapshot();
    for (const auto& row : rows_) {
        if (trim(row.style_code()) != wanted || !row.record) continue;
        // The stored record as the store holds it now; a style without one keeps its row's.
        const auto stored = records->positions.find(store_.id_of(*row.record));
        std::shared_ptr<const Record> record =
            stored == records->positions.end() ? row.record : records->rows[stored->second];
        return StyleRow{std::move(record), record_text(row.fields, "season"), record_text(row.fields, "collection")};
    }
    return std::nullopt;
}

std::vector<std::string> TechPackModule::tech_pack_list_styles() const {
    std::vector<std::string> styles;
    styles.reserve(rows_.size());
    for (const auto& row : rows_) styles.push_back(row.style_code());
    return styles;
}

void TechPackModule::take_stored_tech_pack_records(const std::vector<Record>& records) {
    upsert_library_records(records);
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
