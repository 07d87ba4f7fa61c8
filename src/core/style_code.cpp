/*
 * Turns loose values and free text into style codes. A JSON value first becomes text through
 * truthy_text, then is normalized whole or cut at separators and normalized piece by piece. Pure
 * ASCII text takes a byte-wise path; other text goes through ICU as UTF-16 and back to UTF-8.
 */
#include "core/style_code.h"

#include "core/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <unordered_set>

namespace moravel {

namespace {

bool code_is_ascii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

icu::UnicodeString code_unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string code_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Tests the Unicode general category. Combining marks are in neither group, so an "E" followed by
// a separate accent loses the accent, while a precomposed "É" is kept.
bool is_letter_or_digit(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool is_list_separator(char c) { return c == ',' || c == ';' || c == '/' || c == '\n' || c == '\r'; }

}  // namespace

std::string truthy_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return {};
        case Json::value_t::string: return value.get_ref<const std::string&>();
        case Json::value_t::boolean: return value.get<bool>() ? "True" : "";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        // The number 0 or 0.0 gives "", but the string "0" has already been returned unchanged
        // above.
        case Json::value_t::number_float: return value == 0 ? std::string() : value.dump();
        default: return value.empty() ? std::string() : dump_json(value);
    }
}

std::string to_upper_text(std::string_view text) {
    if (code_is_ascii(text)) return to_upper_ascii(text);
    // The root locale keeps the result independent of the system's language, such as Turkish rules
    // for "i".
    return code_utf8(code_unicode(text).toUpper(icu::Locale::getRoot()));
}

std::string to_lower_text(std::string_view text) {
    if (code_is_ascii(text)) return to_lower_ascii(text);
    return code_utf8(code_unicode(text).toLower(icu::Locale::getRoot()));
}

std::string normalize_style_text(std::string_view text) {
    std::string out;
    if (code_is_ascii(text)) {
        out.reserve(text.size());
        for (unsigned char c : text) {
            if (c >= 'a' && c <= 'z') out.push_back(static_cast<char>(c - 'a' + 'A'));
            else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(static_cast<char>(c));
        }
        return out;
    }
    // Upper-cased before filtering, as the mapping can change the length: "ß-1" becomes "SS-1",
    // then "SS1".
    icu::UnicodeString upper = code_unicode(text).toUpper(icu::Locale::getRoot());
    icu::UnicodeString kept;
    for (int32_t i = 0; i < upper.length();) {
        UChar32 c = upper.char32At(i);
        if (is_letter_or_digit(c)) kept.append(c);
        // Steps by two units for a character stored as a surrogate pair, so it is never read in
        // halves.
        i += U16_LENGTH(c);
    }
    return code_utf8(kept);
}

std::string normalize_style_identifier(const Json& value) { return normalize_style_text(truthy_text(value)); }

// "ab-1, AB1/;c2" gives "AB1" and "C2": repeats are found after normalizing, and the empty piece
// between "/" and ";" is dropped. All separators are ASCII, so a cut never falls inside a
// multi-byte UTF-8 character.
std::vector<std::string> style_codes_of_list(std::string_view text) {
    std::vector<std::string> codes;
    std::unordered_set<std::string> seen;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && !is_list_separator(text[end])) ++end;
        std::string code = normalize_style_text(text.substr(pos, end - pos));
        // The set takes its own copy before the code is moved into the list.
        if (!code.empty() && seen.insert(code).second) codes.push_back(std::move(code));
        pos = end + 1;
    }
    return codes;
}

std::string normalize_style_list_text(std::string_view text) {
    std::string out;
    for (const auto& code : style_codes_of_list(text)) {
        if (!out.empty()) out += ", ";
        out += code;
    }
    return out;
}

std::string normalize_style_identifier_list(const Json& value) { return normalize_style_list_text(truthy_text(value)); }

}  // namespace moravel
