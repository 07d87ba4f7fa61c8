// The single-file merge of an imported tech pack: its field rules, the
// duplicate signature, and the store transaction that merges one style's
// record while other writers save the same record.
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
    EXPECT_EQ(merged["season"], "Fall");  // empty in the file
    EXPECT_EQ(merged["factory"], "F7");
    EXPECT_EQ(merged["preview_images"], Json::array({"a.png"}));
    EXPECT_EQ(merged["source_files"], Json::array({"first.pdf", "second.pdf"}));
    EXPECT_EQ(merged["source_file_signatures"], Json::parse(R"([{"source_file": "first.pdf", "signature": "s1"},
                                                                 {"source_file": "second.pdf", "signature": "s2"}])"));
    EXPECT_EQ(merged["bom_data"], existing["bom_data"]);  // no BOM pages: the stored ones stay
    EXPECT_EQ(merged["bom_summary"], "");                 // ... and still stand for the summary
    EXPECT_EQ(merged["construction_summary"], "kept");
    EXPECT_EQ(merged["sample_summary"], "");
    EXPECT_EQ(merged["quality_summary"], "");
    EXPECT_EQ(merged["consumption_versions"], existing["consumption_versions"]);
    EXPECT_EQ(merged["last_updated"], "2026-01-02 03:04:05");

    EXPECT_TRUE(is_duplicate_tech_pack_import(merged, read_record("MV1", " s2 ", "x.pdf")));
    EXPECT_FALSE(is_duplicate_tech_pack_import(Record{{"source_file_signatures", Json::array()}},
                                               read_record("MV1", "s2", "x.pdf")));
    // A target style replaces the code read; without any code nothing is left to merge.
    auto targeted = prepare_tech_pack_import(Record{{"style_code", "MV1"}}, "s", " ab-12 ", "t");
    ASSERT_TRUE(targeted);
    EXPECT_EQ((*targeted)["style_code"], "AB12");
    EXPECT_FALSE(prepare_tech_pack_import(Record{{"style_code", "--"}}, "s", "", "t"));
    EXPECT_EQ(missing_style_code_message("a.pdf"), "a.pdf: Could not detect style code.");
}

TEST(TechPackMerge, SignatureIsTheSha1OfTheWholeFileReadInPieces) {
    test::TempDir dir;
    std::string bytes(3 * 1024 * 1024 + 17, 'x');
    for (std::size_t i = 0; i < bytes.size(); i += 4099) bytes[i] = static_cast<char>(i % 251);
    write_text_file(dir.path() / "big.pdf", bytes);
    EXPECT_EQ(build_tech_pack_source_signature(dir.path() / "big.pdf"), sha1_hex(bytes));
    EXPECT_THROW(build_tech_pack_source_signature(dir.path() / "missing.pdf"), AppError);
}

class TechPackStoreMerge : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        store::init_db(db_path_);
    }
};

TEST_P(TechPackStoreMerge, ImportsMergeOneRecordAlongsideConcurrentPatchesOfIt) {
    store::save_tech_pack_hidden_styles(db_path_, Json::array({"MV1", "MV2"}));
    auto first = import_tech_pack_into_store(db_path_, read_record("MV1", "s1", "a.pdf"));
    EXPECT_EQ(first.status, "imported");
    EXPECT_EQ(first.record["style_name"], "New name");
    EXPECT_EQ(store::list_tech_pack_hidden_styles(db_path_), std::vector<std::string>{"MV2"});
    EXPECT_EQ(import_tech_pack_into_store(db_path_, read_record("MV1", "s1", "b.pdf")).status, "duplicate");

    // Detail saves (patches of other fields) and imports of other files of the
    // same style, all at once: each keeps its change.
    std::vector<std::thread> writers;
    for (int i = 0; i < 6; ++i) {
        writers.emplace_back([&, i] {
            import_tech_pack_into_store(db_path_, read_record("MV1", "sig" + std::to_string(i), std::to_string(i) + ".pdf"));
        });
        writers.emplace_back([&, i] {
            store::save_tech_pack_record_patch(db_path_, "MV1",
                                               Json{{"detail_tab_overrides", {{"tab" + std::to_string(i), "text"}}}});
        });
    }
    for (auto& writer : writers) writer.join();
    auto record = store::get_tech_pack_record(db_path_, "MV1");
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["source_file_signatures"].size(), 7u) << record->dump();
    EXPECT_EQ((*record)["source_files"].size(), 7u);
    EXPECT_EQ((*record)["detail_tab_overrides"].size(), 6u) << record->dump();
}

MORAVEL_STORE_TEST_SUITE(TechPackStoreMerge);
