/*
 * Builds an .xls workbook in memory and writes it out in one go. write_biff8_xls renders the
 * sheets first, because sheet_stream fills the string table and its reference count, which all
 * sheets share and globals then writes out. The globals are rendered twice, once to learn their
 * size and once with the sheet offsets that follow from it. Globals and sheets joined form the
 * workbook stream, which compound_file pads to whole sectors and wraps with a header, a directory
 * and a sector table.
 */
#include "support/biff8_writer.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace moravel::test {

namespace {

void u8(std::string& b, unsigned v) { b += static_cast<char>(v & 0xFF); }
// Low byte first whatever the host's order, so 0x0600 is stored as 00 06. Bits above the sixteenth
// are dropped.
void u16(std::string& b, unsigned v) {
    u8(b, v);
    u8(b, v >> 8);
}
void u32(std::string& b, std::uint32_t v) {
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
}
// Copies the double in host order, which matches the format's low-byte-first order on
// little-endian machines.
void f64(std::string& b, double v) {
    char raw[8];
    std::memcpy(raw, &v, 8);
    b.append(raw, 8);
}

// Type, payload length, payload; the length leaves out these four header bytes. A payload over
// 8224 bytes throws, so long content has to be split beforehand, as string_table does.
void record(std::string& out, unsigned type, const std::string& data) {
    if (data.size() > 8224) throw std::runtime_error("BIFF record too long");
    u16(out, type);
    u16(out, static_cast<unsigned>(data.size()));
    out += data;
}

// Decodes UTF-8 by lead byte: C3 A9 gives 3 << 6 | 0x29 = 0xE9. A sequence cut off by the end of
// the text yields the bits read so far, and a stray continuation byte stands for itself.
std::u16string utf16(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp = c;
        int extra = 0;
        if (c >= 0xF0) { cp = c & 0x07; extra = 3; }
        else if (c >= 0xE0) { cp = c & 0x0F; extra = 2; }
        else if (c >= 0xC0) { cp = c & 0x1F; extra = 1; }
        for (int k = 1; k <= extra && i + static_cast<std::size_t>(k) < s.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        i += static_cast<std::size_t>(extra) + 1;
        // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, giving D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

// One character above 0xFF makes the whole string wide; an empty string counts as narrow.
bool is_narrow(const std::u16string& w) {
    for (char16_t ch : w)
        if (ch > 0xFF) return false;
    return true;
}

// Text stored as 8-bit characters when it can be, else UTF-16 (high byte flag set).
void unicode_string(std::string& b, const std::string& s, bool short_length) {
    // The length written is in UTF-16 units, not bytes or characters, so a surrogate pair counts
    // as two. With short_length it has one byte and can hold at most 255.
    const std::u16string w = utf16(s);
    const bool narrow = is_narrow(w);
    if (short_length) u8(b, static_cast<unsigned>(w.size()));
    else u16(b, static_cast<unsigned>(w.size()));
    u8(b, narrow ? 0 : 1);
    for (char16_t ch : w) narrow ? u8(b, ch) : u16(b, ch);
}

// The string table: strings that do not fit in one record go on in CONTINUE
// records, the characters after a fresh width flag.
void string_table(std::string& out, const std::vector<std::string>& sst, std::size_t refs) {
    constexpr std::size_t limit = 8224;
    std::string current;
    unsigned type = 0x00FC;
    auto flush = [&] {
        record(out, type, current);
        type = 0x003C;
        current.clear();
    };
    // All references by cells come first, then the number of distinct strings.
    u32(current, static_cast<std::uint32_t>(refs));
    u32(current, static_cast<std::uint32_t>(sst.size()));
    for (const auto& text : sst) {
        const std::u16string w = utf16(text);
        const bool narrow = is_narrow(w);
        const std::size_t width = narrow ? 1 : 2;
        // The three header bytes and at least one character must fit together, so a string's
        // header is never split between records.
        if (current.size() + 3 + width > limit) flush();
        u16(current, static_cast<unsigned>(w.size()));
        u8(current, narrow ? 0 : 1);
        std::size_t i = 0;
        while (i < w.size()) {
            // Tests for a whole character, so a two-byte one is not cut in half. For a narrow
            // first string of 10000 characters, 11 bytes are already used, 8213 characters fit,
            // and the other 1787 follow a new flag in the next record.
            if (current.size() + width > limit) {
                flush();
                u8(current, narrow ? 0 : 1);
            }
            narrow ? u8(current, w[i]) : u16(current, w[i]);
            ++i;
        }
    }
    // Writes the last part, and for an empty table a record holding just the two counts.
    flush();
}

std::string bof(unsigned kind) {
    std::string d;
    u16(d, 0x0600);
    u16(d, kind);
    u16(d, 0x0DBB);
    u16(d, 0x07CC);
    u32(d, 0);
    u32(d, 0x06);
    return d;
}

// Cells name a format by its position among the XF records, so the order in which globals writes
// these matters.
std::string xf(unsigned font, unsigned format, bool style) {
    std::string d;
    u16(d, font);
    u16(d, format);
    u16(d, style ? 0xFFF5 : 0x0001);  // style XFs point at no parent
    u8(d, 0x20);                      // bottom aligned
    u8(d, 0);
    u8(d, 0);
    u8(d, style ? 0 : 0xF8);
    u32(d, 0);
    u32(d, 0);
    u16(d, 0x20C0);
    return d;
}

// With empty offsets each sheet offset is written as zero in the same four bytes, so the size
// equals that of the final version. Otherwise there must be one offset per sheet.
std::string globals(const std::vector<XlsSheet>& sheets, bool date1904, const std::vector<std::string>& sst,
                    std::size_t sst_refs, const std::vector<std::uint32_t>& offsets) {
    std::string g;
    record(g, 0x0809, bof(0x0005));
    std::string cp;
    u16(cp, 1200);
    record(g, 0x0042, cp);
    std::string dm;
    // Only sets the flag; cell values are not shifted, so callers give date numbers already
    // counted in the chosen system.
    u16(dm, date1904 ? 1 : 0);
    record(g, 0x0022, dm);
    for (int i = 0; i < 5; ++i) {  // FONT: Arial 10
        std::string f;
        // Font heights are in twentieths of a point: 200 is 10 points.
        u16(f, 200);
        u16(f, 0);
        u16(f, 0x7FFF);
        u16(f, 400);
        u16(f, 0);
        u8(f, 0);
        u8(f, 0);
        u8(f, 0);
        u8(f, 0);
        unicode_string(f, "Arial", true);
        record(g, 0x0031, f);
    }
    // These fifteen take positions 0 to 14 and so put the two cell formats at 15 and 16, the
    // numbers sheet_stream writes into cells.
    for (int i = 0; i < 15; ++i) record(g, 0x00E0, xf(0, 0, true));
    record(g, 0x00E0, xf(0, 0, false));   // 15: the default cell format
    record(g, 0x00E0, xf(0, 14, false));  // 16: a date
    std::string style;  // STYLE: Normal, built in
    u16(style, 0x8000);
    u8(style, 0);
    u8(style, 0xFF);
    record(g, 0x0293, style);
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        std::string bs;
        // Counted from the start of the workbook stream to the sheet's first record.
        u32(bs, offsets.empty() ? 0 : offsets[i]);
        u8(bs, 0);
        u8(bs, 0);
        unicode_string(bs, sheets[i].name, true);
        record(g, 0x0085, bs);
    }
    string_table(g, sst, sst_refs);
    record(g, 0x000A, "");
    return g;
}

// Adds the sheet's texts to the shared table. The table only grows, so indexes already written for
// earlier cells and sheets stay valid.
std::string sheet_stream(const XlsSheet& sheet, std::vector<std::string>& sst, std::size_t& sst_refs) {
    std::string out;
    record(out, 0x0809, bof(0x0010));
    int last_row = 0, last_col = 0;
    for (const auto& c : sheet.cells) {
        last_row = std::max(last_row, c.row);
        last_col = std::max(last_col, c.col);
    }
    std::string dim;
    u32(dim, 0);
    // The format wants a zero-based bound one past the last row, which equals the last row counted
    // from 1. A sheet without cells gives 0.
    u32(dim, static_cast<std::uint32_t>(last_row));
    u16(dim, 0);
    u16(dim, static_cast<unsigned>(last_col));
    u16(dim, 0);
    record(out, 0x0200, dim);
    for (const auto& c : sheet.cells) {
        std::string d;
        u16(d, static_cast<unsigned>(c.row - 1));
        u16(d, static_cast<unsigned>(c.col - 1));
        if (c.formula) {
            // The saved result, then the formula "=1" itself.
            u16(d, c.date ? 16 : 15);
            const double* n = std::get_if<double>(&c.value);
            const bool* b = std::get_if<bool>(&c.value);
            if (n) {
                f64(d, *n);
            } else {
                // A result that is not a number fills the eight bytes of the double: its kind
                // first, the truth value in the third byte, and 0xFFFF at the end to tell it from
                // a number.
                u8(d, b ? 1 : 0);
                u8(d, 0);
                u8(d, b && *b ? 1 : 0);
                u8(d, 0);
                u8(d, 0);
                u8(d, 0);
                u16(d, 0xFFFF);
            }
            u16(d, 0);
            u32(d, 0);
            // Length of the formula in bytes: the token 0x1E and its 16-bit operand 1.
            u16(d, 3);
            u8(d, 0x1E);
            u16(d, 1);
            record(out, 0x0006, d);
            // A text does not fit in the formula record, so it follows directly in a record of its
            // own.
            if (const std::string* text = std::get_if<std::string>(&c.value)) {
                std::string str;
                unicode_string(str, *text, false);
                record(out, 0x0207, str);
            }
        } else if (const bool* b = std::get_if<bool>(&c.value)) {
            u16(d, 15);
            u8(d, *b ? 1 : 0);
            u8(d, 0);
            record(out, 0x0205, d);
        } else if (const double* n = std::get_if<double>(&c.value)) {
            u16(d, c.date ? 16 : 15);
            f64(d, *n);
            record(out, 0x0203, d);
        } else {
            u16(d, 15);
            const std::string& text = std::get<std::string>(c.value);
            // The table's size stands for "not found". Cells a, b, a get indexes 0, 1, 0, with two
            // strings in the table and three references counted.
            std::size_t index = sst.size();
            for (std::size_t i = 0; i < sst.size(); ++i) {
                if (sst[i] == text) index = i;
            }
            if (index == sst.size()) sst.push_back(text);
            ++sst_refs;
            u32(d, static_cast<std::uint32_t>(index));
            record(out, 0x00FD, d);
        }
    }
    record(out, 0x000A, "");
    return out;
}

// One compound file with a single "Workbook" stream in regular sectors.
std::string compound_file(std::string stream) {
    const std::size_t real_size = std::max<std::size_t>(stream.size(), 4096);  // below 4096 it would need a mini stream
    // Rounds up to whole 512-byte sectors: 5000 bytes become 5120, while the directory still
    // records 5000.
    stream.resize((real_size + 511) / 512 * 512, '\0');
    const std::uint32_t stream_sectors = static_cast<std::uint32_t>(stream.size() / 512);
    const std::uint32_t dir_sector = stream_sectors;
    const std::uint32_t total_before_fat = stream_sectors + 1;
    // The sector table also has an entry for each of its own sectors, 128 entries to a sector, so
    // its size is found by trial. With 127 stream sectors and the directory, one sector is too few
    // and two are taken.
    std::uint32_t fat_sectors = 1;
    while ((total_before_fat + fat_sectors) > fat_sectors * 128) ++fat_sectors;
    // The header has room for 109 table sector numbers, and no further list is written.
    if (fat_sectors > 109) throw std::runtime_error("fixture too large");

    std::string header;
    header.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.append(16, '\0');
    u16(header, 0x003E);
    u16(header, 0x0003);
    u16(header, 0xFFFE);
    u16(header, 9);
    u16(header, 6);
    header.append(6, '\0');
    u32(header, 0);
    u32(header, fat_sectors);
    u32(header, dir_sector);
    u32(header, 0);
    u32(header, 4096);
    u32(header, 0xFFFFFFFE);
    u32(header, 0);
    u32(header, 0xFFFFFFFE);
    u32(header, 0);
    // These slots bring the header to 512 bytes; sector 0 starts right after it.
    for (std::uint32_t i = 0; i < 109; ++i) u32(header, i < fat_sectors ? total_before_fat + i : 0xFFFFFFFF);

    std::string dir;
    // Each entry comes to 128 bytes, so the four below fill the directory's single sector. The
    // name length is in bytes with the closing zero: 18 for "Workbook".
    auto entry = [&dir](const std::string& name, unsigned type, std::uint32_t child, std::uint32_t start,
                        std::uint32_t size) {
        std::string e;
        for (char ch : name) u16(e, static_cast<unsigned char>(ch));
        e.resize(64, '\0');
        u16(e, name.empty() ? 0 : static_cast<unsigned>((name.size() + 1) * 2));
        u8(e, type);
        u8(e, 1);
        u32(e, 0xFFFFFFFF);
        u32(e, 0xFFFFFFFF);
        u32(e, child);
        e.append(16 + 4 + 16, '\0');
        u32(e, start);
        u32(e, size);
        u32(e, 0);
        dir += e;
    };
    entry("Root Entry", 5, 1, 0xFFFFFFFE, 0);
    entry("Workbook", 2, 0xFFFFFFFF, 0, static_cast<std::uint32_t>(real_size));
    entry("", 0, 0xFFFFFFFF, 0, 0);
    entry("", 0, 0xFFFFFFFF, 0, 0);

    std::string fat;
    // Each stream sector points to the next and the last one ends the chain; eight sectors give 1
    // to 7 and then the end mark.
    for (std::uint32_t i = 0; i < stream_sectors; ++i) u32(fat, i + 1 == stream_sectors ? 0xFFFFFFFE : i + 1);
    u32(fat, 0xFFFFFFFE);  // the directory
    for (std::uint32_t i = 0; i < fat_sectors; ++i) u32(fat, 0xFFFFFFFD);
    fat.resize(fat_sectors * 512, '\xFF');
    // This order must match the sector numbers worked out above: stream, directory, table.
    return header + stream + dir + fat;
}

}  // namespace

void write_biff8_xls(const std::filesystem::path& path, const std::vector<XlsSheet>& sheets, bool date1904) {
    std::vector<std::string> sst;
    std::size_t sst_refs = 0;
    std::vector<std::string> bodies;
    for (const auto& s : sheets) bodies.push_back(sheet_stream(s, sst, sst_refs));
    // The sheet offsets depend on the globals' size, which does not depend on them.
    const std::string probe = globals(sheets, date1904, sst, sst_refs, {});
    std::vector<std::uint32_t> offsets;
    // The first sheet starts where the globals end: globals of 1500 bytes and a first sheet of 200
    // give offsets 1500 and 1700.
    std::uint32_t at = static_cast<std::uint32_t>(probe.size());
    for (const auto& body : bodies) {
        offsets.push_back(at);
        at += static_cast<std::uint32_t>(body.size());
    }
    std::string stream = globals(sheets, date1904, sst, sst_refs, offsets);
    for (const auto& body : bodies) stream += body;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string file = compound_file(stream);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
}

}  // namespace moravel::test
