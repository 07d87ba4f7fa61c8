#pragma once
// Prices and consumption kept in step between costing forms, BOM items and the
// consumption versions of the tech packs. Every sync sends changes, never
// lists: form lines by their fields through the store's line-field update,
// tech-pack lines by line id with the values they were computed from, BOM
// items as field edits with their bases, consumption rows by style. A sync
// runs on a worker over its own copies of the BOM items and the tech-pack
// library (a CostingSyncContext); the records it changed come back in the
// context for the user-interface thread to merge by id and stamp.
#include "core/record.h"
#include "data/bom/source.h"
#include "data/context.h"
#include "data/bom/item_list_store.h"
#include "domain/costing/form_record.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::data::costing {

using Records = std::vector<Record>;

// What a sync works on and what it hands back. The guards belong to the
// operation that holds this context: they silence only the calls it makes
// itself, never a save another worker runs meanwhile.
struct CostingSyncContext {
    explicit CostingSyncContext(const data::DataContext& data_context,
                                domain::costing::CostingFormCache* form_cache = nullptr,
                                data::bom::BomItemListStore* item_list_store = nullptr);
    CostingSyncContext(const CostingSyncContext&) = delete;
    CostingSyncContext& operator=(const CostingSyncContext&) = delete;

    const data::DataContext& data;
    domain::costing::CostingFormCache& forms();
    data::bom::BomItemListStore& item_lists();

    // The worker's copies, taken at its start; each is read from the data
    // source once when it is empty and a sync needs it.
    Records bom_items;
    Records tech_pack_library;
    // The tech-pack list rows a style's versions are read from before the library.
    Records tech_pack_rows;
    bool bom_items_read = false;
    bool tech_pack_library_read = false;

    // While set, a BOM item this operation saves does not push its price back
    // into the forms.
    bool _defer_costing_form_price_sync_from_bom = false;
    // While set, the form and tech-pack consumption does not go back into the
    // BOM items' consumption rows.
    bool _defer_bom_consumption_back_sync = false;

    // The hooks of the BOM item saves this operation makes (audit rows).
    data::bom::BomSourceHooks bom_hooks;

    // Records the syncs stored, each the latest of its id or style.
    Records changed_bom_items;
    Records changed_tech_packs;
    // One entry per form (style, option): the form as stored when a sync wrote
    // it whole, else the lines a line-field update stored in it, as
    // {"style_code", "option", "updated_at", "lines": {list: [line]}}.
    Records changed_forms;
    // Steps that failed after the essential one was stored.
    std::vector<std::string> warnings;

    // Puts a stored record into the copies and the changed lists.
    void note_bom_item(const Record& item);
    void note_tech_pack(const Record& record);
    // `as_cached`: the forms are shaped as the cache keeps them and the cache holds them already.
    void note_forms(const Records& forms, bool as_cached = false);
    // Puts the lines a line-field update stored (the store's `changes`) into
    // the changed forms and the cached forms.
    void note_form_changes(const Records& changes);

private:
    Record* changed_form(const std::string& style, const std::string& option);
    // Places in changed_forms ("style\noption") and changed_tech_packs (style).
    std::map<std::string, std::size_t> changed_form_at_;
    std::map<std::string, std::size_t> changed_tech_pack_at_;
    std::unique_ptr<domain::costing::CostingFormCache> own_forms_;
    std::unique_ptr<data::bom::BomItemListStore> own_lists_;
    domain::costing::CostingFormCache* forms_;
    data::bom::BomItemListStore* lists_;
};

// Sets a guard for the life of the scope and gives back the value it found,
// on every path out.
class CostingSyncGuard {
public:
    explicit CostingSyncGuard(bool& flag, bool value = true) : flag_(flag), previous_(flag) { flag_ = value; }
    ~CostingSyncGuard() { flag_ = previous_; }
    CostingSyncGuard(const CostingSyncGuard&) = delete;
    CostingSyncGuard& operator=(const CostingSyncGuard&) = delete;

private:
    bool& flag_;
    bool previous_;
};

// ---- Look-ups shared by the syncs ----

// An item's style list ("A1, B2/C3") covers the style; an empty list or style covers all.
bool _costing_style_matches_bom_style_list(const Json& bom_style_list, const Json& style_code);
// The BOM item of a line (by `item_code`, else `bom_item_code`): the first item
// of that code covering the style, else the first of that code; empty when none.
Record _costing_form_find_bom_item(CostingSyncContext& sync, const Json& line, const Json& style_code);
Record _costing_form_find_bom_item(const Records& bom_items, const Json& line, const Json& style_code);
bool _costing_line_matches_bom(const Json& line, const Json& item);
// Line identity (dumped match key) -> copy of the line; blank identities left out.
std::map<std::string, Record> _costing_form_preserved_line_map(const Json& lines);
std::string costing_form_line_identity(const Json& line);
std::vector<std::string> _costing_form_bom_section_options(const Records& bom_items, std::string_view current = "");
// `preserved`: the form line of the same identity, or null.
Record _costing_form_line_from_consumption(const Records& bom_items, const Json& line, const Json& style_code,
                                           const Json& preserved = nullptr);
Records get_costing_form_consumption_lines(CostingSyncContext& sync, const Json& style_code,
                                           std::string_view version_type);

// ---- Prices ----

// The item's price and currency into the material lines of its code in the
// forms of the styles it covers. The number of lines changed.
int sync_costing_form_prices_from_bom_item(CostingSyncContext& sync, const Json& item);
// The form's prices into the BOM items of its material lines, as edits of
// `standard_price` and `currency`. The number of item saves.
int sync_bom_prices_from_costing_form(CostingSyncContext& sync, const Json& form);
// A "draft" BOM item for each line whose code has none. The number created.
int ensure_costing_form_bom_items_from_material_lines(CostingSyncContext& sync, const Json& material_lines,
                                                      const Json& style_code);

// ---- Consumption into the BOM items' rows ----

bool _costing_update_bom_item_consumption_rows(CostingSyncContext& sync, const Json& item, const Json& style_code,
                                               const Json& consumption, std::string_view version_type = "costing");
int sync_bom_consumption_from_costing_form(CostingSyncContext& sync, const Json& form);
// `loaded_versions`: the versions as the caller loaded them; lines whose
// consumption did not change since are not sent again (null: every line).
int sync_bom_consumption_from_tech_pack(CostingSyncContext& sync, const Json& style_code, const Json& versions,
                                        const Json& loaded_versions = nullptr);

// ---- Between forms and tech packs ----

// `existing`: the current consumption line of the same identity, or null.
Record _costing_consumption_line_from_form_line(const Records& bom_items, const Json& form_line,
                                                const Json& style_code, std::string_view version_type,
                                                long long line_index, const Json& existing = nullptr);
// The form's lines into the style's tech pack (costing version; booking,
// production and settlement once approved), sent as line changes. The stored
// record, or an empty map.
Record sync_tech_pack_consumption_from_costing_form(CostingSyncContext& sync, const Json& form);
// The style's form rebuilt from the costing and production versions. With
// `loaded_versions` (the versions as the caller loaded them) the form takes
// only the lines that changed between the two. The stored form, or an empty map.
Record sync_costing_form_materials_from_consumption(CostingSyncContext& sync, const Json& style_code,
                                                    const Json& versions, const Json& loaded_versions = nullptr);

// The same for many styles ({style code, versions} each) in one request, the
// forms read once through the context's form cache; a form stored since is
// rebuilt over the stored one and sent again. Per style, in order, the stored
// form or why it was not stored (another user's edit in between).
std::vector<domain::costing::CostingFormBatchResult> sync_costing_form_materials_from_consumption_batch(
    CostingSyncContext& sync, const std::vector<std::pair<std::string, Json>>& styles);
// The same in two steps, so that one batch is built while the last is sent:
// the forms rebuilt over the cached ones and their edits (reads the context's
// copies and cache only, and may run while the last batch's send does), then
// the request with its retries, which notes what it stored. The sends of a
// context go one at a time, in the order their batches were built.
struct CostingFormSyncBatch {
    std::vector<std::pair<std::string, Json>> styles;
    CostingFormBatchRequest request;
};
CostingFormSyncBatch build_costing_form_sync_batch(CostingSyncContext& sync,
                                                   std::vector<std::pair<std::string, Json>> styles);
std::vector<domain::costing::CostingFormBatchResult> send_costing_form_sync_batch(CostingSyncContext& sync,
                                                                                 const CostingFormSyncBatch& batch);

// ---- A BOM item's consumption rows into tech packs and forms ----

// Version type -> style code -> consumption text.
using CostingConsumptionTable = std::map<std::string, std::map<std::string, std::string>>;
CostingConsumptionTable costing_consumption_table(const Json& rows);
Record _costing_build_or_update_consumption_line_from_bom(const Json& line, const Json& item, const Json& style_code,
                                                          std::string_view version_type, long long line_index,
                                                          std::string_view consumption);
// {"tech_pack": styles saved, "costing": form lines changed}.
Record sync_consumption_from_bom_item(CostingSyncContext& sync, const Json& item, const Json& rows);
int sync_tech_pack_consumption_from_bom_item(CostingSyncContext& sync, const Json& item, const Json& rows);
int sync_costing_form_consumption_from_bom_item(CostingSyncContext& sync, const Json& item, const Json& rows);

// ---- Results handed to the user-interface thread ----

// The changed records merged into a list: an entry of the same id (style code)
// is replaced unless its stamp is newer; new ones are appended.
void merge_changed_bom_items(Records& items, const Records& changed);
void merge_changed_tech_packs(Records& library, const Records& changed);

}  // namespace moravel::data::costing
