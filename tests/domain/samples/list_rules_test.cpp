/*
 * Checks which samples the list shows and what choices its fields offer. A typed filter is first
 * committed, which widens request-number dates to whole months, then reduced to an active filter
 * or none, and then matched against rows. Row tags, totals and cell texts are read from the same
 * stored fields. The option lists merge shared names, tech packs and samples, the first spelling
 * met winning, and must come out alike from copies, from pointers to stored rows, and from parts
 * joined later.
 */
#include "domain/samples/list_rules.h"
#include "domain/samples/options.h"

#include <gtest/gtest.h>

namespace moravel::domain::samples {
namespace {

TEST(SampleListRules, MonthRangeOnRequestNumbers) {
    // Request numbers carry only a month, so the range grows to full months: 15 August becomes the
    // 1st and 3 September becomes the 30th. The query is trimmed as well.
    SampleFilter typed{"request_number", " 00 ", "15-Aug-2026", "3-Sep-2026"};
    SampleFilter committed = commit_sample_filter(typed);
    EXPECT_EQ(committed.from, "2026-08-01");
    EXPECT_EQ(committed.to, "2026-09-30");
    EXPECT_EQ(committed.query, "00");
    // The end of the month follows the calendar, so February of the leap year 2024 ends on the
    // 29th. The unreadable "soon" does not stop the other bound from being widened.
    EXPECT_EQ(commit_sample_filter({"request_number", "", "soon", "2024-02-10"}).to, "2024-02-29");
    EXPECT_EQ(commit_sample_filter({"request_number", "", "soon", ""}).from, "soon");
    // Only request numbers are widened; a deadline keeps the day as typed.
    EXPECT_EQ(commit_sample_filter({"deadline", "", "15-Aug-2026", ""}).from, "15-Aug-2026");

    struct Case {
        const char* number;
        SampleFilter filter;
        bool passes;
    };
    const SampleFilter aug_sep{"request_number", "", "2026-08-01", "2026-09-30"};
    // The first six digits are read as year and month and compared with the bounds, and a query
    // must match as well when there is one. An open side sets no limit, so 202512002 passes with
    // only an end in January 2026. A number too short to hold a month fails any range, and an
    // unreadable bound lets nothing through.
    const std::vector<Case> cases = {
        {"202608001", aug_sep, true},
        {"202609120", aug_sep, true},
        {"202607999", aug_sep, false},
        {"202610001", aug_sep, false},
        {"20260", aug_sep, false},  // shorter than a month
        {"", aug_sep, false},
        {"202608001", {"request_number", "001", "2026-08-01", "2026-09-30"}, true},
        {"202608002", {"request_number", "001", "2026-08-01", "2026-09-30"}, false},
        {"202608002", {"request_number", "", "2026-08-01", ""}, true},
        {"202512002", {"request_number", "", "", "2026-01-31"}, true},
        {"202608002", {"request_number", "", "soon", ""}, false},  // a bound that is no date
        {"202608002", {"request_number", "202608", "", ""}, true},
        {"202609002", {"request_number", "202608", "", ""}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(samples_row_matches_filter(Record{{"request_number", c.number}}, c.filter), c.passes)
            << c.number << " " << c.filter.query << " " << c.filter.from << ".." << c.filter.to;
}

TEST(SampleListRules, ActiveFiltersAndTheDefaultMonth) {
    // A date field is filtered by its bounds alone: without them the filter is inactive whatever
    // its query says, and with one the query is cleared.
    EXPECT_EQ(active_sample_filter({"deadline", "ignored", "", ""}), std::nullopt);
    EXPECT_EQ(active_sample_filter({"deadline", "ignored", "1-Aug-2026", ""}),
              (SampleFilter{"deadline", "", "1-Aug-2026", ""}));
    EXPECT_EQ(active_sample_filter({"request_number", "", "", ""}), std::nullopt);
    // A text field works the other way round: its bounds are ignored, so a blank query leaves no
    // filter.
    EXPECT_EQ(active_sample_filter({"buyer", " ", "x", "y"}), std::nullopt);
    // An empty field name means a search in all fields, and the query is trimmed.
    EXPECT_EQ(active_sample_filter({"", " a ", "", ""}), (SampleFilter{"__all__", "a", "", ""}));
    // The default follows the calendar, not one fixed month.
    EXPECT_EQ(default_sample_request_filter({2026, 12, 17}), (SampleFilter{"request_number", "202612", "", ""}));
    // The month is padded to two digits; "20271" would not match the start of a January number.
    EXPECT_EQ(default_sample_request_filter({2027, 1, 1}).query, "202701");
}

TEST(SampleListRules, FieldFiltersAndHideDone) {
    const Record row{{"request_number", "202608001"}, {"buyer", "Đông Á"}, {"mr_pic", "Lan"},
                     {"deadline", "5-Aug-2026"},       {"ihd", "5-Aug-2026\n7-Aug-2026"},
                     {"product_status", "done"},       {"finishing_date", "2026-08-04"}};
    struct Case {
        SampleFilter filter;
        bool passes;
    };
    // Case is ignored beyond plain ASCII too, as "ĐÔNG" finds "Đông Á". Date bounds include their
    // own day, so 5 August passes an end of 2026-08-05. The last filter has neither query nor
    // bounds and passes, although the row has no such field.
    const std::vector<Case> cases = {
        {{"__all__", "đông", "", ""}, true},
        {{"__all__", "zzz", "", ""}, false},
        {{"pic_summary", "mr: lan", "", ""}, true},
        {{"buyer", "ĐÔNG", "", ""}, true},
        {{"deadline", "", "2026-08-01", "2026-08-05"}, true},
        {{"deadline", "", "2026-08-06", ""}, false},
        {{"ihd", "", "2026-08-01", ""}, false},  // several dates read as none
        {{"remark", "", "", ""}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(samples_row_matches_filter(row, c.filter), c.passes) << c.filter.field;
    // The same row and filter are run twice, so only the last argument, which hides finished rows,
    // can change the result.
    EXPECT_TRUE(samples_row_passes(row, {{"buyer", "đông", "", ""}}, false));
    EXPECT_FALSE(samples_row_passes(row, {{"buyer", "đông", "", ""}}, true));
    // With several statuses the first line decides: "Done" on top hides the row in any case, while
    // "sewing" on top keeps it.
    EXPECT_FALSE(samples_row_passes(Record{{"product_status", "Done\nsewing"}}, {}, true));
    EXPECT_TRUE(samples_row_passes(Record{{"product_status", "sewing\ndone"}}, {}, true));
}

TEST(SampleListRules, OverdueVersusDoneAndTotals) {
    const CalendarDate today{2026, 8, 10};
    struct Case {
        Record row;
        SampleRowTag tag;
    };
    // Done is tested before the deadline, so a late but finished row is not overdue. A deadline
    // equal to today is not overdue yet, and a blank or dash deadline never makes a row late.
    const std::vector<Case> cases = {
        {Record{{"deadline", "1-Aug-2026"}, {"product_status", "done"}}, SampleRowTag::done},
        {Record{{"deadline", "1-Aug-2026"}, {"product_status", "sewing"}}, SampleRowTag::overdue},
        {Record{{"deadline", "10-Aug-2026"}}, SampleRowTag::none},
        {Record{{"deadline", ""}, {"product_status", "Done"}}, SampleRowTag::done},
        {Record{{"deadline", "-"}}, SampleRowTag::none},
    };
    for (const auto& c : cases) EXPECT_EQ(sample_row_tag(c.row, today), c.tag) << c.row.dump();

    // A stored total wins over the quantities, and its thousands comma and unit are ignored:
    // "1,200 pcs" reads as 1200, not 1 or 5.
    EXPECT_DOUBLE_EQ(sample_row_total_quantity(Record{{"total_quantity", "1,200 pcs"}, {"quantity", "5"}}), 1200);
    // With a blank total the quantities are added line by line, and a line without a number adds
    // nothing: 5 + 2.5 + 0 = 7.5.
    EXPECT_DOUBLE_EQ(sample_row_total_quantity(Record{{"total_quantity", ""}, {"quantity", "5 sets\n2.5\nabc"}}), 7.5);
    EXPECT_DOUBLE_EQ(sample_row_total_quantity(Record{{"quantity", "abc"}}), 0);
    EXPECT_EQ(sample_cell_text(Record{{"quantity", "5 sets\n2 pcs"}}, "quantity"), "5\n2");
    EXPECT_EQ(sample_cell_text(Record{{"remark", ""}}, "remark"), "-");
}

// The lists made from thousands of loaded samples: each name once, in the
// spelling met first (the shared lists' before the samples'), the same whether
// the samples are handed over as copies or as the store's rows.
TEST(SampleOptions, ManySamplesGiveEachNameOnceInItsFirstSpelling) {
    Records samples;
    // The remainders by 3 and 2 mix the spellings over the rows. Row 0 comes first with "Red",
    // "BLUE", "Hoa", "gamma" and "fit", so those are the spellings expected unless a shared list
    // got there earlier.
    for (int i = 0; i < 300; ++i)
        samples.push_back(Record{{"color", i % 3 == 0 ? "Red\nBLUE" : i % 3 == 1 ? "red" : " Blue "},
                                 {"mr_pic", i % 2 ? "lan" : "Hoa"},
                                 {"sewer_pic", i % 2 ? "Gamma: 2\nDelta: 1" : "gamma: 4"},
                                 {"sample_type", i % 2 ? "Fit" : "fit"}});
    // These are pointers into the samples, which must not grow or go away while the references are
    // in use.
    RecordRefs refs;
    for (const auto& sample : samples) refs.push_back(&sample);
    const SharedNameLists shared{{"mr", {"Lan "}}, {"sample_type", {"Proto"}}};
    // Colours stay in the order met, after the fixed first choice, and are not sorted.
    const std::vector<std::string> colors{"Available", "Red", "BLUE"};
    EXPECT_EQ(sample_color_options_list({}, samples), colors);
    EXPECT_EQ(sample_color_options_list(Records{}, refs), colors);
    // The tech packs' colours and the samples' made apart and joined give the list made of both.
    const Records packs = {Record{{"style_code", "A1"},
                                  {"overview_data", {{"colors", Json::array({Json{{"name", "blue"}}, Json{{"name", "Green"}}})}}}}};
    EXPECT_EQ(merge_sample_color_options(sample_color_options_list(packs, RecordRefs{}), colors),
              sample_color_options_list(packs, samples));
    // Tech packs are read before samples, so "blue" from the pack displaces the samples' "BLUE".
    EXPECT_EQ(sample_color_options_list(packs, samples), (std::vector<std::string>{"Available", "blue", "Green", "Red"}));
    // Names of people are sorted without regard to case, unlike colours and sample types. The
    // shared "Lan " is trimmed and wins over "lan", and a sewer line such as "Delta: 1" gives only
    // the name.
    for (const auto& people : {sample_pic_options_by_role(shared, samples), sample_pic_options_by_role(shared, refs)}) {
        EXPECT_EQ(people.at("mr_pic"), (std::vector<std::string>{"Hoa", "Lan"}));
        EXPECT_EQ(people.at("sewer_pic"), (std::vector<std::string>{"Delta", "gamma"}));
    }
    EXPECT_EQ(sample_type_options_list(shared, samples), (std::vector<std::string>{"Proto", "fit"}));
    EXPECT_EQ(sample_type_options_list(shared, refs), (std::vector<std::string>{"Proto", "fit"}));
    // The shared lists' part and the samples' made apart and joined give the lists made of both.
    const SharedNameLists spelled{{"mr", {"Lan ", "hoa", "Binh"}}, {"sewer", {"DELTA: 1"}}, {"sample_type", {"FIT", "Proto", "fit"}}};
    for (const SharedNameLists& lists : {shared, spelled, SharedNameLists{}}) {
        // The shared part goes first in the join, because the first spelling met is the one kept.
        EXPECT_EQ(merge_sample_pic_options(sample_pic_options_by_role(lists, RecordRefs{}), sample_pic_options_by_role({}, refs)),
                  sample_pic_options_by_role(lists, refs));
        EXPECT_EQ(merge_sample_type_options(sample_type_options_list(lists, RecordRefs{}), sample_type_options_list({}, refs)),
                  sample_type_options_list(lists, refs));
    }
    // The order ignores case: by plain character codes "hoa" would come after "Lan".
    EXPECT_EQ(sample_pic_options_by_role(spelled, refs).at("mr_pic"), (std::vector<std::string>{"Binh", "hoa", "Lan"}));
    EXPECT_EQ(sample_type_options_list(spelled, refs), (std::vector<std::string>{"FIT", "Proto", "fit"}));
}

// The editor's one pass over the loaded samples gives the lists each list's
// own pass gives: fields in any order, missing, not texts, met again in
// another spelling, rows that are not records.
TEST(SampleOptions, OnePassOverTheSamplesGivesWhatEachListsOwnPassGives) {
    const Record stored = Record{{"record_id", "S1"}, {"mr_pic", " Lan"}, {"pattern_pic", "Binh"}, {"sewer_pic", "Gamma: 2\nDelta: 1"},
                                 {"ie_pic", ""}, {"sample_type", "Proto"}, {"color", "Red\nBLUE"}, {"remark", "x"}};
    // The fields come in the opposite order and the names in other spellings, so the result may
    // depend neither on field order nor on exact text.
    const Record reversed = Record{{"color", "red\n Green "}, {"sample_type", " proto "}, {"ie_pic", "Hoa"},
                                   {"sewer_pic", "gamma: 4"}, {"pattern_pic", "binh"}, {"mr_pic", "lan"}};
    // Each value here is a number, a flag, a null, an array or an object where a text is expected.
    // They must add no name and raise no error.
    const Record odd = Record{{"mr_pic", 5}, {"sample_type", true}, {"color", nullptr}, {"sewer_pic", Json::array({"Epsilon"})},
                              {"ie_pic", Json::object()}};
    const Record some = Record{{"sample_type", "Fit"}, {"color", "Navy"}};
    const Record not_a_record = Json::array({"mr_pic", "Lan"});
    const Record empty = Record::object();
    // The cases cover no rows, repeated rows, and a null pointer and an array among real records.
    // Both the single pass and the separate passes have to skip these last two.
    const std::vector<std::vector<const Record*>> cases = {
        {},
        {&stored},
        {&stored, &reversed},
        {&reversed, &stored, &stored},
        {&odd, &some, nullptr, &not_a_record, &empty, &stored},
        {&some, &odd, &reversed, &odd, &some},
    };
    for (std::size_t at = 0; at < cases.size(); ++at) {
        const RecordRefs& rows = cases[at];
        const SampleRowOptions made = sample_row_options(rows);
        EXPECT_EQ(made.people, sample_pic_options_by_role({}, rows)) << "case " << at;
        EXPECT_EQ(made.colors, sample_color_options_list(RecordRefs{}, rows)) << "case " << at;
        EXPECT_EQ(made.sample_types, sample_type_options_list({}, rows)) << "case " << at;
    }
    // The loop only compares two ways of making the lists, which could be wrong alike, so the
    // expected names are written out here. " Lan" is trimmed and "lan" adds nothing; "Green" is
    // the only new colour in the second row.
    const SampleRowOptions both = sample_row_options({&stored, &reversed});
    EXPECT_EQ(both.people.at("mr_pic"), (std::vector<std::string>{"Lan"}));
    EXPECT_EQ(both.people.at("sewer_pic"), (std::vector<std::string>{"Delta", "Gamma"}));
    EXPECT_EQ(both.colors, (std::vector<std::string>{"Available", "Red", "BLUE", "Green"}));
    EXPECT_EQ(both.sample_types, (std::vector<std::string>{"Proto"}));
}

TEST(SampleOptions, StylesColoursAndPictures) {
    // "b-2" and "B2" are one style, and the first row supplies its name and picture. Its first
    // preview is blank and must be skipped for "b2.png". A1 has its name only inside the overview
    // data, and the row without a code gives no option.
    const Records rows = {
        Record{{"style_code", "b-2"}, {"style_name", "Jacket"}, {"preview_images", Json::array({" ", "b2.png"})},
               {"overview_data", {{"colors", Json::array({Json{{"colorway", "NAVY"}, {"name", "Blue"}},
                                                          Json{{"colorway", "NAVY"}, {"name", "Dark"}},
                                                          Json{{"name", "navy"}}})}}}},
        Record{{"style_code", "B2"}, {"style_name", "Second"}, {"image_path", "second.png"}},
        Record{{"style_code", "A1"}, {"overview_data", {{"style_name", "Vest"}}}},
        Record{{"style_code", ""}, {"style_name", "none"}},
    };
    const Records library = {Record{{"style_code", "C3"}, {"description", "Coat"}, {"image_path", "c3.png"}}};
    auto options = sample_style_option_rows(rows, library);
    // Two options and not three: the library's C3 is left out while the tech packs give any. Only
    // with no tech pack rows, as checked below, is the library used. The options come sorted by
    // code.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].label, "A1 - Vest");
    EXPECT_EQ(options[1], (SampleStyleOption{"B2", "Jacket", "B2 - Jacket", "b2.png", "Jacket"}));
    EXPECT_EQ(sample_style_option_rows({}, library).front().label, "C3 - Coat");
    EXPECT_EQ(find_sample_style_option(options, "a-1")->style_code, "A1");
    // A blank code finds nothing; it must not match some first or unnamed option.
    EXPECT_FALSE(find_sample_style_option(options, " "));

    // The colourway is preferred to the name, so "Blue" is not listed. When the same colourway
    // comes again, its name "Dark" is used to tell the two apart. Spellings are compared exactly
    // here, so "NAVY" and "navy" both stay.
    EXPECT_EQ(extract_tech_pack_colors(rows, "b2"), (std::vector<std::string>{"Available", "NAVY", "Dark", "navy"}));
    EXPECT_EQ(extract_tech_pack_colors(rows, "zz"), (std::vector<std::string>{"Available"}));
    const Records samples = {Record{{"color", "RED\n\nnavy"}, {"mr_pic", "lan"}, {"sample_type", "Fit"},
                                    {"sewer_pic", "Gamma: 2"}}};
    // The list over all styles is stricter: case is ignored, and the repeated colourway is dropped
    // without falling back to "Dark".
    EXPECT_EQ(sample_color_options_list(rows, samples), (std::vector<std::string>{"Available", "NAVY", "RED"}));

    SharedNameLists shared{{"mr", {"Lan", "Binh"}}, {"sewer", {"Alpha: 3\nBeta"}}, {"sample_type", {"Proto", "FIT"}}};
    auto people = sample_pic_options_by_role(shared, samples);
    EXPECT_EQ(people["mr_pic"], (std::vector<std::string>{"Binh", "Lan"}));
    // A shared entry may hold several lines with quantities: "Alpha: 3\nBeta" gives two names.
    EXPECT_EQ(people["sewer_pic"], (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_TRUE(people["ie_pic"].empty());
    EXPECT_EQ(sample_type_options_list(shared, samples), (std::vector<std::string>{"Proto", "FIT"}));
    EXPECT_EQ(sample_size_options().size(), 15u);

    // The tech pack's picture wins over the sample's own; the second row of a style is tried too.
    const Records no_first_image = {Record{{"style_code", "D4"}}, Record{{"style_code", "D4"}, {"image_path", "d4.png"}}};
    EXPECT_EQ(find_tech_pack_image_for_sample_style(no_first_image, {}, "d4"), "d4.png");
    // The sample's style is known, so the style's picture is taken although the sample names one
    // of its own.
    EXPECT_EQ(resolve_sample_row_image(options, rows, library, Record{{"style_code", "B2"}, {"image", "local.png"}}),
              "b2.png");
    // The main style ZZ is unknown, so the item styles are tried next. The blank first line is
    // passed over, and C3 is found in the library.
    EXPECT_EQ(resolve_sample_row_image(options, rows, library,
                                       Record{{"style_code", "ZZ"}, {"sample_item_styles", "\nC3"}, {"image", "x.png"}}),
              "c3.png");
    // With no style to go by, the sample's own picture is the last resort, trimmed of spaces.
    EXPECT_EQ(resolve_sample_row_image(options, rows, library, Record{{"style_code", "ZZ"}, {"image", " x.png "}}),
              "x.png");

    // A store's rows read in place give what their copies give.
    RecordRefs row_refs, library_refs;
    for (const auto& row : rows) row_refs.push_back(&row);
    for (const auto& entry : library) library_refs.push_back(&entry);
    EXPECT_EQ(sample_style_option_rows(row_refs, library_refs), options);
    EXPECT_EQ(sample_style_option_rows(RecordRefs{}, library_refs), sample_style_option_rows({}, library));
    EXPECT_EQ(extract_tech_pack_colors(row_refs, "b2"), extract_tech_pack_colors(rows, "b2"));
    EXPECT_EQ(sample_color_options_list(row_refs, RecordRefs{&samples.front()}), sample_color_options_list(rows, samples));
    // B2 is settled by the options, while ZZ has to go on through the item styles to the library,
    // so both routes are compared.
    for (const char* code : {"B2", "ZZ"}) {
        const Record sample{{"style_code", code}, {"sample_item_styles", "\nC3"}, {"image", "x.png"}};
        EXPECT_EQ(resolve_sample_row_image(options, row_refs, library_refs, sample),
                  resolve_sample_row_image(options, rows, library, sample));
    }

    // A web address is cut down to its last part. One without a path has nothing to cut and is
    // shown as it stands, and the scheme is recognised in capitals too.
    EXPECT_EQ(format_sample_image_display("https://files.example/a/b/pic.jpg"), ".../pic.jpg");
    EXPECT_EQ(format_sample_image_display("HTTP://files.example"), "HTTP://files.example");
    // Anything that is not a web address is taken as a local file still to be uploaded, and its
    // name is found after either kind of slash.
    EXPECT_EQ(format_sample_image_display("C:\\pics\\one.png"), "Pending upload - one.png");
    EXPECT_EQ(format_sample_image_display("/tmp/two.png"), "Pending upload - two.png");
    EXPECT_EQ(format_sample_image_display(""), "");
}

}  // namespace
}  // namespace moravel::domain::samples
