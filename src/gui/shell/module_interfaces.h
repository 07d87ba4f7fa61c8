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

namespace moravel::gui {

// The purchase-order list as loaded.
class PurchaseOrderRows {
public:
    virtual ~PurchaseOrderRows() = default;
    // The list's order rows, or none before its first load.
    virtual const std::vector<Record>* loaded_order_rows() const = 0;
    // Tech-pack data changed: the list takes every style's season again.
    // True when a shown season changed.
    virtual bool refresh_purchase_order_seasons_from_tech_pack() = 0;
};

// The style look-ups of the tech-pack side, as other lists take them.
class TechPackStyleLookups {
public:
    virtual ~TechPackStyleLookups() = default;
    // The season display of every style the tech-pack module holds, by
    // normalised style code: its list rows first, then its library, then its
    // costing items; empty before its first load.
    virtual std::map<std::string, std::string> style_seasons() const = 0;
    // The picture of the first list row whose trimmed style code is the
    // trimmed `style_code`; "" when there is none or it has none.
    virtual std::string style_image_path(const std::string& style_code) const = 0;
};

// The tech-pack library and list as loaded, for the modules that generate
// from tech packs or write their consumption.
class TechPackLibraryAccess {
public:
    virtual ~TechPackLibraryAccess() = default;
    // The library's records, shared and never changed in place; empty before the first load.
    virtual std::vector<std::shared_ptr<const Record>> tech_pack_library_records() const = 0;
    // The styles ticked in the list, and the selected one ("" for none).
    virtual std::vector<std::string> ticked_tech_pack_styles() const = 0;
    virtual std::string selected_tech_pack_style() const = 0;
    // A style's record with the list row's season and collection texts; none without a row.
    struct StyleRow {
        std::shared_ptr<const Record> record;
        std::string season;
        std::string collection;
    };
    virtual std::optional<StyleRow> tech_pack_style_row(const std::string& style_code) const = 0;
    // The style codes of the list's rows.
    virtual std::vector<std::string> tech_pack_list_styles() const = 0;
    // Records a write stored: each replaces its style's record and row.
    virtual void take_stored_tech_pack_records(const std::vector<Record>& records) = 0;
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

// The administration dialogs that other pages open.
class AdminDialogs {
public:
    virtual ~AdminDialogs() = default;
    // The shared people lists; nothing without the right to manage them.
    virtual void open_shared_lists_dialog() = 0;
};

}  // namespace moravel::gui
