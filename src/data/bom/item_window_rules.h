#pragma once
// What of item window rules reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/bom/item_lists.h"
#include "domain/bom/item_window_rules.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data::bom {

// The supplier list: with a server, its supplier_records setting (a failed read
// throws); without one, the local supplier table (whose failures throw).
std::vector<Record> load_bom_supplier_rows(const data::DataContext& ctx);

}  // namespace moravel::data::bom
