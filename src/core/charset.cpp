/*
 * Brings bytes in a named character set to UTF-8 and finds that name in a header value. An empty
 * or UTF-8 name takes the hand-written repair pass, while other names go through an ICU converter
 * to UTF-16 and from there to UTF-8. The name that content_type_charset returns can be passed
 * straight to decode_to_utf8, where its empty answer selects UTF-8.
 */
#include "core/charset.h"

#include "core/errors.h"
#include "core/text.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <memory>
#include <vector>

namespace moravel {

namespace {

bool is_utf8_name(std::string_view name) {
    std::string n = to_lower_ascii(name);
    return n.empty() || n == "utf-8" || n == "utf8" || n == "utf_8";
}

// UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    while (i < n) {
        unsigned char c = s[i];
        std::size_t len = 0;
        // These bounds hold for the second byte alone. They refuse overlong forms (E0 80),
        // surrogates (ED A0) and values past U+10FFFF (F4 90).
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80) {
            // A run of ASCII goes over at once.
            std::size_t end = i + 1;
            while (end < n && s[end] < 0x80) ++end;
            out.append(bytes.substr(i, end - i));
            i = end;
            continue;
        }
        // C0 and C1 could begin nothing but overlong forms, so they keep len 0, as do stray
        // continuation bytes and F5 to FF.
        if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // Counts the accepted bytes, lead included, so i moves on by at least one. E2 82 41 stops
        // at k = 2: one U+FFFD, then 41 is read afresh as "A".
        std::size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            unsigned char b = s[i + k];
            unsigned char blo = (k == 1) ? lo : 0x80, bhi = (k == 1) ? hi : 0xBF;
            if (b < blo || b > bhi) break;
        }
        if (k == len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            i += k;  // the maximal ill-formed prefix becomes one replacement
        }
    }
    return out;
}

}  // namespace

std::string decode_to_utf8(std::string_view bytes, std::string_view charset) {
    std::string name = trim(charset);
    if (is_utf8_name(name)) return repair_utf8(bytes);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open(name.c_str(), &status), ucnv_close);
    if (U_FAILURE(status) || !conv) throw AppError("unknown encoding: " + name);
    std::vector<UChar> wide(bytes.size() * 2 + 16);
    status = U_ZERO_ERROR;
    int32_t wlen = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                                 static_cast<int32_t>(bytes.size()), &status);
    // On overflow ICU returns the length it needs, so a second call with that room, plus one for
    // the terminator, completes the work.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        wide.resize(static_cast<std::size_t>(wlen) + 1);
        status = U_ZERO_ERROR;
        wlen = ucnv_toUChars(conv.get(), wide.data(), static_cast<int32_t>(wide.size()), bytes.data(),
                             static_cast<int32_t>(bytes.size()), &status);
    }
    if (U_FAILURE(status)) throw AppError("unknown encoding: " + name);
    // A UTF-16 unit takes at most three UTF-8 bytes, and a surrogate pair four for its two units.
    std::string out(static_cast<std::size_t>(wlen) * 3 + 4, '\0');
    int32_t olen = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &olen, wide.data(), wlen, 0xFFFD, nullptr,
                       &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(olen) : 0);
    return out;
}

std::string content_type_charset(std::string_view content_type) {
    for (const auto& part : split(content_type, ';')) {
        std::string p = trim(part);
        if (!starts_with_ci(p, "charset=")) continue;
        std::string value = trim(std::string_view(p).substr(8));
        // The size check keeps a lone quote from counting as both opening and closing.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return trim(value);
    }
    return {};
}

}  // namespace moravel
