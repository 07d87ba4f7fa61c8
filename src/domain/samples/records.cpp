/*
 * Turns the loosely written text fields of sample records into lists, checklists, quantities,
 * dates and request numbers, and back into text for storage or display. Fields are mostly read
 * through record_field, split into trimmed lines and then interpreted, so a missing field behaves
 * like an empty one. The normalizing methods accept JSON values, JSON stored as text and plain
 * typed text, and the serializers write a form the normalizers can read again. Where a record has
 * several items, its fields belong together by line position, which is why some methods keep blank
 * lines and others drop them. The methods keep no state between calls.
 */
#include "domain/samples/records.h"

#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace moravel::domain::samples {

namespace {

// Strings pass through unchanged and untrimmed. Other kinds go through truthy_text, whose empty
// result this code takes to mean false.
std::string field_text(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return truthy_text(value);
}

// A record that is no object and a key that is missing both give empty text, so callers need no
// checks of their own.
std::string record_field(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it == record.end() ? std::string() : field_text(*it);
}

// Lines at "\n", "\r\n" and "\r", each trimmed.
std::vector<std::string> trimmed_lines(std::string_view text) {
    std::vector<std::string> lines;
    // Empty text gives no lines at all, while a single line break gives two empty ones. The item
    // rows below rely on this to tell a missing field from a blank first line.
    if (text.empty()) return lines;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(trim(text.substr(start)));
            break;
        }
        lines.push_back(trim(text.substr(start, end - start)));
        // Steps over "\r\n" as one break. In "a\r\nb" the break is found at 1 and the next line
        // starts at 3; a step of one would put an empty line between the two.
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return lines;
}

std::vector<std::string> non_blank_lines(std::string_view text) {
    std::vector<std::string> lines = trimmed_lines(text);
    std::erase_if(lines, [](const std::string& line) { return line.empty(); });
    return lines;
}

// The order of the keys is their priority. A value of nothing but spaces counts as empty and the
// next key is tried.
std::string first_non_empty(const Json& map, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        std::string text = trim(record_field(map, key));
        if (!text.empty()) return text;
    }
    return {};
}

std::optional<std::pair<std::string, std::string>> split_name_value(std::string_view line) {
    // The separator must follow at least one character of name.
    std::size_t at = line.find_first_of(":=", 1);
    // The first separator wins and later ones stay in the value: "A: 2=3" gives "A" and "2=3". A
    // line such as ":5" has no name before the separator, so it is not split.
    if (line.empty() || at == std::string_view::npos) return std::nullopt;
    return std::make_pair(trim(line.substr(0, at)), trim(line.substr(at + 1)));
}

// Bytes from 0x80 up are parts of multi-byte UTF-8 characters and count as letters. Without them
// "épc" would break up and yield the unit word "pc". The parameter is unsigned because isalnum is
// undefined for negative values.
bool is_word_byte(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// Reads `text` against a small strptime pattern (%Y four digits, %m and %d one
// or two, %b an English month abbreviation); the whole text must be used.
std::optional<CalendarDate> read_date_pattern(std::string_view text, std::string_view pattern) {
    static constexpr const char* MONTHS[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                             "jul", "aug", "sep", "oct", "nov", "dec"};
    // Hour, minute and second are read to check the text and then dropped, since the result is a
    // date alone.
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t at = 0;
    // Takes as many digits as it can up to max and fails below min. With a limit of two, "123"
    // reads as 12 and the 3 is left for the next part of the pattern, which then usually fails to
    // match.
    auto digits = [&](int min, int max, int& out) {
        int count = 0;
        out = 0;
        while (count < max && at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
            out = out * 10 + (text[at] - '0');
            ++at;
            ++count;
        }
        return count >= min;
    };
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] != '%') {
            if (at >= text.size() || text[at] != pattern[p]) return std::nullopt;
            ++at;
            continue;
        }
        // Moves past the percent sign to its letter, so a pattern must not end in a bare percent
        // sign.
        char spec = pattern[++p];
        bool ok = true;
        switch (spec) {
        case 'Y': ok = digits(4, 4, year); break;
        case 'm': ok = digits(1, 2, month); break;
        case 'd': ok = digits(1, 2, day); break;
        case 'H': ok = digits(1, 2, hour) && hour < 24; break;
        case 'M': ok = digits(1, 2, minute) && minute < 60; break;
        // Allows 60 and 61, as strptime does for leap seconds.
        case 'S': ok = digits(1, 2, second) && second < 62; break;
        case 'b': {
            // The length test comes first so that a short rest, such as "Au", is refused before it
            // is compared.
            if (at + 3 > text.size()) return std::nullopt;
            std::string word = to_lower_ascii(text.substr(at, 3));
            auto it = std::find(std::begin(MONTHS), std::end(MONTHS), word);
            if (it == std::end(MONTHS)) return std::nullopt;
            month = static_cast<int>(it - std::begin(MONTHS)) + 1;
            at += 3;
            break;
        }
        default: return std::nullopt;
        }
        if (!ok) return std::nullopt;
    }
    // Digits that fit the pattern can still name a day that does not exist, such as 30 February,
    // so the calendar check is needed as well.
    if (at != text.size() || !is_valid_date(year, month, day)) return std::nullopt;
    return CalendarDate{year, month, day};
}

std::string_view head(std::string_view text, std::size_t count) { return text.substr(0, std::min(count, text.size())); }

// Tries the strict forms with and without a time first, then eight bare digits, and last the part
// before the first space, which lets an unknown ending through as long as the date itself is
// sound.
std::optional<CalendarDate> read_iso(std::string_view text) {
    for (const char* pattern : {"%Y-%m-%d", "%Y-%m-%d %H:%M", "%Y-%m-%d %H:%M:%S"})
        if (auto date = read_date_pattern(text, pattern)) return date;
    // Basic form: 20260805
    if (text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // The digit test above keeps stoi from throwing, and at most four digits cannot overflow.
        int y = std::stoi(std::string(text.substr(0, 4))), m = std::stoi(std::string(text.substr(4, 2))),
            d = std::stoi(std::string(text.substr(6, 2)));
        if (is_valid_date(y, m, d)) return CalendarDate{y, m, d};
    }
    if (auto at = text.find_first_of(" "); at != std::string_view::npos) {
        // A fraction of a second or a zone behind the time.
        std::string_view date_part = text.substr(0, at);
        if (auto date = read_date_pattern(date_part, "%Y-%m-%d")) return date;
    }
    return std::nullopt;
}

}  // namespace

// Material rows come first and cover options after them. The keys of this list also decide which
// entries the normalized checklist holds.
std::vector<ChecklistRow> sample_checklist_rows() {
    std::vector<ChecklistRow> rows(SAMPLE_MATERIAL_CHECKLIST_ROWS.begin(), SAMPLE_MATERIAL_CHECKLIST_ROWS.end());
    rows.insert(rows.end(), SAMPLE_COVER_OPTION_ROWS.begin(), SAMPLE_COVER_OPTION_ROWS.end());
    return rows;
}

// ---- sewers

std::vector<SewerAssignment> normalize_sample_sewer_assignments(const Json& value, std::string_view sewer_pic) {
    // Accepts a list, a single object, or either of them as JSON text. The sewer_pic text is a
    // fallback, read when none of these gives a name.
    Json items = value;
    if (value.is_string()) {
        std::string text = trim(value.get<std::string>());
        // Parsing with exceptions switched off returns a discarded value for bad JSON, which is
        // then treated like no value at all.
        items = text.empty() ? Json() : Json::parse(text, nullptr, false);
        if (items.is_discarded()) items = Json();
    }
    // A single assignment is wrapped so that the loop below handles it as a list of one.
    if (items.is_object()) items = Json::array({items});
    std::vector<SewerAssignment> out;
    if (items.is_array()) {
        for (const auto& item : items) {
            SewerAssignment entry;
            if (item.is_object()) {
                entry.sewer = first_non_empty(item, {"sewer", "name", "sewer_pic"});
                entry.quantity = first_non_empty(item, {"quantity", "qty"});
            } else {
                // An entry that is no object is taken as a bare name without a quantity.
                entry.sewer = trim(field_text(item));
            }
            // An entry without a name is dropped even if it has a quantity.
            if (!entry.sewer.empty()) out.push_back(std::move(entry));
        }
    }
    // The two sources are not mixed: one named entry in the list is enough for sewer_pic to be
    // ignored. Otherwise the lines "A: 5" and "B" give A with quantity 5 and B with none.
    if (!out.empty()) return out;
    for (const auto& line : non_blank_lines(sewer_pic)) {
        if (auto parts = split_name_value(line)) {
            if (!parts->first.empty()) out.push_back({parts->first, parts->second});
        } else {
            out.push_back({line, ""});
        }
    }
    return out;
}

// Writes the JSON list that normalize_sample_sewer_assignments reads back. When no entry has a
// name the result is an empty string, not "[]".
std::string serialize_sample_sewer_assignments(const std::vector<SewerAssignment>& assignments) {
    Json list = Json::array();
    for (const auto& entry : assignments) {
        std::string sewer = trim(entry.sewer);
        if (sewer.empty()) continue;
        list.push_back(Json{{"sewer", sewer}, {"quantity", trim(entry.quantity)}});
    }
    return list.empty() ? std::string() : dump_json(list);
}

// One line per named sewer, such as "A: 5", or just "A" without a quantity. The fallback of
// normalize_sample_sewer_assignments splits the same form again.
std::string format_sample_sewer_pic(const std::vector<SewerAssignment>& assignments) {
    std::vector<std::string> lines;
    for (const auto& entry : assignments) {
        std::string name = trim(entry.sewer);
        if (name.empty()) continue;
        std::string quantity = trim(entry.quantity);
        lines.push_back(quantity.empty() ? name : name + ": " + quantity);
    }
    return join(lines, "\n");
}

// Takes the first line that is not blank and cuts off the quantity, so "A: 5" gives "A". A line
// without a separator is the name as it stands.
std::string sample_sewer_option_name(std::string_view text) {
    auto lines = non_blank_lines(text);
    if (lines.empty()) return {};
    const std::string& line = lines.front();
    if (auto parts = split_name_value(line); parts && !parts->first.empty()) return parts->first;
    return line;
}

// A sewer value holds one person per line, each perhaps with a quantity. Any other value is a
// single name, even if it contains line breaks. Blank names are removed in both cases.
std::vector<std::string> sample_pic_option_names(const Json& value, bool is_sewer_value) {
    std::vector<std::string> names;
    if (is_sewer_value) {
        for (const auto& line : non_blank_lines(field_text(value))) names.push_back(sample_sewer_option_name(line));
    } else {
        names.push_back(trim(field_text(value)));
    }
    std::erase(names, std::string());
    return names;
}

// Names are compared trimmed and with case folded, and the spelling that came first is kept. Each
// new name joins the list at once, so repeats within the same value are caught too.
void append_unique_sample_pic_option(std::vector<std::string>& names, const Json& value, bool is_sewer_value) {
    for (auto& name : sample_pic_option_names(value, is_sewer_value)) {
        const std::string folded = fold_case(name);
        bool present = std::any_of(names.begin(), names.end(),
                                   [&](const std::string& known) { return fold_case(trim(known)) == folded; });
        if (!present) names.push_back(std::move(name));
    }
}

// ---- material checklist

Record normalize_sample_material_checklist(const Json& value) {
    // The result has exactly one entry for each key of sample_checklist_rows, whatever came in:
    // missing keys are added as unchecked and unknown keys are dropped.
    Json source = value;
    if (value.is_string()) {
        std::string text = trim(value.get<std::string>());
        source = text.empty() ? Json() : Json::parse(text, nullptr, false);
    }
    // Bad JSON, empty text and values of another kind all end up here as an empty object, which
    // gives a checklist with nothing ticked.
    if (source.is_discarded() || !source.is_object()) source = Json::object();
    static const std::vector<std::string> CHECKED_WORDS = {"có", "1", "x", "y", "co", "yes", "true"};
    Record out = Record::object();
    for (const auto& row : sample_checklist_rows()) {
        auto it = source.find(row.key);
        Json entry = it == source.end() || it->is_null() ? Json::object() : *it;
        bool checked = false;
        std::string comment;
        if (entry.is_object()) {
            auto flag = entry.find("checked");
            // The flag need not be a boolean, since any value with a non-empty truthy_text counts
            // as ticked.
            checked = flag != entry.end() && !truthy_text(*flag).empty();
            comment = trim(record_field(entry, "comment"));
        } else {
            // An entry can also be a bare value. One of the words above means ticked, in upper or
            // lower case, so "X" ticks the row; other text, such as "late", leaves it unticked and
            // becomes the comment.
            std::string text = trim(field_text(entry));
            checked = std::find(CHECKED_WORDS.begin(), CHECKED_WORDS.end(), fold_case(text)) != CHECKED_WORDS.end();
            if (!checked) comment = text;
        }
        out[row.key] = Json{{"checked", checked}, {"comment", comment}};
    }
    return out;
}

// Normalizes first, so the stored text holds the full set of keys even if the caller passes a part
// of them.
std::string serialize_sample_material_checklist(const Json& checklist) {
    return dump_json(normalize_sample_material_checklist(checklist));
}

// A ticked row shows "V" or "V - late", an unticked one just its comment. An entry that is no
// object counts as unticked without a comment, so the checklist should be normalized first.
std::string format_sample_material_checklist_value(const Json& entry) {
    bool checked = false;
    std::string comment;
    if (entry.is_object()) {
        auto flag = entry.find("checked");
        checked = flag != entry.end() && !truthy_text(*flag).empty();
        comment = trim(record_field(entry, "comment"));
    }
    if (!checked) return comment;
    return comment.empty() ? "V" : "V - " + comment;
}

// ---- multi-line fields and item rows

std::vector<std::string> split_sample_multiline_field(const Json& value) { return non_blank_lines(field_text(value)); }

// For fields whose lines belong to an item by position, where dropping a blank line would move the
// later ones to the wrong item.
std::vector<std::string> split_sample_multiline_field_preserve_blanks(const Json& value) {
    return trimmed_lines(field_text(value));
}

// Builds one row per item by reading the n-th line of each field. The style in the argument takes
// precedence over the record's style_code, and that over its style.
std::vector<SampleItemRow> build_sample_item_rows_from_record(const Record& record, std::string_view default_style) {
    std::string fallback = normalize_style_text(default_style);
    if (fallback.empty()) fallback = normalize_style_text(record_field(record, "style_code"));
    if (fallback.empty()) fallback = normalize_style_text(record_field(record, "style"));

    std::vector<std::string> styles;
    for (const auto& line : split_sample_multiline_field_preserve_blanks(record_field(record, "sample_item_styles")))
        styles.push_back(normalize_style_text(line));
    // With a list of item styles the line positions carry meaning and blanks are kept: for styles
    // "A" and "B", a colour field with a blank first line and then "Red" gives Red to B. Without
    // the list blanks are dropped and Red goes to the first row.
    const bool has_item_styles = !styles.empty();
    auto lines_of = [&](const char* key) {
        Json value = record_field(record, key);
        return has_item_styles ? split_sample_multiline_field_preserve_blanks(value) : split_sample_multiline_field(value);
    };
    const auto colors = lines_of("color");
    const auto sizes = lines_of("size");
    const auto quantities = lines_of("quantity");
    const auto units = lines_of("quantity_unit");
    // The longest field sets the number of rows, and shorter ones are padded with empty text. The
    // minimum of 1 means that even an empty record gives a row.
    std::size_t count = std::max({styles.size(), colors.size(), sizes.size(), quantities.size(), units.size(),
                                  std::size_t{1}});
    auto at = [](const std::vector<std::string>& lines, std::size_t n) {
        return n < lines.size() ? lines[n] : std::string();
    };
    std::vector<SampleItemRow> rows;
    for (std::size_t n = 0; n < count; ++n) {
        SampleItemRow row;
        // A blank line among the item styles also falls back to the record's style.
        row.style = n < styles.size() && !styles[n].empty() ? styles[n] : fallback;
        // The quantity may carry its own unit, as in "5 set". A recognised unit on the matching
        // quantity_unit line wins over it, and a blank or unknown one leaves it in force.
        auto [quantity, unit] = parse_sample_quantity_and_unit(at(quantities, n));
        row.quantity = quantity;
        row.unit = n < units.size() ? normalize_sample_quantity_unit(units[n], unit) : unit;
        row.color = at(colors, n);
        row.size = at(sizes, n);
        rows.push_back(std::move(row));
    }
    if (!has_item_styles) {
        // Baby styles add rows just for records without an item style list, and a style that
        // already has a row is not repeated.
        for (const auto& baby : parse_sample_baby_styles(record_field(record, "baby_styles"))) {
            bool present = std::any_of(rows.begin(), rows.end(), [&](const SampleItemRow& r) { return r.style == baby; });
            if (!present) rows.push_back(SampleItemRow{baby, "", "", "", DEFAULT_SAMPLE_QUANTITY_UNIT});
        }
    }
    // Drops rows at the end that have no style, colour, size or quantity. The unit is not looked
    // at, because each row has one by default. The first row stays, and an empty row between
    // filled ones stays as well, so positions do not shift.
    while (rows.size() > 1) {
        const auto& last = rows.back();
        if (!trim(last.style).empty() || !trim(last.color).empty() || !trim(last.size).empty() ||
            !trim(last.quantity).empty())
            break;
        rows.pop_back();
    }
    return rows;
}

// ---- quantities and units

namespace {
std::optional<double> first_quantity_number(std::string_view text) {
    // Commas are taken as thousands separators, so "1,200 pcs" reads as 1200. The run is a view
    // into this copy, which must live until the number is parsed.
    std::string plain = replace_all(std::string(text), ",", "");
    auto [start, length] = first_decimal_run(plain);
    if (length == 0) return std::nullopt;
    std::string_view run = std::string_view(plain).substr(start, length);
    // A leading minus is dropped, so "-5" counts as 5, and a full stop behind the number, as in
    // "12.", does not belong to it.
    if (!run.empty() && run.front() == '-') run.remove_prefix(1);
    if (!run.empty() && run.back() == '.') run.remove_suffix(1);
    return parse_decimal(run);
}

// Callers pass whole values. Negative zero would print as "-0", so it is mapped to "0".
std::string whole_number_text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    std::string text = buffer;
    return text == "-0" ? "0" : text;
}

// Infinity equals its own floor, so the finite test is needed to keep it out.
bool is_whole(double value) { return std::isfinite(value) && std::floor(value) == value; }
}  // namespace

// Text without a number gives 0, just like a written 0. calculate_sample_quantity_total works on
// the optional instead because it has to tell the two apart.
double parse_sample_quantity_number(std::string_view text) { return first_quantity_number(text).value_or(0.0); }

// Entries without a number are skipped: "5 pcs" and "2.5" give "7.5", and "5" and "x" give "5". If
// no entry has a number the result is empty, not "0".
std::string calculate_sample_quantity_total(const std::vector<std::string>& quantities) {
    double total = 0;
    bool any = false;
    for (const auto& text : quantities) {
        if (auto number = first_quantity_number(text)) {
            total += *number;
            any = true;
        }
    }
    if (!any) return {};
    return is_whole(total) ? whole_number_text(total) : shortest_decimal_text(total);
}

// The result is "set" or "pcs" for any input. Spellings are matched by their beginning, so "Sets"
// gives "set" and "pieces" gives "pcs". Anything else takes the default, and a default other than
// "set" means "pcs".
std::string normalize_sample_quantity_unit(std::string_view unit, std::string_view default_unit) {
    std::string text = to_lower_text(trim(unit));
    if (text == "pcs" || text == "set") return text;
    if (text.starts_with("set")) return "set";
    if (text.starts_with("pc") || text.starts_with("piece")) return "pcs";
    std::string fallback = to_lower_text(trim(default_unit));
    return fallback == "set" ? "set" : "pcs";
}

// Cuts the first unit word out and returns the remaining text with the unit: "12 pcs" gives "12"
// and "pcs". Just whole words count, so "12pcs" is one word, stays as it is and gets the default
// unit.
std::pair<std::string, std::string> parse_sample_quantity_and_unit(std::string_view text, std::string_view default_unit) {
    const std::string fallback = normalize_sample_quantity_unit(default_unit, "pcs");
    std::string value = trim(text);
    if (value.empty()) return {"", fallback};
    static const std::vector<std::string> WORDS = {"pc", "pcs", "piece", "pieces", "set", "sets"};
    std::size_t at = 0;
    while (at < value.size()) {
        if (!is_word_byte(static_cast<unsigned char>(value[at]))) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < value.size() && is_word_byte(static_cast<unsigned char>(value[end]))) ++end;
        std::string word = to_lower_ascii(std::string_view(value).substr(at, end - at));
        if (std::find(WORDS.begin(), WORDS.end(), word) != WORDS.end()) {
            // Keeps the text on both sides of the unit, so a note behind it is not lost.
            std::string rest = value.substr(0, at) + value.substr(end);
            return {trim(rest), word.starts_with("set") ? "set" : "pcs"};
        }
        at = end;
    }
    return {value, fallback};
}

// Removes the unit from each line. Blank lines between quantities stay, so the lines still match
// the other fields, but blank lines at either end are trimmed away.
std::string format_sample_quantity_display(const Json& quantity) {
    std::vector<std::string> lines;
    for (const auto& line : trimmed_lines(field_text(quantity)))
        lines.push_back(parse_sample_quantity_and_unit(line).first);
    return trim(join(lines, "\n"));
}

// Rounds to two decimals and strips what carries no value: 2.5 goes from "2.50" to "2.5", and
// 2.004 from "2.00" over "2." to "2". A tiny negative value would be left as "-0", hence the last
// test.
std::string format_sample_quantity_total(double total) {
    if (is_whole(total)) return whole_number_text(total);
    std::string text = fixed_decimal_text(total, 2);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text == "-0" ? "0" : text;
}

// ---- baby styles

std::vector<std::string> parse_sample_baby_styles(const Json& value) {
    // One code per line. Duplicates are looked for after normalizing, so two spellings of one
    // style count once, and the order of first appearance is kept.
    std::vector<std::string> codes;
    for (const auto& line : trimmed_lines(field_text(value))) {
        std::string code = normalize_style_text(line);
        if (!code.empty() && std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    return codes;
}

// Joins and parses again so that blanks and duplicates are treated as on reading. An entry that
// contains a line break counts as several styles.
std::string format_sample_baby_styles(const std::vector<std::string>& styles) {
    return join(parse_sample_baby_styles(join(styles, "\n")), "\n");
}

// ---- dates, done and overdue

std::optional<CalendarDate> parse_sample_deadline_date(std::string_view text) {
    std::string value = trim(text);
    if (value.empty()) return std::nullopt;
    // Makes an ISO date and time look like the form with a space, which the patterns below expect.
    std::replace(value.begin(), value.end(), 'T', ' ');
    // Cuts off a zone such as "+07:00" without converting, so the date stays as written.
    if (auto plus = value.find('+'); plus != std::string::npos) value.erase(plus);
    value = trim(value);
    // Taken after the last change to value, since an earlier view could point at text that has
    // moved.
    std::string_view view = value;
    // Looks at the first ten characters alone, so a time behind a full-length date does no harm.
    if (auto date = read_date_pattern(head(view, 10), "%Y-%m-%d")) return date;
    if (auto date = read_date_pattern(head(view, 19), "%Y-%m-%d %H:%M:%S")) return date;
    // Day first is tried before month first. 05/08/2026 is therefore 5 August, while 08/25/2026
    // fails here for want of a month 25 and is read by the next line as 25 August.
    if (auto date = read_date_pattern(head(view, 10), "%d/%m/%Y")) return date;
    if (auto date = read_date_pattern(head(view, 10), "%m/%d/%Y")) return date;
    if (auto date = read_iso(view)) return date;
    return read_date_pattern(view, "%d-%b-%Y");
}

CalendarDate local_today() {
    // Goes through text to get the calendar day in local time, as the system clock itself has no
    // time zone.
    std::string text = format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d");
    return read_date_pattern(text, "%Y-%m-%d").value_or(CalendarDate{});
}

// The first line that is not blank decides, and it must be exactly "done" in any case. "Done" with
// a note on the next line counts, "not done" does not.
bool is_sample_product_done(const Record& record) {
    auto lines = non_blank_lines(to_lower_text(trim(record_field(record, "product_status"))));
    return !lines.empty() && lines.front() == "done";
}

// A finished sample is not overdue, however old its deadline. The deadline day itself is still in
// time, and a missing or unreadable deadline is not overdue either.
bool is_sample_overdue(const Record& record, const CalendarDate& today) {
    if (is_sample_product_done(record)) return false;
    auto deadline = parse_sample_deadline_date(record_field(record, "deadline"));
    return deadline && *deadline < today;
}

// ---- people in charge

std::string format_sample_pic_summary(const Json& record) {
    // The order here is the order of the lines. A role without people still gets its label with a
    // colon, so each role appears in the summary.
    static const std::pair<const char*, const char*> ROLES[] = {
        {"MR", "mr_pic"}, {"Pattern", "pattern_pic"}, {"Sewer", "sewer_pic"}, {"IE", "ie_pic"}};
    std::vector<std::string> lines;
    for (const auto& [label, key] : ROLES) {
        auto people = non_blank_lines(record_field(record, key));
        if (people.empty()) lines.push_back(std::string(label) + ":");
        for (const auto& person : people) lines.push_back(std::string(label) + ": " + person);
    }
    return join(lines, "\n");
}

// ---- request numbers

std::string format_sample_request_number(std::string_view prefix, long long sequence) {
    // Pads to three digits and does not cut longer numbers: with prefix 202608, 7 gives 202608007
    // and 1234 gives 2026081234.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%03lld", sequence);
    return std::string(prefix) + buffer;
}

namespace {

// The two overloads let the template below walk both a list of records and a list of pointers to
// records. The pointers must not be null.
const Record& row_of(const Record& row) { return row; }
const Record& row_of(const Record* row) { return *row; }

// Takes the highest number of the month and adds one, so gaps left by removed records are not
// filled. With 202608001 and 202608014 the next is 202608015, and the first of a month is 001.
template <class Rows>
std::string next_sample_request_number(const CalendarDate& date, const Rows& rows) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%04d%02d", date.year, date.month);
    const std::string_view pre = prefix;
    long long highest = 0;
    for (const auto& row : rows) {
        std::string number = trim(record_field(row_of(row), "request_number"));
        // Skips numbers of other months and a bare month without a sequence.
        if (!number.starts_with(pre) || number.size() == pre.size()) continue;
        std::string_view rest = std::string_view(number).substr(pre.size());
        // Eighteen digits always fit a long long, so stoll cannot overflow, and the digit test
        // keeps it from throwing on letters.
        if (rest.size() > 18 || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        highest = std::max(highest, std::stoll(std::string(rest)));
    }
    return format_sample_request_number(pre, highest + 1);
}

}  // namespace

// The number depends on the given records alone and nothing is reserved. The new record must be
// among them before the next call, or the same number comes out again.
std::string make_sample_request_number(const CalendarDate& date, const Records& records) {
    return next_sample_request_number(date, records);
}

// Same numbering for a selection of records held elsewhere, without copying them.
std::string make_sample_request_number(const CalendarDate& date, const std::vector<const Record*>& records) {
    return next_sample_request_number(date, records);
}

// 202608015 gives 202608. The first six characters must all be digits, but they are not checked to
// be a real month, and what follows them is ignored.
std::string sample_request_month_key(std::string_view request_number) {
    std::string number = trim(request_number);
    if (number.size() < 6) return {};
    std::string key = number.substr(0, 6);
    return std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }) ? key : std::string();
}

}  // namespace moravel::domain::samples
