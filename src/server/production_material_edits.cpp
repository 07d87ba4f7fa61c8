#include "server/production_material_edits.h"

#include "core/record_edits.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/item_lists.h"
#include "domain/costing/consumption_follow.h"
#include "domain/costing/form_cache.h"
#include "domain/costing/form_record.h"
#include "domain/techpack/consumption.h"
#include "store/app_settings.h"
#include "store/bom.h"
#include "store/connection.h"
#include "store/costing_form_records.h"
#include "store/tech_pack_merge.h"
#include "store/tech_packs.h"

#include <set>

namespace moravel::server {

namespace {

std::string material_text(const Json& map, const char* key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it == map.end() || it->is_null() ? std::string() : trim(json_text(*it));
}

// The lines of a record's production version (the last of the type, as the
// readers take it): the edit changes no other.
const Json& production_lines_of(const Record& record) {
    static const Json none = Json::array();
    const Json* production = nullptr;
    if (auto it = record.find("consumption_versions"); it != record.end() && it->is_array())
        for (const auto& version : *it)
            if (version.is_object() && to_lower_ascii(material_text(version, "version_type")) == "production")
                production = &version;
    if (!production) return none;
    auto it = production->find("lines");
    return it != production->end() && it->is_array() ? *it : none;
}

// The item codes of the production lines these ids name, each line's id as
// every reader gives it (its own, else the one its place gives).
std::vector<std::string> production_line_codes(const Json& lines, const std::string& style,
                                               const std::set<std::string>& ids) {
    std::vector<std::string> codes;
    std::set<std::string> seen;
    std::size_t position = 0;
    for (const auto& line : lines) {
        ++position;
        if (!line.is_object()) continue;
        std::string id = material_text(line, "line_id");
        if (id.empty()) id = store::consumption_line_stored_id(style, "production", position, line);
        if (!ids.count(id)) continue;
        std::string code = material_text(line, "bom_item_code");
        if (code.empty()) code = material_text(line, "item_code");
        if (!code.empty() && seen.insert(code).second) codes.push_back(code);
    }
    return codes;
}

// The production version with only the lines of these ids, each completed
// from the items as every reader completes it in its place: the edit changed
// no other line, so no other line moves the form or the items' rows.
Json changed_production_lines(const Json& production_lines, const std::string& style, const std::vector<Record>& items,
                              const std::set<std::string>& ids) {
    Json lines = Json::array();
    long long position = 0;
    for (const auto& line : production_lines) {
        ++position;
        if (!line.is_object()) continue;
        std::string id = material_text(line, "line_id");
        std::string stored_id =
            id.empty() ? store::consumption_line_stored_id(style, "production", static_cast<std::size_t>(position), line)
                       : std::string();
        if (!ids.count(id.empty() ? stored_id : id)) continue;
        lines.push_back(
            domain::techpack::enrich_consumption_line_from_bom(items, line, style, "production", position, stored_id));
    }
    return Json::array({Json{{"version_type", "production"}, {"lines", std::move(lines)}}});
}

// The form rebuilt over the one stored, under the style's forms' lock.
void follow_costing_form(store::Connection& conn, const std::string& style, const std::vector<Record>& items,
                         const Json& versions, const Json& loaded, ProductionMaterialEditsStored& out) {
    std::vector<Record> stored;
    for (const auto& form : store::list_costing_forms(conn, style))
        stored.push_back(domain::costing::normalize_stored_costing_form_record(form));
    const Record base = domain::costing::costing_form_to_open(stored, style);
    const Record form = domain::costing::costing_form_following_consumption(items, style, stored, versions, loaded);
    auto saved = store::save_costing_form_edits(conn, style, form.value("option", Json()),
                                                domain::costing::costing_form_edits(base, form),
                                                domain::costing::costing_form_record_shape());
    if (saved.form.is_object() && !saved.form.empty()) out.costing_forms.push_back(std::move(saved.form));
    for (auto& other : saved.changed) out.costing_forms.push_back(std::move(other));
}

// Each changed line's value into its item's consumption rows, under each
// item's lists' lock.
void follow_bom_consumption(store::Connection& conn, const std::string& style, const std::vector<Record>& items,
                            const Json& versions, const Json& loaded, ProductionMaterialEditsStored& out) {
    struct ItemValues {
        Record item;
        std::vector<std::pair<std::string, Json>> values;  // version type, consumption
    };
    std::map<std::string, ItemValues> by_id;
    for (const auto& moved : domain::costing::consumption_lines_changed_since(versions, loaded)) {
        Record item = domain::costing::bom_item_for_costing_line(items, moved.line, style);
        const std::string id = material_text(item, "item_id");
        if (id.empty()) continue;
        auto& entry = by_id[id];
        entry.item = item;
        entry.values.emplace_back(moved.version_type, moved.line.value("consumption", Json("")));
    }
    if (by_id.empty()) return;
    std::vector<std::string> keys;
    for (const auto& [id, entry] : by_id) keys.push_back("bom_item_lists:" + id);
    store::lock_keys(conn, "app_settings", keys);
    std::optional<Json> shared;
    for (const auto& [id, entry] : by_id) {
        Json own = store::get_app_setting(conn, domain::bom::bom_item_consumption_key(id));
        if (!own.is_array() && !shared)
            shared = store::get_app_setting(conn, domain::bom::BOM_ITEM_CONSUMPTION_SETTING, Json::object());
        auto rows = domain::bom::normalize_bom_item_consumption_rows(
            domain::bom::bom_item_stored_list(own, shared ? *shared : Json::object(), id));
        // An item without a list of its own starts from the rows its record gives.
        if (rows.empty()) rows = domain::bom::bom_item_consumption_rows_from_record(entry.item);
        bool changed = false;
        for (const auto& [type, consumption] : entry.values)
            changed = domain::costing::set_bom_consumption_row_value(rows, Json(style), type, consumption) || changed;
        if (!changed) continue;
        Json list = domain::bom::bom_item_consumption_rows_json(rows);
        store::set_app_setting(conn, domain::bom::bom_item_consumption_key(id), list);
        out.bom_items.push_back(entry.item);
        out.bom_consumption.push_back(
            Json{{"item_id", id}, {"item_code", material_text(entry.item, "item_code")}, {"rows", std::move(list)}});
    }
}

// A follow-up in a savepoint of the save's transaction: its failure undoes
// its own writes alone and is told, the lines stay.
template <class Fn>
std::string follow_up(store::Connection& conn, const char* name, Fn&& fn) {
    conn.execute(std::string("SAVEPOINT ") + name);
    try {
        fn();
        conn.execute(std::string("RELEASE SAVEPOINT ") + name);
        return {};
    } catch (const std::exception& error) {
        std::string why = error.what();
        conn.execute(std::string("ROLLBACK TO SAVEPOINT ") + name);
        conn.execute(std::string("RELEASE SAVEPOINT ") + name);
        return why.empty() ? std::string("failed") : why;
    }
}

}  // namespace

ProductionMaterialEditsStored store_production_material_edits(const std::filesystem::path& db_path,
                                                              const std::string& style_code, const Json& changes) {
    ProductionMaterialEditsStored out;
    const std::string style = normalize_style_identifier(Json(style_code));
    if (style.empty() || !changes.is_array() || changes.empty()) return out;
    std::set<std::string> ids;
    for (const auto& change : changes) ids.insert(material_text(change, "line_id"));
    return store::with_transaction(db_path, store::Access::WriteRecords, [&](store::Connection& conn) {
        ProductionMaterialEditsStored done;
        conn.lock_key("tech_pack_records", style);
        const Record before = store::get_tech_pack_record(conn, style).value_or(Record{{"style_code", style}});
        Record record = before;
        try {
            store::apply_consumption_line_changes(record, style, changes);
        } catch (const RecordEditConflict& conflict) {
            // The record as stored goes with the conflict: the window reloads from it.
            if (!conflict.stored().is_null()) throw;
            throw RecordEditConflict(conflict.conflicts(), Json(before));
        }
        done.tech_pack = store::save_tech_pack_record(conn, record).value_or(record);
        // The changed lines before and after, completed from their items: no
        // other line moves the form or the items' rows.
        const Json& after_lines = production_lines_of(done.tech_pack);
        const Json& before_lines = production_lines_of(before);
        // A failed read of the items ends the transaction: nothing is stored.
        const std::vector<Record> items =
            store::list_bom_items_by_codes(conn, production_line_codes(after_lines, style, ids));
        const Json versions = changed_production_lines(after_lines, style, items, ids);
        const Json loaded = changed_production_lines(before_lines, style, items, ids);
        done.costing_error = follow_up(conn, "production_costing",
                                       [&] { follow_costing_form(conn, style, items, versions, loaded, done); });
        if (!done.costing_error.empty()) done.costing_forms.clear();
        done.bom_error = follow_up(conn, "production_bom",
                                   [&] { follow_bom_consumption(conn, style, items, versions, loaded, done); });
        if (!done.bom_error.empty()) {
            done.bom_items.clear();
            done.bom_consumption = Json::array();
        }
        return done;
    });
}

}  // namespace moravel::server
