#include "docs/xlsx/cell_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/text.h"

namespace moravel::docs {

std::string number_text(double value) {
    if (!std::isfinite(value)) return value != value ? "nan" : (value > 0 ? "inf" : "-inf");
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", value);
        return std::string(buf) == "-0" ? "0" : buf;
    }
    char buf[40];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, value);
        if (std::strtod(buf, nullptr) == value) break;
    }
    return buf;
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
    char* end = nullptr;
    const double value = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || !std::isfinite(value)) return std::nullopt;
    // strtod also reads hexadecimal and "infinity"; a worksheet number is decimal.
    for (char c : t) {
        if (c == 'x' || c == 'X' || c == 'n' || c == 'N') return std::nullopt;
    }
    return value;
}

}  // namespace moravel::docs
