// Downloaded PLM files brought into tech-pack records through the real
// moravel-server (SQLite and PostgreSQL): attachments and artwork land as
// appends and cells, another user's changes made meanwhile stay, files changed
// since the download and unreachable servers give failure lines, the import
// wait ends at a stop, and sample decisions go in as one cell each.
#include "core/errors.h"
#include "core/record_edits.h"
#include "data/data_fixture.h"
#include "data/plm/asset_sync.h"
#include "data/samples/sample_save.h"
#include "data/tech_pack_source.h"
#include "domain/plm/downloads.h"
#include "domain/plm/site.h"
#include "net/server_api.h"
#include "store/tech_packs.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace moravel;
using namespace moravel::data::plm;
namespace fs = std::filesystem;

namespace {

// B's removal matches on this address, so the record and the edits must use the same one.
constexpr const char* OLD_ATTACHMENT = "http://old.example/shared/tech-pack-attachments/old.pdf";

// The starting point for the counts below: one BOM section, FABRIC, and one attachment. The
// fixture saves it to the database, and the peer test serves it as the server's answer.
Json synced_record() {
    return Json{{"style_code", "ST100"},
                {"style_name", "Shirt"},
                {"bom_data", Json::parse(R"([{"section": "FABRIC", "items": [{"component": "Shell", "supplier": "S1"}]}])")},
                {"attachments_data", Json::array({Json{{"title", "Old"}, {"source_file", OLD_ATTACHMENT}}})}};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A manifest entry as the download run writes it: the file's digest at download.
Record entry(const std::string& kind, const fs::path& path, Record fields = Record::object()) {
    Record e = plm::manifest_entry("ST100", kind, fields);
    e["path"] = path.string();
    if (kind == "artwork") e["file_name"] = path.filename().string();
    // Hashes the file now, so it must already be on disk. A later rewrite makes the entry stale,
    // which one test uses.
    e["sha256"] = plm::file_size_and_digest(path)->second;
    return e;
}

std::string failures(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) all += line + "\n";
    return all;
}

// The pointer refers into the record passed in. Keep that record in a variable while using it; a
// temporary lasts just for the one expression.
const Json* stored_artwork(const Json& record) {
    auto bom = record.find("bom_data");
    if (bom == record.end() || !bom->is_array()) return nullptr;
    for (const Json& section : *bom)
        if (section.value("section", "") == "ARTWORK") return &section;
    return nullptr;
}

}  // namespace

class AssetSync : public test::DataServerTest {
protected:
    void SetUp() override {
        DataServerTest::SetUp();
        // A skip or fatal failure in the base SetUp still returns here normally, so it has to be
        // checked before the database is used.
        if (IsSkipped() || HasFatalFailure()) return;
        store::save_tech_pack_record(db_path_, synced_record());
        folder_ = dir_.path() / "downloads" / "ST100";
        test::PdfBuilder report;
        report.add_page().text(40, 60, "FIT - SAMPLE 1 - APPROVED");
        fs::create_directories(folder_);
        report.save(folder_ / "comment.pdf");
        write_bytes(folder_ / "pattern.zip", std::string("PK\x03\x04 pattern bytes", 20));
        write_bytes(folder_ / "front.png", "\x89PNG front");
        write_bytes(folder_ / "back.png", "\x89PNG back");
        // Two attachments and two artworks that count, plus a tech_pack entry that is neither
        // uploaded nor skipped. Built after the files are written, because entry() hashes them.
        manifest_ = {entry("tech_pack", folder_ / "comment.pdf"),  // not an attachment kind
                     entry("comment", folder_ / "comment.pdf"), entry("pattern", folder_ / "pattern.zip"),
                     entry("artwork", folder_ / "front.png", {{"source_name", "Front_Logo.ai"}, {"source_section", "ARTWORK"}}),
                     entry("artwork", folder_ / "back.png", {{"source_name", "Back.ai"}, {"source_section", "MATERIAL"}})};
        // A gets just these two rights, so the tests show what the download tool's right alone
        // allows; B is an admin.
        a_ = user_with("a@x.com", {"action.tool.download_tech_pack", "action.samples.edit"});
        b_ = seed_session("b@x.com", "admin");
        net::set_session_token(a_);
    }
    // Read straight from the database, not through the server, so the tests see what was really
    // stored.
    Record stored() { return *store::get_tech_pack_record(db_path_, "ST100"); }
    // Runs `fn` as user B, then goes back to A.
    void as_b(const std::function<void()>& fn) {
        // The token is not tied to ctx(): it decides which user the following server calls run as.
        // So fn has to finish its calls before it returns.
        net::set_session_token(b_);
        fn();
        net::set_session_token(a_);
    }

    fs::path folder_;
    std::vector<Record> manifest_;
    std::string a_, b_;
};

TEST_P(AssetSync, AttachmentsAndArtworkLandAndASecondSyncSkipsThem) {
    std::vector<std::string> told;
    const StatusCallback status = [&](const std::string& name) { told.push_back(name); };
    // Passed as st-100 while the stored code is ST100; both spellings must reach the same record.
    const AttachmentSyncResult files = upload_sync_attachments(ctx(), "st-100", manifest_, {}, status, nullptr);
    EXPECT_TRUE(files.failed.empty()) << failures(files.failed);
    EXPECT_EQ(files.uploaded, 2);
    EXPECT_EQ(files.skipped, 0);
    const Json attachments = stored()["attachments_data"];
    ASSERT_EQ(attachments.size(), 3u) << attachments.dump();
    EXPECT_EQ(attachments[1]["title"], "Comment: comment.pdf");
    EXPECT_EQ(attachments[2]["title"], "Pattern: pattern.zip");
    EXPECT_EQ(attachments[2]["download_kind"], "pattern");
    EXPECT_EQ(files.record["attachments_data"], attachments);
    // The stored file is the downloaded one.
    const std::string url = attachments[2]["source_file"];
    ASSERT_TRUE(plm::is_server_url(url));
    // The client takes a path, so scheme and host are cut off: the substring starts at /shared/.
    auto served = client().Get(url.substr(url.find("/shared/")));
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, read_bytes(folder_ / "pattern.zip"));

    const ArtworkSyncResult art = upload_sync_artwork(ctx(), "ST100", manifest_, status, nullptr);
    EXPECT_TRUE(art.failed.empty()) << failures(art.failed);
    EXPECT_EQ(art.uploaded, 2);
    const Json record = stored();
    ASSERT_EQ(record["bom_data"].size(), 2u);
    EXPECT_EQ(record["bom_data"][0]["section"], "FABRIC");
    const Json* section = stored_artwork(record);
    ASSERT_TRUE(section);
    ASSERT_EQ((*section)["items"].size(), 2u);
    EXPECT_EQ((*section)["items"][0]["component"], "Front Logo");
    // The preview from the MATERIAL section still lands in the one ARTWORK section; where it came
    // from is kept as its position.
    EXPECT_EQ((*section)["items"][1]["position"], "MATERIAL");
    EXPECT_TRUE(plm::is_server_url((*section)["items"][0].value("thumbnail_path", "")));
    // One call for each file in manifest order, and none for the tech_pack entry. It is checked
    // here because the second sync uses the same callback.
    EXPECT_EQ(told, (std::vector<std::string>{"comment.pdf", "pattern.zip", "front.png", "back.png"}));

    // Again, and a copy of the comment report under another name: nothing new.
    fs::copy_file(folder_ / "comment.pdf", folder_ / "comment_2.pdf");
    std::vector<Record> again = manifest_;
    again.push_back(entry("comment", folder_ / "comment_2.pdf"));
    const AttachmentSyncResult files_again = upload_sync_attachments(ctx(), "ST100", again, {}, status, nullptr);
    EXPECT_EQ(files_again.uploaded, 0);
    // Three: comment.pdf, pattern.zip and comment_2.pdf, which has the same bytes and so the same
    // digest as the comment already held.
    EXPECT_EQ(files_again.skipped, 3);
    const ArtworkSyncResult art_again = upload_sync_artwork(ctx(), "ST100", manifest_, status, nullptr);
    EXPECT_EQ(art_again.uploaded, 0);
    EXPECT_EQ(art_again.skipped, 2);
    EXPECT_EQ(stored()["attachments_data"].size(), 3u);
    EXPECT_EQ((*stored_artwork(stored()))["items"].size(), 2u);

    // The download tool's right covers the sync's edits, not the record's other fields.
    auto other = post("/api/tech-pack/record-patch",
                      {{"style_code", "ST100"},
                       {"cells", Json::array({{{"path", {"style_name"}}, {"base", "Shirt"}, {"value", "Mine"}}})}},
                      a_);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 403) << other->body;

    // Without any tech-pack right the uploads are refused: failure lines, nothing counted.
    net::set_session_token(user_with("c@x.com", {"action.samples.edit"}));
    // New bytes give a new digest, so the file cannot be skipped as already held and has to reach
    // the refused upload.
    write_bytes(folder_ / "new.pdf", "%PDF-1.4 other");
    const AttachmentSyncResult refused =
        upload_sync_attachments(ctx(), "ST100", {entry("comment", folder_ / "new.pdf")}, {}, {}, nullptr);
    EXPECT_EQ(refused.uploaded, 0);
    ASSERT_EQ(refused.failed.size(), 1u);
    EXPECT_EQ(refused.failed[0].rfind("ST100 / comment / new.pdf: ", 0), 0u) << refused.failed[0];
    // A refused upload must leave no file behind. The folder is there from the first sync, and the
    // name is searched as a substring in case the server adds to it.
    for (const auto& stored_file : fs::directory_iterator(dir_.path() / "shared" / "tech-pack-attachments"))
        EXPECT_EQ(stored_file.path().filename().string().find("new.pdf"), std::string::npos);
}

// B adds a BOM line and removes an attachment while A's sync is under way:
// B's line and removal stay, A's files land.
TEST_P(AssetSync, TwoClientsKeepEachOthersChanges) {
    // The status callback runs for each file, so this flag lets B act once, during the first one;
    // without it the second file would add B's line again.
    bool b_done = false;
    const StatusCallback b_meanwhile = [&](const std::string&) {
        if (b_done) return;
        b_done = true;
        as_b([&] {
            RecordEdits edits;
            EntryEdit line;
            line.path = Json::array({"bom_data", {{"match", {{"section", "FABRIC"}}}}, "items"});
            line.value = Json{{"component", "B's line"}};
            edits.entries.push_back(line);
            EntryEdit removal;
            removal.kind = EntryEdit::Kind::Remove;
            removal.path = Json::array({"attachments_data", {{"match", {{"source_file", OLD_ATTACHMENT}}}}});
            removal.base = synced_record()["attachments_data"][0];
            edits.entries.push_back(removal);
            data::save_tech_pack_record_edits_to_source(ctx(), "ST100", edits);
        });
    };
    // A also keeps the old attachment as one the record had before its import: B's removal still stays.
    const std::vector<Record> preserved = {synced_record()["attachments_data"][0]};
    const AttachmentSyncResult files = upload_sync_attachments(ctx(), "ST100", manifest_, preserved, b_meanwhile, nullptr);
    EXPECT_TRUE(files.failed.empty()) << failures(files.failed);
    // Reset so that the second callback, which shares the flag, gets its one turn during the
    // artwork sync.
    b_done = false;
    const StatusCallback b_edits_line = [&](const std::string&) {
        if (b_done) return;
        b_done = true;
        as_b([&] {
            RecordEdits edits;
            // The path picks section and item by their fields, not by index. S1 is the value B
            // read, and the last argument is the new one.
            edits.cells.push_back(CellEdit{Json::array({"bom_data", {{"match", {{"section", "FABRIC"}}}}, "items",
                                                        {{"match", {{"component", "Shell"}}}}, "supplier"}),
                                           "S1", "B's supplier"});
            data::save_tech_pack_record_edits_to_source(ctx(), "ST100", edits);
        });
    };
    const ArtworkSyncResult art = upload_sync_artwork(ctx(), "ST100", manifest_, b_edits_line, nullptr);
    EXPECT_TRUE(art.failed.empty()) << failures(art.failed);

    const Json record = stored();
    const Json& fabric = record["bom_data"][0]["items"];
    ASSERT_EQ(fabric.size(), 2u) << record["bom_data"].dump();
    EXPECT_EQ(fabric[0]["supplier"], "B's supplier");
    EXPECT_EQ(fabric[1]["component"], "B's line");
    const Json& attachments = record["attachments_data"];
    // One old attachment, less B's removal, plus comment and pattern gives 2.
    ASSERT_EQ(attachments.size(), 2u) << attachments.dump();
    for (const Json& a : attachments) EXPECT_NE(a.value("source_file", ""), OLD_ATTACHMENT);
    ASSERT_TRUE(stored_artwork(record));
    EXPECT_EQ((*stored_artwork(record))["items"].size(), 2u);
    // The returned record holds B's edits too, so it is the record after the save and not A's
    // earlier copy with the artwork added.
    EXPECT_EQ(art.record, record);
}

TEST_P(AssetSync, AFileChangedSinceTheDownloadOrNotOfThisRunIsAFailureLine) {
    // SetUp already put this file's digest into the manifest, so the new bytes no longer match it.
    write_bytes(folder_ / "pattern.zip", "changed after the download");
    write_bytes(dir_.path() / "elsewhere" / "secret.txt", "not a download");
    // This entry has no sha256 and points outside the style's download folder; being listed in the
    // manifest is not enough for an upload.
    Record foreign = plm::manifest_entry("ST100", "comment", {{"path", (dir_.path() / "elsewhere" / "secret.txt").string()}});
    std::vector<Record> manifest = manifest_;
    manifest.push_back(foreign);
    const AttachmentSyncResult files = upload_sync_attachments(ctx(), "ST100", manifest, {}, {}, nullptr);
    // comment.pdf still goes up, since a failed file does not end the run. The record then has the
    // old attachment and this one.
    EXPECT_EQ(files.uploaded, 1);
    ASSERT_EQ(files.failed.size(), 2u) << failures(files.failed);
    EXPECT_EQ(files.failed[0], "ST100 / pattern / pattern.zip: The file changed after it was downloaded; it was not uploaded.");
    EXPECT_EQ(files.failed[1], "ST100 / comment / secret.txt: The file was not downloaded by this run; it was not uploaded.");
    EXPECT_EQ(stored()["attachments_data"].size(), 2u);
}

TEST_P(AssetSync, AnUnreachableServerGivesFailureLinesCountsNothingAndLeavesTheFiles) {
    use_refused_server();
    const AttachmentSyncResult files = upload_sync_attachments(ctx(), "ST100", manifest_, {}, {}, nullptr);
    EXPECT_EQ(files.uploaded, 0);
    // One line for each of the two attachments: the sync goes on after the first failure.
    ASSERT_EQ(files.failed.size(), 2u);
    EXPECT_EQ(files.failed[0].rfind("ST100 / comment / comment.pdf: ", 0), 0u) << files.failed[0];
    const ArtworkSyncResult art = upload_sync_artwork(ctx(), "ST100", manifest_, {}, nullptr);
    EXPECT_EQ(art.uploaded, 0);
    EXPECT_EQ(art.failed.size(), 2u);
    for (const char* name : {"comment.pdf", "pattern.zip", "front.png", "back.png"})
        EXPECT_TRUE(fs::exists(folder_ / name)) << name;

    // A record the server does not hold fails the whole call.
    use_server(base_url());
    EXPECT_THROW(
        {
            try {
                upload_sync_attachments(ctx(), "NOPE9", manifest_, {}, {}, nullptr);
            } catch (const AppError& e) {
                EXPECT_STREQ(e.what(), "Tech Pack NOPE9 was not found after import.");
                // Thrown on so that EXPECT_THROW sees the exception as well; the inner catch is
                // there to compare its text.
                throw;
            }
        },
        AppError);
}

TEST_P(AssetSync, TheImportWaitEndsAtItsTimeOrAtAStop) {
    const auto start = std::chrono::steady_clock::now();
    try {
        // The 0.5 is the time limit in seconds, and the 500 ms check below makes sure the wait
        // does not end early.
        wait_for_tech_pack_import(ctx(), "never-listed", nullptr, {0.5, 0.1});
        ADD_FAILURE() << "no time-out";
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(),
                     "Tech Pack import never-listed is still pending; attachment files remain in the download folder.");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    const auto waited = std::chrono::steady_clock::now();
    try {
        // No limits are given, so the defaults apply. The stop comes after 300 ms, and ending
        // within 2 s shows that it is noticed during the wait.
        wait_for_tech_pack_import(ctx(), "never-listed", &stop);
        ADD_FAILURE() << "no stop";
    } catch (const AppError& e) {
        EXPECT_STREQ(e.what(), plm::STOP_TEXT);
    }
    // ADD_FAILURE does not leave the test, so the join is reached on that path as well; destroying
    // a std::thread that is still joinable ends the program.
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - waited, std::chrono::seconds(2));
}

TEST_P(AssetSync, AStopEndsTheSyncBetweenFilesAndSavesWhatWentUp) {
    std::atomic<bool> stop{false};
    // The first status call sets the stop. That file is finished and saved and the next is not
    // begun, so the record has one old attachment plus one new.
    const AttachmentSyncResult files = upload_sync_attachments(
        ctx(), "ST100", manifest_, {}, [&](const std::string&) { stop = true; }, &stop);
    EXPECT_TRUE(files.stopped);
    EXPECT_EQ(files.uploaded, 1);  // the file under way when the stop came
    EXPECT_EQ(stored()["attachments_data"].size(), 2u);
    // The stop is still set, so this sync ends before its first file and the BOM keeps its single
    // FABRIC section.
    const ArtworkSyncResult art = upload_sync_artwork(ctx(), "ST100", manifest_, {}, &stop);
    EXPECT_TRUE(art.stopped);
    EXPECT_EQ(art.uploaded, 0);
    EXPECT_EQ(stored()["bom_data"].size(), 1u);
}

TEST_P(AssetSync, ADamagedCommentReportIsOneLineOfItsStyle) {
    // A PDF header without a readable body. Its entry is made after the write, so the digest fits
    // and the failure comes from reading the report.
    write_bytes(folder_ / "damaged.pdf", "%PDF-1.7\n\x01\x02 not a pdf body");
    std::vector<Record> manifest = manifest_;
    manifest.push_back(entry("comment", folder_ / "damaged.pdf"));
    const plm::CommentQualityRead read = read_style_comment_quality("ST100", manifest);
    ASSERT_EQ(read.errors.size(), 1u);
    EXPECT_EQ(read.errors[0].rfind("ST100 / comment quality / damaged.pdf: ", 0), 0u) << read.errors[0];
    // The good report still counts: its text FIT - SAMPLE 1 - APPROVED is read as sample type FIT
    // 1, and the summary of that one decision is "FIT 1: Approved".
    ASSERT_EQ(read.decisions.size(), 1u);
    EXPECT_EQ(read.decisions[0]["sample_type"], "FIT 1");

    // The summary goes into the record as a cell under the download tool's right.
    const Record saved = save_tech_pack_quality_summary(ctx(), stored(),
                                                        plm::format_comment_sample_quality_summary(read.decisions));
    EXPECT_EQ(saved["sample_quality"], "FIT 1: Approved");
}

// The quality goes in as a cell: B's remark made meanwhile stays; a quality B
// changed meanwhile is a failure line naming the sample.
TEST_P(AssetSync, SampleQualityKeepsAnotherUsersRemarkAndNamesASampleWhoseQualityMoved) {
    // Creates the sample with B's token and returns the record as the server answered it.
    auto create = [&](const std::string& id, const std::string& type) {
        auto res = post("/api/samples/record/create",
                        {{"item", {{"record_id", id}, {"style_code", "ST100"}, {"sample_type", type}, {"sample_quality", ""}}},
                         {"mode", "new"}},
                        b_);
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
        return Json::parse(res->body)["item"].get<Record>();
    };
    // A's view from before B's edits, with both qualities empty. The sync compares against it, so
    // it has to be taken first.
    const std::vector<Record> read = {create("S1", "FIT 1"), create("S2", "Fit-2")};
    // In S1 B changes another field than the sync writes, in S2 the very same one.
    as_b([&] {
        data::samples::edit_sample_record_in_source(
            ctx(), "S1", RecordEdits{Json::object(), {CellEdit{Json::array({"remark"}), "", "B's remark"}}, {}});
        data::samples::edit_sample_record_in_source(
            ctx(), "S2", RecordEdits{Json::object(), {CellEdit{Json::array({"sample_quality"}), "", "Approved"}}, {}});
    });
    // FIT 2 has to find the sample typed Fit-2, so letter case and the separator do not matter. PP
    // has no sample here.
    const std::vector<plm::SampleQualityDecision> decisions = {
        {{"sample_type", "FIT 1"}, {"sample_quality", "Approved"}},
        {{"sample_type", "FIT 2"}, {"sample_quality", "Reject"}},
        {{"sample_type", "PP"}, {"sample_quality", "Approved"}}};
    const SampleQualitySyncResult result = sync_sample_quality_decisions(ctx(), "ST100", read, decisions, nullptr);
    // Each of the three decisions ends in one list: FIT 1 saved, FIT 2 failed, PP unmatched.
    ASSERT_EQ(result.saved.size(), 1u);
    EXPECT_EQ(result.saved[0]["sample_quality"], "Approved");
    EXPECT_EQ(result.saved[0]["remark"], "B's remark");
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0], "ST100 / sample quality / " + sample_quality_label(read[1]) +
                                    ": another user changed its quality meanwhile; it was not changed.");
    EXPECT_NE(result.failed[0].find(record_text(read[1], "request_number")), std::string::npos);
    EXPECT_EQ(result.unmatched, (std::vector<std::string>{"ST100: PP"}));
}

// Instantiates the TEST_P cases above for the stores; without it they would not run.
MORAVEL_STORE_TEST_SUITE(AssetSync);

// A server whose upload answers a relative address: that file fails, the
// others go on, and nothing is counted for it.
TEST(AssetSyncPeer, AnUploadWithoutAServerAddressFailsThatFile) {
    test::TempDir dir;
    test::TinyPeer peer;
    const auto json = [](httplib::Response& res, const Json& body) { res.set_content(body.dump(), "application/json"); };
    // Gives the sync its record, so that the test gets as far as the upload.
    peer.on("GET", "/api/tech-pack/record",
            [&](const httplib::Request&, httplib::Response& res) { json(res, {{"item", synced_record()}}); });
    peer.on("POST", "/api/shared/upload-chunk", [&](const httplib::Request&, httplib::Response& res) { json(res, {{"ok", true}}); });
    // The answer says ok but its address has no scheme and host, so it fails the server URL check
    // that thumbnail links have to pass.
    peer.on("POST", "/api/shared/upload-complete",
            [&](const httplib::Request&, httplib::Response& res) { json(res, {{"ok", true}, {"url", "/shared/x/art.png"}}); });
    data::DataContext ctx(dir.path() / "db.sqlite3", test::server_settings_for(peer.base_url()));
    write_bytes(dir.path() / "ST100" / "art.png", "png bytes");
    const ArtworkSyncResult art =
        upload_sync_artwork(ctx, "ST100", {entry("artwork", dir.path() / "ST100" / "art.png")}, {}, nullptr);
    EXPECT_EQ(art.uploaded, 0);
    ASSERT_EQ(art.failed.size(), 1u);
    EXPECT_EQ(art.failed[0], "ST100 / artwork / art.png: Upload did not return a server URL.");
    // With no file uploaded there is nothing to merge, so no patch is sent.
    EXPECT_TRUE(peer.bodies("POST", "/api/tech-pack/record-patch").empty());
}
