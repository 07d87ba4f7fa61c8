/*
 * Shows the accounts a manager may handle as one list with ticks and editable cells, and carries
 * changes to the store and back. The rows live in a shared vector that the page reads by row
 * number, so each change to the vector is followed at once by the page call that reports it. Cell
 * edits, password resets and deletions run on the background runner with a data snapshot, and a
 * second callback then updates rows, status and listeners. New accounts and permission edits
 * happen in dialogs that hand the stored account back through a callback.
 */
#include "gui/admin/account_panel.h"

#include "core/identity.h"
#include "core/text.h"
#include "data/admin/account_source.h"
#include "data/hr/employee_store.h"
#include "domain/admin/accounts.h"
#include "gui/admin/account_dialogs.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/qt_text.h"
#include "net/server_api.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace moravel::gui {

namespace {

// Used by the list options and by the Clear button; both have to name the same sort for Clear to
// bring back the opening order.
const ListSort ACCOUNT_INITIAL_SORT = {"role", "desc"};

}  // namespace

// list_options() reads app_ and manager_key_, so both are set before the page is made. accounts_
// must already point to a vector, even an empty one, because it is dereferenced here.
AccountPanel::AccountPanel(MoravelApp& app, std::string manager_key, QWidget* parent)
    : QWidget(parent), app_(app), manager_key_(std::move(manager_key)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    page_ = new ListPage(app_.widget_host(), this, list_options());
    page_->setObjectName(QString::fromStdString(manager_key_ + "_accounts"));
    layout->addWidget(page_);
    // The reader captures the panel and not the vector, so it follows accounts_ when a new vector
    // takes its place. The size is handed over only once here; later changes reach the page
    // through its rows_ calls.
    page_->set_row_source(accounts_->size(), [this](std::size_t row) -> const Record& { return (*accounts_)[row]; });
    new_button_ = page_->add_action("new_button", [this] { open_new_account_dialog(); });
    edit_button_ = page_->add_action("account_edit", [this] { edit_selected_account(); });
    reset_button_ = page_->add_action("account_reset_password", [this] { reset_selected_passwords(); });
    delete_button_ = page_->add_action("account_delete_selected", [this] { delete_selected_accounts(); });
    // Only the e-mail and the name take the width the other columns leave.
    DataTable* table = page_->table();
    for (const char* column : {"email", "display_name"})
        table->header()->setSectionResizeMode(table->table_model()->column_index(QString::fromLatin1(column)),
                                              QHeaderView::Stretch);
    // Clear brings the first sort back as well.
    connect(page_->bar()->clear_filters_button(), &QPushButton::clicked, this, [this] {
        page_->bar()->set_sort(ACCOUNT_INITIAL_SORT);
        // This is the page's own refresh, not the panel's refresh(), which would ask for the
        // accounts to be loaded again.
        page_->refresh();
    });
}

// The page reads the accounts: it goes while they are still here.
AccountPanel::~AccountPanel() { delete page_; }

// Most of the callbacks set here capture the panel and run long after this method has returned, so
// the page holding them must not outlive the panel.
ListPageOptions AccountPanel::list_options() {
    ListPageOptions options;
    options.table_key = manager_key_ + "_accounts";
    // Online, the accounts are the central server's, not this computer's.
    options.title_key = app_.data().is_local_data_mode() ? "role_user_list" : "role_user_list_online";
    options.ticks = true;
    options.columns = {{TICK_COLUMN.toStdString(), "account_select", 54},
                       {"email", "account_column_email", 230},
                       {"display_name", "account_column_display_name", 170},
                       {"role", "account_column_role", 130},
                       {"approval_status", "account_column_approval", 120},
                       {"is_active", "account_column_active", 96}};
    options.heading_click_sorts = false;
    options.bar.list_key = manager_key_ + "_accounts";
    options.bar.filter_fields = domain::ACCOUNT_FILTER_FIELD_OPTIONS();
    options.bar.date_fields = domain::ACCOUNT_DATE_FILTER_FIELDS();
    options.bar.sort_keys = domain::ACCOUNT_SORT_KEY_OPTIONS();
    options.bar.initial_sort = ACCOUNT_INITIAL_SORT;
    options.search_fields = domain::ACCOUNT_ALL_FILTER_FIELDS();
    // The e-mail is the row's identity: ticks, shown_id() and row_of() all work with it, so it has
    // to be unique within the list.
    options.id_of = [](const Record& account) { return domain::account_email(account); };
    options.field_value = [this](const Record& account, std::string_view field) {
        return domain::account_filter_field_value(app_.texts(), account, field);
    };
    options.sort_value = [](const Record& account, std::string_view key) { return domain::account_sort_value(account, key); };
    // Five texts, in the order of the columns above without the tick column. A column added or
    // moved there needs the same change here.
    options.cells = [this](const Record& account) {
        const TextCatalog& texts = app_.texts();
        return std::vector<std::string>{domain::account_email(account), record_text(account, "display_name"),
                                        domain::permission_role_label(texts, domain::account_role(account)),
                                        domain::approval_status_label(texts, domain::account_approval(account)),
                                        domain::account_active_label(texts, domain::account_is_active(account))};
    };
    // The labels follow the language: the index texts are made again on the runner, over the
    // accounts as they are now (shared, copied before a change) and the labels alone.
    options.language_reader = [this] {
        return domain::account_list_index_reader(
            std::make_shared<const TextCatalog>(domain::account_label_texts(app_.texts())), accounts_);
    };
    options.editing.columns = {"role", "approval_status", "is_active"};
    // The own row is shown as stored; moderators choose no role.
    options.editing.allowed = [this](const Record& account, std::string_view column) {
        // Tested before the column, so the own row is closed in all three columns, for an admin
        // too. On other rows a moderator may still choose the approval and the active state.
        if (own_row(account)) return false;
        return column != "role" || manager_key_ == "admin";
    };
    // The choices are labels in the current language, and on_cell_chosen() turns the picked label
    // back into a value. Two values of a column therefore need different labels in every language.
    // A column not named here gets an empty list.
    options.editing.choices = [this](const Record&, std::string_view column) {
        const TextCatalog& texts = app_.texts();
        QStringList out;
        if (column == "role") {
            for (auto role : domain::ACCOUNT_ROLES)
                if (manager_key_ == "admin" || role == "user") out << qs(domain::permission_role_label(texts, role));
        } else if (column == "approval_status") {
            for (auto status : domain::APPROVAL_STATUSES) out << qs(domain::approval_status_label(texts, status));
        } else if (column == "is_active") {
            out << qs(domain::account_active_label(texts, true)) << qs(domain::account_active_label(texts, false));
        }
        return out;
    };
    options.editing.edited = [this](const Record& account, std::string_view column, const QString& label) {
        on_cell_chosen(account, column, label);
    };
    return options;
}

// Compares by e-mail, with the signed-in user's side normalised first. delete_selected_accounts()
// normalises it the same way to leave the own account out.
bool AccountPanel::own_row(const Record& account) const {
    return domain::account_email(account) == normalize_email(record_text(app_.current_user(), "email"));
}

// Turns the picked label into a value and pairs it with the value the row holds now. That base
// goes along with the save: a row with role "user" that is given another role sends "user" as base
// and the other role as value. An unknown column is ignored.
void AccountPanel::on_cell_chosen(const Record& account, std::string_view column, const QString& label) {
    const TextCatalog& texts = app_.texts();
    const std::string text = label.toStdString();
    const domain::AccountState current = domain::account_state(account);
    Json base, chosen;
    if (column == "role") {
        base = current.role;
        chosen = domain::permission_role_from_label(texts, text);
    } else if (column == "approval_status") {
        base = current.approval;
        chosen = domain::approval_status_from_label(texts, text);
    } else if (column == "is_active") {
        base = current.active;
        chosen = domain::account_active_from_label(texts, text);
    } else {
        return;
    }
    // Picking the value already shown ends here, without a save or a status message.
    if (base == chosen) return;
    save_row_change(domain::account_email(account), std::string(column), base, chosen);
}

// Walks only the rows the page shows, in their shown order. An account that is ticked but not
// shown is left out: with three ticked and one of them hidden by a filter, the commands act on
// two.
std::vector<std::string> AccountPanel::ticked_emails() const {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < page_->shown_count(); ++at) {
        const std::string& email = page_->index().shown_id(at);
        if (!email.empty() && page_->is_ticked(email)) out.push_back(email);
    }
    return out;
}

void AccountPanel::translate() {
    page_->translate();
    // The dialogs delete themselves when closed, so an entry may be empty by now and is tested
    // before use.
    for (const auto& dialog : new_dialogs_)
        if (dialog) dialog->translate();
    for (const auto& editor : editors_)
        if (editor) editor->translate();
}

void AccountPanel::refresh() { app_.load_module_data(manager_key_, LoadRequest{true, true, Record::object()}); }

// The way to the rows for every change in place. With a use count of 2, a reader still holds the
// vector, so the panel goes on with a copy and the reader keeps the rows it started with; with a
// count of 1 the vector is changed directly. The reference is good only until accounts_ is
// replaced.
std::vector<Record>& AccountPanel::own_accounts() {
    if (accounts_.use_count() > 1) accounts_ = std::make_shared<std::vector<Record>>(*accounts_);
    return *accounts_;
}

// Puts a new vector in place instead of refilling the old one, so a reader still holding the old
// one is not disturbed. The page is told afterwards, when its row reader already reaches the new
// rows.
void AccountPanel::set_accounts(std::vector<Record> accounts) {
    accounts_ = std::make_shared<std::vector<Record>>(std::move(accounts));
    page_->rows_replaced(accounts_->size());
}

// Takes the index made together with the rows. The language is the one its texts were made in: if
// they were made in one language and the user switched during the read, the texts are made again
// after the rows are in place.
void AccountPanel::set_accounts(std::vector<Record> accounts, ListIndex made, const std::string& language) {
    accounts_ = std::make_shared<std::vector<Record>>(std::move(accounts));
    page_->rows_replaced(accounts_->size(), std::move(made));
    // Read in another language than the one shown now: made again.
    if (language != app_.texts().current_language()) page_->remake_texts();
}

// The list is emptied first, so rows of an earlier read do not stay beside the error.
void AccountPanel::show_read_failure(const std::string& error) {
    set_accounts({});
    page_->set_status(qs(error));
}

// Brings one stored account into the list by its e-mail: a known one is replaced in its row, an
// unknown one is added at the end, and one this manager does not manage is taken out. Without an
// e-mail there is no identity to look up, so nothing happens.
void AccountPanel::show_stored(const Record& account) {
    const std::string email = domain::account_email(account);
    if (email.empty()) return;
    const auto at = page_->index().row_of(email);
    // A manager sees the row while it is theirs to manage.
    if (!domain::manages_account(manager_key_, account)) {
        if (at) remove_accounts({email});
        return;
    }
    if (at) {
        own_accounts()[*at] = account;
        page_->rows_changed({*at});
    } else {
        own_accounts().push_back(account);
        page_->rows_appended(1);
    }
}

// Looks up the row numbers first and changes the vector afterwards. E-mails not in the list are
// skipped, and when none is found the method returns before own_accounts() could make a needless
// copy.
void AccountPanel::remove_accounts(const std::vector<std::string>& emails) {
    std::vector<std::size_t> rows;
    for (const std::string& email : emails)
        if (const auto at = page_->index().row_of(email)) rows.push_back(*at);
    if (rows.empty()) return;
    // Highest row first, so an erase does not shift the rows still to go: for rows 2 and 5,
    // erasing 2 first would move row 5 to 4. Sorting also brings duplicates together for unique();
    // an e-mail given twice would otherwise cost a second row.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<Record>& accounts = own_accounts();
    for (std::size_t row : rows) accounts.erase(accounts.begin() + static_cast<std::ptrdiff_t>(row));
    page_->rows_removed(std::move(rows));
}

// A count and not a flag, because cells stay editable during a save and saves can overlap: two of
// them go 1, 2, 1, 0, and the buttons come back only at 0. Every call with true needs exactly one
// with false.
void AccountPanel::set_busy(bool on) {
    busy_ += on ? 1 : -1;
    for (QPushButton* button : {new_button_, edit_button_, reset_button_, delete_button_}) button->setEnabled(busy_ == 0);
}

// ---------------------------------------------------------------- row changes

void AccountPanel::save_row_change(const std::string& email, const std::string& field, const Json& base,
                                   const Json& value) {
    QString label = app_.t(field == "role" ? "account_column_role"
                           : field == "approval_status" ? "account_column_approval"
                                                        : "account_column_active");
    // One change, in the array form the save takes. The base is the value the user saw, sent
    // beside the new one.
    Json changes = Json::array({Json{{"field", field}, {"base", base}, {"value", value}, {"label", label.toStdString()}}});
    struct Outcome {
        Record user;
        std::string error;
        std::optional<std::vector<EditConflict>> conflicts;
        Json stored;
    };
    set_busy(true);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), email, changes] {
            // Runs on the runner and uses only the captured copies, never the panel or its
            // widgets. Exceptions are turned into fields of the outcome for the callback below.
            Outcome outcome;
            try {
                outcome.user = data::admin::save_account_row(*ctx, email, changes);
            } catch (const std::exception& error) {
                outcome.error = error.what();
                outcome.conflicts = net::edit_conflicts_of(error);
                outcome.stored = net::edit_conflict_stored_record(error);
            }
            return outcome;
        },
        [this](Outcome outcome) {
            // Stands before every branch, so each way out gives the busy count back.
            set_busy(false);
            // Tested before the error text, which is set for a conflict as well; the other order
            // would show a conflict as a plain failure.
            if (outcome.conflicts) {
                // The row shows what is stored now; the dialog names what changed.
                if (outcome.stored.is_object()) show_stored(outcome.stored);
                EditConflictDialog dialog(*outcome.conflicts, this);
                if (dialog.exec() == QDialog::Accepted) refresh();
                return;
            }
            // The row was not changed before the save, so after a failure it still holds its
            // earlier value and nothing has to be undone.
            if (!outcome.error.empty()) {
                page_->set_status(qs(outcome.error));
                return;
            }
            show_stored(outcome.user);
            page_->set_status(app_.t("account_saved"));
            app_.set_status(app_.t("account_saved"));
            // An approval changes the count of accounts waiting for it.
            app_.refresh_notifications();
            emit accounts_changed();
        },
        BackgroundRunner::AtClose::Finish);
}

// ---------------------------------------------------------------- toolbar commands

// An account made with an employee links it, and a deleted one leaves it
// unlinked: the employee store, once loaded, reads its employees again, and
// every list of them follows.
void AccountPanel::reload_hr_employees() {
    auto& employees = app_.records<data::hr::EmployeeStore>();
    if (employees.loaded()) employees.load();
}

void AccountPanel::open_new_account_dialog() {
    // The role is read at each click. Once it no longer matches this panel's key, the click does
    // nothing and shows no message.
    if (normalize_role(app_.current_user_role()) != manager_key_) return;
    auto* dialog = new NewAccountDialog(app_, manager_key_, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->on_created = [this](const Record& user, const std::string& password) {
        show_stored(user);
        app_.set_status(app_.t("account_saved"));
        app_.refresh_notifications();
        emit accounts_changed();
        reload_hr_employees();
        // A repeated save whose first answer was lost gets the account without a password.
        if (password.empty()) {
            QMessageBox::information(window(), app_.t("app_title"), app_.t("account_created_password_shown_before"));
            return;
        }
        auto* shown = new PasswordsOnceDialog(app_, {{domain::account_email(user), password}}, window());
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->show();
    };
    // Kept so that translate() can reach the dialog while it is open.
    new_dialogs_.emplace_back(dialog);
    dialog->translate();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void AccountPanel::edit_selected_account() {
    std::vector<std::string> ticked = ticked_emails();
    // None ticked and several ticked get the same message, as the editor works on a single
    // account.
    if (ticked.size() != 1) {
        QMessageBox::warning(window(), app_.t("app_title"), app_.t("account_edit_one_required"));
        return;
    }
    auto* editor = new PermissionEditorDialog(app_, manager_key_, ticked.front(), window());
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->on_saved = [this](const Record& user) {
        show_stored(user);
        emit accounts_changed();
    };
    editors_.emplace_back(editor);
    editor->translate();
    editor->show();
    editor->raise();
    editor->activateWindow();
    // Comes last: the window is already visible with its labels while the account is read on the
    // runner.
    editor->reload();
}

void AccountPanel::reset_selected_passwords() {
    std::vector<std::string> ticked = ticked_emails();
    if (ticked.empty()) {
        QMessageBox::warning(window(), app_.t("app_title"), app_.t("account_reset_password_none"));
        return;
    }
    const TextValues count = {{"count", std::to_string(ticked.size())}};
    if (QMessageBox::question(window(), app_.t("app_title"), app_.t("account_reset_password_random_confirm", count)) !=
        QMessageBox::Yes)
        return;
    struct Outcome {
        std::vector<std::pair<std::string, std::string>> passwords;
        std::vector<std::string> failures;
    };
    set_busy(true);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), ticked] {
            Outcome outcome;
            for (const std::string& email : ticked) {
                // Each account has its own try, so one failure does not stop the rest. With three
                // ticked and the second failing, two passwords and one failure line come back.
                try {
                    outcome.passwords.emplace_back(email, data::admin::reset_account_password(*ctx, email));
                } catch (const std::exception& error) {
                    outcome.failures.push_back(email + ": " + error.what());
                }
            }
            return outcome;
        },
        [this](Outcome outcome) {
            set_busy(false);
            // The passwords are shown before the failures, so an error on one account does not
            // hold back the new passwords of the others. The success status is set only when no
            // account failed.
            if (!outcome.passwords.empty()) {
                auto* shown = new PasswordsOnceDialog(app_, outcome.passwords, window());
                shown->setAttribute(Qt::WA_DeleteOnClose);
                shown->show();
            }
            if (!outcome.failures.empty()) {
                QString lines;
                for (const auto& line : outcome.failures) lines += qs(line) + QLatin1Char('\n');
                QMessageBox::critical(window(), app_.t("app_title"), lines.trimmed());
            } else {
                app_.set_status(app_.t("account_reset_password_done",
                                       {{"count", std::to_string(outcome.passwords.size())}}));
            }
        },
        BackgroundRunner::AtClose::Finish);
}

void AccountPanel::delete_selected_accounts() {
    std::vector<std::string> ticked = ticked_emails();
    if (ticked.empty()) {
        QMessageBox::warning(window(), app_.t("app_title"), app_.t("account_delete_none"));
        return;
    }
    const std::string self = normalize_email(record_text(app_.current_user(), "email"));
    // The own account is dropped before the question, so the count asked about is the count
    // deleted: three ticked with the own one among them asks about two. If nothing is left, the
    // message says why.
    std::erase_if(ticked, [&](const std::string& email) { return email == self; });
    if (ticked.empty()) {
        QMessageBox::warning(window(), app_.t("app_title"), app_.t("account_delete_block_self"));
        return;
    }
    if (QMessageBox::question(window(), app_.t("app_title"),
                              app_.t("account_delete_confirm", {{"count", std::to_string(ticked.size())}})) !=
        QMessageBox::Yes)
        return;
    set_busy(true);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), ticked]() -> std::string {
            try {
                // One call for the whole set, unlike the reset, so there is a single result; an
                // empty text stands for success.
                data::admin::delete_accounts(*ctx, ticked);
                return {};
            } catch (const std::exception& error) {
                return error.what();
            }
        },
        [this, ticked](std::string error) {
            set_busy(false);
            if (error.empty()) {
                // The rows are found again by e-mail, because row numbers may have changed while
                // the deletion ran.
                remove_accounts(ticked);
                reload_hr_employees();
            } else {
                // What was stored is read again.
                page_->set_status(qs(error));
                refresh();
            }
            // Done after a failure too, since the error does not tell how many of the accounts
            // were deleted.
            app_.refresh_notifications();
            emit accounts_changed();
        },
        BackgroundRunner::AtClose::Finish);
}

}  // namespace moravel::gui
