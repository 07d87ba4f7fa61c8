/*
 * Checks the text helpers that must work on whole Unicode characters rather than bytes: trimming,
 * collapsing white space, case folding and the sort key. The last test covers the stamp for a
 * revised record, which has to move past the one it replaces.
 */
#include "core/text.h"
#include "core/timeutil.h"

#include <gtest/gtest.h>

using namespace moravel;

TEST(Text, UnicodeWhiteSpaceIsWhiteSpace) {
    // Trimming leaves inner white space as it is; collapsing also turns each inner run into one
    // plain space.
    struct Case {
        const char* in;
        const char* trimmed;
        const char* collapsed;
    } cases[] = {
        {"Manf.\u00a0Color", "Manf.\u00a0Color", "Manf. Color"},
        {"\u00a0 Manf. \u3000\u2003Color\u202f\t", "Manf. \u3000\u2003Color", "Manf. Color"},
        {"\u2028\u00a0\u3000", "", ""},
        {"Vải\u00a0lụa", "Vải\u00a0lụa", "Vải lụa"},
        {"  plain  text ", "plain  text", "plain text"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
        EXPECT_EQ(collapse_whitespace(c.in), c.collapsed) << c.in;
    }
    // Letters that merely share bytes with white space stay, and so do broken sequences.
    EXPECT_EQ(collapse_whitespace("\xc2 \xa0x"), "\xc2 \xa0x");
    // The no-break space is the bytes C2 A0 and "á" is C3 A1, so the cut must fall exactly between
    // the two characters.
    EXPECT_EQ(trim("á\u00a0"), "á");
    // Cut from both ends: control bytes, broken and cut-off sequences are no white space.
    for (std::string_view text : {"\x1f" "A\x1f", "A\xc3", "\x80" "A\x80\x80", "A \xe3\x80", "\xe3\x80\x80"})
        EXPECT_EQ(trim(text), text == "\xe3\x80\x80" ? "" : std::string(text)) << text;
    EXPECT_EQ(trim("\u0085 \xc3\xa9\u2003\u3000"), "é");
    const std::string padded = " A\tB ";
    EXPECT_EQ(trim_view(padded).data(), padded.data() + 1);  // a view into the text, not a copy
    EXPECT_EQ(trim_view(padded), "A\tB");
}

TEST(Text, FoldsCaseWithUnicodeRules) {
    EXPECT_EQ(fold_case("ĐƠN HÀNG Ấn"), fold_case("đơn hàng ấn"));
    EXPECT_EQ(fold_case("ABC Ltd"), "abc ltd");
    // Folding can change the length of a text: one letter becomes two here.
    EXPECT_EQ(fold_case("Straße"), "strasse");
    EXPECT_NE(fold_case("Đ"), fold_case("D"));
    EXPECT_EQ(collation_key("ĐÀO"), collation_key("đào"));
    // "đ" sorts as a letter of its own after "d", so the "z" that follows "d" does not matter.
    EXPECT_LT(collation_key("dz"), collation_key("đa"));
    EXPECT_LT(collation_key("a"), collation_key("Á"));
    EXPECT_LT(collation_key("Á"), collation_key("b"));
}

TEST(Text, RevisedStampsMoveOnPastTheTimeTheyReplace) {
    // The result is the later of now and previous plus one second. A previous stamp that is no
    // real time, such as 30 February, is returned unchanged, and an empty one gives now.
    struct Case {
        const char* now;
        const char* previous;
        const char* revised;
    } cases[] = {
        {"2026-03-05 10:00:01", "2026-03-05 10:00:00", "2026-03-05 10:00:01"},  // later already
        {"2026-03-05 10:00:00", "2026-03-05 10:00:00", "2026-03-05 10:00:01"},  // same second
        {"2026-03-05 09:59:59", "2026-03-05 10:00:00", "2026-03-05 10:00:01"},  // clock behind
        {"2026-12-31 23:59:59", "2026-12-31 23:59:59", "2027-01-01 00:00:00"},
        {"2028-02-28 23:59:59", "2028-02-28 23:59:59", "2028-02-29 00:00:00"},
        {"2026-03-05 10:00:00", "", "2026-03-05 10:00:00"},
        {"2026-03-05 10:00:00", "yesterday", "yesterday"},  // kept as it reads, never lost
        {"2026-02-01 10:00:00", "2026-02-30 10:00:00", "2026-02-30 10:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(revised_stamp(c.now, c.previous), c.revised) << c.now << " after " << c.previous;
}
