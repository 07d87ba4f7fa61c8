#pragma once
// What one module offers the others. A module reaches another only through
// these and `app.module<T>()`, never through its widgets' headers.
#include "core/record.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace moravel::gui {

// The purchase-order list as loaded.
class PurchaseOrderRows {
public:
    virtual ~PurchaseOrderRows() = default;
    // The list's order rows, or none before its first load.
    virtual const std::vector<Record>* loaded_order_rows() const = 0;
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

}  // namespace moravel::gui
