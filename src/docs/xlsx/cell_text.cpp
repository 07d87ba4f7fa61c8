#include "docs/xlsx/cell_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/number_text.h"
#include "core/text.h"

namespace moravel::docs {

std::string number_text(double value) {
    if (!std::isfinite(value)) return value != value ? "nan" : (value > 0 ? "inf" : "-inf");
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        std::string text = fixed_decimal_text(value, 0);
        return text == "-0" ? "0" : text;
    }
    return shortest_decimal_text(value);
}

std::string cell_value_text(const Cell& cell, bool date1904) {
    if (const double* n = std::get_if<double>(&cell.value)) {
        if (cell.is_date()) {
            if (const auto dt = serial_to_datetime(*n, date1904)) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt->year, dt->month, dt->day, dt->hour,
                              dt->minute, dt->second);
                return buf;
            }
        }
        return number_text(*n);
    }
    if (const auto* s = std::get_if<std::string>(&cell.value)) return *s;
    if (const bool* b = std::get_if<bool>(&cell.value)) return *b ? "TRUE" : "FALSE";
    if (const auto* e = std::get_if<CellError>(&cell.value)) return e->code;
    return {};
}

std::optional<double> parse_number_text(std::string_view text) {
    const std::string t = trim(text);
    if (t.empty()) return std::nullopt;
    return parse_decimal(t);
}

}  // namespace moravel::docs
