/*
 * Pins how style codes are brought to one comparable form, singly and as a list, and how loose
 * JSON values become text.
 */
#include "core/style_code.h"

#include <gtest/gtest.h>

using namespace moravel;

// Null, false and 0 count as no code, though 1234 is read as its digits. Upper-casing may lengthen
// the text: the ß in "straße" becomes SS.
TEST(StyleCode, KeepsLettersAndDigitsOfEveryScriptUpperCased) {
    struct Case {
        Json value;
        const char* expected;
    } cases[] = {
        {"ab-12 x", "AB12X"},
        {nullptr, ""},
        {false, ""},
        {0, ""},
        {1234, "1234"},
        {"  ", ""},
        {"áo sơ-mi 7", "ÁOSƠMI7"},
        {"straße", "STRASSE"},
        {"款式-01", "款式01"},
        {"ab_12!@#", "AB12"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_style_identifier(c.value), c.expected) << c.value.dump();
}

// Repeats are found after normalising, so "AB-12" and "ab12" leave one AB12; empty pieces, as
// between \r and \n, vanish.
TEST(StyleCode, ListSplitsAtSeparatorsAndDropsRepeats) {
    struct Case {
        Json value;
        const char* expected;
    } cases[] = {
        {"AB-12; cd34/ab12", "AB12, CD34"},
        {",;/\n\r", ""},
        {"", ""},
        {nullptr, ""},
        {"x1\ny2\r\nX1", "X1, Y2"},
        {"a , , b", "A, B"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_style_identifier_list(c.value), c.expected) << c.value.dump();
}

TEST(StyleCode, LooseTextOfValues) {
    EXPECT_EQ(truthy_text(nullptr), "");
    EXPECT_EQ(truthy_text(false), "");
    EXPECT_EQ(truthy_text(true), "True");
    EXPECT_EQ(truthy_text(0.0), "");
    EXPECT_EQ(truthy_text(5), "5");
    EXPECT_EQ(truthy_text(2.5), "2.5");
    EXPECT_EQ(truthy_text(Json::array()), "");
    // A non-empty array comes out as compact JSON.
    EXPECT_EQ(truthy_text(Json::array({1, "a"})), "[1,\"a\"]");
}
