/*
 * Reads loosely typed BOM rows as style codes, sizes, quantities and thread lengths, and gathers
 * the trim sizes that suit a style. get_bom_trim_size_options draws on the size library, tech pack
 * headers and approved purchase orders, keeps what passes the validity test, and turns to a
 * default list when they give nothing. Order sizes come from a function that asks the demand
 * summary only when the orders gave none. No state is kept between calls, and a source callback
 * that throws a std::exception costs only its own sizes.
 */
#include "domain/bom/units.h"

#include "core/display.h"
#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/record.h"

#include <algorithm>
#include <cmath>

namespace moravel::domain::bom {

namespace {

// An empty text fails; otherwise the last test of is_valid_trim_size_option, which only limits the
// length to two, would accept an empty size.
bool all_size_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> blank_split(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        if (is_space_at(text, i, &length)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            current.clear();
            // The step is at least one byte, so the loop moves on even if is_space_at reports a
            // length of zero.
            i += length ? length : 1;
        } else {
            current += text[i++];
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

// Metres in one unit, whose name must already be upper case. An unknown unit gives 0, which makes
// the cone length and then the cone count 0.
double length_factor(std::string_view unit) {
    static const std::pair<std::string_view, double> factors[] = {
        {"MM", 0.001}, {"CM", 0.01}, {"M", 1.0}, {"INCH", 0.0254}, {"YARD", 0.9144}};
    for (const auto& [name, factor] : factors)
        if (name == unit) return factor;
    return 0.0;
}

// The style reduced to one code.
std::string one_style_code(std::string_view style) { return normalize_style_text(style); }

bool has_option(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

std::vector<std::string> purchase_uom_list() {
    std::vector<std::string> units;
    for (const char* unit : PIECE_UOM_OPTIONS) units.emplace_back(unit);
    for (const char* unit : LENGTH_UOM_OPTIONS) units.emplace_back(unit);
    for (const char* unit : WEIGHT_UOM_OPTIONS) units.emplace_back(unit);
    return units;
}

std::vector<std::string> bom_style_codes_for_row(const Json& row) {
    if (!row.is_object()) return {};
    std::vector<std::string> codes;
    for (const auto& piece : split(normalize_style_identifier_list(row.value("style_code", Json())), ','))
        if (std::string code = trim(piece); !code.empty()) codes.push_back(code);
    return codes;
}

std::string bom_normalize_size_code(std::string_view value) {
    std::string code;
    for (char c : to_upper_text(trim(value)))
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') code += c;
    // Returning at the first match keeps the aliases from chaining: the table holds both XXL to
    // 2XL and 2XL to 2X, so a second pass would turn "xxl" into "2X".
    for (const auto& [alias, target] : BOM_SIZE_ALIASES)
        if (code == alias) return std::string(target);
    return code;
}

// A trim size outside the garment codes, such as "ALL" or "15", gives an empty text.
std::string bom_row_specific_size_code(const Record& row) {
    std::string code = bom_normalize_size_code(record_text(row, "trim_size_um"));
    for (const char* size : BOM_GARMENT_SIZE_CODES)
        if (code == size) return code;
    return {};
}

// Either sign is enough: the section must equal "thread" apart from case and outer blanks, while
// the item name need only contain it.
bool is_thread_bom_row(const Record& row) {
    if (to_lower_text(record_trimmed(row, "section")) == "thread") return true;
    return to_lower_text(record_text(row, "item_name")).find("thread") != std::string::npos;
}

// Length of one cone in metres, 0 for a row that is not thread. A length_value of 5000 with unit
// YARD gives 5000 * 0.9144 = 4572.
double thread_cone_length_meters(const Record& row) {
    if (!is_thread_bom_row(row)) return 0.0;
    auto unit_of = [&](const char* key) {
        std::string unit = to_upper_text(record_trimmed(row, key));
        return unit.empty() ? std::string("M") : unit;
    };
    double value = safe_float_value(record_text(row, "length_value"));
    std::string unit = unit_of("length_unit");
    // Value and unit switch to the trim size together, so that a number is not scaled by the other
    // field's unit. A blank unit means metres in both cases.
    if (value <= 0) {
        value = safe_float_value(record_text(row, "trim_size_um"));
        unit = unit_of("trim_size_unit");
    }
    return value * length_factor(unit);
}

long long thread_required_cones_from_meters(double required_meters, const Record& row) {
    double cone = thread_cone_length_meters(row);
    // A cone length of 0 must not reach the division, and the negated comparison also turns away a
    // NaN requirement, which "required_meters <= 0" would let through.
    if (cone <= 0 || !(required_meters > 0)) return 0;
    // A part of a cone counts as a whole one: 10000 m from cones of 4572 m is about 2.19, so 3.
    return static_cast<long long>(std::ceil(required_meters / cone));
}

std::pair<std::string, std::string> parse_qty_and_uom(std::string_view value) {
    std::string text = trim(value);
    if (text.empty()) return {};
    auto pieces = blank_split(text);
    // Commas are dropped as thousands marks before the number test, so "1,200 EA" gives "1200" and
    // "EA".
    std::string first = replace_all(pieces.front(), ",", "");
    if (parse_decimal(first)) {
        std::string qty = safe_float_text(first);
        if (qty.size() > 2 && qty.compare(qty.size() - 2, 2, ".0") == 0) qty.resize(qty.size() - 2);
        std::vector<std::string> rest(pieces.begin() + 1, pieces.end());
        return {qty, join(rest, " ")};
    }
    // Without a leading number the whole text goes back in the unit's place, so nothing typed is
    // lost.
    return {"", text};
}

std::pair<std::string, std::string> split_measurement_and_unit(std::string_view value) {
    std::string text = trim(value);
    if (text.empty()) return {};
    auto pieces = blank_split(text);
    if (pieces.size() < 2) return {text, ""};
    // The last word is taken as the unit without checking it against the known units.
    std::string unit = to_upper_text(pieces.back());
    pieces.pop_back();
    return {join(pieces, " "), unit};
}

std::vector<std::string> purchase_uom_options(std::string_view current) {
    std::vector<std::string> units = purchase_uom_list();
    std::string own = to_upper_text(trim(current));
    // A unit outside the list, such as "ROLL", goes first so that the row's present value is among
    // the choices. The comparison is in upper case, so "kg" finds "KG".
    if (!own.empty() && !has_option(units, own)) units.insert(units.begin(), own);
    return units;
}

bool is_valid_trim_size_option(std::string_view value) {
    std::string text = normalize_trim_size_option(value);
    if (text == "ALL") return true;
    static const char* named[] = {"XXS", "XS", "S", "M", "L", "XL", "XXL", "XXXL", "XXXXL", "XXXXXL",
                                  "PXS", "PS", "PM", "PL", "PXL"};
    for (const char* size : named)
        if (text == size) return true;
    // One digit from 2 to 9 before XL: "4XL" passes here, "1XL" and "10XL" do not.
    if (text.size() == 3 && text[0] >= '2' && text[0] <= '9' && text.substr(1) == "XL") return true;
    if (text.size() >= 2 && text.size() <= 3 && text.back() == 'X' && all_size_digits(text.substr(0, text.size() - 1)))
        return true;
    return text.size() <= 2 && all_size_digits(text);
}

std::vector<std::string> default_trim_size_options(std::string_view current) {
    std::vector<std::string> options(DEFAULT_TRIM_SIZE_OPTIONS.begin(), DEFAULT_TRIM_SIZE_OPTIONS.end());
    std::string own = normalize_trim_size_option(current);
    // The insertion point is after the first entry, so "ALL" stays at the head.
    if (!own.empty() && is_valid_trim_size_option(own) && !has_option(options, own))
        options.insert(options.begin() + 1, own);
    return options;
}

void bom_add_trim_size_option(std::vector<std::string>& options, std::string_view value) {
    std::string size = normalize_trim_size_option(bom_normalize_size_code(value));
    // The duplicate test sees the normalised form, so "1XL" and "1X" become one entry.
    if (!size.empty() && is_valid_trim_size_option(size) && !has_option(options, size)) options.push_back(size);
}

// Cuts at separators and does not fill in the sizes between two ends: "S-XL" gives "S" and "XL"
// alone.
std::vector<std::string> bom_trim_size_tokens_from_range(std::string_view value) {
    std::vector<std::string> tokens;
    std::string current;
    std::string text = trim(value);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = 0;
        char c = text[i];
        // is_space_at is tried last, so for the listed marks length stays 0 and the step below is
        // one byte.
        bool separator = c == '-' || c == ',' || c == ';' || c == '/' || c == '|' || is_space_at(text, i, &length);
        if (separator) {
            if (!current.empty()) tokens.push_back(std::move(current));
            current.clear();
            i += length ? length : 1;
        } else {
            current += c;
            ++i;
        }
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

std::vector<std::string> bom_purchase_order_size_options_for_style(const BomOrderSizeSources& sources,
                                                                    std::string_view style_code) {
    std::string style = one_style_code(style_code);
    std::vector<std::string> sizes;
    if (style.empty()) return sizes;
    std::vector<Record> rows = sources.order_versions;
    rows.insert(rows.end(), sources.all_orders.begin(), sources.all_orders.end());
    // Rows in memory that yield no size do not trigger this read; only a complete lack of rows
    // does.
    if (rows.empty() && sources.fetch_order_records) {
        try {
            rows = sources.fetch_order_records();
        } catch (const std::exception&) {
            rows.clear();
        }
    }
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        Record raw = parse_record_json(record_text(row, "raw_json"));
        // The row's own status wins, and only a blank one gives way to the status inside raw_json.
        // Orders that are not approved add no sizes.
        Json status = row.value("status", Json());
        if (trim(json_text(status)).empty()) status = raw.value("status", Json());
        if (normalize_workflow_status(status, "draft") != "approved") continue;
        std::string row_style;
        for (const char* key : {"style", "style_code", "mfg_style"})
            if (row_style.empty()) row_style = record_trimmed(row, key);
        // size_range counts for the row's own style only. The items below may belong to other
        // styles, so each is matched by its own code, even when the row's style differs.
        if (one_style_code(row_style) == style)
            for (const auto& token : bom_trim_size_tokens_from_range(record_text(row, "size_range")))
                bom_add_trim_size_option(sizes, token);
        auto items = raw.find("items");
        if (items == raw.end() || !items->is_array()) continue;
        for (const auto& item : *items) {
            if (!item.is_object()) continue;
            std::string item_style = record_trimmed(item, "mfg_style");
            if (item_style.empty()) item_style = record_trimmed(item, "style_code");
            if (one_style_code(item_style) == style) bom_add_trim_size_option(sizes, record_text(item, "size_desc"));
        }
    }
    // The summary is looked up by the normalised style, so its keys must have that form. Its size
    // names are used whatever their quantities.
    if (sizes.empty() && sources.requirement_summary) {
        try {
            Json summary = sources.requirement_summary();
            if (summary.is_object()) {
                auto entry = summary.find(style);
                if (entry != summary.end() && entry->is_object()) {
                    auto by_size = entry->find("by_size");
                    if (by_size != entry->end() && by_size->is_object())
                        for (const auto& [size, qty] : by_size->items()) bom_add_trim_size_option(sizes, size);
                }
            }
        } catch (const std::exception&) {
            // A demand that cannot be built gives no sizes.
        }
    }
    return sizes;
}

std::vector<std::string> get_bom_trim_size_options(const BomTrimSizeSources& sources, std::string_view style_code,
                                                   std::string_view current) {
    std::string style = one_style_code(style_code);
    std::vector<std::string> collected;
    if (sources.size_code_library) {
        try {
            for (const auto& size : sources.size_code_library()) bom_add_trim_size_option(collected, size);
        } catch (const std::exception&) {
            // The library's failure leaves its sizes out.
        }
    }
    for (const auto& record : sources.tech_pack_records) {
        if (!record.is_object()) continue;
        // With an empty style this filter is off and the headers of all tech packs count, while
        // the order lookup below returns nothing.
        if (!style.empty() && normalize_style_identifier(record.value("style_code", Json())) != style) continue;
        auto pom = record.find("pom_data");
        if (pom == record.end() || !pom->is_array()) continue;
        for (const auto& model : *pom) {
            if (!model.is_object()) continue;
            auto headers = model.find("size_headers");
            if (headers == model.end() || !headers->is_array()) continue;
            for (const auto& header : *headers) {
                std::string size = normalize_trim_size_option(json_text(header));
                if (!size.empty() && is_valid_trim_size_option(size) && !has_option(collected, size))
                    collected.push_back(size);
            }
        }
    }
    for (const auto& size : bom_purchase_order_size_options_for_style(sources.orders, style))
        bom_add_trim_size_option(collected, size);
    // One size from any source is enough to leave the defaults out.
    if (collected.empty()) collected = default_trim_size_options(current);
    std::string own = normalize_trim_size_option(current);
    // The current size is offered even when no source lists it, so an item's present value stays
    // selectable.
    if (!own.empty() && is_valid_trim_size_option(own) && !has_option(collected, own)) collected.push_back(own);
    // "ALL" is taken out before sorting and put back in front, so it appears once and the result
    // is not empty.
    std::vector<std::string> rest;
    for (const auto& size : collected)
        if (size != "ALL") rest.push_back(size);
    std::vector<std::string> result = {"ALL"};
    for (auto& size : sort_size_codes(rest)) result.push_back(std::move(size));
    return result;
}

}  // namespace moravel::domain::bom
