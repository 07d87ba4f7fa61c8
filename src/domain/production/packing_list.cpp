/*
 * Turns production orders into a workbook with one filled sheet per order colour, each laid out
 * from the template's first sheet. For each colour the builder makes a working copy of the order
 * with that colour's quantity and cartons, then the fill step writes headings, carton rows, totals
 * and quantities by size. Extra size columns go in before cells are written, because the columns
 * right of the sizes are numbered from the size count. Writes through document_cells first look
 * for a merged range and throw rather than put a value where the merge would hide it.
 */
#include "domain/production/packing_list.h"

#include "core/number_text.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "domain/production/list_view.h"
#include "domain/production/materials_rules.h"
#include "domain/production/record.h"
#include "domain/production/sheet_layout.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace moravel::domain::production {

// The base class is built first and copies the names into the message, so moving them into the
// members afterwards loses nothing.
ProductionTemplateCellError::ProductionTemplateCellError(std::string template_name_, std::string sheet_,
                                                         std::string cell_)
    : AppError("The template " + template_name_ + " cannot be filled: cell " + cell_ + " of sheet '" + sheet_ +
               "' lies inside a merged range."),
      template_name(std::move(template_name_)),
      sheet(std::move(sheet_)),
      cell(std::move(cell_)) {}

namespace document_cells {

namespace {
// A merged range shows only its top-left cell. A write passes when the cell lies in no merge or is
// that corner; any other cell of a merge ends in the throw.
void check(const Target& at, int row, int col) {
    const docs::CellRange* range = at.sheet.merge_at(row, col);
    if (!range || (range->first_row == row && range->first_col == col)) return;
    // Name the cell as the template holds it: inserted columns stand for L.
    int template_col = col;
    // With 2 columns inserted after 12, column 15 is reported as 13, where the template has it,
    // while 13 and 14 are copies of column 12 and are reported as 12.
    if (at.inserted > 0 && col > at.inserted_after) {
        template_col = col > at.inserted_after + at.inserted ? col - at.inserted : at.inserted_after;
    }
    throw ProductionTemplateCellError(at.template_name.empty() ? std::string("(built-in)") : at.template_name,
                                      at.template_sheet.empty() ? at.sheet.name : at.template_sheet,
                                      docs::cell_ref_text(row, template_col));
}
}  // namespace

// The check comes before the write, so a refused cell keeps its content. Cells written earlier on
// the same sheet stay written, and the caller has to drop the sheet when this throws.
void text(const Target& at, int row, int col, std::string value) {
    check(at, row, col);
    at.sheet.set_text(row, col, std::move(value));
}

void number(const Target& at, int row, int col, double value) {
    check(at, row, col);
    at.sheet.set_number(row, col, value);
}

// The caller passes the result along with the formula. Nothing here evaluates the formula, so the
// two must be kept in step by hand.
void formula(const Target& at, int row, int col, const std::string& formula_text, docs::CellValue cached) {
    check(at, row, col);
    at.sheet.set_formula(row, col, formula_text, std::move(cached));
}

// The comparison with zero is exact. The callers in the fill pass values through packing_number
// first, so a figure such as 0.00001 has already become 0 and is left blank too.
void number_or_blank(const Target& at, int row, int col, double value) {
    if (value == 0.0)
        text(at, row, col, "");
    else
        number(at, row, col, value);
}

}  // namespace document_cells

namespace {

namespace packing_cells = document_cells;

// Rounds to four decimals, so 2.666666 is written as 2.6667 and 0.99996 as 1.
double packing_number(double value) { return production_excel_number(Json(value)); }

// A missing key is read as a null value, and text that does not parse as a number counts as 0.
// Callers therefore treat 0 as "not given".
double packing_value(const Record& row, const char* key) { return production_float_value(row.value(key, Json())); }

// The style is opened for change only when the format differs, so a cell that already has it keeps
// its style untouched.
void packing_number_format(docs::Sheet& sheet, int row, int col, const char* format) {
    docs::Cell& cell = sheet.cell(row, col);
    if (cell.style().number_format != format) cell.mutable_style().number_format = format;
}

}  // namespace

// Never returns an empty list, so each order gets at least one sheet even when its items yield no
// colour. The single fallback colour then carries all the items and the order's own ship quantity.
std::vector<ProductionColorSummary> production_document_colors(const Record& order, const std::vector<Record>& items) {
    std::vector<ProductionColorSummary> colors = production_color_summaries(order, items);
    if (!colors.empty()) return colors;
    ProductionColorSummary one;
    one.color_label = record_trimmed(order, "color");
    if (one.color_label.empty()) one.color_label = PRODUCTION_NO_COLOR_LABEL;
    one.color_key = production_color_storage_key(one.color_label);
    one.items = items;
    one.ship_qty = record_trimmed(order, "ship_qty");
    return {std::move(one)};
}

// Works on a copy, so the colours of one order do not see each other's quantities. The label is
// stored twice: the fill prefers `_packing_color_label` and falls back to `color`.
Record production_packing_working_copy(const Record& order, const ProductionColorSummary& color) {
    Record copy = order;
    std::string label = trim(color.color_label);
    if (label.empty()) label = PRODUCTION_NO_COLOR_LABEL;
    std::string ship = trim(color.ship_qty);
    if (ship.empty()) ship = record_trimmed(order, "ship_qty");
    copy["color"] = label;
    copy["ship_qty"] = ship;
    copy["_packing_color_label"] = label;
    Json items = Json::array();
    for (const auto& item : color.items) items.push_back(item);
    copy["_packing_color_items"] = std::move(items);
    // The order's cartons are of its whole quantity: a colour that cannot be
    // packed must not show them.
    copy["carton_qty"] = "";
    copy["odd_carton_qty"] = "";
    copy["odd_carton_dimension"] = "";
    // Returns without writing when the ship quantity or the units per carton is not positive,
    // which is why the carton fields were blanked first. With 130 to ship at 24 a carton it writes
    // 5 full cartons and 10 odd units.
    recalculate_production_packing(copy);
    return copy;
}

// "60 X 48 X 25 CM" is lowered, loses its unit, is split at the x and comes back as "60*48*25".
// Blank text gives an empty result.
std::string production_excel_carton_dimension(std::string_view dimension) {
    const std::string given(dimension);
    if (trim(given).empty()) return "";
    std::string text = to_lower_ascii(given);
    // The bracketed unit goes first; removing "cm" alone would leave an empty pair of brackets
    // stuck to the last part.
    text = replace_all(text, "(cm)", "");
    text = replace_all(text, "cm", "");
    std::replace(text.begin(), text.end(), '*', 'x');
    std::vector<std::string> parts;
    for (const auto& part : split(text, 'x')) {
        std::string kept = trim(part);
        if (!kept.empty()) parts.push_back(kept);
    }
    // Returns the original text, not the lowered one, so a remark in this field keeps its case and
    // spacing.
    if (parts.size() < 3) return given;
    // Parts after the third are dropped.
    return parts[0] + "*" + parts[1] + "*" + parts[2];
}

// Ten cartons of "60*48*25" give 10 x 0.6 x 0.48 x 0.25 = 0.72. The dimension goes through the
// same clean-up as the printed one, so both read alike.
double production_carton_cbm_value(double cartons, std::string_view dimension) {
    if (cartons <= 0.0) return 0.0;
    const std::string excel = production_excel_carton_dimension(dimension);
    std::vector<std::string> parts = split(excel, '*');
    // A dimension with too few parts comes back as it was given, and that ends here with a volume
    // of 0.
    if (parts.size() != 3) return 0.0;
    double volume = cartons;
    for (const auto& part : parts) {
        const double metres = production_float_value(Json(trim(part))) / 100.0;
        // Written as a negated comparison so that a NaN is turned away together with zero and
        // negative lengths.
        if (!(metres > 0.0)) return 0.0;
        volume *= metres;
    }
    return volume;
}

// The template has three size columns, J to L, and fewer sizes still occupy all three. With three
// sizes or fewer the result is 13 to 18; with five sizes two columns are inserted and it is 15 to
// 20.
ProductionPackingColumns prepare_production_packing_sheet_columns(docs::Sheet& sheet, int size_count) {
    const int d = std::max(3, size_count);
    if (size_count > 3) {
        const int extra = size_count - 3;
        // Inserting before column 13 leaves L at 12, so it can still be read below as the model
        // for the new columns.
        sheet.insert_columns(13, extra);
        const docs::ColumnInfo* l_info = nullptr;
        if (auto it = sheet.columns.find(12); it != sheet.columns.end()) l_info = &it->second;
        for (int col = 13; col < 13 + extra; ++col) {
            if (l_info) {
                docs::ColumnInfo info = *l_info;
                sheet.columns[col] = info;
            }
            for (int row = 1; row <= 39; ++row) {
                const docs::Cell* l = sheet.find(row, 12);
                // A cell without a style has nothing to pass on, so no empty cell is created for
                // it.
                if (!l || !l->has_style()) continue;
                // The cell is copied before the target is created, so `l` is not read again after
                // the sheet has changed. Only the style is to carry over, hence the clearing of
                // everything else.
                docs::Cell copy = *l;
                copy.value = {};
                copy.formula.clear();
                copy.rich.clear();
                copy.hyperlink.clear();
                copy.comment.clear();
                sheet.cell(row, col) = std::move(copy);
            }
        }
    }
    return {10 + d, 11 + d, 12 + d, 13 + d, 14 + d, 15 + d};
}

// The sizes are settled first because their number decides the columns, then the old carton rows
// are cleared, and only then are figures written. The record is copied, so the caller's working
// copy is left as it was.
void fill_production_packing_sheet(docs::Sheet& sheet, const Record& given, const std::vector<Record>& order_items,
                                   const docs::DateTime& now, const std::string& template_name,
                                   const std::string& template_sheet) {
    Record working = given;
    // Step 1: the cartons of this sheet's quantity.
    {
        // Brings the carton figures in line with this sheet's ship quantity. When either number is
        // missing, the figures already in the record are used as they stand.
        const double ship = packing_value(working, "ship_qty");
        const double per_carton = packing_value(working, "unit_per_carton");
        if (ship > 0.0 && per_carton > 0.0) recalculate_production_packing(working);
    }
    // Sizes.
    std::vector<Record> color_items;
    // An empty list of colour items still counts as given. Without this flag, a colour with no
    // items would fall back to the sizes of the whole order.
    bool has_color_items = false;
    if (auto it = working.find("_packing_color_items"); it != working.end() && it->is_array()) {
        has_color_items = true;
        for (const auto& item : *it)
            if (item.is_object()) color_items.push_back(item);
    }
    ProductionSizeBreakdown sizes = production_size_breakdown_from_items(has_color_items ? color_items : order_items);
    // With no size found, one column named after the size range, or "SIZE", carries the order
    // quantity. From here on there is at least one label.
    if (sizes.labels.empty()) {
        std::string name = record_trimmed(working, "size_range");
        if (name.empty()) name = "SIZE";
        sizes.labels = {name};
        sizes.units_per_pack[name] = production_float_value(Json(production_unit_per_pack_of(order_items)));
        sizes.ordered_units[name] = packing_value(working, "order_qty");
    }
    const int n = int(sizes.labels.size());
    const ProductionPackingColumns columns = prepare_production_packing_sheet_columns(sheet, n);
    // The inserted count must match what prepare_production_packing_sheet_columns added, or a
    // failure would name the wrong template cell.
    const packing_cells::Target at{sheet, template_name, template_sheet, 12, std::max(0, n - 3)};

    // R2: the date and time now.
    packing_cells::number(at, 2, 18, docs::datetime_to_serial(now));
    // The value is a serial number and shows as a date only through this format.
    packing_number_format(sheet, 2, 18, "m/d/yyyy");

    // Runs over at least three columns, so that with one or two sizes the template's headings in
    // the unused ones are overwritten with empty text.
    for (int i = 0; i < std::max(3, n); ++i) {
        const int col = 10 + i;
        const std::string name = i < n ? sizes.labels[std::size_t(i)] : std::string();
        packing_cells::text(at, 4, col, name);
        packing_cells::text(at, 13, col, name);
    }

    const std::string style = record_text(working, "style");
    const std::string po_number = record_text(working, "po_number");
    const std::string store = record_text(working, "store_number");
    const std::string dept = record_text(working, "dept_number");
    std::string color = record_text(working, "_packing_color_label");
    if (color.empty()) color = record_text(working, "color");
    double units_per_pack = 0.0, ordered_total = 0.0;
    for (const auto& label : sizes.labels) {
        units_per_pack += sizes.units_per_pack[label];
        ordered_total += sizes.ordered_units[label];
    }
    const double per_carton = packing_value(working, "unit_per_carton");
    const double ship_qty = packing_value(working, "ship_qty");
    double order_qty = packing_value(working, "order_qty");
    // Without an order quantity of its own, the order takes the sum ordered over its sizes.
    if (order_qty == 0.0) order_qty = ordered_total;
    // Only whole cartons are listed here: a stored 12.5 counts as 12.
    const double full_cartons = std::trunc(packing_value(working, "carton_qty"));
    const double odd_qty = packing_value(working, "odd_carton_qty");

    // Rows 5 to 7 cleared from A to the remark column; styles stay.
    for (int row = 5; row <= 7; ++row)
        for (int col = 1; col <= columns.remark; ++col) {
            auto r = sheet.rows().find(row);
            // Looks rows and cells up instead of indexing them, so clearing creates none. The
            // break leaves only the column loop; the next row is still visited.
            if (r == sheet.rows().end()) break;
            auto c = r->second.find(col);
            if (c == r->second.end()) continue;
            c->second.value = {};
            c->second.formula.clear();
            c->second.rich.clear();
        }

    double total_cartons = 0.0, total_units = 0.0, total_cbm = 0.0;
    // Writes one carton row and adds it to the totals. A `first` of 0 means the row has no carton
    // numbers, which leaves columns A and B blank.
    auto carton_row = [&](int row, double first, double cartons, double units, const std::string& dimension,
                          double packs) {
        if (first > 0.0)
            packing_cells::number(at, row, 1, first);
        else
            packing_cells::text(at, row, 1, "");
        if (first > 0.0 && cartons > 0.0) {
            const std::string r = std::to_string(row);
            // The last carton number is first + count - 1: 12 cartons from number 1 end at 12, and
            // a single carton starting at 13 ends at 13.
            packing_cells::formula(at, row, 2, "A" + r + "+C" + r + "-1", docs::CellValue(first + cartons - 1.0));
        } else {
            packing_cells::text(at, row, 2, "");
        }
        packing_cells::number_or_blank(at, row, 3, packing_number(cartons));
        packing_cells::number_or_blank(at, row, 4, packing_number(packs));
        packing_cells::text(at, row, 5, style);
        packing_cells::text(at, row, 6, po_number);
        packing_cells::text(at, row, 7, store);
        packing_cells::text(at, row, 8, dept);
        packing_cells::text(at, row, 9, color);
        for (int i = 0; i < n; ++i)
            packing_cells::number(at, row, 10 + i, packing_number(sizes.units_per_pack[sizes.labels[std::size_t(i)]]));
        packing_cells::number(at, row, columns.unit, packing_number(units_per_pack));
        // Units per carton come from the row's own figures, and a row without cartons stays blank
        // instead of dividing by zero.
        if (cartons > 0.0)
            packing_cells::number(at, row, columns.per_carton, packing_number(units / cartons));
        else
            packing_cells::text(at, row, columns.per_carton, "");
        packing_cells::number(at, row, columns.total_units, packing_number(units));
        packing_cells::text(at, row, columns.dimension, dimension);
        const double cbm = production_carton_cbm_value(cartons, dimension);
        packing_cells::number_or_blank(at, row, columns.cbm, packing_number(cbm));
        // The unrounded values are added up, so rounding happens once, when the total is written.
        total_cartons += cartons;
        total_units += units;
        total_cbm += cbm;
    };

    const std::string full_dimension = production_excel_carton_dimension(record_text(working, "carton_dimension"));
    double next_carton = 1.0;
    if (full_cartons > 0.0 && per_carton > 0.0) {
        // The packs per carton are the units per carton over the units of one pack: 24 units with
        // 6 to a pack give 4. A pack of unknown size gives 0, which prints blank.
        carton_row(5, 1.0, full_cartons, full_cartons * per_carton, full_dimension,
                   units_per_pack != 0.0 ? per_carton / units_per_pack : 0.0);
        // The odd carton continues the numbering after the full ones.
        next_carton = 1.0 + full_cartons;
    } else {
        carton_row(5, 0.0, 0.0, ship_qty != 0.0 ? ship_qty : order_qty, full_dimension, 0.0);
    }
    if (odd_qty > 0.0) {
        carton_row(6, next_carton, 1.0, odd_qty,
                   production_excel_carton_dimension(record_text(working, "odd_carton_dimension")),
                   units_per_pack != 0.0 ? odd_qty / units_per_pack : 0.0);
    }
    packing_cells::number(at, 8, 3, packing_number(total_cartons));
    packing_cells::number(at, 8, columns.total_units, packing_number(total_units));
    packing_cells::number(at, 8, columns.cbm, packing_number(total_cbm));

    // Quantities by size.
    const LabelQuantities shipped = allocate_production_quantity_by_size(ship_qty, sizes.ordered_units, sizes.labels);
    double shipped_total = 0.0;
    for (int i = 0; i < n; ++i) {
        const std::string& label = sizes.labels[std::size_t(i)];
        // A size that received no share of the shipment counts as 0 shipped.
        const double sent = shipped.count(label) ? shipped.at(label) : 0.0;
        const double ordered = sizes.ordered_units[label];
        shipped_total += sent;
        const int col = 10 + i;
        packing_cells::number(at, 14, col, packing_number(sent));
        packing_cells::number(at, 15, col, packing_number(ordered));
        packing_cells::number(at, 16, col, packing_number(sent - ordered));
        // Kept as an unrounded fraction, since the format does the scaling: 105 sent of 100
        // ordered is 0.05 and shows as 5.00%. A size with nothing ordered gets 0.
        packing_cells::number(at, 17, col, ordered != 0.0 ? (sent - ordered) / ordered : 0.0);
        packing_number_format(sheet, 17, col, "0.00%");
    }
    const double difference = shipped_total - ordered_total;
    const double fraction = ordered_total != 0.0 ? difference / ordered_total : 0.0;
    // The same four figures go into two blocks, rows 14 to 17 and rows 18 to 21, both in the unit
    // column.
    for (int block : {14, 18}) {
        packing_cells::number(at, block, columns.unit, packing_number(shipped_total));
        packing_cells::number(at, block + 1, columns.unit, packing_number(ordered_total));
        packing_cells::number(at, block + 2, columns.unit, packing_number(difference));
        packing_cells::number(at, block + 3, columns.unit, fraction);
        packing_number_format(sheet, block + 3, columns.unit, "0.00%");
    }
    packing_cells::number(at, 23, 10, packing_number(total_cartons));
    packing_cells::number(at, 24, 10, packing_number(total_units));
    // The weights as numbers where they read, else as stored.
    auto weight = [&](const char* key, int col) {
        const std::string value = record_trimmed(working, key);
        if (value.empty()) return;
        if (auto number = parse_decimal(replace_all(value, ",", "")))
            packing_cells::number(at, 24, col, packing_number(*number));
        else
            packing_cells::text(at, 24, col, value);
    };
    weight("net_weight", columns.unit);
    weight("gross_weight", columns.unit + 1);
}

// The template is only read, so each sheet starts from the same layout. Title, layout and fill
// follow in that order for each colour.
ProductionPackingListBuilt build_production_packing_list_workbook(const docs::Workbook& template_book,
                                                                  const std::vector<ProductionDocumentOrder>& orders,
                                                                  const docs::DateTime& now,
                                                                  const std::string& template_name) {
    if (template_book.sheets.empty()) throw AppError("The template " + template_name + " has no sheet.");
    const docs::Sheet& source = template_book.sheets.front();
    ProductionPackingListBuilt built;
    // One set for the whole workbook, handed to each title call, so that titles are checked across
    // orders and not just within one.
    std::set<std::string> used;
    for (const auto& entry : orders) {
        for (const auto& color : production_document_colors(entry.order, entry.items)) {
            Record working = production_packing_working_copy(entry.order, color);
            const std::string title = production_safe_sheet_title(
                record_text(entry.order, "style") + " " + record_text(entry.order, "po_number") + " " +
                    record_text(working, "_packing_color_label"),
                used);
            // The reference is finished with before the next sheet is added, so it does not depend
            // on the sheet list staying in place.
            docs::Sheet& sheet = built.workbook.add_sheet(title);
            copy_production_template_sheet_layout(source, sheet);
            // The items passed are the whole order's; the colour's own travel inside the working
            // copy and take precedence there.
            fill_production_packing_sheet(sheet, working, entry.items, now, template_name, source.name);
            ++built.sheets;
        }
    }
    built.workbook.active_sheet = 0;
    return built;
}

// Goes through text to get the local date parts. The format and the scan pattern below must list
// the same parts in the same order.
docs::DateTime production_document_now() {
    const std::string text = format_local_time(std::chrono::system_clock::now(), "%Y %m %d %H %M %S");
    docs::DateTime now;
    // %d reads in base ten, so parts with a leading zero such as "08" come out right.
    std::sscanf(text.c_str(), "%d %d %d %d %d %d", &now.year, &now.month, &now.day, &now.hour, &now.minute,
                &now.second);
    return now;
}

std::string production_document_file_name(std::string_view prefix) {
    const docs::DateTime now = production_document_now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute,
                  now.second);
    return std::string(prefix) + stamp + ".xlsx";
}

}  // namespace moravel::domain::production
