/*
 * Turns the values a user changed on one tab of the detail window into a RecordEdits against the
 * record that tab was built from. build_tech_pack_detail_edits picks the tab's boxes, a list-entry
 * key is resolved to a path in that record, and a cell with old and new value is added when the
 * two differ. Overview boxes go through build_overview, which also derives the combined season
 * texts. Paths hold list positions while cells are gathered, and name_entries_by_identity swaps
 * the positions for entry identities, so that step has to come last.
 */
#include "domain/techpack/detail_patch.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/common/collections.h"
#include "domain/techpack/pom_edits.h"

#include <algorithm>

namespace moravel::domain::techpack {

namespace {

std::vector<std::string> split_key(const std::string& key) { return split_tech_pack_detail_key(key); }
std::optional<std::size_t> patch_position_of(std::string_view text) { return tech_pack_detail_key_position(text); }

// False for an empty text, since std::all_of alone would be true there and std::stoll in
// cell_value would then throw.
bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The map entry at list[position] of `record`, or null.
const Json* entry_at(const Json& record, const char* list, std::size_t position) {
    // The checks run from the outside in, so a missing list, a list of another type, a position
    // past the end or an entry that is no map gives null instead of an exception.
    if (!record.is_object()) return nullptr;
    auto it = record.find(list);
    if (it == record.end() || !it->is_array() || position >= it->size()) return nullptr;
    const Json& entry = (*it)[position];
    return entry.is_object() ? &entry : nullptr;
}

// Maps the first segment of a key to the list it edits. Null means the group is no structured
// list; tech_pack_detail_cell_path then gives no path and the cell is skipped.
const char* structured_list(const std::string& group) {
    if (group == "construction") return "construction_data";
    if (group == "stitching") return "stitching_data";
    if (group == "intent") return "design_intent_data";
    if (group == "attachment") return "attachments_data";
    return nullptr;
}

// A missing key, a map or a list reads as an empty text, so callers can fall back with a plain
// empty() test.
std::string patch_text(const Json& map, const char* key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    if (it == map.end() || it->is_structured()) return {};
    return trim(json_text(*it));
}

// "group::position::field" with the field the rest of the key.
struct StructuredKey {
    std::string group;
    std::optional<std::size_t> position;
    std::string field;
};
// Cuts at the first two separators only, so the field may itself hold "::": "stitching::3::a::b"
// gives group "stitching", position 3 and field "a::b". A segment that is no number still gives a
// result, with an empty position, so callers that index a list must test it.
std::optional<StructuredKey> parse_structured(const std::string& key) {
    std::size_t first = key.find("::");
    if (first == std::string::npos) return std::nullopt;
    std::size_t second = key.find("::", first + 2);
    if (second == std::string::npos) return std::nullopt;
    return StructuredKey{key.substr(0, first), patch_position_of(key.substr(first + 2, second - first - 2)),
                         key.substr(second + 2)};
}

// The new value takes the stored type, so that an unchanged page number compares equal: "012"
// becomes the number 12, while "12a" stays text. The limit of 15 digits keeps std::stoll within
// range; longer digit runs stay text.
Json cell_value(const std::string& field, const std::string& text) {
    if (text.empty()) return Json();  // an emptied value leaves the entry
    if (field == "page_number" && all_digits(text) && text.size() <= 15) return Json(std::stoll(text));
    return Json(text);
}

// "request_no" -> "Request No": a field as the user reads it in a conflict.
std::string patch_field_label(const std::string& key) {
    std::string label;
    bool start = true;
    for (char c : key) {
        if (c == '_') {
            label += ' ';
            start = true;
            continue;
        }
        // Only ASCII letters at the start of a word are raised; other bytes pass through, so UTF-8
        // text is not broken.
        label += start && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        start = false;
    }
    return label;
}

// The entry's plain values as the window saw them: its identity for a list without ids.
std::vector<std::string> plain_keys_of(const Json& entry) {
    std::vector<std::string> keys;
    if (entry.is_object())
        for (auto it = entry.begin(); it != entry.end(); ++it)
            if (!it->is_structured()) keys.push_back(it.key());
    return keys;
}

// Each list position of the cells' paths replaced by the entry's identity in
// `base`: its id, else its plain values that no cell of this save changes
// (with the position to tell equal entries apart).
void name_entries_by_identity(RecordEdits& edits, const Record& base) {
    // A copy of the paths as they stand before any is rewritten. The loop below replaces paths in
    // edits.cells one by one, and comparing against rewritten ones would no longer find cells of
    // the same entry.
    std::vector<Json> positional;
    for (const auto& cell : edits.cells) positional.push_back(cell.path);
    for (std::size_t c = 0; c < edits.cells.size(); ++c) {
        const Json& path = positional[c];
        Json out = Json::array();
        const Json* node = &base;
        for (std::size_t i = 0; i < path.size(); ++i) {
            const Json& step = path[i];
            const Json* next = nullptr;
            if (step.is_string()) {
                out.push_back(step);
                if (node && node->is_object())
                    if (auto it = node->find(step.get<std::string>()); it != node->end()) next = &*it;
            } else if (!step.is_number_unsigned() || !node || !node->is_array() || step.get<std::size_t>() >= node->size()) {
                // Without a list entry to look up in `base`, the step is kept as it is. Once a key
                // is missing, node is null and the later steps pass through here or as plain keys.
                out.push_back(step);
            } else {
                const std::size_t at = step.get<std::size_t>();
                const Json& entry = (*node)[at];
                std::vector<std::string> keys = plain_keys_of(entry);
                // Keys edited in this save under the same entry do not name it.
                for (const Json& other : positional) {
                    // Only a path that goes on with a key below this entry can name an edited
                    // field; a shorter path has no step i + 1 to read.
                    if (other.size() <= i + 1 || !other[i + 1].is_string()) continue;
                    bool same_entry = true;
                    for (std::size_t j = 0; j <= i && same_entry; ++j) same_entry = other[j] == path[j];
                    if (!same_entry) continue;
                    // An edited field differs between the old and the new entry, so it cannot
                    // identify it. For an entry with "operation" and "remark" where this save
                    // changes "remark", the keys shrink to "operation".
                    keys.erase(std::remove(keys.begin(), keys.end(), other[i + 1].get<std::string>()), keys.end());
                }
                // Called with the position in `base`, so the entry is described by the values the
                // tab loaded, not by the new ones.
                out.push_back(record_entry_step(*node, at, keys));
                next = &entry;
            }
            node = next;
        }
        edits.cells[c].path = std::move(out);
    }
}

// Adds one list-entry cell. It skips an unchanged text, a key without an existing entry, and a
// value equal to the stored one. Clearing a field that is absent in `base` adds nothing either,
// because both sides are null.
void patch_add_cell(RecordEdits& edits, const Record& base, const DetailCellText& cell) {
    if (!cell.changed()) return;
    std::optional<Json> path = tech_pack_detail_cell_path(cell.key, base);
    if (!path) return;
    const std::string field = path->back().is_string() ? path->back().get<std::string>() : std::string();
    Json value = cell_value(field, trim(cell.text));
    Json stored = tech_pack_detail_value_at(base, *path);
    if (stored == value) return;
    edits.cells.push_back(CellEdit{*path, std::move(stored), std::move(value), patch_field_label(field)});
}

// A top-level or overview value the window edits, as a cell with the value it loaded.
void add_field_cell(RecordEdits& edits, const Record& base, Json path, Json value, const std::string& label) {
    // Read before `path` is moved into the new cell. An absent value is null, which differs from
    // an empty text, so clearing a box whose key is absent still makes a cell.
    Json stored = tech_pack_detail_value_at(base, path);
    for (auto& cell : edits.cells)
        if (cell.path == path) {
            // The stored value of the first cell stays, since both boxes were loaded from the same
            // place. This runs before the comparison with the stored value, so a later box can
            // replace an earlier one with any text.
            cell.value = std::move(value);  // two boxes of one value: the last one counts
            return;
        }
    if (stored == value) return;
    edits.cells.push_back(CellEdit{std::move(path), std::move(stored), std::move(value), label});
}

void build_overview(RecordEdits& edits, const Record& base, const DetailChangeInput& input) {
    Json& changes = edits.changes;
    const Json stored_overview =
        base.contains("overview_data") && base["overview_data"].is_object() ? base["overview_data"] : Json::object();
    const std::string style_code = patch_text(base, "style_code");
    Json overview = Json::object();
    bool season_changed = false;
    std::string season_row_year;
    for (const DetailCellText& cell : input.field_vars) {
        // The style code is not edited here; it serves below as an input to the lead style and the
        // style identity.
        if (cell.key == "style_code" || !cell.changed()) continue;
        const std::string value = trim(cell.text);
        if (cell.key == "style_name") {
            changes["style_name"] = value;
        } else if (cell.key == "season") {
            // The season box may carry a year with it, and the stored year goes in as the second
            // argument. The year is written only when one comes back, so an empty result does not
            // wipe the stored year.
            auto [season, year] = data::split_season_display(value, patch_text(stored_overview, "season_year"));
            changes["season"] = season;
            overview["season"] = season;
            season_row_year = year;
            if (!year.empty()) {
                changes["season_year"] = year;
                overview["season_year"] = year;
            }
            season_changed = true;
        } else if (cell.key == "season_year") {
            std::string year = data::normalize_season_year(value);
            // An emptied or unreadable year box falls back on the year taken from the season box,
            // provided that box came earlier in field_vars. When both boxes give a year, the later
            // one in the list counts.
            if (year.empty()) year = season_row_year;
            changes["season_year"] = year;
            overview["season_year"] = year;
            season_changed = true;
        } else if (cell.key == "brand") {
            changes["collection"] = value;
            overview["brand"] = value;
        } else if (cell.key == "status") {
            changes["production_status"] = value;
            overview["status"] = value;
        } else if (cell.key == "lead_style_no") {
            overview["lead_style_no"] = tech_pack_lead_style_value(value, style_code);
        } else {
            overview[cell.key] = value;
        }
    }
    if (season_changed) {
        // Looks first at the values of this save, then at the stored overview, then at the top
        // level of the record. A season cleared in this save stays empty here, because the key is
        // present in `overview`.
        auto pick = [&](const char* key) {
            if (overview.contains(key)) return overview[key].get<std::string>();
            std::string stored = patch_text(stored_overview, key);
            return stored.empty() ? patch_text(base, key) : stored;
        };
        const std::string season = pick("season");
        const std::string year = pick("season_year");
        // Both derived texts are rebuilt from season and year together, even if one box changed;
        // otherwise they would still show the old half.
        overview["season_display"] = data::build_season_display(season, year);
        overview["style_identity"] = data::build_style_identity(style_code, season, year);
    }
    for (const DetailCellText& cell : input.text_widgets) {
        if (!cell.changed()) continue;
        const std::string value = trim(cell.text);
        if (cell.key == "design_details") {
            // One text box feeds three places: two top-level notes and the overview map. They have
            // to be written together to stay equal.
            changes["overview_notes"] = value;
            changes["instructions_notes"] = value;
            overview["design_details"] = value;
        } else {
            overview[cell.key] = value;
        }
    }
    // Every edited value travels with the value the tab loaded; a record
    // without an overview map yet gets it whole (nothing stored to lose there).
    const bool has_overview = base.contains("overview_data") && base["overview_data"].is_object();
    for (auto it = overview.begin(); it != overview.end(); ++it) {
        if (!has_overview) break;
        add_field_cell(edits, base, Json::array({"overview_data", it.key()}), it.value(), patch_field_label(it.key()));
    }
    // A cell edit needs a map to reach into. Without one in `base`, the collected keys go in as a
    // single plain change.
    if (!has_overview && !overview.empty()) changes["overview_data"] = std::move(overview);
    if (input.cover && input.cover->changed()) {
        const std::string cover = trim(input.cover->text);
        // An emptied cover changes nothing: neither the image path nor the previews are touched.
        if (!cover.empty()) {
            std::vector<std::string> others = input.preview_images;
            // The stored previews are used when the window passes none, so changing the cover does
            // not drop them.
            if (others.empty() && base.contains("preview_images") && base["preview_images"].is_array())
                for (const Json& entry : base["preview_images"])
                    if (!entry.is_structured()) others.push_back(json_text(entry));
            Json previews = Json::array({cover});
            for (const std::string& entry : others) {
                std::string path = trim(entry);
                // The cover goes first and is left out of the rest. With cover "b.png" and images
                // "a.png", "b.png", "c.png" the list becomes "b.png", "a.png", "c.png".
                if (!path.empty() && path != cover) previews.push_back(path);
            }
            changes["image_path"] = cover;
            changes["preview_images"] = std::move(previews);
        }
    }
    // Top-level values as cells too; only the time stamp stays a plain change.
    Json plain = Json::object();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.key() == "last_updated" || it.key() == "overview_data") {
            plain[it.key()] = it.value();
            continue;
        }
        add_field_cell(edits, base, Json::array({it.key()}), it.value(), patch_field_label(it.key()));
    }
    // Assigned after the loop, because `changes` is the map being walked and `it` would not
    // survive its replacement.
    changes = std::move(plain);
}

}  // namespace

// Empty segments are kept, so positions in the result match the key: "a::::b" gives "a", "" and
// "b". An empty key gives one empty segment, never an empty list.
std::vector<std::string> split_tech_pack_detail_key(const std::string& key) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = key.find("::", start);
        parts.push_back(key.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 2;
    }
    return parts;
}

std::optional<std::size_t> tech_pack_detail_key_position(std::string_view text) {
    // Nine digits at most, so the value stays below 1,000,000,000 and cannot overflow even a
    // 32-bit size_t.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::size_t(c - '0');
    }
    return value;
}

// Spaces at either end do not count as a change, which matches the trimmed text that is later
// stored.
bool DetailCellText::changed() const { return trim(text) != trim(initial); }

std::optional<Json> tech_pack_detail_cell_path(const std::string& key, const Record& base) {
    const std::vector<std::string> parts = split_key(key);
    if (parts.empty()) return std::nullopt;
    if (parts[0] == "bom") {
        if (parts.size() < 4) return std::nullopt;
        auto s = patch_position_of(parts[1]);
        auto i = patch_position_of(parts[2]);
        if (!s || !i) return std::nullopt;
        const Json* section = entry_at(base, "bom_data", *s);
        // Both levels must exist in `base`; otherwise the cell would point at a section or item
        // the tab was not built from.
        if (!section || !entry_at(*section, "items", *i)) return std::nullopt;
        Json path = Json::array({"bom_data", *s, "items", *i});
        // "bom::0::2::display::fabric" gives bom_data, 0, items, 2, display_overrides, fabric. The
        // overrides map itself need not exist yet: the stored value then reads as null.
        if (parts[3] == "display" && parts.size() >= 5 && !parts[4].empty()) {
            path.push_back("display_overrides");
            path.push_back(parts[4]);
            return path;
        }
        if (parts[3] == "color" && parts.size() >= 6 && !parts[4].empty() && !parts[5].empty()) {
            path.push_back("colorway_overrides");
            path.push_back(parts[4]);
            path.push_back(parts[5]);
            return path;
        }
        return std::nullopt;
    }
    const char* list = structured_list(parts[0]);
    if (!list) return std::nullopt;
    std::optional<StructuredKey> parsed = parse_structured(key);
    if (!parsed || !parsed->position || parsed->field.empty()) return std::nullopt;
    if (!entry_at(base, list, *parsed->position)) return std::nullopt;
    return Json::array({list, *parsed->position, parsed->field});
}

Json tech_pack_detail_value_at(const Record& record, const Json& path) {
    const Json* at = &record;
    for (const Json& step : path) {
        // A string step fits only a map and an unsigned number only a list. Any mismatch gives
        // null, the same answer as a stored null, so callers cannot tell the two apart.
        if (step.is_string() && at->is_object()) {
            auto it = at->find(step.get<std::string>());
            if (it == at->end()) return Json();
            at = &*it;
        } else if (step.is_number_unsigned() && at->is_array() && step.get<std::size_t>() < at->size()) {
            at = &(*at)[step.get<std::size_t>()];
        } else {
            return Json();
        }
    }
    return *at;
}

std::string tech_pack_lead_style_value(const std::string& text, const std::string& own_style_code) {
    const std::string typed = trim(text);
    const std::string code = normalize_style_identifier(typed);
    // The typed code and the style's own code are compared in normalised form, so spellings that
    // normalise alike count as the same style. The test on `code` keeps two empty codes from
    // matching, which would turn an empty box into "Lead".
    if (to_lower_ascii(typed) == "lead" || (!code.empty() && code == normalize_style_identifier(own_style_code)))
        return "Lead";
    return code.empty() ? typed : code;
}

bool tech_pack_detail_key_belongs_to_tab(const std::string& tab, const std::string& key) {
    auto starts = [&](std::string_view prefix) { return key.rfind(prefix, 0) == 0; };
    if (tab == "constructions") return starts("construction::");
    if (tab == "pom") return starts("pom::") || starts("pomrow::") || starts("pomsub::");
    if (tab == "stitching") return starts("stitching::");
    if (tab == "instructions") {
        if (starts("intent::") || starts("attachment::")) return true;
        auto parsed = parse_structured(key);
        return parsed && parsed->group == "record" && parsed->field == "instructions_notes";
    }
    // The notes may come from two boxes, record::0 and record::1. Both end up at the same path,
    // where add_field_cell lets the later changed one count.
    if (tab == "more")
        return key == "record::0::production_status" || key == "record::0::quality_status" ||
               key == "record::0::overview_notes" || key == "record::1::overview_notes";
    return false;
}

RecordEdits build_tech_pack_detail_edits(const Record& base, const DetailChangeInput& input) {
    RecordEdits edits;
    // Returns before the time stamp is set, so this tab yields an empty change set.
    if (input.tab == "attachments") return edits;
    edits.changes["last_updated"] = input.now;
    const std::string& tab = input.tab;
    if (tab == "overview") {
        build_overview(edits, base, input);
    } else if (tab == "bom") {
        for (const DetailCellText& cell : input.bom_widgets) patch_add_cell(edits, base, cell);
    } else if (tab == "constructions" || tab == "stitching" || tab == "instructions") {
        for (const DetailCellText& cell : input.structured_widgets) {
            if (!tech_pack_detail_key_belongs_to_tab(tab, cell.key)) continue;
            // A "record::" key names a top-level value, not a list entry, and
            // tech_pack_detail_cell_path would give no path for it.
            if (cell.key.rfind("record::", 0) == 0) {
                if (cell.changed())
                    add_field_cell(edits, base, Json::array({"instructions_notes"}), trim(cell.text), "Instructions Notes");
                continue;
            }
            patch_add_cell(edits, base, cell);
        }
    } else if (tab == "pom") {
        add_tech_pack_pom_edits(edits, base, input.structured_widgets);
    } else if (tab == "more") {
        for (const DetailCellText& cell : input.structured_widgets) {
            if (!tech_pack_detail_key_belongs_to_tab(tab, cell.key) || !cell.changed()) continue;
            // The last segment is the record's own key: "record::1::overview_notes" gives
            // "overview_notes". The tab test above limits which keys get this far.
            const std::string key = split_key(cell.key).back();
            add_field_cell(edits, base, Json::array({key}), trim(cell.text), patch_field_label(key));
        }
    }
    // Runs after the cells are gathered, because add_field_cell compares paths and needs them in
    // their plain form.
    name_entries_by_identity(edits, base);
    return edits;
}

}  // namespace moravel::domain::techpack
