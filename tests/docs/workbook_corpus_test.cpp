// The workbook fuzzing corpus read in the normal build: seeds made in code,
// each seed cut short and with bytes changed, and the inputs kept in
// fuzz/corpus/xlsx and fuzz/corpus/xls. Every one reads or gives the reader's
// own message, never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include "docs/xls/xls_reader.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "support/biff8_writer.h"
#include "support/temp_dir.h"
#include "support/workbook_builder.h"

namespace fs = std::filesystem;
using namespace moravel::docs;
using moravel::test::TempDir;
using moravel::test::XlsCell;

namespace {

// The kind names the corpus folder here and, in run_corpus, the extension of the changed files
// too.
fs::path corpus_dir(const char* kind) { return fs::path(MORAVEL_SOURCE_DIR) / "fuzz" / "corpus" / kind; }

// Two seeds reach the reader by different roads: one is a model saved by write_xlsx, the other is
// sheet XML written by hand, so its exact cell forms do not depend on the writer.
void write_xlsx_seeds(const fs::path& dir) {
    Workbook wb;
    Sheet& s = wb.add_sheet("FDS");
    moravel::test::put_row(s, 1, {std::string("Mill Article #"), {}, std::string("AB 123/X")});
    moravel::test::put_row(s, 2, {std::string("Date"), 45355.0});
    // Without a date format, 45355 is a plain number; with it, the cell is the date 2024-03-04.
    s.cell(2, 2).mutable_style().number_format = "m/d/yyyy";
    // The saved result agrees with the formula: 45355 + 1 = 45356.
    s.set_formula(3, 2, "B2+1", 45356.0);
    s.cell(4, 1).mutable_style().font.bold = true;
    s.cell(4, 1).value = std::string("Vải lụa");
    s.merges.push_back({5, 1, 5, 3});
    Image picture;
    picture.data = moravel::test::make_png(4, 3);
    picture.extension = "png";
    picture.anchor = {6, 2};
    picture.width = 4;
    picture.height = 3;
    s.images.push_back(picture);
    wb.add_sheet("Other").set_number(1, 1, 7);
    write_xlsx(wb, dir / "seed-model.xlsx");

    moravel::test::OoxmlPackage pkg;
    // String 1 is split into three runs whose middle one is a single blank, kept by xml:space.
    pkg.set_shared_strings({"<t>Manf Style #</t>", "<r><t>Manf.</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\"> </t></r><r><t>Color</t></r>"});
    // One small sheet holds shared and inline strings, a hidden row, a formula with its saved
    // value, a boolean, an error value and a merge.
    pkg.add_sheet("BFL",
                  "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                  "<c r=\"C1\" t=\"inlineStr\"><is><t>Total Units</t></is></c></row>"
                  "<row r=\"2\" hidden=\"1\"><c r=\"A2\"><f>1+1</f><v>2</v></c><c r=\"B2\" t=\"b\"><v>1</v></c>"
                  "<c r=\"C2\" t=\"e\"><v>#N/A</v></c></row></sheetData><mergeCells><mergeCell ref=\"A3:B4\"/></mergeCells>");
    pkg.write(dir / "seed-parts.xlsx");
}

void write_xls_seeds(const fs::path& dir) {
    XlsCell formula{3, 2, 12.5};
    formula.formula = true;
    XlsCell text_formula{3, 3, std::string("saved text")};
    text_formula.formula = true;
    moravel::test::write_biff8_xls(
        dir / "seed-fds.xls",
        {{"FDS", {XlsCell{1, 1, std::string("Mill Article #")}, XlsCell{1, 3, std::string("AB 123/X")},
                  XlsCell{2, 1, std::string("Date")}, XlsCell{2, 2, 45355.0, true}, formula, text_formula,
                  XlsCell{4, 1, true}, XlsCell{5, 4, std::string("Ünïcode vải")}}},
         {"Other", {XlsCell{1, 1, 7.0}}}});
    // The 300 short texts move through columns 1 to 5 (row 4 lands in column 5, row 5 in column
    // 1). The 9000 characters after them exceed the 8224 data bytes a BIFF8 record can hold, so
    // the string table must go on in a further record.
    std::vector<XlsCell> many;
    for (int r = 1; r <= 300; ++r) many.push_back(XlsCell{r, 1 + r % 5, "row " + std::to_string(r) + " ả"});
    many.push_back(XlsCell{301, 1, std::string(9000, 'n')});
    moravel::test::write_biff8_xls(dir / "seed-long-strings.xls", {{"S", many}}, true);
}

using ReadFn = std::function<void(const fs::path&)>;

// Reads the file; false when the reader refused it with its own message.
bool reads(const ReadFn& read, const fs::path& path) {
    // Only WorkbookError counts as a refusal. Any other exception leaves this function and fails
    // the test, which is how a wrong error type shows up.
    try {
        read(path);
        return true;
    } catch (const WorkbookError& e) {
        EXPECT_NE(std::string(e.what()), "");
        return false;
    }
}

void run_corpus(const char* kind, const ReadFn& read, const std::function<void(const fs::path&)>& write_seeds) {
    TempDir dir;
    write_seeds(dir.path());
    std::vector<fs::path> files;
    // List the seeds before the loop below writes its changed files into this same folder, or
    // those could be taken for inputs. Seeds come first in the vector, so an index below `seeds`
    // marks one.
    for (const auto& entry : fs::directory_iterator(dir.path())) files.push_back(entry.path());
    const std::size_t seeds = files.size();
    // The kept corpus is optional: with no such folder, the generated seeds are run alone.
    if (fs::is_directory(corpus_dir(kind))) {
        for (const auto& entry : fs::directory_iterator(corpus_dir(kind)))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // A fixed start makes every run change the same bytes as long as the files and their order are
    // the same. The unsigned arithmetic wraps around by definition.
    std::uint32_t state = 2024;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    const std::string extension = std::string(".") + kind;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        if (i < seeds) {
            EXPECT_TRUE(reads(read, files[i]));  // the seeds themselves are whole
        } else {
            // Kept inputs may be damaged ones, so being refused is as good as being read.
            reads(read, files[i]);
        }
        const std::string bytes = moravel::test::read_file_text(files[i]);
        // An empty file has nothing to change, and its size would be a zero divisor in the modulo
        // below.
        if (bytes.empty()) continue;
        for (int round = 0; round < 150; ++round) {
            std::string changed = bytes;
            // Every third round, 50 of the 150, cuts the file to between 0 and size - 1 bytes. The
            // others write 1 to 7 bytes: round 13 gives 1 + 13 % 7 = 7. A place may be hit twice
            // or get the value it had, so a changed file can still be whole and no outcome is
            // demanded.
            if (round % 3 == 0) {
                changed.resize(next() % changed.size());
            } else {
                for (int k = 0; k < 1 + round % 7; ++k) changed[next() % changed.size()] = static_cast<char>(next() >> 24);
            }
            const fs::path path = dir / ("changed" + extension);
            moravel::test::write_file(path, changed);
            reads(read, path);
        }
    }
}

}  // namespace

TEST(WorkbookCorpus, XlsxFilesReadOrGiveTheReadersMessage) {
    run_corpus("xlsx", [](const fs::path& p) { read_xlsx(p); }, write_xlsx_seeds);
}

TEST(WorkbookCorpus, XlsFilesReadOrGiveTheReadersMessage) {
    run_corpus("xls", [](const fs::path& p) { read_xls(p); }, write_xls_seeds);
}

// Writes the generated seeds for the fuzz targets; run by hand when the
// fixtures change.
TEST(WorkbookCorpus, DISABLED_WriteSeedCorpus) {
    // These go into the source tree, where run_corpus later finds them as kept inputs. Folders
    // that already exist are no error.
    fs::create_directories(corpus_dir("xlsx"));
    fs::create_directories(corpus_dir("xls"));
    write_xlsx_seeds(corpus_dir("xlsx"));
    write_xls_seeds(corpus_dir("xls"));
}
