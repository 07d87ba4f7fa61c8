// The import's server road against the real moravel-server: files queue as
// jobs and one poll reads their outcome and the reloaded library; a file its
// style holds already comes back as a skipped duplicate.
#include "core/fileutil.h"
#include "core/text_catalog.h"
#include "data/data_fixture.h"
#include "data/tech_pack_source.h"
#include "domain/techpack/import_run.h"
#include "data/techpack/import_run.h"
#include "readers/tech_pack_fixture.h"
#include "store/connection.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

using namespace moravel;
namespace tp = moravel::domain::techpack;
namespace fs = std::filesystem;

namespace {

// Adds nothing to the base fixture; it gives these tests a suite name of their own, which the
// suite macro below takes.
class TechPackServerImport : public test::DataServerTest {};

// Writes a small tech pack by overwriting the first two texts on the first page of the standard
// fixture. An empty style replaces the "Style No:" line with plain words, which makes a readable
// PDF without a style code. Missing parent folders are created, so callers may name subfolders.
void write_tech_pack(const fs::path& path, const std::string& style) {
    test::TechPackFixture fixture = test::standard_tech_pack();
    fixture.pages.resize(3);
    fixture.pages[0].texts[0].text = style.empty() ? "Request summary" : "Style No: " + style;
    // The style goes in exactly as given, so "MV-1002" yields the name "Tee MV-1002", which the
    // merge test reads back from the store.
    fixture.pages[0].texts[1].text = "Style Name: Tee " + style;
    fs::create_directories(path.parent_path());
    test::build_tech_pack(fixture).save(path);
}

// What an upload run and the polls after it found, the poll repeated until no job is active.
struct RoadOutcome {
    // The upload's result as it was returned. Its failures stay here and are not copied to the
    // list of failed jobs below, so a test that wants every refusal has to join the two lists.
    tp::TechPackUploadRun run;
    // Files imported during the upload plus those the polls report as completed.
    int completed = 0;
    std::vector<std::string> skipped;
    std::vector<tp::TechPackImportFailure> failed;
    std::optional<std::vector<Record>> library;  // the last reload
    // One text for each poll that reported duplicates, so the wording can be checked as a user
    // would get it.
    std::vector<std::string> poll_skipped_messages;
};

// Runs the upload, starts the totals from what it settled at once, then polls the queued jobs
// until none is active. Totals add up over the polls, while the library is replaced by the newest
// one.
RoadOutcome import_through_server(const data::DataContext& ctx, const std::vector<fs::path>& files) {
    RoadOutcome outcome;
    TextCatalog texts;
    outcome.run = data::techpack::run_tech_pack_server_upload(ctx, files, texts);
    outcome.completed = outcome.run.imported_now;
    outcome.skipped = outcome.run.skipped;
    outcome.library = outcome.run.library;
    std::vector<std::string> pending = outcome.run.queued_job_ids;
    // The bound keeps a stuck job from hanging the test: 240 rounds with a pause of 250 ms allow
    // about 60 seconds of waiting, plus the time of the polls themselves.
    for (int round = 0; round < 240 && !pending.empty(); ++round) {
        tp::TechPackImportPollResult poll = data::techpack::poll_tech_pack_import_jobs(ctx, pending, false, texts);
        // A non-fatal check, because the fatal ASSERT macros can be used only in functions that
        // return void.
        EXPECT_EQ(poll.status, "success") << poll.message;
        outcome.completed += poll.completed;
        outcome.skipped.insert(outcome.skipped.end(), poll.skipped.begin(), poll.skipped.end());
        outcome.failed.insert(outcome.failed.end(), poll.failed.begin(), poll.failed.end());
        if (std::string text = tp::skipped_duplicates_message(poll.skipped, texts); !text.empty())
            outcome.poll_skipped_messages.push_back(text);
        // A poll without a library leaves the earlier one in place, so the outcome ends with the
        // last reload and not with nothing.
        if (poll.library) outcome.library = poll.library;
        // Only jobs still active are asked about again; a finished job drops out here and is not
        // added to the totals twice.
        pending = poll.active_job_ids;
        if (!pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Fails when the rounds ran out with jobs still active; the totals would then be incomplete.
    EXPECT_TRUE(pending.empty());
    return outcome;
}

// Loads the library anew on each call, so the result shows the store as it is now. An unknown
// style gives an empty object, which lets the tests use empty() to mean "not stored". The style
// must be spelled as stored, such as "MV1002" and not "MV-1002".
Record stored(const data::DataContext& ctx, const std::string& style) {
    for (const Record& record : data::load_tech_pack_library_from_source(ctx).rows)
        if (record.value("style_code", std::string()) == style) return record;
    return Record::object();
}

}  // namespace

MORAVEL_STORE_TEST_SUITE(TechPackServerImport);

TEST_P(TechPackServerImport, QueuedFilesArePolledToTheirOutcomeAndTheReloadedLibrary) {
    // When the fixture has marked the test as skipped, the body ends before it uses the database
    // path or the context.
    if (IsSkipped()) return;
    const fs::path folder = db_path_.parent_path() / "import";
    write_tech_pack(folder / "ABL201.pdf", "ABL201");
    write_tech_pack(folder / "nostyle.pdf", "");
    RoadOutcome outcome = import_through_server(ctx(), {folder / "ABL201.pdf", folder / "nostyle.pdf"});
    // The message after << is evaluated only when the assertion fails, so front() is not called on
    // an empty list.
    ASSERT_TRUE(outcome.run.failures.empty()) << outcome.run.failures.front().reason;
    EXPECT_EQ(outcome.completed, 1);
    EXPECT_TRUE(outcome.skipped.empty());
    // The styleless file passes the upload and fails as a job: this list is filled from the polls
    // only, and the upload's own failures were checked to be empty.
    ASSERT_EQ(outcome.failed.size(), 1u);
    EXPECT_EQ(outcome.failed[0].file_name, "nostyle.pdf");
    ASSERT_TRUE(outcome.library.has_value());
    const auto& rows = *outcome.library;
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const Record& r) { return r.value("style_code", "") == "ABL201"; }));
}

TEST_P(TechPackServerImport, AFileItsStyleHoldsAlreadyIsCountedAndShownAsADuplicate) {
    if (IsSkipped()) return;
    const fs::path folder = db_path_.parent_path() / "import";
    write_tech_pack(folder / "ABL301.pdf", "ABL301");
    RoadOutcome first = import_through_server(ctx(), {folder / "ABL301.pdf"});
    // The first import has to succeed before the rest means anything; without it the second run
    // would have no duplicates to find.
    ASSERT_EQ(first.completed, 1);
    ASSERT_TRUE(first.skipped.empty());
    // A copy taken before the second import, used further down as the baseline for the record's
    // signatures, files and time stamp.
    const Record before = stored(ctx(), "ABL301");
    ASSERT_EQ(before["source_file_signatures"].size(), 1u);

    // The same file again, the same bytes under another name, and a new style beside them.
    fs::copy_file(folder / "ABL301.pdf", folder / "ABL301 copy.pdf");
    write_tech_pack(folder / "ABL302.pdf", "ABL302");
    RoadOutcome again =
        import_through_server(ctx(), {folder / "ABL301.pdf", folder / "ABL301 copy.pdf", folder / "ABL302.pdf"});
    EXPECT_TRUE(again.run.failures.empty());
    EXPECT_TRUE(again.failed.empty());
    // Of the three files only the new style ABL302 counts as an import; the duplicates must
    // neither raise this number nor hold it back.
    EXPECT_EQ(again.completed, 1);
    std::vector<std::string> skipped = again.skipped;
    // Sorted because the test does not rely on the order in which the jobs finish. The copy comes
    // first, since a space sorts before a dot.
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"ABL301 copy.pdf", "ABL301.pdf"}));
    ASSERT_FALSE(again.poll_skipped_messages.empty());
    // rfind with position 0 tests for a prefix. It ends after "ABL301" because either of the two
    // duplicates may be listed first.
    EXPECT_EQ(again.poll_skipped_messages.front().rfind("Skipped duplicate Tech Pack file(s):\n\nABL301", 0), 0u)
        << again.poll_skipped_messages.front();
    // Nothing of the style's record changed.
    const Record after = stored(ctx(), "ABL301");
    EXPECT_EQ(after["source_file_signatures"], before["source_file_signatures"]);
    EXPECT_EQ(after["source_files"], before["source_files"]);
    EXPECT_EQ(after["last_updated"], before["last_updated"]);
    EXPECT_EQ(stored(ctx(), "ABL302").value("style_code", std::string()), "ABL302");

    // Only duplicates: the run's status line says so instead of an import.
    RoadOutcome only_duplicates = import_through_server(ctx(), {folder / "ABL302.pdf"});
    EXPECT_EQ(only_duplicates.completed, 0);
    EXPECT_EQ(only_duplicates.skipped, std::vector<std::string>{"ABL302.pdf"});
    // Nothing was imported, so neither the upload nor a poll delivers a reloaded library.
    EXPECT_FALSE(only_duplicates.library.has_value());
    EXPECT_EQ(tp::skipped_duplicates_status(only_duplicates.skipped.size(), TextCatalog()), "Skipped 1 duplicate Tech Pack file(s).");
}

// A file the PDF library cannot read (a tech pack cut short, bytes that are no PDF) is named in
// the user's language with what happened, never in the library's words; nothing of it is stored,
// and the import goes on with the other files.
TEST_P(TechPackServerImport, AFileThatIsNoReadablePdfIsNamedInTheUsersLanguageAndTheOthersImport) {
    if (IsSkipped()) return;
    const fs::path folder = db_path_.parent_path() / "damaged";
    struct Case {
        std::string language;
        std::string style;
    };
    // The store is kept from one language to the next, so each round needs a style of its own; a
    // repeated one would come back as a duplicate and not as an import.
    for (const Case& c : {Case{"en", "ABL401"}, Case{"vi", "ABL402"}}) {
        SCOPED_TRACE(c.language);
        const TextCatalog texts({{"en", builtin_texts("en")}, {"vi", builtin_texts("vi")}}, c.language);
        write_tech_pack(folder / c.language / (c.style + ".pdf"), c.style);
        // The same tech pack cut short inside its first object (a download that broke off), and
        // a file of text under a PDF's name.
        write_tech_pack(folder / "whole.pdf", "ABL499");
        std::ifstream in(folder / "whole.pdf", std::ios::binary);
        // The extra parentheses around the first iterator keep the compiler from reading this line
        // as a function declaration. The file is read in binary, so the bytes stay exact.
        const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const fs::path truncated = folder / c.language / "cut short.pdf";
        // Keeps the bytes before the first "endobj", so the file starts like a real PDF but its
        // first object never closes. The whole file is not uploaded; a stored ABL499 could come
        // only from this truncated one.
        write_text_file(truncated, whole.substr(0, whole.find("endobj")));
        const fs::path garbage = folder / c.language / "garbage.pdf";
        write_text_file(garbage, "This is a note, not a document.\n");

        RoadOutcome outcome;
        // The polling is written out here because import_through_server builds a default catalogue
        // of its own, and this test needs the chosen language in both the upload and the polls.
        // The good file stands between the two damaged ones, so a stop at the first failure would
        // show.
        outcome.run = data::techpack::run_tech_pack_server_upload(
            ctx(), {truncated, folder / c.language / (c.style + ".pdf"), garbage}, texts);
        // Starts from the upload's failures and adds those of the polls, so the test holds
        // whichever of the two steps notices the damage.
        std::vector<tp::TechPackImportFailure> failures = outcome.run.failures;
        int completed = outcome.run.imported_now;
        std::vector<std::string> pending = outcome.run.queued_job_ids;
        for (int round = 0; round < 240 && !pending.empty(); ++round) {
            tp::TechPackImportPollResult poll = data::techpack::poll_tech_pack_import_jobs(ctx(), pending, false, texts);
            ASSERT_EQ(poll.status, "success") << poll.message;
            completed += poll.completed;
            failures.insert(failures.end(), poll.failed.begin(), poll.failed.end());
            pending = poll.active_job_ids;
            if (!pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        ASSERT_TRUE(pending.empty());
        EXPECT_EQ(completed, 1);
        std::sort(failures.begin(), failures.end(),
                  [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
        ASSERT_EQ(failures.size(), 2u);
        const std::vector<std::string> names = {"cut short.pdf", "garbage.pdf"};
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(failures[i].file_name, names[i]);
            // The expected text comes from the same catalogue with the file's name filled in, so
            // in the Vietnamese round an English reason would fail.
            EXPECT_EQ(failures[i].reason, texts.t("tech_pack_import_unreadable_pdf", {{"name", names[i]}}));
        }
        // Never the PDF library's words.
        for (const auto& failure : failures) EXPECT_EQ(failure.reason.find("Cannot open"), std::string::npos);
        EXPECT_EQ(stored(ctx(), c.style).value("style_code", std::string()), c.style);
        EXPECT_TRUE(stored(ctx(), "ABL499").empty());
    }
}


// The server's import rules merge each file into its own style only: another
// style's record is not touched, the style's own values stay, and of the
// hidden styles only the imported one shows again. Each refused file keeps its reason.
TEST_P(TechPackServerImport, FilesMergeIntoTheirOwnStylesOnlyAndEveryRefusalKeepsItsReason) {
    if (IsSkipped()) return;
    // ZZ9 takes no part in the import. MV1002 gets a factory but no style name, so the merge has
    // one value to keep and one to fill in.
    store::save_tech_pack_record(db_path_, Record{{"style_code", "ZZ9"}, {"style_name", "Untouched"},
                                                  {"updated_at", "2020-01-01 00:00:00"}});
    store::save_tech_pack_record(db_path_, Record{{"style_code", "MV1002"}, {"factory", "Factory 7"}});
    // Both styles start hidden, but only MV1002 is among the files imported below.
    store::save_tech_pack_hidden_styles(db_path_, Json::array({"MV1002", "OTHER1"}));
    // Read back from the store instead of repeating the literal, so the baseline is whatever the
    // save really left there.
    const std::string untouched = stored(ctx(), "ZZ9").value("updated_at", std::string());
    const fs::path folder = db_path_.parent_path() / "in";
    // The files carry the code with a hyphen; the store holds it without one, as MV1001 and
    // MV1002. That is how the second file finds the record saved above.
    write_tech_pack(folder / "MV-1001.pdf", "MV-1001");
    write_tech_pack(folder / "sub" / "MV-1002.pdf", "MV-1002");
    write_tech_pack(folder / "notes.pdf", "");
    // Has a PDF header but no document behind it, so looking at the first bytes is not enough to
    // refuse it.
    write_text_file(folder / "broken.pdf", "%PDF-1.4\nthis is no document\n");
    write_text_file(folder / "readme.txt", "hello");

    const TextCatalog texts({{"en", builtin_texts("en")}});
    RoadOutcome outcome = import_through_server(ctx(), {folder / "MV-1001.pdf", folder / "sub" / "MV-1002.pdf",
                                                        folder / "notes.pdf", folder / "broken.pdf",
                                                        folder / "readme.txt"});
    EXPECT_EQ(outcome.completed, 2);
    EXPECT_TRUE(outcome.skipped.empty());
    std::vector<tp::TechPackImportFailure> failures = outcome.run.failures;
    // Refusals may come from the upload or from a job. They are joined and then sorted by name,
    // which gives the fixed order broken, notes, readme that the indexes below rely on.
    failures.insert(failures.end(), outcome.failed.begin(), outcome.failed.end());
    std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].file_name, "broken.pdf");
    EXPECT_EQ(failures[0].reason, texts.t("tech_pack_import_unreadable_pdf", {{"name", "broken.pdf"}}));
    EXPECT_EQ(failures[1].file_name, "notes.pdf");
    // The flag, not only the wording, marks this failure as one without a style code.
    EXPECT_TRUE(failures[1].missing_style_code);
    EXPECT_EQ(failures[1].reason, "Khong xac dinh duoc style code tu file: notes.pdf");
    EXPECT_EQ(failures[2].file_name, "readme.txt");
    EXPECT_EQ(failures[2].reason, "The file name does not end in .pdf.");

    std::vector<std::string> styles;
    for (const Record& record : data::load_tech_pack_library_from_source(ctx()).rows)
        styles.push_back(record.value("style_code", std::string()));
    std::sort(styles.begin(), styles.end());
    // An exact list: the two imported styles and the untouched one, with no record left behind by
    // a refused file.
    EXPECT_EQ(styles, (std::vector<std::string>{"MV1001", "MV1002", "ZZ9"}));
    EXPECT_EQ(stored(ctx(), "ZZ9").value("updated_at", std::string()), untouched);
    const Record merged = stored(ctx(), "MV1002");
    // The saved factory survives the merge, while the style name, which was not set before, is
    // taken from the PDF.
    EXPECT_EQ(merged.value("factory", std::string()), "Factory 7");
    EXPECT_EQ(merged.value("style_name", std::string()), "Tee MV-1002");
    EXPECT_EQ(merged["source_file_signatures"].size(), 1u);
    // Importing MV1002 takes it off the hidden list; OTHER1 had no file and stays hidden.
    EXPECT_EQ(data::load_tech_pack_hidden_styles_from_source(ctx()).styles, std::set<std::string>{"OTHER1"});
}

// A store that fails under the server's import stores nothing and names every
// file it stopped; what was imported before stays.
TEST_P(TechPackServerImport, AStoreFailureIsNamedForEveryFileAndKeepsWhatWasImported) {
    if (IsSkipped()) return;
    const fs::path folder = db_path_.parent_path() / "store";
    for (const char* style : {"MV-2001", "MV-2002", "MV-2003"}) write_tech_pack(folder / (std::string(style) + ".pdf"), style);
    // One style is imported while the store still works, to show later that the failure leaves
    // earlier data alone.
    ASSERT_EQ(import_through_server(ctx(), {folder / "MV-2001.pdf"}).completed, 1);
    const Record first = stored(ctx(), "MV2001");
    ASSERT_FALSE(first.empty());
    // Renaming the table makes statements that name tech_pack_records fail, yet keeps its rows, so
    // the same data can be brought back afterwards.
    store::with_transaction(db_path_, [](store::Connection& conn) {
        conn.execute("ALTER TABLE tech_pack_records RENAME TO tech_pack_records_gone");
    });
    RoadOutcome broken = import_through_server(ctx(), {folder / "MV-2002.pdf", folder / "MV-2003.pdf"});
    EXPECT_EQ(broken.completed, 0);
    // The test leaves open whether the upload or a job reports the failure; together they must
    // name both files.
    std::vector<tp::TechPackImportFailure> failures = broken.run.failures;
    failures.insert(failures.end(), broken.failed.begin(), broken.failed.end());
    ASSERT_EQ(failures.size(), 2u);
    // Only a non-empty reason is required; the exact wording of a store error is not fixed here.
    for (const auto& failure : failures) EXPECT_FALSE(failure.reason.empty()) << failure.file_name;
    // The table needs its old name again before the records are read for the checks below.
    store::with_transaction(db_path_, [](store::Connection& conn) {
        conn.execute("ALTER TABLE tech_pack_records_gone RENAME TO tech_pack_records");
    });
    EXPECT_EQ(stored(ctx(), "MV2001")["source_file_signatures"], first["source_file_signatures"]);
    // With the table back, neither file of the failed run may appear, so no part of a stopped
    // import was kept.
    EXPECT_TRUE(stored(ctx(), "MV2002").empty());
    EXPECT_TRUE(stored(ctx(), "MV2003").empty());
}
