/*
 * Cuts, compares and orders UTF-8 text held as plain bytes. White space is judged in one place,
 * is_space_at, which decodes a single character and gives its byte length; trimming and collapsing
 * step through the text by that length. Case folding and sort keys go to ICU by way of UTF-16,
 * while the protocol helpers and the splitters work byte by byte. Nothing is shared between calls
 * except one collator per thread.
 */
#include "core/text.h"

#include <unicode/coll.h>
#include <unicode/sortkey.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace moravel {

namespace {

bool is_ascii_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString to_unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

// Past the end it returns false and leaves `length` untouched, so callers set their own count
// beforehand.
bool is_space_at(std::string_view text, std::size_t at, std::size_t* length) {
    if (at >= text.size()) return false;
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        if (length) *length = 1;
        return is_ascii_space(lead);
    }
    int32_t i = 0;
    UChar32 c = 0;
    // A UTF-8 character has at most four bytes, so the decoder never needs to look further, and
    // near the end it sees only what is left.
    const auto rest = static_cast<int32_t>(std::min<std::size_t>(text.size() - at, 4));
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data() + at), i, rest, c);
    if (length) *length = static_cast<std::size_t>(i);
    // The decoder gives a negative value for a malformed sequence, which therefore counts as
    // visible text and is kept by trimming.
    return c >= 0 && u_isUWhiteSpace(c);
}

// Cuts the front going forward, then the back by finding where the last character starts. For "a"
// and a no-break space (61 C2 A0) the end is 3: the step back passes A0 and stops at C2, a space
// of length 2 that ends at 3, so the end moves to 1 and "a" is left.
std::string_view text_detail::trim_view_cut(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    for (std::size_t n = 0; begin < end && is_space_at(text, begin, &n); n = 0) begin += std::max<std::size_t>(n, 1);
    while (end > begin) {
        // White space ends in an ASCII byte or a multi-byte sequence; step back to its start.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t n = 0;
        // The character must end exactly at `end`; stray continuation bytes after a space would
        // otherwise be cut along with it.
        if (!is_space_at(text, start, &n) || start + std::max<std::size_t>(n, 1) != end) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a plain char may hold.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string to_upper_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    return to_lower_ascii(text.substr(0, prefix.size())) == to_lower_ascii(prefix);
}

// An empty needle is found in every text.
bool contains_ci(std::string_view text, std::string_view needle) {
    return to_lower_ascii(text).find(to_lower_ascii(needle)) != std::string::npos;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (!word.empty()) words.push_back(std::move(word));
            // A moved-from string has no promised content, so it is cleared before the next word
            // grows in it.
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            break;
        }
        parts.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out.append(sep);
        out.append(parts[i]);
    }
    return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty `from` would match at every position and the loop would never end.
    if (from.empty()) return text;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // The search goes on behind the inserted text, so a `to` that contains `from` is not
        // replaced again: "a" to "aa" turns "aa" into "aaaa".
        pos += to.size();
    }
    return text;
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    bool pending_space = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t n = 1;
        if (is_space_at(text, at, &n)) {
            // A space is only noted here and written before the next visible character. Leading
            // space is forgotten because `out` is still empty, and trailing space is never
            // written.
            pending_space = !out.empty();
        } else {
            if (pending_space) out.push_back(' ');
            pending_space = false;
            out.append(text.substr(at, n));
        }
        at += n;
    }
    return out;
}

std::string fold_case(std::string_view text) {
    if (is_ascii(text)) return to_lower_ascii(text);
    return to_utf8(to_unicode(text).foldCase(U_FOLD_CASE_DEFAULT));
}

std::string collation_key(std::string_view text) {
    // One collator per thread: ICU collators are not shared across threads.
    thread_local const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // The Vietnamese rules of Unicode's locale data: "Đ" is a letter of its
        // own after "D", "Ơ" after "O"; other scripts keep the common order.
        std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("vi"), status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        c->setStrength(icu::Collator::SECONDARY);  // accents count, case does not
        return c;
    }();
    // Without a collator the keys still ignore case, but their order is that of the folded bytes.
    if (!collator) return fold_case(text);
    const icu::UnicodeString unicode = to_unicode(text);
    std::string key(64, '\0');
    int32_t size = collator->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    // ICU returns the size it needs even when the buffer is too small. A key of 70 bytes does not
    // fit the first 64, so the buffer grows to 70 and the second call fills it; 69 remain without
    // the zero.
    if (size > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<std::size_t>(size));
        size = collator->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), size);
    }
    key.resize(size > 0 ? static_cast<std::size_t>(size) - 1 : 0);  // without the closing zero
    return key;
}

}  // namespace moravel
