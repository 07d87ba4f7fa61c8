#pragma once
// What one module offers the others. A module reaches another only through
// these and `app.module<T>()`, never through its widgets' headers.
#include "core/record.h"

#include <vector>

namespace moravel::gui {

// The purchase-order list as loaded.
class PurchaseOrderRows {
public:
    virtual ~PurchaseOrderRows() = default;
    // The list's order rows, or none before its first load.
    virtual const std::vector<Record>* loaded_order_rows() const = 0;
};

}  // namespace moravel::gui
