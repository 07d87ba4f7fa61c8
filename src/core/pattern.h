#pragma once
// Regular expressions over document and record text. PCRE2 with a match and
// depth limit, so a long or hostile text ends in bounded time instead of
// overflowing the stack as std::regex does. Patterns are UTF-8 with Unicode
// properties (\s, \d and \w also match non-ASCII where Unicode says so).
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

// A pattern that ran past its limits on some text. Callers treat it as
// "no usable match"; it is never a programming error.
class PatternLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PatternMatch {
    // Group 0 is the whole match; an unset group has npos as its offset.
    std::vector<std::pair<std::size_t, std::size_t>> groups;  // (offset, length)
    std::string_view subject;

    bool matched(std::size_t group = 0) const;
    std::string str(std::size_t group = 0) const;
    std::string_view view(std::size_t group = 0) const;
    std::size_t position(std::size_t group = 0) const;
    std::size_t length(std::size_t group = 0) const;
    std::size_t end(std::size_t group = 0) const { return position(group) + length(group); }
};

class Pattern {
public:
    enum Flags : unsigned {
        None = 0,
        IgnoreCase = 1u << 0,
        Multiline = 1u << 1,   // ^ and $ at line breaks
        DotAll = 1u << 2,      // . matches a line break
        Extended = 1u << 3,    // blanks and # comments in the pattern are ignored
    };

    // Throws std::invalid_argument naming the pattern when it does not compile.
    explicit Pattern(std::string_view pattern, unsigned flags = None);
    ~Pattern();
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // First match at or after `start`. Throws PatternLimitError past the limits.
    bool search(std::string_view subject, PatternMatch* match = nullptr, std::size_t start = 0) const;
    // The whole subject matches.
    bool full_match(std::string_view subject, PatternMatch* match = nullptr) const;
    // Every non-overlapping match, left to right.
    std::vector<PatternMatch> find_all(std::string_view subject) const;
    // Replaces every match; `$1`, `${name}` and `$$` in the replacement as in PCRE2.
    std::string replace_all(std::string_view subject, std::string_view replacement) const;
    // The parts between matches (like Python's re.split without groups).
    std::vector<std::string> split(std::string_view subject) const;

    std::size_t group_count() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace moravel
