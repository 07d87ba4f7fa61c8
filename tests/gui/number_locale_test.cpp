// Numbers read and written below the widgets keep their "." once the Qt
// application has switched the C locale to the user's (here Vietnamese, which
// writes 1,5 for one and a half).
#include "gui_app.h"

#include "core/list_helpers.h"
#include "core/number_text.h"
#include "core/record.h"
#include "docs/xlsx/cell_text.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "net/server_settings.h"
#include "domain/hr/records.h"
#include "store/hr.h"
#include "support/temp_dir.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdlib>
#include <string>

namespace moravel {
namespace {

constexpr const char* COMMA_LOCALE = "vi_VN.UTF-8";

// The locale comes from the system's archive, or is compiled into a folder of
// the test's own when the system has not generated it.
bool comma_locale_available(const std::filesystem::path& spare_dir) {
    if (std::setlocale(LC_ALL, COMMA_LOCALE)) return true;
    const std::string command = "localedef -i vi_VN -f UTF-8 '" + (spare_dir / COMMA_LOCALE).string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    setenv("LOCPATH", spare_dir.c_str(), 1);
    return std::setlocale(LC_ALL, COMMA_LOCALE) != nullptr;
}

class NumberLocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::gui_app();
        ASSERT_TRUE(comma_locale_available(dir_.path())) << "the locale " << COMMA_LOCALE << " cannot be made";
        // What QCoreApplication does at start: the C locale follows the user's settings.
        setenv("LC_ALL", COMMA_LOCALE, 1);
        ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
        ASSERT_STREQ(std::localeconv()->decimal_point, ",");
        ASSERT_NE(std::strtod("1.5", nullptr), 1.5) << "the locale does not change strtod: the test shows nothing";
    }
    void TearDown() override {
        unsetenv("LC_ALL");
        std::setlocale(LC_ALL, "C");
    }
    test::TempDir dir_;
};

TEST_F(NumberLocaleTest, RecordAndListNumbersReadThePoint) {
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(json_number(Json("1.5")), 1.5);
    EXPECT_EQ(json_number(Json(" 1,234.25 ")), 1234.25);
    EXPECT_EQ(json_number(Json("-2e3")), -2000.0);
    EXPECT_EQ(json_number(Json("1,5")), 15.0);  // a comma is a thousands separator in records
    EXPECT_EQ(json_number(Json("0x10")), std::nullopt);
    EXPECT_EQ(record_number(Record{{"qty", "0.75"}}, "qty", 0), 0.75);
    EXPECT_EQ(first_amount("Retail $1,234.50 each"), 1234.5);
    EXPECT_EQ(net::settings_timeout_seconds(Record{{"request_timeout_seconds", "2.9"}}), 2);
}

TEST_F(NumberLocaleTest, HrWorkingDayReadsThePoint) {
    Record row = hr::normalize_hr_attendance_record(Record{{"employee_id", "E1"}, {"working_day", "0.5"}});
    EXPECT_EQ(row["working_day"], 0.5);
}

TEST_F(NumberLocaleTest, NumberTextsAreWrittenWithThePoint) {
    struct Case {
        double value;
        const char* text;
    };
    for (const Case& c : {Case{1.5, "1.5"}, Case{0.1, "0.1"}, Case{-2.25, "-2.25"}, Case{1234567.0, "1234567"},
                          Case{1e20, "1e+20"}, Case{0.0001, "0.0001"}, Case{-0.0, "0"}})
        EXPECT_EQ(docs::number_text(c.value), c.text) << c.value;
    EXPECT_EQ(fixed_decimal_text(2.5, 2), "2.50");
    EXPECT_EQ(decimal_text(1.0 / 3, 4), "0.3333");
    EXPECT_EQ(docs::parse_number_text(" 3.25 "), 3.25);
    EXPECT_EQ(docs::parse_number_text("3,25"), std::nullopt);
}

TEST_F(NumberLocaleTest, WorkbookNumbersSurviveAWriteAndARead) {
    docs::Workbook book;
    docs::Sheet& sheet = book.add_sheet("Numbers");
    sheet.set_number(1, 1, 1.5);
    sheet.set_number(1, 2, 0.125);
    sheet.set_number(1, 3, -1234.75);
    const auto path = dir_ / "numbers.xlsx";
    docs::write_xlsx(book, path);

    docs::Workbook read = docs::read_xlsx(path);
    const docs::Sheet* back = read.sheet("Numbers");
    ASSERT_NE(back, nullptr);
    const double expected[] = {1.5, 0.125, -1234.75};
    for (int col = 1; col <= 3; ++col) {
        const docs::Cell* cell = back->find(1, col);
        ASSERT_NE(cell, nullptr) << col;
        ASSERT_TRUE(std::holds_alternative<double>(cell->value)) << col;
        EXPECT_EQ(std::get<double>(cell->value), expected[col - 1]) << col;
    }
    EXPECT_EQ(docs::cell_value_text(*back->find(1, 1), read.date1904), "1.5");
}

}  // namespace
}  // namespace moravel
