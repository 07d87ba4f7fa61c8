// The Attachments tab against a real moravel-server: what it lists, one-entry
// changes that keep another user's attachment, source files that leave with
// their own signature, and references that may or may not be opened.
#include "gui/techpack/lead_styles_fixture.h"

#include "core/fileutil.h"
#include "domain/techpack/attachment_rules.h"
#include "gui/techpack/detail_attachments_tab.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/widgets/data_table.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextBrowser>
#include <QTreeView>
#include <QUrl>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// Catches what would go to the browser or the system's opener: a text
// browser's setSource is a slot taking the address.
struct UrlCatcher {
    QTextBrowser browser;
    QList<QUrl> urls;
    UrlCatcher() {
        // Addresses are added in the order they are opened, so a test can match them by index.
        QObject::connect(&browser, &QTextBrowser::sourceChanged, &browser, [this](const QUrl& url) { urls << url; });
    }
};

// With a key, takes that member of each object, or "" where it is missing; without one, the items
// themselves must be strings. Anything but an array gives an empty list, so a wait on a field that
// is not there yet simply goes on.
std::vector<std::string> texts(const Json& list, const char* key = nullptr) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const Json& item : list) out.push_back(key ? item.value(key, "") : item.get<std::string>());
    return out;
}

}  // namespace

// Each test starts from one stored record, TP1, and builds the tab on a window state of it. The
// tests then compare three places a change has to reach: the stored record, the library's record
// and the window's own row.
class AttachmentsTab : public test::DetailSideTest {
protected:
    void SetUp() override {
        DetailSideTest::SetUp();
        // The base set-up can skip or fail, and a return from it does not end this method, so
        // nothing is saved in that case.
        if (IsSkipped() || HasFatalFailure()) return;
        // one.pdf is listed twice but has one signature, for the removal of a repeated file. The
        // second attachment has a page number and a title but no file, for the row that shows a
        // dash.
        save({{"style_code", "TP1"},
              {"source_files", {"/imports/one.pdf", "/imports/two.pdf", "/imports/one.pdf"}},
              {"source_file_signatures",
               {{{"source_file", "/imports/one.pdf"}, {"signature", "s1"}},
                {{"source_file", "/imports/two.pdf"}, {"signature", "s2"}}}},
              {"attachments_data",
               {{{"title", "a.pdf"}, {"file_name", "a.pdf"}, {"source_file", "https://files.test/a.pdf"}},
                {{"page_number", 3}, {"title", "Attachments"}}}}});
    }
    void TearDown() override {
        // The frame goes before the base takes down what it was built on. Deleting null does
        // nothing, so a test that built no tab or deleted the frame itself is fine.
        delete frame_.data();
        DetailSideTest::TearDown();
    }
    // Replaces an earlier frame, so a test can build again on another state. Building has to set
    // the state's refresh callback, through which the tab is drawn anew after a change.
    DataTable* build(TechPackDetailState& state) {
        delete frame_.data();
        frame_ = new QWidget;
        frame_->resize(1100, 700);
        build_tech_pack_attachments_tab(frame_, *state.row, state);
        frame_->show();
        EXPECT_TRUE(state.refresh_attachments_tab);
        return table();
    }
    // The table of the tab as drawn last (an earlier one may wait for its deletion).
    DataTable* table() const {
        // isVisibleTo() asks whether the table would show if the frame did, so a replaced table
        // that is hidden but not yet deleted is passed over.
        for (auto* t : frame_->findChildren<DataTable*>(QStringLiteral("tech_pack_attachment_pages")))
            if (t->isVisibleTo(frame_.data())) return t;
        return nullptr;
    }
    // -1 means there is no table, which keeps that apart from a table without rows.
    int tree_rows() const {
        DataTable* t = table();
        return t ? t->table_model()->size() : -1;
    }
    // Does nothing unless MORAVEL_SHOT_DIR names a folder, so a normal run writes no pictures.
    void shot(const char* name) {
        const QByteArray dir = qgetenv("MORAVEL_SHOT_DIR");
        if (!dir.isEmpty() && frame_) frame_->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
    }
    // A QPointer, because tests delete the frame themselves; it then reads as null here and in
    // TearDown().
    QPointer<QWidget> frame_;
};

TEST_P(AttachmentsTab, OneEntryChangesKeepAnotherUsersAttachment) {
    start("admin");
    auto state = window_state("TP1");
    DataTable* tree = build(*state);
    ASSERT_NE(tree, nullptr);
    auto* model = tree->table_model();
    ASSERT_EQ(model->size(), 2);
    EXPECT_EQ(model->value(0, "file_name"), "a.pdf");
    // The second entry has no file, so its name is a dash and its description is made of title and
    // page number.
    EXPECT_EQ(model->value(1, "file_name"), "-");
    EXPECT_EQ(model->value(1, "description"), "Attachments - Page 3");
    auto* files = frame_->findChild<QTreeView*>(QStringLiteral("source_files_view"));
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->model()->rowCount(), 3);
    shot("attachments_tab");

    // Another user adds an attachment after this window was built.
    try {
        // An edit that changes nothing tries out the merging save: where it reports "not
        // available", the rest of the test has no meaning and is skipped.
        data::save_tech_pack_record_edits_to_source(other_client(), Json("TP1"), RecordEdits{});
    } catch (const std::exception& failure) {
        if (std::string(failure.what()).find("not available") != std::string::npos)
            GTEST_SKIP() << "the merging save of record edits is not in this build";
    }
    // Goes through another client, so this window's row still holds two entries when its own
    // upload starts. Saving that row whole would lose theirs.pdf.
    data::save_tech_pack_record_edits_to_source(
        other_client(), Json("TP1"),
        domain::techpack::tech_pack_attachment_append({{"title", "theirs.pdf"}, {"source_file", "https://h/theirs.pdf"}}));

    // This window uploads one: it reaches the shared store and both stay.
    const fs::path picked = dir_.path() / "mine.pdf";
    write_text_file(picked, "%PDF-1.4 mine");
    upload_tech_pack_attachment_file(*state, *state->row, picked.string());
    // The upload returns before its save has ended. The store is waited for first, then the table:
    // two entries at the start, theirs and mine make four.
    ASSERT_TRUE(test::wait_until([&] { return texts(stored_record("TP1")["attachments_data"], "title").size() == 4; }, 15000));
    ASSERT_TRUE(test::wait_until([&] { return tree_rows() == 4; }, 15000));
    Record stored = stored_record("TP1");
    EXPECT_EQ(texts(stored["attachments_data"], "title"),
              (std::vector<std::string>{"a.pdf", "Attachments", "theirs.pdf", "mine.pdf"}));
    // The entry must hold the server's address for the uploaded copy, not the path it was picked
    // from; rfind() at position 0 tests the beginning of the text.
    EXPECT_EQ(stored["attachments_data"][3].value("source_file", "").rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(library_record("TP1")["attachments_data"].size(), 4u);
    EXPECT_EQ((*state->row)["attachments_data"].size(), 4u);
    shot("attachments_tab_after_upload");

    // An upload the shared store refuses (it keeps no hidden names) is saved
    // with its local path, and the message says so.
    const fs::path hidden = dir_.path() / ".scan.pdf";
    write_text_file(hidden, "%PDF-1.4 hidden");
    // The answer has to be set before the call that leads to the box, as the box waits for someone
    // to close it.
    answer_next_box();
    upload_tech_pack_attachment_file(*state, *state->row, hidden.string());
    ASSERT_TRUE(test::wait_until([&] { return !box_text_.isEmpty(); }, 15000));
    EXPECT_TRUE(box_text_.startsWith(QStringLiteral("Attachment saved with its local path only"))) << box_text_.toStdString();
    EXPECT_FALSE(box_text_.contains(QStringLiteral("Attachment uploaded")));
    // The message comes after the save, so the record can be read without another wait.
    stored = stored_record("TP1");
    ASSERT_EQ(stored["attachments_data"].size(), 5u);
    EXPECT_EQ(stored["attachments_data"][4]["source_file"], hidden.string());

    // Deleting this window's first row removes that entry only.
    tree = table();
    // The uploads have drawn the tab again, so the table pointer taken at the start may be stale.
    ASSERT_NE(tree, nullptr);
    // One cell with the Rows flag selects its whole row.
    tree->selectionModel()->select(tree->table_model()->index(0, 1),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    answer_next_box(QMessageBox::Yes);
    QPushButton* remove = nullptr;
    for (auto* b : frame_->findChildren<QPushButton*>(QStringLiteral("attachment_delete_button")))
        if (b->isVisibleTo(frame_.data())) remove = b;
    ASSERT_NE(remove, nullptr);
    QTest::mouseClick(remove, Qt::LeftButton);
    // The question is asked and answered inside the click, so its text is there at once; the
    // delete that follows is waited for.
    EXPECT_EQ(box_text_, QStringLiteral("Delete 1 selected attachments?"));
    ASSERT_TRUE(test::wait_until([&] { return texts(stored_record("TP1")["attachments_data"], "title").size() == 4; }, 15000));
    // Of five entries only a.pdf is gone. The entry of the other user stays because the change
    // names what to remove instead of replacing the list.
    EXPECT_EQ(texts(stored_record("TP1")["attachments_data"], "title"),
              (std::vector<std::string>{"Attachments", "theirs.pdf", "mine.pdf", ".scan.pdf"}));

    // An imported file listed twice leaves with its own signature; the files stay on disk.
    answer_next_box(QMessageBox::Yes);
    // Row 0 is one.pdf, which is also row 2. The removal goes by path, so both listings leave and
    // three entries become one; its signature s1 goes with them and s2 stays with two.pdf.
    delete_tech_pack_source_files(*state, *state->row, {0}, true);
    EXPECT_EQ(box_text_, QStringLiteral("Delete this imported file reference?\n\none.pdf"));
    ASSERT_TRUE(test::wait_until([&] { return texts(stored_record("TP1")["source_files"]).size() == 1; }, 15000));
    stored = stored_record("TP1");
    EXPECT_EQ(texts(stored["source_files"]), std::vector<std::string>{"/imports/two.pdf"});
    EXPECT_EQ(texts(stored["source_file_signatures"], "signature"), (std::vector<std::string>{"s2"}));
    EXPECT_EQ(texts(stored["source_file_signatures"], "source_file"), (std::vector<std::string>{"/imports/two.pdf"}));
    // The window's own row is updated after the store, hence a wait of its own.
    ASSERT_TRUE(test::wait_until([&] { return texts((*state->row)["source_files"]).size() == 1; }, 15000));
}

// The window's state goes (a rebuilt window, a closed test frame) while its
// save runs: the stored record still reaches the library, and a new state,
// even one at the same address, is left alone.
TEST_P(AttachmentsTab, ResultAfterTheStateIsGoneReachesOnlyTheLibrary) {
    start("admin");
    auto state = window_state("TP1");
    ASSERT_NE(build(*state), nullptr);
    const fs::path picked = dir_.path() / "late.pdf";
    write_text_file(picked, "%PDF-1.4 late");
    upload_tech_pack_attachment_file(*state, *state->row, picked.string());
    // Shows that the save is still running when the window is taken away; otherwise the rest would
    // test nothing.
    EXPECT_TRUE(state->attachment_upload_running);
    delete frame_.data();
    state.reset();
    // Loaded while the upload is still on its way, so this state has the two original attachments.
    auto next = window_state("TP1");
    ASSERT_NE(build(*next), nullptr);
    // The library gets the third entry although the state that asked for it is gone.
    ASSERT_TRUE(test::wait_until([&] { return library_record("TP1")["attachments_data"].size() == 3; }, 15000));
    EXPECT_EQ(texts(library_record("TP1")["attachments_data"], "title"),
              (std::vector<std::string>{"a.pdf", "Attachments", "late.pdf"}));
    // The new state must show no trace of the old upload: no running flag, two entries in its row
    // and two rows in its table.
    EXPECT_FALSE(next->attachment_upload_running);
    EXPECT_EQ((*next->row)["attachments_data"].size(), 2u);
    EXPECT_EQ(tree_rows(), 2);
}

TEST_P(AttachmentsTab, OpensWebLinksAndRefusesPrograms) {
    start("user");
    auto state = window_state("TP1");
    build(*state);
    // Without the save permission only the Download buttons work.
    EXPECT_FALSE(frame_->findChild<QPushButton*>(QStringLiteral("attachment_upload_button"))->isEnabled());
    EXPECT_FALSE(frame_->findChild<QPushButton*>(QStringLiteral("attachment_delete_button"))->isEnabled());
    EXPECT_TRUE(frame_->findChild<QPushButton*>(QStringLiteral("attachment_download_button"))->isEnabled());

    UrlCatcher catcher;
    // The file scheme is caught as well, so a program that got past the refusal would show up in
    // the list instead of being started.
    for (const char* scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher.browser, "setSource");
    const fs::path program = dir_.path() / "evil";
    write_text_file(program, "#!/bin/sh\n");
    // This file has no telling extension, so the execute permission is what marks it as a program.
    // The .desktop file below has no such permission and must be refused all the same, both as a
    // path and as a file address.
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    const fs::path desktop = dir_.path() / "evil.desktop";
    write_text_file(desktop, "[Desktop Entry]\nExec=sh\n");
    for (const std::string& refused : {program.string(), desktop.string(), "file://" + desktop.string()}) {
        SCOPED_TRACE(refused);
        answer_next_box();
        open_tech_pack_attachment_file(*state, refused);
        EXPECT_TRUE(box_text_.startsWith(QStringLiteral("This attachment cannot be opened safely"))) << box_text_.toStdString();
    }
    EXPECT_TRUE(catcher.urls.isEmpty());
    open_tech_pack_attachment_file(*state, "https://files.test/a.pdf");
    // A reference that begins with "shared/" is not a local path: that part is replaced by the
    // shared files' base address from the settings, and the rest is kept.
    open_tech_pack_attachment_file(*state, "shared/tech-pack-attachments/x.pdf");
    ASSERT_EQ(catcher.urls.size(), 2);
    EXPECT_EQ(catcher.urls[0].toString(), QStringLiteral("https://files.test/a.pdf"));
    EXPECT_EQ(catcher.urls[1].toString(),
              QString::fromStdString(settings_["shared_files_base_url"].get<std::string>() + "/tech-pack-attachments/x.pdf"));
    answer_next_box();
    // Blanks alone count as empty and lead to a message, not to an attempt to open something.
    open_tech_pack_attachment_file(*state, "  ");
    EXPECT_EQ(box_text_, QStringLiteral("Attachment is empty."));
    // URL handlers hold for the whole process, and these point at a browser local to this test, so
    // they are taken off before it goes.
    for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

// Parameterised tests run only when instantiated; here each runs once, on the SQLite backend,
// whose name becomes part of the test's name.
INSTANTIATE_TEST_SUITE_P(Db, AttachmentsTab, ::testing::Values(test::Backend::Sqlite), test::backend_name);
