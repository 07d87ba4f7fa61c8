/*
 * Reads a purchase order PDF of a fixed layout into one flat record. The first table of each of
 * the first three pages is addressed by row and column, while running text is searched by small
 * scanners that return a length, with 0 for no match. The page readers each return their own keys,
 * which are merged in page order; items and totals are then read again over page three and all
 * later pages and replace the first result where something was found. Page texts are cached for
 * the whole run. Pages count from 1 in messages and table lookups, from 0 in calls to the
 * document.
 */
#include "readers/po_parser.h"

#include "core/text.h"
#include "docs/pdf/pdf_document.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>

// The texts are matched by small hand-written scanners rather than
// std::regex, whose recursion can exhaust the stack on long hostile texts.

namespace moravel::readers {

using docs::pdf::PdfCell;
using docs::pdf::PdfDocument;
using docs::pdf::PdfTable;
using docs::pdf::PdfWord;

namespace {

constexpr double POSITION_SLACK = 1e-3;  // MuPDF computes positions in single precision

// These tests cover ASCII alone. They do not depend on the locale, and they accept the negative
// char values that bytes of UTF-8 text may have, for which the standard functions are undefined.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

// An empty text is not a number, so rows with a blank first cell never pass as line items.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

std::string strip(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

// Compares at `pos` only and ignores the case of ASCII letters. A word that would run past the end
// is no match.
bool equals_ci(std::string_view text, size_t pos, std::string_view word) {
    if (pos + word.size() > text.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        char a = text[pos + i], b = word[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Counting stops at `max` even when more digits follow, so a caller that needs an exact length
// must also look at the next character, as date_at does with the slash.
size_t digit_run(std::string_view text, size_t pos, size_t max = std::string_view::npos) {
    size_t n = 0;
    while (pos + n < text.size() && n < max && is_digit(text[pos + n])) ++n;
    return n;
}

size_t space_run(std::string_view text, size_t pos) {
    size_t n = 0;
    while (pos + n < text.size() && is_space(text[pos + n])) ++n;
    return n;
}

// Length of a date (1-2 digits "/" 1-2 digits "/" 4 digits) starting at pos, or 0.
size_t date_at(std::string_view text, size_t pos) {
    // "12/5/2024" gives 9. Only the shape is tested, not whether the month and day exist.
    size_t p = pos;
    for (int part = 0; part < 2; ++part) {
        size_t n = digit_run(text, p, 2);
        if (n == 0 || p + n >= text.size() || text[p + n] != '/') return 0;
        p += n + 1;
    }
    if (digit_run(text, p, 4) != 4) return 0;
    return p + 4 - pos;
}

// Length of a time (1-2 digits ":" 2 digits, then ":" 2 digits when `seconds`) at pos, or 0.
size_t time_at(std::string_view text, size_t pos, bool seconds) {
    size_t n = digit_run(text, pos, 2);
    if (n == 0 || pos + n >= text.size() || text[pos + n] != ':') return 0;
    size_t p = pos + n + 1;
    if (digit_run(text, p, 2) != 2) return 0;
    p += 2;
    // Seconds are taken when present but not demanded: with `seconds` set, "14:05:09" gives 8 and
    // "14:05" gives 5. The bounds test makes sure that two characters follow the colon.
    if (seconds && p + 2 < text.size() && text[p] == ':' && digit_run(text, p + 1, 2) == 2) p += 3;
    return p - pos;
}

using ValueAt = std::function<size_t(std::string_view, size_t)>;

// Returns the leftmost match. As a length of 0 means no match, a value returned here is never
// empty.
std::optional<std::string> search(std::string_view text, const ValueAt& value_at) {
    for (size_t i = 0; i < text.size(); ++i)
        if (size_t n = value_at(text, i)) return std::string(text.substr(i, n));
    return std::nullopt;
}

// Words (letter case ignored, any white space or none between them), then one
// or more colons or white space, then the value.
std::optional<std::string> labelled_value(std::string_view text, std::initializer_list<std::string_view> words,
                                          const ValueAt& value_at) {
    for (size_t i = 0; i < text.size(); ++i) {
        size_t p = i;
        bool ok = true;
        bool first = true;
        for (std::string_view word : words) {
            // The words may touch, so "PO Date:", "PODATE:" and a label broken over two lines all
            // match {"PO", "Date"}.
            if (!first) p += space_run(text, p);
            first = false;
            if (!equals_ci(text, p, word)) {
                ok = false;
                break;
            }
            p += word.size();
        }
        if (!ok) continue;
        size_t sep = 0;
        while (p + sep < text.size() && (text[p + sep] == ':' || is_space(text[p + sep]))) ++sep;
        // At least one colon or blank must part label and value. If this or the value fails, the
        // search goes on from the next character, so an earlier label without a value does no
        // harm.
        if (sep == 0) continue;
        if (size_t n = value_at(text, p + sep)) return std::string(text.substr(p + sep, n));
    }
    return std::nullopt;
}

// The first e-mail address in the text, or "".
std::string first_email(std::string_view text) {
    auto local_char = [](char c) { return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; };
    auto domain_char = [](char c) { return is_alnum(c) || c == '.' || c == '-'; };
    // Works outwards from each "@", to the left over the local part and to the right over the
    // domain, and moves to the next "@" when either side does not fit.
    for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        size_t start = at;
        while (start > 0 && local_char(text[start - 1])) --start;
        if (start == at) continue;
        size_t end = at + 1;
        while (end < text.size() && domain_char(text[end])) ++end;
        // The domain ends with "." and two or more letters: the last such dot wins.
        for (size_t dot = end; dot-- > at + 2;) {
            // With the domain text "mail.example.com." the last dot has no letters after it and is
            // passed over, so the address ends with "com". The loop's lower bound keeps at least
            // one character between "@" and the dot.
            if (text[dot] != '.') continue;
            size_t letters = 0;
            while (dot + 1 + letters < text.size() && is_alpha(text[dot + 1 + letters])) ++letters;
            if (letters >= 2) return std::string(text.substr(start, dot + 1 + letters - start));
        }
    }
    return {};
}

// Blank lines inside the text are kept, but a final line break adds none, and an empty text gives
// an empty list. Callers test for that to detect a missing block.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            lines.emplace_back(text.substr(start, i - start));
            // A carriage return with its line feed is one break, not two.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

// A cell the table reader left without a value reads as "", the same as a blank one.
std::string cell_text(const PdfCell& cell) { return cell ? clean_text(*cell) : std::string(); }

// clean_text has already removed the blanks around line breaks, so "Navy \n Blue" becomes "Navy
// Blue" with a single blank.
std::string one_line(std::string_view text) {
    std::string out = clean_text(text);
    std::replace(out.begin(), out.end(), '\n', ' ');
    return out;
}

// The label is removed only from the very start and only in this exact case. A cell without it is
// returned whole, so its content is not lost.
std::string block_value(const PdfCell& cell, std::string_view label) {
    std::string text = cell_text(cell);
    if (text.compare(0, label.size(), label) == 0) return strip(std::string_view(text).substr(label.size()));
    return text;
}

// The first run of non-blank characters after the label and optional white space.
std::string value_after(std::string_view text, std::string_view label) {
    // The white space skipped includes line breaks, so a value on the line under its label is
    // found. A label at the very end of the text has no value and gives "".
    for (size_t at = text.find(label); at != std::string_view::npos; at = text.find(label, at + 1)) {
        size_t p = at + label.size();
        p += space_run(text, p);
        size_t end = p;
        while (end < text.size() && !is_space(text[end])) ++end;
        if (end > p) return std::string(text.substr(p, end - p));
    }
    return {};
}

// The digits after the label and optional white space, from the first place where they stand.
std::string digits_after(std::string_view text, std::string_view label) {
    // A place where the label is followed by something else is passed over. The digits stay text,
    // which keeps leading zeros.
    for (size_t at = text.find(label); at != std::string_view::npos; at = text.find(label, at + 1)) {
        size_t p = at + label.size();
        p += space_run(text, p);
        if (size_t n = digit_run(text, p)) return std::string(text.substr(p, n));
    }
    return {};
}

std::string remove_all(std::string text, std::string_view what) {
    // A buyer block without an e-mail address passes "" here and must come back unchanged.
    if (what.empty()) return text;
    return replace_all(std::move(text), what, "");
}

// The page number is the printed one, counted from 1.
std::string fail_text(int page, const std::string& rest) { return "Trang " + std::to_string(page) + ": " + rest; }

// Cell (row, column) of a page's first table, counted from 1.
const PdfCell& table_cell(const PdfTable& table, int page, int row, int column, const std::string& field) {
    // Testing for less than 1 comes first because a zero or negative row would turn into a huge
    // unsigned number in the cast. The field name serves only the message.
    if (row < 1 || static_cast<size_t>(row) > table.rows.size())
        throw POParseError(fail_text(page, "thieu dong " + std::to_string(row) + " trong bang khi doc truong '" +
                                               field + "'."));
    const auto& cells = table.rows[static_cast<size_t>(row - 1)];
    if (column < 1 || static_cast<size_t>(column) > cells.size())
        throw POParseError(fail_text(page, "thieu cot " + std::to_string(column) + " trong dong " +
                                               std::to_string(row) + " khi doc truong '" + field + "'."));
    // The reference leads into the table, so it must not outlive it.
    return cells[static_cast<size_t>(column - 1)];
}

// Splits at the first colon, so a value may hold further colons. Lines without a colon are
// dropped, and when a label repeats, the last line wins.
std::map<std::string, std::string> label_block(const PdfCell& cell) {
    std::map<std::string, std::string> values;
    for (const auto& line : split_lines(cell_text(cell))) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        values[clean_text(std::string_view(line).substr(0, colon))] = clean_text(std::string_view(line).substr(colon + 1));
    }
    return values;
}

// A label that is not on the page gives "", so optional fields need no test of their own.
std::string lookup(const std::map<std::string, std::string>& values, const std::string& label) {
    auto it = values.find(label);
    return it == values.end() ? std::string() : it->second;
}

// ---------------------------------------------------------------- document

// Page texts read once per document.
class Pages {
public:
    // Keeps a reference, so the document must outlive this object and stay open until the last
    // page is read.
    explicit Pages(const PdfDocument& doc) : doc_(doc), texts_(static_cast<size_t>(doc.page_count())) {}
    int count() const { return static_cast<int>(texts_.size()); }
    const std::string& text(int page) const {
        // `page` counts from 0 and is not checked. The const method fills the cache, so threads
        // must not share one object without a lock.
        auto& slot = texts_[static_cast<size_t>(page)];
        if (!slot) slot = doc_.page_text(page);
        return *slot;
    }
    const PdfDocument& doc() const { return doc_; }

private:
    const PdfDocument& doc_;
    // An unset slot means not yet read, which an empty text could not tell apart from a blank
    // page. The vector never changes its size, so references returned by text() stay valid as long
    // as the object.
    mutable std::vector<std::optional<std::string>> texts_;
};

std::string find_code(const Pages& pages) {
    static constexpr std::string_view PREFIX = "RazudoViruvizaRE-";
    for (int page = 0; page < pages.count(); ++page) {
        std::string_view text = pages.text(page);
        for (size_t at = text.find(PREFIX); at != std::string_view::npos; at = text.find(PREFIX, at + 1)) {
            size_t end = at + PREFIX.size();
            while (end < text.size() && (is_alnum(text[end]) || text[end] == '-')) ++end;
            // The prefix alone does not count: at least one letter, digit or hyphen must follow.
            // The first such code in page order is returned, prefix included.
            if (end > at + PREFIX.size()) return std::string(text.substr(at, end - at));
        }
    }
    return {};
}

// Date and time are found independently, so either may be missing. `source` names one place only,
// even when the two came from different ones.
struct DateTime {
    std::optional<std::string> date;
    std::optional<std::string> time;
    std::string source;
};

// Month/day/year and hh:mm:ss from fourteen digits YYYYMMDDhhmmss.
void fill_from_digits(DateTime& dt, std::string_view d) {
    // Going through a number drops the leading zero: "20240305143000" gives the date "3/5/2024"
    // and the time "14:30:00". The caller must pass fourteen digits, and a part that is already
    // set is left alone.
    auto number = [](std::string_view two) { return std::to_string(std::stoi(std::string(two))); };
    if (!dt.date) dt.date = number(d.substr(4, 2)) + "/" + number(d.substr(6, 2)) + "/" + std::string(d.substr(0, 4));
    if (!dt.time)
        dt.time = std::string(d.substr(8, 2)) + ":" + std::string(d.substr(10, 2)) + ":" + std::string(d.substr(12, 2));
}

// PDF dates have the form "D:20240305143000+07'00'". All fourteen digits are needed, so a stamp
// without its time is refused, and the offset behind them is not applied.
std::optional<std::string> creation_digits(const std::string& raw) {
    std::string text = clean_text(raw);
    for (size_t at = text.find("D:"); at != std::string::npos; at = text.find("D:", at + 1))
        if (digit_run(text, at + 2, 14) == 14) return text.substr(at + 2, 14);
    return std::nullopt;
}

// "-DT" MMDDYYYY "-" hhmmss at the end of the name, optionally followed by "." and letters or digits.
std::optional<std::string> file_name_digits(const std::string& pdf_path) {
    std::string name = std::filesystem::path(pdf_path).filename().string();
    // The stems are views into `name`, which therefore must stay alive and unchanged until the
    // function returns. The name is tried whole first, then without its ending.
    std::vector<std::string_view> stems{name};
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot + 1 < name.size() &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(), is_alnum))
        stems.push_back(std::string_view(name).substr(0, dot));
    for (std::string_view stem : stems) {
        // Eighteen is the length of the whole tail: a hyphen, two letters, eight digits, a hyphen
        // and six digits.
        if (stem.size() < 18) continue;
        std::string_view tail = stem.substr(stem.size() - 18);
        // At least eight digits from position 3 and a hyphen at position 11 together mean exactly
        // eight.
        if (tail[0] != '-' || !equals_ci(tail, 1, "dt") || digit_run(tail, 3) < 8 || tail[11] != '-' ||
            digit_run(tail, 12) != 6)
            continue;
        std::string_view d = tail.substr(3, 8), t = tail.substr(12, 6);
        // Puts the year first so that fill_from_digits can serve both sources:
        // "-DT03052024-143000" becomes "20240305143000".
        return std::string(d.substr(4, 4)) + std::string(d.substr(0, 2)) + std::string(d.substr(2, 2)) +
               std::string(t);
    }
    return std::nullopt;
}

// Tries the page texts, then the document's creation date, then the file name. Each later source
// fills only what is still missing, and the last one used gives its name to `source`.
DateTime date_time_fallbacks(const Pages& pages, const std::string& pdf_path) {
    DateTime dt;
    const ValueAt date = [](std::string_view t, size_t p) { return date_at(t, p); };
    const ValueAt time = [](std::string_view t, size_t p) { return time_at(t, p, true); };
    // Date and time may come from different pages; the loop ends as soon as both are known, so
    // later pages need not be read.
    for (int page = 0; page < pages.count() && !(dt.date && dt.time); ++page) {
        const std::string& text = pages.text(page);
        if (!dt.date) {
            dt.date = labelled_value(text, {"PO", "Date"}, date);
            if (!dt.date) dt.date = labelled_value(text, {"Purchase", "Order", "Date"}, date);
        }
        if (!dt.time) {
            // The longer label goes first, so that some other time earlier on the page is not
            // preferred to the order's own.
            dt.time = labelled_value(text, {"PO", "Time"}, time);
            if (!dt.time) dt.time = labelled_value(text, {"Time"}, time);
        }
    }
    if (dt.date && dt.time) {
        dt.source = "page_text";
        return dt;
    }
    const bool text_gave_one = dt.date || dt.time;
    if (auto digits = creation_digits(pages.doc().creation_date())) {
        fill_from_digits(dt, *digits);
        dt.source = "pdf_metadata";
        return dt;
    }
    if (auto digits = file_name_digits(pdf_path)) {
        fill_from_digits(dt, *digits);
        dt.source = "filename";
        return dt;
    }
    // Neither digit source helped, so one part at least is still unset; the source is named only
    // if the text gave the other.
    dt.source = text_gave_one ? "page_text" : "";
    return dt;
}

// Takes the page counted from 1 and subtracts one for the document. The reference leads into the
// document's tables, so it must not be used after the document is closed.
const PdfTable& first_table(const PdfDocument& doc, int page, const char* section) {
    const auto& tables = doc.tables(page - 1);
    if (tables.empty())
        throw POParseError(fail_text(page, std::string("khong tim thay bang du lieu cho ") + section + "."));
    return tables.front();
}

Record read_page_one(const PdfTable& table, const Pages& pages, const std::string& pdf_path) {
    std::string stamp;
    // A missing stamp cell is no error, because the date and time have fallbacks. The vendor and
    // buyer cells below have none and go through table_cell, which throws.
    if (table.rows.size() >= 2 && !table.rows[1].empty()) stamp = cell_text(table.rows[1][0]);
    DateTime found;
    found.date = search(stamp, [](std::string_view t, size_t p) { return date_at(t, p); });
    // Seconds are not taken from the cell, so "3/5/2024 14:30:22" gives "14:30", whereas the
    // fallbacks keep them.
    found.time = search(stamp, [](std::string_view t, size_t p) { return time_at(t, p, false); });
    const bool from_cell = found.date || found.time;
    if (from_cell) found.source = "page_one_table";

    std::string to_block = block_value(table_cell(table, 1, 3, 1, "Vendor block"), "To:");
    std::string from_block = block_value(table_cell(table, 1, 3, 2, "Buyer block"), "From:");
    std::vector<std::string> to_lines;
    for (const auto& line : split_lines(to_block))
        if (std::string s = strip(line); !s.empty()) to_lines.push_back(s);
    if (to_lines.empty()) throw POParseError("Trang 1: khong doc duoc thong tin vendor trong khung 'To'.");
    // The address is looked for only in the last of several lines; a single line counts as having
    // none.
    std::string vendor_email = to_lines.size() >= 2 ? first_email(to_lines.back()) : "";
    std::string buyer_email = first_email(from_block);
    // The name is whatever remains of the block once the address is taken out, and it may run over
    // several lines.
    std::string buyer_name = strip(remove_all(from_block, buyer_email));

    // The fallbacks may read every page's text, so they run only when the cell left a gap.
    if (!found.date || !found.time) {
        DateTime fallback = date_time_fallbacks(pages, pdf_path);
        if (!found.date) found.date = fallback.date;
        if (!found.time) found.time = fallback.time;
        // When the cell gave one of the two parts it stays the named source, even though a
        // fallback supplied the other.
        if (!from_cell && !fallback.source.empty()) found.source = fallback.source;
    }
    Record out;
    out["po_date"] = found.date.value_or("-");
    out["po_time"] = found.time.value_or("-");
    out["_po_datetime_source"] = found.source;
    out["vendor_email"] = vendor_email;
    out["buyer_name"] = buyer_name;
    out["buyer_email"] = buyer_email;
    return out;
}

// The layout is fixed, so each field has its row and column, and a table that is too small fails
// with the name of the field being read. Only the order number and a filled vendor cell are
// required; the other cells may be blank.
Record read_page_two(const PdfTable& table) {
    Record out;
    std::string shipping = block_value(table_cell(table, 2, 1, 4, "Shipping Address"), "Shipping Address:");
    std::string mailing = block_value(table_cell(table, 2, 1, 7, "Mailing Address"), "Mailing Address:");

    std::string numbers = cell_text(table_cell(table, 2, 6, 1, "Dept/Order Number block"));
    std::string dept = value_after(numbers, "DEPT. NUMBER:");
    std::string po_number = remove_all(value_after(numbers, "ORDER NUMBER:"), " ");
    if (po_number.empty()) throw POParseError("Trang 2: khong doc duoc truong 'PO number'.");

    std::vector<std::string> vendor = split_lines(cell_text(table_cell(table, 2, 7, 1, "Vendor")));
    if (vendor.empty()) throw POParseError("Trang 2: khong doc duoc thong tin vendor.");
    std::string attention;
    // With the lines "Vendor: ATTN: Sales", "Mill A" and "12 Mill Road", the attention is "Sales",
    // the name "Mill A" and the address "12 Mill Road".
    if (vendor.front().compare(0, 7, "Vendor:") == 0) {
        const std::string& first = vendor.front();
        size_t attn = first.find("ATTN:");
        attention = clean_text(attn == std::string::npos ? std::string_view(first)
                                                         : std::string_view(first).substr(attn + 5));
        // `first` refers to this line, so the attention has to be copied out before the line is
        // erased.
        vendor.erase(vendor.begin());
    }
    std::string vendor_name = vendor.empty() ? "" : vendor.front();
    // With fewer than two lines the range must start at end(), since stepping past the end of an
    // empty list is not allowed.
    std::vector<std::string> address(vendor.size() > 1 ? vendor.begin() + 1 : vendor.end(), vendor.end());

    std::string special =
        block_value(table_cell(table, 2, 7, 5, "Special Instructions"), "Special Instructions:");
    // The labels asked for below must match the page's text exactly, without the colon:
    // label_block stores them cleaned, but with their case and signs.
    auto middle = label_block(table_cell(table, 2, 9, 3, "Middle values"));
    auto right = label_block(table_cell(table, 2, 9, 6, "Right values"));
    std::string order_date = cell_text(table_cell(table, 2, 9, 2, "Order Date"));
    std::string ship_date = cell_text(table_cell(table, 2, 10, 2, "Ship Date"));
    std::string cancel_date = cell_text(table_cell(table, 2, 11, 2, "Cancel Date"));

    out["vendor_name"] = vendor_name;
    out["vendor_attention"] = attention;
    out["dept_number"] = dept;
    out["po_number"] = po_number;
    out["vendor_address"] = join(address, "\n");
    out["shipping_address"] = shipping;
    out["mailing_address"] = mailing;
    out["special_instructions"] = special;
    out["order_date"] = order_date;
    out["ship_date"] = ship_date;
    out["cancel_date"] = cancel_date;
    out["duns"] = lookup(middle, "DUNS");
    out["duvidu_code"] = lookup(middle, "Duvidu's");
    out["purchase_disc"] = lookup(middle, "Purchase Disc");
    out["post_dist"] = lookup(middle, "Post Dist%");
    out["co_op"] = lookup(middle, "CO-OP");
    out["fob_point"] = lookup(middle, "FOB Point");
    out["terms"] = lookup(right, "Terms");
    out["as_of"] = lookup(right, "As of");
    out["rtv"] = lookup(right, "RTV%");
    out["reference_number"] = lookup(right, "Reference#");
    out["new_store_disc"] = lookup(right, "New Store Disc");
    return out;
}

// ---------------------------------------------------------------- page 3

struct Band {
    double left_from, left_to, top_from, top_to;
    // Only the left and top edges of a word are tested, so a word that starts inside the band
    // counts even if it reaches beyond the right edge. Both limits are inclusive, with the slack
    // on top.
    bool holds(const PdfWord& w) const {
        return w.x0 >= left_from - POSITION_SLACK && w.x0 <= left_to + POSITION_SLACK &&
               w.top >= top_from - POSITION_SLACK && w.top <= top_to + POSITION_SLACK;
    }
};

constexpr Band SHIP_TO_BAND{20, 220, 10, 80};
constexpr Band MARK_FOR_BAND{316, 520, 10, 30};
// This band begins where the previous one ends, and as limits are inclusive, a word exactly at 30
// belongs to both.
constexpr Band STORE_BAND{316, 420, 30, 60};

// Expects the words in reading order; out of order, one printed line would break into several.
std::vector<std::string> extract_lines_from_words(const std::vector<PdfWord>& words, const Band& band) {
    std::vector<std::vector<std::string>> lines;
    double line_top = 0;
    for (const auto& w : words) {
        if (!band.holds(w)) continue;
        // Each word is measured against the first word of its line, not the one before, so a
        // slanting row cannot drift on: with tops 10, 13 and 15 the third word starts a new line,
        // being 5 away from 10.
        if (lines.empty() || std::abs(w.top - line_top) > 4 + POSITION_SLACK) {
            lines.emplace_back();
            line_top = w.top;
        }
        lines.back().push_back(w.text);
    }
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(strip(join(line, " ")));
    return out;
}

std::vector<std::string> band_lines_without(const std::vector<PdfWord>& words, const Band& band,
                                            std::string_view label) {
    std::vector<std::string> out;
    for (std::string line : extract_lines_from_words(words, band)) {
        // A line holding only the label becomes empty and is dropped, so the first line returned
        // is real content, such as the name in the ship-to block.
        if (line.compare(0, label.size(), label) == 0) line = strip(std::string_view(line).substr(label.size()));
        if (!line.empty()) out.push_back(line);
    }
    return out;
}

// Columns count from 1. The header must be written in lower case, as the page's labels are lowered
// before they are compared.
struct ItemField {
    const char* key;
    int column;
    const char* header;
};

// Default columns and header labels of the item table.
constexpr std::array<ItemField, 11> ITEM_COLUMNS{{
    {"sku", 1, "sku"},
    {"mfg_style", 2, "mfg style"},
    {"mfg_color", 4, "mfg color"},
    {"size_desc", 6, "size desc."},
    {"description", 7, "description"},
    {"cost_unit", 9, "cost/unit"},
    {"comp", 10, "comp"},
    {"retail", 11, "retail"},
    {"pack_qty", 14, "pack qty."},
    {"total_packs", 15, "total packs"},
    {"total_units", 17, "total units"},
}};

// Starts from the default columns and moves a field only when the fifth row carries exactly its
// header. A table with fewer rows, or with other headers, is read by the defaults.
std::map<std::string, int> column_map(const PdfTable& table) {
    std::map<std::string, int> columns;
    for (const auto& f : ITEM_COLUMNS) columns[f.key] = f.column;
    if (table.rows.size() < 5) return columns;
    const auto& header = table.rows[4];
    for (size_t i = 0; i < header.size(); ++i) {
        // Header cells may break over lines, so "Pack\nQty." has to become "pack qty." first. If a
        // header appears twice, the one further to the right wins.
        std::string label = to_lower_ascii(one_line(header[i].value_or("")));
        for (const auto& f : ITEM_COLUMNS)
            if (label == f.header) columns[f.key] = static_cast<int>(i) + 1;
    }
    return columns;
}

// "Blue shirt UPC: 0123" gives "Blue shirt" and "0123". Each "UPC:" is cut out of the description
// along with its digits, but only the first number found is returned.
std::pair<std::string, std::string> description_and_upc(std::string_view cell) {
    std::string text = clean_text(cell);
    std::string upc = digits_after(text, "UPC:");
    std::string rest;
    for (size_t i = 0; i < text.size();) {
        // Near the end compare takes just the characters that are left, so it cannot read beyond
        // the text.
        if (text.compare(i, 4, "UPC:") == 0) {
            i += 4;
            i += space_run(text, i);
            i += digit_run(text, i);
            continue;
        }
        rest += text[i++];
    }
    return {one_line(rest), upc};
}

// `numbers` holds cost, comparison price, retail price, pack quantity, total packs and total
// units, in this order. Both item readers have to fill it the same way, as all six are plain texts
// and a swap would go unnoticed.
PurchaseOrderLineItem make_item(const std::string& sku, const std::string& style, const std::string& color,
                                const std::string& size, const std::pair<std::string, std::string>& desc,
                                const std::array<std::string, 6>& numbers) {
    PurchaseOrderLineItem item;
    item["sku"] = sku;
    item["mfg_style"] = style;
    item["mfg_color"] = color;
    item["size_desc"] = size;
    item["description"] = desc.first;
    item["upc"] = desc.second;
    item["cost_unit"] = numbers[0];
    item["comp"] = numbers[1];
    item["retail"] = numbers[2];
    item["pack_qty"] = numbers[3];
    item["total_packs"] = numbers[4];
    item["total_units"] = numbers[5];
    return item;
}

std::vector<PurchaseOrderLineItem> read_item_table(const PdfTable& table, int page) {
    auto columns = column_map(table);
    std::vector<PurchaseOrderLineItem> items;
    for (size_t r = 3; r < table.rows.size(); ++r) {
        const auto& row = table.rows[r];
        std::string sku = row.empty() ? std::string() : cell_text(row[0]);
        // Header and summary rows fall out here because their first cell is not a plain number.
        // The SKU is taken from the first cell even if a header placed it elsewhere.
        if (!all_digits(sku)) continue;
        auto item_cell = [&](const char* key, const char* field) -> std::string {
            int column = columns.at(key);
            // A row shorter than the column map is an error, not a blank field, since its values
            // could not be told apart with certainty.
            if (column < 1 || static_cast<size_t>(column) > row.size())
                throw POParseError(fail_text(page, "thieu cot " + std::to_string(column) +
                                                       " trong line item cho truong '" + field + "'."));
            // The text is returned raw, and each caller cleans it in its own way: the colour is
            // put on one line, while the other plain fields may keep their line breaks.
            return row[static_cast<size_t>(column - 1)].value_or("");
        };
        auto desc = description_and_upc(item_cell("description", "Item Description"));
        std::string style = clean_text(item_cell("mfg_style", "Item Style"));
        std::string color = one_line(item_cell("mfg_color", "Item Color"));
        std::string size = clean_text(item_cell("size_desc", "Item Size"));
        std::array<std::string, 6> numbers{
            clean_text(item_cell("cost_unit", "Item Cost")),
            clean_text(item_cell("comp", "Item Comp")),
            clean_text(item_cell("retail", "Item Retail")),
            clean_text(item_cell("pack_qty", "Item Pack Qty")),
            clean_text(item_cell("total_packs", "Item Total Packs")),
            clean_text(item_cell("total_units", "Item Total Units")),
        };
        items.push_back(make_item(sku, style, color, size, desc, numbers));
    }
    // This check stands even though parse_purchase_order reads the items once more: a third page
    // without a single numbered row ends the parse.
    if (items.empty()) throw POParseError("Trang 3: khong doc duoc bat ky line item nao.");
    return items;
}

std::string store_number(const std::string& page_text, const std::vector<PdfWord>& words) {
    // The page's running text is tried first, and the word positions only when no digits follow
    // the label there.
    if (std::string digits = digits_after(page_text, "Store:"); !digits.empty()) return digits;
    std::string found;
    for (const auto& line : extract_lines_from_words(words, STORE_BAND)) {
        // A labelled line ends the search at once. Without one, the last line made up of digits
        // alone is taken, which may also leave the result empty.
        if (line.compare(0, 6, "Store:") == 0) return strip(remove_all(line, "Store:"));
        if (all_digits(line)) found = line;
    }
    return found;
}

// Combines three views of the same page: positioned words for the address blocks, running text for
// the store and totals, and the table for items and freight.
Record read_page_three(const PdfDocument& doc, const Pages& pages, const PdfTable& table) {
    const int page = 3;
    // extract_lines_from_words relies on this reading order.
    std::vector<PdfWord> words = doc.words(page - 1, 2, 2, docs::pdf::WordOrder::Reading);
    auto ship_to = band_lines_without(words, SHIP_TO_BAND, "Ship To:");
    auto mark_for = band_lines_without(words, MARK_FOR_BAND, "Mark For:");
    std::string store = store_number(pages.text(page - 1), words);
    auto items = read_item_table(table, page);
    std::string freight = cell_text(table_cell(table, page, 2, 13, "Freight Allowance"));
    // These are the totals of this page alone; parse_purchase_order later replaces them with what
    // it finds from here to the last page.
    Record totals = extract_summary_totals({pages.text(page - 1)});

    Record out;
    out["ship_to_name"] = ship_to.empty() ? "" : ship_to.front();
    out["ship_to_address"] =
        ship_to.size() > 1 ? join(std::vector<std::string>(ship_to.begin() + 1, ship_to.end()), "\n") : "";
    out["mark_for"] = join(mark_for, "\n");
    out["store_number"] = store;
    out["freight_allowance"] = freight;
    for (auto& [key, value] : totals.items()) out[key] = value;
    out["items"] = items;
    return out;
}

bool is_currency(std::string_view text) {
    // The shortest amount is "$0.00", five characters. "$1,234.50" passes and "$12.5" does not;
    // where the commas stand is not checked.
    if (text.size() < 5 || text[0] != '$') return false;
    size_t dot = text.size() - 3;
    if (text[dot] != '.' || !is_digit(text[dot + 1]) || !is_digit(text[dot + 2])) return false;
    if (dot < 2) return false;
    for (size_t i = 1; i < dot; ++i)
        if (!is_digit(text[i]) && text[i] != ',') return false;
    return true;
}

// The value of the last match of: label, then `shape` at the position after it.
std::string last_match(std::string_view text, std::string_view label,
                       const std::function<std::optional<std::string>(std::string_view, size_t)>& shape) {
    std::string last;
    // A later label whose value does not fit leaves the earlier result in place, so the last
    // usable value wins.
    for (size_t at = text.find(label); at != std::string_view::npos; at = text.find(label, at + 1))
        if (auto value = shape(text, at + label.size())) last = *value;
    return last;
}

}  // namespace

std::string clean_text(std::string_view text) {
    // The no-break space is two bytes in UTF-8 and must become a plain blank before the loop
    // below, which looks at single bytes.
    std::string spaced = replace_all(std::string(text), "\xC2\xA0", " ");
    std::string collapsed;
    collapsed.reserve(spaced.size());
    for (char c : spaced) {
        if (c == ' ' || c == '\t') {
            // Runs of blanks and tabs shrink to one blank, but line breaks stay, because callers
            // split the result into lines.
            if (collapsed.empty() || collapsed.back() != ' ') collapsed += ' ';
        } else {
            collapsed += c;
        }
    }
    std::string out;
    out.reserve(collapsed.size());
    for (size_t i = 0; i < collapsed.size(); ++i) {
        // No two blanks stand together any more, so looking one character to each side is enough:
        // "A \n B" becomes "A\nB".
        if (collapsed[i] == ' ' && ((i + 1 < collapsed.size() && collapsed[i + 1] == '\n') ||
                                    (i > 0 && collapsed[i - 1] == '\n')))
            continue;
        out += collapsed[i];
    }
    return strip(out);
}

// Reads items without fixed columns. Empty cells are dropped, and the rest is placed by its
// anchors: a number first, the first amount as the cost, and three numbers at the end. Rows that
// do not fit are skipped without an error, unlike in read_item_table.
std::vector<PurchaseOrderLineItem> parse_item_rows_from_tables(const std::vector<const PdfTable*>& tables) {
    std::vector<PurchaseOrderLineItem> items;
    for (const PdfTable* table : tables) {
        if (!table) continue;
        for (const auto& row : table->rows) {
            std::vector<std::string> kept;
            for (const auto& cell : row)
                if (std::string text = cell_text(cell); !text.empty()) kept.push_back(std::move(text));
            if (kept.size() < 10 || !all_digits(kept[0])) continue;
            std::vector<size_t> currency;
            for (size_t i = 0; i < kept.size(); ++i)
                if (is_currency(kept[i])) currency.push_back(i);
            // The five cells before the first amount are SKU, style, colour, size and description,
            // so an earlier amount means that one of them is missing.
            if (currency.size() < 3 || currency[0] < 5) continue;
            const size_t n = kept.size();
            // At least ten cells are left at this point, so the subtractions cannot wrap below
            // zero.
            if (!all_digits(kept[n - 1]) || !all_digits(kept[n - 2]) || !all_digits(kept[n - 3])) continue;
            const size_t c = currency[0];
            auto at = [&](size_t i) { return i < n ? kept[i] : std::string(); };
            // With the cells 1001, ST1, Navy, M, Shirt, $5.00, $9.00, $12.00, 6, 10, 60 the first
            // amount is at index 5: the cost is $5.00, the next two amounts follow it, and 6, 10
            // and 60 are packs of, total packs and total units.
            items.push_back(make_item(kept[0], kept[1], one_line(kept[2]), kept[3], description_and_upc(kept[4]),
                                      {kept[c], at(c + 1), at(c + 2), kept[n - 3], kept[n - 2], kept[n - 1]}));
        }
    }
    return items;
}

Record extract_summary_totals(const std::vector<std::string>& texts) {
    std::vector<std::string> present;
    for (const auto& t : texts)
        if (!t.empty()) present.push_back(t);
    // Empty texts are left out, and the rest is searched as one, so the last match over all pages
    // counts.
    const std::string text = join(present, "\n");
    auto digits_here = [](std::string_view t, size_t p) -> std::optional<std::string> {
        p += space_run(t, p);
        if (size_t n = digit_run(t, p)) return std::string(t.substr(p, n));
        return std::nullopt;
    };
    // The colon and the dollar sign are optional in the text, but the result always begins with
    // "$": "Total Cost: 1,234.50" gives "$1,234.50". An amount without a point and two decimals is
    // no match.
    auto amount_here = [](std::string_view t, size_t p) -> std::optional<std::string> {
        if (p < t.size() && t[p] == ':') ++p;
        p += space_run(t, p);
        if (p < t.size() && t[p] == '$') ++p;
        size_t start = p;
        while (p < t.size() && (is_digit(t[p]) || t[p] == ',')) ++p;
        if (p == start || p >= t.size() || t[p] != '.' || digit_run(t, p + 1, 2) != 2) return std::nullopt;
        return "$" + std::string(t.substr(start, p + 3 - start));
    };
    auto qty_here = [&](std::string_view t, size_t p) -> std::optional<std::string> {
        // A colon or a full stop must follow directly, so "Total Qty: 60" and "Total Qty. 60" both
        // give "60", while "Total Qty 60" does not match.
        if (p >= t.size() || (t[p] != ':' && t[p] != '.')) return std::nullopt;
        return digits_here(t, p + 1);
    };
    // All four keys are set each time, with "" for a total that was not found; callers rely on the
    // values being strings.
    Record out;
    out["total_packs_ordered"] = last_match(text, "Number Of Packs Ordered:", digits_here);
    out["total_units"] = last_match(text, "Units:", digits_here);
    out["total_cost"] = last_match(text, "Total Cost", amount_here);
    out["total_qty"] = last_match(text, "Total Qty", qty_here);
    return out;
}

std::string find_simple_domestic_pt(const PdfDocument& pdf) { return find_code(Pages(pdf)); }

std::string extract_simple_domestic_pt(const std::string& pdf_path) {
    PdfDocument doc(pdf_path);
    return find_simple_domestic_pt(doc);
}

PurchaseOrderRecord parse_purchase_order(const std::string& pdf_path) {
    PdfDocument doc(pdf_path);
    // Must come before the tables are fetched, as pages one to three are asked for without a
    // further check.
    if (doc.page_count() < 3) throw POParseError("PDF khong du 3 trang de phan tich theo mau nay.");
    Pages pages(doc);
    const std::string code = find_code(pages);

    // All three tables are fetched before any field is read, so a missing one is reported ahead of
    // errors in single cells.
    const PdfTable& page_one = first_table(doc, 1, "header PO");
    const PdfTable& page_two = first_table(doc, 2, "thong tin PO");
    const PdfTable& page_three = first_table(doc, 3, "line items");

    PurchaseOrderRecord record = read_page_one(page_one, pages, pdf_path);
    const Record two = read_page_two(page_two);
    // Keys of a later page overwrite equal ones from an earlier page.
    for (const auto& [key, value] : two.items()) record[key] = value;
    const Record three = read_page_three(doc, pages, page_three);
    for (const auto& [key, value] : three.items()) record[key] = value;

    std::vector<const PdfTable*> item_tables;
    std::vector<std::string> texts;
    // Index 2 is the third page, so orders whose items continue on further pages are covered. The
    // pointers lead into the document's tables and are used only before close().
    for (int page = 2; page < pages.count(); ++page) {
        const auto& tables = doc.tables(page);
        if (!tables.empty()) item_tables.push_back(&tables.front());
        texts.push_back(pages.text(page));
    }
    auto items = parse_item_rows_from_tables(item_tables);
    // The new list takes in page three again, so it replaces the earlier one; appending would
    // double those items. When nothing fits the stricter row shape, the items read by column
    // remain.
    if (!items.empty()) record["items"] = items;
    const Record totals = extract_summary_totals(texts);
    // An empty total must not wipe out a value that is already in the record.
    for (const auto& [key, value] : totals.items())
        if (!value.get<std::string>().empty()) record[key] = value;
    record["simple_domestic_pt"] = code.empty() ? "-" : code;
    record["source_pdf"] = pdf_path;
    // The record holds its own copies by now, so the tables and texts of the document are no
    // longer needed.
    doc.close();
    return record;
}

}  // namespace moravel::readers
