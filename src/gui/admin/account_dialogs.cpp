/*
 * Implements three Qt dialogs for managing accounts: one creates an account, one shows passwords
 * with copy buttons, and one edits an account's role and permission switches. The creating and the
 * editing dialog each own one DetailTab, which builds the inputs and turns them into a
 * DetailChangeSet; run_detail_save takes that set and hands the outcome to a callback in the
 * dialog. The set's store function holds copies of its values and gets the data context as an
 * argument, so it reads no widget. The permission editor can save only after a read: reload gives
 * the same record to the tab and to the base kept in tabs_, and a stored save replaces both.
 */
#include "gui/admin/account_dialogs.h"

#include "core/identity.h"
#include "core/ids.h"
#include "core/json_truth.h"
#include "core/permissions.h"
#include "core/text.h"
#include "data/admin/account_source.h"
#include "domain/admin/accounts.h"
#include "domain/admin/permission_denied.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/qt_text.h"
#include "net/server_api.h"
#include "gui/widgets/window_fit.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace moravel::gui {

// ---------------------------------------------------------------- new account

// The new account's one tab: the employee code, e-mail, names and role. Its
// change set is a creation: the account is stored whole with its employee,
// under a request id made once, so that a retry creates nothing twice. The
// stored record holds the account and the password shown once.
class NewAccountTab : public DetailTab {
public:
    // The id belongs to the tab, so pressing Save again in the same dialog sends the same id,
    // while a newly opened dialog makes another.
    NewAccountTab(MoravelApp& app, std::string manager_key)
        : app_(app), manager_key_(std::move(manager_key)), request_id_(new_url_token(18)) {}

    std::string key() const override { return "new_account"; }

    // Lays out the rows with empty labels and an empty role chooser; translate() fills both and
    // must run after this, since it uses the widgets made here. The record is ignored because a
    // new account has none yet.
    void build(QWidget* frame, const Record&) override {
        auto* form = new QFormLayout(frame);
        form->setContentsMargins(0, 0, 0, 0);
        form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
        employee_id = new QLineEdit(frame);
        email = new QLineEdit(frame);
        display_name = new QLineEdit(frame);
        full_name = new QLineEdit(frame);
        role = new QComboBox(frame);
        const std::pair<QWidget*, const char*> rows[] = {{employee_id, "hr_employee_id_label"},
                                                         {email, "account_column_email"},
                                                         {display_name, "account_column_display_name"},
                                                         {full_name, "hr_full_name_label"},
                                                         {role, "account_column_role"}};
        for (const auto& [input, text_key] : rows) {
            auto* label = new QLabel(frame);
            // The keys are string literals, so the pointers kept here stay valid after the local
            // array is gone.
            labels_.emplace_back(label, text_key);
            form->addRow(label, input);
        }
    }

    void translate() override {
        for (const auto& [label, text_key] : labels_) label->setText(app_.t(text_key));
        // The choice is read before clear() drops it. On the first call the chooser is still empty
        // and "user" is taken.
        std::string chosen = role->count() ? role->currentData().toString().toStdString() : "user";
        role->clear();
        // A manager whose key is not "admin" is offered the "user" role alone.
        for (const char* option : {"user", "moderate", "admin"})
            if (manager_key_ == "admin" || std::string_view(option) == "user")
                role->addItem(qs(domain::permission_role_label(app_.texts(), option)), QString::fromLatin1(option));
        // findData gives -1 for a role that is not listed, and max turns that into 0, the first
        // item, which is "user" here.
        role->setCurrentIndex(std::max(0, role->findData(qs(chosen))));
    }

    // The form can be edited as long as it is open, so there is no mode to switch.
    void set_edit_mode(bool) override {}

    // Only the four text fields count: spaces alone are no edit, and neither is a changed role.
    bool has_edits() const override {
        for (const QLineEdit* entry : {employee_id, email, display_name, full_name})
            if (!entry->text().trimmed().isEmpty()) return true;
        return false;
    }

    // The entries as the account will be stored.
    domain::NewAccountInput entered() const {
        // Passes the texts just as typed. Both the dialog's save() and change_set() go through
        // here, so the values shown after Save and the values sent follow the same rules.
        return domain::normalize_new_account_input(
            {employee_id->text().toStdString(), email->text().toStdString(), display_name->text().toStdString(),
             full_name->text().toStdString(), role->currentData().toString().toStdString()},
            manager_key_);
    }

    // Gives either a refusal text or a store function, not both. The caller must look at `refusal`
    // before it runs the change.
    DetailChangeSet change_set(const Record&) const override {
        DetailChangeSet change;
        const domain::NewAccountInput input = entered();
        if (auto problem = domain::new_account_problem(input)) {
            change.refusal = app_.t(*problem).toStdString();
            return change;
        }
        // The function keeps its own copies of the id and the entries, so typing during the save
        // does not alter what is stored.
        change.store = [request_id = request_id_, input](const data::DataContext& ctx, const RecordEdits&) {
            data::admin::CreatedAccount created = data::admin::create_account_with_employee(ctx, request_id, input);
            // NewAccountDialog::save() reads these two keys from the saved record; they must
            // change together.
            return Record{{"user", created.user}, {"password", created.password}};
        };
        return change;
    }

    // Nothing is shown again after a creation, since the dialog closes once the account is stored.
    void show_stored(const Record&, const std::vector<EditConflict>*) override {}

    // Null until build() has run, then owned by the frame. They are public because the dialog's
    // accessors and its save() use them directly.
    QLineEdit* employee_id = nullptr;
    QLineEdit* email = nullptr;
    QLineEdit* display_name = nullptr;
    QLineEdit* full_name = nullptr;
    QComboBox* role = nullptr;

private:
    MoravelApp& app_;
    std::string manager_key_;
    std::string request_id_;  // made once, so that a retry creates nothing twice
    std::vector<std::pair<QLabel*, const char*>> labels_;
};

NewAccountDialog::NewAccountDialog(MoravelApp& app, std::string manager_key, QWidget* parent)
    : QDialog(parent), app_(app) {
    setMinimumSize(520, 300);
    auto* layout = new QVBoxLayout(this);
    auto* frame = new QWidget(this);
    // tabs_ owns the tab; tab_ is a plain pointer of the exact type just added, which is why the
    // static_cast holds.
    tab_ = static_cast<NewAccountTab*>(&tabs_.add(std::make_unique<NewAccountTab>(app_, std::move(manager_key))));
    // Must come before translate() or an accessor is used, because the tab's inputs are made here.
    tabs_.build(tab_->key(), frame, Record::object());
    layout->addWidget(frame);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setStyleSheet(QStringLiteral("color: #8a4b1f;"));
    layout->addWidget(status_);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    close_button_ = new QPushButton(this);
    save_button_ = new QPushButton(this);
    buttons->addWidget(close_button_);
    buttons->addWidget(save_button_);
    layout->addLayout(buttons);
    connect(close_button_, &QPushButton::clicked, this, &QDialog::close);
    connect(save_button_, &QPushButton::clicked, this, &NewAccountDialog::save);
    fit_window(this, sizeHint().expandedTo(minimumSize()));
}

// Defaulted in this file, where NewAccountTab is a complete type.
NewAccountDialog::~NewAccountDialog() = default;

QLineEdit* NewAccountDialog::employee_id_entry() const { return tab_->employee_id; }
QLineEdit* NewAccountDialog::email_entry() const { return tab_->email; }
QLineEdit* NewAccountDialog::display_name_entry() const { return tab_->display_name; }
QLineEdit* NewAccountDialog::full_name_entry() const { return tab_->full_name; }
QComboBox* NewAccountDialog::role_chooser() const { return tab_->role; }

// The constructor sets no texts, so this has to run before the window is shown. It can run again
// for another language, and the role chosen stays.
void NewAccountDialog::translate() {
    setWindowTitle(app_.t("account_new_title"));
    tab_->translate();
    close_button_->setText(app_.t("close"));
    save_button_->setText(app_.t("account_create_button"));
}

void NewAccountDialog::save() {
    // The code and e-mail show as they will be stored.
    const domain::NewAccountInput input = tab_->entered();
    // Only these two fields are written back; the names stay as typed. change_set() then reads the
    // fields again, so it works from the texts shown here.
    tab_->employee_id->setText(qs(input.employee_id));
    tab_->email->setText(qs(input.email));
    DetailChangeSet change = tab_->change_set(Record::object());
    // A refused change has no store function, so it must not reach run_detail_save.
    if (!change.refusal.empty()) {
        status_->setText(qs(change.refusal));
        return;
    }
    status_->setText(app_.t("hr_saving_status"));
    run_detail_save(
        app_, this, std::move(change), {}, {},
        [this](const DetailSaveOutcome& outcome) {
            if (!outcome.stored) {
                // The server's own texts ("This email already has an account.") read as they are.
                std::string text = outcome.error;
                // Cuts the status prefix up to the first ": ". For "HTTP 409: This email already
                // has an account." pos is 8 and the text from position 10 is shown. A text without
                // the prefix stays whole, and later colons are kept.
                if (auto pos = text.find(": "); text.rfind("HTTP ", 0) == 0 && pos != std::string::npos)
                    text = text.substr(pos + 2);
                // The dialog stays open with its entries, so the user can correct them or try
                // again under the same request id.
                status_->setText(qs(text));
                return;
            }
            // The password is handed on before the window closes; this dialog does not display it
            // itself.
            if (on_created)
                on_created(outcome.saved.value("user", Record::object()), outcome.saved.value("password", std::string()));
            close();
        },
        this);
}

// ---------------------------------------------------------------- passwords shown once

PasswordsOnceDialog::PasswordsOnceDialog(MoravelApp& app,
                                         const std::vector<std::pair<std::string, std::string>>& passwords,
                                         QWidget* parent)
    : QDialog(parent) {
    // The texts are set once, in the language of the moment; this dialog has no translate().
    setWindowTitle(app.t("account_password_once_title"));
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(app.t("account_password_once_note"), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* grid = new QGridLayout;
    int row = 0;
    // One grid row for each pair, in the order given: the e-mail, the password, and its copy
    // button. An empty list leaves only the note and the Close button.
    for (const auto& [email, password] : passwords) {
        grid->addWidget(new QLabel(qs(email), this), row, 0);
        auto* entry = new QLineEdit(qs(password), this);
        // Read-only still lets the user select the text by hand.
        entry->setReadOnly(true);
        entry->setMinimumWidth(200);
        password_entries.push_back(entry);
        grid->addWidget(entry, row, 1);
        auto* copy = new QPushButton(app.t("account_copy_password"), this);
        // The field and the button are both children of this dialog, so the captured pointer is
        // good for as long as the button can be clicked.
        connect(copy, &QPushButton::clicked, this, [entry] { QApplication::clipboard()->setText(entry->text()); });
        grid->addWidget(copy, row, 2);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(app.t("close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

// ---------------------------------------------------------------- permission editor

namespace {

// The editor's record: the account, the permission settings as read (the
// roles' defaults and the overrides) and, after a save, the switches the
// account has now as the server gave them.
struct EditorRead {
    Record record = Record::object();
    // Tells a missing account from a failed read: a failure throws, while a missing account comes
    // back as an empty object with this flag false.
    bool found = false;
};

// The switches of an account as the editor shows them: its role's stored
// defaults with its override over them.
Json shown_switches(const Json& settings, const Record& account) {
    return get_effective_permission_map(settings, domain::account_role(account), domain::account_email(account));
}

// The switches the account's override holds as read, keyed as the editor names
// them: the base of "Use role defaults".
Json shown_override(const Json& settings, const std::string& email) {
    Json held = Json::object();
    overlay_permission_switches(held, get_user_override(settings, email));
    return held;
}

// The switches a record of the editor shows.
Json record_switches(const Record& record) {
    // A record made from a save's reply carries the server's switches, and those win. One made
    // from a plain read has none, so they are worked out from the settings and the account.
    auto given = record.find("switches");
    if (given != record.end() && given->is_object()) return *given;
    return shown_switches(record.value("settings", Json::object()), record.value("account", Record::object()));
}

Record editor_record(const Record& account, const Json& settings, const Json& switches = Json()) {
    Record record = {{"account", account}, {"settings", settings}};
    // The key is left out when no switches are given; its absence is what makes record_switches()
    // compute them.
    if (switches.is_object()) record["switches"] = switches;
    return record;
}

EditorRead read_editor_record(const data::DataContext& ctx, const std::string& email) {
    EditorRead read;
    // An exception from either read passes to the caller. Without an account the settings are
    // still read, so the record has the same two keys in both cases.
    auto account = data::admin::read_account(ctx, email);
    Json settings = data::admin::read_permission_settings(ctx);
    read.found = account.has_value();
    read.record = editor_record(account ? *account : Record::object(), settings);
    return read;
}

// Runs a save of the account's switches; the reply becomes the editor's
// record (the override as stored now is the base of the next reset). A
// conflict carries the account as read anew, so that Reload shows it.
Record store_editor_save(const data::DataContext& ctx, const std::string& email, const Record& base,
                         const std::function<Json()>& call) {
    Json reply;
    try {
        reply = call();
    } catch (const std::exception& failure) {
        auto conflicts = net::edit_conflicts_of(failure);
        // Anything that is not an edit conflict goes on unchanged and ends as an ordinary failed
        // save.
        if (!conflicts) throw;
        // This reads the account a second time. If that read throws, its error replaces the
        // conflict.
        throw RecordEditConflict(std::move(*conflicts), read_editor_record(ctx, email).record, failure.what());
    }
    // Starts from a copy of the settings the editor had read. Only this account's override is
    // replaced; the roles' defaults stay as they were at that read.
    Json settings = base.value("settings", Json::object());
    Json& overrides = settings["user_overrides"];
    if (!overrides.is_object()) overrides = Json::object();
    const Json& stored = reply.value("override", Json());
    // A reply without an override object means the account holds none now, so the old entry goes.
    // Erasing an e-mail that is not there does nothing.
    if (stored.is_object()) overrides[email] = stored;
    else overrides.erase(email);
    Record user = reply.value("user", Record::object());
    // When the reply names no user, the account from the base record is kept.
    return editor_record(user.empty() ? base.value("account", Record::object()) : user, settings,
                         reply.value("switches", Json::object()));
}

}  // namespace

// The editor's one tab: the role chooser and the checks of every module and
// action. Its change set is the changed checks and the role, each with the
// value the tab showed; the route takes them as its switches and role.
class PermissionSwitchesTab : public DetailTab {
public:
    PermissionSwitchesTab(MoravelApp& app, std::string editor_key, std::string email)
        : app_(app), editor_key_(std::move(editor_key)), email_(std::move(email)) {}

    std::string key() const override { return "switches"; }

    // Makes one check for each module and each action, all entered in checks_ under their switch
    // keys. Texts come later from translate(), which needs the widgets made here.
    void build(QWidget* frame, const Record& record) override {
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* role_row = new QHBoxLayout;
        role_caption_ = new QLabel(frame);
        role_ = new QComboBox(frame);
        role_->setMinimumContentsLength(14);
        role_row->addWidget(role_caption_);
        role_row->addWidget(role_);
        role_row->addStretch(1);
        layout->addLayout(role_row);

        frame_ = new QGroupBox(frame);
        auto* frame_layout = new QVBoxLayout(frame_);
        auto* scroll = new QScrollArea(frame_);
        scroll->setWidgetResizable(true);
        auto* inner = new QWidget(scroll);
        auto* modules = new QVBoxLayout(inner);
        for (const auto& group : ACTIONS_BY_MODULE) {
            auto* box = new QGroupBox(inner);
            module_frames_.emplace_back(box, std::string(group.module));
            auto* box_layout = new QVBoxLayout(box);
            box_layout->setContentsMargins(8, 6, 8, 6);
            auto* module_check = new QCheckBox(box);
            // The "module." prefix separates a module's own switch from its actions. Other methods
            // test for it and cut its 7 characters to get the module's name, so the spelling must
            // stay the same everywhere.
            checks_["module." + std::string(group.module)] = module_check;
            box_layout->addWidget(module_check);
            // The module's actions below its check, indented, in two columns.
            auto* grid = new QGridLayout;
            grid->setContentsMargins(26, 0, 0, 0);
            int i = 0;
            for (auto action : group.actions) {
                auto* check = new QCheckBox(box);
                checks_[std::string(action)] = check;
                // Fills row by row: the third action, i = 2, goes to row 1, column 0, and the
                // fourth to row 1, column 1.
                grid->addWidget(check, i / 2, i % 2);
                ++i;
            }
            grid->setColumnStretch(0, 1);
            grid->setColumnStretch(1, 1);
            box_layout->addLayout(grid);
            modules->addWidget(box);
        }
        modules->addStretch(1);
        scroll->setWidget(inner);
        frame_layout->addWidget(scroll);
        layout->addWidget(frame_, 1);
        // Connected once all checks exist, so a tick by the user or by setChecked() updates the
        // bold mark. `key = key` makes copies, since the loop's names do not outlive the loop.
        for (const auto& [key, box] : checks_)
            QObject::connect(box, &QCheckBox::toggled, frame, [this, key = key, box = box] { mark(key, box); });
        // The dialog builds with an empty record, so the controls start disabled and wait for the
        // first read.
        if (record.contains("account")) show_stored(record, nullptr);
        else set_states();
    }

    void translate() override {
        role_caption_->setText(app_.t("permission_assign_role") + QLatin1Char(':'));
        frame_->setTitle(app_.t("permission_modules_section"));
        for (const auto& [box, module] : module_frames_) box->setTitle(app_.t("menu_" + module));
        for (const auto& [key, check] : checks_) {
            if (key.rfind("module.", 0) == 0) check->setText(app_.t("permission_enable_module"));
            else check->setText(qs(domain::permission_action_text(app_.texts(), key)));
        }
        // The role chooser keeps its choice.
        std::string role = role_->count() ? role_->currentData().toString().toStdString() : "";
        // The role was read just above because clear() would lose it.
        role_->clear();
        for (const char* key : {"admin", "moderate", "user"})
            if (editor_key_ == "admin" || std::string_view(key) == "user")
                role_->addItem(qs(domain::permission_role_label(app_.texts(), key)), QString::fromLatin1(key));
        // On the first fill nothing was chosen, so the chooser's first item stands until
        // show_stored() picks the account's role. That method needs the items listed here to find
        // it.
        if (!role.empty()) role_->setCurrentIndex(std::max(0, role_->findData(qs(role))));
    }

    // The flag is ignored: what can be changed depends on whether an account is loaded and on the
    // editor's own rights.
    void set_edit_mode(bool) override { set_states(); }

    bool has_edits() const override { return !edits().empty() || chosen_role() != shown_role(); }

    // Writes each changed switch as a cell of path, base value, new value and label. A switch read
    // as off and now ticked gives base false and value true; an untouched switch gives no cell.
    DetailChangeSet change_set(const Record& base) const override {
        DetailChangeSet change;
        const Json base_switches = record_switches(base);
        for (const auto& [key, value] : edits())
            change.edits.cells.push_back({Json::array({key}), Json(json_truth(base_switches.value(key, Json(false)))),
                                          value, switch_label(key)});
        const std::string chosen = chosen_role();
        const std::string role = domain::account_role(base.value("account", Record::object()));
        // The role is added only for an "admin" editor who chose a role other than the base
        // record's.
        if (editor_key_ == "admin" && !chosen.empty() && chosen != role)
            change.edits.cells.push_back({Json::array({"role"}), role, chosen, app_.t("permission_assign_role").toStdString()});
        change.store = [email = email_, base](const data::DataContext& ctx, const RecordEdits& edits) {
            Json switches = Json::array();
            // Stays null when the cells hold no role, and is passed on like that.
            Json role;
            // Splits the cells into the two arguments of the call: the role as one object, and
            // every other cell as an entry of the list with its key added.
            for (const auto& cell : edits.cells) {
                const std::string key = json_text(cell.path[0]);
                Json sent = {{"base", cell.base}, {"value", cell.value}, {"label", cell.label}};
                if (key == "role") {
                    role = sent;
                    continue;
                }
                sent["key"] = key;
                switches.push_back(sent);
            }
            return store_editor_save(ctx, email, base,
                                     [&] { return data::admin::save_account_switches(ctx, email, role, switches); });
        };
        return change;
    }

    // "Use role defaults": undoes only the override the tab showed.
    DetailChangeSet reset_set(const Record& base) const {
        DetailChangeSet change;
        // No cells are listed, so ticks not yet saved play no part in a reset. They are dropped
        // when the dialog shows the stored result.
        change.store = [email = email_, base](const data::DataContext& ctx, const RecordEdits&) {
            Json shown = shown_override(base.value("settings", Json::object()), email);
            return store_editor_save(ctx, email, base,
                                     [&] { return data::admin::reset_account_switches(ctx, email, shown); });
        };
        return change;
    }

    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) override {
        // After a reload the user's checks stay where nobody else changed them.
        std::map<std::string, bool> keep;
        // This and the kept checks must be worked out before the fields below are replaced,
        // because edits() and shown_role() compare with the values shown until now.
        std::string role = chosen_role();
        const bool role_kept = conflicts && role != shown_role() &&
                               !detail_path_conflicts(Json::array({"role"}), *conflicts);
        // Without a conflict list, as after a read or a stored save, every unsaved tick is
        // dropped. With one, if the user changed switches A and B and only B is in conflict, A
        // keeps the user's tick and B takes the stored value.
        if (conflicts)
            for (const auto& [key, value] : edits())
                if (!detail_path_conflicts(Json::array({key}), *conflicts)) keep[key] = value;
        account_ = stored.value("account", Record::object());
        settings_ = stored.value("settings", Json::object());
        switches_ = record_switches(stored);
        // The defaults are those of the stored role. Choosing another role in the chooser does not
        // move the bold marks until it is saved.
        role_switches_ = get_role_default_map(settings_, domain::account_role(account_));
        // Set before the loop, because mark() shows no difference while nothing is loaded.
        loaded_ = !account_.empty();
        for (const auto& [key, check] : checks_) {
            auto kept = keep.find(key);
            check->setChecked(kept != keep.end() ? kept->second : json_truth(switches_.value(key, Json(false))));
            // Called directly as well, since toggled fires only when the tick changes, while the
            // role's defaults may have changed under an unchanged tick.
            mark(key, check);
        }
        role_->setCurrentIndex(std::max(0, role_->findData(qs(role_kept ? role : domain::account_role(account_)))));
        set_states();
    }

    // A failed read: nothing shown, nothing to save until a read succeeds.
    void clear() {
        // Goes first: unticking runs mark() through the toggled signal, and edits() also counts
        // nothing while this is false.
        loaded_ = false;
        account_ = Record::object();
        for (const auto& [key, check] : checks_) check->setChecked(false);
        set_states();
    }

    void set_states() {
        // Editors cannot change the role of their own account, even as "admin".
        const bool own = loaded_ && domain::account_email(account_) == normalize_email(record_text(app_.current_user(), "email"));
        role_->setEnabled(loaded_ && editor_key_ == "admin" && !own);
        for (const auto& [key, check] : checks_) {
            // An editor other than "admin" may change only the switches they hold themselves. For
            // "module.bom", substr(7) asks about the module "bom". The other checks stay visible
            // but disabled.
            bool held = editor_key_ == "admin" ||
                        (key.rfind("module.", 0) == 0 ? app_.permissions().is_module_permitted(key.substr(7))
                                                      : app_.permissions().is_action_allowed(key));
            check->setEnabled(loaded_ && held);
        }
    }

    // The switch as the user knows it: its module and its text.
    std::string switch_label(const std::string& key) const {
        // A key without a check is returned as it is. All module checks share one text, so the
        // module's menu name is put before it; an action's text stands alone.
        QCheckBox* box = check(key);
        if (!box) return key;
        return key.rfind("module.", 0) == 0
                   ? app_.t("menu_" + key.substr(7)).toStdString() + " - " + box->text().toStdString()
                   : box->text().toStdString();
    }

    // Null for an unknown key, so callers must test the result.
    QCheckBox* check(const std::string& key) const {
        auto it = checks_.find(key);
        return it == checks_.end() ? nullptr : it->second;
    }
    QComboBox* role_chooser() const { return role_; }
    bool loaded() const { return loaded_; }
    const Record& account() const { return account_; }

private:
    void mark(const std::string& key, QCheckBox* check) {
        // The account keeps only the switches that differ from its role's defaults.
        const bool differs = loaded_ && check->isChecked() != json_truth(role_switches_.value(key, Json(false)));
        QFont font = check->font();
        // The font is set only when the mark changes. The bold font is also the state that
        // PermissionEditorDialog::marked() reads, so another way of marking must change that
        // method too.
        if (font.bold() != differs) {
            font.setBold(differs);
            check->setFont(font);
        }
        check->setToolTip(differs ? app_.t("permission_differs_from_role") : QString());
    }

    // Compares each check with the switches as read, so ticking a box and unticking it again
    // leaves no edit.
    std::map<std::string, bool> edits() const {
        std::map<std::string, bool> out;
        if (!loaded_) return out;
        for (const auto& [key, check] : checks_)
            if (check->isChecked() != json_truth(switches_.value(key, Json(false)))) out[key] = check->isChecked();
        return out;
    }
    std::string chosen_role() const { return role_->count() ? role_->currentData().toString().toStdString() : ""; }
    std::string shown_role() const { return loaded_ ? domain::account_role(account_) : ""; }

    MoravelApp& app_;
    std::string editor_key_;
    std::string email_;
    // Stays an empty object until a read finds the account; show_stored() derives loaded_ from
    // that.
    Record account_ = Record::object();
    Json settings_ = Json::object();       // the permission settings as read (the roles' defaults)
    Json switches_ = Json::object();       // the switches as read
    Json role_switches_ = Json::object();  // the defaults of the account's role
    // While this is false the controls are disabled, edits() is empty, and the dialog's save
    // methods return at once.
    bool loaded_ = false;
    QLabel* role_caption_ = nullptr;
    QComboBox* role_ = nullptr;
    QGroupBox* frame_ = nullptr;
    std::vector<std::pair<QGroupBox*, std::string>> module_frames_;
    // The boxes are owned by their Qt parents. The map gives them by switch key, and the cells of
    // a change set come in that sorted order.
    std::map<std::string, QCheckBox*> checks_;
};

PermissionEditorDialog::PermissionEditorDialog(MoravelApp& app, std::string editor_key, std::string email,
                                               QWidget* parent)
    : QDialog(parent), app_(app), editor_key_(std::move(editor_key)), email_(normalize_email(email)) {
    setMinimumSize(720, 460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    heading_ = new QLabel(qs(email_), this);
    heading_->setStyleSheet(QStringLiteral("font-size: 12pt; font-weight: bold;"));
    layout->addWidget(heading_);
    auto* frame = new QWidget(this);
    tab_ = static_cast<PermissionSwitchesTab*>(
        &tabs_.add(std::make_unique<PermissionSwitchesTab>(app_, editor_key_, email_)));
    // Built without an account; the constructor neither reads one nor sets the button texts. The
    // caller has to run translate() and reload().
    tabs_.build(tab_->key(), frame, Record::object());
    layout->addWidget(frame, 1);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    save_button_ = new QPushButton(this);
    reload_button_ = new QPushButton(this);
    defaults_button_ = new QPushButton(this);
    close_button_ = new QPushButton(this);
    buttons->addWidget(save_button_);
    buttons->addWidget(reload_button_);
    buttons->addWidget(defaults_button_);
    buttons->addStretch(1);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);
    // Long labels (the Vietnamese ones) keep room around their text.
    for (QPushButton* button : {save_button_, reload_button_, defaults_button_, close_button_})
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 12px; min-width: 56px; }"));
    connect(save_button_, &QPushButton::clicked, this, &PermissionEditorDialog::save);
    connect(reload_button_, &QPushButton::clicked, this, &PermissionEditorDialog::reload);
    connect(defaults_button_, &QPushButton::clicked, this, &PermissionEditorDialog::use_role_defaults);
    connect(close_button_, &QPushButton::clicked, this, &QDialog::close);
    // Comes after the buttons are made, because it enables or disables them.
    set_states();
    fit_window(this, QSize(820, 560));
}

PermissionEditorDialog::~PermissionEditorDialog() = default;

// True when the tab shows the switch as differing from the role's default; false for an unknown
// key.
bool PermissionEditorDialog::marked(const std::string& key) const {
    QCheckBox* box = check(key);
    return box && box->font().bold();
}

QCheckBox* PermissionEditorDialog::check(const std::string& key) const { return tab_->check(key); }

QComboBox* PermissionEditorDialog::role_chooser() const { return tab_->role_chooser(); }

bool PermissionEditorDialog::loaded() const { return tab_->loaded(); }

void PermissionEditorDialog::translate() {
    setWindowTitle(app_.t("permission_modules_section"));
    tab_->translate();
    save_button_->setText(app_.t("permission_save_button"));
    reload_button_->setText(app_.t("permission_reload_button"));
    defaults_button_->setText(app_.t("permission_use_role_defaults"));
    close_button_->setText(app_.t("close"));
    // Until an account is loaded the heading keeps the plain e-mail from the constructor. After
    // that it reads "name <e-mail> - role", or "e-mail - role" when the display name is blank.
    const Record& account = tab_->account();
    if (account.is_object() && !account.empty()) {
        std::string name = trim(record_text(account, "display_name"));
        std::string label = (name.empty() ? email_ : name + " <" + email_ + ">") + " - " +
                            app_.t("role_" + domain::account_role(account)).toStdString();
        heading_->setText(qs(label));
    }
}

void PermissionEditorDialog::reload() {
    // The window is off while it reads, as while it saves.
    setEnabled(false);
    // Carries either the record or the error text from the reading function to the one that
    // updates the window.
    struct Read {
        EditorRead read;
        std::string error;
    };
    // The first function works on a data snapshot and a copy of the e-mail and touches no widget.
    // The second gets its result and updates the window.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), email = email_] {
            Read outcome;
            try {
                outcome.read = read_editor_record(*ctx, email);
            } catch (const std::exception& error) {
                // The error is turned into text here, so the window is enabled again after a
                // failed read too.
                outcome.error = error.what();
            }
            return outcome;
        },
        [this](Read outcome) {
            setEnabled(true);
            const Record& account = outcome.read.record.value("account", Record::object());
            // Three cases end here: the read failed, the account was not found, or this editor
            // does not manage it. The last two show the same message.
            if (!outcome.error.empty() || !outcome.read.found || !domain::manages_account(editor_key_, account)) {
                tab_->clear();
                // Save stays off until a read succeeds, so the editor never writes what it did not read.
                status_->setText(outcome.error.empty() ? app_.t("permission_no_account")
                                                       : app_.t("permission_read_failed", {{"error", outcome.error}}));
                set_states();
                return;
            }
            // The base and the tab get the same record, so the base values sent by the next save
            // are the ones the user saw.
            tabs_.set_base(tab_->key(), outcome.read.record);
            tab_->show_stored(outcome.read.record, nullptr);
            // Needed for the heading, which shows the name and role just read. The role chosen by
            // show_stored() is kept.
            translate();
            set_states();
            status_->clear();
        });
}

// Save and "Use role defaults" follow the tab's loaded state. Reload is left alone, so a failed
// read can be tried again.
void PermissionEditorDialog::set_states() {
    tab_->set_states();
    save_button_->setEnabled(tab_->loaded());
    defaults_button_->setEnabled(tab_->loaded());
}

void PermissionEditorDialog::save() {
    // Does nothing if the signed-in user's role is no longer the one this editor was opened with,
    // since the choices offered were built for that role.
    if (!tab_->loaded() || normalize_role(app_.current_user_role()) != editor_key_) return;
    // The base exists once the tab is loaded, because reload() sets it before show_stored().
    run_save(tab_->change_set(*tabs_.base(tab_->key())));
}

void PermissionEditorDialog::use_role_defaults() {
    if (!tab_->loaded() || normalize_role(app_.current_user_role()) != editor_key_) return;
    // Takes the same path as a normal save, so conflicts and failures are handled alike.
    run_save(tab_->reset_set(*tabs_.base(tab_->key())));
}

void PermissionEditorDialog::run_save(DetailChangeSet change) {
    run_detail_save(
        app_, this, std::move(change), {}, {},
        [this](const DetailSaveOutcome& outcome) {
            // Conflicts are handled before the plain failure, so they are listed for the user
            // instead of ending as an error text.
            if (!outcome.conflicts.empty()) {
                // Each switch by its module and text, as the editor shows it.
                DetailSaveOutcome named = outcome;
                // Works on a copy, since the outcome is const. The role has no check to take a
                // name from and keeps the label it came with.
                for (auto& conflict : named.conflicts)
                    if (conflict.path.is_array() && !conflict.path.empty() && json_text(conflict.path[0]) != "role")
                        conflict.label = tab_->switch_label(json_text(conflict.path[0]));
                // The record shown after the conflict becomes the new base, so the next save
                // compares with it and not with the outdated values.
                show_detail_save_conflicts(this, *tab_, named, outcome.current, [this](const Record& shown) {
                    tabs_.set_base(tab_->key(), shown);
                    translate();
                    set_states();
                });
                return;
            }
            if (!outcome.stored) {
                status_->setText(app_.t("permission_save_failed", {{"error", outcome.error}}));
                return;
            }
            // The saved record holds the new override and switches, which the next save or reset
            // takes as its base.
            tabs_.set_base(tab_->key(), outcome.saved);
            tab_->show_stored(outcome.saved, nullptr);
            translate();
            set_states();
            status_->setText(app_.t("permission_saved"));
            app_.set_status(app_.t("permission_saved"));
            // Called last, so the receiver gets the account as it is now stored.
            if (on_saved) on_saved(tab_->account());
        },
        this);
}

}  // namespace moravel::gui
