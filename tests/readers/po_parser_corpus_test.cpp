// The fuzzing corpus (fuzz/corpus/po) read in the normal build: every file
// gives a record, the reader's error or the PDF platform's error, never a crash.
#include "docs/pdf/pdf_error.h"
#include "readers/po_parser.h"
#include "readers/po_parser_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using moravel::test::build_purchase_order;
using moravel::test::PoFixture;

namespace {

fs::path corpus_dir() { return fs::path(MORAVEL_SOURCE_DIR) / "fuzz" / "corpus" / "po"; }

}  // namespace

TEST(PurchaseOrderCorpus, EveryFileGivesARecordOrAMessage) {
    // This must be an assertion: the directory iterator below throws when the directory is
    // missing.
    ASSERT_TRUE(fs::is_directory(corpus_dir()));
    int files = 0, records = 0;
    for (const auto& entry : fs::directory_iterator(corpus_dir())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        // An exception of another type is not caught here, so it leaves the test body and fails
        // the test.
        try {
            auto record = moravel::readers::parse_purchase_order(entry.path().string());
            // A parse that returns must hold at least one item; a record with an empty list counts
            // as a failure.
            EXPECT_FALSE(record["items"].empty());
            ++records;
        } catch (const moravel::readers::POParseError& e) {
            EXPECT_NE(std::string(e.what()), "");
        } catch (const moravel::docs::pdf::PdfError& e) {
            EXPECT_NE(std::string(e.what()), "");
        }
    }
    // The disabled test below writes five seeds, so an emptied corpus cannot pass by looping over
    // nothing. The next check makes sure that the files are not all refused.
    EXPECT_GE(files, 5);
    EXPECT_GE(records, 1);
}

// Writes the generated seeds; run by hand when the fixture changes.
TEST(PurchaseOrderCorpus, DISABLED_WriteSeedCorpus) {
    fs::create_directories(corpus_dir());
    PoFixture order;
    build_purchase_order(order).save(corpus_dir() / "seed-order-4-pages.pdf");
    PoFixture three = order;
    three.pages = 3;
    three.page_four_items.clear();
    build_purchase_order(three).save(corpus_dir() / "seed-order-3-pages.pdf");
    PoFixture two = order;
    two.pages = 2;
    build_purchase_order(two).save(corpus_dir() / "seed-order-2-pages.pdf");
    PoFixture dates = order;
    dates.datetime_cell = "";
    // The header cell is emptied, so the date and time have to come from these text lines or from
    // the creation date set below.
    dates.page_one_lines = {"PO Date: 1/2/2024", "Time 7:45"};
    dates.info["CreationDate"] = "D:20240305091502+07'00'";
    build_purchase_order(dates).save(corpus_dir() / "seed-order-dates.pdf");
    PoFixture bare = order;
    bare.pages_without_table = {3};
    build_purchase_order(bare).save(corpus_dir() / "seed-order-no-item-table.pdf");
}
