/*
 * Saves a workbook model as an .xlsx file through libxlsxwriter. The entry point at the end gives
 * a Writer a temporary path while the thread's numbers use the C locale; the Writer adds one
 * worksheet per model sheet, then the defined names, and closing the book produces the file.
 * Within a sheet, merges go in before cells, and pictures, charts, validations and view settings
 * follow. Styles become library formats, cached by a text key for the whole book. Model cells
 * count from 1 and the library's from 0, so coordinates lose one on the way. The header parser at
 * the top supplies the native picture sizes needed for scaling.
 */
#include "docs/xlsx/xlsx_writer.h"

#include <xlsxwriter.h>

#include <clocale>
#include <cmath>
#include <locale.h>
#include <cstring>
#include <unordered_map>

#include "core/temp_file.h"

namespace fs = std::filesystem;

namespace moravel::docs {

// ---- picture headers --------------------------------------------------------

namespace {

// Reads four bytes, highest first, so 00 00 01 00 gives 256. The bounds are the caller's job: at +
// 3 must lie inside the data. Each byte goes through unsigned char because a plain char may be
// signed, and a byte such as 0x89 would then widen to a negative number and fill the upper bits
// with ones.
std::uint32_t be32(std::string_view d, std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + 3]));
}
std::uint16_t be16(std::string_view d, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(d[at]) << 8) |
                                      static_cast<unsigned char>(d[at + 1]));
}
std::uint16_t le16(std::string_view d, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                      (static_cast<unsigned char>(d[at + 1]) << 8));
}
// Built from two 16-bit halves with the low half first, so the bytes 00 01 00 00 give 256. Needs
// four readable bytes at the offset.
std::uint32_t le32(std::string_view d, std::size_t at) {
    return static_cast<std::uint32_t>(le16(d, at)) | (static_cast<std::uint32_t>(le16(d, at + 2)) << 16);
}

}  // namespace

// Tells the kind of picture by its leading bytes and reads the size from the header without
// decoding any pixels. The resolution fields change only where the header states one in a real
// unit; otherwise the defaults of PictureSize stay. Data of another kind gives a default
// PictureSize, and write_images skips a picture whose width or height is not positive.
PictureSize picture_size(std::string_view d) {
    PictureSize out;
    // A PNG opens with an 8-byte signature and then the IHDR chunk, whose data starts at byte 16
    // with width and height. That is why 24 bytes are enough for the size.
    if (d.size() >= 24 && d.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        out.width = static_cast<int>(be32(d, 16));
        out.height = static_cast<int>(be32(d, 20));
        std::size_t at = 8;
        // Walks the chunks to find the resolution. A chunk is 4 bytes of length, 4 of type, the
        // data and a 4-byte checksum, so the step is 12 plus the length: IHDR at 8 with 13 bytes
        // of data leads to the next chunk at 33. The loop condition guarantees only the length and
        // type fields.
        while (at + 8 <= d.size()) {
            const std::uint32_t len = be32(d, at);
            const std::string_view type = d.substr(at + 4, 4);
            // The chunk data is two 4-byte densities and a unit byte, 9 bytes in all. Unit 1 means
            // pixels per metre; any other value gives only an aspect ratio, which says nothing
            // about size.
            if (type == "pHYs" && at + 8 + 9 <= d.size() && d[at + 16] == 1) {
                const double x = be32(d, at + 8), y = be32(d, at + 12);
                if (x > 0 && y > 0) {
                    // From pixels per metre to pixels per inch: 3780 becomes 96.012.
                    out.x_dpi = x * 0.0254;
                    out.y_dpi = y * 0.0254;
                }
            }
            // The density chunk has to come before the image data, so there is no point in walking
            // further.
            if (type == "IDAT" || type == "IEND") break;
            at += 12 + static_cast<std::size_t>(len);
        }
        return out;
    }
    if (d.size() >= 4 && static_cast<unsigned char>(d[0]) == 0xFF &&
        static_cast<unsigned char>(d[1]) == 0xD8) {
        // Starts behind the two-byte start marker. Each segment is 0xFF, a marker byte and a
        // big-endian length that counts itself but not the marker, hence the step of 2 plus the
        // length: a 16-byte JFIF segment at 2 leads to 20. The walk stops at the first place that
        // does not begin with 0xFF.
        std::size_t at = 2;
        while (at + 4 <= d.size()) {
            if (static_cast<unsigned char>(d[at]) != 0xFF) break;
            const unsigned marker = static_cast<unsigned char>(d[at + 1]);
            const std::size_t len = be16(d, at + 2);
            if (marker == 0xE0 && at + 16 <= d.size() && d.substr(at + 4, 4) == "JFIF") {
                const int units = static_cast<unsigned char>(d[at + 11]);
                const double x = be16(d, at + 12), y = be16(d, at + 14);
                if (units == 1 && x > 0 && y > 0) { out.x_dpi = x; out.y_dpi = y; }
                // Unit 2 is dots per centimetre, so 118 becomes 299.72 per inch. Unit 0 is only an
                // aspect ratio and leaves the default resolution alone.
                if (units == 2 && x > 0 && y > 0) { out.x_dpi = x * 2.54; out.y_dpi = y * 2.54; }
            }
            // The markers C0 to CF are frame headers, except C4, C8 and CC, which have other uses
            // and carry no picture size. A frame header stores the height before the width.
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                marker != 0xCC && at + 9 <= d.size()) {
                out.height = be16(d, at + 5);
                out.width = be16(d, at + 7);
                return out;
            }
            at += 2 + len;
        }
        // Without a frame header there is no size, so a resolution picked up on the way is dropped
        // too by returning a fresh value.
        return {};
    }
    // GIF stores its sizes low byte first, unlike PNG and JPEG.
    if (d.size() >= 10 && (d.substr(0, 6) == "GIF87a" || d.substr(0, 6) == "GIF89a")) {
        out.width = le16(d, 6);
        out.height = le16(d, 8);
        return out;
    }
    if (d.size() >= 26 && d.substr(0, 2) == "BM") {
        out.width = static_cast<int>(le32(d, 18));
        // A BMP whose rows run from top to bottom stores its height as a negative number, so the
        // sign is removed.
        out.height = std::abs(static_cast<int>(le32(d, 22)));
        return out;
    }
    return {};
}

// ---- writer -----------------------------------------------------------------

namespace {

// Turns six hex digits into a library colour; text of any other length counts as no colour. In the
// library the value 0 means "unset", so black, "000000", has to be passed as the library's own
// black constant or it would be lost.
lxw_color_t color_of(const std::string& rgb) {
    if (rgb.size() != 6) return LXW_COLOR_UNSET;
    const auto value = static_cast<lxw_color_t>(std::strtoul(rgb.c_str(), nullptr, 16));
    return value == 0 ? static_cast<lxw_color_t>(LXW_COLOR_BLACK) : value;
}

// The position in the table is the library's border code, so the order must not change: "thin" is
// 1, "slantDashDot" is 13. An empty style matches the first entry and gives 0. A style name that
// is not in the table still draws a line, a thin one.
std::uint8_t border_code(const std::string& style) {
    static const char* const names[] = {"",     "thin",         "medium",  "dashed",       "dotted",
                                        "thick", "double",      "hair",    "mediumDashed", "dashDot",
                                        "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot"};
    for (std::uint8_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (style == names[i]) return i;
    }
    return static_cast<std::uint8_t>(style.empty() ? LXW_BORDER_NONE : LXW_BORDER_THIN);
}

// As with borders, the position is the library's pattern code: "solid" is 1, "gray0625" is 18.
// Unlike an unknown border, an unknown pattern means no fill at all.
std::uint8_t pattern_code(const std::string& pattern) {
    static const char* const names[] = {"none",          "solid",          "mediumGray",     "darkGray",
                                        "lightGray",     "darkHorizontal", "darkVertical",   "darkDown",
                                        "darkUp",        "darkGrid",       "darkTrellis",    "lightHorizontal",
                                        "lightVertical", "lightDown",      "lightUp",        "lightGrid",
                                        "lightTrellis",  "gray125",        "gray0625"};
    for (std::uint8_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (pattern == names[i]) return i;
    }
    return LXW_PATTERN_NONE;
}

// Joins the style's fields into one string, which is the key of the format cache. Two styles with
// equal keys share one format, so a style property that format_for starts to apply must be added
// here as well, or cells that differ only in it would get whichever format was made first.
std::string style_key(const CellStyle& s) {
    const Font& f = s.font;
    std::string key;
    key.reserve(256);
    auto add = [&key](const std::string& part) {
        key += part;
        // Closing each part with a separator keeps neighbouring fields apart: "ab" then "c" cannot
        // give the same key as "a" then "bc".
        key += '\x1f';
    };
    add(f.name);
    add(std::to_string(f.size));
    add(std::string{char('0' + f.bold), char('0' + f.italic), char('0' + f.strike)});
    add(f.underline);
    add(f.vert_align);
    add(f.color);
    add(s.fill.pattern);
    add(s.fill.fg_color);
    add(s.fill.bg_color);
    for (const BorderSide* side : {&s.border.left, &s.border.right, &s.border.top, &s.border.bottom,
                                   &s.border.diagonal}) {
        add(side->style);
        add(side->color);
    }
    add(std::string{char('0' + s.border.diagonal_up), char('0' + s.border.diagonal_down)});
    add(s.alignment.horizontal);
    add(s.alignment.vertical);
    add(std::string{char('0' + s.alignment.wrap_text), char('0' + s.alignment.shrink_to_fit)});
    add(std::to_string(s.alignment.rotation));
    add(std::to_string(s.alignment.indent));
    add(s.number_format);
    add(std::string{char('0' + s.protection.locked), char('0' + s.protection.hidden)});
    return key;
}

// Shared by cell formats and by the fonts of rich text runs, so both treat a font alike. Names of
// underline or script that are not listed leave the format's default in place.
void apply_font(lxw_format* fmt, const Font& f) {
    format_set_font_name(fmt, f.name.c_str());
    format_set_font_size(fmt, f.size);
    if (f.bold) format_set_bold(fmt);
    if (f.italic) format_set_italic(fmt);
    if (f.strike) format_set_font_strikeout(fmt);
    if (f.underline == "single") format_set_underline(fmt, LXW_UNDERLINE_SINGLE);
    if (f.underline == "double") format_set_underline(fmt, LXW_UNDERLINE_DOUBLE);
    if (f.underline == "singleAccounting") format_set_underline(fmt, LXW_UNDERLINE_SINGLE_ACCOUNTING);
    if (f.underline == "doubleAccounting") format_set_underline(fmt, LXW_UNDERLINE_DOUBLE_ACCOUNTING);
    if (f.vert_align == "superscript") format_set_font_script(fmt, LXW_FONT_SUPERSCRIPT);
    if (f.vert_align == "subscript") format_set_font_script(fmt, LXW_FONT_SUBSCRIPT);
    if (!f.color.empty()) format_set_font_color(fmt, color_of(f.color));
}

// Maps the file's alignment names to library codes. An empty or unlisted name gives
// LXW_ALIGN_NONE, which is zero, and format_for relies on that to skip the call.
std::uint8_t horizontal_code(const std::string& h) {
    if (h == "left") return LXW_ALIGN_LEFT;
    if (h == "center") return LXW_ALIGN_CENTER;
    if (h == "right") return LXW_ALIGN_RIGHT;
    if (h == "fill") return LXW_ALIGN_FILL;
    if (h == "justify") return LXW_ALIGN_JUSTIFY;
    if (h == "centerContinuous") return LXW_ALIGN_CENTER_ACROSS;
    if (h == "distributed") return LXW_ALIGN_DISTRIBUTED;
    return LXW_ALIGN_NONE;
}

// Horizontal and vertical codes are separate values of the same library setting, so the two
// results can be applied one after the other without replacing each other.
std::uint8_t vertical_code(const std::string& v) {
    if (v == "top") return LXW_ALIGN_VERTICAL_TOP;
    if (v == "center") return LXW_ALIGN_VERTICAL_CENTER;
    if (v == "bottom") return LXW_ALIGN_VERTICAL_BOTTOM;
    if (v == "justify") return LXW_ALIGN_VERTICAL_JUSTIFY;
    if (v == "distributed") return LXW_ALIGN_VERTICAL_DISTRIBUTED;
    return LXW_ALIGN_NONE;
}

// Writes one workbook, once: write() gives up the book when it closes it, so a Writer cannot be
// used again. The formats it hands out belong to the book and live as long as it does.
class Writer {
public:
    // The book is created for the temporary path, while the target path is kept only so that error
    // messages name the file the user asked for.
    Writer(const Workbook& model, const fs::path& temp, const fs::path& target) : model_(model), target_(target) {
        book_ = workbook_new(temp.c_str());
        if (!book_) throw WorkbookError("Cannot write the workbook " + target_.string() + ".");
    }
    ~Writer() {
        // Reached with a book only when an exception cut the work short before closing; the book
        // is then released without being written out.
        if (book_) lxw_workbook_free(book_);
    }

    // Adds the sheets before the names, so the sheet of a local name already exists when the name
    // is defined. Closing the book is what assembles the file, so errors of the output itself show
    // up there and not in the earlier calls.
    void write() {
        for (std::size_t i = 0; i < model_.sheets.size(); ++i) write_sheet(static_cast<int>(i));
        for (const auto& name : model_.defined_names) {
            if (name.name.rfind("_xlnm.", 0) == 0) continue;  // print areas and filters are the sheets'
            std::string full = name.name;
            // A valid sheet index makes the name local to that sheet, written as the sheet's name,
            // "!" and the name. With any other index, such as -1, the name stays global.
            if (name.sheet >= 0 && name.sheet < static_cast<int>(model_.sheets.size())) {
                full = model_.sheets[static_cast<std::size_t>(name.sheet)].name + "!" + full;
            }
            workbook_define_name(book_, full.c_str(), ("=" + name.formula).c_str());
        }
        lxw_workbook* book = book_;
        // Must be cleared before the close and not after: the close frees the book even when it
        // fails, and the throw below would otherwise lead the destructor to free it a second time.
        book_ = nullptr;  // workbook_close frees it
        const lxw_error err = workbook_close(book);
        if (err != LXW_NO_ERROR) {
            throw WorkbookError("Cannot write the workbook " + target_.string() + ": " + lxw_strerror(err));
        }
    }

private:
    // Returns the format for a style, making it on first use. A null result means the default
    // format, and write_cell relies on this: an empty cell with a null format is not written at
    // all. Equal styles share one format through the cache, so a returned format must not be
    // changed for a single cell.
    lxw_format* format_for(const CellStyle& s) {
        static const CellStyle plain;
        if (s == plain) return nullptr;
        const std::string key = style_key(s);
        if (auto it = formats_.find(key); it != formats_.end()) return it->second;
        lxw_format* fmt = workbook_add_format(book_);
        apply_font(fmt, s.font);
        const std::uint8_t pattern = pattern_code(s.fill.pattern);
        if (pattern != LXW_PATTERN_NONE) {
            format_set_pattern(fmt, pattern);
            if (!s.fill.fg_color.empty()) format_set_fg_color(fmt, color_of(s.fill.fg_color));
            if (!s.fill.bg_color.empty()) format_set_bg_color(fmt, color_of(s.fill.bg_color));
        }
        const Border& b = s.border;
        if (!b.left.style.empty()) format_set_left(fmt, border_code(b.left.style));
        if (!b.right.style.empty()) format_set_right(fmt, border_code(b.right.style));
        if (!b.top.style.empty()) format_set_top(fmt, border_code(b.top.style));
        if (!b.bottom.style.empty()) format_set_bottom(fmt, border_code(b.bottom.style));
        if (!b.left.color.empty()) format_set_left_color(fmt, color_of(b.left.color));
        if (!b.right.color.empty()) format_set_right_color(fmt, color_of(b.right.color));
        if (!b.top.color.empty()) format_set_top_color(fmt, color_of(b.top.color));
        if (!b.bottom.color.empty()) format_set_bottom_color(fmt, color_of(b.bottom.color));
        // The library has one line style and colour for both diagonals and a type that says which
        // of them to draw. A diagonal style with neither direction set draws nothing, so it is
        // left out.
        if (!b.diagonal.style.empty() && (b.diagonal_up || b.diagonal_down)) {
            format_set_diag_type(fmt, b.diagonal_up && b.diagonal_down ? LXW_DIAGONAL_BORDER_UP_DOWN
                                      : b.diagonal_up                  ? LXW_DIAGONAL_BORDER_UP
                                                                       : LXW_DIAGONAL_BORDER_DOWN);
            format_set_diag_border(fmt, border_code(b.diagonal.style));
            if (!b.diagonal.color.empty()) format_set_diag_color(fmt, color_of(b.diagonal.color));
        }
        const Alignment& a = s.alignment;
        if (auto h = horizontal_code(a.horizontal)) format_set_align(fmt, h);
        if (auto v = vertical_code(a.vertical)) format_set_align(fmt, v);
        if (a.wrap_text) format_set_text_wrap(fmt);
        if (a.shrink_to_fit) format_set_shrink(fmt);
        // The cap keeps the value inside the 8-bit argument; without it an indent of 256 would
        // wrap round to 0.
        if (a.indent > 0) format_set_indent(fmt, static_cast<std::uint8_t>(std::min(a.indent, 250)));
        if (a.rotation != 0) {
            int angle = a.rotation;
            // The file format stores downward angles as 91 to 180, while the library takes
            // negative degrees: 135 becomes -45 and 180 becomes -90. Angles up to 90 are the same
            // in both.
            if (angle > 90 && angle <= 180) angle = 90 - angle;
            // 255 is the file's mark for stacked text, which the library expects as 270.
            if (angle == 255) angle = 270;
            format_set_rotation(fmt, static_cast<std::int16_t>(angle));
        }
        if (!s.number_format.empty() && s.number_format != "General") {
            format_set_num_format(fmt, s.number_format.c_str());
        }
        // Cells are locked by default, so only the unlocked state has to be set. Hidden formulas
        // are the reverse: off unless set.
        if (!s.protection.locked) format_set_unlocked(fmt);
        if (s.protection.hidden) format_set_hidden(fmt);
        formats_.emplace(key, fmt);
        return fmt;
    }

    // Makes a format that carries only a font, for one run of a rich string. It shares the cache
    // with format_for; the "font" prefix adds a leading part to the key, so a run's format is
    // never mixed up with a full cell format.
    lxw_format* font_format(const Font& font) {
        const std::string key = "font\x1f" + style_key(CellStyle{font, {}, {}, {}, "General", {}});
        if (auto it = formats_.find(key); it != formats_.end()) return it->second;
        lxw_format* fmt = workbook_add_format(book_);
        apply_font(fmt, font);
        formats_.emplace(key, fmt);
        return fmt;
    }

    // Turns a library error into a WorkbookError that names the cell and the sheet. Takes the
    // model's row and column, counted from 1, so it must be given those and not the shifted ones.
    static void check(lxw_error err, const Sheet& sheet, int row, int col) {
        if (err == LXW_NO_ERROR) return;
        throw WorkbookError("Cannot write cell " + cell_ref_text(row, col) + " of sheet '" + sheet.name +
                            "': " + lxw_strerror(err));
    }

    // Writes one cell in a fixed order: the value, then the link, then the comment. Formulas are
    // tested first because such a cell also holds its last result as a value, and that result is
    // saved next to the formula for programs that do not recalculate.
    void write_cell(lxw_worksheet* ws, const Sheet& sheet, int row, int col, const Cell& cell) {
        const lxw_row_t r = static_cast<lxw_row_t>(row - 1);
        const lxw_col_t c = static_cast<lxw_col_t>(col - 1);
        lxw_format* fmt = format_for(cell.style());
        auto number_of = [&](double value) {
            // The writer always uses the 1900 system: move 1904 dates over.
            if (model_.date1904 && cell.is_date()) return value + 1462.0;
            return value;
        };
        if (cell.is_formula()) {
            const std::string formula = cell.formula;
            if (const double* n = std::get_if<double>(&cell.value)) {
                check(worksheet_write_formula_num(ws, r, c, formula.c_str(), fmt, number_of(*n)), sheet, row, col);
            } else if (const bool* b = std::get_if<bool>(&cell.value)) {
                check(worksheet_write_formula_num(ws, r, c, formula.c_str(), fmt, *b ? 1 : 0), sheet, row, col);
            } else {
                // Anything but a number or a boolean is saved as a text result. For an error value
                // the error's code, not the cell's text, is what gets cached.
                std::string cached = cell.text();
                if (const auto* e = std::get_if<CellError>(&cell.value)) cached = e->code;
                check(worksheet_write_formula_str(ws, r, c, formula.c_str(), fmt, cached.c_str()), sheet, row, col);
            }
        } else if (const double* n = std::get_if<double>(&cell.value)) {
            check(worksheet_write_number(ws, r, c, number_of(*n), fmt), sheet, row, col);
        } else if (const bool* b = std::get_if<bool>(&cell.value)) {
            check(worksheet_write_boolean(ws, r, c, *b ? 1 : 0, fmt), sheet, row, col);
        } else if (const auto* e = std::get_if<CellError>(&cell.value)) {
            // An error value without its formula can only be kept as its text.
            check(worksheet_write_string(ws, r, c, e->code.c_str(), fmt), sheet, row, col);
        } else if (const auto* s = std::get_if<std::string>(&cell.value)) {
            // Rich text is tried first. When write_rich returns false it has written nothing, and
            // the plain string takes over.
            if (!write_rich(ws, sheet, row, col, cell, fmt)) {
                if (s->empty()) {
                    // An empty string is kept only for its formatting; without a format there is
                    // nothing to store.
                    if (fmt) check(worksheet_write_blank(ws, r, c, fmt), sheet, row, col);
                } else {
                    check(worksheet_write_string(ws, r, c, s->c_str(), fmt), sheet, row, col);
                }
            }
        } else if (fmt) {
            check(worksheet_write_blank(ws, r, c, fmt), sheet, row, col);
        }
        // The link call writes the cell again with the shown text, so it comes after the value,
        // and formula cells are left out because it would replace their formula. The count runs
        // over the whole workbook; once 65530 links are in, further cells keep their value and get
        // no link.
        if (!cell.hyperlink.empty() && !cell.is_formula() && hyperlinks_ < 65530) {
            const std::string shown = cell.text();
            const lxw_error err = worksheet_write_url_opt(ws, r, c, cell.hyperlink.c_str(), fmt,
                                                          shown.empty() ? nullptr : shown.c_str(), nullptr);
            // An address the format cannot hold keeps the cell without its link.
            if (err == LXW_NO_ERROR) {
                ++hyperlinks_;
            } else if (!shown.empty()) {
                worksheet_write_string(ws, r, c, shown.c_str(), fmt);
            }
        }
        if (!cell.comment.empty()) check(worksheet_write_comment(ws, r, c, cell.comment.c_str()), sheet, row, col);
    }

    // Writes the cell's runs as one rich string and returns true, or returns false without writing
    // when there is nothing rich to write. A run without a font passes a null format and so takes
    // the default one.
    bool write_rich(lxw_worksheet* ws, const Sheet& sheet, int row, int col, const Cell& cell, lxw_format* fmt) {
        std::vector<lxw_rich_string_tuple> parts;
        for (const auto& run : cell.rich) {
            // The library refuses empty fragments, so they are left out before the runs are
            // counted.
            if (run.text.empty()) continue;
            parts.push_back({run.font ? font_format(*run.font) : nullptr, const_cast<char*>(run.text.c_str())});
        }
        // A rich string needs at least two fragments. With none or one, the caller writes the
        // plain string instead.
        if (parts.size() < 2) return false;
        std::vector<lxw_rich_string_tuple*> list;
        // The pointers are taken only after the vector is complete, since adding an element can
        // move the earlier ones. The library finds the end of the list by the null at its end.
        for (auto& p : parts) list.push_back(&p);
        list.push_back(nullptr);
        check(worksheet_write_rich_string(ws, static_cast<lxw_row_t>(row - 1), static_cast<lxw_col_t>(col - 1),
                                          list.data(), fmt),
              sheet, row, col);
        return true;
    }

    // Places the pictures, each scaled from its native size to the size the model asks for. A
    // picture that cannot be measured is skipped, but one that the library refuses stops the whole
    // save.
    void write_images(lxw_worksheet* ws, const Sheet& sheet) {
        for (const auto& image : sheet.images) {
            const PictureSize native = picture_size(image.data);
            if (native.width <= 0 || native.height <= 0) continue;  // a kind the writer cannot embed
            lxw_image_options opt{};
            opt.x_offset = image.x_offset;
            opt.y_offset = image.y_offset;
            // The writer sizes a picture by its own pixels at its resolution.
            const double shown_w = native.width * 96.0 / native.x_dpi;
            const double shown_h = native.height * 96.0 / native.y_dpi;
            opt.x_scale = image.width > 0 ? image.width / shown_w : 1.0;
            opt.y_scale = image.height > 0 ? image.height / shown_h : 1.0;
            // The option takes a non-const pointer, so it gets a local copy, which has to live
            // until the insert call returns.
            std::string description = image.description;
            opt.description = const_cast<char*>(description.c_str());
            const lxw_error err = worksheet_insert_image_buffer_opt(
                ws, static_cast<lxw_row_t>(image.anchor.row - 1), static_cast<lxw_col_t>(image.anchor.col - 1),
                reinterpret_cast<const unsigned char*>(image.data.data()), image.data.size(), &opt);
            if (err != LXW_NO_ERROR) {
                throw WorkbookError("Cannot place the picture at " + cell_ref_text(image.anchor.row, image.anchor.col) +
                                    " of sheet '" + sheet.name + "': " + lxw_strerror(err));
            }
        }
    }

    // The library wants a leading "=" on references. Empty text stays empty, so that callers can
    // still tell that there is no reference.
    static std::string with_equals(const std::string& ref) { return ref.empty() || ref[0] == '=' ? ref : "=" + ref; }

    void write_charts(lxw_worksheet* ws, const Sheet& sheet) {
        for (const auto& model : sheet.charts) {
            // Line is the default, so an unlisted type name is drawn as a line chart.
            std::uint8_t type = LXW_CHART_LINE;
            if (model.type == "column") type = LXW_CHART_COLUMN;
            if (model.type == "bar") type = LXW_CHART_BAR;
            if (model.type == "pie") type = LXW_CHART_PIE;
            if (model.type == "area") type = LXW_CHART_AREA;
            if (model.type == "scatter") type = LXW_CHART_SCATTER_STRAIGHT_WITH_MARKERS;
            lxw_chart* chart = workbook_add_chart(book_, type);
            if (!chart) throw WorkbookError("Cannot add a chart to sheet '" + sheet.name + "'");
            for (const auto& s : model.series) {
                const std::string cats = with_equals(s.categories_ref), vals = with_equals(s.values_ref);
                lxw_chart_series* series =
                    chart_add_series(chart, cats.empty() ? nullptr : cats.c_str(), vals.c_str());
                if (!series) continue;
                // A reference wins over a literal name. The library tells them apart by the
                // leading "=", which with_equals adds.
                if (!s.name_ref.empty()) {
                    chart_series_set_name(series, with_equals(s.name_ref).c_str());
                } else if (!s.name.empty()) {
                    chart_series_set_name(series, s.name.c_str());
                }
                // A width alone is reason enough to set the line; color_of then returns the unset
                // colour for the empty string.
                if (!s.color.empty() || s.line_width > 0) {
                    lxw_chart_line line{};
                    line.color = color_of(s.color);
                    line.width = static_cast<float>(s.line_width);
                    chart_series_set_line(series, &line);
                }
                if (!s.marker.empty()) {
                    static const std::pair<const char*, std::uint8_t> markers[] = {
                        {"automatic", LXW_CHART_MARKER_AUTOMATIC}, {"none", LXW_CHART_MARKER_NONE},
                        {"square", LXW_CHART_MARKER_SQUARE},       {"diamond", LXW_CHART_MARKER_DIAMOND},
                        {"triangle", LXW_CHART_MARKER_TRIANGLE},   {"x", LXW_CHART_MARKER_X},
                        {"star", LXW_CHART_MARKER_STAR},           {"circle", LXW_CHART_MARKER_CIRCLE},
                        {"plus", LXW_CHART_MARKER_PLUS}};
                    for (const auto& [name, code] : markers) {
                        // A marker name that is not in the table sets no type, and the series
                        // keeps the library's choice.
                        if (s.marker == name) chart_series_set_marker_type(series, code);
                    }
                    if (s.marker_size > 0) chart_series_set_marker_size(series, static_cast<std::uint8_t>(s.marker_size));
                    // Fill and outline of the marker both take the series colour, so the markers
                    // match their line.
                    if (!s.color.empty()) {
                        lxw_chart_fill fill{};
                        fill.color = color_of(s.color);
                        chart_series_set_marker_fill(series, &fill);
                        lxw_chart_line line{};
                        line.color = color_of(s.color);
                        chart_series_set_marker_line(series, &line);
                    }
                }
            }
            if (!model.title.empty()) chart_title_set_name(chart, model.title.c_str());
            if (model.style > 0) chart_set_style(chart, static_cast<std::uint8_t>(model.style));
            if (!model.x_axis_title.empty() && chart->x_axis) chart_axis_set_name(chart->x_axis, model.x_axis_title.c_str());
            if (!model.y_axis_title.empty() && chart->y_axis) chart_axis_set_name(chart->y_axis, model.y_axis_title.c_str());
            lxw_chart_options opt{};
            opt.x_offset = model.x_offset;
            opt.y_offset = model.y_offset;
            // 480 by 288 pixels is the library's default chart size, and size is given only as a
            // factor of it: a width of 960 becomes 2.0. Zero or less keeps the default.
            opt.x_scale = model.width > 0 ? model.width / 480.0 : 1.0;
            opt.y_scale = model.height > 0 ? model.height / 288.0 : 1.0;
            const lxw_error err = worksheet_insert_chart_opt(ws, static_cast<lxw_row_t>(model.anchor.row - 1),
                                                             static_cast<lxw_col_t>(model.anchor.col - 1), chart, &opt);
            if (err != LXW_NO_ERROR) {
                throw WorkbookError("Cannot place the chart of sheet '" + sheet.name + "': " + lxw_strerror(err));
            }
        }
    }

    // Turns each validation rule into a library structure and applies it to every range of the
    // rule. The formula variants of the types are used throughout because the model holds the
    // limits as text, which may be numbers or references alike. An unknown type becomes "any",
    // which restricts nothing.
    static void write_validations(lxw_worksheet* ws, const Sheet& sheet) {
        for (const auto& v : sheet.validations) {
            lxw_data_validation dv{};
            if (v.type == "list") dv.validate = LXW_VALIDATION_TYPE_LIST_FORMULA;
            else if (v.type == "whole") dv.validate = LXW_VALIDATION_TYPE_INTEGER_FORMULA;
            else if (v.type == "decimal") dv.validate = LXW_VALIDATION_TYPE_DECIMAL_FORMULA;
            else if (v.type == "date") dv.validate = LXW_VALIDATION_TYPE_DATE_FORMULA;
            else if (v.type == "time") dv.validate = LXW_VALIDATION_TYPE_TIME_FORMULA;
            else if (v.type == "textLength") dv.validate = LXW_VALIDATION_TYPE_LENGTH_FORMULA;
            else if (v.type == "custom") dv.validate = LXW_VALIDATION_TYPE_CUSTOM_FORMULA;
            else dv.validate = LXW_VALIDATION_TYPE_ANY;
            static const std::pair<const char*, std::uint8_t> ops[] = {
                {"between", LXW_VALIDATION_CRITERIA_BETWEEN},
                {"notBetween", LXW_VALIDATION_CRITERIA_NOT_BETWEEN},
                {"equal", LXW_VALIDATION_CRITERIA_EQUAL_TO},
                {"notEqual", LXW_VALIDATION_CRITERIA_NOT_EQUAL_TO},
                {"greaterThan", LXW_VALIDATION_CRITERIA_GREATER_THAN},
                {"lessThan", LXW_VALIDATION_CRITERIA_LESS_THAN},
                {"greaterThanOrEqual", LXW_VALIDATION_CRITERIA_GREATER_THAN_OR_EQUAL_TO},
                {"lessThanOrEqual", LXW_VALIDATION_CRITERIA_LESS_THAN_OR_EQUAL_TO}};
            const bool ranged = v.op == "between" || v.op == "notBetween";
            // The structure holds plain pointers to non-const text, so the formulas and messages
            // are copied into locals that outlive the loop over the ranges.
            std::string f1 = v.formula1, f2 = v.formula2;
            // Only comparing types have an operator. A list or a custom rule has just its one
            // formula, and "any" has none.
            if (dv.validate != LXW_VALIDATION_TYPE_LIST_FORMULA && dv.validate != LXW_VALIDATION_TYPE_CUSTOM_FORMULA &&
                dv.validate != LXW_VALIDATION_TYPE_ANY) {
                for (const auto& [name, code] : ops) {
                    if (v.op == name) dv.criteria = code;
                }
                // The two "between" operators read the minimum and maximum fields; the others read
                // the single value field.
                if (ranged) {
                    dv.minimum_formula = f1.data();
                    dv.maximum_formula = f2.data();
                } else {
                    dv.value_formula = f1.data();
                }
            } else if (dv.validate != LXW_VALIDATION_TYPE_ANY) {
                dv.value_formula = f1.data();
            }
            // These flags have three states in the library, where zero means its default and not
            // off. So "off" is set explicitly instead of being left to the zeroed structure.
            dv.ignore_blank = v.allow_blank ? LXW_VALIDATION_ON : LXW_VALIDATION_OFF;
            dv.show_input = v.show_input ? LXW_VALIDATION_ON : LXW_VALIDATION_OFF;
            dv.show_error = v.show_error ? LXW_VALIDATION_ON : LXW_VALIDATION_OFF;
            dv.dropdown = v.show_dropdown ? LXW_VALIDATION_ON : LXW_VALIDATION_OFF;
            dv.error_type = v.error_style == "warning"       ? LXW_VALIDATION_ERROR_TYPE_WARNING
                            : v.error_style == "information" ? LXW_VALIDATION_ERROR_TYPE_INFORMATION
                                                             : LXW_VALIDATION_ERROR_TYPE_STOP;
            std::string pt = v.prompt_title, pm = v.prompt, et = v.error_title, em = v.error;
            // Empty texts stay null, so the library treats them as not given.
            if (!pt.empty()) dv.input_title = pt.data();
            if (!pm.empty()) dv.input_message = pm.data();
            if (!et.empty()) dv.error_title = et.data();
            if (!em.empty()) dv.error_message = em.data();
            for (const auto& range : v.ranges) {
                // A rule the writer refuses is dropped, as the model allows.
                worksheet_data_validation_range(ws, static_cast<lxw_row_t>(range.first_row - 1),
                                                static_cast<lxw_col_t>(range.first_col - 1),
                                                static_cast<lxw_row_t>(range.last_row - 1),
                                                static_cast<lxw_col_t>(range.last_col - 1), &dv);
            }
        }
    }

    // Builds one sheet. The index is the position in the model, used both to find the sheet and to
    // compare it with the active one. Errors in the name, merges, cells, pictures or charts throw.
    void write_sheet(int index) {
        const Sheet& sheet = model_.sheets[static_cast<std::size_t>(index)];
        lxw_worksheet* ws = workbook_add_worksheet(book_, sheet.name.c_str());
        if (!ws) throw WorkbookError("Cannot add the sheet '" + sheet.name + "' (name not allowed or used twice).");

        // 15 points is the library's own default height, so the call is made only for a different
        // one. The tolerance absorbs rounding in the stored number.
        if (std::abs(sheet.default_row_height - 15.0) > 1e-9) worksheet_set_default_row(ws, sheet.default_row_height, 0);
        for (const auto& [col, info] : sheet.columns) {
            lxw_row_col_options opt{};
            opt.hidden = info.hidden;
            opt.level = static_cast<std::uint8_t>(info.outline_level);
            opt.collapsed = info.collapsed;
            // The model holds the width as the file stores it (padding
            // included); the writer adds the padding itself.
            double width = LXW_DEF_COL_WIDTH;
            // The stored width adds 5 pixels of padding to characters 7 pixels wide, so 10.714
            // goes back to 10. Below one character the file scales instead of adding: 6/7 goes
            // back to 0.5. Both formulas give 1 at the border of 12/7, so there is no jump.
            if (info.width) width = *info.width >= 12.0 / 7.0 ? *info.width - 5.0 / 7.0 : *info.width * 7.0 / 12.0;
            worksheet_set_column_opt(ws, static_cast<lxw_col_t>(col - 1), static_cast<lxw_col_t>(col - 1), width,
                                     nullptr, &opt);
        }
        for (const auto& [row, info] : sheet.row_info) {
            lxw_row_col_options opt{};
            opt.hidden = info.hidden;
            opt.level = static_cast<std::uint8_t>(info.outline_level);
            opt.collapsed = info.collapsed;
            // The library call always needs a height, so a row that is only hidden or grouped
            // passes the sheet's default.
            const double height = info.height ? *info.height : sheet.default_row_height;
            worksheet_set_row_opt(ws, static_cast<lxw_row_t>(row - 1), height, nullptr, &opt);
        }
        for (const auto& m : sheet.merges) {
            // The library refuses to merge a single cell, and that error would stop the save. Such
            // a merge changes nothing, so it is skipped.
            if (m.first_row == m.last_row && m.first_col == m.last_col) continue;
            const lxw_error err = worksheet_merge_range(
                ws, static_cast<lxw_row_t>(m.first_row - 1), static_cast<lxw_col_t>(m.first_col - 1),
                static_cast<lxw_row_t>(m.last_row - 1), static_cast<lxw_col_t>(m.last_col - 1), "", nullptr);
            if (err != LXW_NO_ERROR) {
                throw WorkbookError("Cannot merge " + range_text(m) + " of sheet '" + sheet.name +
                                    "': " + lxw_strerror(err));
            }
        }
        for (const auto& [row, cells] : sheet.rows()) {
            for (const auto& [col, cell] : cells) write_cell(ws, sheet, row, col, cell);
        }
        write_images(ws, sheet);
        write_charts(ws, sheet);
        write_validations(ws, sheet);

        if (sheet.frozen_rows > 0 || sheet.frozen_cols > 0) {
            // The counts are passed without subtracting one: the library wants the first row that
            // scrolls, counted from 0, and with 2 frozen rows that is index 2, the third row.
            worksheet_freeze_panes(ws, static_cast<lxw_row_t>(sheet.frozen_rows),
                                   static_cast<lxw_col_t>(sheet.frozen_cols));
        }
        if (sheet.auto_filter) {
            const CellRange& f = *sheet.auto_filter;
            worksheet_autofilter(ws, static_cast<lxw_row_t>(f.first_row - 1), static_cast<lxw_col_t>(f.first_col - 1),
                                 static_cast<lxw_row_t>(f.last_row - 1), static_cast<lxw_col_t>(f.last_col - 1));
        }
        if (sheet.print_area) {
            const CellRange& p = *sheet.print_area;
            worksheet_print_area(ws, static_cast<lxw_row_t>(p.first_row - 1), static_cast<lxw_col_t>(p.first_col - 1),
                                 static_cast<lxw_row_t>(p.last_row - 1), static_cast<lxw_col_t>(p.last_col - 1));
        }
        if (sheet.print_title_rows) {
            worksheet_repeat_rows(ws, static_cast<lxw_row_t>(sheet.print_title_rows->first - 1),
                                  static_cast<lxw_row_t>(sheet.print_title_rows->second - 1));
        }
        const PageSetup& ps = sheet.page_setup;
        if (ps.orientation == "landscape") worksheet_set_landscape(ws);
        if (ps.orientation == "portrait") worksheet_set_portrait(ws);
        if (ps.paper_size > 0) worksheet_set_paper(ws, static_cast<std::uint8_t>(ps.paper_size));
        worksheet_set_margins(ws, ps.margin_left, ps.margin_right, ps.margin_top, ps.margin_bottom);
        lxw_header_footer_options header_opt{};
        // A missing margin, zero or less, becomes 0.3 inch. The header and footer calls are made
        // even for empty text because they also carry these margins.
        header_opt.margin = ps.margin_header > 0 ? ps.margin_header : 0.3;
        worksheet_set_header_opt(ws, ps.header.c_str(), &header_opt);
        lxw_header_footer_options footer_opt{};
        footer_opt.margin = ps.margin_footer > 0 ? ps.margin_footer : 0.3;
        worksheet_set_footer_opt(ws, ps.footer.c_str(), &footer_opt);
        // Fitting to pages and a fixed scale exclude each other, and setting a scale turns fitting
        // off in the library. So the scale is looked at only when fitting is not wanted, and only
        // within the 10 to 400 percent that the format allows.
        if (ps.fit_to_page) {
            worksheet_fit_to_pages(ws, static_cast<std::uint16_t>(ps.fit_to_width),
                                   static_cast<std::uint16_t>(ps.fit_to_height));
        } else if (ps.scale != 100 && ps.scale >= 10 && ps.scale <= 400) {
            worksheet_set_print_scale(ws, static_cast<std::uint16_t>(ps.scale));
        }
        if (ps.first_page_number > 0) worksheet_set_start_page(ws, static_cast<std::uint16_t>(ps.first_page_number));
        if (ps.center_horizontally) worksheet_center_horizontally(ws);
        if (ps.center_vertically) worksheet_center_vertically(ws);
        if (ps.print_headings) worksheet_print_row_col_headers(ws);
        // The library's gridline values act as bits, one for the screen and one for print, with 0
        // for neither. That is why the print flag can be added to either starting value.
        std::uint8_t grid = sheet.show_gridlines ? LXW_SHOW_SCREEN_GRIDLINES : LXW_HIDE_ALL_GRIDLINES;
        if (ps.print_gridlines) grid |= LXW_SHOW_PRINT_GRIDLINES;
        worksheet_gridlines(ws, grid);
        if (sheet.zoom != 100 && sheet.zoom >= 10 && sheet.zoom <= 400) {
            worksheet_set_zoom(ws, static_cast<std::uint16_t>(sheet.zoom));
        }
        if (sheet.right_to_left) worksheet_right_to_left(ws);
        if (!sheet.tab_color.empty()) worksheet_set_tab_color(ws, color_of(sheet.tab_color));
        // Protects with the library's default permissions and without a password.
        if (sheet.protected_sheet) worksheet_protect(ws, nullptr, nullptr);
        // The active sheet is activated even if the model marks it hidden, since a workbook has to
        // open on a visible sheet. Hiding therefore applies only to the other sheets.
        if (index == model_.active_sheet) {
            worksheet_activate(ws);
        } else if (sheet.hidden) {
            worksheet_hide(ws);
        }
    }

    const Workbook& model_;
    // Used for messages only; the output goes to the temporary path given to the constructor.
    fs::path target_;
    lxw_workbook* book_ = nullptr;
    // Holds cell formats and run fonts under separate keys. The pointers belong to the book and
    // are not freed here; after write() has closed the book they must not be used.
    std::unordered_map<std::string, lxw_format*> formats_;
    int hyperlinks_ = 0;
};

}  // namespace

namespace {
// libxlsxwriter prints numbers with printf: under a decimal-comma locale the
// file would carry "1,5". This thread writes in the C locale meanwhile.
class CNumericLocale {
public:
    // Copies the thread's current locale and replaces only its number category, so the other
    // categories stay as they were. uselocale acts on the calling thread alone and returns the
    // previous locale for the destructor. If no locale could be made, nothing is switched.
    CNumericLocale() : c_(newlocale(LC_NUMERIC_MASK, "C", duplocale(uselocale(nullptr)))) {
        if (c_) previous_ = uselocale(c_);
    }
    ~CNumericLocale() {
        if (!c_) return;
        // The old locale goes back first, because a locale must not be freed while the thread
        // still uses it.
        uselocale(previous_);
        freelocale(c_);
    }
    // A copy would restore and free the same locale a second time.
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;

private:
    locale_t c_;
    locale_t previous_ = nullptr;
};
}  // namespace

// Runs the whole save inside the callback, which receives the temporary path to write to. A
// failure leaves the callback as an exception. The locale object is declared before the Writer, so
// it is in force for every library call and is undone only after the Writer is gone.
void write_xlsx(const Workbook& workbook, const fs::path& path) {
    replace_file_via_temp(path, [&workbook, &path](const fs::path& temp) {
        CNumericLocale c_numbers;
        Writer writer(workbook, temp, path);
        writer.write();
    });
}

}  // namespace moravel::docs
