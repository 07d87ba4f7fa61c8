#pragma once
// What one module offers the others. A module reaches another only through
// these and `app.module<T>()`, never through its widgets' headers.
#include "core/record.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QWidget;

namespace moravel::gui {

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

// The production list's ticks, for the pages that book against the orders
// ticked there (the orders themselves are the production order store's).
class ProductionOrderTicks {
public:
    virtual ~ProductionOrderTicks() = default;
    // The record ids ticked in the list, in list order.
    virtual std::vector<std::string> ticked_production_ids() const = 0;
    // The selected order's record id ("" for none).
    virtual std::string selected_production_id() const = 0;
};

// The quality page's booking of production orders, for the production list's button.
class InspectionBooking {
public:
    virtual ~InspectionBooking() = default;
    // Opens the booking window over the production orders with these record ids, in list order.
    virtual void open_booking_for_orders(const std::vector<std::string>& record_ids) = 0;
};

// The Samples list's commands for the tech-pack list (its rows are the sample store's).
class SampleListCommands {
public:
    virtual ~SampleListCommands() = default;
    // Unticks every sample of the style (a style its sync imported).
    virtual void uncheck_sample_rows_for_style(const std::string& style_code) = 0;
    // A forced load of the list through the shell; `done` runs once it landed or failed.
    virtual void refresh_samples_module(std::function<void()> done = {}) = 0;
};

// The tech-pack library's PLM sync, for the Samples list's button of the same
// name and the Tools page's download.
class TechPackSyncCommands {
public:
    virtual ~TechPackSyncCommands() = default;
    // Opens the sync's options dialog for these styles (normalised, sorted, once each).
    virtual void sync_tech_pack_styles(const std::vector<std::string>& style_codes) = 0;
    // The button reads "Syncing..." and is disabled while a sync runs; called
    // again (after a language change) it sets the label again.
    virtual void follow_sync_button(QPushButton* button) = 0;
    virtual bool tech_pack_sync_running() const = 0;
    // Records this client stored through the server by a PLM road (a sync, the
    // download tool): the library and an open detail window of their style
    // show them, as after a save made in that window.
    virtual void take_synced_tech_pack_records(const std::vector<Record>& records) = 0;
};

// The administration dialogs that other pages open.
class AdminDialogs {
public:
    virtual ~AdminDialogs() = default;
    // The shared people lists; nothing without the right to manage them.
    virtual void open_shared_lists_dialog() = 0;
};

// The BOM list's requirement figures, for the material documents' forms: a
// saved order, receipt or issue changes what the loaded items show.
class BomRequirementFigures {
public:
    virtual ~BomRequirementFigures() = default;
    // Reads the document sums and the order demand again and recomputes the
    // figures of the loaded items on the runner, without reloading the items.
    virtual void refresh_requirement_figures() = 0;
};

// The report builder's templates, for the exports: an export takes the fields
// the builder holds for its scope, its unsaved edits included.
class ReportTemplatesSource {
public:
    virtual ~ReportTemplatesSource() = default;
    // Makes `scope` the builder's current scope and gives its fields in order;
    // none while the stored templates are still being read.
    virtual std::optional<std::vector<std::string>> set_report_scope(const std::string& scope) = 0;
};

// The BOM module's windows that the material pages open from their toolbars.
class BomWindows {
public:
    virtual ~BomWindows() = default;
    // The one Supplier List window, raised and reloaded when open; nothing without its right.
    virtual void open_bom_supplier_list_window() = 0;
    // A further colour and size code library window.
    virtual void open_bom_color_size_code_window() = 0;
};

}  // namespace moravel::gui
