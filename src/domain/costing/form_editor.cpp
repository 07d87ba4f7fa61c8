/*
 * Turns the costing form editor's raw rows into the lines, figures and requests a save needs,
 * working on JSON values with no window. Line rows are normalised through the form record's rules
 * and dropped when their main fields are blank. Both summaries feed one totals routine and differ
 * in how they come to the material total. The worksheet requests compare variants by workbook,
 * sheet and row, and the option and copy functions prepare a further form of a style. No state is
 * kept between calls; align_actual_row_scopes writes into the production rows it is given.
 */
#include "domain/costing/form_editor.h"

#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/whole_number.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace moravel::domain::costing {

namespace {

std::string editor_text(const Json& map, const char* key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it == map.end() ? std::string() : trim(json_text(*it));
}

Record editor_line(const Record& row) {
    Record line = normalize_costing_form_line(row);
    // Normalising drops the line id, so it is put back from the raw row; when the id is blank the
    // line carries no such key.
    if (std::string id = editor_text(row, COSTING_FORM_LINE_ID_KEY); !id.empty()) line[COSTING_FORM_LINE_ID_KEY] = id;
    return line;
}

// Normalising fills in the scope "All", so a scope can't serve as a sign of content; a row with
// just a colour or a unit of measure doesn't count either.
bool line_counts(const Record& line) {
    for (const char* key : {"item_code", "name", "consumption", "price", "note"})
        if (!editor_text(line, key).empty()) return true;
    return false;
}

bool marked_new(const Record& row) { return editor_text(row, COSTING_NEW_BOM_ITEM_KEY) == "1"; }

// The identity of a worksheet variant: workbook, sheet and row number.
struct WsIdentity {
    std::string workbook;
    std::string sheet;
    std::optional<std::int64_t> row;
    std::string row_text;
    bool operator==(const WsIdentity& other) const {
        return workbook == other.workbook && sheet == other.sheet && row == other.row && row_text == other.row_text;
    }
};

WsIdentity ws_identity(const Json& variant) {
    WsIdentity id;
    id.workbook = editor_text(variant, "source_workbook");
    if (id.workbook.empty()) id.workbook = editor_text(variant, "source_pdf");
    id.sheet = editor_text(variant, "source_sheet");
    id.row_text = editor_text(variant, "source_row_number");
    // A blank row number stands as 0, so two variants without one still compare equal when
    // workbook and sheet agree.
    if (id.row_text.empty()) id.row = 0;
    else id.row = parse_whole_number(Json(id.row_text));
    // Once parsed, the number alone decides equality, so its spelling in the source is cleared.
    if (id.row) id.row_text.clear();
    return id;
}

bool is_worksheet(const Json& variant) { return to_lower_ascii(editor_text(variant, "source_kind")) == "worksheet"; }

CostingWsRowRequest ws_request(const WsIdentity& id, Record updates) {
    CostingWsRowRequest request;
    request.source_workbook = id.workbook;
    request.source_sheet = id.sheet;
    request.source_row_number = id.row ? Json(*id.row) : Json(id.row_text);
    request.updates = std::move(updates);
    request.label = (id.sheet.empty() ? id.workbook : id.sheet) + " row " + (id.row ? std::to_string(*id.row) : id.row_text);
    return request;
}

}  // namespace

Records collect_line_vars(const Records& rows) {
    Records lines;
    for (const auto& row : rows) {
        Record line = editor_line(row);
        if (line_counts(line)) lines.push_back(std::move(line));
    }
    return lines;
}

Records collect_new_bom_line_vars(const Records& rows) {
    Records marked;
    for (const auto& row : rows)
        if (marked_new(row)) marked.push_back(row);
    // The mark is read from the raw rows because normalising doesn't carry it over, hence the
    // filter runs before the read-out.
    return collect_line_vars(marked);
}

Records collect_charge_vars(const Records& rows) {
    Records lines;
    for (const auto& row : rows) {
        bool counts = false;
        for (const char* key : {"name", "costing_value", "actual_value", "note"})
            if (!editor_text(row, key).empty()) counts = true;
        if (!counts) continue;
        Record line = Record::object();
        for (const char* key : COSTING_CHARGE_LINE_FIELDS) line[key] = editor_text(row, key);
        line["unit"] = to_upper_text(json_text(line["unit"]));
        if (std::string id = editor_text(row, COSTING_FORM_LINE_ID_KEY); !id.empty()) line[COSTING_FORM_LINE_ID_KEY] = id;
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<int> missing_item_code_rows(const Records& lines) {
    std::vector<int> positions;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!editor_text(lines[i], "item_code").empty()) continue;
        for (const char* key : {"name", "consumption", "price", "note"})
            if (!editor_text(lines[i], key).empty()) {
                // Lines that have a code or are blank still use up a position: with codes missing
                // in the second and fifth of five lines the result is 2, 5.
                positions.push_back(static_cast<int>(i + 1));
                break;
            }
    }
    return positions;
}

std::string missing_item_code_message(const std::vector<int>& material, const std::vector<int>& production) {
    auto joined = [](const std::vector<int>& positions) {
        std::vector<std::string> texts;
        for (int p : positions) texts.push_back(std::to_string(p));
        return join(texts, ", ");
    };
    std::vector<std::string> parts;
    if (!material.empty()) parts.push_back("Material Cost row " + joined(material));
    if (!production.empty()) parts.push_back("Production Actual row " + joined(production));
    if (parts.empty()) return {};
    return "Item Code is required before saving: " + join(parts, "; ");
}

namespace {

CostingFormSummary costing_summary_of_totals(double material_total, const Records& labour_lines, const Records& logistics_lines) {
    CostingFormSummary summary;
    summary.material_total = material_total;
    // Labour units aren't read here: the values are added as plain amounts, and a text that is no
    // number adds 0.
    for (const auto& line : labour_lines) summary.labour_total += _costing_safe_float(line.value("costing_value", Json()));
    const double base = summary.material_total + summary.labour_total;
    // A percentage charge is taken from material plus labour, not from the logistics lines before
    // it, so charges don't build on each other.
    for (const auto& line : logistics_lines) summary.logistics_total += _costing_charge_value(line, base);
    summary.fob = base;
    // With material 100, labour 20 and one logistics line of 5 %, the base is 120, logistics 6,
    // DDP 126 * 1.025 = 129.15, and the first included price 129.15 * 1.05 = 135.6075.
    summary.ddp = (summary.fob + summary.logistics_total) * 1.025;
    const int percents[4] = {5, 10, 15, 20};
    for (int i = 0; i < 4; ++i) summary.included[i] = summary.ddp * (1.0 + percents[i] / 100.0);
    return summary;
}

}  // namespace

CostingFormSummary costing_form_summary(const Records& material_lines, const Records& labour_lines,
                                        const Records& logistics_lines) {
    double material = 0;
    for (const auto& line : material_lines) material += _costing_line_cost(line);
    return costing_summary_of_totals(material, labour_lines, logistics_lines);
}

CostingFormSummary costing_form_rows_summary(const Records& material_rows, const Records& labour_lines,
                                             const Records& logistics_lines) {
    double material = 0;
    for (const auto& row : material_rows) {
        Record line = normalize_costing_form_line(row);
        if (line_counts(line)) material += costing_normalised_line_cost(line);
    }
    return costing_summary_of_totals(material, labour_lines, logistics_lines);
}

std::vector<std::size_t> align_actual_row_scopes(const Records& costing_rows, Records& production_rows) {
    std::map<std::string, std::string> by_key;
    std::map<std::string, std::string> by_code;
    for (const auto& row : costing_rows) {
        Record line = normalize_costing_form_line(row);
        std::string scope = json_text(line["usage_scope"]);
        // A later costing row with the same match key replaces the earlier scope, while for a bare
        // item code the first row's scope stays, since emplace leaves an existing entry alone.
        by_key[_costing_form_line_match_key(line).dump()] = scope;
        if (std::string code = editor_text(line, "item_code"); !code.empty()) by_code.emplace(code, scope);
    }
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < production_rows.size(); ++i) {
        Record line = normalize_costing_form_line(production_rows[i]);
        const std::string* scope = nullptr;
        if (auto it = by_key.find(_costing_form_line_match_key(line).dump()); it != by_key.end()) scope = &it->second;
        else if (std::string code = editor_text(line, "item_code"); !code.empty())
            if (auto found = by_code.find(code); found != by_code.end()) scope = &found->second;
        // The comparison uses the normalised scope: a production row with a blank scope reads as
        // "All" and isn't reported as changed when the costing row says "All" too.
        if (!scope || *scope == json_text(line["usage_scope"])) continue;
        production_rows[i]["usage_scope"] = *scope;
        changed.push_back(i);
    }
    return changed;
}

std::int64_t costing_variants_total_units(const Json& variants) {
    if (!variants.is_array()) return 0;
    double total = 0;
    for (const auto& variant : variants) {
        std::string text;
        for (char c : editor_text(variant, "total_units"))
            if (c != ',') text += c;
        if (auto value = parse_decimal(text)) total += *value;
    }
    // Cutting comes after adding: "1,200" and "35.5" give 1235.5 and so 1235, and two halves still
    // make 1.
    return static_cast<std::int64_t>(std::trunc(total));
}

std::string costing_variant_color(const Json& variant) {
    for (const char* key : {"mfg_color", "manf_color", "color_label"})
        if (std::string text = editor_text(variant, key); !text.empty()) return text;
    return {};
}

std::vector<CostingWsRowRequest> build_costing_ws_row_requests(const Json& item, const Json& selected_variant,
                                                               const Record& common_updates,
                                                               const Record& colour_updates, const std::string& status,
                                                               bool active) {
    std::vector<CostingWsRowRequest> requests;
    if (!is_worksheet(selected_variant)) return requests;
    Record all = common_updates;
    for (const auto& [key, value] : colour_updates.items()) all[key] = value;
    // Set after the copies, so that the status and active flag win over entries of the same name
    // in the updates.
    all["status"] = status;
    all["is_active"] = active;

    Json variants = item.is_object() && item.contains("variants") && item["variants"].is_array() && !item["variants"].empty()
                        ? item["variants"]
                        : Json::array({selected_variant});
    const WsIdentity selected = ws_identity(selected_variant);
    bool whole = true;
    for (const auto& variant : variants) {
        if (!is_worksheet(variant)) continue;
        WsIdentity id = ws_identity(variant);
        if (!id.row) whole = false;
        Record updates = id == selected ? all : common_updates;
        updates["status"] = status;
        updates["is_active"] = active;
        requests.push_back(ws_request(id, std::move(updates)));
    }
    // One worksheet variant whose row text is no whole number voids the full set: just the
    // selected variant's row is then requested, with all its updates. The same happens when no
    // variant in the list comes from a worksheet.
    if (!whole || requests.empty()) return {ws_request(selected, all)};
    return requests;
}

std::optional<std::string> next_costing_form_option(const Records& style_forms, const std::string& after) {
    int highest = 0;
    for (const auto& form : style_forms) {
        std::string option = costing_form_option_key(form);
        // At most six digits, so stoi can't overflow an int; options in other spellings are passed
        // over rather than failing the copy.
        if (!std::all_of(option.begin(), option.end(), [](char c) { return c >= '0' && c <= '9'; }) || option.size() > 6)
            continue;
        highest = std::max(highest, std::stoi(option));
    }
    // `after` lets a caller move past an option that is not among the stored forms: a highest
    // stored option 2 and after "3" give 4, if the list of options reaches that far.
    if (!after.empty() && std::all_of(after.begin(), after.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        after.size() <= 6)
        highest = std::max(highest, std::stoi(after));
    int next = highest == 0 ? 2 : highest + 1;
    // The count of option values doubles as the highest number allowed, which relies on that list
    // running from 1 without gaps.
    if (next > static_cast<int>(COSTING_FORM_OPTION_VALUES.size())) return std::nullopt;
    return std::to_string(next);
}

Record build_costing_form_copy(const Record& source, const std::string& option, const std::string& now) {
    Record copy = source;
    copy["option"] = option;
    copy["option_name"] = "Option " + option;
    copy["status"] = "draft";
    copy["created_at"] = now;
    copy["updated_at"] = now;
    // Normalising leaves the copy's lines without ids. It also turns an option outside
    // COSTING_FORM_OPTION_VALUES into "1", so `option` must be one of those values.
    Record form = normalize_costing_form_record(copy, source.value("style_code", Json()));
    return form;
}

std::string costing_save_status_text(const std::string& saved, const std::vector<std::string>& warnings) {
    if (warnings.empty()) return saved;
    std::vector<std::string> first(warnings.begin(), warnings.begin() + std::min<std::size_t>(3, warnings.size()));
    return saved + " Warning: " + join(first, " | ");
}

}  // namespace moravel::domain::costing
