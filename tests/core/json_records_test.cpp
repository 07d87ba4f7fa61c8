#include "core/json_records.h"

#include "support/same_json.h"

#include <gtest/gtest.h>

#include <string>

using moravel::Json;

namespace {

std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

}  // namespace

TEST(JsonRecords, ReadsWhatJsonParseReadsAndFailsWhereItFails) {
    const std::string texts[] = {
        R"({"items":[{"a":"1","b":"x","c":""},{"a":"2","b":"y","c":"z"},{"a":"3","b":"w","c":"v"}],"next_cursor":null})",
        // A record with its keys in another order, one with fewer, one with more.
        R"([{"a":1,"b":2,"c":3},{"c":4,"a":5,"b":6},{"a":7},{"a":8,"b":9,"c":10,"d":11}])",
        // A repeated key, at the model's place and elsewhere: the first place, the last value.
        R"([{"a":1,"b":2},{"a":3,"a":4},{"b":5,"a":6,"b":7}])",
        R"({"k":1,"k":{"x":[1,2]},"j":true})",
        // Keys after a model that need escapes or are not plain text, and text
        // that reads as the model's key only if its quotes are not looked at.
        R"([{"a\"b":1,"é":2,"t\tab":3},{"a\"b":4,"é":5,"t\tab":6},{"a\u0022b":7,"\u00e9":8}])",
        R"([{"x":1,"y":2},{"x":3,"y":4,"z":5,"w":6},{"x":7}])",
        R"([{"a":1},{"a"b":2}])", R"([{"ab":1},{"a":2}])", R"([{"a":1},{"a)",
        // Numbers of every kind, as Json::parse keeps them.
        R"([0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809,0.5,-2.5e3,1E2,1e-7,3.0])",
        "[1e400]", "[-1e400]", "[1e-400]",
        R"(["plain","tab\tline\nquote\"slash\/back\\","\u00e9\u4e2d\ud83d\ude00","é中😀","\b\f\r"])",
        R"(  {"nested":{"list":[{"a":[]},{"a":{}}],"t":true,"f":false,"n":null}}  )",
        nested(200),
        nested(400),
        "[]", "{}", "\"text\"", "42", "null",
        // Not JSON.
        "", "   ", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "[1] x", "01", "-", "1.", ".5", "1e", "+1", "tru", "nul",
        "\"unterminated", "\"bad \\x escape\"", "\"\\ud800\"", "\"\\udc00\\ud800\"", "\"control \x01 char\"",
        "\"\xff\xfe\"", "\"\xc3\"", "\"\xe0\x80\x80\"", "\"\xed\xa0\x80\"", "[\"a\"", "{\"a\":", "{1:2}",
    };
    for (const std::string& text : texts) {
        std::string expected_error;
        Json expected;
        try {
            expected = Json::parse(text);
        } catch (const Json::exception& error) {
            expected_error = error.what();
        }
        if (expected_error.empty()) {
            Json read = moravel::parse_json_records(text);
            EXPECT_TRUE(moravel::test::same_json_tree(read, expected)) << text.substr(0, 120) << "\n" << read.dump() << "\n" << expected.dump();
        } else {
            try {
                moravel::parse_json_records(text);
                ADD_FAILURE() << "read: " << text;
            } catch (const Json::exception& error) {
                EXPECT_EQ(error.what(), expected_error) << text;
            }
        }
    }
}

TEST(JsonRecords, AListOfThousandsOfRecordsComesBackWhole) {
    Json page = {{"items", Json::array()}};
    for (int i = 0; i < 5000; ++i) {
        Json item = Json::object();
        for (int k = 0; k < 58; ++k) item["field_" + std::to_string(k)] = std::to_string(i * k);
        if (i % 977 == 0) item.erase("field_3");       // a key missing now and then
        if (i % 1231 == 0) item["extra"] = "more";     // and one more
        page["items"].push_back(std::move(item));
    }
    page["next_cursor"] = "abc";
    EXPECT_TRUE(moravel::test::same_json_tree(moravel::parse_json_records(page.dump()), page));
}

// A reply's rows each hold a record under one key: the record before is the
// model of the next one's keys, whatever they are.
TEST(JsonRecords, RecordsHeldByTheRowsOfAListComeBackWhole) {
    Json reply = {{"items", Json::array()}};
    for (int i = 0; i < 300; ++i) {
        Json item = Json::object();
        for (int k = 0; k < 58; ++k) item["field_" + std::to_string(k)] = std::to_string(i * k);
        if (i % 7 == 0) item.erase("field_5");                    // fewer keys
        if (i % 11 == 0) item["late"] = Json::array({1, "x"});   // one more
        if (i % 13 == 0) item = Json{{"field_9", "first"}, {"field_0", "then"}};  // another order
        Json row = {{"result", i % 5 ? "stored" : "refused"}, {"item", item}};
        if (i % 5 == 0) row["detail"] = "why";
        if (i % 17 == 0) row = Json{{"item", "not a record"}, {"result", "duplicate"}};  // keys swapped, a text
        if (i % 19 == 0) row["item"] = Json::object();
        reply["items"].push_back(std::move(row));
    }
    const std::string text = reply.dump();
    EXPECT_TRUE(moravel::test::same_json_tree(moravel::parse_json_records(text), Json::parse(text)));
    // A repeated key in a record read after its model: the first place, the last value.
    const std::string repeated = R"({"items":[{"r":1,"item":{"a":1,"b":2}},{"r":2,"item":{"a":3,"a":4,"b":5}}]})";
    EXPECT_TRUE(moravel::test::same_json_tree(moravel::parse_json_records(repeated), Json::parse(repeated)));
}

// The fast read alone takes text nested up to its depth and nothing else,
// leaving the rest to the parser's own answer.
TEST(JsonRecords, TheFastReadTakesNestingUpToItsDepthOnly) {
    moravel::JsonReadOptions options;
    options.max_depth = 128;
    auto nested = [](int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); };
    EXPECT_TRUE(moravel::read_json_text_fast(nested(128), options));
    EXPECT_FALSE(moravel::read_json_text_fast(nested(129), options));
    EXPECT_TRUE(moravel::read_json_text_fast(nested(200)));
    EXPECT_FALSE(moravel::read_json_text_fast("{\"a\": }", options));
    std::string text = R"({"items":[{"a":"é","b":[1,-2,3.5e2,true,null]},{"b":{"c":"\u00e9"},"a":""}],"n":null})";
    auto read = moravel::read_json_text_fast(text, options);
    ASSERT_TRUE(read);
    EXPECT_TRUE(moravel::test::same_json_tree(*read, Json::parse(text)));
}
