/*
 * Connects the domain rules with the store: a stored value is read, handed to a rule together with
 * the requested change, and the outcome is written back in the same transaction. Where a function
 * here opens the transaction itself, it takes the lock before it reads, so that a second writer of
 * the same key starts from the first one's result instead of overwriting it. The savepoint helpers
 * serve callers that already hold a connection and want one step to fail without losing the work
 * done before it.
 */
#include "server/rule_transactions.h"

#include "core/text.h"
#include "core/timeutil.h"
#include "domain/common/collections.h"
#include "domain/costing/collection_registry.h"
#include "domain/costing/form_assets.h"
#include "domain/costing/form_record.h"
#include "store/app_settings.h"
#include "store/bom_code_libraries.h"
#include "store/connection.h"
#include "store/tech_packs_import.h"

namespace moravel::server {

// Reports a failing step as a returned exception, null meaning success, so the caller decides
// whether the failure matters. The name is pasted into the SQL text and must be a plain
// identifier. SAVEPOINT itself runs outside the try, so an exception from it reaches the caller
// directly.
std::exception_ptr step_in_savepoint(store::Connection& conn, const char* name, const std::function<void()>& step) {
    conn.execute(std::string("SAVEPOINT ") + name);
    try {
        step();
        return nullptr;
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        // Undoes only what the step wrote; the enclosing transaction and its earlier writes stay.
        conn.execute(std::string("ROLLBACK TO SAVEPOINT ") + name);
        return failure;
    }
}

// Turns a failed step into its message, an empty string meaning success. Something thrown that is
// not a std::exception still passes on to the caller, after the step's writes were rolled back.
std::string follow_up_in_savepoint(store::Connection& conn, const char* name, const std::function<void()>& step) {
    std::exception_ptr failure = step_in_savepoint(conn, name, step);
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        std::string why = error.what();
        // An exception with an empty message would otherwise read as success.
        return why.empty() ? std::string("failed") : why;
    }
}

Json change_collection_registry_in_store(const std::filesystem::path& db_path, const Json& changes) {
    return store::with_transaction(db_path, store::Access::WriteRecords, [&](store::Connection& conn) {
        store::lock_keys(conn, "app_settings", {data::COLLECTION_REGISTRY_SETTING});
        // With nothing stored yet, the changes apply to the default registry, and the whole
        // resulting list is then stored, not just the difference.
        Json stored = store::get_app_setting(conn, data::COLLECTION_REGISTRY_SETTING, data::default_collection_registry());
        Json rows = domain::costing::apply_collection_registry_changes(stored, changes);
        store::set_app_setting(conn, data::COLLECTION_REGISTRY_SETTING, rows);
        return rows;
    });
}

bool set_costing_variant_crop_in_store(const std::filesystem::path& db_path, const Json& variant_id,
                                       const std::string& image_path, const domain::costing::CropBox& crop_box) {
    const long long id = domain::costing::costing_crop_variant_id(variant_id);
    return store::with_transaction(db_path, store::Access::WriteRecords, [&](store::Connection& conn) {
        // The lock is per variant, so crops of two different variants do not wait for each other.
        conn.lock_key("costing_variants", std::to_string(id));
        auto row = conn.execute("SELECT crop_meta_json FROM costing_variants WHERE id = ?", {Json(id)}).fetchone();
        // An unknown id gives false and writes nothing.
        if (!row) return false;
        // The new box is worked into the stored meta text, which is why the row is read under the
        // lock first.
        std::string meta = domain::costing::costing_crop_meta_with_box(json_text((*row)["crop_meta_json"]), crop_box);
        conn.execute("UPDATE costing_variants SET image_path = ?, crop_meta_json = ?, updated_at = CURRENT_TIMESTAMP "
                     "WHERE id = ?",
                     {Json(image_path), Json(meta), Json(id)});
        return true;
    });
}

Record claim_costing_form_template_in_store(const std::filesystem::path& db_path, const std::string& template_url) {
    using domain::costing::COSTING_FORM_ASSETS_KEY;
    // The address is checked before the transaction begins.
    domain::costing::claim_costing_form_template(Json::object(), template_url);
    return store::with_transaction(db_path, store::Access::WriteRecords, [&](store::Connection& conn) {
        store::lock_keys(conn, "app_settings", {COSTING_FORM_ASSETS_KEY});
        // The earlier call ran on an empty object and its result was dropped; this one decides
        // against the assets actually stored, read under the lock.
        auto claim = domain::costing::claim_costing_form_template(
            store::get_app_setting(conn, COSTING_FORM_ASSETS_KEY, Json::object()), template_url);
        // A claim that changes nothing skips the write but still returns the current assets.
        if (claim.changed) store::set_app_setting(conn, COSTING_FORM_ASSETS_KEY, claim.assets);
        return claim.assets;
    });
}

namespace {

// Shared frame for both library updates: change receives the parsed state of the two settings and
// returns the new state. Colors and sizes go through one paired update because a single state
// covers both.
template <class Change>
domain::bom::BomCodeLibraryState update_code_libraries(const std::filesystem::path& db_path, Change&& change) {
    domain::bom::BomCodeLibraryState result;
    store::update_app_setting_pair(db_path, domain::bom::COLOR_CODE_LIBRARY_SETTING,
                                   domain::bom::SIZE_CODE_LIBRARY_SETTING, [&](const Json& colors, const Json& sizes) {
                                       auto before = domain::bom::bom_code_libraries_of_values(colors, sizes);
                                       // The callback must return the values to store, so the new
                                       // state leaves through the captured result. The rule below
                                       // gets the raw values, the state before and the state
                                       // after.
                                       result = change(before);
                                       return domain::bom::bom_code_library_values_to_store(colors, sizes, before,
                                                                                            result);
                                   });
    return result;
}

}  // namespace

domain::bom::BomCodeLibraryState store_bom_code_library_changes(const std::filesystem::path& db_path,
                                                                const Json& changes) {
    return update_code_libraries(db_path, [&](const domain::bom::BomCodeLibraryState& stored) {
        return domain::bom::apply_bom_code_library_changes(stored, changes);
    });
}

// Orders saved after they were read here are not part of this run. The libraries are read inside
// the update, so a library change made in the meantime is still taken into account.
domain::bom::BomCodeLibraryLearnt learn_bom_code_libraries_in_store(const std::filesystem::path& db_path) {
    // The orders are read first, outside the write, so that the libraries'
    // locks are held only for the merge.
    std::vector<Record> rows = store::list_order_rows_for_code_libraries(db_path);
    domain::bom::BomCodeLibraryLearnt learnt;
    learnt.state = update_code_libraries(db_path, [&](const domain::bom::BomCodeLibraryState& stored) {
        // Learning modifies the state in place, while the stored one must stay as it was for the
        // before-and-after comparison.
        domain::bom::BomCodeLibraryState state = stored;
        learnt.counts = domain::bom::learn_bom_code_libraries_from_orders(state, rows);
        return state;
    });
    return learnt;
}

// Works on the caller's connection, so the list changes can belong to a larger transaction.
domain::bom::BomItemListsStored store_bom_item_list_changes(store::Connection& conn,
                                                            const domain::bom::BomItemListChanges& changes) {
    using namespace domain::bom;
    std::string id = trim(changes.item_id);
    if (id.empty()) throw std::invalid_argument("Item id is required.");
    // One lock covers both lists of an item. It uses the trimmed id, so " 7 " and "7" both lock
    // "bom_item_lists:7".
    conn.lock_key("app_settings", "bom_item_lists:" + id);
    auto stored_list = [&](const std::string& own_key, const char* shared_key) {
        // The item's own key falls back to null, which can be told apart from a stored empty list;
        // the rule receives it along with the shared setting.
        return bom_item_stored_list(store::get_app_setting(conn, own_key, Json()),
                                    store::get_app_setting(conn, shared_key, Json::object()), id);
    };
    BomItemListsStored out =
        apply_bom_item_list_changes(stored_list(bom_item_color_sub_codes_key(id), BOM_ITEM_COLOR_SUB_CODES_SETTING),
                                    stored_list(bom_item_consumption_key(id), BOM_ITEM_CONSUMPTION_SETTING), changes);
    // Only a list marked as written is stored, and under the item's own key; the shared setting is
    // read but not written here.
    if (out.colors_written)
        store::set_app_setting(conn, bom_item_color_sub_codes_key(id), bom_color_sub_code_rows_json(out.colors));
    if (out.consumption_written)
        store::set_app_setting(conn, bom_item_consumption_key(id), bom_item_consumption_rows_json(out.consumption));
    return out;
}

domain::bom::BomItemListsStored store_bom_item_list_changes(const std::filesystem::path& db_path,
                                                            const domain::bom::BomItemListChanges& changes) {
    // Refuses an empty id before a transaction is opened; the overload checks again for those who
    // call it directly.
    if (trim(changes.item_id).empty()) throw std::invalid_argument("Item id is required.");
    return store::with_transaction(db_path, store::Access::WriteRecords,
                                   [&](store::Connection& conn) { return store_bom_item_list_changes(conn, changes); });
}

domain::bom::SupplierChangeResult store_supplier_change(const std::filesystem::path& db_path, const Json& change) {
    using namespace domain::bom;
    return store::with_transaction(db_path, store::Access::WriteRecords, [&](store::Connection& conn) {
        store::lock_keys(conn, "app_settings", {SUPPLIER_RECORDS_SETTING});
        Json value = store::get_app_setting(conn, SUPPLIER_RECORDS_SETTING, Json::array());
        SupplierChangeResult result = apply_supplier_change(normalize_supplier_list(value), change, now_local_text());
        // When the change has no effect nothing is stored, even if normalizing altered the rows
        // that were read; the result is returned either way.
        if (result.changed) {
            Json list = Json::array();
            for (const auto& row : result.suppliers) list.push_back(row);
            store::set_app_setting(conn, SUPPLIER_RECORDS_SETTING, list);
        }
        return result;
    });
}

domain::techpack::TechPackStoreImport import_tech_pack_into_store(
    const std::filesystem::path& db_path, const Record& prepared,
    const std::function<void(store::Connection&, const domain::techpack::TechPackStoreImport&)>& in_transaction) {
    // The caller's callback is passed down to the import, which gives it the connection and the
    // import's outcome for follow-up work.
    return store::import_tech_pack_record(db_path, domain::techpack::tech_pack_import_style_code(prepared),
                                          domain::techpack::tech_pack_import_rules(prepared), in_transaction);
}

}  // namespace moravel::server
