#pragma once
// A minimal Excel 97-2003 (.xls) writer for fixtures: one compound file with a
// BIFF8 workbook stream of numbers, texts, truth values and dates. No styles
// beyond the date formats; formula cells carry their saved result. Long
// string tables run on into CONTINUE records as spreadsheet programs write them.
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace moravel::test {

struct XlsCell {
    int row = 1;  // from 1
    int col = 1;
    std::variant<double, std::string, bool> value;
    bool date = false;     // a number shown as a date (format m/d/yy)
    bool formula = false;  // a formula cell whose saved result is `value`
};

struct XlsSheet {
    std::string name;
    std::vector<XlsCell> cells;
};

void write_biff8_xls(const std::filesystem::path& path, const std::vector<XlsSheet>& sheets, bool date1904 = false);

}  // namespace moravel::test
