/*
 * Reads and writes cell addresses, tells date formats from others, converts serial dates, and
 * stores, finds and shifts the cells of a sheet. Cells sit in nested ordered maps, row first and
 * then column, so gaps take no room. The setters pass a merge check and then cell(), which
 * enforces the limits of the grid. Cells can share a style by pointer, and it is copied before a
 * change. Inserting rows or columns re-keys the maps, moves ranges and anchors, and then has the
 * sheet's formulas rewritten.
 */
#include "docs/xlsx/workbook.h"

#include "core/display.h"

#include "docs/xlsx/formula.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace moravel::docs {

// ---- cell addresses -------------------------------------------------------

int column_index(std::string_view letters) {
    // Three letters reach up to ZZZ, which is 18278 and past the last column, 16384; Sheet::cell
    // applies that limit.
    if (letters.empty() || letters.size() > 3) return 0;
    int col = 0;
    for (char ch : letters) {
        const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (up < 'A' || up > 'Z') return 0;
        // Base 26 with digits 1 to 26 and no zero: AB is 1 * 26 + 2 = 28.
        col = col * 26 + (up - 'A' + 1);
    }
    return col;
}

std::string column_name(int col) {
    std::string name;
    while (col > 0) {
        // Takes 1 off because A counts as 1, not 0: 28 leaves remainder 1 (B), then 27 / 26 = 1
        // gives A, so "AB". Zero or less gives an empty name.
        const int rem = (col - 1) % 26;
        name.insert(name.begin(), static_cast<char>('A' + rem));
        col = (col - 1) / 26;
    }
    return name;
}

std::optional<CellRef> parse_cell_ref(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '$') ++i;
    const std::size_t letters_start = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    const std::string_view letters = text.substr(letters_start, i - letters_start);
    if (i < text.size() && text[i] == '$') ++i;
    const std::size_t digits_start = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    // The whole text must be used up, so "B7x" fails. At most seven digits keep std::stoi from
    // overflowing.
    if (i != text.size() || digits_start == i || i - digits_start > 7) return std::nullopt;
    const int col = column_index(letters);
    const int row = std::stoi(std::string(text.substr(digits_start)));
    if (col <= 0 || row <= 0) return std::nullopt;
    return CellRef{row, col};
}

namespace {
// "A" or "$C" (a whole column) or "7" / "$7" (a whole row): 0 when neither.
int whole_column(std::string_view t) {
    if (!t.empty() && t[0] == '$') t.remove_prefix(1);
    return column_index(t);
}
int whole_row(std::string_view t) {
    if (!t.empty() && t[0] == '$') t.remove_prefix(1);
    if (t.empty() || t.size() > 7 || t.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    return std::stoi(std::string(t));
}
}  // namespace

std::optional<CellRange> parse_range(std::string_view text) {
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
        const auto left = text.substr(0, colon), right = text.substr(colon + 1);
        // Whole columns and rows are tried before cell pairs: "C:A" gives columns 1 to 3 over all
        // 1048576 rows. A mix such as "A:5" matches neither and fails as a cell pair below.
        if (int a = whole_column(left), b = whole_column(right); a > 0 && b > 0) {
            return CellRange{1, std::min(a, b), 1048576, std::max(a, b)};
        }
        if (int a = whole_row(left), b = whole_row(right); a > 0 && b > 0) {
            return CellRange{std::min(a, b), 1, std::max(a, b), 16384};
        }
    }
    if (colon == std::string_view::npos) {
        const auto ref = parse_cell_ref(text);
        if (!ref) return std::nullopt;
        return CellRange{ref->row, ref->col, ref->row, ref->col};
    }
    const auto a = parse_cell_ref(text.substr(0, colon));
    const auto b = parse_cell_ref(text.substr(colon + 1));
    if (!a || !b) return std::nullopt;
    return CellRange{std::min(a->row, b->row), std::min(a->col, b->col),
                     std::max(a->row, b->row), std::max(a->col, b->col)};
}

std::string cell_ref_text(int row, int col) { return column_name(col) + std::to_string(row); }

std::string range_text(const CellRange& range) {
    const std::string first = cell_ref_text(range.first_row, range.first_col);
    if (range.first_row == range.last_row && range.first_col == range.last_col) return first;
    return first + ":" + cell_ref_text(range.last_row, range.last_col);
}

// ---- number formats -------------------------------------------------------

std::string builtin_number_format(int id) {
    switch (id) {
        case 0: return "General";
        case 1: return "0";
        case 2: return "0.00";
        case 3: return "#,##0";
        case 4: return "#,##0.00";
        case 5: return "\"$\"#,##0_);(\"$\"#,##0)";
        case 6: return "\"$\"#,##0_);[Red](\"$\"#,##0)";
        case 7: return "\"$\"#,##0.00_);(\"$\"#,##0.00)";
        case 8: return "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)";
        case 9: return "0%";
        case 10: return "0.00%";
        case 11: return "0.00E+00";
        case 12: return "# ?/?";
        case 13: return "# ?\?/??";
        case 14: return "mm-dd-yy";
        case 15: return "d-mmm-yy";
        case 16: return "d-mmm";
        case 17: return "mmm-yy";
        case 18: return "h:mm AM/PM";
        case 19: return "h:mm:ss AM/PM";
        case 20: return "h:mm";
        case 21: return "h:mm:ss";
        case 22: return "m/d/yy h:mm";
        case 37: return "#,##0_);(#,##0)";
        case 38: return "#,##0_);[Red](#,##0)";
        case 39: return "#,##0.00_);(#,##0.00)";
        case 40: return "#,##0.00_);[Red](#,##0.00)";
        case 41: return "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)";
        case 42: return "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)";
        case 43: return "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)";
        case 44: return "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)";
        case 45: return "mm:ss";
        case 46: return "[h]:mm:ss";
        case 47: return "mmss.0";
        case 48: return "##0.0E+0";
        case 49: return "@";
        default: break;
    }
    // The East Asian date formats: their texts vary with the locale.
    if ((id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return "yyyy-mm-dd";
    return "General";
}

// Looks for a date or time letter outside quotes, escapes and brackets. So yyyy-mm is a date
// format, while 0 "days" is not, because its letters are quoted.
bool is_date_format(std::string_view format) {
    bool in_quotes = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char ch = format[i];
        if (in_quotes) {
            if (ch == '"') in_quotes = false;
            continue;
        }
        switch (ch) {
            case '"': in_quotes = true; continue;
            case '\\':
            case '_':
            case '*': ++i; continue;  // the next character is literal
            case '[': {
                const auto close = format.find(']', i);
                if (close == std::string_view::npos) return false;
                std::string inner(format.substr(i + 1, close - i - 1));
                for (auto& c : inner) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                // Elapsed time [h], [mm], [ss]; colours and locales are not dates.
                if (!inner.empty() && inner.find_first_not_of("hms") == std::string::npos) return true;
                // Jumps past the bracket, or the d of [Red] would count as a day.
                i = close;
                continue;
            }
            default: break;
        }
        const char low = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (low == 'd' || low == 'm' || low == 'y' || low == 'h' || low == 's') return true;
        if (ch == ';') return false;  // only the first section decides
    }
    return false;
}

// ---- dates ----------------------------------------------------------------

namespace {

const long long EPOCH_1900 = days_from_civil(1899, 12, 30);
const long long EPOCH_1904 = days_from_civil(1904, 1, 1);

}  // namespace

std::optional<DateTime> serial_to_datetime(double serial, bool date1904) {
    // 2958466 is the serial after 9999-12-31 in the 1900 system. NaN and infinity must not reach
    // llround.
    if (!std::isfinite(serial) || serial < 0 || serial >= 2958466.0) return std::nullopt;
    // Rounds to whole seconds before splitting, so that a time just short of midnight carries into
    // the next day instead of giving 60 seconds. 61.25 gives 61 days and 21600 seconds: 1900-03-01
    // 06:00:00.
    long long total_seconds = std::llround(serial * 86400.0);
    long long days = total_seconds / 86400;
    const long long secs = total_seconds % 86400;
    long long epoch = date1904 ? EPOCH_1904 : EPOCH_1900;
    // The 1900 system counts a 29 February 1900 that never was.
    if (!date1904 && days < 61) epoch += 1;
    // Serial 60 is the day that never was and is shown as 28 February, like 59. Serial 61 is 1
    // March without the extra day.
    if (!date1904 && days == 60) days = 59;
    DateTime out;
    CalendarDate date = civil_from_days(epoch + days);
    out.year = date.year;
    out.month = date.month;
    out.day = date.day;
    out.hour = static_cast<int>(secs / 3600);
    out.minute = static_cast<int>((secs % 3600) / 60);
    out.second = static_cast<int>(secs % 60);
    return out;
}

double datetime_to_serial(const DateTime& value, bool date1904) {
    long long days = days_from_civil(value.year, value.month,
                                     static_cast<unsigned>(value.day));
    days -= date1904 ? EPOCH_1904 : EPOCH_1900;
    // Takes off the day that serial_to_datetime adds: 28 February 1900 is 60 days from the epoch
    // and gives 59, while 1 March gives 61. No date maps to 60.
    if (!date1904 && days < 61) days -= 1;
    return static_cast<double>(days) +
           (value.hour * 3600 + value.minute * 60 + value.second) / 86400.0;
}

std::string date_text(const DateTime& value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", value.year, value.month, value.day);
    return buf;
}

// ---- cells ----------------------------------------------------------------

namespace {
const CellStyle& default_style() {
    static const CellStyle style;
    return style;
}
}  // namespace

const CellStyle& Cell::style() const { return style_ ? *style_ : default_style(); }

// Copies on each call, even if no other cell shares the style. Use the reference at once: a later
// style change on the cell can free its target, and a copy of the cell made meanwhile would see
// the writes too.
CellStyle& Cell::mutable_style() {
    auto own = std::make_shared<CellStyle>(style());
    CellStyle& ref = *own;
    style_ = std::move(own);
    return ref;
}

void Cell::set_style(const CellStyle& style) { style_ = std::make_shared<const CellStyle>(style); }

bool Cell::is_date() const {
    return std::holds_alternative<double>(value) && is_date_format(style().number_format);
}

std::optional<double> Cell::number() const {
    if (const double* n = std::get_if<double>(&value)) return *n;
    return std::nullopt;
}

std::string Cell::text() const {
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    return {};
}

// Compares by content with the styles held, so the cost grows with their number. A cell keeps its
// style alive even after the cache is gone.
void StyleCache::assign(Cell& cell, const CellStyle& style) {
    for (const auto& known : styles_) {
        if (*known == style) {
            cell.style_ = known;
            return;
        }
    }
    styles_.push_back(std::make_shared<const CellStyle>(style));
    cell.style_ = styles_.back();
}

// Appends even when an equal style is held, so that each call gets an index of its own for
// assign(cell, index).
std::size_t StyleCache::add(const CellStyle& style) {
    styles_.push_back(std::make_shared<const CellStyle>(style));
    return styles_.size() - 1;
}

// ---- sheets ---------------------------------------------------------------

Cell& Sheet::cell(int row, int col) {
    // Checked first because rows_[row][col] creates what is missing. The reference returned stays
    // good while other cells are added, but not after the cell is erased or insert_columns()
    // rebuilds the column maps.
    if (row < 1 || col < 1 || row > 1048576 || col > 16384) {
        throw WorkbookError("Cell outside the sheet: row " + std::to_string(row) + ", column " +
                            std::to_string(col));
    }
    return rows_[row][col];
}

Cell& Sheet::cell(std::string_view ref) {
    const auto parsed = parse_cell_ref(ref);
    if (!parsed) throw WorkbookError("Not a cell address: " + std::string(ref));
    return cell(parsed->row, parsed->col);
}

const Cell* Sheet::find(int row, int col) const {
    const auto r = rows_.find(row);
    if (r == rows_.end()) return nullptr;
    const auto c = r->second.find(col);
    return c == r->second.end() ? nullptr : &c->second;
}

const Cell* Sheet::find(std::string_view ref) const {
    const auto parsed = parse_cell_ref(ref);
    return parsed ? find(parsed->row, parsed->col) : nullptr;
}

void Sheet::erase(int row, int col) {
    const auto r = rows_.find(row);
    if (r == rows_.end()) return;
    r->second.erase(col);
    // An empty row is dropped too, or last_row() would still count it. Its height in row_info
    // stays.
    if (r->second.empty()) rows_.erase(r);
}

namespace {
// Runs before cell() in the setters, so that a refused write leaves no empty cell behind. In a
// merge B2:C3 only B2 takes a value.
void check_writable(const Sheet& sheet, int row, int col) {
    const CellRange* range = sheet.merge_at(row, col);
    if (range && (range->first_row != row || range->first_col != col)) {
        throw WorkbookError("Cell " + cell_ref_text(row, col) + " of sheet '" + sheet.name +
                            "' lies inside the merged range " + range_text(*range) + " and cannot take a value.");
    }
}
}  // namespace

void Sheet::set_text(int row, int col, std::string text) {
    check_writable(*this, row, col);
    Cell& c = cell(row, col);
    // The old formula and text runs go, as they would no longer match the value. Style, hyperlink
    // and comment stay.
    c.formula.clear();
    c.rich.clear();
    c.value = std::move(text);
}

void Sheet::set_number(int row, int col, double number) {
    check_writable(*this, row, col);
    Cell& c = cell(row, col);
    c.formula.clear();
    c.rich.clear();
    c.value = number;
}

void Sheet::set_formula(int row, int col, std::string formula, CellValue cached) {
    // Takes off one "=": "=A1+1" is stored as "A1+1". An empty formula leaves a plain cell holding
    // `cached`.
    if (!formula.empty() && formula.front() == '=') formula.erase(formula.begin());
    check_writable(*this, row, col);
    Cell& c = cell(row, col);
    c.rich.clear();
    c.formula = std::move(formula);
    c.value = std::move(cached);
}

int Sheet::last_row() const { return rows_.empty() ? 0 : rows_.rbegin()->first; }

int Sheet::last_column() const {
    int last = 0;
    for (const auto& [r, cells] : rows_) {
        // The last key of each row has to be compared, as the rows end at different columns. The
        // empty test guards rbegin(), since rows() lets callers leave a row without cells.
        if (!cells.empty()) last = std::max(last, cells.rbegin()->first);
    }
    return last;
}

bool Sheet::row_hidden(int row) const {
    const auto it = row_info.find(row);
    return it != row_info.end() && it->second.hidden;
}

double Sheet::row_height(int row) const {
    const auto it = row_info.find(row);
    return it != row_info.end() && it->second.height ? *it->second.height : default_row_height;
}

double Sheet::column_width(int col) const {
    const auto it = columns.find(col);
    return it != columns.end() && it->second.width ? *it->second.width : default_column_width;
}

const CellRange* Sheet::merge_at(int row, int col) const {
    // Scans in stored order, so the first of overlapping merges is returned. The pointer leads
    // into `merges` and is good until that vector changes.
    for (const auto& range : merges) {
        if (range.contains(row, col)) return &range;
    }
    return nullptr;
}

// Keeps pointers into sheet.merges, so the sheet must outlive the index. Build a new one after
// merges change or rows or columns are inserted.
MergeIndex::MergeIndex(const Sheet& sheet) {
    const auto& rows = sheet.rows();
    for (const auto& range : sheet.merges) {
        if (range.last_row < range.first_row || range.last_col < range.first_col) continue;
        // Walks the stored rows alone, so a merge over whole columns costs no more than the rows
        // that hold cells.
        for (auto it = rows.lower_bound(range.first_row); it != rows.end() && it->first <= range.last_row; ++it)
            rows_[it->first].emplace_back(range.first_col, &range);
    }
    // The binary search in at() needs this order; the stable sort keeps the order of `merges`
    // among equal first columns.
    for (auto& [row, list] : rows_)
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

const CellRange* MergeIndex::at(int row, int col) const {
    auto found = rows_.find(row);
    if (found == rows_.end()) return nullptr;
    const auto& list = found->second;
    // In a sound file the ranges of one row do not overlap: only the nearest
    // range starting at or left of the column can cover it.
    auto end = std::upper_bound(list.begin(), list.end(), col, [](int c, const auto& entry) { return c < entry.first; });
    if (end == list.begin()) return nullptr;
    // Goes back to the first of several ranges with the same first column. With ranges over
    // columns 2 to 4 and 6 to 8, column 7 finds the second; column 5 finds the first, which ends
    // at 4, so the result is nullptr.
    auto nearest = std::prev(end);
    while (nearest != list.begin() && std::prev(nearest)->first == nearest->first) --nearest;
    return nearest->second->last_col >= col ? nearest->second : nullptr;
}

// ---- inserting rows and columns ---------------------------------------------

namespace {

// Moves a position at or after `at` by `count` along one axis.
int moved(int pos, int at, int count) { return pos >= at ? pos + count : pos; }

// A range moves when it starts at or after `at`, and grows when it spans it.
void move_range(int& first, int& last, int at, int count) {
    // Each end is tested by itself. Inserting 2 at 3 turns 2..5 into 2..7 and 3..5 into 5..7; 1..2
    // stays, since an insert just after a range does not widen it.
    if (first >= at) first += count;
    if (last >= at) last += count;
}

// Moves the values out of the old map, so callers must replace it with the result. With a negative
// `count` two keys could meet, and emplace would drop one.
template <typename Map>
Map moved_keys(Map& map, int at, int count) {
    Map out;
    for (auto& [key, value] : map) out.emplace(moved(key, at, count), std::move(value));
    return out;
}

// Moves this sheet's own references in its formulas; references to other
// sheets stay.
template <typename Fn>
void move_formula_refs(Sheet& sheet, Fn move) {
    for (auto& [r, cells] : sheet.rows()) {
        for (auto& [c, cell] : cells) {
            if (!cell.is_formula()) continue;
            // References with "$" move as well, unlike in shift_formula, because here the cells
            // themselves have moved. After two rows inserted at 3, SUM(A1:$A$5) reads
            // SUM(A1:$A$7).
            cell.formula = rewrite_formula_refs(cell.formula, [&](const FormulaRef& ref) -> std::optional<CellRef> {
                if (!ref.sheet.empty() && ref.sheet != sheet.name) return ref.cell;
                return move(ref.cell);
            });
        }
    }
}

}  // namespace

// A count or position below 1 changes nothing. With row 3 and count 2, the cells of row 3 go to
// row 5, and rows 3 and 4 are left without cells.
void Sheet::insert_rows(int row, int count) {
    if (count <= 0 || row < 1) return;
    rows_ = moved_keys(rows_, row, count);
    row_info = moved_keys(row_info, row, count);
    auto move_rows = [&](CellRange& r) { move_range(r.first_row, r.last_row, row, count); };
    for (auto& m : merges) move_rows(m);
    for (auto& v : validations) {
        for (auto& r : v.ranges) move_rows(r);
    }
    if (auto_filter) move_rows(*auto_filter);
    if (print_area) move_rows(*print_area);
    if (print_title_rows) move_range(print_title_rows->first, print_title_rows->second, row, count);
    // Pictures and charts hang on one anchor cell, so they move but do not stretch.
    for (auto& image : images) image.anchor.row = moved(image.anchor.row, row, count);
    for (auto& chart : charts) chart.anchor.row = moved(chart.anchor.row, row, count);
    move_formula_refs(*this, [&](CellRef ref) { return CellRef{moved(ref.row, row, count), ref.col}; });
}

void Sheet::insert_columns(int col, int count) {
    if (count <= 0 || col < 1) return;
    // Row keys stay; the column map inside each row is rebuilt.
    for (auto& [r, cells] : rows_) cells = moved_keys(cells, col, count);
    columns = moved_keys(columns, col, count);
    auto move_cols = [&](CellRange& r) { move_range(r.first_col, r.last_col, col, count); };
    for (auto& m : merges) move_cols(m);
    for (auto& v : validations) {
        for (auto& r : v.ranges) move_cols(r);
    }
    if (auto_filter) move_cols(*auto_filter);
    if (print_area) move_cols(*print_area);
    for (auto& image : images) image.anchor.col = moved(image.anchor.col, col, count);
    for (auto& chart : charts) chart.anchor.col = moved(chart.anchor.col, col, count);
    move_formula_refs(*this, [&](CellRef ref) { return CellRef{ref.row, moved(ref.col, col, count)}; });
}

// ---- workbooks ------------------------------------------------------------

Sheet& Workbook::add_sheet(std::string name) {
    // Adding a sheet can move the others in the vector, so references and pointers from earlier
    // calls must be fetched again. Names are not checked for duplicates; sheet() returns the first
    // match.
    Sheet& sheet = sheets.emplace_back();
    sheet.name = std::move(name);
    return sheet;
}

Sheet* Workbook::sheet(std::string_view name) {
    for (auto& s : sheets) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

const Sheet* Workbook::sheet(std::string_view name) const {
    for (const auto& s : sheets) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

void ReadBudget::spend(std::uint64_t bytes) {
    // Added before the test, so a total equal to the limit passes, and once past it a later call
    // throws too.
    spent_ += bytes;
    if (spent_ > limit_) throw WorkbookError("The workbook " + label_ + " is too large to read.");
}

}  // namespace moravel::docs
