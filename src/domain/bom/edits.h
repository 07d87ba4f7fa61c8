#pragma once
// Edits of one BOM item that merge with other users' edits: each changed field
// travels with the value the editor loaded, and is stored only while the
// stored value still equals it (or already equals the new value).
#include "core/errors.h"
#include "core/record.h"

#include <optional>
#include <string>
#include <vector>

namespace moravel::domain::bom {

struct BomFieldConflict {
    std::string path;  // the field
    std::string label;
    Json base;    // what the editor loaded
    Json stored;  // what is stored now (null when the item is gone)
    Json mine;    // what the editor would store
};

class BomItemEditConflict : public AppError {
public:
    explicit BomItemEditConflict(std::vector<BomFieldConflict> conflicts);
    const std::vector<BomFieldConflict>& conflicts() const { return conflicts_; }
    // {"detail", "conflicts": [{"path", "label", "base", "stored", "mine"}]}
    Json to_json() const;
    static BomItemEditConflict from_json(const Json& body);

private:
    std::vector<BomFieldConflict> conflicts_;
};

// The cells of the fields that differ between the item as loaded and as edited:
// {"cells": [{"path": [field], "base", "value"}]}. Identity and time stamps never travel.
Json bom_item_cells(const Record& loaded, const Record& edited);

// The item to store: the stored one with the cells applied. Throws
// BomItemEditConflict (nothing applied) when a field no longer holds its base
// or the item is gone, std::invalid_argument for a malformed edit.
Record merge_bom_item_cells(const std::optional<Record>& stored, const Json& wire);

}  // namespace moravel::domain::bom
