#pragma once
// The one workbook model behind every spreadsheet the system reads, fills or
// writes. Rows and columns count from 1, as the spreadsheet shows them.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/errors.h"

namespace moravel::docs {

// A workbook that cannot be opened, is damaged, too large or cannot be written.
class WorkbookError : public AppError {
public:
    using AppError::AppError;
};

// ---- cell addresses -------------------------------------------------------

struct CellRef {
    int row = 1;
    int col = 1;
    bool operator==(const CellRef&) const = default;
};

struct CellRange {
    int first_row = 1;
    int first_col = 1;
    int last_row = 1;
    int last_col = 1;
    bool contains(int row, int col) const {
        return row >= first_row && row <= last_row && col >= first_col && col <= last_col;
    }
    bool operator==(const CellRange&) const = default;
};

// "A" -> 1, "AB" -> 28; 0 when the text is not a column name.
int column_index(std::string_view letters);
// 1 -> "A", 28 -> "AB".
std::string column_name(int col);
// "B7" (dollar signs allowed); nullopt when the text is not a cell address.
std::optional<CellRef> parse_cell_ref(std::string_view text);
// "A1:C4" or a single "B2"; nullopt when not a range.
std::optional<CellRange> parse_range(std::string_view text);
std::string cell_ref_text(int row, int col);
std::string range_text(const CellRange& range);

// ---- styles ---------------------------------------------------------------
// Colours are "RRGGBB" in upper case, resolved from themes and palettes when
// read; an empty colour means automatic (no colour set).

struct Font {
    std::string name = "Calibri";
    double size = 11.0;
    bool bold = false;
    bool italic = false;
    bool strike = false;
    // "", "single", "double", "singleAccounting", "doubleAccounting"
    std::string underline;
    // "", "superscript", "subscript"
    std::string vert_align;
    std::string color;
    bool operator==(const Font&) const = default;
};

struct Fill {
    // "" (none), "solid", "gray125", "darkGray", ... as the file names them
    std::string pattern;
    std::string fg_color;  // the colour of a solid fill
    std::string bg_color;
    bool operator==(const Fill&) const = default;
};

struct BorderSide {
    // "" (none), "thin", "medium", "dashed", "dotted", "thick", "double",
    // "hair", "mediumDashed", "dashDot", "mediumDashDot", "dashDotDot",
    // "mediumDashDotDot", "slantDashDot"
    std::string style;
    std::string color;
    bool operator==(const BorderSide&) const = default;
};

struct Border {
    BorderSide left, right, top, bottom, diagonal;
    bool diagonal_up = false;
    bool diagonal_down = false;
    bool operator==(const Border&) const = default;
};

struct Alignment {
    // "" (general), "left", "center", "right", "fill", "justify",
    // "centerContinuous", "distributed"
    std::string horizontal;
    // "" (bottom, the default), "top", "center", "bottom", "justify", "distributed"
    std::string vertical;
    bool wrap_text = false;
    bool shrink_to_fit = false;
    int rotation = 0;
    int indent = 0;
    bool operator==(const Alignment&) const = default;
};

struct Protection {
    bool locked = true;
    bool hidden = false;
    bool operator==(const Protection&) const = default;
};

struct CellStyle {
    Font font;
    Fill fill;
    Border border;
    Alignment alignment;
    std::string number_format = "General";
    Protection protection;
    bool operator==(const CellStyle&) const = default;
};

// Built-in number format ids of the file format and their format texts.
std::string builtin_number_format(int id);
// Whether values shown with this format are dates or times.
bool is_date_format(std::string_view format);

// ---- values ---------------------------------------------------------------

struct CellError {
    std::string code;  // "#N/A", "#DIV/0!", ...
    bool operator==(const CellError&) const = default;
};

// Empty, number, text, truth value or error.
using CellValue = std::variant<std::monostate, double, std::string, bool, CellError>;

struct RichRun {
    std::string text;
    std::optional<Font> font;  // none: the cell's own font
    bool operator==(const RichRun&) const = default;
};

// A date and time of day broken into its parts.
struct DateTime {
    int year = 1900, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
    bool operator==(const DateTime&) const = default;
};

// Serial day numbers of the 1900 system (with its phantom 29 February 1900)
// or the 1904 system. nullopt for serials outside the years 1900 (1904) to 9999.
std::optional<DateTime> serial_to_datetime(double serial, bool date1904 = false);
double datetime_to_serial(const DateTime& value, bool date1904 = false);
// "YYYY-MM-DD"
std::string date_text(const DateTime& value);

class Cell {
public:
    CellValue value;        // for a formula: the value last computed and saved
    std::string formula;    // without the leading "="; empty: not a formula
    std::vector<RichRun> rich;  // text runs when the text carries its own fonts
    std::string hyperlink;  // an address, or "internal:Sheet!A1"
    std::string comment;

    const CellStyle& style() const;
    CellStyle& mutable_style();  // copies a shared style before it changes
    void set_style(const CellStyle& style);
    bool has_style() const { return static_cast<bool>(style_); }

    bool is_empty() const { return std::holds_alternative<std::monostate>(value); }
    bool is_formula() const { return !formula.empty(); }
    // A number shown with a date format.
    bool is_date() const;
    std::optional<double> number() const;
    // Text as stored (no number formatting); empty for others.
    std::string text() const;

private:
    friend class StyleCache;
    std::shared_ptr<const CellStyle> style_;
};

// ---- sheet parts ----------------------------------------------------------

struct RowInfo {
    std::optional<double> height;  // points; none: the sheet's default
    bool hidden = false;
    int outline_level = 0;
    bool collapsed = false;
    bool operator==(const RowInfo&) const = default;
};

struct ColumnInfo {
    std::optional<double> width;  // character units; none: the sheet's default
    bool hidden = false;
    bool best_fit = false;
    int outline_level = 0;
    bool collapsed = false;
    bool operator==(const ColumnInfo&) const = default;
};

// A picture placed with its top-left corner in a cell. Sizes in pixels
// (9,525 EMU each).
struct Image {
    std::string data;        // the file's bytes
    std::string extension;   // "png", "jpeg", "gif", "bmp"
    CellRef anchor;
    int x_offset = 0;
    int y_offset = 0;
    int width = 0;           // extent on the sheet
    int height = 0;
    std::string description;
    bool operator==(const Image&) const = default;
};

struct ChartSeries {
    std::string name;            // literal title
    std::string name_ref;        // or a reference: "Sheet!$A$2"
    std::string categories_ref;  // "Sheet!$B$1:$M$1"
    std::string values_ref;      // "Sheet!$B$2:$M$2"
    std::string color;           // line and marker colour
    double line_width = 0;       // points; 0: the chart's default
    std::string marker;          // "", "circle", "square", "diamond", "triangle", "none", ...
    int marker_size = 0;
    bool operator==(const ChartSeries&) const = default;
};

struct Chart {
    std::string type = "line";  // "line", "column", "bar", "pie", "area", "scatter"
    std::string title;
    int style = 0;              // 1 to 48; 0: default
    std::string x_axis_title;
    std::string y_axis_title;
    std::vector<ChartSeries> series;
    CellRef anchor;
    int x_offset = 0;
    int y_offset = 0;
    int width = 480;            // pixels
    int height = 288;
    bool operator==(const Chart&) const = default;
};

struct DataValidation {
    // "list", "whole", "decimal", "date", "time", "textLength", "custom", "any"
    std::string type;
    // "between", "notBetween", "equal", "notEqual", "greaterThan", "lessThan",
    // "greaterThanOrEqual", "lessThanOrEqual"
    std::string op = "between";
    std::string formula1;  // as the file holds it: "\"a,b\"", "$A$1:$A$5", "10"
    std::string formula2;
    std::vector<CellRange> ranges;
    bool allow_blank = true;
    bool show_dropdown = true;
    bool show_input = true;
    bool show_error = true;
    std::string error_style = "stop";  // "stop", "warning", "information"
    std::string prompt_title, prompt;
    std::string error_title, error;
    bool operator==(const DataValidation&) const = default;
};

struct PageSetup {
    std::string orientation;  // "", "portrait", "landscape"
    int paper_size = 0;       // 0: default (the file's paper codes: 1 letter, 9 A4)
    int scale = 100;
    bool fit_to_page = false;
    int fit_to_width = 1;
    int fit_to_height = 1;
    int first_page_number = 0;  // 0: automatic
    double margin_left = 0.7, margin_right = 0.7, margin_top = 0.75, margin_bottom = 0.75;
    double margin_header = 0.3, margin_footer = 0.3;
    bool center_horizontally = false;
    bool center_vertically = false;
    bool print_gridlines = false;
    bool print_headings = false;
    std::string header, footer;
    bool operator==(const PageSetup&) const = default;
};

struct DefinedName {
    std::string name;
    std::string formula;  // without "=": "Sheet1!$A$1:$B$4"
    int sheet = -1;       // index of the sheet it belongs to; -1: the workbook
    bool operator==(const DefinedName&) const = default;
};

class Sheet {
public:
    std::string name;
    bool hidden = false;

    std::map<int, RowInfo> row_info;
    std::map<int, ColumnInfo> columns;
    double default_row_height = 15.0;
    double default_column_width = 8.43;

    std::vector<CellRange> merges;
    std::vector<Image> images;
    std::vector<Chart> charts;
    std::vector<DataValidation> validations;
    std::optional<CellRange> auto_filter;
    std::optional<CellRange> print_area;
    std::optional<std::pair<int, int>> print_title_rows;  // first, last
    PageSetup page_setup;
    int frozen_rows = 0;  // freeze panes: rows above and columns left of the
    int frozen_cols = 0;  // first scrolling cell (A2 gives 1 and 0)
    bool show_gridlines = true;
    int zoom = 100;
    bool right_to_left = false;
    std::string tab_color;
    bool protected_sheet = false;

    // The cell, created empty when missing.
    Cell& cell(int row, int col);
    Cell& cell(std::string_view ref);
    // The cell or nullptr.
    const Cell* find(int row, int col) const;
    const Cell* find(std::string_view ref) const;
    void erase(int row, int col);

    // Shortcuts for filling: a string is always text, never a formula. A cell
    // hidden under a merged range (not its top-left cell) cannot take a value:
    // WorkbookError.
    void set_text(int row, int col, std::string text);
    void set_number(int row, int col, double number);
    // `formula` with or without "="; `cached` is what readers see until a
    // spreadsheet program computes it again.
    void set_formula(int row, int col, std::string formula, CellValue cached = {});

    // Rows with cells, in order: row -> (column -> cell).
    const std::map<int, std::map<int, Cell>>& rows() const { return rows_; }
    std::map<int, std::map<int, Cell>>& rows() { return rows_; }

    // The last row and column holding a cell (0 for an empty sheet).
    int last_row() const;
    int last_column() const;
    bool row_hidden(int row) const;
    double row_height(int row) const;      // points, default when unset
    double column_width(int col) const;    // characters, default when unset
    // The merged range covering the cell, if any.
    const CellRange* merge_at(int row, int col) const;

    // Inserts empty rows before `row` (columns before `col`), as a spreadsheet
    // does: cells, row heights (column widths), merges, pictures, charts,
    // validations, the filter and the print area below (right of) it move,
    // ranges that span it grow, and this sheet's formulas follow the cells
    // they refer to. The new rows (columns) have no cells and default sizes.
    void insert_rows(int row, int count);
    void insert_columns(int col, int count);

private:
    std::map<int, std::map<int, Cell>> rows_;
};

// The merged ranges of one sheet, looked up per cell without scanning every
// range: built once over the sheet's stored rows (a range covering rows
// without cells is not noted for them). Of overlapping ranges, which no
// spreadsheet program writes, the nearest one starting left of the cell decides.
class MergeIndex {
public:
    explicit MergeIndex(const Sheet& sheet);
    // The merged range covering a cell of a stored row, or nullptr.
    const CellRange* at(int row, int col) const;

private:
    // Per stored row: (first column, range) sorted by first column.
    std::map<int, std::vector<std::pair<int, const CellRange*>>> rows_;
};

class Workbook {
public:
    std::vector<Sheet> sheets;
    bool date1904 = false;
    int active_sheet = 0;
    std::vector<DefinedName> defined_names;

    Sheet& add_sheet(std::string name);
    // Exact name, or nullptr.
    Sheet* sheet(std::string_view name);
    const Sheet* sheet(std::string_view name) const;
};

// What a reader has put into the model, in bytes: cells, texts, pictures.
// Past the limit the workbook is refused as too large, so that any workbook
// within the file size limits reads in bounded memory, however many cells
// it declares.
class ReadBudget {
public:
    static constexpr std::uint64_t DEFAULT_LIMIT = 192ull << 20;
    // A cell in the model with its place in the row's map.
    static constexpr std::uint64_t CELL_BYTES = sizeof(Cell) + 48;

    explicit ReadBudget(std::string label, std::uint64_t limit = DEFAULT_LIMIT)
        : label_(std::move(label)), limit_(limit) {}
    // Throws WorkbookError past the limit.
    void spend(std::uint64_t bytes);
    void cell() { spend(CELL_BYTES); }
    // A text's own storage (short texts live inside the string).
    void text(std::string_view text) { spend(text.size() > 15 ? text.size() + 1 : 0); }

private:
    std::string label_;
    std::uint64_t limit_;
    std::uint64_t spent_ = 0;
};

// Keeps one shared copy of each distinct style, so that cells read from a
// large workbook do not each own a copy.
class StyleCache {
public:
    void assign(Cell& cell, const CellStyle& style);
    void assign(Cell& cell, std::size_t index) { cell.style_ = styles_.at(index); }
    std::size_t add(const CellStyle& style);

private:
    std::vector<std::shared_ptr<const CellStyle>> styles_;
};

}  // namespace moravel::docs
