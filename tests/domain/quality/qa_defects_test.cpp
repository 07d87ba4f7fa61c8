// The defect library: the built-in rows, the normaliser, the earlier DEF-
// form, the search form and the next free code.
#include "domain/quality/defects.h"

#include <gtest/gtest.h>

#include <map>

using namespace moravel;
using namespace moravel::quality;

TEST(QaDefectLibrary, BuiltInRowsHaveEveryTextAndThePrintedOnesAreExact) {
    const auto& rows = DEFAULT_QA_DEFECT_CODES();
    // The loop below checks each row, so this count is what notices a row added or lost.
    ASSERT_EQ(rows.size(), 71u);
    std::map<std::string, int> per_category;
    std::set<std::string> codes;
    for (const auto& row : rows) {
        // value() with a default makes a missing key fail as an empty text does, instead of
        // throwing.
        for (const char* key : {"defect_code", "defect_name", "defect_name_vi", "description", "description_vi"})
            EXPECT_FALSE(row.value(key, std::string()).empty()) << row["defect_code"] << " " << key;
        std::string description = row["description"], description_vi = row["description_vi"];
        EXPECT_EQ(description.back(), '.') << row["defect_code"];
        EXPECT_EQ(description_vi.back(), '.') << row["defect_code"];
        // insert() reports false for a code already in the set, which catches duplicates.
        EXPECT_TRUE(codes.insert(row["defect_code"]).second);
        per_category[row["defect_code"].get<std::string>().substr(0, 3)]++;
    }
    // The counts add up to 71, and comparing whole maps also fails on a prefix that is not one of
    // these five.
    EXPECT_EQ(per_category, (std::map<std::string, int>{{"MAT", 14}, {"WMS", 20}, {"FIN", 12}, {"PAK", 12}, {"VAP", 13}}));
    // Null stands for a library never stored and gives the built-in rows.
    auto library = qa_defect_library_from_stored(nullptr);
    ASSERT_EQ(library.size(), 71u);
    std::map<std::string, Record> by_code;
    for (const auto& row : library) by_code[row["defect_code"]] = row;
    // Whole records are compared, so a missing or an extra field fails as well as a changed text.
    EXPECT_EQ(by_code["MAT-001"], (Record{{"defect_code", "MAT-001"}, {"category", "MAT"}, {"defect_name", "Fabric hole"},
                                          {"defect_name_vi", "Lỗ vải"},
                                          {"description", "A hole is visible in the fabric or garment panel."},
                                          {"description_vi", "Có lỗ nhìn thấy được trên vải hoặc chi tiết sản phẩm."}}));
    EXPECT_EQ(by_code["FIN-007"], (Record{{"defect_code", "FIN-007"}, {"category", "FIN"},
                                          {"defect_name", "Wrong measurement"}, {"defect_name_vi", "Sai thông số"},
                                          {"description", "A measured dimension is outside the allowed tolerance."},
                                          {"description_vi", "Thông số đo nằm ngoài dung sai cho phép."}}));
    EXPECT_EQ(by_code["PAK-008"],
              (Record{{"defect_code", "PAK-008"}, {"category", "PAK"}, {"defect_name", "Packing shortage"},
                      {"defect_name_vi", "Thiếu số lượng đóng gói"},
                      {"description", "Packed unit quantity is less than the packing list or order requirement."},
                      {"description_vi", "Số lượng đóng gói ít hơn packing list hoặc yêu cầu đơn hàng."}}));
}

TEST(QaDefectLibrary, StoredLibraries) {
    // The expected pairs describe the last rows of the result, so a long library needs only its
    // tail listed.
    struct Case {
        const char* name;
        Json stored;
        std::size_t size;
        std::vector<std::pair<std::string, std::string>> code_and_category;  // checked at the end of the list
    } cases[] = {
        {"nothing", nullptr, 71, {{"VAP-013", "VAP"}}},
        {"empty", Json::array(), 71, {{"VAP-013", "VAP"}}},
        {"not a list", Json{{"a", 1}}, 71, {{"VAP-013", "VAP"}}},
        {"earlier form",
         Json::array({{{"defect_code", "DEF-001"}, {"defect_name", " fabric HOLE "}},
                      {{"defect_code", "DEF-002"}, {"defect_name", "Crooked pocket"}}}),
         72,
         {{"DEF-002", ""}}},
        {"mixed", Json::array({{{"defect_code", "MAT-001"}, {"defect_name", "Hole"}}, {{"defect_code", "DEF-009"}}}), 2,
         {{"MAT-001", "MAT"}, {"DEF-009", ""}}},
    };
    // In the earlier form, " fabric HOLE " matches the built-in Fabric hole once trimmed and
    // without regard to case, so it adds no row. Crooked pocket matches none and follows the 71
    // built-in rows, giving 72. In the mixed list MAT-001 is a code of the present form, so the
    // two stored rows stay alone.
    for (const auto& c : cases) {
        auto library = qa_defect_library_from_stored(c.stored);
        // The size must hold before the next step: the subtraction is unsigned and would wrap
        // round for a library shorter than the expected tail. For the earlier form it gives 72 - 1
        // = 71, the index of DEF-002.
        ASSERT_EQ(library.size(), c.size) << c.name;
        std::size_t start = library.size() - c.code_and_category.size();
        for (std::size_t i = 0; i < c.code_and_category.size(); ++i) {
            EXPECT_EQ(library[start + i]["defect_code"], c.code_and_category[i].first) << c.name;
            EXPECT_EQ(library[start + i]["category"], c.code_and_category[i].second) << c.name;
        }
    }
    // Index 4 is the "mixed" case, so a case put before it in the table must move this index.
    auto mixed = qa_defect_library_from_stored(cases[4].stored);
    // A text the stored row lacks is filled in from the built-in row of the same code, while the
    // stored name "Hole" is kept over "Fabric hole".
    EXPECT_EQ(mixed[0]["description_vi"], "Có lỗ nhìn thấy được trên vải hoặc chi tiết sản phẩm.");
    EXPECT_EQ(mixed[0]["defect_name"], "Hole");
}

TEST(QaDefectLibrary, Normaliser) {
    Json payload = Json::array({{{"defect_code", "mat-001"}, {"defect_name", "first"}},
                                {{"defect_code", "MAT-001"}, {"defect_name", "second"}},
                                "not a map",
                                {{"defect_code", "abc-001"}, {"extra", 1}},
                                {{"defect_name", "no code"}},
                                {{"defect_code", "X1"}, {"category", " mat "}},
                                {{"defect_code", "  "}, {"category", "pak"}}});
    // Of the seven entries, the second MAT-001, the plain string and the blank code go, which
    // leaves four in their order.
    auto rows = normalize_qa_defect_codes(payload);
    // The blank code is a code, empty once trimmed: that row is left out.
    ASSERT_EQ(rows.size(), 4u);
    // Codes are compared in upper case and the first row of a code wins.
    EXPECT_EQ(rows[0]["defect_name"], "first");
    EXPECT_EQ(rows[1]["defect_code"], "ABC-001");
    // ABC is not a known category, so the prefix is not taken over as one.
    EXPECT_EQ(rows[1]["category"], "");
    EXPECT_FALSE(rows[1].contains("extra"));
    // A row with no code at all is numbered by its place in the payload, dropped entries included:
    // it is the fifth entry, though only the third row kept.
    EXPECT_EQ(rows[2]["defect_code"], "DEF-005");
    EXPECT_EQ(rows[3]["category"], "MAT");
    std::vector<std::string> keys;
    // The keys are compared in sequence, so their order in the record matters as well as their
    // presence.
    for (const auto& [key, value] : rows[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>(QA_DEFECT_KEYS.begin(), QA_DEFECT_KEYS.end())));
}

TEST(QaDefectLibrary, SearchFormsAndNextCodes) {
    struct Search {
        Json value;
        const char* form;
    } searches[] = {{"  Lỗ   vải ", "lo vai"},   {"Kỹ thuật may", "ky thuat may"}, {"Đóng gói", "đong goi"},
                    {nullptr, ""},              {"FABRIC\tHole", "fabric hole"},   {"Hoàn thiện", "hoan thien"}};
    // Case, tone marks and runs of white space, tabs included, are evened out. The letter đ stays,
    // since in Unicode it is a letter of its own and not a d with a mark that can be split off.
    for (const auto& s : searches) EXPECT_EQ(_qa_defect_search_text(s.value), s.form) << s.value.dump();
    const auto library = qa_defect_library_from_stored(nullptr);
    struct Next {
        const char* category;
        const char* code;
    } nexts[] = {{"MAT", "MAT-015"}, {"wms", "WMS-021"}, {"FIN", "FIN-013"}, {" PAK ", "PAK-013"},
                 {"VAP", "VAP-014"}, {"DEF", ""},         {"", ""}};
    // The next code is one above the highest number in the category: MAT ends at 014, so 015
    // follows. The category may be padded or in lower case; DEF and a blank one get no code.
    for (const auto& n : nexts) EXPECT_EQ(next_qa_defect_code(library, n.category), n.code) << n.category;
    // MAT-X has no number and is passed over, and 999 goes on to four digits.
    std::vector<Record> few = {{{"defect_code", "MAT-999"}}, {{"defect_code", "MAT-X"}}};
    EXPECT_EQ(next_qa_defect_code(few, "MAT"), "MAT-1000");
    EXPECT_EQ(next_qa_defect_code({}, "MAT"), "MAT-001");
}
