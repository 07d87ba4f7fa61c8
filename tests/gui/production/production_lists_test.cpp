// The Production page's shipment schedule import, report and Factory List
// with the real widgets against the real moravel-server (SQLite and
// PostgreSQL): an import shows factory, PIC and batches and a second one does
// not double them, while another user's notes and status stay; bad schedules
// give their message and change nothing; the report of 3 ticked of 10 shown
// orders has 3 rows; factories are added, filtered, ticked and deleted, one
// code added by two users gives the second the exists message, and a delete
// of a factory edited meanwhile deletes nothing. Pictures of the window and
// the dialog in both languages with MORAVEL_TEST_SHOTS.
#include "data/production/order_store.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/production/list_view.h"
#include "domain/production/record.h"
#include "gui/kit/layout_checks.h"
#include "gui/production/factory_window.h"
#include "gui/production/production_module.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/list_page.h"
#include "support/biff8_writer.h"
#include "support/temp_dir.h"
#include "domain/production/overlays.h"
#include "store/app_settings.h"
#include "store/production.h"

#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// Orders 11 on are of another season.
Record listed_production_order(int n, const std::string& color = "RED, NAVY") {
    // Order 1 alone has a blank quantity, so an import can fill it and the sums must count it as
    // nothing; the others have 250. Orders 1 to 10 share the season "Fall 26", which the tests
    // type as a filter.
    auto row = domain::production::normalize_production_order_row(
        Json{{"record_id", "rec-" + std::to_string(n)}, {"production_order", "PROD-" + std::to_string(n)},
             {"po_number", "PO" + std::to_string(n)}, {"style", "ST" + std::to_string(n)},
             {"season", n > 10 ? "Spring 27" : "Fall 26"},
             {"color", color}, {"order_qty", n == 1 ? "" : "250"}, {"status", "approved"}});
    return row.value_or(Record::object());
}

// A schedule sheet "TOTAL" with the headers in row 2 and these lines.
void write_schedule(const fs::path& path, const std::vector<std::vector<std::string>>& lines,
                    std::vector<std::string> headers = {"FTY", "PIC", "Style #", "Color", "PO", "Order QTY",
                                                        "Shipped QTY", "Ex-Fty PLAN"}) {
    docs::Workbook book;
    docs::Sheet& sheet = book.add_sheet("TOTAL");
    // The tests also read cells back with rows and columns counted from 1, hence the + 1 here and
    // the + 3 below, which puts the first line in row 3, right under the headers.
    for (std::size_t c = 0; c < headers.size(); ++c) sheet.set_text(2, int(c) + 1, headers[c]);
    // An empty string writes no cell at all, so a blank in a line is a missing cell to the
    // importer and not an empty text.
    for (std::size_t r = 0; r < lines.size(); ++r)
        for (std::size_t c = 0; c < lines[r].size(); ++c)
            if (!lines[r][c].empty()) sheet.set_text(int(r) + 3, int(c) + 1, lines[r][c]);
    docs::write_xlsx(book, path);
}

}  // namespace

// Fixture for the tests below. `start()` must come first: it builds the app, fills `production_`
// and installs the hooks that record message boxes in `boxes_` and hand out `chosen_` as the
// picked file. `show_orders()` and `open_factories()` rely on it. The helpers that use ASSERT
// return only from themselves, so callers wrap them in ASSERT_NO_FATAL_FAILURE to end the test as
// well.
class ProductionLists : public test::SignedInServerTest {
protected:
    void start(QSize size = QSize(1240, 760)) {
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                              {"session_token", token_}};
        start.modules = {test::made_module(production_)};
        // `start` is moved into the app, so its user and modules have to be complete before this
        // line.
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(size);
        app_->main_window()->show();
        app_->switch_module("production");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "production", 20000));
        // The hook stores title and text instead of opening a modal box, so a test goes on without
        // an answer. It is installed after the load, which means `boxes_` holds only what comes
        // later.
        production_->show_message = [this](const QString& title, const QString& text, bool) {
            boxes_.emplace_back(title, text);
        };
        // `chosen_` is read at the time of the call, so a test can change it between two imports
        // without a new hook. An empty path comes back as an empty string, which stands for a
        // cancelled dialog.
        production_->choose_open_file = [this](const QString&, const QString&) {
            return QString::fromStdString(chosen_.string());
        };
    }
    // Puts orders 1 to `count` straight into the module's store, replacing what was there. The
    // page follows the store later, through the event loop, so the helper waits for the rows
    // before a test touches them.
    void show_orders(int count) {
        std::vector<Record> rows;
        for (int n = 1; n <= count; ++n) rows.push_back(listed_production_order(n));
        production_->store().replace(std::move(rows));
        // `row_count()` includes rows hidden by a filter, so this wait does not depend on the
        // search text.
        ASSERT_TRUE(test::wait_until([&] { return page()->row_count() == std::size_t(count); }, 5000));
    }
    // Null when the page has no such order. The pointer is into the page's own data: fetch it
    // again after an import, and copy the record if it is to be compared later.
    const Record* order(const std::string& id) const { return page()->row(id); }
    // Asks the server, not the page, for the stored overlays, keyed by record id. They are what
    // every user's saves have left there, so an id missing from the map means nobody's change to
    // that order was stored.
    std::map<std::string, Json> overlays() {
        std::map<std::string, Json> out;
        auto res = client().Get("/api/production/overlays", auth(token_));
        const Json body = res ? Json::parse(res->body, nullptr, false) : Json();
        for (const auto& item : body.value("items", Json::array())) out[json_text(item["record_id"])] = item;
        return out;
    }
    // Runs the import of `chosen_` and waits for its closing box.
    void import_schedule() {
        // Counted before the click, so the wait below ends on a new box and not on one left by an
        // earlier import.
        const std::size_t before = boxes_.size();
        production_->button("import_shipment_schedule")->click();
        // The import finishes through the event loop, so right after the click the button must
        // still be disabled; this is what stops a second import from starting meanwhile.
        EXPECT_FALSE(production_->button("import_shipment_schedule")->isEnabled());
        ASSERT_TRUE(test::wait_until([&] { return boxes_.size() > before; }, 20000));
        // By the time the closing box is shown the button must be usable again, after a failure as
        // much as after a success.
        EXPECT_TRUE(production_->button("import_shipment_schedule")->isEnabled());
    }
    // Opens the factory window, routes its boxes to `boxes_` and answers yes to each delete
    // question while noting it in `questions_`. ASSERT cannot be used in a function that returns a
    // value, so a failure gives null and the caller has to check for it.
    ProductionFactoryListWindow* open_factories() {
        ProductionFactoryListWindow* window = production_->open_production_factory_list_window();
        EXPECT_NE(window, nullptr);
        if (!window) return nullptr;
        window->show_message = [this](const QString& title, const QString& text, bool) {
            boxes_.emplace_back(title, text);
        };
        window->confirm_delete = [this](const QString& question) {
            questions_ << question;
            return true;
        };
        // `busy()` alone could be false before the first load has begun; the count of finished
        // loads rules that moment out.
        EXPECT_TRUE(test::wait_until([&] { return window->loads_done() > 0 && !window->busy(); }, 20000));
        return window;
    }
    // Opens the add dialog and types the two fields but does not save, so each test picks its own
    // way to save and can fill more fields first. Null on failure, as in `open_factories()`.
    ProductionFactoryDialog* fill_dialog(ProductionFactoryListWindow* window, const QString& code, const QString& name) {
        window->button("add")->click();
        ProductionFactoryDialog* dialog = window->last_dialog();
        EXPECT_NE(dialog, nullptr);
        if (!dialog) return nullptr;
        dialog->entry("factory_code")->setText(code);
        dialog->entry("factory_name")->setText(name);
        return dialog;
    }
    // The codes from top to bottom as the window shows them, after sorting and filtering, so a
    // comparison checks the order too.
    std::vector<std::string> shown_codes(ProductionFactoryListWindow* window) const {
        std::vector<std::string> codes;
        for (std::size_t p = 0; p < window->page()->shown_count(); ++p)
            codes.push_back(record_text(window->page()->shown_row(p), "factory_code"));
        return codes;
    }

    ListPage* page() const { return production_->page(); }
    ProductionModule* production_ = nullptr;
    std::vector<std::pair<QString, QString>> boxes_;
    QStringList questions_;
    // Empty means that the user cancels the open dialog.
    fs::path chosen_;
};

TEST_P(ProductionLists, AScheduleImportShowsBatchesOnceAndKeepsAnotherUsersValues) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(show_orders(3));
    // Another user stores the notes of the order the schedule matches and the status of one it does not.
    const std::string b = seed_session("b@x.com", "admin");
    // Saves one cell of order `n` as the other user. The page's rows were loaded before and know
    // nothing of it, so a value seen there later can only have come back through the server.
    auto save = [&](int n, const char* key, const char* value) {
        Record loaded = listed_production_order(n);
        return post("/api/production/order/save",
                    {{"record_id", loaded["record_id"]}, {"order", loaded},
                     {"cells", {{{"path", {key}}, {"base", ""}, {"value", value}}}}},
                    b);
    };
    ASSERT_EQ(save(1, "notes", "rush")->status, 200);
    ASSERT_EQ(save(2, "status", "shipped")->status, 200);

    chosen_ = dir_.path() / "schedule.xlsx";
    write_schedule(chosen_, {{"Orlan VN", "Lan", "ST1", "Red", "PO1", "300", "100", "2026-09-15"},
                             {"", "", "ST1", "Red", "PO1", "300", "50", "2026-09-20"},
                             {"", "", "ST1 (REPEAT)", "Navy (NVY)", "PO1", "300", "80", ""},
                             {"", "", "ST9", "Red", "PO9", "10", "10", ""},
                             {"", "", "TOTAL", "", "", "", "240", ""}});
    ASSERT_NO_FATAL_FAILURE(import_schedule());
    EXPECT_EQ(boxes_.back().first, app_->t("production_import_shipment_schedule_button"));
    const QString summary = boxes_.back().second;
    EXPECT_TRUE(summary.contains("Updated 1 Production row(s).")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Imported shipment batch row(s): 3.")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Unmatched row(s): 1.")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Carried blank PIC row(s): 3.")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Skipped total/cancel/invalid row(s): 1.")) << summary.toStdString();
    // The store's note reaches the page as a call posted on this thread.
    ASSERT_TRUE(test::wait_until([&] { return order("rec-1") && record_text(*order("rec-1"), "factory") == "Orlan VN"; }));
    const Record* shown = order("rec-1");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(record_text(*shown, "factory"), "Orlan VN");
    EXPECT_EQ(record_text(*shown, "mr_pic"), "Lan");
    // 100 + 50 + 80 from the three matched lines; the 10 of the unmatched ST9 line and the 240 of
    // the total line stay out.
    EXPECT_EQ(record_text(*shown, "ship_qty"), "230");
    // The schedule repeats 300 on each of the three lines, and it is taken once, not added up to
    // 900.
    EXPECT_EQ(record_text(*shown, "order_qty"), "300");  // it had none
    EXPECT_EQ(record_text(*shown, "notes"), "rush");      // the other user's, from the server's answer
    // The third batch counts although its line has no planned date.
    EXPECT_EQ(domain::production::load_production_ex_factory_schedule(*shown).size(), 3u);

    // Once more: the batches are the schedule's, not twice them.
    ASSERT_NO_FATAL_FAILURE(import_schedule());
    // The condition never holds, so this just runs the event loop for 100 ms. The expected count
    // is the same before and after the second import, so there is nothing to wait for, and a
    // doubled list would otherwise arrive after the check.
    test::wait_until([&] { return false; }, 100);
    EXPECT_EQ(domain::production::load_production_ex_factory_schedule(*order("rec-1")).size(), 3u);
    auto stored = overlays();
    // The overlay holds the schedule as a text that is itself JSON, so it has to be parsed once
    // more to count the batches.
    EXPECT_EQ(Json::parse(json_text(stored["rec-1"]["ex_factory_schedule_json"])).size(), 3u);
    EXPECT_EQ(stored["rec-1"]["notes"], "rush");
    EXPECT_EQ(stored["rec-2"]["status"], "shipped");
    // Order 2 has an overlay through the other user's status, but the import must not have added
    // its own fields to it.
    EXPECT_FALSE(stored["rec-2"].contains("factory"));
    EXPECT_EQ(stored.count("rec-3"), 0u);  // an unmatched order gets no overlay
}

TEST_P(ProductionLists, BadSchedulesGiveTheirMessageAndChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(show_orders(2));
    const fs::path folder = dir_.path() / "bad";
    fs::create_directories(folder);
    // No sheet "TOTAL".
    docs::Workbook other;
    // The header cell is there, so the name of the sheet is what the import refuses.
    other.add_sheet("Sheet1").set_text(2, 1, "FTY");
    docs::write_xlsx(other, folder / "no_total.xlsx");
    // Without the PIC column.
    write_schedule(folder / "no_pic.xlsx", {{"F", "ST1", "Red", "PO1", "1"}}, {"FTY", "Style #", "Color", "PO", "Order QTY"});
    // Cut in half.
    write_schedule(folder / "whole.xlsx", {{"F", "P", "ST1", "Red", "PO1", "1", "1", ""}});
    const std::string bytes = test::read_file_text(folder / "whole.xlsx");
    // An xlsx file is a zip archive with its directory at the end, so the first half of a good
    // file starts like a workbook but cannot be opened as one.
    test::write_file(folder / "half.xlsx", bytes.substr(0, bytes.size() / 2));
    // An old-format workbook renamed.
    test::write_biff8_xls(folder / "old.xlsx", {{"TOTAL", {{2, 1, std::string("FTY")}}}});
    // Readable, but no line of it is a shipment.
    write_schedule(folder / "empty.xlsx", {{"", "", "TOTAL", "", "", "", "", ""}});

    // `starts` is only the beginning of the expected text. Where it ends in a line break, the
    // reader's own words follow, and the test asks that there are some without fixing them. The
    // missing column is reported by its field name `mr_pic`, not by the header "PIC".
    struct Case {
        const char* file;
        QString starts;
    } cases[] = {
        {"no_total.xlsx", "Could not read shipment schedule:\nSheet 'TOTAL' was not found."},
        {"no_pic.xlsx", "Could not read shipment schedule:\nShipment schedule is missing required column(s): mr_pic"},
        {"half.xlsx", "Could not read shipment schedule:\n"},
        {"old.xlsx", "Could not read shipment schedule:\n"},
        {"empty.xlsx", "No valid shipment schedule rows were found."},
    };
    // A copy, because the pointer from `order()` would show the changed row on both sides of the
    // comparison.
    const Json before = *order("rec-1");
    for (const auto& c : cases) {
        chosen_ = folder / c.file;
        // Each bad file goes through the same page in turn, so this also shows that a failed
        // import leaves the next one able to run.
        ASSERT_NO_FATAL_FAILURE(import_schedule());
        EXPECT_TRUE(boxes_.back().second.startsWith(c.starts)) << c.file << ": " << boxes_.back().second.toStdString();
        if (c.starts.endsWith(QLatin1Char('\n'))) EXPECT_GT(boxes_.back().second.size(), c.starts.size()) << c.file;
    }
    EXPECT_EQ(Json(*order("rec-1")), before);
    EXPECT_TRUE(overlays().empty());

    // No file chosen: nothing at all.
    chosen_.clear();
    // `import_schedule()` cannot be used here, since it waits for a box and a cancelled choice
    // gives none.
    const std::size_t boxes = boxes_.size();
    production_->button("import_shipment_schedule")->click();
    EXPECT_EQ(boxes_.size(), boxes);
    EXPECT_TRUE(production_->button("import_shipment_schedule")->isEnabled());
}

TEST_P(ProductionLists, AnUnreachableServerDuringAnImportOrAFactorySaveSaysSoAndKeepsEverything) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(show_orders(3));
    // The window has to be opened while the server still runs, because its list is loaded from
    // there.
    ProductionFactoryListWindow* window = open_factories();
    ASSERT_NE(window, nullptr);
    // These three factories are there without any being added by the test.
    ASSERT_EQ(window->page()->row_count(), 3u);
    chosen_ = dir_.path() / "schedule.xlsx";
    write_schedule(chosen_, {{"Orlan VN", "Lan", "ST1", "Red", "PO1", "300", "100", "2026-09-15"},
                             {"", "", "TOTAL", "", "", "", "100", ""}});
    const Json before = *order("rec-1");
    // From here on each request fails. Reading the file and matching its lines need no server, so
    // the import gets as far as its save.
    server_->stop();

    // The import: read, matched, then refused by the network; the list stays as it was.
    ASSERT_NO_FATAL_FAILURE(import_schedule());
    EXPECT_EQ(boxes_.back().first, app_->t("error_title"));
    // Filling the message with an empty error gives its fixed beginning in the current language;
    // the real error text follows it.
    EXPECT_TRUE(boxes_.back().second.startsWith(app_->t("production_schedule_save_failed", {{"error", ""}})))
        << boxes_.back().second.toStdString();
    EXPECT_TRUE(boxes_.back().second.contains("Connection failed")) << boxes_.back().second.toStdString();
    EXPECT_EQ(Json(*order("rec-1")), before);
    EXPECT_TRUE(app_->status_text().startsWith("Could not save shipment schedule import:")) << app_->status_text().toStdString();

    // A factory save: the dialog stays open with every typed value, Save usable again.
    ProductionFactoryDialog* dialog = fill_dialog(window, "ORL-VN09", "Orlan Apparel Hue");
    ASSERT_NE(dialog, nullptr);
    dialog->entry("phone")->setText("0909");
    // Boxes of the import are already in the list, so the wait needs a new count.
    const std::size_t boxes = boxes_.size();
    dialog->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return boxes_.size() > boxes; }, 20000));
    EXPECT_TRUE(boxes_.back().second.startsWith(app_->t("production_factory_save_failed", {{"error", ""}})))
        << boxes_.back().second.toStdString();
    EXPECT_TRUE(boxes_.back().second.contains("Connection failed")) << boxes_.back().second.toStdString();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->saving());
    // If `saving()` or the disabled button stayed behind after the failure, the user could not try
    // again with the values still in the dialog.
    EXPECT_TRUE(dialog->save_button()->isEnabled());
    EXPECT_EQ(dialog->entry("factory_code")->text(), "ORL-VN09");
    EXPECT_EQ(dialog->entry("factory_name")->text(), "Orlan Apparel Hue");
    EXPECT_EQ(dialog->entry("phone")->text(), "0909");
    EXPECT_EQ(window->page()->row_count(), 3u);

    // Nothing of either reached the store.
    EXPECT_TRUE(store::list_production_overlays(db_path_, domain::production::production_overlay_rules()).empty());
    // Read from the database itself because the server is stopped. The setting may never have been
    // written, hence the empty array as default; searching the dumped text for the code works in
    // both cases.
    const Json factories = store::get_app_setting(db_path_, domain::production::PRODUCTION_FACTORY_RECORDS_SETTING, Json::array());
    EXPECT_EQ(factories.dump().find("ORL-VN09"), std::string::npos);
    dialog->close();
}

TEST_P(ProductionLists, TheReportOfThreeTickedOfTenShownHasThreeRows) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(show_orders(12));
    // The filter shows 10; three of them are ticked and two hidden ones too.
    page()->set_ticks({"rec-2", "rec-5", "rec-9", "rec-11", "rec-12"}, true);
    page()->bar()->search_entry()->setText("Fall 26");
    QTest::keyClick(page()->bar()->search_entry(), Qt::Key_Return);
    // Orders 11 and 12 are of the other season and hidden, so their two ticks must not reach the
    // report.
    ASSERT_EQ(page()->shown_count(), 10u);
    const fs::path target = dir_.path() / "report.xlsx";
    QString proposed;
    // Stands in for the save dialog: it notes the proposed name and returns the test's own path.
    production_->choose_save_file = [&](const QString&, const QString& name) {
        proposed = name;
        return QString::fromStdString(target.string());
    };
    QString done;
    // The closing box of the report does not go through `show_message`. The answer is arranged
    // before the click, and the text it puts in `done` is what ends the wait.
    test::answer_message_box(&done);
    production_->button("export_report")->click();
    EXPECT_FALSE(production_->button("export_report")->isEnabled());
    ASSERT_TRUE(test::wait_until([&] { return !done.isEmpty(); }, 20000));
    EXPECT_TRUE(production_->button("export_report")->isEnabled());
    EXPECT_TRUE(proposed.startsWith("production_report_")) << proposed.toStdString();
    docs::Workbook book = docs::read_xlsx(target);
    ASSERT_EQ(book.sheets.size(), 1u);
    const docs::Sheet& sheet = book.sheets[0];
    EXPECT_EQ(sheet.name, "Production");
    // One header row and three orders.
    EXPECT_EQ(sheet.last_row(), 4);
    EXPECT_EQ(sheet.find(1, 4)->text(), "Production Order");
    // A set, so the test does not fix the order of the rows.
    std::set<std::string> orders;
    for (int row = 2; row <= 4; ++row) orders.insert(sheet.find(row, 4)->text());
    EXPECT_EQ(orders, (std::set<std::string>{"PROD-2", "PROD-5", "PROD-9"}));
    // All three orders have 250, so it does not matter which one is in row 2.
    EXPECT_EQ(sheet.find(2, 21)->number(), 250);  // Order Qty as a number

    // Nothing shown: the warning, no file asked for.
    page()->bar()->search_entry()->setText("no such order");
    QTest::keyClick(page()->bar()->search_entry(), Qt::Key_Return);
    // Cleared so that a name found here afterwards could only come from a second call of the save
    // hook.
    proposed.clear();
    production_->button("export_report")->click();
    // Read right after the click without a wait: the check for shown rows happens before any work
    // is started.
    EXPECT_EQ(boxes_.back().second, app_->t("production_report_no_rows"));
    EXPECT_TRUE(proposed.isEmpty());
}

// The status line's sums follow deletes, edits and new orders as a count of
// every shown row does, also for rows the filter hides.
TEST_P(ProductionLists, TheStatusSumsEqualARecountAfterDeletesAndEdits) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(show_orders(12));
    production_->confirm_delete = [](const QString&) { return true; };
    page()->bar()->search_entry()->setText("Fall 26");
    QTest::keyClick(page()->bar()->search_entry(), Qt::Key_Return);
    ASSERT_EQ(page()->shown_count(), 10u);
    // Builds the status text afresh from each shown row, through the same domain function, for
    // comparison with the line the module keeps up to date through the changes.
    auto recount = [&] {
        std::vector<const Record*> shown;
        for (std::size_t p = 0; p < page()->shown_count(); ++p) shown.push_back(&page()->shown_row(p));
        return QString::fromStdString(domain::production::production_module_status_text(
            page()->shown_count(), page()->row_count(), page()->ticked_ids().size(), shown));
    };
    EXPECT_EQ(*production_->status_line(), recount());
    // Ten orders are shown and order 1 has no quantity: 9 x 250 = 2250. The space at the end keeps
    // a longer number from matching.
    EXPECT_TRUE(production_->status_line()->contains("Order Qty: 2250 ")) << production_->status_line()->toStdString();

    // Each step works on what the earlier ones left, so the order matters and `order_qty` is the
    // running total after it.
    struct Step {
        const char* what;
        std::function<void()> run;
        const char* order_qty;
    };
    // The totals: 2250 less 250 for order 3 gives 2000, the hidden order 11 changing nothing.
    // Order 5 going from 250 to 1000 and order 12 coming into view with 250 give 3000. The new
    // order adds 5. Deleting order 5 with its 1000 and order 7 with 250 leaves 1755.
    const std::vector<Step> steps = {
        {"a shown and a hidden order removed",
         [&] { production_->store().remove({"rec-3", "rec-11"}); }, "Order Qty: 2000 "},
        {"an order edited and one of another season moved into view",
         [&] {
             Record edited = listed_production_order(5);
             edited["order_qty"] = "1000";
             edited["ship_qty"] = "40";
             Record moved = listed_production_order(12);
             moved["season"] = "Fall 26";
             // Both in one call, so a single change note covers a row that stays in view and one
             // that enters it.
             production_->store().upsert({edited, moved});
         },
         "Order Qty: 3000 "},
        {"a new order",
         [&] {
             // Number 30 would get the other season by default and stay hidden.
             Record fresh = listed_production_order(30);
             fresh["season"] = "Fall 26";
             fresh["order_qty"] = "5";
             production_->store().upsert({fresh});
         },
         "Order Qty: 3005 "},
        {"two ticked orders deleted through the server",
         [&] {
             page()->set_ticks({"rec-5", "rec-7"}, true);
             production_->delete_selected_production_order();
             ASSERT_TRUE(test::wait_until([&] { return !production_->delete_running(); }, 20000));
             // No box may have come up; if one did, its text is printed as the reason.
             ASSERT_TRUE(boxes_.empty()) << boxes_[0].second.toStdString();
         },
         "Order Qty: 1755 "},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The ASSERTs in the last step return only from its lambda; this check carries the failure
        // to the test.
        ASSERT_NO_FATAL_FAILURE(step.run());
        // Lets the page take in the store's posted changes before the line is read.
        QApplication::processEvents();
        EXPECT_EQ(*production_->status_line(), recount());
        EXPECT_EQ(page()->status_label()->text(), recount());
        EXPECT_TRUE(production_->status_line()->contains(step.order_qty)) << production_->status_line()->toStdString();
    }
}

TEST_P(ProductionLists, FactoriesAreAddedFilteredTickedAndDeleted) {
    ASSERT_NO_FATAL_FAILURE(start());
    ProductionFactoryListWindow* window = open_factories();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->page()->row_count(), 3u);
    // Sorted by name: Orlan Apparel Dhaka, Orlan Apparel Vietnam, Orlan Garment Shenzhen.
    EXPECT_EQ(shown_codes(window), (std::vector<std::string>{"ORL-BD03", "ORL-VN01", "ORL-CN02"}));
    // A second opening raises the same window.
    EXPECT_EQ(production_->open_production_factory_list_window(), window);

    // Missing name: the dialog stays with its warning.
    ProductionFactoryDialog* dialog = fill_dialog(window, "orl-vn04", "");
    ASSERT_NE(dialog, nullptr);
    // The missing name is found before any request, so the warning is there as soon as `save()`
    // returns.
    dialog->save();
    EXPECT_EQ(boxes_.back().second, app_->t("production_factory_name_required"));
    EXPECT_TRUE(dialog->isVisible());
    dialog->entry("factory_name")->setText("Orlan Apparel Hue");
    // Becomes null when the dialog is destroyed, which is how a successful save ends. `dialog`
    // itself must not be used after that until it is set again.
    QPointer<ProductionFactoryDialog> watched(dialog);
    dialog->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return !watched; }, 20000));
    ASSERT_EQ(window->page()->row_count(), 4u);
    // The new factory becomes the selected row, and the side panel below shows its values.
    const Record* added = window->page()->selected_row();
    ASSERT_NE(added, nullptr);
    // Typed as "orl-vn04" and stored in capitals.
    EXPECT_EQ(record_text(*added, "factory_code"), "ORL-VN04");
    EXPECT_EQ(window->panel_text("factory_name"), "Orlan Apparel Hue");
    // An empty field is shown as a dash.
    EXPECT_EQ(window->panel_text("phone"), "-");
    EXPECT_EQ(app_->status_text(), app_->t("production_factory_saved", {{"code", "ORL-VN04"}}));

    // A code differing only in case is a duplicate.
    dialog = fill_dialog(window, "Orl-Vn04", "Again");
    dialog->save();
    // The message repeats the code as typed, not in capitals. This window already lists the code,
    // so the refusal comes without a wait.
    EXPECT_EQ(boxes_.back().second, app_->t("production_factory_code_exists", {{"code", "Orl-Vn04"}}));
    dialog->close();

    // Filter by code; ticks of hidden factories go.
    window->page()->set_ticks({record_text(*added, "factory_id")}, true);
    // Both VN codes match, and Hue comes before Vietnam because the sort is by name.
    window->page()->bar()->search_entry()->setText("VN0");
    QTest::keyClick(window->page()->bar()->search_entry(), Qt::Key_Return);
    EXPECT_EQ(shown_codes(window), (std::vector<std::string>{"ORL-VN04", "ORL-VN01"}));
    // Matches a name and no code, and hides the ticked ORL-VN04, whose tick must then be gone.
    window->page()->bar()->search_entry()->setText("Dhaka");
    QTest::keyClick(window->page()->bar()->search_entry(), Qt::Key_Return);
    EXPECT_EQ(shown_codes(window), (std::vector<std::string>{"ORL-BD03"}));
    EXPECT_TRUE(window->page()->ticked_ids().empty());
    EXPECT_EQ(window->page()->status_label()->text(), app_->t("production_factory_status_line",
                                                              {{"shown", 1}, {"total", 4}, {"checked", 0}}));
    window->page()->bar()->search_entry()->clear();
    QTest::keyClick(window->page()->bar()->search_entry(), Qt::Key_Return);

    // Tick three, whatever row is selected: the question names three, they go.
    std::vector<std::string> three;
    // The first three of four by name are Dhaka, Hue and Vietnam, which leaves Shenzhen.
    for (std::size_t p = 0; p < 3; ++p) three.push_back(record_text(window->page()->shown_row(p), "factory_id"));
    window->page()->set_ticks(three, true);
    window->button("delete")->click();
    ASSERT_FALSE(questions_.isEmpty());
    EXPECT_EQ(questions_.back(), app_->t("production_factory_delete_many", {{"count", 3}}));
    ASSERT_TRUE(test::wait_until([&] { return !window->busy(); }, 20000));
    EXPECT_EQ(window->page()->row_count(), 1u);
    EXPECT_EQ(window->page()->status_label()->text(), app_->t("production_factory_deleted", {{"count", 3}}));
    EXPECT_TRUE(window->page()->ticked_ids().empty());
}

TEST_P(ProductionLists, TwoUsersOneCodeAndADeleteOfAnEditedFactory) {
    ASSERT_NO_FATAL_FAILURE(start());
    ProductionFactoryListWindow* window = open_factories();
    ASSERT_NE(window, nullptr);
    const std::string b = seed_session("b@x.com", "admin");
    // B adds ORL-VN05 after this window read the list: the server refuses A's and the dialog stays.
    auto added = post("/api/production/factories/changes",
                      {{"op", "save"}, {"factory", {{"factory_code", "ORL-VN05"}, {"factory_name", "B's"}}}, {"base", nullptr}},
                      b);
    ASSERT_EQ(added->status, 200) << added->body;
    // This window's list does not have ORL-VN05 yet, so its own check lets the code pass and the
    // refusal comes from the server. That is why this test waits for the same message that the
    // duplicate check in the previous test gives at once.
    ProductionFactoryDialog* dialog = fill_dialog(window, "ORL-VN05", "A's");
    ASSERT_NE(dialog, nullptr);
    const std::size_t before = boxes_.size();
    dialog->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return boxes_.size() > before; }, 20000));
    EXPECT_EQ(boxes_.back().second, app_->t("production_factory_code_exists", {{"code", "ORL-VN05"}}));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->save_button()->isEnabled());
    dialog->close();

    // B edits a factory A has listed; A deletes it with another: nothing is deleted.
    window->refresh_production_factory_list_window();
    // The first load was counted when the window opened, so only a count above 1 shows that the
    // refresh has finished.
    ASSERT_TRUE(test::wait_until([&] { return window->loads_done() > 1 && !window->busy(); }, 20000));
    ASSERT_EQ(window->page()->row_count(), 4u);
    // A copy of what the window read; B sends it as the base that the edit started from.
    Record seen = window->page()->shown_row(0);
    Record edited = seen;
    edited["phone"] = "0909";
    ASSERT_EQ(post("/api/production/factories/changes", {{"op", "save"}, {"factory", edited}, {"base", seen}}, b)->status,
              200);
    // One edited and one untouched factory together: the refusal of the first must keep the second
    // as well.
    window->page()->set_ticks({record_text(seen, "factory_id"), record_text(window->page()->shown_row(1), "factory_id")},
                              true);
    const std::size_t boxes = boxes_.size();
    window->button("delete")->click();
    ASSERT_TRUE(test::wait_until([&] { return boxes_.size() > boxes; }, 20000));
    EXPECT_TRUE(boxes_.back().second.startsWith(app_->t("production_factory_delete_failed", {{"error", ""}})))
        << boxes_.back().second.toStdString();
    auto listed = client().Get("/api/production/factories", auth(b));
    // The server's own list is counted too, because the window alone could keep rows that are gone
    // from the store.
    EXPECT_EQ(Json::parse(listed->body)["items"].size(), 4u);
    EXPECT_EQ(window->page()->row_count(), 4u);
}

TEST_P(ProductionLists, TheFactoryWindowAndDialogInBothLanguages) {
    ASSERT_NO_FATAL_FAILURE(start());
    ProductionFactoryListWindow* window = open_factories();
    ASSERT_NE(window, nullptr);
    window->page()->select_id(record_text(window->page()->shown_row(1), "factory_id"));
    // Opens the dialog for the selected row, so the title checked below is that of an edit and not
    // of a new factory.
    window->edit_selected_production_factory_row();
    ProductionFactoryDialog* dialog = window->last_dialog();
    ASSERT_NE(dialog, nullptr);
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    for (const char* language : {"en", "vi"}) {
        app_->texts().set_current_language(language);
        // One call on the module has to reach the open factory window and its dialog too; their
        // titles are checked below.
        production_->translate();
        for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
            app_->main_window()->resize(size);
            // For 1240 x 760 this gives min(1200, 1120) = 1120 by min(700, 700) = 700.
            window->resize(std::min(size.width() - 40, 1120), std::min(size.height() - 60, 700));
            // A resize takes effect through the layouts, so they have to settle before positions
            // are checked or pictures taken.
            test::settle_layouts();
            auto faults = test::layout_faults(window->page()->toolbar());
            // The text after the check is evaluated only when it fails, so `front()` is not called
            // on an empty list.
            EXPECT_TRUE(faults.empty()) << language << ": " << faults.front();
            faults = test::layout_faults(dialog);
            EXPECT_TRUE(faults.empty()) << language << ": " << faults.front();
            EXPECT_EQ(window->windowTitle(), app_->t("production_factory_list_title"));
            EXPECT_EQ(dialog->windowTitle(), app_->t("production_factory_edit_title"));
            EXPECT_EQ(dialog->save_button()->text(), app_->t("save"));
            if (!shots.isEmpty()) {
                // For example "en_1240x760.png", so no picture overwrites another.
                const QString suffix = QStringLiteral("%1_%2x%3.png").arg(QLatin1String(language)).arg(size.width()).arg(size.height());
                window->grab().save(QDir(shots).filePath(QStringLiteral("factory_list_") + suffix));
                dialog->grab().save(QDir(shots).filePath(QStringLiteral("factory_dialog_") + suffix));
            }
        }
    }
    app_->texts().set_current_language("en");
    production_->translate();
}

// The TEST_P cases above have no parameter of their own; this supplies the stores they run
// against.
MORAVEL_STORE_TEST_SUITE(ProductionLists);
