/*
 * Works out the changes that bring a style's production lines in step with its bulk fabric items,
 * without writing anything itself. The stored lines are copied and given ids where they lack one,
 * additions are matched to them by item id and then by item code, and a matched line is rebuilt
 * while the rest are appended. The rebuilt lines are then compared with the stored ones to give
 * add and change entries. A separate pass lists group lines to remove. Both passes read the first
 * production version only and must count line positions alike, since missing ids are derived from
 * them.
 */
#include "domain/bom/bulk_fabric_production.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/consumption_rule.h"
#include "domain/bom/record.h"
#include "domain/costing/form_cache.h"
#include "store/tech_pack_merge.h"

#include <algorithm>
#include <map>
#include <set>

namespace moravel::domain::bom {

namespace {

// The production line fields, in the order a line holds them.
constexpr const char* PRODUCTION_LINE_KEYS[] = {
    "line_id", "costing_id", "bom_item_id", "bom_item_code", "bom_item_name", "fabric_type", "section", "color",
    "trim_size_um", "length_value", "width_value", "gsm_value", "waste_percent", "uom", "consumption",
    "fabric_weight", "fabric_weight_uom"};

// The object check comes first because value() throws on anything else, so callers may pass any
// JSON value.
std::string prod_text(const Json& map, const char* key) {
    return map.is_object() ? trim(json_text(map.value(key, Json()))) : std::string();
}

// The stored production lines of a record, each with the id the store gives a line without one.
std::vector<Record> stored_production_lines(const std::string& style, const Record& record) {
    std::vector<Record> lines;
    Json versions = record.value("consumption_versions", Json::array());
    if (!versions.is_array()) return lines;
    for (const auto& version : versions) {
        if (!version.is_object() || to_lower_ascii(prod_text(version, "version_type")) != "production") continue;
        Json list = version.value("lines", Json::array());
        if (!list.is_array()) break;
        std::size_t position = 0;
        for (const auto& line : list) {
            // Counted before the object check: entries that are skipped still take a place, and
            // the id of a later line without one depends on its place.
            ++position;
            if (!line.is_object()) continue;
            Record copy = line;
            if (prod_text(copy, "line_id").empty())
                copy["line_id"] = store::consumption_line_stored_id(style, "production", position, line);
            lines.push_back(std::move(copy));
        }
        break;
    }
    return lines;
}

}  // namespace

// The same style and item give the same id on each import, which keeps the line stable. The style
// code is digested as passed, so callers must use one spelling of it.
std::string bulk_fabric_production_line_id(const std::string& style_code, const std::string& item_id) {
    return sha1_hex("BULK-PROD|" + style_code + "|" + item_id).substr(0, 32);
}

std::vector<Record> bulk_fabric_saved_row_source_rows(const Record& saved_row) {
    std::vector<Record> rows;
    Record payload = load_bom_source_payload(record_text(saved_row, "source_payload_json"));
    Json list = payload.value("rows", Json::array());
    // A payload whose "rows" is not a list gives no rows, and entries that aren't objects are
    // skipped.
    if (!list.is_array()) return rows;
    for (const auto& row : list)
        if (row.is_object()) rows.push_back(row);
    return rows;
}

// Starts from an empty line, so fields of the existing one survive only where they are read from
// `old`: its ids, and the unit, weight or weight unit when nothing newer is given.
Record bulk_fabric_consumption_line_from_bom(const Record& item, const std::string& style_code,
                                             const std::string& consumption, const std::string& fabric_weight,
                                             std::size_t line_index, const std::optional<Record>& existing) {
    Record old = existing.value_or(Record::object());
    std::string item_id = record_trimmed(item, "item_id");
    std::string line_id = prod_text(old, "line_id");
    if (line_id.empty()) line_id = bulk_fabric_production_line_id(style_code, item_id);
    std::string costing_id = prod_text(old, "costing_id");
    if (costing_id.empty()) {
        std::string style = normalize_style_identifier(Json(style_code));
        std::string number = std::to_string(line_index);
        while (number.size() < 3) number = "0" + number;
        std::string tail;
        for (char c : line_id)
            if (tail.size() < 6 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
                tail += c;
        costing_id = (style.empty() ? std::string("STYLE") : style) + "-PRODUCTION-" + number + "-" + to_upper_ascii(tail);
    }
    std::string type = record_trimmed(item, "item_type");
    std::string uom = record_trimmed(item, "purchase_uom");
    if (uom.empty()) uom = record_trimmed(item, "uom");
    if (uom.empty()) uom = prod_text(old, "uom");
    // An empty new weight keeps the stored one, whereas consumption is taken as given, even when
    // empty.
    std::string weight = fabric_weight.empty() ? prod_text(old, "fabric_weight") : fabric_weight;
    Record line = Record::object();
    line["line_id"] = line_id;
    line["costing_id"] = costing_id;
    line["bom_item_id"] = item_id;
    line["bom_item_code"] = record_trimmed(item, "item_code");
    line["bom_item_name"] = record_trimmed(item, "item_name");
    line["fabric_type"] = type.empty() ? record_trimmed(item, "section") : type;
    for (const char* key : {"section", "color", "trim_size_um", "length_value", "width_value", "gsm_value", "waste_percent"})
        line[key] = record_trimmed(item, key);
    line["uom"] = uom;
    line["consumption"] = consumption;
    line["fabric_weight"] = weight;
    line["fabric_weight_uom"] = weight.empty() ? prod_text(old, "fabric_weight_uom") : std::string("KG");
    return line;
}

// Without a record, all resulting lines are additions. The item pointer of an addition must not be
// null, as it is read unchecked.
Json bulk_fabric_production_changes(const std::string& style, const std::optional<Record>& record,
                                    const std::vector<ProductionAddition>& additions) {
    std::vector<Record> stored = record ? stored_production_lines(style, *record) : std::vector<Record>{};
    // Lines as they end: the stored ones (by position) and the new ones.
    std::vector<Record> lines = stored;
    std::vector<bool> touched(lines.size(), false);
    std::map<std::string, std::size_t> by_id, by_code;
    auto index = [&](std::size_t at) {
        // emplace keeps the first entry, so when two lines carry the same item id or code, the
        // earlier line is the one updated.
        if (std::string id = prod_text(lines[at], "bom_item_id"); !id.empty()) by_id.emplace(id, at);
        if (std::string code = prod_text(lines[at], "bom_item_code"); !code.empty()) by_code.emplace(code, at);
    };
    for (std::size_t at = 0; at < lines.size(); ++at) index(at);
    for (const auto& addition : additions) {
        std::string id = record_trimmed(*addition.item, "item_id"), code = record_trimmed(*addition.item, "item_code");
        std::optional<std::size_t> found;
        // An item without an id is looked up by its code among the line item ids before the code
        // index is tried.
        if (auto it = by_id.find(id.empty() ? code : id); it != by_id.end()) found = it->second;
        if (!found)
            if (auto it = by_code.find(code); it != by_code.end()) found = it->second;
        if (found) {
            lines[*found] = bulk_fabric_consumption_line_from_bom(*addition.item, style, addition.consumption,
                                                                  addition.fabric_weight, *found + 1, lines[*found]);
            // `touched` covers stored lines only. A match on a line appended in this run needs no
            // mark, since that line is sent whole as an addition.
            if (*found < touched.size()) touched[*found] = true;
        } else {
            lines.push_back(bulk_fabric_consumption_line_from_bom(*addition.item, style, addition.consumption,
                                                                  addition.fabric_weight, lines.size() + 1, std::nullopt));
            // Indexing the new line at once lets a second addition for the same item update it
            // instead of adding another.
            index(lines.size() - 1);
        }
    }
    Json changes = Json::array();
    for (std::size_t at = 0; at < lines.size(); ++at) {
        // Stored lines keep their places and new ones follow, so the position alone tells a change
        // from an addition.
        if (at >= stored.size()) {
            changes.push_back(Json{{"version_type", "production"}, {"op", "add"}, {"line", lines[at]}});
            continue;
        }
        if (!touched[at]) continue;
        // The rebuilt line holds only its own fields: others go, each against its stored value.
        Json fields = Json::object(), base = Json::object();
        const Record& before = stored[at];
        // Values are compared as trimmed text, so a difference in outer spaces is no change. If
        // only consumption moves from "1.2" to "1.35", fields holds "1.35" and base "1.2". The
        // line id is left out because it names the line.
        for (const char* key : PRODUCTION_LINE_KEYS)
            if (std::string_view(key) != "line_id" && prod_text(before, key) != prod_text(lines[at], key)) {
                fields[key] = lines[at][key];
                base[key] = before.value(key, Json(""));
            }
        for (auto it = before.begin(); it != before.end(); ++it) {
            bool own = false;
            for (const char* key : PRODUCTION_LINE_KEYS) own = own || it.key() == key;
            // A stored null already counts as absent, so clearing it would only make an empty
            // change.
            if (!own && !it->is_null()) {
                fields[it.key()] = nullptr;
                base[it.key()] = *it;
            }
        }
        // A line rebuilt to the same values sends nothing, so repeating an import adds no changes
        // for it.
        if (fields.empty()) continue;
        changes.push_back(Json{{"version_type", "production"},
                               {"op", "change"},
                               {"line_id", prod_text(before, "line_id")},
                               {"fields", fields},
                               {"base", base}});
    }
    return changes;
}

// The base of a removal is the whole stored line, unlike a change, which carries only the fields
// it touches.
Json bulk_fabric_group_line_removals(const std::string& style, const Record& record) {
    Json changes = Json::array();
    Json versions = record.value("consumption_versions", Json::array());
    if (!versions.is_array()) return changes;
    for (const auto& version : versions) {
        if (!version.is_object() || to_lower_ascii(prod_text(version, "version_type")) != "production") continue;
        Json list = version.value("lines", Json::array());
        if (!list.is_array()) break;
        std::size_t position = 0;
        for (const auto& line : list) {
            // Lines that aren't removed are counted too, so a derived id matches the one
            // stored_production_lines gives the same line.
            ++position;
            if (!line.is_object() || !is_bom_auto_consumption_group_line(line, style)) continue;
            std::string id = prod_text(line, "line_id");
            if (id.empty()) id = store::consumption_line_stored_id(style, "production", position, line);
            changes.push_back(Json{{"version_type", "production"}, {"op", "remove"}, {"line_id", id}, {"base", line}});
        }
        // Stops after the first production version, as the change pass does.
        break;
    }
    return changes;
}

}  // namespace moravel::domain::bom
