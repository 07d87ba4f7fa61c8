// The import run: folder walk, duplicates of the run and of the store, summary.
#include "domain/orders/import_run.h"
#include "data/orders/import_run.h"
#include "docs/pdf/pdf_error.h"
#include "net/server_api.h"

#include "core/text_catalog.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace moravel;
using namespace moravel::domain::orders;
namespace fs = std::filesystem;
using moravel::test::TempDir;

namespace {

TextCatalog english() { return TextCatalog(LanguageTexts{{"en", builtin_texts("en")}}, "en"); }

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

ImportResult result_of(int success, int skipped, int failed) {
    ImportResult result;
    result.success = success;
    for (int i = 0; i < skipped; ++i) result.skipped_lines.push_back("Skipped duplicate PO: s" + std::to_string(i));
    for (int i = 0; i < failed; ++i) result.failed_lines.push_back("f" + std::to_string(i) + ": bad");
    return result;
}

}  // namespace

TEST(PdfFolderWalk, SortedOnceSkippingLoopsAndLockedFolders) {
    TempDir dir;
    fs::path root = dir / "in";
    touch(root / "b.pdf");
    touch(root / "A.PDF");
    touch(root / "sub" / "c.pdf");
    touch(root / "sub" / "note.txt");
    touch(root / "sub" / "d.Pdf");  // neither ".pdf" nor ".PDF"
    touch(root / "locked" / "e.pdf");
    fs::create_directory_symlink(root, root / "sub" / "loop");  // a link back to the top
    fs::permissions(root / "locked", fs::perms::none);
    auto files = collect_pdf_files(root);
    fs::permissions(root / "locked", fs::perms::owner_all);
    std::vector<fs::path> expected = {root / "A.PDF", root / "b.pdf", root / "sub" / "c.pdf"};
    if (::geteuid() == 0) expected.insert(expected.begin() + 2, root / "locked" / "e.pdf");  // root reads anything
    EXPECT_EQ(files, expected);
    EXPECT_TRUE(collect_pdf_files(dir / "missing").empty());
}

TEST(ImportRun, RunDuplicatesStoreDuplicatesAndFailures) {
    TextCatalog texts = english();
    std::vector<fs::path> paths = {"/a/one.pdf", "/b/copy-of-one.pdf", "/a/stored.pdf", "/a/broken.pdf", "/a/two.pdf"};
    int stores = 0;
    ImportSteps steps{
        [](const fs::path& path) -> Record {
            std::string name = path.filename().string();
            if (name == "broken.pdf") throw std::runtime_error("Khong doc duoc PO");
            std::string po = name == "copy-of-one.pdf" ? "one.pdf" : name;
            return Record{{"po_number", po}, {"source_pdf", path.string()}, {"items", Json::array()}};
        },
        [&](Record& record) {
            ++stores;
            bool stored_before = record["po_number"] == "stored.pdf";
            return ImportStoreResult{stored_before ? 3 : 10 + stores, stored_before};
        },
    };
    std::vector<std::string> status;
    ImportResult result = run_purchase_order_import(paths, steps, texts, {[&](const std::string& line) { status.push_back(line); }, {}});
    EXPECT_EQ(status.front(), "Importing one.pdf ...");
    EXPECT_EQ(status.size(), 5u);
    EXPECT_EQ(stores, 3);  // the copy of this run never reaches the store
    EXPECT_EQ(result.success, 2);
    EXPECT_EQ(result.skipped_lines, (std::vector<std::string>{"Skipped duplicate PO: copy-of-one.pdf",
                                                              "Skipped duplicate PO: stored.pdf"}));
    EXPECT_EQ(result.failed_lines, (std::vector<std::string>{"broken.pdf: Khong doc duoc PO"}));
    EXPECT_EQ(result.last_order_id, 13);

    auto summary = import_summary(result, texts);
    EXPECT_TRUE(summary.warning);
    EXPECT_EQ(summary.title, "Import finished with issues");
    EXPECT_EQ(summary.status_line, "Import complete: 2 success, 2 duplicate skipped, 1 failed.");
    EXPECT_EQ(summary.message, summary.status_line +
                                   "\n\nSkipped duplicate PO: copy-of-one.pdf\nSkipped duplicate PO: stored.pdf"
                                   "\nbroken.pdf: Khong doc duoc PO");
}

// A PDF the library cannot read and a server that refuses the order give the
// system's own lines naming the file, not the library's or the status line's words.
TEST(ImportRun, LibraryAndServerFailuresReadAsTheSystemsOwnLines) {
    TextCatalog texts = english();
    ImportSteps steps{
        [](const fs::path& path) -> Record {
            if (path.filename() == "torn.pdf")
                throw docs::pdf::PdfError("Cannot read page 1 of PDF file torn.pdf: cannot tell in file");
            return Record{{"po_number", path.stem().string()}, {"items", Json::array()}};
        },
        [](Record&) -> ImportStoreResult { throw net::ApiStatusError(400, "PO number is missing."); },
    };
    ImportResult result = run_purchase_order_import({"/in/torn.pdf", "/in/refused.pdf"}, steps, texts);
    EXPECT_EQ(result.success, 0);
    EXPECT_EQ(result.failed_lines,
              (std::vector<std::string>{"torn.pdf: the file could not be read as a PDF.",
                                        "refused.pdf: the order was not stored: PO number is missing."}));
    for (const std::string& line : result.failed_lines) {
        EXPECT_EQ(line.find("cannot tell"), std::string::npos) << line;
        EXPECT_EQ(line.find("HTTP"), std::string::npos) << line;
    }
}

TEST(ImportSummary, Forms) {
    TextCatalog texts = english();
    struct Case {
        ImportResult result;
        bool warning;
        std::string title;
        std::string message;
    } cases[] = {
        {result_of(3, 0, 0), false, "Import complete", "Import complete: 3 file(s) imported successfully."},
        {result_of(0, 1, 0), false, "Import complete",
         "No new PO imported. 1 duplicate file(s) were skipped.\n\nSkipped duplicate PO: s0"},
        {result_of(2, 1, 0), false, "Import complete",
         "Import complete: 2 success, 1 duplicate skipped, 0 failed.\n\nSkipped duplicate PO: s0"},
    };
    for (const auto& c : cases) {
        auto summary = import_summary(c.result, texts);
        EXPECT_EQ(summary.warning, c.warning);
        EXPECT_EQ(summary.title, c.title);
        EXPECT_EQ(summary.message, c.message);
    }
    auto many = import_summary(result_of(0, 0, 12), texts);
    EXPECT_EQ(many.status_line, "Import complete: 0 success, 0 duplicate skipped, 12 failed.");
    EXPECT_NE(many.message.find("f9: bad"), std::string::npos);
    EXPECT_EQ(many.message.find("f10: bad"), std::string::npos);
}

TEST(ImportRun, OneAtATimeOnItsOwnThread) {
    TextCatalog texts = english();
    std::mutex gate;
    gate.lock();
    ImportSteps steps{[&](const fs::path&) -> Record {
                          std::lock_guard hold(gate);
                          return Record{{"po_number", "1"}, {"items", Json::array()}};
                      },
                      [](Record&) { return ImportStoreResult{1, false}; }};
    PurchaseOrderImportRun run;
    std::optional<ImportResult> result;
    ASSERT_TRUE(run.start({"/x.pdf"}, steps, texts, {{}, [&](ImportResult r) { result = std::move(r); }}));
    EXPECT_TRUE(run.running());
    EXPECT_FALSE(run.start({"/y.pdf"}, steps, texts, {}));  // refused meanwhile
    gate.unlock();
    run.wait();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->success, 1);
    EXPECT_FALSE(run.running());
}
