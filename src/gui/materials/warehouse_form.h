#pragma once
// The warehouse form: code, name, status and note of one warehouse.
#include "core/record.h"
#include "gui/materials/warehouse_document_form.h"

#include <optional>

namespace moravel::gui {

class WarehouseForm : public WarehouseDocumentForm {
public:
    WarehouseForm(MoravelApp& app, Record warehouse, bool is_new, QWidget* parent);

protected:
    std::optional<QString> refusal() const override;
};

WarehouseForm* open_warehouse_detail_window(MoravelApp& app, std::optional<Record> warehouse = std::nullopt);

}  // namespace moravel::gui
