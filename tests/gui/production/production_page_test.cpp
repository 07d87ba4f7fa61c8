// The Production page with the real widgets against the real moravel-server
// (SQLite and PostgreSQL): a purchase order imported on the PO page shows its
// production orders with their tech-pack pictures; a status saved there shows
// at once; filters, sort and ticks by record id; a delete of an order another
// user changed meanwhile is refused and names it; an unreachable server keeps
// the rows and says so; the layout at 1240x760 in English and Vietnamese.
#include "core/record_edits.h"
#include "data/orders/order_store.h"
#include "data/production/order_store.h"
#include "data/tech_pack_source.h"
#include "data/techpack/tech_pack_store.h"
#include "gui/kit/layout_checks.h"
#include "gui/orders/po_module.h"
#include "gui/production/production_module.h"
#include "gui/production/production_test_steps.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/list_page.h"
#include "readers/po_parser_fixture.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <httplib.h>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

// Drives the purchase order page and the Production page inside one running app, with a test
// server behind them, and checks what the user would see. A test calls start() first, since it
// makes the app and both modules; import_order() then gives the Production page its two rows. Tech
// packs and another client's edits are written through ctx(), past the app, so the pages must
// learn of them by a load or an upsert. Loads, saves and deletes end later than the call that
// began them, so the tests poll with wait_until before they check. Messages and delete questions
// land in boxes_ and questions_ instead of on the screen.
class ProductionPage : public test::SignedInServerTest {
protected:
    // An ASSERT in a helper leaves only the helper, so callers wrap start() in
    // ASSERT_NO_FATAL_FAILURE; otherwise a test would go on with a page that never loaded. The
    // role matters for Delete: the default admin may use it, "user" may not.
    void start(QSize size, const std::string& role = "admin") {
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", role},
                              {"session_token", token_}};
        // Nothing else in the class sets orders_ and production_, so they are null until this line
        // has run. The modules themselves move into the app, and both pointers are of use only
        // while app_ lives.
        start.modules = {test::made_module(orders_), test::made_module(production_)};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(size);
        app_->main_window()->show();
        app_->switch_module("purchase_order");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "purchase_order", 20000));
        app_->switch_module("production");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "production", 20000));
        // A real message box would wait for a click and hold up the test. The hook is set after
        // both loads, so boxes_ holds only what is said from here on.
        production_->show_message = [this](const QString& title, const QString& text, bool) {
            boxes_.emplace_back(title, text);
        };
        // Answers yes each time, so a delete runs straight on. The stored question lets a test
        // prove the opposite too: an empty questions_ means the page never got as far as asking.
        production_->confirm_delete = [this](const QString& question) {
            questions_ << question;
            return true;
        };
    }

    // The default order of the fixture: PO 4500012345 with styles MS-2024-01 and MS-2024-02.
    void import_order() {
        // Returns once the import summary has appeared, which says nothing yet about the
        // Production page. Callers therefore wait for row_count() to reach 2 themselves.
        ASSERT_NO_FATAL_FAILURE(test::import_production_po(*orders_, dir_.path() / "in" / "order.pdf", test::PoFixture{}));
    }

    // Waits out the loads that follow an import. Without it a late load could replace rows while a
    // test copies one, ticks it or stops the server.
    void settle() { ASSERT_NO_FATAL_FAILURE(test::settle_production(*app_, *orders_)); }

    // The damaged file starts with the PNG signature and goes on with plain text, so it looks like
    // a PNG by its first bytes but cannot be decoded. The stream is a temporary and closes at the
    // end of its statement, so the file is complete when the path is returned.
    fs::path picture(const std::string& name, bool damaged = false) {
        const fs::path path = dir_.path() / "pictures" / name;
        fs::create_directories(path.parent_path());
        if (damaged) {
            std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\n not a picture";
        } else {
            QImage image(300, 200, QImage::Format_RGB32);
            image.fill(QColor(QStringLiteral("#3a6ea5")));
            image.save(QString::fromStdString(path.string()));
        }
        return path;
    }

    ListPage* page() const { return production_->page(); }
    const Record* row_of_style(const std::string& style) const {
        for (const auto& row : production_->store().snapshot()->rows)
            if (record_text(*row, "style") == style) return row.get();
        return nullptr;
    }
    // Gives an empty string when no row has the style, which the first test asserts against before
    // it uses the ids. Tests keep ids, not rows, because a reload makes the rows again.
    std::string id_of(const std::string& style) const {
        const Record* row = row_of_style(style);
        return row ? record_text(*row, "record_id") : std::string();
    }
    // The picture the table shows in the row of this record id.
    bool shows_picture(const std::string& id) {
        DataTableModel* model = page()->table()->table_model();
        // An id that is not in the table gives a negative index, which must be ruled out before
        // row(at). False thus means either no such row or a row without a picture.
        const int at = model->row_of(QString::fromStdString(id));
        return at >= 0 && !model->row(at).image.isNull();
    }
    // Joins both labels, so a startsWith check is about the status label, while a contains check
    // finds its text in either one.
    QString status() const { return page()->status_label()->text() + QStringLiteral(" || ") + page()->message_label()->text(); }
    // In Qt, setCurrentIndex does not emit activated, which is kept for a choice by the user. It
    // is emitted by hand here so that the page reacts as it would to a real pick. A key the
    // chooser lacks gives -1 and fails the assertion.
    void choose(OptionChooser* chooser, const QString& key) {
        const int index = chooser->findData(key);
        ASSERT_GE(index, 0) << key.toStdString();
        chooser->setCurrentIndex(index);
        emit chooser->activated(index);
    }

    PurchaseOrderModule* orders_ = nullptr;
    ProductionModule* production_ = nullptr;
    // Title and text of each message, in the order shown. Tests clear it before a step whose
    // messages they count.
    std::vector<std::pair<QString, QString>> boxes_;
    QStringList questions_;
};

TEST_P(ProductionPage, AnImportedOrderShowsItsOrdersWithPicturesAndAStatusSavedOnThePoPageAtOnce) {
    // Tech packs are stored before the app starts, so its first load can already find them. The
    // style code has no dashes: the order's MS-2024-01 appears in the production rows as MS202401.
    data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", "MS202401"},
                                                        {"image_path", picture("ms01.png").string()}});
    // The saved record is kept because the same tech pack is changed and saved again further down.
    Record damaged = data::save_tech_pack_record_to_source(
        ctx(), Record{{"style_code", "MS202402"}, {"image_path", picture("ms02.png", true).string()}});
    ASSERT_NO_FATAL_FAILURE(start(QSize(1240, 760)));
    EXPECT_EQ(page()->row_count(), 0u);
    EXPECT_TRUE(page()->empty_label()->isVisible());
    EXPECT_EQ(page()->empty_label()->text(), app_->t("production_list_empty"));

    {
        // The braces end the watch as soon as both rows are there, so it covers the import and the
        // building of the orders and nothing after.
        test::StallWatch watch("import and the orders built");
        ASSERT_NO_FATAL_FAILURE(import_order());
        ASSERT_TRUE(test::wait_until([&] { return page()->row_count() == 2; }, 20000));
    }
    const std::string a = id_of("MS202401"), b = id_of("MS202402");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(record_text(*row_of_style("MS202401"), "production_order"), "PROD-4500012345-MS202401");
    // Counting back from 2024-04-15, 15 days reach 31 March and 25 more reach 6 March.
    EXPECT_EQ(record_text(*row_of_style("MS202401"), "ex_fty_date_plan"), "2024-03-06");  // 40 days before the IHD
    EXPECT_TRUE(status().startsWith("Production: 2/2 | Export checked: 0 | Order Qty: 120 | Ship Qty: 0"))
        << status().toStdString();
    EXPECT_FALSE(page()->empty_label()->isVisible());

    // The tech pack's picture; a damaged one leaves the cell empty and the row usable.
    ASSERT_TRUE(production_->wait_for_thumbnails(20000));
    EXPECT_TRUE(test::wait_until([&] { return shows_picture(a); }, 5000));
    // This means something only after the wait for thumbnails and the arrival of A's picture;
    // earlier, an empty cell could simply be a picture not yet loaded.
    EXPECT_FALSE(shows_picture(b));
    // The selection made here is checked again after the status change, so nothing in between may
    // select another row.
    EXPECT_TRUE(page()->select_id(b));

    // Ticks by record id, offered to other pages.
    page()->set_ticked(a, true);
    page()->set_ticked(b, true);
    EXPECT_TRUE(status().contains("Export checked: 2")) << status().toStdString();
    auto* ticks = app_->module<ProductionOrderTicks>();
    ASSERT_NE(ticks, nullptr);
    // Ticks and selection are separate: two orders are ticked, while the selected one is still B
    // alone.
    EXPECT_EQ(ticks->ticked_production_ids().size(), 2u);
    EXPECT_EQ(ticks->selected_production_id(), b);

    // A status saved on the PO page: both orders follow without a reload of this page's own, ticks kept.
    std::int64_t order_id = 0;
    // The loop keeps the id of the last row, which is enough because just one purchase order was
    // imported. Zero stands for none found and stops the test on the next line.
    for (const auto& row : orders_->store().snapshot()->rows) order_id = row->value("po_base_order_id", std::int64_t(0));
    ASSERT_NE(order_id, 0);
    {
        test::StallWatch watch("status saved elsewhere");
        orders_->start_quick_po_status_worker({order_id}, "checking");
        ASSERT_TRUE(test::wait_until(
            [&] {
                // A row can be absent for a moment while the list is made again, so both pointers
                // are tested before the status is read.
                const Record* one = page()->row(a);
                const Record* two = page()->row(b);
                return one && two && record_text(*one, "status") == "checking" && record_text(*two, "status") == "checking";
            },
            20000));
    }
    EXPECT_EQ(page()->ticked_ids().size(), 2u);
    EXPECT_EQ(page()->selected_id(), b);

    // A tech pack saved elsewhere names the style's lead style: the parent follows.
    damaged["overview_data"] = Json{{"lead_style_no", "LEAD9"}};
    Record lead = data::save_tech_pack_record_to_source(ctx(), damaged);
    // The save above went past the app, so its tech pack store is handed the saved record here.
    // That change is what lets the parent column follow without a reload.
    app_->records<data::techpack::TechPackStore>().upsert({lead});
    ASSERT_TRUE(test::wait_until([&] { return page()->row(b) && !record_text(*page()->row(b), "parent").empty(); }, 20000));
    EXPECT_EQ(record_text(*page()->row(b), "parent"), "LEAD9");
    EXPECT_EQ(page()->ticked_ids().size(), 2u);

    // Filters: a style, a ship-date range, one that matches none; the Carton Qty heading sorts.
    choose(page()->bar()->field_chooser(), "style");
    page()->bar()->search_entry()->setText("MS202401");
    // Setting the text from code is not the same as typing it; Return applies the filter the way a
    // user does.
    QTest::keyClick(page()->bar()->search_entry(), Qt::Key_Return);
    EXPECT_EQ(page()->shown_count(), 1u);
    // The counts have different scopes. Order Qty adds up the shown rows, so it falls from 120 to
    // 60, while Export checked stays 2 because a tick on a hidden row still counts.
    EXPECT_TRUE(status().startsWith("Production: 1/2 | Export checked: 2 | Order Qty: 60")) << status().toStdString();
    choose(page()->bar()->field_chooser(), "ship_date");
    page()->bar()->from_entry()->setText("2024-04-15");
    page()->bar()->to_entry()->setText("2024-04-15");
    QTest::keyClick(page()->bar()->to_entry(), Qt::Key_Return);
    // Both ends of the range are inclusive: from and to on the same day still match the orders of
    // that day. The style typed earlier no longer narrows the list once the field is ship_date.
    EXPECT_EQ(page()->shown_count(), 2u);
    // The end date is still 2024-04-15, so the range now starts after it ends and matches nothing.
    page()->bar()->from_entry()->setText("2024-04-16");
    QTest::keyClick(page()->bar()->from_entry(), Qt::Key_Return);
    EXPECT_EQ(page()->shown_count(), 0u);
    EXPECT_TRUE(page()->empty_label()->isVisible());
    // A list emptied by a filter has its own text, different from production_list_empty, which was
    // shown before any order existed.
    EXPECT_EQ(page()->empty_label()->text(), app_->t("production_list_no_match"));
    page()->bar()->clear_filters_button()->click();
    EXPECT_EQ(page()->shown_count(), 2u);
    page()->bar()->on_heading_click(QStringLiteral("carton_qty"));
    EXPECT_EQ(page()->bar()->sort().key, "carton_qty");
}

TEST_P(ProductionPage, ADeleteOfAnOrderChangedMeanwhileIsRefusedAndNamedThenGoesOnceReloaded) {
    ASSERT_NO_FATAL_FAILURE(start(QSize(1240, 760)));
    // Edit and Delete without an order only say so.
    production_->edit_selected_production_order();
    production_->delete_selected_production_order();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].second, "Please select one Production Order first.");
    EXPECT_EQ(boxes_[1].second, "Please select at least one Production Order first.");
    EXPECT_TRUE(questions_.isEmpty());
    boxes_.clear();

    ASSERT_NO_FATAL_FAILURE(import_order());
    ASSERT_TRUE(test::wait_until([&] { return page()->row_count() == 2; }, 20000));
    ASSERT_NO_FATAL_FAILURE(settle());
    const std::string a = id_of("MS202401"), b = id_of("MS202402");
    // Copied by value, since the store may replace its rows later. The other client's save below
    // starts from this copy, which is why the loads had to settle first.
    const Record loaded_a = *row_of_style("MS202401");

    // Another client stores the factory of A, then this list's delete of A and B is refused.
    RecordEdits edits;
    edits.cells.push_back(CellEdit{Json::array({"factory"}), "", "Orlan VN"});
    // Saved through ctx(), so the app is not told and its copy of A is now out of date. That is
    // the state the delete must detect.
    data::production::save_production_order_to_source(ctx(), loaded_a, edits, {});
    page()->set_ticked(a, true);
    page()->set_ticked(b, true);
    production_->delete_selected_production_order();
    ASSERT_EQ(questions_.size(), 1);
    EXPECT_EQ(questions_[0], "Delete 2 selected Production Order row(s)?");
    // The delete returns while its work still runs. The button stays disabled meanwhile, so a
    // second delete cannot be started from it.
    EXPECT_TRUE(production_->delete_running());
    EXPECT_FALSE(production_->button("delete")->isEnabled());
    ASSERT_TRUE(test::wait_until([&] { return !production_->delete_running(); }, 20000));
    EXPECT_TRUE(production_->button("delete")->isEnabled());
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(boxes_[0].second.contains("PROD-4500012345-MS202401")) << boxes_[0].second.toStdString();
    // One changed order stops the whole delete: B was not touched by anybody, yet it stays as
    // well. The ticks stay too, so the same delete can be repeated after a reload.
    EXPECT_EQ(page()->row_count(), 2u);
    EXPECT_EQ(page()->ticked_ids().size(), 2u);

    // F5 reads the factory in; the same delete now goes, and the next load builds the orders again without it.
    app_->refresh_current_module();
    // Waits for the new factory value itself rather than for the end of a load, as only the value
    // proves that this page has read the change.
    ASSERT_TRUE(test::wait_until(
        [&] { return page()->row(a) && record_text(*page()->row(a), "factory") == "Orlan VN"; }, 20000));
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(page()->ticked_ids().size(), 2u);  // kept by record id through the reload
    boxes_.clear();
    production_->delete_selected_production_order();
    ASSERT_TRUE(test::wait_until([&] { return !production_->delete_running(); }, 20000));
    EXPECT_TRUE(boxes_.empty()) << (boxes_.empty() ? "" : boxes_[0].second.toStdString());
    // Checked before any refresh is asked for, so the rows have left the list through the delete
    // itself.
    EXPECT_EQ(page()->row_count(), 0u);
    EXPECT_TRUE(page()->ticked_ids().empty());
    EXPECT_TRUE(status().contains("Deleted 2 Production Order row(s).")) << status().toStdString();
    bool done = false;
    production_->refresh_production_module([&] { done = true; });
    // Waits for the callback and the rows together, because either one alone could come before the
    // list is complete.
    ASSERT_TRUE(test::wait_until([&] { return done && page()->row_count() == 2; }, 20000));
    // The order was built anew from the purchase order, so the factory stored on the deleted one
    // is gone. It is found by the old id, so the rebuilt order has the same record id.
    EXPECT_EQ(record_text(*page()->row(a), "factory"), "");
}

TEST_P(ProductionPage, AnUnreachableServerKeepsTheRowsAndTicksAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(start(QSize(1240, 760)));
    ASSERT_NO_FATAL_FAILURE(import_order());
    ASSERT_TRUE(test::wait_until([&] { return page()->row_count() == 2; }, 20000));
    ASSERT_NO_FATAL_FAILURE(settle());
    const std::string a = id_of("MS202401");
    page()->set_ticked(a, true);

    // Stopped only after the loads have settled, so the failure seen below belongs to the refresh
    // and not to a leftover of the import.
    server_->stop();
    app_->refresh_current_module();
    ASSERT_TRUE(test::wait_until([&] { return status().contains("Connection failed"); }, 30000)) << status().toStdString();
    EXPECT_EQ(page()->row_count(), 2u);
    EXPECT_EQ(page()->ticked_ids(), std::vector<std::string>{a});

    boxes_.clear();
    production_->delete_selected_production_order();
    ASSERT_TRUE(test::wait_until([&] { return !production_->delete_running(); }, 30000));
    // The failed delete reports in exactly one message and changes neither rows nor ticks.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(boxes_[0].second.contains("Connection failed")) << boxes_[0].second.toStdString();
    EXPECT_EQ(page()->row_count(), 2u);
    EXPECT_EQ(page()->ticked_ids(), std::vector<std::string>{a});
}

TEST_P(ProductionPage, APlainUserSeesDeleteDisabledAndItDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(start(QSize(1240, 760), "user"));
    EXPECT_FALSE(production_->button("delete")->isEnabled());
    EXPECT_TRUE(production_->button("edit")->isEnabled());
    // Calls the method directly, past the disabled button, so the method must check the role
    // itself. No order is ticked either, and still no "Please select" message comes, so the role
    // is checked before the selection.
    production_->delete_selected_production_order();
    EXPECT_TRUE(questions_.isEmpty());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(production_->delete_running());
}

// A picture still on its way when the rows are made again (a sort) reaches
// every row made meanwhile that shows it, and only once it has landed; each
// row waits for it once, however often it was made meanwhile.
TEST_P(ProductionPage, APictureOnItsWayReachesEveryRowMadeMeanwhile) {
    QImage shared(1600, 1000, QImage::Format_RGB32);
    shared.fill(QColor(QStringLiteral("#3a6ea5")));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    shared.save(&buffer, "JPG", 90);
    // Atomic because the picture server's thread reads it while the test thread writes it. As long
    // as it is true, the request stays open and the picture counts as on its way.
    std::atomic<bool> hold{true};
    httplib::Server pictures;
    pictures.Get("/shared.jpg", [&](const httplib::Request&, httplib::Response& res) {
        while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.set_content(bytes.toStdString(), "image/jpeg");
    });
    // The port is bound before the thread starts, so the address can be put into the tech packs
    // without waiting for the server to come up.
    const int port = pictures.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { pictures.listen_after_bind(); });
    // Ends the server on every way out, including a failed ASSERT. The order matters: hold must
    // drop first so that a waiting handler can return, then the server stops, then the thread is
    // joined. Destroying a thread that was not joined would end the program. Declared after what
    // it refers to, it is destroyed before them.
    struct Stop {
        std::atomic<bool>& hold;
        httplib::Server& server;
        std::thread& thread;
        ~Stop() {
            hold = false;
            server.stop();
            thread.join();
        }
    } stop{hold, pictures, serving};
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/shared.jpg";
    // Both styles share one address, so a single download has to serve two rows.
    for (const char* style : {"MS202401", "MS202402"})
        data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", style}, {"image_path", url}});
    ASSERT_NO_FATAL_FAILURE(start(QSize(1240, 760)));
    ASSERT_NO_FATAL_FAILURE(import_order());
    ASSERT_TRUE(test::wait_until([&] { return page()->row_count() == 2; }, 20000));
    const std::string a = id_of("MS202401"), b = id_of("MS202402");
    // With a timeout of 0 the call only asks whether everything has landed. False means a picture
    // is pending, which must be so before the sorting starts, or the test would prove nothing.
    ASSERT_TRUE(test::wait_until([&] { return !production_->wait_for_thumbnails(0); }, 5000));
    for (const char* order : {"desc", "asc", "desc"}) {
        page()->bar()->set_sort({"style", order});
        page()->refresh();
        // Lets the table lay out and paint, so that the new rows come into view and ask for their
        // picture.
        QApplication::processEvents();
        EXPECT_FALSE(shows_picture(a)) << order;  // the rows made again, the picture not landed
        EXPECT_FALSE(shows_picture(b)) << order;
        // Made again and in view again, each row waits for the picture once.
        EXPECT_EQ(production_->thumbnail_waiters(), 2u) << order;
    }
    hold = false;
    ASSERT_TRUE(production_->wait_for_thumbnails(20000));
    for (const std::string& id : {a, b}) {
        ASSERT_TRUE(shows_picture(id)) << id;
        DataTableModel* model = page()->table()->table_model();
        const QImage shown = model->row(model->row_of(QString::fromStdString(id))).image.toImage();
        // JPEG and scaling shift colours a little, so the blue of the middle pixel may be 8 off:
        // 0xa5 is 165, and 157 to 173 passes.
        EXPECT_NEAR(shown.pixelColor(shown.width() / 2, shown.height() / 2).blue(), 0xa5, 8) << id;
    }
}

TEST_P(ProductionPage, NoControlOverlapsAt1240x760InEitherLanguage) {
    data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", "MS202401"},
                                                        {"image_path", picture("ms01.png").string()}});
    ASSERT_NO_FATAL_FAILURE(start(QSize(1240, 760)));
    // Empty when the variable is not set, and then no pictures are saved. A saved one is named
    // after state, language and size, such as production_orders_vi_1240x760.png.
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    // Runs the same checks for one state of the page in both languages and sizes. It is called for
    // the empty list, the filled list and a search without a match, since each shows different
    // controls or texts.
    auto look = [&](const QString& name) {
        for (const char* language : {"en", "vi"}) {
            app_->texts().set_current_language(language);
            production_->translate();
            for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
                app_->main_window()->resize(size);
                test::settle_layouts();
                production_->wait_for_thumbnails(10000);
                // The condition is never true, so this simply lets events run for 150 ms.
                test::wait_until([] { return false; }, 150);  // the column strip lands when idle
                // Only the smaller size is checked for faults; the larger one is laid out and can
                // be saved as a picture.
                if (size == QSize(1240, 760)) {
                    for (QWidget* area : {page()->toolbar(), static_cast<QWidget*>(page()->bar())}) {
                        auto faults = test::layout_faults(area);
                        // The message is put together only when the check fails, and then the list
                        // has a first entry to show.
                        EXPECT_TRUE(faults.empty()) << language << " " << name.toStdString() << ": " << faults.front();
                    }
                    EXPECT_FALSE(app_->main_window()->statusBar()->isVisible()) << language;
                    // Every heading has room for its text.
                    DataTable* table = page()->table();
                    DataTableModel* model = table->table_model();
                    for (int column = 1; column < model->columnCount(); ++column) {
                        const QString heading = model->headerData(column, Qt::Horizontal).toString();
                        // Allows 4 pixels of slack: a heading 80 pixels wide passes in a column of
                        // 76 or more. Column 0 is left out.
                        EXPECT_GE(table->columnWidth(column) + 4, table->fontMetrics().horizontalAdvance(heading))
                            << language << ": " << heading.toStdString();
                    }
                }
                // MORAVEL_TEST_SHOTS=<folder> keeps pictures of the page to look at.
                if (!shots.isEmpty())
                    app_->main_window()->grab().save(QDir(shots).filePath(QStringLiteral("production_%1_%2_%3x%4.png")
                                                                              .arg(name, QLatin1String(language))
                                                                              .arg(size.width())
                                                                              .arg(size.height())));
            }
        }
        // Back to English, since the next state and the text compared at the end of the test
        // expect it.
        app_->texts().set_current_language("en");
        production_->translate();
    };
    look(QStringLiteral("empty"));
    ASSERT_NO_FATAL_FAILURE(import_order());
    ASSERT_TRUE(test::wait_until([&] { return page()->row_count() == 2; }, 20000));
    look(QStringLiteral("orders"));
    page()->bar()->search_entry()->setText("no such order");
    QTest::keyClick(page()->bar()->search_entry(), Qt::Key_Return);
    look(QStringLiteral("no_match"));
    EXPECT_EQ(app_->t("production_orders_section"), QStringLiteral("Production Orders"));
}

// TEST_P only declares the tests; they run once the suite is instantiated with its store
// parameters, which is done here.
MORAVEL_STORE_TEST_SUITE(ProductionPage);
