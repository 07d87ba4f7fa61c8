/*
 * Scans a formula's text once from left to right and copies it out, replacing the cell references
 * it finds on the way. A callback decides where each reference goes, so the scan knows nothing of
 * why cells move; shift_formula supplies one such callback. The sheet name read before a "!" is
 * the state carried along: it goes to the callback with the reference and lasts over the colon of
 * a range.
 */
#include "docs/xlsx/formula.h"

#include <cctype>
#include <cstdlib>

namespace moravel::docs {

namespace {
// Characters that continue a word. The dot is among them so that a name like STDEV.S stays one
// word.
bool ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
}  // namespace

std::string rewrite_formula_refs(std::string_view f, const std::function<std::optional<CellRef>(const FormulaRef&)>& fn) {
    std::string out;
    out.reserve(f.size() + 8);
    std::string pending_sheet;  // a sheet name just followed by "!"
    std::size_t i = 0;
    while (i < f.size()) {
        const char ch = f[i];
        if (ch == '"' || ch == '\'') {  // text literal or quoted sheet name
            const std::size_t start = i++;
            std::string inner;
            while (i < f.size()) {
                if (f[i] == ch) {
                    // A doubled quote stands for one quote inside the text: 'It''s'!A1 names the
                    // sheet It's. The output keeps both.
                    if (i + 1 < f.size() && f[i + 1] == ch) {
                        inner += ch;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                inner += f[i++];
            }
            out.append(f.substr(start, i - start));
            pending_sheet = ch == '\'' && i < f.size() && f[i] == '!' ? inner : std::string();
            if (!pending_sheet.empty()) {
                out += '!';
                ++i;
            }
            continue;
        }
        // A reference starts only where no word is running, so the E5 in 1E5 is not taken for a
        // cell.
        if ((ch == '$' || std::isalpha(static_cast<unsigned char>(ch))) && (i == 0 || !ident(f[i - 1]))) {
            std::size_t j = i;
            const bool col_abs = f[j] == '$';
            if (col_abs) ++j;
            const std::size_t letters = j;
            while (j < f.size() && std::isalpha(static_cast<unsigned char>(f[j])) && j - letters < 3) ++j;
            const std::size_t letters_end = j;
            const bool row_abs = j < f.size() && f[j] == '$';
            if (row_abs) ++j;
            const std::size_t digits = j;
            while (j < f.size() && std::isdigit(static_cast<unsigned char>(f[j]))) ++j;
            // Word characters, "(" or "!" after the digits rule a reference out: LOG10( is a
            // function and Q1! a sheet.
            const bool is_ref = letters_end > letters && j > digits &&
                                (j == f.size() || (!ident(f[j]) && f[j] != '(' && f[j] != '!'));
            if (is_ref) {
                FormulaRef ref;
                ref.cell.col = column_index(f.substr(letters, letters_end - letters));
                ref.cell.row = static_cast<int>(std::strtol(std::string(f.substr(digits, j - digits)).c_str(), nullptr, 10));
                ref.col_absolute = col_abs;
                ref.row_absolute = row_abs;
                ref.sheet = pending_sheet;
                const auto moved = fn(ref);
                // The limits are those of the sheet, whose last cell is XFD1048576. A1 moved up by
                // one gives row 0 and so "#REF!"; a sheet name before it is already written and
                // stays.
                if (moved && moved->row >= 1 && moved->col >= 1 && moved->row <= 1048576 && moved->col <= 16384) {
                    out += (col_abs ? "$" : "") + column_name(moved->col) + (row_abs ? "$" : "") +
                           std::to_string(moved->row);
                } else {
                    out += "#REF!";
                }
                pending_sheet = j < f.size() && f[j] == ':' ? ref.sheet : std::string();
                i = j;
                continue;
            }
            // Not a reference: copy the whole word so that its tail is not read as one.
            std::size_t k = i + (col_abs ? 1 : 0);
            while (k < f.size() && ident(f[k])) ++k;
            if (k == i) k = i + 1;
            const std::string_view word = f.substr(i, k - i);
            out.append(word);
            i = k;
            if (i < f.size() && f[i] == '!') {
                pending_sheet = std::string(word);
                out += '!';
                ++i;
            } else {
                pending_sheet.clear();
            }
            continue;
        }
        if (ch != ':') pending_sheet.clear();  // "Sheet!A1:B2": the range's end is on the same sheet
        out += ch;
        ++i;
    }
    return out;
}

// A part marked "$" stays: with rows 3 and cols 1, B$2 becomes C$2 and $B2 becomes $B5. Negative
// counts move up or left.
std::string shift_formula(std::string_view formula, int rows, int cols) {
    return rewrite_formula_refs(formula, [rows, cols](const FormulaRef& ref) -> std::optional<CellRef> {
        CellRef moved = ref.cell;
        if (!ref.row_absolute) moved.row += rows;
        if (!ref.col_absolute) moved.col += cols;
        return moved;
    });
}

}  // namespace moravel::docs
