/*
 * Fills one choice field of a document form with the trimmed, non-empty codes of the warehouse
 * store, in the store's order.
 */
#include "gui/materials/warehouse_choices.h"

#include "core/text.h"
#include "data/materials/warehouse_stores.h"
#include "gui/materials/warehouse_document_form.h"
#include "gui/shell/moravel_app.h"

#include <QPointer>

namespace moravel::gui {

void fill_warehouse_choices(MoravelApp& app, WarehouseDocumentForm& form, const std::string& key) {
    // The rows may arrive after the form was closed and deleted; the guarded pointer is then null
    // and the answer is dropped.
    QPointer<WarehouseDocumentForm> held(&form);
    app.records<data::materials::WarehouseStore>().read([held, key](const data::Snapshot& rows) {
        if (!held) return;
        std::vector<std::string> codes;
        for (const auto& row : rows->rows) {
            std::string code = trim(json_text(row->value("warehouse_code", Json())));
            if (!code.empty()) codes.push_back(code);
        }
        held->set_choices(key, codes);
    });
}

}  // namespace moravel::gui
