/*
 * Applies edits to shared tech-pack data on top of what is stored now, so that one user's save
 * does not wipe another's. Consumption line edits carry the values the editor started from.
 * apply_consumption_line_changes compares these with the stored lines on a working copy and either
 * writes the copy back to the record or throws one RecordEditConflict holding every clash it met.
 * The single-style and batch functions wrap it in a transaction that reads, merges and saves the
 * record. POM translations take a simpler path: keys are normalised on both sides and new entries
 * overwrite stored ones.
 */
#include "store/tech_pack_merge.h"

#include "core/charset.h"
#include "core/ids.h"
#include "core/record_edits.h"
#include "core/style_code.h"
#include "core/text.h"
#include "store/app_settings.h"
#include "store/tech_packs.h"

#include <algorithm>
#include <set>

namespace moravel::store {

namespace {

// A missing key, and a map that is not an object, both read as empty text. The comparisons below
// rely on this: an absent field and a blank one count as equal.
std::string field(const Json& map, const std::string& key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it == map.end() ? std::string() : trim(json_text(*it));
}

// The match is exact, so callers pass the type already in lower case. The result points into the
// constant table and is null for an unknown type.
const ConsumptionVersionTemplate* find_template(const std::string& type) {
    for (const auto& entry : TECH_PACK_CONSUMPTION_VERSION_TEMPLATES)
        if (type == entry.version_type) return &entry;
    return nullptr;
}

std::string version_type_of(const Json& version) { return to_lower_ascii(field(version, "version_type")); }

// The stored version of a type (the last entry of it, as readers take it),
// added with its template's name when there is none.
Json& version_of(Json& versions, const std::string& type) {
    // The reference returned points into `versions`, so it holds only until another version is
    // appended. The caller fetches it anew for each change.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it)
        if (it->is_object() && version_type_of(*it) == type) {
            // A version whose lines are missing or not a list gets an empty list, so callers can
            // append and iterate without checking.
            if (!(*it)["lines"].is_array()) (*it)["lines"] = Json::array();
            return *it;
        }
    const auto* entry = find_template(type);
    versions.push_back(Json{{"version_id", type},
                            {"version_type", type},
                            {"version_name", entry ? entry->version_name : type},
                            {"lines", Json::array()}});
    return versions.back();
}

Json* line_by_id(Json& lines, const std::string& id) {
    for (auto& line : lines)
        if (line.is_object() && field(line, "line_id") == id) return &line;
    return nullptr;
}

std::string line_label(const Json& line, const std::string& id, const std::string& type) {
    // The label names the line in a conflict: costing_id first, then bom_item_code, then the bare
    // id. A booking line without costing_id but with bom_item_code "F-01" reads "Booking F-01".
    std::string label = field(line, "costing_id");
    if (label.empty()) label = field(line, "bom_item_code");
    if (label.empty()) label = id;
    const auto* entry = find_template(type);
    return std::string(entry ? entry->version_name : type.c_str()) + " " + label;
}

// Expects an object. Only string values are trimmed; numbers, lists and nested objects keep their
// type.
Record trimmed_line(const Json& line) {
    Record out = Record::object();
    for (auto it = line.begin(); it != line.end(); ++it) out[it.key()] = it->is_string() ? Json(trim(json_text(*it))) : *it;
    return out;
}

// The damaged form of a typographic quote: its UTF-8 bytes read as Windows-1252 three times over.
const std::vector<std::pair<std::string, std::string>>& damaged_quote_forms() {
    // Built once, on first use, by damaging each quote mark in the same way: every pass takes the
    // UTF-8 bytes of the text as single characters, so the text grows with each pass.
    static const std::vector<std::pair<std::string, std::string>> forms = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (auto [mark, plain] : {std::pair{"\u201C", "\""}, std::pair{"\u201D", "\""}, std::pair{"\u2018", "'"},
                                   std::pair{"\u2019", "'"}}) {
            std::string text = mark;
            for (int pass = 0; pass < 3; ++pass) text = decode_to_utf8(text, "windows-1252");
            out.emplace_back(text, plain);
        }
        return out;
    }();
    return forms;
}

// Two lines hold the same texts in every field but their id.
bool same_line(const Json& a, const Json& b) {
    if (!a.is_object() || !b.is_object()) return false;
    // Both sides are walked so that a field held by only one line is also compared; it differs
    // only when its text is not blank. Values are compared as trimmed text, so the number 5 and
    // the string "5" should not be relied on to count as a change.
    for (const Json* side : {&a, &b})
        for (auto it = side->begin(); it != side->end(); ++it)
            if (it.key() != "line_id" && field(a, it.key()) != field(b, it.key())) return false;
    return true;
}

// The same lines by id and content, in any order.
bool same_lines(const Json& stored, const Json& seen) {
    // The size check comes first because the loop below only looks for the seen lines among the
    // stored ones; without it, an extra stored line would go unnoticed.
    if (!stored.is_array() || !seen.is_array() || stored.size() != seen.size()) return false;
    for (const auto& line : seen) {
        bool found = false;
        for (const auto& other : stored)
            if (field(other, "line_id") == field(line, "line_id") && same_line(other, line)) found = true;
        if (!found) return false;
    }
    return true;
}

// An automatic group line of the BOM consumption rule (its payload's source says so).
bool is_group_line(const Json& line) {
    if (!line.is_object()) return false;
    auto it = line.find("source_payload_json");
    if (it == line.end()) return false;
    // The payload may be stored as JSON text or as an object. Parsing is set not to throw: broken
    // text gives a discarded value, which is no object, so the line counts as an ordinary one.
    Json payload = it->is_string() ? Json::parse(it->get<std::string>(), nullptr, false) : *it;
    if (!payload.is_object()) return false;
    std::string source = field(payload, "source");
    return source == "bom-approved-consumption-group-v1" || source == "bulk-trims-group-v1";
}

}  // namespace

std::string consumption_line_stored_id(const std::string& style_code, const std::string& version_type,
                                       std::size_t position, const Json& line) {
    // The id is left out of the hashed content, so a line with a blank line_id and one with no
    // line_id at all get the same id.
    Json content = line.is_object() ? line : Json::object();
    content.erase("line_id");
    // Position is part of the seed, so two lines of identical content in one version still get
    // different ids. The style code and type are normalised first, so their spelling does not
    // alter the id.
    std::string seed = normalize_style_identifier(Json(style_code)) + "\n" + to_lower_ascii(trim(version_type)) + "\n" +
                       std::to_string(position) + "\n" + dump_json(content);
    return sha1_hex(seed).substr(0, 32);
}

void apply_consumption_line_changes(Record& record, const std::string& style_code, const Json& changes) {
    // Works on a copy of the versions. The record is assigned only at the very end, so it keeps
    // its old versions whenever something throws on the way.
    Json versions = record.contains("consumption_versions") && record["consumption_versions"].is_array()
                        ? record["consumption_versions"]
                        : Json::array();
    // Lines stored without an id get theirs now, once.
    for (auto& version : versions) {
        if (!version.is_object() || !version.contains("lines") || !version["lines"].is_array()) continue;
        std::string type = version_type_of(version);
        // Positions start at 1 and count every entry, including lines that already have an id.
        // This numbering must run before the changes are applied: a removed or replaced line would
        // shift those after it and give them other ids.
        std::size_t position = 0;
        for (auto& line : version["lines"]) {
            ++position;
            if (line.is_object() && field(line, "line_id").empty())
                line["line_id"] = consumption_line_stored_id(style_code, type, position, line);
        }
    }
    std::vector<EditConflict> conflicts;
    // Collects a clash instead of throwing, so that the user gets all of them at once. The path
    // leads to the version by its type and then to the line by `step`; a null step leaves it at
    // the whole list, as for group lines.
    auto conflict = [&](const std::string& type, Json step, std::string label, Json base, Json stored, Json mine) {
        Json path = Json::array({"consumption_versions", Json{{"match", {{"version_type", type}}}}, "lines"});
        if (!step.is_null()) path.push_back(std::move(step));
        conflicts.push_back(EditConflict{std::move(path), std::move(label), std::move(base), std::move(stored), std::move(mine)});
    };
    // Changes run in the order given on the same working copy, so a later one sees the effect of
    // those before it.
    for (const auto& change : changes) {
        if (!change.is_object()) continue;
        std::string type = to_lower_ascii(field(change, "version_type"));
        // Checked before version_of, which would otherwise append a version of any type it is
        // asked for.
        if (!find_template(type)) throw AppError("Unknown consumption version: " + type);
        Json& lines = version_of(versions, type)["lines"];
        std::string op = to_lower_ascii(field(change, "op"));
        if (op == "add") {
            if (!change.contains("line") || !change["line"].is_object()) throw AppError("An added line is required.");
            Record line = trimmed_line(change["line"]);
            std::string id = field(line, "line_id");
            if (id.empty()) line["line_id"] = id = new_hex_id();
            // Adding a line whose id is already stored is skipped when the content is identical,
            // so a repeated add does not double the line. Different content under the same id is a
            // conflict with no base.
            if (Json* stored = line_by_id(lines, id)) {
                if (*stored != line) conflict(type, Json{{"id", id}}, line_label(*stored, id, type), Json(), *stored, line);
                continue;
            }
            lines.push_back(line);
        } else if (op == "change") {
            std::string id = field(change, "line_id");
            Json* stored = id.empty() ? nullptr : line_by_id(lines, id);
            Json fields = change.contains("fields") && change["fields"].is_object() ? change["fields"] : Json::object();
            Json base = change.contains("base") && change["base"].is_object() ? change["base"] : Json::object();
            // A change to a line that is gone, or one sent without an id, is a conflict rather
            // than a new line. The label then comes from the base, as there is no stored line to
            // name.
            if (!stored) {
                conflict(type, Json{{"id", id}}, line_label(base, id, type), base, Json(), fields);
                continue;
            }
            Json moved = Json::object();
            for (auto it = fields.begin(); it != fields.end(); ++it) {
                if (it.key() == "line_id") continue;
                std::string now = field(*stored, it.key());
                // A field clashes only if its stored text differs from both the base and the new
                // value. With base "1.2" and new "1.4", a stored "1.3" clashes; a stored "1.2" was
                // not touched, and a stored "1.4" already has the wanted value. Fields the editor
                // did not send are not checked.
                if (now != field(base, it.key()) && now != trim(json_text(*it))) moved[it.key()] = (*stored)[it.key()];
            }
            // One clashing field holds back the whole change, so a line is never updated in part.
            if (!moved.empty()) {
                conflict(type, Json{{"id", id}}, line_label(*stored, id, type), base, moved, fields);
                continue;
            }
            for (auto it = fields.begin(); it != fields.end(); ++it)
                if (it.key() != "line_id") (*stored)[it.key()] = it->is_string() ? Json(trim(json_text(*it))) : *it;
        } else if (op == "remove") {
            // The line as the editor saw it: one changed meanwhile is not removed.
            std::string id = field(change, "line_id");
            // Without the base there is no telling whether the line was edited since, so the
            // request is refused, even if the line is already gone.
            if (!change.contains("base") || !change["base"].is_object())
                throw AppError("A removed consumption line needs the line as it was seen.");
            const Json& base = change["base"];
            Json* stored = id.empty() ? nullptr : line_by_id(lines, id);
            if (!stored) continue;  // already removed
            if (!same_line(*stored, base)) {
                conflict(type, Json{{"id", id}}, line_label(*stored, id, type), base, *stored, Json());
                continue;
            }
            auto end = std::remove_if(lines.begin(), lines.end(),
                                      [&](const Json& line) { return line.is_object() && field(line, "line_id") == id; });
            lines.erase(end, lines.end());
        } else if (op == "replace_group_lines") {
            // The automatic group lines of a version are one rule's output: replaced as a set.
            if (!change.contains("base") || !change["base"].is_array() || !change.contains("lines") ||
                !change["lines"].is_array())
                throw AppError("A replacement of group lines needs the lines as they were seen and the new lines.");
            // The new lines are checked and given ids before anything stored is touched. A line
            // that is not a group line is refused, since the next replacement would not find it
            // again.
            Json added = Json::array();
            for (const auto& line : change["lines"]) {
                if (!line.is_object() || !is_group_line(line)) throw AppError("Only group lines replace group lines.");
                Record copy = trimmed_line(line);
                if (field(copy, "line_id").empty()) copy["line_id"] = new_hex_id();
                added.push_back(std::move(copy));
            }
            Json stored_group = Json::array();
            for (const auto& line : lines)
                if (is_group_line(line)) stored_group.push_back(line);
            // Passes when the stored group is still what the editor saw, or already equals the new
            // set, as after a repeated request. The second case needs lines sent with their own
            // ids, because an id made just above matches nothing stored.
            if (!same_lines(stored_group, change["base"]) && !same_lines(stored_group, added)) {
                const auto* entry = find_template(type);
                conflict(type, Json(), std::string(entry ? entry->version_name : type.c_str()) + " group lines",
                         change["base"], stored_group, added);
                continue;
            }
            // The new set goes where the first old group line stood and the other old ones drop
            // out: A, g1, B, g2 with new n1, n2 becomes A, n1, n2, B. Ordinary lines keep their
            // order.
            Json kept = Json::array();
            bool placed = false;
            for (auto& line : lines) {
                if (!is_group_line(line)) {
                    kept.push_back(std::move(line));
                    continue;
                }
                if (!placed)
                    for (const auto& line_added : added) kept.push_back(line_added);
                placed = true;
            }
            // With no group line stored there is no place to reuse, so the new ones go to the end.
            if (!placed)
                for (const auto& line_added : added) kept.push_back(line_added);
            lines = std::move(kept);
        } else {
            throw AppError("Unknown consumption line change: " + op);
        }
    }
    // Must stay ahead of the assignment below: the working copy may already hold the changes that
    // did not clash, and none of them may reach the record.
    if (!conflicts.empty()) throw RecordEditConflict(std::move(conflicts));
    record["consumption_versions"] = std::move(versions);
}

std::optional<Record> merge_tech_pack_consumption_lines(const std::filesystem::path& db_path, const Json& style,
                                                        const Json& changes) {
    std::string code = normalize_style_identifier(style);
    if (code.empty() || !changes.is_array()) return std::nullopt;
    return with_record_transaction(db_path, "tech_pack_records", code, [&](Connection& conn) {
        // A style without a record yet starts from one holding just its code, so its first lines
        // can be merged like any others.
        Record record = get_tech_pack_record(conn, code).value_or(Record{{"style_code", code}});
        try {
            apply_consumption_line_changes(record, code, changes);
        } catch (const RecordEditConflict& conflict) {
            // The record as stored goes with the conflict: the window reloads from it.
            if (!conflict.stored().is_null()) throw;
            throw RecordEditConflict(conflict.conflicts(), get_tech_pack_record(conn, code).value_or(Record::object()));
        }
        return save_tech_pack_record(conn, record);
    });
}

std::vector<ConsumptionLinesOutcome> merge_tech_pack_consumption_lines_batch(const std::filesystem::path& db_path,
                                                                            const Json& entries) {
    // The list keeps the order given, and a style named twice stays in it twice; the set holds
    // each code once, sorted, for locking.
    std::vector<std::pair<std::string, Json>> styles;
    std::set<std::string> keys;
    if (entries.is_array())
        for (const auto& entry : entries) {
            if (!entry.is_object()) continue;
            std::string code = normalize_style_identifier(entry.value("style_code", Json()));
            Json changes = entry.value("changes", Json());
            if (code.empty() || !changes.is_array()) continue;
            keys.insert(code);
            styles.emplace_back(code, std::move(changes));
        }
    if (styles.empty()) return {};
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        // Locks in key order, so two batches of crossing styles never wait on each other in a ring.
        for (const auto& key : keys) conn.lock_key("tech_pack_records", key);
        std::vector<ConsumptionLinesOutcome> outcomes;
        for (const auto& [code, changes] : styles) {
            ConsumptionLinesOutcome outcome;
            outcome.style_code = code;
            // Read anew for each entry and after the locks are taken, so the merge does not start
            // from a copy another batch may have replaced.
            Record record = get_tech_pack_record(conn, code).value_or(Record{{"style_code", code}});
            try {
                apply_consumption_line_changes(record, code, changes);
                outcome.stored = save_tech_pack_record(conn, record);
            } catch (const RecordEditConflict& conflict) {
                outcome.conflict = conflict.what();
            }
            outcomes.push_back(std::move(outcome));
        }
        return outcomes;
    });
}

std::string normalize_tech_pack_pom_translation_key(const Json& value) {
    std::string text = replace_all(replace_all(json_text(value), "\r", " "), "\n", " ");
    text = trim(text);
    if (text.empty()) return {};
    // Must come before upper-casing, because the damaged forms contain lower-case letters and
    // would no longer match. Intact typographic quotes are not replaced here.
    for (const auto& [damaged, plain] : damaged_quote_forms()) text = replace_all(text, damaged, plain);
    // Collapsing also removes the double blank left by a Windows line break: "Waist\r\nwidth"
    // becomes "WAIST WIDTH".
    return to_upper_text(collapse_whitespace(text));
}

Record normalize_tech_pack_pom_translations(const Json& payload) {
    Record map = Record::object();
    if (!payload.is_object()) return map;
    for (auto it = payload.begin(); it != payload.end(); ++it) {
        // Different spellings can normalise to one key; the entry met last then wins. Only the
        // "vi" text of an entry is carried over.
        std::string key = normalize_tech_pack_pom_translation_key(it.key());
        if (key.empty() || !it.value().is_object()) continue;
        std::string vi = trim(json_text(it.value().value("vi", Json())));
        if (vi.empty()) continue;
        map[key] = Record{{"vi", vi}};
    }
    return map;
}

Record merge_tech_pack_pom_translations(const std::filesystem::path& db_path, const Json& entries) {
    // Entries with blank text are dropped here, so sending a blank does not delete a stored
    // translation.
    Record additions = normalize_tech_pack_pom_translations(entries);
    return with_record_transaction(db_path, "app_settings", POM_TRANSLATIONS_KEY, [&](Connection& conn) {
        auto row = conn.execute("SELECT value_json FROM app_settings WHERE setting_key = ?", {POM_TRANSLATIONS_KEY})
                       .fetchone();
        Json stored = Json::object();
        if (row) {
            // Unreadable text gives a discarded value, which is neither null nor an object, and so
            // ends in the error below. A stored JSON null counts as an empty map.
            stored = Json::parse(row->text("value_json"), nullptr, false);
            if (stored.is_null()) stored = Json::object();
            if (!stored.is_object())
                throw AppError("The stored POM translations cannot be read; nothing was saved.");
        }
        // Stored keys are normalised too, so that an addition replaces an entry saved under
        // another spelling instead of standing beside it.
        Record merged = normalize_tech_pack_pom_translations(stored);
        for (auto it = additions.begin(); it != additions.end(); ++it) merged[it.key()] = it.value();
        // With nothing to add the setting is not written, though the map returned is still the
        // normalised one.
        if (!additions.empty()) set_app_setting(conn, POM_TRANSLATIONS_KEY, merged);
        return merged;
    });
}

}  // namespace moravel::store
