// The sync's rules as tables: the code a style is searched under, the
// overview patches of a style's metadata, what a finished sync says, and the
// download run's last line.
#include "core/text_catalog.h"
#include "domain/plm/sync_rules.h"

#include <gtest/gtest.h>

namespace moravel::plm {
namespace {

// Loads both languages and lets the argument choose, so a test can compare English and Vietnamese
// messages from the same result.
TextCatalog sync_texts(const std::string& language = "en") {
    return TextCatalog({{"en", builtin_texts("en")}, {"vi", builtin_texts("vi")}}, language);
}

TEST(SyncSearchCode, CapitalsDigitsAndAFinalPAreSearchedWithoutThePOthersAsTheyAre) {
    // The final P goes only when the whole code is letters, then digits, then that one P. "123P"
    // has no leading letters, "ABP" has no digits, "AB12C3P" has a letter among the digits and
    // "AB123PP" has two letters at the end, so these four stay whole. In "P123P" only the last P
    // is dropped. Blanks and case are dealt with first, which is why " ab123p " also becomes
    // AB123.
    const std::pair<const char*, const char*> cases[] = {
        {"AB123P", "AB123"}, {"P123P", "P123"},   {"AB123", "AB123"},   {"123P", "123P"},
        {"AB12C3P", "AB12C3P"}, {" ab123p ", "AB123"}, {"ABP", "ABP"}, {"AB123PP", "AB123PP"},
        {"", ""},
    };
    for (const auto& [code, searched] : cases) EXPECT_EQ(get_tech_pack_sync_search_style_code(code), searched) << code;
}

TEST(SyncMetadataPatches, TheTargetFirstThenEachBabyNeverItselfNorTwice) {
    // The time is passed in, so the patches can be compared with fixed text.
    const std::string now = "2026-12-17 10:00:00";
    struct Case {
        const char* name;
        const char* target;
        Json metadata;
        Json expected;  // [[style, changes], ...]
    };
    // The target's patch carries source_baby_styles even when there are no babies, and its season
    // and year stand both in overview_data and at the top level. A baby's patch names the target
    // as its lead, AB1, not the LEAD9 that the metadata gives as the target's own lead. Its
    // season_year is the lead season's year, 2027 rather than 2026, and it gets no season of its
    // own. With no lead season given, the target's "Fall" takes that place. Missing years must
    // leave their keys out, not write empty texts.
    const Case cases[] = {
        {"empty target", "", Json{{"season", "SS"}}, Json::array()},
        {"metadata not a map", "AB1", Json::array(), Json::array()},
        {"season and year only", "ab1",
         Json{{"season", " Spring "}, {"season_year", "2026"}, {"baby_styles", Json::array()}},
         Json::array({Json::array({"AB1", {{"overview_data", {{"source_baby_styles", Json::array()},
                                                                {"season", "Spring"},
                                                                {"season_year", "2026"}}},
                                            {"last_updated", now},
                                            {"season", "Spring"},
                                            {"season_year", "2026"}}})})},
        {"babies with a lead season; the style itself and a repeat left out", "AB1",
         Json{{"season", "Spring"},
              {"season_year", "2026"},
              {"lead_style_no", " lead-9 "},
              {"lead_season", "Summer"},
              {"lead_season_year", "2027"},
              {"baby_styles", Json::array({"ab1", "bb2", "BB2", "", "cc3"})}},
         Json::array({Json::array({"AB1", {{"overview_data", {{"source_baby_styles", Json::array({"BB2", "CC3"})},
                                                                {"season", "Spring"},
                                                                {"season_year", "2026"},
                                                                {"lead_style_no", "LEAD9"},
                                                                {"lead_season", "Summer"},
                                                                {"lead_season_year", "2027"}}},
                                            {"last_updated", now},
                                            {"season", "Spring"},
                                            {"season_year", "2026"}}}),
                      Json::array({"BB2", {{"overview_data", {{"lead_style_no", "AB1"},
                                                                {"lead_season", "Summer"},
                                                                {"lead_season_year", "2027"},
                                                                {"season_year", "2027"}}},
                                            {"last_updated", now},
                                            {"season_year", "2027"}}}),
                      Json::array({"CC3", {{"overview_data", {{"lead_style_no", "AB1"},
                                                                {"lead_season", "Summer"},
                                                                {"lead_season_year", "2027"},
                                                                {"season_year", "2027"}}},
                                            {"last_updated", now},
                                            {"season_year", "2027"}}})})},
        {"a baby without lead season takes the style's season; no year, no year keys", "AB1",
         Json{{"season", "Fall"}, {"baby_styles", Json::array({"BB2"})}},
         Json::array({Json::array({"AB1", {{"overview_data", {{"source_baby_styles", Json::array({"BB2"})},
                                                                {"season", "Fall"}}},
                                            {"last_updated", now},
                                            {"season", "Fall"}}}),
                      Json::array({"BB2", {{"overview_data", {{"lead_style_no", "AB1"}, {"lead_season", "Fall"}}},
                                            {"last_updated", now}}})})},
    };
    for (const Case& c : cases) {
        Json got = Json::array();
        // Patches are collected in the order they come, so a baby placed ahead of the target would
        // fail the comparison.
        for (const MetadataPatch& patch : build_downloaded_tech_pack_metadata_patches(c.target, c.metadata, now))
            got.push_back(Json::array({patch.style_code, patch.changes}));
        // Comparing the whole text also catches an extra key, which checks of single fields would
        // miss.
        EXPECT_EQ(got.dump(), c.expected.dump()) << c.name;
    }
}

TEST(SyncFinishMessages, EachResultGivesItsBoxesAndStatusLine) {
    using Kind = SyncBox::Kind;
    struct Case {
        const char* name;
        TechPackSyncResult result;
        std::vector<std::pair<Kind, std::string>> boxes;  // kind, text
        std::string status;
    };
    TechPackSyncResult error;
    error.status = "error";
    TechPackSyncResult error_text = error;
    error_text.message = "Connection failed: refused";
    // Sets nearly every count at once to fix the order of the lines. The downloaded count of 5
    // appears nowhere in the expected text, because it is only reported when nothing was imported.
    TechPackSyncResult summary;
    summary.imported = 2;
    summary.downloaded = 5;
    summary.attachments_uploaded = 3;
    summary.attachments_skipped = 1;
    summary.sample_quality_updated = 1;
    summary.sample_quality_unmatched = {"AB1: PP", "AB1: TOP"};
    summary.failed = {"CC3: Download finished, but no Tech Pack PDF file was found to import."};
    // Two files were accepted but only one job id came back. The message has to say 2, so it is
    // the imported count that is shown, not the length of the id list.
    TechPackSyncResult queued;
    queued.imported = 2;
    queued.queued_job_ids = {"j2"};
    // Nothing imported, failed or skipped: the downloaded count alone is enough for an information
    // box, and the warning about a missing PDF must not appear.
    TechPackSyncResult processed;
    processed.downloaded = 3;
    TechPackSyncResult only_failed;
    // Twelve failures, two more than the box shows, so the cut after ten is exercised.
    for (int i = 1; i <= 12; ++i) only_failed.failed.push_back("S" + std::to_string(i) + ": x");
    // The tool's own text is added to the warning box after an empty line but kept out of the
    // status line.
    TechPackSyncResult nothing;
    nothing.result_text = "Dang submit form thanh cong.";
    TechPackSyncResult duplicates;
    duplicates.skipped_duplicates = {"a.pdf", "b.pdf"};
    std::string ten_failures;
    // A line break goes before each entry except the first, giving "S1: x" to "S10: x" with none
    // at the end, as the box text must match exactly.
    for (int i = 1; i <= 10; ++i) ten_failures += (i > 1 ? "\n" : "") + std::string("S") + std::to_string(i) + ": x";

    // The status line is often shorter than the box: the list of failures, the note about images
    // generated on the server and the tool's text are left out of it. When there are both failures
    // and imports, the warning box comes first and the status repeats the information box.
    // Duplicates alone give two boxes, and the status then comes from the warning, since still
    // nothing was imported.
    const Case cases[] = {
        {"error without a text", error, {{Kind::Error, "Tech Pack sync failed."}}, "Tech Pack sync failed."},
        {"error with a text", error_text, {{Kind::Error, "Connection failed: refused"}}, "Connection failed: refused"},
        {"summary of every count",
         summary,
         {{Kind::Warning,
           "Could not complete Tech Pack sync for:\n\nCC3: Download finished, but no Tech Pack PDF file was found to "
           "import."},
          {Kind::AutoInfo,
           "Imported 2 Tech Pack file(s).\nAttachments uploaded: 3, skipped: 1.\nUpdated Sample Quality for 1 sample "
           "record(s).\nNo matching Sample record: AB1: PP, AB1: TOP\nTech Pack sync finished with 1 failure(s)."}},
         "Imported 2 Tech Pack file(s).\nAttachments uploaded: 3, skipped: 1.\nUpdated Sample Quality for 1 sample "
         "record(s).\nNo matching Sample record: AB1: PP, AB1: TOP\nTech Pack sync finished with 1 failure(s)."},
        {"queued jobs count every accepted PDF",
         queued,
         {{Kind::AutoInfo,
           "Queued 2 Tech Pack file(s) to the server. Images will be generated on the server in the background."}},
         "Queued 2 Tech Pack file(s) to the server."},
        {"nothing imported", processed, {{Kind::AutoInfo, "Processed 3 downloaded file(s)."}}, "Processed 3 downloaded file(s)."},
        {"failures only: ten lines shown",
         only_failed,
         {{Kind::Warning, "Could not complete Tech Pack sync for:\n\n" + ten_failures}},
         "Could not complete Tech Pack sync for:"},
        {"nothing at all",
         nothing,
         {{Kind::Warning, "Download finished, but no Tech Pack PDF file was found to import.\n\nDang submit form thanh cong."}},
         "Download finished, but no Tech Pack PDF file was found to import."},
        {"duplicates only",
         duplicates,
         {{Kind::AutoInfo, "Skipped duplicate Tech Pack file(s):\n\na.pdf\nb.pdf"},
          {Kind::Warning, "Download finished, but no Tech Pack PDF file was found to import."}},
         "Download finished, but no Tech Pack PDF file was found to import."},
    };
    const TextCatalog texts = sync_texts();
    for (const Case& c : cases) {
        const SyncFinish finish = tech_pack_sync_finish_messages(c.result, texts);
        // Both lists are indexed together below, so the test must stop here if their lengths
        // differ.
        ASSERT_EQ(finish.boxes.size(), c.boxes.size()) << c.name;
        for (std::size_t i = 0; i < c.boxes.size(); ++i) {
            EXPECT_EQ(finish.boxes[i].kind, c.boxes[i].first) << c.name;
            EXPECT_EQ(finish.boxes[i].text, c.boxes[i].second) << c.name;
        }
        EXPECT_EQ(finish.status, c.status) << c.name;
    }
    // The titles and catalogue lines follow the language.
    const SyncFinish vi = tech_pack_sync_finish_messages(summary, sync_texts("vi"));
    // The summary gives the warning first and the information box last, so front and back pick out
    // those two.
    EXPECT_EQ(vi.boxes.front().title, "Import co canh bao");
    EXPECT_EQ(vi.boxes.back().title, "Import hoan tat");
    // Only the beginning is compared, by searching backwards from position 0; the lines after it
    // are not checked here.
    EXPECT_EQ(vi.boxes.back().text.rfind("Da import 2 file Tech Pack.", 0), 0u);
}

TEST(DownloadToolOutcomeRules, AStopIsStoppedAndAnyOtherFailureNamesTheLog) {
    // Both calls pass the same log path and differ only in the message, so it is the message that
    // decides between a stop and an error. The stop's text comes back unchanged, without the log
    // path, whereas an error is given a prefix and the path of the newest log.
    const auto stopped = download_tool_failure("Da dung theo yeu cau nguoi dung.", "/x/latest_log.txt");
    EXPECT_EQ(stopped.kind, DownloadToolOutcome::Kind::Stopped);
    EXPECT_EQ(stopped.text, "Da dung theo yeu cau nguoi dung.");
    const auto failed = download_tool_failure("Dang nhap that bai.", "/x/latest_log.txt");
    EXPECT_EQ(failed.kind, DownloadToolOutcome::Kind::Error);
    EXPECT_EQ(failed.text, "Loi khi chay Download Tech Pack: Dang nhap that bai.\n\nLog moi nhat: /x/latest_log.txt");
    EXPECT_EQ(artwork_summary_line("AB1", 3, 1), "AB1: artwork uploaded=3, skipped=1");
    // A blank failure text would leave the line empty after the style, so a fixed text stands in.
    EXPECT_EQ(sync_style_failure_line("AB1", "  "), "AB1: Sync failed");
}

}  // namespace
}  // namespace moravel::plm
