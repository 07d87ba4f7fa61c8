// The POM text parser: tokens, divisions, row starts and headers, the trust
// test of stored rows and the extraction from the pages' text.
#include "domain/techpack/pom_rows.h"

#include "core/text.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::techpack;

namespace {

Texts texts(std::initializer_list<const char*> values) { return Texts(values.begin(), values.end()); }

std::string joined(const Texts& values) { return join(values, " | "); }

// Builds the raw text of a single page, one line for each argument; the trim takes off the final
// line break.
Json block(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) text += std::string(line) + "\n";
    return Json::array({trim(text)});
}

// The model has no table_rows, so an extraction from it has to parse the raw text.
Json model_with(const Json& raw, const Texts& headers) {
    return Json{{"model_name", "M"}, {"grading_model", "REGULAR"}, {"size_headers", headers}, {"raw_text", raw}};
}

}  // namespace

TEST(PomParser, TokensMeasurementsRowStartsAndHeadersFollowTheirRules) {
    struct Case {
        const char* what;
        bool got;
        bool want;
    };
    // A token is a whole number or one fraction, with an optional minus, thousands commas and
    // trailing inch marks; decimals are refused. A measurement is one token, or a whole number
    // followed by a fraction, so "17 1/2" passes while "1 2" and "1/2 3" do not. A row start needs
    // an upper-case code containing a letter, with text after it. Heading words are refused as
    // whole words: "UM 1 2" is a heading, but UMB is a code.
    const Case cases[] = {
        {"12", is_tech_pack_pom_numeric_token("12"), true},
        {"-1", is_tech_pack_pom_numeric_token("-1"), true},
        {"3/4", is_tech_pack_pom_numeric_token("3/4"), true},
        {"1,000", is_tech_pack_pom_numeric_token("1,000"), true},
        {"12 with inch mark", is_tech_pack_pom_numeric_token("12\""), true},
        {"12 with quotes ''\"", is_tech_pack_pom_numeric_token("12'\""), true},
        {"1.5", is_tech_pack_pom_numeric_token("1.5"), false},
        {"+1", is_tech_pack_pom_numeric_token("+1"), false},
        {"1/2/3", is_tech_pack_pom_numeric_token("1/2/3"), false},
        {"12cm", is_tech_pack_pom_numeric_token("12cm"), false},
        {"m 17 1/2", is_probably_tech_pack_pom_measurement("17 1/2"), true},
        {"m 3/4", is_probably_tech_pack_pom_measurement("3/4"), true},
        {"m -1/2", is_probably_tech_pack_pom_measurement("-1/2"), true},
        {"m 1,000", is_probably_tech_pack_pom_measurement("1,000"), true},
        {"m 1.5", is_probably_tech_pack_pom_measurement("1.5"), false},
        {"m 1 2", is_probably_tech_pack_pom_measurement("1 2"), false},
        {"m 1/2 3", is_probably_tech_pack_pom_measurement("1/2 3"), false},
        {"m empty", is_probably_tech_pack_pom_measurement(" \"' "), false},
        {"start A10", looks_like_tech_pack_pom_row_start("A10 CHEST WIDTH 1/4 1/4"), true},
        {"start HPS-1", looks_like_tech_pack_pom_row_start("HPS-1 FRONT LENGTH 1/2 1/2"), true},
        {"start lower case", looks_like_tech_pack_pom_row_start("a10 chest width"), false},
        {"start code alone", looks_like_tech_pack_pom_row_start("A10"), false},
        {"start POM heading", looks_like_tech_pack_pom_row_start("POM CODE LIST"), false},
        {"start Tol", looks_like_tech_pack_pom_row_start("Tol (-) Tol (+)"), false},
        {"start two hyphens", looks_like_tech_pack_pom_row_start("A-B-C WAIST 1 1"), false},
        {"start no letter", looks_like_tech_pack_pom_row_start("12 13 14"), false},
        {"start UM heading", looks_like_tech_pack_pom_row_start("UM 1 2"), false},
        {"start UMB is a code", looks_like_tech_pack_pom_row_start("UMB WAIST 1 1"), true},
        {"start Incremental", looks_like_tech_pack_pom_row_start("INCREMENTAL / IN S M"), false},
        {"start Style No:", looks_like_tech_pack_pom_row_start("STYLE NO: AB12"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    // The first token is the code, the last two are the tolerances, and what lies between is the
    // description.
    auto header = parse_tech_pack_pom_row_header("A10 CHEST WIDTH 1/4 1/4");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->code, "A10");
    EXPECT_EQ(header->description, "CHEST WIDTH");
    EXPECT_EQ(header->tol_minus, "1/4");
    EXPECT_EQ(header->tol_plus, "1/4");
    // Tolerances are taken token by token and not as mixed numbers. Of "1 1/2 1 1/2" the last two
    // tokens, "1" and "1/2", become minus and plus, and the first "1 1/2" stays in the
    // description.
    header = parse_tech_pack_pom_row_header("B2 HEM 1 1/2 1 1/2");
    ASSERT_TRUE(header);
    EXPECT_EQ(header->description, "HEM 1 1/2");
    EXPECT_EQ(header->tol_minus, "1");
    EXPECT_EQ(header->tol_plus, "1/2");
    // These three give no header: the first has no description left, the second has the bare
    // number 12 for one, and the third ends in a token that is not a number.
    EXPECT_FALSE(parse_tech_pack_pom_row_header("A10 1/4 1/4"));
    EXPECT_FALSE(parse_tech_pack_pom_row_header("A10 12 1/4 1/4"));
    EXPECT_FALSE(parse_tech_pack_pom_row_header("A10 CHEST 1/4 X"));
}

TEST(PomParser, DivisionsPreferSingleTokensAndFallBackToOneValue) {
    struct Case {
        const char* tokens;
        int count;
        const char* want;
    };
    // With as many tokens as values, each token stands alone, so "1 1/2 2" for three gives three
    // values. For two values the whole number and its fraction are joined to "1 1/2". A line that
    // cannot be divided into the wanted count, such as "16 17 18" for four, comes back whole as
    // one value.
    const Case cases[] = {
        {"1 1/2 2", 3, "1 | 1/2 | 2"},
        {"1 1/2 2", 2, "1 1/2 | 2"},
        {"17 1/2 18 18 1/2 19", 4, "17 1/2 | 18 | 18 1/2 | 19"},
        {"16 17 18", 4, "16 17 18"},
        {"1 1/2 2 1/2", 2, "1 1/2 | 2 1/2"},
        {"1 2 3 4", 4, "1 | 2 | 3 | 4"},
        {"17\" 1/2\"", 1, "17\" 1/2\""},
        {"1/2 1/2", 1, "1/2 1/2"},
        {"a b", 0, "a b"},
        {"", 0, ""},
        {"", 2, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joined(split_tech_pack_pom_value_tokens(split_pom_tokens(c.tokens), c.count)), c.want)
            << c.tokens << " / " << c.count;

    EXPECT_EQ(joined(parse_tech_pack_pom_numeric_row("16 1/2 17 1/2 18 1/2 19 1/2", 4)), "16 1/2 | 17 1/2 | 18 1/2 | 19 1/2");
    // Unlike the split above, this function returns an empty list when the line does not divide,
    // so the caller can tell that it is no numeric row.
    EXPECT_TRUE(parse_tech_pack_pom_numeric_row("16 17 18", 4).empty());
    EXPECT_TRUE(parse_tech_pack_pom_numeric_row("S M L", 3).empty());
    EXPECT_TRUE(parse_tech_pack_pom_numeric_row("1.5 2 3", 3).empty());
    // A count of zero means that no size headers are known. The line must then be a single
    // measurement: "17 1/2" passes and "17 18" does not.
    EXPECT_EQ(joined(parse_tech_pack_pom_numeric_row("17 1/2", 0)), "17 1/2");
    EXPECT_TRUE(parse_tech_pack_pom_numeric_row("17 18", 0).empty());
}

TEST(PomParser, ExtractsTheExampleAndWritesRowsAndHeadersBack) {
    // The lines up to "Code" are not rows. The numeric line directly before A10 becomes its P/S
    // values, and the line after the header gives its sizes. B20 has no such line before it, so
    // its P/S list is empty.
    Json model = model_with(block({"Style No: AB12", "Points of Measure", "Code", "16 1/2 17 1/2 18 1/2 19 1/2",
                                   "A10 CHEST WIDTH 1/4 1/4", "17 1/2 18 1/2 19 1/2 20 1/2",
                                   "B20 FRONT LENGTH 1/2 1/2", "26 27 28 29"}),
                            texts({"S", "M", "L", "XL"}));
    auto rows = extract_tech_pack_pom_rows(model);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Json{{"code", "A10"},
                             {"description", "CHEST WIDTH"},
                             {"tol_minus", "1/4"},
                             {"tol_plus", "1/4"},
                             {"size_values", {"17 1/2", "18 1/2", "19 1/2", "20 1/2"}},
                             {"ps_values", {"16 1/2", "17 1/2", "18 1/2", "19 1/2"}}}));
    EXPECT_EQ(rows[1]["code"], "B20");
    EXPECT_EQ(rows[1]["size_values"], Json({"26", "27", "28", "29"}));
    EXPECT_EQ(rows[1]["ps_values"], Json::array());
    // The extraction writes the rows into the model it was given, which is what lets the next call
    // find them stored.
    EXPECT_EQ(model["table_rows"].size(), 2u);
    // Trusted stored rows come back as stored; the model is not touched again.
    Json before = model;
    EXPECT_EQ(extract_tech_pack_pom_rows(model), rows);
    EXPECT_EQ(model, before);
}

TEST(PomParser, BlocksFollowTheirEdgeRules) {
    struct Case {
        const char* what;
        Json raw;
        Texts headers;
        std::string want;  // rows as code:sizes/ps; ...
    };
    // A P/S line counts only when a row start follows it; "1 2" before "junk" is dropped. "A1 1/2
    // 1/2" looks like a row start but has no description, so it gives no row and its pending P/S
    // values pass to B1. The line after a valid header is taken as its sizes whatever it holds: in
    // one case the B1 header is used up this way and gives no row of its own.
    const Case cases[] = {
        {"headers from the raw text, across a line break",
         block({"Incremental / IN", "S M L", "Code", "A1 WAIST 1 1", "10 11 12"}), {}, "A1:10,11,12/"},
        {"no headers: the size value is the whole line; a P/S line must be one measurement",
         block({"Code", "7 1/2", "A1 WAIST 1 1", "10 11 12"}), {}, "A1:10 11 12/7 1/2"},
        {"numeric line not followed by a row start is passed over",
         block({"Code", "1 2", "junk", "A1 WAIST 1 1", "3 4"}), texts({"S", "M"}), "A1:3,4/"},
        {"pending P/S goes to the next row with a header",
         block({"Code", "1 2", "A1 1/2 1/2", "B1 HIP 1 1", "3 4"}), texts({"S", "M"}), "B1:3,4/1,2"},
        {"header as the last line", block({"Code", "A1 WAIST 1 1"}), texts({"S", "M"}), "A1:/"},
        {"header followed by a header takes it as its size line",
         block({"Code", "A1 WAIST 1 1", "B1 HIP 1 1", "3 4"}), texts({"S", "M"}), "A1:B1 HIP 1 1/"},
        {"text before CODE is never read", block({"A1 WAIST 1 1", "3 4", "code"}), texts({"S", "M"}), ""},
        {"no CODE line", block({"A1 WAIST 1 1", "3 4"}), texts({"S", "M"}), ""},
        {"lower-case codes never start a row", block({"Code", "a10 WAIST 1 1", "3 4"}), texts({"S", "M"}), ""},
        {"pairs when twice as many tokens", block({"Code", "A1 WAIST 1 1", "1 1/2 2 1/2"}), texts({"S", "M"}),
         "A1:1 1/2,2 1/2/"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh model, because the extraction stores its rows in it and a second
        // call could return those.
        Json model = model_with(c.raw, c.headers);
        std::string got;
        // Rows are flattened to short text such as "B1:3,4/1,2", with sizes before the slash and
        // P/S values after it, so one comparison covers the number of rows, their order and their
        // values.
        for (const auto& row : extract_tech_pack_pom_rows(model)) {
            Texts sizes, ps;
            for (const auto& v : row["size_values"]) sizes.push_back(v.get<std::string>());
            for (const auto& v : row["ps_values"]) ps.push_back(v.get<std::string>());
            if (!got.empty()) got += "; ";
            got += row["code"].get<std::string>() + ":" + join(sizes, ",") + "/" + join(ps, ",");
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
    // Headers read from the text are stored in the model as well. Here they stand on the same line
    // as the Incremental heading, not on the next.
    Json found = model_with(block({"Incremental/IN XS S", "Code", "A1 WAIST 1 1", "3 4"}), {});
    extract_tech_pack_pom_rows(found);
    EXPECT_EQ(found["size_headers"], Json({"XS", "S"}));
}

TEST(PomParser, TrustTestAndStoredRowsWithoutRawText) {
    Json headers = Json::array({"S", "M"});
    // P/S values are empty unless given, which the trust test accepts; once present, their number
    // must match the headers.
    auto row = [](const char* code, const char* description, Json sizes, Json ps = Json::array()) {
        return Json{{"code", code}, {"description", description}, {"tol_minus", "1"},
                    {"tol_plus", "1"}, {"size_values", sizes}, {"ps_values", ps}};
    };
    struct Case {
        const char* what;
        Json rows;
        bool reparse;
    };
    // Entries are counted even when blank, so {"1", ""} fits two headers. The row with code "0"
    // and description "1 1/2" is refused because both are numbers. A size name or "TBD" among the
    // values also calls for a new parse, even though the count is right.
    const Case cases[] = {
        {"good", Json::array({row("A1", "WAIST", {"1", "2"})}), false},
        {"empty list", Json::array(), false},
        {"not a map", Json::array({1}), true},
        {"empty description", Json::array({row("A1", " ", {"1", "2"})}), true},
        {"code 0 with a measurement", Json::array({row("0", "1 1/2", {"1", "2"})}), true},
        {"wrong size count", Json::array({row("A1", "WAIST", {"1", "2", "3"})}), true},
        {"blank entries count", Json::array({row("A1", "WAIST", {"1", ""})}), false},
        {"wrong P/S count", Json::array({row("A1", "WAIST", {"1", "2"}, {"1"})}), true},
        {"size name as a value", Json::array({row("A1", "WAIST", {"XL", "2"})}), true},
        {"TBD as a value", Json::array({row("A1", "WAIST", {"TBD", "2"})}), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tech_pack_pom_rows_need_reparse(Json{{"size_headers", headers}}, c.rows), c.reparse) << c.what;

    // A saved model keeps no raw text: its stored rows stay visible even with "TBD" in a cell.
    Json stored = Json{{"size_headers", headers},
                       {"table_rows", Json::array({row("A1", "WAIST", {"TBD", "2"}), row("A2", "HIP", {"3", "4"}), 7})}};
    Json before = stored;
    // The "TBD" fails the trust test, but without raw text there is nothing to parse, so the
    // stored rows are returned. The bare 7 is left out of the result and stays in the model.
    auto rows = extract_tech_pack_pom_rows(stored);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["size_values"], Json({"TBD", "2"}));
    EXPECT_EQ(stored, before);

    // With raw text, untrusted rows are parsed again and replaced.
    Json reparsed = stored;
    // The same untrusted rows now have a text to be read from. A9 takes the place of A1 and A2
    // instead of being added to them.
    reparsed["raw_text"] = block({"Code", "A9 SEAT 1 1", "5 6"});
    rows = extract_tech_pack_pom_rows(reparsed);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["code"], "A9");
    EXPECT_EQ(reparsed["table_rows"].size(), 1u);

    // An undividable size line, once stored, fails the count and is parsed again to the same rows.
    Json odd = model_with(block({"Code", "A1 WAIST 1 1", "16 17 18"}), texts({"S", "M", "L", "XL"}));
    // The rows read anew stand in the model, which the next call rewrites: keep a copy to compare.
    const std::vector<Record> first = extract_tech_pack_pom_rows(odd).to_vector();
    ASSERT_EQ(first.size(), 1u);
    // Three numbers cannot fill four sizes, so the line is kept as one value. One value against
    // four headers fails the trust test, which is why the next call parses again and must reach
    // equal rows.
    EXPECT_EQ(first[0]["size_values"], Json({"16 17 18"}));
    EXPECT_EQ(extract_tech_pack_pom_rows(odd).to_vector(), first);
}

TEST(PomParser, LongFractionLinesStayFast) {
    // 200 tokens of whole numbers and fractions, divided into 100 values.
    std::string line;
    // Every value has to take two tokens, a whole number and its fraction, to turn 200 tokens into
    // 100 values. The first is "10 1/2".
    for (int i = 0; i < 100; ++i) line += std::to_string(10 + i) + " 1/2 ";
    auto values = split_tech_pack_pom_value_tokens(split_pom_tokens(line), 100);
    ASSERT_EQ(values.size(), 100u);
    EXPECT_EQ(values.front(), "10 1/2");
    // No division exists: every path must be cut short, not tried again.
    std::string hostile;
    // 200 tokens are to give 150 values, but "1 1" is no measurement and "x" is no number, so the
    // search must fail. Trying every grouping would grow exponentially with the length of the
    // line. The test sets no time limit, so a slow search would show as a run that does not end.
    for (int i = 0; i < 199; ++i) hostile += "1 ";
    hostile += "x";
    // The failed division gives the whole line back as one value.
    EXPECT_EQ(split_tech_pack_pom_value_tokens(split_pom_tokens(hostile), 150).size(), 1u);
}
