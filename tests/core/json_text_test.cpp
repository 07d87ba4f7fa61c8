// JSON text read with options (room in page rows, top keys kept) gives what the parser gives.
#include "core/json_records.h"

#include <gtest/gtest.h>

using namespace moravel;

TEST(JsonTextReading, GivesWhatTheParserGives) {
    const char* texts[] = {
        R"({"items":[{"id":1,"po_number":"PO1","raw_json":"{\"a\":[1,2]}","x":null,"ok":true,"n":-2.5}],"next_cursor":"7"})",
        R"({"a":{"b":{"c":[[],{},[{"d":"\u00e9\n"}]]}},"e":18446744073709551615,"f":-9223372036854775808})",
        R"([1,"two",{"three":3},[4]])",
        R"("text")",
        R"(12)",
        R"({"k":1,"k":2,"j":3})",  // a repeated key keeps its place and takes the later value
        R"({})",
        R"([])",
    };
    for (const char* text : texts) {
        const Json read = read_json_text(text);
        EXPECT_EQ(read, Json::parse(text)) << text;
        EXPECT_EQ(read.dump(), Json::parse(text).dump()) << text;  // the same key order
    }
}

TEST(JsonTextReading, TextThatIsNoJsonIsDiscarded) {
    for (const char* text : {"", "   ", "{", R"({"a":1,})", "[1 2]", "nul", R"({"a":1} x)", "\"open"})
        EXPECT_TRUE(read_json_text(text).is_discarded()) << text;
}

TEST(JsonTextReading, RowsGetRoomAndOnlyTheTopKeysAskedForAreRead) {
    JsonReadOptions options;
    options.row_room = 8;
    const Json page = read_json_text(R"({"items":[{"a":1,"b":{"c":2}},{"a":3}],"next_cursor":null})", options);
    ASSERT_EQ(page["items"].size(), 2u);
    for (const auto& row : page["items"]) {
        const auto& fields = row.get_ref<const Json::object_t&>();
        EXPECT_GE(fields.capacity(), fields.size() + 8);
    }
    // Objects elsewhere are made at their size.
    EXPECT_EQ(page["items"][0]["b"], Json({{"c", 2}}));

    options = {};
    options.keep_top_key = [](std::string_view key) { return key == "items" || key == "status"; };
    const Json raw = read_json_text(
        R"({"po_number":"1","header":{"x":[1,{"y":2}]},"items":[{"mfg_style":"A","sub":{"items":0}}],)"
        R"("notes":[[],[{}]],"status":"approved","more":"x"})",
        options);
    EXPECT_EQ(raw, Json::parse(R"({"items":[{"mfg_style":"A","sub":{"items":0}}],"status":"approved"})"));
    // A skipped value that is broken still makes the text no JSON.
    EXPECT_TRUE(read_json_text(R"({"header":{"x":[1,}]},"items":[]})", options).is_discarded());
}
