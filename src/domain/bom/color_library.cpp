/*
 * Keeps a library of colour codes and garment sizes: it normalises stored payloads, fills blank
 * codes on BOM items, merges user edits and learns from approved orders. Colours are matched by an
 * upper-case key and codes are padded to a common form, so lookups and comparisons rely on both
 * having gone through the normalisers here. Edits travel as a list of changes computed against the
 * state a user loaded; applying them to the stored state uses the old code in each change to
 * detect clashes. Learning adds colours and sizes and fills blank codes, but leaves existing codes
 * alone.
 */
#include "domain/bom/color_library.h"

#include "core/display.h"
#include "core/record_edits.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/record.h"
#include "domain/bom/units.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace moravel::domain::bom {

// "Navy  Blue" and "NAVY BLUE" give the same key. Library entries and lookups must both use it, or
// a colour will not be found.
std::string normalize_bom_color_library_key(const Json& value) {
    return to_upper_text(collapse_whitespace(json_text(value)));
}

// Placeholder words count as no code, in either case. "0" is among them, but "00" is not.
bool bom_color_code_is_blank(const Json& value) {
    std::string code = to_upper_text(trim(json_text(value)));
    for (const char* word : {"", "N/A", "0", "NA", "NONE", "NULL", "-"})
        if (code == word) return true;
    return false;
}

std::string normalize_bom_color_code_value(const Json& value) {
    std::string code = trim(json_text(value));
    // Runs before the padding, so "0" becomes blank and not "000".
    if (bom_color_code_is_blank(code)) return {};
    bool digits = !code.empty() && code.size() <= 2 &&
                  std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    // One or two digits are padded to three: "7" becomes "007" and "42" becomes "042". Longer
    // numbers and codes with letters keep their form, including their case.
    if (digits) return std::string(3 - code.size(), '0') + code;
    return code;
}

// Accepts a bare list or a map with the list under "items"; anything else gives an empty library.
// Entries come out sorted by colour, each colour once.
std::vector<ColorCodeLibraryEntry> normalize_bom_color_code_library_payload(const Json& value) {
    const Json* items = nullptr;
    if (value.is_array()) {
        items = &value;
    } else if (value.is_object()) {
        auto it = value.find("items");
        if (it != value.end() && it->is_array()) items = &*it;
    }
    std::vector<ColorCodeLibraryEntry> entries;
    if (!items) return entries;
    std::set<std::string> taken;
    for (const auto& item : *items) {
        if (!item.is_object()) continue;
        std::string color = normalize_bom_color_library_key(item.value("color", Json()));
        // The first entry of a colour wins, even if its code is blank and a later duplicate has
        // one.
        if (color.empty() || !taken.insert(color).second) continue;
        Json code = item.value("primary_code", Json());
        // The other key is consulted only when primary_code is empty. A placeholder such as "N/A"
        // is not empty, so it ends up as a blank code.
        if (trim(json_text(code)).empty()) code = item.value("color_code", Json());
        entries.push_back({color, normalize_bom_color_code_value(code)});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.color < b.color; });
    return entries;
}

// Borrows the trim size rules by adding the value to an empty list and reading back what was
// accepted. "ALL" is no size of its own, so it gives an empty text, which callers treat as nothing
// to store.
std::string normalize_bom_size_library_value(std::string_view value) {
    std::vector<std::string> one;
    bom_add_trim_size_option(one, value);
    if (one.empty() || one.front() == "ALL") return {};
    return one.front();
}

// Writes the code under primary_code, the key the normaliser reads first, so the result can be
// read back by it.
Json bom_color_code_library_value(const std::vector<ColorCodeLibraryEntry>& entries) {
    Json items = Json::array();
    for (const auto& entry : entries) items.push_back(Json{{"color", entry.color}, {"primary_code", entry.color_code}});
    return Json{{"items", items}};
}

// Goes through the payload normaliser, so table rows follow the same rules for duplicates, padding
// and sorting as a stored library.
std::vector<ColorCodeLibraryEntry> bom_color_code_library_entries_of(const std::vector<Record>& rows) {
    Json items = Json::array();
    for (const auto& row : rows)
        if (row.is_object()) items.push_back(Json{{"color", row.value("color", Json())}, {"color_code", row.value("color_code", Json())}});
    return normalize_bom_color_code_library_payload(items);
}

// Makes non-blank codes unique, ignoring case. The first entry in list order keeps the code; a
// later one keeps its colour but loses the code. With "7" and "007" on two colours, both normalise
// to "007" and the second is cleared. Returns how many were cleared.
int dedupe_bom_color_code_library_rows(std::vector<ColorCodeLibraryEntry>& entries) {
    std::set<std::string> seen;
    int cleared = 0;
    for (auto& entry : entries) {
        entry.color_code = normalize_bom_color_code_value(entry.color_code);
        if (entry.color_code.empty()) continue;
        if (seen.insert(to_upper_text(entry.color_code)).second) continue;
        entry.color_code.clear();
        ++cleared;
    }
    return cleared;
}

std::vector<std::string> normalize_bom_size_code_library_payload(const Json& value) {
    const Json* items = nullptr;
    if (value.is_array()) {
        items = &value;
    } else if (value.is_object()) {
        auto it = value.find("items");
        if (it != value.end() && it->is_array()) items = &*it;
    }
    std::vector<std::string> sizes;
    if (!items) return sizes;
    for (const auto& item : *items) {
        // Items may be maps with a "size" key or bare strings. A size given as a JSON number is
        // skipped.
        Json size = item.is_object() ? item.value("size", Json()) : item;
        if (!size.is_string()) continue;
        std::string text = normalize_bom_size_library_value(size.get<std::string>());
        if (!text.empty() && std::find(sizes.begin(), sizes.end(), text) == sizes.end()) sizes.push_back(text);
    }
    return sort_size_codes(sizes);
}

Json bom_size_code_library_value(const std::vector<std::string>& sizes) {
    Json items = Json::array();
    for (const auto& size : sizes) items.push_back(Json{{"size", size}});
    return Json{{"items", items}};
}

// Leaves out colours with a blank code, so a hit in the map is a usable code. Keys are taken as
// they stand, so the entries must already carry normalised colours.
ColorCodeMap bom_color_code_lookup(const std::vector<ColorCodeLibraryEntry>& entries) {
    ColorCodeMap lookup;
    for (const auto& entry : entries)
        if (!trim(entry.color).empty() && !bom_color_code_is_blank(entry.color_code))
            lookup[entry.color] = trim(entry.color_code);
    return lookup;
}

// An empty result covers both an empty colour and one that has no code in the library.
std::string resolve_bom_color_code(const ColorCodeMap& lookup, const Json& color) {
    std::string key = normalize_bom_color_library_key(color);
    if (key.empty()) return {};
    auto it = lookup.find(key);
    return it == lookup.end() ? std::string() : it->second;
}

// Fills blanks only; a code already on the item or on a colour variant is not replaced. The
// variants in the source payload are handled first, because the item's own colour may return
// early.
void apply_bom_color_code_library_in_place(const ColorCodeMap& lookup, Record& item) {
    if (lookup.empty() || !item.is_object()) return;
    Record payload = load_bom_source_payload(record_text(item, "source_payload_json"));
    // This is a copy of the payload's value, which is why it is written back after the loop;
    // without that the filled codes would be lost.
    Json sub_codes = payload.value("bom_sub_codes", Json::object());
    if (!sub_codes.is_object()) sub_codes = Json::object();
    auto colors = sub_codes.find("colors");
    if (colors != sub_codes.end() && colors->is_array()) {
        for (auto& variant : *colors) {
            if (!variant.is_object() || !bom_color_code_is_blank(variant.value("color_code", Json()))) continue;
            std::string code = resolve_bom_color_code(lookup, variant.value("color", Json()));
            if (!code.empty()) variant["color_code"] = code;
        }
        payload["bom_sub_codes"] = sub_codes;
        item["source_payload_json"] = dump_bom_source_payload(payload);
    }
    if (!bom_color_code_is_blank(item.value("color_code", Json()))) return;
    std::string color = record_trimmed(item, "color");
    if (color.empty()) return;
    // The whole text is tried before splitting, so a library colour whose name contains a comma is
    // still found.
    if (std::string whole = resolve_bom_color_code(lookup, color); !whole.empty()) {
        item["color_code"] = whole;
        return;
    }
    std::vector<std::string> codes;
    std::size_t parts = 0;
    for (const auto& piece : split(color, ',')) {
        std::string part = trim(piece);
        if (part.empty()) continue;
        ++parts;
        std::string code = resolve_bom_color_code(lookup, part);
        // One unknown part abandons the whole list, so the item does not get a code list that is
        // shorter than its colour list.
        if (code.empty()) return;
        codes.push_back(code);
    }
    // "Navy, Red" with codes 001 and 010 gives "001, 010". A single part, as in "Navy,", is left
    // without a code.
    if (parts >= 2) item["color_code"] = join(codes, ", ");
}

Record apply_bom_color_code_library_to_row(const ColorCodeMap& lookup, const Record& item) {
    Record copy = item;
    apply_bom_color_code_library_in_place(lookup, copy);
    return copy;
}

// ---- changes by entry --------------------------------------------------------------

namespace {

// Case and surrounding spaces are ignored. An unknown op throws, which ends the whole change set
// instead of skipping one entry.
std::string change_op(const Json& change) {
    std::string op = to_lower_ascii(trim(json_text(change.value("op", Json()))));
    if (op != "add" && op != "set" && op != "remove") throw std::invalid_argument("A library change needs op add, set or remove.");
    return op;
}

const Json& change_list(const Json& changes, const char* name) {
    // Static so that the returned reference stays valid after the call. A missing or null list
    // means no changes of that kind, while another type is an error.
    static const Json none = Json::array();
    if (!changes.is_object()) throw std::invalid_argument("Library changes must be a map.");
    auto it = changes.find(name);
    if (it == changes.end() || it->is_null()) return none;
    if (!it->is_array()) throw std::invalid_argument(std::string("Library changes: ") + name + " must be a list.");
    return *it;
}

}  // namespace

// Merges one user's changes into the state stored now. Work is done on copies and the result is
// returned at the end, so an exception leaves nothing half applied. Colour changes run in order,
// and a later one sees the effect of an earlier one on the same colour.
BomCodeLibraryState apply_bom_code_library_changes(BomCodeLibraryState stored, const Json& changes) {
    std::map<std::string, std::string> colors;
    for (const auto& entry : stored.colors) colors.emplace(entry.color, entry.color_code);
    std::vector<EditConflict> conflicts;
    // Collects instead of throwing, so the user gets all clashes at once. A null for now means the
    // colour is gone from the library; a null for mine means the user wanted it removed.
    auto conflict = [&](const std::string& color, const std::string& base, const Json& now, const Json& mine) {
        conflicts.push_back({Json::array({"colors", Json{{"match", {{"color", color}}}}}), color,
                             base.empty() ? Json("") : Json(base), now, mine});
    };
    for (const auto& change : change_list(changes, "colors")) {
        if (!change.is_object()) throw std::invalid_argument("A library change must be a map.");
        std::string op = change_op(change);
        std::string color = normalize_bom_color_library_key(change.value("color", Json()));
        if (color.empty()) throw std::invalid_argument("Color is required.");
        std::string code = normalize_bom_color_code_value(change.value("color_code", Json()));
        // The code the user saw before editing. It is normalised like the stored one, so "7" and
        // "007" do not count as a difference.
        std::string base = normalize_bom_color_code_value(change.value("base", Json()));
        auto it = colors.find(color);
        if (op == "add") {
            // Another user may have added the colour meanwhile: a code fills a
            // blank one; two different codes clash.
            if (it == colors.end()) colors.emplace(color, code);
            else if (it->second.empty()) it->second = code;
            else if (!code.empty() && it->second != code)
                conflict(color, "", it->second, code);
        } else if (op == "set") {
            // A set on a colour that has since been removed is a clash, not a new entry. Otherwise
            // it applies if the stored code is still the one the user saw, or already is the
            // wanted one. With base "001" and wanted "002", a stored "003" clashes.
            if (it == colors.end()) conflict(color, base, nullptr, code);
            else if (it->second == base || it->second == code) it->second = code;
            else conflict(color, base, it->second, code);
        } else {
            if (it == colors.end()) continue;  // gone already
            // Removal needs an unchanged code, so a code someone else has set meanwhile is not
            // deleted unseen.
            if (it->second == base) colors.erase(it);
            else conflict(color, base, it->second, nullptr);
        }
    }
    // Raised before the sizes are touched. The exception carries the current libraries along with
    // the clashes.
    if (!conflicts.empty()) {
        Json now = bom_color_code_library_value(stored.colors);
        throw RecordEditConflict(std::move(conflicts), Json{{"color_library", now},
                                                            {"size_library", bom_size_code_library_value(stored.sizes)}});
    }
    // Sizes have no value besides themselves, so they cannot clash: adding a present size or
    // removing an absent one does nothing.
    std::vector<std::string> sizes = stored.sizes;
    for (const auto& change : change_list(changes, "sizes")) {
        if (!change.is_object()) throw std::invalid_argument("A library change must be a map.");
        std::string op = change_op(change);
        std::string size = normalize_bom_size_library_value(json_text(change.value("size", Json())));
        if (size.empty()) continue;  // not a size the library holds
        auto at = std::find(sizes.begin(), sizes.end(), size);
        if (op == "remove") {
            // A set is treated like an add here, since a size has no code to change.
            if (at != sizes.end()) sizes.erase(at);
        } else if (at == sizes.end()) {
            sizes.push_back(size);
        }
    }
    BomCodeLibraryState result;
    for (auto& [color, code] : colors) result.colors.push_back({color, code});
    result.sizes = sort_size_codes(sizes);
    return result;
}

// The counterpart of apply_bom_code_library_changes: describes how to get from the loaded state to
// the edited one. A set or remove carries the loaded code as base, which the merge needs to notice
// changes by others. A renamed colour shows up as an add and a remove.
Json bom_code_library_changes_between(const BomCodeLibraryState& loaded, const BomCodeLibraryState& now) {
    std::map<std::string, std::string> before;
    for (const auto& entry : loaded.colors) before.emplace(entry.color, entry.color_code);
    std::map<std::string, std::string> after;
    for (const auto& entry : now.colors) after.emplace(entry.color, entry.color_code);
    Json colors = Json::array();
    for (const auto& [color, code] : after) {
        auto it = before.find(color);
        if (it == before.end()) colors.push_back(Json{{"op", "add"}, {"color", color}, {"color_code", code}});
        else if (it->second != code)
            colors.push_back(Json{{"op", "set"}, {"color", color}, {"color_code", code}, {"base", it->second}});
    }
    for (const auto& [color, code] : before)
        if (!after.count(color)) colors.push_back(Json{{"op", "remove"}, {"color", color}, {"base", code}});
    Json sizes = Json::array();
    for (const auto& size : now.sizes)
        if (std::find(loaded.sizes.begin(), loaded.sizes.end(), size) == loaded.sizes.end())
            sizes.push_back(Json{{"op", "add"}, {"size", size}});
    for (const auto& size : loaded.sizes)
        if (std::find(now.sizes.begin(), now.sizes.end(), size) == now.sizes.end())
            sizes.push_back(Json{{"op", "remove"}, {"size", size}});
    return Json{{"colors", colors}, {"sizes", sizes}};
}

// A missing list counts as empty, so a map with neither key also means there is nothing to save.
bool bom_code_library_changes_empty(const Json& changes) {
    for (const char* name : {"colors", "sizes"}) {
        auto it = changes.find(name);
        if (it != changes.end() && it->is_array() && !it->empty()) return false;
    }
    return true;
}

// ---- learning from approved purchase orders ----------------------------------------

Json bom_code_library_learning_json(const BomCodeLibraryLearning& counts) {
    return Json{{"added_colors", counts.added_colors},
                {"updated_color_codes", counts.updated_color_codes},
                {"added_sizes", counts.added_sizes}};
}

// raw_json may hold an object or its text form; both give a record. Other types, or no such key,
// give an empty object, so callers can read from the result without checking.
Record bom_order_raw_payload(const Record& row) {
    if (!row.is_object()) return Record::object();
    auto it = row.find("raw_json");
    if (it == row.end()) return Record::object();
    if (it->is_object()) return *it;
    return it->is_string() ? parse_record_json(it->get_ref<const std::string&>()) : Record::object();
}

namespace {

// Keys are tried in the order given, and those of a come before those of b. b may be null, which
// is how order lines are read from their own fields alone.
std::string first_text_of(const Json& a, const Json* b, std::initializer_list<const char*> keys_a,
                          std::initializer_list<const char*> keys_b) {
    for (const char* key : keys_a)
        if (std::string text = trim(record_text(a, key)); !text.empty()) return text;
    if (b)
        for (const char* key : keys_b)
            if (std::string text = trim(record_text(*b, key)); !text.empty()) return text;
    return {};
}

// A colour without a code is still recorded, so its name can be learned now and its code filled in
// by a later order.
void add_order_color(BomOrderColorsAndSizes& out, const std::string& color, const std::string& code) {
    std::string key = normalize_bom_color_library_key(color);
    if (!key.empty()) out.colors.push_back({key, normalize_bom_color_code_value(code)});
}

void add_order_sizes(BomOrderColorsAndSizes& out, std::string_view range) {
    for (const auto& token : bom_trim_size_tokens_from_range(range)) bom_add_trim_size_option(out.sizes, token);
}

}  // namespace

// Reads the order's own fields first and falls back to the raw payload, then goes through the
// payload's lines. Colours and sizes may repeat across these sources; the learning step sorts that
// out.
BomOrderColorsAndSizes bom_collect_color_size_from_order_row(const Record& row) {
    BomOrderColorsAndSizes out;
    if (!row.is_object()) return out;
    Record raw = bom_order_raw_payload(row);
    std::string status = trim(record_text(row, "status"));
    if (status.empty()) status = record_text(raw, "status");
    // An order without a status falls back to "draft" and so teaches the library nothing.
    if (normalize_workflow_status(status, "draft") != "approved") return out;
    std::string range = trim(record_text(row, "size_range"));
    if (range.empty()) range = record_text(raw, "size_range");
    add_order_sizes(out, range);
    add_order_color(out, first_text_of(row, &raw, {"mfg_color", "manf_color", "color", "color_label"}, {"mfg_color", "manf_color", "color"}),
                    first_text_of(row, &raw, {"color_code", "mfg_color_code", "color_sub_code"},
                                  {"color_code", "mfg_color_code", "color_sub_code"}));
    auto items = raw.find("items");
    if (items == raw.end() || !items->is_array()) return out;
    for (const auto& line : *items) {
        if (!line.is_object()) continue;
        std::string size = first_text_of(line, nullptr, {"size_desc", "size", "size_code"}, {});
        if (!size.empty()) bom_add_trim_size_option(out.sizes, size);
        add_order_sizes(out, record_text(line, "size_range"));
        add_order_color(out, first_text_of(line, nullptr, {"mfg_color", "manf_color", "color", "color_label"}, {}),
                        first_text_of(line, nullptr, {"color_code", "mfg_color_code", "color_sub_code"}, {}));
    }
    return out;
}

// Updates state in place and reports what changed. Among several codes for one colour the first
// non-blank one stays, so the order of order_rows matters.
BomCodeLibraryLearning learn_bom_code_libraries_from_orders(BomCodeLibraryState& state,
                                                            const std::vector<Record>& order_rows) {
    BomCodeLibraryLearning counts;
    std::map<std::string, std::string> colors;
    for (const auto& entry : state.colors) colors.emplace(entry.color, entry.color_code);
    std::set<std::string> sizes(state.sizes.begin(), state.sizes.end());
    std::vector<std::string> size_list = state.sizes;
    bool colors_changed = false;
    for (const auto& row : order_rows) {
        BomOrderColorsAndSizes found = bom_collect_color_size_from_order_row(row);
        for (const auto& [color, code] : found.colors) {
            auto it = colors.find(color);
            if (it == colors.end()) {
                colors.emplace(color, code);
                ++counts.added_colors;
                colors_changed = true;
            } else if (bom_color_code_is_blank(it->second) && !bom_color_code_is_blank(code)) {
                it->second = code;
                ++counts.updated_color_codes;
                colors_changed = true;
            }
        }
        for (const auto& size : found.sizes) {
            std::string text = normalize_bom_size_library_value(size);
            // The set answers whether a size is known, while size_list gathers the values for
            // sorting at the end.
            if (text.empty() || !sizes.insert(text).second) continue;
            size_list.push_back(text);
            ++counts.added_sizes;
        }
    }
    // Without a change the colours keep their original order; after one they are rebuilt from the
    // map, sorted by colour.
    if (colors_changed) {
        state.colors.clear();
        for (auto& [color, code] : colors) state.colors.push_back({color, code});
    }
    // Sizes are likewise sorted again only if one was added.
    if (counts.added_sizes) state.sizes = sort_size_codes(size_list);
    return counts;
}

}  // namespace moravel::domain::bom
