// The quality tab and the booking window driven as a new user drives them,
// against a real moravel-server on loopback (SQLite and PostgreSQL): book
// three production orders (the row shows at once with its number and
// picture), edit its date; orders of two buyers; a factory read and a load
// that cannot reach the server; ticks that a filter hides; the layout at
// 1240x760 in both languages.
#include "core/timeutil.h"
#include "data/production/order_store.h"
#include "data/quality/inspection_source.h"
#include "data/techpack/tech_pack_store.h"
#include "gui/kit/edit_conflict_answer.h"
#include "gui/kit/layout_checks.h"
#include "gui/quality/booking_window.h"
#include "gui/production/production_module.h"
#include "gui/quality/qa_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/list_sort.h"
#include "store/connection.h"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <chrono>
#include <filesystem>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// The offset counts steps of 24 hours from now and the result is the local date as YYYY-MM-DD, the
// form the booking window's date fields take: 0 gives today, -1 yesterday, 3 a date that is surely
// not before today's booking date.
std::string qa_day(int offset) {
    return format_local_time(std::chrono::system_clock::now() + std::chrono::hours(24) * offset, "%Y-%m-%d");
}

// The PO and production order numbers are built from the id, so "p3" becomes PO-p3 and PROD-p3 and
// a message can be matched to its order. Quantities are text. image_path stays empty, so a picture
// can only come from the style's tech pack.
Record qa_order(const char* id, const char* style, const char* parent, const char* qty, const char* buyer = "Harbor") {
    return Record{{"record_id", id},
                  {"style", style},
                  {"parent", parent},
                  {"factory", "Orlan Apparel Vietnam"},
                  {"buyer", buyer},
                  {"po_number", std::string("PO-") + id},
                  {"production_order", std::string("PROD-") + id},
                  {"color", "Navy"},
                  {"season", "FW26"},
                  {"image_path", ""},
                  {"order_qty", qty}};
}

// A stored inspection with a single order line. Booking and inspection date are the same day, and
// the line holds style AB100 and 500 pieces whatever order is named. No status is given; the tests
// that edit one expect it to begin as "Booked".
Json qa_seeded(const char* id, const char* type, const char* booking, const char* order) {
    return Json{{"inspection_id", id},
                {"inspection_type", type},
                {"style_group", "AB100"},
                {"factory_code", "ORL-VN01"},
                {"factory_name", "Orlan Apparel Vietnam"},
                {"buyer", "Harbor"},
                {"booking_date", booking},
                {"inspection_date", booking},
                {"production_orders",
                 {{{"production_record_id", order}, {"style", "AB100"}, {"po_number", std::string("PO-") + order},
                   {"production_order", std::string("PROD-") + order}, {"inspection_qty", "500"}}}}};
}

}  // namespace

// Each test builds its own app on the base class's server and token. Inspections that the first
// load must show are created through ctx() before start(), while orders and tech packs are put
// straight into the client's stores. Changes made later through ctx() pass the client by, which is
// how the tests play a second user.
class QaTabScreens : public test::SignedInServerTest {
protected:
    void start(QSize size = QSize(1240, 760)) {
        // The process id in the name keeps test processes running side by side from writing or
        // deleting each other's picture.
        picture_ = fs::temp_directory_path() / ("qa_tab_" + std::to_string(::getpid()) + ".png");
        QImage image(120, 160, QImage::Format_RGB32);
        image.fill(QColor("#3366aa"));
        ASSERT_TRUE(image.save(QString::fromStdString(picture_.string())));
        app_ = test::start_signed_in_app(token_, module_, "admin", size, [this](MoravelApp& app) {
            // The production tab's orders and the tech packs, as their stores hold them.
            app.records<data::production::ProductionOrderStore>().replace(
                {qa_order("p1", "AB100", "Lead", "500"), qa_order("p2", "AB101", "", "300"),
                 qa_order("p3", "AB100", "Lead", "400"), qa_order("p4", "AB100", "Lead", "200", "Alder")});
            // Only AB100 has a picture. AB101 has neither picture nor order parent, just a
            // parent_summary naming AB100, so p2 joins the AB100 group only if the booking looks
            // into the tech packs.
            app.records<data::techpack::TechPackStore>().replace(
                {Record{{"style_code", "AB100"}, {"image_path", picture_.string()}},
                 Record{{"style_code", "AB101"}, {"parent_summary", "AB100"}}});
        });
        // Tests count rows right after start(), so the first load has to be in before it returns.
        ASSERT_TRUE(test::wait_for_module_load(*app_, "qa", 20000));
        // Messages go into a list in place of a dialog, so a test can count and compare them
        // without anything waiting for a click. Only the text is kept; the title and the flag are
        // dropped.
        module_->show_message = [this](QWidget*, const QString&, const QString& text, bool) {
            messages_.push_back(text.toStdString());
        };
    }
    // The base class shuts down first and the picture goes after it. The error_code form of remove
    // does not throw, which matters for a test that never called start() and so has an empty path.
    void TearDown() override {
        test::SignedInServerTest::TearDown();
        std::error_code ignored;
        fs::remove(picture_, ignored);
    }
    ListPage* page() { return module_->page(); }
    // Null while no booking window is open, which the tests use as the sign that a save or a close
    // went through. Ask again after events have run instead of keeping the pointer.
    BookingWindow* window() { return module_->last_booking_window(); }
    // Types into a progress cell through its editor, as the user does, and presses Enter.
    void type_cell(int row, const char* field, const QString& text) {
        // The column is looked up by its key, so the tests do not depend on the column order. An
        // unknown key gives a column past the end, no editor opens, and the assertion below names
        // the field.
        const auto& keys = QaProgressModel::column_keys();
        const int column = int(std::find(keys.begin(), keys.end(), field) - keys.begin());
        QTableView* table = window()->progress_table();
        const QModelIndex index = table->model()->index(row, column);
        table->edit(index);
        QLineEdit* editor = nullptr;
        // An editor that was closed can remain a child of the table until Qt deletes it later, so
        // only the visible one is the cell being edited now.
        for (auto* open : table->findChildren<QLineEdit*>(QStringLiteral("qa_progress_editor")))
            if (open->isVisible()) editor = open;
        ASSERT_TRUE(editor) << field;
        editor->setText(text);
        // Qt's delegate queues the commit when Return is pressed. Without the event pass after it,
        // the model would still hold the old value when the test reads the cell.
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
    }
    // Reads the model's display text, so computed cells such as the percentages are checked as the
    // user sees them, without opening an editor.
    QString cell(int row, const char* field) {
        const auto& keys = QaProgressModel::column_keys();
        const int column = int(std::find(keys.begin(), keys.end(), field) - keys.begin());
        return window()->progress()->index(row, column).data().toString();
    }
    // Points the client at a loopback port where no server is expected, so requests fail quickly
    // as refused connections. The test server itself keeps running and rows already loaded are
    // untouched. It needs a started app, so call it after start().
    void refuse_server() {
        app_->data().set_server_settings(test::server_settings_for("http://127.0.0.1:1"));
    }
    // Does nothing unless the environment variable names a folder. PostgreSQL runs are skipped
    // too, so one set of pictures is written under these names.
    void save_shot(const std::string& name, QWidget* widget) {
        const QString shots = qEnvironmentVariable("MORAVEL_QA_SHOTS");
        if (shots.isEmpty() || store::using_postgres()) return;
        // Each size on a screen of its own size.
        if (app_->main_window()->screen()->size() != app_->main_window()->size()) return;
        // Pending layout and paint events are handled first, or the picture could show the state
        // before the last change.
        QCoreApplication::processEvents();
        widget->grab().save(shots + "/" + QString::fromStdString(name) + ".png");
    }

    // Set when the app is built. page() and window() go through it, so neither may be used before
    // that.
    QaModule* module_ = nullptr;
    // Grows over the whole test; clear it before an action whose own messages are to be counted.
    std::vector<std::string> messages_;
    fs::path picture_;
};

// One long walk in which every stage builds on the one before: the quantities typed early are the
// ones saved, listed, read back from the store and shown again in the edit.
TEST_P(QaTabScreens, BookThreeOrdersTheRowShowsAtOnceThenEditItsDate) {
    start();
    EXPECT_EQ(page()->shown_count(), 0u);
    EXPECT_EQ(page()->empty_label()->text(), "No inspections booked yet.");
    EXPECT_EQ(page()->status_label()->text(), "QA: 0/0 | Checked: 0");

    // p2's parent is empty: the tech-pack records give it, so the three make one style group.
    module_->open_booking_for_orders({"p1", "p2", "p3"});
    // The window opens only after a factory read has been answered, so it has to be waited for. If
    // it never comes, the first collected message is printed as the likely reason.
    ASSERT_TRUE(test::wait_until([&] { return window() != nullptr; }, 15000)) << (messages_.empty() ? "" : messages_[0]);
    EXPECT_FALSE(window()->edit_mode());
    EXPECT_EQ(window()->windowTitle(), "Booking inspection");
    // Lines stand in the order the ids were passed: row 0 is p1, row 1 is p2 and row 2 is p3. The
    // row numbers below rely on it.
    ASSERT_EQ(window()->progress()->rowCount(), 3);
    EXPECT_EQ(cell(1, "inspection_qty"), "300") << "the order quantity to start with";
    EXPECT_EQ(cell(1, "sewing_qty"), "");
    EXPECT_EQ(window()->field("style_group")->text(), "AB100");
    EXPECT_EQ(window()->chooser("factory_name")->currentText(), "Orlan Apparel Vietnam");
    const std::string today = qa_day(0);
    // The report number joins style group, factory code and today's date without dashes:
    // 2026-01-05 would give AB100-ORL-VN01-20260105. The orders carry only the factory's name, so
    // the code has to come from the factory read.
    const std::string base = "AB100-ORL-VN01-" + today.substr(0, 4) + today.substr(5, 2) + today.substr(8, 2);
    EXPECT_EQ(window()->field("report_number")->text().toStdString(), base);
    // 500 + 300 + 400 pieces, shown with a thousands separator.
    EXPECT_EQ(window()->total_label()->text(), "1,200");

    // Progress follows the typed cells; the plan follows the lot.
    window()->level_chooser()->setCurrentText("General II");
    // The lot of 1,200 is the largest that still gets letter J at this level. The test starts on
    // that edge so that a single extra piece must change the plan.
    EXPECT_EQ(window()->plan_value("code_letter")->text(), "J");
    EXPECT_EQ(window()->plan_value("sample_size")->text(), "80");
    // 250 of p1's 500 pieces gives 50 percent; typing the quantity fills in the percentage.
    type_cell(0, "sewing_qty", "250");
    EXPECT_EQ(cell(0, "sewing_percent"), "50");
    // One piece more on p3 makes 500 + 300 + 401 = 1,201, which crosses the edge and turns the
    // letter to K.
    type_cell(2, "inspection_qty", "401");
    EXPECT_EQ(window()->total_label()->text(), "1,201");
    EXPECT_EQ(window()->plan_value("code_letter")->text(), "K");
    // The other direction: a typed percentage sets the quantity. 150 is cut to 100, and 100
    // percent of p2's 300 pieces is 300.
    type_cell(1, "packing_percent", "150");
    EXPECT_EQ(cell(1, "packing_percent"), "100");
    EXPECT_EQ(cell(1, "packing_qty"), "300");

    // Refusals leave the window as it is.
    struct Refusal {
        // The entry to spoil, the text to put there, and the message expected when saving is
        // tried.
        const char* field;
        std::string text;
        const char* message;
    } refusals[] = {
        {"inspection_date", qa_day(-1), "Inspection date cannot be before booking date."},
        {"booking_date", "soon", "Please use YYYY-MM-DD for booking and inspection dates."},
    };
    // One entry is spoiled at a time and put back afterwards, so each message can only come from
    // its own case and the window is valid again for the real save.
    for (const auto& refusal : refusals) {
        QLineEdit* entry = window()->field(refusal.field);
        const QString kept = entry->text();
        entry->setText(QString::fromStdString(refusal.text));
        messages_.clear();
        window()->create_button()->click();
        // Checked straight after the click with no wait: these refusals are given before anything
        // goes to the server. The button must stay enabled so the user can correct the entry and
        // try again.
        ASSERT_EQ(messages_.size(), 1u) << refusal.field;
        EXPECT_EQ(messages_[0], refusal.message);
        EXPECT_TRUE(window()->create_button()->isEnabled());
        entry->setText(kept);
    }
    type_cell(2, "inspection_qty", "1.200");  // a thousands dot reads as 1.2 pieces
    messages_.clear();
    window()->create_button()->click();
    ASSERT_EQ(messages_.size(), 1u);
    // "PO" appears twice because the message adds its own word before the order's number, which is
    // PO-p3 here. Row 2 is p3, so this also shows that the right line is named.
    EXPECT_EQ(messages_[0], "Inspection Qty must be a whole number of pieces: 1.2 for PO PO-p3.");
    // Back to 401, as the saved total of 1,201 and letter K are checked below.
    type_cell(2, "inspection_qty", "401");

    {
        // The block limits the watch to the save, from the click until the window is closed and
        // the row is listed.
        test::StallWatch watch("booking an inspection");
        window()->create_button()->click();
        // Read before any events run, so this is the state while the request is still under way. A
        // second click now must not book a second inspection.
        EXPECT_FALSE(window()->create_button()->isEnabled()) << "one save at a time";
        EXPECT_EQ(window()->status_label()->text(), "Saving...");
        ASSERT_TRUE(test::wait_until([&] { return window() == nullptr && page()->shown_count() == 1; }, 15000));
    }
    const Record& row = page()->shown_row(0);
    EXPECT_EQ(row["report_number"], base);
    EXPECT_EQ(row["total_qty"], "1,201");
    EXPECT_EQ(row["code_letter"], "K");
    EXPECT_EQ(row["season"], "FW26");
    EXPECT_EQ(page()->message_label()->text().toStdString(), "Created inspection: " + base);
    EXPECT_EQ(page()->status_label()->text(), "QA: 1/1 | Checked: 0");
    // The picture arrives separately from the row, so it gets a wait of its own.
    ASSERT_TRUE(test::wait_until([&] { return module_->thumbnails_shown() == 1; }, 15000)) << "the lead style's picture";
    const std::string id = row["inspection_id"];
    // Read back from the store, not from the list, to prove that the values were saved. The orders
    // have no image_path, so the stored one shows that the tech pack's picture was taken over.
    auto stored = data::quality::load_qa_inspection_from_source(ctx(), id);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["image_path"], picture_.string());
    EXPECT_EQ((*stored)["production_orders"][0]["sewing_percent"], "50");

    // A double click on the Booked row opens its edit; a new date is saved.
    DataTable* table = page()->table();
    // The signal is emitted by hand in place of a mouse double click; the edit then opens after a
    // wait, as the booking did.
    emit table->doubleClicked(table->model()->index(0, 3));
    ASSERT_TRUE(test::wait_until([&] { return window() != nullptr; }, 15000));
    EXPECT_TRUE(window()->edit_mode());
    EXPECT_EQ(window()->windowTitle(), "Edit inspection");
    EXPECT_EQ(window()->field("report_number")->text().toStdString(), base);
    EXPECT_EQ(cell(0, "sewing_qty"), "250") << "an edit shows the stored line values";
    QStringList statuses;
    for (int i = 0; i < window()->chooser("status")->count(); ++i) statuses << window()->chooser("status")->itemText(i);
    EXPECT_EQ(statuses, (QStringList{"Booked", "Confirmed", "Cancelled"}));
    // Three days ahead, because a date before today's booking date would be refused.
    const std::string later = qa_day(3);
    window()->field("inspection_date")->setText(QString::fromStdString(later));
    window()->create_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return window() == nullptr; }, 15000)) << (messages_.empty() ? "" : messages_.back());
    // The window closing and the list showing the new date are waited for one after the other, as
    // the row may change a moment later.
    ASSERT_TRUE(test::wait_until([&] { return page()->shown_row(0)["inspection_date"] == later; }, 15000));
    EXPECT_EQ(page()->message_label()->text().toStdString(), "Updated inspection: " + base);
    EXPECT_EQ((*data::quality::load_qa_inspection_from_source(ctx(), id))["inspection_date"], later);
    // Still one row: the edit changed the inspection and did not add another.
    EXPECT_EQ(page()->shown_count(), 1u);
}

// The app is built by hand here because start() sets up the quality module alone. It follows that
// the message collector has to be set in this test as well and that no picture file exists.
TEST_P(QaTabScreens, TheProductionListsBookingButtonBooksItsTickedOrders) {
    // Both pages, as the program has them: the production list's button reaches the booking.
    ProductionModule* production = nullptr;
    AppStart start;
    start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                          {"session_token", token_}};
    // made_module fills in the two pointers, which the test uses later to reach each module's
    // page.
    start.modules = {test::made_module(production), test::made_module(module_)};
    app_ = std::make_unique<MoravelApp>(std::move(start));
    app_->main_window()->resize(1240, 760);
    app_->main_window()->show();
    app_->switch_module("production");
    // The orders as the production store holds them once its own (empty) build landed.
    ASSERT_TRUE(test::wait_for_module_load(*app_, "production", 20000));
    // Put in any earlier, these orders would be replaced by the empty result of the production
    // load. p4 belongs to Alder, the others to Harbor.
    app_->records<data::production::ProductionOrderStore>().replace(
        {qa_order("p1", "AB100", "Lead", "500"), qa_order("p3", "AB100", "Lead", "400"),
         qa_order("p4", "AB100", "Lead", "200", "Alder")});
    ASSERT_TRUE(test::wait_until([&] { return production->page() && production->page()->shown_count() == 3u; }, 20000));
    module_->show_message = [this](QWidget*, const QString&, const QString& text, bool) {
        messages_.push_back(text.toStdString());
    };
    // Found by its object name, not its text, so the label can be checked on its own.
    auto* button = production->page()->findChild<QPushButton*>(QStringLiteral("production_booking_inspection_button"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), "Booking inspection");
    EXPECT_TRUE(button->isEnabled());
    production->page()->set_ticked("p1", true);
    production->page()->set_ticked("p3", true);
    button->click();
    ASSERT_TRUE(test::wait_until([&] { return window() != nullptr; }, 15000)) << (messages_.empty() ? "" : messages_[0]);
    ASSERT_EQ(window()->progress()->rowCount(), 2);
    // 500 + 400 pieces: only the two ticked orders are booked, and p4's 200 are left out.
    EXPECT_EQ(window()->total_label()->text(), "900");
    window()->close();
    // Orders of two buyers: the warning, no window.
    production->page()->set_ticked("p4", true);
    button->click();
    // Exactly one message in total also shows that the first booking gave none. No wait is needed,
    // as the buyers are compared before the factory read.
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("different buyers"), std::string::npos) << messages_[0];
}

// p1 is Harbor's and p4 is Alder's, yet the message names Alder first: the buyers are listed by
// name, not in the order of the selection.
TEST_P(QaTabScreens, OrdersOfTwoBuyersGiveTheWarningAndNoWindow) {
    start();
    module_->open_booking_for_orders({"p1", "p4"});
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "The selected Production Orders belong to different buyers: Alder, Harbor.");
    EXPECT_EQ(module_->factory_reads_running(), 0) << "no factory read";
    EXPECT_EQ(window(), nullptr);
}

TEST_P(QaTabScreens, AFailedFactoryReadGivesItsMessageAndNoWindow) {
    start();
    // Only after start(), so the list loads normally and the factory read is what fails.
    refuse_server();
    module_->open_booking_for_orders({"p1", "p3"});
    ASSERT_TRUE(test::wait_until([&] { return !messages_.empty(); }, 20000));
    EXPECT_NE(messages_[0].find("Connection failed"), std::string::npos) << messages_[0];
    // One more event pass gives a window that was wrongly queued the chance to appear before the
    // check.
    QCoreApplication::processEvents();
    EXPECT_EQ(window(), nullptr);
}

TEST_P(QaTabScreens, AnUnreachableServerKeepsTheRowsAndTheStatusLineSaysWhy) {
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("a1", "Final", "2026-01-05", "p1"));
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("a2", "Inline", "2026-01-04", "p3"));
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("a3", "Inline", "2026-02-01", "p4"));
    start();
    ASSERT_EQ(page()->shown_count(), 3u);
    refuse_server();
    app_->refresh_current_module();
    // Waits for the load to be marked as failed. Checking the rows before that would prove
    // nothing, since they would not have been touched yet.
    ASSERT_TRUE(test::wait_until([&] { return app_->module_data_failed("qa"); }, 20000));
    EXPECT_NE(page()->message_label()->text().indexOf("Connection failed"), -1) << page()->message_label()->text().toStdString();
    EXPECT_EQ(page()->shown_count(), 3u) << "the rows stay";
    EXPECT_EQ(page()->status_label()->text(), "QA: 3/3 | Checked: 0");
}

// Filtering drops the ticks of hidden rows for good, so an action on ticked rows cannot reach one
// the user no longer sees. Sorting by heading is checked on the same three rows.
TEST_P(QaTabScreens, TicksOfRowsAFilterHidesAreDropped) {
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("a1", "Final", "2026-01-05", "p1"));
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("a2", "Inline", "2026-01-04", "p3"));
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("a3", "Inline", "2026-02-01", "p4"));
    start();
    ASSERT_EQ(page()->shown_count(), 3u);
    // Newest update first.
    EXPECT_EQ(page()->bar()->sort(), (ListSort{"updated_at", "desc"}));
    for (const char* id : {"a1", "a2", "a3"}) page()->set_ticked(id, true);
    EXPECT_EQ(page()->status_label()->text(), "QA: 3/3 | Checked: 3");
    FilterSortBar* bar = page()->bar();
    OptionChooser* fields = bar->field_chooser();
    const int booking = fields->findText("Booking Date");
    ASSERT_GE(booking, 0);
    fields->setCurrentIndex(booking);
    // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so the
    // signal is sent by hand.
    emit fields->activated(booking);  // as the user picks it
    // The booking dates are 5 January, 4 January and 1 February, so 5 to 31 January leaves only
    // a1. The first day counts as inside the range, and both ways of writing a date are accepted.
    bar->from_entry()->setText("5-Jan-2026");
    bar->to_entry()->setText("2026-01-31");
    bar->commit();
    ASSERT_EQ(page()->shown_count(), 1u);
    EXPECT_EQ(page()->shown_row(0)["inspection_id"], "a1");
    EXPECT_EQ(page()->status_label()->text(), "QA: 1/3 | Checked: 1");
    bar->clear_filters();
    EXPECT_EQ(page()->shown_count(), 3u);
    // All three rows are back but a2 and a3 stay unticked: removing the filter does not restore
    // ticks.
    EXPECT_EQ(page()->ticked_ids(), std::vector<std::string>{"a1"});

    // Heading clicks: the sort column flips its order, another column keeps the order in force.
    struct Click {
        // The clicks form one sequence, each starting from the sort the last one left. From
        // updated_at desc, status keeps desc, a second click flips it to asc, buyer and updated_at
        // keep asc, and the last click flips to desc. Reordering the entries changes the expected
        // results.
        const char* column;
        ListSort sort;
    } clicks[] = {{"status", {"status", "desc"}}, {"status", {"status", "asc"}}, {"buyer", {"buyer", "asc"}},
                  {"updated_at", {"updated_at", "asc"}}, {"updated_at", {"updated_at", "desc"}}};
    for (const auto& click : clicks) {
        emit page()->table()->heading_clicked(QString::fromLatin1(click.column));
        EXPECT_EQ(bar->sort(), click.sort) << click.column;
        EXPECT_EQ(bar->sort_key_chooser()->internal_key(), click.sort.key) << "the chooser shows it";
    }
    // A click on the tick heading ticks every shown row, a second unticks them.
    page()->clear_ticks();
    emit page()->table()->heading_clicked(TICK_COLUMN);
    EXPECT_EQ(page()->ticked_ids().size(), 3u);
    emit page()->table()->heading_clicked(TICK_COLUMN);
    EXPECT_TRUE(page()->ticked_ids().empty());
}

// Three rounds on one inspection, each starting from what the last one stored: changes to
// different fields, changes to the same field, then a save after the inspection was started.
TEST_P(QaTabScreens, AnEditKeepsAnotherClientsChangeNamesAClashAndMeetsTheLock) {
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("a1", "Final", "2026-01-05", "p1"));
    start();
    ASSERT_EQ(page()->shown_count(), 1u);
    // Opens the edit from the client's own copy of the record and returns whether the window came
    // up, so the caller can assert on it.
    auto edit_window = [&] {
        module_->open_booking_edit(*module_->store().snapshot()->find("a1"));
        return test::wait_until([&] { return window() != nullptr; }, 15000);
    };
    // Writes as another client would, directly through ctx(). An edit carries the value it expects
    // to find as well as the new one, so "from" must match what is stored at that moment.
    auto other_sets = [&](const char* field, const char* from, const char* to) {
        RecordEdits edits;
        edits.cells.push_back({Json::array({field}), from, to, field});
        data::quality::edit_qa_inspection_booking_in_source(ctx(), "a1", edits);
    };
    auto stored = [&] { return *data::quality::load_qa_inspection_from_source(ctx(), "a1"); };

    // A changes the inspection date while B confirms: both stay.
    ASSERT_TRUE(edit_window());
    // Must come after the window has opened, so that the window still holds the old status when it
    // saves. The save may send only the date, or "Confirmed" would be lost.
    other_sets("status", "Booked", "Confirmed");
    window()->field("inspection_date")->setText("2026-01-08");
    window()->create_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return window() == nullptr; }, 15000)) << (messages_.empty() ? "" : messages_.back());
    EXPECT_EQ(stored()["inspection_date"], "2026-01-08");
    EXPECT_EQ(stored()["status"], "Confirmed");
    ASSERT_TRUE(test::wait_until([&] { return page()->shown_row(0)["status"] == "Confirmed"; }, 15000))
        << "the answer shows both";

    // Both change the date: the clash names it, nothing is stored, the input stays until Reload.
    ASSERT_TRUE(edit_window());
    // The window was opened on 2026-01-08. The other client stores the 9th and the window asks for
    // the 10th, so the value this save started from is no longer the stored one.
    other_sets("inspection_date", "2026-01-08", "2026-01-09");
    window()->field("inspection_date")->setText("2026-01-10");
    window()->create_button()->click();
    // The answer given is Reload: the typed 10th is discarded and the stored 9th takes its place.
    // The window stays open for another try.
    const QStringList named = test::answer_edit_conflict(window(), true);
    EXPECT_EQ(named, QStringList{"Inspection Date"});
    ASSERT_TRUE(window());
    EXPECT_EQ(stored()["inspection_date"], "2026-01-09");
    EXPECT_EQ(window()->field("inspection_date")->text(), "2026-01-09") << "Reload shows the stored date";
    EXPECT_TRUE(window()->create_button()->isEnabled());

    // The inspection starts elsewhere: the edit is refused and nothing is written.
    data::quality::start_qa_inspection_in_source(ctx(), "a1");
    window()->field("inspection_date")->setText("2026-01-11");
    messages_.clear();
    window()->create_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return !messages_.empty(); }, 15000));
    EXPECT_EQ(messages_[0], "Booking information is locked after the inspection starts.");
    EXPECT_TRUE(window() != nullptr) << "the window keeps its input";
    EXPECT_EQ(window()->field("inspection_date")->text(), "2026-01-11");
    EXPECT_EQ(stored()["inspection_date"], "2026-01-09");
}

TEST_P(QaTabScreens, ASaveThatLandsAfterItsWindowClosedSaysSoAndKeepsTicksAndSelection) {
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("a1", "Inline", "2026-01-05", "p4"));
    start();
    ASSERT_EQ(page()->shown_count(), 1u);
    // A tick and a selection are set first, to show that adding the new row does not reset the
    // list.
    page()->set_ticked("a1", true);
    ASSERT_TRUE(page()->select_id("a1"));
    module_->open_booking_for_orders({"p1", "p3"});
    ASSERT_TRUE(test::wait_until([&] { return window() != nullptr; }, 15000));
    window()->create_button()->click();
    // Closed with the request still under way. The save is not cancelled, and its result must
    // reach the page without using the closed window.
    window()->close();  // before the server answers
    QCoreApplication::processEvents();
    EXPECT_EQ(window(), nullptr);
    ASSERT_TRUE(test::wait_until([&] { return page()->shown_count() == 2; }, 15000));
    // The first 20 characters are exactly "Created inspection: "; the report number after them
    // contains today's date.
    EXPECT_EQ(page()->message_label()->text().left(20), "Created inspection: ");
    EXPECT_EQ(page()->ticked_ids(), std::vector<std::string>{"a1"}) << "the saved row went in by itself";
    EXPECT_EQ(page()->selected_id(), "a1");
    EXPECT_EQ(page()->status_label()->text(), "QA: 2/2 | Checked: 1");
}

TEST_P(QaTabScreens, ADoubleClickOpensTheEditOrTheReportByStatus) {
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("booked", "Final", "2026-01-05", "p1"));
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("done", "Inline", "2026-01-04", "p3"));
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("dropped", "Inline", "2026-01-03", "p4"));
    // "done" is started and then given a passing report, "dropped" is cancelled without being
    // started, and "booked" is left as created. All of it is stored before start(), so the first
    // load shows the final statuses.
    data::quality::start_qa_inspection_in_source(ctx(), "done");
    data::quality::save_qa_inspection_report_in_source(ctx(), "done", Json{{"defects", Json::array()}}, "Pass",
                                                       std::nullopt, true);
    RecordEdits cancel;
    cancel.cells.push_back({Json::array({"status"}), "Booked", "Cancelled", "Status"});
    data::quality::edit_qa_inspection_booking_in_source(ctx(), "dropped", cancel);
    start();
    std::vector<std::string> reports;
    // Records the id in place of opening a report. The list is not cleared between the cases.
    module_->open_report = [&](const Record& inspection) { reports.push_back(inspection["inspection_id"]); };
    // Finds the row by id, because the list is sorted by last update and row numbers would depend
    // on how the inspections were prepared.
    auto double_click = [&](const char* id) {
        messages_.clear();
        std::size_t at = 0;
        while (at < page()->shown_count() && page()->shown_row(at)["inspection_id"] != id) ++at;
        EXPECT_LT(at, page()->shown_count()) << id;
        emit page()->table()->doubleClicked(page()->table()->model()->index(int(at), 3));
        QCoreApplication::processEvents();
    };
    // reports holds all ids recorded so far, so {"done"} in the second and third case means no
    // further report was opened. "booked" has to come last: its edit window stays open, and the
    // other two check that there is none.
    struct Case {
        const char* id;
        bool edit_window;
        std::vector<std::string> reports;
        const char* message;
    } cases[] = {
        {"done", false, {"done"}, ""},  // started: its report
        {"dropped", false, {"done"}, "Booking information is locked after the inspection starts."},
        {"booked", true, {"done"}, ""},
    };
    for (const auto& c : cases) {
        double_click(c.id);
        if (c.edit_window) {
            ASSERT_TRUE(test::wait_until([&] { return window() != nullptr; }, 15000)) << c.id;
            EXPECT_TRUE(window()->edit_mode());
        } else {
            QCoreApplication::processEvents();
            EXPECT_EQ(window(), nullptr) << c.id;
        }
        EXPECT_EQ(reports, c.reports) << c.id;
        EXPECT_EQ(messages_.empty() ? std::string() : messages_[0], c.message) << c.id;
    }
}

TEST_P(QaTabScreens, FitsAt1240x760InBothLanguages) {
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("a1", "Final", "2026-01-05", "p1"));
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("a2", "Inline", "2026-01-04", "p3"));
    data::quality::create_qa_inspection_in_source(ctx(), qa_seeded("a3", "Inline", "2026-02-01", "p2"));
    // Both sizes run in one test on the same stored inspections, with a fresh app for each.
    for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
        start(size);
        const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
        for (const char* language : {"en", "vi"}) {
            app_->texts().set_current_language(language);
            // The window's texts are replaced and the layouts settled before measuring, since a
            // longer translation can push a label or button out of its place.
            app_->main_window()->update_translations();
            test::settle_layouts();
            for (QWidget* area : {page()->toolbar(), static_cast<QWidget*>(page()->bar())}) {
                // Reading front() is fine with an empty list, because GoogleTest evaluates the
                // streamed part only when the check fails.
                auto faults = test::layout_faults(area);
                EXPECT_TRUE(faults.empty()) << language << " " << at << ": " << faults.front();
            }
            save_shot(std::string("qa_tab_") + language + "_" + at, app_->main_window());
            page()->bar()->show_search("no such inspection");
            page()->refresh();
            EXPECT_EQ(page()->shown_count(), 0u);
            EXPECT_TRUE(page()->empty_label()->isVisible());
            // Compared with the app's own text for the key, so the same check holds in both
            // languages.
            EXPECT_EQ(page()->empty_label()->text(), app_->t("qa_list_no_match"));
            save_shot(std::string("qa_tab_no_match_") + language + "_" + at, app_->main_window());
            // Also removes the search text, so the next language starts with the full list again.
            page()->bar()->clear_filters();
            module_->open_booking_for_orders({"p1", "p2", "p3"});
            ASSERT_TRUE(test::wait_until([&] { return window() != nullptr; }, 15000));
            BookingWindow* booking = window();
            test::settle_layouts();
            const QRect area = booking->screen()->availableGeometry();
            EXPECT_TRUE(area.contains(booking->frameGeometry()) || booking->width() <= area.width())
                << language << " " << at;
            EXPECT_TRUE(booking->actions()->isVisible());
            // The band's bottom edge is measured inside the window, so a window too low for its
            // content would fail here even though the buttons count as visible.
            EXPECT_LE(booking->actions()->geometry().bottom(), booking->height()) << "the action band stays in view";
            auto faults = test::layout_faults(booking->actions());
            EXPECT_TRUE(faults.empty()) << language << ": " << faults.front();
            save_shot(std::string("qa_booking_progress_") + language + "_" + at, booking);
            booking->tabs()->setCurrentIndex(1);
            save_shot(std::string("qa_booking_aql_") + language + "_" + at, booking);
            // Closed and processed before the next language, or the wait for a window would at
            // once find this one, still laid out with the old texts.
            booking->close();
            QCoreApplication::processEvents();
        }
        // The app goes before the next start() builds another. module_ must not be used from here
        // until start() has set it again.
        app_.reset();
        QCoreApplication::processEvents();
    }
}

// Creates the runs of the parameterized tests above for the stores; without it GoogleTest would
// have no parameters to run them with.
MORAVEL_STORE_TEST_SUITE(QaTabScreens);
