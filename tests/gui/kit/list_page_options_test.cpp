// The list page's options, each driven through the real widgets: ticks by a
// group, a row's own filter match, rows the module keeps, the bar's module
// line, toolbar menus, row tags, cells edited in place, columns a stored
// layout names by an earlier key, the status line, a tick column placed
// among the others and a picture column.
#include "core/fileutil.h"
#include "core/text_catalog.h"
#include "gui/gui_app.h"
#include "gui/kit/layout_checks.h"
#include "gui/stall_watch.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/tick_delegate.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

using namespace moravel;
using namespace moravel::gui;

namespace {

std::function<QString(std::string_view)> option_texts(std::string language) {
    auto catalog = std::make_shared<TextCatalog>(
        LanguageTexts{{"en", builtin_texts("en")}, {"vi", builtin_texts("vi")}}, std::move(language));
    return [catalog](std::string_view key) { return QString::fromStdString(catalog->t(key)); };
}

// Order lines: one row per order and style; orders 7 and 9 have two styles.
std::vector<Record> order_lines() {
    const struct {
        int order;
        const char* po_number;
        const char* style;
        const char* status;
        const char* vendor;
    } lines[] = {
        {7, "0042", "ST-1", "approved", "Harbor"}, {7, "0042", "ST-2", "approved", "Harbor"},
        {8, "0108", "ST-3", "draft", "Alder"},     {9, "4200", "ST-4", "checking", "Cobalt"},
        {9, "4200", "ST-5", "checking", "Cobalt"},
    };
    std::vector<Record> rows;
    for (const auto& line : lines)
        rows.push_back(Record{{"id", std::to_string(line.order) + "|" + line.style},
                              {"order_id", line.order},
                              {"po_number", line.po_number},
                              {"style", line.style},
                              {"status", line.status},
                              {"vendor", line.vendor},
                              {"note", ""}});
    return rows;
}

ListPageOptions order_options() {
    ListPageOptions options;
    options.table_key = "kit_order_lines";
    options.title_key = "orders_section";
    options.ticks = true;
    options.tick_text_key = "tree_export";
    options.columns = {{"po_number", "tree_po_number", 100},
                       {"style", "tech_pack_style_column", 100},
                       {"status", "status", 100},
                       {"vendor", "vendor_name", 100},
                       {"note", "notes_title", 160}};
    options.bar.list_key = "kit_order_lines";
    options.bar.filter_fields = {{ALL_FIELDS_KEY, "samples_filter_all_option"},
                                 {"po_number", "tree_po_number"},
                                 {"vendor", "vendor_name"}};
    options.bar.sort_keys = {{"po_number", "tree_po_number"}, {"style", "tech_pack_style_column"}};
    options.bar.initial_sort = {"style", "asc"};
    options.tick_id_of = [](const Record& row) { return json_text(row["order_id"]); };
    return options;
}

}  // namespace

class KitListPageOptions : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        host_.translate = option_texts("en");
        window_ = new QWidget();
        new QVBoxLayout(window_);
        window_->resize(1240, 760);
    }
    // Builds the page with `options`, shows it and feeds it the order lines.
    ListPage* make_page(ListPageOptions options) {
        page_ = new ListPage(host_, window_, std::move(options));
        window_->layout()->addWidget(page_);
        page_->translate();
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
        return page_;
    }
    DataTable* table() const { return page_->table(); }
    QRect cell(int position, const QString& key) const {
        return table()->visualRect(table()->table_model()->index(position, table()->table_model()->column_index(key)));
    }
    QStringList column(const QString& key) const {
        QStringList values;
        for (int i = 0; i < table()->table_model()->size(); ++i) values.append(table()->table_model()->value(i, key));
        return values;
    }
    int position_of(const QString& row_id) const { return table()->table_model()->row_of(row_id); }
    void commit_search(const QString& text) {
        page_->bar()->search_entry()->setText(text);
        QTest::keyClick(page_->bar()->search_entry(), Qt::Key_Return);
    }
    void click_tick(const QString& row_id) {
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(position_of(row_id), TICK_COLUMN).center());
    }
    void click_tick_heading() {
        QHeaderView* head = table()->header();
        const int section = table()->table_model()->column_index(TICK_COLUMN);
        QTest::mouseClick(head->viewport(), Qt::LeftButton, {},
                          QPoint(head->sectionViewportPosition(section) + 5, head->height() / 2));
    }
    // A press and release, then the double click on the same spot.
    void double_click(QPoint at) {
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, at);
    }
    // The colour painted near the right edge of a cell.
    QColor painted(const QString& row_id, const QString& key) const {
        const QImage shot = table()->viewport()->grab().toImage();
        const QRect at = cell(position_of(row_id), key);
        return shot.pixelColor(at.right() - 3, at.center().y());
    }

    WidgetHost host_;
    QWidget* window_ = nullptr;
    ListPage* page_ = nullptr;
};

TEST_F(KitListPageOptions, TicksByGroupTickEveryRowOfTheOrder) {
    make_page(order_options());
    page_->set_rows(order_lines());
    int signals_seen = 0;
    QObject::connect(page_, &ListPage::ticks_changed, page_, [&] { ++signals_seen; });

    click_tick("7|ST-2");
    EXPECT_EQ(page_->ticked_ids(), std::vector<std::string>{"7"});
    EXPECT_TRUE(page_->is_row_ticked("7|ST-1"));  // the other style of the order, painted ticked too
    EXPECT_TRUE(page_->is_row_ticked("7|ST-2"));
    EXPECT_FALSE(page_->is_row_ticked("9|ST-4"));
    EXPECT_EQ(signals_seen, 1);
    click_tick("7|ST-1");  // unticks the order from its other row
    EXPECT_TRUE(page_->ticked_ids().empty());

    // Space ticks the current row's order.
    table()->setFocus();
    table()->setCurrentIndex(table()->table_model()->index(position_of("9|ST-5"), 2));
    QTest::keyClick(table(), Qt::Key_Space);
    EXPECT_EQ(page_->ticked_ids(), std::vector<std::string>{"9"});

    // The heading ticks the orders of the shown rows (one row of order 7 is enough), then unticks them.
    commit_search("ST-1");
    ASSERT_EQ(page_->shown_count(), 1u);
    click_tick_heading();
    EXPECT_EQ(page_->ticked_ids(), (std::vector<std::string>{"7", "9"}));
    click_tick_heading();
    EXPECT_EQ(page_->ticked_ids(), std::vector<std::string>{"9"});

    // A reload keeps the order's tick while one of its rows is listed.
    std::vector<Record> fewer = order_lines();
    fewer.erase(fewer.begin() + 3);  // 9|ST-4
    page_->set_rows(fewer);
    EXPECT_EQ(page_->ticked_ids(), std::vector<std::string>{"9"});
    fewer.erase(fewer.begin() + 3);  // 9|ST-5, the last row of order 9
    page_->set_rows(fewer);
    EXPECT_TRUE(page_->ticked_ids().empty());
}

TEST_F(KitListPageOptions, ARowAnswersAFilterItselfAndSortsByItsOwnKey) {
    ListPageOptions options = order_options();
    // A PO number typed without its leading zeros finds the order; other queries compare texts.
    options.match = [](const Record& row, const ListFilter& filter) -> std::optional<bool> {
        if (filter.field != "po_number" && filter.field != ALL_FIELDS_KEY) return std::nullopt;
        std::string digits = json_text(row["po_number"]);
        digits.erase(0, digits.find_first_not_of('0'));
        if (!filter.query.empty() && filter.query == digits) return true;
        return std::nullopt;
    };
    // The PO number sorts by its number, not its text.
    options.sort_value = [](const Record& row, std::string_view key) -> SortKey {
        if (key == "po_number") return SortKey(std::in_place_type<double>, std::stod(json_text(row["po_number"])));
        return json_text(row[std::string(key)]);
    };
    make_page(std::move(options));
    page_->set_rows(order_lines());

    commit_search("42");  // 0042 by its number, 4200 by its text
    EXPECT_EQ(column("po_number"), (QStringList{"0042", "0042", "4200", "4200"}));
    OptionChooser* field = page_->bar()->field_chooser();
    field->setCurrentIndex(field->findData(QStringLiteral("po_number")));
    emit field->activated(field->currentIndex());
    commit_search("108");
    EXPECT_EQ(column("style"), QStringList{"ST-3"});
    commit_search("");

    OptionChooser* key = page_->bar()->sort_key_chooser();
    key->setCurrentIndex(key->findData(QStringLiteral("po_number")));
    emit key->activated(key->currentIndex());
    OptionChooser* order = page_->bar()->sort_order_chooser();
    order->setCurrentIndex(order->findData(QStringLiteral("desc")));
    emit order->activated(order->currentIndex());
    EXPECT_EQ(column("po_number"), (QStringList{"4200", "4200", "0108", "0042", "0042"}));
}

TEST_F(KitListPageOptions, RowsTheModuleKeepsAreReadInPlaceAndFollowItsChanges) {
    int key_reads = 0;
    ListPageOptions options = order_options();
    options.sort_value = [&key_reads](const Record& row, std::string_view key) -> SortKey {
        ++key_reads;
        return json_text(row[std::string(key)]);
    };
    make_page(std::move(options));
    std::vector<Record> kept = order_lines();
    // Keys made with the rows (on the load's worker): the styles in reverse.
    ListPage::MadeSortKeys made;
    made.emplace_back("style", std::vector<SortKey>{});
    for (std::size_t i = 0; i < kept.size(); ++i) made.back().second.push_back(SortKey(std::string(1, char('z' - i))));
    page_->set_row_source(kept.size(), [&kept](std::size_t row) -> const Record& { return kept[row]; }, std::move(made));

    EXPECT_EQ(key_reads, 0);
    EXPECT_EQ(column("style"), (QStringList{"ST-5", "ST-4", "ST-3", "ST-2", "ST-1"}));
    EXPECT_TRUE(page_->rows().empty());          // nothing copied
    EXPECT_EQ(page_->row("8|ST-3"), &kept[2]);   // the module's own record
    EXPECT_EQ(&page_->shown_row(0), &kept[4]);

    // The module changes a row and says which: the list shows it under the filter in force.
    commit_search("alder");
    ASSERT_EQ(column("style"), QStringList{"ST-3"});
    kept[0]["vendor"] = "Alder & Sons";
    page_->rows_changed({0});
    EXPECT_EQ(column("style"), (QStringList{"ST-1", "ST-3"}));  // ST-1's own key read, the made ones kept
    EXPECT_EQ(key_reads, 1);
    EXPECT_EQ(column("vendor"), (QStringList{"Alder & Sons", "Alder"}));

    // A reload replaces them; ticks and selection stay by id.
    page_->set_ticked("8", true);
    ASSERT_TRUE(page_->select_id("8|ST-3"));
    kept.push_back(Record{{"id", "10|ST-6"}, {"order_id", 10}, {"po_number", "0500"}, {"style", "ST-6"},
                          {"status", "draft"}, {"vendor", "Alder"}, {"note", ""}});
    page_->rows_replaced(kept.size());
    EXPECT_EQ(column("style"), (QStringList{"ST-1", "ST-3", "ST-6"}));
    EXPECT_EQ(page_->ticked_ids(), std::vector<std::string>{"8"});
    EXPECT_EQ(page_->selected_id(), "8|ST-3");
}

TEST_F(KitListPageOptions, RowsReadOnAWorkerComeWithTheirIndexAndHandTheOldRowsBack) {
    // Which threads read sort keys and ids.
    std::atomic<int> ui_reads{0}, worker_reads{0};
    const Qt::HANDLE ui = QThread::currentThreadId();
    auto note = [&, ui] { (QThread::currentThreadId() == ui ? ui_reads : worker_reads)++; };
    ListPageOptions options = order_options();
    options.sort_value = [note](const Record& row, std::string_view key) -> SortKey {
        note();
        return json_text(row[std::string(key)]);
    };
    options.id_of = [note](const Record& row) {
        note();
        return json_text(row["id"]);
    };
    make_page(std::move(options));
    page_->set_rows(order_lines());
    commit_search("alder");
    ASSERT_EQ(column("style"), QStringList{"ST-3"});
    page_->set_ticked("8", true);
    ASSERT_TRUE(page_->select_id("8|ST-3"));

    // A load: more rows, read and indexed on a worker with what the page wants now.
    std::vector<Record> loaded = order_lines();
    loaded.push_back(Record{{"id", "10|ST-6"}, {"order_id", 10}, {"po_number", "0500"}, {"style", "ST-6"},
                            {"status", "draft"}, {"vendor", "Alder"}, {"note", ""}});
    loaded.push_back(Record{{"id", "11|ST-0"}, {"order_id", 11}, {"po_number", "0600"}, {"style", "ST-0"},
                            {"status", "draft"}, {"vendor", "Alder Bay"}, {"note", ""}});
    const ListPage::IndexMaker maker = page_->index_maker();
    EXPECT_TRUE(maker.wants.ids);
    ListIndex made;
    QThread* worker = QThread::create([&] { made = maker.make(loaded); });
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    EXPECT_GT(worker_reads.load(), 0);
    ui_reads = 0;
    const Record* first_loaded = &loaded[0];
    std::vector<Record> replaced = page_->set_rows(std::move(loaded), std::move(made));

    EXPECT_EQ(ui_reads.load(), 0);  // nothing read again on the user-interface thread
    EXPECT_EQ(replaced.size(), 5u);   // the rows held before, for the caller to free
    EXPECT_EQ(&page_->rows()[0], first_loaded);  // the loaded rows themselves, not copies
    EXPECT_EQ(column("style"), (QStringList{"ST-0", "ST-3", "ST-6"}));  // the search in force, sorted
    EXPECT_EQ(page_->ticked_ids(), std::vector<std::string>{"8"});
    EXPECT_EQ(page_->selected_id(), "8|ST-3");
    ASSERT_NE(page_->row("11|ST-0"), nullptr);
    EXPECT_EQ(json_text((*page_->row("11|ST-0"))["vendor"]), "Alder Bay");

    // Rows saved afterwards keep the index in step.
    page_->upsert_rows({Record{{"id", "12|ST-9"}, {"order_id", 12}, {"po_number", "0700"}, {"style", "ST-9"},
                               {"status", "draft"}, {"vendor", "Alder"}, {"note", ""}}});
    EXPECT_EQ(column("style"), (QStringList{"ST-0", "ST-3", "ST-6", "ST-9"}));
    // A sort key the worker did not make is read on demand.
    OptionChooser* key = page_->bar()->sort_key_chooser();
    key->setCurrentIndex(key->findData(QStringLiteral("po_number")));
    emit key->activated(key->currentIndex());
    EXPECT_EQ(column("po_number"), (QStringList{"0108", "0500", "0600", "0700"}));
}

TEST_F(KitListPageOptions, TheModuleLineSitsInTheBarAndHoldsAtTheMinimumWindow) {
    make_page(order_options());
    page_->set_rows(order_lines());
    QWidget* line = page_->bar()->module_line();
    ASSERT_EQ(page_->bar()->module_line(), line);  // one line, made once
    auto* hidden = new QCheckBox(line);
    line->layout()->addWidget(hidden);
    page_->bar()->add_filter_row();
    for (const char* language : {"en", "vi"}) {
        host_.translate = option_texts(language);
        page_->translate();
        hidden->setText(host_.t("download_tech_pack_headless"));
        window_->resize(1240, 760);
        test::settle_layouts();
        EXPECT_EQ(test::layout_faults(page_->bar()), std::vector<std::string>{}) << language;
        // Under the main line, above the extra filter row.
        const int main_bottom = page_->bar()->search_entry()->mapTo(page_->bar(), QPoint(0, 0)).y() +
                                page_->bar()->search_entry()->height();
        const int row_top = page_->bar()->filter_rows().front()->value_entry->mapTo(page_->bar(), QPoint(0, 0)).y();
        const int box_top = hidden->mapTo(page_->bar(), QPoint(0, 0)).y();
        EXPECT_GT(box_top, main_bottom) << language;
        EXPECT_LT(box_top + hidden->height(), row_top) << language;
    }
}

TEST_F(KitListPageOptions, AMenuButtonRunsTheChosenCommandInEitherLanguage) {
    make_page(order_options());
    std::vector<std::string> ran;
    QPushButton* import = page_->add_menu("import_pdf",
                                          {{"import_pdf", [&] { ran.push_back("pdf"); }, "kit_import_pdf"},
                                           {"import_folder", [&] { ran.push_back("folder"); }, "kit_import_folder"}},
                                          QStringLiteral("kit_import_button"));
    ASSERT_NE(import->menu(), nullptr);
    ASSERT_EQ(import->menu()->actions().size(), 2);
    page_->translate();
    EXPECT_EQ(import->text(), host_.t("import_pdf"));
    EXPECT_EQ(import->menu()->actions()[1]->text(), host_.t("import_folder"));
    EXPECT_EQ(import->menu()->actions()[1]->objectName(), QStringLiteral("kit_import_folder"));

    // A click opens the menu; the second entry chosen by keyboard runs its command alone.
    QTimer::singleShot(50, [] {
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
    });
    QTest::mouseClick(import, Qt::LeftButton);
    ASSERT_TRUE(test::wait_until([&] { return !ran.empty(); }));
    EXPECT_EQ(ran, std::vector<std::string>{"folder"});

    host_.translate = option_texts("vi");
    page_->translate();
    EXPECT_EQ(import->menu()->actions()[1]->text(), host_.t("import_folder"));
    EXPECT_NE(host_.t("import_folder"), option_texts("en")("import_folder"));
    EXPECT_EQ(test::layout_faults(page_->toolbar()), std::vector<std::string>{});
}

TEST_F(KitListPageOptions, RowTagsColourTheirRowsAcrossEveryColumn) {
    ListPageOptions options = order_options();
    options.row_tags = [](const Record& row) { return QStringList{"status_" + QString::fromStdString(json_text(row["status"]))}; };
    options.tag_styles = {{QStringLiteral("status_approved"), {QColor(0xdf, 0xf5, 0xe3), QColor()}},
                          {QStringLiteral("status_checking"), {QColor(0xff, 0xf7, 0xcc), QColor()}}};
    make_page(std::move(options));
    page_->set_rows(order_lines());
    QTest::qWait(20);
    // Away from the selected first row.
    EXPECT_EQ(painted("7|ST-2", "vendor"), QColor(0xdf, 0xf5, 0xe3));
    EXPECT_EQ(painted("7|ST-2", TICK_COLUMN), QColor(0xdf, 0xf5, 0xe3));  // the check-box column too
    EXPECT_EQ(painted("9|ST-4", "vendor"), QColor(0xff, 0xf7, 0xcc));
    const QColor plain = painted("8|ST-3", "vendor");  // no colour of its own: its stripe
    EXPECT_NE(plain, QColor(0xdf, 0xf5, 0xe3));
    EXPECT_NE(plain, QColor(0xff, 0xf7, 0xcc));
    EXPECT_TRUE(table()->table_model()->row(position_of("9|ST-4")).tags.contains(QStringLiteral("status_checking")));

    // A saved row takes its new colour at once.
    Record saved = *page_->row("8|ST-3");
    saved["status"] = "approved";
    page_->upsert_rows({saved});
    QTest::qWait(20);
    EXPECT_EQ(painted("8|ST-3", "vendor"), QColor(0xdf, 0xf5, 0xe3));
}

TEST_F(KitListPageOptions, CellsAreEditedInPlaceWhereTheRowAllows) {
    ListPageOptions options = order_options();
    std::vector<std::tuple<std::string, std::string, std::string>> edits;
    options.editing.columns = {"status", "note"};
    options.editing.allowed = [](const Record& row, std::string_view) { return json_text(row["status"]) != "approved"; };
    options.editing.choices = [](const Record&, std::string_view column) {
        return column == "status" ? QStringList{"draft", "checking", "approved"} : QStringList();
    };
    options.editing.edited = [&edits, this](const Record& row, std::string_view column, const QString& text) {
        edits.emplace_back(json_text(row["id"]), std::string(column), text.toStdString());
        Record stored = row;
        stored[std::string(column)] = text.toStdString();
        page_->upsert_rows({stored});  // as the store answered
    };
    make_page(std::move(options));
    page_->set_rows(order_lines());
    std::vector<std::string> opened;
    page_->on_row_activated([&](const Record& row) { opened.push_back(json_text(row["id"])); });

    // A chooser: the status of a draft order.
    const int draft = position_of("8|ST-3");
    double_click(cell(draft, "status").center());
    auto* chooser = table()->viewport()->findChild<QComboBox*>();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->currentText(), QStringLiteral("draft"));
    EXPECT_EQ(chooser->count(), 3);
    chooser->setCurrentIndex(1);
    QTest::keyClick(chooser, Qt::Key_Return);
    ASSERT_TRUE(test::wait_until([&] { return edits.size() == 1; }));
    EXPECT_EQ(edits[0], std::make_tuple(std::string("8|ST-3"), std::string("status"), std::string("checking")));
    EXPECT_EQ(table()->table_model()->value(position_of("8|ST-3"), "status"), QStringLiteral("checking"));
    EXPECT_TRUE(opened.empty());  // the double click edited, it opened nothing

    // Free text: the note.
    const int checking = position_of("9|ST-4");
    double_click(cell(checking, "note").center());
    auto* entry = table()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(entry, nullptr);
    entry->selectAll();
    QTest::keyClicks(entry, "rush");
    QTest::keyClick(entry, Qt::Key_Return);
    ASSERT_TRUE(test::wait_until([&] { return edits.size() == 2; }));
    EXPECT_EQ(edits[1], std::make_tuple(std::string("9|ST-4"), std::string("note"), std::string("rush")));
    EXPECT_EQ(json_text((*page_->row("9|ST-4"))["note"]), "rush");

    // An approved order's cells stay as they are; a double click on them, or on a cell no one edits, opens the row.
    double_click(cell(position_of("7|ST-1"), "status").center());
    double_click(cell(position_of("9|ST-5"), "vendor").center());
    QCoreApplication::processEvents();
    EXPECT_EQ(table()->viewport()->findChild<QComboBox*>(), nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{"7|ST-1", "9|ST-5"}));
    EXPECT_EQ(edits.size(), 2u);
}

TEST_F(KitListPageOptions, TickCellsHoldTheirGroupsTickAndTheViewsClickTicksOnce) {
    make_page(order_options());
    page_->set_rows(order_lines());
    auto tick_text = [&](const char* row_id) { return table()->table_model()->value(position_of(row_id), TICK_COLUMN); };
    click_tick("7|ST-1");
    EXPECT_EQ(tick_text("7|ST-1"), TICKED_CELL);
    EXPECT_EQ(tick_text("7|ST-2"), TICKED_CELL);  // the order's other row, made before the tick
    EXPECT_TRUE(tick_text("8|ST-3").isEmpty());

    // The view's click signal on a tick cell ticks once; a real click on the check box too.
    const QModelIndex eight = table()->table_model()->index(position_of("8|ST-3"), table()->table_model()->column_index(TICK_COLUMN));
    emit table()->clicked(eight);
    EXPECT_EQ(page_->ticked_ids(), (std::vector<std::string>{"7", "8"}));
    EXPECT_EQ(tick_text("8|ST-3"), TICKED_CELL);
    click_tick("8|ST-3");
    EXPECT_EQ(page_->ticked_ids(), std::vector<std::string>{"7"});
    EXPECT_TRUE(tick_text("8|ST-3").isEmpty());
    // A click signal on another column ticks nothing.
    emit table()->clicked(table()->table_model()->index(position_of("8|ST-3"), table()->table_model()->column_index("vendor")));
    EXPECT_EQ(page_->ticked_ids(), std::vector<std::string>{"7"});
}

TEST_F(KitListPageOptions, AStoredLayoutThatNamesAColumnByItsEarlierKeyStillPlacesIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    host_.data_dir = dir.path().toStdString();
    // Stored when the tick column was "export_flag": hidden, after the vendor.
    const std::filesystem::path stored = table_preferences_path(host_.data_dir, host_.account_text(), "kit_order_lines");
    std::filesystem::create_directories(stored.parent_path());
    write_text_file(stored, R"({"order": ["po_number", "style", "status", "vendor", "export_flag", "note"],)"
                            R"( "hidden": ["export_flag", "note"]})");
    ListPageOptions options = order_options();
    options.earlier_column_keys = {{"export_flag", TICK_COLUMN.toStdString()}};
    make_page(std::move(options));
    page_->set_rows(order_lines());
    ASSERT_TRUE(test::wait_until([&] { return column_settings_of(table()) != nullptr; }, 5000));
    const ColumnLayout& layout = column_settings_of(table())->state;
    EXPECT_EQ(layout.order, (std::vector<std::string>{"po_number", "style", "status", "vendor", "tick", "note"}));
    EXPECT_EQ(layout.hidden, (std::vector<std::string>{"tick", "note"}));
    EXPECT_TRUE(table()->isColumnHidden(table()->table_model()->column_index(TICK_COLUMN)));
    EXPECT_FALSE(table()->isColumnHidden(table()->table_model()->column_index("vendor")));

    // Without the earlier key the stored entry is unknown and the tick column shows.
    EXPECT_EQ(rename_saved_columns(Json::parse(R"({"order": ["export_flag"], "hidden": ["export_flag", 3]})"),
                                   {{"export_flag", "tick"}}),
              Json::parse(R"({"order": ["tick"], "hidden": ["tick", 3]})"));
    EXPECT_EQ(normalize_columns({"po_number", "tick"}, Json::parse(R"({"hidden": ["export_flag"]})")).hidden,
              std::vector<std::string>{});
}

TEST_F(KitListPageOptions, TheStatusLineShowsThePagesTextAndTheShellsMessageEachOnce) {
    make_page(order_options());
    page_->set_rows(order_lines());
    // A page without a text of its own shows the message in its place.
    page_->show_message(QStringLiteral("Loaded 5 rows."));
    EXPECT_EQ(page_->status_label()->text(), QStringLiteral("Loaded 5 rows."));
    EXPECT_FALSE(page_->message_label()->isVisible());
    // With its own text the message stands beside it, in the one framed line.
    page_->set_status(QStringLiteral("Rows: 5"));
    EXPECT_EQ(page_->status_label()->text(), QStringLiteral("Rows: 5"));
    EXPECT_TRUE(page_->message_label()->isVisible());
    EXPECT_EQ(page_->message_label()->text(), QStringLiteral("Loaded 5 rows."));
    EXPECT_EQ(page_->message_label()->parentWidget(), page_->status_label()->parentWidget());
    EXPECT_FALSE(page_->message_label()->geometry().intersects(page_->status_label()->geometry()));
    // The same text twice shows once.
    page_->show_message(QStringLiteral("Rows: 5"));
    EXPECT_FALSE(page_->message_label()->isVisible());
    page_->show_message(QString());
    EXPECT_FALSE(page_->message_label()->isVisible());
    EXPECT_EQ(page_->status_label()->text(), QStringLiteral("Rows: 5"));
}

// An import says one text per file: a new text, and the message shown beside
// it or taken away, place the line's own labels and lay out nothing above it
// (each layout of the page measured every page of the window anew).
TEST_F(KitListPageOptions, ANewStatusTextLaysOutNothingAboveTheLine) {
    make_page(order_options());
    page_->set_rows(order_lines());
    page_->set_status(QStringLiteral("Rows: 5"));
    QTest::qWait(100);  // the page's own first layouts settle
    struct CountLayouts : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::LayoutRequest) ++count;
            return false;
        }
    } layouts;
    page_->installEventFilter(&layouts);
    window_->installEventFilter(&layouts);
    QWidget* line = page_->status_label()->parentWidget();
    for (int i = 0; i < 10; ++i) {
        const QString text = QStringLiteral("Queueing file %1/10: a rather long file name %1.pdf").arg(i + 1);
        page_->show_message(text);  // beside the page's own text for a moment
        EXPECT_TRUE(page_->message_label()->isVisible()) << i;
        EXPECT_FALSE(page_->message_label()->geometry().intersects(page_->status_label()->geometry())) << i;
        EXPECT_TRUE(line->contentsRect().contains(page_->message_label()->geometry())) << i;
        page_->set_status(text);  // then the page says the same: once, across the line
        EXPECT_FALSE(page_->message_label()->isVisible()) << i;
        EXPECT_EQ(page_->status_label()->text(), text);
        EXPECT_EQ(page_->status_label()->width(), line->contentsRect().width() - 16) << i;
        QCoreApplication::processEvents();
    }
    page_->removeEventFilter(&layouts);
    window_->removeEventFilter(&layouts);
    EXPECT_EQ(layouts.count, 0);
}

TEST_F(KitListPageOptions, TheTickColumnGoesWhereTheColumnsPlaceItBesideAPictureColumn) {
    ListPageOptions options = order_options();
    options.columns.insert(options.columns.begin() + 1, ListColumn{TICK_COLUMN.toStdString(), "tree_export", 60});
    options.tick_text_key.clear();
    options.table_style = QStringLiteral("Costing");
    options.image.text_key = "tech_pack_image_column";
    options.image.width = 96;
    std::vector<std::string> asked;
    options.image.of = [&asked](const Record& row) {
        asked.push_back(json_text(row["id"]));
        if (json_text(row["vendor"]) != "Harbor") return QPixmap();
        QPixmap picture(40, 40);
        picture.fill(Qt::darkBlue);
        return picture;
    };
    // Texts of every column but the tick, in their order.
    options.cells = [](const Record& row) {
        return std::vector<std::string>{json_text(row["po_number"]), json_text(row["style"]), json_text(row["status"]),
                                        json_text(row["vendor"]), "-"};
    };
    make_page(std::move(options));
    page_->set_rows(order_lines());

    DataTableModel* model = table()->table_model();
    EXPECT_EQ(model->columns(), (QStringList{"po_number", TICK_COLUMN, "style", "status", "vendor", "note"}));
    EXPECT_EQ(table()->heading_text(TICK_COLUMN), option_texts("en")("tree_export"));
    EXPECT_EQ(table()->heading_text(IMAGE_COLUMN), option_texts("en")("tech_pack_image_column"));
    EXPECT_EQ(table()->column_width(TICK_COLUMN), 60);
    EXPECT_TRUE(table()->shows_image_column());
    EXPECT_EQ(table()->header()->sectionSize(0), 96);
    const int harbor = position_of("7|ST-2");
    EXPECT_EQ(model->value(harbor, "po_number"), "0042");
    EXPECT_EQ(model->value(harbor, TICK_COLUMN), "");
    EXPECT_EQ(model->value(harbor, "style"), "ST-2");
    EXPECT_EQ(model->value(harbor, "note"), "-");
    EXPECT_FALSE(model->row(harbor).image.isNull());
    EXPECT_TRUE(model->row(position_of("8|ST-3")).image.isNull());
    EXPECT_FALSE(asked.empty());
    EXPECT_GE(table()->visualRect(model->index(harbor, 0)).height(), 80);  // tall rows for the pictures

    // The placed column is the tick column: its check boxes and its heading tick.
    EXPECT_NE(qobject_cast<TickDelegate*>(table()->itemDelegateForColumn(model->column_index(TICK_COLUMN))), nullptr);
    click_tick("8|ST-3");
    EXPECT_EQ(page_->ticked_ids(), std::vector<std::string>{"8"});
    click_tick_heading();
    EXPECT_EQ(page_->ticked_ids().size(), 3u);

    // The heading follows the language.
    host_.translate = option_texts("vi");
    page_->translate();
    EXPECT_EQ(table()->heading_text(TICK_COLUMN), option_texts("vi")("tree_export"));
}

TEST_F(KitListPageOptions, AListWithoutShownRowsSaysWhyInsideItsTable) {
    ListPageOptions options = order_options();
    options.empty_text_key = "tech_pack_empty";
    options.no_match_text_key = "tech_pack_no_match";
    make_page(std::move(options));
    QLabel* text = page_->empty_label();
    ASSERT_NE(text, nullptr);
    EXPECT_FALSE(text->isVisible());  // nothing loaded yet: no verdict

    page_->set_rows({});
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), option_texts("en")("tech_pack_empty"));

    page_->set_rows(order_lines());
    EXPECT_FALSE(text->isVisible());
    commit_search("no-such-line");
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(text->text(), option_texts("en")("tech_pack_no_match"));
    EXPECT_TRUE(table()->viewport()->rect().contains(text->geometry().center()));
    host_.translate = option_texts("vi");
    page_->translate();
    EXPECT_EQ(text->text(), option_texts("vi")("tech_pack_no_match"));
    EXPECT_NE(text->text(), option_texts("en")("tech_pack_no_match"));

    commit_search("");
    EXPECT_FALSE(text->isVisible());
}

TEST_F(KitListPageOptions, AModulesSearchTextAnswersTheAllFieldsSearchAndHiddenRowsMayDropTheirTicks) {
    ListPageOptions options = order_options();
    options.tick_id_of = nullptr;  // each row ticks alone
    // A text the module made once per row: words no column shows find their rows.
    int made = 0;
    options.search_text = [&made](const Record& row) {
        ++made;
        return "line of order " + json_text(row["order_id"]);
    };
    options.untick_hidden = true;
    make_page(std::move(options));
    page_->set_rows(order_lines());

    commit_search("ORDER 9");
    EXPECT_EQ(column("style"), (QStringList{"ST-4", "ST-5"}));
    commit_search("harbor");  // a column's text, outside the module's own
    EXPECT_TRUE(column("style").isEmpty());
    EXPECT_EQ(made, 5);

    // A filter that hides a ticked row drops its tick; the rows it shows keep theirs.
    commit_search("");
    click_tick("7|ST-1");
    click_tick("9|ST-4");
    commit_search("order 9");
    EXPECT_EQ(page_->ticked_ids(), std::vector<std::string>{"9|ST-4"});
    commit_search("");
    EXPECT_EQ(page_->ticked_ids(), std::vector<std::string>{"9|ST-4"});
    EXPECT_FALSE(page_->is_row_ticked("7|ST-1"));
    int signals_seen = 0;
    QObject::connect(page_, &ListPage::ticks_changed, page_, [&] { ++signals_seen; });
    page_->clear_ticks();
    EXPECT_TRUE(page_->ticked_ids().empty());
    EXPECT_TRUE(table()->table_model()->value(position_of("9|ST-4"), TICK_COLUMN).isEmpty());
    EXPECT_EQ(signals_seen, 1);
}

TEST_F(KitListPageOptions, APickInAChooserIsHandedOnAtOnce) {
    ListPageOptions options = order_options();
    std::vector<std::string> picked;
    options.editing.columns = {"status"};
    options.editing.choices = [](const Record&, std::string_view) { return QStringList{"draft", "checking", "approved"}; };
    options.editing.edited = [&picked](const Record& row, std::string_view, const QString& text) {
        picked.push_back(json_text(row["id"]) + " " + text.toStdString());
    };
    make_page(std::move(options));
    page_->set_rows(order_lines());
    double_click(cell(position_of("8|ST-3"), "status").center());
    auto* chooser = table()->viewport()->findChild<QComboBox*>();
    ASSERT_NE(chooser, nullptr);
    chooser->setCurrentIndex(2);
    emit chooser->activated(2);  // as a click on the entry gives it; no Return needed
    ASSERT_TRUE(test::wait_until([&] { return picked.size() == 1; }));
    EXPECT_EQ(picked[0], "8|ST-3 approved");
    EXPECT_TRUE(test::wait_until([&] { return table()->viewport()->findChild<QComboBox*>() == nullptr; }));
}

namespace {

// The label of a stored flag in each language, as a list of accounts shows it.
std::string active_label(const std::string& language, const Record& row) {
    const bool active = row["active"].get<int>() == 1;
    if (language == "vi") return active ? "Co" : "Khong";
    return active ? "Yes" : "No";
}

std::vector<Record> flagged_rows(int count, const std::string& prefix) {
    std::vector<Record> rows;
    for (int i = 0; i < count; ++i)
        rows.push_back(Record{{"id", prefix + std::to_string(i)}, {"name", "P " + std::to_string(i)}, {"active", i % 2}});
    return rows;
}

}  // namespace

// A language change redraws the cells at once, keeps the rows shown and makes
// the index texts on the runner; new rows drop it, changed rows make it again.
TEST_F(KitListPageOptions, ALanguageChangeMakesTheIndexTextsOnAWorker) {
    std::string language = "en";
    // Shared with the worker that reads them; a change goes to a copy.
    auto rows = std::make_shared<std::vector<Record>>(flagged_rows(3000, "p"));
    int ui_reads = 0;  // the index's reads on this thread
    auto worker_reads = std::make_shared<std::atomic<int>>(0);
    auto ui_thread_reads = std::make_shared<std::atomic<int>>(0);
    int remade = 0;

    ListPageOptions options;
    options.table_key = "kit_flagged";
    options.title_key = "orders_section";
    options.columns = {{"name", "buyer_name", 150}, {"active", "status", 100}};
    options.bar.list_key = "kit_flagged";
    options.bar.filter_fields = {{ALL_FIELDS_KEY, "samples_filter_all_option"}, {"active", "status"}};
    options.bar.sort_keys = {{"name", "buyer_name"}, {"active", "status"}};
    options.bar.initial_sort = {"active", "asc"};
    options.field_value = [&](const Record& row, std::string_view field) -> Json {
        ++ui_reads;
        return field == "active" ? Json(active_label(language, row)) : row.value(std::string(field), Json());
    };
    options.cells = [&language](const Record& row) {
        return std::vector<std::string>{json_text(row["name"]), active_label(language, row)};
    };
    options.language_reader = [&language, &rows, worker_reads, ui_thread_reads] {
        std::shared_ptr<const std::vector<Record>> copy = rows;
        ListIndexReader reader;
        reader.id = [copy](std::size_t row) { return json_text((*copy)[row]["id"]); };
        reader.value = [copy, language, worker_reads, ui_thread_reads](std::size_t row, std::string_view field) -> Json {
            ++*(QThread::currentThread() == qApp->thread() ? ui_thread_reads : worker_reads);
            const Record& at = (*copy)[row];
            return field == "active" ? Json(active_label(language, at)) : at.value(std::string(field), Json());
        };
        reader.search_fields = {"name", "active"};
        return reader;
    };
    make_page(std::move(options));
    QObject::connect(page_, &ListPage::texts_remade, page_, [&remade] { ++remade; });
    page_->set_row_source(rows->size(), [&rows](std::size_t row) -> const Record& { return (*rows)[row]; });
    commit_search("no");
    ASSERT_EQ(page_->shown_count(), 1500u);
    const int english_reads = ui_reads;

    // Vietnamese: the labels change at once, the rows shown stay until the texts land.
    language = "vi";
    host_.translate = option_texts("vi");
    {
        test::StallWatch watch("a language change over 3,000 rows");
        page_->translate();
        EXPECT_TRUE(page_->texts_pending());
        EXPECT_EQ(page_->shown_count(), 1500u);
        EXPECT_EQ(table()->table_model()->value(0, "active"), QStringLiteral("Khong"));
        ASSERT_TRUE(test::wait_until([&] { return !page_->texts_pending(); }, 15000));
    }
    EXPECT_EQ(remade, 1);
    EXPECT_GE(worker_reads->load(), 3000);
    EXPECT_EQ(ui_thread_reads->load(), 0);
    EXPECT_EQ(page_->shown_count(), 0u);  // "no" is in no Vietnamese label
    commit_search("khong");
    EXPECT_EQ(page_->shown_count(), 1500u);
    EXPECT_EQ(ui_reads, english_reads);  // the index read nothing on this thread

    // New rows land before the texts of the old ones: theirs stand.
    language = "en";
    host_.translate = option_texts("en");
    page_->translate();
    ASSERT_TRUE(page_->texts_pending());
    rows = std::make_shared<std::vector<Record>>(flagged_rows(10, "q"));
    page_->rows_replaced(rows->size());
    EXPECT_FALSE(page_->texts_pending());
    ASSERT_TRUE(test::wait_until([] { return standalone_runner().job_count() == 0; }, 15000));
    QCoreApplication::processEvents();
    EXPECT_EQ(remade, 1);
    EXPECT_EQ(page_->shown_count(), 0u);
    commit_search("no");
    EXPECT_EQ(page_->shown_count(), 5u);

    // A row changed while the texts are made: they are made once more, with it.
    language = "vi";
    host_.translate = option_texts("vi");
    page_->translate();
    ASSERT_TRUE(page_->texts_pending());
    rows = std::make_shared<std::vector<Record>>(*rows);
    (*rows)[0]["active"] = 1;
    page_->rows_changed({0});
    ASSERT_TRUE(test::wait_until([&] { return !page_->texts_pending(); }, 15000));
    EXPECT_EQ(remade, 2);
    commit_search("khong");
    EXPECT_EQ(page_->shown_count(), 4u);
    commit_search("co");
    EXPECT_EQ(page_->shown_count(), 6u);
    delete page_;  // before the rows and the language it reads
    page_ = nullptr;
}

TEST_F(KitListPageOptions, RowsTheModuleAddsAndErasesShowAtOnce) {
    ListPageOptions options = order_options();
    options.tick_id_of = nullptr;
    make_page(std::move(options));
    std::vector<Record> kept = order_lines();
    page_->set_row_source(kept.size(), [&kept](std::size_t row) -> const Record& { return kept[row]; });
    commit_search("harbor");
    ASSERT_EQ(column("style"), (QStringList{"ST-1", "ST-2"}));
    page_->set_ticked("7|ST-2", true);

    kept.push_back(Record{{"id", "11|ST-0"}, {"order_id", 11}, {"po_number", "0600"}, {"style", "ST-0"},
                          {"status", "draft"}, {"vendor", "Harbor"}, {"note", ""}});
    page_->rows_appended(1);
    EXPECT_EQ(column("style"), (QStringList{"ST-0", "ST-1", "ST-2"}));

    // The first and a later row erased: the others keep their places and ticks.
    kept.erase(kept.begin() + 3);
    kept.erase(kept.begin());
    page_->rows_removed({3, 0});
    EXPECT_EQ(column("style"), (QStringList{"ST-0", "ST-2"}));
    EXPECT_EQ(page_->row("11|ST-0"), &kept.back());
    EXPECT_EQ(page_->ticked_ids(), std::vector<std::string>{"7|ST-2"});
    commit_search("");
    EXPECT_EQ(column("style"), (QStringList{"ST-0", "ST-2", "ST-3", "ST-5"}));
    delete page_;  // before the rows it reads
    page_ = nullptr;
}
