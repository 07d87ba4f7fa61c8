/*
 * Draws a purchase order as a PDF from the fields of a PoFixture. Each page is laid out as column
 * edges, row edges and cells, and the draw helper then writes that layout either as a ruled table
 * or as bare text at the same places. Pages are added in order and the function returns early when
 * the fixture asks for fewer than two or three. The item table's edges and header are shared by
 * page 3 and the later pages, while free text lines go below the tables.
 */
#include "readers/po_parser_fixture.h"

#include <algorithm>

namespace moravel::test {

namespace {

constexpr double WIDTH = 792;
constexpr double HEIGHT = 612;

// Turns sizes into running edges, so n sizes give n + 1 edges: a start of 40 with sizes 15 and 20
// gives 40, 55, 75. The start value is stored first, which is why back() has an element to read.
std::vector<double> edges_from(double start, const std::vector<double>& sizes) {
    std::vector<double> out{start};
    for (double s : sizes) out.push_back(out.back() + s);
    return out;
}

// Column widths of the item table (17 columns).
const std::vector<double> ITEM_WIDTHS = {50, 50, 30, 45, 40, 40, 110, 40, 40, 40, 40, 30, 45, 35, 40, 25, 40};

// Puts the fields at the columns that the default header names, with empty texts for the others:
// cost is column 8 and total units column 16, counted from 0. A changed header does not move these
// values; a test has to do that through extra.
std::vector<std::string> item_cells(const PoItemRow& r) {
    std::vector<std::string> cells = {r.sku, r.style, "", r.color, "", r.size, r.description, "", r.cost,
                                      r.comp, r.retail, "", "", r.pack_qty, r.total_packs, "", r.total_units};
    // Extra texts go in last, so they replace a field already at that column. A column outside 0
    // to 16 is skipped.
    for (const auto& [col, text] : r.extra)
        if (col >= 0 && static_cast<size_t>(col) < cells.size()) cells[static_cast<size_t>(col)] = text;
    return cells;
}

// A table with n edges has n - 1 columns, hence c + 1 in the test, which also holds for an empty
// list where size() - 1 would wrap. Missing texts become empty cells and surplus ones are dropped:
// with 16 columns the total units text at index 16 is not drawn.
void add_row(PdfTableLayout& layout, int row, const std::vector<std::string>& texts) {
    for (size_t c = 0; c + 1 < layout.xs.size(); ++c)
        layout.cells.push_back({row, static_cast<int>(c), c < texts.size() ? texts[c] : ""});
}

void draw(PdfBuilder& pdf, const PdfTableLayout& layout, bool ruled) {
    if (ruled) {
        pdf.table(layout);
        return;
    }
    PdfTableLayout text_only = layout;
    // The same texts without any line: draw them and leave the grid out.
    for (const auto& cell : text_only.cells)
        if (!cell.text.empty())
            pdf.text_lines(layout.xs[static_cast<size_t>(cell.col)] + 2,
                           layout.tops[static_cast<size_t>(cell.row)] + 2 + layout.font_size, cell.text,
                           layout.font_size, layout.font_size * 1.25);
}

}  // namespace

PdfBuilder build_purchase_order(const PoFixture& f) {
    PdfBuilder pdf;
    // A page is ruled unless the fixture lists its number, counted from 1.
    auto ruled = [&](int page) {
        return std::find(f.pages_without_table.begin(), f.pages_without_table.end(), page) ==
               f.pages_without_table.end();
    };
    for (const auto& [key, value] : f.info) pdf.info(key, value);

    // Page 1: the header table.
    pdf.add_page(WIDTH, HEIGHT);
    {
        PdfTableLayout t;
        t.font_size = 8;
        t.xs = f.page_one_single_column ? std::vector<double>{40, 752} : std::vector<double>{40, 400, 752};
        t.tops = {40, 70, 110, 200};
        // With a single column there is no column 1, so the title must not span two and the second
        // cells of rows 1 and 2 are left out. That gives the reader a table without its buyer
        // block.
        const int span = f.page_one_single_column ? 1 : 2;
        t.cells = {{0, 0, "PURCHASE ORDER", 1, span}};
        if (f.page_one_datetime_row) {
            t.cells.push_back({1, 0, f.datetime_cell});
            if (span == 2) t.cells.push_back({1, 1, "Page 1 of " + std::to_string(f.pages)});
        } else {
            t.cells.push_back({1, 0, "", 1, span});
        }
        t.cells.push_back({2, 0, f.to_block});
        if (span == 2) t.cells.push_back({2, 1, f.from_block});
        draw(pdf, t, ruled(1));
        // The table ends at 200, so these lines start clear of it.
        double y = 240;
        for (const auto& line : f.page_one_lines) {
            pdf.text(40, y, line, 8);
            y += 12;
        }
    }
    if (f.pages < 2) return pdf;

    // Page 2: the information table, seven columns and eleven rows.
    pdf.add_page(WIDTH, HEIGHT);
    {
        PdfTableLayout t;
        t.font_size = 8;
        t.xs = edges_from(30, std::vector<double>(7, 100));
        std::vector<double> heights = {50, 16, 16, 16, 16, 30, 60, 16, 70, 20, 20};
        // Cutting the list removes rows from the bottom, and at least one row stays. A count above
        // 11 would add rows of height 0.
        heights.resize(static_cast<size_t>(std::max(1, f.page_two_rows)));
        t.tops = edges_from(40, heights);
        const int rows = static_cast<int>(heights.size());
        // Cells below the last row are dropped and row spans are cut to fit. With page_two_rows at
        // 10, the cells that start in row 8 with a span of 3 get 2, and the cancel date in row 10
        // disappears.
        auto add = [&](int row, int col, const std::string& text, int row_span = 1, int col_span = 1) {
            if (row < rows) t.cells.push_back({row, col, text, std::min(row_span, rows - row), col_span});
        };
        add(0, 0, "BUYER STORES INC.", 1, 3);
        add(0, 3, f.shipping, 1, 3);
        add(0, 6, f.mailing);
        for (int r = 1; r <= 4; ++r) add(r, 0, "Note " + std::to_string(r), 1, 7);
        add(5, 0, f.numbers, 1, 4);
        add(5, 4, "Buyer: Karen Doe", 1, 3);
        add(6, 0, f.vendor, 1, 4);
        add(6, 4, f.special, 1, 3);
        add(7, 0, "DATES AND TERMS", 1, 7);
        add(8, 0, "Order Date");
        add(8, 1, f.order_date);
        // This cell and the next one cover rows 8 to 10, so the two rows that follow add cells in
        // columns 0 and 1 alone.
        add(8, 2, f.middle, 3, 3);
        add(8, 5, f.right, 3, 2);
        add(9, 0, "Ship Date");
        add(9, 1, f.ship_date);
        add(10, 0, "Cancel Date");
        add(10, 1, f.cancel_date);
        draw(pdf, t, ruled(2));
    }
    if (f.pages < 3) return pdf;

    std::vector<double> widths = ITEM_WIDTHS;
    // The clamp keeps the count between one column and the 17 known widths. All 17 add up to 740,
    // so from x 30 the table ends at 770, inside the page width of 792.
    widths.resize(static_cast<size_t>(std::clamp(f.item_columns, 1, 17)));
    const std::vector<double> xs = edges_from(30, widths);
    const int columns = static_cast<int>(widths.size());
    // Page 3: bands at the top, then the item table.
    pdf.add_page(WIDTH, HEIGHT);
    double table_bottom = 0;
    {
        for (const auto& w : f.page_three_words) pdf.text(w.x, w.baseline, w.text, 8);
        PdfTableLayout t;
        t.font_size = 5.5;
        t.xs = xs;
        // Four band rows and the header row come first, so items start at row 5. One item puts the
        // bottom edge at 90 + 75 + 20 = 185, and the text below starts at 205.
        std::vector<double> heights = {15, 15, 15, 15, 15};
        for (size_t i = 0; i < f.page_three_items.size(); ++i) heights.push_back(20);
        t.tops = edges_from(90, heights);
        t.cells.push_back({0, 0, "ORDER LINES", 1, columns});
        // The freight text sits in column index 12 and the filler after it needs at least one more
        // column, so it is drawn from 14 columns up. Narrower tables get one cell across the whole
        // row and no freight text.
        if (columns > 13) {
            t.cells.push_back({1, 0, "Freight terms: prepaid", 1, 12});
            t.cells.push_back({1, 12, f.freight});
            t.cells.push_back({1, 13, "", 1, columns - 13});
        } else {
            t.cells.push_back({1, 0, "Freight terms: prepaid", 1, columns});
        }
        t.cells.push_back({2, 0, "Vendor style data", 1, columns});
        t.cells.push_back({3, 0, "Item", 1, columns});
        add_row(t, 4, f.header);
        for (size_t i = 0; i < f.page_three_items.size(); ++i)
            add_row(t, 5 + static_cast<int>(i), item_cells(f.page_three_items[i]));
        draw(pdf, t, ruled(3));
        table_bottom = t.tops.back();
        double y = table_bottom + 20;
        for (const auto& line : f.page_three_lines) {
            pdf.text(30, y, line, 8);
            y += 12;
        }
        // The loop for later pages does not run for a three-page order, so the closing lines go
        // here, continuing from the y that the page 3 lines reached.
        if (f.pages == 3)
            for (const auto& line : f.closing_lines) {
                pdf.text(30, y, line, 8);
                y += 12;
            }
    }

    // Later pages: more items (page 4), then the totals on the last page.
    for (int page = 4; page <= f.pages; ++page) {
        pdf.add_page(WIDTH, HEIGHT);
        // This start is for a page without item rows; with a table, y moves to 20 below its bottom
        // edge.
        double y = 60;
        const auto& rows = page == 4 ? f.page_four_items : f.later_page_items;
        if (!rows.empty()) {
            PdfTableLayout t;
            t.font_size = 5.5;
            t.xs = xs;
            std::vector<double> heights = {15};
            for (size_t i = 0; i < rows.size(); ++i) heights.push_back(20);
            t.tops = edges_from(40, heights);
            add_row(t, 0, f.header);
            for (size_t i = 0; i < rows.size(); ++i) add_row(t, 1 + static_cast<int>(i), item_cells(rows[i]));
            draw(pdf, t, ruled(page));
            y = t.tops.back() + 20;
        }
        // Earlier pages get no totals, so a test that wants some on page 3 of a longer order uses
        // page_three_lines.
        if (page == f.pages)
            for (const auto& line : f.closing_lines) {
                pdf.text(30, y, line, 8);
                y += 12;
            }
    }
    return pdf;
}

}  // namespace moravel::test
