#pragma once
// What one module offers the others. A module reaches another only through
// these and `app.module<T>()`, never through its widgets' headers.
#include "core/record.h"

#include <map>
#include <string>
#include <vector>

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
};

}  // namespace moravel::gui
