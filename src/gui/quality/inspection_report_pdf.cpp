/*
 * Turns an inspection and its report into a Letter-size PDF, and renders a finished PDF into page
 * images for a preview. The export loads the measurement photos first, builds the content tables
 * from those that loaded, loads the photos these tables name, and then has ReportPainter measure
 * and draw the tables row by row. Photos are shared through a PlacedImages keyed by reference,
 * which the painter only reads. Measuring uses the same fonts and widths as drawing, so page
 * breaks are decided before a row is painted. Output goes to a partial file that takes the
 * target's name once it is complete.
 */
#include "gui/quality/inspection_report_pdf.h"

#include "core/errors.h"
#include "core/text.h"
#include "domain/quality/report_content.h"
#include "domain/quality/report_layout.h"
#include "gui/shell/window_icon.h"
#include "gui/widgets/images.h"

#include <QColor>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>

#include <algorithm>
#include <map>

namespace moravel::gui {

namespace {

using ::moravel::quality::ReportCell;
using ::moravel::quality::ReportContent;
using ::moravel::quality::ReportRow;
using ::moravel::quality::ReportTable;

// The writer is set to 72 dpi as well, so one painter unit is one point. Changing either number
// alone would scale the layout wrongly.
constexpr double PT = 72.0;     // points per inch
constexpr double PHOTO_DPI = 300.0;  // the most detail a printed photo keeps

// Filled completely before painting starts. A reference is in `images` only if its photo decoded;
// one that resolved but did not decode goes to `unreadable`, which is handed to the caller.
struct PlacedImages {
    std::map<std::string, QImage> images;  // by reference, already at print size
    QImage logo;
    std::vector<std::string> unreadable;
};

// Used for both measuring and drawing a style, so that the two agree on line breaks and heights.
QFont report_font(const QString& family, ::moravel::quality::ReportTextStyle style) {
    const auto metrics = ::moravel::quality::report_text_metrics(style);
    QFont font(family);
    font.setPointSizeF(metrics.size);
    font.setBold(metrics.bold);
    font.setKerning(false);
    return font;
}

// Lays tables out from top to bottom, with y_ as the running position on the current page. It
// keeps references, so the writer, the painter and the images must outlive it, and the painter
// must already be active on that writer.
class ReportPainter {
public:
    ReportPainter(QPdfWriter& writer, QPainter& painter, const PlacedImages& images)
        : writer_(writer), painter_(painter), images_(images), family_(report_font_family()) {
        // Positions are points from the sheet's top left corner; the report margins are added here
        // because the writer's own margins are zero.
        top_ = ::moravel::quality::REPORT_MARGIN_Y_IN * PT;
        bottom_ = (::moravel::quality::REPORT_PAGE_HEIGHT_IN - ::moravel::quality::REPORT_MARGIN_Y_IN) * PT;
        frame_left_ = ::moravel::quality::REPORT_MARGIN_X_IN * PT;
        frame_width_ = (::moravel::quality::REPORT_PAGE_WIDTH_IN - 2 * ::moravel::quality::REPORT_MARGIN_X_IN) * PT;
        y_ = top_;
    }

    void place(const ReportContent& content) {
        for (const auto& table : content.tables) place_table(table);
    }

private:
    void new_page() {
        writer_.newPage();
        y_ = top_;
    }

    // Height of the wrapped text, without padding. The metrics are taken for the writer, not the
    // screen, so they match what is drawn. The rectangle is far taller than a page, so the width
    // alone decides the wrapping, and at least 1 point of width remains when padding uses up a
    // narrow column.
    double text_height(const ReportCell& cell, double width) const {
        if (cell.text.empty()) return 0;
        QFontMetricsF metrics(report_font(family_, cell.style), &writer_);
        const auto style = ::moravel::quality::report_text_metrics(cell.style);
        const int flags = (style.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::TextWordWrap;
        return metrics.boundingRect(QRectF(0, 0, std::max(1.0, width), 1e6), flags, QString::fromStdString(cell.text)).height();
    }

    // Tests the cell kinds in the same order as draw_cell: nested table, logo or image, then text.
    // The two must stay in step, or a row would be measured for one kind and drawn as another. An
    // image cell takes its declared height even if its photo did not load.
    double content_height(const ReportCell& cell, double width) const {
        if (cell.table) return table_height(*cell.table);
        if (cell.logo || !cell.image.empty()) return cell.image_height_in * PT;
        return text_height(cell, width);
    }

    // The declared height is a minimum that the tallest padded cell can raise. A 0.25 inch row is
    // 18 points, but 20 points of text with 2 points of vertical padding makes it 24. Cells beyond
    // the table's column widths are ignored, as in draw_row.
    double row_height(const ReportTable& table, const ReportRow& row) const {
        double height = row.height_in * PT;
        for (std::size_t at = 0; at < row.cells.size() && at < table.widths_in.size(); ++at) {
            const double width = table.widths_in[at] * PT - 2 * table.padding_x_pt;
            height = std::max(height, content_height(row.cells[at], width) + 2 * table.padding_y_pt);
        }
        return height;
    }

    // Calls back into row_height, so tables nested at any depth are measured.
    double table_height(const ReportTable& table) const {
        double height = 0;
        for (const auto& row : table.rows) height += row_height(table, row);
        return height;
    }

    void draw_text(const ReportCell& cell, const QRectF& box) {
        const auto style = ::moravel::quality::report_text_metrics(cell.style);
        painter_.setFont(report_font(family_, cell.style));
        // Needed for each text, because draw_row leaves the pen in the grid colour of the previous
        // cell.
        painter_.setPen(Qt::black);
        const double height = text_height(cell, box.width());
        QRectF area = box;
        // Centres the text vertically by moving the top edge down. Text taller than the box starts
        // at the top edge instead of above it.
        if (!cell.top_aligned) area.setTop(box.top() + std::max(0.0, (box.height() - height) / 2));
        const int flags = (style.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop | Qt::TextWordWrap;
        painter_.drawText(area, flags, QString::fromStdString(cell.text));
    }

    // Fits the image into the given box with its proportions kept, enlarging it if it is smaller,
    // and centres it in the cell. A 400 by 300 image in a 144 by 144 point box gets the scale 0.36
    // and is drawn 144 by 108.
    void draw_image(const QImage& image, const QRectF& cell_box, double box_width, double box_height) {
        if (image.isNull() || image.width() == 0 || image.height() == 0) return;
        const double scale = std::min(box_width / image.width(), box_height / image.height());
        const QSizeF size(image.width() * scale, image.height() * scale);
        const QPointF at(cell_box.center().x() - size.width() / 2, cell_box.center().y() - size.height() / 2);
        painter_.drawImage(QRectF(at, size), image);
    }

    void draw_cell(const ReportTable& table, const ReportCell& cell, const QRectF& box) {
        const QRectF inner = box.adjusted(table.padding_x_pt, table.padding_y_pt, -table.padding_x_pt, -table.padding_y_pt);
        if (cell.table) {
            const double width = cell.table->width_in() * PT;
            const double height = table_height(*cell.table);
            const double x = inner.left() + std::max(0.0, (inner.width() - width) / 2);
            const double y = cell.top_aligned ? inner.top() : inner.top() + std::max(0.0, (inner.height() - height) / 2);
            // The nested table is drawn whole from its own first row; page breaks are decided only
            // for the rows of the outer table.
            draw_rows(*cell.table, x, y, 0, cell.table->rows.size());
            return;
        }
        if (cell.logo) return draw_image(images_.logo, inner, cell.image_width_in * PT, cell.image_height_in * PT);
        if (!cell.image.empty()) {
            auto found = images_.images.find(cell.image);
            if (found != images_.images.end())
                draw_image(found->second, inner, cell.image_width_in * PT, cell.image_height_in * PT);
            return;
        }
        draw_text(cell, inner);
    }

    // Rows [first, last) of `table` from (x, y); returns the y below them.
    double draw_rows(const ReportTable& table, double x, double y, std::size_t first, std::size_t last) {
        for (std::size_t at = first; at < last; ++at) y = draw_row(table, table.rows[at], at < table.header_rows, x, y);
        return y;
    }

    double draw_row(const ReportTable& table, const ReportRow& row, bool header, double x, double y) {
        const double height = row_height(table, row);
        double left = x;
        // Runs over the columns, not the cells, so a row with too few cells still gets its header
        // background and grid boxes.
        for (std::size_t at = 0; at < table.widths_in.size(); ++at) {
            const QRectF box(left, y, table.widths_in[at] * PT, height);
            if (header && table.grid) painter_.fillRect(box, QColor(::moravel::quality::REPORT_HEADER_BACKGROUND));
            if (at < row.cells.size()) draw_cell(table, row.cells[at], box);
            // The border comes after the content, so an image reaching the edge does not cover it.
            // The pen is set again for each cell because draw_text turns it black.
            if (table.grid) {
                QPen pen{QColor(QString::fromStdString(table.grid_colour))};
                pen.setWidthF(table.grid_width_pt);
                painter_.setPen(pen);
                painter_.setBrush(Qt::NoBrush);
                painter_.drawRect(box);
            }
            left += box.width();
        }
        return y + height;
    }

    void place_table(const ReportTable& table) {
        if (table.page_break_before) new_page();
        const double x = frame_left_ + (frame_width_ - table.width_in() * PT) / 2;
        for (std::size_t at = 0; at < table.rows.size(); ++at) {
            const bool header = at < table.header_rows;
            const double height = row_height(table, table.rows[at]);
            // A row never splits: it moves to the next page, under the repeated header rows.
            if (y_ + height > bottom_ + 0.01 && y_ > top_ + 0.01) {
                // The check on y_ means a row taller than a page starts at the top margin without
                // leaving an empty page before it.
                new_page();
                // Header rows are not preceded by a repeat, which would print them twice. For any
                // other row, header_rows is at most `at`, so the range drawn stays inside the
                // table.
                if (table.repeat_header && !header) y_ = draw_rows(table, x, y_, 0, table.header_rows);
            }
            y_ = draw_row(table, table.rows[at], header, x, y_);
        }
        // A gap that passes the bottom edge just makes the next row start a new page, and new_page
        // drops the remainder.
        y_ += table.gap_after_pt;
    }

    QPdfWriter& writer_;
    QPainter& painter_;
    const PlacedImages& images_;
    QString family_;
    double top_ = 0, bottom_ = 0, frame_left_ = 0, frame_width_ = 0, y_ = 0;
};

// The largest box each reference is printed in, in inches.
void collect_image_boxes(const ReportTable& table, std::map<std::string, QSizeF>& boxes) {
    for (const auto& row : table.rows)
        for (const auto& cell : row.cells) {
            if (cell.table) collect_image_boxes(*cell.table, boxes);
            if (cell.image.empty()) continue;
            QSizeF& box = boxes[cell.image];
            // Width and height grow separately: boxes of 2 by 3 and 3 by 1 inches give 3 by 3. A
            // new entry starts as an invalid size of -1 by -1, so the first box replaces it.
            box = box.expandedTo(QSizeF(cell.image_width_in, cell.image_height_in));
        }
}

// Resolves (a URL downloads into the cache) and reads each photo at print size.
void place_image(PlacedImages& placed, const std::string& reference, QSizeF box_in) {
    // The first size loaded is kept, so a measurement photo that also appears in a table cell is
    // not decoded again for the smaller or larger box.
    if (placed.images.count(reference)) return;
    const auto source = resolve_image_source(reference);
    if (!source) return;  // not there: its cell stays empty
    // Pixels at PHOTO_DPI, at least 1 each way. The 7.2 by 9.25 inch box of a measurement photo
    // becomes 2160 by 2775.
    const QSize pixels(std::max(1, static_cast<int>(box_in.width() * PHOTO_DPI)),
                       std::max(1, static_cast<int>(box_in.height() * PHOTO_DPI)));
    QImage image = read_report_image(QString::fromStdString(source->string()), pixels);
    if (image.isNull()) {
        placed.unreadable.push_back(reference);
        return;
    }
    placed.images[reference] = std::move(image);
}

}  // namespace

// The first installed family wins. The last name is returned even when none is found, which leaves
// the substitution to Qt.
QString report_font_family() {
    for (const char* family : {"Arial", "Liberation Sans", "DejaVu Sans"})
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) return QString::fromLatin1(family);
    return QStringLiteral("DejaVu Sans");
}

// Returns a null image when the file cannot be read, reports no size or has too many pixels.
// Larger images are reduced to fit max_size while decoding; smaller ones keep their size.
QImage read_report_image(const QString& path, QSize max_size) {
    QImageReader reader(path);
    // The content decides the format, so a photo with the wrong file extension can still be read.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The pixel limit is tested on the reported size, before memory is taken for decoding. The
    // product is computed in 64 bits because two large int sides could overflow.
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0 ||
        static_cast<qint64>(size.width()) * size.height() > IMAGE_MAX_PIXELS)
        return {};
    // A 4000 by 3000 photo with a limit of 2160 by 2775 is decoded at 2160 by 1620.
    if (size.width() > max_size.width() || size.height() > max_size.height())
        reader.setScaledSize(size.scaled(max_size, Qt::KeepAspectRatio));
    QImage image;
    if (!reader.read(&image)) return {};
    return image;
}

ReportExportOutcome export_inspection_report_pdf(const Json& inspection, const Json& report,
                                                 const std::filesystem::path& target) {
    PlacedImages placed;
    // Measurement photos that do not resolve or read are left out of the photo pages.
    std::vector<std::string> measurement;
    // A report that is not an object, or has no image array, simply gives no measurement photos.
    const Json images = report.is_object() ? report.value("measurement_images", Json()) : Json();
    if (images.is_array())
        for (const auto& value : images) {
            const std::string reference = trim(value.is_string() ? value.get<std::string>() : std::string());
            if (reference.empty()) continue;
            place_image(placed, reference, QSizeF(7.2, 9.25));
            // Keeps the first position of a repeated reference, so a photo listed twice is passed
            // on once.
            if (placed.images.count(reference) &&
                std::find(measurement.begin(), measurement.end(), reference) == measurement.end())
                measurement.push_back(reference);
        }
    // Must follow the loading above, since the content is built from the measurement photos that
    // could be read.
    const ReportContent content = ::moravel::quality::inspection_report_content(inspection, report, measurement);
    std::map<std::string, QSizeF> boxes;
    for (const auto& table : content.tables) collect_image_boxes(table, boxes);
    // Loads the photos that are not placed yet, at the largest box any cell gives them.
    for (const auto& [reference, box] : boxes) place_image(placed, reference, box);

    const auto logo = resolve_runtime_asset(::moravel::quality::REPORT_LOGO_ASSET);
    if (std::error_code ec; std::filesystem::is_regular_file(logo, ec))
        placed.logo = read_report_image(QString::fromStdString(logo.string()), QSize(126, 126));
    // A missing or unreadable logo file does not stop the export; the drawn app icon takes its
    // place.
    if (placed.logo.isNull()) placed.logo = draw_app_icon(126);

    // Written beside the target, so the final rename stays in one directory and a failure while
    // drawing leaves an existing report untouched.
    std::filesystem::path partial = target;
    partial += ".part";
    {
        // The enclosing block destroys the writer, and so closes the file, before its size is
        // checked and it is renamed.
        QPdfWriter writer(QString::fromStdString(partial.string()));
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageOrientation(QPageLayout::Portrait);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        writer.setResolution(72);
        writer.setCreator(QStringLiteral("Moravel ERP"));
        writer.setTitle(QString::fromStdString(::moravel::quality::inspection_report_title(
            inspection.is_object() ? json_text(inspection.value("inspection_type", Json(""))) : std::string())));
        QPainter painter;
        if (!painter.begin(&writer))
            throw AppError("The PDF could not be written: " + target.string());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        ReportPainter(writer, painter, placed).place(content);
        painter.end();
    }
    std::error_code ec;
    // Painting reports no write errors here, so a missing or empty file is treated as a failed
    // export.
    if (!std::filesystem::is_regular_file(partial, ec) || std::filesystem::file_size(partial, ec) == 0) {
        std::filesystem::remove(partial, ec);
        throw AppError("The PDF could not be written: " + target.string());
    }
    std::filesystem::rename(partial, target, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        throw AppError("The PDF could not be written: " + target.string());
    }
    ReportExportOutcome outcome;
    outcome.unreadable_images = std::move(placed.unreadable);
    return outcome;
}

// `scale` is pixels per point: a Letter page of 612 by 792 points at scale 2 becomes 1224 by 1584
// pixels. A page that fails to render throws, so the caller gets the full set of pages or none.
std::vector<QImage> render_report_pdf_pages(const std::filesystem::path& pdf, double scale) {
    QPdfDocument document;
    if (document.load(QString::fromStdString(pdf.string())) != QPdfDocument::Error::None)
        throw AppError("The PDF preview could not be opened: " + pdf.filename().string());
    std::vector<QImage> pages;
    for (int page = 0; page < document.pageCount(); ++page) {
        const QSizeF points = document.pagePointSize(page);
        QImage image = document.render(page, QSize(qRound(points.width() * scale), qRound(points.height() * scale)));
        if (image.isNull()) throw AppError("Page " + std::to_string(page + 1) + " of the PDF preview could not be drawn.");
        pages.push_back(std::move(image));
    }
    document.close();
    return pages;
}

}  // namespace moravel::gui
