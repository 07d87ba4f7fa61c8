#pragma once
// Text rules of the tech-pack reader: footer-free page lines and label scans.
// Every scan is linear in the text (a label search, then the first fitting
// terminator), so a page of megabytes ends quickly and never deepens the stack.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::readers::tech_pack {

bool is_blank(char c);      // ASCII white space, line breaks included
bool is_word_char(char c);  // letters, digits, "_" and every byte of a multi-byte character

// Case-insensitive (ASCII) search for `needle` at or after `from`; npos when absent.
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from = 0);
bool equals_ci_at(std::string_view text, std::size_t at, std::string_view needle);
// `needle` stands at `at` and no word character follows it.
bool word_at_ci(std::string_view text, std::size_t at, std::string_view needle);

// The page's lines, trimmed, without empty lines and the PLM export's footer lines.
std::vector<std::string> clean_lines(std::string_view page_text);
// Cleaned lines joined by single line breaks.
std::string compact_text(std::string_view page_text);
std::vector<std::string> text_lines(std::string_view text);  // split at line breaks, trimmed, empties dropped

// One field rule over a text: an opening label found anywhere (letters of
// either case), the white space after it, then the shortest non-empty text
// that a closing label follows. The result has its white space collapsed.
struct FieldRule {
    std::string_view open;                 // "" starts at the beginning of the text
    bool space_required = true;            // at least one white-space character after `open`
    std::vector<std::string_view> close;   // alternatives; none takes the rest of the text
    bool close_after_line_break = false;   // exactly one line break before the close, else white space
    bool close_as_word = false;            // the close must end a word
    bool open_starts_word = false;         // `open` must not continue a word ("Position:" in "Composition:")
};
std::string extract_field(std::string_view text, const FieldRule& rule);

// The usual forms: the text after `label` and white space; the text between
// `open` and `close`.
std::string text_after(std::string_view text, std::string_view label);
std::string text_between(std::string_view text, std::string_view open, std::string_view close, bool close_as_word);

// Upper case, every run of characters other than A-Z and 0-9 as one "_", no "_" at the ends.
std::string upper_token(std::string_view text);

}  // namespace moravel::readers::tech_pack
