#pragma once
// The overlays of production orders: one row per order (its record id), with
// the key of its style and season and its revised time. A save changes one
// order's fields by cells with their bases and, in the same transaction, gives
// the values shared by its style and season to the other orders of that key;
// a delete names each overlay with the revised time it was loaded with. What
// an overlay holds is the production rules of the caller, handed in.
#include "core/record.h"
#include "core/record_edits.h"
#include "store/connection.h"
#include "store/record_rows.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::store {

// The older app setting that held every overlay as one list, and the mark of its move.
inline constexpr const char* PRODUCTION_OVERLAYS_SETTING = "production_order_records";
inline constexpr const char* PRODUCTION_OVERLAYS_MOVED_KEY = "production_order_records_moved";

struct ProductionOverlayRules {
    // The style-season key of an order as one text; "" when it shares with none.
    std::function<std::string(const Json& row)> style_season;
    // The stored form of an overlay: its saved keys with a value, `record_id` always.
    std::function<Record(Record row)> compact;
    // One field of a stored (compacted) overlay set as compacting it after
    // the change would give; none: the overlay is compacted again.
    std::function<void(Record& stored, const std::string& key, std::string text)> set_stored;
    // The label users know a field by (a conflict names it).
    std::function<std::string(std::string_view key)> label;
    std::vector<std::string> editable_keys;  // what cells may change
    std::vector<std::string> identity_keys;  // taken from the order when its overlay is first stored
    std::vector<std::string> shared_keys;    // shared by every order of one style and season
    // Fields that hold a list as its JSON text: a cell may change one entry
    // of it (["materials_json", {"id": X}]), merged into the stored list.
    std::vector<std::string> list_text_keys;
    // Values the overlay derives from others (cartons, batch totals), set on
    // the merged overlay with the order as loaded beside it; none: nothing derived.
    std::function<void(Record& merged, const Record& order)> derive;
    // The keys a stored overlay holds, in their stored order (`record_id`
    // first); style_season reads identity keys only.
    std::vector<std::string> stored_keys;
    // The fields of the merged overlay derive reads or sets; it reads no other.
    std::vector<std::string> derive_keys;
};

// An overlay as the texts of the rules' stored keys, in their order, each
// trimmed; "" where it holds none.
using OverlayTexts = std::vector<std::string>;

// A save of one order: the cells of the fields the user changed, the order as
// the window loaded it (its identity and style and season), and the loaded
// orders of the same style and season (identity at least), which receive the
// shared values that the cells set.
struct ProductionOverlaySave {
    std::string record_id;
    Record order = Record::object();
    RecordEdits edits;
    std::vector<Record> siblings;
    std::string now;  // local time "YYYY-MM-DD HH:MM:SS"
};
struct ProductionOverlaySaved {
    Record overlay;                // the order's overlay as stored
    std::vector<Record> siblings;  // the other overlays the save wrote, as stored
    Record shared = Record::object();  // the shared values the save gave them, by key
};

// Every overlay, by record id.
std::vector<Record> list_production_overlays(const std::filesystem::path& db_path, const ProductionOverlayRules& rules);
RecordPage list_production_overlays_page(const std::filesystem::path& db_path, const ProductionOverlayRules& rules,
                                         const Json& after, std::size_t byte_cap, std::size_t max_rows);
// Throws RecordEditConflict (nothing stored) when a field moved away from its
// base; std::invalid_argument for a cell of a field a save may not change.
ProductionOverlaySaved save_production_overlay(const std::filesystem::path& db_path,
                                               const ProductionOverlayRules& rules, const ProductionOverlaySave& save);
// The same inside the caller's write transaction.
ProductionOverlaySaved save_production_overlay_in(Connection& conn, const ProductionOverlayRules& rules,
                                                  const ProductionOverlaySave& save);

// Several orders' saves in one transaction, all or none. A conflict of one
// of them reaches `on_conflict` with that save (to name its order) before it
// is thrown, and nothing is stored.
std::vector<ProductionOverlaySaved> save_production_overlays(
    const std::filesystem::path& db_path, const ProductionOverlayRules& rules,
    const std::vector<ProductionOverlaySave>& saves,
    const std::function<void(const RecordEditConflict&, const ProductionOverlaySave&)>& on_conflict = {});

// One order of an import: fields set without bases (a schedule's factory,
// merchandiser, batches and colour quantities), merged key by key into what
// is stored now, so that another user's fields stay.
struct ProductionOverlayImport {
    std::string record_id;
    Record order = Record::object();  // the order as the list holds it: identity, and what totals derive beside
    Json changes = Json::object();
};
// Every import in one transaction, all or none; the overlays as stored, in
// the order given. std::invalid_argument for a field a save may not change.
std::vector<Record> import_production_overlays(const std::filesystem::path& db_path,
                                               const ProductionOverlayRules& rules,
                                               const std::vector<ProductionOverlayImport>& items,
                                               const std::string& now);
// The same, each overlay as stored given as its texts.
std::vector<OverlayTexts> import_production_overlay_texts(const std::filesystem::path& db_path,
                                                          const ProductionOverlayRules& rules,
                                                          const std::vector<ProductionOverlayImport>& items,
                                                          const std::string& now);
// The overlay of such texts: its keys with a text, `record_id` always.
Record production_overlay_of_texts(const ProductionOverlayRules& rules, OverlayTexts texts);

struct ProductionOverlayDelete {
    std::string record_id;
    std::string updated_at;  // the revised time the list loaded; "" for an order loaded without overlay
};
// Deletes the overlays, all or none: one whose revised time moved on since it
// was loaded throws RecordEditConflict naming its production order. Returns
// the record ids removed.
std::vector<std::string> delete_production_overlays(const std::filesystem::path& db_path,
                                                    const ProductionOverlayRules& rules,
                                                    const std::vector<ProductionOverlayDelete>& items);

// Moves the older setting's overlays into the table once (the setting is then
// no longer written).
void ensure_production_overlays_migrated(Connection& conn, const ProductionOverlayRules& rules);

}  // namespace moravel::store
