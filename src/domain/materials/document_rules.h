#pragma once
// The material documents' rules as the store takes them, and the pick of the
// latest approved version of each purchase order that the demand counts.
#include "core/record.h"
#include "store/materials.h"

#include <cstdint>
#include <vector>

namespace moravel::domain::materials {

const store::MaterialDocumentRules& material_document_rules();

// The ids of the latest version of each order among the given approved headers.
std::vector<std::int64_t> latest_order_version_ids(const std::vector<Record>& approved_headers);

// The two warehouses an empty list receives: MAIN and RM.
std::vector<Record> default_warehouse_rows();

}  // namespace moravel::domain::materials
