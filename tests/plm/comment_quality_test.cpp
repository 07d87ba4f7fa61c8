// Sample decisions read from fit-evaluation comment reports: the headings'
// forms, their order, the reports as real PDFs (a damaged one among them),
// and the sample records the decisions change.
#include "domain/plm/comment_quality.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

using namespace moravel;
using namespace moravel::plm;

namespace {

// Flattens a list to "type=quality@page" entries joined by "; ", so one string comparison checks
// the values, the pages and the order together. An empty list gives "", which is what the cases
// without a valid heading expect.
std::string decided(const std::vector<SampleQualityDecision>& decisions) {
    std::string out;
    for (const Record& d : decisions)
        out += (out.empty() ? "" : "; ") + record_text(d, "sample_type") + "=" + record_text(d, "sample_quality") + "@" +
               record_text(d, "source_page");
    return out;
}

}  // namespace

TEST(CommentQuality, HeadingsAsATable) {
    struct Case {
        const char* name;
        // Each string is the text of one page. Pages count from 1, so a heading in the second
        // string, after "cover", is expected with "@2".
        std::vector<std::string> pages;
        const char* decisions;
    };
    const std::vector<Case> cases = {
        {"approved and rejected", {"FIT - SAMPLE 1 - APPROVED\nnotes\nFIT - SAMPLE 2 - REJECTED"}, "FIT 1=Approved@1; FIT 2=Reject@1"},
        {"the first heading of a type counts", {"FIT - SAMPLE 1 - REJECTED", "", "FIT - SAMPLE 1 - APPROVED"}, "FIT 1=Reject@1"},
        {"en dashes and a leading zero", {"FIT \xE2\x80\x93 SAMPLE 02 \xE2\x80\x93 APPROVED"}, "FIT 2=Approved@1"},
        {"em dashes", {"FIT\xE2\x80\x94SAMPLE 3\xE2\x80\x94REJECT"}, "FIT 3=Reject@1"},
        {"pre-production keeps no number", {"PRE-PRODUCTION - SAMPLE 3 - REJECT"}, "PP=Reject@1"},
        {"pre production with blanks, lower case", {"  pre production-sample4-approved"}, "PP=Approved@1"},
        {"preproduction joined", {"PREPRODUCTION - SAMPLE 1 - REJECTE"}, "PP=Reject@1"},
        {"on the second page", {"cover", "x\n\tFIT - SAMPLE 5 - APPROVED"}, "FIT 5=Approved@2"},
        {"order FIT 2, FIT 10, PP", {"FIT - SAMPLE 10 - APPROVED\nPRE PRODUCTION - SAMPLE 1 - APPROVED\nFIT - SAMPLE 2 - REJECTED"},
         "FIT 2=Reject@1; FIT 10=Approved@1; PP=Approved@1"},
        {"another stage word", {"PROTO - SAMPLE 1 - APPROVED"}, ""},
        {"a missing number", {"FIT - SAMPLE - APPROVED"}, ""},
        {"a verdict on hold", {"FIT - SAMPLE 1 - ON HOLD"}, ""},
        {"a verdict running on", {"FIT - SAMPLE 1 - APPROVEDX"}, ""},
        {"not at the start of a line", {"see FIT - SAMPLE 1 - APPROVED"}, ""},
        {"no headings", {"", "nothing here"}, ""},
    };
    // EXPECT rather than ASSERT lets the rest of the table run after a failing row, and the name
    // tells which row it was.
    for (const Case& c : cases) EXPECT_EQ(decided(comment_sample_quality_from_pages(c.pages)), c.decisions) << c.name;
}

// The line is 3 + 400,000 + 1,048,576 + 1 characters long and begins like a heading but never
// becomes one. A matcher that tried every way of splitting the dashes and blanks would take time
// growing with the square of that length or worse.
TEST(CommentQuality, ALongHostileLineEndsInBoundedTime) {
    std::string line = "FIT";
    for (int i = 0; i < 200000; ++i) line += " -";
    line += std::string(1 << 20, ' ') + "x";
    // The clock starts once the line is built, so only the parsing counts towards the five
    // seconds.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(comment_sample_quality_from_pages({line}).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Case, punctuation and leading zeros are dropped, yet "000" keeps one zero. Text that only starts
// like a known type is not cut down to it: "PP Sample" stays "PP SAMPLE" and "FIT 1A" keeps its
// letter.
TEST(CommentQuality, TypesNormaliseAsATable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"Fit-1", "FIT 1"}, {"fit 01", "FIT 1"}, {"FIT10", "FIT 10"}, {"FIT 000", "FIT 0"},
                 {"Pre-Production", "PP"}, {"pp", "PP"}, {"preproduction", "PP"}, {"PP Sample", "PP SAMPLE"},
                 {"FIT", "FIT"}, {"FIT 1A", "FIT 1A"}, {"  Top / Sample ", "TOP SAMPLE"}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(normalize_sample_quality_type(c.in), c.out) << c.in;
}

TEST(CommentQuality, ReportsAsPdfsADamagedOneIsOneError) {
    test::TempDir dir;
    test::PdfBuilder first;
    // FIT 1 is rejected here and approved on page 3 of the same report, so the expected Reject@1
    // shows that the earlier page wins.
    first.add_page().text(40, 60, "Fit Evaluation").text(40, 90, "FIT - SAMPLE 1 - REJECTED");
    first.add_page().text(40, 60, "Notes");
    first.add_page().text(40, 60, "FIT - SAMPLE 1 - APPROVED").text(40, 80, "PRE PRODUCTION - SAMPLE 2 - APPROVED");
    first.save(dir.path() / "c1.pdf");
    test::PdfBuilder second;
    second.add_page().text(40, 60, "FIT - SAMPLE 01 - APPROVED").text(40, 80, "FIT - SAMPLE 3 - APPROVED");
    second.save(dir.path() / "c2.pdf");
    {
        // The inner block closes the stream, which puts the bytes on disk before the file is read.
        // The header is that of a PDF but nothing usable follows.
        std::ofstream bad(dir.path() / "bad.pdf", std::ios::binary);
        bad << "%PDF-1.7\n\x01\x02 not a pdf body";
    }

    EXPECT_EQ(decided(extract_comment_sample_quality(dir.path() / "c1.pdf")), "FIT 1=Reject@1; PP=Approved@3");
    EXPECT_ANY_THROW(extract_comment_sample_quality(dir.path() / "bad.pdf"));

    // The damaged file sits between two good ones. Read alone it throws; in a list it must become
    // one error entry while c2.pdf after it is still read.
    const CommentQualityRead read =
        extract_comment_sample_quality_files({dir.path() / "c1.pdf", dir.path() / "bad.pdf", dir.path() / "c2.pdf"});
    // FIT 1 appears in both reports and c1.pdf comes first in the list, so its Reject beats the
    // Approved of c2.pdf. FIT 3 has page 1 because pages count within each report.
    EXPECT_EQ(decided(read.decisions), "FIT 1=Reject@1; FIT 3=Approved@1; PP=Approved@3");
    // ASSERT stops the test here, since the next line indexes the first error.
    ASSERT_EQ(read.errors.size(), 1u);
    // rfind with position 0 tests for a prefix: the error opens with the bare file name, without
    // its folder.
    EXPECT_EQ(read.errors[0].rfind("bad.pdf: ", 0), 0u) << read.errors[0];
    EXPECT_EQ(format_comment_sample_quality_summary(read.decisions), "FIT 1: Reject\nFIT 3: Approved\nPP: Approved");
}

TEST(CommentQuality, RecordUpdatesAsATable) {
    const std::vector<Record> rows = {
        {{"record_id", "1"}, {"style_code", "ab-12"}, {"sample_type", "Fit-1"}, {"sample_quality", "Approved"}},
        {{"record_id", "2"}, {"style_code", "AB12"}, {"sample_type", "fit 01"}, {"sample_quality", ""}},
        {{"record_id", "3"}, {"style_code", ""}, {"style", "AB12"}, {"sample_type", "FIT 2"}},
        {{"record_id", "4"}, {"style_code", "AB12"}, {"sample_type", "PP Sample"}},
        {{"record_id", "5"}, {"style_code", "ZZ9"}, {"sample_type", "FIT 1"}},
    };
    const std::vector<SampleQualityDecision> decisions = {
        {{"sample_type", "FIT 1"}, {"sample_quality", "Approved"}},
        {{"sample_type", "FIT 2"}, {"sample_quality", "Reject"}},
        {{"sample_type", "PP"}, {"sample_quality", "Approved"}},
        {{"sample_type", "FIT 3"}, {"sample_quality", "Reject"}},
        {{"sample_type", "FIT 4"}, {"sample_quality", "  "}},
    };
    // The style is written "AB 12", "ab-12" and "AB12" here, and all three must match, so the
    // comparison cannot depend on case or separators.
    const SampleQualityUpdates out = build_sample_quality_record_updates(rows, "AB 12", decisions);
    std::vector<std::string> ids;
    for (const Record& r : out.updates) ids.push_back(record_text(r, "record_id") + ":" + record_text(r, "sample_quality"));
    // 1 is already approved; 2 matches "FIT 1" as "fit 01"; 3 by its "style"; 4 "PP Sample" is no "PP"; 5 another style.
    EXPECT_EQ(ids, (std::vector<std::string>{"2:Approved", "3:Reject"}));
    // Only decisions with no row of their type are listed, in decision order. FIT 1 is absent
    // although row 1 needed no change, and FIT 4 has a blank verdict, so it gives neither an
    // update nor an unmatched entry.
    EXPECT_EQ(out.unmatched, (std::vector<std::string>{"PP", "FIT 3"}));
    // The default "x" would show up if the key were gone, so "" means the field is still there
    // with its old value.
    EXPECT_EQ(rows[1].value("sample_quality", "x"), "");  // copies, the rows as given
}
