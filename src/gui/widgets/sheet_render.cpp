/*
 * Draws a spreadsheet sheet into an image or onto a single A4 PDF page. Both ways find the last
 * row to draw, let sheet_grid turn column widths and row heights into running edges, and hand
 * these to SheetPainter. The painter knows edges, a scale and a few text measures, so image pixels
 * and page points go through the same drawing code. Its public fields must be filled before
 * draw(), which lays down fills, texts, pictures and borders in that order. The PDF is written
 * under a temporary name and takes its final one when it is complete.
 */
#include "gui/widgets/sheet_render.h"

#include "core/errors.h"
#include "core/ids.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/samples/cover_page.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QPen>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace moravel::gui {

namespace fs = std::filesystem;
namespace ds = domain::samples;

namespace {

// Millimetres to points at 72 to the inch: 210 mm is about 595.28 pt and 297 mm about 841.89 pt.
constexpr double A4_WIDTH_PT = 210.0 * 72.0 / 25.4;
constexpr double A4_HEIGHT_PT = 297.0 * 72.0 / 25.4;
constexpr double A4_MARGIN_PT = 18.0;

// Uses the last six digits, so "FF1F4E79" becomes #1F4E79 and a leading alpha pair is dropped.
// Text that is too short or no colour gives the fallback.
QColor sheet_color(const std::string& rgb, const QColor& fallback) {
    if (rgb.size() < 6) return fallback;
    QColor color(QStringLiteral("#") + QString::fromStdString(rgb.substr(rgb.size() - 6)));
    return color.isValid() ? color : fallback;
}

// An empty style means no line, whatever colour the side carries.
bool has_side(const docs::BorderSide& side) { return !side.style.empty(); }

// Merged ranges clipped to the drawn columns: top-left cell -> range, and the cells they hide.
struct SheetMerges {
    std::map<std::pair<int, int>, docs::CellRange> ranges;
    std::set<std::pair<int, int>> hidden;
};

// Clipping keeps box_of() inside the edge lists, which end at the last drawn row and column. With
// last_col 4, the range B2:F3 becomes B2:D3: B2 draws it and the other five cells are hidden.
SheetMerges sheet_merges(const docs::Sheet& sheet, int last_row, int last_col) {
    SheetMerges merges;
    for (docs::CellRange range : sheet.merges) {
        // A range that starts outside the drawn area is left out; its top-left cell, which would
        // draw it, never comes up.
        if (range.first_col > last_col || range.first_row > last_row) continue;
        range.last_col = std::min(range.last_col, last_col);
        range.last_row = std::min(range.last_row, last_row);
        merges.ranges[{range.first_row, range.first_col}] = range;
        for (int r = range.first_row; r <= range.last_row; ++r)
            for (int c = range.first_col; c <= range.last_col; ++c)
                if (r != range.first_row || c != range.first_col) merges.hidden.insert({r, c});
    }
    return merges;
}

// How a surface places text: pixels on an image, points on a page.
struct TextMetrics {
    double pad_x = 0;          // from the left or right edge
    double pad_y = 0;          // from the top or bottom edge
    double gap = 0;            // between lines
    double line_factor = 0;    // > 0: line height = font size x factor
};

QFont sheet_font(const docs::Font& font, double size, bool pixels) {
    QFont qfont;
    // The Windows families through fontconfig (Liberation Sans), DejaVu for any glyph they lack.
    qfont.setFamilies({QStringLiteral("Segoe UI"), QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                       QStringLiteral("DejaVu Sans")});
    qfont.setStyleHint(QFont::SansSerif);
    qfont.setBold(font.bold);
    qfont.setItalic(font.italic);
    // Pixel sizes are whole numbers in Qt and must be above zero; a page takes fractional points.
    if (pixels) qfont.setPixelSize(std::max(1, static_cast<int>(size)));
    else qfont.setPointSizeF(size);
    qfont.setHintingPreference(QFont::PreferNoHinting);
    return qfont;
}

// Lines of a cell's text within a width: breaks at line feeds and single
// blanks only; a word wider than the width stands alone and overflows.
QStringList wrap_lines(const QString& text, const QFontMetricsF& metrics, double width) {
    QStringList lines;
    QString cleaned = text;
    cleaned.remove(QLatin1Char('\r'));
    // An empty paragraph still gives one empty line, so "a", a blank line and "b" keep their three
    // lines.
    for (const QString& paragraph : cleaned.split(QLatin1Char('\n'))) {
        QString line;
        for (const QString& word : paragraph.split(QLatin1Char(' '))) {
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // The first word of a line is taken without measuring, so a word that is too wide gets
            // no empty line in front of it. If ten characters fit, "alpha beta gamma" gives "alpha
            // beta" and "gamma".
            if (line.isEmpty() || metrics.horizontalAdvance(candidate) <= width) {
                line = candidate;
            } else {
                lines.push_back(line);
                line = word;
            }
        }
        // The last line of the paragraph is still pending when the words run out.
        lines.push_back(line);
    }
    return lines;
}

// Draws rows 1 to last_row and columns 1 to last_col of one sheet. It holds references to the
// sheet and the painter, so both must outlive it. Before draw(), x needs last_col + 1 edges and y
// last_row + 1, as cell c lies between x[c - 1] and x[c].
class SheetPainter {
public:
    SheetPainter(const docs::Sheet& sheet, int last_row, int last_col, QPainter& painter)
        : sheet_(sheet), last_row_(last_row), last_col_(last_col), painter_(painter),
          merges_(sheet_merges(sheet, last_row, last_col)) {}

    // Edges in the surface's units.
    std::vector<double> x, y;
    double scale = 1.0;       // font sizes and paddings
    double line_width = 1.0;
    bool fill_white = true;   // cells without a solid fill painted white
    bool pixel_fonts = true;
    double min_font = 8.0;
    TextMetrics text;

    void draw() {
        // Fills first, then texts: a long word runs on over its empty neighbours.
        for (int r = 1; r <= last_row_; ++r)
            for (int c = 1; c <= last_col_; ++c)
                if (!merges_.hidden.count({r, c})) draw_fill(r, c);
        for (int r = 1; r <= last_row_; ++r)
            for (int c = 1; c <= last_col_; ++c)
                if (!merges_.hidden.count({r, c})) draw_text(r, c);
        // Pictures lie over fills and texts.
        draw_images();
        // Borders a second time: fills of the cells to the right and below have since covered part
        // of the shared edges, and pictures may lie on them too.
        for (int r = 1; r <= last_row_; ++r)
            for (int c = 1; c <= last_col_; ++c)
                if (!merges_.hidden.count({r, c})) draw_borders(r, c);
    }

private:
    // A cell that starts no merged range is a range of its own, so the drawing steps need no
    // separate case for merges.
    docs::CellRange range_of(int r, int c) const {
        auto it = merges_.ranges.find({r, c});
        return it == merges_.ranges.end() ? docs::CellRange{r, c, r, c} : it->second;
    }
    QRectF box_of(const docs::CellRange& range) const {
        return QRectF(QPointF(x[std::size_t(range.first_col - 1)], y[std::size_t(range.first_row - 1)]),
                      QPointF(x[std::size_t(range.last_col)], y[std::size_t(range.last_row)]));
    }
    const docs::CellStyle* style_at(int r, int c) const {
        const docs::Cell* cell = sheet_.find(r, c);
        return cell && cell->has_style() ? &cell->style() : nullptr;
    }

    void draw_fill(int r, int c) {
        const QRectF box = box_of(range_of(r, c));
        const docs::CellStyle* style = style_at(r, c);
        const bool solid = style && style->fill.pattern == "solid";
        // On an image an unfilled cell is painted white; on a page it is left out, so the paper
        // shows through.
        if (solid || fill_white)
            painter_.fillRect(box, solid ? sheet_color(style->fill.fg_color, Qt::white) : QColor(Qt::white));
        draw_borders(r, c);
    }

    void draw_text(int r, int c) {
        const QRectF box = box_of(range_of(r, c));
        const docs::Cell* cell = sheet_.find(r, c);
        const docs::CellStyle* style = style_at(r, c);
        if (!cell) return;
        // A formula cell shows its formula behind an equals sign, not a result.
        QString value = cell->is_formula() ? QStringLiteral("=") + QString::fromStdString(cell->formula)
                                           : QString::fromStdString(cell->text());
        if (!cell->is_formula() && value.isEmpty()) {
            // Fifteen significant digits hide binary rounding: the sum of 0.1 and 0.2 shows as
            // 0.3.
            if (auto number = cell->number()) value = QString::number(*number, 'g', 15);
            else if (std::holds_alternative<bool>(cell->value)) value = std::get<bool>(cell->value) ? "TRUE" : "FALSE";
        }
        if (value.isEmpty()) return;
        const docs::Font font_spec = style ? style->font : docs::Font{};
        const double size = (font_spec.size > 0 ? font_spec.size : 10.0) * scale;
        // The minimum applies after scaling, so text on a much reduced page stays at 5.5 points
        // while its cell shrinks further. Pixel sizes are cut to whole numbers first: 11 at scale
        // 1.5 is 16.5 and becomes 16.
        const double font_size = pixel_fonts ? std::max(min_font, std::trunc(size)) : std::max(min_font, size);
        const QFont font = sheet_font(font_spec, font_size, pixel_fonts);
        const QFontMetricsF metrics(font, painter_.device());
        // Padding could use up a narrow cell entirely; the lower limit keeps a positive width for
        // wrapping.
        const double available = std::max(pixel_fonts ? 10.0 : 4.0, box.width() - 2 * text.pad_x);
        const QStringList lines = wrap_lines(value, metrics, available);
        const double line_height = text.line_factor > 0 ? font_size * text.line_factor : metrics.height();
        // The gap stands between lines only: three lines of 13 with a gap of 2 make 43.
        const double block_h = line_height * lines.size() + text.gap * std::max<qsizetype>(0, lines.size() - 1);
        const std::string& vertical = style ? style->alignment.vertical : std::string();
        const std::string& horizontal = style ? style->alignment.horizontal : std::string();
        double top = 0;
        // A cell without a vertical alignment is centred. A block taller than its cell starts 2
        // units below the top edge and runs out at the bottom, so its first line stays in view.
        if (vertical == "center" || vertical.empty())
            top = box.top() + std::max(2.0, std::floor((box.height() - block_h) / 2));
        else if (vertical == "bottom")
            top = box.bottom() - block_h - text.pad_y;
        else
            top = box.top() + text.pad_y;
        painter_.setFont(font);
        painter_.setPen(sheet_color(font_spec.color, Qt::black));
        double line_top = top;
        for (const QString& line : lines) {
            const double width = metrics.horizontalAdvance(line);
            // Left is the start for every other alignment, numbers without one included. Each line
            // is placed by its own width.
            double left = box.left() + text.pad_x;
            if (horizontal == "center" || horizontal == "centerContinuous")
                left = box.left() + std::max(2.0, std::floor((box.width() - width) / 2));
            else if (horizontal == "right")
                left = box.right() - width - text.pad_x;
            // drawText wants the baseline. With a line factor the glyphs are centred in the line:
            // line height 11.5, ascent 9 and descent 2 put the baseline 9.25 below the line's top,
            // leaving 0.25 free on either side.
            const double baseline = text.line_factor > 0 ? line_top + (line_height + metrics.ascent() - metrics.descent()) / 2
                                                         : line_top + metrics.ascent();
            painter_.drawText(QPointF(left, baseline), line);
            line_top += line_height + text.gap;
        }
    }

    // Each side is one solid line of line_width; the side's style decides only whether it is
    // drawn.
    void draw_borders(int r, int c) {
        const docs::CellRange range = range_of(r, c);
        const QRectF box = box_of(range);
        const docs::CellStyle* own = style_at(r, c);
        // In a merged range the right and bottom lines come from the cells at those edges, as the
        // top-left cell holds only its own sides. For a single cell all three are the same cell.
        const docs::CellStyle* right_cell = style_at(r, range.last_col);
        const docs::CellStyle* bottom_cell = style_at(range.last_row, c);
        auto line = [&](const docs::BorderSide& side, QPointF a, QPointF b) {
            if (!has_side(side)) return;
            QPen pen(sheet_color(side.color, Qt::black));
            pen.setWidthF(line_width);
            pen.setCapStyle(Qt::SquareCap);
            painter_.setPen(pen);
            painter_.drawLine(a, b);
        };
        if (own) line(own->border.left, box.topLeft(), box.bottomLeft());
        if (own) line(own->border.top, box.topLeft(), box.topRight());
        if (right_cell) line(right_cell->border.right, box.topRight(), box.bottomRight());
        if (bottom_cell) line(bottom_cell->border.bottom, box.bottomLeft(), box.bottomRight());
    }

    void draw_images() {
        painter_.setRenderHint(QPainter::SmoothPixmapTransform, true);
        for (const docs::Image& image : sheet_.images) {
            if (image.anchor.col < 1 || image.anchor.col > last_col_) continue;
            // The size the picture data declares is checked before decoding, so an oversized
            // picture is skipped without memory being taken for its pixels. The product is taken
            // in 64 bits, as two int sizes can overflow.
            const docs::PictureSize declared = docs::picture_size(image.data);
            if (declared.width <= 0 || declared.height <= 0 ||
                static_cast<qint64>(declared.width) * declared.height > SHEET_RENDER_MAX_PIXELS)
                continue;
            const QImage picture = QImage::fromData(reinterpret_cast<const uchar*>(image.data.data()),
                                                    static_cast<int>(image.data.size()));
            if (picture.isNull()) continue;
            const double left = x[std::size_t(image.anchor.col - 1)];
            const double top = image.anchor.row >= 1 && image.anchor.row <= last_row_ ? y[std::size_t(image.anchor.row - 1)]
                                                                                        : y[0];
            // The size set in the sheet goes before the picture's own, and unit_ brings either to
            // the surface's scale; the result is never thinner than one unit.
            const double width = std::max(1.0, (image.width > 0 ? image.width : picture.width()) * unit_);
            const double height = std::max(1.0, (image.height > 0 ? image.height : picture.height()) * unit_);
            painter_.drawImage(QRectF(left + image.x_offset * unit_, top + image.y_offset * unit_, width, height), picture);
        }
    }

public:
    // Set to the same scale as the grid, so that pictures keep their proportion to the cells.
    double unit_ = 1.0;  // picture pixels to surface units

private:
    const docs::Sheet& sheet_;
    int last_row_;
    int last_col_;
    QPainter& painter_;
    SheetMerges merges_;
};

}  // namespace

// Looks for the last row with something visible in columns 1 to last_col: a value, a formula, a
// solid fill, a border or an anchored picture. A cell with nothing but, say, a bold font doesn't
// count. The answer is at least 1, so there is always a row to draw.
int sheet_last_drawn_row(const docs::Sheet& sheet, int last_col) {
    int last = 1;
    for (const auto& [row, cells] : sheet.rows()) {
        if (row <= last) continue;
        for (const auto& [col, cell] : cells) {
            // Leaving the loop here relies on the cells coming in ascending column order.
            if (col > last_col) break;
            bool drawn = !cell.is_empty() || cell.is_formula();
            if (!drawn && cell.has_style()) {
                const docs::CellStyle& style = cell.style();
                drawn = style.fill.pattern == "solid" || has_side(style.border.left) || has_side(style.border.right) ||
                        has_side(style.border.top) || has_side(style.border.bottom);
            }
            if (drawn) {
                last = row;
                break;
            }
        }
    }
    for (const docs::Image& image : sheet.images)
        if (image.anchor.col >= 1 && image.anchor.col <= last_col) last = std::max(last, image.anchor.row);
    // A merged range whose top-left cell draws something draws to its last row.
    for (const docs::CellRange& range : sheet.merges)
        if (range.first_row <= last && range.first_col <= last_col) last = std::max(last, std::min(range.last_row, last));
    return last;
}

// Gives running edges and not sizes: x[0] is 0 and x[c] is the right edge of column c, so
// neighbours share an edge and no gap opens between them. A column or row without a size of its
// own takes the sheet's default.
SheetGrid sheet_grid(const docs::Sheet& sheet, int last_row, int last_col, double scale) {
    SheetGrid grid;
    grid.x.push_back(0);
    for (int col = 1; col <= last_col; ++col) {
        auto it = sheet.columns.find(col);
        std::optional<double> width = it != sheet.columns.end() ? it->second.width : std::optional<double>();
        if (!width) width = sheet.default_column_width;
        const int px = ds::sample_cover_page_column_width_pixels(width);
        // Each width is scaled and cut to whole pixels before it is added: 64 pixels at scale 1.5
        // add 96, while 5 add the minimum of 12.
        grid.x.push_back(grid.x.back() + std::max(12, static_cast<int>(px * scale)));
    }
    grid.y.push_back(0);
    for (int row = 1; row <= last_row; ++row) {
        auto it = sheet.row_info.find(row);
        std::optional<double> height = it != sheet.row_info.end() ? it->second.height : std::optional<double>();
        if (!height) height = sheet.default_row_height;
        const int px = ds::sample_cover_page_row_height_pixels(height);
        grid.y.push_back(grid.y.back() + std::max(12, static_cast<int>(px * scale)));
    }
    return grid;
}

// Renders at `scale` pixels per sheet pixel and throws AppError when the image would pass the
// pixel limit.
QImage render_sheet_image(const docs::Sheet& sheet, double scale, int last_col) {
    const int last_row = sheet_last_drawn_row(sheet, last_col);
    const SheetGrid grid = sheet_grid(sheet, last_row, last_col, scale);
    // Two spare pixels leave room for the lines on the right and bottom edges. The 64-bit type
    // keeps the product below from overflowing.
    const qint64 width = grid.x.back() + 2;
    const qint64 height = grid.y.back() + 2;
    if (width * height > SHEET_RENDER_MAX_PIXELS)
        throw AppError("The page is too large to draw: " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels (at most " + std::to_string(SHEET_RENDER_MAX_PIXELS) + ").");
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    SheetPainter drawer(sheet, last_row, last_col, painter);
    drawer.x.assign(grid.x.begin(), grid.x.end());
    drawer.y.assign(grid.y.begin(), grid.y.end());
    drawer.scale = scale;
    drawer.unit_ = scale;
    // Border lines are whole pixels and at least one wide: scale 0.5 gives 1, scale 1.5 gives 2.
    drawer.line_width = std::max(1.0, std::nearbyint(scale));
    drawer.fill_white = true;
    drawer.pixel_fonts = true;
    drawer.min_font = 8.0;
    // Paddings in whole pixels, at scale 1.5 six across and four down, with a fixed gap of 2. The
    // factor 0 makes the font's own height the line height.
    drawer.text = {std::trunc(4 * scale), std::trunc(3 * scale), 2.0, 0.0};
    drawer.draw();
    // Painting has to end before the image is converted for the caller.
    painter.end();
    return image.convertToFormat(QImage::Format_RGB888);
}

// Fits the whole sheet on one portrait page, and throws AppError when it is too long or can't be
// written. An existing file at pdf_path stays untouched until the final rename.
void write_sheet_pdf(const docs::Sheet& sheet, const fs::path& pdf_path, int last_col) {
    const int last_row = sheet_last_drawn_row(sheet, last_col);
    // Checked before the grid is built: a row is at least 12 units high, so this also bounds the
    // sum of the heights.
    if (static_cast<qint64>(last_row) > SHEET_RENDER_MAX_PIXELS / 12)
        throw AppError("The page is too large to draw: " + std::to_string(last_row) + " rows.");
    const SheetGrid grid = sheet_grid(sheet, last_row, last_col, 1.0);
    // At least 1, so that the divisions below never meet a zero when no column is drawn.
    const double content_w = std::max(1, grid.x.back());
    const double content_h = std::max(1, grid.y.back());
    // The tighter direction decides, and a small sheet is enlarged as well. For 700 x 900 units
    // the width allows about 0.799 and the height 0.895, so s is 0.799; the sheet then fills the
    // width between the margins and is centred with about 61 points above and below.
    const double s = std::min((A4_WIDTH_PT - 2 * A4_MARGIN_PT) / content_w, (A4_HEIGHT_PT - 2 * A4_MARGIN_PT) / content_h);
    const double x0 = (A4_WIDTH_PT - content_w * s) / 2;
    const double y0 = (A4_HEIGHT_PT - content_h * s) / 2;

    if (!pdf_path.parent_path().empty()) fs::create_directories(pdf_path.parent_path());
    // The temporary file lies in the target's folder, so the rename stays within one file system,
    // and its random part keeps two runs from sharing a name.
    fs::path partial = pdf_path;
    partial += "." + new_hex_id().substr(0, 8) + ".part";
    std::error_code ec;
    {
        QPdfWriter writer(QString::fromStdString(partial.string()));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(QPageLayout::Portrait);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        // At 72 dots per inch one painter unit is one point, the unit of the edges, fonts and
        // paddings set below.
        writer.setResolution(72);
        writer.setCreator(QStringLiteral("Moravel ERP"));
        QPainter painter;
        if (!painter.begin(&writer)) {
            fs::remove(partial, ec);
            throw AppError("Could not write the PDF " + pdf_path.string() + ".");
        }
        painter.setRenderHint(QPainter::Antialiasing, true);
        SheetPainter drawer(sheet, last_row, last_col, painter);
        for (int edge : grid.x) drawer.x.push_back(x0 + edge * s);
        for (int edge : grid.y) drawer.y.push_back(y0 + edge * s);
        drawer.scale = s;
        drawer.unit_ = s;
        drawer.line_width = std::max(0.45, 0.75 * s);
        drawer.fill_white = false;
        drawer.pixel_fonts = false;
        drawer.min_font = 5.5;
        // Paddings shrink with the page. Lines follow at 1.15 times the font size with no extra
        // gap, so their spacing doesn't depend on the metrics of the font found.
        drawer.text = {3 * s, 2 * s, 0.0, 1.15};
        drawer.draw();
        painter.end();
    }
    // Checked after the block has closed the writer, when the file is finished on disk. A missing
    // or empty file counts as a failure.
    if (!fs::is_regular_file(partial, ec) || fs::file_size(partial, ec) == 0) {
        fs::remove(partial, ec);
        throw AppError("Could not write the PDF " + pdf_path.string() + ".");
    }
    // Replaces an earlier PDF in one step; if that fails, the temporary file is removed before the
    // error goes out.
    fs::rename(partial, pdf_path, ec);
    if (ec) {
        fs::remove(partial, ec);
        throw AppError("Could not write the PDF " + pdf_path.string() + ".");
    }
}

}  // namespace moravel::gui
