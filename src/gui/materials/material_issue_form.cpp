/*
 * Lays out a warehouse issue as a grid of named fields and opens it in a window of its own. The
 * constructor gives the base form a table of fields, fills the warehouse choices into one of them
 * and hooks a refresh of the BOM figures to the save. The opening function decides whether the
 * form starts from a given issue or from the default payload.
 */
#include "gui/materials/material_issue_form.h"

#include "data/materials/warehouse_stores.h"
#include "gui/materials/warehouse_choices.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/main_window.h"
#include "gui/widgets/window_fit.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace moravel::gui {

MaterialIssueForm::MaterialIssueForm(MoravelApp& app, Record issue, bool is_new, QWidget* parent)
    : WarehouseDocumentForm(app, domain::materials::MaterialKind::Issue, std::move(issue), is_new, parent) {
    setObjectName(QStringLiteral("material_issue_form"));
    setWindowTitle(QStringLiteral("Material Issue"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* grid = heading_and_field_grid(layout);
    using C = Control;
    build_fields(grid,
                 {{"issue_number", "Issue No", C::Line, 0, 0},
                  {"issue_date", "Issue Date", C::Date, 0, 1},
                  {"po_number", "PO No", C::Line, 1, 0},
                  {"warehouse_code", "Warehouse", C::Choice, 1, 1},
                  {"style_code", "Style Code", C::Line, 2, 0},
                  {"item_code", "Item Code", C::Line, 2, 1},
                  {"item_name", "Item Name", C::Line, 3, 0},
                  {"issued_qty", "Issued Qty", C::Line, 3, 1},
                  {"uom", "UOM", C::Line, 4, 0},
                  {"reason", "Reason", C::Line, 4, 1},
                  {"note", "Note", C::Note, 5, 0}},
                 0);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addWidget(build_buttons(QStringLiteral("Save"), QStringLiteral("Close")));
    // Comes after build_fields, which makes the warehouse_code field named here.
    fill_warehouse_choices(app_, *this, "warehouse_code");
    // Holds only the app, not the form, so the app has to outlive the hook. The figures are
    // refreshed only when a module offers them.
    after_save = [&app](const Record&) {
        // Issued and on-hand figures of the BOM follow.
        if (auto* figures = app.module<BomRequirementFigures>()) figures->refresh_requirement_figures();
    };
}

MaterialIssueForm* open_material_issue_detail_window(MoravelApp& app, std::optional<Record> issue) {
    // Only an absent issue makes the form new; a given one is opened as stored, even with empty
    // fields.
    const bool is_new = !issue;
    Record record = issue ? *issue : domain::materials::default_material_payload(domain::materials::MaterialKind::Issue);
    auto* form = new MaterialIssueForm(app, std::move(record), is_new, app.main_window());
    fit_window(form, QSize(760, 560));
    form->show();
    return form;
}

}  // namespace moravel::gui
