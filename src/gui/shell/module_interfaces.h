#pragma once
// What one module offers the others. A module reaches another only through
// these and `app.module<T>()`, never through its widgets' headers.
#include "core/record.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace moravel::domain::costing {
class CostingReadShare;
}

namespace moravel::gui {

// The costing list's style rows as loaded, each with its variants.
class CostingStyleRows {
public:
    virtual ~CostingStyleRows() = default;
    virtual std::vector<std::shared_ptr<const Record>> costing_style_records() const = 0;
    // The costing imports' read that the tech-pack load shares with the costing load.
    virtual std::shared_ptr<domain::costing::CostingReadShare> costing_read_share() const = 0;
};

// The tech-pack list's state, for the modules that generate from the styles
// ticked or selected there (the records are the tech-pack store's).
class TechPackListSelection {
public:
    virtual ~TechPackListSelection() = default;
    // The styles ticked in the list, and the selected one ("" for none).
    virtual std::vector<std::string> ticked_tech_pack_styles() const = 0;
    virtual std::string selected_tech_pack_style() const = 0;
    // The style codes of the list's rows.
    virtual std::vector<std::string> tech_pack_list_styles() const = 0;
};

// The BOM item picker of consumption lines, for the costing form's line editors.
class BomItemPicking {
public:
    virtual ~BomItemPicking() = default;
    // The chosen item (a copy), or none when cancelled or none is available.
    virtual std::optional<Record> pick_consumption_bom_item(const std::string& style_code, QWidget* anchor,
                                                            const std::string& version_type) = 0;
    // The sections of the loaded BOM items, in list order.
    virtual std::vector<std::string> bom_item_sections() const = 0;
};

// The BOM page's items as loaded, for the screens that offer BOM items or store them.
class BomItemRows {
public:
    virtual ~BomItemRows() = default;
    // The loaded items, or none before the page's first load.
    virtual const std::vector<Record>* loaded_bom_item_rows() const = 0;
    // Items another screen stored: each shows at once over its row, or as a new one.
    virtual void take_stored_bom_items(const std::vector<Record>& items) = 0;
};

// The HR employees as loaded, for the screens that offer employees as people.
class HrEmployeeRows {
public:
    virtual ~HrEmployeeRows() = default;
    // The loaded employees, or none before the HR page's first load.
    virtual std::optional<std::vector<Record>> loaded_hr_employee_rows() const = 0;
};

// The administration dialogs that other pages open.
class AdminDialogs {
public:
    virtual ~AdminDialogs() = default;
    // The shared people lists; nothing without the right to manage them.
    virtual void open_shared_lists_dialog() = 0;
};

}  // namespace moravel::gui
