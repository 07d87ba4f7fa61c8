#pragma once
// Plain text of cell values, as the document readers compare and store them.
#include <optional>
#include <string>
#include <string_view>

#include "docs/xlsx/workbook.h"

namespace moravel::docs {

// Whole numbers without decimals (12.0 gives "12"); others in the shortest
// form that reads back as the same number (0.1 gives "0.1").
std::string number_text(double value);

// "" for an empty cell, number_text for numbers, "TRUE"/"FALSE", error codes,
// and dates (numbers with a date format) as "YYYY-MM-DD HH:MM:SS".
std::string cell_value_text(const Cell& cell, bool date1904);

// A decimal number written as text ("12", " -3.5 ", "1e3"); nullopt for
// anything else, infinities and NaN included.
std::optional<double> parse_number_text(std::string_view text);

}  // namespace moravel::docs
