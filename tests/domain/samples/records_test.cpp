/*
 * Pins down the sample record rules by feeding literal text and JSON to free functions and
 * comparing the exact result. The tests share no state and can run in any order. Most of them walk
 * a table of cases and stream the input into the failure message, so a broken row can be told from
 * its neighbours. Several functions are checked against their counterparts, such as reading sewers
 * against writing them, or splitting quantities against summing them, so a change to one rule can
 * show up in more than one test.
 */
#include "domain/samples/records.h"

#include <gtest/gtest.h>

namespace moravel::domain::samples {
namespace {

TEST(SampleRecords, Sewers) {
    struct Case {
        Json stored;
        // Display text, one sewer per line, that is read when the stored value yields no sewer.
        const char* sewer_pic;
        std::vector<SewerAssignment> expected;
    };
    // A single object counts as a list of one, and its numeric 4 becomes the text "4". An empty
    // list falls back to the display lines, where ":5" has nothing before the colon and so stays
    // whole as a name, while "An:" loses its colon.
    const std::vector<Case> cases = {
        // Not JSON: the display lines are read instead.
        {"{broken", "Alpha: 5\nBeta", {{"Alpha", "5"}, {"Beta", ""}}},
        {"", " Chi = 2 \n\n", {{"Chi", "2"}}},
        // A list that yields a sewer ignores the display text.
        {R"([{"name":" Lan ","qty":"3"},{"sewer":""},"Mai"])", "Other: 9", {{"Lan", "3"}, {"Mai", ""}}},
        {Json{{"sewer_pic", "Hoa"}, {"quantity", 4}}, "", {{"Hoa", "4"}}},
        {"[]", ":5\nAn:", {{":5", ""}, {"An", ""}}},
        {nullptr, "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_sample_sewer_assignments(c.stored, c.sewer_pic), c.expected) << c.stored.dump();

    // Entries with a blank name are dropped, and when none is left the result is an empty string,
    // not "[]".
    EXPECT_EQ(serialize_sample_sewer_assignments({{"  ", "5"}}), "");
    EXPECT_EQ(serialize_sample_sewer_assignments({{"Alpha", " 5 "}}), R"([{"sewer":"Alpha","quantity":"5"}])");
    EXPECT_EQ(serialize_sample_sewer_assignments({{"Đào", ""}}), "[{\"sewer\":\"Đào\",\"quantity\":\"\"}]");
    // The colon is written only where there is a quantity, and the blank name is dropped although
    // it has one.
    EXPECT_EQ(format_sample_sewer_pic({{"Alpha", "5"}, {"Beta", ""}, {" ", "1"}}), "Alpha: 5\nBeta");

    // The first line that isn't blank supplies the name, so the text starting with an empty line
    // gives "Beta" and ignores "Gamma".
    const std::vector<std::pair<const char*, const char*>> names = {
        {"Alpha: 3", "Alpha"}, {"\n  Beta = 2\nGamma", "Beta"}, {"Chi", "Chi"}, {":7", ":7"}, {"", ""}};
    for (const auto& [text, name] : names) EXPECT_EQ(sample_sewer_option_name(text), name) << text;

    // The list is changed in place, so each call below depends on what the earlier ones added.
    std::vector<std::string> options = {"Lan"};
    append_unique_sample_pic_option(options, "Alpha: 3\nBeta", true);
    // Trimmed and compared without regard to case, this equals "Lan"; the spelling that came first
    // stays.
    append_unique_sample_pic_option(options, " LAN ", false);
    append_unique_sample_pic_option(options, "ĐÀO", false);
    // Case folding has to cover Vietnamese letters too, or this would be added as a second entry
    // beside "ĐÀO".
    append_unique_sample_pic_option(options, "đào", false);
    append_unique_sample_pic_option(options, "  ", false);
    EXPECT_EQ(options, (std::vector<std::string>{"Lan", "Alpha", "Beta", "ĐÀO"}));
}

TEST(SampleRecords, Checklist) {
    Record read = normalize_sample_material_checklist(
        R"({"logo":"YES","tape":" missing ","unknown":{"checked":true},"thread":{"checked":1,"comment":" red "},)"
        R"("label":"Có","wash":{"checked":""},"print":{"checked":"x"}})");
    // The input names seven keys, one of them unknown, yet the result has the full 19, so a reader
    // can rely on each checklist key being present.
    ASSERT_EQ(read.size(), 19u);
    // "cutting_4_ways" would sort before this key, so the order is the checklist's own and not
    // alphabetical.
    EXPECT_EQ(read.begin().key(), "fabric_shell");
    EXPECT_FALSE(read.contains("unknown"));
    // A bare string that means yes becomes the tick and leaves the comment empty; other bare text,
    // as in "tape", becomes the trimmed comment without a tick.
    EXPECT_EQ(read["logo"], (Json{{"checked", true}, {"comment", ""}}));
    EXPECT_EQ(read["tape"], (Json{{"checked", false}, {"comment", "missing"}}));
    EXPECT_EQ(read["thread"], (Json{{"checked", true}, {"comment", "red"}}));
    EXPECT_EQ(read["label"]["checked"], true);
    // An empty string is no tick, while the "x" below it counts as one.
    EXPECT_EQ(read["wash"]["checked"], false);
    EXPECT_EQ(read["print"]["checked"], true);
    // Counting over the whole checklist also covers the keys the input left out: logo, thread,
    // label and print make 4, so the other 15 must be unticked.
    int checked = 0;
    for (const auto& [key, entry] : read.items()) checked += entry["checked"].get<bool>() ? 1 : 0;
    EXPECT_EQ(checked, 4);

    // Text that is no JSON, a JSON list, null and a plain number all give the complete blank
    // checklist instead of an error.
    for (const Json& broken : {Json("not json"), Json("[1,2]"), Json(), Json(5)}) {
        Record empty = normalize_sample_material_checklist(broken);
        ASSERT_EQ(empty.size(), 19u);
        EXPECT_EQ(empty["cutting_4_ways"], (Json{{"checked", false}, {"comment", ""}}));
    }
    std::string packed = serialize_sample_material_checklist(Json::object());
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // check and fixes the first key.
    EXPECT_EQ(packed.rfind(R"({"fabric_shell":{"checked":false,"comment":""},)", 0), 0u) << packed;
    // The second closing brace ends the whole object, which proves that this key is the last one
    // written.
    EXPECT_NE(packed.find(R"("cutting_4_ways":{"checked":false,"comment":""}})"), std::string::npos);

    // A tick shows as "V" and is joined to a comment by " - "; a missing comment reads like an
    // empty one.
    const std::vector<std::pair<Json, const char*>> cells = {
        {Json{{"checked", true}, {"comment", "ok"}}, "V - ok"},
        {Json{{"checked", true}, {"comment", ""}}, "V"},
        {Json{{"checked", false}, {"comment", "late"}}, "late"},
        {Json{{"checked", false}}, ""},
    };
    for (const auto& [entry, text] : cells) EXPECT_EQ(format_sample_material_checklist_value(entry), text);
}

TEST(SampleRecords, ItemRows) {
    struct Case {
        const char* name;
        Record record;
        std::vector<SampleItemRow> expected;
    };
    // Lines at the same position of the fields form one row. In the first case the styles are A1,
    // blank, B2 and the colours RED, BLUE, so the blank second style becomes MAIN1 and the third
    // row has no colour. In the second case the main style leads and the repeated M1 among the
    // baby styles adds no row.
    const std::vector<Case> cases = {
        {"blank item style takes the default",
         Record{{"style_code", "MAIN1"}, {"sample_item_styles", "A1\n\nB2"}, {"color", "RED\nBLUE"}},
         {{"A1", "RED", "", "", "pcs"}, {"MAIN1", "BLUE", "", "", "pcs"}, {"B2", "", "", "", "pcs"}}},
        {"baby styles without item styles",
         Record{{"style", "m-1"}, {"color", "\nNAVY\n"}, {"baby_styles", "k-2\nM1"}},
         {{"M1", "NAVY", "", "", "pcs"}, {"K2", "", "", "", "pcs"}}},
        {"quantities carry their unit",
         Record{{"style_code", "S1"}, {"sample_item_styles", "S1\nS2\nS3"}, {"quantity", "12 sets\n3 pieces\n4"},
                {"quantity_unit", "\n\nset"}},
         {{"S1", "", "", "12", "set"}, {"S2", "", "", "3", "pcs"}, {"S3", "", "", "4", "set"}}},
        {"trailing blank rows go, one stays",
         Record{{"style_code", ""}, {"sample_item_styles", "\n\n"}, {"size", "\n\n"}},
         {{"", "", "", "", "pcs"}}},
        {"empty record", Record::object(), {{"", "", "", "", "pcs"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(build_sample_item_rows_from_record(c.record), c.expected) << c.name;
    // The style passed by the caller wins over the record's own "X" and is normalised from "d-9"
    // to "D9".
    EXPECT_EQ(build_sample_item_rows_from_record(Record{{"style_code", "X"}}, "d-9").front().style, "D9");
}

TEST(SampleRecords, QuantitiesAndUnits) {
    struct Split {
        const char* text;
        const char* quantity;
        const char* unit;
    };
    // A unit counts only as a separate word, so "12pcs" and "12 boxes" keep their whole text and
    // take the default unit. In "2 pc + 1 set" the first unit word is cut out and the rest left
    // untouched, hence the two spaces.
    const std::vector<Split> splits = {
        {"12 sets", "12", "set"},   {"12 pieces", "12", "pcs"}, {"12 boxes", "12 boxes", "pcs"},
        {"SET 4", "4", "set"},      {"12pcs", "12pcs", "pcs"},  {"", "", "pcs"},
        {"2 pc + 1 set", "2  + 1 set", "pcs"},
    };
    for (const auto& s : splits) {
        auto [quantity, unit] = parse_sample_quantity_and_unit(s.text);
        EXPECT_EQ(quantity, s.quantity) << s.text;
        EXPECT_EQ(unit, s.unit) << s.text;
    }
    EXPECT_EQ(parse_sample_quantity_and_unit("", "set").second, "set");
    // The fallback unit is itself normalised, from "Sets" to "set".
    EXPECT_EQ(parse_sample_quantity_and_unit("7 boxes", "Sets").second, "set");

    // Matching is looser here than in the split above: "settings" gives "set". An unknown unit
    // takes the fallback, and an unknown fallback such as "kg" ends at "pcs".
    const std::vector<std::tuple<const char*, const char*, const char*>> units = {
        {" PCS ", "pcs", "pcs"}, {"settings", "pcs", "set"}, {"pieces", "set", "pcs"},
        {"box", "set", "set"},   {"box", "kg", "pcs"},       {"", "pcs", "pcs"}};
    for (const auto& [unit, fallback, expected] : units)
        EXPECT_EQ(normalize_sample_quantity_unit(unit, fallback), expected) << unit << "/" << fallback;

    // The first number in the text counts: a comma separates thousands, and a minus sign is
    // ignored.
    const std::vector<std::pair<const char*, double>> numbers = {
        {"1,200 pcs", 1200}, {"about 2.5", 2.5}, {"-3", 3}, {"abc", 0}, {"7.", 7}, {"", 0}};
    for (const auto& [text, number] : numbers) EXPECT_DOUBLE_EQ(parse_sample_quantity_number(text), number) << text;

    EXPECT_EQ(calculate_sample_quantity_total({"5", "2.5", "abc"}), "7.5");
    // Without a number to add, the total is empty text, whereas formatting a plain 0 below gives
    // "0".
    EXPECT_EQ(calculate_sample_quantity_total({"abc"}), "");
    EXPECT_EQ(calculate_sample_quantity_total({}), "");
    // The sum is written unrounded; rounding to two decimals happens only in
    // format_sample_quantity_total, as 2.456 to 2.46 shows.
    EXPECT_EQ(calculate_sample_quantity_total({"0.1", "0.2"}), "0.30000000000000004");
    EXPECT_EQ(calculate_sample_quantity_total({"1,000 pcs", "12 sets"}), "1012");

    EXPECT_EQ(format_sample_quantity_total(12), "12");
    EXPECT_EQ(format_sample_quantity_total(2.5), "2.5");
    EXPECT_EQ(format_sample_quantity_total(2.456), "2.46");
    EXPECT_EQ(format_sample_quantity_total(0), "0");
    // The inner blank line must survive, or the quantities would move up against the lines of
    // other fields.
    EXPECT_EQ(format_sample_quantity_display(" 12 sets\n3 pieces\n\n4 "), "12\n3\n\n4");
}

TEST(SampleRecords, BabyStyles) {
    // "ab-1" and "AB1" are equal once normalised, so the second is dropped and the order of first
    // appearance is kept.
    EXPECT_EQ(parse_sample_baby_styles("ab-1\n\nAB1\n c 2 "), (std::vector<std::string>{"AB1", "C2"}));
    EXPECT_EQ(format_sample_baby_styles({"x-1", "X1", "", "y"}), "X1\nY");
}

TEST(SampleRecords, Deadlines) {
    const CalendarDate aug5{2026, 8, 5};
    // Dates with slashes are read day first, so 05/08 is 5 August. In 08/13 the 13 can't be a
    // month, so the month comes first there, and 13/13 fits neither way. A day the month doesn't
    // have gives no date.
    const std::vector<std::pair<const char*, std::optional<CalendarDate>>> cases = {
        {"5-Aug-2026", aug5},
        {"05-aug-2026", aug5},
        {"2026-08-05", aug5},
        {"2026-08-05T09:30:00+07:00", aug5},
        {"2026-08-05 23:59:59", aug5},
        {"05/08/2026", aug5},
        {"08/13/2026", CalendarDate{2026, 8, 13}},
        {"20260805", aug5},
        {"  ", std::nullopt},
        {"13/13/2026", std::nullopt},
        {"soon", std::nullopt},
        {"31-Feb-2026", std::nullopt},
    };
    for (const auto& [text, date] : cases) EXPECT_EQ(parse_sample_deadline_date(text), date) << text;
}

TEST(SampleRecords, DoneAndOverdue) {
    // A fixed day keeps the results independent of the clock.
    const CalendarDate today{2026, 8, 10};
    struct Case {
        Record record;
        bool done;
        bool overdue;
    };
    // The first line that isn't blank decides the status, so "sewing" above "done" is still open.
    // Overdue means strictly before today and not done; a deadline that can't be read doesn't
    // count as overdue.
    const std::vector<Case> cases = {
        {Record{{"product_status", "\n Done \nsewing"}, {"deadline", "1-Aug-2026"}}, true, false},
        {Record{{"product_status", "sewing\ndone"}, {"deadline", "1-Aug-2026"}}, false, true},
        {Record{{"product_status", ""}, {"deadline", "2026-08-10"}}, false, false},  // due today
        {Record{{"product_status", ""}, {"deadline", "2026-08-09"}}, false, true},
        {Record{{"product_status", "DONE"}, {"deadline", "bad"}}, true, false},
        {Record{{"deadline", "whenever"}}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_sample_product_done(c.record), c.done) << c.record.dump();
        EXPECT_EQ(is_sample_overdue(c.record, today), c.overdue) << c.record.dump();
    }
}

TEST(SampleRecords, PeopleSummary) {
    struct Case {
        Json record;
        const char* expected;
    };
    // A role without people keeps its bare label, so the four roles stay visible in the same
    // order. A name's quantity is kept, as in "Chi: 3", and null reads as empty.
    const std::vector<Case> cases = {
        {Record{{"mr_pic", "Lan\nHùng"}}, "MR: Lan\nMR: Hùng\nPattern:\nSewer:\nIE:"},
        {Record{{"mr_pic", "An"}, {"pattern_pic", " Bình "}, {"sewer_pic", "Chi: 3\r\n\nDung"}, {"ie_pic", "Em"}},
         "MR: An\nPattern: Bình\nSewer: Chi: 3\nSewer: Dung\nIE: Em"},
        {Record{}, "MR:\nPattern:\nSewer:\nIE:"},
        {Record{{"mr_pic", nullptr}, {"ie_pic", "  "}}, "MR:\nPattern:\nSewer:\nIE:"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_sample_pic_summary(c.record), c.expected) << c.record.dump();
}

TEST(SampleRecords, RequestNumbers) {
    EXPECT_EQ(format_sample_request_number("202608", 7), "202608007");
    // Three digits are a minimum width, not a limit: counter 1234 is written in full.
    EXPECT_EQ(format_sample_request_number("202608", 1234), "2026081234");
    // For August the highest usable counter is 010, found despite the spaces around it. "A99"
    // isn't a number and the bare month has no counter, so neither affects the next number, 011.
    const Records stored = {Record{{"request_number", "202608001"}}, Record{{"request_number", " 202608010 "}},
                            Record{{"request_number", "202608A99"}}, Record{{"request_number", "202607050"}},
                            Record{{"request_number", "202608"}}};
    EXPECT_EQ(make_sample_request_number({2026, 8, 20}, stored), "202608011");
    EXPECT_EQ(make_sample_request_number({2026, 9, 1}, stored), "202609001");
    EXPECT_EQ(make_sample_request_number({2026, 7, 1}, stored), "202607051");
    // The pointers refer to elements of the constant list above, which outlives them and doesn't
    // move. Both overloads must give the same number.
    std::vector<const Record*> in_place;
    for (const auto& row : stored) in_place.push_back(&row);
    for (const CalendarDate& date : {CalendarDate{2026, 8, 20}, CalendarDate{2026, 9, 1}, CalendarDate{2026, 7, 1}})
        EXPECT_EQ(make_sample_request_number(date, in_place), make_sample_request_number(date, stored));

    const std::vector<std::pair<const char*, const char*>> keys = {
        {" 202608011 ", "202608"}, {"20260", ""}, {"2026A8001", ""}, {"", ""}, {"202608", "202608"}};
    for (const auto& [number, key] : keys) EXPECT_EQ(sample_request_month_key(number), key) << number;
}

TEST(SampleRecords, MultilineFields) {
    EXPECT_EQ(split_sample_multiline_field(" a \n\n b\r\nc "), (std::vector<std::string>{"a", "b", "c"}));
    // Blanks are kept here so that a line's position still matches the same line in other fields;
    // the plain split drops them.
    EXPECT_EQ(split_sample_multiline_field_preserve_blanks(" a \n\n b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(split_sample_multiline_field("").empty());
    // Empty text gives no lines at all, not one blank line.
    EXPECT_TRUE(split_sample_multiline_field_preserve_blanks("").empty());
}

}  // namespace
}  // namespace moravel::domain::samples
