// The inspection report PDF written by test code and read back with the
// project's PDF reader: US Letter pages, the Vietnamese title, the marks and
// defects in their cells, photo pages, a damaged photo left empty and named;
// the preview renders the same pages.
#include "docs/pdf/pdf_document.h"
#include "gui/quality/inspection_report_pdf.h"
#include "gui/gui_app.h"

#include <QImage>

#include <fstream>
#include <functional>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// The report's tables stand 3 pt apart: found with tolerances below that.
std::vector<docs::pdf::PdfTable> report_tables(const docs::pdf::PdfDocument& pdf, int page) {
    docs::pdf::TableSettings settings;
    // With 1 pt the lines of one table still meet, while edges 3 pt apart are not drawn together
    // and two neighbouring tables are not read as one.
    settings.snap_tolerance = settings.join_tolerance = settings.intersection_tolerance = 1;
    return docs::pdf::find_tables(pdf.ruling_edges(page), pdf.chars(page), settings);
}

// Used only in failure messages. Cells without text are printed as empty, so the bars still show
// how many there were.
std::string joined_cells(const docs::pdf::PdfDocument& pdf, int page) {
    std::string text;
    for (const auto& table : report_tables(pdf, page))
        for (const auto& row : table.rows)
            for (const auto& cell : row) text += (cell ? *cell : std::string()) + "|";
    return text;
}

// The first non-empty cell after the one that reads `label` (the merged
// tables of the result block leave empty cells between).
std::string value_after(const docs::pdf::PdfDocument& pdf, int page, const std::string& label) {
    // Collects the cells of all tables on the page, row by row, before it looks for the label, so
    // label and value may lie in different tables. The label must match exactly. If the value's
    // own cell is empty, the next filled cell is returned, and a label not found gives a text that
    // names it in the failed check.
    std::vector<std::string> cells;
    for (const auto& table : report_tables(pdf, page))
        for (const auto& row : table.rows)
            for (const auto& cell : row)
                if (cell && !cell->empty()) cells.push_back(*cell);
    for (std::size_t at = 0; at + 1 < cells.size(); ++at)
        if (cells[at] == label) return cells[at + 1];
    return "(no " + label + ")";
}

// The cell texts of the first table whose first row begins with `heading`.
std::vector<docs::pdf::PdfTableRow> table_under(const docs::pdf::PdfDocument& pdf, int page, const std::string& heading) {
    // Compares only the beginning, so a heading cell may go on after the given words. Without such
    // a table the result is empty, and callers check the size before they index into it.
    for (const auto& table : report_tables(pdf, page))
        if (!table.rows.empty() && table.rows[0][0] && table.rows[0][0]->rfind(heading, 0) == 0) return table.rows;
    return {};
}

// A text wrapped inside its cell comes back with line breaks; as blanks, they let a test compare
// it without knowing where the line broke.
std::string flat(std::string text) {
    for (auto& c : text)
        if (c == '\n') c = ' ';
    return text;
}

}  // namespace

// Writes its pictures into the test's own folder. A photo is one flat colour, since the tests look
// at whether and how large it is placed, not at what it shows.
class InspectionReportPdf : public test::GuiTest {
protected:
    // The extension in the name decides the file format, as QImage::save is given none.
    fs::path photo(const char* name, QColor colour, QSize size = QSize(400, 300)) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        fs::path path = dir_.path() / name;
        EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
        return path;
    }
};

TEST_F(InspectionReportPdf, WrittenPagesReadBackWithTheirTextsAndCells) {
    // Exists but cannot be decoded, unlike gone.png further down, which is not there at all. Only
    // the damaged one is expected among the unreadable images; the missing one is left out without
    // being named.
    const fs::path damaged = dir_.path() / "damaged.jpg";
    std::ofstream(damaged) << "not a picture at all";
    Json inspection{{"inspection_type", "Final"}, {"report_number", "AB100-F01-20260305"}, {"style_summary", "AB100"},
                    {"factory_name", "Orlan Apparel Vietnam"}, {"buyer", "Harbor"}, {"season", "FW26"},
                    {"total_qty", "1,200"}, {"sample_size", "80"}, {"aql_value", "2.5"},
                    {"inspection_level", "General II"}, {"accept", "5"}, {"reject", "6"},
                    {"image_path", photo("style.png", Qt::darkBlue).string()},
                    {"production_orders", Json::array({{{"po_number", "PO-77"}, {"style", "AB100"}, {"inspection_qty", "1,200"}}})}};
    Json defects = Json::array();
    // Twelve rows are enough to run past the first page. Only the first is Critical, so its
    // quantity has to land in another column than the rest, and the & and < > in the action must
    // come out as plain characters, not as markup.
    for (int at = 0; at < 12; ++at)
        defects.push_back({{"image_path", at == 3 ? damaged.string() : photo(("d" + std::to_string(at) + ".png").c_str(), Qt::red).string()},
                           {"description", "Open seam " + std::to_string(at)}, {"description_vi", "Hở đường may"},
                           {"defect_type", at == 0 ? "Critical" : "Minor"}, {"qty", 1},
                           {"corrective_action", "Repair & <check>"}});
    // Only three check items have an answer and overall_result is empty, so the report has to fill
    // in the remaining rows itself and take the result from elsewhere.
    Json report{{"audit_date", "2026-03-09"}, {"inspector", "Nguyễn Lan"},
                {"check_items", {{"Fabric / Vải", "Accept"}, {"Thread / Chỉ", "Reject"}, {"Others / Khác", "N/A"}}},
                {"measurement_images", Json::array({photo("m1.png", Qt::green, QSize(1200, 1600)).string(),
                                                    (dir_.path() / "gone.png").string(),
                                                    photo("m2.png", Qt::yellow).string()})},
                {"defects", defects}, {"workmanship_result", "Fail"}, {"packing_result", "Pass"},
                {"overall_result", ""}, {"corrective_action", "Line 1\nLine 2"}};
    const fs::path target = dir_.path() / "report.pdf";
    ReportExportOutcome outcome = export_inspection_report_pdf(inspection, report, target);
    EXPECT_EQ(outcome.unreadable_images, std::vector<std::string>{damaged.string()});
    // A finished export leaves no partly written file beside the report.
    EXPECT_FALSE(fs::exists(dir_.path() / "report.pdf.part"));

    docs::pdf::PdfDocument pdf(target);
    ASSERT_GE(pdf.page_count(), 3) << "the defects run over, then the photo pages";
    for (int page = 0; page < pdf.page_count(); ++page) {
        // US Letter is 8.5 x 11 in, at 72 points to the inch 612 x 792.
        EXPECT_NEAR(pdf.page_box(page).width(), 612, 0.5);
        EXPECT_NEAR(pdf.page_box(page).height(), 792, 0.5);
    }
    const std::string first = flat(pdf.page_text(0));
    EXPECT_NE(first.find("FQA FINAL INSPECTION REPORT / BÁO CÁO KIỂM CUỐI"), std::string::npos) << first;
    EXPECT_NE(first.find("REPORT # / SỐ BÁO CÁO: AB100-F01-20260305"), std::string::npos);
    EXPECT_NE(first.find("Nguyễn Lan"), std::string::npos);

    auto checks = table_under(pdf, 0, "CHECK ITEM");
    // The header and 14 items: the table lists items the report has no answer for as well. Column
    // 1 holds the mark for Accept and column 2 the one for Reject.
    ASSERT_EQ(checks.size(), 15u) << joined_cells(pdf, 0);
    EXPECT_EQ(flat(*checks[1][0]), "Fabric / Vải");
    EXPECT_EQ(checks[1][1].value_or(""), "X");
    EXPECT_EQ(checks[1][2].value_or(""), "");
    EXPECT_EQ(checks[5][2].value_or(""), "X") << "Thread rejected";

    auto defect_rows = table_under(pdf, 0, "DEFECT PHOTO");
    ASSERT_GE(defect_rows.size(), 2u) << joined_cells(pdf, 0);
    // Both languages share one cell on lines of their own, which flat() joins with a blank. The
    // quantity stands in the column of the defect's type, so column 4 stays empty for this
    // critical one.
    EXPECT_EQ(flat(defect_rows[1][1].value_or("")), "Open seam 0 Hở đường may");
    EXPECT_EQ(defect_rows[1][2].value_or(""), "1") << "the critical column";
    EXPECT_EQ(defect_rows[1][4].value_or(""), "");
    EXPECT_EQ(flat(defect_rows[1][5].value_or("")), "Repair & <check>");
    // The defects run over to the next page under their header again.
    auto continued = table_under(pdf, 1, "DEFECT PHOTO");
    ASSERT_GE(continued.size(), 2u) << joined_cells(pdf, 1);
    EXPECT_EQ(value_after(pdf, 1, "RESULT / KẾT QUẢ"), "Fail") << "the defect result for an empty overall";
    EXPECT_EQ(value_after(pdf, 1, "TOTAL DEFECTS / TỔNG LỖI"), "12");
    EXPECT_EQ(value_after(pdf, 1, "PACKING ACCURACY / ĐÓNG GÓI"), "Pass");
    // Images: the style photo and the readable defect photos, none for the damaged one.
    EXPECT_EQ(pdf.images(0).size() + pdf.images(1).size(), 1u + 1u + 11u) << "logo, style photo, 11 defect photos";
    // The two measurement photos that exist take a page each at the end, so the first photo page,
    // with the heading, is the last but one.
    const std::string photos = flat(pdf.page_text(pdf.page_count() - 2));
    EXPECT_NE(photos.find("MEASUREMENT PHOTOS / HÌNH ẢNH BẢNG THÔNG SỐ"), std::string::npos) << photos;
    int photo_images = 0;
    // Starts at the third page: the defects and the results end on the second, and from there on
    // the photos are the only images.
    for (int page = 2; page < pdf.page_count(); ++page) photo_images += static_cast<int>(pdf.images(page).size());
    EXPECT_EQ(photo_images, 2) << "the missing measurement photo is left out";
    // A 1200x1600 photo in a 7.2 x 9.25 in box is drawn at no more than 300 dpi of its box.
    for (int page = 0; page < pdf.page_count(); ++page)
        for (const auto& placement : pdf.images(page))
            EXPECT_LE(placement.pixel_width, static_cast<int>(placement.box.width() / 72.0 * 300.0) + 2);

    // The factor scales points to pixels: 612 x 1.35 is 826.2 and 792 x 1.35 is 1069.2, hence the
    // tolerance of one pixel.
    auto pages = render_report_pdf_pages(target, 1.35);
    ASSERT_EQ(static_cast<int>(pages.size()), pdf.page_count());
    EXPECT_NEAR(pages[0].width(), 826, 1);
    EXPECT_NEAR(pages[0].height(), 1069, 1);
}

// Fields that are absent must not stop the export: an inspection type and an empty defect list are
// enough for a page with its title. A folder that does not exist is not created but reported as an
// AppError, and so is rendering a file that is not there.
TEST_F(InspectionReportPdf, AnEmptyReportHasOnePageAndAnUnwritableTargetSaysSo) {
    const fs::path target = dir_.path() / "empty.pdf";
    export_inspection_report_pdf(Json{{"inspection_type", "Inline"}}, Json{{"defects", Json::array()}}, target);
    docs::pdf::PdfDocument pdf(target);
    EXPECT_EQ(pdf.page_count(), 1);
    EXPECT_NE(flat(pdf.page_text(0)).find("FQA INLINE INSPECTION REPORT / BÁO CÁO KIỂM TRÊN CHUYỀN"), std::string::npos);
    EXPECT_THROW(export_inspection_report_pdf(Json::object(), Json::object(), dir_.path() / "no-such-folder" / "x.pdf"),
                 AppError);
    EXPECT_THROW(render_report_pdf_pages(dir_.path() / "none.pdf"), AppError);
}

// The width of the placed image tells which logo was used: the test's picture is 60 pixels wide,
// the drawn icon 126. A damaged picture must lead to the same icon as a missing one.
TEST_F(InspectionReportPdf, TheLogoIsTheProgramsPictureElseItsDrawnIcon) {
    struct Case {
        const char* name;
        // Puts the case's file at the logo path; the missing case puts nothing there.
        std::function<void(const fs::path&)> place;
        int pixels;
    };
    const Case cases[] = {
        {"a picture", [](const fs::path& at) {
             QImage logo(60, 60, QImage::Format_RGB32);
             logo.fill(Qt::red);
             logo.save(QString::fromStdString(at.string()));
         }, 60},
        {"missing", [](const fs::path&) {}, 126},
        {"damaged", [](const fs::path& at) { std::ofstream(at) << "not a picture"; }, 126},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path logo = runtime_paths().project_dir / "assets" / "orlan_erp_app.png";
        // Clears what the case before left, otherwise the missing case would still find the red
        // picture of the first. The folder is made again because writing a file into it does not
        // create it.
        fs::remove_all(logo.parent_path());
        fs::create_directories(logo.parent_path());
        c.place(logo);
        const fs::path target = dir_.path() / "logo.pdf";
        const auto outcome = export_inspection_report_pdf(Json{{"inspection_type", "Final"}}, Json::object(), target);
        EXPECT_TRUE(outcome.unreadable_images.empty()) << "the program's own picture is no photo of the report";
        docs::pdf::PdfDocument pdf(target);
        // This report has no photos, so the logo is the only image on the page and can be taken by
        // index.
        ASSERT_EQ(pdf.images(0).size(), 1u);
        EXPECT_EQ(pdf.images(0)[0].pixel_width, c.pixels);
    }
}
