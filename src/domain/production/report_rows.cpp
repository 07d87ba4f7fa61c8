/*
 * Turns orders into a one-sheet workbook and saves it. One static list pairs each field with its
 * heading; the heading row, the column widths and the cells of each order walk that same list by
 * index, so they stay aligned. A stored text is tried as a number or as a date, depending on its
 * field, and goes in as plain text when it does not read. Choosing the ticked orders is a separate
 * step over pointers, to be done before the workbook is built.
 */
#include "domain/production/report_rows.h"

#include "core/number_text.h"
#include "core/text.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/common/report_workbook.h"
#include "domain/production/list_view.h"
#include "domain/production/record.h"

#include <algorithm>
#include <cstdio>

namespace moravel::domain::production {

namespace {

// Only these fields become number cells. A PO number such as "00123" is not among them and stays
// text, leading zeros included.
const std::set<std::string, std::less<>>& report_number_fields() {
    static const std::set<std::string, std::less<>> keys = {"order_qty",  "ship_qty",       "over_short_ship_qty",
                                                            "carton_qty", "odd_carton_qty", "cbm",
                                                            "net_weight", "gross_weight"};
    return keys;
}

// "YYYY-MM-DD" and nothing else.
std::optional<docs::DateTime> report_iso_date(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    int year = 0, month = 0, day = 0;
    char rest = 0;
    // The trailing %c must stay unread. "2024-01-5x" has the right length and dashes, but the x
    // would be read as a fourth item and the text is refused.
    if (std::sscanf(std::string(text).c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &rest) != 3)
        return std::nullopt;
    // The pattern alone would let "2024-02-30" through, so the date parser has the last word.
    if (!production_parse_date(text)) return std::nullopt;
    docs::DateTime when;
    when.year = year;
    when.month = month;
    when.day = day;
    return when;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& PRODUCTION_REPORT_COLUMNS() {
    static const std::vector<std::pair<std::string, std::string>> columns = [] {
        std::vector<std::pair<std::string, std::string>> out = {{"image_path", "Image"}};
        for (const auto& column : PRODUCTION_COLUMNS())
            out.emplace_back(std::string(column.key), production_field_english_label(column.key));
        return out;
    }();
    return columns;
}

double production_report_column_width(std::string_view heading) {
    // A heading 5 wide gives 7 and is raised to 12; one 20 wide gives 22; one 30 wide gives 32 and
    // is cut to 28.
    const double width = static_cast<double>(text_width_chars(heading)) + 2.0;
    return std::clamp(width, 12.0, 28.0);
}

std::vector<const Record*> production_report_rows(const std::vector<const Record*>& shown,
                                                  const std::set<std::string, std::less<>>& ticked_ids) {
    std::vector<const Record*> ticked;
    for (const Record* row : shown)
        if (row && ticked_ids.count(trim(json_text(row->value("record_id", Json()))))) ticked.push_back(row);
    // Ticked ids that match none of the shown orders count as no tick at all, so the whole list is
    // reported.
    return ticked.empty() ? shown : ticked;
}

docs::Workbook build_production_report_workbook(const std::vector<Record>& rows) {
    docs::Workbook book;
    docs::Sheet& sheet = book.add_sheet(PRODUCTION_REPORT_SHEET);
    const auto& columns = PRODUCTION_REPORT_COLUMNS();
    docs::CellStyle date_style;
    date_style.number_format = "yyyy-mm-dd";
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const int col = static_cast<int>(c) + 1;
        sheet.set_text(1, col, columns[c].second);
        sheet.columns[col].width = production_report_column_width(columns[c].second);
    }
    // Row 1 holds the headings and the counter rises before use, so the first order lands in row
    // 2.
    int at = 1;
    for (const Record& row : rows) {
        ++at;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const int col = static_cast<int>(c) + 1;
            const std::string& field = columns[c].first;
            auto found = row.find(field);
            if (found == row.end() || found->is_null()) continue;
            const std::string text = json_text(*found);
            if (text.empty()) continue;
            const std::string trimmed = trim(text);
            // A number field that does not parse goes straight to the text below; it is never
            // tried as a date.
            if (report_number_fields().count(field)) {
                if (auto number = parse_decimal(trimmed)) {
                    sheet.set_number(at, col, *number);
                    continue;
                }
            } else if (auto date = report_iso_date(trimmed)) {
                // A date is stored as its serial number; without the style it would show as a bare
                // number.
                sheet.set_number(at, col, docs::datetime_to_serial(*date));
                sheet.cell(at, col).set_style(date_style);
                continue;
            }
            // The text goes in untrimmed; the trimmed copy serves only for parsing.
            sheet.set_text(at, col, text);
        }
    }
    return book;
}

void write_production_report_workbook(const std::filesystem::path& target, const std::vector<Record>& rows) {
    docs::write_xlsx(build_production_report_workbook(rows), target);
}

}  // namespace moravel::domain::production
