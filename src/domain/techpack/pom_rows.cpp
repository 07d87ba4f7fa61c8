/*
 * Reads the text of POM pages into rows of code, description, tolerances and values per size, and
 * decides when the rows already stored can stand instead. extract_tech_pack_pom_rows normalises
 * the stored rows and returns them if they pass the trust test; otherwise it collects the raw text
 * blocks, settles the size headers and hands each block with the header count to a PomTextReader.
 * The reader cuts lines into tokens and ValueDivision groups these into one value per size.
 * Tokens, lines and blocks travel as views, so the text behind them must stay unchanged until the
 * last block is read; the model is written only after that.
 */
#include "domain/techpack/pom_rows.h"

#include "core/text.h"

#include <algorithm>

namespace moravel::domain::techpack {

namespace {

// Plain ASCII ranges: unlike std::isdigit they do not depend on the locale and are defined for the
// negative chars that UTF-8 bytes can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_upper_or_digit(char c) { return (c >= 'A' && c <= 'Z') || is_digit(c); }
// Letters of other scripts count as word characters too.
bool is_word_char(char c) { return is_letter(c) || is_digit(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }
// Only ASCII letters count here, a narrower sense than in is_word_char; header() and numeric_row()
// both rest on it.
bool has_letter(std::string_view text) { return std::any_of(text.begin(), text.end(), is_letter); }

// The length of the white space character at `at`, 0 when there is none.
// ASCII is settled here; only other bytes ask the Unicode tables.
inline std::size_t space_length(std::string_view text, std::size_t at) {
    // The 0 at the end of the text is what stops the callers' skipping loops, which have no bounds
    // test of their own.
    if (at >= text.size()) return 0;
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r') ? 1 : 0;
    std::size_t length = 0;
    // At least 1 for a space that was found: callers add the result to their position and read 0
    // as "no space here".
    return is_space_at(text, at, &length) ? std::max<std::size_t>(length, 1) : 0;
}

using Views = std::vector<std::string_view>;

// The runs of non-white-space characters of `line`, as views, into `tokens`.
void split_token_views(std::string_view line, Views& tokens) {
    tokens.clear();
    std::size_t at = 0;
    while (at < line.size()) {
        while (std::size_t n = space_length(line, at)) at += n;
        std::size_t start = at;
        while (at < line.size() && space_length(line, at) == 0) ++at;
        // After trailing white space `start` is already the end of the line; the test keeps an
        // empty token out of the list.
        if (at > start) tokens.push_back(line.substr(start, at - start));
    }
}


std::string without_chars(std::string_view text, std::string_view chars) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (chars.find(c) == std::string_view::npos) out += c;
    return out;
}

// Digits from `at`; returns the position after them (== at when none).
std::size_t skip_digits(std::string_view text, std::size_t at) {
    while (at < text.size() && is_digit(text[at])) ++at;
    return at;
}

// "-?\d+" over the whole text.
bool is_signed_whole(std::string_view text) {
    // The sign is stepped over first, so a lone "-" gives end == at and fails, while "-12" runs
    // from 1 to 3 and passes.
    std::size_t at = !text.empty() && text[0] == '-' ? 1 : 0;
    std::size_t end = skip_digits(text, at);
    return end > at && end == text.size();
}

// "\d+/\d+" over the whole text.
bool is_plain_fraction(std::string_view text) {
    std::size_t end = skip_digits(text, 0);
    // Turns down "/8" (no digits first) and "12" (no slash), and keeps text[end] within the text.
    if (end == 0 || end >= text.size() || text[end] != '/') return false;
    std::size_t tail = skip_digits(text, end + 1);
    // "3/" fails as no digit follows the slash, "1/2/3" because the digits stop before the end.
    return tail > end + 1 && tail == text.size();
}

// A token with trailing double, then single, quote marks removed.
std::string_view unquoted(std::string_view token) {
    // The order of the two loops matters: 12'" is cut down to 12, but 12"' loses only the single
    // mark and then fails the number tests.
    std::string_view text = trim_view(token);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    while (!text.empty() && text.back() == '\'') text.remove_suffix(1);
    return text;
}

// Commas are not dropped here: "1,200" can be a value by itself but cannot open a pair.
bool is_pair_start(std::string_view token) { return is_signed_whole(unquoted(token)); }
bool is_pair_fraction(std::string_view token) { return is_plain_fraction(unquoted(token)); }

// The trimmed tokens joined by single blanks (blank ones left out with
// `drop_blank`), the whole trimmed.
std::string pom_join_tokens(const Views& tokens, bool drop_blank) {
    std::string out;
    // A flag, not out.empty(): a blank first token that is kept leaves `out` empty, yet the next
    // token still gets its separator.
    bool first = true;
    for (std::string_view token : tokens) {
        std::string_view text = trim_view(token);
        if (drop_blank && text.empty()) continue;
        if (!first) out += ' ';
        first = false;
        out += text;
    }
    // Kept blank tokens at either end leave stray separators, as {"", "12"} gives " 12"; trimming
    // takes them off.
    std::string_view whole = trim_view(out);
    return whole.size() == out.size() ? out : std::string(whole);
}

// One value of two tokens: trim(trim(a) + " " + trim(b)).
std::string pair_value(std::string_view a, std::string_view b) {
    a = trim_view(a);
    b = trim_view(b);
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out;
    out.reserve(a.size() + 1 + b.size());
    out += a;
    out += ' ';
    out += b;
    return out;
}

// Depth-first division with the failures remembered per (position, values
// to find). Its buffers are kept from one line to the next.
class ValueDivision {
public:
    // The values into `values` (texts, or JSON texts); false, and `values`
    // untouched, when no division exists.
    template <class Values>
    bool run(const Views& tokens, int count, Values& values) {
        // Borrowed for this run: search() reads the list through the pointer, so it must stay as
        // it is until run() returns.
        tokens_ = &tokens;
        count_ = count;
        // One cell for each position, the end included, and each number of values still to find, 0
        // included: 3 tokens for 2 values need 4 * 3 = 12 cells.
        failed_.assign((tokens.size() + 1) * (static_cast<std::size_t>(count) + 1), 0);
        single_.clear();
        pair_.clear();
        for (std::size_t i = 0; i < tokens.size(); ++i) {
            // Both tests are made once per token up front, as the search can come to the same
            // token by different ways. A token may pass both: "12" before "1/2" is a value alone
            // or the start of a pair.
            single_.push_back(is_tech_pack_pom_numeric_token(tokens[i]));
            pair_.push_back(i + 1 < tokens.size() && is_pair_start(tokens[i]) && is_pair_fraction(tokens[i + 1]));
        }
        steps_.clear();
        if (!search(0, count_)) return false;
        values.clear();
        values.reserve(steps_.size());
        std::size_t at = 0;
        for (int width : steps_) {
            // Each step is a width in tokens, so walking the steps from position 0 gives back the
            // values: widths 2, 1 over "12 1/2 13" give "12 1/2" and "13".
            values.push_back(width == 1 ? std::string(trim_view(tokens[at])) : pair_value(tokens[at], tokens[at + 1]));
            at += static_cast<std::size_t>(width);
        }
        return true;
    }

private:
    // Divides the tokens from `at` into `remaining` values, leaving the widths in steps_. For "12
    // 1/2 13" and 2 values it first takes "12" alone; "1/2" as the second value leaves "13" over,
    // so it goes back, takes "12 1/2" as a pair and ends with "13".
    bool search(std::size_t at, int remaining) {
        std::size_t left = tokens_->size() - at;
        if (remaining == 0) return left == 0;
        // A value takes one or two tokens, so fewer than `remaining` or more than twice as many
        // cannot work. As `remaining` is above 0 here, passing this test also means that `at` is a
        // valid index below.
        if (left < static_cast<std::size_t>(remaining) || left > 2 * static_cast<std::size_t>(remaining)) return false;
        char& failed = failed_[at * (static_cast<std::size_t>(count_) + 1) + static_cast<std::size_t>(remaining)];
        if (failed) return false;
        // The single token is tried before the pair, which settles lines with several divisions:
        // "12 1/2 13 3/4" for 3 values becomes "12", "1/2" and "13 3/4", not "12 1/2", "13" and
        // "3/4".
        if (single_[at]) {
            steps_.push_back(1);
            if (search(at + 1, remaining - 1)) return true;
            // Undone on failure, so that steps_ holds only the widths of the path being followed.
            steps_.pop_back();
        }
        if (pair_[at]) {
            steps_.push_back(2);
            if (search(at + 2, remaining - 1)) return true;
            steps_.pop_back();
        }
        // Whether the rest can be divided depends on the position and the count alone, not on the
        // way here, so one failure settles this cell for the whole run.
        failed = 1;
        return false;
    }

    const Views* tokens_ = nullptr;
    int count_ = 0;
    // char rather than bool, since search() binds a plain reference to a cell, which vector<bool>
    // cannot give.
    std::vector<char> failed_;
    std::vector<char> single_;
    std::vector<char> pair_;
    std::vector<int> steps_;
};

// The values of `tokens` divided into `expected_count`, into `values`.
template <class Values>
void divide_value_tokens(const Views& tokens, int expected_count, ValueDivision& division, Values& values) {
    // Without a known number of sizes the line stays one joined value, and no tokens give no
    // values.
    if (expected_count <= 0) {
        values.clear();
        if (!tokens.empty()) values.push_back(pom_join_tokens(tokens, false));
        return;
    }
    const std::size_t count = static_cast<std::size_t>(expected_count);
    // The range test spares building the tables when one or two tokens per value cannot add up to
    // the count.
    if (tokens.size() >= count && tokens.size() <= 2 * count && division.run(tokens, expected_count, values)) return;
    values.clear();
    // Reached when nothing fits, also for an empty token list with a positive count, which gives
    // one empty text. Callers must compare the number of values to notice this.
    values.push_back(pom_join_tokens(tokens, true));
}

// ASCII letter case ignored, without copying either text.
bool starts_ci(std::string_view text, std::string_view prefix) {
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// `prefix` at the line's start, in any letter case; with `whole_word` the next
// character must not continue a word.
bool starts_with_heading(std::string_view line, std::string_view prefix, bool whole_word) {
    if (!starts_ci(line, prefix)) return false;
    // With `whole_word`, "UM" matches the line "UM 12" but not "UMB Sleeve".
    return !whole_word || line.size() == prefix.size() || !is_word_char(line[prefix.size()]);
}

// "Incremental", optional white space, "/", optional white space, "IN"; the
// position after it, or npos. `ci`: letter case ignored.
std::size_t match_incremental(std::string_view text, std::size_t at, bool ci) {
    constexpr std::string_view WORD = "Incremental";
    // `at` must not lie beyond the text, where substr throws; the callers pass 0 or a position
    // that find returned.
    std::string_view rest = text.substr(at);
    if (ci ? !starts_ci(rest, WORD) : rest.substr(0, WORD.size()) != WORD) return std::string_view::npos;
    std::size_t pos = at + WORD.size();
    while (std::size_t n = space_length(text, pos)) pos += n;
    if (pos >= text.size() || text[pos] != '/') return std::string_view::npos;
    ++pos;
    while (std::size_t n = space_length(text, pos)) pos += n;
    std::string_view in = text.substr(pos, 2);
    if (ci ? !starts_ci(in, "IN") : in != "IN") return std::string_view::npos;
    return pos + 2;
}

bool is_incremental_heading(std::string_view line) {
    std::size_t end = match_incremental(line, 0, true);
    // The next character is tested so that a line starting "Incremental / INCH" is not taken for
    // the heading.
    return end != std::string_view::npos && (end == line.size() || !is_word_char(line[end]));
}

// The size names that follow "Incremental / IN" in a block, up to the end of their line.
Texts size_headers_from_raw(std::string_view block) {
    for (std::size_t at = block.find("Incremental"); at != std::string_view::npos;
         at = block.find("Incremental", at + 1)) {
        std::size_t pos = match_incremental(block, at, false);
        // A mention that is not followed by "/ IN" is passed over and the search goes on to the
        // next one.
        if (pos == std::string_view::npos) continue;
        // White space must follow "IN", which rules out longer words such as "INCHES". The skip
        // below also crosses line breaks, so sizes on the line after the heading are found too.
        std::size_t first = space_length(block, pos);
        if (first == 0) continue;
        while (std::size_t n = space_length(block, pos)) pos += n;
        std::size_t end = block.find('\n', pos);
        return split_pom_tokens(block.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    }
    return {};
}

// The trimmed non-blank lines of a block, as views into it.
void non_blank_lines(std::string_view block, Views& lines) {
    lines.clear();
    std::size_t start = 0;
    // `<=` because `start` may equal the size after a final line break; substr allows that and
    // gives an empty line, and end + 1 then ends the loop.
    while (start <= block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        std::string_view text = trim_view(block.substr(start, end - start));
        if (!text.empty()) lines.push_back(text);
        start = end + 1;
    }
}

// The whole line must be this word: rows_of_block begins reading after the first such line.
bool is_code_heading(std::string_view line) { return line.size() == 4 && starts_ci(line, "code"); }

// These two overloads let numeric_row check its values whether they were collected as strings or
// as JSON texts; the second needs an element that holds a string.
std::string_view text_view(const std::string& text) { return text; }
std::string_view text_view(const Json& text) { return text.get_ref<const std::string&>(); }

Json texts_json(Texts&& values) {
    Json list = Json::array();
    auto& items = list.get_ref<Json::array_t&>();
    items.reserve(values.size());
    for (auto& value : values) items.emplace_back(std::move(value));
    return list;
}

// The keys are distinct and in the row's order: appended without the per-key search.
Record make_row(PomRowHeader&& header, Json&& sizes, Json&& ps) {
    Record row = Record::object();
    auto& fields = row.get_ref<Record::object_t&>();
    fields.reserve(6);
    // The parts are moved out of `header`, `sizes` and `ps`, so a caller that reuses one of them
    // must give it a new value first.
    fields.emplace_back("code", std::move(header.code));
    fields.emplace_back("description", std::move(header.description));
    fields.emplace_back("tol_minus", std::move(header.tol_minus));
    fields.emplace_back("tol_plus", std::move(header.tol_plus));
    fields.emplace_back("size_values", std::move(sizes));
    fields.emplace_back("ps_values", std::move(ps));
    return row;
}

// Reads lines of POM text over views of them, reusing its buffers from one
// line to the next: a page of rows costs no allocation per token.
class PomTextReader {
public:
    // The values of a numeric line into `values`; false when the line is not one.
    template <class Values>
    bool numeric_row(std::string_view line, int expected_count, Values& values) {
        std::string_view text = trim_view(line);
        // The letter test comes before any splitting, so header lines and other prose are turned
        // down cheaply.
        if (text.empty() || has_letter(text)) return false;
        split_token_views(text, tokens_);
        divide_value_tokens(tokens_, expected_count, division_, values);
        if (values.empty()) return false;
        // A line that could not be divided comes back as one joined value, which shows here as a
        // wrong count when more than one size is expected.
        if (expected_count > 0 && values.size() != static_cast<std::size_t>(expected_count)) return false;
        // With one size, or none known, the count cannot show a failed division; this test does.
        // "12 13" joined into one value fails, since after the blank only a fraction may follow.
        for (const auto& value : values)
            if (!is_probably_tech_pack_pom_measurement(text_view(value))) return false;
        return true;
    }

    std::optional<PomRowHeader> header(std::string_view line) {
        split_token_views(line, tokens_);
        // Four tokens are the least a row can have: code, one word of description and the two
        // tolerances. "B-10 Chest width 1/4 1/2" gives code B-10, description "Chest width", minus
        // 1/4 and plus 1/2.
        if (tokens_.size() < 4) return std::nullopt;
        std::string_view plus = tokens_.back();
        std::string_view minus = tokens_[tokens_.size() - 2];
        if (!is_tech_pack_pom_numeric_token(plus) || !is_tech_pack_pom_numeric_token(minus)) return std::nullopt;
        // The words between code and tolerances, as they stand in the line with single blanks.
        std::string description;
        // Written as i + 2 < size to stop before the two tolerances without subtracting from an
        // unsigned size.
        for (std::size_t i = 1; i + 2 < tokens_.size(); ++i) {
            if (i > 1) description += ' ';
            description += tokens_[i];
        }
        // A line of bare numbers such as "12 13 14 15" has the right shape but no letter between
        // its ends, and is no header.
        if (description.empty() || !has_letter(description)) return std::nullopt;
        return PomRowHeader{std::string(tokens_.front()), std::move(description), std::string(minus),
                            std::string(plus)};
    }

    // Unlike numeric_row this refuses nothing: a line that does not divide is kept as one joined
    // text, so its content still reaches the row.
    Json values(std::string_view line, int expected_count) {
        Json out = Json::array();
        split_token_views(line, tokens_);
        divide_value_tokens(tokens_, expected_count, division_, out.get_ref<Json::array_t&>());
        return out;
    }

    // Expects up to three lines per row: an optional numeric line with the PS values, the header,
    // then the size values. For two sizes, "12 13", "A1 Chest 1/4 1/4", "14 15" gives one row with
    // ps_values 12 and 13 and size_values 14 and 15. A block without a "Code" line adds no rows.
    void rows_of_block(std::string_view block, int size_count, std::vector<Record>& rows) {
        non_blank_lines(block, lines_);
        auto code_line = std::find_if(lines_.begin(), lines_.end(), is_code_heading);
        if (code_line == lines_.end()) return;
        Json pending = Json::array();
        const std::size_t first = static_cast<std::size_t>(code_line - lines_.begin()) + 1;
        // Each line is tested once; every line is looked at as the next line too.
        starts_.assign(lines_.size() + 1, 0);
        // The list has one cell more than there are lines, and it stays 0, so starts_[i + 1] can
        // be read for the last line too.
        for (std::size_t i = first; i < lines_.size(); ++i) starts_[i] = looks_like_tech_pack_pom_row_start(lines_[i]);
        for (std::size_t i = first; i < lines_.size();) {
            std::string_view line = lines_[i];
            // A numeric line counts as PS values only directly before a row start; anywhere else
            // it is passed over.
            if (starts_[i + 1] && numeric_row(line, size_count, pending_values_.get_ref<Json::array_t&>())) {
                pending = std::move(pending_values_);
                // A moved-from JSON value is null, and the next get_ref to its array would throw;
                // hence the fresh array.
                pending_values_ = Json::array();
                ++i;
                continue;
            }
            if (!starts_[i]) {
                ++i;
                continue;
            }
            auto found = header(line);
            // The line began like a row but lacks tolerances or a description. Pending PS values
            // are kept for the next header that parses.
            if (!found) {
                ++i;
                continue;
            }
            Json sizes = Json::array();
            // The line after a header is taken as its size values without a test of its own. A
            // header on the last line gets an empty list, and with no known sizes the line is
            // stored whole as one text.
            if (i + 1 < lines_.size()) {
                if (size_count > 0) sizes = values(lines_[i + 1], size_count);
                else sizes.push_back(std::string(lines_[i + 1]));
            }
            rows.push_back(make_row(std::move(*found), std::move(sizes), std::move(pending)));
            pending = Json::array();
            // Steps over the header and its size line. This may pass the end by one, which the
            // loop condition allows for.
            i += 2;
        }
    }

private:
    // Refilled by each method that uses it. rows_of_block keeps its lines in a separate list
    // because header(), values() and numeric_row() overwrite this one while it runs.
    Views tokens_;
    Views lines_;
    std::vector<char> starts_;
    Json pending_values_ = Json::array();
    ValueDivision division_;
};

Texts trimmed_texts(const Json& value, bool drop_blank) {
    Texts out;
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        // With `drop_blank` off a blank entry keeps its place, so the number of values compared
        // with the size headers stays that of the list. Anything but an array gives no texts.
        std::string text = trim(json_text(item));
        if (drop_blank && text.empty()) continue;
        out.push_back(std::move(text));
    }
    return out;
}

// The member `key` of a row, or an empty list: read in place, never copied.
const Json& member_list(const Json& row, const char* key) {
    // Static because a reference to it is returned and must outlive the call.
    static const Json empty = Json::array();
    auto it = row.find(key);
    return it != row.end() ? *it : empty;
}

std::string field_text(const Json& row, const char* key) {
    auto it = row.find(key);
    return it == row.end() ? std::string() : trim(json_text(*it));
}

bool has_two_capitals_in_a_row(std::string_view text) {
    for (std::size_t i = 1; i < text.size(); ++i)
        if (text[i - 1] >= 'A' && text[i - 1] <= 'Z' && text[i] >= 'A' && text[i] <= 'Z') return true;
    return false;
}

}  // namespace

Texts split_pom_tokens(std::string_view line) {
    Views views;
    split_token_views(line, views);
    return Texts(views.begin(), views.end());
}

bool is_tech_pack_pom_numeric_token(std::string_view token) {
    std::string_view text = trim_view(token);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    while (!text.empty() && text.back() == '\'') text.remove_suffix(1);
    // "-?\d+(/\d+)?" once the commas are gone.
    enum { START, SIGN, WHOLE, SLASH, PART } state = START;
    // Commas are skipped in any state, so "1,200" ends in WHOLE and passes. A lone "-" ends in
    // SIGN and "3/" in SLASH, both refused; a second slash or a later minus has no transition and
    // fails at once.
    for (char c : text) {
        if (c == ',') continue;
        if (c == '-' && state == START) state = SIGN;
        else if (is_digit(c) && (state == START || state == SIGN || state == WHOLE)) state = WHOLE;
        else if (c == '/' && state == WHOLE) state = SLASH;
        else if (is_digit(c) && (state == SLASH || state == PART)) state = PART;
        else return false;
    }
    return state == WHOLE || state == PART;
}

bool is_probably_tech_pack_pom_measurement(std::string_view value) {
    // Quote marks and commas go from the whole value, not just its end, so 12" 1/2" is read as 12
    // 1/2.
    std::string text = without_chars(trim_view(value), "\"',");
    if (text.empty()) return false;
    std::size_t at = text[0] == '-' ? 1 : 0;
    std::size_t end = skip_digits(text, at);
    if (end == at) return false;
    if (end == text.size()) return true;
    if (text[end] == '/') {
        std::size_t tail = skip_digits(text, end + 1);
        return tail > end + 1 && tail == text.size();
    }
    std::size_t pos = end;
    while (std::size_t n = space_length(text, pos)) pos += n;
    // Something other than white space follows the digits, as in "12-1/2"; only "12 1/2" with a
    // gap is a mixed number.
    if (pos == end) return false;
    return is_plain_fraction(std::string_view(text).substr(pos));
}

Texts split_tech_pack_pom_value_tokens(const Texts& tokens, int expected_count) {
    // The views point into `tokens`, which outlives them here; the values handed back are copies.
    Views views(tokens.begin(), tokens.end());
    ValueDivision division;
    Texts values;
    divide_value_tokens(views, expected_count, division, values);
    return values;
}

Texts parse_tech_pack_pom_numeric_row(std::string_view line, int expected_count) {
    Texts values;
    PomTextReader reader;
    // A refused line can leave a joined value in `values`, so an empty list is returned instead.
    if (!reader.numeric_row(line, expected_count, values)) return {};
    return values;
}

bool looks_like_tech_pack_pom_row_start(std::string_view line) {
    std::string_view text = trim_view(line);
    if (text.empty()) return false;
    static constexpr std::string_view PLAIN[] = {"Style No:", "Style Name:", "Points of Measure", "Brand:",
                                                 "Grading Method/"};
    static constexpr std::string_view WORDS[] = {"Request No", "Designer", "Model Name", "Grading Model",
                                                 "UM",         "POM",      "QA P/S POM Description", "Code"};
    // Every test must pass: the cheap ones go first (most lines are size lines without a letter).
    std::size_t at = 0;
    while (at < text.size() && is_upper_or_digit(text[at])) ++at;
    // The line must open with a code of capitals and digits, with at most one hyphenated part, and
    // white space after it. "B-10 Chest" passes; "Chest width" stops at the "h" and "A-B-1 Hem" at
    // the second hyphen.
    if (at == 0) return false;
    if (at < text.size() && text[at] == '-') {
        std::size_t start = ++at;
        while (at < text.size() && is_upper_or_digit(text[at])) ++at;
        if (at == start) return false;
    }
    if (space_length(text, at) == 0 || !has_letter(text)) return false;
    // Page headings in capitals have the form of a row: "STYLE NO: 12" reads as code STYLE with
    // text after it. Matching without regard to case keeps them out.
    for (auto prefix : PLAIN)
        if (starts_with_heading(text, prefix, false)) return false;
    for (auto prefix : WORDS)
        if (starts_with_heading(text, prefix, true)) return false;
    // "INCREMENTAL / IN XS S" would pass as a row with code INCREMENTAL, so this heading is ruled
    // out as well.
    return !is_incremental_heading(text);
}

std::optional<PomRowHeader> parse_tech_pack_pom_row_header(std::string_view line) {
    return PomTextReader().header(line);
}

Texts pom_model_size_headers(const Json& model) {
    if (!model.is_object() || !model.contains("size_headers")) return {};
    return trimmed_texts(model["size_headers"], true);
}

namespace {

// Works on a JSON array and on a vector of records alike. One bad row condemns the whole list,
// while an empty list gives false, so the caller must test for emptiness itself.
template <class Rows>
bool rows_need_reparse(const Json& model, const Rows& rows) {
    const std::size_t header_count = pom_model_size_headers(model).size();
    for (const auto& row : rows) {
        if (!row.is_object()) return true;
        std::string code = field_text(row, "code");
        std::string description = field_text(row, "description");
        if (code.empty() || description.empty()) return true;
        // Code "0" with a description like "12 1/2" is a line of numbers stored as if it were a
        // row.
        if (code == "0" && is_probably_tech_pack_pom_measurement(description)) return true;
        Texts sizes = trimmed_texts(member_list(row, "size_values"), false);
        Texts ps = trimmed_texts(member_list(row, "ps_values"), false);
        // A row without values is accepted, and without headers there is no count to hold it
        // against; otherwise 5 values under 6 headers mean a new parse.
        if (header_count > 0 && !sizes.empty() && sizes.size() != header_count) return true;
        if (header_count > 0 && !ps.empty() && ps.size() != header_count) return true;
        // Two capitals side by side, as in "14 POM", show that other text got among the size
        // values.
        for (const auto& value : sizes)
            if (has_two_capitals_in_a_row(value)) return true;
    }
    return false;
}

}  // namespace

bool tech_pack_pom_rows_need_reparse(const Json& model, const Json& rows) {
    return rows.is_array() && rows_need_reparse(model, rows);
}

PomRows PomRows::in_model(const Json& table_rows) {
    PomRows rows;
    // Only the address is kept, and `table_rows` must be an array, since get_ref throws for
    // another type.
    rows.in_model_ = &table_rows.get_ref<const Json::array_t&>();
    return rows;
}

// Compares the rows themselves, so a list held here equals one read from a model when their
// contents match.
bool operator==(const PomRows& a, const PomRows& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

PomRows extract_tech_pack_pom_rows(Json& model) {
    if (!model.is_object()) return {};
    std::vector<Record> stored;
    if (auto it = model.find("table_rows"); it != model.end() && it->is_array()) {
        for (const auto& row : *it) {
            // Left out before the trust test, so such an entry does not force a new parse here,
            // whereas tech_pack_pom_rows_need_reparse answers true for it.
            if (!row.is_object()) continue;
            stored.push_back(make_row({field_text(row, "code"), field_text(row, "description"),
                                       field_text(row, "tol_minus"), field_text(row, "tol_plus")},
                                      texts_json(trimmed_texts(member_list(row, "size_values"), false)),
                                      texts_json(trimmed_texts(member_list(row, "ps_values"), false))));
        }
    }
    // The test runs on the normalised copies, and on this path the model is left unchanged.
    if (!stored.empty() && !rows_need_reparse(model, stored)) return PomRows(std::move(stored));

    // The raw text's blocks, trimmed, as views; a block that is no text is read from a copy.
    std::vector<std::string_view> blocks;
    std::vector<std::string> copies;
    if (auto it = model.find("raw_text"); it != model.end() && it->is_array()) {
        // Room for every item up front: if `copies` had to grow, its strings would move and the
        // views already in `blocks` could be left pointing at freed text.
        copies.reserve(it->size());
        for (const auto& item : *it) {
            std::string_view text;
            if (item.is_string()) {
                text = trim_view(item.get_ref<const std::string&>());
            } else {
                copies.push_back(trim(json_text(item)));
                text = copies.back();
            }
            if (!text.empty()) blocks.push_back(text);
        }
    }
    if (blocks.empty() && !stored.empty()) return PomRows(std::move(stored));
    Texts headers = pom_model_size_headers(model);
    // Headers stored in the model take precedence. Otherwise the first block that names sizes sets
    // them for all blocks, since rows_of_block needs the count before it can divide a line.
    if (headers.empty()) {
        for (std::string_view block : blocks) {
            headers = size_headers_from_raw(block);
            if (!headers.empty()) break;
        }
    }
    std::vector<Record> rows;
    PomTextReader reader;
    for (std::string_view block : blocks) reader.rows_of_block(block, static_cast<int>(headers.size()), rows);
    // The views point into the raw text: nothing is written into the model before here.
    blocks.clear();
    // Written even when no rows are found below. It also comes before `stored_rows` is taken, as
    // adding a key to an object that keeps its members in a vector can move them and break such a
    // reference.
    if (!headers.empty()) model["size_headers"] = texts_json(std::move(headers));
    // Nothing could be parsed: the caller gets no rows, and the model's `table_rows` stays as it
    // was.
    if (rows.empty()) return {};
    // Into the list already there, when there is one: rows handed out by an
    // earlier call then see the new rows instead of freed ones.
    Json& stored_rows = model["table_rows"];
    if (stored_rows.is_array()) stored_rows.get_ref<Json::array_t&>() = std::move(rows);
    else stored_rows = Json(std::move(rows));
    // The result borrows the model's list, so the caller must keep the model alive for as long as
    // it reads the rows.
    return PomRows::in_model(stored_rows);
}

}  // namespace moravel::domain::techpack
