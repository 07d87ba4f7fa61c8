// The order edit dialog against a real moravel-server while a second client
// edits the same order: the dialog stores only the fields the user changed,
// and a change of the same field shows the conflict with the user's edit kept.
#include "data/data_fixture.h"
#include "data/order_gateways.h"
#include "gui/gui_app.h"
#include "gui/orders/po_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/shell_test_support.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/data_table.h"
#include "readers/po_parser_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <array>
#include <functional>

using namespace moravel;
using namespace moravel::gui;
namespace fs = std::filesystem;

namespace po_edit_conflicts_test {

// What the conflict dialog showed: one row per field, its three columns.
struct ConflictShown {
    bool seen = false;
    std::vector<std::array<QString, 3>> rows;
};

// Answers the next conflict dialog with the button of `button` and keeps what it showed.
void answer_conflict(ConflictShown* shown, const char* button) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, shown, button] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != QStringLiteral("edit_conflict_dialog")) return;
        timer->stop();
        timer->deleteLater();
        auto* table = modal->findChild<QTableWidget*>("edit_conflict_fields");
        for (int row = 0; table && row < table->rowCount(); ++row)
            shown->rows.push_back({table->item(row, 0)->text(), table->item(row, 1)->text(), table->item(row, 2)->text()});
        shown->seen = true;
        modal->findChild<QPushButton*>(button)->click();
    });
    timer->start(20);
}

}  // namespace po_edit_conflicts_test

class PoEditConflicts : public test::SignedInServerTest {
protected:
    void SetUp() override {
        SignedInServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        app_ = test::start_signed_in_app(token_, module_);
        ASSERT_TRUE(test::wait_until([this] { return module_->data_loaded(); }, 15000));
        test::PoFixture fixture;
        fixture.numbers = "DEPT. NUMBER: 042\nORDER NUMBER: 4500000021";
        const fs::path pdf = dir_.path() / "in" / "a.pdf";
        fs::create_directories(pdf.parent_path());
        test::build_purchase_order(fixture).save(pdf);
        QString summary;
        test::answer_message_box(&summary, QMessageBox::Ok, true);
        module_->import_paths({pdf});
        ASSERT_TRUE(test::wait_until([&] { return !summary.isEmpty(); }, 30000));
        ASSERT_TRUE(test::wait_until([&] { return !module_->loading() && module_->list_model()->rowCount() > 0; }, 15000));
        id_ = *domain::orders::po_tree_item_order_id(module_->list_model()->row(0).iid.toStdString());
    }
    Record stored_header() { return (*data::fetch_order_detail_from_source(ctx(), id_))["header"]; }
    // Opens the edit dialog on the order and runs `act` in it once the order was read.
    void edit(const std::function<void(QWidget*)>& act) {
        module_->orders_tree()->setCurrentIndex(module_->list_model()->index(0, 1));
        test::when_modal([&](QWidget* dialog) {
            auto* save = dialog->findChild<QPushButton*>("save");
            EXPECT_TRUE(test::wait_until([&] { return save->isEnabled(); }, 30000));
            act(dialog);
            if (dialog->isVisible()) dialog->close();
        });
        module_->edit_selected_po_item();
        ASSERT_TRUE(test::wait_until([&] { return !module_->loading(); }, 15000));
    }
    // Clicks Save and waits for its answer, a conflict dialog answered too;
    // whether the dialog stayed open.
    static bool save(QWidget* dialog) {
        QPointer<QWidget> alive(dialog);
        auto* button = dialog->findChild<QPushButton*>("save");
        button->click();
        EXPECT_TRUE(test::wait_until(
            [&] {
                return !alive || !alive->isVisible() ||
                       (button->isEnabled() && QApplication::activeModalWidget() == alive.data());
            },
            30000));
        return alive && alive->isVisible();
    }

    PurchaseOrderModule* module_ = nullptr;
    std::int64_t id_ = 0;
};

TEST_P(PoEditConflicts, TheDialogStoresOnlyWhatChangedAndShowsAnotherUsersChangeOfTheSameField) {
    using po_edit_conflicts_test::ConflictShown;
    using po_edit_conflicts_test::answer_conflict;

    // While the dialog is open, a second client turns the order inactive and
    // changes its vendor; the user changes the status only: all three stay.
    bool stayed_open = true;
    edit([&](QWidget* dialog) {
        data::patch_purchase_order_in_source(ctx(), id_, stored_header(),
                                             Record{{"is_active", false}, {"vendor_name", "Other Mill"}});
        dialog->findChild<QComboBox*>("po_status")->setCurrentText("checking");
        stayed_open = save(dialog);
    });
    EXPECT_FALSE(stayed_open) << app_->main_window()->status_text().toStdString();
    Record header = stored_header();
    EXPECT_EQ(header["status"], "checking");
    EXPECT_EQ(header["is_active"], false) << "the other client's change stays";
    EXPECT_EQ(header["vendor_name"], "Other Mill");

    // The second client sets the status back meanwhile; the user chose another.
    ConflictShown kept, reloaded;
    QString status_after_conflict;
    bool open_after_conflict = false;
    stayed_open = true;
    edit([&](QWidget* dialog) {
        data::patch_purchase_order_in_source(ctx(), id_, stored_header(),
                                             Record{{"status", "draft"}, {"vendor_name", "Third Mill"}});
        auto* status = dialog->findChild<QComboBox*>("po_status");
        status->setCurrentText("approved");
        // Keep editing: nothing is stored, the dialog keeps the user's choice.
        answer_conflict(&kept, "edit_conflict_keep_editing");
        open_after_conflict = save(dialog);
        status_after_conflict = status->currentText();
        EXPECT_EQ(stored_header()["status"], "draft");
        // Reload: the stored order becomes the base, and the next Save stores the user's choice over it.
        answer_conflict(&reloaded, "edit_conflict_reload");
        EXPECT_TRUE(save(dialog));
        EXPECT_EQ(status->currentText(), "approved");
        stayed_open = save(dialog);
    });
    ASSERT_TRUE(kept.seen) << app_->main_window()->status_text().toStdString();
    ASSERT_EQ(kept.rows.size(), 1u);
    EXPECT_EQ(kept.rows[0][0], "Status");
    EXPECT_EQ(kept.rows[0][1], "draft");
    EXPECT_EQ(kept.rows[0][2], "approved");
    EXPECT_TRUE(open_after_conflict);
    EXPECT_EQ(status_after_conflict, "approved");
    EXPECT_TRUE(reloaded.seen);
    EXPECT_FALSE(stayed_open) << app_->main_window()->status_text().toStdString();
    header = stored_header();
    EXPECT_EQ(header["status"], "approved");
    EXPECT_EQ(header["vendor_name"], "Third Mill") << "a field the user did not change stays the other client's";
    EXPECT_EQ(header["is_active"], false);
}

TEST_P(PoEditConflicts, AfterReloadTheFieldsTheUserLeftAloneShowTheOtherUsersValuesAndTheNextSaveKeepsThem) {
    using po_edit_conflicts_test::ConflictShown;
    using po_edit_conflicts_test::answer_conflict;

    // While the dialog is open a second client changes the status the user
    // changes too, and turns the order inactive, which the user leaves alone.
    ConflictShown reloaded;
    bool active_after_reload = true;
    QString status_after_reload, number_after_reload;
    bool stayed_open = true;
    edit([&](QWidget* dialog) {
        data::patch_purchase_order_in_source(ctx(), id_, stored_header(),
                                             Record{{"status", "approved"}, {"is_active", false}});
        auto* status = dialog->findChild<QComboBox*>("po_status");
        status->setCurrentText("checking");
        answer_conflict(&reloaded, "edit_conflict_reload");
        EXPECT_TRUE(save(dialog));
        active_after_reload = dialog->findChild<QCheckBox*>("po_active")->isChecked();
        status_after_reload = status->currentText();
        number_after_reload = dialog->findChild<QLineEdit*>("po_number")->text();
        stayed_open = save(dialog);
    });
    ASSERT_TRUE(reloaded.seen) << app_->main_window()->status_text().toStdString();
    ASSERT_EQ(reloaded.rows.size(), 1u);
    EXPECT_EQ(reloaded.rows[0][0], "Status");
    EXPECT_FALSE(active_after_reload) << "a field the user left alone shows the stored value";
    EXPECT_EQ(status_after_reload, "checking") << "the user's own edit stays";
    EXPECT_FALSE(number_after_reload.isEmpty());
    EXPECT_FALSE(stayed_open) << app_->main_window()->status_text().toStdString();
    const Record header = stored_header();
    EXPECT_EQ(header["status"], "checking");
    EXPECT_EQ(header["is_active"], false) << "the next save does not store the shown value over the other's";
}

MORAVEL_STORE_TEST_SUITE(PoEditConflicts);
