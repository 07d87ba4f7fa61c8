#pragma once
// Edits of one BOM item that merge with other users' edits: each changed field
// travels with the value the editor loaded, and is stored only while the
// stored value still equals it (or already equals the new value).
#include "core/record.h"
#include "core/record_edits.h"

#include <optional>

namespace moravel::domain::bom {

// The cells of the fields that differ between the item as loaded and as edited:
// {"cells": [{"path": [field], "base", "value"}]}. Identity and time stamps never travel.
Json bom_item_cells(const Record& loaded, const Record& edited);

// The item to store: the stored one with the cells applied. Throws
// RecordEditConflict (nothing applied; the stored item with it) when a field
// no longer holds its base or the item is gone, std::invalid_argument for a
// malformed edit.
Record merge_bom_item_cells(const std::optional<Record>& stored, const Json& wire);

}  // namespace moravel::domain::bom
