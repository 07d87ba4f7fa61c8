// The defect library's change set: what a working copy changed since its
// load, by code, and the same changes laid over a library stored meanwhile.
#include "domain/quality/defect_changes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace moravel;
using namespace moravel::quality;

namespace {

Record defect(const std::string& code, const std::string& name) {
    return Record{{"defect_code", code}, {"category", code.substr(0, 3)}, {"defect_name", name},
                  {"defect_name_vi", name}, {"description", ""}, {"description_vi", ""}};
}

std::vector<std::string> ops(const Json& changes) {
    std::vector<std::string> out;
    for (const auto& change : changes) {
        const Json& row = change.contains("row") ? change["row"] : change["base"];
        out.push_back(change["op"].get<std::string>() + " " + row["defect_code"].get<std::string>());
    }
    return out;
}

}  // namespace

TEST(QaDefectChanges, EachEntryGoesAsAnAddAChangeOrADeleteWithItsBase) {
    const std::vector<Record> loaded = {defect("MAT-001", "Hole"), defect("WMS-003", "Open seam"),
                                        defect("FIN-001", "Stain")};
    struct Case {
        const char* what;
        std::vector<Record> working;
        std::vector<std::string> expected;
    } cases[] = {
        {"nothing changed", loaded, {}},
        {"an added code", {loaded[0], loaded[1], loaded[2], defect("MAT-015", "Lining")}, {"add MAT-015"}},
        {"a changed name", {defect("MAT-001", "Fabric hole"), loaded[1], loaded[2]}, {"change MAT-001"}},
        {"a deleted code", {loaded[0], loaded[2]}, {"delete WMS-003"}},
        {"a renamed code, deletions first",
         {loaded[0], defect("WMS-030", "Open seam"), loaded[2]},
         {"delete WMS-003", "add WMS-030"}},
    };
    for (const auto& c : cases) {
        const Json changes = qa_defect_library_changes(loaded, c.working);
        EXPECT_EQ(ops(changes), c.expected) << c.what;
        for (const auto& change : changes)
            if (change["op"] != "add") {
                // The base is the row as loaded, so that the server sees another user's change.
                const std::string code = change["base"]["defect_code"];
                bool as_loaded = false;
                for (const auto& row : loaded) as_loaded = as_loaded || (row["defect_code"] == code && row == change["base"]);
                EXPECT_TRUE(as_loaded) << c.what;
            }
    }
}

TEST(QaDefectChanges, TheChangesOfOtherCodesGoOverTheStoredLibrary) {
    const std::vector<Record> loaded = {defect("MAT-001", "Hole"), defect("WMS-003", "Open seam")};
    const std::vector<Record> working = {defect("MAT-001", "Mine"), defect("WMS-030", "Open seam"),
                                         defect("FIN-009", "Chalk")};
    const Json changes = qa_defect_library_changes(loaded, working);
    // Stored meanwhile: another user changed MAT-001 and added PAK-010.
    const std::vector<Record> stored = {defect("MAT-001", "Theirs"), defect("WMS-003", "Open seam"),
                                        defect("PAK-010", "Carton")};
    const std::vector<Record> reloaded = qa_defect_library_with_changes(stored, changes, {"MAT-001"});
    const std::vector<Record> expected = {defect("MAT-001", "Theirs"), defect("PAK-010", "Carton"),
                                          defect("WMS-030", "Open seam"), defect("FIN-009", "Chalk")};
    EXPECT_EQ(reloaded, expected);
    EXPECT_EQ(qa_defect_library_with_changes(stored, Json(), {}), stored);
}

// A save compares only the codes edited since the load: the same changes as a
// comparison of every code, and none for codes left as they were.
TEST(QaDefectChanges, TheCodesEditedGiveTheSameChangesAsTheWholeList) {
    const std::vector<Record> loaded = {defect("MAT-001", "Hole"), defect("WMS-003", "Open seam"),
                                        defect("FIN-001", "Stain")};
    const std::vector<Record> working = {defect("MAT-001", "Fabric hole"), defect("WMS-030", "Open seam"),
                                         defect("FIN-001", "Stain"), defect("PAK-010", "Carton")};
    const Json all = qa_defect_library_changes(loaded, working);
    EXPECT_EQ(qa_defect_library_changes(loaded, working, {"MAT-001", "WMS-003", "WMS-030", "PAK-010", "FIN-001"}), all);
    EXPECT_EQ(ops(qa_defect_library_changes(loaded, working, {"WMS-003", "WMS-030"})),
              (std::vector<std::string>{"delete WMS-003", "add WMS-030"}));
    EXPECT_TRUE(qa_defect_library_changes(loaded, working, {}).empty());
    EXPECT_TRUE(qa_defect_library_changes(loaded, loaded, {"MAT-001"}).empty());  // edited back as it was
    // With the lists' codes given, the rows are found by them: the same changes,
    // a padded code read trimmed; codes that do not match the rows are not trusted.
    std::vector<Record> padded = working;
    padded[3]["defect_code"] = " PAK-010 ";
    const std::set<std::string> touched[] = {{"MAT-001", "WMS-003", "WMS-030", "PAK-010", "FIN-001"}, {"WMS-003", "WMS-030"},
                                             {"PAK-010"}, {"FIN-001"}, {}};
    for (const auto& codes : touched) {
        EXPECT_EQ(qa_defect_library_changes(loaded, qa_defect_library_codes(loaded), padded, qa_defect_library_codes(padded),
                                            codes),
                  qa_defect_library_changes(loaded, padded, codes))
            << codes.size();
        EXPECT_EQ(qa_defect_library_changes(loaded, {"X"}, padded, {}, codes), qa_defect_library_changes(loaded, padded, codes));
    }
    EXPECT_EQ(qa_defect_library_codes(padded), (std::vector<std::string>{"MAT-001", "WMS-030", "FIN-001", "PAK-010"}));
}

// The digest tells two sets of codes apart whatever their order.
TEST(QaDefectChanges, TheDigestOfTheCodesIgnoresTheirOrderOnly) {
    const std::vector<std::string> codes = {"MAT-001", "WMS-003", "FIN-001"};
    const std::string digest = qa_defect_codes_digest(codes);
    EXPECT_EQ(qa_defect_codes_digest({"FIN-001", "MAT-001", "WMS-003"}), digest);
    EXPECT_EQ(qa_defect_library_digest({defect("WMS-003", "a"), defect("FIN-001", "b"), defect("MAT-001", "c")}), digest);
    for (const auto& other : std::vector<std::vector<std::string>>{
             {"MAT-001", "WMS-003"}, {"MAT-001", "WMS-003", "FIN-002"}, {"MAT-001", "WMS-003", "FIN-001", "PAK-001"}, {}})
        EXPECT_NE(qa_defect_codes_digest(other), digest);
}

// A save's stored rows take their codes' places, a new code goes to the end and
// the deleted ones leave, for a few rows as for a whole library written at once.
TEST(QaDefectChanges, TheStoredRowsTakeTheirPlacesInTheLibrary) {
    std::vector<Record> library;
    for (int n = 1; n <= 40; ++n) library.push_back(defect("MAT-0" + std::to_string(10 + n), "Row " + std::to_string(n)));
    struct Case {
        const char* what;
        std::vector<Record> rows;
        std::vector<std::string> deleted;
    } cases[] = {
        {"one changed, one added, one deleted", {defect("MAT-012", "Changed"), defect("PAK-001", "New")}, {"MAT-020"}},
        {"every row written again, one added", [&] {
             auto rows = library;
             rows[1] = defect("MAT-012", "Changed");
             rows.push_back(defect("PAK-001", "New"));
             return rows;
         }(), {"MAT-020"}},
    };
    for (const auto& c : cases) {
        const std::vector<Record> stored = qa_defect_library_with_stored(library, c.rows, c.deleted);
        ASSERT_EQ(stored.size(), library.size()) << c.what;
        EXPECT_EQ(stored[1], defect("MAT-012", "Changed")) << c.what;
        EXPECT_EQ(stored.back(), defect("PAK-001", "New")) << c.what;
        EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const Record& r) { return r["defect_code"] == "MAT-020"; }), 0)
            << c.what;
        EXPECT_EQ(stored[0], library[0]) << c.what;
    }
}
