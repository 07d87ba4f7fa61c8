#pragma once
// Workbook fixtures made in code: rows put into the workbook model (then
// written with write_xlsx), and hand-written OOXML packages for the cases the
// writer never produces (inline strings, shared formulas, themes, DOCTYPEs).
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "docs/xlsx/workbook.h"

namespace moravel::test {

// Puts values into one row from column `first_col` on; empty values are skipped.
void put_row(docs::Sheet& sheet, int row, const std::vector<docs::CellValue>& values, int first_col = 1);

// Writes a zip package holding the parts (name, content), stored deflated.
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& parts);

// A minimal .xlsx package written part by part.
class OoxmlPackage {
public:
    // `sheet_xml` is what goes inside <worksheet> (sheetData and friends).
    // `rels` are extra relationships of the sheet as raw <Relationship/> elements.
    void add_sheet(std::string name, std::string sheet_xml, std::string rels = {}, std::string state = {});
    void set_shared_strings(std::vector<std::string> items_xml);  // each the inside of one <si>
    void set_styles(std::string styles_xml);                      // the whole styles part
    void set_workbook_extra(std::string xml);                     // after <sheets>, e.g. definedNames
    void set_workbook_pr(std::string xml);                        // e.g. <workbookPr date1904="1"/>
    void add_part(std::string name, std::string content, std::string content_type = {});
    void write(const std::filesystem::path& path) const;

private:
    struct SheetPart {
        std::string name, xml, rels, state;
    };
    std::vector<SheetPart> sheets_;
    std::vector<std::string> strings_;
    bool has_strings_ = false;
    std::string styles_;
    std::string workbook_extra_;
    std::string workbook_pr_;
    std::vector<std::pair<std::string, std::string>> parts_;
    std::vector<std::pair<std::string, std::string>> overrides_;
};

// A small valid PNG of the given size (solid colour), for picture fixtures.
std::string make_png(int width, int height);

}  // namespace moravel::test
