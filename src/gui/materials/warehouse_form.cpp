/*
 * Builds the form of one warehouse on top of the shared document form, which tracks the changes
 * and saves them. What is added here is the place of the four fields, the check that code and name
 * are filled, and the function that opens the form for a stored or a new warehouse.
 */
#include "gui/materials/warehouse_form.h"

#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/window_fit.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace moravel::gui {

WarehouseForm::WarehouseForm(MoravelApp& app, Record warehouse, bool is_new, QWidget* parent)
    : WarehouseDocumentForm(app, domain::materials::MaterialKind::Warehouse, std::move(warehouse), is_new, parent) {
    setObjectName(QStringLiteral("warehouse_form"));
    setWindowTitle(app.t("bom_warehouse_button"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* grid = new QGridLayout();
    grid->setSpacing(0);
    using C = Control;
    build_fields(grid,
                 {{"warehouse_code", app.t("bom_warehouse_code_column"), C::Line, 0, 0},
                  {"warehouse_name", app.t("bom_warehouse_name_column"), C::Line, 0, 1},
                  {"status", app.t("status"), C::Line, 1, 0},
                  {"note", app.t("bom_note_label"), C::Line, 1, 1}},
                 0);
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addWidget(build_buttons(app.t("save"), app.t("close")));
}

// Replaces the base check on quantities and item texts, which a warehouse does not have. text
// trims, so a code of spaces counts as empty.
std::optional<QString> WarehouseForm::refusal() const {
    if (text("warehouse_code").empty() || text("warehouse_name").empty()) return app_.t("warehouse_code_name_required");
    return std::nullopt;
}

WarehouseForm* open_warehouse_detail_window(MoravelApp& app, std::optional<Record> warehouse) {
    const bool is_new = !warehouse;
    // Without a warehouse the form starts from the kind's default payload and is saved as new.
    Record record =
        warehouse ? *warehouse : domain::materials::default_material_payload(domain::materials::MaterialKind::Warehouse);
    auto* form = new WarehouseForm(app, std::move(record), is_new, app.main_window());
    fit_window(form, QSize(620, 360));
    form->show();
    return form;
}

}  // namespace moravel::gui
