/*
 * Reads a JSON value as a signed 64-bit whole number by its stored type: integer, real or text.
 * Whatever would lose a fraction or leave the range gives nullopt instead of a rounded or wrapped
 * number.
 */
#include "core/whole_number.h"

#include "core/text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace moravel {

std::optional<std::int64_t> parse_whole_number(const Json& value) {
    if (value.is_number_integer()) {
        // Unsigned values above INT64_MAX would turn negative in the conversion below.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        if (!std::isfinite(number) || std::trunc(number) != number) return std::nullopt;
        // The limit lies just under 2^63, about 9.223e18, so the cast cannot overflow.
        if (std::fabs(number) >= 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (!value.is_string()) return std::nullopt;
    std::string text = trim(value.get_ref<const std::string&>());
    std::size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // Stops empty text and a lone sign, which also makes reading text[0] below valid.
    if (start == text.size()) return std::nullopt;
    for (std::size_t i = start; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    std::int64_t result = 0;
    // from_chars accepts a minus but no plus, so a plus is skipped: "+42" is read from "42".
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), result);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return result;
}

}  // namespace moravel
