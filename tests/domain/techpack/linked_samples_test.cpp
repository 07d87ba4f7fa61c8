/*
 * Checks which loaded sample requests belong to a tech pack row, and that a row without a usable
 * style code does not load them at all. Samples arrive through a callback, so one test can hand
 * over fixed records and the other can count the calls. Matches are compared as request numbers in
 * loaded order.
 */
#include "domain/techpack/linked_samples.h"

#include <gtest/gtest.h>

namespace moravel::domain::techpack {
namespace {

std::vector<std::string> request_numbers(const Records& records) {
    std::vector<std::string> out;
    for (const Record& record : records) out.push_back(record.value("request_number", ""));
    return out;
}

TEST(LinkedSamples, MatchRules) {
    const Records samples = {
        Record{{"request_number", "R1"}, {"style_code", "A100"}},
        Record{{"request_number", "R2"}, {"style_code", ""}, {"style", "a-100"}},
        Record{{"request_number", "R3"}, {"style", "A100, B200"}},
        Record{{"request_number", "R4"}, {"style_code", "B200"}, {"style", "A100"}},
        Record{{"request_number", "R5"}, {"style_code", "  "}, {"style", " A 100 "}},
        Record{{"request_number", "R6"}, {"style_code", "a100"}},
    };
    struct Case {
        const char* name;
        Json row;
        std::vector<std::string> expected;
    };
    // R3 normalises to "A100B200", so it is found under that joined code and under neither style
    // alone. R4 has a code of its own, so its style text A100 is ignored, while the blank code of
    // R5 lets " A 100 " count.
    const std::vector<Case> cases = {
        {"style code, else style, in loaded order", Record{{"style_code", "A100"}}, {"R1", "R2", "R5", "R6"}},
        {"the row's code is normalised too", Record{{"style_code", " a-100 "}}, {"R1", "R2", "R5", "R6"}},
        {"a field naming two styles matches neither", Record{{"style_code", "B200"}}, {"R4"}},
        {"joined letters of two styles", Record{{"style_code", "A100B200"}}, {"R3"}},
        {"no samples of the style", Record{{"style_code", "Z9"}}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(request_numbers(get_tech_pack_linked_samples(c.row, [&] { return samples; })), c.expected) << c.name;
    }
}

TEST(LinkedSamples, RowWithoutStyleLoadsNothing) {
    int loads = 0;
    auto load = [&] {
        ++loads;
        return Records{Record{{"style_code", ""}}};
    };
    // "--" normalises to nothing. A row's style text does not stand in for a missing code as it
    // does for samples, and the last value is not even a map.
    for (const Json& row : {Json(Record{{"style_code", ""}}), Json(Record{{"style_code", "--"}}),
                            Json(Record{{"style", "A100"}}), Json("A100")}) {
        EXPECT_TRUE(get_tech_pack_linked_samples(row, load).empty()) << row.dump();
    }
    EXPECT_EQ(loads, 0);
}

}  // namespace
}  // namespace moravel::domain::techpack
