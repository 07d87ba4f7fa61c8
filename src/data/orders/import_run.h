#pragma once
// What of import run reads or writes the data source.
#include "core/record.h"
#include "core/text_catalog.h"
#include "data/context.h"
#include "domain/orders/import_run.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace moravel::data::orders {

// parse_purchase_order and the data source's store.
domain::orders::ImportSteps import_steps(const data::DataContext& ctx);

// The whole run over the paths in order, blocking. `stopped`, asked before
// each file, ends the run there when true (the application closes).
domain::orders::ImportResult run_purchase_order_import(const std::vector<std::filesystem::path>& paths,
                                                       const domain::orders::ImportSteps& steps,
                                                       const TextCatalog& texts,
                                                       const domain::orders::ImportCallbacks& callbacks = {},
                                                       const std::function<bool()>& stopped = {});

}  // namespace moravel::data::orders
