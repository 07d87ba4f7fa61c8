#pragma once
// Reading a value as a whole number, the way ids and row numbers arrive from
// records, forms and query strings.
#include "core/record.h"

#include <cstdint>
#include <optional>

namespace moravel {

// An integer as it is, a real number without fraction, or a text of digits
// with an optional sign (blanks around it allowed); nullopt for anything else.
std::optional<std::int64_t> parse_whole_number(const Json& value);

}  // namespace moravel
