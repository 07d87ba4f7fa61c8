#pragma once
// URL text helpers: reference resolution and form encoding.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::net {

// Resolves `reference` against `base` as a relative reference (RFC 3986 5.2);
// an absolute reference replaces the base.
std::string resolve_url(std::string_view base, std::string_view reference);

// Form encoding of one value: UTF-8 bytes, a blank as "+", every byte other
// than letters, digits and "_.-~" percent-encoded.
std::string form_quote(std::string_view value);
// "a=1&b=x+y" from ordered name/value pairs.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace moravel::net
