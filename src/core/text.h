#pragma once
// Small text helpers shared by every layer.
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

// White space is Unicode's: a no-break space or an ideographic space counts.
bool is_space_at(std::string_view text, std::size_t at, std::size_t* length = nullptr);
std::string trim(std::string_view text);
namespace text_detail {
std::string_view trim_view_cut(std::string_view text);
}
// `trim` as a view into the text. Most texts begin and end with a visible
// ASCII character (never part of a longer sequence): that test is inlined.
inline std::string_view trim_view(std::string_view text) {
    auto plain = [](char c) { return c > ' ' && c < 0x7f; };
    if (!text.empty() && plain(text.front()) && plain(text.back())) return text;
    return text_detail::trim_view_cut(text);
}
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);
// ASCII rules, for protocol words ("Bearer", "charset=").
bool starts_with_ci(std::string_view text, std::string_view prefix);
bool contains_ci(std::string_view text, std::string_view needle);
// Unicode case folding ("Đơn" and "ĐƠN" fold alike); ASCII text takes a fast path.
std::string fold_case(std::string_view text);
// A key whose byte order is the Unicode (Vietnamese) order of the texts without
// regard to case ("Đ" after "D", "á" beside "a"); equal keys for texts equal
// but for case.
std::string collation_key(std::string_view text);
std::vector<std::string> split(std::string_view text, char sep);
// The words between blanks, tabs and line ends; no empty words.
std::vector<std::string> split_words(std::string_view text);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
std::string replace_all(std::string text, std::string_view from, std::string_view to);
// Every run of white space becomes one blank; the ends are trimmed.
std::string collapse_whitespace(std::string_view text);

}  // namespace moravel
