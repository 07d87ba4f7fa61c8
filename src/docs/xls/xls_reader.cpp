#include "docs/xls/xls_reader.h"

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <fstream>
#include <unordered_map>

#include "core/utf8.h"

namespace moravel::docs {

namespace {

// Legacy workbooks from buyers and mills are small; the whole file and its
// workbook stream are held in memory at once.
constexpr std::uintmax_t MAX_XLS_BYTES = 64ull << 20;
constexpr std::size_t MAX_SHEETS = 4096;

// Every read of the file is checked against its end: a damaged or crafted
// file ends in this, never in a read past the data.
struct Damaged {};

std::uint16_t u16_at(std::string_view data, std::size_t at) {
    if (at > data.size() || data.size() - at < 2) throw Damaged{};
    return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                      (static_cast<unsigned char>(data[at + 1]) << 8));
}

std::uint32_t u32_at(std::string_view data, std::size_t at) {
    return static_cast<std::uint32_t>(u16_at(data, at)) | (static_cast<std::uint32_t>(u16_at(data, at + 2)) << 16);
}

double f64_at(std::string_view data, std::size_t at) {
    if (at > data.size() || data.size() - at < 8) throw Damaged{};
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// ---- the compound file around the workbook stream -----------------------------

constexpr std::uint32_t END_OF_CHAIN = 0xFFFFFFFE;

class CompoundFile {
public:
    explicit CompoundFile(std::string_view data) : data_(data) {
        if (data.size() < 512 || data.substr(0, 8) != std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
            throw Damaged{};
        }
        const unsigned shift = u16_at(data, 30);
        if (shift != 9 && shift != 12) throw Damaged{};
        sector_size_ = std::size_t{1} << shift;
        if (u16_at(data, 32) != 6) throw Damaged{};
        mini_cutoff_ = u32_at(data, 56);
        const std::size_t max_sectors = data.size() / sector_size_ + 1;

        // The allocation table's own sectors: 109 in the header, the rest in a chain.
        std::vector<std::uint32_t> fat_sectors;
        const std::uint32_t fat_count = u32_at(data, 44);
        if (fat_count > max_sectors) throw Damaged{};
        for (std::size_t i = 0; i < 109 && fat_sectors.size() < fat_count; ++i) fat_sectors.push_back(u32_at(data, 76 + 4 * i));
        std::uint32_t difat = u32_at(data, 68);
        for (std::size_t hops = 0; fat_sectors.size() < fat_count; ++hops) {
            if (hops > max_sectors) throw Damaged{};
            const std::string_view block = sector(difat);
            const std::size_t per = sector_size_ / 4 - 1;
            for (std::size_t i = 0; i < per && fat_sectors.size() < fat_count; ++i) fat_sectors.push_back(u32_at(block, 4 * i));
            difat = u32_at(block, 4 * per);
        }
        fat_.reserve(fat_sectors.size() * sector_size_ / 4);
        for (const std::uint32_t s : fat_sectors) {
            const std::string_view block = sector(s);
            for (std::size_t i = 0; i < sector_size_ / 4; ++i) fat_.push_back(u32_at(block, 4 * i));
        }
        directory_ = chain(u32_at(data, 48), fat_, sector_size_, [this](std::uint32_t s) { return sector(s); });
    }

    // The named stream of the root storage, or nothing.
    std::optional<std::string> stream(std::initializer_list<std::string_view> names) {
        if (directory_.size() < 128) throw Damaged{};
        for (std::size_t at = 0; at + 128 <= directory_.size(); at += 128) {
            if (static_cast<unsigned char>(directory_[at + 66]) != 2) continue;  // not a stream
            const std::size_t name_bytes = std::min<std::size_t>(u16_at(directory_, at + 64), 64);
            std::string name;
            for (std::size_t i = 0; i + 1 < name_bytes; i += 2) {
                const std::uint16_t unit = u16_at(directory_, at + i);
                if (unit == 0) break;
                name += unit < 0x80 ? static_cast<char>(unit >= 'a' && unit <= 'z' ? unit - 32 : unit) : '?';
            }
            for (const std::string_view wanted : names) {
                std::string upper(wanted);
                for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
                if (name != upper) continue;
                const std::uint32_t start = u32_at(directory_, at + 116);
                const std::uint32_t size = u32_at(directory_, at + 120);
                std::string bytes = size < mini_cutoff_ ? mini_stream_chain(start) : chain(start, fat_, sector_size_,
                                                                                             [this](std::uint32_t s) {
                                                                                                 return sector(s);
                                                                                             });
                if (bytes.size() < size) throw Damaged{};
                bytes.resize(size);
                return bytes;
            }
        }
        return std::nullopt;
    }

private:
    std::string_view sector(std::uint32_t index) const {
        const std::uint64_t offset = (static_cast<std::uint64_t>(index) + 1) * sector_size_;
        if (index >= END_OF_CHAIN - 3 || offset >= data_.size()) throw Damaged{};
        // A file cut short keeps its last sector partial.
        return data_.substr(static_cast<std::size_t>(offset), sector_size_);
    }

    // Follows a chain of sectors; a loop or a step outside the table is damage,
    // so no sector is read twice.
    template <typename SectorOf>
    static std::string chain(std::uint32_t start, const std::vector<std::uint32_t>& table, std::size_t size,
                             SectorOf sector_of) {
        std::string out;
        std::vector<bool> seen(table.size());
        std::uint32_t at = start;
        while (at != END_OF_CHAIN) {
            if (at >= table.size() || seen[at]) throw Damaged{};
            seen[at] = true;
            const std::string_view block = sector_of(at);
            out.append(block.data(), std::min(block.size(), size));
            at = table[at];
        }
        return out;
    }

    std::string mini_stream_chain(std::uint32_t start) {
        if (!mini_loaded_) {
            mini_loaded_ = true;
            const std::string table = chain(u32_at(data_, 60), fat_, sector_size_, [this](std::uint32_t s) { return sector(s); });
            for (std::size_t i = 0; i + 4 <= table.size(); i += 4) mini_fat_.push_back(u32_at(table, i));
            if (directory_.size() < 128) throw Damaged{};
            mini_ = chain(u32_at(directory_, 116), fat_, sector_size_, [this](std::uint32_t s) { return sector(s); });
        }
        return chain(start, mini_fat_, 64, [this](std::uint32_t s) {
            const std::size_t offset = static_cast<std::size_t>(s) * 64;
            if (offset >= mini_.size()) throw Damaged{};
            return std::string_view(mini_).substr(offset, 64);
        });
    }

    std::string_view data_;
    std::size_t sector_size_ = 512;
    std::uint32_t mini_cutoff_ = 4096;
    std::vector<std::uint32_t> fat_;
    std::string directory_;
    bool mini_loaded_ = false;
    std::vector<std::uint32_t> mini_fat_;
    std::string mini_;
};

// ---- records of the workbook stream ---------------------------------------------

struct XlsRecord {
    std::uint16_t type = 0;
    std::string_view data;
    std::size_t next = 0;  // offset of the following record
};

XlsRecord record_at(std::string_view stream, std::size_t at) {
    XlsRecord r;
    r.type = u16_at(stream, at);
    const std::size_t length = u16_at(stream, at + 2);
    if (stream.size() - at - 4 < length) throw Damaged{};
    r.data = stream.substr(at + 4, length);
    r.next = at + 4 + length;
    return r;
}

// Text stored in pieces: a string may run on from one record into the
// CONTINUE records after it, each piece opening with its own width flag.
class PieceReader {
public:
    explicit PieceReader(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}

    bool at_end() {
        while (piece_ < pieces_.size() && at_ >= pieces_[piece_].size()) next_piece();
        return piece_ >= pieces_.size();
    }
    std::uint8_t u8() {
        if (at_end()) throw Damaged{};
        return static_cast<std::uint8_t>(pieces_[piece_][at_++]);
    }
    std::uint16_t u16() {
        const std::uint16_t lo = u8();
        return static_cast<std::uint16_t>(lo | (u8() << 8));
    }
    std::uint32_t u32() {
        const std::uint32_t lo = u16();
        return lo | (static_cast<std::uint32_t>(u16()) << 16);
    }
    void skip(std::uint64_t count) {
        while (count > 0) {
            if (at_end()) throw Damaged{};
            const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, pieces_[piece_].size() - at_));
            at_ += step;
            count -= step;
        }
    }
    // A string with a 16-bit (or 8-bit) character count and option flags.
    std::string string(bool short_count = false) {
        const std::uint16_t count = short_count ? u8() : u16();
        const std::uint8_t flags = u8();
        bool wide = flags & 0x01;
        const std::uint16_t runs = (flags & 0x08) ? u16() : 0;
        const std::uint32_t extra = (flags & 0x04) ? u32() : 0;
        std::u16string units;
        units.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            if (piece_ < pieces_.size() && at_ >= pieces_[piece_].size()) {
                // Characters go on in the next piece, after a new width flag.
                next_piece();
                if (piece_ >= pieces_.size()) throw Damaged{};
                wide = u8() & 0x01;
            }
            units += wide ? static_cast<char16_t>(u16()) : static_cast<char16_t>(u8());
        }
        skip(std::uint64_t{runs} * 4 + extra);
        std::string out;
        for (std::size_t i = 0; i < units.size(); ++i) {
            char32_t cp = units[i];
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
            }
            append_utf8(out, cp);  // a lone surrogate becomes U+FFFD
        }
        return out;
    }

private:
    void next_piece() {
        ++piece_;
        at_ = 0;
    }
    std::vector<std::string_view> pieces_;
    std::size_t piece_ = 0;
    std::size_t at_ = 0;
};

std::string record_string(std::string_view data, std::size_t at, bool short_count = false) {
    if (at > data.size()) throw Damaged{};
    PieceReader reader({data.substr(at)});
    return reader.string(short_count);
}

double rk_number(std::uint32_t rk) {
    double v = 0;
    if (rk & 0x02) {
        v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 0x01) ? v / 100 : v;
}

std::string error_code(std::uint8_t code) {
    switch (code) {
        case 0x00: return "#NULL!";
        case 0x07: return "#DIV/0!";
        case 0x0F: return "#VALUE!";
        case 0x17: return "#REF!";
        case 0x1D: return "#NAME?";
        case 0x24: return "#NUM!";
        default: return "#N/A";
    }
}

enum RecordType : std::uint16_t {
    BOF = 0x0809,
    END = 0x000A,
    FILEPASS = 0x002F,
    DATEMODE = 0x0022,
    FORMAT = 0x041E,
    XF = 0x00E0,
    BOUNDSHEET = 0x0085,
    SST = 0x00FC,
    CONTINUE = 0x003C,
    NUMBER = 0x0203,
    RK = 0x027E,
    MULRK = 0x00BD,
    LABELSST = 0x00FD,
    LABEL = 0x0204,
    RSTRING = 0x00D6,
    BOOLERR = 0x0205,
    FORMULA = 0x0006,
    STRING = 0x0207,
};

struct SheetEntry {
    std::uint32_t offset = 0;
    bool hidden = false;
    std::string name;
};

class XlsReader {
public:
    XlsReader(std::string_view stream, std::string label) : stream_(stream), budget_(std::move(label)) {}

    // nullopt: the workbook is protected by a password.
    std::optional<Workbook> read() {
        std::vector<SheetEntry> sheets;
        XlsRecord first = record_at(stream_, 0);
        if (first.type != BOF || u16_at(first.data, 0) != 0x0600) throw Damaged{};
        std::size_t at = first.next;
        while (at < stream_.size()) {
            const XlsRecord r = record_at(stream_, at);
            at = r.next;
            if (r.type == END) break;
            switch (r.type) {
                case FILEPASS: return std::nullopt;
                case DATEMODE: book_.date1904 = u16_at(r.data, 0) == 1; break;
                case FORMAT: formats_[u16_at(r.data, 0)] = record_string(r.data, 2); break;
                case XF: xf_formats_.push_back(u16_at(r.data, 2)); break;
                case BOUNDSHEET: {
                    SheetEntry e;
                    e.offset = u32_at(r.data, 0);
                    e.hidden = u16_at(r.data, 4) & 0x03;
                    const unsigned kind = u16_at(r.data, 4) >> 8;
                    e.name = record_string(r.data, 6, true);
                    if (kind == 0) sheets.push_back(std::move(e));  // charts and macros carry no cells
                    break;
                }
                case SST: {
                    std::vector<std::string_view> pieces{r.data};
                    while (at < stream_.size()) {
                        const XlsRecord c = record_at(stream_, at);
                        if (c.type != CONTINUE) break;
                        pieces.push_back(c.data);
                        at = c.next;
                    }
                    read_strings(std::move(pieces));
                    break;
                }
                default: break;
            }
        }
        if (sheets.size() > MAX_SHEETS) throw Damaged{};
        for (const SheetEntry& e : sheets) {
            budget_.spend(sizeof(Sheet));
            Sheet& sheet = book_.add_sheet(e.name);
            sheet.hidden = e.hidden;
            read_sheet(sheet, e.offset);
        }
        return std::move(book_);
    }

private:
    void read_strings(std::vector<std::string_view> pieces) {
        PieceReader reader(std::move(pieces));
        reader.u32();  // references in the workbook
        const std::uint32_t count = reader.u32();
        // The count is the file's word; the strings present are what count.
        for (std::uint32_t i = 0; i < count && !reader.at_end(); ++i) {
            strings_.push_back(reader.string());
            budget_.spend(sizeof(std::string));
            budget_.text(strings_.back());
        }
    }

    Cell& cell_at(Sheet& sheet, std::uint16_t row, std::uint16_t col, std::uint16_t xf) {
        if (col >= 256) throw Damaged{};
        budget_.cell();
        Cell& cell = sheet.cell(static_cast<int>(row) + 1, static_cast<int>(col) + 1);
        apply_format(cell, xf);
        return cell;
    }

    // Only the number format is carried: it tells dates from numbers.
    void apply_format(Cell& cell, std::uint16_t xf) {
        if (xf >= xf_formats_.size()) return;
        const std::uint16_t id = xf_formats_[xf];
        if (id == 0) return;
        auto it = style_of_format_.find(id);
        if (it == style_of_format_.end()) {
            CellStyle style;
            const auto custom = formats_.find(id);
            style.number_format = custom != formats_.end() ? custom->second : builtin_number_format(id);
            it = style_of_format_.emplace(id, styles_.add(style)).first;
        }
        styles_.assign(cell, it->second);
    }

    void number(Sheet& sheet, std::uint16_t row, std::uint16_t col, std::uint16_t xf, double value) {
        Cell& cell = cell_at(sheet, row, col, xf);
        if (std::isfinite(value)) cell.value = value;
    }

    void text(Sheet& sheet, std::uint16_t row, std::uint16_t col, std::uint16_t xf, std::string value) {
        Cell& cell = cell_at(sheet, row, col, xf);
        budget_.text(value);
        cell.value = std::move(value);
    }

    void read_sheet(Sheet& sheet, std::uint32_t offset) {
        const XlsRecord first = record_at(stream_, offset);
        if (first.type != BOF) throw Damaged{};
        std::size_t at = first.next;
        int depth = 0;  // charts embedded in the sheet have their own BOF and EOF
        // A formula whose text result follows in a STRING record.
        std::optional<std::array<std::uint16_t, 3>> pending;
        while (at < stream_.size()) {
            const XlsRecord r = record_at(stream_, at);
            at = r.next;
            if (r.type == BOF) {
                ++depth;
                continue;
            }
            if (r.type == END) {
                if (depth-- == 0) return;
                continue;
            }
            if (depth > 0) continue;
            const std::string_view d = r.data;
            switch (r.type) {
                case NUMBER: number(sheet, u16_at(d, 0), u16_at(d, 2), u16_at(d, 4), f64_at(d, 6)); break;
                case RK: number(sheet, u16_at(d, 0), u16_at(d, 2), u16_at(d, 4), rk_number(u32_at(d, 6))); break;
                case MULRK: {
                    const std::uint16_t row = u16_at(d, 0), first_col = u16_at(d, 2);
                    if (d.size() < 6) throw Damaged{};
                    const std::size_t count = (d.size() - 6) / 6;
                    for (std::size_t i = 0; i < count; ++i) {
                        number(sheet, row, static_cast<std::uint16_t>(first_col + i), u16_at(d, 4 + 6 * i),
                               rk_number(u32_at(d, 6 + 6 * i)));
                    }
                    break;
                }
                case LABELSST: {
                    const std::uint32_t index = u32_at(d, 6);
                    if (index >= strings_.size()) throw Damaged{};
                    text(sheet, u16_at(d, 0), u16_at(d, 2), u16_at(d, 4), strings_[index]);
                    break;
                }
                case LABEL:
                case RSTRING: text(sheet, u16_at(d, 0), u16_at(d, 2), u16_at(d, 4), record_string(d, 6)); break;
                case BOOLERR: {
                    Cell& cell = cell_at(sheet, u16_at(d, 0), u16_at(d, 2), u16_at(d, 4));
                    if (d.size() < 8) throw Damaged{};
                    const auto value = static_cast<std::uint8_t>(d[6]);
                    if (d[7]) cell.value = CellError{error_code(value)};
                    else cell.value = value != 0;
                    break;
                }
                case FORMULA: {
                    // The saved result: a number, or a marker for text, truth or error.
                    const std::uint16_t row = u16_at(d, 0), col = u16_at(d, 2), xf = u16_at(d, 4);
                    if (d.size() < 14) throw Damaged{};
                    pending.reset();
                    if (u16_at(d, 12) != 0xFFFF) {
                        number(sheet, row, col, xf, f64_at(d, 6));
                        break;
                    }
                    Cell& cell = cell_at(sheet, row, col, xf);
                    switch (static_cast<std::uint8_t>(d[6])) {
                        case 0: pending = std::array<std::uint16_t, 3>{row, col, xf}; break;
                        case 1: cell.value = d[8] != 0; break;
                        case 2: cell.value = CellError{error_code(static_cast<std::uint8_t>(d[8]))}; break;
                        default: cell.value = std::string(); break;
                    }
                    break;
                }
                case STRING:
                    if (pending) {
                        text(sheet, (*pending)[0], (*pending)[1], (*pending)[2], record_string(d, 0));
                        pending.reset();
                    }
                    break;
                default: break;
            }
        }
        throw Damaged{};  // the sheet never ends
    }

    std::string_view stream_;
    ReadBudget budget_;
    Workbook book_;
    std::vector<std::string> strings_;
    std::unordered_map<std::uint16_t, std::string> formats_;
    std::vector<std::uint16_t> xf_formats_;
    StyleCache styles_;
    std::unordered_map<std::uint16_t, std::size_t> style_of_format_;
};

}  // namespace

Workbook read_xls(const std::filesystem::path& path) {
    const std::string label = path.filename().string();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw WorkbookError("Workbook not found: " + path.string());
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > MAX_XLS_BYTES) throw WorkbookError("The workbook " + label + " is too large to read.");
    const std::string damaged =
        "The workbook " + label + " cannot be opened: it is not an Excel 97-2003 workbook (.xls) or it is damaged.";
    std::string data(static_cast<std::size_t>(size), '\0');
    {
        std::ifstream in(path, std::ios::binary);
        if (!in.read(data.data(), static_cast<std::streamsize>(data.size()))) throw WorkbookError(damaged);
    }
    try {
        CompoundFile file(data);
        std::optional<std::string> stream = file.stream({"Workbook", "Book"});
        if (!stream) throw Damaged{};
        data = std::string();  // the stream is all that is needed from here on
        XlsReader reader(*stream, label);
        std::optional<Workbook> book = reader.read();
        if (!book) throw WorkbookError("The workbook " + label + " is protected by a password.");
        return std::move(*book);
    } catch (const Damaged&) {
        throw WorkbookError(damaged);
    }
}

}  // namespace moravel::docs
