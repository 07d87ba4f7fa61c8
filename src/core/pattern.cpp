/*
 * Wraps PCRE2 behind Pattern, which compiles an expression once and keeps the code and limits for
 * later searches. search and full_match both go through run_match, which copies group offsets into
 * a PatternMatch and turns engine errors into PatternLimitError. find_all repeats search along the
 * text, and replace_all and split build their results from its list. A PatternMatch holds offsets
 * and a view of the subject, not a copy, so the subject must outlive it.
 */
#include "core/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace moravel {

namespace {

// Enough for every pattern the readers use on a page of text; a hostile text
// hits it in milliseconds instead of running for minutes.
constexpr uint32_t kMatchLimit = 5'000'000;
// Bounds nested backtracking when PCRE2 interprets a pattern; JIT code ignores it and is held by
// the match limit.
constexpr uint32_t kDepthLimit = 10'000;

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

struct ContextDeleter {
    void operator()(pcre2_match_context* ctx) const { pcre2_match_context_free(ctx); }
};

}  // namespace

struct Pattern::Impl {
    pcre2_code* code = nullptr;
    std::unique_ptr<pcre2_match_context, ContextDeleter> context;
    std::string source;
    bool jit = false;
    ~Impl() {
        if (code) pcre2_code_free(code);
    }
};

bool PatternMatch::matched(std::size_t group) const {
    return group < groups.size() && groups[group].first != std::string_view::npos;
}

std::string_view PatternMatch::view(std::size_t group) const {
    // An unset group and a group that matched empty text both give an empty view; only matched()
    // tells them apart.
    if (!matched(group)) return {};
    return subject.substr(groups[group].first, groups[group].second);
}

std::string PatternMatch::str(std::size_t group) const { return std::string(view(group)); }

std::size_t PatternMatch::position(std::size_t group) const {
    return matched(group) ? groups[group].first : std::string_view::npos;
}

std::size_t PatternMatch::length(std::size_t group) const {
    return matched(group) ? groups[group].second : 0;
}

Pattern::Pattern(std::string_view pattern, unsigned flags) : impl_(std::make_unique<Impl>()) {
    impl_->source = std::string(pattern);
    // PCRE2_MATCH_INVALID_UTF lets a subject with broken UTF-8 be searched: the bad bytes match
    // nothing instead of failing the call. The pattern itself must still be valid UTF-8.
    uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (flags & IgnoreCase) options |= PCRE2_CASELESS;
    if (flags & Multiline) options |= PCRE2_MULTILINE;
    if (flags & DotAll) options |= PCRE2_DOTALL;
    if (flags & Extended) options |= PCRE2_EXTENDED;
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                &error, &offset, nullptr);
    if (!impl_->code) {
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(error, buffer, sizeof(buffer));
        throw std::invalid_argument("Invalid pattern '" + impl_->source + "' at " + std::to_string(offset) +
                                    ": " + reinterpret_cast<const char*>(buffer));
    }
    // A failed JIT compile is no error, since pcre2_match then interprets the same code.
    impl_->jit = pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE) == 0;
    impl_->context.reset(pcre2_match_context_create(nullptr));
    pcre2_set_match_limit(impl_->context.get(), kMatchLimit);
    pcre2_set_depth_limit(impl_->context.get(), kDepthLimit);
}

// Defaulted here, where Impl is complete, because unique_ptr must be able to delete it. A
// moved-from Pattern has no Impl and may only be assigned to or destroyed.
Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

std::size_t Pattern::group_count() const {
    uint32_t count = 0;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &count);
    return count;
}

namespace {

bool run_match(const pcre2_code* code, pcre2_match_context* context, const std::string& source,
               std::string_view subject, std::size_t start, uint32_t options, PatternMatch* out) {
    // PCRE2 reports a start past the end as an error, which would surface below as
    // PatternLimitError; here it simply means no match. A start equal to the size is allowed,
    // since an empty match can lie there.
    if (start > subject.size()) return false;
    MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
    if (!data) throw std::bad_alloc();
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options,
                         data.get(), context);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) {
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
            rc == PCRE2_ERROR_JIT_STACKLIMIT) {
            throw PatternLimitError("Pattern '" + source + "' gave up on a text of " +
                                    std::to_string(subject.size()) + " bytes.");
        }
        PCRE2_UCHAR buffer[256];
        pcre2_get_error_message(rc, buffer, sizeof(buffer));
        throw PatternLimitError("Pattern '" + source + "' failed: " + reinterpret_cast<const char*>(buffer));
    }
    if (out) {
        // The match data is sized from the pattern, so there is a pair for group 0 and for each
        // capture group, used or not. With (a)|(b) on "b", group 1 stays unset and group 2 becomes
        // offset 0, length 1.
        uint32_t pairs = pcre2_get_ovector_count(data.get());
        PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        out->subject = subject;
        out->groups.assign(pairs, {std::string_view::npos, 0});
        for (uint32_t i = 0; i < pairs; ++i) {
            if (ovector[2 * i] == PCRE2_UNSET) continue;
            out->groups[i] = {ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]};
        }
    }
    return true;
}

// Advances past an empty match by one whole UTF-8 character.
std::size_t next_start(std::string_view subject, const PatternMatch& m) {
    std::size_t end = m.end();
    if (m.length() > 0) return end;
    // Searching again from the same offset would find the same empty match forever. For an empty
    // match at 0 before a two-byte character, next starts at 1, sees a continuation byte and moves
    // to 2.
    std::size_t next = end + 1;
    while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
    return next;
}

}  // namespace

bool Pattern::search(std::string_view subject, PatternMatch* match, std::size_t start) const {
    return run_match(impl_->code, impl_->context.get(), impl_->source, subject, start, 0, match);
}

bool Pattern::full_match(std::string_view subject, PatternMatch* match) const {
    PatternMatch local;
    // Anchoring both ends inside the engine makes it backtrack until the whole text fits: a|ab
    // fully matches "ab", though a plain search would stop at "a".
    if (!run_match(impl_->code, impl_->context.get(), impl_->source, subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED,
                   &local)) {
        return false;
    }
    if (match) *match = std::move(local);
    return true;
}

std::vector<PatternMatch> Pattern::find_all(std::string_view subject) const {
    std::vector<PatternMatch> out;
    std::size_t start = 0;
    // The bound includes the size so that an empty match at the very end is found: a* on "aab"
    // gives "aa" at 0, then empty matches at 2 and 3.
    while (start <= subject.size()) {
        PatternMatch m;
        if (!search(subject, &m, start)) break;
        start = next_start(subject, m);
        out.push_back(std::move(m));
    }
    return out;
}

std::string Pattern::replace_all(std::string_view subject, std::string_view replacement) const {
    std::string out;
    std::size_t last = 0;
    for (const PatternMatch& m : find_all(subject)) {
        out.append(subject.substr(last, m.position() - last));
        for (std::size_t i = 0; i < replacement.size(); ++i) {
            char c = replacement[i];
            if (c != '$' || i + 1 >= replacement.size()) {
                out.push_back(c);
                continue;
            }
            char n = replacement[i + 1];
            if (n == '$') {
                out.push_back('$');
                ++i;
            } else if (n >= '0' && n <= '9') {
                // Only one digit is read, so $12 means group 1 followed by a literal 2. An unset
                // or absent group adds nothing.
                out.append(m.view(static_cast<std::size_t>(n - '0')));
                ++i;
            } else if (n == '{') {
                std::size_t close = replacement.find('}', i + 2);
                if (close == std::string_view::npos) {
                    out.push_back(c);
                    continue;
                }
                std::string name(replacement.substr(i + 2, close - i - 2));
                int number = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
                // A group name cannot start with a digit, so ${12} fails the name look-up and is
                // read as a number here. An unknown name stays negative and inserts nothing.
                if (number < 0 && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
                    number = std::stoi(name);
                }
                if (number >= 0) out.append(m.view(static_cast<std::size_t>(number)));
                i = close;
            } else {
                out.push_back(c);
            }
        }
        last = m.end();
    }
    out.append(subject.substr(last));
    return out;
}

std::vector<std::string> Pattern::split(std::string_view subject) const {
    std::vector<std::string> out;
    std::size_t last = 0;
    for (const PatternMatch& m : find_all(subject)) {
        // Empty matches at either end would only add empty parts: an empty pattern on "ab" matches
        // at 0, 1 and 2, and gives "a" and "b". Non-empty separators at the ends do leave an empty
        // part.
        if (m.length() == 0 && (m.position() == 0 || m.position() == subject.size())) continue;
        out.emplace_back(subject.substr(last, m.position() - last));
        last = m.end();
    }
    out.emplace_back(subject.substr(last));
    return out;
}

}  // namespace moravel
