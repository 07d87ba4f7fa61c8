/*
 * Builds a workbook of carton stickers by copying a store's template sheet for each colour of an
 * order and writing that colour's figures into fixed cells. The builder finds the store's sheet by
 * the digits in its title, copies the layout, then hands the copy to the fill step, so the
 * template itself is only read. The fill takes sizes, label and quantity from the colour first and
 * falls back to the order's own fields. Titles already given and stores without a sheet are
 * gathered across the whole run.
 */
#include "domain/production/carton_sticker.h"

#include "core/text.h"
#include "domain/production/list_view.h"
#include "domain/production/materials_rules.h"
#include "domain/production/record.h"
#include "domain/production/sheet_layout.h"

#include <algorithm>

namespace moravel::domain::production {

namespace {

namespace sticker_cells = document_cells;

double sticker_number(double value) { return production_excel_number(Json(value)); }

}  // namespace

// Digits are gathered from the whole text, so "STORE 007" and "7" both give "7" and a sheet title
// can be compared with a store number directly. A text of zeros keeps its length, so "00" does not
// match "0".
std::string production_store_code(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits.push_back(c);
    if (digits.empty()) return "";
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? digits : digits.substr(first);
}

// The result points into `book`, so it is usable only while the book lives and its sheet list
// stays unchanged. A store without digits returns early, because its empty code would otherwise
// equal that of a title with no number.
const docs::Sheet* production_store_template_sheet(const docs::Workbook& book, std::string_view store) {
    const std::string code = production_store_code(store);
    if (code.empty()) return nullptr;
    for (const auto& sheet : book.sheets) {
        const std::string title = trim(sheet.name);
        if (!starts_with_ci(title, "STORE")) continue;
        if (production_store_code(title) == code) return &sheet;
    }
    return nullptr;
}

// Uses the same code as the search, so store "0012" is named "STORE 12"; a store without digits
// keeps its trimmed text.
std::string production_store_sheet_title(std::string_view store) {
    const std::string code = production_store_code(store);
    return "STORE " + (code.empty() ? trim(store) : code);
}

// The inner pack line needs both numbers, which also keeps the division away from 0. With 24 units
// per carton and 6 per pack, 24 / 6 gives "6pcs/4ppk".
std::string production_carton_sticker_pack_text(double carton_units, double units_per_pack) {
    if (carton_units != 0.0 && units_per_pack != 0.0)
        return "Master carton: " + production_format_number(carton_units) + "pcs\nInner packs: " +
               production_format_number(units_per_pack) + "pcs/" +
               production_format_number(carton_units / units_per_pack) + "ppk";
    if (carton_units != 0.0) return "Master carton: " + production_format_number(carton_units) + "pcs";
    return "Master carton:";
}

void fill_production_carton_sticker_sheet(docs::Sheet& sheet, const Record& order, const ProductionColorSummary& color,
                                          const std::vector<Record>& order_items, const std::string& template_name,
                                          const std::string& template_sheet) {
    const sticker_cells::Target at{sheet, template_name, template_sheet, 0, 0};
    std::string label = trim(color.color_label);
    if (label.empty()) label = record_trimmed(order, "color");
    ProductionSizeBreakdown sizes = production_size_breakdown_from_items(color.items);
    const double order_per_pack = production_float_value(Json(production_unit_per_pack_of(order_items)));
    // Without sizes on the line items the order's size range supplies the names: "S/M-L" becomes
    // "S-M-L" and then S, M and L, each with 0 units. The count check drops a repeated size. If
    // this gives no name either, a single column named SIZE carries the order's units per pack.
    if (sizes.labels.empty()) {
        std::string range = replace_all(record_text(order, "size_range"), "/", "-");
        for (const auto& part : split(range, '-')) {
            std::string size = trim(part);
            if (size.empty() || sizes.units_per_pack.count(size)) continue;
            sizes.labels.push_back(size);
            sizes.units_per_pack[size] = 0.0;
        }
        if (sizes.labels.empty()) {
            sizes.labels = {"SIZE"};
            sizes.units_per_pack["SIZE"] = order_per_pack;
            sizes.ordered_units["SIZE"] = production_float_value(order.value("order_qty", Json()));
        }
    }
    if (label.empty()) label = PRODUCTION_NO_COLOR_LABEL;
    // The cartons of this colour's quantity (none when it or the units per carton is 0).
    std::string ship = trim(color.ship_qty);
    if (ship.empty()) ship = record_trimmed(order, "ship_qty");
    const ProductionPacking packing = production_packing_of(ship, record_trimmed(order, "unit_per_carton"));

    const std::string header = "PO#: " + record_text(order, "po_number") + "\nCOLOR: " + label + "\nSize:";
    sticker_cells::text(at, 3, 1, header);
    sticker_cells::formula(at, 9, 1, "A3", docs::CellValue(header));
    const std::size_t shown = std::min<std::size_t>(4, sizes.labels.size());
    // All four columns are written even when there are fewer sizes, so that text copied from the
    // template does not stay behind. Sizes past the fourth get no column.
    for (std::size_t i = 0; i < 4; ++i) {
        const int col = int(i) + 1;
        const std::string name = i < shown ? sizes.labels[i] : std::string();
        sticker_cells::text(at, 4, col, name);
        sticker_cells::text(at, 10, col, name);
        if (i < shown)
            sticker_cells::number(at, 5, col, sticker_number(sizes.units_per_pack[name]));
        else
            sticker_cells::text(at, 5, col, "");
    }
    // The sum runs over all sizes, including those past the fourth column. Names taken from the
    // size range add up to 0, and then the order's units per pack stands in.
    double units_per_pack = 0.0;
    for (const auto& size : sizes.labels) units_per_pack += sizes.units_per_pack[size];
    if (!(units_per_pack > 0.0)) units_per_pack = order_per_pack;

    sticker_cells::number_or_blank(at, 5, 5, sticker_number(production_float_value(Json(packing.carton_qty))));
    sticker_cells::text(at, 6, 1,
                production_carton_sticker_pack_text(production_float_value(order.value("unit_per_carton", Json())),
                                                    units_per_pack));
    // The odd carton gets its own size row and text. An odd quantity of 12 with 6 units per pack
    // reads "Master carton: 12pcs" and "6pcs/2ppk".
    const double odd = production_float_value(Json(packing.odd_carton_qty));
    if (odd > 0.0) {
        for (std::size_t i = 0; i < shown; ++i)
            sticker_cells::number(at, 11, int(i) + 1, sticker_number(sizes.units_per_pack[sizes.labels[i]]));
        sticker_cells::number(at, 11, 5, 1.0);
        sticker_cells::text(at, 12, 1, production_carton_sticker_pack_text(odd, units_per_pack));
    } else {
        for (int col = 1; col <= 5; ++col) sticker_cells::text(at, 11, col, "");
        sticker_cells::text(at, 12, 1, "");
    }
}

ProductionCartonStickersBuilt build_production_carton_sticker_workbook(const docs::Workbook& template_book,
                                                                       const std::vector<ProductionDocumentOrder>& orders,
                                                                       const std::string& template_name) {
    ProductionCartonStickersBuilt built;
    std::set<std::string> used, missing, titles;
    for (const auto& entry : orders) {
        const std::string store = record_trimmed(entry.order, "store_number");
        const docs::Sheet* source = production_store_template_sheet(template_book, store);
        // An order whose store has no sheet is skipped with all its colours. An empty store is
        // listed as "-" but adds no title, as there is none to look for; the sets keep a repeated
        // store to one entry.
        if (!source) {
            missing.insert(store.empty() ? std::string("-") : store);
            if (!store.empty()) titles.insert(production_store_sheet_title(store));
            continue;
        }
        for (const auto& color : production_document_colors(entry.order, entry.items)) {
            std::string label = trim(color.color_label);
            if (label.empty()) label = PRODUCTION_NO_COLOR_LABEL;
            const std::string title = production_safe_sheet_title(
                "Store " + record_text(entry.order, "store_number") + " " + record_text(entry.order, "po_number") + " " +
                    record_text(entry.order, "style") + " " + label,
                used);
            docs::Sheet& sheet = built.workbook.add_sheet(title);
            // The layout has to be copied before the fill, which writes only the sticker's own
            // cells and relies on the rest being there.
            copy_production_template_sheet_layout(*source, sheet);
            fill_production_carton_sticker_sheet(sheet, entry.order, color, entry.items, template_name, source->name);
            ++built.sheets;
        }
    }
    built.missing_stores.assign(missing.begin(), missing.end());
    built.missing_titles.assign(titles.begin(), titles.end());
    built.workbook.active_sheet = 0;
    return built;
}

}  // namespace moravel::domain::production
