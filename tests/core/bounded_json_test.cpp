#include "core/bounded_json.h"

#include "support/same_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <optional>
#include <string>

using moravel::Json;
using moravel::JsonBoundExceeded;
using moravel::JsonBounds;

namespace bounded_json_test {

std::string keys_object(int count, int repeat_every = 0) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) {
        if (i) text += ',';
        // Every `repeat_every`th key repeats the one before it.
        const int name = repeat_every && i % repeat_every == repeat_every - 1 ? i - 1 : i;
        text += "\"k" + std::to_string(name) + "\":" + std::to_string(i);
    }
    return text + "}";
}

std::string zeros_list(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += i ? ",0" : "0";
    return text + "]";
}

std::string lists(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

}  // namespace bounded_json_test

using namespace bounded_json_test;

TEST(BoundedJson, ReadsWhatJsonParseReadsWithinTheBounds) {
    const JsonBounds roomy{100000, 1000000, 300};
    const std::string texts[] = {
        R"({"items":[{"a":"1","b":"x"},{"a":"2","b":"y","c":[1,-2,3.5e2,true,false,null]}],"next":null})",
        // A repeated key keeps its first place and takes the last value: among
        // a few keys, and among many (past the point where keys are hashed).
        R"({"a":1,"b":2,"a":{"x":[1]},"c":3,"b":4})",
        // Records of a list whose keys leave the order of the one before, or repeat in it.
        R"({"items":[{"a":1,"b":{"x":1,"y":2}},{"a":2,"b":{"y":3,"x":4}},{"b":5,"a":6,"a":7},{"a":8,"b":9,"c":0,"b":1}]})",
        keys_object(40, 7),
        keys_object(3000, 5),
        R"(["plain","tab\tline\nquote\"slash\/","\u00e9\ud83d\ude00","é中😀"])",
        R"([0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,0.5,-2.5e3,1e-7])",
        lists(300), "{}", "[]", "\"text\"", "42", "null",
    };
    for (const std::string& text : texts) {
        Json read = moravel::parse_bounded_json(text, roomy);
        EXPECT_TRUE(moravel::test::same_json_tree(read, Json::parse(text))) << text.substr(0, 120) << "\n" << read.dump().substr(0, 400);
    }
    for (const char* broken : {"", "{\"a\":1,}", "[1] x", "{\"a\" 1}", "[1e400]", "\"\\ud800\"", "{\"a\":"})
        EXPECT_THROW(moravel::parse_bounded_json(broken, roomy), moravel::JsonTextInvalid) << broken;
}

TEST(BoundedJson, EachBoundStandsAtItsValueAndStopsTheReadThere) {
    using Kind = JsonBoundExceeded::Kind;
    const JsonBounds bounds{100, 1000, 16};
    // Past a bound the text is not read on: broken text after it still reads as the bound.
    const std::string broken_tail = "\x01 not json";
    struct Case {
        std::string text;
        std::optional<Kind> refused;
    } cases[] = {
        {keys_object(100), std::nullopt},
        {keys_object(101), Kind::keys},
        {keys_object(101, 2), Kind::keys},  // repeats count
        {"[" + keys_object(100) + "," + keys_object(100) + "]", std::nullopt},
        {zeros_list(999), std::nullopt},  // the list and its 999 values
        {zeros_list(1000), Kind::values},
        {R"({"a":)" + zeros_list(998) + "}", std::nullopt},
        {R"({"a":)" + zeros_list(999) + "}", Kind::values},
        {"[" + zeros_list(997) + ",{}]", std::nullopt},
        {"[" + zeros_list(997) + ",{},1]", Kind::values},
        {lists(16), std::nullopt},
        {lists(17), Kind::depth},
        {R"({"a":{"b":)" + lists(14) + "}}", std::nullopt},
        {R"({"a":{"b":)" + lists(15) + "}}", Kind::depth},
        {lists(100000), Kind::depth},
        {keys_object(200).substr(0, 4000) + broken_tail, Kind::keys},
        {zeros_list(5000).substr(0, 4000) + broken_tail, Kind::values},
        {std::string(100, '[') + broken_tail, Kind::depth},
    };
    for (const auto& c : cases) {
        const std::string shown = c.text.substr(0, 60) + "… (" + std::to_string(c.text.size()) + " bytes)";
        if (!c.refused) {
            EXPECT_NO_THROW(moravel::parse_bounded_json(c.text, bounds)) << shown;
            continue;
        }
        try {
            moravel::parse_bounded_json(c.text, bounds);
            ADD_FAILURE() << "read: " << shown;
        } catch (const JsonBoundExceeded& error) {
            EXPECT_EQ(error.kind(), *c.refused) << shown << ": " << error.what();
        } catch (const std::exception& error) {
            ADD_FAILURE() << shown << ": " << error.what();
        }
    }
}

// A value or key whose own text is broken is broken text even where it would
// pass a bound: a bound counts only what has read.
TEST(BoundedJson, ABrokenValueOrKeyAtABoundIsBrokenText) {
    const JsonBounds bounds{100, 1000, 16};
    const std::string broken_text = R"("\x")";
    const std::string texts[] = {
        zeros_list(998).substr(0, zeros_list(998).size() - 1) + "," + broken_text + "]",  // the 1,000th value
        zeros_list(999).substr(0, zeros_list(999).size() - 1) + "," + broken_text + "]",  // the 1,001st
        zeros_list(999).substr(0, zeros_list(999).size() - 1) + ",tru]",
        keys_object(100).substr(0, keys_object(100).size() - 1) + "," + broken_text + ":1}",  // the 101st key
        R"({"items":[{"a":1,"b":2},{"a":3,)" + broken_text + ":4}]}",
    };
    for (const std::string& text : texts)
        EXPECT_THROW(moravel::parse_bounded_json(text, bounds), moravel::JsonTextInvalid) << text.substr(text.size() - 40);
}

// Lists of small records, the common body, stop at each bound as a text of
// large objects does, and read within them as Json::parse reads them.
TEST(BoundedJson, ListsOfSmallRecordsStopAtEachBoundAlike) {
    using Kind = JsonBoundExceeded::Kind;
    const JsonBounds bounds{4, 40, 5};
    auto records = [](int count, const std::string& record) {
        std::string text = R"({"items":[)";
        for (int i = 0; i < count; ++i) text += (i ? "," : "") + record;
        return text + "]}";
    };
    struct Case {
        std::string text;
        std::optional<Kind> refused;
    } cases[] = {
        {records(7, R"({"a":"1","b":2,"c":null,"d":true})"), std::nullopt},  // 2 + 7 * 5 values
        {records(8, R"({"a":"1","b":2,"c":null,"d":true})"), Kind::values},
        {records(2, R"({"a":"1","b":2,"c":null,"d":true,"e":1})"), Kind::keys},
        {records(2, R"({"a":"1","a":2,"a":3,"a":4,"a":5})"), Kind::keys},  // repeats count
        {records(2, R"({"a":{"b":[1]}})"), std::nullopt},
        {records(2, R"({"a":{"b":[[1]]}})"), Kind::depth},
        {records(3, R"({"b":"x","a":"é\n\u00e9","b":"y"})"), std::nullopt},
    };
    for (const auto& c : cases) {
        if (!c.refused) {
            Json read;
            EXPECT_NO_THROW(read = moravel::parse_bounded_json(c.text, bounds)) << c.text;
            EXPECT_TRUE(moravel::test::same_json_tree(read, Json::parse(c.text))) << c.text;
            continue;
        }
        try {
            moravel::parse_bounded_json(c.text, bounds);
            ADD_FAILURE() << "read: " << c.text;
        } catch (const JsonBoundExceeded& error) {
            EXPECT_EQ(error.kind(), *c.refused) << c.text << ": " << error.what();
        }
    }
}

// An object's keys are not searched on every insert: 200,000 keys read in a
// fraction of what a search per key costs (about a minute).
TEST(BoundedJson, AnObjectOfManyKeysIsReadInLinearTime) {
    const std::string text = keys_object(200000, 1000);
    auto start = std::chrono::steady_clock::now();
    Json read = moravel::parse_bounded_json(text, JsonBounds{300000, 1000000, 8});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(read.size(), 200000u - 200u);
    EXPECT_EQ(read["k998"], 999);  // the repeat's value, at the first place
    EXPECT_EQ(std::next(read.begin(), 998).key(), "k998");
    EXPECT_EQ(read.begin().key(), "k0");
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000);
}

TEST(BoundedJson, TheRequestBodyBoundsTakeTheLargestBatchTheClientSends) {
    // 5,000 BOM items of 67 fields, as a batch upsert sends them.
    Json items = Json::array();
    for (int i = 0; i < 5000; ++i) {
        Json item = Json::object();
        for (int k = 0; k < 67; ++k) item["field_" + std::to_string(k)] = "value " + std::to_string(i * k);
        items.push_back(std::move(item));
    }
    const Json batch = {{"origin", "bulk_trims"}, {"items", std::move(items)}, {"options", Json::object()}};
    const std::string text = batch.dump();
    EXPECT_TRUE(moravel::test::same_json_tree(moravel::parse_bounded_json(text, moravel::REQUEST_BODY_BOUNDS), batch));
}
