// The sample request cover page, offscreen: a sample with eleven items, a
// full checklist, a 4000x3000 JPEG style picture and a logo, the template
// cached as a file. The preview (template read, filled, drawn) against the
// bare steps: read_xlsx of the template, the same cell writes made bare, the
// two pictures scaled, and a bare QPainter pass of the same boxes, texts and
// pictures onto an image; the PDF against the same bare steps drawn onto a
// bare QPdfWriter page. Floors in the same run; targets: at most 2.5.
#include "bench_helpers.h"
#include "docs/image/scaled_picture.h"
#include "docs/xlsx/xlsx_reader.h"
#include "domain/samples/cover_page.h"
#include "domain/samples/records.h"
#include "gui/widgets/sheet_render.h"

#include <QApplication>
#include <QPainter>
#include <QPdfWriter>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace moravel;
namespace ds = moravel::domain::samples;

namespace {

// Item fields are newline-joined lists read side by side, so all four need the same number of
// lines. Only rows 0 to 9 end in a newline, giving eleven lines and no empty twelfth. Quantities
// cycle 1, 2, 3, 4, so the last row (i = 10) has size L and quantity 3.
Record bench_sample() {
    std::string styles, colors, sizes, quantities;
    for (int i = 0; i < 11; ++i) {
        const std::string end = i < 10 ? "\n" : "";
        styles += "DKL100" + end;
        colors += "Colour " + std::to_string(i) + end;
        sizes += std::string(i % 2 ? "M" : "L") + end;
        quantities += std::to_string(i % 4 + 1) + end;
    }
    Json checklist = Json::object();
    for (const auto& row : ds::sample_checklist_rows()) checklist[row.key] = {{"checked", true}, {"comment", "note"}};
    return Record{{"request_number", "SR-1"}, {"created_at", "2026-08-05 14:07:09"}, {"style_code", "DKL100"},
                  {"description", "Áo thun"}, {"sample_item_styles", styles}, {"color", colors}, {"size", sizes},
                  {"quantity", quantities}, {"remark", "Đường may lộ"}, {"sample_suggestion", "Check"},
                  {"mr_pic", "Hoa"}, {"pattern_pic", "Lan"}, {"sewer_pic", "Mai: 3"}, {"ie_pic", "Tuan"},
                  {"material_checklist", checklist.dump()}};
}

// The same cells the fill writes, written bare into the template's model.
void bare_writes(docs::Sheet& sheet, const docs::Sheet& filled) {
    // Takes the values from an already filled sheet, so the floor pays for the cell writes and not
    // for working out what to write. Styles are not copied, and empty cells or columns past 9 are
    // skipped.
    for (const auto& [row, cells] : filled.rows())
        for (const auto& [col, cell] : cells)
            if (!cell.is_empty() && col <= 9) sheet.cell(row, col).value = cell.value;
}

// A plain pass of the filled sheet's boxes, texts and pictures.
void bare_paint(QPainter& painter, const docs::Sheet& sheet, double scale, double x0, double y0) {
    const int last_row = gui::sheet_last_drawn_row(sheet);
    // The grid is taken at scale 1.0 and multiplied by scale at each use, so the same pass serves
    // both the image and the PDF page.
    const gui::SheetGrid grid = gui::sheet_grid(sheet, last_row, 9, 1.0);
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(10 * scale);
    painter.setFont(font);
    for (int r = 1; r <= last_row; ++r)
        for (int c = 1; c <= 9; ++c) {
            // The grid holds edges counted from 0 while cells count from 1: column 1 runs from
            // grid.x[0] to grid.x[1], and its width is their difference.
            const QRectF box(x0 + grid.x[c - 1] * scale, y0 + grid.y[r - 1] * scale, (grid.x[c] - grid.x[c - 1]) * scale,
                             (grid.y[r] - grid.y[r - 1]) * scale);
            painter.fillRect(box, Qt::white);
            painter.drawRect(box);
            if (const docs::Cell* cell = sheet.find(r, c); cell && !cell->text().empty())
                painter.drawText(box, Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(cell->text()));
        }
    for (const docs::Image& image : sheet.images) {
        // The picture is decoded from its stored bytes in each pass, so decoding is part of the
        // floor's time.
        const QImage picture = QImage::fromData(reinterpret_cast<const uchar*>(image.data.data()), int(image.data.size()));
        painter.drawImage(QRectF(x0 + grid.x[image.anchor.col - 1] * scale, y0 + grid.y[image.anchor.row - 1] * scale,
                                 image.width * scale, image.height * scale),
                          picture);
    }
}

template <class Fn>
double best_of(int runs, Fn&& fn) {
    // Starts above any real timing, so the first run replaces it. The minimum is kept because
    // other load on the machine can only add time.
    double best = 1e18;
    for (int i = 0; i < runs; ++i) best = std::min(best, bench::time_ms(fn));
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path dir = fs::temp_directory_path() / ("bench_sample_cover_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // cv::Mat takes rows before columns, so this is 4000 wide and 3000 high.
    cv::Mat photo(3000, 4000, CV_8UC3, cv::Scalar(200, 120, 40));
    photo(cv::Rect(1000, 500, 2000, 2000)).setTo(cv::Scalar(0, 0, 255));
    cv::imwrite((dir / "style.jpg").string(), photo);
    cv::Mat logo(200, 600, CV_8UC3, cv::Scalar(20, 20, 20));
    cv::imwrite((dir / "logo.png").string(), logo);
    const fs::path tpl = ds::write_sample_cover_template(dir / ds::SAMPLE_COVER_TEMPLATE_FILENAME);
    const Record sample = bench_sample();
    ds::SampleCoverValues values{"Summer", "Lady", "Proto", "SS27", dir / "style.jpg", dir / "logo.png"};

    // Reads the template again on each call, so each timed run pays for the read and starts from
    // unfilled cells.
    auto fill = [&] {
        docs::Workbook book = docs::read_xlsx(tpl);
        ds::fill_sample_cover_workbook(book, sample, "DKL100", values);
        return book;
    };
    // Must outlive bare_steps, since filled refers to a sheet inside it.
    const docs::Workbook reference = fill();
    const docs::Sheet& filled = reference.sheets[0];
    // The workbook written here is dropped; the painting uses filled, because bare_writes copies
    // values only.
    auto bare_steps = [&](QPaintDevice& device, double scale, double x0, double y0) {
        docs::Workbook book = docs::read_xlsx(tpl);
        bare_writes(book.sheets[0], filled);
        auto a = docs::scaled_report_picture(dir / "style.jpg", 150, 90);
        auto b = docs::scaled_report_picture(dir / "logo.png", 180, 90);
        // The painter is local so that it ends before the caller's image or PDF writer is
        // destroyed.
        QPainter painter(&device);
        bare_paint(painter, filled, scale, x0, y0);
        return a && b;
    };

    bool holds = true;
    // Warm the caches of fonts and decoders first.
    (void)gui::render_sheet_image(fill().sheets[0]);
    const double preview = best_of(5, [&] { (void)gui::render_sheet_image(fill().sheets[0]); });
    const gui::SheetGrid grid = gui::sheet_grid(filled, gui::sheet_last_drawn_row(filled), 9, gui::SHEET_PREVIEW_SCALE);
    const double preview_floor = best_of(5, [&] {
        QImage image(grid.x.back() + 2, grid.y.back() + 2, QImage::Format_RGB32);
        image.fill(Qt::white);
        bare_steps(image, gui::SHEET_PREVIEW_SCALE, 0, 0);
    });
    std::printf("preview: %.1f ms, bare steps %.1f ms\n", preview, preview_floor);
    // The &= still runs the PDF part after a missed preview target, so both verdicts are printed.
    holds &= bench::verdict("preview against its bare steps", preview / preview_floor, 2.5);

    const double pdf = best_of(5, [&] { gui::write_sheet_pdf(fill().sheets[0], dir / "cover.pdf"); });
    const double pdf_floor = best_of(5, [&] {
        QPdfWriter writer(QString::fromStdString((dir / "bare.pdf").string()));
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        writer.setResolution(72);
        // At 72 dpi a unit is a point and A4 is 595 wide, so margins of 18 leave 559. The grid was
        // measured at the preview scale, hence the multiplication: a width of 700 at a scale of
        // 1.5 gives 1050, and 559 / 1050 * 1.5 * 700 is 559 again.
        bare_steps(writer, 559.0 / grid.x.back() * gui::SHEET_PREVIEW_SCALE, 18, 18);
    });
    std::printf("pdf: %.1f ms, bare steps %.1f ms\n", pdf, pdf_floor);
    holds &= bench::verdict("PDF against its bare steps", pdf / pdf_floor, 2.5);
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing and changing the exit code.
    fs::remove_all(dir, ec);
    return holds ? 0 : 1;
}
