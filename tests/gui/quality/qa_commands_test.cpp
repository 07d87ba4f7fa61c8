// The quality tab's commands driven through their toolbar buttons against a
// real moravel-server on loopback (SQLite and PostgreSQL): Delete of the
// ticked inspections in one request, with a question of its own for a
// completed one; Export report of the shown or ticked rows, read back from
// the workbook, and into a folder that refuses it; Edit reading the booking
// as stored; Inspection opening the report window.
#include "data/quality/inspection_source.h"
#include "docs/xlsx/xlsx_reader.h"
#include "gui/quality/booking_window.h"
#include "gui/quality/inspection_report_window.h"
#include "gui/quality/qa_commands.h"
#include "gui/quality/qa_module.h"
#include "gui/shell/moravel_app.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/list_page.h"
#include "store/entity_history.h"

#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// One order id fills three fields: "p1" also gives "PO-p1" and "PROD-p1". The booking date serves
// as the inspection date too.
Json qa_command_seed(const char* id, const char* booking, const char* order) {
    return Json{{"inspection_id", id},
                {"inspection_type", "Inline"},
                {"style_group", "AB100"},
                {"factory_code", "ORL-VN01"},
                {"factory_name", "Orlan Apparel Vietnam"},
                {"buyer", "Harbor"},
                {"booking_date", booking},
                {"inspection_date", booking},
                {"production_orders",
                 {{{"production_record_id", order}, {"style", "AB100"}, {"po_number", std::string("PO-") + order},
                   {"production_order", std::string("PROD-") + order}, {"inspection_qty", "1,200"},
                   {"season", "FW26"}}}}};
}

// A folder that refuses new files, also to root (which passes over modes): immutable while the test runs.
class RefusingFolder {
public:
    // The order matters: the folder is made, then loses its write permission, and is made
    // immutable last, because an immutable folder would refuse the change of mode.
    explicit RefusingFolder(fs::path path) : path_(std::move(path)) {
        fs::create_directories(path_);
        fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        if (::geteuid() == 0) immutable_ = set_immutable(true);
    }
    // Undone in reverse: the flag goes first, since an immutable folder can be neither changed nor
    // removed. The error codes keep the destructor from throwing.
    ~RefusingFolder() {
        if (immutable_) set_immutable(false);
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace, ignored);
        fs::remove_all(path_, ignored);
    }
    // Whether a new file is refused here.
    bool refuses() const { return ::geteuid() != 0 || immutable_; }
    const fs::path& path() const { return path_; }

private:
    // Reads the flags, changes the one bit and writes them back, so the folder's other flags stay.
    // It gives false when the folder cannot be opened or the file system or the rights do not
    // allow it.
    bool set_immutable(bool on) {
        // Opening for reading is enough to change the flags, and the folder's mode still allows
        // that. O_DIRECTORY makes the call fail on anything else.
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
    fs::path path_;
    // True only when the flag was really set, so the destructor clears nothing that the
    // constructor did not do.
    bool immutable_ = false;
};

}  // namespace

// Commands are started by their buttons, while dialogs are replaced by hooks: messages and
// questions are recorded, and answers come from a list. Seeds go in before start(), so the first
// load shows them.
class QaCommandScreens : public test::SignedInServerTest {
protected:
    // The role decides which commands are allowed. The tests use page() and button() only after
    // this call.
    void start(const char* role = "admin") {
        app_ = test::start_signed_in_app(token_, module_, role, QSize(1240, 760));
        ASSERT_TRUE(test::wait_for_module_load(*app_, "qa", 20000));
        module_->show_message = [this](QWidget*, const QString&, const QString& text, bool) {
            messages_.push_back(text.toStdString());
        };
        // Answers are used from the front, one for each question, and an empty list means yes.
        // With {true, false} the first question gets yes and the second no.
        module_->confirm = [this](const QString& text) {
            questions_.push_back(text.toStdString());
            const bool yes = answers_.empty() || answers_.front();
            if (!answers_.empty()) answers_.erase(answers_.begin());
            return yes;
        };
        // This dir_ hides the one of the base class. The process id keeps test processes that run
        // at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("qa_commands_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    // The base class goes first, so the folder is removed only after its part of the teardown is
    // over.
    void TearDown() override {
        test::SignedInServerTest::TearDown();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    void seed(const char* id, const char* booking, const char* order) {
        data::quality::create_qa_inspection_in_source(ctx(), qa_command_seed(id, booking, order));
    }
    // An inspection is started before it can be completed; the last argument of the save completes
    // it. The list of defects is empty and the result is given as "Pass".
    void complete(const char* id) {
        data::quality::start_qa_inspection_in_source(ctx(), id);
        data::quality::save_qa_inspection_report_in_source(ctx(), id, Json{{"defects", Json::array()}}, "Pass",
                                                           std::nullopt, true);
    }
    // The number is not part of the seed, so a test reads it from the stored record instead of
    // expecting a fixed one.
    std::string report_number(const char* id) {
        return data::quality::load_qa_inspection_from_source(ctx(), id)->value("report_number", "");
    }
    ListPage* page() { return module_->page(); }
    QPushButton* button(const char* name) { return module_->button(name); }
    // In the order of the list, which a test may compare with the order of an export.
    std::vector<std::string> shown_ids() {
        std::vector<std::string> ids;
        for (std::size_t at = 0; at < page()->shown_count(); ++at) ids.push_back(page()->shown_row(at)["inspection_id"]);
        return ids;
    }
    // The rows shown, whatever their order: seeds saved within one second tie on
    // the time the list sorts by, and a slow run puts a later one first.
    std::vector<std::string> shown_id_set() {
        std::vector<std::string> ids = shown_ids();
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Clicks the button while a search hides every row (so none is selected).
    void click_with_nothing_shown(const char* name) {
        // The refresh applies the search at once, so the count below can be checked without a
        // wait.
        page()->bar()->show_search("no such inspection");
        page()->refresh();
        EXPECT_EQ(page()->shown_count(), 0u);
        button(name)->click();
        // The rows come back for the steps that follow.
        page()->bar()->clear_filters();
        page()->refresh();
    }
    // Exports to `target` and waits for the command to finish.
    void export_to(const fs::path& target) {
        // The target is captured by value, because the hook stays in the module after this call
        // returns.
        module_->choose_export_path = [target](const QString&) { return QString::fromStdString(target.string()); };
        button("export_report")->click();
        // Checked before any events run, while the command is still under way. The helper also
        // serves exports that fail, since it waits only for the end.
        EXPECT_FALSE(button("export_report")->isEnabled()) << "disabled while it runs";
        ASSERT_TRUE(test::wait_until([&] { return !module_->export_command().running(); }, 15000));
        EXPECT_TRUE(button("export_report")->isEnabled());
    }

    QaModule* module_ = nullptr;
    std::vector<std::string> messages_, questions_;
    // Holds the answers still to be given; one that is not used remains for the next question.
    std::vector<bool> answers_;
    fs::path dir_;
};

// Runs Delete on the same list several times: nothing chosen, two ticked, a completed one refused
// by the user, a server out of reach, and at last a deletion that works. What each step leaves is
// the start of the next.
TEST_P(QaCommandScreens, DeleteSendsTheTickedOnesAndAsksAgainByNumberForACompletedOne) {
    seed("a1", "2026-01-05", "p1");
    seed("a2", "2026-01-04", "p2");
    seed("a3", "2026-01-03", "p3");
    seed("a4", "2026-01-02", "p4");
    complete("a3");
    const std::string completed_number = report_number("a3");
    start();
    ASSERT_EQ(page()->shown_count(), 4u);
    EXPECT_TRUE(questions_.empty());

    // Nothing ticked or selected: the warning.
    click_with_nothing_shown("delete");
    // Compared as a whole list, so a second message would fail as well.
    EXPECT_EQ(messages_, std::vector<std::string>{"Please select at least one inspection first."});

    // Two ticked, a third selected; another client deleted one of the two already.
    page()->set_ticked("a1", true);
    page()->set_ticked("a4", true);
    // Selected but not ticked: the question below speaks of 2, so the ticks count and the
    // selection does not.
    ASSERT_TRUE(page()->select_id("a3"));
    // The list still shows this row. Deleting it again must raise no error, and the row has to go
    // like the other one.
    data::quality::delete_qa_inspection_from_source(ctx(), "a4");
    messages_.clear();
    button("delete")->click();
    EXPECT_EQ(questions_, std::vector<std::string>{"Delete 2 inspection(s)?"});
    EXPECT_FALSE(button("delete")->isEnabled()) << "disabled while it runs";
    ASSERT_TRUE(test::wait_until([&] { return !module_->delete_command().running(); }, 15000));
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    // The store tells its views on the next turn of the event loop.
    ASSERT_TRUE(test::wait_until([&] { return page()->shown_count() == 2u; }, 5000));
    EXPECT_EQ(shown_id_set(), (std::vector<std::string>{"a2", "a3"}));
    EXPECT_TRUE(page()->ticked_ids().empty());
    // The selected row was not part of the deletion and stays selected.
    EXPECT_EQ(page()->selected_id(), "a3");
    EXPECT_FALSE(data::quality::load_qa_inspection_from_source(ctx(), "a1"));

    // The completed one: a question of its own naming it; no keeps it and its tick.
    page()->set_ticked("a3", true);
    questions_.clear();
    // Yes to the count, then no to the question about the started one.
    answers_ = {true, false};
    button("delete")->click();
    ASSERT_EQ(questions_.size(), 2u);
    EXPECT_EQ(questions_[0], "Delete 1 inspection(s)?");
    EXPECT_EQ(questions_[1], "These inspections have started; their reports go with them: " + completed_number +
                                 ". Delete them?");
    // With a no nothing is sent, so this can be checked without a wait.
    EXPECT_FALSE(module_->delete_command().running());
    EXPECT_EQ(page()->ticked_ids(), std::vector<std::string>{"a3"});

    // The server cannot be reached: the error, the rows and ticks stay.
    app_->data().set_server_settings(test::server_settings_for("http://127.0.0.1:1"));
    // Both questions need a yes for the command to get as far as the server.
    answers_ = {true, true};
    button("delete")->click();
    ASSERT_TRUE(test::wait_until([&] { return !module_->delete_command().running(); }, 15000));
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(shown_id_set(), (std::vector<std::string>{"a2", "a3"}));
    // The tick stays, so the user can try again without choosing anew.
    EXPECT_EQ(page()->ticked_ids(), std::vector<std::string>{"a3"});

    // Yes twice: it goes, and the history holds each deletion with its record.
    app_->data().set_server_settings(test::server_settings_for(base_url()));
    messages_.clear();
    answers_ = {true, true};
    button("delete")->click();
    ASSERT_TRUE(test::wait_until([&] { return !module_->delete_command().running(); }, 15000));
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    ASSERT_TRUE(test::wait_until([&] { return page()->shown_count() == 1u; }, 5000));
    EXPECT_EQ(shown_ids(), std::vector<std::string>{"a2"});
    std::map<std::string, std::string> deleted;
    // Read straight from the database, past the application. Each deletion is kept under its
    // record's id, with the first detail as text.
    for (const auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 100))
        if (row["action"] == "delete") deleted[row["entity_key"]] = row["details"][0].get<std::string>();
    // Three records are gone: a1 and a3 by the button, and a4 by the other client.
    ASSERT_EQ(deleted.size(), 3u);
    // The history holds the record as it was when it was deleted, its status included.
    EXPECT_NE(deleted["a3"].find("\"status\":\"Completed\""), std::string::npos) << deleted["a3"];
}

// One of the two ticked inspections is allowed and the other is not. The command is refused as a
// whole, so the allowed one stays too.
TEST_P(QaCommandScreens, AUserWhoIsNotAnAdministratorIsToldWhichStartedOnesOnlyAnAdministratorDeletes) {
    seed("a1", "2026-01-05", "p1");
    seed("a2", "2026-01-04", "p2");
    complete("a2");
    const std::string completed_number = report_number("a2");
    start("moderate");
    // Whether this role may delete at all depends on its rights; without them the button is off
    // and there is nothing to test.
    if (!button("delete")->isEnabled()) GTEST_SKIP() << "a moderator here may not delete inspections";
    page()->set_ticked("a1", true);
    page()->set_ticked("a2", true);
    button("delete")->click();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], "Only an administrator deletes an inspection that has started: " + completed_number + ".");
    EXPECT_FALSE(module_->delete_command().running());
    // Neither row has left the list, and the server still has a1.
    EXPECT_EQ(page()->shown_count(), 2u);
    EXPECT_TRUE(data::quality::load_qa_inspection_from_source(ctx(), "a1"));
}

// The workbook is read back and compared with the stored records, not with the list. The same
// helper then exports a single ticked row and an export that cannot be written.
TEST_P(QaCommandScreens, ExportWritesTheShownOrTickedRowsAsStoredAndAFolderThatRefusesGetsTheMessage) {
    Json lines = qa_command_seed("a1", "2026-01-05", "p1");
    // A line feed inside a cell has to come back unchanged from the workbook.
    lines["season"] = "FW26\nSS27";
    data::quality::create_qa_inspection_in_source(ctx(), lines);
    seed("a2", "2026-01-04", "p2");
    seed("a3", "2026-01-03", "p3");
    start();
    ASSERT_EQ(page()->shown_count(), 3u);
    // Noted before the export, because the rows of the sheet are expected in the order shown.
    const std::vector<std::string> order = shown_ids();

    // Nothing ticked: every shown row, whatever the selection.
    ASSERT_TRUE(page()->select_id("a2"));
    const fs::path all = dir_ / "all.xlsx";
    export_to(all);
    EXPECT_TRUE(messages_.empty()) << messages_.front();
    // Success goes to the page's message line and not to the message hook, which stays empty.
    EXPECT_EQ(page()->message_label()->text().toStdString(), "Exported QA inspections: " + all.string());
    docs::Workbook book = docs::read_xlsx(all);
    const docs::Sheet* sheet = book.sheet("QA Inspections");
    ASSERT_TRUE(sheet);
    // One row of headings and three inspections make 4.
    EXPECT_EQ(sheet->last_row(), 4);
    EXPECT_EQ(sheet->last_column(), 21);
    EXPECT_EQ(sheet->find(1, 1)->text(), "Report Number");
    EXPECT_EQ(sheet->find(1, 21)->text(), "Updated At");
    EXPECT_EQ(sheet->find(1, 10)->text(), "Season");
    // Rows and columns count from 1 and the first row is the headings, so r = 0 is read from row
    // 2.
    for (int r = 0; r < 3; ++r) {
        const Record stored = *data::quality::load_qa_inspection_from_source(ctx(), order[std::size_t(r)]);
        EXPECT_EQ(sheet->find(r + 2, 1)->text(), stored["report_number"]) << r;
        EXPECT_EQ(sheet->find(r + 2, 21)->text(), stored["updated_at"]) << r;
        EXPECT_EQ(sheet->find(r + 2, 12)->text(), "1,200") << "the quantity as its text";
        if (order[std::size_t(r)] == "a1") EXPECT_EQ(sheet->find(r + 2, 10)->text(), "FW26\nSS27") << "line feeds kept";
    }

    // One ticked: that one only.
    page()->set_ticked("a3", true);
    // Given without a suffix; the file is looked for as "ticked.xlsx", so the export has to add
    // it.
    const fs::path ticked = dir_ / "ticked";
    export_to(ticked);
    book = docs::read_xlsx(dir_ / "ticked.xlsx");
    // The headings and the one ticked inspection make 2 rows, although three are shown.
    EXPECT_EQ(book.sheet("QA Inspections")->last_row(), 2);
    EXPECT_EQ(book.sheet("QA Inspections")->find(2, 1)->text(), report_number("a3"));

    // A folder that refuses new files: the message names the path, nothing stays there.
    RefusingFolder refusing(dir_ / "locked");
    if (!refusing.refuses()) GTEST_SKIP() << "this file system cannot refuse root";
    const fs::path target = refusing.path() / "qa.xlsx";
    messages_.clear();
    // Still the text of the export before; a failed one must not replace it.
    const QString before = page()->message_label()->text();
    export_to(target);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].rfind("Could not write " + target.string() + ": ", 0), 0u) << messages_[0];
    // Longer than the fixed part, so some reason follows the path; its wording depends on the
    // system.
    EXPECT_GT(messages_[0].size(), ("Could not write " + target.string() + ": ").size()) << "the reason";
    // No partly written or temporary file may be left behind either.
    EXPECT_TRUE(fs::is_empty(refusing.path()));
    EXPECT_EQ(page()->message_label()->text(), before);
}

// Both commands need one selected row. Edit must show the record as the server has it now, even
// when the list is behind or the record is gone.
TEST_P(QaCommandScreens, EditReadsTheBookingAsStoredAndInspectionOpensTheReportWindow) {
    seed("a1", "2026-01-05", "p1");
    seed("a2", "2026-01-04", "p2");
    start();
    ASSERT_EQ(page()->shown_count(), 2u);
    for (const char* name : {"edit", "inspection"}) {
        messages_.clear();
        click_with_nothing_shown(name);
        EXPECT_EQ(messages_, std::vector<std::string>{"Please select one inspection first."}) << name;
    }

    // Another client changed the date: the window opens with it, the list's copy is older.
    RecordEdits edits;
    // The edit gives the value it starts from and the new one, so the date goes from 2026-01-05 to
    // 2026-01-07.
    edits.cells.push_back({Json::array({"inspection_date"}), "2026-01-05", "2026-01-07", "Inspection Date"});
    data::quality::edit_qa_inspection_booking_in_source(ctx(), "a1", edits);
    ASSERT_TRUE(page()->select_id("a1"));
    // Shows that the list has not caught up, so the later date in the window can come only from a
    // fresh read.
    EXPECT_EQ(module_->store().snapshot()->find("a1")->value("inspection_date", ""), "2026-01-05");
    messages_.clear();
    button("edit")->click();
    // The record is read first and the window opens after that, so the click alone does not show
    // it yet.
    ASSERT_TRUE(test::wait_until([&] { return module_->last_booking_window() != nullptr; }, 15000))
        << (messages_.empty() ? "" : messages_[0]);
    BookingWindow* window = module_->last_booking_window();
    EXPECT_TRUE(window->edit_mode());
    EXPECT_EQ(window->field("inspection_date")->text(), "2026-01-07");
    window->close();
    // Lets the closing finish, because further down the module has to report no booking window.
    QCoreApplication::processEvents();

    // Deleted elsewhere: the edit says so and opens nothing.
    data::quality::delete_qa_inspection_from_source(ctx(), "a2");
    ASSERT_TRUE(page()->select_id("a2"));
    messages_.clear();
    button("edit")->click();
    // Waits for both: the message has to be there and no read may still be running that could open
    // a window later.
    ASSERT_TRUE(test::wait_until([&] { return module_->factory_reads_running() == 0 && !messages_.empty(); }, 15000));
    EXPECT_EQ(messages_, std::vector<std::string>{"This inspection does not exist any more."});
    EXPECT_EQ(module_->last_booking_window(), nullptr);

    // Inspection: the report window of the selected one opens.
    ASSERT_TRUE(page()->select_id("a1"));
    messages_.clear();
    button("inspection")->click();
    EXPECT_TRUE(messages_.empty());
    InspectionReportWindow* report = nullptr;
    // The report window is a top-level widget that opens on its own, so it is found by its type
    // among the visible ones.
    ASSERT_TRUE(test::wait_until([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<InspectionReportWindow*>(top); found && found->isVisible()) report = found;
        return report && report->loaded();
    }, 15000));
    EXPECT_EQ(report->windowTitle().toStdString(), "Inspection - " + report_number("a1"));
    report->close();
    QCoreApplication::processEvents();
}

// Without this line the TEST_P bodies above would have no store to run against.
MORAVEL_STORE_TEST_SUITE(QaCommandScreens);
