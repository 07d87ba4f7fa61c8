#pragma once
// The material issue form: one issue out of a warehouse, its warehouse a
// choice of the stored warehouses, its date from the date picker. Fixed
// English texts.
#include "core/record.h"
#include "gui/materials/warehouse_document_form.h"

#include <optional>

namespace moravel::gui {

class MaterialIssueForm : public WarehouseDocumentForm {
public:
    MaterialIssueForm(MoravelApp& app, Record issue, bool is_new, QWidget* parent);
};

// Opens the form for `issue` as stored, or for a new issue.
MaterialIssueForm* open_material_issue_detail_window(MoravelApp& app, std::optional<Record> issue = std::nullopt);

}  // namespace moravel::gui
