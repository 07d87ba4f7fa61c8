#pragma once
#include <cstddef>
#include <string>

namespace moravel {

// Appends one code point as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t code_point);
// The same written to `out`; gives the number of bytes (1 to 4).
std::size_t encode_utf8(char32_t code_point, char out[4]);

}  // namespace moravel
