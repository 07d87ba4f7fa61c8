// The Tech Pack page's Import Folder as a user drives it, with generated
// tech-pack PDFs against a real moravel-server: the files are uploaded while
// the window stays responsive, queued as jobs and polled into the list.
// Duplicates, broken files and files without a style code are reported with their reason.
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/data_fixture.h"
#include "data/main_ui_cache.h"
#include "data/tech_pack_source.h"
#include "gui/gui_app.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/signed_in_app.h"
#include "gui/stall_watch.h"
#include "gui/techpack/tech_pack_import.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/list_page.h"
#include "net/operations_tech_packs.h"
#include "readers/tech_pack_fixture.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

void write_tech_pack(const fs::path& path, const std::string& style) {
    test::TechPackFixture fixture = test::standard_tech_pack();
    fixture.pages.resize(3);  // overview, design intent, one BOM page
    fixture.pages[0].texts[0].text = style.empty() ? "Request summary" : "Style No: " + style;
    fixture.pages[0].texts[1].text = "Style Name: Tee " + style;
    fs::create_directories(path.parent_path());
    test::build_tech_pack(fixture).save(path);
}

// The longest pause of the event loop while it runs: a 10 ms timer notes the gaps between its ticks.
bool contains(const std::vector<QString>& texts, const QString& wanted) {
    return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

}  // namespace

class TechPackImportScreen : public test::SignedInServerTest {
protected:
    // The signed-in page, loaded through the real server.
    void start() {
        test::write_server_settings_file(base_url(), Record{{"request_timeout_seconds", 30}});
        app_ = test::start_signed_in_app(token_, module_, "admin", QSize(1500, 900));
        QObject::connect(app_.get(), &MoravelApp::status_changed, app_.get(),
                         [this](const QString& text) { statuses_.push_back(text); });
        ASSERT_TRUE(test::wait_until([this] { return module_->data_loaded(); }, 30000));
        techpack::TechPackImport* importer = module_->importer();
        importer->choose_folder = [this](const QString& title) {
            ++folder_asks_;
            EXPECT_EQ(title, "Choose folder with PDF files");
            return QString::fromStdString(folder_.string());
        };
        importer->show_warning = [this](const QString& title, const QString& text) {
            EXPECT_EQ(title, "Import finished with issues");
            warnings_.push_back(text);
        };
        auto info = [this](const QString& title, const QString& text) {
            EXPECT_TRUE(title == "Import complete" || title == "No PDF files") << title.toStdString();
            infos_.push_back(text);
        };
        importer->show_auto_close_info = info;
        importer->show_information = info;
    }

    techpack::TechPackImport* importer() { return module_->importer(); }
    std::vector<std::string> styles() { return module_->page()->index().shown_ids(); }
    bool shows(const std::string& style) {
        auto all = styles();
        return std::find(all.begin(), all.end(), style) != all.end();
    }
    bool wait_for_info(const QString& text, int timeout_ms) {
        return test::wait_until([&] { return contains(infos_, text); }, timeout_ms);
    }

    TechPackModule* module_ = nullptr;
    fs::path folder_;
    int folder_asks_ = 0;
    std::vector<QString> warnings_, infos_, statuses_;
};

TEST_P(TechPackImportScreen, AFolderImportsThroughTheServerWhileTheWindowStaysResponsive) {
    // A hidden style with a record users worked on; an import shows it again and keeps their values.
    data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", "TP3001"}, {"factory", "Factory 7"}});
    data::change_tech_pack_hidden_styles_in_source(ctx(), {"TP3001", "OTHER1"}, {});
    start();
    folder_ = dir_.path() / "tech packs";
    for (int i = 1; i <= 20; ++i) {
        const std::string style = "TP-" + std::to_string(3000 + i);
        const fs::path path = folder_ / (i % 2 ? "" : "more") / (style + ".pdf");
        write_tech_pack(path, style);
    }
    write_tech_pack(folder_ / "notes.pdf", "");
    write_text_file(folder_ / "broken.pdf", "%PDF-1.4\nthis is no document\n");
    write_text_file(folder_ / "readme.txt", "not a tech pack");

    // The files go to the server one after another on a worker; the watch
    // leaves out the time a loaded machine kept the thread from a CPU.
    std::optional<test::StallWatch> stalls(std::in_place, "a folder import", 1000);
    importer()->import_folder_button()->click();
    // A running import disables both buttons; a second press does nothing.
    EXPECT_FALSE(importer()->import_folder_button()->isEnabled());
    EXPECT_FALSE(importer()->import_button()->isEnabled());
    importer()->import_tech_pack_folder();
    EXPECT_EQ(folder_asks_, 1);
    ASSERT_TRUE(wait_for_info("Imported 20 Tech Pack file(s).", 300000))
        << (warnings_.empty() ? std::string() : warnings_.front().toStdString()) << " | "
        << app_->main_window()->status_text().toStdString();
    const qint64 longest = stalls->longest_ms();
    const int over = stalls->turns_over_limit();
    EXPECT_LT(over, 5) << "longest stall " << longest << " ms" << stalls->longest_report();
    std::printf("tech-pack folder import of 22 files: longest stall %lld ms, %d over 100 ms\n",
                static_cast<long long>(longest), over);
    stalls.reset();  // its own check: no turn over a second

    // One queueing line per PDF, in path order.
    EXPECT_TRUE(contains(statuses_, "Queueing 22 Tech Pack file(s) to the server..."));
    for (int i = 1; i <= 20; ++i)
        EXPECT_TRUE(std::any_of(statuses_.begin(), statuses_.end(), [i](const QString& line) {
            return line.startsWith("Queueing Tech Pack ") && line.endsWith(QStringLiteral(": TP-%1.pdf").arg(3000 + i));
        })) << i;
    ASSERT_TRUE(test::wait_until([&] { return !importer()->running() && importer()->pending_job_ids().empty(); }));
    for (int i = 1; i <= 20; ++i) EXPECT_TRUE(shows("TP" + std::to_string(3000 + i))) << i;
    EXPECT_EQ(data::load_tech_pack_hidden_styles_from_source(ctx()).styles, std::set<std::string>{"OTHER1"});
    for (const auto& row : net::fetch_tech_pack_records(ctx().server_settings()))
        if (row.value("style_code", std::string()) == "TP3001") EXPECT_EQ(row.value("factory", std::string()), "Factory 7");
    ASSERT_EQ(warnings_.size(), 1u);
    const std::string warning = warnings_.front().toStdString();
    EXPECT_NE(warning.find("Khong xac dinh duoc style code tu file: notes.pdf"), std::string::npos) << warning;
    EXPECT_NE(warning.find("broken.pdf: the file could not be read as a PDF (it is damaged or not a PDF). "
                           "Nothing was stored."),
              std::string::npos)
        << warning;
    EXPECT_EQ(warning.find("readme.txt"), std::string::npos) << warning;
    EXPECT_TRUE(importer()->import_folder_button()->isEnabled());

    if (const char* shot = std::getenv("MORAVEL_TECH_PACK_IMPORT_SHOT")) {
        // The page, and the warning as the user gets it.
        const QString base = QString::fromLocal8Bit(shot);
        app_->main_window()->grab().save(base + "-page.png");
        QMessageBox box(QMessageBox::Warning, "Import finished with issues", warnings_.front(), QMessageBox::Ok,
                        app_->main_window());
        box.show();
        QTest::qWait(100);
        box.grab().save(base + "-warning.png");
    }
}

TEST_P(TechPackImportScreen, OnTheServerFilesQueueAsJobsThatArePolledIntoTheList) {
    start();
    const auto cached = [&]() -> Record {
        app_->main_ui_cache().wait_for_writers();
        return app_->main_ui_cache().load_main_ui_session_cache("tech_pack").value_or(Record::object());
    };
    const auto holds = [](const Json& list, const std::string& style) {
        return list.is_array() && std::any_of(list.begin(), list.end(), [&](const Json& row) {
                   return row.is_object() && row.value("style_code", std::string()) == style;
               });
    };
    ASSERT_FALSE(holds(cached()["tech_pack_library"], "SV101"));
    folder_ = dir_.path() / "upload";
    for (const char* style : {"SV-101", "SV-102", "SV-103"}) write_tech_pack(folder_ / (std::string(style) + ".pdf"), style);
    write_tech_pack(folder_ / "notes.pdf", "");
    write_text_file(folder_ / "broken.pdf", "%PDF-1.4\nthis is no document\n");
    write_text_file(folder_ / "hello.pdf", "hello");

    // Another page over the tech-pack records; loads of the records from here on are counted.
    gui::ListPageOptions view_options;
    view_options.id_of = [](const Record& row) { return record_text(row, "style_code"); };
    gui::ListPage view(app_->widget_host(), nullptr, std::move(view_options));
    view.view_store(module_->store());
    int reloads = 0;
    data::RecordStore::Subscription notes =
        module_->store().subscribe([&reloads](const data::RecordChange& change, const data::Snapshot&) {
            if (change.reloaded) ++reloads;
        });
    test::wait_until([] { return false; }, 200);  // the load's note, posted before
    reloads = 0;

    importer()->import_folder_button()->click();
    // The jobs end over one or more polls; the end counts all of them.
    ASSERT_TRUE(wait_for_info("Imported 3 Tech Pack file(s).", 180000)) << warnings_.size();
    // The imported styles reached the store and both pages without a load of the records.
    ASSERT_TRUE(test::wait_until([&] { return view.row("SV103") != nullptr; }));
    for (const char* style : {"SV101", "SV102", "SV103"}) EXPECT_NE(view.row(style), nullptr) << style;
    EXPECT_EQ(reloads, 0);
    EXPECT_EQ(module_->store().load_count(), 0u);
    notes.reset();
    // Each file had its queueing line; the jobs were polled until none was left.
    EXPECT_TRUE(contains(statuses_, "Queueing 6 Tech Pack file(s) to the server..."));
    EXPECT_TRUE(contains(statuses_, "Queueing Tech Pack 1/6: SV-101.pdf"));
    EXPECT_TRUE(contains(statuses_, "Queued 5 Tech Pack file(s) to the server."));
    // One result per import: no box for the queueing stands over the end's boxes.
    for (const QString& info : infos_) EXPECT_FALSE(info.startsWith(QStringLiteral("Queued"))) << info.toStdString();
    EXPECT_TRUE(contains(statuses_, "Checking 5 Tech Pack import job(s) on the server..."));
    EXPECT_EQ(app_->main_window()->status_text(), "Imported 3 Tech Pack file(s) from the server.");
    EXPECT_TRUE(importer()->pending_job_ids().empty());
    EXPECT_FALSE(importer()->poll_armed());
    for (const char* style : {"SV101", "SV102", "SV103"}) EXPECT_TRUE(shows(style)) << style;
    // The installed snapshot is the cache entry the next start shows first.
    Record entry = cached();
    for (const char* style : {"SV101", "SV102", "SV103"}) {
        EXPECT_TRUE(holds(entry["tech_pack_library"], style)) << style;
        EXPECT_TRUE(holds(entry["tech_pack_rows"], style)) << style;
    }

    // The upload's refusal and the jobs' failures each say why, in the one box that ends the import.
    ASSERT_EQ(warnings_.size(), 1u);
    const std::string failed = warnings_[0].toStdString() + "\n";
    const std::string unreadable = " the file could not be read as a PDF (it is damaged or not a PDF). Nothing was stored.";
    EXPECT_EQ(failed.rfind("These files could not be imported:\n\nhello.pdf:" + unreadable + "\n\n"
                           "Some Tech Pack imports failed on the server.\n\n",
                           0),
              0u)
        << failed;
    EXPECT_NE(failed.find("\nbroken.pdf:" + unreadable), std::string::npos) << failed;
    EXPECT_EQ(failed.find("Cannot "), std::string::npos) << failed;
    EXPECT_NE(failed.find("Khong xac dinh duoc style code tu file: notes.pdf"), std::string::npos) << failed;

    // The same files again are listed as skipped duplicates and change nothing on the server.
    const auto stored = [&](const std::string& style) {
        for (const auto& row : net::fetch_tech_pack_records(ctx().server_settings()))
            if (row.value("style_code", std::string()) == style) return Json(row);
        return Json();
    };
    const Json before = stored("SV101");
    infos_.clear();
    warnings_.clear();
    for (const char* name : {"notes.pdf", "broken.pdf", "hello.pdf"}) fs::remove(folder_ / name);
    importer()->import_folder_button()->click();
    ASSERT_TRUE(wait_for_info("Skipped duplicate Tech Pack file(s):\n\nSV-101.pdf\nSV-102.pdf\nSV-103.pdf", 180000))
        << (infos_.empty() ? std::string() : infos_.back().toStdString());
    EXPECT_FALSE(std::any_of(infos_.begin(), infos_.end(), [](const QString& text) { return text.startsWith("Imported"); }));
    EXPECT_TRUE(warnings_.empty());
    EXPECT_EQ(app_->main_window()->status_text(), "Skipped 3 duplicate Tech Pack file(s).");
    EXPECT_EQ(stored("SV101")["source_file_signatures"], before["source_file_signatures"]);
    EXPECT_EQ(stored("SV101")["last_updated"], before["last_updated"]);

    // An empty folder says so and imports nothing.
    folder_ = dir_.path() / "empty";
    fs::create_directories(folder_);
    importer()->import_folder_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return contains(infos_, "The selected folder does not contain any PDF files."); }));
}

TEST_P(TechPackImportScreen, OnTheServerAFolderOfBadFilesEndsInOneSummaryAndAStatusLineThatEnds) {
    start();
    folder_ = dir_.path() / "bad";
    write_tech_pack(folder_ / "notes.pdf", "");
    write_text_file(folder_ / "broken.pdf", "%PDF-1.4\nthis is no document\n");
    write_text_file(folder_ / "hello.pdf", "hello");
    write_text_file(folder_ / "empty.pdf", "");
    importer()->import_folder_button()->click();
    ASSERT_TRUE(test::wait_until(
        [&] { return !warnings_.empty() && !importer()->running() && importer()->pending_job_ids().empty(); }, 180000))
        << app_->main_window()->status_text().toStdString();
    QTest::qWait(200);
    // One box names every file: the upload's refusals and the jobs' failures alike.
    ASSERT_EQ(warnings_.size(), 1u);
    const std::string summary = warnings_[0].toStdString();
    for (const char* name : {"notes.pdf", "broken.pdf", "hello.pdf", "empty.pdf"})
        EXPECT_NE(summary.find(name), std::string::npos) << name << " in " << summary;
    EXPECT_FALSE(std::any_of(infos_.begin(), infos_.end(), [](const QString& text) { return text.startsWith("Imported"); }));
    // The status line says how the import ended, not what it was doing.
    EXPECT_EQ(app_->main_window()->status_text(), "4 Tech Pack file(s) could not be imported.");
    EXPECT_FALSE(importer()->poll_armed());
    EXPECT_TRUE(importer()->import_folder_button()->isEnabled());

    // A second import starts from nothing: the first one's failures are not said again.
    warnings_.clear();
    folder_ = dir_.path() / "one";
    write_text_file(folder_ / "hello2.pdf", "hello");
    importer()->import_folder_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return !warnings_.empty() && !importer()->running(); }, 60000));
    ASSERT_EQ(warnings_.size(), 1u);
    // Said in the system's words before any upload: which file, that it is no readable PDF, nothing stored.
    EXPECT_EQ(warnings_[0].toStdString(), "These files could not be imported:\n\nhello2.pdf: the file could not be read as "
                                          "a PDF (it is damaged or not a PDF). Nothing was stored.");
    EXPECT_EQ(app_->main_window()->status_text(), "1 Tech Pack file(s) could not be imported.");
}

INSTANTIATE_TEST_SUITE_P(Db, TechPackImportScreen, ::testing::Values(test::Backend::Sqlite), test::backend_name);

// MORAVEL_SAMPLE_TECH_PACKS names a folder: writes tech-pack PDFs there for
// trying the import by hand.
TEST(TechPackSamplePdfs, WriteForATryOut) {
    const std::string folder = qEnvironmentVariable("MORAVEL_SAMPLE_TECH_PACKS").toStdString();
    if (folder.empty()) GTEST_SKIP() << "MORAVEL_SAMPLE_TECH_PACKS is not set";
    for (const char* style : {"ABL101", "ABL102", "ABL103"}) write_tech_pack(fs::path(folder) / (std::string(style) + ".pdf"), style);
    write_tech_pack(fs::path(folder) / "no_style.pdf", "");
}
