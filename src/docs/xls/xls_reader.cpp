#include "docs/xls/xls_reader.h"

#include <freexl.h>

#include <cstdio>

namespace moravel::docs {

namespace {

// FreeXL allocates every cell of a sheet's declared area; refuse files whose
// size alone says they are not the buyer's small sheets.
constexpr std::uintmax_t MAX_XLS_BYTES = 256ull << 20;
constexpr std::uint64_t MAX_SHEET_CELLS = 20'000'000;

class Handle {
public:
    explicit Handle(const void* h) : h_(h) {}
    ~Handle() {
        if (h_) freexl_close(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    const void* get() const { return h_; }

private:
    const void* h_;
};

std::optional<double> serial_of(const char* text, int kind, bool date1904) {
    DateTime dt;
    if (kind == FREEXL_CELL_TIME) {
        if (std::sscanf(text, "%d:%d:%d", &dt.hour, &dt.minute, &dt.second) != 3) return std::nullopt;
        return (dt.hour * 3600 + dt.minute * 60 + dt.second) / 86400.0;
    }
    const int got = std::sscanf(text, "%d-%d-%d %d:%d:%d", &dt.year, &dt.month, &dt.day, &dt.hour, &dt.minute,
                                &dt.second);
    if (got < 3) return std::nullopt;
    return datetime_to_serial(dt, date1904);
}

}  // namespace

Workbook read_xls(const std::filesystem::path& path) {
    const std::string label = path.filename().string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw WorkbookError("Workbook not found: " + path.string());
    if (std::filesystem::file_size(path, ec) > MAX_XLS_BYTES) {
        throw WorkbookError("The workbook " + label + " is too large to read.");
    }
    const std::string damaged =
        "The workbook " + label + " cannot be opened: it is not an Excel 97-2003 workbook (.xls) or it is damaged.";
    const void* raw = nullptr;
    if (freexl_open(path.c_str(), &raw) != FREEXL_OK) {
        if (raw) freexl_close(raw);
        throw WorkbookError(damaged);
    }
    Handle handle(raw);
    unsigned int info = 0;
    if (freexl_get_info(raw, FREEXL_BIFF_PASSWORD, &info) == FREEXL_OK && info == FREEXL_BIFF_OBFUSCATED) {
        throw WorkbookError("The workbook " + label + " is protected by a password.");
    }
    Workbook book;
    if (freexl_get_info(raw, FREEXL_BIFF_DATEMODE, &info) == FREEXL_OK) book.date1904 = info == FREEXL_BIFF_DATEMODE_1904;
    unsigned int sheet_count = 0;
    if (freexl_get_info(raw, FREEXL_BIFF_SHEET_COUNT, &sheet_count) != FREEXL_OK) throw WorkbookError(damaged);

    CellStyle date_style, datetime_style, time_style;
    date_style.number_format = "yyyy-mm-dd";
    datetime_style.number_format = "yyyy-mm-dd hh:mm:ss";
    time_style.number_format = "hh:mm:ss";
    StyleCache styles;
    const std::size_t date_ix = styles.add(date_style), datetime_ix = styles.add(datetime_style),
                      time_ix = styles.add(time_style);

    for (unsigned int s = 0; s < sheet_count; ++s) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(raw, static_cast<unsigned short>(s), &name) != FREEXL_OK) throw WorkbookError(damaged);
        Sheet& sheet = book.add_sheet(name ? name : "");
        if (freexl_select_active_worksheet(raw, static_cast<unsigned short>(s)) != FREEXL_OK) throw WorkbookError(damaged);
        unsigned int rows = 0;
        unsigned short cols = 0;
        if (freexl_worksheet_dimensions(raw, &rows, &cols) != FREEXL_OK) throw WorkbookError(damaged);
        if (static_cast<std::uint64_t>(rows) * cols > MAX_SHEET_CELLS) {
            throw WorkbookError("The workbook " + label + " is too large to read: its sheet '" + sheet.name +
                                "' has too many cells.");
        }
        // FreeXL has no trailing-column count per row: the sheet's area is
        // kept as its last used row and column.
        for (unsigned int r = 0; r < rows; ++r) {
            for (unsigned short c = 0; c < cols; ++c) {
                FreeXL_CellValue v{};
                if (freexl_get_cell_value(raw, r, c, &v) != FREEXL_OK) throw WorkbookError(damaged);
                const int row = static_cast<int>(r) + 1, col = static_cast<int>(c) + 1;
                switch (v.type) {
                    case FREEXL_CELL_INT: sheet.cell(row, col).value = static_cast<double>(v.value.int_value); break;
                    case FREEXL_CELL_DOUBLE: sheet.cell(row, col).value = v.value.double_value; break;
                    case FREEXL_CELL_TEXT:
                    case FREEXL_CELL_SST_TEXT:
                        sheet.cell(row, col).value = std::string(v.value.text_value ? v.value.text_value : "");
                        break;
                    case FREEXL_CELL_DATE:
                    case FREEXL_CELL_DATETIME:
                    case FREEXL_CELL_TIME: {
                        const auto serial = serial_of(v.value.text_value ? v.value.text_value : "", v.type, book.date1904);
                        if (!serial) break;
                        Cell& cell = sheet.cell(row, col);
                        cell.value = *serial;
                        styles.assign(cell, v.type == FREEXL_CELL_DATE       ? date_ix
                                            : v.type == FREEXL_CELL_DATETIME ? datetime_ix
                                                                             : time_ix);
                        break;
                    }
                    default: break;
                }
            }
        }
    }
    return book;
}

}  // namespace moravel::docs
