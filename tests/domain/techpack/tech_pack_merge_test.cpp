// The single-file merge of an imported tech pack: its field rules, the
// duplicate signature and the rules handed to the store's transaction (the
// transaction itself: tests/server/tech_pack_import_store_test.cpp).
#include "core/errors.h"
#include "core/fileutil.h"
#include "core/ids.h"
#include "domain/techpack/tech_pack_merge.h"
#include "store/init_db.h"
#include "store/tech_packs.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace moravel;
using namespace moravel::domain::techpack;
using moravel::test::StoreTest;

namespace {

// The record as a file would deliver it, with a value for several field rules: a name with outer
// blanks, an empty season and factory, a preview list with a blank entry and no BOM rows. The
// style must contain a usable code, because the result of prepare_tech_pack_import is dereferenced
// without a check.
Record read_record(const std::string& style, const std::string& signature, const std::string& path) {
    Record read = {{"style_code", style},
                   {"style_name", "  New name "},
                   {"season", ""},
                   {"factory", ""},
                   {"preview_images", Json::array({" a.png ", ""})},
                   {"source_files", Json::array({path})},
                   {"overview_data", {{"season", "Spring 2025"}}},
                   {"bom_data", Json::array()},
                   {"pom_data", Json::array({{{"model_name", "Tee"}}})}};
    return *prepare_tech_pack_import(read, signature, "", "2026-01-02 03:04:05");
}

}  // namespace

TEST(TechPackMerge, FieldRulesKeepWhatTheFileDoesNotCarry) {
    // The stored side keeps its signature as a bare string, with no file name beside it, so the
    // merge also has to bring that form up to the paired one.
    Record existing = {{"style_code", "MV1"},
                       {"style_name", "Old"},
                       {"season", "Fall"},
                       {"factory", "F7"},
                       {"preview_images", Json::array({"old.png"})},
                       {"source_files", Json::array({"first.pdf"})},
                       {"source_file_signatures", Json::array({"s1"})},
                       {"bom_data", Json::array({{{"section", "Fabrics"}}})},
                       {"bom_summary", "bom text"},
                       {"construction_summary", "kept"},
                       {"sample_summary", "gone"},
                       {"quality_summary", "gone too"},
                       {"consumption_versions", Json::array({{{"version", "1"}}})}};
    Record merged = merge_tech_pack_import_fields(existing, read_record("MV1", "s2", "second.pdf"));
    EXPECT_EQ(merged["style_name"], "New name");
    // The "Spring 2025" in the file's overview_data does not step in for the empty season either.
    EXPECT_EQ(merged["season"], "Fall");  // empty in the file
    EXPECT_EQ(merged["factory"], "F7");
    // The file's previews replace the stored ones; " a.png " is trimmed and the blank entry
    // dropped.
    EXPECT_EQ(merged["preview_images"], Json::array({"a.png"}));
    EXPECT_EQ(merged["source_files"], Json::array({"first.pdf", "second.pdf"}));
    // The bare "s1" is paired with "first.pdf" by position, and the new file adds its own pair
    // behind it.
    EXPECT_EQ(merged["source_file_signatures"], Json::parse(R"([{"source_file": "first.pdf", "signature": "s1"},
                                                                 {"source_file": "second.pdf", "signature": "s2"}])"));
    EXPECT_EQ(merged["bom_data"], existing["bom_data"]);  // no BOM pages: the stored ones stay
    EXPECT_EQ(merged["bom_summary"], "");                 // ... and still stand for the summary
    // The file brings none of these three summaries, yet only the construction one is kept; the
    // sample and quality summaries are emptied.
    EXPECT_EQ(merged["construction_summary"], "kept");
    EXPECT_EQ(merged["sample_summary"], "");
    EXPECT_EQ(merged["quality_summary"], "");
    EXPECT_EQ(merged["consumption_versions"], existing["consumption_versions"]);
    EXPECT_EQ(merged["last_updated"], "2026-01-02 03:04:05");

    // The merged record already has s2, so the file counts as a duplicate although its path is new
    // and its signature has blanks around it: the signature decides, not the path.
    EXPECT_TRUE(is_duplicate_tech_pack_import(merged, read_record("MV1", " s2 ", "x.pdf")));
    EXPECT_FALSE(is_duplicate_tech_pack_import(Record{{"source_file_signatures", Json::array()}},
                                               read_record("MV1", "s2", "x.pdf")));
    // A target style replaces the code read; without any code nothing is left to merge.
    auto targeted = prepare_tech_pack_import(Record{{"style_code", "MV1"}}, "s", " ab-12 ", "t");
    // The target " ab-12 " is trimmed, loses its dash and is put in upper case, giving AB12 in
    // place of MV1.
    ASSERT_TRUE(targeted);
    EXPECT_EQ((*targeted)["style_code"], "AB12");
    // Once the dashes are gone from "--" no code is left, and there is no target to replace it.
    EXPECT_FALSE(prepare_tech_pack_import(Record{{"style_code", "--"}}, "s", "", "t"));
    EXPECT_EQ(missing_style_code_message("a.pdf"), "a.pdf: Could not detect style code.");
}

// The rules the store's import transaction asks, given what it read.
TEST(TechPackMerge, ImportRulesMergeIntoTheStoredRecordStopAtADuplicateAndAnswerNormalised) {
    const Record prepared = read_record("MV1", "s2", "second.pdf");
    // For a duplicate nothing is written, so files and style_name stay empty and are not looked
    // at.
    struct Case {
        const char* name;
        std::optional<Record> stored;
        bool duplicate;
        std::vector<std::string> files;  // of the record to write
        const char* style_name;
    };
    const Case cases[] = {
        {"no record yet", std::nullopt, false, {"second.pdf"}, "New name"},
        {"a record of another file",
         Record{{"style_code", "MV1"}, {"style_name", "Old"}, {"source_files", {"first.pdf"}},
                {"source_file_signatures", {"s1"}}},
         false, {"first.pdf", "second.pdf"}, "New name"},
        {"the same file again",
         Record{{"style_code", "MV1"}, {"source_files", {"second.pdf"}}, {"source_file_signatures", {" s2 "}}}, true, {},
         nullptr},
        {"a stored value that is no record", Record(Json::array({1})), false, {"second.pdf"}, "New name"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, because merge leaves behind the record that answer falls back
        // on when nothing written is passed in. So merge has to run before answer.
        store::TechPackImportRules rules = tech_pack_import_rules(prepared);
        std::optional<Record> written = rules.merge(c.stored);
        // An empty result from merge is how the rules tell the store to stop without writing.
        EXPECT_EQ(written.has_value(), !c.duplicate) << c.name;
        if (!written) continue;
        EXPECT_EQ((*written)["style_code"], "MV1") << c.name;
        // For the stored array the list holds only "second.pdf": a value that is no object is
        // treated like no record at all.
        EXPECT_EQ((*written)["source_files"], Json(c.files)) << c.name;
        EXPECT_EQ((*written)["style_name"], c.style_name) << c.name;
        // Nothing written that normalises: the merged record is the answer.
        EXPECT_EQ(rules.answer(std::nullopt)["source_files"], Json(c.files)) << c.name;
        EXPECT_EQ(rules.answer(written)["style_code"], "MV1") << c.name;
    }
    EXPECT_EQ(tech_pack_import_style_code(prepared), "MV1");
    // A blank code throws, so the transaction cannot start without a style to work on.
    EXPECT_THROW(tech_pack_import_style_code(Record{{"style_code", " "}}), AppError);
}

TEST(TechPackMerge, SignatureIsTheSha1OfTheWholeFileReadInPieces) {
    test::TempDir dir;
    // Three MiB and 17 bytes: the odd length makes reading in pieces of a power of two end with a
    // short piece, whose length must be respected.
    std::string bytes(3 * 1024 * 1024 + 17, 'x');
    // Marks every 4099th byte, a step that does not line up with pieces of a power of two, so a
    // piece lost, repeated or swapped changes the digest. The values differ as well: 0 at the
    // start, then 4099 % 251 = 83.
    for (std::size_t i = 0; i < bytes.size(); i += 4099) bytes[i] = static_cast<char>(i % 251);
    write_text_file(dir.path() / "big.pdf", bytes);
    EXPECT_EQ(build_tech_pack_source_signature(dir.path() / "big.pdf"), sha1_hex(bytes));
    // A file that cannot be read throws and does not yield the digest of empty content.
    EXPECT_THROW(build_tech_pack_source_signature(dir.path() / "missing.pdf"), AppError);
}

