#pragma once
// The stored warehouses' codes as a form's choice, from the session's
// warehouse store (read on the runner when no page loaded it yet).
#include <string>

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class WarehouseDocumentForm;

void fill_warehouse_choices(MoravelApp& app, WarehouseDocumentForm& form, const std::string& key);

}  // namespace moravel::gui
