/*
 * Converts between text and doubles with std::from_chars and std::to_chars. For reading,
 * decimal_length first measures how much of the text is a number and read_decimal converts just
 * that stretch; the two parsers differ in whether other text may follow it. Writing formats into a
 * stack buffer and gives an empty string when the result does not fit.
 */
#include "core/number_text.h"

#include <charconv>
#include <cmath>

namespace moravel {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the decimal number at the start of text (sign, digits, fraction,
// exponent), 0 when there is none. from_chars takes no "+", so it is measured here.
std::size_t decimal_length(std::string_view text) {
    // The count covers both sides of the point, so ".5" and "5." are numbers while "-." is not.
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // An exponent counts only with a digit after it: for "12e+" j runs ahead but i stays at 2,
        // so the number is "12".
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && is_digit(text[j])) {
            while (j < text.size() && is_digit(text[j])) ++j;
            i = j;
        }
    }
    return i;
}

// Needs at least one character, as front() is read at once. A value out of range, infinity or
// leftover characters give nullopt.
std::optional<double> read_decimal(std::string_view number) {
    const bool plus = number.front() == '+';
    const char* begin = number.data() + (plus ? 1 : 0);
    const char* end = number.data() + number.size();
    double value = 0;
    auto [stop, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    if (ec != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
    const std::size_t length = decimal_length(text);
    if (length == 0 || length != text.size()) return std::nullopt;
    return read_decimal(text);
}

std::optional<double> parse_leading_decimal(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || (text[start] >= '\t' && text[start] <= '\r'))) ++start;
    text.remove_prefix(start);
    const std::size_t length = decimal_length(text);
    if (length == 0) return std::nullopt;
    return read_decimal(text.substr(0, length));
}

std::string decimal_text(double value, int significant_digits) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general,
                                   significant_digits < 1 ? 1 : significant_digits);
    if (ec != std::errc()) return {};
    return std::string(buf, end);
}

std::string fixed_decimal_text(double value, int decimals) {
    // Fixed notation of a large number is long: 309 digits before the point at most.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals < 0 ? 0 : decimals);
    if (ec != std::errc()) return {};
    return std::string(buf, end);
}

std::string shortest_decimal_text(double value) {
    std::string text;
    // 17 significant digits are enough for any finite double to read back: 0.1 stops at one digit,
    // 0.1 + 0.2 needs all 17. Infinity and NaN do not read back and run to the end of the loop.
    for (int digits = 1; digits <= 17; ++digits) {
        text = decimal_text(value, digits);
        if (read_decimal(text) == value) break;
    }
    return text;
}

std::pair<std::size_t, std::size_t> first_decimal_run(std::string_view text) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!digit(text[i])) continue;
        // A "-" right before the digit is taken as a sign even after a letter: "A-12.50" gives
        // start 1 and length 6.
        std::size_t start = i > 0 && text[i - 1] == '-' ? i - 1 : i;
        std::size_t end = i;
        while (end < text.size() && digit(text[end])) ++end;
        if (end + 1 < text.size() && text[end] == '.' && digit(text[end + 1])) {
            ++end;
            while (end < text.size() && digit(text[end])) ++end;
        }
        return {start, end - start};
    }
    return {0, 0};
}

}  // namespace moravel
