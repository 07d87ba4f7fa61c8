// The purchase-order store against a real moravel-server on loopback: the
// order page and a second page view the same store; an import, a saved edit
// and a delete reach both at once through the store's change notes, without a
// reload; a store no page loaded reads the orders once for every reader.
#include "data/data_fixture.h"
#include "data/main_ui_cache.h"
#include "data/collections.h"
#include "data/orders/order_store.h"
#include "data/tech_pack_source.h"
#include "gui/gui_app.h"
#include "gui/orders/po_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/list_page.h"
#include "readers/po_parser_fixture.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <functional>
#include <memory>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace po_store_test {

// The text a page's table shows in a column of the row with this id; "" when it shows no such row.
std::string shown_text(DataTableModel* model, const std::string& id, std::string_view column) {
    const auto& columns = domain::orders::PO_TREE_COLUMNS;
    const int at = static_cast<int>(std::find(columns.begin(), columns.end(), column) - columns.begin()) + 1;
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->row(row).iid.toStdString() == id) return model->data(model->index(row, at)).toString().toStdString();
    return {};
}

// The store's change notes in order, each with what both pages showed once every earlier subscriber took it.
struct SeenNote {
    data::RecordChange change;
    int page_rows = 0, second_rows = 0;
    std::string page_status, second_status;
};

}  // namespace po_store_test

class PoStore : public test::SignedInServerTest {
protected:
    void SetUp() override {
        SignedInServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        app_ = test::start_signed_in_app(token_, module_);
        ASSERT_TRUE(test::wait_until([this] { return module_->data_loaded(); }, 15000));
        // A second page over the same store, as another module's list would be.
        second_ = std::make_unique<ListPage>(app_->widget_host(), nullptr, purchase_order_list_options());
        second_->view_store(module_->store());
    }
    void TearDown() override {
        notes_subscription_.reset();
        second_.reset();
        SignedInServerTest::TearDown();
    }
    DataTableModel* page_model() { return module_->list_model(); }
    DataTableModel* second_model() { return second_->table()->table_model(); }
    // From now on: every note, with what both pages show when it has been taken.
    void watch_notes(const std::string& id = {}) {
        QCoreApplication::processEvents();  // the notes posted before now are not this step's
        watched_id_ = id;
        notes_.clear();
        notes_subscription_ = module_->store().subscribe([this](const data::RecordChange& change, const data::Snapshot&) {
            notes_.push_back({change, page_model()->rowCount(), second_model()->rowCount(),
                              po_store_test::shown_text(page_model(), watched_id_, "status"),
                              po_store_test::shown_text(second_model(), watched_id_, "status")});
        });
    }
    bool any_reload_noted() const {
        return std::any_of(notes_.begin(), notes_.end(), [](const auto& note) { return note.change.reloaded; });
    }
    void import_order(const std::string& name, const std::string& po_number, const std::string& style) {
        test::PoFixture fixture;
        fixture.numbers = "DEPT. NUMBER: 042\nORDER NUMBER: " + po_number;
        // Both lines of one style: the order is one row.
        fixture.page_three_items[0].style = style;
        fixture.page_four_items[0].style = style;
        const fs::path pdf = dir_.path() / "in" / name;
        fs::create_directories(pdf.parent_path());
        test::build_purchase_order(fixture).save(pdf);
        QString summary;
        test::answer_message_box(&summary, QMessageBox::Ok, true);
        module_->import_paths({pdf});
        ASSERT_TRUE(test::wait_until([&] { return !summary.isEmpty(); }, 30000));
        ASSERT_TRUE(summary.contains("1 file(s) imported successfully")) << summary.toStdString();
    }
    // The display ids of the store's rows of a PO number.
    std::vector<std::string> ids_of(const std::string& po_number) {
        std::vector<std::string> ids;
        for (const auto& row : module_->store().snapshot()->rows)
            if (record_trimmed(*row, "po_number") == po_number) ids.push_back(domain::orders::po_tree_item_display_id(*row));
        return ids;
    }

    PurchaseOrderModule* module_ = nullptr;
    std::unique_ptr<ListPage> second_;
    std::vector<po_store_test::SeenNote> notes_;
    std::string watched_id_;
    data::RecordStore::Subscription notes_subscription_;
};

// Two imports add their rows to both pages through notes of added rows, with
// the season of the style's tech pack, which the list did not know yet; a
// second version of a PO takes the place of the first's row; no load runs.
TEST_P(PoStore, AnImportAddsItsRowsToEveryViewWithoutAReload) {
    data::save_tech_pack_record_to_source(ctx(), Record{{"style_code", "RLL1234"}, {"season", "Spring"},
                                                        {"season_year", "2026"}});
    watch_notes();
    ASSERT_NO_FATAL_FAILURE(import_order("a.pdf", "4500000701", "RLL-1234"));
    ASSERT_TRUE(test::wait_until([&] { return second_model()->rowCount() == 1; }, 5000));
    EXPECT_FALSE(any_reload_noted());
    EXPECT_FALSE(module_->loading());
    ASSERT_FALSE(notes_.empty());
    EXPECT_EQ(notes_.back().change.added.size(), 1u);
    EXPECT_EQ(notes_.back().page_rows, 1);
    EXPECT_EQ(notes_.back().second_rows, 1);
    const std::vector<std::string> first = ids_of("4500000701");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(po_store_test::shown_text(second_model(), first[0], "style"), "RLL1234");
    EXPECT_EQ(po_store_test::shown_text(second_model(), first[0], "season"), data::build_season_display("Spring", "2026"));
    EXPECT_EQ(po_store_test::shown_text(page_model(), first[0], "po_number"), "4500000701");

    // Another file of the same PO with another line: its version replaces the first's row, numbered 2.
    ASSERT_NO_FATAL_FAILURE(import_order("b.pdf", "4500000701", "MHM-5555"));
    ASSERT_TRUE(test::wait_until([&] { return ids_of("4500000701") != first; }, 5000));
    EXPECT_FALSE(any_reload_noted());
    const std::vector<std::string> second = ids_of("4500000701");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(po_store_test::shown_text(second_model(), first[0], "po_number"), "") << "the first version's row left";
    EXPECT_EQ(po_store_test::shown_text(second_model(), second[0], "version_number"), "2");
    EXPECT_EQ(po_store_test::shown_text(page_model(), second[0], "style"), "MHM5555");
    EXPECT_EQ(page_model()->rowCount(), 1);

    // What a reload reads is what the imports showed.
    const Record shown = *module_->store().snapshot()->find(second[0]);
    bool done = false;
    module_->refresh_orders(true, [&] { done = true; });
    ASSERT_TRUE(test::wait_until([&] { return done; }, 30000));
    const Record* read = module_->store().snapshot()->find(second[0]);
    ASSERT_NE(read, nullptr);
    for (const char* field : {"po_number", "style", "version_number", "status", "active", "buyer", "season",
                              "po_base_order_id", data::orders::ROW_SIZES_FIELD})
        EXPECT_EQ(shown.value(field, Json()), read->value(field, Json())) << field;
}

// A save in the edit dialog reaches the page, the second page and the
// module's row interface with the note of the changed row, before any reload;
// a delete takes the rows out of both.
TEST_P(PoStore, AnEditShowsInEveryViewAtOnceAndADeleteRemovesTheRows) {
    ASSERT_NO_FATAL_FAILURE(import_order("a.pdf", "4500000702", "RLL-1234"));
    ASSERT_TRUE(test::wait_until([&] { return second_model()->rowCount() == 1 && page_model()->rowCount() == 1; }, 5000));
    const std::string id = ids_of("4500000702").at(0);
    EXPECT_EQ(po_store_test::shown_text(second_model(), id, "status"), "draft");

    watch_notes(id);
    module_->orders_tree()->setCurrentIndex(page_model()->index(0, 1));
    test::when_modal([&](QWidget* dialog) {
        auto* save = dialog->findChild<QPushButton*>("save");
        ASSERT_TRUE(test::wait_until([&] { return save->isEnabled(); }, 30000));
        dialog->findChild<QComboBox*>("po_status")->setCurrentText("checking");
        save->click();
        test::wait_until([&] { return !dialog->isVisible(); }, 30000);
        if (dialog->isVisible()) dialog->close();
    });
    module_->edit_selected_po_item();
    ASSERT_TRUE(test::wait_until([&] { return !notes_.empty(); }, 15000));
    // The first note is the saved row's own, taken by both pages before the reload that follows the dialog.
    const auto& saved = notes_.front();
    EXPECT_FALSE(saved.change.reloaded);
    EXPECT_EQ(saved.change.changed, std::vector<std::string>{id});
    EXPECT_EQ(saved.page_status, "checking");
    EXPECT_EQ(saved.second_status, "checking");
    ASSERT_TRUE(module_->store().loaded());
    const std::vector<Record> rows = module_->store().copies();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(record_text(rows.front(), "status"), "checking");
    ASSERT_TRUE(test::wait_until([&] { return !module_->loading(); }, 15000));

    watch_notes(id);
    module_->orders().set_checked_order_ids({*domain::orders::po_tree_item_order_id(id)});
    QString asked;
    test::answer_message_box(&asked, QMessageBox::Yes, true);
    module_->delete_selected_po();
    ASSERT_TRUE(test::wait_until([&] { return !notes_.empty(); }, 15000));
    EXPECT_FALSE(notes_.front().change.reloaded);
    EXPECT_EQ(notes_.front().change.removed, std::vector<std::string>{id});
    EXPECT_EQ(notes_.front().page_rows, 0);
    EXPECT_EQ(notes_.front().second_rows, 0);
    EXPECT_FALSE(asked.isEmpty());
}

// A quick status reaches both pages through the notes of the order's rows, without a reload.
TEST_P(PoStore, AQuickStatusShowsInEveryViewWithoutAReload) {
    ASSERT_NO_FATAL_FAILURE(import_order("a.pdf", "4500000705", "RLL-1234"));
    ASSERT_TRUE(test::wait_until([&] { return second_model()->rowCount() == 1; }, 5000));
    const std::string id = ids_of("4500000705").at(0);
    watch_notes();
    module_->start_quick_po_status_worker({*domain::orders::po_tree_item_order_id(id)}, "checking");
    ASSERT_TRUE(test::wait_until(
        [&] {
            const auto ids = ids_of("4500000705");
            return !module_->quick_status_running() && ids.size() == 1 &&
                   po_store_test::shown_text(second_model(), ids[0], "status") == "checking";
        },
        15000));
    EXPECT_FALSE(any_reload_noted());
    EXPECT_FALSE(notes_.empty());
    const std::string now = ids_of("4500000705").at(0);
    EXPECT_EQ(po_store_test::shown_text(page_model(), now, "status"), "checking");
    EXPECT_EQ(page_model()->rowCount(), 1);
    EXPECT_EQ(second_model()->rowCount(), 1);
}

// A store no page loaded reads the orders on the runner through the server
// API once for two readers, the cache's answer first, and reads what the
// order page's load made.
TEST_P(PoStore, AStoreNoPageLoadedReadsOnceForTwoReadersAsThePageLoadDoes) {
    ASSERT_NO_FATAL_FAILURE(import_order("a.pdf", "4500000703", "RLL-1234"));
    ASSERT_NO_FATAL_FAILURE(import_order("b.pdf", "4500000704", "MHM-5555"));
    bool done = false;
    module_->refresh_orders(true, [&] { done = true; });  // writes the cache entry
    ASSERT_TRUE(test::wait_until([&] { return done; }, 30000));

    data::orders::PurchaseOrderStore store(app_->record_stores().runtime());
    store.use_cache(&app_->main_ui_cache());
    int reloads = 0;
    auto subscription = store.subscribe([&](const data::RecordChange& change, const data::Snapshot&) {
        if (change.reloaded) ++reloads;
    });
    int first = -1, second = -1;
    store.read([&](const data::Snapshot& rows) { first = static_cast<int>(rows->rows.size()); });
    store.read([&](const data::Snapshot& rows) { second = static_cast<int>(rows->rows.size()); });
    ASSERT_TRUE(test::wait_until([&] { return first >= 0 && second >= 0 && reloads == 2; }, 30000))
        << store.load_error();
    EXPECT_EQ(store.load_count(), 1u);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 2);
    const data::Snapshot page_rows = module_->store().snapshot();
    for (const auto& row : page_rows->rows) {
        const Record* read = store.snapshot()->find(domain::orders::po_tree_item_display_id(*row));
        ASSERT_NE(read, nullptr);
        for (const char* field : {"po_number", "style", "status", "buyer", "version_number", data::orders::ROW_SIZES_FIELD})
            EXPECT_EQ(row->value(field, Json()), read->value(field, Json())) << field;
    }
}

MORAVEL_STORE_TEST_SUITE(PoStore);
