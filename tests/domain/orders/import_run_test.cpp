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
using namespace moravel::data::orders;
namespace fs = std::filesystem;
using moravel::test::TempDir;

namespace {

TextCatalog english() { return TextCatalog(LanguageTexts{{"en", builtin_texts("en")}}, "en"); }

// The stream is a temporary, so it is closed at the end of the statement and the file is on disk
// before the walk starts.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// Sets no counts of skipped or failed files: the summary has to take them from the number of
// lines. The names run from s0 and f0, so twelve failures end at f11.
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
    // Takes away all rights to the folder, so that the walk has to pass over it and carry on with
    // sub, which sorts after it.
    fs::permissions(root / "locked", fs::perms::none);
    auto files = collect_pdf_files(root);
    // The rights are given back before any check, so that the temporary folder can be cleared away
    // whatever the checks say.
    fs::permissions(root / "locked", fs::perms::owner_all);
    // The order is that of the paths' characters, in which capitals come before small letters:
    // A.PDF before b.pdf.
    std::vector<fs::path> expected = {root / "A.PDF", root / "b.pdf", root / "sub" / "c.pdf"};
    // The place is fixed by the sorting: "locked" falls between "b.pdf" and "sub", so the file
    // goes in as the third.
    if (::geteuid() == 0) expected.insert(expected.begin() + 2, root / "locked" / "e.pdf");  // root reads anything
    EXPECT_EQ(files, expected);
    EXPECT_TRUE(collect_pdf_files(dir / "missing").empty());
}

TEST(ImportRun, RunDuplicatesStoreDuplicatesAndFailures) {
    TextCatalog texts = english();
    std::vector<fs::path> paths = {"/a/one.pdf", "/b/copy-of-one.pdf", "/a/stored.pdf", "/a/broken.pdf", "/a/two.pdf"};
    int stores = 0;
    // The steps are given in order: read a file, then store its record. An exception from the
    // first becomes that file's failed line and the run goes on.
    ImportSteps steps{
        [](const fs::path& path) -> Record {
            std::string name = path.filename().string();
            if (name == "broken.pdf") throw std::runtime_error("Khong doc duoc PO");
            // The copy gets the PO number of one.pdf, since a duplicate within the run is known by
            // its number and not by its file name.
            std::string po = name == "copy-of-one.pdf" ? "one.pdf" : name;
            return Record{{"po_number", po}, {"source_pdf", path.string()}, {"items", Json::array()}};
        },
        [&](Record& record) {
            // Counted before the id is made, so one.pdf gets 11 and two.pdf, the third store, gets
            // 13. The order stored before reports its old id 3.
            ++stores;
            bool stored_before = record["po_number"] == "stored.pdf";
            return ImportStoreResult{stored_before ? 3 : 10 + stores, stored_before};
        },
    };
    std::vector<std::string> status;
    ImportResult result = run_purchase_order_import(paths, steps, texts, {[&](const std::string& line) { status.push_back(line); }, {}});
    EXPECT_EQ(status.front(), "Importing one.pdf ...");
    // One status line for each file, including the copy and the broken one.
    EXPECT_EQ(status.size(), 5u);
    EXPECT_EQ(stores, 3);  // the copy of this run never reaches the store
    // Five files, less the broken one, the copy and the order stored before.
    EXPECT_EQ(result.success, 2);
    EXPECT_EQ(result.skipped_lines, (std::vector<std::string>{"Skipped duplicate PO: copy-of-one.pdf",
                                                              "Skipped duplicate PO: stored.pdf"}));
    EXPECT_EQ(result.failed_lines, (std::vector<std::string>{"broken.pdf: Khong doc duoc PO"}));
    EXPECT_EQ(result.last_order_id, 13);

    auto summary = import_summary(result, texts);
    EXPECT_TRUE(summary.warning);
    EXPECT_EQ(summary.title, "Import finished with issues");
    EXPECT_EQ(summary.status_line, "Import complete: 2 success, 2 duplicate skipped, 1 failed.");
    // The lines are grouped by kind below the status line, first the skipped ones and then the
    // failed.
    EXPECT_EQ(summary.message, summary.status_line +
                                   "\n\nSkipped duplicate PO: copy-of-one.pdf\nSkipped duplicate PO: stored.pdf"
                                   "\nbroken.pdf: Khong doc duoc PO");
}

// A PDF the library cannot read and a server that refuses the order give the
// system's own lines naming the file, not the library's or the status line's words.
TEST(ImportRun, LibraryAndServerFailuresReadAsTheSystemsOwnLines) {
    TextCatalog texts = english();
    // The store step names its return type because a lambda that only throws would return void and
    // could not serve as this step.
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
    // The library's message is dropped whole, while the server's own message is kept after the
    // system's wording, without the HTTP status.
    EXPECT_EQ(result.failed_lines,
              (std::vector<std::string>{"torn.pdf: the file could not be read as a PDF.",
                                        "refused.pdf: the order was not stored: PO number is missing."}));
    for (const std::string& line : result.failed_lines) {
        EXPECT_EQ(line.find("cannot tell"), std::string::npos) << line;
        EXPECT_EQ(line.find("HTTP"), std::string::npos) << line;
    }
}

// Stores go a batch at a time; the lines keep file order. A copy of a file of
// the same batch waits for that file's store: skipped when it was stored,
// tried alone when it was not. A copy of a stored file makes no request.
TEST(ImportRun, FilesAreStoredInBatchesAndTheirLinesKeepFileOrder) {
    TextCatalog texts = english();
    std::vector<fs::path> paths;
    for (int n = 0; n < 60; ++n) paths.push_back("/in/" + std::to_string(n) + ".pdf");
    // 3: unreadable; 4: a copy of 1; 6: a copy of 5, which the store refuses once;
    // 40: a copy of 2, of an earlier batch; 41: refused.
    auto content = [](const std::string& name) {
        if (name == "4.pdf") return std::string("1.pdf");
        if (name == "6.pdf") return std::string("5.pdf");
        if (name == "40.pdf") return std::string("2.pdf");
        return name;
    };
    // Keeps the PO numbers of each call to the batch step, so that the checks can see how the run
    // split the files.
    std::vector<std::vector<std::string>> batches;
    int refusals_of_5 = 0;
    // The step for a single record throws, so the run has to use the batch step throughout, even
    // to try one file alone.
    ImportSteps steps{
        [&](const fs::path& path) -> Record {
            std::string name = path.filename().string();
            if (name == "3.pdf") throw std::runtime_error("Khong doc duoc PO");
            return Record{{"po_number", content(name)}, {"source_pdf", path.string()}, {"items", Json::array()}};
        },
        [](Record&) -> ImportStoreResult { throw std::logic_error("the batch step stores"); },
        [&](std::vector<Record>& records) {
            std::vector<std::string> batch;
            // Outcomes answer the records by position, one for each and in the same order. A
            // refusal goes into its own outcome and is not thrown, so the rest of the batch is
            // still stored.
            std::vector<ImportStoreOutcome> outcomes;
            for (const Record& record : records) {
                const std::string po = json_text(record["po_number"]);
                batch.push_back(po);
                ImportStoreOutcome outcome;
                // The counter is read before it goes up, and only when the number is 5.pdf: the
                // first try finds 0 and is refused, and the second, made for file 6, finds 1 and
                // is stored.
                if (po == "41.pdf" || (po == "5.pdf" && refusals_of_5++ == 0))
                    outcome.failure = std::make_exception_ptr(net::ApiStatusError(409, "Kept as it is."));
                else
                    outcome.result = {100 + std::stoi(po), po == "7.pdf"};  // 7 was stored before
                outcomes.push_back(outcome);
            }
            batches.push_back(batch);
            return outcomes;
        },
    };
    ImportResult result = run_purchase_order_import(paths, steps, texts);

    // Must be an ASSERT: the checks below index the batches and would read past the end if there
    // were fewer.
    ASSERT_EQ(batches.size(), 4u);
    // A batch is full at 25 records to store, not at 25 files read: 28 files less three makes 25.
    EXPECT_EQ(batches[0].size(), 25u);  // 0..27 without 3, 4 and 6
    EXPECT_EQ(batches[0].back(), "27.pdf");
    // The retry comes before the batch of later files, which lets the result lines keep the order
    // of the files.
    EXPECT_EQ(batches[1], std::vector<std::string>{"5.pdf"});  // 6, once 5 was refused, alone
    EXPECT_EQ(batches[2].size(), 25u);  // 28..53 without 40
    EXPECT_EQ(batches[3].size(), 6u);   // 54..59
    EXPECT_EQ(result.success, 60 - 1 - 1 - 1 - 1 - 1 - 1);  // unreadable, two copies, 5's refusal, 7, 41
    // 4 and 40 are found by the run itself, and 7 by the store's answer, yet all three read alike.
    EXPECT_EQ(result.skipped_lines,
              (std::vector<std::string>{"Skipped duplicate PO: 4.pdf", "Skipped duplicate PO: 7.pdf",
                                        "Skipped duplicate PO: 40.pdf"}));
    EXPECT_EQ(result.failed_lines,
              (std::vector<std::string>{"3.pdf: Khong doc duoc PO", "5.pdf: the order was not stored: Kept as it is.",
                                        "41.pdf: the order was not stored: Kept as it is."}));
    // The id of 59.pdf, the last file stored: 100 + 59.
    EXPECT_EQ(result.last_order_id, 159);
}

// A stop ends the run before its next file; what was read is stored still.
TEST(ImportRun, AStopStoresTheFilesReadBeforeIt) {
    TextCatalog texts = english();
    std::vector<fs::path> paths = {"/in/a.pdf", "/in/b.pdf", "/in/c.pdf"};
    int reads = 0, stores = 0;
    ImportSteps steps{[&](const fs::path& path) -> Record {
                          ++reads;
                          return Record{{"po_number", path.stem().string()}, {"items", Json::array()}};
                      },
                      [&](Record&) { return ImportStoreResult{++stores, false}; }};
    // The stop turns true once b.pdf has been read, so c.pdf is never opened, while a.pdf and
    // b.pdf still go to the store.
    ImportResult result = run_purchase_order_import(paths, steps, texts, {}, [&] { return reads == 2; });
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(stores, 2);
    EXPECT_EQ(result.success, 2);
    EXPECT_EQ(result.last_order_id, 2);
}

// The wording depends on the mix: only successes, only duplicates, or the full count of all three.
// Duplicates alone raise no warning.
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
    // The message lists the first ten problems, f0 to f9, while the status line still counts all
    // twelve.
    auto many = import_summary(result_of(0, 0, 12), texts);
    EXPECT_EQ(many.status_line, "Import complete: 0 success, 0 duplicate skipped, 12 failed.");
    EXPECT_NE(many.message.find("f9: bad"), std::string::npos);
    EXPECT_EQ(many.message.find("f10: bad"), std::string::npos);
}

