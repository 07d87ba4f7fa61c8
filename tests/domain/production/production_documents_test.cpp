// The packing list and the carton stickers as tables of cases, filled from
// the built-in templates, written and read back: sheets per colour and their
// names, the carton rows with an odd carton, size columns inserted past three,
// store sheets by store code, pack texts, and a template cell under a merge.
#include "domain/production/builtin_templates.h"
#include "domain/production/carton_sticker.h"
#include "domain/production/packing_list.h"
#include "domain/production/record.h"

#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace moravel;
using namespace moravel::domain::production;

namespace {

Record pl_item(const char* color, const char* size, double pack, double units) {
    return Record{{"mfg_color", color}, {"size_desc", size}, {"pack_qty", pack}, {"total_units", units}};
}

// Gives a normalized order with defaults that the caller's fields replace or extend. The store
// number is text with leading zeros, which the sheets must keep. A row the normalizer refuses
// becomes an empty record instead of a bad dereference.
Record pl_order(std::map<std::string, std::string> fields) {
    Json payload = {{"record_id", "rec-1"}, {"style", "ST1"}, {"po_number", "PO1"}, {"store_number", "00123"},
                    {"dept_number", "42"}, {"color", "NAVY"}};
    for (auto& [key, value] : fields) payload[key] = value;
    return normalize_production_order_row(payload).value_or(Record::object());
}

// What a cell must hold: a number, a text ("" also for an empty cell) or a formula.
struct PlWant {
    enum Kind { Number, Text, Formula } kind;
    double number = 0;
    std::string text;
};
PlWant pl_num(double value) { return {PlWant::Number, value, {}}; }
PlWant pl_txt(std::string value) { return {PlWant::Text, 0, std::move(value)}; }
PlWant pl_fml(std::string value) { return {PlWant::Formula, 0, std::move(value)}; }

// Checks just the cells listed; others on the sheet may hold anything. ASSERT_* returns from this
// helper alone, which is why it returns void, and the calling test then goes on with its next
// case.
void pl_expect_cells(const docs::Sheet& sheet, const std::map<std::string, PlWant>& wanted, const std::string& what) {
    for (const auto& [ref, want] : wanted) {
        const docs::Cell* cell = sheet.find(ref);
        switch (want.kind) {
        case PlWant::Number:
            ASSERT_TRUE(cell && cell->number()) << what << " " << ref << " holds no number";
            // The tolerance is far finer than the rounding of the figures, so an expected 1.6667
            // means the sheet really stores four decimals and not 10/6 in full.
            EXPECT_NEAR(*cell->number(), want.number, 1e-9) << what << " " << ref;
            EXPECT_FALSE(cell->is_formula()) << what << " " << ref;
            break;
        case PlWant::Text:
            // A cell that does not exist counts as an empty text, so a template may either leave
            // it out or keep it blank with a style.
            EXPECT_EQ(cell ? cell->text() : std::string(), want.text) << what << " " << ref;
            // Text that looks like a number, such as the store "00123", must not become one, or
            // its leading zeros would be lost.
            EXPECT_FALSE(cell && cell->number()) << what << " " << ref << " holds a number";
            break;
        case PlWant::Formula:
            ASSERT_TRUE(cell) << what << " " << ref;
            // Formulas are held without the leading equals sign.
            EXPECT_EQ(cell->formula, want.text) << what << " " << ref;
            break;
        }
    }
}

// The workbook as a spreadsheet program finds it.
docs::Workbook pl_round_trip(const docs::Workbook& book, const test::TempDir& dir, const std::string& name) {
    const auto path = dir.path() / name;
    docs::write_xlsx(book, path);
    return docs::read_xlsx(path);
}

// A fixed time handed to the builder in place of the clock, so the date cell can be checked.
const docs::DateTime PL_NOW{2026, 12, 17, 10, 15, 0};

}  // namespace

TEST(ProductionPackingList, SheetsPerColourInColourOrderNamedFromStylePoAndColour) {
    test::TempDir dir;
    // Sheets follow colour order, so Navy comes before Red although Red is first in the items. A
    // title already taken gets a number after it, and the characters ":" and "/" become "-".
    struct Case {
        std::string what;
        std::vector<ProductionDocumentOrder> orders;
        std::vector<std::string> titles;
    } cases[] = {
        {"red and navy", {{pl_order({}), {pl_item("Red", "S", 1, 10), pl_item("Navy", "S", 1, 10)}}},
         {"ST1 PO1 Navy", "ST1 PO1 Red"}},
        {"no line items: the order's colour", {{pl_order({{"color", ""}}), {}}}, {"ST1 PO1 No Color"}},
        {"one title twice", {{pl_order({}), {pl_item("Red", "S", 1, 10)}}, {pl_order({}), {pl_item("Red", "M", 1, 5)}}},
         {"ST1 PO1 Red", "ST1 PO1 Red 2"}},
        {"characters a sheet name refuses",
         {{pl_order({{"po_number", "P:1/2"}}), {pl_item("Navy", "S", 1, 1)}}},
         {"ST1 P-1-2 Navy"}},
    };
    for (const auto& c : cases) {
        // A new template is built for each case, so nothing filled in earlier can show up in a
        // later one.
        auto built = build_production_packing_list_workbook(build_builtin_packing_list_template(), c.orders, PL_NOW);
        docs::Workbook read = pl_round_trip(built.workbook, dir, "titles.xlsx");
        std::vector<std::string> titles;
        for (const auto& sheet : read.sheets) titles.push_back(sheet.name);
        EXPECT_EQ(titles, c.titles) << c.what;
        // The reported count has to agree with the sheets really in the file.
        EXPECT_EQ(built.sheets, int(c.titles.size())) << c.what;
    }
}

TEST(ProductionPackingList, CartonRowsSizeColumnsAndTotals) {
    test::TempDir dir;
    // Units are 80+90+80 = 250 and packs 2+2+2 = 6, the figures behind the first case.
    const std::vector<Record> three = {pl_item("Navy", "S", 2, 80), pl_item("Navy", "M", 2, 90),
                                       pl_item("Navy", "L", 2, 80)};
    Record packed = pl_order({{"unit_per_carton", "24"}, {"carton_dimension", "60 x 48 x 25 (cm)"},
                              {"ship_qty", "250"}, {"net_weight", "120.5"}});
    // Set after pl_order has returned, so the normalizer does not see this text.
    packed["gross_weight"] = "about 130";  // a weight that does not read stays as stored
    // In the first case 250 at 24 gives 10 cartons of 240 units and an odd one of 10. Packs are
    // 24/6 = 4 and 10/6 = 1.6667. A full carton is 0.6*0.48*0.25 = 0.072 cubic metres, so ten take
    // 0.72; the odd one, 15 high, takes 0.0432, and the total is 0.7632.
    struct Case {
        std::string what;
        Record order;
        std::vector<Record> items;
        // Keyed by cell address after any size columns were inserted. Three sizes fill J to L;
        // five need two more columns, so the unit figure moves from M to O and the CBM from Q to
        // S.
        std::map<std::string, PlWant> cells;
    } cases[] = {
        {"250 at 24 a carton: ten cartons and an odd one",
         packed,
         three,
         {{"A5", pl_num(1)}, {"B5", pl_fml("A5+C5-1")}, {"C5", pl_num(10)}, {"D5", pl_num(4)}, {"E5", pl_txt("ST1")},
          {"F5", pl_txt("PO1")}, {"G5", pl_txt("00123")}, {"H5", pl_txt("42")}, {"I5", pl_txt("Navy")},
          {"J5", pl_num(2)}, {"K5", pl_num(2)}, {"L5", pl_num(2)}, {"M5", pl_num(6)}, {"N5", pl_num(24)}, {"O5", pl_num(240)},
          {"P5", pl_txt("60*48*25")}, {"Q5", pl_num(0.72)},
          {"A6", pl_num(11)}, {"B6", pl_fml("A6+C6-1")}, {"C6", pl_num(1)}, {"D6", pl_num(1.6667)}, {"O6", pl_num(10)},
          {"N6", pl_num(10)}, {"P6", pl_txt("60*48*15")}, {"Q6", pl_num(0.0432)},
          {"C8", pl_num(11)}, {"O8", pl_num(250)}, {"Q8", pl_num(0.7632)},
          {"J4", pl_txt("S")}, {"K4", pl_txt("M")}, {"L4", pl_txt("L")}, {"J13", pl_txt("S")},
          // 250 over 80/90/80 ordered
          {"J14", pl_num(80)}, {"K14", pl_num(90)}, {"L14", pl_num(80)}, {"M14", pl_num(250)}, {"M15", pl_num(250)},
          {"M16", pl_num(0)}, {"M17", pl_num(0)}, {"M18", pl_num(250)}, {"M21", pl_num(0)},
          {"J23", pl_num(11)}, {"J24", pl_num(250)}, {"M24", pl_num(120.5)}, {"N24", pl_txt("about 130")}}},
        {"two sizes leave the third column empty; the unit column stays M",
         pl_order({{"unit_per_carton", "10"}, {"ship_qty", "20"}}),
         {pl_item("Navy", "S", 1, 10), pl_item("Navy", "M", 1, 10)},
         {{"J4", pl_txt("S")}, {"K4", pl_txt("M")}, {"L4", pl_txt("")}, {"L13", pl_txt("")}, {"M5", pl_num(2)},
          {"C5", pl_num(2)}, {"O5", pl_num(20)}, {"A6", pl_txt("")}, {"C8", pl_num(2)}}},
        {"five sizes move the unit column to O and CBM to S; the date stays in R2",
         pl_order({{"unit_per_carton", "10"}, {"carton_dimension", "60 x 48 x 25 (cm)"}}),
         {pl_item("Navy", "XS", 1, 10), pl_item("Navy", "S", 1, 10), pl_item("Navy", "M", 1, 10),
          pl_item("Navy", "L", 1, 10), pl_item("Navy", "XL", 1, 10)},
         {{"J4", pl_txt("XS")}, {"K4", pl_txt("S")}, {"L4", pl_txt("M")}, {"M4", pl_txt("L")}, {"N4", pl_txt("XL")},
          {"N13", pl_txt("XL")}, {"O5", pl_num(5)}, {"P5", pl_num(10)}, {"Q5", pl_num(50)}, {"R5", pl_txt("60*48*25")},
          {"S5", pl_num(0.36)}, {"C5", pl_num(5)}, {"O14", pl_num(50)}, {"O18", pl_num(50)}}},
        {"no units per carton: the ship quantity on row 5 without cartons or CBM",
         pl_order({{"carton_dimension", "60 x 48 x 25 (cm)"}, {"ship_qty", "250"}}),
         three,
         {{"A5", pl_txt("")}, {"B5", pl_txt("")}, {"C5", pl_txt("")}, {"D5", pl_txt("")}, {"N5", pl_txt("")}, {"O5", pl_num(250)},
          {"Q5", pl_txt("")}, {"A6", pl_txt("")}, {"C8", pl_num(0)}, {"O8", pl_num(250)}, {"J23", pl_num(0)}}},
        {"units per pack summing to 0 leave the packs empty",
         pl_order({{"unit_per_carton", "24"}, {"ship_qty", "48"}}),
         {pl_item("Navy", "S", 0, 24), pl_item("Navy", "M", 0, 24)},
         {{"C5", pl_num(2)}, {"D5", pl_txt("")}, {"M5", pl_num(0)}}},
        {"a colour with nothing to ship does not take the cartons of the whole order",
         pl_order({{"unit_per_carton", "24"}, {"ship_qty", "500"}}),
         {pl_item("Navy", "S", 1, 0)},
         {{"A5", pl_txt("")}, {"C5", pl_txt("")}, {"A6", pl_txt("")}, {"C6", pl_txt("")}, {"C8", pl_num(0)}, {"J23", pl_num(0)}}},
        {"a size ordered 0 shows 0 in its per-cent cell",
         pl_order({{"ship_qty", "30"}}),
         {pl_item("Navy", "S", 1, 0), pl_item("Navy", "M", 1, 20)},
         {{"J17", pl_num(0)}, {"K15", pl_num(20)}, {"M15", pl_num(20)}}},
    };
    for (const auto& c : cases) {
        // One order with items of one colour gives one sheet, which the count below confirms
        // before the first sheet is used.
        auto built = build_production_packing_list_workbook(build_builtin_packing_list_template(), {{c.order, c.items}},
                                                            PL_NOW);
        docs::Workbook read = pl_round_trip(built.workbook, dir, "cartons.xlsx");
        ASSERT_EQ(read.sheets.size(), 1u) << c.what;
        const docs::Sheet& sheet = read.sheets[0];
        pl_expect_cells(sheet, c.cells, c.what);
        const docs::Cell* date = sheet.find("R2");
        ASSERT_TRUE(date) << c.what;
        // The cell must read back as a date and not as a bare number, and its serial must give the
        // day of PL_NOW.
        EXPECT_TRUE(date->is_date()) << c.what;
        EXPECT_EQ(docs::serial_to_datetime(*date->number())->day, 17) << c.what;
    }
}

TEST(ProductionPackingList, InsertedSizeColumnsTakeColumnLsWidthAndStyles) {
    docs::Workbook book = build_builtin_packing_list_template();
    docs::Sheet& sheet = book.sheets[0];
    // Columns 12 and 13 are L and M. Their widths have to be taken before the call, since it moves
    // M away.
    const double l_width = sheet.column_width(12);
    const double m_width = sheet.column_width(13);
    // Five sizes are two more than the template has, so two columns go in after L and what
    // followed moves by two: the unit column from 13 to 15.
    const auto columns = prepare_production_packing_sheet_columns(sheet, 5);
    EXPECT_EQ(columns.unit, 15);
    EXPECT_EQ(columns.cbm, 19);
    EXPECT_EQ(columns.remark, 20);
    // The new columns 13 and 14 copy L's width, while the old M keeps its own width in its new
    // place, 15.
    EXPECT_EQ(sheet.column_width(13), l_width);
    EXPECT_EQ(sheet.column_width(14), l_width);
    EXPECT_EQ(sheet.column_width(15), m_width);
    // N and M are the inserted columns here. The per-cent format and the thin left border show
    // that cell styles were copied down the rows, not widths alone.
    EXPECT_EQ(sheet.find("N17")->style().number_format, "0.00%");
    EXPECT_TRUE(sheet.find("M14")->style().border.left.style == "thin");
    EXPECT_EQ(sheet.find("O13")->text(), "TOTAL");  // the template's M13 moved on
    // The title's merge grows over the inserted columns.
    bool grown = false;
    // T is column 20, the remark column after the move, so the title still spans the full table.
    for (const auto& range : sheet.merges) grown = grown || range == *docs::parse_range("A1:T1");
    EXPECT_TRUE(grown);
}

TEST(ProductionPackingList, ACellUnderAMergeOfTheTemplateNamesTemplateSheetAndCell) {
    // Each merge hides a cell the fill has to write: D5 takes the packs, N5 the units per carton
    // and N24 the gross weight. In the five-size case columns are inserted, yet the error must
    // give the address as it stands in the template, N24.
    struct Case {
        const char* merge;
        int sizes;
        const char* cell;
    } cases[] = {{"C5:D5", 3, "D5"}, {"M5:N5", 3, "N5"}, {"N23:N24", 5, "N24"}};
    for (const auto& c : cases) {
        docs::Workbook book = build_builtin_packing_list_template();
        // The merge is added before the fill, in the template's own addresses.
        book.sheets[0].merges.push_back(*docs::parse_range(c.merge));
        std::vector<Record> items;
        const char* sizes[] = {"XS", "S", "M", "L", "XL"};
        for (int i = 0; i < c.sizes; ++i) items.push_back(pl_item("Navy", sizes[i], 1, 10));
        try {
            // Units per carton and gross weight are set so that the covered cells have something
            // to receive. The last argument is the template name the error must carry.
            build_production_packing_list_workbook(
                book, {{pl_order({{"unit_per_carton", "10"}, {"gross_weight", "5"}}), items}}, PL_NOW, "factory.xlsx");
            // Reached only if the fill did not throw. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << c.merge << ": filled";
        } catch (const ProductionTemplateCellError& error) {
            EXPECT_EQ(error.template_name, "factory.xlsx") << c.merge;
            EXPECT_EQ(error.sheet, "Packing List") << c.merge;
            EXPECT_EQ(error.cell, c.cell) << c.merge;
        }
    }
}

TEST(ProductionPackingList, CartonDimensionsAndCbm) {
    // The first three numbers are used and a fourth is ignored. With fewer than three the text
    // stays as given and the volume is 0. A zero side still gets the star form but no volume, and
    // so do zero cartons.
    struct Case {
        const char* given;
        const char* excel;
        double cartons;
        double cbm;
    } cases[] = {{"60 x 48 x 25 (cm)", "60*48*25", 10, 0.72}, {"60*48*15", "60*48*15", 1, 0.0432},
                 {"60 X 48 X 25 CM x 9", "60*48*25", 1, 0.072}, {"60 x 48", "60 x 48", 3, 0},
                 {"", "", 3, 0},         {"60 x 0 x 25", "60*0*25", 3, 0},
                 {"60 x 48 x 25", "60*48*25", 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(production_excel_carton_dimension(c.given), c.excel) << c.given;
        // Volume is the product in centimetres over a million, times the cartons: 60*48*25 = 72000
        // gives 0.072, and ten cartons 0.72.
        EXPECT_NEAR(production_carton_cbm_value(c.cartons, c.given), c.cbm, 1e-12) << c.given;
    }
}

TEST(ProductionCartonSticker, StoreCodesAndTheirSheets) {
    // Two sheets answer to store 123, one plain and one with "#" and a leading zero. The plain one
    // is expected, whatever zeros the store number carries.
    docs::Workbook book;
    book.add_sheet("Cover");
    book.add_sheet("STORE 123");
    book.add_sheet(" Store #0123 ");
    book.add_sheet("store 000");
    book.add_sheet("STORE 5");
    // The code is the number without its leading zeros, though "000" stays whole. A store without
    // digits has an empty code and finds no sheet.
    struct Case {
        const char* store;
        const char* code;
        const char* sheet;  // nullptr: none
    } cases[] = {{"00123", "123", "STORE 123"}, {"123", "123", "STORE 123"}, {"ABC", "", nullptr},
                 {"000", "000", "store 000"},  {"7", "7", nullptr},           {"", "", nullptr},
                 {"Store 05", "5", "STORE 5"}};
    for (const auto& c : cases) {
        EXPECT_EQ(production_store_code(c.store), c.code) << c.store;
        const docs::Sheet* sheet = production_store_template_sheet(book, c.store);
        // A missing sheet is checked apart, since a null pointer has no name to compare.
        if (!c.sheet)
            EXPECT_EQ(sheet, nullptr) << c.store;
        else
            EXPECT_EQ(sheet ? sheet->name : "(none)", c.sheet) << c.store;
    }
    // Without a plain title beside it, the "#" form is found too.
    docs::Workbook only_hash;
    only_hash.add_sheet("Store #0123");
    EXPECT_NE(production_store_template_sheet(only_hash, "00123"), nullptr);
}

TEST(ProductionCartonSticker, PackTexts) {
    // Packs per carton are the carton's units over the units of a pack, to four decimals: 24/6 = 4
    // and 10/6 = 1.6667. Without units per pack the inner line is left out; without carton units
    // the first line ends at its colon.
    struct Case {
        double carton;
        double per_pack;
        const char* text;
    } cases[] = {{24, 6, "Master carton: 24pcs\nInner packs: 6pcs/4ppk"},
                 {10, 6, "Master carton: 10pcs\nInner packs: 6pcs/1.6667ppk"},
                 {24, 0, "Master carton: 24pcs"},
                 {0, 6, "Master carton:"}};
    for (const auto& c : cases)
        EXPECT_EQ(production_carton_sticker_pack_text(c.carton, c.per_pack), c.text) << c.carton << "/" << c.per_pack;
}

TEST(ProductionCartonSticker, StickerSheetsPerColourAndTheirCells) {
    test::TempDir dir;
    docs::Workbook templ = build_builtin_carton_sticker_template();
    // The sheet is chosen by its store title, so the built-in sheet must be renamed before store 5
    // can find it.
    templ.sheets[0].name = "STORE 5";
    // Row 11, column 4 is D11, in the lower block. Navy has three sizes, so the fourth column gets
    // no size and this 99 must survive the fill.
    templ.sheets[0].set_number(11, 4, 99);  // kept where no size is shown
    // The blank ship quantity makes the cartons come from the items' units.
    const Record five = pl_order({{"store_number", "5"}, {"unit_per_carton", "24"}, {"ship_qty", ""}});
    const std::vector<Record> two_colours = {pl_item("Red", "S", 3, 50), pl_item("Red", "M", 3, 50),
                                             pl_item("Navy", "S", 3, 60), pl_item("Navy", "M", 3, 60),
                                             pl_item("Navy", "L", 3, 60)};
    // missing lists the store codes without a sheet, and looked_for the titles that were searched
    // for. In the five-size case the units are 4*24+48 = 144, or 6 cartons, and the pack is
    // 1+1+2+1+1 = 6 although XL is not shown. With no rest, the lower block stays blank.
    struct Case {
        std::string what;
        std::vector<ProductionDocumentOrder> orders;
        std::vector<std::string> titles;
        std::vector<std::string> missing;
        std::vector<std::string> looked_for;
        // Only the first sheet is checked cell by cell. That is Navy in the first case, since
        // stickers come in colour order as well.
        std::map<std::string, PlWant> first_sheet;
    } cases[] = {
        {"two colours of store 5 and a store 7 without a sheet",
         {{five, two_colours}, {pl_order({{"store_number", "7"}, {"po_number", "PO7"}}), two_colours}},
         {"Store 5 PO1 ST1 Navy", "Store 5 PO1 ST1 Red"},
         {"7"},
         {"STORE 7"},
         // Navy: 180 units at 24 a carton give 7 cartons and 12 over; 9 units a pack.
         {{"A3", pl_txt("PO#: PO1\nCOLOR: Navy\nSize:")}, {"A9", pl_fml("A3")}, {"A4", pl_txt("S")}, {"B4", pl_txt("M")},
          {"C4", pl_txt("L")}, {"D4", pl_txt("")}, {"A5", pl_num(3)}, {"C5", pl_num(3)}, {"D5", pl_txt("")}, {"E5", pl_num(7)},
          {"A6", pl_txt("Master carton: 24pcs\nInner packs: 9pcs/2.6667ppk")}, {"A10", pl_txt("S")}, {"D10", pl_txt("")},
          {"A11", pl_num(3)}, {"C11", pl_num(3)}, {"D11", pl_num(99)}, {"E11", pl_num(1)},
          {"A12", pl_txt("Master carton: 12pcs\nInner packs: 9pcs/1.3333ppk")}}},
        {"five sizes show four; the packs count all five",
         {{five, {pl_item("Navy", "XS", 1, 24), pl_item("Navy", "S", 1, 24), pl_item("Navy", "M", 2, 48),
                  pl_item("Navy", "L", 1, 24), pl_item("Navy", "XL", 1, 24)}}},
         {"Store 5 PO1 ST1 Navy"},
         {},
         {},
         {{"A4", pl_txt("XS")}, {"D4", pl_txt("L")}, {"D10", pl_txt("L")}, {"D5", pl_num(1)}, {"E5", pl_num(6)},
          {"A6", pl_txt("Master carton: 24pcs\nInner packs: 6pcs/4ppk")}, {"A11", pl_txt("")}, {"E11", pl_txt("")},
          {"A12", pl_txt("")}}},
        {"no line items: the sizes of the range with 0 a pack, no inner packs",
         {{pl_order({{"store_number", "005"}, {"size_range", "S-M/L"}, {"unit_per_carton", "24"}, {"ship_qty", "48"},
                     {"color", "Black"}}),
           {}}},
         {"Store 005 PO1 ST1 Black"},
         {},
         {},
         {{"A4", pl_txt("S")}, {"B4", pl_txt("M")}, {"C4", pl_txt("L")}, {"A5", pl_num(0)}, {"C5", pl_num(0)}, {"E5", pl_num(2)},
          {"A6", pl_txt("Master carton: 24pcs")}, {"A11", pl_txt("")}}},
    };
    for (const auto& c : cases) {
        // One template serves the cases in turn, so the checks depend on a fill leaving it as it
        // was.
        auto built = build_production_carton_sticker_workbook(templ, c.orders, "stickers.xlsx");
        EXPECT_EQ(built.missing_stores, c.missing) << c.what;
        EXPECT_EQ(built.missing_titles, c.looked_for) << c.what;
        docs::Workbook read = pl_round_trip(built.workbook, dir, "stickers.xlsx");
        std::vector<std::string> titles;
        for (const auto& sheet : read.sheets) titles.push_back(sheet.name);
        // Titles carry the store number as stored, so "005" stays in the name although the sheet
        // was found under 5.
        EXPECT_EQ(titles, c.titles) << c.what;
        // Stops the test before sheets[0] is read from an empty book.
        ASSERT_FALSE(read.sheets.empty()) << c.what;
        pl_expect_cells(read.sheets[0], c.first_sheet, c.what);
    }
    // No store has a sheet: nothing is made, and every store is named.
    auto none = build_production_carton_sticker_workbook(
        templ, {{pl_order({{"store_number", "9"}}), {}}, {pl_order({{"store_number", ""}}), {}}});
    EXPECT_EQ(none.sheets, 0);
    // The order without a store number is named "-", and the list is sorted, so it comes before
    // "9" although it was given second.
    EXPECT_EQ(none.missing_stores, (std::vector<std::string>{"-", "9"}));
    // A blank store has no code to build a title from, so just the one title is listed.
    EXPECT_EQ(none.missing_titles, (std::vector<std::string>{"STORE 9"}));
}
