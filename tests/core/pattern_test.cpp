#include "core/pattern.h"

#include <gtest/gtest.h>

using moravel::Pattern;
using moravel::PatternMatch;

TEST(Pattern, SearchGivesGroupsAndPositions) {
    Pattern p(R"((\w+)-(\d+))");
    PatternMatch m;
    ASSERT_TRUE(p.search("style BRL-1234 done", &m));
    EXPECT_EQ(m.str(), "BRL-1234");
    EXPECT_EQ(m.str(1), "BRL");
    EXPECT_EQ(m.str(2), "1234");
    EXPECT_EQ(m.position(), 6u);
    EXPECT_FALSE(p.search("nothing here"));
}

TEST(Pattern, FlagsCaseAndUnicode) {
    Pattern ci("áo sơ mi", Pattern::IgnoreCase);
    EXPECT_TRUE(ci.search("ÁO SƠ MI nam"));
    // \s covers the no-break space when Unicode properties are on.
    Pattern blanks(R"(Manf\.\s+Color)");
    EXPECT_TRUE(blanks.search("Manf.\xC2\xA0" "Color"));
}

TEST(Pattern, FullMatchFindAllReplaceSplit) {
    Pattern digits(R"(\d+)");
    EXPECT_TRUE(digits.full_match("2026"));
    EXPECT_FALSE(digits.full_match("2026a"));
    auto all = digits.find_all("a1b22c333");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].str(), "333");
    EXPECT_EQ(Pattern(R"((\d+)x(\d+))").replace_all("10x20 and 3x4", "$2*$1 $$"), "20*10 $ and 4*3 $");
    EXPECT_EQ(Pattern(R"(\s*,\s*)").split("a , b,c"), (std::vector<std::string>{"a", "b", "c"}));
    // An empty match advances by a whole character, not into its middle.
    EXPECT_EQ(Pattern("x*").replace_all("ăb", "-"), "-ă-b-");
}

TEST(Pattern, LongAndHostileTextEndsInBoundedTime) {
    std::string line(1 << 20, 'a');
    // A lazy span across a megabyte neither crashes nor hangs.
    Pattern lazy(R"(START([\s\S]+?)END)");
    EXPECT_FALSE(lazy.search(line));
    std::string text = "START" + line + "END";
    PatternMatch m;
    ASSERT_TRUE(lazy.search(text, &m));
    EXPECT_EQ(m.length(1), line.size());
    // Catastrophic backtracking stops at the limit with its own error.
    Pattern evil(R"((a+)+$)");
    std::string bad(64, 'a');
    bad += "!";
    EXPECT_THROW(evil.search(bad), moravel::PatternLimitError);
}

TEST(Pattern, InvalidPatternAndInvalidUtf8) {
    EXPECT_THROW(Pattern("(unclosed"), std::invalid_argument);
    // Invalid UTF-8 in the subject is not an error: it simply does not match there.
    EXPECT_TRUE(Pattern("ok").search(std::string("\xff\xfe ok")));
}
