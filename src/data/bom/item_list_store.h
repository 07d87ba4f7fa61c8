#pragma once
// The per-item colour sub-code and consumption lists as the client reads and
// writes them through the server: the item's own setting, the
// older shared stores read once per sign-in, and a memo per list kind that
// follows every load and save. The memo is replaced whole under its lock,
// never held across a data-source call; callers get copies.
//
// A failed read of an item's own setting (server path) loads the memo's rows
// or the record's fallback, and marks the item: a later save of that list
// stops with the read's message, so the stored list is never replaced by
// rows the client could not see.
#include "data/context.h"
#include "domain/bom/item_lists.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace moravel::data::bom {

// An item's list as loaded.
template <class Row>
struct BomItemListLoad {
    std::vector<Row> rows;    // what the window shows
    std::vector<Row> stored;  // what the store holds for the item as far as known (the base of changes)
    std::string read_error;   // the own setting could not be read: saves of the list stop with this
};

class BomItemListStore {
public:
    BomItemListStore() = default;

    // Item id -> rows (copies); the shared store is read on first use.
    std::map<std::string, Json> load_color_sub_codes_store(const data::DataContext& ctx);
    std::map<std::string, Json> load_consumption_store(const data::DataContext& ctx);

    BomItemListLoad<domain::bom::BomColorSubCodeRow> load_color_sub_codes_for_item(const data::DataContext& ctx,
                                                                                   const Record& row);
    BomItemListLoad<domain::bom::BomItemConsumptionRow> load_consumption_for_item(const data::DataContext& ctx,
                                                                                  const Record& row);

    // Whole-list saves: the normalised rows written to the item's own setting
    // when they differ from the memo's; the row count (0 without an id).
    int save_color_sub_codes_for_item(const data::DataContext& ctx, std::string_view item_id, const Json& rows,
                                      std::string_view item_code = {});
    int save_consumption_for_item(const data::DataContext& ctx, std::string_view item_id, const Json& rows);

    // Entry changes of both lists in one transaction of the server;
    // the memo then holds what was stored. A conflict throws with the fields.
    domain::bom::BomItemListsStored save_list_changes(const data::DataContext& ctx,
                                                      const domain::bom::BomItemListChanges& changes);

    // For a save that sends the changes with the item: throws the read error
    // of either list (as save_list_changes does), and takes what the server stored.
    void check_list_changes(const domain::bom::BomItemListChanges& changes) const;
    void take_stored_lists(std::string_view item_id, const domain::bom::BomItemListsStored& stored);

    // The read error noted for the item's list, or empty.
    std::string color_read_error(std::string_view item_id) const;
    std::string consumption_read_error(std::string_view item_id) const;

private:
    struct Kind {
        const char* shared_key;
        std::shared_ptr<const std::map<std::string, Json>> memo;  // null until first use
        std::map<std::string, std::string> failed_reads;          // item id -> message
    };
    std::map<std::string, Json> memo_of(const data::DataContext& ctx, Kind& kind);
    void put(Kind& kind, const std::string& id, const Json& rows);
    // The own setting: the value read (null when unset); throws on failure.
    Json read_own(const data::DataContext& ctx, const std::string& key);
    void write_own(const data::DataContext& ctx, const std::string& key, const Json& rows);
    std::optional<Json> load_own(const data::DataContext& ctx, Kind& kind, const std::string& id,
                                 const std::string& key, std::string& read_error);
    void check_readable(const Kind& kind, const std::string& id) const;
    template <class Row, class Normalize, class ToJson, class FromRecord>
    BomItemListLoad<Row> load_list_for_item(const data::DataContext& ctx, Kind& kind, const std::string& id,
                                            const std::string& key, Normalize normalize, ToJson to_json,
                                            FromRecord from_record);

    mutable std::mutex mutex_;
    Kind colors_{domain::bom::BOM_ITEM_COLOR_SUB_CODES_SETTING, nullptr, {}};
    Kind consumption_{domain::bom::BOM_ITEM_CONSUMPTION_SETTING, nullptr, {}};
};

}  // namespace moravel::data::bom
