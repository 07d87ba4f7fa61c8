/*
 * Turns one month of sample room figures into an xlsx workbook of three sheets. The weekly and
 * month writers put values into cells first and run a style pass at the end, which picks number
 * formats by what a cell holds. The weekly writer also reads back attendance cells it has just
 * written to get the results stored with its formulas, so those cells must come before the sums.
 * Its row positions follow from the numbers of workers and weeks, and the summaries start where
 * sample_room_weekly_summary_row says. The build function adds the sheets in tab order and fills
 * each in turn.
 */
#include "domain/samples/performance_workbook.h"

#include "core/text.h"
#include "domain/samples/records.h"
#include "domain/techpack/tech_pack_workbook.h"

#include <algorithm>
#include <cmath>

namespace moravel::domain::samples {

namespace {

using docs::CellStyle;
using docs::Sheet;

constexpr const char* GRID = "B7B7B7";
constexpr const char* HEADER_FILL = "D9EAF7";

// Changes the four sides alone, so it can be laid over a style that already has a font, fill or
// number format.
void thin_border(CellStyle& style, const char* color) {
    for (auto* side : {&style.border.left, &style.border.right, &style.border.top, &style.border.bottom}) {
        side->style = "thin";
        side->color = color;
    }
}
// In a solid xlsx fill the foreground colour is the one that shows, so no background colour is
// set.
void solid(CellStyle& style, const char* color) {
    style.fill.pattern = "solid";
    style.fill.fg_color = color;
}

bool whole_figure(double value) { return std::isfinite(value) && value == std::trunc(value); }

// A zero goes in as text instead of a number. SUM skips text in the cells it refers to, so the
// weekly totals come out the same, and the cell still exists for the style passes.
void number_or_blank(Sheet& sheet, int row, int col, double value) {
    if (value == 0) sheet.set_text(row, col, "");
    else sheet.set_number(row, col, value);
}

// A fraction, not a percentage: 25 of 200 gives 0.125, which the "0.0%" format shows as 12.5%. An
// empty whole gives 0 instead of a division by zero.
double share(double part, double whole) { return whole == 0 ? 0.0 : part / whole; }

// The attendance text of a worker's week, read as its first number.
double attendance_of(const Json& attendance, const std::string& worker, int week, const char* field) {
    // The path is "rows", then the worker's name, then the week number as text, then the field. A
    // gap at any level counts as 0. The contains test must precede rows[worker], because indexing
    // a const Json object with a key it lacks is undefined.
    if (!attendance.is_object()) return 0;
    const Json rows = attendance.value("rows", Json::object());
    if (!rows.is_object() || !rows.contains(worker) || !rows[worker].is_object()) return 0;
    const Json entry = rows[worker].value(std::to_string(week), Json());
    if (!entry.is_object()) return 0;
    return sample_room_attendance_number(json_text(entry.value(field, Json(""))));
}

// Lists the cells one by one, as in "SUM(C4,C10)", because a worker's rows in different week
// blocks are not next to each other.
std::string sum_of(const std::vector<std::string>& cells) { return "SUM(" + join(cells, ",") + ")"; }

// Computes in code what the matching SUM formula would show, from the numbers already in the
// sheet. The cells must be written before the call: one that is absent, or has no number, adds
// nothing.
double cached_sum(const Sheet& sheet, const std::vector<docs::CellRef>& cells) {
    double total = 0;
    for (const auto& ref : cells)
        if (const docs::Cell* cell = sheet.find(ref.row, ref.col))
            if (auto number = cell->number()) total += *number;
    return total;
}

std::vector<std::string> refs_text(const std::vector<docs::CellRef>& cells) {
    std::vector<std::string> out;
    for (const auto& ref : cells) out.push_back(docs::cell_ref_text(ref.row, ref.col));
    return out;
}

// A spreadsheet date is a day count, so the cell also needs a date number format to be shown as a
// date.
double serial_of(const CalendarDate& date) { return docs::datetime_to_serial({date.year, date.month, date.day}); }

// Formula syntax wants a sheet name with spaces in single quotes and an apostrophe inside it
// doubled: Bob's becomes 'Bob''s'.
std::string quoted_sheet(const std::string& name) { return "'" + replace_all(name, "'", "''") + "'"; }

}  // namespace

// An empty map that lives until the program ends, so the reference stays valid as a default
// argument. With it the month sheet fills in the report month alone.
const SampleRoomBaseline& sample_room_monthly_baseline() {
    static const SampleRoomBaseline baseline;
    return baseline;
}

std::string sample_room_report_file_name(int year, int month) {
    return "Sample room performance - " + english_month_abbreviation(month) + " " + std::to_string(year) + ".xlsx";
}

// Writes one row per entry of query_rows from row 2 on, then styles the header and the body in a
// second pass.
void write_sample_room_report_query_sheet(Sheet& sheet, const SampleRoomReportData& data,
                                          const SampleRoomPictureOf& picture_of) {
    static const char* HEADERS[] = {"Finishing date", "Image", "Request #", "Style No", "Parent", "Buyer",
                                    "Sample type", "Quantity", "Size", "Sewer PIC", "Remark"};
    for (int col = 1; col <= 11; ++col) sheet.set_text(1, col, HEADERS[col - 1]);
    int row = 2;
    std::map<std::string, std::optional<ScaledPicture>> pictures;
    for (const auto& item : data.query_rows) {
        sheet.set_number(row, 1, serial_of(item.date));
        // The picture floats over the sheet and is not cell content. It is tied to this cell by
        // its anchor.
        sheet.set_text(row, 2, "");
        sheet.set_text(row, 3, item.request_number);
        sheet.set_text(row, 4, item.style);
        sheet.set_text(row, 5, item.parent);
        sheet.set_text(row, 6, item.buyer);
        sheet.set_text(row, 7, item.sample_type);
        sheet.set_number(row, 8, item.quantity);
        sheet.set_text(row, 9, item.size);
        sheet.set_text(row, 10, item.worker);
        sheet.set_text(row, 11, item.remark);
        if (picture_of && !item.image.empty()) {
            // Each image reference is asked for once per sheet, however many rows share it. A
            // failed lookup is remembered too: the entry then stays without a picture and later
            // rows do not try again.
            auto [found, added] = pictures.try_emplace(item.image);
            if (added) found->second = picture_of(item.image);
            if (const auto& picture = found->second; picture && !picture->png.empty()) {
                docs::Image image;
                image.data = picture->png;
                image.extension = "png";
                image.anchor = {row, 2};
                image.width = picture->width;
                image.height = picture->height;
                // Centres the picture in its cell: one 61 pixels wide gets (103 - 61) / 2 = 21
                // pixels on the left. The lower bound of 0 keeps a wider or taller picture from
                // getting a negative offset.
                image.x_offset = std::max(0, (103 - picture->width) / 2);
                image.y_offset = std::max(0, (SAMPLE_ROOM_PICTURE_PX - picture->height) / 2);
                sheet.images.push_back(std::move(image));
            }
        }
        ++row;
    }
    // Without samples last is 1, so the filter covers just the header and the body loop below does
    // not run.
    const int last = row - 1;
    sheet.frozen_rows = 1;
    sheet.auto_filter = docs::CellRange{1, 1, std::max(1, last), 11};
    CellStyle header;
    thin_border(header, GRID);
    header.font.bold = true;
    solid(header, HEADER_FILL);
    header.alignment = {"center", "center", true};
    CellStyle centred;
    thin_border(centred, GRID);
    centred.alignment = {"center", "center", true};
    // Copied from the finished centred style, so borders and alignment match the other cells and
    // the number format alone differs.
    CellStyle date = centred;
    date.number_format = "d/m/yyyy";
    CellStyle remark;
    thin_border(remark, GRID);
    remark.alignment = {"", "center", true};
    for (int col = 1; col <= 11; ++col) sheet.cell(1, col).set_style(header);
    for (int r = 2; r <= last; ++r) {
        // Row heights are in points and pictures in pixels: 76 pixels * 0.75 = 57 points. Rows
        // without a picture get the same height.
        sheet.row_info[r].height = SAMPLE_ROOM_PICTURE_PX * 0.75;
        sheet.cell(r, 1).set_style(date);
        for (int col = 2; col <= 10; ++col) sheet.cell(r, col).set_style(centred);
        sheet.cell(r, 11).set_style(remark);
    }
    techpack::autosize_worksheet_columns(sheet, 10, 28);
    // Must follow the autosize call to have the last word on the Image column, whose pictures were
    // centred against a fixed width.
    sheet.columns[2].width = 14;
}

// A week block takes a header, k worker rows and one empty row, so blocks start k + 2 rows apart
// from row 3 on. With 4 workers and 5 weeks the last block starts at 3 + 4 * 6 = 27, its workers
// end at row 31 and the summary starts at 27 + 4 + 3 = 34. Without weeks the result is 4 for any
// k.
int sample_room_weekly_summary_row(const SampleRoomReportData& data) {
    const int k = static_cast<int>(data.report_workers.size());
    const int n = static_cast<int>(data.weeks.size());
    const int last_block_start = 3 + (n - 1) * (k + 2);
    return last_block_start + k + 3;
}

// Fills the week blocks from top to bottom, gathering each worker's cell positions on the way,
// then puts three summaries side by side below them: workers in columns 13 to 17, buyers in 19 to
// 21 and sample types in 24 to 28. Number formats and the summaries' borders come last, over the
// finished cells.
void write_sample_room_report_weekly_sheet(Sheet& sheet, const SampleRoomReportData& data) {
    const std::vector<std::string>& workers = data.report_workers;
    const int k = static_cast<int>(workers.size());
    sheet.set_text(1, 1, "Monthly Report:");
    sheet.set_number(1, 2, data.month);
    sheet.set_text(1, 3, "Year:");
    sheet.set_number(1, 4, data.year);
    static const char* HEADERS[] = {"Week#", "Name", "Working day", "Sample quantity", "Total quantity",
                                    "Total working day", "Quantity/Day(pcs/day)", "Saturday", "Leave"};
    CellStyle header;
    header.font.bold = true;
    solid(header, HEADER_FILL);
    thin_border(header, GRID);
    CellStyle bordered;
    thin_border(bordered, GRID);
    // One list per worker, growing by one cell a week. Inside the week loop a list reaches up to
    // the current week, and after the loop it covers the whole month, which is what the summary
    // formulas use.
    std::vector<std::vector<docs::CellRef>> day_cells(k), saturday_cells(k), leave_cells(k);
    std::vector<double> running(k, 0.0);
    std::vector<docs::CellRange> merges;
    for (int n = 1; n <= static_cast<int>(data.weeks.size()); ++n) {
        // Must use the same spacing as sample_room_weekly_summary_row, or the summaries would land
        // on the last block or drift away from it. With 4 workers the blocks start at rows 3, 9,
        // 15 and so on.
        const int top = 3 + (n - 1) * (k + 2);
        for (int col = 1; col <= 9; ++col) {
            sheet.set_text(top, col, HEADERS[col - 1]);
            sheet.cell(top, col).set_style(header);
        }
        const auto [first, last] = data.weeks[n - 1];
        for (int i = 0; i < k; ++i) {
            const int row = top + 1 + i;
            const std::string& worker = workers[i];
            // The label goes into the first worker row because a merged range shows its top left
            // cell. Week 2 of August with days 8 to 14 gives "2" and, on a second line, "(8/8 -
            // 14/8)".
            if (i == 0)
                sheet.set_text(row, 1, std::to_string(n) + "\n(" + std::to_string(first) + "/" + std::to_string(data.month) +
                                           " - " + std::to_string(last) + "/" + std::to_string(data.month) + ")");
            sheet.set_text(row, 2, worker);
            number_or_blank(sheet, row, 3, attendance_of(data.attendance, worker, n, "working_day"));
            const double quantity = data.week_quantity(n, worker);
            sheet.set_number(row, 4, quantity);
            // The total up to and including this week. It is stored as a plain number, so column 5
            // does not follow later edits of column 4.
            running[i] += quantity;
            sheet.set_number(row, 5, running[i]);
            day_cells[i].push_back({row, 3});
            // Needs the working days of this row written and its position added first. For the
            // first of 4 workers in week 2, with 5 and 6 days, the formula is "=SUM(C4,C10)" and
            // the stored result is 11.
            const double days = cached_sum(sheet, day_cells[i]);
            sheet.set_formula(row, 6, "=" + sum_of(refs_text(day_cells[i])), days);
            // IFERROR turns a division by no days into 0, and the stored result takes the same way
            // out. A running total of 55 over 11 days gives 5.
            sheet.set_formula(row, 7, "=IFERROR(E" + std::to_string(row) + "/F" + std::to_string(row) + ",0)",
                              days == 0 ? 0.0 : running[i] / days);
            number_or_blank(sheet, row, 8, attendance_of(data.attendance, worker, n, "saturday"));
            number_or_blank(sheet, row, 9, attendance_of(data.attendance, worker, n, "leave"));
            saturday_cells[i].push_back({row, 8});
            leave_cells[i].push_back({row, 9});
            for (int col = 1; col <= 9; ++col) sheet.cell(row, col).set_style(bordered);
        }
        // A merge needs at least two cells, so a single worker's label cell is left as it is.
        if (k > 1) merges.push_back({top + 1, 1, top + k, 1});
    }

    const int s = sample_room_weekly_summary_row(data);
    // Columns 13 to 17 head the table of workers that is filled in just below.
    const std::pair<int, const char*> LABELS[] = {
        {3, "Ngày công"}, {4, "Sản lượng tuần"}, {5, "tổng sản lượng"}, {6, "tổng ngày công"},
        {7, "trung bình sl/1 ngày"}, {10, "tổng làm thứ 7"}, {11, "tổng ngày nghỉ"}, {13, "Tên"},
        {14, "Sản lượng"}, {15, "Trung bình"}, {16, "tổng làm thứ 7"}, {17, "tổng ngày nghỉ"}};
    for (const auto& [col, text] : LABELS) sheet.set_text(s, col, text);
    double month_total = 0;
    for (int i = 0; i < k; ++i) {
        const int row = s + 1 + i;
        const double total = data.month_total(workers[i]);
        month_total += total;
        sheet.set_text(row, 13, workers[i]);
        sheet.set_number(row, 14, total);
        // The lists are complete by now, so this covers the whole month. The formulas point at the
        // week blocks, so changing an attendance cell there changes these figures when the
        // workbook is recalculated.
        const double days = cached_sum(sheet, day_cells[i]);
        sheet.set_formula(row, 15, "=IFERROR(N" + std::to_string(row) + "/" + sum_of(refs_text(day_cells[i])) + ",0)",
                          days == 0 ? 0.0 : total / days);
        sheet.set_formula(row, 16, "=" + sum_of(refs_text(saturday_cells[i])), cached_sum(sheet, saturday_cells[i]));
        sheet.set_formula(row, 17, "=" + sum_of(refs_text(leave_cells[i])), cached_sum(sheet, leave_cells[i]));
    }
    // The row straight after the last worker, which stands at s + k. It also marks the bottom of
    // the bordered worker area.
    const int total_row = s + k + 1;
    sheet.set_text(total_row, 13, "Tổng:");
    sheet.set_number(total_row, 14, month_total);

    // Buyers.
    double buyer_qty = 0;
    int buyer_styles = 0;
    // The totals are needed before the first row is written, since each share is divided by them.
    for (const auto& bucket : data.buyer_summary) buyer_qty += bucket.qty, buyer_styles += bucket.styles;
    sheet.set_text(s, 19, "Ratio by buyer");
    sheet.set_text(s + 1, 19, "High light:");
    sheet.set_text(s + 1, 20, "qty");
    sheet.set_text(s + 1, 21, "%");
    // Quantities, their total, styles and their total run on without a gap. With three buyers the
    // quantities take rows s + 2 to s + 4, the total s + 5, the styles s + 6 to s + 8 and the last
    // total s + 9, which is where the bordered area and the percent format end.
    int row = s + 2;
    for (const auto& bucket : data.buyer_summary) {
        sheet.set_text(row, 19, bucket.name + " quantity");
        sheet.set_number(row, 20, bucket.qty);
        sheet.set_number(row, 21, share(bucket.qty, buyer_qty));
        ++row;
    }
    sheet.set_text(row, 19, "Total");
    sheet.set_number(row, 20, buyer_qty);
    sheet.set_text(row, 21, "");
    ++row;
    for (const auto& bucket : data.buyer_summary) {
        sheet.set_text(row, 19, bucket.name + " style");
        sheet.set_number(row, 20, bucket.styles);
        sheet.set_number(row, 21, share(bucket.styles, buyer_styles));
        ++row;
    }
    sheet.set_text(row, 19, "Total");
    sheet.set_number(row, 20, buyer_styles);
    sheet.set_text(row, 21, "");

    // Sample types of the Duvidu samples; the totals hold "Other" too.
    double type_qty = 0;
    int type_styles = 0;
    for (const auto& bucket : data.type_summary) type_qty += bucket.qty, type_styles += bucket.styles;
    sheet.set_text(s, 24, "Duvidu sample type ratio");
    sheet.set_text(s + 1, 25, "Styles");
    sheet.set_text(s + 1, 26, "% by style");
    sheet.set_text(s + 1, 27, "Quantity");
    sheet.set_text(s + 1, 28, "% by qty");
    row = s + 2;
    for (const auto& bucket : data.type_summary) {
        // Left out of the list but still in both totals, so the listed shares can add up to less
        // than 100%.
        if (bucket.name == "Other") continue;
        sheet.set_text(row, 24, bucket.name);
        sheet.set_number(row, 25, bucket.styles);
        sheet.set_number(row, 26, share(bucket.styles, type_styles));
        sheet.set_number(row, 27, bucket.qty);
        sheet.set_number(row, 28, share(bucket.qty, type_qty));
        ++row;
    }
    // A fixed row, whatever the number of types. The list starts at s + 2, which leaves six rows
    // above the total.
    sheet.set_text(s + 8, 24, "Total:");
    sheet.set_number(s + 8, 25, type_styles);
    sheet.set_number(s + 8, 27, type_qty);

    // Kept back until now from the week loop, one range per block.
    for (const auto& merge : merges) sheet.merges.push_back(merge);
    // Formats over the whole sheet, last.
    for (auto& [r, cells] : sheet.rows()) {
        for (auto& [col, cell] : cells) {
            // Edits the style in place, so the borders and header fills set earlier survive. The
            // order inside the loop matters: the percent format has to come after the general
            // number format that it replaces.
            CellStyle& style = cell.mutable_style();
            style.alignment.horizontal.clear();
            style.alignment.vertical = "center";
            style.alignment.wrap_text = true;
            // Formula results get two decimals even when whole, so 11 shows as 11.00. A plain 11
            // shows as 11, and text keeps the format it had.
            if (cell.is_formula()) style.number_format = "#,##0.00";
            else if (auto number = std::get_if<double>(&cell.value))
                style.number_format = whole_figure(*number) ? "#,##0" : "#,##0.00";
            const bool percent = (col == 21 || col == 26 || col == 28) && r >= s + 2 && r <= s + 9;
            if (percent) style.number_format = "0.0%";
            const bool workers_area = col >= 13 && col <= 17 && r >= s && r <= total_row;
            const bool buyer_area = col >= 19 && col <= 21 && r >= s && r <= s + 9;
            const bool type_area = col >= 24 && col <= 28 && r >= s && r <= s + 8;
            if (workers_area || buyer_area || type_area) thin_border(style, GRID);
            const bool titled = (col >= 13 && col <= 17) || (col >= 19 && col <= 21) || (col >= 24 && col <= 28);
            if (titled && (r == s || r == s + 1)) style.font.bold = true;
            if (titled && r == s) solid(style, HEADER_FILL);
        }
    }
    // Empty cells inside the bordered summary areas get their borders too.
    auto border_area = [&](int top, int bottom, int left, int right) {
        for (int r = top; r <= bottom; ++r)
            for (int col = left; col <= right; ++col) {
                // Cells that exist were styled by the pass above and are skipped here. This has to
                // run after that pass, because it adds cells to the rows the pass walks through.
                if (sheet.find(r, col)) continue;
                CellStyle style;
                style.alignment = {"", "center", true};
                thin_border(style, GRID);
                if (r == s || r == s + 1) style.font.bold = true;
                if (r == s) solid(style, HEADER_FILL);
                sheet.cell(r, col).set_style(style);
            }
    };
    border_area(s, total_row, 13, 17);
    border_area(s, s + 9, 19, 21);
    border_area(s, s + 8, 24, 28);
    techpack::autosize_worksheet_columns(sheet, 9, 22);
}

// Builds a table of workers by month, with totals at the right and the bottom, and a line chart
// that refers to the table's cells, so the chart follows edits made in the sheet.
void write_sample_room_report_month_sheet(Sheet& sheet, const SampleRoomReportData& data,
                                          const SampleRoomBaseline& baseline) {
    const std::vector<std::string>& workers = data.report_workers;
    const int k = static_cast<int>(workers.size());
    sheet.set_text(1, 1, "Name");
    for (int m = 1; m <= 12; ++m) sheet.set_text(1, 1 + m, english_month_name(m));
    sheet.set_text(1, 14, "Total sample quantity per person");
    // Index 1 to 12 is the month and 13 the total per person; index 0 stays unused. Sheet column
    // col therefore reads index col - 1.
    std::vector<double> column_totals(14, 0.0);
    for (int i = 0; i < k; ++i) {
        const int row = 2 + i;
        sheet.set_text(row, 1, workers[i]);
        auto known = baseline.find(workers[i]);
        double total = 0;
        for (int m = 1; m <= 12; ++m) {
            std::optional<double> value;
            // Baseline figures count for months 1 to 7 and win over the report's own total. For a
            // report on month 8 and a worker with a full baseline, columns 2 to 8 come from the
            // baseline, column 9 from month_total, and the later months have no figure.
            if (known != baseline.end() && m <= 7)
                if (auto it = known->second.find(m); it != known->second.end()) value = it->second;
            // Without a baseline figure the report month shows its own total.
            if (!value && m == data.month) value = data.month_total(workers[i]);
            // A known figure of 0 is still written as a number. A month without a figure becomes
            // text and adds nothing to the totals.
            if (value) {
                sheet.set_number(row, 1 + m, *value);
                total += *value;
                column_totals[m] += *value;
            } else {
                sheet.set_text(row, 1 + m, "");
            }
        }
        sheet.set_number(row, 14, total);
        column_totals[13] += total;
    }
    // The header is row 1 and the workers end at row k + 1.
    const int total_row = k + 2;
    sheet.set_text(total_row, 1, "Total sample quantity per month");
    for (int col = 2; col <= 14; ++col) sheet.set_number(total_row, col, column_totals[col - 1]);

    for (int r = 1; r <= total_row; ++r)
        for (int col = 1; col <= 14; ++col) {
            CellStyle& style = sheet.cell(r, col).mutable_style();
            thin_border(style, "000000");
            style.alignment.vertical = "center";
            style.alignment.wrap_text = true;
            if (r == 1) {
                style.font.bold = true;
                solid(style, HEADER_FILL);
            } else if (r == total_row) {
                solid(style, "DDEBF7");
                style.font.bold = true;
                style.font.color = "1F4E79";
            } else {
                solid(style, "E2F0D9");
            }
            // Runs after the values are in, since the format goes to numeric cells alone.
            if (std::holds_alternative<double>(sheet.cell(r, col).value)) style.number_format = "#,##0";
        }
    sheet.auto_filter = docs::CellRange{1, 1, total_row, 14};

    static const char* COLORS[] = {"1F77B4", "D62728", "9467BD", "FFB000", "2CA02C",
                                   "E377C2", "17BECF", "FF7F0E", "4D4D4D", "8C564B"};
    docs::Chart chart;
    chart.type = "line";
    chart.title = "Tracking performance by monthly";
    chart.style = 13;
    chart.y_axis_title = "Sample quantity";
    chart.x_axis_title = "Month";
    // The chart refers to its own sheet by name, so the sheet must have its final name before this
    // writer runs.
    const std::string name = quoted_sheet(sheet.name);
    for (int i = 0; i < k; ++i) {
        const std::string row = std::to_string(2 + i);
        docs::ChartSeries series;
        // For the first worker the values are $B$2:$M$2. Column N, the total per person, is left
        // out because it would flatten the monthly lines.
        series.name_ref = name + "!$A$" + row;
        series.categories_ref = name + "!$B$1:$M$1";
        series.values_ref = name + "!$B$" + row + ":$M$" + row;
        // The colours start again with the eleventh worker.
        series.color = COLORS[i % 10];
        // Converts 26000 EMU to points at 12700 EMU a point, about 2.05.
        series.line_width = 26000.0 / 12700.0;
        series.marker = "circle";
        series.marker_size = 6;
        chart.series.push_back(std::move(series));
    }
    // A fixed place: a table of ten workers ends at row 12, just above it.
    chart.anchor = {13, 1};
    // Centimetres to pixels at 96 to the inch: 30 cm gives 1134 and 15 cm gives 567.
    chart.width = static_cast<int>(std::lround(30.0 / 2.54 * 96));
    chart.height = static_cast<int>(std::lround(15.0 / 2.54 * 96));
    sheet.charts.push_back(std::move(chart));
    techpack::autosize_worksheet_columns(sheet, 12, 42);
    // Set after the autosize call so that these two widths win.
    sheet.columns[1].width = 22;
    sheet.columns[14].width = 34;
}

// Each sheet is filled before the next is added, so no sheet reference is held across an add_sheet
// call.
docs::Workbook build_sample_room_performance_workbook(const SampleRoomReportData& data,
                                                      const SampleRoomPictureOf& picture_of,
                                                      const SampleRoomBaseline& baseline) {
    docs::Workbook workbook;
    write_sample_room_report_query_sheet(workbook.add_sheet("Query"), data, picture_of);
    write_sample_room_report_weekly_sheet(workbook.add_sheet("Weekly"), data);
    write_sample_room_report_month_sheet(workbook.add_sheet("Tracking performance by month"), data, baseline);
    return workbook;
}

}  // namespace moravel::domain::samples
