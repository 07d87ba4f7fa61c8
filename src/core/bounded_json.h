#pragma once
// JSON text from outside (a request body) read within bounds that are checked
// while it is read: a text beyond them stops there, before anything of its
// size is built. The value is built in time linear in the text, an object of
// many keys included (a repeated key keeps its first place and takes the
// later value, as Json::parse does).
#include "core/errors.h"
#include "core/record.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace moravel {

struct JsonBounds {
    // Keys written in one object, repeats counted.
    std::size_t max_keys_per_object = 0;
    // Values in the whole text: every text, number, flag, null, list and object.
    std::size_t max_values = 0;
    // Lists and objects open at once; the top value is at depth 1.
    int max_depth = 0;
};

// The bounds of a request body. The widest record has 67 fields (a BOM item;
// a tech pack 38) and the open maps of records (sizes, a tech pack's fields)
// a few hundred; a 5,000-item BOM batch, the largest the client sends, is
// about 350,000 values; records nest a few levels. A body past them is
// refused where the bound is met, after about 50 ms of reading at the most.
inline constexpr JsonBounds REQUEST_BODY_BOUNDS{1024, 500000, 128};

// The text broke a bound; what() names it.
class JsonBoundExceeded : public AppError {
public:
    enum class Kind { keys, values, depth };
    JsonBoundExceeded(Kind kind, std::size_t bound);
    Kind kind() const { return kind_; }
    std::size_t bound() const { return bound_; }

private:
    Kind kind_;
    std::size_t bound_;
};

// The text is not JSON; what() is the parser's account of where.
class JsonTextInvalid : public AppError {
public:
    using AppError::AppError;
};

// Throws JsonBoundExceeded or JsonTextInvalid.
Json parse_bounded_json(std::string_view text, const JsonBounds& bounds);

}  // namespace moravel
