// The tech-pack import transaction: the caller's record rules run on the
// stored record under its lock, the write, the hidden style shown again and
// the caller's own step commit or roll back together.
#include "store/tech_packs_import.h"

#include "core/errors.h"
#include "store/tech_packs.h"
#include "schema_store_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

using namespace moravel;
using namespace moravel::store;

namespace {

// Adds `file` to the record's list of files; a file listed already is a duplicate.
TechPackImportRules adding_file(const std::string& code, const std::string& file) {
    TechPackImportRules rules;
    rules.merge = [code, file](const std::optional<Record>& stored) -> std::optional<Record> {
        Record record = stored ? *stored : Record{{"style_code", code}, {"files", Json::array()}};
        for (const auto& known : record["files"])
            if (known == file) return std::nullopt;
        record["files"].push_back(file);
        return record;
    };
    return rules;
}

class TechPackImportStore : public test::SchemaStoreTest {
protected:
    Json stored_files(const std::string& code) {
        auto record = get_tech_pack_record(db_path_, code);
        return record ? (*record)["files"] : Json();
    }
};

TEST_P(TechPackImportStore, ConcurrentImportsOfOneStyleEachMergeOverTheOthersWrite) {
    save_tech_pack_hidden_styles(db_path_, Json::array({"AB1", "CD2"}));
    std::vector<std::string> seen_in_transaction;
    auto first = import_tech_pack_record(db_path_, "ab-1", adding_file("AB1", "a.pdf"),
                                         [&](Connection& conn, const TechPackStoreImport& outcome) {
                                             // The write is visible to the caller's step in the same transaction.
                                             EXPECT_TRUE(get_tech_pack_record(conn, "AB1"));
                                             seen_in_transaction.push_back(outcome.status);
                                         });
    EXPECT_EQ(first.status, "imported");
    EXPECT_EQ(first.style_code, "AB1");
    EXPECT_EQ(first.record["files"], Json::array({"a.pdf"}));  // no answer rule: the record as written
    EXPECT_EQ(seen_in_transaction, std::vector<std::string>{"imported"});
    EXPECT_EQ(list_tech_pack_hidden_styles(db_path_), std::vector<std::string>{"CD2"});

    std::vector<std::thread> importers;
    for (int i = 0; i < 8; ++i)
        importers.emplace_back([&, i] {
            import_tech_pack_record(db_path_, "AB1", adding_file("AB1", std::to_string(i) + ".pdf"));
        });
    for (auto& importer : importers) importer.join();
    Json files = stored_files("AB1");
    ASSERT_TRUE(files.is_array());
    EXPECT_EQ(files.size(), 9u) << files.dump();
    for (int i = 0; i < 8; ++i)
        EXPECT_NE(std::find(files.begin(), files.end(), Json(std::to_string(i) + ".pdf")), files.end()) << i;
}

TEST_P(TechPackImportStore, DuplicatesAndFailedStepsStoreNothing) {
    import_tech_pack_record(db_path_, "AB1", adding_file("AB1", "a.pdf"));
    struct Case {
        const char* name;
        std::string file;
        bool fail_in_transaction;
        const char* status;  // "": the import throws
        Json files;          // as stored afterwards
    };
    const Case cases[] = {
        {"duplicate", "a.pdf", false, "duplicate", Json::array({"a.pdf"})},
        {"caller's step fails", "b.pdf", true, "", Json::array({"a.pdf"})},
        {"imported", "b.pdf", false, "imported", Json::array({"a.pdf", "b.pdf"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save_tech_pack_hidden_styles(db_path_, Json::array({"AB1"}));
        auto step = [&](Connection&, const TechPackStoreImport& outcome) {
            if (c.fail_in_transaction) throw std::runtime_error("job taken over: " + outcome.status);
        };
        if (*c.status) {
            EXPECT_EQ(import_tech_pack_record(db_path_, "AB1", adding_file("AB1", c.file), step).status, c.status);
        } else {
            EXPECT_THROW(import_tech_pack_record(db_path_, "AB1", adding_file("AB1", c.file), step),
                         std::runtime_error);
        }
        EXPECT_EQ(stored_files("AB1"), c.files);
        // Only a write shows the style again.
        EXPECT_EQ(list_tech_pack_hidden_styles(db_path_).size(), std::string(c.status) == "imported" ? 0u : 1u);
    }

    // The answer rule gives the record returned; an empty style code is refused.
    TechPackImportRules answered = adding_file("AB1", "c.pdf");
    answered.answer = [](const std::optional<Record>& written) {
        return Record{{"count", written ? (*written)["files"].size() : 0u}};
    };
    EXPECT_EQ(import_tech_pack_record(db_path_, "AB1", answered).record, Json({{"count", 3}}));
    bool merged = false;
    TechPackImportRules never;
    never.merge = [&](const std::optional<Record>&) -> std::optional<Record> {
        merged = true;
        return std::nullopt;
    };
    EXPECT_THROW(import_tech_pack_record(db_path_, " -- ", never), AppError);
    EXPECT_FALSE(merged);
}

}  // namespace

MORAVEL_STORE_TEST_SUITE(TechPackImportStore);
