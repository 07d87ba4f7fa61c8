// Each imported file keeps its own signature through the real moravel-server,
// online and as the local server: a removed file takes its signature along and
// nothing else, and a file imported again from the same path is imported again.
#include "core/text_catalog.h"
#include "data/data_fixture.h"
#include "data/tech_pack_source.h"
#include "domain/techpack/attachment_rules.h"
#include "domain/techpack/import_run.h"
#include "data/techpack/import_run.h"
#include "domain/techpack/tech_pack_merge.h"
#include "readers/tech_pack_fixture.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace moravel;
namespace tp = moravel::domain::techpack;
namespace fs = std::filesystem;

namespace {

// Adds nothing to DataServerTest: ctx(), db_path_ and use_local_server() come from there, and the
// type only gives this suite a name to be instantiated under.
class TechPackSourceSignatures : public test::DataServerTest {};

// Only the first two texts of the first page change, so two files differ in nothing but style and
// name; a new name is enough to give new bytes and a new signature. The standard fixture must have
// at least two texts on its first page. The parent folder is made here because each style writes
// into a folder of its own.
void write_signed_tech_pack(const fs::path& path, const std::string& style, const std::string& name) {
    test::TechPackFixture fixture = test::standard_tech_pack();
    fixture.pages.resize(3);
    fixture.pages[0].texts[0].text = "Style No: " + style;
    fixture.pages[0].texts[1].text = "Style Name: " + name;
    fs::create_directories(path.parent_path());
    test::build_tech_pack(fixture).save(path);
}

// "imported" or "duplicate", as the server's jobs end.
std::string server_import_outcome(const data::DataContext& ctx, const fs::path& file) {
    TextCatalog texts;
    tp::TechPackUploadRun run = data::techpack::run_tech_pack_server_upload(ctx, {file}, texts);
    // The upload may settle the file at once or queue a job for it, so both counts start from what
    // the upload itself reports and the polling adds to them.
    int completed = run.imported_now;
    std::size_t skipped = run.skipped.size();
    std::vector<std::string> pending = run.queued_job_ids;
    // At most 240 rounds with a 250 ms pause, about a minute of waiting. A job that is still
    // active after that is counted nowhere, and the caller sees "unexpected: 0 imported, 0
    // skipped".
    for (int round = 0; round < 240 && !pending.empty(); ++round) {
        tp::TechPackImportPollResult poll = data::techpack::poll_tech_pack_import_jobs(ctx, pending, false, texts);
        completed += poll.completed;
        skipped += poll.skipped.size();
        // Only the jobs still active are asked about again, so a finished one is not counted
        // twice.
        pending = poll.active_job_ids;
        if (!pending.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // One file was sent, so a clear outcome is exactly one count at 1 and the other at 0.
    if (completed == 1 && skipped == 0) return "imported";
    if (completed == 0 && skipped == 1) return "duplicate";
    return "unexpected: " + std::to_string(completed) + " imported, " + std::to_string(skipped) + " skipped";
}

Record library_record(const data::DataContext& ctx, const std::string& style) {
    for (const Record& record : data::load_tech_pack_library_from_source(ctx).rows)
        if (record.value("style_code", std::string()) == style) return record;
    // An empty object stands for a style not in the library, so the caller's checks fail on it
    // with their own message.
    return Record::object();
}

}  // namespace

// TEST_P bodies run only for the parameters their suite is instantiated with.
MORAVEL_STORE_TEST_SUITE(TechPackSourceSignatures);

TEST_P(TechPackSourceSignatures, ARemovedFileTakesOnlyItsOwnSignatureInEitherMode) {
    if (IsSkipped()) return;
    // The online pass has to come first, because nothing here switches back after
    // use_local_server(). Each pass has its own style code, so the second does not meet the files
    // and signatures stored by the first.
    for (const bool online : {true, false}) {
        const std::string style = online ? "SGS101" : "SGL101";
        SCOPED_TRACE(style);
        if (!online) use_local_server();
        const fs::path folder = db_path_.parent_path() / style;
        auto import_file = [&](const fs::path& file) { return server_import_outcome(ctx(), file); };
        const fs::path a = folder / "A.pdf", b = folder / "B.pdf";
        write_signed_tech_pack(a, style, "Tee first");
        // Taken before the next write to the same path replaces these bytes; a1 could not be
        // worked out later.
        const std::string a1 = tp::build_tech_pack_source_signature(a);
        ASSERT_EQ(import_file(a), "imported");
        // The same path with new content: imported, not refused.
        write_signed_tech_pack(a, style, "Tee second");
        const std::string a2 = tp::build_tech_pack_source_signature(a);
        // Guards the premise of the next step: with equal signatures the second import would
        // rightly be a duplicate.
        ASSERT_NE(a1, a2);
        ASSERT_EQ(import_file(a), "imported");
        write_signed_tech_pack(b, style, "Tee other side");
        const std::string b1 = tp::build_tech_pack_source_signature(b);
        ASSERT_EQ(import_file(b), "imported");

        const Record record = library_record(ctx(), style);
        const std::vector<std::string> files = tp::tech_pack_source_files(record);
        ASSERT_FALSE(files.empty());
        // The server keeps each upload as a file of its own.
        EXPECT_EQ(files.size(), 3u) << record["source_files"].dump();
        // The digests stand in import order, one for each kept file.
        EXPECT_EQ(store::source_file_signature_digests(record), (std::vector<std::string>{a1, a2, b1}));
        // The removal below goes by position, so this makes sure that the last position really is
        // B.
        ASSERT_EQ(files.back().substr(files.back().size() - 5), "B.pdf");

        // With three files the index removed is 2.
        save_tech_pack_record_edits_to_source(ctx(), style, tp::tech_pack_source_file_removals(record, {files.size() - 1}));
        const Record after = library_record(ctx(), style);
        EXPECT_EQ(tp::tech_pack_source_files(after), std::vector<std::string>(files.begin(), files.end() - 1));
        EXPECT_EQ(store::source_file_signature_digests(after), (std::vector<std::string>{a1, a2}));
        // files.size() - 2 is 1, the second upload of A: after the removal each remaining position
        // must still give the signature of its own file.
        EXPECT_EQ(tp::tech_pack_source_file_signature(after, files.size() - 2), a2);

        // B comes back; A, whose signature stayed, is still a duplicate.
        EXPECT_EQ(import_file(b), "imported");
        // A.pdf on disk still holds "Tee second", so the signature that refuses it is a2.
        EXPECT_EQ(import_file(a), "duplicate");
        EXPECT_EQ(store::source_file_signature_digests(library_record(ctx(), style)),
                  (std::vector<std::string>{a1, a2, b1}));
    }
}
