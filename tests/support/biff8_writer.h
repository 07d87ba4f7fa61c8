#pragma once
// A minimal Excel 97-2003 (.xls) writer for fixtures: one compound file with a
// BIFF8 workbook stream of numbers, texts and dates. No styles beyond the date
// formats, no formulas.
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace moravel::test {

struct XlsCell {
    int row = 1;  // from 1
    int col = 1;
    std::variant<double, std::string> value;
    bool date = false;  // a number shown as a date (format m/d/yy)
};

struct XlsSheet {
    std::string name;
    std::vector<XlsCell> cells;
};

void write_biff8_xls(const std::filesystem::path& path, const std::vector<XlsSheet>& sheets, bool date1904 = false);

}  // namespace moravel::test
