#include "core/fileutil.h"
#include "core/paths.h"
#include "core/text_catalog.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/tick_delegate.h"
#include "gui/gui_app.h"
#include "gui/kit/layout_checks.h"
#include "gui/kit/sample_styles_module.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHeaderView>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>

using namespace moravel;
using namespace moravel::gui;

namespace {

QString kit_qs(const std::string& text) { return QString::fromStdString(text); }

// The catalogue's built-in texts in one language.
std::function<QString(std::string_view)> catalogue_texts(std::string language) {
    auto catalog = std::make_shared<TextCatalog>(
        LanguageTexts{{"en", builtin_texts("en")}, {"vi", builtin_texts("vi")}}, std::move(language));
    return [catalog](std::string_view key) { return kit_qs(catalog->t(key)); };
}

}  // namespace

class KitListPage : public test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The application object gives the module its runner and WidgetHost; no
        // server answers on port 1 and the module reads only its own store.
        ensure_runtime_storage(runtime_paths());
        write_text_file(runtime_paths().server_settings_path,
                        R"({"data_mode": "online", "api_base_url": "http://127.0.0.1:1"})");
        AppStart start;
        start.current_user = {{"email", "admin@example.com"}, {"display_name", "Test admin"}, {"role", "admin"}};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->widget_host().translate = catalogue_texts("en");
        // The session's store of sample styles, loaded on the application's runner from the styles
        // served here; a test may hold its read at the gate.
        test::SampleStyleStore::serving = &store_;
        records_ = &app_->records<test::SampleStyleRecords>();
        window_ = new QWidget();
        auto* layout = new QVBoxLayout(window_);
        module_ = std::make_unique<test::SampleStylesModule>(*app_, window_, store_);
        layout->addWidget(module_->page);
        module_->translate();
        ASSERT_TRUE(settled());
        window_->resize(1240, 760);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
    }
    void TearDown() override {
        module_.reset();
        delete window_;
        records_ = nullptr;
        app_.reset();
        test::SampleStyleStore::serving = nullptr;
        GuiTest::TearDown();
    }
    ListPage* page() const { return module_->page; }
    // The store's load and its notes have landed in the page.
    bool settled(ListPage* on = nullptr) {
        return test::wait_until([&] {
            return !records_->loading() && records_->loaded() && (on ? on : page())->store_rows() == records_->snapshot();
        });
    }
    DataTable* table() const { return page()->table(); }
    QStringList column(const QString& key) const {
        QStringList values;
        for (int i = 0; i < table()->table_model()->size(); ++i) values.append(table()->table_model()->value(i, key));
        return values;
    }
    QRect cell(int row, const QString& key) const {
        return table()->visualRect(table()->table_model()->index(row, table()->table_model()->column_index(key)));
    }
    void commit_search(const QString& text) {
        QLineEdit* entry = page()->bar()->search_entry();
        entry->setText(text);
        QTest::keyClick(entry, Qt::Key_Return);
    }
    void choose(OptionChooser* chooser, const QString& key) {
        const int index = chooser->findData(key);
        ASSERT_GE(index, 0) << key.toStdString();
        chooser->setCurrentIndex(index);
        emit chooser->activated(index);
    }

    test::SampleStyleStore store_{300};
    test::SampleStyleRecords* records_ = nullptr;  // the app's
    std::unique_ptr<MoravelApp> app_;
    QWidget* window_ = nullptr;
    std::unique_ptr<test::SampleStylesModule> module_;
};

TEST_F(KitListPage, FiltersAndSortFollowTheBar) {
    ASSERT_EQ(page()->shown_count(), 300u);
    // Newest first by default.
    EXPECT_EQ(page()->shown_row(0)["created_at"], "2025-12-28 08:00:00");
    EXPECT_EQ(page()->shown_row(299)["created_at"], "2025-01-01 08:00:00");

    commit_search("harbor");  // all fields, without regard to case: every fourth style
    EXPECT_EQ(page()->shown_count(), 75u);
    EXPECT_TRUE(column("buyer").filter(QStringLiteral("Harbor")).size() == 75);

    choose(page()->bar()->field_chooser(), "season");
    commit_search("fw25");
    EXPECT_EQ(page()->shown_count(), 100u);
    EXPECT_EQ(column("season").removeDuplicates(), 99);

    // An extra row narrows the main line's result.
    FilterRowPtr extra = page()->bar()->add_filter_row();
    const int buyer = extra->field_combo->findData(QStringLiteral("buyer"));
    extra->field_combo->setCurrentIndex(buyer);
    emit extra->field_combo->activated(buyer);
    extra->value_entry->setText("alder");
    QTest::keyClick(extra->value_entry, Qt::Key_Return);
    EXPECT_EQ(page()->shown_count(), 25u);

    // A date field takes dates only; the range is inclusive.
    page()->bar()->clear_filters_button()->click();
    EXPECT_EQ(page()->shown_count(), 300u);
    choose(page()->bar()->field_chooser(), "created_at");
    EXPECT_FALSE(page()->bar()->search_entry()->isEnabled());
    EXPECT_TRUE(page()->bar()->from_entry()->isEnabled());
    page()->bar()->from_entry()->setText("01/03/2025");
    page()->bar()->to_entry()->setText("28/03/2025");
    QTest::keyClick(page()->bar()->to_entry(), Qt::Key_Return);
    EXPECT_EQ(page()->shown_count(), 25u);  // 300 styles over 12 months, days 1-28
    for (const QString& made : column("created_at")) EXPECT_TRUE(made.contains("-Mar-2025")) << made.toStdString();

    // The sort choosers and a heading click.
    page()->bar()->clear_filters_button()->click();
    choose(page()->bar()->sort_key_chooser(), "style_code");
    choose(page()->bar()->sort_order_chooser(), "asc");
    EXPECT_EQ(column("style_code").front(), "ST-1001");
    QHeaderView* head = table()->header();
    const int section = table()->table_model()->column_index("style_code");
    QTest::mouseClick(head->viewport(), Qt::LeftButton, {},
                      QPoint(head->sectionViewportPosition(section) + 5, head->height() / 2));
    EXPECT_EQ(column("style_code").front(), "ST-1300");
    EXPECT_EQ(page()->bar()->sort_order_chooser()->internal_key(), "desc");
}

TEST_F(KitListPage, TicksAreCheckBoxesKeptByIdAcrossSortAndReload) {
    auto* delegate = qobject_cast<TickDelegate*>(table()->itemDelegateForColumn(
        table()->table_model()->column_index(TICK_COLUMN)));
    ASSERT_NE(delegate, nullptr);
    EXPECT_TRUE(table()->table_model()->value(0, TICK_COLUMN).isEmpty());  // no "[x]" texts

    choose(page()->bar()->sort_key_chooser(), "style_code");
    choose(page()->bar()->sort_order_chooser(), "asc");
    table()->setCurrentIndex(table()->table_model()->index(5, 0));
    page()->select_id(page()->shown_row(5)["id"].get<std::string>());
    const std::string selected = page()->selected_id();
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(1, TICK_COLUMN).center());
    EXPECT_EQ(page()->ticked_ids(), std::vector<std::string>{"2"});  // ST-1002
    EXPECT_EQ(page()->selected_id(), selected);                       // a tick leaves the selection
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(1, TICK_COLUMN).center());
    EXPECT_TRUE(page()->ticked_ids().empty());

    // Space ticks the current row, whichever cell has the focus.
    table()->setFocus();
    table()->setCurrentIndex(table()->table_model()->index(3, table()->table_model()->column_index("buyer")));
    QTest::keyClick(table(), Qt::Key_Space);
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(9, TICK_COLUMN).center());
    EXPECT_EQ(page()->ticked_ids(), (std::vector<std::string>{"10", "4"}));

    choose(page()->bar()->sort_order_chooser(), "desc");
    module_->load();  // a reload of the same records
    ASSERT_TRUE(settled());
    EXPECT_EQ(page()->ticked_ids(), (std::vector<std::string>{"10", "4"}));
    EXPECT_EQ(page()->shown_row(296)["style_code"], "ST-1004");
    EXPECT_TRUE(page()->is_ticked(page()->shown_row(296)["id"].get<std::string>()));
    EXPECT_EQ(page()->status_label()->text(), QStringLiteral("300 / 300 · 2"));

    // The tick heading ticks every shown row, then unticks them; hidden rows keep theirs.
    commit_search("ST-100");  // ST-1001 to ST-1009
    ASSERT_EQ(page()->shown_count(), 9u);
    QHeaderView* head = table()->header();
    const int section = table()->table_model()->column_index(TICK_COLUMN);
    auto click_heading = [&] {
        QTest::mouseClick(head->viewport(), Qt::LeftButton, {},
                          QPoint(head->sectionViewportPosition(section) + 5, head->height() / 2));
    };
    click_heading();
    EXPECT_EQ(page()->ticked_ids().size(), 10u);
    click_heading();
    EXPECT_EQ(page()->ticked_ids(), std::vector<std::string>{"10"});
}

TEST_F(KitListPage, ADetailSaveSendsThePatchAndShowsInTheListAtOnce) {
    commit_search("ST-1042");
    ASSERT_EQ(page()->shown_count(), 1u);
    const int redraws = page()->redraw_count();
    QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell(0, "style_code").center());
    QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, cell(0, "style_code").center());
    ASSERT_TRUE(module_->window);
    test::SampleStyleWindow* window = module_->window;
    ASSERT_EQ(window->tabs->count(), 2);
    window->entry("buyer")->setText("Marlin");
    window->tabs->setCurrentIndex(1);
    window->notes->setPlainText("washed twice");
    window->save_button->click();
    // The save runs on the application's runner: the row changes when the stored record lands, not before.
    EXPECT_EQ(column("buyer"), QStringList{"Cobalt"});
    ASSERT_TRUE(test::wait_until([&] { return column("buyer") == QStringList{"Marlin"}; }));
    EXPECT_EQ(store_.saves, 1);
    EXPECT_NE(store_.save_thread, std::this_thread::get_id());
    // Each changed field travels with the value the window was built from.
    ASSERT_EQ(store_.last_edits.cells.size(), 2u);
    EXPECT_EQ(store_.last_edits.cells[0].base, "Cobalt");
    EXPECT_EQ(store_.last_edits.cells[1].base, "");

    EXPECT_EQ(store_.last_patch, (Record{{"buyer", "Marlin"}, {"notes", "washed twice"}}));
    EXPECT_EQ(column("buyer"), QStringList{"Marlin"});  // the stored record, without a reload
    EXPECT_EQ(page()->row_count(), 300u);
    EXPECT_EQ(page()->redraw_count(), redraws + 1);
    EXPECT_EQ((*page()->row("42"))["notes"], "washed twice");

    // The filter in force now finds the saved value; a removed row goes at once.
    commit_search("marlin");
    EXPECT_EQ(page()->shown_count(), 1u);
    records_->remove({"42"});
    ASSERT_TRUE(settled());
    EXPECT_EQ(page()->shown_count(), 0u);
    EXPECT_EQ(page()->row_count(), 299u);
    records_->upsert({Record{{"id", "900"}, {"style_code", "ST-NEW"}, {"buyer", "Marlin"}, {"season", "SS26"},
                             {"created_at", "2025-05-05 09:00:00"}, {"notes", ""}}});
    ASSERT_TRUE(settled());
    EXPECT_EQ(column("style_code"), QStringList{"ST-NEW"});
    EXPECT_EQ(records_->load_count(), 1u);  // shown without a reload
}

TEST_F(KitListPage, AStaleBaseGivesTheConflictAndStoresNothing) {
    struct Case {
        const char* name;
        std::string id;
        std::vector<std::pair<std::string, std::string>> mine;  // the window's edits
        std::pair<std::string, std::string> theirs;              // another user's write meanwhile
        std::vector<std::string> conflicts;
        Record stored;  // the store and the list row afterwards (after Reload on a conflict)
        std::map<std::string, std::string> shown;  // the window after Reload
    };
    const std::vector<Case> cases = {
        {"the same field", "42", {{"buyer", "Marlin"}}, {"buyer", "Orca"}, {"buyer"},
         Record{{"buyer", "Orca"}, {"season", "SS25"}}, {{"buyer", "Orca"}}},
        {"another field", "43", {{"buyer", "Marlin"}}, {"season", "FW26"}, {},
         Record{{"buyer", "Marlin"}, {"season", "FW26"}}, {}},
        {"the same value meanwhile", "44", {{"notes", "washed"}}, {"notes", "washed"}, {},
         Record{{"notes", "washed"}, {"buyer", "Harbor"}}, {}},
        {"one of two fields", "45", {{"buyer", "Marlin"}, {"notes", "mine"}}, {"notes", "theirs"}, {"notes"},
         Record{{"buyer", "Alder"}, {"notes", "theirs"}}, {{"buyer", "Marlin"}, {"notes", "theirs"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Record row = store_.get(c.id);
        module_->open(row);
        QPointer<test::SampleStyleWindow> window = module_->window;
        ASSERT_TRUE(window);
        for (const auto& [field, value] : c.mine) {
            if (field == "notes") window->notes->setPlainText(QString::fromStdString(value));
            else window->entry(field)->setText(QString::fromStdString(value));
        }
        store_.put(c.id, c.theirs.first, c.theirs.second);
        const int saves = store_.saves;
        window->save_button->click();
        ASSERT_TRUE(test::wait_until([&] { return !window || !window->isVisible() || !window->last_outcome.error.empty(); }));
        std::vector<std::string> conflicts;
        if (window)
            for (const auto& conflict : window->last_outcome.conflicts) conflicts.push_back(conflict.path[0].get<std::string>());
        EXPECT_EQ(conflicts, c.conflicts);
        EXPECT_EQ(store_.saves, saves + (c.conflicts.empty() ? 1 : 0));  // a conflict stores nothing
        if (!c.conflicts.empty()) {
            // Reload: the stored record in the window and the list; the edits nobody else touched stay.
            auto* dialog = window->findChild<EditConflictDialog*>();
            ASSERT_NE(dialog, nullptr);
            dialog->accept();
            for (const auto& [field, text] : c.shown) {
                const QString shown = field == "notes" ? window->notes->toPlainText() : window->entry(field)->text();
                EXPECT_EQ(shown.toStdString(), text) << field;
            }
            window->close();
        }
        ASSERT_TRUE(settled());
        for (const auto& [field, value] : c.stored.items()) {
            EXPECT_EQ(store_.get(c.id)[field], value) << field;
            EXPECT_EQ((*page()->row(c.id))[field], value) << field;
        }
    }
}

TEST_F(KitListPage, TheBarHoldsAtTheMinimumWindowInBothLanguages) {
    page()->bar()->add_filter_row();
    for (const char* language : {"en", "vi"}) {
        app_->widget_host().translate = catalogue_texts(language);
        module_->translate();
        window_->resize(1240, 760);
        test::settle_layouts();
        QCoreApplication::processEvents();
        EXPECT_EQ(test::layout_faults(page()->bar()), std::vector<std::string>{}) << language;
        EXPECT_EQ(test::layout_faults(page()->toolbar()), std::vector<std::string>{}) << language;
        EXPECT_GE(page()->bar()->findChildren<QLineEdit*>().size(), 6) << language;  // the extra row too
        // The table keeps most of the window.
        EXPECT_GT(table()->height(), 300) << language;
    }
}

TEST_F(KitListPage, TwoPagesOnOneStoreShowASaveAtOnceKeepingTicksAndSelection) {
    // A second list of the same store, as another module's page would be.
    auto* other_window = new QWidget();
    auto* layout = new QVBoxLayout(other_window);
    test::SampleStylesModule other(*app_, other_window, store_);
    layout->addWidget(other.page);
    other.translate();
    other_window->resize(1240, 760);
    other_window->show();
    ASSERT_TRUE(settled(other.page));  // the loaded store's rows at once, without a load of its own
    EXPECT_EQ(other.page->row_count(), 300u);
    EXPECT_TRUE(other.page->row_count() && &other.page->row_at(0) == &page()->row_at(0));  // shared, not copied
    other.page->set_ticked("42", true);
    other.page->set_ticked("7", true);
    ASSERT_TRUE(other.page->select_id("42"));
    page()->set_ticked("3", true);

    module_->open(store_.get("42"));
    ASSERT_TRUE(module_->window);
    module_->window->entry("buyer")->setText("Marlin");
    module_->window->save_button->click();
    ASSERT_TRUE(test::wait_until([&] { return (*other.page->row("42"))["buyer"] == "Marlin"; }));
    EXPECT_EQ((*page()->row("42"))["buyer"], "Marlin");
    EXPECT_EQ(records_->load_count(), 1u);  // neither page read the records again
    EXPECT_EQ(store_.reads.load(), 1);
    EXPECT_EQ(store_.saves, 1);
    // The change note placed one row again: ticks and the selection stay where they were, by id.
    EXPECT_EQ(other.page->ticked_ids(), (std::vector<std::string>{"42", "7"}));
    EXPECT_EQ(other.page->selected_id(), "42");
    EXPECT_EQ(page()->ticked_ids(), std::vector<std::string>{"3"});
    const auto position = other.page->index().selected_position();
    ASSERT_TRUE(position);
    EXPECT_EQ(other.page->table()->currentIndex().row(), int(*position));

    // A removal and an import reach both pages; the ticks and selection of the other rows stay.
    records_->remove({"7"});
    records_->upsert({Record{{"id", "901"}, {"style_code", "ST-IMP"}, {"buyer", "Orca"}, {"season", "SS26"},
                             {"created_at", "2025-06-06 09:00:00"}, {"notes", ""}}});
    ASSERT_TRUE(settled(other.page));
    ASSERT_TRUE(settled());
    for (ListPage* viewing : {page(), other.page}) {
        EXPECT_EQ(viewing->row_count(), 300u);
        EXPECT_EQ(viewing->row("7"), nullptr);
        EXPECT_NE(viewing->row("901"), nullptr);
    }
    EXPECT_TRUE(other.page->is_ticked("42"));
    EXPECT_EQ(other.page->selected_id(), "42");
    delete other_window;
}

TEST_F(KitListPage, ASaveWhileALoadRunsIsNotUndoneByItsOlderAnswer) {
    std::unique_lock hold(store_.gate);  // the server read waits here
    module_->load();
    ASSERT_TRUE(records_->loading());
    // A save's answer lands meanwhile; the load read the records as they were before it.
    Record saved = store_.get("42");
    saved["buyer"] = "Marlin";
    records_->upsert({saved});
    ASSERT_TRUE(test::wait_until([&] { return (*page()->row("42"))["buyer"] == "Marlin"; }));
    hold.unlock();
    ASSERT_TRUE(settled());
    EXPECT_EQ(store_.reads.load(), 2);
    EXPECT_EQ(store_.get("42")["buyer"], "Cobalt");      // what the load answered
    EXPECT_EQ((*page()->row("42"))["buyer"], "Marlin");  // what the page keeps
    EXPECT_EQ(page()->row_count(), 300u);
}

TEST_F(KitListPage, ReadersOfAnUnloadedStoreShareOneLoad) {
    test::SampleStyleRecords fresh(app_->record_stores().runtime());  // a store of the same kind no page loaded
    std::unique_lock hold(store_.gate);
    std::map<std::string, int> heard;
    for (const char* reader : {"costing", "bom", "detail"})
        fresh.read([&heard, reader](const data::Snapshot& rows) { heard[reader] += int(rows->rows.size()); });
    gui::ListPage viewer(app_->widget_host(), nullptr, gui::ListPageOptions{});
    viewer.view_store(fresh);  // a page asks too
    EXPECT_TRUE(heard.empty());
    hold.unlock();
    ASSERT_TRUE(test::wait_until([&] { return !fresh.loading() && viewer.row_count() == 300u; }));
    EXPECT_EQ(heard, (std::map<std::string, int>{{"bom", 300}, {"costing", 300}, {"detail", 300}}));
    EXPECT_EQ(fresh.load_count(), 1u);
    EXPECT_EQ(store_.reads.load(), 2);  // the fixture's store read once, this one once
}

TEST_F(KitListPage, AChangeNoteReadsOnlyTheChangedRowsAgain) {
    int sort_reads = 0;
    gui::ListPageOptions options;
    options.columns = {{"buyer", "buyer_name", 90}};
    options.bar.sort_keys = {{"buyer", "buyer_name"}};
    options.bar.initial_sort = {"buyer", "asc"};
    options.sort_value = [&sort_reads](const Record& row, std::string_view key) {
        ++sort_reads;
        return parse_sort_value(key, json_text(row.value(std::string(key), Json())));
    };
    gui::ListPage viewer(app_->widget_host(), nullptr, std::move(options));
    viewer.view_store(*records_);
    ASSERT_EQ(viewer.shown_count(), 300u);
    EXPECT_EQ(sort_reads, 300);  // each row's key read once
    Record saved = store_.get("42");
    saved["buyer"] = "Aardvark";
    records_->upsert({saved});
    records_->remove({"43"});
    ASSERT_TRUE(settled(&viewer));
    EXPECT_EQ(sort_reads, 301);  // the saved row's alone
    EXPECT_EQ(viewer.shown_row(0)["id"], "42");
    EXPECT_EQ(viewer.shown_count(), 299u);
    module_->load();  // a load replaces every row: every key is read again
    ASSERT_TRUE(settled(&viewer));
    EXPECT_EQ(sort_reads, 301 + 300);  // the server still holds 300 styles
}

// A module's load reads its rows, places them by id and makes the page's index on
// a worker: the store and the page take them without reading a row on this thread,
// and another page viewing the store follows through its note.
TEST_F(KitListPage, ALoadLandedWithItsIndexReadsNoRowOnTheWindowsThread) {
    std::atomic<int> ui_reads{0};
    const Qt::HANDLE ui = QThread::currentThreadId();
    gui::ListPageOptions options;
    options.columns = {{"buyer", "buyer_name", 90}};
    options.bar.sort_keys = {{"buyer", "buyer_name"}};
    options.bar.initial_sort = {"buyer", "asc"};
    options.sort_value = [&ui_reads, ui](const Record& row, std::string_view key) {
        if (QThread::currentThreadId() == ui) ++ui_reads;
        return parse_sort_value(key, json_text(row.value(std::string(key), Json())));
    };
    gui::ListPage loader_page(app_->widget_host(), nullptr, std::move(options));
    loader_page.view_store(*records_);
    ASSERT_EQ(loader_page.shown_count(), 300u);

    std::vector<Record> read;
    for (int i = 0; i < 500; ++i)
        read.push_back(Record{{"id", std::to_string(1000 + i)}, {"style_code", "ST-" + std::to_string(i)},
                              {"buyer", i == 7 ? "Aardvark" : "Orca"}, {"season", "SS27"}, {"notes", ""}});
    read.push_back(Record{{"id", "1003"}, {"style_code", "ST-3b"}, {"buyer", "Orca"}});  // an id twice: the last kept
    const ListPage::IndexMaker maker = loader_page.index_maker();
    const data::RecordStore::Preparer prepare = records_->preparer();
    ListIndex made;
    data::RecordStore::Prepared rows;
    std::thread worker([&] {
        std::vector<data::StoredRecord> shared;
        for (Record& row : read) shared.push_back(std::make_shared<const Record>(std::move(row)));
        rows = prepare(std::move(shared));
        std::vector<Record> placed;
        for (const data::StoredRecord& row : rows.rows->rows) placed.push_back(*row);
        made = maker.make(placed);
    });
    worker.join();
    ASSERT_EQ(rows.rows->rows.size(), 500u);
    ui_reads = 0;
    records_->replace_prepared(std::move(rows));
    loader_page.view_store(*records_, std::move(made));

    EXPECT_EQ(ui_reads.load(), 0);  // the worker's index and places serve
    EXPECT_EQ(loader_page.shown_count(), 500u);
    EXPECT_EQ(loader_page.shown_row(0)["id"], "1007");
    EXPECT_EQ(json_text((*loader_page.row("1003"))["style_code"]), "ST-3b");
    EXPECT_EQ(records_->snapshot()->find("1499")->value("style_code", ""), "ST-499");
    EXPECT_EQ(loader_page.store_rows(), records_->snapshot());
    // The module's own page heard the change note and shows the same rows.
    ASSERT_TRUE(settled());
    EXPECT_EQ(page()->row_count(), 500u);
    EXPECT_NE(page()->row("1003"), nullptr);
}

// Rows the page holds itself (no store): many removed at once leave the others
// in their order, found by their ids, and the ticks of the rest kept.
TEST_F(KitListPage, RowsRemovedAtOnceLeaveTheOthersInOrderWithTheirTicks) {
    ListPageOptions options;
    options.table_key = "kit_removed_rows";
    options.columns = {{"name", "name", 160}};
    options.ticks = true;
    options.bar.sort_keys = {{"name", "name"}};
    options.bar.initial_sort = {"name", "asc"};
    auto* own = new ListPage(app_->widget_host(), window_, std::move(options));
    std::vector<Record> rows;
    for (const char* id : {"f", "a", "e", "b", "d", "c"}) rows.push_back(Record{{"id", id}, {"name", std::string("Row ") + id}});
    own->set_rows(std::move(rows));
    own->refresh();
    own->set_ticks({"a", "c", "e"}, true);
    own->remove_rows({"e", "b", "zz", "f"});
    EXPECT_EQ(own->index().shown_ids(), (std::vector<std::string>{"a", "c", "d"}));
    ASSERT_EQ(own->rows().size(), 3u);
    EXPECT_EQ(record_trimmed(own->rows()[0], "id"), "a");
    EXPECT_EQ(record_trimmed(own->rows()[2], "id"), "c");
    EXPECT_TRUE(own->is_ticked("a"));
    EXPECT_TRUE(own->is_ticked("c"));
    own->refresh();
    EXPECT_EQ(own->index().shown_ids(), (std::vector<std::string>{"a", "c", "d"}));
    ASSERT_NE(own->row("d"), nullptr);
    EXPECT_EQ(own->row("e"), nullptr);
}
