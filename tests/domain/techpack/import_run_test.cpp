// The import's texts: failures with their reasons, the boxes that end a run,
// and the gate a file passes before it is read.
#include "core/fileutil.h"
#include "core/text.h"
#include "domain/techpack/import_run.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::techpack;
namespace fs = std::filesystem;

namespace {

// The catalogue holds English alone and no language is chosen, so the assertions can spell out the
// English texts.
TextCatalog english() { return TextCatalog({{"en", builtin_texts("en")}}); }

}  // namespace

TEST(TechPackImportMessages, FailuresSayWhyAndOnlyStylelessFilesStandUnderTheStyleHeading) {
    const TextCatalog texts = english();
    // The helper gets only a name and a reason, so the wording of the reason decides whether a
    // failure counts as styleless. The Vietnamese sentence for notes.pdf and the English one for
    // x.pdf must both be recognised.
    std::vector<TechPackImportFailure> failures = {
        make_import_failure("notes.pdf", "Khong xac dinh duoc style code tu file: notes.pdf"),
        make_import_failure("broken.pdf", "Cannot open document"),
        make_import_failure("x.pdf", "x.pdf: Could not detect style code."),
        make_import_failure("gone.pdf", "Khong tim thay file PDF: /tmp/gone.pdf"),
        make_import_failure("", "HTTP 500: database is down"),
    };
    // Styleless files are listed by name alone, the others as name and reason. The reason for
    // gone.pdf already holds the file's name and the last failure has no name, so these two
    // reasons stand without a prefix.
    EXPECT_EQ(import_failure_message(failures, texts),
              "Could not detect style code from these files:\n\nnotes.pdf\nx.pdf\n\n"
              "These files could not be imported:\n\nbroken.pdf: Cannot open document\n"
              "Khong tim thay file PDF: /tmp/gone.pdf\nHTTP 500: database is down");
    EXPECT_EQ(import_failure_status(failures, texts), "5 Tech Pack file(s) could not be imported.");
    // When the styleless failures are the only ones, the status has its own text; a mixed list, as
    // above, gets the count of all five.
    EXPECT_EQ(import_failure_status({failures[0], failures[2]}, texts), texts.t("tech_pack_import_failed"));
    EXPECT_EQ(import_failure_message({}, texts), "");

    // Eleven failures list the first ten.
    std::vector<TechPackImportFailure> many;
    // The reason "bad" is not a styleless one, so these entries take the "name: reason" form that
    // the search below looks for.
    for (int i = 1; i <= 11; ++i) many.push_back(make_import_failure("f" + std::to_string(i) + ".pdf", "bad"));
    const std::string text = import_failure_message(many, texts);
    EXPECT_NE(text.find("f10.pdf: bad"), std::string::npos);
    EXPECT_EQ(text.find("f11.pdf"), std::string::npos);

    // The server road's ends: imported now, queued, or both.
    TechPackUploadRun upload;
    // One run object is changed step by step from here on, so each expectation depends on the
    // fields left by the lines before it.
    upload.imported_now = 2;
    EXPECT_EQ(upload_boxes(upload, texts).done, "Imported 2 Tech Pack file(s).");
    upload.queued_job_ids = {"a", "b", "c"};
    EXPECT_EQ(upload_boxes(upload, texts).done,
              "Imported 2 Tech Pack file(s). Queued 3 Tech Pack file(s) to the server.");
    upload.imported_now = 0;
    EXPECT_EQ(upload_boxes(upload, texts).status, "Queued 3 Tech Pack file(s) to the server.");
    // In the language the user chose.
    const TextCatalog vietnamese({{"en", builtin_texts("en")}, {"vi", builtin_texts("vi")}}, "vi");
    // The same run as on the line before, with three jobs queued and nothing imported; only the
    // catalogue differs.
    EXPECT_EQ(upload_boxes(upload, vietnamese).status, "Da gui 3 file Tech Pack len server de xu ly.");
    // With the queue empty and nothing imported only the failure is left: no success box, and a
    // status that counts it.
    upload.queued_job_ids.clear();
    upload.failures = {failures[1]};
    EXPECT_EQ(upload_boxes(upload, texts).done, "");
    EXPECT_EQ(upload_boxes(upload, texts).status, "1 Tech Pack file(s) could not be imported.");

    // A poll's failed and missing jobs.
    TechPackImportPollResult poll;
    poll.failed = {make_import_failure("a.pdf", "Unknown error")};
    // A lost job is shown by its id, whereas a failed one is shown by its file name.
    poll.missing_job_ids = {"0f"};
    EXPECT_EQ(poll_failure_message(poll, texts), "Some Tech Pack imports failed on the server.\n\na.pdf: Unknown error");
    EXPECT_EQ(poll_missing_message(poll, texts), "Some Tech Pack import jobs no longer exist on the server. The server may "
                                          "have restarted while processing them.\n\n0f");

    // The end of a server import: every failure of its upload and of its polls in one box.
    TechPackServerImportTally tally;
    // The tally keeps upload failures apart from job failures, so the warning can put them under
    // separate headings. The second poll adds to the first: a.pdf and b.pdf end up under one
    // heading, in the order of the polls.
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
    // Nothing has been completed yet, so no success box appears although a duplicate was skipped.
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
        // Each row works on its own copy, so lists cleared for one ending are back for the next,
        // and the tally stays whole for the check after the loop.
        TechPackServerImportTally one = tally;
        one.completed = ending.completed;
        if (!ending.skipped) one.skipped.clear();
        // The comma puts both clears under the one condition. Both lists have to be empty, since
        // either would still count as a failure and hide the lost-jobs status.
        if (!ending.failed) one.upload_failures.clear(), one.job_failures.clear();
        if (!ending.missing) one.missing_job_ids.clear();
        EXPECT_EQ(server_import_end_boxes(one, texts).status, ending.status) << ending.status;
    }
    // The failures are still in the tally here; they do not suppress the success box.
    tally.completed = 2;
    EXPECT_EQ(server_import_end_boxes(tally, texts).done, "Imported 2 Tech Pack file(s).");
}

TEST(TechPackImportGate, OnlyAnExistingPdfWithinTheCapReachesTheReader) {
    test::TempDir dir;
    const TextCatalog texts = english();
    // The upper-case ending shows that the extension is compared without regard to case, and the
    // path must come back unchanged.
    write_text_file(dir.path() / "a.PDF", "%PDF-1.4");
    // It has the first bytes of a PDF, so only its name can be the ground for refusal.
    write_text_file(dir.path() / "notes.txt", "%PDF-1.4");
    // A folder with a fitting name exists on disk but is no file; the gate reports it as not
    // found.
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
            // Reached only when the gate lets the path through, so a missing refusal fails the
            // test instead of passing silently.
            ADD_FAILURE() << c.path;
        } catch (const AppError& refused) {
            EXPECT_EQ(std::string(refused.what()), c.reason);
        }
    }
}
