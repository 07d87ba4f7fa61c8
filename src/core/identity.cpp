/*
 * Both e-mail functions trim their input first but are otherwise independent: normalizing accepts
 * malformed text, and validating changes nothing for the caller.
 */
#include "core/identity.h"

#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cctype>

namespace moravel {

std::string normalize_email(std::string_view email) {
    std::string trimmed = trim(email);
    if (trimmed.empty()) return trimmed;
    // Addresses may hold letters outside ASCII; lower-case them all alike.
    std::string lowered;
    // The root locale keeps the result the same on every machine; under Turkish rules "I" would
    // become a dotless i and equal addresses would differ.
    icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

bool is_valid_email(std::string_view text) {
    std::string value = trim(text);
    std::size_t at = value.find('@');
    if (at == std::string::npos || at == 0 || value.find('@', at + 1) != std::string::npos) return false;
    for (char c : value)
        if (std::isspace(static_cast<unsigned char>(c))) return false;
    std::string_view domain = std::string_view(value).substr(at + 1);
    // Starts at 1 and stops before the last character; adding to i avoids the wrap of size() - 1
    // when nothing follows the "@".
    for (std::size_t i = 1; i + 1 < domain.size(); ++i)
        if (domain[i] == '.') return true;
    return false;
}

std::string normalize_role(std::string_view role) {
    std::string value = to_lower_ascii(trim(role));
    if (value == "admin" || value == "moderate") return value;
    return "user";
}

}  // namespace moravel
