/*
 * Resolves URL references and encodes form fields, working on text alone. resolve_url splits the
 * base and the reference with split_url, picks each part from one or the other, cleans the path
 * with remove_dot_segments and puts the text together again with join_parts. form_encode builds
 * its pairs from form_quote, which shares the ASCII character tests with the scheme check.
 */
#include "core/url.h"

#include <optional>

namespace moravel::net {

namespace {

// Plain ranges instead of isalpha, so the result does not depend on the locale.
bool ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(unsigned char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }

// An optional part keeps absent apart from empty: "/p?" has an empty query and gets its "?" back
// in join_parts, "/p" has none. The path always exists but may be empty.
struct UrlParts {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// The split of RFC 3986 appendix B.
UrlParts split_url(std::string_view text) {
    UrlParts parts;
    std::size_t i = 0;
    // A colon marks a scheme only when it comes before any slash, question mark or hash, so
    // "a/b:c" is all path.
    std::size_t colon = text.find_first_of(":/?#");
    if (colon != std::string_view::npos && colon > 0 && text[colon] == ':' &&
        ascii_alpha(static_cast<unsigned char>(text[0]))) {
        bool valid = true;
        for (std::size_t k = 0; k < colon; ++k) {
            unsigned char c = static_cast<unsigned char>(text[k]);
            if (!ascii_alnum(c) && c != '+' && c != '-' && c != '.') valid = false;
        }
        if (valid) {
            parts.scheme = std::string(text.substr(0, colon));
            i = colon + 1;
        }
    }
    if (text.substr(i, 2) == "//") {
        std::size_t end = text.find_first_of("/?#", i + 2);
        if (end == std::string_view::npos) end = text.size();
        parts.authority = std::string(text.substr(i + 2, end - i - 2));
        i = end;
    }
    std::size_t path_end = text.find_first_of("?#", i);
    if (path_end == std::string_view::npos) path_end = text.size();
    parts.path = std::string(text.substr(i, path_end - i));
    i = path_end;
    if (i < text.size() && text[i] == '?') {
        std::size_t end = text.find('#', i);
        if (end == std::string_view::npos) end = text.size();
        parts.query = std::string(text.substr(i + 1, end - i - 1));
        i = end;
    }
    if (i < text.size() && text[i] == '#') parts.fragment = std::string(text.substr(i + 1));
    return parts;
}

// Moves segments from input to output, dropping "." and letting ".." take back the last one. For
// "/a/b/../c" the output grows to "/a/b", shrinks to "/a" at "/../c", and ends as "/a/c". Each
// branch shortens the input or leaves "/", which the last branch consumes, so the loop ends.
std::string remove_dot_segments(std::string input) {
    std::string output;
    while (!input.empty()) {
        if (input.rfind("../", 0) == 0) input.erase(0, 3);
        else if (input.rfind("./", 0) == 0) input.erase(0, 2);
        else if (input.rfind("/./", 0) == 0) input.replace(0, 3, "/");
        else if (input == "/.") input = "/";
        else if (input.rfind("/../", 0) == 0 || input == "/..") {
            // Cutting three characters keeps the slash that starts the next segment: "/../c"
            // becomes "/c".
            input = input == "/.." ? "/" : input.substr(3);
            std::size_t last = output.rfind('/');
            // With no segment left to take back the output is just emptied, so ".." cannot climb
            // above the root.
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") input.clear();
        else {
            // The search skips a leading slash, since that slash belongs to the segment being
            // moved.
            std::size_t start = input[0] == '/' ? 1 : 0;
            std::size_t next = input.find('/', start);
            if (next == std::string::npos) next = input.size();
            output += input.substr(0, next);
            input.erase(0, next);
        }
    }
    return output;
}

std::string join_parts(const UrlParts& p) {
    std::string out;
    if (p.scheme) out += *p.scheme + ":";
    if (p.authority) out += "//" + *p.authority;
    out += p.path;
    if (p.query) out += "?" + *p.query;
    if (p.fragment) out += "#" + *p.fragment;
    return out;
}

}  // namespace

std::string resolve_url(std::string_view base_text, std::string_view reference) {
    UrlParts base = split_url(base_text);
    UrlParts ref = split_url(reference);
    UrlParts target;
    if (ref.scheme) {
        target = ref;
        target.path = remove_dot_segments(ref.path);
    } else {
        target.scheme = base.scheme;
        if (ref.authority) {
            target.authority = ref.authority;
            target.path = remove_dot_segments(ref.path);
            target.query = ref.query;
        } else {
            target.authority = base.authority;
            if (ref.path.empty()) {
                target.path = base.path;
                target.query = ref.query ? ref.query : base.query;
            } else {
                if (ref.path[0] == '/') {
                    target.path = remove_dot_segments(ref.path);
                } else {
                    std::string merged;
                    if (base.authority && base.path.empty()) merged = "/" + ref.path;
                    else {
                        // The reference replaces what follows the base's last slash: "c" on "/a/b"
                        // gives "/a/c", on "/a/b/" it gives "/a/b/c".
                        std::size_t last = base.path.rfind('/');
                        merged = (last == std::string::npos ? std::string() : base.path.substr(0, last + 1)) + ref.path;
                    }
                    target.path = remove_dot_segments(merged);
                }
                target.query = ref.query;
            }
        }
    }
    // The fragment comes from the reference alone; one on the base is dropped.
    target.fragment = ref.fragment;
    return join_parts(target);
}

std::string form_quote(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a negative char would index outside the hex digits.
    for (unsigned char c : value) {
        if (ascii_alnum(c) || c == '_' || c == '.' || c == '-' || c == '~') out.push_back(static_cast<char>(c));
        else if (c == ' ') out.push_back('+');
        else {
            out.push_back('%');
            // High half first, then low: "&" is 0x26 and becomes "%26".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // A written pair holds at least "=", so an empty output means that this is the first
        // field.
        if (!out.empty()) out.push_back('&');
        out += form_quote(name) + "=" + form_quote(value);
    }
    return out;
}

}  // namespace moravel::net
