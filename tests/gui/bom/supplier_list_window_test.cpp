// The Supplier List window with the real widgets against the real
// moravel-server (SQLite and PostgreSQL): opened from the BOM page's
// "Supplier list" button, searched, a supplier added, edited and deleted
// through the dialog; another user's change of the same field is named and
// the dialog keeps the user's other edits; the buttons follow the rights; the
// window and the dialog fit at their smallest sizes; what the window saves
// and deletes shows in every view of the supplier store.
#include "core/permissions.h"
#include "domain/bom/suppliers.h"
#include "data/bom/suppliers.h"
#include "data/suppliers/supplier_store.h"
#include "gui/bom/bom_module.h"
#include "gui/bom/supplier_list_window.h"
#include "gui/kit/edit_conflict_answer.h"
#include "gui/signed_in_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/list_page.h"
#include "gui/shell/detail_tab.h"
#include "store/app_settings.h"
#include "store/bom.h"
#include "store/permissions_store.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::gui;
namespace dbom = moravel::domain::bom;

namespace {

// Builds supplier n on top of the default payload, so fields not set here, such as the e-mail,
// keep their defaults. The name uses 100 + n to keep three digits: sorted as text, "Supplier 110"
// follows "Supplier 109", whereas "Supplier 10" would come before "Supplier 2".
Record supplier_row(int n, const std::string& city) {
    Record row = store::default_supplier_payload();
    row["supplier_id"] = "s" + std::to_string(n);
    row["supplier_code"] = "SUP" + std::to_string(n);
    row["supplier_name"] = "Supplier " + std::to_string(100 + n);
    row["city"] = city;
    row["phone"] = "090" + std::to_string(n);
    row["note"] = "Note of supplier " + std::to_string(n);
    return row;
}

// Visible leaf widgets of a window whose boxes cross (a table or combo counts as one).
std::vector<std::string> crossing_widgets(QWidget* top) {
    std::vector<QWidget*> leaves;
    // A std::function, because the lambda calls itself and needs a name it can capture.
    std::function<void(QWidget*)> walk = [&](QWidget* widget) {
        bool has_visible_child = false;
        // Tables, combos and text boxes are not entered: their inner parts, such as viewports and
        // scroll bars, may overlap by design.
        if (!qobject_cast<DataTable*>(widget) && !qobject_cast<QComboBox*>(widget) &&
            !qobject_cast<QPlainTextEdit*>(widget))
            for (QObject* child : widget->children())
                if (auto* w = qobject_cast<QWidget*>(child); w && w->isVisible() && !w->isWindow()) {
                    has_visible_child = true;
                    walk(w);
                }
        // A widget counts as a leaf when it has no visible child widget, so containers are left
        // out and their contents compared instead. The window itself is never a leaf.
        if (!has_visible_child && widget != top) leaves.push_back(widget);
    };
    // Hidden widgets are skipped, so the window has to be shown and laid out first; callers resize
    // it and process events before calling this.
    walk(top);
    std::vector<std::string> crossing;
    for (std::size_t i = 0; i < leaves.size(); ++i)
        for (std::size_t j = i + 1; j < leaves.size(); ++j) {
            if (leaves[i]->isAncestorOf(leaves[j]) || leaves[j]->isAncestorOf(leaves[i])) continue;
            // Positions are mapped to the window, because leaves from different containers have
            // different origins.
            QRect a(leaves[i]->mapTo(top, QPoint(0, 0)), leaves[i]->size());
            QRect b(leaves[j]->mapTo(top, QPoint(0, 0)), leaves[j]->size());
            // An overlap of one pixel is tolerated in either direction. Two boxes 100 wide at x =
            // 0 and x = 99 share one column and pass; at x = 98 they share two and are reported if
            // they also share more than one row.
            if (a.intersected(b).width() > 1 && a.intersected(b).height() > 1)
                crossing.push_back(leaves[i]->metaObject()->className() + std::string(" ") +
                                   leaves[i]->objectName().toStdString() + " / " + leaves[j]->metaObject()->className() +
                                   " " + leaves[j]->objectName().toStdString());
        }
    // Every leaf lies inside the window.
    for (QWidget* leaf : leaves) {
        QRect box(leaf->mapTo(top, QPoint(0, 0)), leaf->size());
        if (!top->rect().contains(box)) crossing.push_back("outside: " + leaf->objectName().toStdString());
    }
    // Crossings and leaves outside the window share one list, so an empty result means that
    // neither was found.
    return crossing;
}

}  // namespace

// Fixture for the supplier tests. Each test stores its suppliers or rights first, then starts the
// app, which fills bom_, and then opens the window. Messages from the window and its dialogs are
// gathered in the same messages_.
class SupplierWindow : public test::SignedInServerTest {
protected:
    // Clicks the button and waits for the list. The checks here do not stop the test, so callers
    // assert the pointer before they use it.
    SupplierListWindow* open_window() {
        bom_->button("supplier_list")->click();
        auto* window = qobject_cast<SupplierListWindow*>(bom_->supplier_window());
        EXPECT_NE(window, nullptr);
        if (!window) return nullptr;
        window->show_message = [this](const QString& title, const QString& text, bool) {
            messages_.emplace_back(title, text);
        };
        // A window that has loaded before already has a count above zero, so the wait also asks
        // that no load is running. Tests that need a further load compare with a count taken
        // beforehand.
        EXPECT_TRUE(test::wait_until([&] { return window->loads_done() > 0 && !window->loading(); }, 20000));
        return window;
    }

    // To be called after each opening: a new dialog has its own show_message, and without the
    // replacement its warnings would not reach messages_.
    SupplierDetailDialog* dialog_of(SupplierListWindow* window) {
        SupplierDetailDialog* dialog = window->last_dialog();
        EXPECT_NE(dialog, nullptr);
        if (dialog)
            dialog->show_message = [this](const QString& title, const QString& text, bool) {
                messages_.emplace_back(title, text);
            };
        return dialog;
    }

    // Handles pending events in any case, and saves a picture only when MORAVEL_TEST_SHOTS names a
    // directory.
    void shoot(QWidget* window, const QString& name) {
        const QString shots = qEnvironmentVariable("MORAVEL_TEST_SHOTS");
        QApplication::processEvents();
        if (!shots.isEmpty()) window->grab().save(QDir(shots).filePath(name + QStringLiteral(".png")));
    }

    // Reads the list through the store, independently of what the window shows. The empty array is
    // the default, so a missing setting counts as no suppliers.
    std::vector<Record> stored() {
        return dbom::normalize_supplier_list(store::get_app_setting(db_path_, dbom::SUPPLIER_RECORDS_SETTING, Json::array()));
    }

    // Returns a copy as stored at this moment; call it again after a save to see the new state.
    // The code must match exactly, so a supplier typed as "new1" is looked up as "NEW1".
    std::optional<Record> stored_with_code(const std::string& code) {
        for (const auto& row : stored())
            if (record_trimmed(row, "supplier_code") == code) return row;
        return std::nullopt;
    }

    // Set by start_signed_in_app() and set anew each time the app is started, as the rights test
    // does.
    BomModule* bom_ = nullptr;
    std::vector<std::pair<QString, QString>> messages_;
};

TEST_P(SupplierWindow, SearchAddEditAndDeleteThroughTheWindow) {
    Json list = Json::array();
    // Suppliers 1 to 3 are in Hue and 4 to 10 in Da Nang, so a search for "hue" leaves 3 of 10.
    for (int n = 1; n <= 10; ++n) list.push_back(supplier_row(n, n <= 3 ? "Hue" : "Da Nang"));
    store::set_app_setting(db_path_, dbom::SUPPLIER_RECORDS_SETTING, list);
    app_ = test::start_signed_in_app(token_, bom_);
    SupplierListWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Supplier List"));
    EXPECT_EQ(window->count_text(), QStringLiteral("Suppliers: 10/10"));
    EXPECT_EQ(window->shown_ids().front(), "s1");  // by name
    // Typing alone filters nothing; committing does.
    window->search_entry()->setText(QStringLiteral("hue"));
    EXPECT_EQ(window->count_text(), QStringLiteral("Suppliers: 10/10"));
    window->commit_supplier_search_query();
    EXPECT_EQ(window->count_text(), QStringLiteral("Suppliers: 3/10"));
    EXPECT_EQ(window->shown_ids(), (std::vector<std::string>{"s1", "s2", "s3"}));
    window->select_id("s2");
    EXPECT_EQ(window->preview_text("supplier_code"), QStringLiteral("SUP2"));
    EXPECT_EQ(window->preview_text("note"), QStringLiteral("Note of supplier 2"));
    // An empty field of the selected supplier is shown as "-".
    EXPECT_EQ(window->preview_text("email"), QStringLiteral("-"));
    window->resize(window->minimumSize());
    QApplication::processEvents();
    auto crossing = crossing_widgets(window);
    // gtest evaluates the streamed text only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(crossing.empty()) << crossing.front();
    window->resize(1120, 700);
    shoot(window, QStringLiteral("supplier_list_window"));

    // Add: a code typed in lower case is stored and named upper-cased; the type stays empty.
    window->button(QStringLiteral("add"))->click();
    SupplierDetailDialog* dialog = dialog_of(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("New Supplier"));
    EXPECT_EQ(dialog->combo("status")->currentText(), QStringLiteral("Active"));
    EXPECT_EQ(dialog->combo("supplier_type")->currentText(), QString());
    dialog->entry("supplier_name")->setText(QStringLiteral("New Mill"));
    // A name without a code: the save is refused with one message and the dialog stays open with
    // its input.
    dialog->save();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].second, QStringLiteral("Supplier Code is required."));
    EXPECT_TRUE(dialog->isVisible());
    dialog->resize(dialog->minimumSize());
    QApplication::processEvents();
    crossing = crossing_widgets(dialog);
    EXPECT_TRUE(crossing.empty()) << crossing.front();
    dialog->resize(920, 640);
    dialog->entry("supplier_code")->setText(QStringLiteral("new1"));
    dialog->entry("city")->setText(QStringLiteral("Hue"));
    dialog->note()->setPlainText(QStringLiteral("  first order in May  "));
    shoot(dialog, QStringLiteral("supplier_dialog_new"));
    // Taken before the save, so that the wait below can tell the reload after the save from
    // earlier ones.
    int loads = window->loads_done();
    dialog->save();
    EXPECT_FALSE(dialog->save_button()->isEnabled());  // while the save runs
    // The new supplier appears with the window's next load, so the checks wait for a higher count
    // and for the load to end.
    ASSERT_TRUE(test::wait_until([&] { return window->loads_done() > loads && !window->loading(); }, 20000));
    EXPECT_EQ(app_->main_window()->status_text(), QStringLiteral("Saved supplier NEW1."));
    auto added = stored_with_code("NEW1");
    ASSERT_TRUE(added);
    EXPECT_EQ(record_trimmed(*added, "supplier_type"), "");
    // The spaces typed around the note are not stored.
    EXPECT_EQ(record_trimmed(*added, "note"), "first order in May");
    // After the reload the new supplier is the selected one.
    EXPECT_EQ(window->get_selected_supplier_row_id(), record_trimmed(*added, "supplier_id"));
    // The search for "hue" still applies: the three suppliers from Hue plus NEW1, which was given
    // the same city, out of 10 + 1.
    EXPECT_EQ(window->count_text(), QStringLiteral("Suppliers: 4/11"));

    // Edit: another user changes the phone meanwhile; this user changes phone and e-mail.
    window->select_id("s2");
    window->edit_selected_supplier_row();
    dialog = dialog_of(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit Supplier"));
    EXPECT_EQ(dialog->entry("phone")->text(), QStringLiteral("0902"));
    // A second data context on the same server plays the other user, so its save does not pass
    // through the open window or dialog.
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    Record theirs = *stored_with_code("SUP2");
    Record changed = theirs;
    changed["phone"] = "0777";
    // Passes the row as it was read together with the changed one. Since nothing was stored in
    // between, this save goes through, and the open dialog is left with the old phone 0902.
    data::bom::save_supplier_row_to_source(other, changed, theirs);
    dialog->entry("phone")->setText(QStringLiteral("0888"));
    // Changed by this user alone, so it must not count as a conflict.
    dialog->entry("email")->setText(QStringLiteral("sales@sup2.vn"));
    std::vector<QStringList> asked;
    dialog->save();
    // The true argument answers the conflict with a reload of the stored values; asked receives
    // what the conflict dialog listed.
    test::answer_edit_conflict(dialog, true, &asked, 20000);
    ASSERT_EQ(asked.size(), 1u);
    // The row holds the field's label, the stored value and the user's value. The e-mail is not
    // listed.
    EXPECT_EQ(asked[0], (QStringList{QStringLiteral("Phone"), QStringLiteral("0777"), QStringLiteral("0888")}));
    // Reloaded: the stored phone, the user's e-mail kept; nothing stored of theirs.
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->entry("phone")->text(), QStringLiteral("0777"));
    EXPECT_EQ(dialog->entry("email")->text(), QStringLiteral("sales@sup2.vn"));
    // The refused save stored nothing, not even the e-mail that nobody else had touched.
    EXPECT_EQ(record_trimmed(*stored_with_code("SUP2"), "email"), "");
    loads = window->loads_done();
    // The dialog now starts from the reloaded supplier, so the same save succeeds and adds the
    // e-mail next to the other user's phone.
    dialog->save();
    ASSERT_TRUE(test::wait_until([&] { return window->loads_done() > loads && !window->loading(); }, 20000));
    EXPECT_EQ(record_trimmed(*stored_with_code("SUP2"), "phone"), "0777");
    EXPECT_EQ(record_trimmed(*stored_with_code("SUP2"), "email"), "sales@sup2.vn");
    EXPECT_EQ(window->preview_text("email"), QStringLiteral("sales@sup2.vn"));

    // Delete the previewed supplier: the preview empties after the reload.
    std::vector<QString> questions;
    // Answers yes in place of the question box and keeps the question's text. It refers to the
    // local vector, so the window must not ask again after this test's scope ends.
    window->confirm_delete = [&](const QString& question) {
        questions.push_back(question);
        return true;
    };
    window->select_id("s2");
    loads = window->loads_done();
    window->delete_selected_supplier_row();
    ASSERT_TRUE(test::wait_until([&] { return window->loads_done() > loads && !window->loading(); }, 20000));
    EXPECT_EQ(questions, (std::vector<QString>{QStringLiteral("Delete supplier 'Supplier 102'?")}));
    EXPECT_EQ(app_->main_window()->status_text(), QStringLiteral("Deleted supplier Supplier 102."));
    EXPECT_FALSE(stored_with_code("SUP2"));
    // With no supplier to preview, the field is empty, not the "-" of an empty value.
    EXPECT_EQ(window->preview_text("supplier_code"), QString());
    // SUP2 was one of the four matches, so s1, s3 and NEW1 remain, out of 11 - 1.
    EXPECT_EQ(window->count_text(), QStringLiteral("Suppliers: 3/10"));
    // Without a selection: the warning.
    messages_.clear();
    window->table()->clearSelection();
    window->edit_selected_supplier_row();
    window->delete_selected_supplier_row();
    // Editing and deleting each gave one warning, and the delete did not reach the confirmation.
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1].second, QStringLiteral("Please select one supplier first."));

    // Reopened after a search: every supplier, an empty search.
    window->close();
    QApplication::processEvents();
    window = open_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->search_entry()->text(), QString());
    EXPECT_EQ(window->count_text(), QStringLiteral("Suppliers: 10/10"));
    // The button again raises the one window and reloads it.
    loads = window->loads_done();
    bom_->button("supplier_list")->click();
    // The same pointer as before the click: no second window was made.
    EXPECT_EQ(bom_->supplier_window(), window);
    ASSERT_TRUE(test::wait_until([&] { return window->loads_done() > loads; }, 20000));
}

TEST_P(SupplierWindow, TheButtonsFollowTheRights) {
    // Each case lists the granted actions and then the expected state of the list, add, edit and
    // delete buttons. The last one leaves out edit alone, which shows that add and delete do not
    // bring it along.
    struct Case {
        std::vector<const char*> actions;
        bool list, add, edit, remove;
    } cases[] = {
        {{}, false, false, false, false},
        {{"action.bom.supplier_list"}, true, false, false, false},
        {{"action.bom.supplier_list", "action.bom.supplier_add", "action.bom.supplier_delete"}, true, true, false, true},
    };
    for (const auto& c : cases) {
        Json settings = store::load_permission_settings_from_db(db_path_);
        Json actions = Json::object();
        // Refuses each known action first, so nothing granted in the round before carries over.
        for (auto key : ACTION_KEYS) actions[std::string(key)] = false;
        for (const char* key : c.actions) actions[key] = true;
        settings["user_overrides"]["editor@x.com"] = {{"role_hint", "user"}, {"actions", actions}};
        store::save_permission_settings_to_db(db_path_, settings);
        // The previous app is torn down before the next one starts, so each round signs in with
        // the rights just saved. bom_ is replaced with it.
        app_.reset();
        app_ = test::start_signed_in_app(token_, bom_, "user");
        EXPECT_EQ(bom_->button("supplier_list")->isEnabled(), c.list);
        // Called directly, because a click on a disabled button does nothing; this tests that the
        // command checks the right itself.
        bom_->open_bom_supplier_list_window();
        auto* window = qobject_cast<SupplierListWindow*>(bom_->supplier_window());
        EXPECT_EQ(window != nullptr, c.list);
        // Without the list right there is no window, and the remaining checks need one.
        if (!window) continue;
        EXPECT_EQ(window->button(QStringLiteral("add"))->isEnabled(), c.add);
        EXPECT_EQ(window->button(QStringLiteral("edit"))->isEnabled(), c.edit);
        EXPECT_EQ(window->button(QStringLiteral("delete"))->isEnabled(), c.remove);
        // A command without its right does nothing and shows nothing.
        window->show_message = [this](const QString& title, const QString& text, bool) {
            messages_.emplace_back(title, text);
        };
        window->edit_selected_supplier_row();
        // Guarded, because with the add right this would really open a dialog. The edit command
        // above needs no guard: no case grants the edit right.
        if (!c.add) window->open_new_supplier_dialog();
        EXPECT_EQ(window->last_dialog(), nullptr);
        // messages_ is not cleared between the rounds, so this covers the earlier ones too.
        EXPECT_TRUE(messages_.empty());
        // Lets the window finish a load before the next round destroys the app.
        ASSERT_TRUE(test::wait_until([&] { return window->loads_done() > 0; }, 20000));
    }
}

// The supplier dialog edited while another user saves the same supplier: the
// same field gives the conflict dialog naming it, "Keep editing" keeps every
// edit, "Reload" shows the other's value and keeps the user's other edit, and
// nothing is stored over the other's; different fields are both kept and the
// list shows the stored supplier at once.
TEST_P(SupplierWindow, TheDialogKeepsTheUsersEditsAndStoresNothingOverAnotherUsersChange) {
    Json list = Json::array();
    for (int n = 1; n <= 3; ++n) list.push_back(supplier_row(n, "Hue"));
    store::set_app_setting(db_path_, dbom::SUPPLIER_RECORDS_SETTING, list);
    app_ = test::start_signed_in_app(token_, bom_);
    SupplierListWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    // Reads the stored row anew each time, so the other user's own save starts from the current
    // state and does not conflict. It changes a single field.
    auto their_save = [&](const std::string& key, const std::string& value) {
        Record theirs = *stored_with_code("SUP1");
        Record changed = theirs;
        changed[key] = value;
        data::bom::save_supplier_row_to_source(other, changed, theirs);
    };
    // Selects s1 again for each opening and returns the new dialog; the pointer to a closed one
    // must not be used any more.
    auto open_dialog = [&] {
        window->select_id("s1");
        window->edit_selected_supplier_row();
        return dialog_of(window);
    };
    SupplierDetailDialog* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->entry("phone")->setText(QStringLiteral("0888"));
    dialog->entry("email")->setText(QStringLiteral("sales@sup1.vn"));
    // Has to come after the dialog was opened: the dialog then starts from 0901 while 0777 is
    // stored.
    their_save("phone", "0777");
    dialog->save();
    EXPECT_TRUE(gui::detail_save_running(dialog));  // the kit holds the dialog while it saves
    // The false argument chooses to keep editing. The list names Phone alone, although the e-mail
    // was changed as well.
    EXPECT_EQ(test::answer_edit_conflict(dialog, false), QStringList{QStringLiteral("Phone")});
    EXPECT_TRUE(dialog->isEnabled());
    EXPECT_FALSE(gui::detail_save_running(dialog));
    EXPECT_EQ(dialog->entry("phone")->text(), QStringLiteral("0888"));
    EXPECT_EQ(dialog->entry("email")->text(), QStringLiteral("sales@sup1.vn"));
    // Keeping the edits did not settle the conflict, so an unchanged second save meets it again.
    dialog->save();
    EXPECT_EQ(test::answer_edit_conflict(dialog, true), QStringList{QStringLiteral("Phone")});
    EXPECT_EQ(dialog->entry("phone")->text(), QStringLiteral("0777"));
    EXPECT_EQ(dialog->entry("email")->text(), QStringLiteral("sales@sup1.vn"));
    EXPECT_EQ(record_trimmed(*stored_with_code("SUP1"), "phone"), "0777");
    EXPECT_EQ(record_trimmed(*stored_with_code("SUP1"), "email"), "");
    // After the reload the phone agrees with the store, so this save has just the e-mail left to
    // change.
    dialog->save();
    // last_dialog() turns null once the dialog has closed after a successful save.
    ASSERT_TRUE(test::wait_until([&] { return window->last_dialog() == nullptr; }, 20000));
    EXPECT_EQ(record_trimmed(*stored_with_code("SUP1"), "phone"), "0777");
    EXPECT_EQ(record_trimmed(*stored_with_code("SUP1"), "email"), "sales@sup1.vn");

    // Different fields: both stay, and the list shows the other's at once.
    ASSERT_TRUE(test::wait_until([&] { return !window->loading(); }, 20000));
    dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    dialog->entry("city")->setText(QStringLiteral("Ha Noi"));
    // Saved after the dialog was opened, but in a field this user did not touch, so no conflict
    // dialog is expected and both changes must survive.
    their_save("contact_person", "Lan");
    dialog->save();
    ASSERT_TRUE(test::wait_until([&] { return window->last_dialog() == nullptr; }, 20000));
    // Checked right after the dialog closes, without waiting for a load. The contact person comes
    // from the other user, so the list must show the stored supplier and not the dialog's fields.
    EXPECT_EQ(window->preview_text("city"), QStringLiteral("Ha Noi"));
    EXPECT_EQ(window->preview_text("contact_person"), QStringLiteral("Lan"));
    EXPECT_EQ(record_trimmed(*stored_with_code("SUP1"), "city"), "Ha Noi");
    EXPECT_EQ(record_trimmed(*stored_with_code("SUP1"), "contact_person"), "Lan");
    // Conflicts are asked in their own dialog, so even the refused saves above left no message.
    EXPECT_TRUE(messages_.empty());
}

// The window's saves and deletes go to the session's supplier store: a second
// view of the store (another list page) shows each from the store's note of
// that one supplier, not from a read of the whole list, and the store never
// reads on its own while the window feeds it.
TEST_P(SupplierWindow, ASaveOrDeleteInTheWindowShowsInASecondViewOfTheStore) {
    Json list = Json::array();
    for (int n = 1; n <= 3; ++n) list.push_back(supplier_row(n, "Hue"));
    store::set_app_setting(db_path_, dbom::SUPPLIER_RECORDS_SETTING, list);
    app_ = test::start_signed_in_app(token_, bom_);
    SupplierListWindow* window = open_window();
    ASSERT_NE(window, nullptr);
    // The store belongs to the running app, so the second page and the window's saves work on the
    // same object.
    auto& suppliers = app_->records<data::suppliers::SupplierStore>();
    ListPageOptions options;
    options.columns = {{"supplier_code", "supplier_code", 90}, {"phone", "phone", 90}};
    options.id_of = [](const Record& row) { return record_trimmed(row, "supplier_id"); };
    ListPage second(app_->widget_host(), nullptr, std::move(options));
    second.view_store(suppliers);  // the window loaded it
    // The rows are there at once, without a wait or a load by this page.
    EXPECT_EQ(second.row_count(), 3u);
    std::vector<data::RecordChange> notes;
    // Keeps the notes about single suppliers and skips those of a full reload. The vector is
    // declared before heard and so outlives it, which matters because the callback refers to it.
    auto heard = suppliers.subscribe([&](const data::RecordChange& change, const data::Snapshot&) {
        if (!change.reloaded) notes.push_back(change);
    });
    // Looks through the rows the second page shows, not through the store, so a true result means
    // the change has reached the view.
    auto code_shown = [&](const std::string& code) {
        for (std::size_t i = 0; i < second.shown_count(); ++i)
            if (record_trimmed(second.shown_row(i), "supplier_code") == code) return true;
        return false;
    };

    window->button(QStringLiteral("add"))->click();
    SupplierDetailDialog* dialog = dialog_of(window);
    ASSERT_NE(dialog, nullptr);
    dialog->entry("supplier_code")->setText(QStringLiteral("new1"));
    dialog->entry("supplier_name")->setText(QStringLiteral("New Mill"));
    dialog->save();
    ASSERT_TRUE(test::wait_until([&] { return code_shown("NEW1"); }, 20000));
    // The test gave no id for the new supplier, so the one assigned on saving is read back to
    // compare with the note.
    const std::string added = record_trimmed(*stored_with_code("NEW1"), "supplier_id");
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front().added, std::vector<std::string>{added});

    // Cleared before each step, so that front() is the first note of that step.
    notes.clear();
    window->select_id("s2");
    window->edit_selected_supplier_row();
    dialog = dialog_of(window);
    ASSERT_NE(dialog, nullptr);
    dialog->entry("phone")->setText(QStringLiteral("0999"));
    dialog->save();
    // The row is tested before it is dereferenced, because row() gives null for an id the page
    // does not have, as the wait after the delete relies on.
    ASSERT_TRUE(test::wait_until([&] { return second.row("s2") && record_trimmed(*second.row("s2"), "phone") == "0999"; },
                                 20000));
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front().changed, std::vector<std::string>{"s2"});

    notes.clear();
    window->confirm_delete = [](const QString&) { return true; };
    // The save before may still be reloading the window; selecting and deleting wait until the
    // list has settled.
    ASSERT_TRUE(test::wait_until([&] { return !window->loading(); }, 20000));
    window->select_id("s2");
    window->delete_selected_supplier_row();
    ASSERT_TRUE(test::wait_until([&] { return !second.row("s2"); }, 20000));
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front().removed, std::vector<std::string>{"s2"});
    // Three suppliers at the start, one added and one deleted.
    EXPECT_EQ(second.row_count(), 3u);
    // Still zero: the window's load, the save and the delete reached this store without it reading
    // the list itself.
    EXPECT_EQ(suppliers.load_count(), 0u);
    // A read of the store itself (F5 of another view) reads the server's list.
    suppliers.load();
    ASSERT_TRUE(test::wait_until([&] { return !suppliers.loading(); }, 20000));
    // The explicit load is the first one counted.
    EXPECT_EQ(suppliers.load_count(), 1u);
    EXPECT_TRUE(suppliers.from_server());
    EXPECT_TRUE(suppliers.load_error().empty()) << suppliers.load_error();
    EXPECT_TRUE(code_shown("NEW1"));
    // The full read gives the same three suppliers that the single notes had led to, so the two
    // ways agree.
    EXPECT_EQ(second.row_count(), 3u);
}

// Gives the TEST_P bodies above their parameters; without an instantiation they would not run.
MORAVEL_STORE_TEST_SUITE(SupplierWindow);
