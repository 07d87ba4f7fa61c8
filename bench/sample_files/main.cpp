// Writes sample files for trying the costing page by hand:
//   sample_files worksheet FOLDER    a small costing worksheet, FOLDER/Sample WS.xlsx
//   sample_files line-sheets FOLDER  line sheets for Import Folder: two in FOLDER/sheets, one in
//                                    FOLDER/sheets/later, and one under FOLDER/prefix whose styles
//                                    are read only once their prefix is registered
// Build: /work/tools/wt-build WORKTREE sample_files (or `ninja -C build sample_files`);
// run:   build/bin/sample_files worksheet /tmp/try
#include "docs/xlsx/xlsx_writer.h"
#include "readers/costing_parser_fixture.h"
#include "support/workbook_builder.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;

namespace {

void write_worksheet(const fs::path& folder) {
    docs::Workbook wb;
    docs::Sheet& sheet = wb.add_sheet("BFL");
    auto text = [](const char* value) { return docs::CellValue(std::string(value)); };
    test::put_row(sheet, 1, {text("Manf Style #"), text("Description"), text("Manf. Color"), text("Total Units")});
    test::put_row(sheet, 2, {text("WLK100"), text("Knit tee"), text("NAVY"), docs::CellValue(600.0)});
    test::put_row(sheet, 3, {text("WLK100"), text("Knit tee"), text("RED"), docs::CellValue(400.0)});
    test::put_row(sheet, 4, {text("WLK200"), text("Woven shirt"), text("WHITE"), docs::CellValue(1200.0)});
    test::put_row(sheet, 5, {text("WLK300"), text("Áo khoác trẻ em"), text("BLUE"), docs::CellValue(800.0)});
    fs::create_directories(folder);
    docs::write_xlsx(wb, folder / "Sample WS.xlsx");
}

void write_line_sheets(const fs::path& root) {
    fs::create_directories(root / "sheets" / "later");
    fs::create_directories(root / "prefix");
    auto write = [](std::vector<std::vector<test::LineSheetProduct>> pages, const fs::path& path) {
        test::LineSheetFixture sheet;
        sheet.pages = std::move(pages);
        test::build_line_sheet(sheet).save(path);
    };
    write({{{"DKL1001", {"KNIT TEE"}}, {"DKL1001", {"KNIT TEE"}, {0.7, 0.2, 0.2}}, {"DKL2002", {"WOVEN SHORT"}, {0.2, 0.6, 0.3}}}},
          root / "sheets" / "Dink Up Spring.pdf");
    write({{{"DKL3003", {"POLO"}, {0.8, 0.6, 0.1}}}}, root / "sheets" / "later" / "Dink Up Summer.pdf");
    write({{{"DKL4004", {"HOODIE"}, {0.4, 0.2, 0.6}}}}, root / "sheets" / "Dink Up Fall.pdf");
    write({{{"ZRK5005", {"BABY ROMPER"}, {0.9, 0.5, 0.6}}, {"ZRK5006", {"BABY BIB"}, {0.3, 0.7, 0.8}}}},
          root / "prefix" / "Zen Kids.pdf");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc == 3 ? argv[1] : "";
    if (what != "worksheet" && what != "line-sheets") {
        std::fprintf(stderr, "usage: sample_files worksheet|line-sheets FOLDER\n");
        return 2;
    }
    try {
        if (what == "worksheet") write_worksheet(argv[2]);
        else write_line_sheets(argv[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("written under %s\n", argv[2]);
    return 0;
}
