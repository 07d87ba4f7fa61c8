// JSON text read with options (room in page rows, top keys kept) gives what the parser gives; written piece by piece, what the serializer writes.
#include "core/json_records.h"
#include "core/json_text.h"

#include <limits>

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

TEST(JsonTextWriting, WritesEveryValueAsTheSerializerDoes) {
    Json values[] = {
        Json::parse(R"({"items":[{"id":1,"po_number":"PO1","raw_json":"{\"a\":[1,2]}","x":null,"ok":true,"n":-2.5}]})"),
        Json::parse(R"({"a":{"b":{"c":[[],{},[{"d":"\u00e9\n"}]]}},"e":18446744073709551615,"f":-9223372036854775808})"),
        Json::parse(R"({"z":1,"a":2,"m":[false,0,-0.0,1e300,0.1,1.5e-7,12345678901234567890]})"),  // insertion order kept
        Json("quote \" backslash \\ tab \t bell \x07 unit \x1f delete \x7f slash /"),
        Json("Nguyễn Văn Á, 工場"),
        Json(std::string("broken \xc3 and \xff bytes")),  // mended as the serializer mends them
        Json::object({{"khóa \"x\"", "giá trị"}, {"\n", Json::array()}}),
        Json(std::numeric_limits<double>::quiet_NaN()),
        Json(std::numeric_limits<std::int64_t>::min()),
        Json(std::numeric_limits<std::uint64_t>::max()),
        Json(nullptr),
        Json::object(),
        Json::array(),
        Json::binary({1, 2, 3}),
    };
    for (const Json& value : values) {
        std::string written = "prefix:";
        append_json_value(written, value);
        const std::string serialized = value.dump(-1, ' ', false, Json::error_handler_t::replace);
        EXPECT_EQ(written, "prefix:" + serialized) << serialized;
        EXPECT_EQ(dump_json(value), serialized);
    }
}
