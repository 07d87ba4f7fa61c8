// The administrator's folder explorer as a new user drives it, against a real
// moravel-server (SQLite and PostgreSQL): a folder of three files uploaded,
// opened, downloaded and one file deleted; folders counted before they go,
// large ones asked twice; transfers cancelled; server names this computer
// cannot hold saved under safe names; the dialog's look in both languages.
#include "gui/admin/folder_explorer_dialog.h"
#include "gui/admin/role_page_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/widgets/data_table.h"
#include "store/connection.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <fstream>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// Pairs of visible controls of the explorer whose rectangles cross.
std::vector<std::string> explorer_overlaps(QWidget* root) {
    // Labels, buttons, item views and progress bars are gathered; plain containers are left out,
    // because a container's rectangle holds its children and would cross each of them.
    std::vector<QWidget*> controls;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        bool inside_control = false;
        // Walks the parents up to the root. A widget inside an item view, such as its viewport or
        // a header, lies within the view's own rectangle and would be reported as crossing it, so
        // it is dropped here while the view itself stays in the list.
        for (QWidget* up = widget->parentWidget(); up && up != root; up = up->parentWidget())
            if (qobject_cast<QAbstractItemView*>(up)) inside_control = true;
        if (inside_control) continue;
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
            qobject_cast<QAbstractItemView*>(widget) || qobject_cast<QProgressBar*>(widget))
            controls.push_back(widget);
    }
    std::vector<std::string> found;
    for (std::size_t i = 0; i < controls.size(); ++i)
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            // The controls can have different parents, so their corners are mapped to the root
            // before comparing. QRect counts whole pixels: a control 10 wide at x 0 and its
            // neighbour at x 10 touch without crossing, while a neighbour at x 9 shares a column
            // and is reported.
            QRect a(controls[i]->mapTo(root, QPoint(0, 0)), controls[i]->size());
            QRect b(controls[j]->mapTo(root, QPoint(0, 0)), controls[j]->size());
            if (a.intersects(b))
                found.push_back(controls[i]->objectName().toStdString() + ":" + controls[i]->metaObject()->className() +
                                " x " + controls[j]->objectName().toStdString() + ":" +
                                controls[j]->metaObject()->className());
        }
    return found;
}

// Gives the whole file byte for byte. A missing file reads as an empty string, so comparing the
// result with a text also proves that the file is there.
std::string explorer_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the missing parent folders, then replaces the file's content. The stream is a temporary
// that closes at the end of the statement, so the bytes are on disk before the next line of a test
// runs.
void explorer_write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

// Each test plants files, calls start() for a signed-in app and open_explorer() for the dialog,
// then sets the dialog's choices to functions that answer in the user's place. Results are checked
// twice: in the dialog, and on disk under root_ or local_.
class FolderExplorerScreens : public test::SignedInServerTest {
protected:
    void SetUp() override {
        test::SignedInServerTest::SetUp();
        // A skip or fatal failure in the base SetUp ends that function alone and control comes
        // back here, so it has to be asked for before the folders are made.
        if (IsSkipped() || HasFatalFailure()) return;
        // root_ holds the server's files: tests plant files there directly and look there for
        // uploads. local_ stands for the user's computer. They lie apart, so a file found in one
        // cannot have been written to the other by mistake.
        root_ = dir_.path() / "root";
        local_ = dir_.path() / "local";
        fs::create_directories(local_);
    }
    // Returns void because ASSERT_TRUE can stand only in a function that does. Files planted in
    // root_ before this call are there when the explorer first lists the folder.
    void start() {
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                              {"session_token", token_}};
        start.modules = {[this](MoravelApp& app) -> std::unique_ptr<ShellModule> {
            auto made = std::make_unique<RolePageModule>(app, "admin");
            // The app takes over the module on return; admin_ merely points at it and is good for
            // as long as app_ lives.
            admin_ = made.get();
            return made;
        }};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(1240, 760);
        app_->main_window()->show();
        app_->switch_module("admin");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "admin", 20000));
    }
    // Clicks the page's button as a user does and gives nullptr if no dialog came, which the tests
    // assert on. The confirm function reads answer_ at the time of the question, so a test can
    // change the answer after the dialog is open. It returns once the first listing has settled.
    FolderExplorerDialog* open_explorer() {
        admin_->folder_explorer_button()->click();
        FolderExplorerDialog* dialog = admin_->folder_explorer_dialog();
        if (!dialog) return nullptr;
        dialog->choices.confirm = [this](const QString&, const QString& text) {
            questions_.push_back(text.toStdString());
            return answer_;
        };
        settle(dialog);
        return dialog;
    }
    // Waits up to 30 seconds for the work to end. This relies on an action making the dialog busy
    // before it returns, as the cancelling test checks; otherwise the wait could end before the
    // work began. A timeout marks the test as failed but lets it run on.
    void settle(FolderExplorerDialog* dialog) {
        EXPECT_TRUE(test::wait_until([&] { return !dialog->busy(); }, 30000));
    }
    // Names in the order of the listing, so a test can check the sorting as well as the content.
    QStringList names(FolderExplorerDialog* dialog) const {
        QStringList out;
        for (const auto& row : dialog->rows()) out << QString::fromStdString(record_text(row, "name"));
        return out;
    }
    void open_folder(FolderExplorerDialog* dialog, const std::string& name) {
        dialog->select_name(name);
        dialog->admin_folder_explorer_open_selected();
        settle(dialog);
    }

    RolePageModule* admin_ = nullptr;
    fs::path root_;
    fs::path local_;
    // The confirm texts in the order they were asked. They pile up over a whole test, so a test
    // looks at back() for the latest one or clears the list first.
    std::vector<std::string> questions_;
    bool answer_ = true;
};

// One long session whose steps build on each other: the folder uploaded first is the one opened
// and downloaded, and a.txt goes only after the download has been checked against three files.
TEST_P(FolderExplorerScreens, UploadAFolderOpenItDownloadItAndDeleteOneFile) {
    explorer_write(local_ / "Samples" / "a.txt", "alpha");
    explorer_write(local_ / "Samples" / "b.txt", "bravo");
    explorer_write(local_ / "Samples" / "sub" / "c.txt", "charlie");
    start();
    FolderExplorerDialog* dialog = open_explorer();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Folder Explorer");
    EXPECT_EQ(dialog->status_label()->text(), "Choose a folder or file to continue.");
    EXPECT_EQ(dialog->current_path(), "/");

    // Upload a folder: asked which kind, then the folder.
    QString asked_kind;
    // The answer is a number: 0 leads to open_folder and 1 to open_file, while -1 means the user
    // backed out, as the later steps show.
    dialog->choices.upload_kind = [&](const QString& text) {
        asked_kind = text;
        return 0;
    };
    dialog->choices.open_folder = [&] { return QString::fromStdString((local_ / "Samples").string()); };
    {
        // The braces end the watch once the upload has settled, which keeps the file checks below
        // out of it.
        test::StallWatch watch("uploading a folder");
        dialog->admin_folder_explorer_upload_selected();
        settle(dialog);
    }
    EXPECT_EQ(asked_kind, "Upload file or folder?\n\nYes = file\nNo = folder");
    EXPECT_EQ(explorer_file_text(root_ / "Samples" / "a.txt"), "alpha");
    EXPECT_EQ(explorer_file_text(root_ / "Samples" / "sub" / "c.txt"), "charlie");
    EXPECT_TRUE(names(dialog).contains("Samples"));
    EXPECT_FALSE(dialog->progress_bar()->isVisible());

    // Open it: folders first, then files, with their sizes.
    open_folder(dialog, "Samples");
    EXPECT_EQ(dialog->current_path(), "/Samples");
    EXPECT_EQ(dialog->path_label()->text(), "/Samples");
    EXPECT_EQ(names(dialog), (QStringList{"sub", "a.txt", "b.txt"}));
    auto* model = dialog->table()->table_model();
    EXPECT_EQ(model->value(0, "type"), "Folder");
    EXPECT_EQ(model->value(0, "size"), "-");
    EXPECT_EQ(model->value(1, "type"), "File");
    // "alpha" is five bytes, shown with one decimal; a folder has a dash instead of a size.
    EXPECT_EQ(model->value(1, "size"), "5.0 B");
    dialog->admin_folder_explorer_go_up();
    settle(dialog);
    EXPECT_EQ(dialog->current_path(), "/");
    // Up at the root stays there.
    dialog->admin_folder_explorer_go_up();
    // Settling here matters even though the path should not change: a wrong move would show up
    // only after its listing had come back.
    settle(dialog);
    EXPECT_EQ(dialog->current_path(), "/");

    // Download the folder: the server counts it first and the question shows the counts.
    const fs::path target = local_ / "downloads";
    fs::create_directories(target);
    dialog->choices.open_folder = [&] { return QString::fromStdString(target.string()); };
    dialog->select_name("Samples");
    dialog->admin_folder_explorer_download_selected();
    settle(dialog);
    // The upload asked through upload_kind and opening a folder asks nothing, so this is the first
    // confirm text of the test. The assert protects the index below.
    ASSERT_EQ(questions_.size(), 1u);
    // The counts follow from the files planted above: alpha 5, bravo 5 and charlie 7 make 17 bytes
    // in 3 files. The one folder is sub; Samples itself is not counted.
    EXPECT_EQ(questions_[0], "Download folder 'Samples' to this computer?\n\nIt holds 3 file(s) in 1 folder(s), 17.0 B in all.");
    EXPECT_EQ(dialog->status_label()->text().toStdString(),
              "Folder downloaded: " + (target / "Samples").string() + " (3 file(s))");
    EXPECT_EQ(explorer_file_text(target / "Samples" / "b.txt"), "bravo");
    EXPECT_EQ(explorer_file_text(target / "Samples" / "sub" / "c.txt"), "charlie");

    // Delete one file, asked first.
    open_folder(dialog, "Samples");
    dialog->select_name("a.txt");
    dialog->admin_folder_explorer_delete_selected();
    settle(dialog);
    EXPECT_EQ(questions_.back(), "Delete file 'a.txt' on the server?");
    EXPECT_FALSE(fs::exists(root_ / "Samples" / "a.txt"));
    // The test asks for no refresh: the delete itself has to list the folder again, and has to
    // stay in it rather than return to the root.
    EXPECT_EQ(names(dialog), (QStringList{"sub", "b.txt"}));
    EXPECT_EQ(dialog->current_path(), "/Samples");

    // One file downloaded where the user says.
    dialog->choices.save_file = [&](const QString& proposed) {
        EXPECT_EQ(proposed.toStdString(), "b.txt");
        // The folder "one" does not exist yet, so the download has to make it. The saved name also
        // differs from the proposed one, which shows that the user's choice is what counts.
        return QString::fromStdString((local_ / "one" / "saved.txt").string());
    };
    dialog->select_name("b.txt");
    dialog->admin_folder_explorer_download_selected();
    settle(dialog);
    EXPECT_EQ(dialog->status_label()->text().toStdString(), "File downloaded: " + (local_ / "one" / "saved.txt").string());
    EXPECT_EQ(explorer_file_text(local_ / "one" / "saved.txt"), "bravo");

    // A file whose name differs from a listed one only in case asks first; No changes nothing.
    explorer_write(local_ / "B.TXT", "other");
    dialog->choices.upload_kind = [](const QString&) { return 1; };
    dialog->choices.open_file = [&] { return QString::fromStdString((local_ / "B.TXT").string()); };
    // From here on confirm says No. The listing holds b.txt, so B.TXT collides only when case is
    // ignored, and the refusal must leave no B.TXT on the server.
    answer_ = false;
    dialog->admin_folder_explorer_upload_selected();
    settle(dialog);
    EXPECT_EQ(questions_.back(), "File 'B.TXT' already exists on the server.\n\nOverwrite it?");
    EXPECT_FALSE(fs::exists(root_ / "Samples" / "B.TXT"));

    // Nothing chosen: the need-selection text; a cancelled choice changes nothing.
    dialog->table()->clearSelection();
    dialog->admin_folder_explorer_open_selected();
    EXPECT_EQ(dialog->status_label()->text(), "Please select one folder or file first.");
    dialog->choices.upload_kind = [](const QString&) { return -1; };
    // The count is taken before the upload so that the check below finds a question asked after
    // the user backed out. No settle is needed, as nothing may have started.
    const auto asked = questions_.size();
    dialog->admin_folder_explorer_upload_selected();
    EXPECT_FALSE(dialog->busy());
    EXPECT_EQ(questions_.size(), asked);

    // Opening again raises the open dialog.
    admin_->folder_explorer_button()->click();
    EXPECT_EQ(admin_->folder_explorer_dialog(), dialog);
}

TEST_P(FolderExplorerScreens, ALargeFolderIsAskedTwiceAndNoMeansNothingIsDeleted) {
    fs::create_directories(root_ / "many");
    // The loop runs from 0 to 10000 inclusive, which makes 10001 files and f10000 the last. They
    // are empty, hence the 0 B in the question.
    for (int i = 0; i <= 10000; ++i) std::ofstream(root_ / "many" / ("f" + std::to_string(i)));
    start();
    FolderExplorerDialog* dialog = open_explorer();
    ASSERT_TRUE(dialog);
    struct Case {
        bool first;
        bool second;
        // No to the first question must end the matter, so the second answer is never reached and
        // one question is counted. Yes and then No gives two questions. Both rounds must leave the
        // folder whole, which lets the second round use it again.
        std::size_t questions;
    } cases[] = {{false, true, 1}, {true, false, 2}};
    for (const auto& c : cases) {
        questions_.clear();
        int asked = 0;
        // Replaces the fixture's function, since the two questions need different answers. It
        // refers to asked and c, which live for one round, so it is set anew at the start of each
        // round.
        dialog->choices.confirm = [&](const QString&, const QString& text) {
            questions_.push_back(text.toStdString());
            return ++asked == 1 ? c.first : c.second;
        };
        dialog->select_name("many");
        dialog->admin_folder_explorer_delete_selected();
        settle(dialog);
        ASSERT_EQ(questions_.size(), c.questions);
        EXPECT_EQ(questions_[0],
                  "Delete folder 'many' and all files inside it on the server?\n\nIt holds 10001 file(s) in 0 folder(s), "
                  "0 B in all.");
        if (c.questions == 2) EXPECT_EQ(questions_[1], "This folder is large: 10001 file(s), 0 B. Continue anyway?");
        // The last file made is still there, so the delete was not begun.
        EXPECT_TRUE(fs::exists(root_ / "many" / "f10000"));
    }
}

TEST_P(FolderExplorerScreens, TransfersShowProgressAndCancelKeepsTheServerAsItWas) {
    const fs::path big = local_ / "big.bin";
    {
        // Written in blocks of 1 MiB, 48 in all, to make the upload long enough to be caught in
        // the middle. The braces close the stream, so the file is complete before the dialog reads
        // it.
        std::ofstream out(big, std::ios::binary);
        std::string block(1 << 20, 'z');
        for (int i = 0; i < 48; ++i) out << block;
    }
    start();
    FolderExplorerDialog* dialog = open_explorer();
    ASSERT_TRUE(dialog);
    dialog->choices.upload_kind = [](const QString&) { return 1; };
    dialog->choices.open_file = [&] { return QString::fromStdString(big.string()); };
    dialog->admin_folder_explorer_upload_selected();
    // No events have run since the call, so these checks show that the dialog turns busy, shows
    // its bar and offers Cancel before the upload call returns.
    EXPECT_TRUE(dialog->busy());
    EXPECT_TRUE(dialog->cancel_button()->isVisible());
    EXPECT_TRUE(dialog->progress_bar()->isVisible());
    EXPECT_EQ(dialog->status_label()->text(), "Uploading big.bin...");
    // Cancel once the bar moved.
    ASSERT_TRUE(test::wait_until([&] { return dialog->progress_bar()->value() > 0 || !dialog->busy(); }, 30000));
    // The wait above also ends when the upload does, so a transfer that fails early is seen here
    // at once instead of after 30 seconds; the status check below then tells it from a cancelled
    // one.
    dialog->cancel_button()->click();
    settle(dialog);
    EXPECT_EQ(dialog->status_label()->text(), "Cancelled. What was transferred until then stays.");
    EXPECT_FALSE(fs::exists(root_ / "big.bin"));
    EXPECT_FALSE(dialog->cancel_button()->isVisible());

    // Uploaded whole, then a download cancelled before it began leaves no file.
    dialog->admin_folder_explorer_upload_selected();
    settle(dialog);
    // A finished upload goes back to the idle text. It used the same choices as the cancelled one,
    // so that one left nothing in the way of a second try.
    EXPECT_EQ(dialog->status_label()->text(), "Choose a folder or file to continue.");
    // 48 times 1,048,576 is 50,331,648 bytes, the full size of the local file.
    EXPECT_EQ(fs::file_size(root_ / "big.bin"), 48u << 20);
    dialog->choices.save_file = [&](const QString&) { return QString::fromStdString((local_ / "back.bin").string()); };
    dialog->select_name("big.bin");
    dialog->admin_folder_explorer_download_selected();
    dialog->cancel_transfer();
    settle(dialog);
    EXPECT_EQ(dialog->status_label()->text(), "Cancelled. What was transferred until then stays.");
    EXPECT_FALSE(fs::exists(local_ / "back.bin"));
    // Counting the entries also catches a leftover under a temporary name, which the check for
    // back.bin alone would miss.
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(local_)) ++left;
    EXPECT_EQ(left, 1u);  // big.bin alone: no partial file
}

TEST_P(FolderExplorerScreens, ServerNamesThisComputerCannotHoldAreSavedSafelyAndReported) {
    explorer_write(root_ / "odd" / "what?.txt", "question");
    // The file systems of Windows refuse a question mark, a reserved device name such as CON and a
    // trailing dot, each for a reason of its own. The files are written straight to the server's
    // disk, so that disk has to accept the names.
    explorer_write(root_ / "odd" / "CON", "reserved");
    explorer_write(root_ / "odd" / "trail.", "dot");
    explorer_write(root_ / "odd" / "plain.txt", "plain");
    // A name no server path may hold is not listed, so it cannot stop the walk.
    explorer_write(root_ / "odd" / "a:b.txt", "colon");
    fs::create_directories(root_ / "hollow" / "empty" / "deeper");
    start();
    FolderExplorerDialog* dialog = open_explorer();
    ASSERT_TRUE(dialog);
    const fs::path target = local_ / "got";
    fs::create_directories(target);
    dialog->choices.open_folder = [&] { return QString::fromStdString(target.string()); };
    dialog->select_name("odd");
    dialog->admin_folder_explorer_download_selected();
    settle(dialog);
    // Four files are counted: the three renamed ones and plain.txt. The note gives the server's
    // paths rather than the new local names, and a:b.txt appears in neither the count nor the
    // note.
    EXPECT_EQ(dialog->status_label()->text().toStdString(),
              "Folder downloaded: " + (target / "odd").string() +
                  " (4 file(s)) 3 name(s) this computer cannot hold were saved under safe names: /odd/CON, "
                  "/odd/trail., /odd/what?.txt");
    // Three ways to a safe name: a forbidden character becomes an underscore, a reserved name gets
    // one in front, and a trailing dot is replaced by one.
    EXPECT_EQ(explorer_file_text(target / "odd" / "what_.txt"), "question");
    EXPECT_EQ(explorer_file_text(target / "odd" / "_CON"), "reserved");
    EXPECT_EQ(explorer_file_text(target / "odd" / "trail_"), "dot");
    // The name a:b.txt would have got by the same replacement, had it been listed.
    EXPECT_FALSE(fs::exists(target / "odd" / "a_b.txt"));
    EXPECT_EQ(explorer_file_text(target / "odd" / "plain.txt"), "plain");

    // Only empty folders: nothing written, no local folder made.
    dialog->select_name("hollow");
    dialog->admin_folder_explorer_download_selected();
    settle(dialog);
    EXPECT_EQ(dialog->status_label()->text().toStdString(),
              "Folder downloaded: " + (target / "hollow").string() + " (0 file(s))");
    EXPECT_FALSE(fs::exists(target / "hollow"));
}

TEST_P(FolderExplorerScreens, LooksFinishedInBothLanguagesAndSizes) {
    explorer_write(root_ / "docs" / "report.pdf", std::string(1536, 'x'));
    start();
    FolderExplorerDialog* dialog = open_explorer();
    ASSERT_TRUE(dialog);
    // Checked before the first resize, so this is the size the dialog opens with.
    EXPECT_GE(dialog->width(), 920);
    EXPECT_GE(dialog->height(), 560);
    open_folder(dialog, "docs");
    for (QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
        dialog->resize(size);
        for (const char* language : {"en", "vi"}) {
            app_->texts().set_current_language(language);
            app_->main_window()->update_translations();
            // New texts ask for a new layout through posted events. Without this turn of the event
            // loop the overlap check could measure the positions of the previous language.
            QCoreApplication::processEvents();
            auto crossing = explorer_overlaps(dialog);
            // The text after << is built only when the check fails, so front() is not called on an
            // empty list.
            EXPECT_TRUE(crossing.empty()) << language << ": " << crossing.front();
            for (auto* label : dialog->findChildren<QLabel*>())
                EXPECT_FALSE(label->text().startsWith("admin_folder_explorer")) << label->text().toStdString();
            for (auto* button : dialog->findChildren<QPushButton*>())
                EXPECT_FALSE(button->text().startsWith("admin_folder_explorer")) << button->text().toStdString();
            // Pictures are saved only when the variable names a folder, and only in the run that
            // is not on PostgreSQL, so the two runs do not write over each other's files.
            if (const QString shots = qEnvironmentVariable("MORAVEL_EXPLORER_SHOTS");
                !shots.isEmpty() && !store::using_postgres())
                dialog->grab().save(shots + "/folder_explorer_" + language + "_" + QString::number(size.width()) + "x" +
                                    QString::number(size.height()) + ".png");
        }
    }
    // 1536 bytes divided by 1024 is 1.5.
    EXPECT_EQ(dialog->table()->table_model()->value(0, "size"), "1.5 KB");
    EXPECT_EQ(dialog->table()->table_model()->value(0, "type"), "File");
    app_->texts().set_current_language("vi");
    app_->main_window()->update_translations();
    EXPECT_EQ(dialog->table()->table_model()->value(0, "type"), "File");
    EXPECT_EQ(dialog->table()->heading_text("size"), "Kich thuoc");
    // The status said before the switch is said again in the new language.
    EXPECT_EQ(dialog->status_label()->text(), "Chon mot thu muc hoac file de tiep tuc.");
    app_->texts().set_current_language("en");
    app_->main_window()->update_translations();
}

// The TEST_P below still belongs to the suite: googletest pairs a suite's tests with its
// parameters when the program starts, whatever their order in the file.
MORAVEL_STORE_TEST_SUITE(FolderExplorerScreens);

// The listing's times read like every other list's ("17-Dec-2026 12:04:16"),
// and the main window's status line does not keep "Loading folder..." once
// the listing shows.
TEST_P(FolderExplorerScreens, TheListingShowsDisplayTimesAndTheStatusLineMovesOnFromLoading) {
    explorer_write(root_ / "a.txt", "alpha");
    // Builds the time 12:04:16 UTC on the calendar's system clock and converts it to the file
    // clock, the one last_write_time takes.
    const auto stamp = std::chrono::file_clock::from_sys(std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} +
                                                         std::chrono::hours{12} + std::chrono::minutes{4} +
                                                         std::chrono::seconds{16});
    fs::last_write_time(root_ / "a.txt", stamp);
    start();
    // Taken before the explorer opens, because the status line has to return to exactly this text
    // once the folder is listed.
    const QString before = app_->main_window()->status_text();
    FolderExplorerDialog* dialog = open_explorer();
    ASSERT_TRUE(dialog);
    const int at = static_cast<int>(names(dialog).indexOf(QStringLiteral("a.txt")));
    // indexOf gives -1 for a name that is not listed, which must not go on as a row number.
    ASSERT_GE(at, 0);
    const QString shown = dialog->table()->table_model()->value(at, "modified");
    // Only the day is compared, which leaves the hour open to the time zone it is shown in.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("17-Dec-2026 "))) << shown.toStdString();
    EXPECT_NE(app_->main_window()->status_text(), QStringLiteral("Loading folder..."));
    EXPECT_EQ(app_->main_window()->status_text(), before);
    dialog->close();
}
