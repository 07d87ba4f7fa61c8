/*
 * Cleans page text and cuts labelled values out of it. A page is split into trimmed lines, footer
 * lines are dropped and the rest is joined again. A field rule runs over a text by finding its
 * opening label, then the nearest closing label that fits, and collapsing the white space of what
 * lies between. Positions are byte offsets, and letters are matched without case for ASCII only.
 * No function keeps state between calls.
 */
#include "readers/tech_pack_text.h"

#include "core/style_code.h"
#include "core/text.h"

namespace moravel::readers::tech_pack {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_blanks(std::string_view text, std::size_t i) {
    while (i < text.size() && is_blank(text[i])) ++i;
    return i;
}

// The footer of the PLM export: "3 of 12 Date/Time: ...".
bool is_page_counter(std::string_view line) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < line.size() && digit(line[i])) ++i;
        return i > start;
    };
    if (!digits()) return false;
    i = skip_blanks(line, i);
    // After skip_blanks `i` is at most the line's length, which substr accepts; one past it would
    // throw. Blanks are optional here, so "3of12Date/Time:" counts as well.
    if (line.substr(i, 2) != "of") return false;
    i = skip_blanks(line, i + 2);
    if (!digits()) return false;
    i = skip_blanks(line, i);
    return line.substr(i, 10) == "Date/Time:";
}

bool is_footer(std::string_view line) {
    return line.starts_with("CONFIDENTIAL") || line.starts_with("Copyright (C)") || line == "All Rights Reserved" ||
           line == "Halvern Tech, LLC" || is_page_counter(line);
}

// The first place at or after `from` where one of the closing labels stands
// with its gap before it; `end` is set to where the field text ends.
bool find_close(std::string_view text, std::size_t from, const FieldRule& rule, std::size_t* end) {
    std::size_t best = std::string_view::npos;
    std::size_t best_end = 0;
    for (std::string_view close : rule.close) {
        std::size_t at = from;
        // `at < best` limits each further label to places before the best one so far, so the
        // earliest close wins and a tie goes to the label listed first.
        while ((at = find_ci(text, close, at)) != std::string_view::npos && at < best) {
            bool fits = rule.close_as_word ? word_at_ci(text, at, close) : true;
            std::size_t field_end = at;
            if (fits && rule.close_after_line_break) {
                fits = at >= 1 && at - 1 >= from && text[at - 1] == '\n';
                field_end = at - 1;
            } else if (fits) {
                while (field_end > from && is_blank(text[field_end - 1])) --field_end;
                // For "Fit Slim Color" with open "Fit" and close "Color", `from` is 5, the close
                // stands at 9 and field_end steps back to 8, leaving "Slim". No step back means no
                // gap, so the label is refused.
                fits = field_end < at;
            }
            if (fits) {
                best = at;
                best_end = field_end;
                break;
            }
            ++at;
        }
    }
    if (best == std::string_view::npos) return false;
    *end = best_end;
    return true;
}

}  // namespace

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_word_char(char c) {
    // Plain char may be signed, which would make the bytes from 0x80 up negative and fail the
    // comparison.
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || c == '_' || digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool equals_ci_at(std::string_view text, std::size_t at, std::string_view needle) {
    // The first test keeps the unsigned subtraction from wrapping round.
    if (at > text.size() || text.size() - at < needle.size()) return false;
    for (std::size_t k = 0; k < needle.size(); ++k)
        if (lower(text[at + k]) != lower(needle[k])) return false;
    return true;
}

bool word_at_ci(std::string_view text, std::size_t at, std::string_view needle) {
    if (!equals_ci_at(text, at, needle)) return false;
    std::size_t after = at + needle.size();
    return after >= text.size() || !is_word_char(text[after]);
}

std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
    // An empty needle matches at once, which lets a rule with an empty `open` start at the
    // beginning; needle[0] below needs at least one character.
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    if (text.size() < needle.size()) return std::string_view::npos;
    const char first = lower(needle[0]);
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i)
        if (lower(text[i]) == first && equals_ci_at(text, i, needle)) return i;
    return std::string_view::npos;
}

std::vector<std::string> text_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A text ending in a line break gives one more, empty line, which is dropped; `stop + 1` then
    // passes the size and ends the loop.
    while (start <= text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        std::string line = trim(text.substr(start, stop - start));
        if (!line.empty()) lines.push_back(std::move(line));
        start = stop + 1;
    }
    return lines;
}

std::vector<std::string> clean_lines(std::string_view page_text) {
    std::vector<std::string> lines = text_lines(page_text);
    std::erase_if(lines, [](const std::string& line) { return is_footer(line); });
    return lines;
}

std::string compact_text(std::string_view page_text) { return join(clean_lines(page_text), "\n"); }

std::string extract_field(std::string_view text, const FieldRule& rule) {
    // The first opening label that has its white space and some text after it
    // decides: the closing labels that fit after it fit after every later one too,
    // so one search for them settles the rule.
    std::size_t at = 0;
    std::size_t start = std::string_view::npos;
    while ((at = find_ci(text, rule.open, at)) != std::string_view::npos) {
        std::size_t after = at + rule.open.size();
        if (rule.open_starts_word && at > 0 && is_word_char(text[at - 1])) {
            ++at;
            continue;
        }
        if (rule.space_required && !rule.open.empty() && (after >= text.size() || !is_blank(text[after]))) {
            ++at;
            continue;
        }
        start = skip_blanks(text, after);
        break;
    }
    if (start == std::string_view::npos || start >= text.size()) return {};
    if (rule.close.empty()) return collapse_whitespace(text.substr(start));
    std::size_t end = 0;
    // Searching from start + 1 gives the value at least one character: a closing label right at
    // `start` is read as part of the value and a later one is needed, else the result is empty.
    if (!find_close(text, start + 1, rule, &end)) return {};
    return collapse_whitespace(text.substr(start, end - start));
}

std::string text_after(std::string_view text, std::string_view label) {
    return extract_field(text, FieldRule{label, true, {}, false, false});
}

std::string text_between(std::string_view text, std::string_view open, std::string_view close, bool close_as_word) {
    return extract_field(text, FieldRule{open, true, {close}, false, close_as_word});
}

std::string upper_token(std::string_view text) {
    std::string upper = to_upper_text(text);
    std::string out;
    bool gap = false;
    for (char c : upper) {
        if (digit(c) || (c >= 'A' && c <= 'Z')) {
            // The "_" waits for the next kept character, so none ends the token: " ab--c/1 " gives
            // "AB_C_1".
            if (gap && !out.empty()) out += '_';
            gap = false;
            out += c;
        } else {
            gap = true;
        }
    }
    return out;
}

}  // namespace moravel::readers::tech_pack
