/*
 * Builds the three built-in production workbooks in code, a packing list, a carton sticker and a
 * liquidation sheet, and writes one to disk when its file is absent.
 * ensure_builtin_production_template takes the file name from PRODUCTION_TEMPLATES, has
 * build_builtin_production_template pick the builder for the kind, and moves the finished file
 * into place. An existing file is returned untouched, so a layout changed here does not reach a
 * folder that already holds one. The builders set whole cell styles through put and frame, so
 * their order matters: number formats and font sizes must follow them.
 */
#include "domain/production/builtin_templates.h"

#include "core/errors.h"
#include "core/ids.h"
#include "docs/xlsx/xlsx_writer.h"

#include <stdexcept>

namespace moravel::domain::production {

namespace fs = std::filesystem;
using docs::Sheet;

namespace {

// An empty `align` names no horizontal alignment. Wrapping is on in every style; the sticker texts
// need it, as they hold line breaks, which spreadsheet programs show as separate lines just in
// wrapped cells.
docs::CellStyle template_style(bool bold, bool border, const char* align = "") {
    docs::CellStyle style;
    style.font.bold = bold;
    style.alignment.horizontal = align;
    style.alignment.vertical = "center";
    style.alignment.wrap_text = true;
    if (border) {
        docs::BorderSide side{"thin", ""};
        style.border.left = style.border.right = style.border.top = style.border.bottom = side;
    }
    return style;
}

// `ref` must be a valid reference, since the parsed result is used unchecked; "Q2" gives row 2,
// column 17.
void put(Sheet& sheet, std::string_view ref, const std::string& text, const docs::CellStyle& style) {
    auto at = docs::parse_cell_ref(ref);
    sheet.set_text(at->row, at->col, text);
    sheet.cell(at->row, at->col).set_style(style);
}

// Both ends of each range are included. Text is left alone, so a frame may follow set_text, and
// cells under a merge get their own borders, which the merged area needs for its outline.
void frame(Sheet& sheet, int first_row, int last_row, int first_col, int last_col, const docs::CellStyle& style) {
    for (int r = first_row; r <= last_row; ++r)
        for (int c = first_col; c <= last_col; ++c) sheet.cell(r, c).set_style(style);
}

void merge(Sheet& sheet, std::string_view range) { sheet.merges.push_back(*docs::parse_range(range)); }

}  // namespace

const std::vector<ProductionTemplateInfo>& PRODUCTION_TEMPLATES() {
    static const std::vector<ProductionTemplateInfo> list{
        {ProductionTemplateKind::packing_list, "production_packing_list_assets", "packing_list_assets", ".xlsx", false,
         "packing_list_form.xlsx", "production_packing_template_not_found"},
        {ProductionTemplateKind::carton_sticker, "production_carton_sticker_assets", "carton_sticker_assets",
         ".carton-sticker.xlsx", false, "Duvidu_Carton_Label_Sticker_TAG.xlsx", "production_sticker_template_not_found"},
        {ProductionTemplateKind::liquidation, "production_liquidation_assets", "liquidation_assets", ".liquidation.xlsx",
         true, "Liquidation template.xlsx", "production_liquidation_template_not_found"},
    };
    return list;
}

const ProductionTemplateInfo& production_template_info(ProductionTemplateKind kind) {
    for (const auto& info : PRODUCTION_TEMPLATES())
        if (info.kind == kind) return info;
    throw std::logic_error("unknown production template");
}

// The texts are Chinese: short shipment through fabric problems, costed as planned minus shipped
// quantity times planned consumption times price; short shipment through processing; parts cut but
// not processed; consumption differing through the layout; signed material receipts; and the
// attachments to include. Their order is the order of the footer rows.
const std::vector<std::pair<std::string, std::string>>& PRODUCTION_LIQUIDATION_DEFAULT_FOOTER_FIELDS() {
    static const std::vector<std::pair<std::string, std::string>> fields{
        {"Deduction 1", "因面料问题少出货：（计划订单数-实际出货数）*计划单耗*单价（辅料单价）"},
        {"Deduction 2", "因加工问题少出货：实际少出货数*实际面辅料单耗"},
        {"Deduction 3", "面料已裁未加工的部位"},
        {"Deduction 4", "因排版问题实际单耗差异"},
        {"Deduction 5", "附：面辅料签收单（原件）"},
        {"Attachments", "清算表附件内容：排料图 / QC单耗邮件 / 面辅料签收单 / 裁剪分析表 / 尾检报告"},
    };
    return fields;
}

docs::Workbook build_builtin_packing_list_template() {
    docs::Workbook wb;
    Sheet& sheet = wb.add_sheet(PRODUCTION_PACKING_SHEET_TITLE);
    const auto title = template_style(true, false, "center");
    const auto head = template_style(true, true, "center");
    const auto body = template_style(false, true, "center");
    const auto label = template_style(true, false, "right");
    // One entry for each of the columns A to R, as in `headings` below; both arrays count from 0
    // and columns from 1, hence col - 1.
    const double widths[] = {9, 9, 8, 10, 14, 14, 9, 9, 14, 8, 8, 8, 10, 10, 11, 14, 9, 14};
    for (int col = 1; col <= 18; ++col) sheet.columns[col].width = widths[col - 1];
    sheet.row_info[1].height = 24;
    sheet.row_info[3].height = 30;
    put(sheet, "A1", "PACKING LIST", template_style(true, false, "center"));
    sheet.cell(1, 1).mutable_style().font.size = 16;
    merge(sheet, "A1:R1");
    put(sheet, "Q2", "DATE:", label);
    sheet.cell(2, 18).set_style(template_style(false, false, "left"));
    sheet.cell(2, 18).mutable_style().number_format = "m/d/yyyy";
    const char* headings[] = {"CTN FROM", "CTN TO",   "CTNS",      "PACKS/CTN",   "STYLE", "PO#",
                              "STORE",    "DEPT",     "COLOR",     "SIZE",        "",      "",
                              "UNITS/PACK", "UNITS/CTN", "TOTAL UNITS", "CTN DIM (CM)", "CBM", "REMARK"};
    for (int col = 1; col <= 18; ++col) {
        // The empty headings are K and L, which SIZE in J covers once J3:L3 is merged.
        if (!*headings[col - 1]) continue;
        sheet.set_text(3, col, headings[col - 1]);
    }
    frame(sheet, 3, 4, 1, 18, head);
    merge(sheet, "J3:L3");
    for (int col : {10, 11, 12}) sheet.set_text(4, col, "");
    frame(sheet, 5, 7, 1, 18, body);
    put(sheet, "A8", "TOTAL", head);
    frame(sheet, 8, 8, 2, 18, head);
    put(sheet, "I12", "QUANTITY BY SIZE", template_style(true, false, "left"));
    put(sheet, "I13", "SIZE", head);
    frame(sheet, 13, 13, 10, 13, head);
    sheet.set_text(13, 13, "TOTAL");
    const char* quantity_labels[] = {"SHIPPED", "ORDERED", "DIFF", "DIFF %"};
    // Two blocks of four rows: SHIPPED falls on row 14 and TOTAL SHIPPED on 18, DIFF % on 17 and
    // TOTAL DIFF % on 21. The first block has value cells from J to M, the second in M alone.
    for (int i = 0; i < 4; ++i) {
        put(sheet, "I" + std::to_string(14 + i), quantity_labels[i], head);
        put(sheet, "I" + std::to_string(18 + i), std::string("TOTAL ") + quantity_labels[i], head);
        frame(sheet, 14 + i, 14 + i, 10, 13, body);
        frame(sheet, 18 + i, 18 + i, 13, 13, body);
    }
    // Rows 17 and 21 are the DIFF % rows of the loop above and move with it; the format shows 0.05
    // as 5.00%.
    for (int col = 10; col <= 13; ++col) sheet.cell(17, col).mutable_style().number_format = "0.00%";
    sheet.cell(21, 13).mutable_style().number_format = "0.00%";
    put(sheet, "I23", "TOTAL CARTONS", label);
    put(sheet, "I24", "TOTAL UNITS", label);
    put(sheet, "M23", "N.W. (KG)", head);
    put(sheet, "N23", "G.W. (KG)", head);
    frame(sheet, 23, 24, 10, 10, body);
    frame(sheet, 24, 24, 13, 14, body);
    sheet.page_setup.orientation = "landscape";
    sheet.page_setup.paper_size = 9;
    sheet.page_setup.fit_to_page = true;
    // Zero sets no limit on the pages downwards, so a long list is not squeezed onto a single
    // page.
    sheet.page_setup.fit_to_height = 0;
    return wb;
}

docs::Workbook build_builtin_carton_sticker_template() {
    docs::Workbook wb;
    Sheet& sheet = wb.add_sheet(PRODUCTION_STICKER_SHEET_TITLE);
    const auto title = template_style(true, true, "center");
    const auto head = template_style(true, true, "center");
    const auto body = template_style(false, true, "center");
    const auto text = template_style(true, true, "left");
    for (int col = 1; col <= 5; ++col) sheet.columns[col].width = col == 5 ? 16 : 12;
    // Two stickers: the master carton's (rows 1 to 6) and the odd carton's (rows 8 to 12).
    for (int top : {1, 8}) {
        // The row of the text block, from which the other rows are counted: 3 for the master,
        // after the thin row 2, and 9 for the odd carton, right under its title. The closing row
        // base + 3 is then 6 or 12.
        const int base = top == 1 ? 3 : 9;
        put(sheet, "A" + std::to_string(top), top == 1 ? "MASTER CARTON" : "ODD CARTON", title);
        frame(sheet, top, top, 2, 5, title);
        merge(sheet, "A" + std::to_string(top) + ":E" + std::to_string(top));
        if (top == 1) {
            sheet.row_info[2].height = 6;
        }
        sheet.row_info[base].height = 48;
        put(sheet, "A" + std::to_string(base), top == 1 ? "PO#: \nCOLOR: \nSize:" : "", text);
        frame(sheet, base, base, 2, 5, text);
        merge(sheet, "A" + std::to_string(base) + ":E" + std::to_string(base));
        frame(sheet, base + 1, base + 2, 1, 4, body);
        put(sheet, "E" + std::to_string(base + 1), "CTN QTY", head);
        sheet.cell(base + 2, 5).set_style(body);
        sheet.row_info[base + 3].height = 30;
        put(sheet, "A" + std::to_string(base + 3), "", text);
        frame(sheet, base + 3, base + 3, 2, 5, text);
        merge(sheet, "A" + std::to_string(base + 3) + ":E" + std::to_string(base + 3));
    }
    // A9 repeats the master's text by formula, so filling A3 serves both stickers. It comes after
    // the loop, which writes an empty text there, and the last argument must equal the text put in
    // A3.
    sheet.set_formula(9, 1, "A3", std::string("PO#: \nCOLOR: \nSize:"));
    sheet.page_setup.paper_size = 9;
    return wb;
}

docs::Workbook build_builtin_liquidation_template() {
    docs::Workbook wb;
    Sheet& sheet = wb.add_sheet(PRODUCTION_LIQUIDATION_SHEET_TITLE);
    const auto title = template_style(true, false, "center");
    const auto head = template_style(true, true, "center");
    const auto body = template_style(false, true, "center");
    const auto label = template_style(true, false, "right");
    const auto value = template_style(false, false, "left");
    constexpr int LAST_COL = 28;  // AB
    for (int col = 1; col <= LAST_COL; ++col) sheet.columns[col].width = 12;
    sheet.columns[2].width = 24;
    sheet.columns[3].width = 6;
    put(sheet, "A1", "MATERIAL LIQUIDATION", title);
    sheet.cell(1, 1).mutable_style().font.size = 16;
    merge(sheet, "A1:AB1");
    sheet.row_info[1].height = 26;
    put(sheet, "D4", "Style:", label);
    put(sheet, "F4", "MR PIC:", label);
    put(sheet, "N4", "Actual Ex-Fty:", label);
    put(sheet, "T4", "Factory:", label);
    for (const char* ref : {"E4", "G4", "O4", "U4"}) put(sheet, ref, "", value);
    // C and U have no entry because they are merged into B and T, here and in each row below.
    const std::pair<const char*, const char*> headings[] = {
        {"A", "Style"},          {"B", "Item"},          {"D", "Color"},           {"E", "Order Qty"},
        {"F", "Production Cons."}, {"G", "Settlement Cons."}, {"H", "Price"},      {"I", "Amount"},
        {"J", "Fabric Weight"},  {"K", "Required Qty"},  {"L", "Possible Output"}, {"M", "Actual Cut Qty"},
        {"N", "Cut Diff"},       {"O", "Shipped Qty"},   {"P", "Ship Diff"},       {"Q", "Return WH Diff"},
        {"R", "Returned Qty"},   {"S", "Return Balance"}, {"T", "Remark"},         {"V", "Order Need"},
        {"W", "Arrived Total"},  {"X", "Arrival Diff"},  {"Y", "1st Ship"},        {"Z", "2nd Ship"},
        {"AA", "3rd Ship"},      {"AB", "4th Ship"}};
    frame(sheet, 6, 6, 1, LAST_COL, head);
    for (const auto& [col, text] : headings) sheet.set_text(6, docs::column_index(col), text);
    sheet.row_info[6].height = 32;
    merge(sheet, "B6:C6");
    merge(sheet, "T6:U6");
    for (int row = PRODUCTION_LIQUIDATION_FIRST_ROW; row <= PRODUCTION_LIQUIDATION_LAST_ROW; ++row) {
        frame(sheet, row, row, 1, LAST_COL, body);
        merge(sheet, "B" + std::to_string(row) + ":C" + std::to_string(row));
        merge(sheet, "T" + std::to_string(row) + ":U" + std::to_string(row));
        // Column P, Ship Diff: the three parts format positive, negative and zero values, so 1234
        // shows as 1,234, -1234 as -1,234 and 0 as 0.
        sheet.cell(row, 16).mutable_style().number_format = "#,##0;-#,##0;0";
    }
    // Leaves one empty row between the table and the footer.
    int row = PRODUCTION_LIQUIDATION_LAST_ROW + 2;
    for (const auto& [name, text] : PRODUCTION_LIQUIDATION_DEFAULT_FOOTER_FIELDS()) {
        put(sheet, "A" + std::to_string(row), name, template_style(true, false, "left"));
        put(sheet, "B" + std::to_string(row), text, template_style(false, false, "left"));
        merge(sheet, "B" + std::to_string(row) + ":P" + std::to_string(row));
        ++row;
    }
    sheet.frozen_rows = 6;
    sheet.page_setup.orientation = "landscape";
    sheet.page_setup.paper_size = 9;
    sheet.page_setup.fit_to_page = true;
    sheet.page_setup.fit_to_height = 0;
    return wb;
}

docs::Workbook build_builtin_production_template(ProductionTemplateKind kind) {
    switch (kind) {
        case ProductionTemplateKind::packing_list: return build_builtin_packing_list_template();
        case ProductionTemplateKind::carton_sticker: return build_builtin_carton_sticker_template();
        case ProductionTemplateKind::liquidation: return build_builtin_liquidation_template();
    }
    // Reached by a kind with no case; a new kind needs one here and an entry in
    // PRODUCTION_TEMPLATES.
    throw std::logic_error("unknown production template");
}

fs::path ensure_builtin_production_template(ProductionTemplateKind kind, const fs::path& folder) {
    const fs::path target = folder / production_template_info(kind).file_name;
    std::error_code ec;
    if (fs::is_regular_file(target, ec)) return target;
    // Throws when the folder cannot be made, unlike the error_code calls around it.
    fs::create_directories(folder);
    // Written beside and renamed: another client's reader never sees half a file.
    const fs::path partial = folder / ("." + target.filename().string() + "." + new_hex_id().substr(0, 8) + ".part");
    docs::write_xlsx(build_builtin_production_template(kind), partial);
    fs::rename(partial, target, ec);
    // A failed rename counts as success when the target exists by then, as when another client
    // finished first.
    if (ec) {
        fs::remove(partial, ec);
        if (!fs::is_regular_file(target, ec)) throw AppError("The built-in template could not be written: " + target.string());
    }
    return target;
}

}  // namespace moravel::domain::production
