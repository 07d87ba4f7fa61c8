#pragma once
// Text from outside (HTTP replies, files) into UTF-8.
#include <string>
#include <string_view>

namespace moravel {

// Decodes `bytes` from `charset` (a name such as "utf-8", "latin-1",
// "windows-1258"; empty means UTF-8) into UTF-8; undecodable bytes become
// U+FFFD. Throws AppError "unknown encoding: {name}" for a charset no
// converter knows.
std::string decode_to_utf8(std::string_view bytes, std::string_view charset = "utf-8");

// The charset parameter of a Content-Type header value, unquoted and trimmed;
// empty when there is none.
std::string content_type_charset(std::string_view content_type);

}  // namespace moravel
