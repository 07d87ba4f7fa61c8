#pragma once
// What of quick status reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/orders/quick_status.h"
#include "domain/orders/versions.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moravel::data::orders {

domain::orders::QuickStatusSource quick_status_source(const data::DataContext& ctx);

}  // namespace moravel::data::orders
