// The Export TP button of the tech-pack detail window over the local store:
// the workbook of nine sheets read back from the written file, and in edit
// mode the export that follows the save's result (or stops with its message).
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/context.h"
#include "data/tech_pack_source.h"
#include "docs/xlsx/xlsx_reader.h"
#include "gui/gui_app.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "store/init_db.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// The text in column B of the row whose column A reads `label`.
std::string value_beside(const docs::Sheet& sheet, const std::string& label, const docs::Cell** cell = nullptr) {
    // Rows are scanned from the top and the first match wins. An absent label gives "<no row ...>"
    // rather than an empty text, so a failed comparison tells a missing row from an empty cell.
    for (int r = 1; r <= sheet.last_row(); ++r)
        if (const docs::Cell* a = sheet.find(r, 1); a && a->text() == label) {
            const docs::Cell* b = sheet.find(r, 2);
            // The caller's pointer is written only when the label is found, so callers start it at
            // null. It can still be null after a match, when column B has no cell, and it points
            // into the sheet, so the workbook must outlive it.
            if (cell) *cell = b;
            return b ? b->text() : std::string();
        }
    return "<no row " + label + ">";
}

}  // namespace

// Fixture with one saved style, ABL100, in a local store. SetUp only fills the store. Each test
// then calls start(), which signs in, opens the detail window and replaces its file dialog, so the
// export runs without a person choosing a name.
class ExportTp : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        test::start_local_store();
        data::DataContext ctx = test::local_store_client();
        // The grading model names size "M", the second of the two sizes, so a POM sheet that
        // marked simply the first size would fail the colour check on that column.
        const Json pom = Json::parse(R"([{"model_name": "A", "grading_model": "M", "size_headers": ["S", "M"],
            "table_rows": [{"code": "A1", "description": "Chest width", "tol_minus": "1/4", "tol_plus": "1/4",
                            "size_values": ["10", "11"], "ps_values": []}]}])");
        // The record has to be in the store before start(), which looks the style up in the list.
        // Its values "=1+1", "+C1" and "-2" begin with characters a spreadsheet may take for a
        // formula, and "2 yd" has to come out as a quantity and a unit.
        data::save_tech_pack_record_to_source(
            ctx, Record{{"style_code", "ABL100"},
                        {"style_name", "=1+1"},
                        {"season", "Spring-2025"},
                        {"updated_at", "2025-01-10 09:00:00"},
                        {"overview_data", {{"designer", "Ann"}}},
                        {"construction_data", Json::parse(R"([{"code": "+C1", "details": "-2"}])")},
                        {"pom_data", pom},
                        {"bom_data", Json::parse(R"([{"section": "MATERIAL", "colorways": ["NAVY"],
                                                      "items": [{"description": "Cotton knit", "qty_um": "2 yd"}]}])")}});
    }
    void TearDown() override {
        // The app goes first, while what the base fixture has set up is still there.
        app_.reset();
        GuiTest::TearDown();
    }

    // The ASSERT macros return from the function they stand in, which must therefore be void. That
    // is why the window is kept in a member instead of being returned.
    void start() {
        // The call also sets module_, which is null until then and is used two lines below.
        app_ = test::start_signed_in_app("", module_, "admin", QSize(1400, 900));
        ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 20000));
        ASSERT_TRUE(module_->focus_tech_pack_style_in_list("ABL100", true));
        window_ = find_tech_pack_detail_window(*app_, "ABL100");
        ASSERT_NE(window_, nullptr);
        // The save dialog: the proposed name is kept, the file goes into the test folder.
        window_->choose_export_file = [this](const QString& title, const QString& proposed) {
            // Each call of the hook leaves one "title|proposed name" entry, so the size of asked_
            // tells how often the dialog would have opened.
            asked_.push_back(title + "|" + proposed);
            return QString::fromStdString(target_.string());
        };
    }

    // The file alone is not enough: the status bar must also show its name, "ABL100_tp.xlsx", so
    // the wait ends after the window has reported the export and not merely when the file appears.
    bool exported() { return fs::exists(target_) && status() == QString::fromStdString(target_.filename().string()); }
    QString status() const { return app_->main_window()->status_text(); }

    std::unique_ptr<MoravelApp> app_;
    TechPackModule* module_ = nullptr;
    // A QPointer turns null when the window is destroyed, so it cannot dangle.
    QPointer<TechPackDetailWindow> window_;
    // dir_ belongs to the base class and is built before this member, so it can be used here. The
    // "out" folder is not created by this line; each test does that before it exports.
    fs::path target_ = dir_.path() / "out" / "ABL100_tp.xlsx";
    std::vector<QString> asked_;
};

TEST_F(ExportTp, WritesNineSheetsWhoseTextsStayText) {
    start();
    EXPECT_EQ(window_->export_button()->text(), "Export TP");
    ASSERT_TRUE(window_->export_button()->isEnabled());
    fs::create_directories(target_.parent_path());
    window_->export_button()->click();
    ASSERT_EQ(asked_.size(), 1u);
    // Only the ends of the proposed name are compared; whatever stands between "_detail_" and
    // ".xlsx" is left open.
    EXPECT_TRUE(asked_[0].startsWith("Export Tech Pack Detail|ABL100_detail_")) << asked_[0].toStdString();
    EXPECT_TRUE(asked_[0].endsWith(".xlsx"));
    ASSERT_TRUE(test::wait_until([&] { return exported(); }, 15000)) << status().toStdString();
    // Written beside and renamed: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(target_.parent_path()), fs::directory_iterator()), 1);

    const docs::Workbook book = docs::read_xlsx(target_);
    std::vector<std::string> names;
    for (const auto& sheet : book.sheets) names.push_back(sheet.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Overview", "BOM", "Constructions", "Instructions", "Stitching", "POM",
                                               "Samples", "Events", "More"}));
    const docs::Cell* name_cell = nullptr;
    EXPECT_EQ(value_beside(*book.sheet("Overview"), "Style Name", &name_cell), "=1+1");
    ASSERT_NE(name_cell, nullptr);
    // Equal text does not prove a plain text cell, so the kind of the cell is checked as well.
    EXPECT_FALSE(name_cell->is_formula());
    EXPECT_EQ(value_beside(*book.sheet("Overview"), "Designer"), "Ann");
    const docs::Sheet& constructions = *book.sheet("Constructions");
    // Row 1 holds the headings, so the first construction is in row 2, with its code in column 2
    // and its details in column 6.
    EXPECT_EQ(constructions.find(2, 2)->text(), "+C1");
    EXPECT_FALSE(constructions.find(2, 2)->is_formula());
    EXPECT_EQ(constructions.find(2, 6)->text(), "-2");
    // The BOM sheet shows the item as the BOM tab does: quantity and unit apart.
    const docs::Sheet& bom = *book.sheet("BOM");
    EXPECT_EQ(bom.find(2, 1)->text(), "MATERIAL");
    EXPECT_EQ(bom.find(2, 5)->text(), "Cotton knit");
    EXPECT_EQ(bom.find(2, 8)->text(), "2");
    EXPECT_EQ(bom.find(2, 13)->text(), "NAVY");
    // POM: purple headers, the grading size green, thin borders, fixed widths.
    const docs::Sheet& pom = *book.sheet("POM");
    // The POM headings are in row 4 and the first measurement in row 5, unlike the sheets above,
    // whose data begins in row 2.
    EXPECT_EQ(pom.find(4, 3)->text(), "POM Code");
    EXPECT_EQ(pom.find(4, 3)->style().fill.fg_color, "99358C");
    EXPECT_EQ(pom.find(4, 9)->text(), "M");
    EXPECT_EQ(pom.find(4, 9)->style().fill.fg_color, "92D050");
    EXPECT_EQ(pom.find(5, 4)->text(), "Chest width");
    EXPECT_EQ(pom.find(5, 4)->style().border.left.style, "thin");
    EXPECT_DOUBLE_EQ(pom.column_width(4), 42);
    // A sheet without data is still written, with a sentence in its first data row.
    EXPECT_EQ(book.sheet("Samples")->find(2, 1)->text(), "No linked sample records were found for this style.");
}

TEST_F(ExportTp, InEditModeTheSavedRowIsExportedAndAFailedSaveStopsIt) {
    start();
    fs::create_directories(target_.parent_path());
    window_->edit_button()->click();
    auto* designer = window_->findChild<QLineEdit*>("tech_pack_overview_field_designer");
    ASSERT_NE(designer, nullptr);
    designer->setText("Bea");
    window_->export_button()->click();
    // The save runs first; the dialog waits for its result.
    EXPECT_TRUE(window_->state().save_running);
    EXPECT_TRUE(asked_.empty());
    ASSERT_TRUE(test::wait_until([&] { return exported(); }, 15000)) << status().toStdString();
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_FALSE(window_->state().edit_mode);
    const docs::Workbook book = docs::read_xlsx(target_);
    // The stored record said "Ann". "Bea" was only typed into the field, so finding it here shows
    // that the export used the row as saved.
    EXPECT_EQ(value_beside(*book.sheet("Overview"), "Designer"), "Bea");

    // The store stops answering: the save's message, no dialog, no file.
    fs::remove(target_);
    window_->edit_button()->click();
    // The save redrew the tab from the stored record: its fields are new widgets.
    designer = window_->findChild<QLineEdit*>("tech_pack_overview_field_designer");
    ASSERT_NE(designer, nullptr);
    designer->setText("Cid");
    app_->data().set_server_settings(Record{{"data_mode", "online"}, {"api_base_url", "http://127.0.0.1:9"}});
    QString message;
    // Registered before the click, because a modal box runs its own event loop and the test could
    // not answer it afterwards.
    test::when_modal([&message](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            message = box->text();
            box->accept();
        }
    });
    window_->export_button()->click();
    // Both conditions count: the message may be up while the save is still marked as running.
    ASSERT_TRUE(test::wait_until([&] { return !window_->state().save_running && !message.isEmpty(); }, 15000));
    // A few more turns of the event loop give an export that wrongly follows the failed save time
    // to show itself.
    QTest::qWait(50);
    // The one entry is from the first export; the failed save added none.
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_FALSE(fs::exists(target_));
    EXPECT_TRUE(window_->state().edit_mode);
    // The typed value and edit mode survive the failure, so the user can try again.
    EXPECT_EQ(designer->text(), "Cid");
    EXPECT_TRUE(window_->export_button()->isEnabled());
}
