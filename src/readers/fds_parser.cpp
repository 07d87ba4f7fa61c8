/*
 * Finds the values of a form-like workbook by searching for their labels, since no cell address is
 * fixed. The chosen sheet is first copied into a sparse grid of filled cells, which the lookup
 * functions scan from top to bottom and left to right for a label, taking a filled cell near it.
 * Small parsers then turn that cell into a number with unit, a price, a date or a list of colours.
 * The entry point runs these steps in order and crosses the three print types with the colours to
 * make the variants. An empty string stands for a missing value throughout.
 */
#include "readers/fds_parser.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <optional>
#include <variant>

#include "core/pattern.h"
#include "core/text.h"
#include "docs/xls/xls_reader.h"
#include "docs/xlsx/cell_text.h"
#include "docs/xlsx/xlsx_reader.h"

namespace fs = std::filesystem;

namespace moravel::readers {

namespace {

// One grid cell: missing, number, text, truth value, or a date-time.
using GridValue = std::variant<std::monostate, double, std::string, bool, docs::DateTime>;

// Sparse: only cells holding a value, so a stray cell far out costs nothing.
using GridRow = std::map<int, GridValue>;  // column -> value

// Both map levels are ordered by key, and the lookups rely on it: the first label they meet is the
// topmost one, and the leftmost within its row.
struct Grid {
    std::map<int, GridRow> rows;  // row -> cells
    // Set only for .xls books, whose dates reach excel_date as serial numbers. Date cells of newer
    // books are already converted in grid_value.
    bool date1904 = false;
};

std::string datetime_text(const docs::DateTime& dt) {
    char buf[32];
    // A four-digit year gives 19 characters, and snprintf cuts anything longer to the buffer
    // instead of running past it.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt.year, dt.month, dt.day, dt.hour, dt.minute,
                  dt.second);
    return buf;
}

// Gives each cell type one text form, so that the callers can test for a missing value with
// empty() alone. The final std::get would throw for any other type, so a new alternative in
// GridValue needs its own line before it.
std::string clean_text(const GridValue& v) {
    if (std::holds_alternative<std::monostate>(v)) return {};
    if (const double* n = std::get_if<double>(&v)) return docs::number_text(*n);
    if (const bool* b = std::get_if<bool>(&v)) return *b ? "TRUE" : "FALSE";
    if (const auto* dt = std::get_if<docs::DateTime>(&v)) return datetime_text(*dt);
    return collapse_whitespace(std::get<std::string>(v));
}

// Letters A to Z and digits kept (after folding the case), every other run of
// characters made one `gap`, none at either end.
std::string letters_and_digits(const std::string& folded, char gap) {
    std::string out;
    bool pending = false;
    for (unsigned char c : folded) {
        // Bytes from 0x80 up belong to multi-byte characters and count as a gap, whatever the
        // locale's isalnum says of them. The unsigned char keeps the argument within the range
        // isalnum accepts.
        if (std::isalnum(c) && c < 0x80) {
            // The gap is written only once a kept character follows, which leaves none at the end:
            // "Mill Article #" becomes "mill article" after folding.
            if (pending && !out.empty()) out += gap;
            pending = false;
            out += static_cast<char>(c);
        } else {
            pending = true;
        }
    }
    return out;
}

// Applied to the sheet's cells and to the wanted labels alike, so that case, punctuation and line
// breaks do not matter: "SOLID (USD)" and "Solid / USD" both become "solid usd".
std::string normalise_label(const std::string& text) { return letters_and_digits(to_lower_ascii(text), ' '); }

// Makes one part of an item code: "ab 12/c" becomes "AB-12-C".
std::string code_token(const std::string& text) { return letters_and_digits(to_upper_ascii(trim(text)), '-'); }

// Drops everything but letters, then folds the known spellings: "yds." becomes "YARD" and "Mts"
// becomes "M". An unknown unit is returned as its capital letters, and a text without letters
// gives "".
std::string normalize_uom(const std::string& text) {
    std::string letters;
    for (unsigned char c : to_upper_ascii(text)) {
        if (c >= 'A' && c <= 'Z') letters += static_cast<char>(c);
    }
    for (const char* m : {"MTS", "MTR", "M", "METER", "METERS"}) {
        if (letters == m) return "M";
    }
    for (const char* y : {"YDS", "YD", "YARD", "YARDS"}) {
        if (letters == y) return "YARD";
    }
    for (const char* i : {"IN", "INCH", "INCHES"}) {
        if (letters == i) return "INCH";
    }
    return letters;
}

// The label may stand anywhere within the cell's text, so "date" also matches "date of issue".
// `labels` must already be normalised, or a capital letter or punctuation mark in them would never
// match.
bool is_label_cell(const GridValue& v, const std::vector<std::string>& labels) {
    const std::string text = normalise_label(clean_text(v));
    if (text.empty()) return false;
    for (const auto& label : labels) {
        if (text.find(label) != std::string::npos) return true;
    }
    return false;
}

std::vector<std::string> normalised(std::initializer_list<const char*> labels) {
    std::vector<std::string> out;
    for (const char* l : labels) out.push_back(normalise_label(l));
    return out;
}

// Looks at columns col + 1 to col + count. Starting from upper_bound skips the gaps that merged or
// blank cells leave. The pointer leads into the row, so it holds only while the grid is unchanged;
// null means that no cell there has text.
const GridValue* first_filled_right(const GridRow& row, int col, int count) {
    for (auto it = row.upper_bound(col); it != row.end() && it->first <= col + count; ++it) {
        if (!clean_text(it->second).empty()) return &it->second;
    }
    return nullptr;
}

// A label cell with nothing near it does not end the search: the scan goes on to the next matching
// cell. The labels are tested together on each cell, so their order in the list gives no priority,
// only the position in the sheet does.
GridValue find_value(const Grid& grid, std::initializer_list<const char*> raw_labels) {
    const auto labels = normalised(raw_labels);
    for (const auto& [r, row] : grid.rows) {
        for (const auto& [c, value] : row) {
            if (!is_label_cell(value, labels)) continue;
            if (const GridValue* v = first_filled_right(row, c, 7)) return *v;
            // For a label in row 4, column 2, the search covers columns 3 to 9 of row 4, then
            // columns 2 to 9 of rows 5 and 6.
            for (int below = r + 1; below <= r + 2; ++below) {
                const auto next = grid.rows.find(below);
                if (next == grid.rows.end()) continue;
                // Starting one column to the left includes the cell directly under the label,
                // because first_filled_right begins after the column it is given.
                if (const GridValue* v = first_filled_right(next->second, c - 1, 8)) return *v;
            }
        }
    }
    return {};
}

// Here the first matching label decides, even when nothing stands to its right. A field left blank
// thus stays empty instead of picking up text from the rows below, as find_value would.
GridValue find_value_right_only(const Grid& grid, const char* raw_label) {
    const auto labels = normalised({raw_label});
    for (const auto& [r, row] : grid.rows) {
        for (const auto& [c, value] : row) {
            if (!is_label_cell(value, labels)) continue;
            const GridValue* v = first_filled_right(row, c, 7);
            return v ? *v : GridValue{};
        }
    }
    return {};
}

// Follows the same first-label rule as find_value_right_only, but within five columns and as text,
// ready for parse_price. A label that is absent and one without a value both give "".
std::string find_price(const Grid& grid, const char* raw_label) {
    const auto labels = normalised({raw_label});
    for (const auto& [r, row] : grid.rows) {
        for (const auto& [c, value] : row) {
            if (!is_label_cell(value, labels)) continue;
            const GridValue* v = first_filled_right(row, c, 5);
            return v ? clean_text(*v) : std::string();
        }
    }
    return {};
}

// The number stays text, so no rounding takes place. Both parts are empty when the cell holds no
// number; the unit alone may be empty too.
struct NumberUnit {
    std::string number, unit;
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The first number of a text ("12" or "12.50"): where it starts and ends.
std::optional<std::pair<std::size_t, std::size_t>> first_number(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && !is_ascii_digit(text[begin])) ++begin;
    if (begin == text.size()) return std::nullopt;
    std::size_t end = begin;
    while (end < text.size() && is_ascii_digit(text[end])) ++end;
    // The point counts only when a digit follows it, so the full stop in "12." is left out, and
    // "1.2.3" gives "1.2".
    if (end + 1 < text.size() && text[end] == '.' && is_ascii_digit(text[end + 1])) {
        end += 1;
        while (end < text.size() && is_ascii_digit(text[end])) ++end;
    }
    return std::make_pair(begin, end);
}

// Works on capitals only, which lets the unit scan test for A to Z: "150.00 gsm" gives "150" and
// "GSM".
NumberUnit parse_number_unit(const GridValue& value) {
    const std::string text = to_upper_ascii(clean_text(value));
    const auto found = first_number(text);
    if (!found) return {};
    std::string number = text.substr(found->first, found->second - found->first);
    // Zeros are trimmed only behind a point, so "100" keeps its own while "12.50" becomes "12.5"
    // and "12.00" becomes "12". The point stops the loop before the text can run empty.
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    // The unit is the run of letters right after the number.
    std::size_t at = found->second;
    while (at < text.size() && is_ascii_space(text[at])) ++at;
    const std::size_t letters = at;
    while (at < text.size() && text[at] >= 'A' && text[at] <= 'Z') ++at;
    std::string unit;
    if (at > letters) {
        // Without letters right after the number, an inch mark or the word anywhere in the text
        // decides: "57/58 inch" gives "57" and "INCH".
        unit = normalize_uom(text.substr(letters, at - letters));
    } else if (text.find("''") != std::string::npos || text.find('"') != std::string::npos ||
               text.find("INCH") != std::string::npos) {
        unit = "INCH";
    }
    return {number, unit};
}

// A bare number counts as days, so "30" and "30 days" both give the unit "DAY", while "6 weeks"
// keeps "WEEKS". A cell without a number gets no unit.
NumberUnit parse_lead_time(const GridValue& value) {
    NumberUnit out = parse_number_unit(value);
    if (out.number.empty()) return out;
    if (out.unit.empty() || out.unit == "DAYS") out.unit = "DAY";
    return out;
}

struct Price {
    std::string price, currency, unit;
};

// "USD 3,250.50/yd" gives "3250.50", "USD" and "YARD". Unlike parse_number_unit, this keeps the
// zeros behind the point.
Price parse_price(const std::string& raw) {
    const std::string text = collapse_whitespace(raw);
    if (text.empty()) return {};
    const std::string upper = to_upper_ascii(text);
    Price out;
    // A text naming neither EUR nor CAD counts as USD, and EUR wins when both appear. The currency
    // is stored only along with a price.
    const std::string currency = upper.find("EUR") != std::string::npos   ? "EUR"
                                 : upper.find("CAD") != std::string::npos ? "CAD"
                                                                          : "USD";
    const std::string plain = replace_all(text, ",", "");
    if (const auto found = first_number(plain)) {
        out.price = plain.substr(found->first, found->second - found->first);
        out.currency = currency;
    }
    // The unit is what follows the last slash, and it is read even when no price was found.
    if (const auto slash = text.rfind('/'); slash != std::string::npos) out.unit = normalize_uom(text.substr(slash + 1));
    return out;
}

bool valid_date(int y, int m, int d) {
    // The month must be checked before it is used as an index into `days`.
    if (m < 1 || m > 12 || d < 1 || y < 1) return false;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::string ymd(int y, int m, int d) { return docs::date_text(docs::DateTime{y, m, d}); }

// Gives year-month-day for everything it can read. A serial number that cannot be converted gives
// "", while a text in no known form is returned as it stands.
std::string excel_date(const GridValue& value, bool date1904) {
    if (const auto* dt = std::get_if<docs::DateTime>(&value)) return docs::date_text(*dt);
    if (const double* n = std::get_if<double>(&value)) {
        const auto dt = docs::serial_to_datetime(*n, date1904);
        return dt ? docs::date_text(*dt) : std::string();
    }
    const std::string text = clean_text(value);
    static const Pattern iso("([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})");
    static const Pattern slashed("([0-9]{1,2})/([0-9]{1,2})/([0-9]{4})");
    static const Pattern dashed("([0-9]{1,2})-([0-9]{1,2})-([0-9]{4})");
    PatternMatch m;
    // The patterns allow at most four digits a group, so stoi can neither fail nor overflow. It
    // reads `m`, so it may be called only after a successful match.
    auto num = [&m](std::size_t i) { return std::stoi(m.str(i)); };
    if (iso.full_match(text, &m) && valid_date(num(1), num(2), num(3))) return ymd(num(1), num(2), num(3));
    if (slashed.full_match(text, &m)) {
        if (valid_date(num(3), num(1), num(2))) return ymd(num(3), num(1), num(2));  // month first
        // Reached with success only when the first number is over 12: "03/04/2024" is 4 March,
        // "25/12/2024" is 25 December.
        if (valid_date(num(3), num(2), num(1))) return ymd(num(3), num(2), num(1));
    }
    // With hyphens the day always comes first, so "03-04-2024" is 3 April.
    if (dashed.full_match(text, &m) && valid_date(num(3), num(2), num(1))) return ymd(num(3), num(2), num(1));
    return text;
}

struct Colour {
    std::string name, code;
};

// "BLK-Black, NAV: Navy; Ecru" gives Black with code BLK, Navy with code NAV, and Ecru without a
// code.
std::vector<Colour> split_colors(const GridValue& value) {
    const std::string text = clean_text(value);
    std::vector<Colour> out;
    if (!text.empty()) {
        static const Pattern coded("([A-Za-z0-9_-]+)[ \\t\\n\\r\\f\\v]*[-:][ \\t\\n\\r\\f\\v]*(.+)");
        std::size_t start = 0;
        // After a trailing separator `start` equals the length, which substr still accepts; the
        // empty part is then skipped.
        while (start <= text.size()) {
            std::size_t stop = text.find_first_of(",;/", start);
            if (stop == std::string::npos) stop = text.size();
            const std::string part = collapse_whitespace(std::string_view(text).substr(start, stop - start));
            start = stop + 1;
            if (part.empty()) continue;
            PatternMatch m;
            bool is_coded = false;
            // A part too costly for the matcher is kept whole as a name, so one odd cell does not
            // fail the workbook.
            try {
                is_coded = coded.full_match(part, &m);
            } catch (const PatternLimitError&) {
            }
            if (is_coded) {
                out.push_back({trim(m.str(2)), m.str(1)});
            } else {
                out.push_back({part, ""});
            }
        }
    }
    // The list is never empty: the single blank colour still gives one variant for each print
    // type.
    if (out.empty()) out.push_back({});
    return out;
}

GridValue grid_value(const docs::Cell* cell, bool legacy, bool date1904) {
    if (!cell || cell->is_empty()) return {};
    if (const double* n = std::get_if<double>(&cell->value)) {
        // Legacy workbooks give dates as serial numbers, newer ones as dates.
        if (!legacy && cell->is_date()) {
            // A serial number that cannot be converted stays a number.
            if (const auto dt = docs::serial_to_datetime(*n, date1904)) return *dt;
        }
        return *n;
    }
    if (const auto* s = std::get_if<std::string>(&cell->value)) return *s;
    if (const bool* b = std::get_if<bool>(&cell->value)) return *b;
    return std::get<docs::CellError>(cell->value).code;
}

// The sheet named "FDS" is preferred, else the first one is read. A book without sheets gives an
// empty grid, which the caller reports as an empty workbook.
Grid read_grid(const fs::path& path) {
    const std::string suffix = path.extension().string();
    const std::string lower = to_lower_ascii(suffix);
    docs::Workbook book;
    const bool legacy = lower == ".xls";
    if (legacy) {
        book = docs::read_xls(path);
    } else if (lower == ".xlsx" || lower == ".xlsm") {
        docs::XlsxReadOptions options;
        options.images = false;
        book = docs::read_xlsx(path, options);
    } else {
        throw FDSParseError("Unsupported FDS file type: " + suffix);
    }
    Grid grid;
    grid.date1904 = legacy && book.date1904;
    if (book.sheets.empty()) return grid;
    const docs::Sheet* sheet = book.sheet("FDS");
    if (!sheet) sheet = &book.sheets.front();
    // Only cells holding a value count: a styled or stray cell far out must
    // not make the grid span the whole sheet.
    for (const auto& [r, cells] : sheet->rows()) {
        for (const auto& [c, cell] : cells) {
            if (!cell.is_empty()) grid.rows[r][c] = grid_value(&cell, legacy, book.date1904);
        }
    }
    return grid;
}

std::string file_modified_date(const fs::path& path) {
    std::error_code ec;
    const auto stamp = fs::last_write_time(path, ec);
    if (ec) return {};
    // The file clock and the system clock may count from different epochs, so the stamp is carried
    // over by its distance from now. The two readings lie a moment apart, which hardly matters
    // when only the day is kept.
    const auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        stamp - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
    const std::time_t t = std::chrono::system_clock::to_time_t(sys);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

}  // namespace

// Only the file, a filled grid and the article are required. Every other field that cannot be
// found becomes an empty string or a fallback.
Record parse_fds_workbook(const fs::path& file_path) {
    std::error_code ec;
    if (!fs::exists(file_path, ec)) throw FDSParseError("FDS file not found: " + file_path.string());
    const Grid grid = read_grid(file_path);
    if (grid.rows.empty()) throw FDSParseError("FDS workbook is empty.");

    const std::string article = clean_text(find_value(grid, {"Mill Article #", "Mill Article"}));
    if (article.empty()) throw FDSParseError("Could not detect Mill Article # from FDS.");
    const GridValue date_value = find_value(grid, {"Date"});
    // A sheet without a date takes the day on which the file was last changed, in local time.
    const std::string fds_date =
        clean_text(date_value).empty() ? file_modified_date(file_path) : excel_date(date_value, grid.date1904);
    const std::string commodity = clean_text(find_value(grid, {"Commodity Knit Woven Yarn", "Commodity"}));
    const NumberUnit gsm = parse_number_unit(find_value(grid, {"Fabric Weight and Unit of Measure"}));
    const NumberUnit width = parse_number_unit(find_value(grid, {"Bulk Cuttable Width"}));
    const NumberUnit sample_lead = parse_lead_time(find_value(grid, {"Sample Order Lead time"}));
    GridValue lead_value = find_value(grid, {"excluding testing approval transit"});
    // The total is used only when the narrower label has no value.
    if (clean_text(lead_value).empty()) lead_value = find_value(grid, {"Total Lead time Breakdown in Days"});
    const NumberUnit lead = parse_lead_time(lead_value);
    const NumberUnit moq = parse_number_unit(find_value(grid, {"MINIMUM ORDER QTY"}));
    const NumberUnit mcq = parse_number_unit(find_value(grid, {"MINIMUM COLOR QTY"}));
    const std::vector<Colour> colours = split_colors(find_value_right_only(grid, "Sample Yardage availability"));

    struct PrintType {
        const char* type;
        const char* code;
        Price price;
    };
    const PrintType prints[] = {{"Solid", "SOLID", parse_price(find_price(grid, "SOLID USD"))},
                                {"Print", "PRINT", parse_price(find_price(grid, "PRINT USD"))},
                                {"Digital Print", "DIGITAL", parse_price(find_price(grid, "DIGITAL PRINT USD"))}};

    Json variants = Json::array();
    const std::string article_token = code_token(article);
    for (const auto& print : prints) {
        for (const auto& colour : colours) {
            const std::string name = collapse_whitespace(colour.name);
            const std::string code = collapse_whitespace(colour.code);
            std::vector<std::string> parts;
            // Empty parts are left out so that no double hyphen arises: article "AB 100", colour
            // code "NAV" and "SOLID" give "AB-100-NAV-SOLID", and without a colour "AB-100-SOLID".
            // The name stands in for a missing code.
            for (const std::string& part : {article_token, code_token(code.empty() ? name : code), std::string(print.code)}) {
                if (!part.empty()) parts.push_back(part);
            }
            // The unit of the price comes first, then that of the minimum order, then that of the
            // minimum per colour. All three may be missing, which leaves "".
            std::string uom = print.price.unit;
            if (uom.empty()) uom = moq.unit;
            if (uom.empty()) uom = mcq.unit;
            Record v = Record::object();
            v["print_type"] = print.type;
            v["print_code"] = print.code;
            v["item_code"] = join(parts, "-");
            v["color"] = name;
            v["color_code"] = code;
            v["price"] = print.price.price;
            v["currency"] = print.price.currency;
            v["purchase_uom"] = uom;
            variants.push_back(std::move(v));
        }
    }

    Record out = Record::object();
    out["file_path"] = file_path.string();
    out["file_name"] = file_path.filename().string();
    out["fds_date"] = fds_date;
    out["article"] = article;
    out["commodity"] = commodity;
    out["section"] = commodity.empty() ? "Fabric" : commodity;
    out["description"] = clean_text(find_value(grid, {"Fabric Description"}));
    out["content"] = clean_text(find_value(grid, {"Content"}));
    out["construction"] = clean_text(find_value(grid, {"Construction Weave"}));
    out["gsm_value"] = gsm.number;
    out["gsm_unit"] = gsm.unit;
    out["width_value"] = width.number;
    out["width_unit"] = width.unit;
    out["sample_lead_time"] = sample_lead.number;
    out["sample_lead_time_unit"] = sample_lead.unit;
    out["lead_time"] = lead.number;
    out["lead_time_unit"] = lead.unit;
    out["moq"] = moq.number;
    out["moq_unit"] = moq.unit;
    out["mcq"] = mcq.number;
    out["mcq_unit"] = mcq.unit;
    out["surcharge_note"] = clean_text(find_value_right_only(grid, "SURCHARGE FOR UNDER MOQ MCQ"));
    out["variants"] = std::move(variants);
    return out;
}

}  // namespace moravel::readers
