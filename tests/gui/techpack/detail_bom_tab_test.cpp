/*
 * Builds the BOM tab from small hand-written records and checks what its table shows, registers,
 * edits and sends. The fixture puts a record into a tab frame, and the tests compare views of the
 * same data: the texts of the table model, the cells registered in the tab state under
 * bom::section::item:: keys, and the record edits made from them. Edits go through double clicks
 * on the table, so edit mode must be set in the state first. The table orders sections differently
 * from the record, and one list of row and position pairs ties the two orders together. The last
 * test times a 300-item build against a plain tree view holding the same texts.
 */
#include "core/fileutil.h"
#include "gui/gui_app.h"
#include "gui/techpack/detail_bom_tab.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/techpack/detail_tree_table.h"
#include "gui/techpack/detail_tab_frame.h"
#include "gui/widgets/record_table_model.h"
#include "core/record_edits.h"
#include "domain/techpack/detail_patch.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <filesystem>

using namespace moravel;
using namespace moravel::gui;

namespace {

// The folders are made first because QImage::save does not create them. The picture is 160 by 120,
// not square, so the 72 by 72 thumbnail checked later cannot simply have kept the picture's shape.
std::string save_png(const std::filesystem::path& path, const QColor& color) {
    std::filesystem::create_directories(path.parent_path());
    QImage image(160, 120, QImage::Format_RGB888);
    image.fill(color);
    image.save(QString::fromStdString(path.string()));
    return path.string();
}

// WHITE stands before BLACK here, while the table shows BLACK first. That difference lets the
// column test tell that the order comes from the sections and not from this list.
Record colours() {
    return Record{{"colors", Json::array({Record{{"color_name", "BRIGHT WHITE 11-0601 TCX"}, {"colorway", "WHITE"}},
                                          Record{{"color_name", "BLACK BEAUTY 19-3911 TCX"}, {"colorway", "BLACK"}}})}};
}

// Sections stored as ARTWORK, MATERIAL, TRIM, (a non-map), Labels, ZIPPERS.
Record bom_record(const std::string& artwork_image) {
    // The two plain strings take up list positions but give no table rows, and ZIPPERS has no
    // items yet still gets a header row. The Zip carries overrides that win over its own position
    // and colour. MATERIAL names BLACK alone, which makes BLACK the first colourway met in the
    // table's section order.
    return Record{
        {"style_code", "AB123"},
        {"overview_data", colours()},
        {"bom_data",
         Json::array(
             {Record{{"section", "ARTWORK"},
                     {"colorways", Json::array({"WHITE", "BLACK"})},
                     {"items", Json::array({Record{{"component", "Chest Print"},
                                                   {"description", "Screen print"},
                                                   {"position", "Front Artwork"},
                                                   {"article_ref", "AW-01"},
                                                   {"composition", "PINK PINK GOLD GOLD"},
                                                   {"thumbnail_path", artwork_image}}})}},
              Record{{"section", "MATERIAL"},
                     {"colorways", Json::array({"BLACK"})},
                     {"items", Json::array({Record{{"component", "Body"},
                                                   {"article_ref", "JERSEY 19-3911 TCX"},
                                                   {"composition", "60% Cotton/40% Polyester Jersey"},
                                                   {"qty_um", "0.85 YD"},
                                                   {"supplier", "Tan Phu"},
                                                   {"trim_size_um", "150 CM"}}})}},
              Record{{"section", "TRIM"},
                     {"colorways", Json::array({"WHITE", "BLACK"})},
                     {"items", Json::array({Record{{"component", "Button"},
                                                   {"article_ref", "BTN-18L WHITE"},
                                                   {"composition", "Pantone 11-0601 TCX / 19-3911 TCX"},
                                                   {"description", "Polyester button"},
                                                   {"qty_um", "2 EA"},
                                                   {"position", "Position: Center front"}},
                                            "not an item",
                                            Record{{"component", "Zip"},
                                                   {"position", "CB 2 EA"},
                                                   {"qty_um", "1 EA"},
                                                   {"display_overrides", {{"position", "Khóa kéo giữa"}}},
                                                   {"colorway_overrides", {{"BLACK", {{"primary", "Đen"}}}}}}})}},
              Json("not a section"),
              Record{{"section", "Labels"},
                     {"colorways", Json::array()},
                     {"items", Json::array({Record{{"component", "Main Label"},
                                                   {"article_ref", "NAVY NAVY WOVEN MAIN LABEL"},
                                                   {"supplier", "Avery"},
                                                   {"trim_size_um", "2x5"}}})}},
              Record{{"section", "ZIPPERS"}, {"items", Json::array()}}})}};
}

// Table row of each item: (row, section position, item position), positions
// in the stored lists: the Zip after "not an item", Labels after "not a section".
struct ItemRow {
    int row;
    int s;
    int i;
};
// Header rows 0, 2, 5, 7 and 9 are left out. {4, 2, 2} is the Zip: fifth row of the table, third
// section of the record, third entry of its items, because the string before it keeps its place in
// the count. A change to the sections in bom_record has to be carried over here by hand.
const std::vector<ItemRow> ITEM_ROWS = {{1, 1, 0}, {3, 2, 0}, {4, 2, 2}, {6, 4, 0}, {8, 0, 0}};

// Each id serves both as a table column name and as the tail of a registered cell's key, so one
// string looks up the shown text and the cell behind it.
const char* DETAIL_IDS[] = {"component", "article", "description", "composition", "position",
                            "qty_um",    "type",    "supplier",    "trim_size_um", "comments"};

// Built from stored positions, not from the table row: {4, 2, 2} gives "bom::2::2::". Callers
// append "display::position" or "color::BLACK::primary" to name one cell.
std::string item_key(const ItemRow& item) { return "bom::" + std::to_string(item.s) + "::" + std::to_string(item.i) + "::"; }


// Keeps one tab frame per test and a pointer to the table found in it. A test calls build once
// before it uses shown, which reads through that pointer.
class DetailBomTab : public test::GuiTest {
protected:
    // The state gets its own copy of the record before the tab is built, and the table is looked
    // up last because the builder is what creates it. The fatal assertion needs a method that
    // returns void.
    void build(const Record& record) {
        tab_.state.row = std::make_shared<Record>(record);
        build_tech_pack_bom_tab(tab_.frame.get(), record, tab_.state);
        tab_.show();
        table_ = tab_.table();
        ASSERT_NE(table_, nullptr);
    }
    // Reads the model's text by column name; the row number counts section headers too, so the
    // first item is row 1.
    QString shown(int row, const char* column) const { return table_->table_model()->value(row, column); }
    // Gives null for a key that was not registered. The tests use this to check that a colourway
    // outside an item's section has no cell.
    const TechPackDetailCell* cell(const std::string& key) const { return tab_.find(tab_.state.tab("bom").cells, key); }

    test::DetailTabFrame tab_;
    // Null until build has run.
    DataTable* table_ = nullptr;
};

TEST_F(DetailBomTab, RowsColumnsAndRegisteredCells) {
    const std::string art = save_png(dir_.path() / "art.png", QColor("#cc3344"));
    // The MATERIAL item has no thumbnail_path, so its picture can come only from this file. The
    // name carries the style code and the section, and the 1 after "item" goes with list position
    // 0.
    save_png(runtime_paths().download_tech_pack_data_dir / "previews" / "AB123_bom_MATERIAL_p1_item_1.png",
             QColor("#3355aa"));
    build(bom_record(art));
    DataTableModel* model = table_->table_model();

    // Fixed sections first, ARTWORK last of them, then the others; colourway columns in section order.
    ASSERT_EQ(model->size(), 10);
    std::vector<std::string> headers;
    // A header stands where its section begins: MATERIAL at 0 with an item at 1, TRIM at 2 with
    // items at 3 and 4, LABELS at 5 with 6, ARTWORK at 7 with 8, and the empty ZIPPERS at 9. That
    // makes the ten rows.
    for (int row : {0, 2, 5, 7, 9}) {
        headers.push_back(shown(row, "component").toStdString());
        EXPECT_TRUE(model->row(row).tags.contains(DETAIL_SECTION_TAG));
    }
    // The section stored as "Labels" is shown in capitals in its header, while the type column of
    // its item, checked further down, keeps the stored spelling.
    EXPECT_EQ(headers, (std::vector<std::string>{"MATERIAL", "TRIM", "LABELS", "ARTWORK", "ZIPPERS"}));
    // Ten display columns come before the colours. MATERIAL brings BLACK, TRIM adds WHITE, and
    // ARTWORK naming both again adds no column.
    EXPECT_EQ(model->columns().mid(10), (QStringList{"color_0", "color_1"}));
    EXPECT_EQ(model->heading("color_0"), "BLACK");
    EXPECT_EQ(model->heading("color_1"), "WHITE");
    // The stripe does not follow the table row number: rows 1 and 3 are both odd, yet they get
    // different tags.
    EXPECT_EQ(model->row(1).tags, QStringList{"odd_row"});
    EXPECT_EQ(model->row(3).tags, QStringList{"even_row"});

    // Item row values.
    EXPECT_EQ(shown(1, "component"), "Body JERSEY");
    EXPECT_EQ(shown(1, "qty_um"), "0.85");
    // KNIT stands nowhere in the record, so the type is worked out from the item's other texts.
    // The label item in row 6 shows its section name instead.
    EXPECT_EQ(shown(1, "type"), "KNIT");
    // Supplier and trim size share one cell: "Tan Phu" and "150 CM" are joined here, and the trim
    // size column stays blank.
    EXPECT_EQ(shown(1, "supplier"), "Tan Phu 150 CM");
    EXPECT_EQ(shown(1, "trim_size_um"), "");
    EXPECT_EQ(shown(1, "color_0"), "BLACK BEAUTY 19-3911 TCX\nPANTONE 19-3911 TCX");
    // The stored position "Position: Center front" loses its label and takes over the unit of the
    // stored quantity "2 EA", which leaves the bare 2 in the quantity column.
    EXPECT_EQ(shown(3, "position"), "Center front EA");
    EXPECT_EQ(shown(3, "qty_um"), "2");
    EXPECT_EQ(shown(3, "color_0"), "BLACK BEAUTY 19-3911 TCX\nPANTONE 19-3911 TCX");  // its second code
    // The composition gives 11-0601 before 19-3911. Each code ends up under the colourway whose
    // overview colour carries the same code, so BLACK shows the second one although its column
    // comes first.
    EXPECT_EQ(shown(3, "color_1"), "BRIGHT WHITE 11-0601 TCX\nPANTONE 11-0601 TCX");
    // The display override replaces the whole text: nothing of the stored "CB 2 EA" is left, nor
    // is a unit added.
    EXPECT_EQ(shown(4, "position"), QString::fromUtf8("Khóa kéo giữa"));
    EXPECT_EQ(shown(4, "color_0"), QString::fromUtf8("Đen"));
    EXPECT_EQ(shown(6, "type"), "Labels");
    EXPECT_EQ(shown(6, "supplier"), "Avery 2x5");
    // The article is "NAVY NAVY WOVEN MAIN LABEL"; the colour words are dropped before the rest
    // joins the component.
    EXPECT_EQ(shown(6, "component"), "Main Label WOVEN MAIN LABEL");
    EXPECT_EQ(shown(8, "description"), "Screen print ARTWORK");
    // For the artwork item the colour cell joins the article "AW-01" with the composition, where
    // "PINK PINK GOLD GOLD" shrinks to "PINKGOLD".
    EXPECT_EQ(shown(8, "color_0"), "AW-01 PINKGOLD");

    // Every item registers its ten display cells and both lines of its own
    // section's colourways, each with the text its cell shows.
    std::size_t expected = 0;
    for (const ItemRow& item : ITEM_ROWS) {
        for (const char* id : DETAIL_IDS) {
            const TechPackDetailCell* registered = cell(item_key(item) + "display::" + id);
            ASSERT_NE(registered, nullptr) << item_key(item) << id;
            EXPECT_EQ(registered->initial, shown(item.row, id).toStdString()) << item_key(item) << id;
            EXPECT_FALSE(registered->changed());
            ++expected;
        }
        for (const auto& [column, name] : {std::pair{"color_0", "BLACK"}, std::pair{"color_1", "WHITE"}}) {
            const TechPackDetailCell* primary = cell(item_key(item) + "color::" + name + "::primary");
            const TechPackDetailCell* secondary = cell(item_key(item) + "color::" + name + "::secondary");
            // Two cases have no cell: WHITE for the MATERIAL item, whose section names BLACK
            // alone, and both colours for the label item, whose section has an empty colourway
            // list.
            const bool own = !(item.s == 1 && std::string(name) == "WHITE") && item.s != 4;
            EXPECT_EQ(primary != nullptr, own) << item_key(item) << name;
            EXPECT_EQ(secondary != nullptr, own) << item_key(item) << name;
            // The column exists for the whole table, so a foreign colourway is a blank cell in it.
            // Going on to the next one here also keeps the null pointers from being read below.
            if (!own) {
                EXPECT_EQ(shown(item.row, column), "");
                continue;
            }
            QString joined = QString::fromStdString(primary->initial);
            // The line break appears only between two filled lines. The Zip's BLACK has a primary
            // and an empty secondary, so it shows "Đen" without a trailing break.
            if (!secondary->initial.empty())
                joined = joined.isEmpty() ? QString::fromStdString(secondary->initial)
                                          : joined + "\n" + QString::fromStdString(secondary->initial);
            EXPECT_EQ(joined, shown(item.row, column)) << item_key(item) << name;
            expected += 2;
        }
    }
    // Comes to 64: fifty display cells, two colour cells for the Body and four each for Button,
    // Zip and Chest Print. The equality also catches cells registered under keys the loop did not
    // ask for.
    EXPECT_EQ(tab_.state.tab("bom").cells.size(), expected);
    // A stored override is the cell's loaded text, so it does not count as an edit.
    EXPECT_EQ(cell("bom::2::2::color::BLACK::primary")->initial, "Đen");

    // Thumbnails arrive after the build: the item's own path and the previews folder's item file.
    EXPECT_TRUE(test::wait_until([&] { return !model->row(8).image.isNull() && !model->row(1).image.isNull(); }));
    EXPECT_EQ(model->row(8).image.size(), QSize(72, 72));
    EXPECT_TRUE(model->row(3).image.isNull());

    // The artwork thumbnail takes a hand cursor; other cells keep the plain one.
    auto cursor_over = [&](int row, int column) {
        // visualRect gives viewport coordinates, and the move is sent to the viewport because item
        // views take their mouse events there. No button is held, so the table sees plain
        // hovering.
        const QPoint at = table_->visualRect(model->index(row, column)).center();
        QMouseEvent move(QEvent::MouseMove, QPointF(at), table_->viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(table_->viewport(), &move);
        return table_->viewport()->cursor().shape();
    };
    // Scrolling comes first because the middle of a row outside the visible part would not be a
    // point on the viewport.
    table_->scrollTo(model->index(8, 0));
    EXPECT_EQ(cursor_over(8, 0), Qt::PointingHandCursor);
    EXPECT_EQ(cursor_over(8, 1), Qt::ArrowCursor);
    // Row 1 has a picture too but is no artwork item, so a picture alone does not bring the hand.
    table_->scrollTo(model->index(1, 0));
    EXPECT_EQ(cursor_over(1, 0), Qt::ArrowCursor);

    test::save_detail_tab_shot(tab_.frame.get(), "bom");
}

// One build carries through all steps, so the list of changed cells adds up: one after the
// description, three after the colourway, still three after Escape, four after the supplier.
TEST_F(DetailBomTab, EditsChangeOnlyTheirCell) {
    build(bom_record(""));
    auto changed = [&] { return test::changed_cells(tab_.state.tab("bom").cells); };

    // Outside edit mode, on a header row and on the image column nothing opens.
    test::double_click_cell(table_, 3, "description");
    EXPECT_EQ(detail_cell_editor(table_), nullptr);
    tab_.state.edit_mode = true;
    test::double_click_cell(table_, 2, "description");
    test::double_click_cell(table_, 3, IMAGE_COLUMN);
    test::double_click_cell(table_, 1, "color_1");  // WHITE is not a MATERIAL colourway
    EXPECT_EQ(detail_cell_editor(table_), nullptr);

    // A detail cell: the typed text, trimmed, goes to that cell only.
    test::double_click_cell(table_, 3, "description");
    auto* editor = qobject_cast<QPlainTextEdit*>(detail_cell_editor(table_));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->toPlainText(), shown(3, "description"));
    // insertPlainText replaces the selection. Nothing of "Polyester button" is left in the result,
    // so the editor must open with its whole text selected. The blanks at both ends are there to
    // be trimmed.
    editor->insertPlainText(QString::fromUtf8("  Nút nhựa 18L "));  // typed Vietnamese
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(detail_cell_editor(table_), nullptr);
    EXPECT_EQ(changed(), (std::vector<std::string>{"bom::2::0::display::description=Nút nhựa 18L"}));
    EXPECT_EQ(shown(3, "description"), QString::fromUtf8("Nút nhựa 18L"));

    // A colourway cell: the first line is the primary, the rest the secondary.
    test::double_click_cell(table_, 3, "color_0");
    editor = qobject_cast<QPlainTextEdit*>(detail_cell_editor(table_));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->toPlainText(), "BLACK BEAUTY 19-3911 TCX\nPANTONE 19-3911 TCX");
    QTest::keyClicks(editor, "NAVY");
    // A plain Return breaks the line and the editor stays open; Return or Enter together with Ctrl
    // commits. NAVY becomes the primary, and the two lines after it stay joined by a break in the
    // secondary.
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "PANTONE 19-4024 TCX");
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "NOTE");
    QTest::keyClick(editor, Qt::Key_Enter, Qt::ControlModifier);
    EXPECT_EQ(changed(), (std::vector<std::string>{"bom::2::0::display::description=Nút nhựa 18L",
                                                   "bom::2::0::color::BLACK::primary=NAVY",
                                                   "bom::2::0::color::BLACK::secondary=PANTONE 19-4024 TCX\nNOTE"}));
    EXPECT_EQ(shown(3, "color_0"), "NAVY\nPANTONE 19-4024 TCX\nNOTE");

    // Escape leaves cell and registry as they were; leaving the editor commits.
    test::double_click_cell(table_, 1, "supplier");
    editor = qobject_cast<QPlainTextEdit*>(detail_cell_editor(table_));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "Other");
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(changed().size(), 3u);
    EXPECT_EQ(shown(1, "supplier"), "Tan Phu 150 CM");
    test::double_click_cell(table_, 1, "supplier");
    editor = qobject_cast<QPlainTextEdit*>(detail_cell_editor(table_));
    ASSERT_NE(editor, nullptr);
    editor->insertPlainText(QString::fromUtf8("Phong Phú"));
    // Taking the focus away is the commit here; the events are processed so that the editor's
    // closing has run before the cell is read.
    table_->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(cell("bom::1::0::display::supplier")->text, "Phong Phú");
    EXPECT_EQ(changed().size(), 4u);

    // Edit mode is read at each double click.
    tab_.state.edit_mode = false;
    test::double_click_cell(table_, 4, "component");
    EXPECT_EQ(detail_cell_editor(table_), nullptr);
}

// What the BOM tab sends after an edit and an undo is what its registered
// cells sent before their values moved into the editable table model.
TEST_F(DetailBomTab, TheTableModelsEditsSendTheCellsTheRegistrySent) {
    struct Case {
        int row;
        const char* column;
        const char* typed;
        std::vector<std::pair<const char*, const char*>> sent;  // key, text the old editor left
        std::vector<const char*> edit_columns;                   // the model's cells behind the table cell
    };
    // One colourway cell of the table stands for two registered keys and two columns of the
    // editable model, so its case lists two of each.
    const std::vector<Case> cases = {
        {3, "description", "  Nút nhựa 18L ", {{"bom::2::0::display::description", "Nút nhựa 18L"}}, {"description"}},
        {1, "supplier", "Phong Phú", {{"bom::1::0::display::supplier", "Phong Phú"}}, {"supplier"}},
        {3, "color_0", "NAVY\nPANTONE 19-4024 TCX\nNOTE",
         {{"bom::2::0::color::BLACK::primary", "NAVY"}, {"bom::2::0::color::BLACK::secondary", "PANTONE 19-4024 TCX\nNOTE"}},
         {"color_0::primary", "color_0::secondary"}},
    };
    const Record record = bom_record("");
    auto edits_json = [](const RecordEdits& edits) { return record_cell_edits_json(edits); };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.typed);
        // A fresh frame for each case keeps one case's edits out of the next one's change set.
        test::DetailTabFrame frame;
        frame.state.row = std::make_shared<Record>(record);
        build_tech_pack_bom_tab(frame.frame.get(), record, frame.state);
        frame.show();
        DataTable* table = frame.table();
        ASSERT_NE(table, nullptr);
        auto* model = table->findChild<RecordTableModel*>(QStringLiteral("detail_grid_edits"));
        ASSERT_NE(model, nullptr);
        TechPackDetailTab& detail = frame.state.tab("bom");
        // A copy taken before any edit. The registry's way of editing is played on it, so the live
        // tab still holds its loaded texts when the editor opens.
        TechPackDetailCells before = detail.cells;
        for (const auto& [key, text] : c.sent) {
            ASSERT_NE(frame.find(before, key), nullptr);
            TechPackDetailState::cell(before, key, {}).set(text);
        }
        domain::techpack::DetailChangeInput sent;
        sent.tab = "bom";
        // All cells are handed over with their current and loaded texts. The size check below
        // expects only the altered ones to come out: one, one, then two.
        for (const auto& [key, cell] : before) sent.bom_widgets.push_back({key, cell.text, cell.initial});
        const Json expected = edits_json(domain::techpack::build_tech_pack_detail_edits(record, sent));
        ASSERT_EQ(expected.value("cells", Json::array()).size(), c.sent.size());

        frame.state.edit_mode = true;
        test::double_click_cell(table, c.row, c.column);
        auto* editor = qobject_cast<QPlainTextEdit*>(detail_cell_editor(table));
        ASSERT_NE(editor, nullptr);
        editor->setPlainText(QString::fromUtf8(c.typed));
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        ASSERT_EQ(detail_cell_editor(table), nullptr);
        for (const char* column : c.edit_columns) EXPECT_TRUE(model->cell_dirty(c.row, model->column_of(column)));
        EXPECT_EQ(edits_json(detail.change_set(record).edits), expected);

        // Undo works on a single model cell, so the colourway needs it twice, for its primary and
        // its secondary.
        for (const char* column : c.edit_columns) model->undo_cell(c.row, model->column_of(column));
        EXPECT_FALSE(detail.has_edits());
        Json none = edits_json(detail.change_set(record).edits);
        EXPECT_TRUE(none["cells"].empty()) << none.dump();
        // The reopened editor starts from the loaded text again.
        test::double_click_cell(table, c.row, c.column);
        editor = qobject_cast<QPlainTextEdit*>(detail_cell_editor(table));
        ASSERT_NE(editor, nullptr);
        // The comparison uses the trimmed text because a commit trims. With the typed blanks kept,
        // the check would pass even if the undo had left the edited text in place.
        EXPECT_NE(editor->toPlainText(), QString::fromUtf8(c.typed).trimmed());
        QTest::keyClick(editor, Qt::Key_Escape);
    }
}

TEST_F(DetailBomTab, WithoutSectionsShowsTheArtworkRow) {
    build(Record{{"style_code", "EMPTY1"}});
    ASSERT_EQ(table_->table_model()->size(), 1);
    EXPECT_EQ(shown(0, "component"), "ARTWORK");
    EXPECT_TRUE(tab_.state.tab("bom").cells.empty());
    const int row_height = table_->tag_delegate()->row_height();
    EXPECT_EQ(row_height, 82);
    // With a single row the table still asks for the height of six: 6 times 82 is 492, plus the
    // header and the frame at top and bottom. The call through QWidget still reaches the table's
    // own sizeHint, which is virtual.
    EXPECT_EQ(static_cast<QWidget*>(table_)->sizeHint().height(),
              6 * row_height + table_->header()->sizeHint().height() + 2 * table_->frameWidth());
}

// 300 items in five sections with six colourways each.
Record large_bom() {
    Json colors = Json::array();
    Json names = Json::array();
    for (int c = 0; c < 6; ++c) {
        names.push_back("CW" + std::to_string(c));
        // The codes run from 19-3910 to 19-3915, and the colourway names equal those pushed to the
        // shared list, so each colour column has an overview colour to match.
        colors.push_back(Record{{"color_name", "COLOUR " + std::to_string(c) + " 19-39" + std::to_string(10 + c) + " TCX"},
                                {"colorway", "CW" + std::to_string(c)}});
    }
    Json sections = Json::array();
    for (const char* name : {"MATERIAL", "TRIM", "LABELS", "PACKAGING", "ARTWORK"}) {
        Json items = Json::array();
        for (int i = 0; i < 60; ++i) {
            const std::string n = std::to_string(i);
            // The thumbnail paths name a folder that nothing here creates, so these items bring no
            // pictures of their own to the timed build.
            items.push_back(Record{{"component", std::string(name) + " part " + n},
                                   {"article_ref", "ART-" + n + " 19-3910 TCX"},
                                   {"description", "Description of item " + n},
                                   {"composition", "60% Cotton/40% Polyester Pantone 19-3911 TCX / 11-0601 TCX"},
                                   {"position", "Position: Left side " + n},
                                   {"qty_um", "1." + n + " EA"},
                                   {"supplier", "Supplier " + n},
                                   {"trim_size_um", "2 CM"},
                                   {"comments", "Kiểm tra màu sắc " + n},
                                   {"thumbnail_path", "/missing/folder/" + n + ".png"}});
        }
        // All five sections reuse the same six names, which gives six colour columns instead of
        // thirty.
        sections.push_back(Record{{"section", name}, {"colorways", names}, {"items", items}});
    }
    return Record{{"style_code", "BIG300"}, {"overview_data", {{"colors", colors}}}, {"bom_data", sections}};
}

// The yardstick for the speed test: a standard tree with the same rows, columns and texts, timed
// through creation, show and one round of events. Measuring it on the same machine makes the limit
// move with that machine's speed.
double bare_tree_ms(const DataTableModel& texts) {
    QElapsedTimer timer;
    timer.start();
    QWidget frame;
    frame.resize(1500, 820);
    auto* layout = new QVBoxLayout(&frame);
    auto* view = new QTreeView(&frame);
    auto* model = new QStandardItemModel(texts.size(), texts.columnCount(), view);
    for (int r = 0; r < texts.size(); ++r)
        for (int c = 0; c < texts.columnCount(); ++c)
            model->setItem(r, c, new QStandardItem(texts.data(texts.index(r, c)).toString()));
    // The model is filled before the view gets it, so the view is not told about each single item.
    view->setModel(model);
    layout->addWidget(view);
    frame.show();
    QApplication::processEvents();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

TEST_F(DetailBomTab, LargeBomBuildsOneTableFast) {
    const Record record = large_bom();
    double tab_ms = 1e9;
    double bare_ms = 1e9;
    // The fastest of three rounds counts for both sides, which damps the effect of other work on
    // the machine. The start value 1e9 is replaced in the first round.
    for (int round = 0; round < 3; ++round) {
        test::DetailTabFrame tab;
        QElapsedTimer timer;
        timer.start();
        build_tech_pack_bom_tab(tab.frame.get(), record, tab.state);
        tab.frame->show();
        QApplication::processEvents();
        tab_ms = std::min(tab_ms, static_cast<double>(timer.nsecsElapsed()) / 1e6);

        DataTable* table = tab.table();
        ASSERT_NE(table, nullptr);
        // 300 items and five section headers; the 16 columns below are ten display columns and six
        // colours.
        EXPECT_EQ(table->table_model()->size(), 305);
        EXPECT_EQ(table->table_model()->columns().size(), 16);
        // Twelve is six colourways with two lines each, so the count is 300 times 22, or 6600
        // cells.
        EXPECT_EQ(tab.state.tab("bom").cells.size(), 300u * (10 + 12));
        // One table: no widget per cell (the table, its scroll bars and header pieces only).
        EXPECT_LT(tab.frame->findChildren<QWidget*>().size(), 40);
        bare_ms = std::min(bare_ms, bare_tree_ms(*table->table_model()));
    }
    RecordProperty("bom_tab_ms", std::to_string(tab_ms));
    RecordProperty("bare_tree_ms", std::to_string(bare_ms));
    std::printf("BOM tab %.1f ms, bare tree %.1f ms, ratio %.2f\n", tab_ms, bare_ms, tab_ms / bare_ms);
    // The fixed 50 ms keep a very quick bare tree from making the limit too tight: at 20 ms for
    // the tree the tab may take 110 ms.
    EXPECT_LE(tab_ms, 3 * bare_ms + 50);
}

}  // namespace
