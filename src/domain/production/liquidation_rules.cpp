/*
 * Works out the liquidation of a style's production orders, from the material rows to the saved
 * edits. Material rows are built per order, given a settlement consumption and sorted; the summary
 * then groups them across orders. The same rows end either as text models keyed by sheet column
 * letter for the window, or as cells and formulas in a workbook, so the column arithmetic exists
 * in two forms that must change together. A save turns typed texts into edits against the opened
 * order; the stored overlay is then shortened by those edits, filled up again from the same edits,
 * and laid over the order.
 */
#include "domain/production/liquidation_rules.h"

#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/production/builtin_templates.h"
#include "domain/production/overlays.h"
#include "domain/production/record.h"
#include "domain/production/sheet_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <regex>
#include <tuple>
#include <unordered_set>

namespace moravel::domain::production {

namespace {

// Reads a field without ever throwing on shape: a row that is no object and a key that is missing
// both give "", the same as a blank value. Callers rely on this to treat absent and empty alike.
std::string liq_text(const Json& row, std::string_view key) {
    if (!row.is_object()) return "";
    auto it = row.find(std::string(key));
    return it == row.end() ? std::string() : trim(json_text(*it));
}

// The order of `keys` is the order of preference; a key holding only blanks counts as missing, so
// the next one gets its turn.
std::string liq_first_text(const Json& row, std::initializer_list<std::string_view> keys) {
    for (auto key : keys) {
        std::string text = liq_text(row, key);
        if (!text.empty()) return text;
    }
    return "";
}

// Tells a real zero from a text without a number: "0" has a digit, "TBC" has none, though both may
// come out as 0.0 once read as a number.
bool liq_has_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

double liq_number(const std::string& text) { return production_float_value(Json(text)); }

// A summary row's style is already a joined list such as "A1, B2" of normalised styles, so it is
// taken as it stands; normalising is meant for one identifier and is done for order rows only.
std::string liq_style_of(const Json& row) {
    if (row.is_object() && row.value("is_summary", false)) return liq_text(row, "style");
    return normalize_style_identifier(row.is_object() ? row.value("style", Json()) : Json());
}

const std::set<std::string>& fabric_sections() {
    static const std::set<std::string> sections = {"knit", "mesh", "shell", "woven", "fabric"};
    return sections;
}

// One hit is enough: the type, the section, or the word "fabric" somewhere in the item name. The
// type and section must match whole, ignoring ASCII case, while the name is searched for a part,
// so "Main Fabric 60in" counts.
bool is_fabric_row(const Json& row) {
    if (to_lower_ascii(liq_text(row, "type")) == "fabric") return true;
    if (fabric_sections().count(to_lower_ascii(liq_text(row, "section")))) return true;
    return to_lower_ascii(liq_text(row, "item_name")).find("fabric") != std::string::npos;
}

}  // namespace

// ---- columns ----------------------------------------------------------------------------

const std::vector<LiquidationColumn>& PRODUCTION_LIQUIDATION_UI_COLUMNS() {
    // The letters are the template sheet's own columns, so they skip some: C is merged into B, for
    // instance. The last value marks a formula column and must agree with the letters in
    // production_liquidation_is_formula_column. The workbook clears exactly these columns before
    // it fills a sheet, so a column added here is also emptied there.
    static const std::vector<LiquidationColumn> columns = {
        {"A", "Style", 88, false},           {"B", "Item", 190, false},
        {"D", "Color", 120, false},          {"E", "Order Qty", 92, false},
        {"F", "Production Cons.", 112, false}, {"G", "Settlement Cons.", 112, false},
        {"J", "Fabric Weight", 104, false},  {"K", "Required Qty", 104, false},
        {"L", "Possible Output", 112, true}, {"M", "Actual Cut Qty", 104, false},
        {"N", "Cut Diff", 96, true},         {"O", "Shipped Qty", 96, false},
        {"P", "Ship Diff", 96, true},        {"Q", "Return WH Diff", 120, true},
        {"R", "Returned Qty", 104, false},   {"S", "Return Balance", 118, true},
        {"V", "Order Need", 104, true},      {"W", "Arrived Total", 104, true},
        {"X", "Arrival Diff", 104, true},    {"Y", "1st Ship", 90, false},
        {"Z", "2nd Ship", 90, false},        {"AA", "3rd Ship", 90, false},
        {"AB", "4th Ship", 90, false}};
    return columns;
}

bool production_liquidation_is_formula_column(std::string_view letter) {
    // Each letter here needs its branch in production_liquidation_calculated_value; without one
    // the window shows an empty cell, since the display no longer looks at the model's text for
    // that letter.
    static const std::set<std::string, std::less<>> letters = {"L", "N", "P", "Q", "S", "V", "W", "X"};
    return letters.count(letter) > 0;
}

bool production_liquidation_is_editable_column(std::string_view letter) {
    // No formula letter may appear here, as a typed value would never be shown. A, B and E are in
    // neither set: they show the order's style, item and quantity and are not typed over.
    static const std::set<std::string, std::less<>> letters = {"D", "F", "G", "J", "K", "M", "O",
                                                               "R", "Y", "Z", "AA", "AB"};
    return letters.count(letter) > 0;
}

// Only the cut and shipped quantities have a field on the order to go to. Edits in the other
// editable columns are counted by production_liquidation_unstored_cells instead of being sent.
bool production_liquidation_is_stored_column(std::string_view letter) { return letter == "M" || letter == "O"; }

const std::vector<std::pair<std::string, std::string>>& PRODUCTION_LIQUIDATION_HEADER_FIELDS() {
    // Pairs of label and record key, in display order. The style, PO number and order quantity are
    // shown from here but are absent from the saved keys, so a header edit to them is not sent.
    static const std::vector<std::pair<std::string, std::string>> fields = {
        {"Style", "style"},       {"MR PIC", "mr_pic"},     {"Actual Ex-Fty", "actual_ex_fty"},
        {"Factory", "factory"},   {"PO", "po_number"},      {"Order Qty", "order_qty"},
        {"Ship Qty", "ship_qty"}, {"Actual Cut Qty", "actual_cut_qty"}};
    return fields;
}

const std::vector<std::string>& PRODUCTION_LIQUIDATION_SAVED_KEYS() {
    // The order here is also the order of the cells in a save, as
    // production_liquidation_order_edits walks this list and not the typed values.
    static const std::vector<std::string> keys = {"mr_pic", "actual_ex_fty", "factory", "ship_qty", "actual_cut_qty"};
    return keys;
}

// ---- cells ------------------------------------------------------------------------------

docs::CellValue production_liquidation_number(const Json& value) {
    // Blank and "-" both mean no value and give an empty cell, which is different from 0.
    const std::string text = trim(json_text(value));
    if (text.empty() || text == "-") return std::monostate{};
    double number = production_float_value(Json(text));
    // A text that reads as 0 though it has digits gets a second try: commas are dropped and the
    // first number in it is taken. If "abt 1,250.5 yds" reads as 0 as a whole, it becomes "abt
    // 1250.5 yds" and then 1250.5. A plain "0" passes through here too and stays 0.
    if (number == 0.0 && liq_has_digit(text)) {
        std::string plain = text;
        plain.erase(std::remove(plain.begin(), plain.end(), ','), plain.end());
        static const std::regex first_number(R"(-?\d+(?:\.\d+)?)");
        std::smatch found;
        if (std::regex_search(plain, found, first_number)) number = production_float_value(Json(found.str()));
    }
    // Words without a digit are kept as text, so a remark in a quantity field still shows in the
    // cell instead of turning into 0.
    if (number == 0.0 && !liq_has_digit(text)) return text;
    return production_excel_number(Json(number));
}

// The text form used in the row models. An error cell gives its code, so a failed division reads
// "#DIV/0!" in the window as it does in a spreadsheet.
std::string production_liquidation_cell_text(const docs::CellValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return "";
    if (const double* number = std::get_if<double>(&value)) return production_format_number(*number);
    if (const std::string* text = std::get_if<std::string>(&value)) return *text;
    if (const docs::CellError* error = std::get_if<docs::CellError>(&value)) return error->code;
    return std::get<bool>(value) ? "TRUE" : "FALSE";
}

namespace {

// Takes a value through the cell form and back to text, so the window shows a number written the
// way the cell rules read it, and "-" as empty.
auto liq_cell(const Json& value) { return production_liquidation_cell_text(production_liquidation_number(value)); }

// The cells every row of one order shares.
LiquidationRowModel liquidation_order_cells(const Json& order) {
    LiquidationRowModel model;
    // Each column starts as "", so a model has an entry for every letter even where nothing fills
    // it, such as the returned quantity and the four shipments.
    for (const auto& column : PRODUCTION_LIQUIDATION_UI_COLUMNS()) model[column.letter] = "";
    model["A"] = liq_style_of(order);
    model["E"] = liq_cell(Json(liq_text(order, "order_qty")));
    model["M"] = liq_cell(Json(liq_text(order, "actual_cut_qty")));
    model["O"] = liq_cell(Json(liq_text(order, "ship_qty")));
    return model;
}

// Writes only the cells that differ between materials, over a model already holding the order's
// cells. The sheet row goes in as text under "source_row", next to the column letters.
void fill_liquidation_material_cells(LiquidationRowModel& model, const Json& material_row, int source_row) {
    model["B"] = liq_first_text(material_row, {"item_name", "item_code"});
    model["D"] = liq_text(material_row, "color");
    model["F"] = liq_cell(Json(liq_text(material_row, "consumption")));
    model["G"] = liq_cell(Json(liq_text(material_row, "settlement_consumption")));
    model["J"] = liq_cell(Json(liq_text(material_row, "fabric_weight")));
    model["K"] = liq_cell(Json(liq_text(material_row, "required_qty")));
    model["source_row"] = std::to_string(source_row);
}

}  // namespace

// For a single row; models_of does the same for many rows but makes the order's part only once.
LiquidationRowModel production_liquidation_row_model(const Json& order, const Json& material_row, int source_row) {
    LiquidationRowModel model = liquidation_order_cells(order);
    fill_liquidation_material_cells(model, material_row, source_row);
    return model;
}

// Works a formula column out from the texts of its input cells, so a typed change shows at the
// next call. It follows the formulas the workbook writes: a change to one belongs in the other. A
// letter without a formula gives an empty value.
docs::CellValue production_liquidation_calculated_value(const LiquidationRowModel& model, std::string_view letter) {
    // A cell missing from the model counts as 0, so a partly filled model can still be worked out.
    auto v = [&](const char* key) {
        auto it = model.find(key);
        return it == model.end() ? 0.0 : liq_number(it->second);
    };
    const docs::CellError div0{"#DIV/0!"};
    const double f = v("F");
    const double a = PRODUCTION_LIQUIDATION_ALLOWANCE;
    // A consumption of 0 or less cannot be divided by and gives the error cell. With K = 206, F =
    // 2 and an allowance of 1.03, the possible output is 206 / 2 / 1.03 = 100; an actual cut of 95
    // then makes N equal to 5.
    if (letter == "L") return f <= 0.0 ? docs::CellValue(div0) : docs::CellValue(v("K") / f / a);
    if (letter == "N") return f <= 0.0 ? docs::CellValue(div0) : docs::CellValue(v("K") / f / a - v("M"));
    if (letter == "P") return v("M") - v("O");
    // What should be left after cutting, at settlement consumption and with the allowance. With K
    // = 206, M = 95, G = 2 and an allowance of 1.03 it is 206 - 195.7 = 10.3; a returned quantity
    // of 4 leaves a balance of 6.3 in S.
    if (letter == "Q") return v("K") - v("M") * v("G") * a;
    if (letter == "S") return v("K") - v("M") * v("G") * a - v("R");
    if (letter == "V") return v("E") * f * a;
    // The four shipments added up; X sets this sum against the order need of V, so a negative X
    // means less has arrived than the order needs.
    const double arrived = v("Y") + v("Z") + v("AA") + v("AB");
    if (letter == "W") return arrived;
    if (letter == "X") return arrived - v("E") * f * a;
    return std::monostate{};
}

// Formula columns are worked out at each call and a text the model may hold for them is ignored;
// the other columns show their stored text, and an unknown letter gives "".
std::string production_liquidation_ui_display_value(const LiquidationRowModel& model, std::string_view letter) {
    if (production_liquidation_is_formula_column(letter))
        return production_liquidation_cell_text(production_liquidation_calculated_value(model, letter));
    auto it = model.find(std::string(letter));
    return it == model.end() ? std::string() : it->second;
}

// ---- rows and summary ----------------------------------------------------------------------

void production_liquidation_sort_material_rows(Records& rows) {
    // Each row's key made once, not at every comparison.
    using Key = std::tuple<int, std::string, std::string>;
    // Fabrics come first, then sections and item names in alphabetical order, ignoring ASCII case.
    // The index stands beside the key so that the rows themselves are not moved about while
    // sorting.
    std::vector<std::pair<Key, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        keys.emplace_back(Key(is_fabric_row(rows[i]) ? 0 : 1, to_lower_ascii(liq_text(rows[i], "section")),
                              to_lower_ascii(liq_text(rows[i], "item_name"))),
                          i);
    // Stable, so rows with the same group, section and name keep the order they came in. The
    // summary depends on this for its order of first appearance.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Records sorted;
    sorted.reserve(rows.size());
    // Each index occurs once, so each row is moved out exactly once; `rows` holds emptied values
    // until it is replaced on the next line.
    for (const auto& [key, at] : keys) sorted.push_back(std::move(rows[at]));
    rows = std::move(sorted);
}

// Joins the distinct texts and says how many did not fit. With a limit of 4, the values A, B, a,
// C, D, E and F give "A, B, C, D +2": the "a" repeats A and is not counted.
std::string production_liquidation_join_unique(const std::vector<std::string>& values, std::size_t limit) {
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (const auto& value : values) {
        std::string text = collapse_whitespace(value);
        // Blank and "-" are skipped before the test for repeats. Case is folded only for
        // comparing; the spelling met first is the one shown.
        if (text.empty() || text == "-" || !seen.insert(fold_case(text)).second) continue;
        kept.push_back(std::move(text));
    }
    if (kept.size() <= limit) return join(kept, ", ");
    const std::size_t left_out = kept.size() - limit;
    kept.resize(limit);
    return join(kept, ", ") + " +" + std::to_string(left_out);
}

// Gives a style only when the rows agree on one. Rows without a style do not count against it; no
// style at all and two different ones both give "".
std::string production_liquidation_selected_style(const Records& rows) {
    std::set<std::string> styles;
    for (const auto& row : rows) {
        std::string style = normalize_style_identifier(row.value("style", Json()));
        if (!style.empty()) styles.insert(style);
    }
    return styles.size() == 1 ? *styles.begin() : std::string();
}

// A text to compare for equality: it differs when the tech pack's id or time, or the code or time
// of one of its BOM items, differs. An absent or empty tech pack gives "".
std::string production_liquidation_context_stamp(const Json& tech_pack, const Records& bom_items) {
    if (!tech_pack.is_object() || tech_pack.empty()) return "";
    Json stamp = Json::object();
    stamp["record_id"] = liq_first_text(tech_pack, {"record_id", "id"});
    stamp["updated_at"] = liq_first_text(tech_pack, {"updated_at", "modified_at"});
    Json items = Json::array();
    for (const auto& item : bom_items)
        items.push_back(Json::array({to_upper_ascii(liq_text(item, "item_code")), liq_text(item, "updated_at")}));
    // Sorted so that the same items read in another order give the same stamp.
    std::sort(items.begin(), items.end());
    stamp["bom_items"] = items;
    return stamp.dump();
}

// Gathers once what the rows of a style's orders share: the production consumption lines, the
// style's colour tokens and the settlement consumptions, with a stamp of the tech pack and BOM
// items it was made from.
LiquidationContext production_liquidation_context(const Json& tech_pack, const Records& versions,
                                                  const std::vector<std::string>& style_po_colors,
                                                  const Records& bom_items) {
    LiquidationContext context;
    // Null when no version qualifies; the production lines then stay empty and the rest of the
    // context is still made.
    if (const Json* version = production_consumption_version(versions)) {
        auto it = version->find("lines");
        if (it != version->end() && it->is_array())
            for (const auto& line : *it)
                if (line.is_object()) context.style.production_lines.push_back(line);
    }
    // The tokens of all the PO colours go into one set, so a colour two orders share is held once.
    for (const auto& color : style_po_colors) {
        auto part = production_color_tokens_from_value(Json(color));
        context.style.style_color_tokens.insert(part.begin(), part.end());
    }
    if (tech_pack.is_object()) {
        auto it = tech_pack.find("consumption_versions");
        if (it != tech_pack.end() && it->is_array()) {
            for (const auto& version : *it) {
                if (!version.is_object()) continue;
                // The version id stands in for the type where the type is blank. Only the first
                // settlement version is used; the break below ends the search there even if that
                // version has no lines.
                std::string type = to_lower_ascii(liq_first_text(version, {"version_type", "version_id"}));
                if (type != "settlement") continue;
                auto lines = version.find("lines");
                if (lines != version.end() && lines->is_array())
                    for (const auto& line : *lines) {
                        const std::string consumption = liq_text(line, "consumption");
                        // One consumption is filed under up to three keys, so a material row can
                        // be matched by line or by item code. An entry already there is not
                        // replaced: where two lines carry the same item code, the first line's
                        // consumption answers for the code, while each line id still finds its
                        // own.
                        for (const std::string& key : {liq_text(line, "line_id"), liq_text(line, "bom_item_id"),
                                                       liq_first_text(line, {"bom_item_code", "item_code"})})
                            if (!key.empty()) context.settlement_lookup.emplace(key, consumption);
                    }
                break;
            }
        }
    }
    context.stamp = production_liquidation_context_stamp(tech_pack, bom_items);
    return context;
}

// The row's own value wins over the version's. After it the line id is tried before the item code,
// because the id names one line while a code may be shared by several.
std::string production_liquidation_settlement_consumption(const Json& material_row,
                                                          const std::map<std::string, std::string>& lookup) {
    std::string own = liq_text(material_row, "settlement_consumption");
    if (!own.empty()) return own;
    for (const std::string& key : {liq_text(material_row, "line_id"), liq_text(material_row, "item_code")}) {
        if (key.empty()) continue;
        auto it = lookup.find(key);
        if (it != lookup.end()) return it->second;
    }
    return "";
}

namespace {

// The rows of one order, from the style's part read once for every order.
Records liquidation_rows_on(const ProductionMaterialRowBuilder& builder, const Json& order,
                            const LiquidationStyleInputs& inputs, const std::map<std::string, std::string>& settlement) {
    // Stands in for an order without PO lines, so the choice below hands on a reference and the
    // lines are not copied.
    static const Records no_items;
    auto items = inputs.po_line_items.find(liq_text(order, "record_id"));
    Records rows = builder.rows(order.is_object() ? order : Json::object(),
                                items == inputs.po_line_items.end() ? no_items : items->second);
    // Set on each row, also as "" where nothing is found, before the sort and before the summary,
    // which reads this field as part of its group key.
    for (auto& row : rows) row["settlement_consumption"] = production_liquidation_settlement_consumption(row, settlement);
    production_liquidation_sort_material_rows(rows);
    return rows;
}

// Makes one row builder for the whole style and uses it for each order; the result has one entry
// per order, in the same order as `orders`, which the callers index by.
std::vector<Records> liquidation_rows_of(const Records& orders, const LiquidationStyleInputs& inputs,
                                         const LiquidationContext* context) {
    // With a context the lines are its own: the versions are not read.
    std::optional<ProductionMaterialRowBuilder> builder;
    // Two callers meet here: the window passes a context, the workbook passes null. The optional
    // lets the builder be made in one of three ways and still be a single object for the loop.
    if (context) {
        MaterialInputs style;
        style.bom_items = inputs.shared.bom_items;
        style.color_sub_codes = inputs.shared.color_sub_codes;
        style.color_codes = inputs.shared.color_codes;
        style.liquidation = context->style;
        builder.emplace(style);
    } else if (!inputs.shared.liquidation) {
        builder.emplace(inputs.shared);
    } else {
        // A liquidation part already in the shared inputs is left out on a copy, so without a
        // context the rows do not come from it and the caller's inputs stay as they were.
        MaterialInputs style = inputs.shared;
        style.liquidation.reset();
        builder.emplace(style);
    }
    // The workbook's rows take the settlement of the style's own version.
    const LiquidationContext own = context ? LiquidationContext() : production_liquidation_context(inputs.tech_pack, {}, {}, {});
    // A reference into either the caller's context or the local one; the local one must therefore
    // stay alive until the loop is done.
    const auto& settlement = context ? context->settlement_lookup : own.settlement_lookup;
    std::vector<Records> out;
    out.reserve(orders.size());
    for (const auto& order : orders) out.push_back(liquidation_rows_on(*builder, order, inputs, settlement));
    return out;
}

}  // namespace

Records production_liquidation_material_rows(const Json& order, const LiquidationStyleInputs& inputs,
                                             const LiquidationContext* context) {
    // One order in gives one entry out, so front() has something to return. An order that is no
    // object goes in as an empty object rather than being left out.
    return liquidation_rows_of({order.is_object() ? Record(order) : Record::object()}, inputs, context).front();
}

// Makes one row that stands for all the orders: header texts joined, quantities added, and
// material rows that agree in their description merged with their amounts added.
Record production_liquidation_summary_row(const Records& orders, const std::vector<Records>& material_rows_per_order) {
    Record summary = Record::object();
    // Tells liq_style_of that the style here is a finished list and must not be normalised again.
    summary["is_summary"] = true;
    auto gather = [&](const char* key) {
        std::vector<std::string> values;
        for (const auto& order : orders)
            values.push_back(std::string(key) == "style" ? normalize_style_identifier(order.value("style", Json()))
                                                         : liq_text(order, key));
        return values;
    };
    // Styles and PO numbers get limits high enough to be listed in full in ordinary use; the other
    // header texts show at most four values followed by a count of the rest.
    summary["style"] = production_liquidation_join_unique(gather("style"), 1000);
    summary["po_number"] = production_liquidation_join_unique(gather("po_number"), 200);
    for (const char* key : {"mr_pic", "actual_ex_fty", "factory"})
        summary[key] = production_liquidation_join_unique(gather(key), 4);
    for (const char* key : {"order_qty", "ship_qty", "actual_cut_qty"}) {
        double sum = 0.0;
        for (const auto& order : orders) sum += production_float_value(order.value(key, Json()));
        summary[key] = production_format_number(sum);
    }
    // Rows merge only when all of these texts agree, ignoring ASCII case. The same fabric in two
    // colours, or with two consumptions, therefore stays on two rows, since one row can show and
    // multiply by only one consumption.
    static const char* group_keys[] = {"line_id",     "costing_id", "item_code", "item_name",
                                       "type",        "section",    "color",     "consumption",
                                       "uom",         "waste_percent", "settlement_consumption"};
    // The maps below sort by key, so the order in which groups first appear is kept here; the
    // stable sort at the end then uses it between equal rows.
    std::vector<std::string> order_of_groups;
    std::map<std::string, Record> groups;
    std::map<std::string, std::pair<double, double>> sums;  // required, fabric weight
    std::map<std::string, bool> has_weight;
    for (const auto& rows : material_rows_per_order)
        for (const auto& row : rows) {
            std::string key;
            // The separator ends each part, so that "AB" followed by "C" and "A" followed by "BC"
            // do not make the same key.
            for (const char* part : group_keys) key += to_upper_ascii(liq_text(row, part)) + '\x1f';
            if (!groups.count(key)) {
                // The first row of a group lends its descriptive fields. Its amounts are reset
                // here because they are added below like those of the later rows; keeping them
                // would count them twice.
                Record group = row;
                group["required_qty"] = "0";
                group["fabric_weight"] = "";
                group["note"] = "Liquidation summary";
                groups.emplace(key, std::move(group));
                order_of_groups.push_back(key);
                sums[key] = {0.0, 0.0};
            }
            // Two orders needing 120 and 80 of the same material end in one row with a sum of 200.
            sums[key].first += production_float_value(row.value("required_qty", Json()));
            auto [weight, unit] = split_production_fabric_weight(row.value("fabric_weight", Json()));
            (void)unit;
            // Only a weight with a digit marks the group as having one; a group without it keeps
            // the blank set above instead of showing a weight of 0. The unit is dropped, so the
            // sum is a bare number.
            if (!weight.empty() && liq_has_digit(weight)) {
                sums[key].second += production_float_value(Json(weight));
                has_weight[key] = true;
            }
        }
    Records materials;
    for (const auto& key : order_of_groups) {
        Record group = groups[key];
        group["required_qty"] = production_format_number(sums[key].first);
        if (has_weight[key]) group["fabric_weight"] = production_format_number(sums[key].second);
        materials.push_back(std::move(group));
    }
    production_liquidation_sort_material_rows(materials);
    Json list = Json::array();
    for (auto& row : materials) list.push_back(std::move(row));
    // The rows travel inside the summary record; summary_materials takes them out again for the
    // sheet and the workbook.
    summary["material_rows"] = std::move(list);
    return summary;
}

std::vector<std::string> production_liquidation_sheet_titles(const Records& orders) {
    // The summary's title is taken from the start, so that an order's title is checked against it
    // as well as against the titles made before it.
    std::set<std::string> used = {"LIQUIDATION SUMMARY"};
    std::vector<std::string> titles;
    for (const auto& order : orders)
        titles.push_back(production_safe_sheet_title(
            collapse_whitespace("Liquidation " + liq_text(order, "style") + " " + liq_text(order, "po_number")), used));
    return titles;
}

namespace {

// The order's cells are worked out once and copied for each material row.
std::vector<LiquidationRowModel> models_of(const Json& row, const Records& materials) {
    std::vector<LiquidationRowModel> models;
    models.reserve(materials.size());
    const LiquidationRowModel shared = liquidation_order_cells(row);
    // Counts from the sheet's first material row, one row per material, just as
    // fill_production_liquidation_sheet does. The "source_row" of a model is thus the row its
    // material has in the workbook when both get the same list.
    int r = PRODUCTION_LIQUIDATION_FIRST_ROW;
    for (const auto& material : materials) {
        LiquidationRowModel model = shared;
        fill_liquidation_material_cells(model, material, r++);
        models.push_back(std::move(model));
    }
    return models;
}

Records summary_materials(const Record& summary) {
    Records rows;
    auto it = summary.find("material_rows");
    if (it != summary.end() && it->is_array())
        for (const auto& row : *it) rows.push_back(row);
    return rows;
}

}  // namespace

LiquidationSheetPayload production_liquidation_summary_sheet(const Records& orders,
                                                             const std::vector<Records>& material_rows_per_order) {
    LiquidationSheetPayload sheet;
    sheet.title = PRODUCTION_LIQUIDATION_SUMMARY_TITLE;
    sheet.is_summary = true;
    sheet.production_row = production_liquidation_summary_row(orders, material_rows_per_order);
    // The rows must be copied out before the next line removes them from the record; afterwards
    // the sheet holds them once, in `material_rows`.
    sheet.material_rows = summary_materials(sheet.production_row);
    sheet.production_row.erase("material_rows");
    sheet.row_models = models_of(sheet.production_row, sheet.material_rows);
    sheet.footer_fields = PRODUCTION_LIQUIDATION_DEFAULT_FOOTER_FIELDS();
    return sheet;
}

// The payload holds the summary at index 0 and order i at index i + 1, also when there are no
// orders, in which case the summary stands alone.
LiquidationPayload build_production_liquidation_payload(const Records& orders, const LiquidationStyleInputs& inputs,
                                                        const LiquidationContext& context) {
    LiquidationPayload payload;
    const auto titles = production_liquidation_sheet_titles(orders);
    std::vector<Records> rows = liquidation_rows_of(orders, inputs, &context);
    // The summary first, while the rows are still here, so they are not copied.
    payload.reserve(orders.size() + 1);
    payload.push_back(production_liquidation_summary_sheet(orders, rows));
    for (std::size_t i = 0; i < orders.size(); ++i) {
        LiquidationSheetPayload sheet;
        sheet.title = titles[i];
        sheet.production_row = orders[i];
        // The rows are moved into the sheet, so the models on the next line must be made from the
        // sheet's rows and no longer from rows[i].
        sheet.material_rows = std::move(rows[i]);
        sheet.row_models = models_of(orders[i], sheet.material_rows);
        sheet.footer_fields = PRODUCTION_LIQUIDATION_DEFAULT_FOOTER_FIELDS();
        payload.push_back(std::move(sheet));
    }
    return payload;
}

// The fields are read through liq_text, so a missing one still gives its label, with "" beside it,
// and the header keeps its full set of entries.
std::vector<std::pair<std::string, std::string>> production_liquidation_header_values(const Json& row) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& [label, key] : PRODUCTION_LIQUIDATION_HEADER_FIELDS()) values.emplace_back(label, liq_text(row, key));
    return values;
}

// ---- caches ------------------------------------------------------------------------------

std::string production_liquidation_consumption_signature(const Json* tech_pack) {
    // Accepts a null pointer for "no tech pack". The lines are counted over all versions, so
    // adding or removing one changes the signature even where the id and the time stay the same.
    if (!tech_pack || !tech_pack->is_object()) return "";
    std::size_t lines = 0;
    auto it = tech_pack->find("consumption_versions");
    if (it != tech_pack->end() && it->is_array())
        for (const auto& version : *it)
            if (version.is_object() && version.contains("lines") && version["lines"].is_array())
                lines += version["lines"].size();
    // Keys in sorted order: the text is what the key digests.
    Json signature = Json::object();
    signature["consumption_count"] = lines;
    signature["record_id"] = liq_first_text(*tech_pack, {"record_id", "id"});
    signature["updated_at"] = liq_first_text(*tech_pack, {"updated_at", "modified_at"});
    return signature.dump();
}

// Two calls give the same key when the same orders carry the same values in the fields below,
// whatever order they are passed in. A field that changes the rows but is not listed would leave
// an old payload in use, so a new input to the rows belongs in the list or in the signature.
std::string production_liquidation_ui_cache_key(const Records& orders, const std::string& consumption_signature) {
    Json rows = Json::array();
    for (const auto& order : orders) {
        Json row = Json::object();
        // Keys in sorted order: the text is what the key digests.
        for (const char* key : {"actual_cut_qty", "color", "materials_json", "order_qty", "po_number", "record_id",
                                "ship_qty", "style", "updated_at"})
            row[key] = std::string(key) == "style" ? normalize_style_identifier(order.value("style", Json()))
                                                   : liq_text(order, key);
        rows.push_back(std::move(row));
    }
    // Puts the orders in an order of their own, by record id, then PO number, then colour, so that
    // a sorted or filtered list does not miss the cache.
    std::sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
        return std::make_tuple(a["record_id"].get<std::string>(), a["po_number"].get<std::string>(),
                               a["color"].get<std::string>()) <
               std::make_tuple(b["record_id"].get<std::string>(), b["po_number"].get<std::string>(),
                               b["color"].get<std::string>());
    });
    Json object = Json::object();
    object["consumption_signature"] = consumption_signature;
    object["rows"] = rows;
    return sha256_hex(object.dump());
}

// Returns a copy, so a caller may change its payload without touching the cache. A hit does not
// move the entry: age counts from when it was stored.
std::optional<LiquidationPayload> LiquidationPayloadCache::find(const std::string& key) const {
    for (const auto& [stored_key, payload] : entries_)
        if (stored_key == key) return payload;
    return std::nullopt;
}

void LiquidationPayloadCache::store(const std::string& key, LiquidationPayload payload) {
    // Removing the old entry first keeps each key unique and makes a payload stored again the
    // newest. The oldest stands at the front, where the loop below drops entries until the limit
    // holds.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == key; }),
                   entries_.end());
    entries_.emplace_back(key, std::move(payload));
    while (entries_.size() > LIMIT) entries_.erase(entries_.begin());
}

// ---- the workbook ------------------------------------------------------------------------------

namespace {

// Asks for a merge of exactly these columns on this one row; a merge that is wider or covers
// several rows does not count.
bool has_merge(const docs::Sheet& sheet, int row, const char* first, const char* last) {
    const int a = docs::column_index(first);
    const int b = docs::column_index(last);
    return std::any_of(sheet.merges.begin(), sheet.merges.end(), [&](const docs::CellRange& range) {
        return range.first_row == row && range.last_row == row && range.first_col == a && range.last_col == b;
    });
}

// The template's material rows are recognised by their two merges, B:C and T:U, and not by their
// contents.
bool block_row(const docs::Sheet& sheet, int row) { return has_merge(sheet, row, "B", "C") && has_merge(sheet, row, "T", "U"); }

}  // namespace

// Gives the first and last row of the material block, both included. The end is the last row of
// the first unbroken run of block rows: with merges on rows 12 to 30 and none on 31, the loop
// stops at 31 with 30 as the end, if the standard last row is not further down.
std::pair<int, int> production_liquidation_material_bounds(const docs::Sheet& sheet) {
    const int first = PRODUCTION_LIQUIDATION_FIRST_ROW;
    // At least one row is looked at, even on an empty sheet, and none below row 80.
    const int last_scanned = std::min(std::max(sheet.last_row(), first), 80);
    int end = 0;
    for (int row = first; row <= last_scanned; ++row) {
        if (block_row(sheet, row)) {
            end = row;
        } else if (end) {
            break;
        }
    }
    // A sheet without the merges, or with a shorter run, still gets the standard block.
    return {first, std::max(end, PRODUCTION_LIQUIDATION_LAST_ROW)};
}

// Makes room for `count` materials and returns the block's last row. A block of 15 rows asked to
// hold 18 gets 3 new rows after its last; one that is large enough is left unchanged, and it is
// never shortened.
int extend_production_liquidation_material_rows(docs::Sheet& sheet, int count) {
    auto [first, last] = production_liquidation_material_bounds(sheet);
    const int rows = last - first + 1;
    if (count <= rows) return last;
    const int extra = count - rows;
    const int at = last + 1;
    // Merges, heights, cells and the sheet's own formulas below move down.
    sheet.insert_rows(at, extra);
    const double height = sheet.row_height(last);
    // Goes at least to AB, the last column the fill writes, so the new rows are styled there too.
    const int last_col = std::max(sheet.last_column(), docs::column_index("AB"));
    for (int r = at; r < at + extra; ++r) {
        sheet.row_info[r].height = height;
        for (int col = 1; col <= last_col; ++col)
            if (const docs::Cell* source = sheet.find(last, col); source && source->has_style()) {
                // A copy of the cell shares its style; its contents go.
                docs::Cell styled = *source;
                // Value, formula, rich text, link and comment are all cleared; otherwise the last
                // row's contents would be repeated in each new row.
                styled.value = std::monostate{};
                styled.formula.clear();
                styled.rich.clear();
                styled.hyperlink.clear();
                styled.comment.clear();
                sheet.cell(r, col) = std::move(styled);
            }
        // The new rows need both merges to look like the others and to be recognised by block_row
        // if the bounds are read again.
        for (const auto& [a, b] : {std::pair{"B", "C"}, std::pair{"T", "U"}}) {
            docs::CellRange range{r, docs::column_index(a), r, docs::column_index(b)};
            bool overlaps = std::any_of(sheet.merges.begin(), sheet.merges.end(), [&](const docs::CellRange& m) {
                return m.first_row <= r && m.last_row >= r && m.first_col <= range.last_col && m.last_col >= range.first_col;
            });
            // A workbook may not hold overlapping merges, so a row that a merge already covers in
            // these columns is passed over.
            if (!overlaps) sheet.merges.push_back(range);
        }
    }
    return last + extra;
}

// Writes one order, or the summary, into a sheet that already has the template's layout. Rows are
// added first, then the block is emptied, then the materials are written; emptying earlier would
// miss the added rows.
void fill_production_liquidation_sheet(docs::Sheet& sheet, const Json& row, const Records& material_rows) {
    const std::string style = liq_style_of(row);
    auto put_text = [&](const char* ref, const std::string& text, bool general) {
        docs::Cell& cell = sheet.cell(ref);
        cell.formula.clear();
        cell.value = text;
        // The General format shows the text as entered, whatever format the template had there.
        // The style is opened for writing only when it differs; O4 is written with `general` false
        // and keeps the template's format.
        if (general && cell.style().number_format != "General") cell.mutable_style().number_format = "General";
    };
    put_text("E4", style, true);
    put_text("G4", liq_text(row, "mr_pic"), true);
    put_text("O4", liq_text(row, "actual_ex_fty"), false);
    put_text("U4", liq_text(row, "factory"), true);

    const int first = PRODUCTION_LIQUIDATION_FIRST_ROW;
    const int last = extend_production_liquidation_material_rows(sheet, int(material_rows.size()));
    // Runs to the end of the block and not just over the rows to be filled, so nothing from the
    // template stays below a short list of materials. Styles are kept.
    for (int r = first; r <= last; ++r)
        for (const auto& column : PRODUCTION_LIQUIDATION_UI_COLUMNS()) {
            const int col = docs::column_index(column.letter);
            // Looks before it writes, so that clearing does not create cells the template never
            // had.
            if (sheet.find(r, col)) {
                docs::Cell& cell = sheet.cell(r, col);
                cell.value = std::monostate{};
                cell.formula.clear();
            }
        }
    const docs::CellValue order_qty = production_liquidation_number(Json(liq_text(row, "order_qty")));
    const docs::CellValue ship_qty = production_liquidation_number(Json(liq_text(row, "ship_qty")));
    const docs::CellValue cut_qty = production_liquidation_number(Json(liq_text(row, "actual_cut_qty")));
    int r = first;
    for (const auto& material : material_rows) {
        // Both helpers capture `r` by reference and so write to the row the loop has reached.
        auto put = [&](const char* letter, const docs::CellValue& value) {
            sheet.cell(r, docs::column_index(letter)).value = value;
        };
        auto formula = [&](const char* letter, const std::string& text) {
            sheet.set_formula(r, docs::column_index(letter), text);
        };
        const std::string n = std::to_string(r);
        put("A", style.empty() ? docs::CellValue() : docs::CellValue(style));
        const std::string item = liq_first_text(material, {"item_name", "item_code"});
        put("B", item.empty() ? docs::CellValue() : docs::CellValue(item));
        const std::string color = liq_text(material, "color");
        put("D", color.empty() ? docs::CellValue() : docs::CellValue(color));
        put("E", order_qty);
        put("F", production_liquidation_number(material.value("consumption", Json())));
        put("G", production_liquidation_number(material.value("settlement_consumption", Json())));
        put("J", production_liquidation_number(material.value("fabric_weight", Json())));
        put("K", production_liquidation_number(material.value("required_qty", Json())));
        // The formulas match production_liquidation_calculated_value, with the allowance written
        // out as 1.03. There is no test for an empty consumption here: the spreadsheet itself
        // shows #DIV/0! for it, in L and then in N, which refers to L.
        formula("L", "K" + n + "/F" + n + "/1.03");
        put("M", cut_qty);
        formula("N", "L" + n + "-M" + n);
        put("O", ship_qty);
        formula("P", "M" + n + "-O" + n);
        // The three parts are for positive, negative and zero: 1250 shows as 1,250, -1250 as
        // -1,250 and 0 as 0.
        if (docs::Cell& p = sheet.cell(r, docs::column_index("P")); p.style().number_format != "#,##0;-#,##0;0")
            p.mutable_style().number_format = "#,##0;-#,##0;0";
        formula("Q", "K" + n + "-(M" + n + "*G" + n + "*1.03)");
        // The sum spans a single cell, so this is Q less R. R and the shipments Y to AB are left
        // blank for the user, and a blank counts as 0 in these formulas.
        formula("S", "SUM(Q" + n + ":Q" + n + ")-R" + n);
        formula("V", "E" + n + "*F" + n + "*1.03");
        formula("W", "Y" + n + "+Z" + n + "+AA" + n + "+AB" + n);
        formula("X", "W" + n + "-V" + n);
        ++r;
    }
}

// Builds the whole workbook from the template sheet: the summary first, then one sheet per order
// in the order given. The rows are made without a context, so the consumption comes from the style
// inputs and the tech pack's settlement version.
LiquidationWorkbook build_production_liquidation_workbook(const docs::Sheet& template_sheet, const Records& orders,
                                                          const LiquidationStyleInputs& inputs) {
    LiquidationWorkbook out;
    std::set<std::string> used;
    std::vector<Records> per_order = liquidation_rows_of(orders, inputs, nullptr);
    Record summary = production_liquidation_summary_row(orders, per_order);
    Records summary_rows = summary_materials(summary);
    auto add = [&](const std::string& raw_title, const Json& row, const Records& rows) {
        // The sheet is filled before the next one is added, and the reference is not kept beyond
        // that. `used` is shared by all calls, so each title is checked against the earlier ones.
        docs::Sheet& sheet = out.workbook.add_sheet(production_safe_sheet_title(raw_title, used));
        copy_production_template_sheet_layout(template_sheet, sheet);
        fill_production_liquidation_sheet(sheet, row, rows);
        ++out.sheets;
    };
    add(PRODUCTION_LIQUIDATION_SUMMARY_TITLE, summary, summary_rows);
    const auto titles = production_liquidation_sheet_titles(orders);
    for (std::size_t i = 0; i < orders.size(); ++i) add(titles[i], orders[i], per_order[i]);
    // The summary was added first, so index 0 opens the workbook on it.
    out.workbook.active_sheet = 0;
    return out;
}

// ---- the save ---------------------------------------------------------------------------------

RecordEdits production_liquidation_order_edits(const Record& opened, const std::vector<LiquidationCellEdit>& cells,
                                               const std::map<std::string, std::string>& header_texts) {
    // Collects the wanted text per field. A header field absent from `header_texts` was not
    // touched and makes no edit, while one present but blank is a wish to clear it.
    std::map<std::string, std::string> wanted;
    for (const auto& key : {"mr_pic", "actual_ex_fty", "factory"}) {
        auto it = header_texts.find(key);
        if (it != header_texts.end()) wanted[key] = trim(it->second);
    }
    // The value committed last decides; an emptied cell stores nothing.
    for (const auto& cell : cells) {
        const std::string text = trim(cell.text);
        if (text.empty()) continue;
        // The quantities belong to the order and not to the material row, so a cell on whichever
        // row sets the same field. Cells in other columns fall through without effect.
        if (cell.letter == "M") wanted["actual_cut_qty"] = text;
        if (cell.letter == "O") wanted["ship_qty"] = text;
    }
    RecordEdits edits;
    for (const auto& key : PRODUCTION_LIQUIDATION_SAVED_KEYS()) {
        auto it = wanted.find(key);
        if (it == wanted.end()) continue;
        const std::string base = liq_text(opened, key);
        std::string value = it->second;
        if (key == "ship_qty" || key == "actual_cut_qty") {
            // A quantity as a number text; one that reads the same as the base is no change.
            if (liq_has_digit(value)) value = production_format_number(liq_number(value));
            // Compares as numbers, so a base of "1,200" and a typed "1200" make no edit. A base
            // that is empty or has no digit skips this test, so a typed 0 is not dropped as equal
            // to a missing value.
            if (!base.empty() && liq_has_digit(base) && liq_number(base) == liq_number(value)) continue;
        }
        if (value == base) continue;
        CellEdit cell;
        cell.path = Json::array({key});
        // An empty side travels as null and not as "", for the base as well as for the value; a
        // null value asks for the field to be cleared.
        cell.base = base.empty() ? Json() : Json(base);
        cell.value = value.empty() ? Json() : Json(value);
        cell.label = production_field_english_label(key);
        edits.cells.push_back(std::move(cell));
    }
    return edits;
}

// Counts places and not edits: the same cell changed three times counts once. Cells without a row
// id are left out.
std::size_t production_liquidation_unstored_cells(const std::vector<LiquidationCellEdit>& cells) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& cell : cells)
        if (!cell.row_id.empty() && !production_liquidation_is_stored_column(cell.letter))
            seen.emplace(cell.row_id, cell.letter);
    return seen.size();
}

// A small copy of the order with the identity keys and three more fields, instead of the whole
// record with its material lines.
Record production_liquidation_save_order(const Record& order) {
    // Appended into room taken at once: a growing object copies what it holds.
    Json::object_t out;
    // Four more than the identity keys: the record id and the three fields of the last loop.
    out.reserve(PRODUCTION_OVERLAY_IDENTITY_KEYS().size() + 4);
    out.emplace_back("record_id", liq_text(order, "record_id"));
    // An order that is no object still gives a record, holding just an empty record id.
    if (!order.is_object()) return Record(std::move(out));
    for (const auto& key : PRODUCTION_OVERLAY_IDENTITY_KEYS())
        if (auto it = order.find(key); it != order.end()) out.emplace_back(key, *it);
    // These are added only when they have text, so a key that is missing here means the order has
    // no value for it.
    for (const char* key : {"ship_qty", "unit_per_carton", "ex_factory_schedule_json"})
        if (std::string text = liq_text(order, key); !text.empty()) out.emplace_back(key, std::move(text));
    return Record(std::move(out));
}

namespace {

// The one field a liquidation cell names; "" for any other path.
const std::string& liq_cell_key(const CellEdit& cell) {
    // Static because the function returns a reference: a local "" would be gone by the time the
    // caller reads it. Otherwise the reference points into the cell and lasts as long as the cell
    // does.
    static const std::string none;
    if (!cell.path.is_array() || cell.path.size() != 1 || !cell.path[0].is_string()) return none;
    return cell.path[0].get_ref<const std::string&>();
}

// A cell's value as the overlay stores it.
std::string liq_stored_text(const CellEdit& cell) { return trim(truthy_text(cell.value)); }

}  // namespace

// Shortens a stored overlay to what the sender cannot know: identity keys and values stored just
// as sent are left out. With ship_qty "1200" both sent and stored, only the other keys, such as a
// new updated_at, remain. production_liquidation_fill_sent undoes this and needs the same edits.
Record production_liquidation_overlay_unsent(Record overlay, const RecordEdits& sent) {
    if (!overlay.is_object()) return overlay;
    const auto& identity = PRODUCTION_OVERLAY_IDENTITY_KEYS();
    auto& fields = overlay.get_ref<Json::object_t&>();
    Json::object_t kept;
    kept.reserve(fields.size());
    // Only the values are moved out; the keys stay in `fields`, and the loop over the sent cells
    // below still looks them up there.
    for (auto& [key, value] : fields) {
        if (std::find(identity.begin(), identity.end(), key) != identity.end()) continue;
        const bool as_sent = std::any_of(sent.cells.begin(), sent.cells.end(), [&](const CellEdit& cell) {
            if (liq_cell_key(cell) != key) return false;
            const std::string text = liq_stored_text(cell);
            // A cell sent empty never counts as stored as sent, so a value the overlay does hold
            // for it is kept and reaches the client.
            return !text.empty() && value.is_string() && value.get_ref<const std::string&>() == text;
        });
        if (!as_sent) kept.emplace_back(key, std::move(value));
    }
    // A sent value the stored overlay lacks was emptied after it (a later order
    // of the same save cleared the shared value): said as "", which the
    // client reads as that, not as "stored as sent".
    for (const CellEdit& cell : sent.cells) {
        const std::string& key = liq_cell_key(cell);
        if (key.empty() || fields.count(key) || liq_stored_text(cell).empty()) continue;
        // Keeps a key from being added twice when two sent cells name the same field.
        if (std::none_of(kept.begin(), kept.end(), [&](const auto& entry) { return entry.first == key; }))
            kept.emplace_back(key, "");
    }
    return Record(std::move(kept));
}

// Rebuilds the full overlay from the shortened one and the edits that were sent. A key missing
// from the overlay was stored as sent and gets the sent text; a key with "" was emptied and is
// removed; another value is the stored one and wins over what was sent.
void production_liquidation_fill_sent(Json& overlay, const RecordEdits& sent) {
    if (!overlay.is_object()) return;
    // Each key in its stored place again, as the whole overlay lists them.
    for (const auto& cell : sent.cells) {
        const std::string& key = liq_cell_key(cell);
        if (key.empty()) continue;
        if (auto found = overlay.find(key); found != overlay.end()) {
            // Stored overlays keep no empty field: an empty one here says "emptied".
            if (found->is_string() && found->get_ref<const std::string&>().empty()) overlay.erase(found);
            continue;
        }
        // A cell sent empty has nothing to put back, as the field is simply absent from a stored
        // overlay.
        if (std::string text = liq_stored_text(cell); !text.empty())
            set_stored_production_overlay_field(overlay, key, std::move(text));
    }
}

namespace {

// A few keys, each looked for among those of its length only: an order's
// hundred keys are each asked for, and a small hashed set compares a key
// with every one it holds.
class KeysByLength {
public:
    explicit KeysByLength(const std::vector<std::string_view>& keys) {
        for (std::string_view key : keys) {
            // Keys of 39 characters or more share the last bucket; the comparison there is still
            // by the whole text. count() must pick the bucket in the same way.
            auto& same = buckets_[std::min(key.size(), buckets_.size() - 1)];
            // A key given twice is held once, so size() is the number of distinct keys and can be
            // used to reserve room.
            if (std::find(same.begin(), same.end(), key) == same.end()) {
                same.push_back(key);
                ++size_;
            }
        }
    }
    bool count(std::string_view key) const {
        const auto& same = buckets_[std::min(key.size(), buckets_.size() - 1)];
        return std::find(same.begin(), same.end(), key) != same.end();
    }
    std::size_t size() const { return size_; }

private:
    // The buckets hold views and not copies, so the key texts must outlive the object.
    std::array<std::vector<std::string_view>, 40> buckets_;
    std::size_t size_ = 0;
};

// Room in `fields` for `more` keys appended after it. Its entries have
// constant keys, so a growing object copies every value (an order's lines
// with it); here the values move and only the keys are copied.
void reserve_fields(Json::object_t& fields, std::size_t more) {
    // After growth, pointers and references to the old entries are no longer valid, so none may be
    // held across a call.
    if (fields.capacity() >= fields.size() + more) return;
    Json::object_t grown;
    // At least doubles, so that several calls in a row do not each move the whole order.
    grown.reserve(std::max(fields.size() + more, fields.size() * 2));
    for (auto& [key, value] : fields) grown.emplace_back(key, std::move(value));
    fields.swap(grown);
}

}  // namespace

// Gives the order as it looks after a save without normalising the whole record again. The
// overlay's texts and the emptied fields are laid over the order, then the fields that depend on
// one another are lifted out, worked out again and put back in their places.
Record production_liquidation_order_after_save(Record order, const Json& overlay, const RecordEdits& sent) {
    if (!order.is_object() || !overlay.is_object()) return order;
    // An overlay holds a few keys and an order about a hundred: the overlay's
    // values are gathered first and the order walked once, instead of a
    // search of the order per key.
    static const std::unordered_set<std::string_view> merged_keys = [] {
        std::unordered_set<std::string_view> keys;
        for (const auto& key : PRODUCTION_EDITABLE_KEYS()) keys.insert(key);
        return keys;
    }();
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& [key, value] : overlay.items()) {
        // Keys outside the editable ones are not taken over, except the time stamp, which the
        // order must show as new after the save.
        if (key != "updated_at" && !merged_keys.count(key)) continue;
        std::string text = trim(truthy_text(value));
        // An empty overlay value does not blank the order's own; emptying is handled below, from
        // the edits that were sent.
        if (!text.empty()) values.emplace_back(key, std::move(text));
    }
    // A value the user emptied is not stored: the order shows it empty.
    for (const auto& cell : sent.cells) {
        if (!cell.path.is_array() || cell.path.size() != 1 || !cell.path[0].is_string()) continue;
        const std::string& key = cell.path[0].get_ref<const std::string&>();
        // Emptied only if the stored overlay has no text for the field either; if it holds one,
        // that value was gathered above and stands.
        if (trim(json_text(cell.value)).empty() && liq_text(overlay, key).empty()) values.emplace_back(key, std::string());
    }
    Record row = std::move(order);
    // Marks the values that found their key in the order; the others are new fields and are
    // appended after the walk, when the room for them has been made.
    std::vector<bool> placed(values.size(), false);
    for (auto& [key, value] : row.get_ref<Json::object_t&>())
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!placed[i] && values[i].first == key) {
                value = values[i].second;
                placed[i] = true;
                break;
            }
    reserve_fields(row.get_ref<Json::object_t&>(),
                   static_cast<std::size_t>(std::count(placed.begin(), placed.end(), false)));
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!placed[i]) row[values[i].first] = std::move(values[i].second);
    // What normalising the merged order would change of an order that was
    // normal, worked out on the few keys it is made of (each search of the
    // whole order walks its hundred keys) and laid back in one walk.
    static const KeysByLength figure_keys = [] {
        // The fields the calculations below work on. One that they come to read must be added
        // here, as they see only the `figures` record and would otherwise find it missing.
        std::vector<std::string_view> keys = {"status",          "ship_date",           "ex_factory_schedule_json",
                                              "order_qty",       "unit_per_carton",     "over_short_ship_qty",
                                              "over_short_ship_percent", "odd_carton_dimension"};
        for (const auto& key : PRODUCTION_EX_FACTORY_SCHEDULE_COLUMNS()) keys.push_back(key);
        return KeysByLength(keys);
    }();
    Record figures = Record::object();
    auto& taken = figures.get_ref<Json::object_t&>();
    // Room for all of them at once, so that filling does not reallocate; as the keys are constant,
    // growing would copy the values just moved out.
    taken.reserve(figure_keys.size());
    // Pointers into the row's storage: from here until they are written back, no field may be
    // added to `row`, since that could move its entries.
    std::vector<Json*> places;  // where each taken value sits in the row
    // Moved out, not copied: every place gets its value back below.
    for (auto& [key, value] : row.get_ref<Json::object_t&>())
        if (figure_keys.count(key)) {
            taken.emplace_back(key, std::move(value));
            places.push_back(&value);
        }
    auto status = figures.find("status");
    if (status != figures.end()) {
        // The status is compared trimmed and in lower case, and one not among the options becomes
        // "draft". An order without a status field gets none here.
        const std::string lowered = to_lower_ascii(trim(truthy_text(*status)));
        const auto& statuses = PRODUCTION_STATUS_OPTIONS();
        *status = std::find(statuses.begin(), statuses.end(), lowered) != statuses.end() ? lowered : std::string("draft");
    }
    // The planned date is derived from the ship date only when the figures hold no plan, so a plan
    // already there is not overwritten.
    const std::string ship_date = liq_text(figures, "ship_date");
    if (!ship_date.empty() && liq_text(figures, "ex_fty_date_plan").empty())
        figures["ex_fty_date_plan"] = production_ex_fty_plan_from_ihd(ship_date);
    // The schedule's totals go in first, so that the balance is worked out on the figures as
    // totalled. Packing is worked out separately only for an order without a schedule text.
    apply_production_ex_factory_schedule_totals(figures);
    recalculate_production_balance(figures);
    if (liq_text(figures, "ex_factory_schedule_json").empty()) recalculate_production_packing(figures);
    // The keys the row had keep their places; the ones the figures added follow in the order they came.
    auto figure = taken.begin();
    // Pairs by position: the first entries of `taken` are the ones moved out of the row, in the
    // same order. This holds as long as the calculations only overwrite or append figures;
    // removing one would shift the later values onto the wrong keys.
    for (Json* place : places) *place = std::move((figure++)->second);
    // The places have been written and are not used again, so the row may now be reallocated. What
    // remains in `taken` are the figures the order did not have before.
    reserve_fields(row.get_ref<Json::object_t&>(), static_cast<std::size_t>(taken.end() - figure));
    for (; figure != taken.end(); ++figure) row[figure->first] = std::move(figure->second);
    return row;
}

}  // namespace moravel::domain::production
