#pragma once
// The store transactions of routes that change a record by a feature's rules:
// each reads what the rule needs, applies the rule (a function of records in
// src/domain) and writes the outcome, in one transaction under the record's
// lock.
#include "core/record.h"
#include "domain/bom/color_library_store.h"
#include "domain/bom/item_lists.h"
#include "domain/bom/suppliers.h"
#include "domain/costing/crop_adjust.h"
#include "domain/techpack/tech_pack_merge.h"

#include <filesystem>
#include <functional>
#include <exception>
#include <string>

namespace moravel::store {
class Connection;
}

namespace moravel::server {

// A step in a savepoint of the caller's transaction: what it throws undoes
// its own writes alone and is handed back (null: it ran). The savepoint is
// left to the commit, which ends it: a release would be one more round trip.
std::exception_ptr step_in_savepoint(store::Connection& conn, const char* name, const std::function<void()>& step);
// A step that follows a save so: its failure gives its text (empty: it ran).
std::string follow_up_in_savepoint(store::Connection& conn, const char* name, const std::function<void()>& step);

// The collection registry after the changes (domain::costing::apply_collection_registry_changes).
Json change_collection_registry_in_store(const std::filesystem::path& db_path, const Json& changes);

// Stores the line-sheet item's new picture path and crop box (its source box
// kept). False when no stored item has the id.
bool set_costing_variant_crop_in_store(const std::filesystem::path& db_path, const Json& variant_id,
                                       const std::string& image_path, const domain::costing::CropBox& crop_box);

// Stores `template_url` only while no address is stored; returns the assets as stored afterwards.
Record claim_costing_form_template_in_store(const std::filesystem::path& db_path, const std::string& template_url);

// Throws RecordEditConflict (nothing stored) for a code changed meanwhile.
domain::bom::BomCodeLibraryState store_bom_code_library_changes(const std::filesystem::path& db_path,
                                                                const Json& changes);
// Reads the approved orders of the store and merges what they hold.
domain::bom::BomCodeLibraryLearnt learn_bom_code_libraries_in_store(const std::filesystem::path& db_path);

// Applies the changes to the item's own settings (a list without its own
// setting starts from the shared setting's entry); a list without changes is
// not written. One lock for both lists of the item.
domain::bom::BomItemListsStored store_bom_item_list_changes(const std::filesystem::path& db_path,
                                                            const domain::bom::BomItemListChanges& changes);
// The same inside the caller's transaction (an item's save), the lock held to its end.
domain::bom::BomItemListsStored store_bom_item_list_changes(store::Connection& conn,
                                                            const domain::bom::BomItemListChanges& changes);

// One supplier change under the supplier list's lock.
domain::bom::SupplierChangeResult store_supplier_change(const std::filesystem::path& db_path, const Json& change);

// Merges a prepared tech-pack record into its style's record
// (domain::techpack::tech_pack_import_rules). `in_transaction` runs before the
// commit with the outcome; throwing there undoes everything.
domain::techpack::TechPackStoreImport import_tech_pack_into_store(
    const std::filesystem::path& db_path, const Record& prepared,
    const std::function<void(store::Connection&, const domain::techpack::TechPackStoreImport&)>& in_transaction = {});

}  // namespace moravel::server
