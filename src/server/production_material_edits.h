#pragma once
// A production order's material edit stored with what follows it: the
// style's production lines changed, then the costing form and the BOM items'
// consumption rows of just the changed lines, all in one request.
#include "core/record.h"
#include "store/connection.h"

#include <filesystem>
#include <string>
#include <vector>

namespace moravel::server {

struct ProductionMaterialEditsStored {
    Record tech_pack;                  // the record as stored after the change
    std::vector<Record> costing_forms; // the style's forms the costing sync stored
    std::vector<Record> bom_items;     // the items whose consumption rows the BOM sync stored
    Json bom_consumption = Json::array();  // [{"item_id", "item_code", "rows"}]: those rows as stored
    // Why a sync stored nothing (empty: it ran). The tech pack stays stored.
    std::string costing_error;
    std::string bom_error;
    // The record before the change was the one the client read (same stamp,
    // every line with its id): the changed lines and the stamps tell it all.
    bool base_unchanged = false;
};

// `changes`: changes of production lines' fields other than their codes (as
// the route admits them). The line changes under the style's lock (a line
// gone or changed meanwhile throws RecordEditConflict, nothing stored), then in the same transaction
// the costing form and the BOM items' rows, each moving only the changed
// lines as they differ from the record before the change. Each follow-up runs
// in a savepoint: its failure undoes its own writes alone and is told in
// `costing_error` or `bom_error`, the lines stay stored. No changes: nothing
// is read or stored. `base_updated_at`: the stamp of the record the client
// holds (empty: unknown).
ProductionMaterialEditsStored store_production_material_edits(const std::filesystem::path& db_path,
                                                              const std::string& style, const Json& changes,
                                                              const std::string& base_updated_at = {});
// The same inside the caller's write transaction.
ProductionMaterialEditsStored store_production_material_edits_in(store::Connection& conn, const std::string& style,
                                                                 const Json& changes,
                                                                 const std::string& base_updated_at = {});
// The production lines of these ids in a stored record, as stored.
Json production_lines_of_ids(const Record& record, const Json& changes);

}  // namespace moravel::server
