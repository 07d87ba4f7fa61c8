// The Consumption tab of the detail window driven as a user drives it: lines
// added from the BOM item picker, copied from Booking to Production, typed in
// place, saved and read again; the linked BOM items take the units. Against
// the real moravel-server, two clients each add a line to one style in its
// own window and both lines stay.
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/bom/source.h"
#include "data/context.h"
#include "data/data_fixture.h"
#include "data/tech_pack_source.h"
#include "data/bom/item_list_store.h"
#include "data/bom/item_store.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "gui/gui_app.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/bom_item_picker.h"
#include "gui/techpack/detail_consumption_tab.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/record_table_model.h"
#include "domain/techpack/consumption.h"
#include "store/costing_form_records.h"
#include "store/init_db.h"
#include "store/tech_packs.h"
#include "gui/techpack/detail_tab_frame.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTabWidget>
#include <QTest>

#include <functional>
#include <set>

using namespace moravel;
using namespace moravel::gui;

namespace {

// BI-3 has no code, so the fixtures do not store it and three items remain. BI-4 is a draft, which
// Costing offers and Booking does not. The first two name both styles, once with a slash and once
// with a semicolon between them.
const Json BOM_ITEMS = Json::parse(R"([
    {"item_id": "BI-1", "item_code": "FAB-NAVY", "item_name": "Navy jersey", "item_type": "Fabric",
     "section": "MATERIAL", "status": "approved", "color": "Navy", "gsm_value": "180", "purchase_uom": "KG",
     "uom": "KG", "style_code": "ABL300/ABL400", "bom_version": "V1"},
    {"item_id": "BI-2", "item_code": "TRM-BTN", "item_name": "Button 18L", "item_type": "Trims",
     "section": "TRIMS", "status": "approved", "color": "Ivory", "purchase_uom": "EA", "uom": "EA", "style_code": "ABL400; ABL300", "bom_version": "V1"},
    {"item_id": "BI-3", "item_code": "", "item_name": "Label without code", "item_type": "Label",
     "status": "approved"},
    {"item_id": "BI-4", "item_code": "LBL-DRAFT", "item_name": "Draft care label", "item_type": "Label",
     "status": "draft", "style_code": "ABL300", "bom_version": "V1"}
])");

// The picker opened by the next "+": waits for its list, searches, and then
// uses the first line shown (or cancels). `warning` keeps a box's text it met.
void pick_next(const QString& search, bool cancel = false) {
    // Must be called before the click that opens the picker, because that click returns only after
    // the dialog has closed. The search text and the flag are captured by value since this
    // function has long returned when the handler runs.
    test::when_modal([search, cancel](QWidget* modal) {
        auto* picker = qobject_cast<BomItemPickerDialog*>(modal);
        if (!picker) return;
        // The list may still be loading when the dialog appears, and a search typed too early
        // would have nothing to pick from.
        test::wait_until([picker] { return !picker->candidates().empty(); }, 15000);
        QTest::keyClicks(picker->search_field(), search);
        if (cancel)
            picker->cancel_button()->click();
        else
            picker->use_button()->click();
    });
}

// Arms the answer to the next message box, so it goes before the action that raises the box. The
// text is written through the pointer later, and the string must live until then.
void answer_consumption_box(QString* text) { test::answer_message_box(text); }

// Null when the tab has no such table. Ask again after an action that changes the lines, as the
// tests do, instead of holding on to the earlier pointer.
QTableView* lines_view(QWidget* tab, const char* type) {
    return tab->findChild<QTableView*>(QStringLiteral("tech_pack_consumption_lines_") + QLatin1String(type));
}

// Null when there is no button of that name; the test of the empty cards relies on this to show
// that Booking has no copy button.
QPushButton* button(QWidget* tab, const QString& name) { return tab->findChild<QPushButton*>(name); }

QString cell(QTableView* view, int row, int column) { return view->model()->index(row, column).data().toString(); }

// The cell's editor, as a double click opens it. On a busy machine the view
// may not take the edit at the first try (the editor just closed is still
// being committed): try again for a while.
QWidget* open_editor(QTableView* view, const QModelIndex& index) {
    // A hundred tries with 20 ms between them give the view about two seconds. After that the
    // result is null, which the callers turn into a failed assertion.
    for (int attempt = 0; attempt < 100; ++attempt) {
        view->setCurrentIndex(index);
        view->edit(index);
        QApplication::processEvents();
        // For an index being edited, indexWidget returns its open editor, so null here means that
        // the edit did not start.
        if (QWidget* editor = view->indexWidget(index)) return editor;
        QTest::qWait(20);
    }
    return nullptr;
}

// Types into a line's consumption as a user does: the cell's editor, then Enter.
void type_consumption(QTableView* view, int row, const QString& text) {
    const QModelIndex index = view->model()->index(row, CONSUMPTION_VALUE_COLUMN);
    auto* editor = qobject_cast<QLineEdit*>(open_editor(view, index));
    ASSERT_NE(editor, nullptr);
    // Selecting all first makes the typed text replace the loaded one; otherwise "1.4" could be
    // added to an existing "1.25".
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // Lets the commit and the closing of the editor finish before the caller reads the cell or
    // opens the next editor.
    QApplication::processEvents();
}

void choose_unit(QTableView* view, int row, const QString& unit) {
    const QModelIndex index = view->model()->index(row, CONSUMPTION_UOM_COLUMN);
    auto* combo = qobject_cast<QComboBox*>(open_editor(view, index));
    ASSERT_NE(combo, nullptr);
    const int at = combo->findText(unit);
    // findText gives -1 for a unit the list does not offer, so a missing unit fails here with its
    // name.
    ASSERT_GE(at, 0) << unit.toStdString();
    combo->setCurrentIndex(at);
    // Qt emits activated for a user's choice and not for setCurrentIndex, so the signal is sent by
    // hand.
    emit combo->activated(at);
    QApplication::processEvents();
}

// An absent list, an absent version and a version without lines all give an empty array, so
// callers can compare or count without checking first.
Json version_lines(const Record& record, const std::string& type) {
    for (const auto& version : record.value("consumption_versions", Json::array()))
        if (version.value("version_type", "") == type) return version.value("lines", Json::array());
    return Json::array();
}

// Opens the style's window (from the list) on its Consumption tab.
QWidget* open_consumption(MoravelApp& app, TechPackModule& module, const std::string& style,
                          TechPackDetailWindow** window_out) {
    EXPECT_TRUE(module.focus_tech_pack_style_in_list(style, true));
    TechPackDetailWindow* window = find_tech_pack_detail_window(app, style);
    // Without a window the result is null and window_out is left untouched; callers assert the
    // returned tab before they use the window.
    if (!window) return nullptr;
    QWidget* tab = window->tab_frame("consumption");
    window->notebook()->setCurrentWidget(tab);
    // Making the tab current is what starts its build, so the build count is awaited first and the
    // costing table after it. A count of exactly one also shows that the tab was not built twice
    // on opening.
    EXPECT_TRUE(test::wait_until([&] { return window->build_count("consumption") == 1; }, 10000));
    EXPECT_TRUE(test::wait_until([&] { return lines_view(tab, "costing") != nullptr; }, 10000));
    *window_out = window;
    return tab;
}

}  // namespace

// Stores one style and three BOM items, then starts a signed-in app on them. The data goes in
// before the app starts, so the module's first load already finds the style.
class ConsumptionTab : public test::SignedInServerTest {
protected:
    void SetUp() override {
        SignedInServerTest::SetUp();
        // A skip or fatal failure in the base SetUp ends only that method, so it has to be checked
        // here before its results are used.
        if (IsSkipped() || HasFatalFailure()) return;
        ctx_ = &ctx();
        data::save_tech_pack_record_to_source(*ctx_, Record{{"style_code", "ABL300"}, {"style_name", "Crew tee"},
                                                            {"updated_at", "2026-01-02 08:00:00"}});
        // The item without a code is left out, which is why three of the four must come back
        // below.
        for (const auto& item : BOM_ITEMS)
            if (!item.value("item_code", "").empty()) data::bom::save_bom_item_to_source(*ctx_, item);
        ASSERT_EQ(data::bom::load_bom_items_from_source(*ctx_).size(), 3u);
        app_ = test::start_signed_in_app(token_, module_, "admin", QSize(1400, 900));
        ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 20000));
    }

    // Reads the database directly and not the app's copy, so a test sees what was really saved. A
    // missing style gives an empty object.
    Record stored() { return store::get_tech_pack_record(db_path_, "ABL300").value_or(Record::object()); }
    Record stored_bom_item(const std::string& id) {
        for (const auto& item : data::bom::load_bom_items_from_source(*ctx_))
            if (item.value("item_id", "") == id) return item;
        return Record::object();
    }
    // Waits until no save is running, which is also true after a refused one. Callers check for
    // themselves whether anything was stored.
    void save(TechPackDetailWindow* window) {
        window->save_button()->click();
        ASSERT_TRUE(test::wait_until([&] { return !window->state().save_running; }, 20000));
    }

    data::DataContext* ctx_ = nullptr;
    TechPackModule* module_ = nullptr;
};

TEST_P(ConsumptionTab, LinesFromThePickerCopiedToProductionKeepWhatWasTyped) {
    // The BOM items of the session.
    app_->records<data::bom::BomItemStore>().replace(data::bom::load_bom_items_from_source(*ctx_));
    TechPackDetailWindow* window = nullptr;
    QWidget* tab = open_consumption(*app_, *module_, "ABL300", &window);
    ASSERT_NE(tab, nullptr);

    // Five empty cards; only Production and Settlement copy, from the stage before.
    QStringList titles;
    for (auto* card : tab->findChildren<QGroupBox*>()) titles << card->title();
    EXPECT_EQ(titles, QStringList({"Costing", "Sample", "Booking", "Production", "Settlement"}));
    // One "empty" label for each of the five cards.
    EXPECT_EQ(tab->findChildren<QLabel*>(QRegularExpression("^tech_pack_consumption_empty_")).size(), 5);
    QPushButton* copy_production = button(tab, "tech_pack_consumption_copy_production");
    ASSERT_NE(copy_production, nullptr);
    EXPECT_EQ(copy_production->text(), "Copy from Booking");
    EXPECT_EQ(button(tab, "tech_pack_consumption_copy_settlement")->text(), "Copy from Production");
    EXPECT_EQ(button(tab, "tech_pack_consumption_copy_booking"), nullptr);
    // The add buttons exist before editing starts but are disabled; the edit button below turns
    // them on.
    EXPECT_FALSE(button(tab, "tech_pack_consumption_add_booking")->isEnabled());
    test::save_detail_tab_shot(window, "consumption_empty");

    window->edit_button()->click();
    ASSERT_TRUE(window->state().edit_mode);
    ASSERT_TRUE(button(tab, "tech_pack_consumption_add_booking")->isEnabled());

    // Copy with an empty Booking says so and changes nothing.
    QString said;
    // The answer is armed before the click because the box blocks until it is closed.
    answer_consumption_box(&said);
    copy_production->click();
    EXPECT_EQ(said, "No line exists in Booking yet.");

    // Booking: the navy fabric, found by its colour; it brings its unit.
    pick_next("navy");
    button(tab, "tech_pack_consumption_add_booking")->click();
    QTableView* booking = lines_view(tab, "booking");
    ASSERT_NE(booking, nullptr);
    ASSERT_EQ(booking->model()->rowCount(), 1);
    EXPECT_EQ(cell(booking, 0, 1), "FAB-NAVY");
    EXPECT_EQ(cell(booking, 0, 3), "Fabric");
    // KG is the unit the item itself carries. The line is given M further down, so later checks
    // can tell a kept choice from the item's default.
    EXPECT_EQ(cell(booking, 0, CONSUMPTION_UOM_COLUMN), "KG");
    // The id is made of the style, the stage and a three-digit number, followed by a tail that
    // differs from run to run, so only the start is compared.
    EXPECT_TRUE(cell(booking, 0, 0).startsWith("ABL300-BOOKING-001-")) << cell(booking, 0, 0).toStdString();
    type_consumption(booking, 0, "1.25");
    choose_unit(booking, 0, "M");
    EXPECT_EQ(cell(booking, 0, CONSUMPTION_VALUE_COLUMN), "1.25");

    // A second line elsewhere keeps what was typed here.
    pick_next("btn");
    button(tab, "tech_pack_consumption_add_sample")->click();
    // The table is looked up again after a line was added in another stage; the typed value must
    // come from the tab's state, whichever table now shows it.
    booking = lines_view(tab, "booking");
    EXPECT_EQ(cell(booking, 0, CONSUMPTION_VALUE_COLUMN), "1.25");
    EXPECT_EQ(cell(booking, 0, CONSUMPTION_UOM_COLUMN), "M");
    EXPECT_EQ(cell(lines_view(tab, "sample"), 0, 1), "TRM-BTN");

    // Booking to Production: copies with their own ids and costing ids.
    button(tab, "tech_pack_consumption_copy_production")->click();
    QTableView* production = lines_view(tab, "production");
    ASSERT_EQ(production->model()->rowCount(), 1);
    const QString production_id = cell(production, 0, 0);
    EXPECT_TRUE(production_id.startsWith("ABL300-PRODUCTION-001-")) << production_id.toStdString();
    EXPECT_EQ(cell(production, 0, CONSUMPTION_VALUE_COLUMN), "1.25");
    EXPECT_EQ(cell(production, 0, CONSUMPTION_UOM_COLUMN), "M");
    // The versions follow the order of the cards: 0 Costing, 1 Sample, 2 Booking, 3 Production, 4
    // Settlement. So this compares the production copy with the booking line it came from.
    const auto state_lines = window->state().consumption().versions_state();
    EXPECT_NE(state_lines[3]["lines"][0]["line_id"], state_lines[2]["lines"][0]["line_id"]);
    // Changing the copy shows that the two lines share no data: Booking has to stay at 1.25.
    type_consumption(production, 0, "1.4");
    EXPECT_EQ(cell(lines_view(tab, "booking"), 0, CONSUMPTION_VALUE_COLUMN), "1.25");
    test::save_detail_tab_shot(window, "consumption_lines");

    // The sample line goes again with its "-".
    QTableView* sample = lines_view(tab, "sample");
    // Removal hangs on the table's clicked signal for this column, so emitting it does what a
    // click on the "-" would do.
    emit sample->clicked(sample->model()->index(0, CONSUMPTION_REMOVE_COLUMN));
    EXPECT_EQ(lines_view(tab, "sample")->model()->rowCount(), 0);

    // Saving, reading again and the units pushed into the BOM items run
    // against the real server below.
}

TEST_P(ConsumptionTab, EveryColumnTitleStaysWholeInTheSmallestWindow) {
    TechPackDetailWindow* window = nullptr;
    QWidget* tab = open_consumption(*app_, *module_, "ABL300", &window);
    ASSERT_NE(tab, nullptr);
    // The narrow size is where titles are most likely to be cut; the wide one checks that the
    // columns still hold when they are laid out again.
    for (const QSize size : {QSize(1240, 760), QSize(1920, 1080)}) {
        window->resize(size);
        QApplication::processEvents();
        QTableView* view = lines_view(tab, "production");
        ASSERT_NE(view, nullptr);
        QHeaderView* header = view->horizontalHeader();
        for (int column = 0; column < view->model()->columnCount(); ++column) {
            const QString title = view->model()->headerData(column, Qt::Horizontal).toString();
            // The limit is the title's width in the header's own font plus 8 pixels: a title 60
            // pixels wide needs a column of at least 68. Measuring it at run time keeps the check
            // independent of the fonts installed.
            EXPECT_GE(header->sectionSize(column), header->fontMetrics().horizontalAdvance(title) + 8)
                << title.toStdString() << " at " << size.width() << "x" << size.height();
        }
    }
}

TEST_P(ConsumptionTab, ThePickerOffersOnlyWhatALineMayLinkAndRefusesAnItemWithoutCode) {
    TechPackDetailWindow* window = nullptr;
    QWidget* tab = open_consumption(*app_, *module_, "ABL300", &window);
    ASSERT_NE(tab, nullptr);
    window->edit_button()->click();
    // The BOM item store may hold an item that a save would refuse.
    std::vector<Record> held;
    // All four items go straight into the store, including the one without a code that SetUp did
    // not save.
    for (const auto& item : BOM_ITEMS) held.push_back(item);
    app_->records<data::bom::BomItemStore>().replace(held);

    // Costing offers draft items too; the item without code is listed and refused.
    QStringList costing_lines, booking_lines;
    QString warning;
    bool stayed_open = false;
    // Capturing by reference works here because the click further down does not return before this
    // handler has closed the picker, so the locals are still alive.
    test::when_modal([&](QWidget* modal) {
        auto* picker = qobject_cast<BomItemPickerDialog*>(modal);
        if (!picker) return;
        test::wait_until([picker] { return !picker->candidates().empty(); }, 15000);
        for (int i = 0; i < picker->result_list()->count(); ++i) costing_lines << picker->result_list()->item(i)->text();
        EXPECT_EQ(picker->windowTitle(), "Select BOM Item - Costing");
        test::save_detail_tab_shot(picker, "consumption_picker");
        // A type alone finds nothing unless it stands in a searched field.
        QTest::keyClicks(picker->search_field(), "Trims");
        // "Trims" is the type of the button item and is not part of its code, name or colour, so
        // the list becomes empty and nothing remains chosen.
        EXPECT_EQ(picker->result_list()->count(), 0);
        EXPECT_TRUE(picker->chosen_item_id().empty());
        picker->search_field()->clear();
        QTest::keyClicks(picker->search_field(), "without code");
        ASSERT_EQ(picker->result_list()->count(), 1);
        // The warning opens on top of the picker, so its answer is armed from inside the handler
        // that is already driving the picker.
        answer_consumption_box(&warning);
        picker->use_button()->click();
        // Noted before the cancel, since afterwards the picker is closed in either case.
        stayed_open = picker->isVisible();
        picker->cancel_button()->click();
    });
    button(tab, "tech_pack_consumption_add_costing")->click();
    // All four: Costing takes the draft, and the item without a code is listed as well, since it
    // is refused only on use.
    EXPECT_EQ(costing_lines.size(), 4);
    EXPECT_EQ(warning, "BOM item must have Item Code before it can be used in consumption.");
    EXPECT_TRUE(stayed_open);
    // Neither the refused item nor the cancel leaves a line behind.
    EXPECT_EQ(lines_view(tab, "costing")->model()->rowCount(), 0);
    // Fields the item does not have are shown as "-", so every line of the list keeps the same
    // layout.
    EXPECT_TRUE(costing_lines.contains(
              "ABL300/ABL400 | FAB-NAVY | Navy jersey | Fabric | Status: approved | Color: Navy | Trim Size: - | "
              "Length: - | Width: - | GSM: 180"))
        << costing_lines.join("\n").toStdString();

    // Booking offers the approved items of the shared list only.
    test::when_modal([&](QWidget* modal) {
        auto* picker = qobject_cast<BomItemPickerDialog*>(modal);
        if (!picker) return;
        for (int i = 0; i < picker->result_list()->count(); ++i) booking_lines << picker->result_list()->item(i)->text();
        picker->reject();
    });
    button(tab, "tech_pack_consumption_add_booking")->click();
    // BI-1, BI-2 and BI-3. The last is approved and therefore offered, although using it would be
    // refused for its missing code.
    EXPECT_EQ(booking_lines.size(), 3);
    for (const QString& line : booking_lines) EXPECT_TRUE(line.contains("Status: approved")) << line.toStdString();
}

// Without a BOM page, the picker offers the session's BOM item store: the store's one load
// serves the first picker and every one after it, and an item another screen stored is offered
// at once.
TEST_P(ConsumptionTab, ThePickerOffersTheBomItemStoreWithoutTheBomPageAndLoadsItOnce) {
    data::bom::BomItemStore& items = app_->records<data::bom::BomItemStore>();
    // Starting the app and loading the Tech Pack module must leave the item store untouched, or
    // the single load counted below could not be put down to the picker.
    ASSERT_FALSE(items.loaded());
    ASSERT_EQ(items.load_count(), 0u);
    TechPackDetailWindow* window = nullptr;
    QWidget* tab = open_consumption(*app_, *module_, "ABL300", &window);
    ASSERT_NE(tab, nullptr);
    window->edit_button()->click();
    // Opens the picker of one stage, notes the ids it offers and rejects it, so no line is added.
    // The set is filled before the click returns, and being a set it leaves the order of the list
    // out of the comparison.
    auto offered_by = [&](const char* type) {
        std::set<std::string> offered;
        test::when_modal([&](QWidget* modal) {
            auto* picker = qobject_cast<BomItemPickerDialog*>(modal);
            if (!picker) return;
            // Only the first picker has a real load to wait for; later ones find the store filled.
            test::wait_until([picker] { return !picker->candidates().empty(); }, 15000);
            for (const Record& item : picker->candidates()) offered.insert(record_text(item, "item_id"));
            picker->reject();
        });
        button(tab, QStringLiteral("tech_pack_consumption_add_") + QLatin1String(type))->click();
        return offered;
    };
    struct Case {
        const char* type;
        std::set<std::string> offered;
    };
    // BI-3 is missing throughout because it was not stored in SetUp. Costing alone adds the draft
    // BI-4.
    for (const Case& c : {Case{"costing", {"BI-1", "BI-2", "BI-4"}}, Case{"booking", {"BI-1", "BI-2"}},
                          Case{"sample", {"BI-1", "BI-2"}}})
        EXPECT_EQ(offered_by(c.type), c.offered) << c.type;
    EXPECT_TRUE(items.loaded());
    // Three pickers have been opened by now and share one load.
    EXPECT_EQ(items.load_count(), 1u);
    // The BOM page's data was not loaded on the way, so the items came through the store itself.
    EXPECT_FALSE(app_->module_data_loaded("bom"));

    // Puts an item into the store as a screen does after saving one. The load count must stay at
    // one, which shows that the next picker reads the store and does not fetch again.
    items.take_stored({Record{{"item_id", "BI-5"}, {"item_code", "TRM-ZIP"}, {"item_name", "Zip 20cm"},
                              {"item_type", "Trims"}, {"status", "approved"}, {"style_code", "ABL300"}}});
    EXPECT_EQ(offered_by("booking"), (std::set<std::string>{"BI-1", "BI-2", "BI-5"}));
    EXPECT_EQ(items.load_count(), 1u);
}

TEST_P(ConsumptionTab, AStoredLineWithoutItemCodeStopsTheSaveAndNothingIsStored) {
    Record record = stored();
    // The picker refuses an item without a code, so such a line has to be written into the record
    // directly.
    record["consumption_versions"] = Json::parse(R"([{"version_type": "booking", "lines": [
        {"line_id": "l1", "bom_item_name": "Old thread", "consumption": "2"}]}])");
    data::save_tech_pack_record_to_source(*ctx_, record);
    // The module has already loaded its list, so it is handed the changed record; the window then
    // opens with the stored line.
    module_->upsert_library_record(stored());
    TechPackDetailWindow* window = nullptr;
    QWidget* tab = open_consumption(*app_, *module_, "ABL300", &window);
    ASSERT_NE(tab, nullptr);
    window->edit_button()->click();
    // The typed value gives the save something to send. The save must stop at the missing code
    // even though this edit itself is fine.
    type_consumption(lines_view(tab, "booking"), 0, "3");
    const Record before = stored();
    QString said;
    answer_consumption_box(&said);
    save(window);
    EXPECT_EQ(said, "Every consumption line must have BOM Item Code.");
    // Edit mode stays on after the refusal, so the typed value is not taken from the user.
    EXPECT_TRUE(window->state().edit_mode);
    EXPECT_EQ(version_lines(stored(), "booking"), version_lines(before, "booking"));
}

// A consumption edit not saved yet counts as the window's other edits do:
// each of these makes the window ask before a newer stored record rebuilds it.
TEST_P(ConsumptionTab, AnUnsavedLineEditKeepsTheWindowUntilTheUserAgreesToReload) {
    app_->records<data::bom::BomItemStore>().replace(data::bom::load_bom_items_from_source(*ctx_));
    Record record = stored();
    record["consumption_versions"] = Json::parse(R"([{"version_type": "booking", "lines": [
        {"line_id": "l1", "bom_item_id": "BI-1", "bom_item_code": "FAB-NAVY", "consumption": "1.25", "uom": "KG"}]}])");
    data::save_tech_pack_record_to_source(*ctx_, record);
    // As above, the module's list must know the new record before the window is opened from it.
    module_->upsert_library_record(stored());
    TechPackDetailWindow* window = nullptr;
    QWidget* tab = open_consumption(*app_, *module_, "ABL300", &window);
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(cell(lines_view(tab, "booking"), 0, CONSUMPTION_VALUE_COLUMN), "1.25");
    // Neither loading the lines nor switching to edit mode may count as an edit; otherwise each
    // case below would start out as unsaved.
    EXPECT_FALSE(window->has_unsaved_edits());
    window->edit_button()->click();
    ASSERT_TRUE(window->state().edit_mode);
    EXPECT_FALSE(window->has_unsaved_edits());

    struct Case {
        const char* name;
        std::function<void()> act;
        bool unsaved;
    };
    // The actions look up their table anew each time, since the reload before each case may have
    // replaced it.
    const std::vector<Case> cases = {
        {"consumption typed", [&] { type_consumption(lines_view(tab, "booking"), 0, "2.5"); }, true},
        {"typed and typed back",
         [&] {
             type_consumption(lines_view(tab, "booking"), 0, "2.5");
             // The stored text is "1.25", and the leading blank makes no difference, so typing the
             // old value back clears the edit.
             type_consumption(lines_view(tab, "booking"), 0, " 1.25");
         },
         false},
        {"unit chosen", [&] { choose_unit(lines_view(tab, "booking"), 0, "M"); }, true},
        {"line removed",
         [&] {
             QTableView* booking = lines_view(tab, "booking");
             emit booking->clicked(booking->model()->index(0, CONSUMPTION_REMOVE_COLUMN));
         },
         true},
        {"line added from the picker",
         [&] {
             // Armed just before its own click; the copy case further down opens no picker and
             // needs nothing armed.
             pick_next("btn");
             button(tab, "tech_pack_consumption_add_sample")->click();
         },
         true},
        {"copied from Booking", [&] { button(tab, "tech_pack_consumption_copy_production")->click(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the lines as stored.
        window->state().consumption().reload();
        // Makes sure the reload really dropped the edit of the previous case, so the result below
        // belongs to this action alone.
        ASSERT_FALSE(window->has_unsaved_edits());
        c.act();
        EXPECT_EQ(window->has_unsaved_edits(), c.unsaved);
    }

    // Closed with a typed value, then another user's save arrives: the window
    // asks, and "No" keeps it with the value.
    window->state().consumption().reload();
    type_consumption(lines_view(tab, "booking"), 0, "2.5");
    // A QPointer turns null when its window is destroyed, so the comparison below fails if the
    // window was thrown away and built again.
    QPointer<TechPackDetailWindow> kept = window;
    window->close();
    Record newer = stored();
    // The later updated_at is what makes the arriving record newer than the one the window shows.
    newer["updated_at"] = "2026-02-01 08:00:00";
    module_->upsert_library_record(newer);
    QString question;
    test::when_modal([&question](QWidget* modal) {
        // Only a message box is answered; the handler leaves other dialogs alone, and the question
        // would then stay empty and fail the check.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            question = box->text();
            box->button(QMessageBox::No)->click();
        }
    });
    // Opening the style again is the moment when the window asks. Closing it did not discard the
    // edit.
    EXPECT_TRUE(module_->focus_tech_pack_style_in_list("ABL300", true));
    EXPECT_EQ(find_tech_pack_detail_window(*app_, "ABL300"), kept.data());
    EXPECT_TRUE(question.contains("not saved")) << question.toStdString();
    EXPECT_EQ(cell(lines_view(tab, "booking"), 0, CONSUMPTION_VALUE_COLUMN), "2.5");
    EXPECT_TRUE(window->has_unsaved_edits());
}

// A version's table gives the line changes the tab sent when it compared its
// versions as loaded and as shown by line id: the same ops, fields and bases.
TEST(ConsumptionLineChanges, TheTableGivesTheChangesTheVersionsGave) {
    // The lines differ on purpose in what they carry: the second has a nested stored_line, the
    // third has blanks around its consumption, and the usage scope is missing, empty or filled.
    const Json loaded = Json::parse(R"([
        {"line_id": "l1", "costing_id": "C-1", "bom_item_id": "BI-1", "bom_item_code": "FAB-NAVY",
         "fabric_type": "Fabric", "consumption": "1.25", "uom": "KG", "usage_scope": ""},
        {"line_id": "l2", "bom_item_code": "TRM-BTN", "consumption": "4", "uom": "EA",
         "stored_line": {"line_id": "l2", "consumption": "4"}},
        {"line_id": "l3", "bom_item_code": "LBL-CARE", "consumption": " 2 ", "uom": "EA", "usage_scope": "All"}])");
    const Record added{{"line_id", "n1"}, {"bom_item_code", "TRM-ZIP"}, {"consumption", "1"}, {"uom", "EA"}};
    // Writes with the edit role, the way an editor commits, and finds the column by key so the
    // cases do not depend on column order.
    auto write = [](RecordTableModel& lines, int row, const char* key, const char* text) {
        EXPECT_TRUE(lines.setData(lines.index(row, lines.column_of(key)), QString::fromUtf8(text), Qt::EditRole));
    };
    struct Case {
        const char* name;
        std::function<void(RecordTableModel&)> act;
        std::vector<std::string> ops;  // "op line_id fields"
    };
    const std::vector<Case> cases = {
        {"nothing done", [](RecordTableModel&) {}, {}},
        {"consumption typed", [&](RecordTableModel& l) { write(l, 1, "consumption", "4.5"); }, {"change l2 consumption"}},
        {"typed and undone",
         [&](RecordTableModel& l) {
             // An undone cell must leave no trace: no change with an empty field list and no
             // change back to 4.
             write(l, 1, "consumption", "4.5");
             l.undo_cell(1, l.column_of("consumption"));
         },
         {}},
        {"typed back with blanks", [&](RecordTableModel& l) { write(l, 2, "consumption", "2"); }, {}},
        {"unit and consumption",
         [&](RecordTableModel& l) {
             // The unit is written first, yet the expected text names consumption first, because
             // the keys of a JSON object are walked in sorted order.
             write(l, 0, "uom", "M");
             write(l, 0, "consumption", "1.3");
         },
         {"change l1 consumption,uom"}},
        {"line added", [&](RecordTableModel& l) { l.append(added); }, {"add n1"}},
        {"line removed", [](RecordTableModel& l) { l.remove(0); }, {"remove l1"}},
        {"removed, added and typed",
         [&](RecordTableModel& l) {
             // Row numbers shift as the steps run. Removing row 2 drops l3, n1 goes to the end,
             // and removing row 0 drops l1, so row 0 is now l2 and takes the 5. The removals come
             // out in loaded order, l1 before l3, ahead of the change and the added line.
             l.remove(2);
             l.append(added);
             l.remove(0);
             write(l, 0, "consumption", "5");
         },
         {"remove l1", "remove l3", "change l2 consumption", "add n1"}},
        {"line moved", [](RecordTableModel& l) { l.move(0, 1); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordTableModel lines(RecordTableOptions{.columns = {RecordColumn{.key = "consumption", .header_key = "Consumption"},
                                                              RecordColumn{.key = "uom", .header_key = "UOM"}}});
        // The rows as set here become the bases that later changes are measured against.
        lines.set_rows(std::vector<Record>(loaded.begin(), loaded.end()));
        c.act(lines);
        // Both sides of the comparison pass through the same conversion, the current rows here and
        // the bases below, so a difference can only come from an edit.
        const Json stored = stored_consumption_lines(lines.rows());
        const Json changes = consumption_line_changes("booking", lines, stored);
        // Wraps plain lines in a list with one booking version, the shape the comparing function
        // takes.
        auto version = [](const Json& version_lines) {
            return Json::array({Json{{"version_type", "booking"}, {"lines", version_lines}}});
        };
        EXPECT_EQ(changes, domain::techpack::build_consumption_line_changes(
                               version(stored_consumption_lines(lines.bases())), version(stored)))
            << changes.dump(1);
        std::vector<std::string> ops;
        for (const Json& change : changes) {
            // An added line carries its id inside the whole line it sends, while a change or
            // removal names the id at the top level.
            std::string op = change["op"].get<std::string>() + " " +
                             (change.contains("line") ? change["line"]["line_id"] : change["line_id"]).get<std::string>();
            std::string keys;
            // Adds and removals have no fields, so their text is just the operation and the id.
            const Json fields = change.value("fields", Json::object());
            for (auto it = fields.begin(); it != fields.end(); ++it) keys += (keys.empty() ? "" : ",") + it.key();
            ops.push_back(keys.empty() ? op : op + " " + keys);
        }
        EXPECT_EQ(ops, c.ops);
    }
}

// ---- two clients against the real server ------------------------------------------------

class ConsumptionTabServer : public test::SignedInServerTest {
protected:
    void SetUp() override {
        SignedInServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Written straight into the database, before there is any client that could hold an older
        // copy.
        store::save_tech_pack_record(db_path_, Record{{"style_code", "ABL400"}, {"style_name", "Polo"},
                                                      {"updated_at", "2026-01-01 00:00:00"}});
        for (const auto& item : BOM_ITEMS)
            if (!item.value("item_code", "").empty()) data::bom::save_bom_item_to_source(ctx(), item);
        // Counts what can be read back, so a failed preparation shows up here and not as an empty
        // picker later.
        if (data::bom::load_bom_items_from_source(ctx()).size() != 3u) FAIL() << "BOM items were not stored";
    }
    void TearDown() override {
        // The clients go before the server fixture is taken down, because they may still use its
        // connection while closing.
        apps_.clear();
        SignedInServerTest::TearDown();
    }

    // One signed-in client with its own main window and Tech Pack module.
    std::pair<MoravelApp*, TechPackModule*> client(const std::string& email) {
        AppStart start;
        // The clients differ by email and name but share the fixture's session token.
        start.current_user = {{"email", email}, {"display_name", email}, {"role", "admin"}, {"session_token", token_}};
        // The next free slot follows from the number of apps so far: 0 for the first client, 1 for
        // the second. There are two slots, so a test can start two clients at most.
        TechPackModule** slot = &modules_[apps_.size()];
        // The app owns the module, so the factory notes its address in the slot before handing it
        // over. The slot pointer is captured by value because it points into the fixture, which
        // outlives this call.
        start.modules = {[slot](MoravelApp& app) -> std::unique_ptr<ShellModule> {
            auto module = std::make_unique<TechPackModule>(app);
            *slot = module.get();
            return module;
        }};
        apps_.push_back(std::make_unique<MoravelApp>(std::move(start)));
        MoravelApp* app = apps_.back().get();
        app->main_window()->resize(1400, 900);
        app->main_window()->show();
        app->switch_module("tech_pack");
        // Returns only after the module has loaded, so the caller can open a style at once.
        EXPECT_TRUE(test::wait_for_module_load(*app, "tech_pack", 20000));
        return {app, *slot};
    }

    // Held by pointer so that an app stays at the same address when the second one makes the
    // vector grow.
    std::vector<std::unique_ptr<MoravelApp>> apps_;
    TechPackModule* modules_[2] = {nullptr, nullptr};
};

TEST_P(ConsumptionTabServer, TwoClientsEachAddALineToOneStyleAndBothStay) {
    auto [first_app, first_module] = client("ann@x.com");
    auto [second_app, second_module] = client("bo@x.com");
    ASSERT_NE(first_module, nullptr);
    ASSERT_NE(second_module, nullptr);
    TechPackDetailWindow* first = nullptr;
    TechPackDetailWindow* second = nullptr;
    QWidget* first_tab = open_consumption(*first_app, *first_module, "ABL400", &first);
    QWidget* second_tab = open_consumption(*second_app, *second_module, "ABL400", &second);
    ASSERT_NE(first_tab, nullptr);
    ASSERT_NE(second_tab, nullptr);
    // The two apps share a process, so this makes sure that each search found its own client's
    // window.
    ASSERT_NE(first, second);

    // Both windows were opened before either saved.
    first->edit_button()->click();
    second->edit_button()->click();
    pick_next("navy");
    button(first_tab, "tech_pack_consumption_add_booking")->click();
    type_consumption(lines_view(first_tab, "booking"), 0, "1.1");
    choose_unit(lines_view(first_tab, "booking"), 0, "M");
    pick_next("btn");
    button(second_tab, "tech_pack_consumption_add_booking")->click();
    // No unit is chosen here, so this line keeps the one its item brought.
    type_consumption(lines_view(second_tab, "booking"), 0, "8");

    // The saves run one after the other. The second window was filled before the first save and
    // does not know its line, so a save that wrote the whole list would lose it.
    first->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return !first->state().save_running; }, 20000));
    second->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return !second->state().save_running; }, 20000));
    // Leaving edit mode is the sign that both saves were accepted; the refused save in the earlier
    // test stays in it.
    EXPECT_FALSE(first->state().edit_mode);
    EXPECT_FALSE(second->state().edit_mode);

    const Record record = store::get_tech_pack_record(db_path_, "ABL400").value_or(Record::object());
    const Json lines = version_lines(record, "booking");
    ASSERT_EQ(lines.size(), 2u) << lines.dump();
    // A set, because the order in which the two lines are stored is not what is being checked.
    std::set<std::string> codes;
    for (const auto& line : lines) codes.insert(line.value("bom_item_code", "") + "=" + line.value("consumption", ""));
    EXPECT_EQ(codes, (std::set<std::string>{"FAB-NAVY=1.1", "TRM-BTN=8"}));
    // The second window shows what was stored, the first user's line with its own.
    EXPECT_EQ(lines_view(second_tab, "booking")->model()->rowCount(), 2);
    // Read again from the store in a new tab: both lines with their values.
    test::DetailTabFrame reopened;
    // The frame gets just the app and the record, so what the tab shows must come from the stored
    // data and not from either window.
    reopened.state.app = first_app;
    *reopened.state.row = record;
    build_tech_pack_consumption_tab(reopened.frame.get(), record, reopened.state);
    QTableView* booked = lines_view(reopened.frame.get(), "booking");
    ASSERT_EQ(booked->model()->rowCount(), 2);
    // The two texts are joined, not added: "1.1" followed by "8" gives "1.18". This also fixes the
    // order, the first client's line before the second's.
    EXPECT_EQ(cell(booked, 0, CONSUMPTION_VALUE_COLUMN) + cell(booked, 1, CONSUMPTION_VALUE_COLUMN), "1.18");
    // The fabric took the unit of its line; the first client holds the saved item.
    Record fabric;
    for (const auto& item : data::bom::load_bom_items_from_source(ctx()))
        if (item.value("item_id", "") == "BI-1") fabric = item;
    // The item was stored with KG. The M chosen on the booking line has replaced both of its unit
    // fields.
    EXPECT_EQ(fabric.value("purchase_uom", ""), "M");
    EXPECT_EQ(fabric.value("uom", ""), "M");
    // Checks the first client's own list and not the store, so the client must have taken over the
    // changed item without a new sign-in.
    bool held = false;
    for (const auto& item : tech_pack_bom_items(*first_app))
        if (item.value("item_id", "") == "BI-1") held = item.value("purchase_uom", "") == "M";
    EXPECT_TRUE(held);
}

TEST_P(ConsumptionTabServer, ASavedConsumptionReachesTheCostingFormAndTheItemsRowsWithThePriceKept) {
    store::save_tech_pack_record(
        db_path_, Record{{"style_code", "ABL400"},
                         {"style_name", "Polo"},
                         {"updated_at", "2026-01-02 00:00:00"},
                         {"consumption_versions",
                          Json::array({Json{{"version_type", "costing"},
                                            {"lines", Json::array({Json{{"line_id", "c1"}, {"bom_item_id", "BI-1"},
                                                                        {"bom_item_code", "FAB-NAVY"}, {"color", "Navy"},
                                                                        {"consumption", "1"}, {"uom", "KG"}}})}}})}});
    domain::costing::CostingFormCache forms;
    Record form = domain::costing::empty_stored_costing_form("ABL400", "1");
    // The first line matches the style's costing line by code and colour and has a price and a
    // note that the Tech Pack does not know. The second has no partner in the style at all.
    // Together they show what a passed-on consumption must leave alone.
    form["material_lines"] = Json::array(
        {Json{{"item_code", "FAB-NAVY"}, {"color", "Navy"}, {"consumption", "1"}, {"price", "3.2"}, {"currency", "USD"},
              {"note", "keep"}},
         Json{{"item_code", "EXTRA"}, {"consumption", "4"}, {"price", "1"}}});
    data::costing::save_costing_form_record_to_source(ctx(), forms, form);

    auto [app, module] = client("ann@x.com");
    ASSERT_NE(module, nullptr);
    TechPackDetailWindow* window = nullptr;
    QWidget* tab = open_consumption(*app, *module, "ABL400", &window);
    ASSERT_NE(tab, nullptr);
    window->edit_button()->click();
    ASSERT_EQ(lines_view(tab, "costing")->model()->rowCount(), 1);
    type_consumption(lines_view(tab, "costing"), 0, "1.6");
    QString warning;
    // No box is expected. The answer is armed all the same, so an unexpected one is closed and its
    // text reported below instead of holding up the test.
    answer_consumption_box(&warning);
    window->save_button()->click();
    ASSERT_TRUE(test::wait_until([&] { return !window->state().save_running; }, 20000));
    EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
    EXPECT_EQ(app->main_window()->status_text(), app->t("tech_pack_edit_saved"));

    // Read from the database and not from the form cache above, which still holds the form as it
    // was first saved.
    std::vector<Record> stored = store::list_costing_forms(db_path_, "ABL400");
    ASSERT_EQ(stored.size(), 1u);
    const Json& lines = stored[0]["material_lines"];
    ASSERT_EQ(lines.size(), 2u) << lines.dump();
    EXPECT_EQ(lines[0]["item_code"], "FAB-NAVY");
    // The consumption alone changes; price and note of the same line stay, and so does the line
    // that the style does not have.
    EXPECT_EQ(lines[0]["consumption"], "1.6");
    EXPECT_EQ(lines[0]["price"], "3.2");
    EXPECT_EQ(lines[0]["note"], "keep");
    EXPECT_EQ(lines[1]["item_code"], "EXTRA");
    // The item's consumption row of the style took the costing value.
    data::bom::BomItemListStore lists;
    Record fabric;
    for (const auto& item : data::bom::load_bom_items_from_source(ctx()))
        if (item.value("item_id", "") == "BI-1") fabric = item;
    // The start value tells a missing row for the style apart from a row whose costing value is
    // empty.
    std::string costing_value = "none";
    for (const auto& row : lists.load_consumption_for_item(ctx(), fabric).rows)
        if (row.style_code == "ABL400") costing_value = row.values[0];
    EXPECT_EQ(costing_value, "1.6");
}

// Tests written with TEST_P do not run until their suite is instantiated, so each of the two
// fixtures needs its line here. The plain TEST on line changes needs none.
MORAVEL_STORE_TEST_SUITE(ConsumptionTab);
MORAVEL_STORE_TEST_SUITE(ConsumptionTabServer);
