/*
 * Arranges an inspection and its report as an ordered list of tables, leaving the drawing to
 * whoever consumes them. inspection_report_content calls the builders from the top of the page
 * down, and each returns a finished ReportTable whose cells hold text with a style, an image or a
 * nested table. Record values are read through field, which applies the blank rules of
 * report_cell_text. Check items and defect totals are worked out again from the report through the
 * functions of report_content, so the layout does not depend on stored totals. Measurement photos
 * follow on a page of their own when there are any.
 */
#include "domain/quality/report_layout.h"

#include "core/text.h"
#include "domain/quality/records.h"
#include "domain/quality/report_content.h"

#include <array>
#include <numeric>

namespace moravel::quality {

namespace {

using S = ReportTextStyle;

ReportCell text_cell(std::string text, ReportTextStyle style) {
    ReportCell cell;
    cell.text = std::move(text);
    cell.style = style;
    return cell;
}

ReportCell image_cell(std::string image, double width_in, double height_in) {
    ReportCell cell;
    cell.image = trim(image);
    cell.image_width_in = width_in;
    cell.image_height_in = height_in;
    return cell;
}

// A record that is not a map reads as empty text, so the builders can ask an unusable inspection
// for fields without checking it.
std::string field(const Json& record, const char* key) {
    return record.is_object() ? report_cell_text(record.value(key, Json())) : std::string();
}

// The summary over all lines is preferred; style_group serves records that have none.
std::string style_summary(const Json& inspection) {
    std::string summary = field(inspection, "style_summary");
    return summary.empty() ? field(inspection, "style_group") : summary;
}

// Sets the widths only and leaves the grid at the default of ReportTable. The purely positioning
// tables switch it off themselves.
ReportTable grid_table(std::vector<double> widths) {
    ReportTable table;
    table.widths_in = std::move(widths);
    return table;
}

// Logo, title block and product image stand side by side in one row without grid lines. Logo and
// title are nested tables because each stacks two rows inside that single row.
ReportTable header_table(const Json& inspection) {
    auto logo = std::make_shared<ReportTable>();
    logo->widths_in = {0.82};
    logo->grid = false;
    logo->padding_x_pt = logo->padding_y_pt = 0;
    ReportCell logo_image;
    logo_image.logo = true;
    logo_image.image_width_in = logo_image.image_height_in = 0.42;
    // The two logo rows take 0.45 + 0.16 = 0.61 in, which fits the header row of 0.86 in.
    logo->rows.push_back({{logo_image}, 0.45});
    logo->rows.push_back({{text_cell(REPORT_LOGO_CAPTION, S::Heading)}, 0.16});

    auto title = std::make_shared<ReportTable>();
    title->widths_in = {5.55};
    title->grid = false;
    title->padding_x_pt = title->padding_y_pt = 0;
    title->rows.push_back({{text_cell(inspection_report_title(field(inspection, "inspection_type")), S::Title)}, 0});
    title->rows.push_back(
        {{text_cell("REPORT # / SỐ BÁO CÁO: " + field(inspection, "report_number"), S::SmallCentred)}, 0});

    ReportTable header;
    // These columns add up to 7.4 in, as do those of the order, facts, defect, result and
    // signature tables. A change to one width needs a matching change beside it, or the right
    // edges no longer line up.
    header.widths_in = {0.9, 5.6, 0.9};
    header.grid = false;
    header.padding_x_pt = header.padding_y_pt = 0;
    ReportCell logo_cell, title_cell;
    // The cells are copied into the row below, but the copies share the nested table through the
    // pointer.
    logo_cell.table = logo;
    title_cell.table = title;
    header.rows.push_back({{logo_cell, title_cell, image_cell(field(inspection, "image_path"), 0.82, 0.82)}, 0.86});
    header.gap_after_pt = 3;
    return header;
}

ReportTable order_table(const Json& inspection) {
    ReportTable table = grid_table({1.05, 1.05, 1.18, 1.42, 1.25, 1.45});
    // header_rows counts rows from the top, so the heading has to be the first row added.
    table.header_rows = 1;
    ReportRow heading;
    for (const char* text : {"PO / SỐ PO", "STYLE / MÃ HÀNG", "ORDER QTY / SL ĐƠN", "INSPECTION QTY / SL KIỂM",
                             "SEWING QTY / SL MAY", "PACKING QTY / SL ĐÓNG GÓI"})
        heading.cells.push_back(text_cell(text, S::OrderHeading));
    table.rows.push_back(std::move(heading));
    const Json lines = inspection.is_object() ? inspection.value("production_orders", Json()) : Json();
    // Records whether a usable line was seen, since a list may hold entries that are not maps and
    // give no row.
    bool any = false;
    if (lines.is_array())
        for (const auto& line : lines) {
            if (!line.is_object()) continue;
            any = true;
            std::string po = field(line, "po_number");
            // Falls back from po_number to production_order, in the same order as the record
            // normaliser.
            if (po.empty()) po = field(line, "production_order");
            ReportRow row;
            // The texts are taken by value because elements of an initializer list are const and
            // could not be moved from. Their order has to follow the headings above.
            for (std::string text : {po, field(line, "style"), field(line, "order_qty"), field(line, "inspection_qty"),
                                     field(line, "sewing_qty"), field(line, "packing_qty")})
                row.cells.push_back(text_cell(std::move(text), S::SmallCentred));
            table.rows.push_back(std::move(row));
        }
    // Without lines, one row shows the inspection's own style and total under the style and
    // inspection quantity headings, so the table is not left with a heading alone.
    if (!any) {
        ReportRow row;
        for (std::string text : {std::string(), style_summary(inspection), std::string(), field(inspection, "total_qty"),
                                 std::string(), std::string()})
            row.cells.push_back(text_cell(std::move(text), S::SmallCentred));
        table.rows.push_back(std::move(row));
    }
    table.gap_after_pt = 3;
    return table;
}

// Rows of label, value, label, value.
ReportTable facts_table(std::vector<double> widths, const std::vector<std::array<std::string, 4>>& rows) {
    // The widths must have four entries, one for each cell of a row.
    ReportTable table = grid_table(std::move(widths));
    for (const auto& values : rows)
        table.rows.push_back({{text_cell(values[0], S::Heading), text_cell(values[1], S::SmallCentred),
                               text_cell(values[2], S::Heading), text_cell(values[3], S::SmallCentred)},
                              0});
    return table;
}

// Shows the items from first up to, but not including, last. The four widths add up to 3.7 in, the
// width of one outer column.
std::shared_ptr<ReportTable> check_item_table(const Record& checks, std::size_t first, std::size_t last) {
    auto table = std::make_shared<ReportTable>(grid_table({2.82, 0.28, 0.28, 0.32}));
    table->header_rows = 1;
    table->rows.push_back({{text_cell("CHECK ITEM / HẠNG MỤC", S::Heading), text_cell("AC", S::Heading),
                            text_cell("RE", S::Heading), text_cell("N/A", S::Heading)},
                           0.22});
    // Runs for a full column whatever last is, so both halves get the same number of rows. The
    // right half holds items 14 to 26 by index, which is 13 items, and its fourteenth row is
    // blank.
    for (std::size_t at = first; at < first + QA_CHECK_ITEMS_FIRST_COLUMN; ++at) {
        ReportRow row;
        row.height_in = 0.18;
        if (at < last) {
            const std::string label = QA_CHECK_ITEMS[at];
            // Reading the status as a string relies on _normalized_checks, which stores a string
            // for every label.
            const std::string status = checks.value(label, std::string());
            row.cells.push_back(text_cell(label, S::Tiny));
            // The marks run in the order of QA_CHECK_STATUSES, which has to agree with the AC, RE
            // and N/A headings. An empty or unknown status leaves all three boxes blank.
            for (const char* mark : QA_CHECK_STATUSES)
                row.cells.push_back(text_cell(status == mark ? "X" : "", S::Plain));
        } else {
            for (int column = 0; column < 4; ++column) row.cells.push_back(text_cell("", S::Plain));
        }
        table->rows.push_back(std::move(row));
    }
    return table;
}

ReportTable check_items_table(const Json& report) {
    // Normalised again here, so the table is complete even when the report did not pass through
    // default_inspection_report. The report itself must be a map, because value() throws on
    // anything else.
    const Record checks = _normalized_checks(report.value("check_items", Json()));
    ReportTable outer;
    outer.widths_in = {3.7, 3.7};
    outer.grid = false;
    outer.padding_x_pt = 0;
    outer.padding_y_pt = 0;
    ReportCell left, right;
    left.table = check_item_table(checks, 0, QA_CHECK_ITEMS_FIRST_COLUMN);
    right.table = check_item_table(checks, QA_CHECK_ITEMS_FIRST_COLUMN, QA_CHECK_ITEMS.size());
    // Keeps both halves level at their first row.
    left.top_aligned = right.top_aligned = true;
    outer.rows.push_back({{left, right}, 0});
    outer.gap_after_pt = 3;
    return outer;
}

ReportTable defects_table(const Json& report) {
    ReportTable table = grid_table({1.05, 1.8, 0.7, 0.65, 0.65, 2.55});
    table.header_rows = 1;
    // The defect list can be long, so its heading is marked for repeating.
    table.repeat_header = true;
    ReportRow heading;
    heading.height_in = 0.35;
    for (const char* text : {"DEFECT PHOTO / ẢNH LỖI", "DESCRIPTION / MIÊU TẢ LỖI", "CRITICAL / NGHIÊM TRỌNG",
                             "MAJOR / LỖI NẶNG", "MINOR / LỖI NHẸ", "ACTION TO BE TAKEN / HÀNH ĐỘNG KHẮC PHỤC"})
        heading.cells.push_back(text_cell(text, S::Heading));
    table.rows.push_back(std::move(heading));
    const Json defects = report.value("defects", Json());
    if (defects.is_array())
        for (const auto& defect : defects) {
            if (!defect.is_object()) continue;
            ReportRow row;
            // Leaves room for the photo, which is given 0.8 in of height.
            row.height_in = 0.88;
            row.cells.push_back(image_cell(field(defect, "image_path"), 0.84, 0.8));
            row.cells.push_back(text_cell(bilingual_defect_description(defect), S::Tiny));
            const std::string type = field(defect, "defect_type");
            // The quantity goes into the column whose name equals the type, so QA_DEFECT_TYPES
            // must keep the order of the three headings. A defect of another type still gets its
            // row, with all three columns blank, and calculate_defect_result does not count it
            // either.
            for (const char* column : QA_DEFECT_TYPES)
                row.cells.push_back(text_cell(type == column ? field(defect, "qty") : "", S::Plain));
            row.cells.push_back(text_cell(trim(field(defect, "corrective_action")), S::Tiny));
            table.rows.push_back(std::move(row));
        }
    // A size of 1 means that only the heading was added. One low blank row then closes the table.
    if (table.rows.size() == 1) {
        ReportRow row;
        row.height_in = 0.3;
        for (int column = 0; column < 6; ++column) row.cells.push_back(text_cell("", S::Plain));
        table.rows.push_back(std::move(row));
    }
    table.gap_after_pt = 3;
    return table;
}

}  // namespace

// Gives the drawing side the figures for each style in one place. Small and SmallCentred share
// their sizes and differ only in the last flag.
ReportTextMetrics report_text_metrics(ReportTextStyle style) {
    switch (style) {
    case S::Title: return {true, 12, 14, true};
    case S::Small: return {false, 6.4, 7.5, false};
    case S::SmallCentred: return {false, 6.4, 7.5, true};
    case S::Tiny: return {false, 5.6, 6.5, false};
    case S::Heading: return {true, 7.2, 8.2, true};
    case S::Plain: return {false, 6.2, 7.2, true};
    case S::OrderHeading: return {true, 5.5, 6.5, true};
    }
    // Reached only by a style without a case above. Leaving out a default label lets the compiler
    // warn when a new style is not handled.
    return {};
}

// The start value 0.0 makes the sum run in double; an int 0 would cut every partial sum to whole
// inches.
double ReportTable::width_in() const { return std::accumulate(widths_in.begin(), widths_in.end(), 0.0); }

// Null, false and a numeric zero print as nothing, and true prints as "True". The rule looks at
// the type, so the text "0", such as a normalised total_qty, still prints.
std::string report_cell_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_boolean()) return value.get<bool>() ? "True" : "";
    if (value.is_number()) {
        if (value.get<double>() == 0) return {};
        return json_text(value);
    }
    return json_text(value);
}

// The order of the push_back calls is the order on the page. The inspection may be any value, but
// the report has to be a map.
ReportContent inspection_report_content(const Json& inspection, const Json& report,
                                        const std::vector<std::string>& resolvable_measurement_images) {
    ReportContent content;
    content.tables.push_back(header_table(inspection));
    content.tables.push_back(order_table(inspection));

    std::string po = field(inspection, "po_summary");
    // The summary holds one order per line, while this cell shows them in a row: "A", "B" on two
    // lines become "A, B". The search resumes at the replaced spot, and since the replacement
    // holds no line break the loop moves on and ends.
    for (std::size_t at = 0; (at = po.find('\n', at)) != std::string::npos;) po.replace(at, 1, ", ");
    ReportTable facts = facts_table({1.42, 2.28, 1.42, 2.28},
                                    {{"AUDIT DATE / NGÀY KIỂM", field(report, "audit_date"), "INSPECTOR / NGƯỜI KIỂM",
                                      field(report, "inspector")},
                                     {"FACTORY / XƯỞNG", field(inspection, "factory_name"), "STYLE # / MÃ HÀNG",
                                      style_summary(inspection)},
                                     {"BUYER / KHÁCH HÀNG", field(inspection, "buyer"), "SEASON / MÙA",
                                      field(inspection, "season")},
                                     {"PO / ĐƠN HÀNG", po, "ORDER QTY / SỐ LƯỢNG", field(inspection, "total_qty")}});
    facts.gap_after_pt = 3;
    content.tables.push_back(std::move(facts));
    content.tables.push_back(check_items_table(report));
    content.tables.push_back(defects_table(report));

    const Json accept = inspection.is_object() ? inspection.value("accept", Json()) : Json();
    // The verdict and totals come from the defects listed in this report, so the printed total
    // agrees with the defect table's counted quantities.
    const auto [defect_result, totals] = calculate_defect_result(report.value("defects", Json()), accept);
    // A total of zero prints as a blank cell, in line with how report_cell_text treats a numeric
    // zero.
    const long long total = totals.sum();
    content.tables.push_back(facts_table(
        {1.85, 0.75, 2.35, 2.45},
        {{"SAMPLING SIZE / SỐ LƯỢNG KIỂM", field(inspection, "sample_size"), "SAMPLING PLAN - AQL / KẾ HOẠCH KIỂM",
          field(inspection, "aql_value") + " (" + field(inspection, "inspection_level") + ")"},
         {"TOTAL DEFECTS / TỔNG LỖI", total ? std::to_string(total) : std::string(), "ACCEPT / REJECT",
          field(inspection, "accept") + " / " + field(inspection, "reject")}}));

    ReportTable action = grid_table({REPORT_TABLE_WIDTH_IN});
    // The line breaks after the text leave space beneath it, also when no action is recorded.
    action.rows.push_back({{text_cell("CORRECTIVE ACTION PLAN / KẾ HOẠCH HÀNH ĐỘNG KHẮC PHỤC:\n" +
                                          field(report, "corrective_action") + "\n\n",
                                      S::Small)},
                           0});
    content.tables.push_back(std::move(action));

    std::string overall = field(report, "overall_result");
    // Without a stored overall result the defect verdict alone is printed; measurement and packing
    // are not consulted. A report with no defects and no stored result therefore shows "Pass".
    if (trim(overall).empty()) overall = defect_result;
    content.tables.push_back(facts_table(
        {2.0, 1.0, 2.1, 2.3},
        {{"WORKMANSHIP / KỸ THUẬT", field(report, "workmanship_result"), "MEASUREMENT / THÔNG SỐ",
          field(report, "measurement_result")},
         {"PACKING ACCURACY / ĐÓNG GÓI", field(report, "packing_result"), "RESULT / KẾT QUẢ", overall},
         {"MEASUREMENT SAMPLE / SỐ LƯỢNG ĐO", field(report, "measurement_qty"), "OOT / OOT ALLOWED",
          field(report, "measurement_oot") + " / " + field(report, "measurement_allowed")}}));

    ReportTable signatures = grid_table({1.85, 1.85, 1.85, 1.85});
    ReportRow names;
    names.height_in = 0.24;
    for (const char* text : {"AUDITOR / NGƯỜI KIỂM", "FQA MANAGER", "FQC MANAGER", "FACTORY MANAGER / QUẢN LÝ XƯỞNG"})
        names.cells.push_back(text_cell(text, S::Heading));
    signatures.rows.push_back(std::move(names));
    // The tall empty row leaves space for signatures under the four titles.
    ReportRow blank;
    blank.height_in = 0.58;
    for (int column = 0; column < 4; ++column) blank.cells.push_back(text_cell("", S::Plain));
    signatures.rows.push_back(std::move(blank));
    content.tables.push_back(std::move(signatures));

    // With no images neither the page break nor the heading is added, so the report does not end
    // on an empty page.
    if (!resolvable_measurement_images.empty()) {
        ReportTable heading;
        heading.widths_in = {REPORT_TABLE_WIDTH_IN};
        heading.grid = false;
        heading.padding_x_pt = heading.padding_y_pt = 0;
        // The break belongs to the heading table, which is why the heading must be added before
        // the photos.
        heading.page_break_before = true;
        heading.gap_after_pt = 8;
        heading.rows.push_back({{text_cell("MEASUREMENT PHOTOS / HÌNH ẢNH BẢNG THÔNG SỐ", S::Title)}, 0});
        content.tables.push_back(std::move(heading));
        // A separate table, because the photos need a grid and padding that the heading does
        // without.
        ReportTable photos = grid_table({REPORT_TABLE_WIDTH_IN});
        photos.grid_width_pt = 0.4;
        photos.grid_colour = "#777777";
        photos.padding_x_pt = photos.padding_y_pt = 4;
        // One photo to a row, in the order given. A width of 7.2 in plus 4 pt of padding on each
        // side comes to about 7.31 in, within the 7.4 in the other tables add up to.
        for (const auto& image : resolvable_measurement_images)
            photos.rows.push_back({{image_cell(image, 7.2, 9.25)}, 0});
        content.tables.push_back(std::move(photos));
    }
    return content;
}

}  // namespace moravel::quality
