#pragma once
// What of suppliers reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/bom/suppliers.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data::bom {

// The server's list (possibly empty); a failed read is raised, and so is the
// lack of a server: this computer's own table never stands in.
domain::bom::SupplierRows load_supplier_rows_from_source(const data::DataContext& ctx);
// Stores one supplier; `base` is the supplier as the server list held it when
// loaded (null for a new one). The stored
// supplier, or an empty map when refused; failures and conflicts are raised.
Record save_supplier_row_to_source(const data::DataContext& ctx, const Record& row, const Json& base);
// Deletes one supplier by id (a blank id does nothing); failures are raised.
void delete_supplier_row_from_source(const data::DataContext& ctx, std::string_view supplier_id, const Json& base);

}  // namespace moravel::data::bom
