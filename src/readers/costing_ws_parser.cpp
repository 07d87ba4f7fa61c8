/*
 * Turns an order workbook into one record of items, an item for each usable row. The order sheets
 * are chosen by name, and the header row of each is found by matching its texts to known field
 * names. Values from the projection sheet are then laid over the order rows with the same row
 * number. Each order sheet becomes a record of its own, and these are merged at the end. Cells are
 * passed around as pointers into the workbook, so it has to stay alive until all sheets are
 * parsed.
 */
#include "readers/costing_ws_parser.h"

#include <cmath>
#include <map>
#include <optional>

#include "core/pattern.h"
#include "core/style_code.h"
#include "core/text.h"
#include "docs/xlsx/cell_text.h"
#include "docs/xlsx/xlsx_reader.h"
#include "readers/costing_parser.h"

namespace fs = std::filesystem;

namespace moravel::readers {

// The left side must be in lower case with single spaces, because a header is brought to that form
// and then compared for equality. Several texts may lead to the same field; if a sheet has more
// than one of them, the leftmost column is used.
const std::vector<std::pair<std::string, std::string>> WORKSHEET_HEADER_ALIASES = {
    {"dept #", "dept_number"},
    {"mj class", "mj_class"},
    {"sub class", "sub_class"},
    {"brand", "brand"},
    {"manf style #", "style_code"},
    {"description", "description"},
    {"fabrication", "fabrication"},
    {"composition", "composition"},
    {"manf. color", "manf_color"},
    {"color code", "color_code"},
    {"duvidu color", "color_code"},
    {"product type", "product_type"},
    {"ticket type", "ticket_type"},
    {"ticket typeticket type", "ticket_type"},
    {"total units", "total_units"},
    {"allocation multiple", "allocation_multiple"},
    {"min", "min_qty"},
    {"max", "max_qty"},
    {"inner", "inner_pack"},
    {"inner pack", "inner_pack"},
    {"outer", "outer_pack"},
    {"master pack", "outer_pack"},
    {"size range", "size_range"},
    {"size scale", "size_scale"},
    {"est. cbm", "est_cbm"},
    {"est cubic meters", "est_cbm"},
    {"hanger supplier", "hanger_supplier"},
    {"hanger type", "hanger_type"},
    {"item type for freight", "item_type_for_freight"},
    {"item type (freight)", "item_type_for_freight"},
    {"item retail", "item_retail"},
    {"po #", "po_number"},
    {"po#", "po_number"},
    {"season", "season"},
};
// A row counts as the header only when it has all of these, which keeps titles and notes above the
// table from being taken for it.
const std::vector<std::string> REQUIRED_WORKSHEET_FIELDS = {"manf_color", "style_code", "description"};
// The order matters: items are joined in it, and the first sheet present sets the collection and
// season of the whole result.
const std::vector<std::string> ORDER_WORKSHEET_PRIORITY = {"BFL", "BLS"};
const std::string FALLBACK_WORKSHEET_NAME = "Costing Worksheet";
const std::string PROJECTION_WORKSHEET_NAME = "Apparel Projection & Worksheet";

namespace {

constexpr int HEADER_SEARCH_ROWS = 120;

using docs::Cell;
using docs::Sheet;
using docs::Workbook;

// A raw cell value as the rows carry it: the cell, or none.
using Raw = const Cell*;
using FieldValues = std::map<std::string, Raw>;
using HeaderMap = std::map<std::string, int>;  // field -> column

struct Header {
    int row = 0;
    HeaderMap columns;
};

// Filled once by the public function and only read while the sheets are parsed. The projection
// holds pointers into the workbook.
struct Context {
    fs::path path;
    bool date1904 = false;
    std::string file_season;
    const Json* registry = nullptr;
    std::map<int, FieldValues> projection;  // rows of the projection sheet holding cells
    // The starting values 1 and 0 make an empty range, so without a projection sheet no hidden row
    // counts as listed.
    int projection_first_row = 1;           // the rows below its header
    int projection_last_row = 0;            // to its last row holding a value
};

std::string raw_text(const Context& ctx, Raw value) { return value ? docs::cell_value_text(*value, ctx.date1904) : ""; }

std::string clean_text(const Context& ctx, Raw value) { return collapse_whitespace(raw_text(ctx, value)); }

// Gives no value for an empty, missing, date or non-finite cell, so callers can tell a missing
// quantity from zero. Booleans count as 1 and 0, and other cells are parsed from their text.
std::optional<double> coerce_float(const Context& ctx, Raw value) {
    if (!value || value->is_empty()) return std::nullopt;
    if (const auto n = value->number()) {
        if (value->is_date()) return std::nullopt;  // a date is not a quantity
        return std::isfinite(*n) ? std::optional<double>(*n) : std::nullopt;
    }
    if (const bool* b = std::get_if<bool>(&value->value)) return *b ? 1.0 : 0.0;
    const std::string text = raw_text(ctx, value);
    if (trim(text).empty()) return std::nullopt;
    return docs::parse_number_text(text);
}

std::optional<long long> coerce_int(const Context& ctx, Raw value) {
    const auto n = coerce_float(ctx, value);
    // Converting a double outside the range of long long is undefined behaviour. The limit lies a
    // little below its maximum of about 9.22e18.
    if (!n || std::fabs(*n) > 9.0e18) return std::nullopt;
    // Cuts towards zero: 12.9 gives 12 and 0.4 gives 0.
    return static_cast<long long>(std::trunc(*n));
}

std::string clean_style_code(const Context& ctx, Raw value) {
    const std::string code = normalize_style_text(clean_text(ctx, value));
    // A lone 0 counts as no style, so such a row is left out by parse_sheet.
    return code == "0" ? std::string() : code;
}

std::string header_text(const Context& ctx, const Cell& cell) {
    return to_lower_text(collapse_whitespace(docs::cell_value_text(cell, ctx.date1904)));
}

std::optional<std::string> alias_field(const std::string& normalised) {
    for (const auto& [text, field] : WORKSHEET_HEADER_ALIASES) {
        if (text == normalised) return field;
    }
    return std::nullopt;
}

// Returns the first row, by number, that has all required fields, together with the column of each
// field it recognised. Rows after number 120 are not looked at, even when many rows before them
// hold no cells.
std::optional<Header> find_header_row(const Context& ctx, const Sheet& sheet) {
    const int last = std::min(sheet.last_row(), HEADER_SEARCH_ROWS);
    for (const auto& [row, cells] : sheet.rows()) {
        if (row > last) break;
        HeaderMap map;
        for (const auto& [col, cell] : cells) {
            const auto field = alias_field(header_text(ctx, cell));
            if (field && !map.count(*field)) map[*field] = col;  // the leftmost column wins
        }
        bool complete = true;
        for (const auto& required : REQUIRED_WORKSHEET_FIELDS) complete = complete && map.count(required);
        if (complete) return Header{row, map};
    }
    return std::nullopt;
}

bool same_sheet_name(const std::string& a, const std::string& b) {
    return to_lower_text(trim(a)) == to_lower_text(trim(b));
}

// Ignores case and outer spaces in the name. The pointer leads into the workbook and lasts only as
// long as it does.
const Sheet* find_sheet(const Workbook& book, const std::string& name) {
    for (const auto& sheet : book.sheets) {
        if (same_sheet_name(sheet.name, name)) return &sheet;
    }
    return nullptr;
}

// Returns BFL and BLS when both exist. The fallback sheet is used only when neither does, and the
// result is never empty: with no sheet at all it throws.
std::vector<const Sheet*> select_sheets(const Workbook& book) {
    std::vector<const Sheet*> out;
    for (const auto& name : ORDER_WORKSHEET_PRIORITY) {
        if (const Sheet* s = find_sheet(book, name)) out.push_back(s);
    }
    if (!out.empty()) return out;
    if (const Sheet* s = find_sheet(book, FALLBACK_WORKSHEET_NAME)) return {s};
    throw CostingWorksheetParseError("The workbook has no sheet 'BFL', 'BLS' or 'Costing Worksheet'.",
                                     "costing_ws_no_order_sheet");
}

std::string season_from_filename(const fs::path& path) {
    // Wants a season word, white space and two to four digits, standing alone: "Order fall
    // 25.xlsx" gives "FALL 25", but "PREFALL 25" gives nothing. An underscore counts as part of a
    // word, so "_FALL 25" does not match either.
    static const Pattern pattern("(?<![A-Za-z0-9_])(SPRING|SUMMER|FALL|WINTER)\\s+([0-9]{2,4})(?![A-Za-z0-9_])",
                                 Pattern::IgnoreCase);
    const std::string stem = path.stem().string();
    PatternMatch m;
    try {
        if (!pattern.search(stem, &m)) return "-";
    } catch (const PatternLimitError&) {
        return "-";
    }
    return to_upper_ascii(m.str(1)) + " " + m.str(2);
}

// Asks the registry by style code and offers the brand as fallback, or a name taken from the file
// when the brand is empty. An empty answer becomes the fallback, and the last resort is "-".
std::string resolve_collection(const Context& ctx, const std::string& style_code, const std::string& brand) {
    std::string fallback = brand;
    if (fallback.empty()) {
        std::string stem = ctx.path.stem().string();
        // Keeps what stands before the first hyphen, or the whole name when there is none. "WS
        // ABC-1.xlsx" gives "WS ABC" here and "ABC" after the next step.
        stem = stem.substr(0, stem.find('-'));
        fallback = trim(replace_all(stem, "WS", ""));
    }
    if (fallback.empty()) fallback = "-";
    std::string collection =
        resolve_collection_from_style(style_code, ctx.registry ? *ctx.registry : Json(), fallback).first;
    if (collection.empty()) collection = fallback;
    return collection.empty() ? "-" : collection;
}

FieldValues row_values(const Sheet& sheet, int row, const HeaderMap& columns) {
    FieldValues values;
    for (const auto& [field, col] : columns) values[field] = sheet.find(row, col);
    return values;
}

// The rows of the projection sheet below its header, and its last row
// holding a value: a styled cell far down must not stretch it.
void read_projection(Context& ctx, const Workbook& book) {
    const Sheet* sheet = find_sheet(book, PROJECTION_WORKSHEET_NAME);
    // The projection is optional: without the sheet or a valid header the context keeps its empty
    // range and the order sheets stand alone.
    if (!sheet) return;
    const auto header = find_header_row(ctx, *sheet);
    if (!header) return;
    ctx.projection_first_row = header->row + 1;
    for (auto it = sheet->rows().upper_bound(header->row); it != sheet->rows().end(); ++it) {
        const int row = it->first;
        // Stored by sheet row number, since parse_sheet matches the two sheets by row number and
        // not by style. Both sheets must keep their rows lined up.
        ctx.projection[row] = row_values(*sheet, row, header->columns);
        for (const auto& [col, cell] : it->second) {
            // Rows come in ascending order, so the last assignment leaves the highest row with a
            // value.
            if (!cell.is_empty()) ctx.projection_last_row = row;
        }
    }
}

// A missing number becomes a JSON null and not 0.
Json int_json(const std::optional<long long>& v) { return v ? Json(*v) : Json(); }
Json float_json(const std::optional<double>& v) { return v ? Json(*v) : Json(); }

// Goes through the rows below the header, lays the projection over each and builds an item when a
// style code and a non-zero quantity are present. Throws when the sheet has no header or yields no
// item.
Record parse_sheet(const Context& ctx, const Sheet& sheet) {
    const auto header = find_header_row(ctx, sheet);
    if (!header) throw CostingWorksheetParseError("Khong tim thay header hop le trong sheet '" + sheet.name + "'.");
    const std::string path_text = ctx.path.string();
    Json items = Json::array();
    // Rows without cells give no item: their quantities are missing.
    for (auto it = sheet.rows().upper_bound(header->row); it != sheet.rows().end(); ++it) {
        const int row = it->first;
        const auto projected = ctx.projection.find(row);
        // Tests the range of rows, not whether the projection has cells there. With the projection
        // header in row 5 and its last value in row 40, a hidden order row 20 is still read and a
        // hidden row 41 is skipped.
        const bool listed = row >= ctx.projection_first_row && row <= ctx.projection_last_row;
        if (sheet.row_hidden(row) && !listed) continue;
        FieldValues values = row_values(sheet, row, header->columns);
        if (projected != ctx.projection.end()) {
            for (const auto& [field, value] : projected->second) {
                // Order numbers, prices and quantities always come from the order sheet.
                if (field == "po_number" || field == "item_retail" || field == "total_units") continue;
                // Only a projection cell with text replaces the order value, so a blank one does
                // not erase it. This can also supply a field for which the order sheet has no
                // column.
                if (!clean_text(ctx, value).empty()) values[field] = value;
            }
        }
        // Gives null for a field whose column neither sheet has; the converters accept that as an
        // empty value.
        auto get = [&values](const char* field) -> Raw {
            const auto it = values.find(field);
            return it == values.end() ? nullptr : it->second;
        };
        const std::string style_code = clean_style_code(ctx, get("style_code"));
        if (style_code.empty()) continue;
        const auto total_units = coerce_int(ctx, get("total_units"));
        // Drops rows whose quantity is missing, unreadable or zero. A quantity of 0.5 has already
        // become 0 and goes too, while a negative one stays.
        if (!total_units || *total_units == 0) continue;
        const std::string description = clean_text(ctx, get("description"));
        const std::string fabrication = clean_text(ctx, get("fabrication"));
        const std::string manf_color = clean_text(ctx, get("manf_color"));
        const std::string brand = clean_text(ctx, get("brand"));
        const std::string size_range = clean_text(ctx, get("size_range"));
        std::string season = clean_text(ctx, get("season"));
        // A season cell showing 0 is treated as empty, and the season from the file name takes its
        // place.
        if (season.empty() || season == "0") season = ctx.file_season;
        std::string color_label = manf_color;
        // Keeps the label from being empty: without a colour it becomes "Size S-XL" for a size
        // range of S-XL, and without that "Row 14" for row 14.
        if (color_label.empty() && !size_range.empty()) color_label = "Size " + size_range;
        if (color_label.empty()) color_label = "Row " + std::to_string(row);

        Record item = Record::object();
        item["source_kind"] = "worksheet";
        item["source_pdf"] = path_text;
        item["source_workbook"] = path_text;
        item["source_sheet"] = sheet.name;
        item["source_row_number"] = row;
        item["collection"] = resolve_collection(ctx, style_code, brand);
        item["season"] = season;
        item["style_code"] = style_code;
        item["mfg_style"] = style_code;
        item["color_label"] = color_label;
        item["description"] = description;
        // The image keys match those of the line-sheet items, left empty here because a worksheet
        // row has no page or crop.
        item["image_path"] = "";
        item["page_image_path"] = "";
        item["page_number"] = nullptr;
        item["crop_meta"] = Json::object();
        item["dept_number"] = clean_text(ctx, get("dept_number"));
        item["mj_class"] = clean_text(ctx, get("mj_class"));
        item["sub_class"] = clean_text(ctx, get("sub_class"));
        item["manf_color"] = manf_color;
        item["mfg_color"] = manf_color;
        item["color_code"] = clean_text(ctx, get("color_code"));
        item["product_type"] = clean_text(ctx, get("product_type"));
        item["ticket_type"] = clean_text(ctx, get("ticket_type"));
        item["packing_type"] = to_upper_text(trim(sheet.name));
        item["fabrication"] = fabrication;
        item["total_units"] = *total_units;
        item["allocation_multiple"] = int_json(coerce_int(ctx, get("allocation_multiple")));
        item["min_qty"] = int_json(coerce_int(ctx, get("min_qty")));
        item["max_qty"] = int_json(coerce_int(ctx, get("max_qty")));
        item["inner_pack"] = int_json(coerce_int(ctx, get("inner_pack")));
        item["outer_pack"] = int_json(coerce_int(ctx, get("outer_pack")));
        item["size_range"] = size_range;
        item["size_scale"] = clean_text(ctx, get("size_scale"));
        item["est_cbm"] = float_json(coerce_float(ctx, get("est_cbm")));
        item["hanger_supplier"] = clean_text(ctx, get("hanger_supplier"));
        item["hanger_type"] = clean_text(ctx, get("hanger_type"));
        item["item_type_for_freight"] = clean_text(ctx, get("item_type_for_freight"));
        item["item_retail"] = float_json(coerce_float(ctx, get("item_retail")));
        item["po_number"] = clean_text(ctx, get("po_number"));
        item["brand"] = brand;
        item["composition"] = clean_text(ctx, get("composition"));
        items.push_back(std::move(item));
    }
    // The caller does not catch this, so one order sheet without items fails the whole workbook.
    if (items.empty()) throw CostingWorksheetParseError("Khong doc duoc dong du lieu nao tu sheet " + sheet.name + ".");

    // The first item speaks for the sheet. It has to be read before items is moved into the result
    // below.
    std::string collection = record_text(items[0], "collection");
    std::string season = record_text(items[0], "season");
    Record out = Record::object();
    out["source_kind"] = "worksheet";
    out["collection"] = collection.empty() ? "-" : collection;
    out["season"] = season.empty() ? ctx.file_season : season;
    out["source_pdf"] = path_text;
    out["source_workbook"] = path_text;
    out["source_sheet"] = sheet.name;
    out["items"] = std::move(items);
    return out;
}

}  // namespace

Record parse_costing_worksheet_with_registry(const fs::path& workbook_path, const Json& collection_registry) {
    std::error_code ec;
    if (!fs::exists(workbook_path, ec)) {
        throw CostingWorksheetParseError("Khong tim thay file worksheet: " + workbook_path.string());
    }
    docs::XlsxReadOptions options;
    // Nothing here uses pictures from the workbook, so they are not asked for.
    options.images = false;
    const Workbook book = docs::read_xlsx(workbook_path, options);
    const std::vector<const Sheet*> sheets = select_sheets(book);

    Context ctx;
    ctx.path = workbook_path;
    ctx.date1904 = book.date1904;
    ctx.file_season = season_from_filename(workbook_path);
    // A null registry is stored as no pointer, and resolve_collection then passes an empty one.
    // The context keeps only the address, so the caller's registry must last through the call.
    ctx.registry = collection_registry.is_null() ? nullptr : &collection_registry;
    // Needs date1904 set already, because header and cell texts are made with it, and has to
    // finish before the sheets are parsed.
    read_projection(ctx, book);

    Json sheet_imports = Json::array();
    Json items = Json::array();
    std::vector<std::string> names;
    for (const Sheet* sheet : sheets) {
        Record one = parse_sheet(ctx, *sheet);
        // Copies the items, since the sheet's own record is moved into sheet_imports with its list
        // intact. Each item therefore appears twice in the result.
        for (const auto& item : one["items"]) items.push_back(item);
        names.push_back(sheet->name);
        sheet_imports.push_back(std::move(one));
    }
    // An element 0 is certain: select_sheets returns at least one sheet, and a sheet that fails to
    // parse throws.
    const std::string collection = record_text(sheet_imports[0], "collection");
    const std::string season = record_text(sheet_imports[0], "season");
    Record out = Record::object();
    out["source_kind"] = "worksheet";
    out["collection"] = collection.empty() ? "-" : collection;
    out["season"] = season.empty() ? ctx.file_season : season;
    out["source_pdf"] = workbook_path.string();
    out["source_workbook"] = workbook_path.string();
    // With both order sheets present this reads "BFL, BLS", using the names as the workbook spells
    // them.
    out["source_sheet"] = join(names, ", ");
    out["items"] = std::move(items);
    out["sheet_imports"] = std::move(sheet_imports);
    return out;
}

}  // namespace moravel::readers
