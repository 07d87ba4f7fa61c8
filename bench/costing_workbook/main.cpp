// The costing form workbook: a form with 6 fabric, 8 trim, 143 labour and 143
// logistics lines on each side (300 lines), filled into the clean template
// (read, filled, written), against a bare write_xlsx of the same cells,
// styles, merges and picture, in the same run. Target: at most 2.
#include "core/fileutil.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/costing/form_workbook.h"
#include "data/costing/form_workbook.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;
using namespace moravel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A small solid PNG for the photo.
std::string solid_png(int width, int height) {
    // Appends one PNG chunk: data length, type, data, checksum. Numbers are big-endian as PNG
    // requires, so 13 is written as 00 00 00 0D.
    auto crc_chunk = [](std::string& out, const char* type, const std::string& data) {
        auto be32 = [&out](unsigned v) {
            for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
        };
        // The length counts the data alone, while the checksum below covers type and data but not
        // the length.
        be32(static_cast<unsigned>(data.size()));
        std::string body = std::string(type) + data;
        out += body;
        be32(static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    std::string raw;
    for (int y = 0; y < height; ++y) {
        // Each PNG row starts with a filter byte, 0 for none. At 600 by 800 the raw data is 800 *
        // (1 + 600 * 3) = 1,440,800 bytes.
        raw.push_back(0);
        for (int x = 0; x < width; ++x) raw += std::string("\x30\x80\xC0", 3);
    }
    // size goes in as the room available and comes out as the bytes used, so the buffer has to be
    // cut to it afterwards or IDAT would end in padding.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(size);
    std::string header;
    for (int v : {width, height})
        for (int s = 24; s >= 0; s -= 8) header.push_back(static_cast<char>((v >> s) & 0xFF));
    // The explicit length is needed because the text holds zero bytes, at which a plain string
    // constructor would stop. With two 4-byte sizes this makes the 13 bytes of IHDR.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    crc_chunk(out, "IHDR", header);
    crc_chunk(out, "IDAT", packed);
    crc_chunk(out, "IEND", "");
    return out;
}

// 14 materials, 143 labour and 143 logistics lines add up to 300. The same materials serve as
// costing and actual lines, while labour and logistics carry both values in one line.
Record big_form() {
    Json materials = Json::array();
    for (int i = 0; i < 6; ++i)
        materials.push_back(Json{{"type", "Fabric"}, {"name", "Fabric " + std::to_string(i)}, {"consumption", "1.25"},
                                 {"loss_percent", "3"}, {"price", "2.5"}});
    for (int i = 0; i < 8; ++i)
        materials.push_back(Json{{"type", "Trims"}, {"name", "Trim " + std::to_string(i)}, {"consumption", "2"},
                                 {"loss_percent", "0.05"}, {"price", "0.12"}});
    Json labour = Json::array(), logistics = Json::array();
    for (int i = 0; i < 143; ++i) {
        // Even lines use "%" and odd ones "USD", so both units occur in the labour block.
        labour.push_back(Json{{"name", "Labour " + std::to_string(i)}, {"costing_value", "0.4"}, {"actual_value", "0.5"},
                              {"unit", i % 2 ? "USD" : "%"}, {"note", "n"}});
        // The note starts with an equals sign but is meant as text, so the fill meets a value that
        // looks like a formula.
        logistics.push_back(Json{{"name", "Logistics " + std::to_string(i)}, {"costing_value", "1"},
                                 {"actual_value", "2"}, {"unit", "%"}, {"note", "=not a formula"}});
    }
    return Record{{"style_code", "DKL100"},      {"season", "FALL"},           {"season_year", "26"},
                  {"qty", "1,200"},              {"image_path", "photo"},       {"material_lines", materials},
                  {"actual_lines", materials},   {"labour_lines", labour},      {"logistics_lines", logistics}};
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("bench_costing_workbook_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path clean = domain::costing::build_clean_costing_form_template(dir / "template.xlsx");
    const fs::path photo = dir / "photo.png";
    write_text_file(photo, solid_png(600, 800));
    const Record form = big_form();
    // Ignores the name it is given, so the "photo" in image_path need not be a real path.
    auto resolver = [&](std::string_view) -> std::optional<fs::path> { return photo; };

    // The model the fill makes, for the bare write.
    docs::Workbook model = docs::read_xlsx(clean);
    // Filled once outside the timer, so the bare side later writes a finished model and pays for
    // neither reading nor filling.
    domain::costing::fill_costing_form_workbook(model, form, resolver);

    const int rounds = 12;
    std::vector<double> ours, bare;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        // Timed as a whole: it starts from the template path each round, where the bare write
        // starts from the model in memory.
        domain::costing::build_costing_form_file(form, clean, dir / "ours.xlsx", resolver);
        ours.push_back(seconds_since(start));
        start = Clock::now();
        docs::write_xlsx(model, dir / "bare.xlsx");
        bare.push_back(seconds_since(start));
    }
    // Sorting is what makes the middle element the median. With 12 rounds index 6 is the seventh
    // smallest, the upper of the two middle values, and one slow round hardly moves it.
    std::sort(ours.begin(), ours.end());
    std::sort(bare.begin(), bare.end());
    const double median_ours = ours[rounds / 2], median_bare = bare[rounds / 2];
    // Reads the result back, so a file that cannot be opened shows up here; at(0) throws if it has
    // no sheet.
    const int rows = docs::read_xlsx(dir / "ours.xlsx").sheets.at(0).last_row();
    std::printf("costing form workbook (%d rows): fill and write %.1f ms, bare write %.1f ms, ratio %.2f (target <= 2)\n",
                rows, median_ours * 1000, median_bare * 1000, median_ours / median_bare);
    std::error_code ec;
    fs::remove_all(dir, ec);
    // The ratio is for reading: the exit code stays 0 even above the target.
    return 0;
}
