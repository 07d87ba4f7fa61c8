// Tech-pack PDFs imported without a server: generated tech packs are read and
// merged one after another into the local store (SQLite and PostgreSQL); the
// run lists duplicates, gives every failure its reason and, when the store
// fails, what was imported and what was not. The boxes' texts.
#include "core/fileutil.h"
#include "core/text.h"
#include "data/context.h"
#include "domain/techpack/import_run.h"
#include "data/techpack/import_run.h"
#include "readers/tech_pack_fixture.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/tech_packs.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::techpack;
using namespace moravel::data::techpack;
using moravel::test::StoreTest;
namespace fs = std::filesystem;

namespace {

TextCatalog english() { return TextCatalog({{"en", builtin_texts("en")}}); }

// A generated tech pack naming `style` on page 1 ("" names none).
void write_tech_pack(const fs::path& path, const std::string& style, const std::string& name = "Crew Tee") {
    test::TechPackFixture fixture = test::standard_tech_pack();
    fixture.pages.resize(3);  // overview, design intent, one BOM page: quick to read
    fixture.pages[0].texts[0].text = style.empty() ? "Request summary" : "Style No: " + style;
    fixture.pages[0].texts[1].text = "Style Name: " + name;
    fs::create_directories(path.parent_path());
    test::build_tech_pack(fixture).save(path);
}

std::vector<std::string> styles_of(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.value("style_code", std::string()));
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(TechPackImportMessages, FailuresSayWhyAndOnlyStylelessFilesStandUnderTheStyleHeading) {
    const TextCatalog texts = english();
    std::vector<TechPackImportFailure> failures = {
        make_import_failure("notes.pdf", "Khong xac dinh duoc style code tu file: notes.pdf"),
        make_import_failure("broken.pdf", "Cannot open document"),
        make_import_failure("x.pdf", "x.pdf: Could not detect style code."),
        make_import_failure("gone.pdf", "Khong tim thay file PDF: /tmp/gone.pdf"),
        make_import_failure("", "HTTP 500: database is down"),
    };
    EXPECT_EQ(import_failure_message(failures, texts),
              "Could not detect style code from these files:\n\nnotes.pdf\nx.pdf\n\n"
              "These files could not be imported:\n\nbroken.pdf: Cannot open document\n"
              "Khong tim thay file PDF: /tmp/gone.pdf\nHTTP 500: database is down");
    EXPECT_EQ(import_failure_status(failures, texts), "5 Tech Pack file(s) could not be imported.");
    EXPECT_EQ(import_failure_status({failures[0], failures[2]}, texts), texts.t("tech_pack_import_failed"));
    EXPECT_EQ(import_failure_message({}, texts), "");

    // Eleven failures list the first ten.
    std::vector<TechPackImportFailure> many;
    for (int i = 1; i <= 11; ++i) many.push_back(make_import_failure("f" + std::to_string(i) + ".pdf", "bad"));
    const std::string text = import_failure_message(many, texts);
    EXPECT_NE(text.find("f10.pdf: bad"), std::string::npos);
    EXPECT_EQ(text.find("f11.pdf"), std::string::npos);

    // The server road's ends: imported now, queued, or both.
    TechPackUploadRun upload;
    upload.imported_now = 2;
    EXPECT_EQ(upload_boxes(upload, texts).done, "Imported 2 Tech Pack file(s).");
    upload.queued_job_ids = {"a", "b", "c"};
    EXPECT_EQ(upload_boxes(upload, texts).done,
              "Imported 2 Tech Pack file(s). Queued 3 Tech Pack file(s) to the server.");
    upload.imported_now = 0;
    EXPECT_EQ(upload_boxes(upload, texts).status, "Queued 3 Tech Pack file(s) to the server.");
    // In the language the user chose.
    const TextCatalog vietnamese({{"en", builtin_texts("en")}, {"vi", builtin_texts("vi")}}, "vi");
    EXPECT_EQ(upload_boxes(upload, vietnamese).status, "Da gui 3 file Tech Pack len server de xu ly.");
    upload.queued_job_ids.clear();
    upload.failures = {failures[1]};
    EXPECT_EQ(upload_boxes(upload, texts).done, "");
    EXPECT_EQ(upload_boxes(upload, texts).status, "1 Tech Pack file(s) could not be imported.");

    // A poll's failed and missing jobs.
    TechPackImportPollResult poll;
    poll.failed = {make_import_failure("a.pdf", "Unknown error")};
    poll.missing_job_ids = {"0f"};
    EXPECT_EQ(poll_failure_message(poll, texts), "Some Tech Pack imports failed on the server.\n\na.pdf: Unknown error");
    EXPECT_EQ(poll_missing_message(poll, texts), "Some Tech Pack import jobs no longer exist on the server. The server may "
                                          "have restarted while processing them.\n\n0f");

    // The end of a server import: every failure of its upload and of its polls in one box.
    TechPackServerImportTally tally;
    tally.upload_failures = {make_import_failure("hello.pdf", "HTTP 400: The file is not a PDF")};
    tally.add_poll(poll);
    TechPackImportPollResult later;
    later.failed = {make_import_failure("b.pdf", "Cannot open document")};
    later.skipped = {"z.pdf"};
    tally.add_poll(later);
    TechPackImportBoxes end = server_import_end_boxes(tally, texts);
    EXPECT_EQ(end.warning, "These files could not be imported:\n\nhello.pdf: HTTP 400: The file is not a PDF\n\n"
                           "Some Tech Pack imports failed on the server.\n\na.pdf: Unknown error\nb.pdf: Cannot open document\n\n"
                           "Some Tech Pack import jobs no longer exist on the server. The server may have restarted "
                           "while processing them.\n\n0f");
    EXPECT_EQ(end.skipped, "Skipped duplicate Tech Pack file(s):\n\nz.pdf");
    EXPECT_EQ(end.done, "");
    // Each ending has its own status line; none leaves the last progress line standing.
    const struct {
        int completed;
        bool skipped, failed, missing;
        const char* status;
    } endings[] = {
        {2, true, true, true, "Imported 2 Tech Pack file(s) from the server."},
        {0, true, true, true, "Skipped 1 duplicate Tech Pack file(s)."},
        {0, false, true, true, "3 Tech Pack file(s) could not be imported."},
        {0, false, false, true, "Some Tech Pack import jobs were lost on the server before completion."},
    };
    for (const auto& ending : endings) {
        TechPackServerImportTally one = tally;
        one.completed = ending.completed;
        if (!ending.skipped) one.skipped.clear();
        if (!ending.failed) one.upload_failures.clear(), one.job_failures.clear();
        if (!ending.missing) one.missing_job_ids.clear();
        EXPECT_EQ(server_import_end_boxes(one, texts).status, ending.status) << ending.status;
    }
    tally.completed = 2;
    EXPECT_EQ(server_import_end_boxes(tally, texts).done, "Imported 2 Tech Pack file(s).");
}

TEST(TechPackImportGate, OnlyAnExistingPdfWithinTheCapReachesTheReader) {
    test::TempDir dir;
    const TextCatalog texts = english();
    write_text_file(dir.path() / "a.PDF", "%PDF-1.4");
    write_text_file(dir.path() / "notes.txt", "%PDF-1.4");
    fs::create_directories(dir.path() / "folder.pdf");
    EXPECT_EQ(resolve_tech_pack_import_pdf(dir.path() / "a.PDF", texts), dir.path() / "a.PDF");
    struct Case {
        fs::path path;
        std::string reason;
    };
    const Case cases[] = {
        {dir.path() / "notes.txt", "The file name does not end in .pdf."},
        {dir.path() / "missing.pdf", "File not found: " + (dir.path() / "missing.pdf").string()},
        {dir.path() / "folder.pdf", "File not found: " + (dir.path() / "folder.pdf").string()},
    };
    for (const Case& c : cases) {
        try {
            resolve_tech_pack_import_pdf(c.path, texts);
            ADD_FAILURE() << c.path;
        } catch (const AppError& refused) {
            EXPECT_EQ(std::string(refused.what()), c.reason);
        }
    }
}

class TechPackLocalImport : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        store::init_db(db_path_);
        ctx_ = std::make_unique<data::DataContext>(db_path_, Record{{"api_base_url", ""}});
    }
    TechPackLocalImportRun run(const std::vector<fs::path>& paths, const TechPackLocalImportCallbacks& callbacks = {}) {
        return run_tech_pack_local_import(*ctx_, paths, dir_.path() / "previews", texts_, callbacks);
    }
    fs::path pdf(const std::string& name, const std::string& style) {
        fs::path path = dir_.path() / "in" / name;
        write_tech_pack(path, style);
        return path;
    }
    TextCatalog texts_ = english();
    std::unique_ptr<data::DataContext> ctx_;
};

TEST_P(TechPackLocalImport, FilesMergeOneByOneDuplicatesAreSkippedAndFailuresKeepTheirReason) {
    // Another style's record and two hidden styles, one of them imported now.
    store::save_tech_pack_record(db_path_, Record{{"style_code", "ZZ9"}, {"style_name", "Untouched"},
                                                  {"updated_at", "2020-01-01 00:00:00"}});
    store::save_tech_pack_record(db_path_, Record{{"style_code", "MV1002"}, {"factory", "Factory 7"}});
    store::save_tech_pack_hidden_styles(db_path_, Json::array({"MV1002", "OTHER1"}));
    const std::string untouched = store::get_tech_pack_record(db_path_, "ZZ9")->value("updated_at", std::string());
    const fs::path a = pdf("MV-1001.pdf", "MV-1001");
    const fs::path b = pdf("sub/MV-1002.pdf", "MV-1002");
    const fs::path copy = dir_.path() / "in" / "copy of a.pdf";
    fs::copy_file(a, copy);
    const fs::path styleless = pdf("notes.pdf", "");
    const fs::path broken = dir_.path() / "in" / "broken.pdf";
    write_text_file(broken, "%PDF-1.4\nthis is no document\n");
    const fs::path text = dir_.path() / "in" / "readme.txt";
    write_text_file(text, "hello");

    std::vector<std::string> seen, stored;
    TechPackLocalImportCallbacks callbacks;
    callbacks.on_file = [&](const fs::path& file) { seen.push_back(file.filename().string()); };
    callbacks.on_imported = [&](const TechPackImportResult& result) { stored.push_back(result.style_code); };
    TechPackLocalImportRun first = run({a, b, copy, styleless, broken, text}, callbacks);
    EXPECT_EQ(seen, (std::vector<std::string>{"MV-1001.pdf", "MV-1002.pdf", "copy of a.pdf", "notes.pdf", "broken.pdf",
                                              "readme.txt"}));
    EXPECT_EQ(stored, (std::vector<std::string>{"MV1001", "MV1002"}));
    EXPECT_EQ(first.imported, (std::vector<std::string>{"MV-1001.pdf", "MV-1002.pdf"}));
    EXPECT_EQ(first.skipped, std::vector<std::string>{"copy of a.pdf"});
    ASSERT_EQ(first.failures.size(), 3u);
    EXPECT_TRUE(first.failures[0].missing_style_code);
    EXPECT_EQ(first.failures[0].reason, "Khong xac dinh duoc style code tu file: notes.pdf");
    EXPECT_FALSE(first.failures[1].missing_style_code);
    EXPECT_EQ(first.failures[1].file_name, "broken.pdf");
    // In the system's words, not the PDF library's.
    EXPECT_EQ(first.failures[1].reason, "broken.pdf: the file could not be read as a PDF (it is damaged or not a PDF). "
                                        "Nothing was stored.");
    EXPECT_EQ(first.failures[2].reason, "The file name does not end in .pdf.");
    EXPECT_EQ(first.error_by_file.count(broken.string()), 1u);
    EXPECT_FALSE(first.store_error);

    // Only the merged records were written; the hidden set lost just the imported style.
    EXPECT_EQ(styles_of(Json(store::list_tech_pack_records(db_path_))), (std::vector<std::string>{"MV1001", "MV1002", "ZZ9"}));
    EXPECT_EQ(store::get_tech_pack_record(db_path_, "ZZ9")->value("updated_at", std::string()), untouched);
    Record merged = *store::get_tech_pack_record(db_path_, "MV1002");
    EXPECT_EQ(merged.value("factory", std::string()), "Factory 7");
    EXPECT_EQ(merged.value("style_name", std::string()), "Crew Tee");
    EXPECT_EQ(merged["source_file_signatures"].size(), 1u);
    EXPECT_EQ(store::list_tech_pack_hidden_styles(db_path_), std::vector<std::string>{"OTHER1"});
    EXPECT_TRUE(fs::exists(dir_.path() / "previews" / "MV1001_preview_1.png"));

    const TechPackImportBoxes boxes = local_import_boxes(first, texts_);
    EXPECT_EQ(boxes.done, "Imported 2 Tech Pack file(s).");
    EXPECT_EQ(boxes.skipped, "Skipped duplicate Tech Pack file(s):\n\ncopy of a.pdf");
    EXPECT_EQ(boxes.warning.rfind("Could not detect style code from these files:\n\nnotes.pdf\n\n"
                                  "These files could not be imported:\n\nbroken.pdf: the file could not be read", 0), 0u)
        << boxes.warning;

    // A second import of the same files stores nothing and lists them as duplicates.
    TechPackLocalImportRun second = run({a, b});
    EXPECT_TRUE(second.imported.empty());
    EXPECT_EQ(second.skipped, (std::vector<std::string>{"MV-1001.pdf", "MV-1002.pdf"}));
    EXPECT_EQ((*store::get_tech_pack_record(db_path_, "MV1002"))["source_files"], merged["source_files"]);
    EXPECT_EQ(local_import_boxes(second, texts_).done, "");
}

TEST_P(TechPackLocalImport, AStoreFailureEndsTheRunAndSaysWhatWasAndWasNotImported) {
    const fs::path a = pdf("MV-2001.pdf", "MV-2001");
    const fs::path b = pdf("MV-2002.pdf", "MV-2002");
    const fs::path c = pdf("MV-2003.pdf", "MV-2003");
    TechPackLocalImportCallbacks callbacks;
    // The store breaks after the first file.
    callbacks.on_imported = [&](const TechPackImportResult&) {
        store::with_transaction(db_path_, [](store::Connection& conn) { conn.execute("DROP TABLE tech_pack_records"); });
    };
    TechPackLocalImportRun broken = run({a, b, c}, callbacks);
    EXPECT_EQ(broken.imported, std::vector<std::string>{"MV-2001.pdf"});
    ASSERT_TRUE(broken.store_error);
    EXPECT_EQ(broken.not_imported, (std::vector<std::string>{"MV-2002.pdf", "MV-2003.pdf"}));
    const TechPackImportBoxes boxes = local_import_boxes(broken, texts_);
    EXPECT_EQ(boxes.warning, "Storing the imported Tech Pack failed: " + *broken.store_error +
                                 "\n\nImported:\n\nMV-2001.pdf\n\nNot imported:\n\nMV-2002.pdf\nMV-2003.pdf");
    EXPECT_EQ(boxes.done, "Imported 1 Tech Pack file(s).");
}

MORAVEL_STORE_TEST_SUITE(TechPackLocalImport);
