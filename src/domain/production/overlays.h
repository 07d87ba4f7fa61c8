#pragma once
// What survives of a production order between loads: its overlay, the values
// users stored, laid over the order each load builds from its purchase order;
// and the factory list. The server keeps one overlay per order (by record id)
// and changes it by cells with their bases, so that two users saving different
// orders, or different fields of one, both keep their work.
#include "core/record.h"
#include "domain/production/record.h"
#include "store/production.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::production {

inline constexpr const char* PRODUCTION_ORDER_RECORDS_SETTING = "production_order_records";
inline constexpr const char* PRODUCTION_FACTORY_RECORDS_SETTING = "production_factory_records";

// The 30 stored keys of an overlay, in order.
const std::vector<std::string>& PRODUCTION_SAVED_DETAIL_KEYS();
// What identifies an overlay's order; set from the order when it is first stored.
inline constexpr std::array<std::string_view, 7> PRODUCTION_OVERLAY_IDENTITY_KEY_NAMES = {
    "source_type", "source_order_id", "source_item_key", "production_order", "style", "season", "po_number"};
const std::vector<std::string>& PRODUCTION_OVERLAY_IDENTITY_KEYS();
// The keys a save may change by cells: the saved keys less identity, time and editor.
const std::vector<std::string>& PRODUCTION_EDITABLE_KEYS();

// The stored keys with a non-empty trimmed text, `record_id` always.
Record compact_production_overlay(const Json& row);
// The same over a row handed over: its kept texts move into the result.
Record compact_production_overlay(Record&& row);
// One field of a stored overlay set as compacting it again would give, without
// compacting it again when the overlay is in its stored form and holds the key.
void set_stored_production_overlay_field(Record& overlay, const std::string& key, std::string text);
// The built order with its overlay's stored values (nothing: the order as built).
Record merge_production_overlay(const Record& row, const Json* saved_row);
// `updated_at`, else `created_at`, else "".
std::string production_row_updated_sort_value(const Json& row);
// The newest overlay that holds any shared value gives all three of its style and season.
std::map<StyleSeasonKey, Record> production_saved_shared_fields_by_style_season(const std::vector<Record>& saved_rows);
// Overlays by trimmed record id (the last of one id wins); those without one left out.
std::map<std::string, Record> production_saved_row_map(const std::vector<Record>& saved_rows);

// What the server's overlay table runs: keys, compaction and labels of these rules.
const store::ProductionOverlayRules& production_overlay_rules();

// ---- factories -------------------------------------------------------------------------
const std::vector<std::string>& PRODUCTION_FACTORY_FIELDS();
const std::vector<std::string>& PRODUCTION_FACTORY_STATUS_OPTIONS();
Record default_production_factory_payload();
std::optional<Record> normalize_production_factory_row(const Json& payload);
std::vector<Record> normalize_production_factory_rows(const Json& payload);
// The three demo factories, normalised now (new ids, the current time).
std::vector<Record> production_demo_factory_rows();
// Names of the active factories, each once without regard to case, sorted so.
std::vector<std::string> production_active_factory_names(const std::vector<Record>& factories);

// ---- factory changes by entry -------------------------------------------------------------
// {"op": "save", "factory", "base": the factory as loaded, or null for a new one}
// {"op": "delete", "factory_id", "base": the factory as loaded}
Json production_factory_save_change(const Record& factory, const Json& base);
Json production_factory_delete_change(std::string_view factory_id, const Json& base);

struct ProductionFactoryChangeResult {
    std::vector<Record> factories;  // the list as stored after the change
    Json factory;                   // the saved factory as stored; null for a delete
    bool deleted = false;
    bool changed = false;
};
// Applies one change to the stored list, field by field against the factory
// as loaded. Throws RecordEditConflict when a field the change sets moved
// meanwhile or the factory it edits or deletes was changed or is gone;
// std::invalid_argument for a malformed change.
ProductionFactoryChangeResult apply_production_factory_change(std::vector<Record> stored, const Json& change,
                                                              std::string_view now);
Json production_factory_change_json(const ProductionFactoryChangeResult& result);

}  // namespace moravel::domain::production
