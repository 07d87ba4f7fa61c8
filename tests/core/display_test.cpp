/*
 * Pins how dates, missing values, active flags and size codes are turned into text, mostly through
 * tables of an input and its expected output. Date texts are tested at three stages: cleaned as
 * text, parsed into a LocalDateTime, and shown in day-month-year form. Parsed values are compared
 * through `show`, which turns the optional result into one string. Megabyte inputs at the end hold
 * the date functions to the answers of the tables.
 */
#include "core/display.h"

#include <gtest/gtest.h>

using namespace moravel;

namespace {
// Writes every field, microseconds included, so one string comparison checks the whole value. An
// empty optional becomes "none", which lets refused inputs sit in the same table as accepted ones.
std::string show(const std::optional<LocalDateTime>& v) {
    if (!v) return "none";
    char buf[64];
    // A four-digit year gives 26 characters, well within the buffer, and snprintf cuts off
    // anything longer.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%06d", v->year, v->month, v->day, v->hour,
                  v->minute, v->second, v->microsecond);
    return buf;
}
}  // namespace

// A full date and time loses its fraction and zone, but the clock is not shifted: 14:07:00 UTC+7
// stays 14:07:00. Text without seconds is not rewritten, so "2024-03-05T14:07" keeps its T, and
// text that is no date is only trimmed.
TEST(DateTimeText, NormalisesIsoLikeTexts) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-03-05T14:07:00.123Z", "2024-03-05 14:07:00"},
        {"2024-03-05 14:07:00 UTC+7", "2024-03-05 14:07:00"},
        {"2024-03-05t14:07:00z", "2024-03-05 14:07:00"},
        {" 2024-03-05T14:07:00+07:00 ", "2024-03-05 14:07:00"},
        {"2024-03-05 14:07:00 utc -0530", "2024-03-05 14:07:00"},
        {"2024-03-05T14:07:00.5+0700", "2024-03-05 14:07:00"},
        {"2024-03-05", "2024-03-05"},
        {"5-Mar-2024", "5-Mar-2024"},
        {"  PO 123 ", "PO 123"},
        {"", ""},
        {"2024-03-05T14:07", "2024-03-05T14:07"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_datetime_text(std::string_view(c.in)), c.out) << c.in;
    EXPECT_EQ(normalize_datetime_text(Json()), "");
}

// Slash dates are read month first, then day first if that gives no date: 03/05/2024 is 5 March,
// 25/03/2024 is 25 March, and 13/25/2024 is neither. Single-digit ISO-like dates need a time
// beside them: "2024-3-5" is refused, while "2024-3-5 4:07:00" is read. Impossible days and
// two-digit years are refused.
TEST(DateTimeText, ParsesEveryAcceptedForm) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-03-05 10:00:00 UTC+7", "2024-03-05 10:00:00.000000"},
        {"2024-03-05T10:00:00Z", "2024-03-05 10:00:00.000000"},
        {"2024-03-05T10:00:00.25+07:00", "2024-03-05 10:00:00.250000"},
        {"20240305", "2024-03-05 00:00:00.000000"},
        {"2024-W10-2", "2024-03-05 00:00:00.000000"},
        {"2024-03-05T14", "2024-03-05 14:00:00.000000"},
        {"2024-03-05 14:07", "2024-03-05 14:07:00.000000"},
        {"2024-3-5", "none"},
        {"2024-3-5 4:07:00", "2024-03-05 04:07:00.000000"},
        {"2024-03-05T14:07:00+0700", "2024-03-05 14:07:00.000000"},
        {"5-Mar-2024 14:07:00", "2024-03-05 14:07:00.000000"},
        {"5-March-2024 14:07:00", "2024-03-05 14:07:00.000000"},
        {"03/05/2024 14:07:00", "2024-03-05 14:07:00.000000"},
        {"25/03/2024 14:07:00", "2024-03-25 14:07:00.000000"},
        {"5-mar-2024", "2024-03-05 00:00:00.000000"},
        {"05-MARCH-2024", "2024-03-05 00:00:00.000000"},
        {"03/05/2024", "2024-03-05 00:00:00.000000"},
        {"25/03/2024", "2024-03-25 00:00:00.000000"},
        {"13/25/2024", "none"},
        {"30/02/2024", "none"},
        {"2023-02-29", "none"},
        {"2024-02-29", "2024-02-29 00:00:00.000000"},
        {"2024-03-05 25:00:00", "none"},
        {"05-03-24", "none"},
        {"   ", "none"},
        {"PO 123", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(parse_datetime_text(std::string_view(c.in))), c.out) << c.in;
    EXPECT_EQ(show(parse_datetime_text(Json())), "none");
}

// For text, the time is shown when the input carries one, so a written 00:00:00 stays. Text that
// does not parse comes back trimmed, and zero, false and null give empty text.
TEST(DisplayForm, ShowsDatesAsDayMonthYear) {
    struct Case {
        Json in;
        const char* out;
    } cases[] = {
        {"2024-03-05", "5-Mar-2024"},
        {"2024-03-05T14:07", "5-Mar-2024 14:07:00"},
        {"03/15/2024 08:30:00", "15-Mar-2024 08:30:00"},
        {"5-Mar-2024 00:00:00", "5-Mar-2024 00:00:00"},
        {"2024-12-31T23:59:59.999Z", "31-Dec-2024 23:59:59"},
        {"2024-3-5", "2024-3-5"},
        {"05-03-24", "05-03-24"},
        {"PO 123", "PO 123"},
        {"  padded text ", "padded text"},
        {12.5, "12.5"},
        {7, "7"},
        {0, ""},
        {false, ""},
        {nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(format_display_datetime_text(c.in), c.out) << c.in.dump();
    // A LocalDateTime cannot tell midnight from no time given, so one left at its default time
    // shows the date alone.
    EXPECT_EQ(format_display_datetime(LocalDateTime{2024, 3, 5}), "5-Mar-2024");
    EXPECT_EQ(format_display_datetime(LocalDateTime{2024, 3, 5, 14, 7, 0}), "5-Mar-2024 14:07:00");
}

// Zero, false, blank text, an empty array and "-" itself all count as missing, while true is shown
// as "True". The second argument replaces the "-" marker.
TEST(DisplayValue, MarksMissingValues) {
    struct Case {
        Json in;
        const char* out;
    } cases[] = {
        {nullptr, "-"}, {"", "-"},          {"   ", "-"},   {0, "-"},   {0.0, "-"},
        {false, "-"},   {12.5, "12.5"},     {"-", "-"},     {"2024-03-05 14:07:00", "5-Mar-2024 14:07:00"},
        {true, "True"}, {Json::array(), "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_value(c.in), c.out) << c.in.dump();
    EXPECT_TRUE(is_missing_value("-"));
    EXPECT_TRUE(is_missing_value(0));
    EXPECT_FALSE(is_missing_value("x"));
    EXPECT_EQ(display_value("", "n/a"), "n/a");
}

TEST(DisplayValue, DocumentCodeWithoutItsPrefix) {
    EXPECT_EQ(display_simple_domestic_pt("RazudoViruvizaRE-12345"), "12345");
    // A bare prefix leaves empty text, not the "-" that a null value gives.
    EXPECT_EQ(display_simple_domestic_pt("RazudoViruvizaRE-"), "");
    EXPECT_EQ(display_simple_domestic_pt(Json()), "-");
    EXPECT_EQ(display_simple_domestic_pt("OTHER-1"), "OTHER-1");
}

// Empty text counts as active, but the number 0 does not.
TEST(DisplayValue, ActiveFlagLabels) {
    EXPECT_EQ(active_flag_label(""), "Active");
    EXPECT_EQ(active_flag_label("Inactive"), "Inactive");
    EXPECT_EQ(active_flag_label(0), "Inactive");
    EXPECT_EQ(active_flag_label(true), "Active");
}

// Case and blanks, inner ones too, make no difference: "pet s" and "PETS" name the same size. A
// code without an alias, such as "38", passes through.
TEST(SizeCodes, NormaliseThroughAliases) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{" xxl ", "2XL"}, {"pet s", "PS"}, {"2 xl", "2XL"}, {"PETM", "PM"}, {"petlg", "PL"}, {"38", "38"}, {"  ", ""}};
    for (const auto& c : cases) EXPECT_EQ(normalize_size_code(c.in), c.out) << c.in;
}

TEST(SizeCodes, SortByRunsThenText) {
    using V = std::vector<std::string>;
    // Codes are normalised before they are compared, so "m" and "M" leave a single M. Regular
    // sizes come first, then plus, then petite, and unknown codes follow in text order, which puts
    // "38" before "4".
    EXPECT_EQ(sort_size_codes({"m", "XXL", "1x", "PETS", "XS", "38", "4", "M"}), (V{"XS", "M", "2XL", "1X", "PS", "38", "4"}));
    EXPECT_EQ(sort_size_codes({"3XL", "XXL", "XL"}), (V{"XL", "2XL", "3XL"}));
    // Text order again puts "10" before "8", and blank codes are dropped.
    EXPECT_EQ(sort_size_codes({"10", "8", "", " "}), (V{"10", "8"}));
    EXPECT_EQ(sort_size_codes({"PXL", "3X", "L"}), (V{"L", "3X", "PXL"}));
}

// A megabyte of text ends in bounded time with the answer of its short form.
TEST(DateTimeText, MegabyteLinesEndInBoundedTime) {
    // About a million blanks between the time and its zone: a matcher that started again at each
    // blank would need some 2^39 steps.
    const std::string blanks(1 << 20, ' ');
    EXPECT_EQ(normalize_datetime_text("2024-03-05 14:07:00" + blanks + "UTC+7"), "2024-03-05 14:07:00");
    EXPECT_EQ(show(parse_datetime_text("2024-03-05 10:00:00" + blanks + "UTC+7")), "2024-03-05 10:00:00.000000");
    std::string zones;
    while (zones.size() < (1u << 20)) zones += " UTC ";
    // Repeated zone words are not one zone, so the whole text is refused.
    EXPECT_EQ(show(parse_datetime_text("2024-03-05 10:00:00" + zones + "+7")), "none");
    EXPECT_EQ(show(parse_datetime_text(std::string(1 << 20, '1'))), "none");
    // Digits running on after the seconds are neither a fraction nor a zone, so the text is
    // returned unchanged.
    const std::string long_line = "2024-03-05 14:07:00" + std::string(1 << 20, '0');
    EXPECT_EQ(normalize_datetime_text(long_line), long_line);
}
