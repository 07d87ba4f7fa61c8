// The Costing Form button of the Costing page, pressed as a user would,
// against the real moravel-server on SQLite and PostgreSQL; the workbook is
// read back with read_xlsx.
#include "core/paths.h"
#include "docs/xlsx/xlsx_reader.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "gui/costing/costing_module.h"
#include "gui/signed_in_app.h"
#include "store/app_settings.h"
#include "store/costing_imports.h"
#include "support/temp_dir.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace moravel::gui {
namespace {

namespace fs = std::filesystem;

// Drives the export button end to end: a style and its stored forms go into the database, the
// signed-in page loads them, and the click is followed by its message and the written workbook.
// Styles and forms are stored before start_page(), so that the page's first load finds them. The
// page's message box and file dialog are replaced by callbacks, so the tests can read every text
// and choose the path without a real dialog.
class CostingFormExport : public test::SignedInServerTest {
protected:
    void store_style(const char* style) {
        Record import{{"collection", "BRISAS"},
                      {"season", "SPRING"},
                      {"source_pdf", "/sheets/a.pdf"},
                      {"items", Json::array({Json{{"style_code", style}, {"description", "Tee"}, {"page_number", 1}}})}};
        store::save_costing_import(db_path_, import);
    }
    CostingModule* start_page() {
        app_ = test::start_signed_in_app(token_, module_, "admin", QSize(1240, 760));
        EXPECT_TRUE(test::wait_for_module_load(*app_, "costing", 20000));
        module_->show_message = [this](const QString&, const QString& text, bool) { messages_.push_back(text); };
        return module_;
    }
    // The export ends on a later turn of the event loop, so the wait is for one more message than
    // before the click. A failure message ends it too, which is why the caller checks the text.
    void press_and_wait() {
        const std::size_t before = messages_.size();
        module_->button("costing_form")->click();
        ASSERT_TRUE(test::wait_until([&] { return messages_.size() > before; }, 30000));
    }

    CostingModule* module_ = nullptr;
    std::vector<QString> messages_;
    test::TempDir out_;
};

TEST_P(CostingFormExport, TheSelectedStylesApprovedFormIsWrittenAndReadsBack) {
    store_style("DKL100");
    domain::costing::CostingFormCache cache;
    Record one = domain::costing::empty_stored_costing_form("DKL100", "1");
    one["qty"] = "900";
    data::costing::save_costing_form_record_to_source(ctx(), cache, one);
    Record two = domain::costing::empty_stored_costing_form("DKL100", "2");
    two["status"] = "approved";
    // The quantity carries a thousands separator on purpose: "1,200" has to arrive in B3 as the
    // number 1200.
    two["qty"] = "1,200";
    two["season"] = "FALL";
    // A name that begins with an equals sign must be written as text, or the sheet would calculate
    // 2 in place of the material's name.
    two["material_lines"] = Json::array({Json{{"type", "Fabric"}, {"name", "=1+1"}, {"consumption", "1.5"},
                                              {"loss_percent", "5"}, {"price", "2"}}});
    Json labour = Json::array();
    for (int i = 0; i < 6; ++i) labour.push_back(Json{{"name", "L" + std::to_string(i)}, {"costing_value", "1"}, {"unit", "USD"}});
    two["labour_lines"] = labour;
    data::costing::save_costing_form_record_to_source(ctx(), cache, two);

    CostingModule* page = start_page();
    ASSERT_EQ(page->shown().size(), 2u);
    EXPECT_EQ(page->button("costing_form")->text().toStdString(), "Costing Form");
    // Option 1's row is selected; option 2 is the approved one and is written.
    std::string option_one;
    // shown() holds positions in rows(), not rows, so each one is looked up before its option is
    // compared.
    for (std::size_t at : page->shown())
        if (page->rows()[at].option == "1") option_one = page->rows()[at].id;
    page->select_row_id(option_one);
    QString proposed;
    // Neither the folder "chosen" nor an extension exists here: the export has to create the
    // folder and add .xlsx, since the file is read back from that name.
    const fs::path target = out_ / "chosen" / "form";
    page->choose_costing_form_file = [&](const QString&, const QString& name) {
        proposed = name;
        return QString::fromStdString(target.string());
    };
    press_and_wait();
    EXPECT_EQ(proposed.toStdString(), "DKL100_costing_form.xlsx");
    EXPECT_EQ(messages_.back().toStdString(), "Saved costing form for DKL100.");
    EXPECT_TRUE(page->button("costing_form")->isEnabled());

    docs::Workbook wb = docs::read_xlsx(target.string() + ".xlsx");
    const docs::Sheet& sheet = wb.sheets.at(0);
    EXPECT_EQ(sheet.find("B3")->number(), 1200.0);
    EXPECT_EQ(sheet.find("D2")->text(), "FALL");
    EXPECT_EQ(sheet.find("A22")->text(), "=1+1");
    EXPECT_FALSE(sheet.find("A22")->is_formula());
    // A percentage is stored as its fraction: "5" becomes 5 / 100 = 0.05, and the cell's format
    // shows it as a percentage.
    EXPECT_EQ(sheet.find("C22")->number(), 0.05);
    EXPECT_EQ(sheet.find("C22")->style().number_format, "0.00%");
    EXPECT_EQ(sheet.find("D54")->text(), "FOB");
    EXPECT_EQ(sheet.find("D55")->text(), "DDP");
    // The formula has to point at the row where the DDP label landed, row 55 here.
    EXPECT_EQ(sheet.find("B4")->formula, "E55*1.05");
    // The first export with a server stored the shared template's address.
    const std::string url = store::get_app_setting(db_path_, "costing_form_assets").value("template_url", "");
    // rfind with start position 0 matches only at the beginning, so this is a prefix test.
    EXPECT_EQ(url.rfind(base_url() + "/shared/costing-form-assets/", 0), 0u) << url;
}

TEST_P(CostingFormExport, WithoutASelectedRowAWarningSaysSoAndNothingIsAsked) {
    store_style("DKL100");
    CostingModule* page = start_page();
    bool asked = false;
    page->choose_costing_form_file = [&](const QString&, const QString&) {
        asked = true;
        return QString();
    };
    // The list selects its first row: a filter that hides every row leaves none selected.
    page->search_entry()->setText(QStringLiteral("no such style"));
    QTest::keyClick(page->search_entry(), Qt::Key_Return);
    ASSERT_TRUE(page->shown().empty());
    // Clicked without press_and_wait(), because this warning is given during the click itself.
    page->button("costing_form")->click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_.back().toStdString(), "No style was extracted from this line sheet yet.");
    EXPECT_FALSE(asked);
    // Cancelling the dialog writes nothing.
    page->clear_costing_filters();
    page->select_row_id(page->rows()[page->shown()[0]].id);
    page->button("costing_form")->click();
    // The empty path returned by the callback stands for a cancelled dialog: it was asked this
    // time, yet no export runs and no second message appears.
    EXPECT_TRUE(asked);
    EXPECT_FALSE(page->form_exporting());
    EXPECT_EQ(messages_.size(), 1u);
}

MORAVEL_STORE_TEST_SUITE(CostingFormExport);

}  // namespace
}  // namespace moravel::gui
