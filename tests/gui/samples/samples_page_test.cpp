// The Samples page with the real widgets against the real moravel-server
// (SQLite and PostgreSQL): this month's requests by request number, the month
// range on Request #, hide-done, overdue and done rows, the total under its
// columns, ticks and the selection kept by record through a second client's
// save and delete, an unreachable server, and pictures made off the window,
// those on the server left for the end of the start-up preload.
#include "core/display.h"
#include "core/fileutil.h"
#include "data/samples/sample_store.h"
#include "domain/samples/list_rules.h"
#include "domain/samples/records.h"
#include "gui/kit/layout_checks.h"
#include "gui/samples/samples_module.h"
#include "gui/shell/load_test_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/startup_preload_service.h"
#include "gui/widgets/images.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/data_table.h"
#include "store/samples.h"
#include "store/tech_packs.h"
#include "data/techpack/tech_pack_store.h"

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

using namespace moravel;
using namespace moravel::gui;

namespace {

// Gives the year and month as six digits, the form a request number begins with in these tests.
// The loop borrows years until the month is at least 1: January 2026 with months_back 1 gives
// month 0, then month 12 of 2025, so "202512". Several years back work the same way, one pass per
// year.
std::string month_of(const CalendarDate& date, int months_back = 0) {
    int year = date.year, month = date.month - months_back;
    while (month < 1) {
        month += 12;
        --year;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d", year, month);
    return text;
}

// Zero-padded year, month and day, so 5 January 2026 becomes "2026-01-05". The tests use it for a
// deadline that has to be today.
std::string iso(const CalendarDate& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

// Builds a complete sample row, so a test names only the fields it is about. The style goes into
// both style and style_code, and the default quantity of "2 pcs" adds 2 to the page's total, which
// the expected totals below count on.
Record sample(const std::string& id, const std::string& request, const std::string& style, Record extra = {}) {
    Record record{{"record_id", id},           {"request_number", request}, {"style", style},
                  {"style_code", style},       {"quantity", "2 pcs"},       {"mr_pic", "Lan"},
                  {"created_at", "2026-01-05 08:00:00"}};
    // Fields in extra are written last and so replace the defaults of the same name. The object
    // check lets the default argument through without touching the record.
    if (extra.is_object())
        for (const auto& [key, value] : extra.items()) record[key] = value;
    return record;
}

}  // namespace

// Fixture for the page against a running server. A test seeds the store first, then assigns
// start() to app_ and waits for the "samples" load, so the first load already finds the rows. The
// helpers read what the page shows, by record id rather than by position, because sorting, filters
// and another client's changes move rows. The app, token, database path, server and temporary
// folder come from the base class.
class SamplesPage : public test::SignedInServerTest {
protected:
    // Hands samples_ over to be pointed at the module of the new app, so no helper that uses
    // samples_ may run before this. The caller keeps the returned app in app_.
    std::unique_ptr<MoravelApp> start(QSize size = QSize(1500, 900)) {
        auto app = test::start_signed_in_app(token_, samples_, "admin", size);
        return app;
    }

    // Writes straight to the database, past the server and the page. A page that is already loaded
    // learns nothing of it until it loads again.
    void seed(const std::vector<Record>& records) { store::save_sample_records(db_path_, Json(records)); }

    // The ids come in display order and without the filtered-out rows, so comparing the whole
    // vector checks the filter and the sort at once.
    std::vector<std::string> shown_ids() const {
        std::vector<std::string> ids;
        for (std::size_t p = 0; p < samples_->page()->shown_count(); ++p)
            ids.push_back(record_text(samples_->page()->shown_row(p), "record_id"));
        return ids;
    }

    // The shown row's position, or -1.
    int position_of(const std::string& id) const {
        // The position counts shown rows only and changes with each filter, sort or load. Look it
        // up again after such a change instead of keeping the number.
        auto at = samples_->page()->index().shown_position(id);
        return at ? static_cast<int>(*at) : -1;
    }

    // The position found in the page's index is used as the row number of the table model, so both
    // have to describe the same shown rows. A row that is not shown gives an empty list, which
    // means a check that a tag is absent also passes for a hidden row.
    QStringList tags_of(const std::string& id) const {
        const int at = position_of(id);
        if (at < 0) return {};
        return samples_->page()->table()->table_model()->row(at).tags;
    }

    // Asks for a new load and runs the event loop until its callback comes, for up to 20 seconds.
    // True means that the load has ended, not that it succeeded: the unreachable-server test gets
    // true here as well and then looks at the failure state.
    bool refresh() {
        bool landed = false;
        samples_->refresh_samples_module([&] { landed = true; });
        return test::wait_until([&] { return landed; }, 20000);
    }

    // Null until start() or a hand-built app fills it, and filled anew for each app a test makes.
    SamplesModule* samples_ = nullptr;
};

TEST_P(SamplesPage, ThisMonthsRequestsByNumberWithTagsTotalsAndTheMonthRange) {
    const CalendarDate today = domain::samples::local_today();
    // The rows hang on the current month, because the page's first filter does too. With today in
    // January 2026 these are "202601", "202512" and "202508".
    const std::string now = month_of(today), before = month_of(today, 1), long_ago = month_of(today, 5);
    // Quantities are chosen so that each total shows which rows were added: s-1 gives 3 + 2 = 5
    // over two lines, s-2 gives 10 from its total_quantity, and the other three give the default 2
    // each. s-1 and s-2 share a passed deadline, but s-2 has a finishing date, which sets done
    // against overdue.
    seed({sample("s-1", now + "-002", "AB12", Record{{"quantity", "3 pcs\n2 set"}, {"deadline", "01-Jan-2020"}}),
          sample("s-2", now + "-001", "AB13", Record{{"total_quantity", "10"}, {"finishing_date", "2026-01-02"},
                                                     {"deadline", "01-Jan-2020"}}),
          sample("s-3", before + "-001", "CD20", Record{{"product_status", "done"}}),
          sample("s-4", long_ago + "-004", "CD21"),
          sample("s-5", "12345", "CD22", Record{{"deadline", iso(today)}})});
    app_ = start();
    ASSERT_TRUE(test::wait_for_module_load(*app_, "samples", 20000));
    ListPage* page = samples_->page();

    // A new user sees this month's requests, by request number.
    EXPECT_EQ(shown_ids(), (std::vector<std::string>{"s-2", "s-1"}));
    // The month limit is an ordinary filter row holding the six digits as its query, so the user
    // can see it and take it away. The assertion stops the test before the row is read by index.
    ASSERT_EQ(page->bar()->filter_rows().size(), 1u);
    EXPECT_EQ(page->bar()->filter_rows()[0]->committed_query, now);
    // Overdue is red; done wins over a passed deadline; the footer adds the shown totals.
    EXPECT_TRUE(tags_of("s-1").contains(QStringLiteral("sample_overdue")));
    // The finishing date alone makes s-2 done; it has no product_status. The next check makes sure
    // that the two tags do not appear together.
    EXPECT_TRUE(tags_of("s-2").contains(QStringLiteral("sample_status_done")));
    EXPECT_FALSE(tags_of("s-2").contains(QStringLiteral("sample_overdue")));
    // 5 from s-1 and 10 from s-2. The three rows outside the month would have brought it to 21.
    EXPECT_EQ(samples_->total_label()->text(), QStringLiteral("15"));
    EXPECT_EQ(samples_->page()->status_label()->text(), QStringLiteral("Rows: 5 | Filtered: 2 | Checked: 0"));

    // Removing the month row shows every request; a deadline of today is not overdue.
    page->bar()->remove_filter_row(page->bar()->filter_rows()[0]);
    EXPECT_EQ(page->shown_count(), 5u);
    EXPECT_EQ(record_text(page->shown_row(0), "record_id"), "s-5");  // "12345" sorts first as text
    EXPECT_TRUE(tags_of("s-5").isEmpty() || !tags_of("s-5").contains(QStringLiteral("sample_overdue")));
    // Here it is the product_status that makes the row done, the second way besides a finishing
    // date.
    EXPECT_TRUE(tags_of("s-3").contains(QStringLiteral("sample_status_done")));

    // The month range on Request #: bounds inside two months keep those months, written as whole months.
    FilterRowPtr row = page->bar()->add_filter_row();
    // The field is set directly instead of through the row's combo, and update_state() then brings
    // the row in line with it before the range entries are filled.
    row->field_internal = "request_number";
    row->update_state();
    // Turns "202512" into "2025-12-15", and the next line turns "202601" into "2026-01-03". The
    // days lie inside their months on purpose: a request number holds no day, so both bounds must
    // count as whole months. s-4, five months back, stays outside the range.
    const std::string first = before.substr(0, 4) + "-" + before.substr(4, 2) + "-15";
    const std::string last = now.substr(0, 4) + "-" + now.substr(4, 2) + "-03";
    row->from_entry->setText(QString::fromStdString(first));
    row->to_entry->setText(QString::fromStdString(last));
    page->bar()->commit();
    std::vector<std::string> ids = shown_ids();
    // Only membership matters here; the order by request number was checked above.
    std::set<std::string> shown(ids.begin(), ids.end());
    EXPECT_EQ(shown, (std::set<std::string>{"s-1", "s-2", "s-3"}));  // "12345" has no month
    // The first eight characters, such as "2025-12-", followed by "01" are the first day of that
    // month. The entry the user sees and the committed value behind it must agree on this.
    EXPECT_EQ(row->from_entry->text().toStdString(), first.substr(0, 8) + "01");
    EXPECT_EQ(row->committed_from, first.substr(0, 8) + "01");
    // With a value as well, the row must also contain it.
    row->value_entry->setText(QStringLiteral("-002"));
    page->bar()->commit();
    EXPECT_EQ(shown_ids(), (std::vector<std::string>{"s-1"}));
    // The range goes away first, so that hide-done is tried on all five rows.
    page->bar()->remove_filter_row(row);

    // Hidden done styles hides the finished ones and is kept for this user.
    samples_->hide_done_box()->setChecked(true);
    ids = shown_ids();
    shown = {ids.begin(), ids.end()};
    EXPECT_EQ(shown, (std::set<std::string>{"s-1", "s-4", "s-5"}));
    // 5 from s-1 plus 2 each from s-4 and s-5.
    EXPECT_EQ(samples_->total_label()->text(), QStringLiteral("9"));
    samples_->hide_done_box()->setChecked(false);
    EXPECT_EQ(page->shown_count(), 5u);

    // Hiding Quantity removes its label from the bar, not the total.
    QHeaderView* header = page->table()->header();
    // Looked up by the column's name, so the test holds when columns are added or reordered.
    // setSectionHidden() takes this logical index, not the place on the screen.
    const int quantity = page->table()->table_model()->column_index(QStringLiteral("quantity"));
    header->setSectionHidden(quantity, true);
    // Lets the footer react to the hidden column before its labels are checked.
    QApplication::processEvents();
    EXPECT_FALSE(samples_->total_heading()->isVisible());
    EXPECT_TRUE(samples_->total_label()->isVisible());
}

TEST_P(SamplesPage, TicksAndSelectionFollowTheRecordThroughAnotherClientsSaveAndDelete) {
    const std::string now = month_of(domain::samples::local_today());
    // The request numbers leave gaps, so that a later sample with -004 lands between s-2 and s-3
    // and not at an end.
    seed({sample("s-1", now + "-001", "AB12"), sample("s-2", now + "-003", "AB13"), sample("s-3", now + "-005", "AB14"),
          sample("s-4", now + "-007", "AB15")});
    app_ = start();
    ASSERT_TRUE(test::wait_for_module_load(*app_, "samples", 20000));
    ListPage* page = samples_->page();
    // s-4 stays unticked, because it is the one row the search below leaves on the page.
    for (const char* id : {"s-1", "s-2", "s-3"}) page->set_ticked(id, true);
    ASSERT_TRUE(page->select_id("s-3"));

    // Filtered out, the ticks still count.
    page->bar()->show_search("AB15");
    page->refresh();
    EXPECT_EQ(shown_ids(), (std::vector<std::string>{"s-4"}));
    EXPECT_EQ(page->status_label()->text(), QStringLiteral("Rows: 4 | Filtered: 1 | Checked: 3"));
    // The rows an action works on are the ticked ones even when none of them is shown: s-4 is on
    // the page, and three others come back.
    ASSERT_EQ(samples_->get_target_sample_rows().size(), 3u);
    page->bar()->show_search("");
    page->refresh();
    // The search had hidden s-3, so it is selected again to give the next part a known start.
    ASSERT_TRUE(page->select_id("s-3"));

    // A second client stores a sample before s-3; F5 shows it in its place with ticks and selection kept.
    auto stored = post("/api/samples/record", Json{{"item", sample("s-9", now + "-004", "AB19")}}, token_);
    ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "no answer");
    ASSERT_TRUE(refresh());
    // s-9 takes position 2, where s-3 was, and s-3 moves on to position 3. A selection or tick
    // held by row number would now sit on s-9, which the next three checks rule out.
    EXPECT_EQ(shown_ids(), (std::vector<std::string>{"s-1", "s-2", "s-9", "s-3", "s-4"}));
    EXPECT_EQ(page->selected_id(), "s-3");
    EXPECT_EQ(page->ticked_ids().size(), 3u);
    EXPECT_FALSE(page->is_ticked("s-9"));

    // It deletes the selected sample: the selection drops and no other row takes it.
    auto deleted = post("/api/samples/record/delete", Json{{"record_id", "s-3"}}, token_);
    ASSERT_TRUE(deleted && deleted->status == 200);
    ASSERT_TRUE(refresh());
    // An empty id and a null row are how the page says that nothing is selected. Code that asks
    // for the selected row has to expect the null after any load.
    EXPECT_EQ(page->selected_id(), "");
    EXPECT_EQ(page->selected_row(), nullptr);
    // The deleted id leaves the ticks too, so s-1 and s-2 remain; otherwise the count would
    // include a record that no longer exists.
    EXPECT_EQ(page->ticked_ids().size(), 2u);

    // A save of this client goes to the store and shows at once, without a load.
    const std::size_t loads = samples_->store().load_count();
    Record saved = sample("s-2", now + "-003", "AB13", Record{{"product_status", "done"}});
    // s-2 already exists, so this replaces it and adds no row, which matters for the count of five
    // below.
    samples_->store().upsert({saved});
    QApplication::processEvents();
    EXPECT_TRUE(tags_of("s-2").contains(QStringLiteral("sample_status_done")));
    EXPECT_EQ(samples_->store().load_count(), loads);
    // The load's line counts the rows that came since.
    samples_->store().upsert({sample("s-10", now + "-009", "AB20")});
    QApplication::processEvents();
    // s-1, s-2, s-9 and s-4 were left after the delete, and s-10 makes five. The line still speaks
    // of the load although the last row came from a save.
    EXPECT_EQ(app_->main_window()->status_text(), QStringLiteral("Loaded Samples: 5 row(s)."));

    // The tech-pack sync unticks a style's samples.
    samples_->uncheck_sample_rows_for_style("ab-12");
    EXPECT_FALSE(page->is_ticked("s-1"));
    EXPECT_TRUE(page->is_ticked("s-2"));
}

TEST_P(SamplesPage, AnUnreachableServerKeepsTheRowsAndSaysSo) {
    const std::string now = month_of(domain::samples::local_today());
    seed({sample("s-1", now + "-001", "AB12"), sample("s-2", now + "-002", "AB13")});
    app_ = start();
    ASSERT_TRUE(test::wait_for_module_load(*app_, "samples", 20000));
    ASSERT_EQ(samples_->page()->shown_count(), 2u);
    // The rows are on the page by now, so the next load fails with something to lose.
    server_->stop();
    // The load's callback has to come after a failure too, or this would wait out its 20 seconds
    // and fail.
    ASSERT_TRUE(refresh());
    EXPECT_TRUE(app_->module_data_failed("samples"));
    EXPECT_EQ(samples_->page()->shown_count(), 2u);
    // The two labels are read together, so the check holds whichever of them carries the error.
    const QString line = samples_->page()->message_label()->text() + samples_->page()->status_label()->text();
    EXPECT_TRUE(line.contains(QStringLiteral("Connection failed"))) << line.toStdString();
}

TEST_P(SamplesPage, PicturesArriveWithoutBlockingAndADamagedOneShowsNone) {
    const std::string now = month_of(domain::samples::local_today());
    const std::filesystem::path pictures = dir_.path() / "pictures";
    std::filesystem::create_directories(pictures);
    QImage picture(600, 400, QImage::Format_RGB32);
    picture.fill(QColor(QStringLiteral("#3a7bd5")));
    ASSERT_TRUE(picture.save(QString::fromStdString((pictures / "good.png").string())));
    // The name ends in .png but the content is plain text, so the file is found and read and then
    // fails to decode.
    write_text_file(pictures / "damaged.png", "not a picture");
    std::vector<Record> records;
    for (int i = 0; i < 40; ++i) {
        char request[32];
        // Numbers padded to three digits sort in the order of i, from -001 to -040. Even rows get
        // the good picture and odd rows the damaged one, so s-0 and s-1 are one of each.
        std::snprintf(request, sizeof request, "%s-%03d", now.c_str(), i + 1);
        const std::string image = (pictures / (i % 2 ? "damaged.png" : "good.png")).string();
        // Each row has a style of its own, so each has to look for a tech-pack picture separately;
        // the load count at the end depends on that.
        records.push_back(sample("s-" + std::to_string(i), request, "ST" + std::to_string(i), Record{{"image", image}}));
    }
    seed(records);
    app_ = start();
    ASSERT_TRUE(test::wait_for_module_load(*app_, "samples", 20000));
    test::settle_layouts();
    QTest::qWait(50);  // the first paint of the page
    {
        // The watch lives for this block alone. The first paint is waited for before it, so that
        // what it sees is the time in which pictures arrive and the list scrolls.
        test::StallWatch watch("Samples pictures");
        ASSERT_TRUE(test::wait_until([&] { return samples_->thumbnails_shown() > 0; }, 10000));
        // Scrolling while they land.
        for (int step = 0; step < 10; ++step) {
            // Moves the bar from 0 to 360 in steps of 40. The short wait after each step runs the
            // event loop, so arriving pictures and repaints mix with the scrolling.
            samples_->page()->table()->verticalScrollBar()->setValue(step * 40);
            QTest::qWait(20);
        }
    }
    DataTableModel* model = samples_->page()->table()->table_model();
    const int good = position_of("s-0"), damaged = position_of("s-1");
    ASSERT_GE(good, 0);
    // Reads the row afresh on each try, because the picture is put into the model some time after
    // the row is there.
    ASSERT_TRUE(test::wait_until([&] { return !model->row(good).image.isNull(); }, 10000));
    // The file is 600 pixels wide, so the model holds a reduced picture and not the full one.
    EXPECT_EQ(model->row(good).image.width(), 84);
    // An empty picture can also mean that the work is still under way. The pause gives the damaged
    // file time to be tried before its absence is checked.
    QTest::qWait(200);
    EXPECT_TRUE(model->row(damaged).image.isNull());
    // Forty rows looked up their styles' pictures: the empty tech-pack side was asked for once.
    EXPECT_EQ(app_->records<data::techpack::TechPackStore>().load_count(), 1u);
}

// Pictures the server holds, by address: while the start-up preload runs, the
// first ten rows alone get theirs and no picture that is not in the cache yet
// is downloaded; once it ends, every row gets its picture from the server,
// however short the list.
TEST_P(SamplesPage, PicturesOnTheServerWaitForTheEndOfTheStartUpPreload) {
    const std::string now = month_of(domain::samples::local_today());
    // This folder is what the server answers from under /shared/samples/, so a file saved here has
    // an address. The local picture lies outside it and is reached by its path.
    const std::filesystem::path served = dir_.path() / "shared" / "samples";
    const std::filesystem::path local = dir_.path() / "local.png";
    std::filesystem::create_directories(served);
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(QStringLiteral("#3a7bd5")));
    ASSERT_TRUE(picture.save(QString::fromStdString(local.string())));
    // Rows by kind: a file on this computer, an address not downloaded yet, an address in the cache.
    enum Kind { Local, Remote, Cached };
    struct Case {
        const char* name;
        int rows;
    };
    // Four rows stay under the limit of ten, and fourteen go past it. In the long list p-10 is
    // Remote, p-11 Cached and p-12 Local, so each kind also occurs beyond the tenth row.
    for (const Case& c : {Case{"a short list", 4}, Case{"a long list", 14}}) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Starts each list with an empty cache, since the comparison of the whole folder below
        // would otherwise find the downloads of the list before.
        std::filesystem::remove_all(remote_image_cache_dir(), ignored);
        std::filesystem::create_directories(remote_image_cache_dir());
        std::vector<Record> records;
        std::map<std::string, Kind> kinds;
        std::set<std::string> cached;
        for (int i = 0; i < c.rows; ++i) {
            const std::string id = "p-" + std::to_string(i);
            const Kind kind = Kind(i % 3);
            std::string image = local.string();
            if (kind != Local) {
                // The prefix keeps the addresses of the two lists apart, so a picture of the short
                // list cannot stand in for one of the long list.
                const std::string name = std::string(c.rows < 10 ? "short-" : "long-") + std::to_string(i) + ".png";
                // Remote and Cached pictures both exist on the server; they differ only in whether
                // the cache holds a copy yet.
                ASSERT_TRUE(picture.save(QString::fromStdString((served / name).string())));
                image = base_url() + "/shared/samples/" + name;
                if (kind == Cached) {
                    // The file name in the cache is derived from the address, so the copy has to
                    // be stored under exactly this name for the page to find it. The set remembers
                    // what the folder may hold before the preload ends.
                    cached.insert(remote_image_cache_name(image));
                    ASSERT_TRUE(picture.save(
                        QString::fromStdString((remote_image_cache_dir() / remote_image_cache_name(image)).string())));
                }
            }
            char request[32];
            std::snprintf(request, sizeof request, "%s-%03d", now.c_str(), i + 1);
            records.push_back(sample(id, request, "PIC" + std::to_string(i), Record{{"image", image}}));
            kinds[id] = kind;
        }
        // The second round saves p-0 to p-3 again under the same ids, so the store then holds
        // fourteen rows and not eighteen.
        seed(records);
        // The app is put together by hand because this test needs a second module and its own
        // preload delays, which start() does not offer.
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                              {"session_token", token_}};
        // Another list preloaded after this one, much later: the preload runs on meanwhile.
        start.modules = {test::made_module(samples_), [](MoravelApp&) -> std::unique_ptr<gui::ShellModule> {
                             return std::make_unique<test::TestLoadModule>("hr", test::worker_traits(),
                                                                           std::make_shared<test::ReadGate>());
                         }};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        // Ten minutes for both delays, far longer than the waits in this test, so the preload does
        // not reach the second list by itself. It ends when the test loads that list.
        app_->preload().background_delay_ms = 600000;
        app_->preload().step_delay_ms = 600000;
        app_->main_window()->resize(1500, 900);
        app_->main_window()->show();
        app_->switch_module("samples");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "samples", 20000));
        // The samples are loaded, yet the preload still waits for "hr". The checks that follow
        // mean something only in this state.
        ASSERT_TRUE(app_->startup_preload_running());
        ASSERT_EQ(samples_->page()->shown_count(), std::size_t(c.rows));
        DataTableModel* model = samples_->page()->table()->table_model();
        // Looks the position up on each call. The count checked above makes sure that each id is
        // on the page, so the position is never -1 here.
        auto shows_picture = [&](const std::string& id) { return !model->row(position_of(id)).image.isNull(); };
        // Within the first ten rows, a file on this computer or in the cache needs no download and
        // has to show now. In the long list that leaves out p-1, p-4 and p-7.
        for (const auto& [id, kind] : kinds)
            if (position_of(id) < 10 && kind != Remote)
                EXPECT_TRUE(test::wait_until([&] { return shows_picture(id); }, 10000)) << id;
        // Gives an unwanted picture time to turn up before the next loop checks that there is
        // none.
        QTest::qWait(200);
        for (const auto& [id, kind] : kinds)
            if (position_of(id) >= 10 || kind == Remote) EXPECT_FALSE(shows_picture(id)) << id;
        // Comparing the folder itself also catches a download that was made but not shown on any
        // row.
        std::set<std::string> in_cache;
        for (const auto& entry : std::filesystem::directory_iterator(remote_image_cache_dir()))
            in_cache.insert(entry.path().filename().string());
        EXPECT_EQ(in_cache, cached);

        // The other list loads: the preload ends, and the pictures come from the server.
        app_->ensure_module_data_loaded("hr");
        ASSERT_TRUE(test::wait_until([&] { return !app_->startup_preload_running(); }, 20000));
        for (const auto& [id, kind] : kinds)
            EXPECT_TRUE(test::wait_until([&] { return shows_picture(id); }, 10000)) << id;
        for (const auto& [id, kind] : kinds)
            if (kind == Remote)
                EXPECT_TRUE(std::filesystem::exists(remote_image_cache_dir() /
                                                    remote_image_cache_name(record_text(records[std::stoul(id.substr(2))], "image"))))
                    << id;
        // The app goes before the next round empties the cache and seeds the store again; the
        // events it leaves behind are then worked off.
        app_.reset();
        QCoreApplication::processEvents();
    }
}

TEST_P(SamplesPage, TheExportTakesTheTickedShownRowsAsTheListShowsThem) {
    const std::string now = month_of(domain::samples::local_today());
    // Only s-1 has a tech pack with its style code, and its own picture differs from the tech
    // pack's, so the exported path tells which one was taken.
    seed({sample("s-1", now + "-001", "AB12", Record{{"image", "/pictures/own.png"}}), sample("s-2", now + "-002", "AB13")});
    store::save_tech_pack_record(db_path_, Record{{"style_code", "AB12"}, {"image_path", "/pictures/tech_pack.png"},
                                                  {"created_at", "2026-01-01 10:00:00"}});
    app_ = start();
    ASSERT_TRUE(test::wait_for_module_load(*app_, "samples", 20000));
    std::vector<std::pair<QString, QString>> boxes;
    // Collects the messages instead of opening boxes, which would wait for a click. It is set
    // before the first export for that reason.
    samples_->show_message = [&](const QString& title, const QString& text) { boxes.emplace_back(title, text); };
    samples_->export_report();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, QStringLiteral("No sample selected"));
    // No row is ticked in either case, but an empty list gets its own message, so the two reasons
    // can be told apart.
    samples_->page()->bar()->show_search("no such sample");
    samples_->page()->refresh();
    samples_->export_report();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].second, QStringLiteral("There are no sample rows to export with the current filter."));
    samples_->page()->bar()->show_search("");
    samples_->page()->refresh();
    samples_->page()->set_ticked("s-1", true);
    // The tech pack's picture stands for the sample once the tech-pack side has loaded.
    ASSERT_TRUE(test::wait_until([&] { return app_->records<data::techpack::TechPackStore>().loaded(); }, 10000));
    // Reads the rows meant for the report without writing one. The quantity "2 pcs" becomes the
    // total "2", a missing latest user becomes a dash, and mr_pic appears in the summary behind
    // "MR:".
    const std::vector<Record> rows = samples_->ticked_report_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(record_text(rows[0], "image"), "/pictures/tech_pack.png");
    EXPECT_EQ(record_text(rows[0], "total_quantity"), "2");
    EXPECT_EQ(record_text(rows[0], "latest_user"), "-");
    EXPECT_NE(record_text(rows[0], "pic_summary").find("MR: Lan"), std::string::npos);
}

TEST_P(SamplesPage, NoWidgetsOverlapInEitherLanguageAndTheEmptyStoreSaysSo) {
    app_ = start(QSize(1240, 760));
    ASSERT_TRUE(test::wait_for_module_load(*app_, "samples", 20000));
    ListPage* page = samples_->page();
    EXPECT_TRUE(page->empty_label()->isVisible());
    EXPECT_EQ(page->empty_label()->text(), QStringLiteral("No sample rows yet."));
    const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
    // Runs through both languages and both sizes, and ends in Vietnamese at 1920x1080. The button
    // texts at the end of the test rely on that last language.
    auto check_and_shoot = [&](const char* what) {
        for (const char* language : {"en", "vi"}) {
            // The language has to change before translate() runs, because translate() puts the
            // current language's texts on the widgets.
            app_->texts().set_current_language(language);
            samples_->translate();
            for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
                app_->main_window()->resize(size);
                test::settle_layouts();
                // The condition is never true, so this is a plain pause of 200 ms in which events
                // still run.
                test::wait_until([] { return false; }, 200);
                if (size == QSize(1240, 760)) {
                    // Overlaps are looked for at the small size, where the toolbar and the filter
                    // bar have the least room. The cast gives both entries the same type, which
                    // the braced list needs.
                    for (QWidget* area : {page->toolbar(), static_cast<QWidget*>(page->bar())}) {
                        const auto faults = test::layout_faults(area);
                        EXPECT_TRUE(faults.empty()) << what << " " << language << ": " << (faults.empty() ? "" : faults.front());
                    }
                    EXPECT_FALSE(app_->main_window()->statusBar()->isVisible()) << language;
                }
                // Pictures are written only when the variable names a folder, for example as
                // samples_empty_en_1240x760.png. They are for looking at and decide nothing.
                if (!shots.isEmpty())
                    app_->main_window()->grab().save(QDir(shots).filePath(QStringLiteral("samples_%1_%2_%3x%4.png")
                                                                              .arg(QLatin1String(what), QLatin1String(language))
                                                                              .arg(size.width())
                                                                              .arg(size.height())));
            }
        }
    };
    check_and_shoot("empty");

    // Rows saved elsewhere show at once, with their pictures; two extra filter rows under the bar.
    const CalendarDate today = domain::samples::local_today();
    const std::string now = month_of(today);
    const std::filesystem::path pictures = dir_.path() / "pictures";
    std::filesystem::create_directories(pictures);
    std::vector<Record> rows;
    for (int i = 0; i < 14; ++i) {
        QImage picture(400, 300 + 20 * i, QImage::Format_RGB32);
        // The hue runs from 0 to 325, inside the 0 to 359 that fromHsv() accepts. Heights from 300
        // to 560 also give each picture another shape.
        picture.fill(QColor::fromHsv(i * 25, 140, 210));
        const std::string file = (pictures / ("p" + std::to_string(i) + ".png")).string();
        ASSERT_TRUE(picture.save(QString::fromStdString(file)));
        char request[32];
        std::snprintf(request, sizeof request, "%s-%03d", now.c_str(), i + 1);
        // Several fields have two lines, so the rows are as tall as real ones. Each third row has
        // a passed deadline and the others have today's, which is not yet overdue.
        Record extra{{"image", file}, {"description", "Woven shirt, first sample " + std::to_string(i)},
                     {"sewer_pic", "Anh: 2\nBinh: 1"}, {"sample_type", i % 2 ? "FIT 1" : "PP"},
                     {"color", "NAVY\nWHITE"}, {"size", "M\nL"}, {"quantity", "2 pcs\n1 pcs"},
                     {"deadline", i % 3 == 0 ? "01-Jan-2020" : iso(today)}};
        // Rows 1, 5, 9 and 13 are done. Row 9 also has a passed deadline, so the pictures include
        // that mix.
        if (i % 4 == 1) extra["product_status"] = "done";
        rows.push_back(sample("v-" + std::to_string(i), request, "AB" + std::to_string(10 + i), extra));
    }
    // Goes into the page's store directly, so the empty label has to give way to the rows without
    // a new load.
    samples_->store().upsert(rows);
    QApplication::processEvents();
    EXPECT_EQ(page->shown_count(), 14u);
    EXPECT_FALSE(page->empty_label()->isVisible());
    ASSERT_TRUE(test::wait_until([&] { return samples_->thumbnails_shown() >= 3; }, 10000));
    // The bar grows by a line here, which changes the layout that the second round checks.
    page->bar()->add_filter_row();
    check_and_shoot("rows");
    EXPECT_EQ(samples_->button("samples_delete_button")->text(), QStringLiteral("Xoa sample"));
    EXPECT_EQ(samples_->hide_done_box()->text(), QStringLiteral("An style da xong"));
}

// A TEST_P runs only once its suite is instantiated. Without this line none of the tests above
// would run on any store.
MORAVEL_STORE_TEST_SUITE(SamplesPage);
