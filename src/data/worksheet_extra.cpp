/*
 * Moves worksheet fields between costing imports, one app setting and the workbooks on disk.
 * Remembering an import merges the entries of its rows into the stored map; enriching goes the
 * other way and fills gaps in listed rows from that map or, for a row it has no entry for, from
 * the workbook the row names. Both find a row by the same text key and hold the setting's lock
 * from read to write, because the map is written back whole. The flag returned with a read decides
 * whether a merge may be stored.
 */
#include "data/worksheet_extra.h"

#include "core/text.h"
#include "data/setting_source.h"
#include "net/server_operations.h"
#include "readers/costing_ws_parser.h"

#include <filesystem>
#include <map>

namespace moravel::data {

namespace {

constexpr const char* SETTING_KEY = "costing_ws_extra_fields";

// Used on what is read and on what is sent, so the map holds only objects under its row keys; a
// value that is no object becomes an empty map.
Record apply_invariant(const Json& value) {
    Record map = Record::object();
    if (!value.is_object()) return map;
    for (const auto& [key, entry] : value.items())
        if (entry.is_object()) map[key] = entry;
    return map;
}

// Decides what gets stored, and is stricter than is_missing: a blank "  " is not stored as a
// value, yet filling leaves it alone in a listed row.
bool has_value(const Json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end() || it->is_null()) return false;
    return !(it->is_string() && trim(it->get<std::string>()).empty());
}

// Missing for filling: absent, null or exactly empty text (blanks count as a value).
bool is_missing(const Json& item, const std::string& key) {
    auto it = item.find(key);
    return it == item.end() || it->is_null() || (it->is_string() && it->get<std::string>().empty());
}

bool is_worksheet_item(const Json& item) {
    return item.is_object() && to_lower_ascii(trim(json_text(item.value("source_kind", Json(""))))) == "worksheet";
}

// Replaces an entry whole, not field by field: {min_qty, po_number} merged with a new {min_qty}
// under the same key loses its po_number.
void merge_entries(Record& into, const Record& entries) {
    for (const auto& [key, entry] : entries.items()) into[key] = entry;
}

// Writes the merged map to the server. After a failed read the map is not the
// server's, and a failed write loses nothing the workbook does not hold:
// either way the entries are found again in the workbook on a later read.
void store_merged(const DataContext& ctx, const ExtraFieldsRead& read, const Record& merged) {
    if (read.server_read_failed) return;
    try {
        save_costing_ws_extra_fields_to_source(ctx, merged);
    } catch (const net::ServerFailure&) {
    }
}

// A path that is empty or no regular file, or a parse that throws, gives an empty map, so one bad
// workbook leaves its rows unfilled instead of failing the whole listing.
Record workbook_map(const std::string& path_text) {
    std::error_code ec;
    if (path_text.empty() || !std::filesystem::is_regular_file(path_text, ec)) return Record::object();
    try {
        Record parsed = readers::parse_costing_worksheet_with_registry(path_text);
        Json imports = Json::array();
        if (auto it = parsed.find("sheet_imports"); it != parsed.end() && it->is_array())
            for (const auto& sheet : *it)
                if (sheet.is_object()) imports.push_back(sheet);
        // Without any sheet objects the parse result itself is taken as the one import, with its
        // own "items".
        if (imports.empty()) imports.push_back(parsed);
        return build_costing_ws_extra_fields_map(imports);
    } catch (const std::exception&) {
        return Record::object();
    }
}

}  // namespace

// The workbook "C:/Jobs/A.xlsx", sheet "Main" and row "12" give "c:\jobs\a.xlsx|main|12". The PDF
// path stands in when no workbook is named. A change to this format would orphan the entries
// already stored under the old keys.
std::string costing_ws_extra_field_key(const Json& item) {
    if (!item.is_object()) return "||";
    std::string workbook = record_trimmed(item, "source_workbook");
    if (workbook.empty()) workbook = record_trimmed(item, "source_pdf");
    workbook = to_lower_ascii(replace_all(workbook, "/", "\\"));
    std::string sheet = to_lower_ascii(record_trimmed(item, "source_sheet"));
    std::string row = record_trimmed(item, "source_row_number");
    if (row == "0" || row == "0.0") row.clear();
    return workbook + "|" + sheet + "|" + row;
}

Record costing_ws_extra_fields_from_item(const Json& item) {
    Record fields = Record::object();
    if (!item.is_object()) return fields;
    for (const char* key : COSTING_WS_EXTRA_FIELD_KEYS)
        if (has_value(item, key)) fields[key] = item[key];
    return fields;
}

Record build_costing_ws_extra_fields_map(const Json& imports) {
    Record map = Record::object();
    if (!imports.is_array()) return map;
    for (const auto& payload : imports) {
        if (!payload.is_object() || !payload.contains("items") || !payload["items"].is_array()) continue;
        for (const auto& item : payload["items"]) {
            if (!is_worksheet_item(item)) continue;
            Record fields = costing_ws_extra_fields_from_item(item);
            // A row without any of the fields gets no entry, so a later merge cannot replace a
            // stored entry with an empty one. When two items share a key, the later one wins.
            if (!fields.empty()) map[costing_ws_extra_field_key(item)] = fields;
        }
    }
    return map;
}

ExtraFieldsRead load_costing_ws_extra_fields_from_source(const DataContext& ctx) {
    Record server = ctx.record_server();
    try {
        auto value = net::fetch_app_setting(server, SETTING_KEY, Json::object());
        if (value && value->is_object()) return {apply_invariant(*value), false};
        // a stored value that is no map is never written over
    } catch (const net::ServerFailure&) {
    }
    return {Record::object(), true};
}

Record save_costing_ws_extra_fields_to_source(const DataContext& ctx, const Json& fields) {
    Record map = apply_invariant(fields);
    Json reply = net::save_app_setting(ctx.record_server(), SETTING_KEY, map);
    // An object in the reply is taken as the map now stored; otherwise the map that was sent is
    // returned.
    return reply.is_object() ? apply_invariant(reply) : map;
}

void remember_costing_ws_extra_fields(const DataContext& ctx, const Json& worksheet_import) {
    // Taken before the read: another holder of this lock writing between our read and our write
    // would have its entries overwritten by our older copy of the map.
    auto lock = lock_app_setting_key(SETTING_KEY);
    ExtraFieldsRead read = load_costing_ws_extra_fields_from_source(ctx);
    Record entries = build_costing_ws_extra_fields_map(Json::array({worksheet_import}));
    if (entries.empty()) return;
    merge_entries(read.fields, entries);
    store_merged(ctx, read, read.fields);
}

Json enrich_costing_ws_imports_with_extra_fields(const DataContext& ctx, const Json& imports) {
    if (!imports.is_array()) return Json::array();
    auto lock = lock_app_setting_key(SETTING_KEY);
    ExtraFieldsRead read = load_costing_ws_extra_fields_from_source(ctx);
    Record discovered = Record::object();
    // Keyed by the path as the row spells it, so each spelling is parsed once per call; an empty
    // result is kept too, and a missing file is not tried again for every row.
    std::map<std::string, Record> workbooks;
    Json out = Json::array();
    for (const auto& payload : imports) {
        Json copy = payload;
        if (copy.is_object() && copy.contains("items") && copy["items"].is_array()) {
            Json items = Json::array();
            for (const auto& item : copy["items"]) {
                // Items that are no objects are left out of the result; rows from other sources
                // pass through unchanged.
                if (!item.is_object()) continue;
                if (!is_worksheet_item(item)) {
                    items.push_back(item);
                    continue;
                }
                Json filled = item;
                std::string key = costing_ws_extra_field_key(item);
                Json entry = read.fields.contains(key) ? read.fields[key] : Json(nullptr);
                bool lacks = false;
                for (const char* field : COSTING_WS_EXTRA_FIELD_KEYS) lacks = lacks || is_missing(item, field);
                // The workbook is opened only for a row that lacks a field and has no stored
                // entry. An entry holding just min_qty therefore still keeps the workbook closed
                // when po_number is missing.
                if (entry.is_null() && lacks) {
                    std::string path = record_trimmed(item, "source_workbook");
                    if (path.empty()) path = record_trimmed(item, "source_pdf");
                    auto cached = workbooks.find(path);
                    if (cached == workbooks.end()) cached = workbooks.emplace(path, workbook_map(path)).first;
                    // The workbook's map is keyed by the source names in the parsed items, so a
                    // match needs these to give the same key as the listed row.
                    if (cached->second.contains(key) && !cached->second[key].empty()) {
                        entry = cached->second[key];
                        discovered[key] = entry;
                    }
                }
                if (entry.is_object())
                    for (const auto& [field, value] : entry.items()) {
                        bool known = false;
                        for (const char* k : COSTING_WS_EXTRA_FIELD_KEYS) known = known || field == k;
                        // The row's own value wins: a min_qty of 50 stays when the entry says 100,
                        // while null or "" becomes 100. Stored names outside the known fields are
                        // ignored.
                        if (known && is_missing(filled, field)) filled[field] = value;
                    }
                items.push_back(std::move(filled));
            }
            copy["items"] = std::move(items);
        }
        out.push_back(std::move(copy));
    }
    // Only entries found in workbooks cause a write; a listing served by the stored map alone
    // leaves the setting untouched.
    if (!discovered.empty()) {
        merge_entries(read.fields, discovered);
        store_merged(ctx, read, read.fields);
    }
    return out;
}

}  // namespace moravel::data
