/*
 * Works out which materials a production order needs and how much of each, from consumption lines,
 * BOM items and the order's colours and sizes; it also loads and dumps stored material rows and
 * picks sheet titles. Text helpers reduce colours to tokens and sizes to labels, and the order
 * contexts split the base quantity over those labels. ProductionMaterialRowBuilder reads the
 * consumption lines once in its constructor, then rows() combines them with one order without
 * changing the builder, so one builder can serve many orders. build_production_material_rows does
 * both steps for a single order.
 */
#include "domain/production/materials_rules.h"

#include "core/display.h"
#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/units.h"
#include "domain/production/record.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace moravel::domain::production {

namespace {

// A row that is not an object, a missing key and a null all read as empty text, so callers need
// only one test for "nothing there".
std::string mat_text(const Json& row, std::string_view key) {
    if (!row.is_object()) return {};
    auto it = row.find(std::string(key));
    return it == row.end() || it->is_null() ? std::string() : trim(json_text(*it));
}

// The order of the keys is their precedence. A key that is present but blank is passed over for
// the next one.
std::string mat_first_text(const Json& row, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        std::string text = mat_text(row, key);
        if (!text.empty()) return text;
    }
    return {};
}

// Parts between runs of the given separators, trimmed, empty ones dropped.
std::vector<std::string> split_at_any(std::string_view text, std::string_view seps) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (seps.find(c) != std::string_view::npos) {
            std::string part = trim(current);
            if (!part.empty()) parts.push_back(part);
            current.clear();
        } else {
            current += c;
        }
    }
    // The last part has no separator behind it, so it is added after the loop. With "," as
    // separator, " A,, B " gives "A" and "B".
    std::string part = trim(current);
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Keeps ASCII letters and digits in upper case and turns each run of anything else into one dash,
// so "ab 12/x" becomes "AB-12-X". Bytes of non-ASCII letters count as "anything else".
std::string sub_code_token(std::string_view text) {
    std::string upper = to_upper_ascii(collapse_whitespace(text));
    std::string out;
    bool dash = false;
    for (char c : upper) {
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += c;
            dash = false;
        } else if (!dash) {
            out += '-';
            dash = true;
        }
    }
    std::size_t start = out.find_first_not_of('-');
    // A text without a letter or digit has left at most a dash, and yields an empty token, which
    // production_build_sub_code takes as "cannot build".
    if (start == std::string::npos) return {};
    std::size_t end = out.find_last_not_of('-');
    return out.substr(start, end - start + 1);
}

Json payload_object(const Json& item) {
    if (!item.is_object()) return Json::object();
    auto it = item.find("source_payload_json");
    if (it == item.end()) return Json::object();
    // The payload may be stored as JSON text or as a nested object. Parsing runs with exceptions
    // off, so unreadable text gives a discarded value, which is not an object and ends as an empty
    // payload.
    Json payload = it->is_string() ? Json::parse(it->get<std::string>(), nullptr, false) : *it;
    return payload.is_object() ? payload : Json::object();
}

// Returns the list by value because the payload it comes from is a local copy. Every level is
// checked for its type, so a malformed payload gives an empty array instead of an exception.
Json payload_sub_code_list(const Json& item, const char* key) {
    Json payload = payload_object(item);
    auto codes = payload.find("bom_sub_codes");
    if (codes == payload.end() || !codes->is_object()) return Json::array();
    auto list = codes->find(key);
    return list != codes->end() && list->is_array() ? *list : Json::array();
}

// Rounds halves to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, since its floor
// -3 is odd. The value must be finite, which the caller sees to.
double round_half_even(double value) {
    double floor_value = std::floor(value);
    double diff = value - floor_value;
    if (diff > 0.5) return floor_value + 1;
    if (diff < 0.5) return floor_value;
    return std::fmod(floor_value, 2.0) == 0.0 ? floor_value : floor_value + 1;
}

std::string add_warning(const std::string& note, const std::string& warning) {
    if (warning.empty()) return note;
    if (note.empty()) return warning;
    // A warning whose text is already in the note, in whatever case, is not added again, so
    // warning twice about the same thing leaves the note as it was.
    if (to_lower_ascii(note).find(to_lower_ascii(warning)) != std::string::npos) return note;
    return note + "; " + warning;
}

// Zero is shown as blank, so a colour or size without a quantity leaves an empty line in its cell.
std::string format_or_empty(double value) { return value == 0.0 ? std::string() : production_format_number(value); }

// Looks up without operator[], which would insert the missing label; an absent label simply counts
// as 0.
double label_value(const LabelQuantities& map, const std::string& label) {
    auto it = map.find(label);
    return it == map.end() ? 0.0 : it->second;
}

// The order within each list is the order in which production_order_sizes_for_system puts the
// sizes. An unknown name falls back to the missy sizes.
const std::vector<std::string>& size_system(const std::string& name) {
    static const std::vector<std::string> petite{"PXS", "PS", "PM", "PL", "PXL"};
    static const std::vector<std::string> missy{"XS", "S", "M", "L", "XL"};
    static const std::vector<std::string> women{"1X", "2X", "3X"};
    if (name == "petite") return petite;
    if (name == "women") return women;
    return missy;
}

}  // namespace

// Both the filter and the order of what production_stored_material_row keeps. Fields missing here,
// such as the "_display" texts and the colour warning, are lost when rows are dumped and must be
// built again.
const std::vector<std::string>& PRODUCTION_MATERIAL_STORAGE_KEYS() {
    static const std::vector<std::string> keys{"line_id",       "costing_id", "item_code",   "item_name",
                                               "type",          "section",    "color",       "color_size",
                                               "sub_codes",     "consumption", "uom",        "waste_percent",
                                               "required_qty",  "fabric_weight", "note",     "usage_scope"};
    return keys;
}

// Words that stand for no particular colour. They are looked up after
// production_normalize_color_token, so they must be written in its form: "N/A" arrives as "N A",
// which is why that spelling stands beside "NA".
const std::set<std::string>& PRODUCTION_COMMON_MATERIAL_COLORS() {
    static const std::set<std::string> words{"NO COLOR", "NA",    "ALL",   "DTM",   "MIX",      "NONE",
                                             "CLEAR",    "MIXED", "MULTI", "ASSORTED", "N A"};
    return words;
}

namespace {

// The letters and digits of a text, every other run of characters one blank.
std::string material_alnum_words(std::string_view text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += c;
            blank = false;
        } else if (!blank) {
            out += ' ';
            blank = true;
        }
    }
    // Punctuation at the front or end has left a blank there, which the trim removes:
    // "(Navy/White)" gives "Navy White".
    return trim(out);
}

}  // namespace

// Reduces a scope to "by_color", "by_size" or "all", the three cases the row builder branches on.
// "By-Color" becomes "by color" and so "by_color"; blank or unknown text becomes "all".
std::string production_material_usage_scope_key(const Json& value) {
    const std::string out = material_alnum_words(to_lower_ascii(value.is_null() ? std::string() : json_text(value)));
    if (out == "color" || out == "by color") return "by_color";
    if (out == "by size" || out == "size") return "by_size";
    return "all";
}

std::string production_normalize_color_token(std::string_view text) { return material_alnum_words(to_upper_ascii(std::string(text))); }

// Splits at commas, semicolons and bars only, so a slash stays inside one token: "Navy/White, DTM"
// gives the single token "NAVY WHITE", with DTM dropped as a common word.
ColorTokens production_color_tokens_from_value(const Json& value) {
    ColorTokens tokens;
    std::string text = value.is_null() ? std::string() : json_text(value);
    for (const auto& part : split_at_any(text, ",;|")) {
        std::string token = production_normalize_color_token(part);
        if (token.empty() || PRODUCTION_COMMON_MATERIAL_COLORS().count(token)) continue;
        tokens.insert(token);
    }
    return tokens;
}

// A loose match: a pair fits when one token contains the other, so "NAVY" matches "NAVY BLUE". An
// empty set matches nothing, so callers must decide themselves what a missing colour means.
bool production_color_token_sets_match(const ColorTokens& a, const ColorTokens& b) {
    if (a.empty() || b.empty()) return false;
    for (const auto& x : a)
        for (const auto& y : b)
            if (x == y || x.find(y) != std::string::npos || y.find(x) != std::string::npos) return true;
    return false;
}

// Answers true whenever there is no ground to exclude the line: another scope, or an order or line
// without a real colour. The row builder makes the same decision in two halves, color_checked in
// its constructor and applies in rows(), so a change to the rule has to be made in both places.
bool production_material_line_matches_order_color(const Json& line, const ColorTokens& order_tokens,
                                                  const ColorTokens* style_tokens) {
    std::string scope = mat_first_text(line, {"usage_scope", "apply_scope"});
    if (scope.empty()) scope = "All";
    const std::string normalized = material_alnum_words(to_lower_ascii(scope));
    if (normalized.empty() || normalized == "all" || normalized == "common" || normalized == "shared") return true;
    if (normalized != "color" && normalized != "by color") return true;
    if (order_tokens.empty()) return true;
    ColorTokens line_tokens = production_color_tokens_from_value(Json(mat_text(line, "color")));
    if (line_tokens.empty()) return true;
    // A null pointer skips this test, while an empty set does not: it contains none of the line's
    // colours, so the line is accepted.
    if (style_tokens) {
        bool names_style_color = std::any_of(style_tokens->begin(), style_tokens->end(),
                                             [&](const std::string& t) { return line_tokens.count(t) > 0; });
        // A line naming none of the style's colours is not for a colour of this style.
        if (!names_style_color) return true;
    }
    // Here tokens must be equal, unlike the containment test of production_color_token_sets_match:
    // a line for "NAVY" does not fit an order for "NAVY BLUE".
    return std::any_of(line_tokens.begin(), line_tokens.end(), [&](const std::string& t) { return order_tokens.count(t) > 0; });
}

std::string production_build_sub_code(const Json& item_code, const Json& value) {
    std::string code = item_code.is_null() ? std::string() : trim(json_text(item_code));
    std::string a = sub_code_token(code);
    std::string b = sub_code_token(value.is_null() ? std::string() : json_text(value));
    // With either half missing, the item code is returned trimmed but otherwise as written. With
    // both, "ab-1" and "red 02" give "AB-1-RED-02".
    if (a.empty() || b.empty()) return code;
    return a + "-" + b;
}

Records production_trim_size_rows_from_bom_item(const Json& item) {
    Records rows;
    std::string code = mat_text(item, "item_code");
    for (const auto& entry : payload_sub_code_list(item, "trim_sizes")) {
        if (!entry.is_object()) continue;
        std::string size = to_upper_ascii(mat_text(entry, "trim_size"));
        if (size.empty()) continue;
        // A sub-code stored with the size wins; one is built from the item code and the size only
        // when it is blank.
        std::string sub = mat_text(entry, "sub_code");
        if (sub.empty()) sub = production_build_sub_code(Json(code), Json(size));
        rows.push_back(Record{{"trim_size", size}, {"sub_code", sub}});
    }
    // The item's own trim size is used only when the payload gave no usable size, so the two
    // sources are never mixed.
    if (rows.empty()) {
        std::string size = to_upper_ascii(mat_text(item, "trim_size_um"));
        if (!size.empty()) rows.push_back(Record{{"trim_size", size}, {"sub_code", production_build_sub_code(Json(code), Json(size))}});
    }
    return rows;
}

Records production_color_sub_code_rows_from_payload(const Json& item) {
    Records rows;
    std::string code = mat_text(item, "item_code");
    for (const auto& entry : payload_sub_code_list(item, "colors")) {
        if (!entry.is_object()) continue;
        std::string color = mat_text(entry, "color");
        std::string color_code = mat_text(entry, "color_code");
        std::string sub = mat_text(entry, "sub_code");
        // One filled field is enough to keep the entry. An entry with only a sub-code is kept too,
        // although its colour is blank.
        if (color.empty() && color_code.empty() && sub.empty()) continue;
        // The colour code is preferred over the colour name when a sub-code has to be built.
        if (sub.empty()) sub = production_build_sub_code(Json(code), Json(color_code.empty() ? color : color_code));
        rows.push_back(Record{{"color", color}, {"color_code", color_code}, {"sub_code", sub}});
    }
    return rows;
}

// Splits a total into whole units in proportion to the basis, giving the units lost by rounding
// down to the largest remainders. Splitting 10 over A, B and C with equal basis gives 3 each from
// 3.33, and the one left goes to C, as ties favour the greater label. The labels must be distinct:
// a repeated one would enter the basis total twice but be stored once.
LabelQuantities production_allocate_quantity_by_labels(double total, const LabelQuantities& basis,
                                                       const std::vector<std::string>& labels,
                                                       bool single_label_takes_all) {
    LabelQuantities out;
    // Every label gets an entry before the early returns, so the result lists all labels even when
    // nothing can be shared out.
    for (const auto& label : labels) out[label] = 0.0;
    // Infinite and NaN totals become 0 here, which keeps them out of the rounding and the integer
    // conversion further down.
    double n = round_half_even(std::isfinite(total) ? total : 0.0);
    double basis_total = 0.0;
    for (const auto& label : labels) basis_total += std::max(0.0, label_value(basis, label));
    if (n <= 0 || labels.empty()) return out;
    // Without a basis there is no proportion to follow. Only a lone label may then take the whole
    // total, and only if the caller allows it; otherwise all stay at 0.
    if (basis_total <= 0) {
        if (single_label_takes_all && labels.size() == 1) out[labels.front()] = n;
        return out;
    }
    struct Share {
        std::string label;
        double remainder;
    };
    std::vector<Share> shares;
    double given = 0.0;
    for (const auto& label : labels) {
        // A negative basis counts as 0 both here and in basis_total, so the shares still add up to
        // n.
        double exact = n * std::max(0.0, label_value(basis, label)) / basis_total;
        double whole = std::trunc(exact);
        out[label] = whole;
        given += whole;
        shares.push_back({label, exact - whole});
    }
    std::stable_sort(shares.begin(), shares.end(), [](const Share& a, const Share& b) {
        // Remainders closer than 1e-9 count as equal, so floating-point noise does not decide who
        // gets a unit. The label then decides, which keeps the result independent of the order of
        // the labels.
        if (std::fabs(a.remainder - b.remainder) > 1e-9) return a.remainder > b.remainder;
        return a.label > b.label;
    });
    // The units still to give are what truncation took away, one for each share in sorted order;
    // the modulo keeps the index inside the list.
    long long left = static_cast<long long>(std::llround(n - given));
    for (std::size_t i = 0; left > 0 && !shares.empty(); ++i, --left) out[shares[i % shares.size()].label] += 1;
    return out;
}

// Sizes pass false for the lone-label rule: a single size without ordered units stays at 0 instead
// of taking the whole total.
LabelQuantities allocate_production_quantity_by_size(double total, const LabelQuantities& basis,
                                                     const std::vector<std::string>& labels) {
    return production_allocate_quantity_by_labels(total, basis, labels, false);
}

double production_required_qty_for_line(const Json& line, double base_qty) {
    double consumption = production_float_value(line.is_object() ? line.value("consumption", Json()) : Json());
    double waste = production_float_value(line.is_object() ? line.value("waste_percent", Json()) : Json());
    // The waste percentage is added on top: a base of 100 with consumption 1.5 and waste 10 needs
    // 165. Line::required in the row builder repeats this rule on values it has already read, so
    // both must stay in step.
    double required = base_qty * consumption * (1 + waste / 100.0);
    std::string name = mat_first_text(line, {"bom_item_name", "item_name"});
    Record cone{{"section", mat_text(line, "section")},
                {"item_name", name},
                {"length_value", mat_text(line, "length_value")},
                {"length_unit", mat_text(line, "length_unit")},
                {"trim_size_um", mat_text(line, "trim_size_um")},
                {"trim_size_unit", mat_text(line, "trim_size_unit")}};
    // Only a line counted in cones whose item is a thread is converted to a number of cones. If
    // the conversion gives no positive count, the unconverted quantity is returned.
    if (to_upper_ascii(mat_text(line, "uom")) == "CONE" && required > 0 && domain::bom::is_thread_bom_row(cone)) {
        long long cones = domain::bom::thread_required_cones_from_meters(required, cone);
        if (cones > 0) return static_cast<double>(cones);
    }
    return required;
}

std::string production_material_fabric_weight_text(const Json& line) {
    std::string weight = mat_text(line, "fabric_weight");
    if (weight.empty()) return {};
    std::string unit = to_upper_ascii(mat_text(line, "fabric_weight_uom"));
    if (unit.empty()) return weight;
    // The unit is added only if it is not already a word of the weight: "180" with "gsm" gives
    // "180 GSM", while "180 GSM" stays as it is.
    for (const auto& word : split_words(to_upper_ascii(weight)))
        if (word == unit) return weight;
    return weight + " " + unit;
}

std::pair<std::string, std::string> split_production_fabric_weight(const Json& value, std::string_view fallback_uom) {
    std::string text = value.is_null() ? std::string() : trim(json_text(value));
    if (text.empty()) return {"", ""};
    // Commas are removed as thousands separators before the number is looked for, so "1,250 kg" is
    // read as 1250.
    std::string plain = replace_all(text, ",", "");
    auto [start, length] = first_decimal_run(plain);
    std::string number;
    std::string rest;
    // A text without any number is handed back whole in the number's place, so what the user typed
    // is not lost.
    if (length == 0) {
        number = text;
    } else {
        number = production_format_number(parse_leading_decimal(plain.substr(start, length)).value_or(0.0));
        rest = plain.substr(start + length);
    }
    // The fallback unit stands unless the text after the number names kilograms or pounds. Only
    // the letters of that text are compared, so "kg." still reads as KG, and anything else keeps
    // the fallback.
    std::string unit = to_upper_ascii(trim(fallback_uom));
    std::string letters;
    for (char c : rest)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    if (letters == "KG" || letters == "KGS") unit = "KG";
    else if (letters == "LB" || letters == "LBS") unit = "LBS";
    return {number, unit};
}

// Accepts the stored text as well as a value that is already parsed. Blank or unreadable text, or
// anything that is not an array, gives no rows, and entries that are not objects are dropped.
Records production_load_materials_json(const Json& value) {
    Json parsed = value;
    if (value.is_string()) {
        std::string text = trim(value.get<std::string>());
        if (text.empty()) return {};
        parsed = Json::parse(text, nullptr, false);
    }
    Records rows;
    if (!parsed.is_array()) return rows;
    for (const auto& element : parsed)
        if (element.is_object()) rows.push_back(element);
    return rows;
}

// Every kept value is stored as text, and blank fields are left out, so a stored row does not tell
// a blank field from a missing one.
Json production_stored_material_row(const Json& row) {
    Json element = Json::object();
    if (!row.is_object()) return element;
    for (const auto& key : PRODUCTION_MATERIAL_STORAGE_KEYS()) {
        std::string text = mat_text(row, key);
        if (!text.empty()) element[key] = text;
    }
    return element;
}

std::string production_dump_materials_json(const Records& rows) {
    Json list = Json::array();
    for (const auto& row : rows)
        if (Json element = production_stored_material_row(row); !element.empty()) list.push_back(std::move(element));
    // No rows are written as empty text and not as "[]"; production_load_materials_json reads that
    // back as no rows. Rows without a single storable field have already been dropped.
    if (list.empty()) return {};
    return dump_json(list);
}

std::string production_packing_size_label(const Json& value) { return normalize_size_code(value); }

// Picks the size list that contains every label, and only if none does goes by the look of single
// labels. "S" with "2X" fits no list and has no label starting with P, so "2X" makes it "women".
std::string production_size_system_for_labels(const std::vector<std::string>& raw) {
    std::vector<std::string> labels;
    for (const auto& label : raw) {
        std::string text = to_upper_ascii(trim(label));
        // Blank labels are dropped here, which the front() and back() calls below rely on.
        if (!text.empty()) labels.push_back(text);
    }
    if (!labels.empty()) {
        for (const char* name : {"petite", "missy", "women"}) {
            const auto& sizes = size_system(name);
            if (std::all_of(labels.begin(), labels.end(),
                            [&](const std::string& l) { return std::find(sizes.begin(), sizes.end(), l) != sizes.end(); }))
                return name;
        }
    }
    for (const auto& label : labels)
        if (label.front() == 'P') return "petite";
    for (const auto& label : labels)
        if (label.back() == 'X' && label.front() >= '0' && label.front() <= '9') return "women";
    return "missy";
}

std::vector<std::string> production_order_sizes_for_system(const std::vector<std::string>& labels) {
    const auto& sizes = size_system(production_size_system_for_labels(labels));
    // The set removes duplicates and sorts whatever the system does not know. "4X", "2X" and "1X"
    // come out as "1X", "2X", then "4X", which is not in the women's list and so follows the known
    // sizes.
    std::set<std::string> present(labels.begin(), labels.end());
    std::vector<std::string> ordered;
    for (const auto& size : sizes)
        if (present.count(size)) ordered.push_back(size);
    std::vector<std::string> others;
    for (const auto& label : present)
        if (std::find(sizes.begin(), sizes.end(), label) == sizes.end()) others.push_back(label);
    // std::set orders by bytes: code-point order for UTF-8.
    ordered.insert(ordered.end(), others.begin(), others.end());
    return ordered;
}

std::vector<std::string> production_ordered_size_labels(const Records& items) {
    std::vector<std::string> raw;
    for (const auto& item : items) {
        std::string size = mat_text(item, "size_desc");
        if (!size.empty()) raw.push_back(size);
    }
    if (raw.empty()) return {};
    std::vector<std::string> labels;
    std::set<std::string> seen;
    for (const auto& code : sort_size_codes(raw)) {
        std::string label = production_packing_size_label(Json(code));
        // Different size codes can reduce to the same label, so repeats are checked on the label
        // and not on the code.
        if (!label.empty() && seen.insert(label).second) labels.push_back(label);
    }
    return production_order_sizes_for_system(labels);
}

ProductionSizeBreakdown production_size_breakdown_from_items(const Records& items) {
    ProductionSizeBreakdown breakdown;
    breakdown.labels = production_ordered_size_labels(items);
    // Both maps get a zero entry for every label, and the loop below uses that to recognise the
    // labels it may add to. units_per_pack sums pack_qty, ordered_units sums total_units.
    for (const auto& label : breakdown.labels) breakdown.units_per_pack[label] = breakdown.ordered_units[label] = 0.0;
    for (const auto& item : items) {
        std::string label = production_packing_size_label(Json(mat_text(item, "size_desc")));
        if (label.empty() || !breakdown.units_per_pack.count(label)) continue;
        breakdown.units_per_pack[label] += production_float_value(item.value("pack_qty", Json()));
        breakdown.ordered_units[label] += production_float_value(item.value("total_units", Json()));
    }
    breakdown.labels = production_order_sizes_for_system(breakdown.labels);
    return breakdown;
}

// The shipped quantity is used as soon as it is not zero; the ordered quantity is only the
// fallback.
double production_order_base_qty(const Json& order) {
    double ship = production_float_value(order.is_object() ? order.value("ship_qty", Json()) : Json());
    if (ship != 0.0) return ship;
    return production_float_value(order.is_object() ? order.value("order_qty", Json()) : Json());
}

ProductionOrderColorContext production_order_color_context(const Json& order, const Records& po_line_items) {
    ProductionOrderColorContext context;
    std::map<std::string, std::string> label_of_token;
    // Returns the label under which a colour is counted, or empty text for blank and common words.
    // The first spelling met stands for its token: after "Navy-Blue", a later "navy blue" is
    // counted under "Navy-Blue".
    auto add_label = [&](const std::string& raw) -> std::string {
        std::string label = collapse_whitespace(raw);
        std::string token = production_normalize_color_token(label);
        if (label.empty() || token.empty() || PRODUCTION_COMMON_MATERIAL_COLORS().count(token)) return {};
        auto found = label_of_token.find(token);
        if (found != label_of_token.end()) return found->second;
        label_of_token[token] = label;
        context.color_labels.push_back(label);
        context.order_qty_by_color[label] = 0.0;
        return label;
    };
    // The order's own colours are entered first, so their spelling and position win over those of
    // the line items.
    for (const char* key : {"color", "mfg_color", "color_label"})
        for (const auto& part : split_at_any(mat_text(order, key), ",;|")) add_label(part);
    for (const auto& item : po_line_items) {
        for (const char* key : {"mfg_color", "color", "color_label"}) {
            std::string label = add_label(mat_text(item, key));
            if (label.empty()) continue;
            context.order_qty_by_color[label] += production_float_value(item.value("total_units", Json()));
            // Stops at the first field that names a real colour, so an item's units are counted
            // once even if several of its colour fields are filled.
            break;
        }
    }
    // Must follow the loop over the items: the ordered units it summed per colour are the basis on
    // which the base quantity is split.
    context.ship_qty_by_color = production_allocate_quantity_by_labels(production_order_base_qty(order),
                                                                        context.order_qty_by_color, context.color_labels);
    return context;
}

ProductionOrderSizeContext production_order_size_context(const Json& order, const Records& po_line_items) {
    ProductionOrderSizeContext context;
    ProductionSizeBreakdown breakdown = production_size_breakdown_from_items(po_line_items);
    if (!breakdown.labels.empty()) {
        context.size_labels = breakdown.labels;
        context.order_qty_by_size = breakdown.ordered_units;
    } else {
        // Without sizes on the items, the labels come from the order's size range, split at dashes
        // too, so "XS-XL" gives XS and XL. Their ordered units are 0, so the split below has no
        // basis and leaves every size at 0.
        std::vector<std::string> parts = split_at_any(mat_text(order, "size_range"), "-,;/|");
        for (const auto& code : sort_size_codes(parts)) {
            std::string label = to_upper_ascii(normalize_size_code(code));
            if (label.empty() || context.order_qty_by_size.count(label)) continue;
            context.size_labels.push_back(label);
            context.order_qty_by_size[label] = 0.0;
        }
    }
    context.ship_qty_by_size =
        allocate_production_quantity_by_size(production_order_base_qty(order), context.order_qty_by_size, context.size_labels);
    return context;
}

// Collects all colour tokens an order is known by, without quantities. With with_items false, only
// the order's own fields count.
ColorTokens production_order_color_tokens(const Json& order, const Records& po_line_items, bool with_items) {
    ColorTokens tokens;
    for (const char* key : {"color", "mfg_color", "color_label"}) {
        auto part = production_color_tokens_from_value(Json(mat_text(order, key)));
        tokens.insert(part.begin(), part.end());
    }
    if (!with_items) return tokens;
    for (const auto& item : po_line_items)
        for (const char* key : {"mfg_color", "color", "color_label"}) {
            auto part = production_color_tokens_from_value(Json(mat_text(item, key)));
            tokens.insert(part.begin(), part.end());
        }
    return tokens;
}

// Returns a pointer into the given list, valid only while that list is unchanged, or null. The
// first match wins, and version_id is consulted only when version_type is blank.
const Json* production_consumption_version(const Records& versions) {
    for (const auto& version : versions) {
        if (!version.is_object()) continue;
        std::string type = mat_text(version, "version_type");
        if (type.empty()) type = mat_text(version, "version_id");
        if (to_lower_ascii(type) == "production") return &version;
    }
    return nullptr;
}

namespace {

// The map must be keyed by the colour in upper case with its whitespace collapsed, since that is
// the form looked up here.
std::string library_color_code(const MaterialInputs& inputs, const std::string& color) {
    auto it = inputs.color_codes.find(to_upper_ascii(collapse_whitespace(color)));
    return it == inputs.color_codes.end() ? std::string() : trim(it->second);
}

// The fields of a row: the 17 of its line and those the order's colours or sizes add.
constexpr std::size_t ROW_FIELDS = 22;

// Gives a row the line's plain values where no lines per colour are written. It does not touch
// required_qty_display.
void set_single_displays(Record& row) {
    row["consumption_display"] = mat_text(row, "consumption");
    row["uom_display"] = mat_text(row, "uom");
    row["waste_percent_display"] = mat_text(row, "waste_percent");
}

// One colour or size of a row: the text shown, its sub-code and the quantity the consumption is
// multiplied by.
struct ScopeLine {
    std::string shown;
    std::string sub_code;
    double base = 0.0;
};

// A colour label with what its lines look up by it.
struct ColorLabel {
    std::string label;
    ColorTokens tokens;
    std::string library_code;
};

// Reads nothing of the inputs but color_codes, which is why rows() can pass a MaterialInputs
// holding only those.
std::vector<ColorLabel> color_labels_of(const MaterialInputs& inputs, const std::vector<std::string>& labels) {
    std::vector<ColorLabel> out;
    out.reserve(labels.size());
    for (const auto& label : labels)
        out.push_back({label, production_color_tokens_from_value(Json(label)), library_color_code(inputs, label)});
    return out;
}

struct SubCodeRow {
    ColorTokens tokens;
    std::string shown;
    std::string sub_code;
};

}  // namespace

// What a consumption line gives every order's row alike, read once.
struct ProductionMaterialRowBuilder::Line {
    Record row = Record::object();  // the row before the order's quantities and colours
    std::string code;
    std::string line_color;
    // One of "by_color", "by_size" and "all", from production_material_usage_scope_key.
    std::string scope_key;
    // The colour check of the line: its tokens, and whether they name a colour of the style.
    bool color_checked = false;
    ColorTokens line_tokens;
    bool has_item = false;
    // Filled only for a "by_color" line whose code is among the BOM items; for other lines it
    // stays empty, which switches off the BOM colour check in rows().
    ColorTokens item_tokens;
    // The quantity rule.
    bool has_consumption = false;
    double consumption = 0.0;
    double waste = 0.0;
    bool cones = false;
    Record cone = Record::object();
    std::string consumption_text, uom_text, waste_text;
    // By colour: the item's colour sub-codes, and the line's own colours when the order names none.
    std::vector<SubCodeRow> sub_rows;
    std::vector<ColorLabel> own_labels;
    // By size: the item's trim sizes and their sub-codes.
    std::map<std::string, std::string> sub_by_size;
    // Keeps the sizes in the order the item lists them, which the sorted map above loses. It is
    // shown when the order has no sizes of its own.
    std::vector<std::string> row_sizes;

    // The rule of production_required_qty_for_line with the fields already read: a base of 200 at
    // consumption 0.5 and waste 5 gives 105. A cone count of 0 or less leaves that figure
    // unconverted.
    double required(double base) const {
        double required = base * consumption * (1 + waste / 100.0);
        if (cones && required > 0) {
            long long count = domain::bom::thread_required_cones_from_meters(required, cone);
            if (count > 0) return static_cast<double>(count);
        }
        return required;
    }
};

// What all orders of a style share. has_production_version decides whether rows() may fall back to
// the materials stored with the order.
struct ProductionMaterialRowBuilder::Style {
    bool liquidation = false;
    bool has_production_version = false;
    ColorTokens style_tokens;
    std::vector<Line> lines;
    MaterialInputs shared;  // the colour codes the order's labels look up
};

// Reads the inputs once and copies what it keeps; the pointers it collects into them are used only
// until it returns. Each source line becomes one prepared Line, and only what depends on an order
// is left for rows().
ProductionMaterialRowBuilder::ProductionMaterialRowBuilder(const MaterialInputs& inputs) : style_(std::make_unique<Style>()) {
    Style& style = *style_;
    style.shared.color_codes = inputs.color_codes;
    std::vector<const Json*> lines;
    // A liquidation brings its own lines and style colours, so no version is searched. It counts
    // as having a production version, which rules out the fallback to stored materials.
    if (inputs.liquidation) {
        style.liquidation = true;
        for (const auto& line : inputs.liquidation->production_lines) lines.push_back(&line);
        style.style_tokens = inputs.liquidation->style_color_tokens;
        style.has_production_version = true;
    } else {
        if (const Json* version = production_consumption_version(inputs.versions)) {
            // Set as soon as the version exists, even when it has no lines: such a style gives no
            // rows instead of the order's stored ones.
            style.has_production_version = true;
            auto it = version->find("lines");
            if (it != version->end() && it->is_array())
                for (const auto& line : *it)
                    if (line.is_object()) lines.push_back(&line);
        }
        for (const auto& color : inputs.style_po_colors) {
            auto part = production_color_tokens_from_value(Json(color));
            style.style_tokens.insert(part.begin(), part.end());
        }
    }
    std::map<std::string, const Record*> bom_by_code;
    for (const auto& item : inputs.bom_items) {
        std::string code = to_upper_ascii(mat_text(item, "item_code"));
        // emplace keeps the first item of a code and ignores later ones. Blank codes are left out,
        // so a line without a code finds no item.
        if (!code.empty()) bom_by_code.emplace(code, &item);
    }
    std::set<std::string> seen_codes;
    int index = 0;
    for (const Json* source : lines) {
        const Json& line = *source;
        // Counted before duplicates are skipped, so the note gives the line's place among the
        // source lines: if the second of three is a repeat, the notes say 1 and 3.
        ++index;
        Line prepared;
        prepared.code = mat_first_text(line, {"bom_item_code", "item_code"});
        std::string upper = to_upper_ascii(prepared.code);
        // A code is taken once, whatever its case, and its first line wins. Lines without a code
        // cannot be compared and are all kept.
        if (!upper.empty() && !seen_codes.insert(upper).second) continue;
        auto found = bom_by_code.find(upper);
        const Record* item = found == bom_by_code.end() ? nullptr : found->second;
        prepared.has_item = item != nullptr;

        std::string scope = mat_first_text(line, {"usage_scope", "apply_scope"});
        if (scope.empty()) scope = "All";
        const std::string normalized = material_alnum_words(to_lower_ascii(scope));
        prepared.line_color = mat_text(line, "color");
        prepared.line_tokens = production_color_tokens_from_value(Json(prepared.line_color));
        // A line naming none of the style's colours is not for a colour of this style.
        prepared.color_checked = (normalized == "color" || normalized == "by color") && !prepared.line_tokens.empty() &&
                                 std::any_of(style.style_tokens.begin(), style.style_tokens.end(),
                                             [&](const std::string& t) { return prepared.line_tokens.count(t) > 0; });

        prepared.consumption = production_float_value(line.value("consumption", Json()));
        prepared.waste = production_float_value(line.value("waste_percent", Json()));
        prepared.has_consumption = prepared.consumption != 0.0;
        // The fields the thread rules are given, copied because the cone count is worked out anew
        // for each quantity in required().
        prepared.cone = Record{{"section", mat_text(line, "section")},
                               {"item_name", mat_first_text(line, {"bom_item_name", "item_name"})},
                               {"length_value", mat_text(line, "length_value")},
                               {"length_unit", mat_text(line, "length_unit")},
                               {"trim_size_um", mat_text(line, "trim_size_um")},
                               {"trim_size_unit", mat_text(line, "trim_size_unit")}};
        prepared.cones = to_upper_ascii(mat_text(line, "uom")) == "CONE" && domain::bom::is_thread_bom_row(prepared.cone);

        Record& row = prepared.row;
        row = Record::object();
        // The fields in their order, each new: placed without a search of those before.
        auto& fields = row.get_ref<Record::object_t&>();
        fields.reserve(ROW_FIELDS);
        // Appends to the vector beneath the ordered map, which does not check for an existing key,
        // so each key may be added only once.
        auto add = [&](const char* key, std::string value) { fields.Container::emplace_back(key, std::move(value)); };
        add("line_id", mat_text(line, "line_id"));
        add("costing_id", mat_text(line, "costing_id"));
        add("item_code", prepared.code);
        add("item_name", mat_first_text(line, {"bom_item_name", "item_name"}));
        add("type", mat_first_text(line, {"fabric_type", "type"}));
        add("section", mat_text(line, "section"));
        add("color", prepared.line_color);
        // Left blank to hold their places in the field order; they are filled below for lines of
        // scope "all" and in rows() for the others.
        add("color_size", "");
        add("sub_codes", "");
        add("consumption", mat_text(line, "consumption"));
        add("uom", mat_text(line, "uom"));
        add("waste_percent", mat_text(line, "waste_percent"));
        add("required_qty", "");
        add("fabric_weight", production_material_fabric_weight_text(line));
        add("note", "Production consumption line " + std::to_string(index));
        std::string own_scope = mat_text(line, "usage_scope");
        add("usage_scope", own_scope.empty() ? std::string("All") : own_scope);
        add("material_color_warning", "");
        prepared.consumption_text = mat_text(row, "consumption");
        prepared.uom_text = mat_text(row, "uom");
        prepared.waste_text = mat_text(row, "waste_percent");
        prepared.scope_key = production_material_usage_scope_key(row["usage_scope"]);
        const std::string code = mat_text(row, "item_code");

        if (prepared.scope_key == "by_color") {
            if (item) {
                // Sub-codes given for the item code in upper case take precedence; only without
                // such an entry are they read from the item's payload.
                auto it = inputs.color_sub_codes.find(to_upper_ascii(code));
                const Records sub_rows =
                    it != inputs.color_sub_codes.end() ? it->second : production_color_sub_code_rows_from_payload(*item);
                for (const auto& sub_row : sub_rows)
                    prepared.sub_rows.push_back({production_color_tokens_from_value(Json(mat_text(sub_row, "color"))),
                                                 mat_first_text(sub_row, {"color", "color_code"}), mat_text(sub_row, "sub_code")});
                prepared.item_tokens = production_color_tokens_from_value(Json(mat_text(*item, "color")));
            }
            // The colours of the line itself, used in rows() when the order names none.
            prepared.own_labels = color_labels_of(inputs, split_at_any(prepared.line_color, ",;|"));
        } else if (prepared.scope_key == "by_size") {
            if (item)
                for (const auto& trim_row : production_trim_size_rows_from_bom_item(*item)) {
                    std::string key = normalize_size_code(mat_text(trim_row, "trim_size"));
                    // The first sub-code of a size wins, and the size is listed only then, so
                    // row_sizes has no repeats.
                    if (prepared.sub_by_size.emplace(key, mat_text(trim_row, "sub_code")).second)
                        prepared.row_sizes.push_back(key);
                }
        } else {
            // Nothing here depends on the order, so the cell is finished now. It lists the line's
            // colour, the item's colour and its trim size, leaving out blanks, a lone "-" and
            // texts that differ only in case.
            std::vector<std::string> parts;
            std::set<std::string> seen;
            for (const std::string& raw : {prepared.line_color, item ? mat_text(*item, "color") : std::string(),
                                           item ? mat_text(*item, "trim_size_um") : std::string()}) {
                std::string text = collapse_whitespace(raw);
                if (text.empty() || text == "-" || !seen.insert(fold_case(text)).second) continue;
                parts.push_back(text);
            }
            row["color_size"] = join(parts, "\n");
            row["sub_codes"] = code;
        }
        style.lines.push_back(std::move(prepared));
    }
}

// Defaulted here rather than at the declaration, because destroying or replacing the unique_ptr
// needs the complete Style, which is defined in this file.
ProductionMaterialRowBuilder::~ProductionMaterialRowBuilder() = default;
ProductionMaterialRowBuilder::ProductionMaterialRowBuilder(ProductionMaterialRowBuilder&&) noexcept = default;
ProductionMaterialRowBuilder& ProductionMaterialRowBuilder::operator=(ProductionMaterialRowBuilder&&) noexcept = default;

namespace {

// Each list gets one entry per scope line, blank where there is no quantity, so that the nth line
// of every cell belongs to the same colour or size. base_key names the field for the base
// quantities.
void write_scope_lines(Record& row, const ProductionMaterialRowBuilder::Line& line, const std::vector<ScopeLine>& lines,
                       const char* base_key) {
    std::vector<std::string> shown, subs, bases, cons, uoms, wastes, required;
    for (const auto& entry : lines) {
        shown.push_back(entry.shown);
        subs.push_back(entry.sub_code);
        bases.push_back(format_or_empty(entry.base));
        cons.push_back(line.consumption_text);
        uoms.push_back(line.uom_text);
        wastes.push_back(line.waste_text);
        double qty = entry.base == 0.0 ? 0.0 : line.required(entry.base);
        required.push_back(format_or_empty(qty));
    }
    row["color_size"] = join(shown, "\n");
    row["sub_codes"] = join(subs, "\n");
    row[base_key] = join(bases, "\n");
    row["consumption_display"] = join(cons, "\n");
    row["uom_display"] = join(uoms, "\n");
    row["waste_percent_display"] = join(wastes, "\n");
    row["required_qty_display"] = join(required, "\n");
}

}  // namespace

// Builds the rows of one order from the prepared lines. The order's quantities, colours and sizes
// are worked out once before the loop, and every line only looks them up.
Records ProductionMaterialRowBuilder::rows(const Json& order, const Records& po_line_items) const {
    const Style& style = *style_;
    const double base = production_order_base_qty(order);
    // For a liquidation only the order's own colour fields decide whether a line applies;
    // otherwise the colours of its purchase-order items count as well.
    const ColorTokens order_tokens = style.liquidation ? production_order_color_tokens(order, {}, false)
                                                       : production_order_color_tokens(order, po_line_items, true);
    const ProductionOrderColorContext colors = production_order_color_context(order, po_line_items);
    const ProductionOrderSizeContext sizes = production_order_size_context(order, po_line_items);
    // The order's colours and sizes as every line of it looks them up.
    const std::vector<ColorLabel> order_labels = color_labels_of(style.shared, colors.color_labels);
    std::vector<std::string> size_texts;
    for (const auto& label : sizes.size_labels) {
        std::string text = to_upper_ascii(trim(label));
        if (!text.empty()) size_texts.push_back(text);
    }

    Records rows;
    rows.reserve(style.lines.size());
    for (const Line& line : style.lines) {
        // The second half of the colour rule. A line that needs no check applies, as does every
        // line when the order names no colour; otherwise one token must be equal.
        const bool applies = !line.color_checked || order_tokens.empty() ||
                             std::any_of(line.line_tokens.begin(), line.line_tokens.end(),
                                         [&](const std::string& t) { return order_tokens.count(t) > 0; });
        // A copy with room for the fields the order adds: a row grown later copies every field (its keys are const).
        Record row = Record::object();
        auto& fields = row.get_ref<Record::object_t&>();
        fields.reserve(ROW_FIELDS);
        const auto& prepared = line.row.get_ref<const Record::object_t&>();
        for (const auto& [key, value] : prepared) fields.Container::emplace_back(key, value);
        // Overwrites the blank placeholder, so the field keeps its place. It stays blank when the
        // line has no consumption or the order no quantity.
        row["required_qty"] = line.has_consumption && base != 0.0 ? production_format_number(line.required(base)) : std::string();
        // A line for another colour is kept with a warning instead of being dropped, so the user
        // can see that the order's colour has no match.
        if (!applies) {
            row["material_color_warning"] = "po_color_not_in_consumption_line";
            row["note"] = add_warning(mat_text(row, "note"), "PO color not found in Tech Pack Production color list");
        }
        if (line.scope_key == "by_color") {
            if (!applies) {
                row["color_size"] = "";
                row["sub_codes"] = "";
                row["color_base_qty_values"] = "";
                set_single_displays(row);
            } else {
                const std::vector<ColorLabel>& labels = order_labels.empty() ? line.own_labels : order_labels;
                std::set<std::string> used;
                std::vector<ScopeLine> lines;
                for (const auto& label : labels) {
                    // A label that shares a token with an earlier one is skipped, so the same
                    // colour does not appear twice. Labels without tokens are not held back by
                    // this.
                    if (std::any_of(label.tokens.begin(), label.tokens.end(), [&](const std::string& t) { return used.count(t) > 0; }))
                        continue;
                    used.insert(label.tokens.begin(), label.tokens.end());
                    const SubCodeRow* match = nullptr;
                    // The first sub-code row that fits is used, and the match is the loose one, so
                    // the order of the item's sub-codes matters.
                    for (const auto& sub_row : line.sub_rows)
                        if (production_color_token_sets_match(sub_row.tokens, label.tokens)) {
                            match = &sub_row;
                            break;
                        }
                    ScopeLine entry;
                    entry.shown = match ? match->shown : std::string();
                    if (entry.shown.empty()) entry.shown = label.label;
                    // Three sources in turn: the matched sub-code, one built from the library's
                    // colour code, and finally the bare item code.
                    entry.sub_code = match ? match->sub_code : std::string();
                    if (entry.sub_code.empty() && !label.library_code.empty())
                        entry.sub_code = production_build_sub_code(Json(line.code), Json(label.library_code));
                    if (entry.sub_code.empty()) entry.sub_code = line.code;
                    // The colour's share of the base quantity comes first, then its ordered units.
                    // A single colour without either takes the whole base, as there is nothing to
                    // divide it among.
                    entry.base = label_value(colors.ship_qty_by_color, label.label);
                    if (entry.base == 0.0) entry.base = label_value(colors.order_qty_by_color, label.label);
                    if (!(entry.base > 0) && labels.size() == 1) entry.base = base;
                    lines.push_back(std::move(entry));
                }
                // Neither the order nor the line names a colour: one line with the item code and
                // the whole base stands for all of them.
                if (lines.empty()) lines.push_back(ScopeLine{line.line_color, line.code, base});
                write_scope_lines(row, line, lines, "color_base_qty_values");
            }
        } else if (line.scope_key == "by_size") {
            // The order's sizes are shown if it has some, else the trim sizes of the BOM item.
            const std::vector<std::string>& shown = size_texts.empty() ? line.row_sizes : size_texts;
            std::vector<ScopeLine> lines;
            for (const auto& size : shown) {
                ScopeLine entry;
                entry.shown = size;
                // sub_by_size is keyed by normalized size codes, so the size is normalized the
                // same way before the lookup.
                auto found = line.sub_by_size.find(normalize_size_code(size));
                entry.sub_code = found != line.sub_by_size.end() ? found->second : std::string();
                if (entry.sub_code.empty()) entry.sub_code = production_build_sub_code(Json(line.code), Json(size));
                entry.base = label_value(sizes.ship_qty_by_size, size);
                if (entry.base == 0.0) entry.base = label_value(sizes.order_qty_by_size, size);
                lines.push_back(std::move(entry));
            }
            write_scope_lines(row, line, lines, "size_base_qty_values");
        }
        // A second check, for lines that passed the first: the BOM item lists colours of its own
        // and none fits the order, by the loose match. It must come after the cells are written,
        // because it clears them again.
        if (line.scope_key == "by_color" && !order_tokens.empty() && line.has_item && applies && !line.item_tokens.empty() &&
            !production_color_token_sets_match(line.item_tokens, order_tokens)) {
            row["material_color_warning"] = "po_color_not_in_bom_item_color";
            row["color_size"] = "";
            row["sub_codes"] = "";
            row["color_base_qty_values"] = "";
            set_single_displays(row);
            // Removes the quantities per colour that write_scope_lines has just set, while the
            // total in required_qty stays.
            row.erase("required_qty_display");
            row["note"] = add_warning(mat_text(row, "note"), "PO color not found in BOM item color list");
        }
        rows.push_back(std::move(row));
    }
    // The materials stored with the order are used only when the style has no production version
    // at all; a version whose lines give no rows yields an empty list.
    if (rows.empty() && !style.has_production_version)
        return production_load_materials_json(order.is_object() ? order.value("materials_json", Json()) : Json());
    return rows;
}

// Prepares the lines for this one order. To build rows for several orders of a style, keep one
// ProductionMaterialRowBuilder and call rows() for each.
Records build_production_material_rows(const MaterialInputs& inputs) {
    return ProductionMaterialRowBuilder(inputs).rows(inputs.order, inputs.po_line_items);
}

// Makes a sheet title of at most 31 characters, without the characters spreadsheets forbid, that
// is not yet in used. The title is added to used, so pass the same set for all sheets of one
// workbook.
std::string production_safe_sheet_title(std::string_view raw_title, std::set<std::string>& used) {
    auto cut = [](const std::string& text, std::size_t chars) {
        std::size_t count = 0, at = 0;
        while (at < text.size() && count < chars) {
            unsigned char c = static_cast<unsigned char>(text[at]);
            // Steps by whole UTF-8 characters, whose lead byte tells their length, so that a cut
            // never splits one. Text ending inside a character could push the position past the
            // end, hence the min below.
            at += c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
            ++count;
        }
        return text.substr(0, std::min(at, text.size()));
    };
    auto length = [](const std::string& text) {
        std::size_t count = 0;
        for (unsigned char c : text)
            if ((c & 0xC0) != 0x80) ++count;
        return count;
    };
    std::string text = trim(raw_title);
    if (text.empty()) text = "Packing List";
    for (char& c : text)
        if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos) c = '-';
    std::string base = trim(cut(collapse_whitespace(text), 31));
    if (base.empty()) base = "Packing List";
    std::string title = base;
    for (int n = 2; used.count(title); ++n) {
        std::string suffix = " " + std::to_string(n);
        // The base is shortened to make room for the number: a 31-character title that is taken
        // keeps its first 29 characters and gets " 2", then " 3" and so on until one is free.
        title = trim(cut(base, 31 - std::min<std::size_t>(31, length(suffix))) + suffix);
    }
    used.insert(title);
    return title;
}

}  // namespace moravel::domain::production
