// The purchase-order page with the Tech Pack page beside it, against a real
// moravel-server on loopback: the list's buyers and seasons, its cache entry,
// seasons that follow the tech packs, an import that reaches the Tech Pack
// list, each page's own status text, and how the windows and dialogs look.
#include "core/paths.h"
#include "data/collections.h"
#include "data/entity_history.h"
#include "data/data_fixture.h"
#include "data/main_ui_cache.h"
#include "data/tech_pack_source.h"
#include "data/techpack/tech_pack_store.h"
#include "gui/gui_app.h"
#include "gui/orders/po_detail_window.h"
#include "gui/widgets/list_page.h"
#include "gui/orders/po_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/techpack/tech_pack_import.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/tick_delegate.h"
#include "readers/po_parser_fixture.h"
#include "readers/tech_pack_fixture.h"
#include "store/connection.h"
#include "gui/shell/module_load_service.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <atomic>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace {

// An order whose two lines are of the styles `first` and `second`.
void write_two_style_order(const fs::path& path, const std::string& po_number, const std::string& first,
                           const std::string& second) {
    test::PoFixture fixture;
    fixture.numbers = "DEPT. NUMBER: 042\nORDER NUMBER: " + po_number;
    fixture.page_three_items[0].style = first;
    fixture.page_four_items[0].style = second;
    fs::create_directories(path.parent_path());
    test::build_purchase_order(fixture).save(path);
}

std::string views_cell(DataTableModel* model, int row, std::string_view column) {
    const auto& columns = domain::orders::PO_TREE_COLUMNS;
    const auto at = std::find(columns.begin(), columns.end(), column) - columns.begin();
    return model->data(model->index(row, static_cast<int>(at) + 1)).toString().toStdString();
}

// The shown row of a style, or -1.
int views_row_of_style(DataTableModel* model, const std::string& style) {
    for (int row = 0; row < model->rowCount(); ++row)
        if (views_cell(model, row, "style") == style) return row;
    return -1;
}

// A tech-pack PDF of one style (its season is the fixture's).
void write_views_tech_pack(const fs::path& path, const std::string& style) {
    test::TechPackFixture fixture = test::standard_tech_pack();
    fixture.pages.resize(3);
    fixture.pages[0].texts[0].text = "Style No: " + style;
    fixture.pages[0].texts[1].text = "Style Name: Tee " + style;
    fs::create_directories(path.parent_path());
    test::build_tech_pack(fixture).save(path);
}

// The season the Tech Pack list shows for a style, or "" without a row.
std::string tech_pack_season(TechPackModule* module, const std::string& style) {
    for (const auto& row : module->rows())
        if (row.style_code() == style) return record_text(row.fields, "season");
    return {};
}

bool tech_pack_lists(TechPackModule* module, const std::string& style) {
    for (const auto& row : module->rows())
        if (row.style_code() == style) return true;
    return false;
}

}  // namespace

class PoViews : public test::SignedInServerTest {
protected:
    // The app with the purchase-order and Tech Pack pages, the first shown.
    void start_app() {
        // The server names the editor as the client does: the same account's name.
        store::with_transaction(db_path_, [](store::Connection& conn) {
            conn.execute("UPDATE users SET display_name = ? WHERE email = ?",
                         {std::string("Editor"), std::string("editor@x.com")});
        });
        AppStart start;
        start.current_user = {{"email", "editor@x.com"}, {"display_name", "Editor"}, {"role", "admin"},
                              {"session_token", token_}};
        start.modules = {[this](MoravelApp& app) -> std::unique_ptr<ShellModule> {
                             auto module = std::make_unique<PurchaseOrderModule>(app);
                             po_ = module.get();
                             return module;
                         },
                         [this](MoravelApp& app) -> std::unique_ptr<ShellModule> {
                             auto module = std::make_unique<TechPackModule>(app);
                             tp_ = module.get();
                             return module;
                         }};
        app_ = std::make_unique<MoravelApp>(std::move(start));
        app_->main_window()->resize(1500, 900);
        app_->main_window()->show();
        app_->switch_module("purchase_order");
        ASSERT_TRUE(test::wait_for_module_load(*app_, "purchase_order", 30000));
        ASSERT_TRUE(test::wait_for_module_load(*app_, "tech_pack", 30000));
    }
    DataTableModel* model() { return po_->list_model(); }
    // Imports one file and waits for the summary box and the reload.
    void import_file(const fs::path& file) {
        QString summary;
        test::answer_message_box(&summary, QMessageBox::Ok, true);
        po_->import_paths({file});
        ASSERT_TRUE(test::wait_until([&] { return !summary.isEmpty(); }, 30000));
        ASSERT_TRUE(test::wait_until([&] { return !po_->loading() && model()->rowCount() > 0; }, 30000));
    }
    void reload_orders() {
        bool done = false;
        po_->refresh_orders(true, [&] { done = true; });
        ASSERT_TRUE(test::wait_until([&] { return done; }, 30000));
    }
    void reload_tech_packs() {
        bool done = false;
        app_->ensure_module_data_loaded("tech_pack", true, [&] { done = true; });
        ASSERT_TRUE(test::wait_until([&] { return done; }, 30000));
    }

    PurchaseOrderModule* po_ = nullptr;
    TechPackModule* tp_ = nullptr;
};

// The rows take the buyer of the collection registry and the season of the
// tech packs; the load reads and writes its cache entry and has no time-out;
// a tech-pack change moves the seasons without reloading the orders.
TEST_P(PoViews, RowsTakeBuyersAndSeasonsAndTheCacheEntry) {
    data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", "RLL1234"}, {"season", "Spring"},
                                                        {"season_year", "2026"}});
    ASSERT_NO_FATAL_FAILURE(start_app());
    EXPECT_FALSE(po_->loader()->timeout_ms.has_value());
    write_two_style_order(dir_.path() / "in" / "a.pdf", "4500000301", "RLL-1234", "MHM-5555");
    ASSERT_NO_FATAL_FAILURE(import_file(dir_.path() / "in" / "a.pdf"));

    const int rll = views_row_of_style(model(), "RLL1234");
    const int mhm = views_row_of_style(model(), "MHM5555");
    ASSERT_GE(rll, 0);
    ASSERT_GE(mhm, 0);
    // Both rows carry the buyer of the order's first style; only RLL1234 has a tech pack.
    EXPECT_EQ(views_cell(model(), rll, "buyer"), "Duvidu");
    EXPECT_EQ(views_cell(model(), mhm, "buyer"), "Duvidu");
    EXPECT_EQ(views_cell(model(), rll, "season"), data::build_season_display("Spring", "2026"));
    EXPECT_EQ(views_cell(model(), mhm, "season"), "-");

    // The import's new style reaches the Tech Pack list without a refresh.
    EXPECT_TRUE(test::wait_until([&] { return tech_pack_lists(tp_, "MHM5555"); }, 30000));

    ASSERT_NO_FATAL_FAILURE(reload_orders());
    const int shown = model()->rowCount();
    EXPECT_EQ(app_->main_window()->status_text(),
              QString("Loaded %1 purchase orders from the database.").arg(shown));
    std::optional<Record> entry = app_->main_ui_cache().load_main_ui_session_cache("purchase_order");
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["all_orders"].size(), static_cast<std::size_t>(shown));
    EXPECT_EQ((*entry)["all_order_versions"].size(), po_->orders().all_order_versions().size());
    EXPECT_EQ((*entry)["order_versions"].size(), po_->orders().all_order_versions().size());

    // A new season in the tech packs: the list follows without a reload of the orders.
    data::save_tech_pack_record_patch_to_source(ctx(), "RLL1234", Record{{"season", "Fall"}, {"season_year", "2026"}});
    const std::uint64_t order_loads = app_->loads().load_token("purchase_order");
    ASSERT_NO_FATAL_FAILURE(reload_tech_packs());
    // The tech-pack store's note (a posted call) moves the season.
    EXPECT_TRUE(test::wait_until([&] {
        return views_cell(model(), views_row_of_style(model(), "RLL1234"), "season") ==
               data::build_season_display("Fall", "2026");
    }, 5000));
    EXPECT_EQ(app_->loads().load_token("purchase_order"), order_loads);

    // The next start answers from the cache entry: the rows stand although the store lost them.
    store::with_transaction(db_path_, [](store::Connection& conn) { conn.execute("DELETE FROM purchase_orders"); });
    app_.reset();
    ASSERT_NO_FATAL_FAILURE(start_app());
    EXPECT_EQ(model()->rowCount(), shown);
    EXPECT_EQ(views_cell(model(), views_row_of_style(model(), "RLL1234"), "season"),
              data::build_season_display("Fall", "2026"));
    ASSERT_NO_FATAL_FAILURE(reload_orders());
    EXPECT_EQ(model()->rowCount(), 0);
}

// A load reads the texts the list filters and sorts by on its worker; the
// page shows the rows that the same texts read on the user-interface thread give.
TEST_P(PoViews, TheTextsMadeOnTheLoadWorkerAreTheListsOwn) {
    ASSERT_NO_FATAL_FAILURE(start_app());
    write_two_style_order(dir_.path() / "in" / "a.pdf", "4500000301", "RLL-1234", "MHM-5555");
    write_two_style_order(dir_.path() / "in" / "b.pdf", "4500000302", "ABC-1000", "RLL-7777");
    ASSERT_NO_FATAL_FAILURE(import_file(dir_.path() / "in" / "a.pdf"));
    ASSERT_NO_FATAL_FAILURE(import_file(dir_.path() / "in" / "b.pdf"));
    po_->search_entry()->setText(QStringLiteral("rll"));
    po_->on_po_search_submit();
    ASSERT_TRUE(po_->page()->wants().search);
    ASSERT_NO_FATAL_FAILURE(reload_orders());

    const domain::orders::Records& rows = po_->orders().all_orders();
    ASSERT_EQ(rows.size(), 4u);
    ListIndex here(domain::orders::po_list_index_reader(rows));
    here.reset(rows.size());
    for (const auto& sort : {po_->bar()->sort(), ListSort{"vendor", "asc"}, ListSort{"po_date", "desc"}}) {
        const std::vector<ListFilter> filters = {ListFilter{"__all__", "rll", "", ""}};
        here.apply(filters, sort);
        ListIndex made(domain::orders::po_list_index_reader(rows));
        made.reset(rows.size());
        made.make(po_->page()->wants());
        ListIndex taken(domain::orders::po_list_index_reader(rows));
        taken.reset(rows.size());
        ASSERT_TRUE(taken.take_texts(std::move(made)));
        taken.apply(filters, sort);
        EXPECT_EQ(taken.shown_ids(), here.shown_ids()) << sort.key;
    }
    here.apply({ListFilter{"__all__", "rll", "", ""}}, po_->bar()->sort());
    EXPECT_EQ(here.shown_count(), 2u);
    EXPECT_EQ(po_->page()->index().shown_ids(), here.shown_ids());
}

// A load of another page leaves the shown page's status text alone; each
// page shows its own again when it comes back.
TEST_P(PoViews, EachPageKeepsItsOwnStatusText) {
    ASSERT_NO_FATAL_FAILURE(start_app());
    ASSERT_NO_FATAL_FAILURE(reload_orders());
    const QString orders_text = app_->main_window()->status_text();
    EXPECT_TRUE(orders_text.startsWith("Loaded ")) << orders_text.toStdString();
    ASSERT_NO_FATAL_FAILURE(reload_tech_packs());
    EXPECT_EQ(app_->main_window()->status_text(), orders_text);
    app_->switch_module("tech_pack");
    EXPECT_EQ(app_->main_window()->status_text(), "Loaded Tech Pack: 0 style(s).");
    app_->switch_module("purchase_order");
    EXPECT_EQ(app_->main_window()->status_text(), orders_text);
}

// Save is the default button of Edit and Quick Status, the PO Number that
// cannot be typed in looks so, and the detail window opens centred inside
// the main window at its smallest size.
TEST_P(PoViews, DialogsAndDetailWindowAtTheSmallestWindow) {
    ASSERT_NO_FATAL_FAILURE(start_app());
    write_two_style_order(dir_.path() / "in" / "b.pdf", "4500000302", "RLL-2000", "RLL-2000");
    ASSERT_NO_FATAL_FAILURE(import_file(dir_.path() / "in" / "b.pdf"));
    app_->main_window()->resize(1240, 760);
    QCoreApplication::processEvents();
    po_->orders_tree()->setCurrentIndex(model()->index(0, 1));

    struct Seen {
        bool save_default = false, close_default = true, close_auto = true;
        QColor number_background, season_background;
    } edit;
    test::when_modal([&](QWidget* dialog) {
        auto* save = dialog->findChild<QPushButton*>("save");
        auto* close = dialog->findChild<QPushButton*>("close");
        edit.save_default = save->isDefault();
        edit.close_default = close->isDefault();
        edit.close_auto = close->autoDefault();
        auto* number = dialog->findChild<QLineEdit*>("po_number");
        auto* season = dialog->findChild<QLineEdit*>("po_season");
        const QImage number_image = number->grab().toImage();
        const QImage season_image = season->grab().toImage();
        edit.number_background = number_image.pixelColor(number_image.width() - 6, number_image.height() / 2);
        edit.season_background = season_image.pixelColor(season_image.width() - 6, season_image.height() / 2);
        dialog->close();
    });
    po_->button("edit_po_button")->click();
    EXPECT_TRUE(edit.save_default);
    EXPECT_FALSE(edit.close_default);
    EXPECT_FALSE(edit.close_auto);
    EXPECT_NE(edit.number_background, edit.season_background);

    Seen quick;
    test::when_modal([&](QWidget* dialog) {
        quick.save_default = dialog->findChild<QPushButton*>("save")->isDefault();
        quick.close_default = dialog->findChild<QPushButton*>("close")->isDefault();
        dialog->close();
    });
    po_->button("quick_po_status_button")->click();
    EXPECT_TRUE(quick.save_default);
    EXPECT_FALSE(quick.close_default);

    emit po_->orders_tree()->doubleClicked(model()->index(0, 3));
    PoDetailWindow* detail = po_->detail_window();
    ASSERT_NE(detail, nullptr);
    const QRect main = app_->main_window()->geometry();
    const QRect shown = detail->geometry();
    EXPECT_TRUE(main.contains(shown)) << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    EXPECT_LE(std::abs(main.center().x() - shown.center().x()), 1);
    EXPECT_LE(std::abs(main.center().y() - shown.center().y()), 1);
}

// At the smallest window the filter line wraps instead of laying its labels
// over the boxes, in both languages.
TEST_P(PoViews, FilterLineHoldsAtTheSmallestWindow) {
    ASSERT_NO_FATAL_FAILURE(start_app());
    app_->main_window()->resize(1240, 760);
    auto* line = app_->main_window()->findChild<QWidget*>("po_filter_main_line");
    ASSERT_NE(line, nullptr);
    for (const std::string language : {"en", "vi"}) {
        app_->main_window()->on_language_changed(language);
        test::wait_until([] { return false; }, 300);  // the relabelled line settles
        std::vector<std::pair<QString, QRect>> placed;
        for (QWidget* widget : line->findChildren<QWidget*>()) {
            if (!widget->isVisible() || !(qobject_cast<QLabel*>(widget) || qobject_cast<QComboBox*>(widget) ||
                                          qobject_cast<QLineEdit*>(widget) || qobject_cast<QPushButton*>(widget)))
                continue;
            if (qobject_cast<QLineEdit*>(widget) && qobject_cast<QComboBox*>(widget->parentWidget())) continue;
            const QRect rect(widget->mapTo(line, QPoint(0, 0)), widget->size());
            const QString name = widget->metaObject()->className() + QString(":") +
                                 (qobject_cast<QLabel*>(widget) ? qobject_cast<QLabel*>(widget)->text() : widget->objectName());
            EXPECT_TRUE(line->rect().contains(rect)) << language << " " << name.toStdString();
            if (auto* text = qobject_cast<QLabel*>(widget))
                EXPECT_GE(text->width(), text->sizeHint().width()) << language << " " << name.toStdString();
            for (const auto& [other, other_rect] : placed)
                EXPECT_FALSE(rect.intersects(other_rect)) << language << " " << name.toStdString() << " over "
                                                          << other.toStdString();
            placed.emplace_back(name, rect);
        }
        EXPECT_GE(placed.size(), 14u);
    }
}

// Download with no program for the file says so in the status line and
// offers the folder that holds it.
TEST_P(PoViews, DownloadWithoutAViewerOffersTheFolder) {
    ASSERT_NO_FATAL_FAILURE(start_app());
    write_two_style_order(dir_.path() / "in" / "c.pdf", "4500000303", "RLL-3000", "RLL-3000");
    ASSERT_NO_FATAL_FAILURE(import_file(dir_.path() / "in" / "c.pdf"));
    po_->orders_tree()->setCurrentIndex(model()->index(0, 1));
    emit po_->orders_tree()->doubleClicked(model()->index(0, 3));
    PoDetailWindow* detail = po_->detail_window();
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return !po_->detail_loading(); }, 15000));
    std::vector<QUrl> asked;
    detail->open_url = [&](const QUrl& url) {
        asked.push_back(url);
        return fs::is_directory(url.toLocalFile().toStdString());  // no viewer for files
    };
    QPushButton* download = nullptr;
    for (auto* push : detail->attachment_parent()->findChildren<QPushButton*>())
        if (push->text() == "Download") download = push;
    ASSERT_NE(download, nullptr);
    QString offer;
    test::answer_message_box(&offer, QMessageBox::Yes, true);
    download->click();
    ASSERT_TRUE(test::wait_until([&] { return asked.size() == 2; }, 30000));
    // Titled by what was done: nothing was imported here.
    EXPECT_TRUE(offer.startsWith("Open attachment\n")) << offer.toStdString();
    EXPECT_TRUE(offer.contains("No program on this computer opens ")) << offer.toStdString();
    EXPECT_TRUE(offer.contains("Open the folder that holds it?")) << offer.toStdString();
    EXPECT_TRUE(app_->main_window()->status_text().startsWith("No program on this computer opens "))
        << app_->main_window()->status_text().toStdString();
    EXPECT_EQ(fs::path(asked[1].toLocalFile().toStdString()), fs::path(asked[0].toLocalFile().toStdString()).parent_path());

    // The question before a reference is deleted, answered No: it stays.
    QString question;
    test::answer_message_box(&question, QMessageBox::No, true);
    detail->attachment_parent()->findChild<QPushButton*>("attachment_delete")->click();
    EXPECT_TRUE(question.startsWith("Delete attachment\nDelete this imported PO file reference?")) << question.toStdString();
    EXPECT_NE(detail->attachment_parent()->findChild<QPushButton*>("attachment_delete"), nullptr);
}

// Edit's Save and Delete show in the list at once, before the reload that follows.
TEST_P(PoViews, EditAndDeleteShowInTheListAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start_app());
    write_two_style_order(dir_.path() / "in" / "d.pdf", "4500000304", "RLL-4000", "RLL-4001");
    ASSERT_NO_FATAL_FAILURE(import_file(dir_.path() / "in" / "d.pdf"));
    const int row = views_row_of_style(model(), "RLL4000");
    ASSERT_GE(row, 0);
    po_->orders_tree()->setCurrentIndex(model()->index(row, 1));
    ASSERT_EQ(views_cell(model(), row, "status"), "draft");
    // The page's own line counts its rows, the shown ones and the ticked orders.
    EXPECT_EQ(po_->status_line_label()->text(), "Rows: 2 | Filtered: 2 | Checked: 0");
    const auto& columns = domain::orders::PO_TREE_COLUMNS;
    const int tick = static_cast<int>(std::find(columns.begin(), columns.end(), "export_flag") - columns.begin()) + 1;
    emit po_->orders_tree()->clicked(model()->index(row, tick));
    EXPECT_EQ(po_->status_line_label()->text(), "Rows: 2 | Filtered: 2 | Checked: 1");
    emit po_->orders_tree()->clicked(model()->index(row, tick));

    // The ticks are check boxes: a click on the cell ticks the order (both its
    // rows) once and leaves the selection; Space on the current row unticks it.
    DataTable* tree = po_->orders_tree();
    ASSERT_NE(qobject_cast<TickDelegate*>(tree->itemDelegateForColumn(tick)), nullptr);
    const int other = row == 0 ? 1 : 0;
    tree->setCurrentIndex(model()->index(other, 3));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(model()->index(row, tick)).center());
    EXPECT_EQ(po_->orders().checked_order_ids().size(), 1u);
    EXPECT_EQ(tree->currentIndex().row(), other);
    EXPECT_EQ(views_cell(model(), 0, "export_flag"), views_cell(model(), 1, "export_flag"));
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_TRUE(po_->orders().checked_order_ids().empty());
    EXPECT_EQ(po_->status_line_label()->text(), "Rows: 2 | Filtered: 2 | Checked: 0");
    po_->orders_tree()->setCurrentIndex(model()->index(row, 1));

    bool closed_by_save = false;
    test::when_modal([&](QWidget* dialog) {
        auto* save = dialog->findChild<QPushButton*>("save");
        ASSERT_TRUE(test::wait_until([&] { return save->isEnabled(); }, 30000));
        dialog->findChild<QComboBox*>("po_status")->setCurrentText("checking");
        auto* season = dialog->findChild<QLineEdit*>("po_season");
        season->setText("Summer");
        season->setModified(true);
        auto* year = dialog->findChild<QLineEdit*>("po_season_year");
        year->setText("2027");
        year->setModified(true);
        QPointer<QWidget> alive(dialog);
        save->click();
        closed_by_save = test::wait_until([&] { return !alive || !alive->isVisible(); }, 30000);
        if (!closed_by_save && alive) {
            // A save that did not close it fails the test, not hangs it in the dialog's exec.
            ADD_FAILURE() << "the save left the dialog open: " << app_->main_window()->status_text().toStdString();
            static_cast<QDialog*>(alive.data())->reject();
        }
    });
    // The audit row is recorded by the save's worker, not on the window's thread.
    std::atomic<int> recorded_on_ui{0}, recorded_off_ui{0};
    po_->history().set_on_change([&](bool) {
        ++(QThread::currentThread() == QCoreApplication::instance()->thread() ? recorded_on_ui : recorded_off_ui);
    });
    po_->button("edit_po_button")->click();
    ASSERT_TRUE(closed_by_save);
    ASSERT_TRUE(test::wait_until([&] { return recorded_on_ui + recorded_off_ui > 0; }, 30000));
    EXPECT_EQ(recorded_on_ui, 0);
    EXPECT_EQ(recorded_off_ui, 1);
    po_->history().set_on_change({});
    // At once: both rows of the order, and the season in the style's row (the store's note
    // reaches the page as a posted call on this thread).
    ASSERT_TRUE(test::wait_until([&] {
        return views_cell(model(), views_row_of_style(model(), "RLL4001"), "status") == "checking";
    }, 5000));
    for (const char* style : {"RLL4000", "RLL4001"}) {
        const int at = views_row_of_style(model(), style);
        ASSERT_GE(at, 0) << style;
        EXPECT_EQ(views_cell(model(), at, "status"), "checking") << style;
        EXPECT_EQ(views_cell(model(), at, "latest_user"), "Editor") << style;
    }
    EXPECT_EQ(views_cell(model(), views_row_of_style(model(), "RLL4000"), "season"),
              data::build_season_display("Summer", "2027"));
    // The silent reload agrees and leaves the status line to the save.
    ASSERT_TRUE(test::wait_until([&] { return !po_->loading(); }, 30000));
    EXPECT_EQ(views_cell(model(), views_row_of_style(model(), "RLL4000"), "status"), "checking");
    EXPECT_EQ(app_->main_window()->status_text(), "PO item updated.");

    // Delete: the rows leave when the store answered, not when the reload lands.
    po_->orders_tree()->setCurrentIndex(model()->index(0, 1));
    test::answer_message_box(nullptr, QMessageBox::Yes);
    QPushButton* remove = po_->button("delete_po_button");
    remove->click();
    ASSERT_TRUE(test::wait_until([&] { return remove->isEnabled(); }, 30000));
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_TRUE(app_->main_window()->status_text().startsWith("Deleted PO ")) << app_->main_window()->status_text().toStdString();
    ASSERT_TRUE(test::wait_until([&] { return !po_->loading(); }, 30000));
    EXPECT_EQ(model()->rowCount(), 0);
    EXPECT_TRUE(app_->main_window()->status_text().startsWith("Deleted PO ")) << app_->main_window()->status_text().toStdString();
}

// A season saved in an order's Edit dialog is stored on the style's tech pack; the record the
// server answered goes to the tech-pack store, whose note moves the Tech Pack list's season:
// no load of the tech packs, no F5. Each style's record holds its season in the overview too,
// as a stored record does, its year in the short or the four-digit form: the dialog's bases are
// the stored values, never the list's two-digit display, so neither form meets a conflict.
TEST_P(PoViews, ASeasonSavedInTheEditDialogShowsInTheTechPackListWithoutALoad) {
    struct Case {
        const char* style;
        const char* stored_year;
        const char* season;
        const char* year;
    };
    const std::vector<Case> cases = {{"RLL4100", "26", "Winter", "2028"}, {"RLL4101", "2026", "Autumn", "2029"}};
    for (const Case& c : cases)
        data::save_tech_pack_record_to_source(
            ctx(), Record{{"style_code", c.style}, {"season", "Spring"}, {"season_year", "2026"},
                          {"overview_data", Record{{"season", "Spring"}, {"season_year", c.stored_year}}}});
    ASSERT_NO_FATAL_FAILURE(start_app());
    write_two_style_order(dir_.path() / "in" / "e.pdf", "4500000305", "RLL-4100", "RLL-4101");
    ASSERT_NO_FATAL_FAILURE(import_file(dir_.path() / "in" / "e.pdf"));
    ASSERT_TRUE(test::wait_until([&] { return tech_pack_lists(tp_, "RLL4101") && !app_->module_data_loading("tech_pack"); },
                                 30000));
    const std::uint64_t tech_pack_loads = app_->loads().load_token("tech_pack");
    const std::size_t store_loads = tp_->store().load_count();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored_year);
        ASSERT_EQ(tech_pack_season(tp_, c.style), data::build_season_display("Spring", "2026"));
        const int row = views_row_of_style(model(), c.style);
        ASSERT_GE(row, 0);
        po_->orders_tree()->setCurrentIndex(model()->index(row, 1));
        bool closed_by_save = false;
        test::when_modal([&](QWidget* dialog) {
            auto* dialog_box = qobject_cast<QDialog*>(dialog);
            auto* save = dialog->findChild<QPushButton*>("save");
            if (!dialog_box || !save) {
                ADD_FAILURE() << "not the Edit dialog: " << dialog->metaObject()->className();
                if (dialog_box) dialog_box->reject();
                return;
            }
            if (!test::wait_until([&] { return save->isEnabled(); }, 30000)) {
                ADD_FAILURE() << "the order was not read into the Edit dialog";
                return dialog_box->reject();
            }
            // The dialog shows the stored season, its year in two digits.
            auto* season = dialog->findChild<QLineEdit*>("po_season");
            auto* year = dialog->findChild<QLineEdit*>("po_season_year");
            EXPECT_EQ(season->text(), "Spring");
            EXPECT_EQ(year->text(), "26");
            season->setText(c.season);
            season->setModified(true);
            year->setText(c.year);
            year->setModified(true);
            QPointer<QWidget> alive(dialog);
            save->click();
            closed_by_save = test::wait_until([&] { return !alive || !alive->isVisible(); }, 30000);
            if (!closed_by_save && alive) {
                // A save that did not close it fails the test, not hangs it in the dialog's exec.
                ADD_FAILURE() << "the save left the dialog open: " << app_->main_window()->status_text().toStdString();
                if (QWidget* conflict = QApplication::activeModalWidget(); conflict && conflict != alive.data())
                    conflict->close();
                static_cast<QDialog*>(alive.data())->reject();
            }
        });
        po_->button("edit_po_button")->click();
        ASSERT_TRUE(closed_by_save);

        const std::string shown = data::build_season_display(c.season, c.year);
        ASSERT_TRUE(test::wait_until([&] { return tech_pack_season(tp_, c.style) == shown; }, 5000))
            << tech_pack_season(tp_, c.style);
        const Record* record = data::techpack::TechPackStore::find_style(tp_->store().snapshot(), c.style);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(data::tech_pack_record_season_display(*record), shown);
        EXPECT_EQ((*record)["overview_data"].value("season", ""), c.season);
        EXPECT_EQ(views_cell(model(), views_row_of_style(model(), c.style), "season"), shown);
        // The order's silent reload ends; the tech packs were never read again.
        ASSERT_TRUE(test::wait_until([&] { return !po_->loading(); }, 30000));
        EXPECT_EQ(tech_pack_season(tp_, c.style), shown);
    }
    EXPECT_EQ(app_->loads().load_token("tech_pack"), tech_pack_loads);
    EXPECT_EQ(tp_->store().load_count(), store_loads);
}

// A tech pack imported while the order list is open gives the rows of its style the season the
// import stored, through the tech-pack store's note: the orders are not read again.
TEST_P(PoViews, ATechPackImportedWhileTheOrderListIsOpenMovesItsStylesSeason) {
    ASSERT_NO_FATAL_FAILURE(start_app());
    write_two_style_order(dir_.path() / "in" / "f.pdf", "4500000306", "RLL-5100", "RLL-5200");
    ASSERT_NO_FATAL_FAILURE(import_file(dir_.path() / "in" / "f.pdf"));
    ASSERT_TRUE(test::wait_until([&] { return tech_pack_lists(tp_, "RLL5200") && !app_->module_data_loading("tech_pack"); },
                                 30000));
    ASSERT_EQ(views_cell(model(), views_row_of_style(model(), "RLL5100"), "season"), "-");
    const std::uint64_t order_loads = app_->loads().load_token("purchase_order");

    const fs::path folder = dir_.path() / "tech packs";
    write_views_tech_pack(folder / "RLL-5100.pdf", "RLL-5100");
    techpack::TechPackImport* importer = tp_->importer();
    std::vector<QString> infos, warnings;
    importer->choose_folder = [&](const QString&) { return QString::fromStdString(folder.string()); };
    importer->show_warning = [&](const QString&, const QString& text) { warnings.push_back(text); };
    auto info = [&](const QString&, const QString& text) { infos.push_back(text); };
    importer->show_auto_close_info = info;
    importer->show_information = info;
    importer->import_folder_button()->click();
    // Queued on the server, then polled until the job ends.
    ASSERT_TRUE(test::wait_until([&] {
        return std::find(infos.begin(), infos.end(), QString("Imported 1 Tech Pack file(s).")) != infos.end();
    }, 180000)) << (warnings.empty() ? std::string() : warnings.front().toStdString());

    const Record* record = data::techpack::TechPackStore::find_style(tp_->store().snapshot(), "RLL5100");
    ASSERT_NE(record, nullptr);
    const std::string season = data::tech_pack_record_season_display(*record);
    ASSERT_FALSE(season.empty());
    EXPECT_TRUE(test::wait_until([&] {
        return views_cell(model(), views_row_of_style(model(), "RLL5100"), "season") == season;
    }, 5000)) << views_cell(model(), views_row_of_style(model(), "RLL5100"), "season");
    EXPECT_EQ(views_cell(model(), views_row_of_style(model(), "RLL5200"), "season"), "-");
    EXPECT_EQ(app_->loads().load_token("purchase_order"), order_loads);
}

MORAVEL_STORE_TEST_SUITE(PoViews);
