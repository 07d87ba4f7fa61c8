#pragma once
// Numbers read and written the same way whatever the process locale is. A Qt
// application switches the C locale to the user's, where strtod stops at "."
// and printf writes a decimal comma; these never look at the locale.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace moravel {

// The whole text is one decimal number: an optional sign, digits with an
// optional "." fraction, an optional exponent. No blanks, no hexadecimal, no
// "inf"/"nan"; a result out of range is nullopt as well.
std::optional<double> parse_decimal(std::string_view text);

// The decimal number at the start of the text after blanks, as strtod reads
// it (the rest is ignored); nullopt when the text does not start with one.
std::optional<double> parse_leading_decimal(std::string_view text);

// Where the first "-12.50" of a text stands (an optional "-", digits, an
// optional fraction): its start and length; length 0 when the text has no digit.
std::pair<std::size_t, std::size_t> first_decimal_run(std::string_view text);

// printf's "%.*g" in the C locale.
std::string decimal_text(double value, int significant_digits);

// printf's "%.*f" in the C locale.
std::string fixed_decimal_text(double value, int decimals);

// The fewest significant digits ("%.*g") that read back as the same value.
std::string shortest_decimal_text(double value);

}  // namespace moravel
