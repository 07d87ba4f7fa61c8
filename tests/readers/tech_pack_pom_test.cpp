/*
 * Runs the size-header rule over a table of texts: sizes are read after an "Incremental / IN"
 * marker, in capitals or small letters, up to the first word that is no size; "INCH" is no marker
 * and gives an empty list.
 */
#include "readers/tech_pack_pom.h"

#include <gtest/gtest.h>

using moravel::readers::_extract_pom_size_headers;
using Headers = std::vector<std::string>;

TEST(TechPackPomHeaders, SizesStopAtTheFirstColumnThatIsNoSize) {
    struct Case {
        const char* text;
        Headers headers;
    };
    std::vector<Case> cases = {
        {"Incremental / IN XS S M L XL P/S QA", {"XS", "S", "M", "L", "XL"}},
        {"POM Description\nincremental/in 28 30 32\nA waist", {"28", "30", "32"}},
        {"Incremental /IN\nS M L tol", {"S", "M", "L"}},
        {"Incremental / IN Description S", {}},
        {"Incremental / INCH S M", {}},
        {"Incremental / IN", {}},
        {"   ", {}},
        {"no grading here", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(_extract_pom_size_headers(c.text), c.headers) << c.text;
}
