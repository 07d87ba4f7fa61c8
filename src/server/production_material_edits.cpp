#include "server/production_material_edits.h"

#include "core/record_edits.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/item_lists.h"
#include "domain/costing/consumption_follow.h"
#include "domain/costing/form_cache.h"
#include "domain/costing/form_record.h"
#include "server/rule_transactions.h"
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

// The form rebuilt over the one stored, under the style's forms' lock: the
// forms are read once, the lock going out with that read, and the save takes
// them as read.
void follow_costing_form(store::Connection& conn, const std::string& style, const std::vector<Record>& items,
                         const Json& versions, const Json& loaded, ProductionMaterialEditsStored& out) {
    const std::vector<Record> read = store::list_costing_forms(conn, style);
    std::vector<Record> stored;
    stored.reserve(read.size());
    for (const auto& form : read) stored.push_back(domain::costing::normalize_stored_costing_form_record(form));
    const Record base = domain::costing::costing_form_to_open(stored, style);
    const Record form = domain::costing::costing_form_following_consumption(items, style, stored, versions, loaded);
    auto saved = store::save_costing_form_edits(conn, style, form.value("option", Json()),
                                                domain::costing::costing_form_edits(base, form),
                                                domain::costing::costing_form_record_shape(), &read);
    if (saved.form.is_object() && !saved.form.empty()) out.costing_forms.push_back(std::move(saved.form));
    for (auto& other : saved.changed) out.costing_forms.push_back(std::move(other));
}

// Each changed line's value into its item's consumption rows, under each
// item's lists' lock: the items' lists read in one statement (the locks going
// out with it) and written in another.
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
    // The locks in key order (the ids' order), as every writer of the lists takes them.
    std::set<std::string> lock_keys;
    for (const auto& [id, entry] : by_id) lock_keys.insert("bom_item_lists:" + id);
    for (const auto& key : lock_keys) conn.lock_key_with_next("app_settings", key);
    store::Params keys;
    std::string marks;
    for (const auto& [id, entry] : by_id) {
        keys.push_back(domain::bom::bom_item_consumption_key(id));
        marks += marks.empty() ? "?" : ", ?";
    }
    std::map<std::string, Json> own;
    for (const auto& row :
         conn.execute("SELECT setting_key, value_json FROM app_settings WHERE setting_key IN (" + marks + ")", keys)
             .fetchall()) {
        const Json& text = row[1];
        if (!text.is_string()) continue;
        Json value = Json::parse(text.get<std::string>(), nullptr, false);
        if (!value.is_discarded()) own[json_text(row[0])] = std::move(value);
    }
    std::optional<Json> shared;
    store::Params written;
    std::string rows_marks;
    for (const auto& [id, entry] : by_id) {
        const std::string key = domain::bom::bom_item_consumption_key(id);
        auto found = own.find(key);
        const bool has_own = found != own.end() && found->second.is_array();
        if (!has_own && !shared)
            shared = store::get_app_setting(conn, domain::bom::BOM_ITEM_CONSUMPTION_SETTING, Json::object());
        auto rows = domain::bom::normalize_bom_item_consumption_rows(domain::bom::bom_item_stored_list(
            has_own ? found->second : Json(), shared ? *shared : Json::object(), id));
        // An item without a list of its own starts from the rows its record gives.
        if (rows.empty()) rows = domain::bom::bom_item_consumption_rows_from_record(entry.item);
        bool changed = false;
        for (const auto& [type, consumption] : entry.values)
            changed = domain::costing::set_bom_consumption_row_value(rows, Json(style), type, consumption) || changed;
        if (!changed) continue;
        Json list = domain::bom::bom_item_consumption_rows_json(rows);
        written.push_back(key);
        written.push_back(list.dump());
        rows_marks += rows_marks.empty() ? "(?, ?, CURRENT_TIMESTAMP)" : ", (?, ?, CURRENT_TIMESTAMP)";
        out.bom_items.push_back(entry.item);
        out.bom_consumption.push_back(
            Json{{"item_id", id}, {"item_code", material_text(entry.item, "item_code")}, {"rows", std::move(list)}});
    }
    if (written.empty()) return;
    conn.execute("INSERT INTO app_settings (setting_key, value_json, updated_at) VALUES " + rows_marks +
                     " ON CONFLICT(setting_key) DO UPDATE SET value_json = excluded.value_json, "
                     "updated_at = CURRENT_TIMESTAMP",
                 written);
}

// Every line of every version has its id: the save gave none a new one.
bool every_line_has_id(const Record& record) {
    auto it = record.find("consumption_versions");
    if (it == record.end() || !it->is_array()) return true;
    for (const auto& version : *it) {
        if (!version.is_object()) continue;
        auto lines = version.find("lines");
        if (lines == version.end() || !lines->is_array()) continue;
        for (const auto& line : *lines)
            if (line.is_object() && material_text(line, "line_id").empty()) return false;
    }
    return true;
}

}  // namespace

Json production_lines_of_ids(const Record& record, const Json& changes) {
    std::set<std::string> ids;
    if (changes.is_array())
        for (const auto& change : changes) ids.insert(material_text(change, "line_id"));
    Json lines = Json::array();
    for (const auto& line : production_lines_of(record))
        if (line.is_object() && ids.count(material_text(line, "line_id"))) lines.push_back(line);
    return lines;
}

ProductionMaterialEditsStored store_production_material_edits(const std::filesystem::path& db_path,
                                                              const std::string& style_code, const Json& changes,
                                                              const std::string& base_updated_at) {
    if (normalize_style_identifier(Json(style_code)).empty() || !changes.is_array() || changes.empty()) return {};
    return store::with_transaction(db_path, store::Access::WriteRecords, [&](store::Connection& conn) {
        return store_production_material_edits_in(conn, style_code, changes, base_updated_at);
    });
}

ProductionMaterialEditsStored store_production_material_edits_in(store::Connection& conn, const std::string& style_code,
                                                                 const Json& changes, const std::string& base_updated_at) {
    const std::string style = normalize_style_identifier(Json(style_code));
    if (style.empty() || !changes.is_array() || changes.empty()) return {};
    std::set<std::string> ids;
    for (const auto& change : changes) ids.insert(material_text(change, "line_id"));
    {
        ProductionMaterialEditsStored done;
        // The style's lock goes out with the record's read.
        conn.lock_key_with_next("tech_pack_records", style);
        Record before = store::get_tech_pack_record(conn, style).value_or(Record{{"style_code", style}});
        done.base_unchanged = !base_updated_at.empty() && material_text(before, "updated_at") == base_updated_at &&
                              every_line_has_id(before);
        // The changed lines before the change, completed from their items (the
        // change moves no line's code), taken while the record is as read: it
        // is then changed in place rather than copied.
        const Json& before_lines = production_lines_of(before);
        // A failed read of the items ends the transaction: nothing is stored.
        const std::vector<Record> items =
            store::list_bom_items_by_codes(conn, production_line_codes(before_lines, style, ids));
        const Json loaded = changed_production_lines(before_lines, style, items, ids);
        Record record = std::move(before);
        try {
            store::apply_consumption_line_changes(record, style, changes);
        } catch (const RecordEditConflict& conflict) {
            // The record as stored (a refused change leaves it as read) goes
            // with the conflict: the window reloads from it.
            if (!conflict.stored().is_null()) throw;
            throw RecordEditConflict(conflict.conflicts(), Json(std::move(record)));
        }
        if (auto saved = store::save_tech_pack_record(conn, std::move(record)))
            done.tech_pack = std::move(*saved);
        else
            done.tech_pack = std::move(record);
        // The changed lines after, completed as those before: no other line
        // moves the form or the items' rows.
        const Json versions = changed_production_lines(production_lines_of(done.tech_pack), style, items, ids);
        done.costing_error = follow_up_in_savepoint(conn, "production_costing",
                                       [&] { follow_costing_form(conn, style, items, versions, loaded, done); });
        if (!done.costing_error.empty()) done.costing_forms.clear();
        done.bom_error = follow_up_in_savepoint(conn, "production_bom",
                                   [&] { follow_bom_consumption(conn, style, items, versions, loaded, done); });
        if (!done.bom_error.empty()) {
            done.bom_items.clear();
            done.bom_consumption = Json::array();
        }
        return done;
    }
}

}  // namespace moravel::server
