#pragma once
// What the inspection report PDF prints, as tables of rows and cells in
// inches and points, without any drawing: one painter places it on US Letter
// pages, flowing tables over pages (header rows repeated, no row split).
#include "core/record.h"

#include <memory>
#include <string>
#include <vector>

namespace moravel::quality {

inline constexpr double REPORT_PAGE_WIDTH_IN = 8.5;
inline constexpr double REPORT_PAGE_HEIGHT_IN = 11.0;
inline constexpr double REPORT_MARGIN_X_IN = 0.25;
inline constexpr double REPORT_MARGIN_Y_IN = 0.22;
inline constexpr double REPORT_TABLE_WIDTH_IN = 7.4;
inline constexpr const char* REPORT_HEADER_BACKGROUND = "#deddd8";
inline constexpr const char* REPORT_LOGO_ASSET = "assets/orlan_erp_app.png";
inline constexpr const char* REPORT_LOGO_CAPTION = "B R A N T E L";

// Font, size and leading (points) and alignment of a cell's text.
enum class ReportTextStyle {
    Title,         // bold 12 / 14, centred
    Small,         // regular 6.4 / 7.5, left
    SmallCentred,  // regular 6.4 / 7.5, centred
    Tiny,          // regular 5.6 / 6.5, left
    Heading,       // bold 7.2 / 8.2, centred
    Plain,         // the grid's own text: regular 6.2, centred
    OrderHeading,  // the order table's headings: bold 5.5, centred
};
struct ReportTextMetrics {
    bool bold = false;
    double size = 6.2;
    double leading = 7.2;
    bool centred = true;
};
ReportTextMetrics report_text_metrics(ReportTextStyle style);

struct ReportTable;

struct ReportCell {
    std::string text;  // line breaks kept
    ReportTextStyle style = ReportTextStyle::Plain;
    // An image reference (a local path or a URL) fitted into the box, proportions kept.
    std::string image;
    double image_width_in = 0, image_height_in = 0;
    // The program's logo: the asset, else the drawn icon.
    bool logo = false;
    std::shared_ptr<ReportTable> table;  // a table inside the cell
    bool top_aligned = false;
};

struct ReportRow {
    std::vector<ReportCell> cells;
    double height_in = 0;  // 0: as tall as its content
};

struct ReportTable {
    std::vector<double> widths_in;
    std::vector<ReportRow> rows;
    std::size_t header_rows = 0;     // drawn on the header background, repeated on each page
    bool repeat_header = false;
    bool grid = true;
    double grid_width_pt = 0.55;
    std::string grid_colour = "#000000";
    double padding_x_pt = 2, padding_y_pt = 1.5;
    double gap_after_pt = 0;
    bool page_break_before = false;
    double width_in() const;
};

// The title above the photo pages, as a table of one borderless cell.
struct ReportContent {
    std::vector<ReportTable> tables;
};

// The value of a cell as printed: nothing, "", 0 and false give "".
std::string report_cell_text(const Json& value);

// The whole report: the inspection (with its picture and season as the
// window shows them) and a collected report; `resolvable` tells which image
// references resolve (measurement photos that do not are left out).
ReportContent inspection_report_content(const Json& inspection, const Json& report,
                                        const std::vector<std::string>& resolvable_measurement_images);

}  // namespace moravel::quality
