// The inspection report PDF, offscreen, for a report of 40 defects with
// photos and 12 measurement photos of 12 megapixels, against bare floors in
// the same run:
//   the PDF written vs a bare QPdfWriter pass that draws the same texts and
//   the same photos, decoded and scaled to the same boxes (target <= 2);
//   the preview (write, then render every page at 1.35) vs that bare pass
//   plus QPdfDocument::render of its pages (target <= 2).
#include "core/paths.h"
#include "domain/quality/report_layout.h"
#include "gui/quality/inspection_report_pdf.h"
#include "bench_helpers.h"

#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>

#include <cstdio>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;
using namespace moravel;
using bench::time_ms;

namespace {

constexpr int DEFECTS = 40;
constexpr int MEASUREMENT_PHOTOS = 12;

fs::path make_photo(const fs::path& dir, const std::string& name, QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 12));
    for (int x = 0; x < size.width(); x += 200) painter.drawLine(x, 0, size.width() - x, size.height());
    painter.end();
    const fs::path path = dir / name;
    image.save(QString::fromStdString(path.string()), "JPG", 85);
    return path;
}

void collect_texts(const quality::ReportTable& table, std::vector<std::string>& texts) {
    for (const auto& row : table.rows)
        for (const auto& cell : row.cells) {
            if (cell.table) collect_texts(*cell.table, texts);
            if (!cell.text.empty()) texts.push_back(cell.text);
        }
}

// The floor: the same texts and photos (decoded at the same size) in a plain flow.
void bare_pass(const fs::path& target, const std::vector<std::string>& texts,
               const std::vector<std::pair<fs::path, QSizeF>>& photos) {
    QPdfWriter writer(QString::fromStdString(target.string()));
    writer.setPageSize(QPageSize(QPageSize::Letter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(gui::report_font_family());
    font.setPointSizeF(6.4);
    painter.setFont(font);
    double y = 20;
    for (const auto& text : texts) {
        if (y > 770) {
            writer.newPage();
            y = 20;
        }
        painter.drawText(QRectF(20, y, 560, 20), Qt::TextWordWrap, QString::fromStdString(text));
        y += 9;
    }
    for (const auto& [path, box] : photos) {
        const QSize pixels(int(box.width() * 300), int(box.height() * 300));
        QImageReader reader(QString::fromStdString(path.string()));
        const QSize size = reader.size();
        if (size.width() > pixels.width() || size.height() > pixels.height())
            reader.setScaledSize(size.scaled(pixels, Qt::KeepAspectRatio));
        const QImage image = reader.read();
        const QSizeF shown = QSizeF(image.size()).scaled(box * 72, Qt::KeepAspectRatio);
        if (y + shown.height() > 770) {
            writer.newPage();
            y = 20;
        }
        painter.drawImage(QRectF(QPointF(20, y), shown), image);
        y += shown.height() + 4;
    }
}

int render_all(const fs::path& pdf) {
    QPdfDocument document;
    document.load(QString::fromStdString(pdf.string()));
    int pages = 0;
    for (int page = 0; page < document.pageCount(); ++page) {
        const QSizeF points = document.pagePointSize(page);
        pages += document.render(page, QSize(qRound(points.width() * 1.35), qRound(points.height() * 1.35))).isNull() ? 0 : 1;
    }
    return pages;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    const fs::path dir = fs::temp_directory_path() / ("bench_qa_report_" + std::to_string(QCoreApplication::applicationPid()));
    fs::create_directories(dir);
    init_runtime_paths(make_runtime_paths(dir / "program", dir / "root"));

    Json defects = Json::array();
    std::vector<std::pair<fs::path, QSizeF>> photos;
    for (int at = 0; at < DEFECTS; ++at) {
        const fs::path photo = make_photo(dir, "d" + std::to_string(at) + ".jpg", QSize(1600, 1200), QColor::fromHsv(at * 9, 120, 220));
        photos.emplace_back(photo, QSizeF(0.84, 0.8));
        defects.push_back({{"image_path", photo.string()}, {"description", "Open seam " + std::to_string(at)},
                           {"description_vi", "Hở đường may"}, {"defect_type", at % 7 == 0 ? "Major" : "Minor"},
                           {"qty", 1}, {"corrective_action", "Repair and re-check the seam."}});
    }
    Json images = Json::array();
    for (int at = 0; at < MEASUREMENT_PHOTOS; ++at) {
        const fs::path photo = make_photo(dir, "m" + std::to_string(at) + ".jpg", QSize(4000, 3000), QColor::fromHsv(at * 25, 60, 240));
        photos.emplace_back(photo, QSizeF(7.2, 9.25));
        images.push_back(photo.string());
    }
    const Json inspection{{"inspection_type", "Final"}, {"report_number", "AB100-F01-20260305"}, {"style_summary", "AB100"},
                          {"factory_name", "Orlan Apparel Vietnam"}, {"buyer", "Harbor"}, {"total_qty", "1,200"},
                          {"sample_size", "80"}, {"aql_value", "2.5"}, {"inspection_level", "General II"},
                          {"accept", "5"}, {"reject", "6"}};
    const Json report{{"audit_date", "2026-03-09"}, {"inspector", "Lan"}, {"defects", defects},
                      {"measurement_images", images}, {"corrective_action", "Re-check every carton."}};
    std::vector<std::string> resolvable;
    for (const auto& image : images) resolvable.push_back(image);
    std::vector<std::string> texts;
    for (const auto& table : quality::inspection_report_content(inspection, report, resolvable).tables) collect_texts(table, texts);

    double ours = 1e9, floor = 1e9, preview = 1e9, preview_floor = 1e9;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, time_ms([&] { gui::export_inspection_report_pdf(inspection, report, dir / "ours.pdf"); }));
        floor = std::min(floor, time_ms([&] { bare_pass(dir / "bare.pdf", texts, photos); }));
        preview = std::min(preview, time_ms([&] {
            gui::export_inspection_report_pdf(inspection, report, dir / "preview.pdf");
            gui::render_report_pdf_pages(dir / "preview.pdf", 1.35);
        }));
        preview_floor = std::min(preview_floor, time_ms([&] {
            bare_pass(dir / "bare-preview.pdf", texts, photos);
            render_all(dir / "bare-preview.pdf");
        }));
    }
    std::printf("pdf written: %.0f ms, bare pass %.0f ms, ratio %.2f (target <= 2)\n", ours, floor, ours / floor);
    std::printf("preview: %.0f ms, bare pass + render %.0f ms, ratio %.2f (target <= 2)\n", preview, preview_floor,
                preview / preview_floor);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return ours / floor <= 2 && preview / preview_floor <= 2 ? 0 : 1;
}
