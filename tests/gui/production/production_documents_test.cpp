// The Production page's Packing List and Carton Sticker with the real widgets
// against the real moravel-server (SQLite and PostgreSQL): a ticked order of
// Red and Navy line items gives a packing list read back with Navy's sheet
// first and its carton rows; carton stickers with the built-in template name
// the stores it has no sheet for and the sheet titles looked for; a set
// template that cannot be had gives the built-in one and says why; a target
// that cannot be written says so and leaves nothing. Each runs off the
// user-interface thread with its button disabled meanwhile.
#include "data/setting_source.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/production/builtin_templates.h"
#include "domain/production/record.h"
#include "gui/production/production_module.h"
#include "gui/shell/shell_test_support.h"
#include "gui/kit/layout_checks.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/list_page.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// One line item of style ST1. Only colour, size, pack quantity and units differ between items, so
// the expected cartons follow from the numbers given in show_orders.
Json documents_item(const char* color, const char* size, double pack, double units) {
    return {{"mfg_style", "ST1"}, {"mfg_color", color}, {"size_desc", size}, {"pack_qty", pack}, {"total_units", units}};
}

}  // namespace

// Signs in an editor, shows the Production page alone and replaces its two dialogs with recorders.
// A test calls start, then show_orders, picks rows, sets target_ and calls press, and reads the
// outcome from boxes_ and from the file itself. The helpers hold ASSERTs, which leave just the
// helper, so tests wrap them in ASSERT_NO_FATAL_FAILURE to stop as well.
class ProductionDocuments : public test::SignedInServerTest {
protected:
    void start() {
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                              {"session_token", token_}};
        // production_ is null until made_module has filled it, so nothing may use it before start
        // has run.
        start.modules = {test::made_module(production_)};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(1240, 760);
        app_->main_window()->show();
        app_->switch_module("production");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "production", 20000));
        // Recording the message in place of a modal box keeps the test thread from blocking until
        // somebody presses OK.
        production_->show_message = [this](const QString& title, const QString& text, bool warning) {
            boxes_.push_back({title, text, warning});
        };
        // target_ is read when the dialog would open, not when the hook is set, so a test can give
        // each press another path.
        production_->choose_save_file = [this](const QString& title, const QString& proposed) {
            titles_ << title;
            proposed_ << proposed;
            return QString::fromStdString(target_.string());
        };
    }
    // A purchase order on the server with Navy (250 units) and Red line items
    // of ST1, and the production orders of it the list shows.
    void show_orders(const std::vector<std::pair<std::string, std::string>>& id_and_store) {
        // Red comes first in the import although the packing list is expected to begin with Navy,
        // so the sheet order cannot come from the order of these items. Red totals 20 + 20 = 40
        // units, Navy 80 + 90 + 80 = 250.
        Json order = {{"po_number", "PO1"},
                      {"po_date", "2026-01-02"},
                      {"items", Json::array({documents_item("Red", "S", 1, 20), documents_item("Red", "M", 1, 20),
                                             documents_item("Navy", "S", 2, 80), documents_item("Navy", "M", 2, 90),
                                             documents_item("Navy", "L", 2, 80)})}};
        auto res = post("/api/orders/import", {{"order", order}}, token_);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        // The id the server gave the import becomes source_order_id of each listed row. It ties
        // the row to the line items, which the row itself does not carry.
        const std::string source = json_text(Json::parse(res->body)["order_id"]);
        std::vector<Record> rows;
        for (const auto& [id, store] : id_and_store)
            rows.push_back(domain::production::normalize_production_order_row(
                               Json{{"record_id", id}, {"production_order", "PROD-" + id}, {"po_number", "PO1"},
                                    {"style", "ST1"}, {"source_order_id", source}, {"store_number", store},
                                    {"dept_number", "42"}, {"color", "RED, NAVY"}, {"unit_per_carton", "24"},
                                    {"carton_dimension", "60 x 48 x 25 (cm)"}})
                               .value_or(Record::object()));
        // The rows go straight into the module's store, without a trip to the server. The page may
        // follow later than this call, so the next line waits for its row count.
        production_->store().replace(std::move(rows));
        ASSERT_TRUE(test::wait_until([&] { return page()->row_count() == id_and_store.size(); }, 5000));
    }
    // Presses the button and waits for the closing box; the button is off meanwhile.
    void press(const char* name) {
        // boxes_ keeps growing through a test, so a closing message is recognised by the count
        // rising above this value.
        const std::size_t before = boxes_.size();
        // The watch lives until the helper returns, so it spans the click, the export and the
        // closing message.
        test::StallWatch watch(name);
        production_->button(name)->click();
        // No events are processed between the click and this check, so the button must be off
        // before click() returns. Otherwise a second click could start a second export.
        EXPECT_FALSE(production_->button(name)->isEnabled()) << name;
        ASSERT_TRUE(test::wait_until([&] { return boxes_.size() > before; }, 30000)) << name;
        EXPECT_TRUE(production_->button(name)->isEnabled()) << name;
    }
    // Valid after start only, as it goes through production_.
    ListPage* page() const { return production_->page(); }

    // What one call of show_message received, in the order of its arguments.
    struct Box {
        QString title, text;
        bool warning = false;
    };
    ProductionModule* production_ = nullptr;
    std::vector<Box> boxes_;
    // Both lists gain one entry each time a file is asked for. An empty list proves that the save
    // dialog was not reached.
    QStringList titles_, proposed_;
    fs::path target_;
};

// Follows one order from the refusal without a selection to the cells of the finished workbook.
TEST_P(ProductionDocuments, ATickedOrderGivesItsPackingListNavyFirst) {
    ASSERT_NO_FATAL_FAILURE(start());
    // No order to take: the warning, no file asked for.
    ASSERT_EQ(page()->row_count(), 0u);
    for (const char* name : {"packing_list", "carton_sticker"}) {
        // The buttons are clicked directly, not through press, which expects a disabled button.
        // The refusal must come within the click, since nothing here waits for it.
        production_->button(name)->click();
        // back() on an empty vector is undefined, hence an ASSERT and not an EXPECT.
        ASSERT_FALSE(boxes_.empty());
        EXPECT_EQ(boxes_.back().text, "Please select at least one Production Order row first.");
        EXPECT_TRUE(proposed_.isEmpty());
    }
    ASSERT_NO_FATAL_FAILURE(show_orders({{"rec-1", "00123"}, {"rec-2", "5"}}));

    // rec-2 stays unticked. The two sheets counted below are therefore the two colours of rec-1,
    // not two orders.
    page()->set_ticks({"rec-1"}, true);
    // The test does not create the folder "out", so the export has to make it.
    target_ = dir_.path() / "out" / "packing.xlsx";
    ASSERT_NO_FATAL_FAILURE(press("packing_list"));
    EXPECT_EQ(boxes_.back().title, "Packing List");
    EXPECT_EQ(boxes_.back().text, "Exported 2 sheet(s).");
    EXPECT_FALSE(boxes_.back().warning);
    EXPECT_EQ(titles_.back(), "Export Packing List");
    EXPECT_TRUE(proposed_.back().startsWith("packing_list_") && proposed_.back().endsWith(".xlsx"))
        << proposed_.back().toStdString();
    EXPECT_EQ(app_->status_text(), "Exported Packing List: " + QString::fromStdString(target_.string()));

    docs::Workbook book = docs::read_xlsx(target_);
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].name, "ST1 PO1 Navy");
    EXPECT_EQ(book.sheets[1].name, "ST1 PO1 Red");
    // Navy's 250 units at 24 a carton give ten full cartons (240 units) in row 5 and carton 11
    // with the remaining 10 in row 6; C8 adds up to 11 cartons. The volumes are in cubic metres:
    // 10 x 0.60 x 0.48 x 0.25 = 0.72, and 0.60 x 0.48 x 0.15 = 0.0432 for the lower odd carton.
    const docs::Sheet& navy = book.sheets[0];
    struct Cell {
        const char* ref;
        double number;
    } numbers[] = {{"A5", 1}, {"C5", 10}, {"O5", 240}, {"Q5", 0.72}, {"A6", 11}, {"C6", 1}, {"O6", 10}, {"Q6", 0.0432},
                   {"C8", 11}};
    for (const auto& c : numbers) {
        // Both the cell and its number are checked before the next line dereferences them.
        ASSERT_TRUE(navy.find(c.ref) && navy.find(c.ref)->number()) << c.ref;
        EXPECT_NEAR(*navy.find(c.ref)->number(), c.number, 1e-9) << c.ref;
    }
    // The last carton number of the row stays a formula: 1 + 10 - 1 = 10, which is why row 6
    // starts at carton 11.
    EXPECT_EQ(navy.find("B5")->formula, "A5+C5-1");
    EXPECT_EQ(navy.find("P6")->text(), "60*48*15");
    EXPECT_TRUE(navy.find("R2")->is_date());
    // Red's 40 units: one carton of 24 and an odd one of 16.
    EXPECT_EQ(*book.sheets[1].find("O5")->number(), 24);
    EXPECT_EQ(*book.sheets[1].find("O6")->number(), 16);
    // Red's odd carton of 16 keeps the full height of 25, while Navy's odd carton of 10 is
    // expected at 15.
    EXPECT_EQ(book.sheets[1].find("P6")->text(), "60*48*25");
}

// Store 1 has a sheet in the built-in template and store 00123 has none, so one export shows both
// the success and the note about the missing store.
TEST_P(ProductionDocuments, StickersWithTheBuiltInTemplateNameTheMissingStoresAndTheSheetLookedFor) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(show_orders({{"rec-1", "00123"}, {"rec-2", "1"}}));
    page()->set_ticks({"rec-1", "rec-2"}, true);
    target_ = dir_.path() / "stickers.xlsx";
    ASSERT_NO_FATAL_FAILURE(press("carton_sticker"));
    EXPECT_EQ(boxes_.back().title, "Carton Sticker");
    // The two sheets are the colours of the order for store 1. The store is named as entered,
    // 00123, but the title looked for drops the leading zeros: STORE 123.
    EXPECT_EQ(boxes_.back().text,
              "Exported 2 carton sticker sheet(s).\n\nMissing store template(s): 00123\n"
              "Sheet(s) looked for in the template: STORE 123");
    EXPECT_EQ(titles_.back(), "Export Carton Sticker");
    EXPECT_TRUE(proposed_.back().startsWith("carton_sticker_")) << proposed_.back().toStdString();
    docs::Workbook book = docs::read_xlsx(target_);
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].name, "Store 1 PO1 ST1 Navy");
    EXPECT_EQ(book.sheets[0].find("A3")->text(), "PO#: PO1\nCOLOR: Navy\nSize:");
    EXPECT_EQ(*book.sheets[0].find("E5")->number(), 10);

    // Only the order without a sheet: an error, and no file.
    fs::remove(target_);
    // Unticking rec-2 leaves rec-1 alone, the order whose store has no sheet. With nothing to
    // write, the note about the missing store becomes an error.
    page()->set_ticks({"rec-2"}, false);
    ASSERT_NO_FATAL_FAILURE(press("carton_sticker"));
    EXPECT_EQ(boxes_.back().title, "Error");
    EXPECT_EQ(boxes_.back().text,
              "Could not export Carton Sticker:\nNo carton sticker sheet was created.\n\n"
              "Missing store template(s): 00123\nSheet(s) looked for in the template: STORE 123");
    // The earlier file was removed before this press, so finding none shows that the failed export
    // did not create one.
    EXPECT_FALSE(fs::exists(target_));

    // The closing boxes in Vietnamese; MORAVEL_TEST_SHOTS=<folder> keeps pictures of them in both languages.
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    page()->set_ticks({"rec-2"}, true);
    // English comes last, so the app ends the test in the language it is checked in elsewhere.
    for (const char* language : {"vi", "en"}) {
        app_->texts().set_current_language(language);
        // Changing the current language is followed by translate so that the page takes its texts
        // again.
        production_->translate();
        ASSERT_NO_FATAL_FAILURE(press("carton_sticker"));
        const Box done = boxes_.back();
        // The expected start is built from the same text key and count as the message, so one
        // check serves both languages.
        EXPECT_TRUE(done.text.startsWith(app_->t("production_sticker_exported", {{"count", 2}}))) << done.text.toStdString();
        if (std::string(language) == "vi") EXPECT_TRUE(done.text.contains("Thieu mau cua store: 00123")) << done.text.toStdString();
        if (shots.isEmpty()) continue;
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            app_->main_window()->resize(size);
            // The page's own box was replaced by the recorder, so a real one is built from the
            // recorded title and text. show() returns at once, where exec() would wait for a
            // click.
            QMessageBox box(QMessageBox::Information, done.title, done.text, QMessageBox::Ok, app_->main_window());
            box.show();
            // A grab taken before the layouts have settled could show the old sizes.
            test::settle_layouts();
            const QString suffix = QStringLiteral("%1_%2x%3.png").arg(QLatin1String(language)).arg(size.width()).arg(size.height());
            box.grab().save(QDir(shots).filePath(QStringLiteral("carton_sticker_box_") + suffix));
            app_->main_window()->grab().save(QDir(shots).filePath(QStringLiteral("carton_sticker_page_") + suffix));
        }
    }
}

// Separates two outcomes: a template that cannot be read or fetched is replaced by the built-in
// one, while a readable template that cannot be filled stops the export.
TEST_P(ProductionDocuments, ASetTemplateThatCannotBeHadGivesTheBuiltInOneAndSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(show_orders({{"rec-1", "1"}}));
    // The row is selected and not ticked; a selection alone is enough for the export.
    page()->select_id("rec-1");
    // A damaged workbook in the asset folder, and an address nothing answers.
    const fs::path assets = runtime_paths().data_dir / "packing_list_assets";
    fs::create_directories(assets);
    // The first four bytes are those of a zip file, as in a real workbook, so a look at the
    // signature alone would accept it and the failure comes from reading further. The space after
    // \x04 ends the hex escape.
    test::write_file(assets / "damaged.xlsx", "PK\x03\x04 not really a workbook");
    struct Case {
        std::string address;
        const char* reason;
    } cases[] = {{(assets / "damaged.xlsx").string(), "it is not a workbook that can be read."},
                 {"http://127.0.0.1:1/packing.xlsx", "it could not be downloaded as a workbook"}};
    for (const auto& c : cases) {
        // Written before each press, so the running app has to pick up the changed address without
        // a restart.
        data::write_app_setting_to_source(ctx(), "production_packing_list_assets", Json{{"template_url", c.address}});
        target_ = dir_.path() / "fallback.xlsx";
        // The file of the previous case would satisfy the sheet count below. Removing a file that
        // does not exist is no error.
        fs::remove(target_);
        ASSERT_NO_FATAL_FAILURE(press("packing_list"));
        const QString text = boxes_.back().text;
        EXPECT_TRUE(text.startsWith("Exported 2 sheet(s).\n\nThe template " + QString::fromStdString(c.address)))
            << text.toStdString();
        EXPECT_TRUE(text.contains(c.reason)) << text.toStdString();
        EXPECT_TRUE(text.contains("The built-in template was used.")) << text.toStdString();
        // The fallback must give a complete workbook with both colours, not just a message.
        EXPECT_EQ(docs::read_xlsx(target_).sheets.size(), 2u) << c.address;
    }
    // A set template whose fill writes under a merge: named, and nothing written.
    docs::Workbook merged = domain::production::build_builtin_packing_list_template();
    // In a merged range the top left cell alone shows its value. C5 could still be filled, but
    // what is written to D5 would be hidden.
    merged.sheets[0].merges.push_back(*docs::parse_range("C5:D5"));
    docs::write_xlsx(merged, assets / "factory.xlsx");
    data::write_app_setting_to_source(ctx(), "production_packing_list_assets",
                                      Json{{"template_url", (assets / "factory.xlsx").string()}});
    // target_ still names the file of the last fallback, which has to go before its absence can
    // mean anything.
    fs::remove(target_);
    ASSERT_NO_FATAL_FAILURE(press("packing_list"));
    EXPECT_EQ(boxes_.back().text,
              "Could not export Packing List:\nThe template factory.xlsx cannot be filled: cell D5 of sheet "
              "'Packing List' lies inside a merged range. Nothing was written.");
    EXPECT_FALSE(fs::exists(target_));
}

// Tries two targets that fail in different ways: a folder that cannot be made, and a name already
// taken by a folder.
TEST_P(ProductionDocuments, ATargetThatCannotBeWrittenSaysSoAndLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(show_orders({{"rec-1", "1"}}));
    page()->set_ticks({"rec-1"}, true);
    // The target's folder is a file.
    test::write_file(dir_.path() / "blocker", "a file");
    // A path that leads through a plain file cannot be created as a folder.
    target_ = dir_.path() / "blocker" / "packing.xlsx";
    ASSERT_NO_FATAL_FAILURE(press("packing_list"));
    EXPECT_EQ(boxes_.back().title, "Error");
    // The cause after the first line may differ between systems, so just the fixed beginning and
    // the file name are checked.
    EXPECT_TRUE(boxes_.back().text.startsWith("Could not export Packing List:\n")) << boxes_.back().text.toStdString();
    EXPECT_TRUE(boxes_.back().text.contains("packing.xlsx")) << boxes_.back().text.toStdString();
    EXPECT_FALSE(fs::exists(target_));
    // A folder in the target's place: the write fails there, and no part
    // file is left beside it.
    const fs::path kept = dir_.path() / "kept";
    // Creates a folder that is itself called packing.xlsx.
    fs::create_directories(kept / "packing.xlsx");
    test::write_file(kept / "packing.xlsx" / "inside.txt", "the user's file");
    target_ = kept / "packing.xlsx";
    ASSERT_NO_FATAL_FAILURE(press("packing_list"));
    EXPECT_EQ(boxes_.back().title, "Error");
    EXPECT_TRUE(boxes_.back().text.startsWith("Could not export Packing List:\n")) << boxes_.back().text.toStdString();
    // Clearing the way by deleting the folder would lose this file.
    EXPECT_EQ(test::read_file_text(kept / "packing.xlsx" / "inside.txt"), "the user's file");
    // Counts what stands beside the target, such as a temporary file the failed write had left.
    std::size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(kept)) entries += entry.path() != target_ ? 1 : 0;
    EXPECT_EQ(entries, 0u);
}

// Closes the app while the export job is still there.
TEST_P(ProductionDocuments, ClosingDuringAnExportFinishesItAndLeavesNoThread) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(show_orders({{"rec-1", "1"}}));
    page()->set_ticks({"rec-1"}, true);
    target_ = dir_.path() / "closing.xlsx";
    // press would wait for the export to end, and the test needs it unfinished.
    production_->button("packing_list")->click();
    // Without a job at this point the close would have nothing to wait for and the checks below
    // would prove nothing.
    ASSERT_GT(app_->runner().job_count(), 0u);
    app_->on_app_close();
    // Read directly after on_app_close, so the close itself must have waited for the job and its
    // thread.
    EXPECT_EQ(app_->runner().thread_count(), 0u);
    EXPECT_EQ(app_->runner().job_count(), 0u);
    // A file begun is written whole.
    EXPECT_EQ(docs::read_xlsx(target_).sheets.size(), 2u);
}

// TEST_P bodies do not run until their suite is instantiated with its parameters, here the stores
// the tests are repeated on.
MORAVEL_STORE_TEST_SUITE(ProductionDocuments);
