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
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/qt_text.h"
#include "net/server_api.h"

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

NewAccountDialog::NewAccountDialog(MoravelApp& app, std::string manager_key, QWidget* parent)
    : QDialog(parent), app_(app), manager_key_(std::move(manager_key)), request_id_(new_url_token(18)) {
    setMinimumSize(520, 300);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    employee_id_ = new QLineEdit(this);
    email_ = new QLineEdit(this);
    display_name_ = new QLineEdit(this);
    full_name_ = new QLineEdit(this);
    role_ = new QComboBox(this);
    const std::pair<QWidget*, const char*> rows[] = {{employee_id_, "hr_employee_id_label"},
                                                     {email_, "account_column_email"},
                                                     {display_name_, "account_column_display_name"},
                                                     {full_name_, "hr_full_name_label"},
                                                     {role_, "account_column_role"}};
    for (const auto& [input, key] : rows) {
        auto* label = new QLabel(this);
        labels_.emplace_back(label, key);
        form->addRow(label, input);
    }
    layout->addLayout(form);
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
}

void NewAccountDialog::translate() {
    setWindowTitle(app_.t("account_new_title"));
    for (const auto& [label, key] : labels_) label->setText(app_.t(key));
    close_button_->setText(app_.t("close"));
    save_button_->setText(app_.t("save_template"));
    std::string role = role_->count() ? role_->currentData().toString().toStdString() : "user";
    role_->clear();
    for (const char* key : {"user", "moderate", "admin"})
        if (manager_key_ == "admin" || std::string_view(key) == "user")
            role_->addItem(qs(domain::permission_role_label(app_.texts(), key)), QString::fromLatin1(key));
    role_->setCurrentIndex(std::max(0, role_->findData(qs(role))));
}

void NewAccountDialog::save() {
    domain::NewAccountInput input = domain::normalize_new_account_input(
        {employee_id_->text().toStdString(), email_->text().toStdString(), display_name_->text().toStdString(),
         full_name_->text().toStdString(), role_->currentData().toString().toStdString()},
        manager_key_);
    employee_id_->setText(qs(input.employee_id));
    email_->setText(qs(input.email));
    if (auto problem = domain::new_account_problem(input)) {
        status_->setText(app_.t(*problem));
        return;
    }
    status_->setText(app_.t("hr_saving_status"));
    save_button_->setEnabled(false);
    struct Outcome {
        domain::CreatedAccount created;
        std::string error;
    };
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), request_id = request_id_, input] {
            Outcome outcome;
            try {
                outcome.created = domain::create_account_with_employee(*ctx, request_id, input);
            } catch (const std::exception& error) {
                outcome.error = error.what();
            }
            return outcome;
        },
        [this](Outcome outcome) {
            save_button_->setEnabled(true);
            if (!outcome.error.empty()) {
                // The server's own texts ("This email already has an account.") read as they are.
                std::string text = outcome.error;
                if (auto pos = text.find(": "); text.rfind("HTTP ", 0) == 0 && pos != std::string::npos)
                    text = text.substr(pos + 2);
                status_->setText(qs(text));
                return;
            }
            if (on_created) on_created(outcome.created.user, outcome.created.password);
            close();
        },
        BackgroundRunner::AtClose::Finish);
}

// ---------------------------------------------------------------- passwords shown once

PasswordsOnceDialog::PasswordsOnceDialog(MoravelApp& app,
                                         const std::vector<std::pair<std::string, std::string>>& passwords,
                                         QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(app.t("account_password_once_title"));
    setMinimumWidth(520);
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(app.t("account_password_once_note"), this);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* grid = new QGridLayout;
    int row = 0;
    for (const auto& [email, password] : passwords) {
        grid->addWidget(new QLabel(qs(email), this), row, 0);
        auto* entry = new QLineEdit(qs(password), this);
        entry->setReadOnly(true);
        entry->setMinimumWidth(200);
        password_entries.push_back(entry);
        grid->addWidget(entry, row, 1);
        auto* copy = new QPushButton(app.t("account_copy_password"), this);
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

struct EditorRead {
    std::optional<Record> account;
    Json settings;
    std::string error;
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

struct SaveOutcome {
    Json reply;
    std::string error;
    std::optional<std::vector<EditConflict>> conflicts;
};

}  // namespace

PermissionEditorDialog::PermissionEditorDialog(MoravelApp& app, std::string editor_key, std::string email,
                                               QWidget* parent)
    : QDialog(parent), app_(app), editor_key_(std::move(editor_key)), email_(normalize_email(email)) {
    resize(820, 560);
    setMinimumSize(720, 460);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    heading_ = new QLabel(qs(email_), this);
    heading_->setStyleSheet(QStringLiteral("font-size: 12pt; font-weight: bold;"));
    layout->addWidget(heading_);
    auto* role_row = new QHBoxLayout;
    role_caption_ = new QLabel(this);
    role_ = new QComboBox(this);
    role_->setMinimumContentsLength(14);
    role_row->addWidget(role_caption_);
    role_row->addWidget(role_);
    role_row->addStretch(1);
    layout->addLayout(role_row);

    frame_ = new QGroupBox(this);
    auto* frame_layout = new QVBoxLayout(frame_);
    scroll_ = new QScrollArea(frame_);
    scroll_->setWidgetResizable(true);
    auto* inner = new QWidget(scroll_);
    auto* modules = new QVBoxLayout(inner);
    for (const auto& group : ACTIONS_BY_MODULE) {
        auto* box = new QGroupBox(inner);
        module_frames_.emplace_back(box, std::string(group.module));
        auto* box_layout = new QVBoxLayout(box);
        box_layout->setContentsMargins(8, 6, 8, 6);
        auto* module_check = new QCheckBox(box);
        checks_["module." + std::string(group.module)] = module_check;
        box_layout->addWidget(module_check);
        // The module's actions below its check, indented, in two columns.
        auto* grid = new QGridLayout;
        grid->setContentsMargins(26, 0, 0, 0);
        int i = 0;
        for (auto action : group.actions) {
            auto* check = new QCheckBox(box);
            checks_[std::string(action)] = check;
            grid->addWidget(check, i / 2, i % 2);
            ++i;
        }
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        box_layout->addLayout(grid);
        modules->addWidget(box);
    }
    modules->addStretch(1);
    scroll_->setWidget(inner);
    frame_layout->addWidget(scroll_);
    layout->addWidget(frame_, 1);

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
    for (const auto& [key, box] : checks_)
        connect(box, &QCheckBox::toggled, this, [this, key = key, box = box] { mark(key, box); });
    set_states();
}

void PermissionEditorDialog::mark(const std::string& key, QCheckBox* check) {
    // The account keeps only the switches that differ from its role's defaults.
    const bool differs = loaded_ && check->isChecked() != json_truth(role_switches_.value(key, Json(false)));
    QFont font = check->font();
    if (font.bold() != differs) {
        font.setBold(differs);
        check->setFont(font);
    }
    check->setToolTip(differs ? app_.t("permission_differs_from_role") : QString());
}

bool PermissionEditorDialog::marked(const std::string& key) const {
    QCheckBox* box = check(key);
    return box && box->font().bold();
}

QCheckBox* PermissionEditorDialog::check(const std::string& key) const {
    auto it = checks_.find(key);
    return it == checks_.end() ? nullptr : it->second;
}

void PermissionEditorDialog::translate() {
    setWindowTitle(app_.t("permission_modules_section"));
    role_caption_->setText(app_.t("permission_assign_role") + QLatin1Char(':'));
    frame_->setTitle(app_.t("permission_modules_section"));
    for (const auto& [box, module] : module_frames_) box->setTitle(app_.t("menu_" + module));
    for (const auto& [key, check] : checks_) {
        if (key.rfind("module.", 0) == 0) check->setText(app_.t("permission_enable_module"));
        else check->setText(qs(domain::permission_action_text(app_.texts(), key)));
    }
    save_button_->setText(app_.t("permission_save_button"));
    reload_button_->setText(app_.t("permission_reload_button"));
    defaults_button_->setText(app_.t("permission_use_role_defaults"));
    close_button_->setText(app_.t("close"));
    // The role chooser keeps its choice.
    std::string role = role_->count() ? role_->currentData().toString().toStdString() : "";
    role_->clear();
    for (const char* key : {"admin", "moderate", "user"})
        if (editor_key_ == "admin" || std::string_view(key) == "user")
            role_->addItem(qs(domain::permission_role_label(app_.texts(), key)), QString::fromLatin1(key));
    if (!role.empty()) role_->setCurrentIndex(std::max(0, role_->findData(qs(role))));
    if (account_.is_object() && !account_.empty()) {
        std::string name = trim(record_text(account_, "display_name"));
        std::string label = (name.empty() ? email_ : name + " <" + email_ + ">") + " - " +
                            app_.t("role_" + domain::account_role(account_)).toStdString();
        heading_->setText(qs(label));
    }
}

std::map<std::string, bool> PermissionEditorDialog::edits() const {
    std::map<std::string, bool> out;
    if (!loaded_) return out;
    for (const auto& [key, check] : checks_) {
        bool shown = shown_.value(key, false);
        if (check->isChecked() != shown) out[key] = check->isChecked();
    }
    return out;
}

void PermissionEditorDialog::reload() { reload_keeping({}); }

void PermissionEditorDialog::reload_keeping(std::map<std::string, bool> keep) {
    if (busy_) return;
    busy_ = true;
    set_states();
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), email = email_] {
            EditorRead read;
            try {
                read.account = domain::read_account(*ctx, email);
                read.settings = domain::read_permission_settings(*ctx);
            } catch (const std::exception& error) {
                read.error = error.what();
            }
            return read;
        },
        [this, keep](EditorRead read) {
            busy_ = false;
            if (!read.error.empty() || !read.account || !domain::manages_account(editor_key_, *read.account)) {
                loaded_ = false;
                account_ = Record::object();
                for (const auto& [key, check] : checks_) check->setChecked(false);
                // Save stays off until a read succeeds, so the editor never writes what it did not read.
                status_->setText(read.error.empty() ? app_.t("permission_no_account")
                                                    : app_.t("permission_read_failed", {{"error", read.error}}));
                set_states();
                return;
            }
            settings_ = read.settings;
            show_switches(shown_switches(read.settings, *read.account), *read.account, keep);
            status_->clear();
        });
}

void PermissionEditorDialog::show_switches(const Json& switches, const Record& account,
                                           const std::map<std::string, bool>& keep) {
    account_ = account;
    shown_ = switches;
    role_switches_ = get_role_default_map(settings_, domain::account_role(account_));
    loaded_ = true;
    for (const auto& [key, check] : checks_) {
        auto kept = keep.find(key);
        check->setChecked(kept != keep.end() ? kept->second : shown_.value(key, false));
        mark(key, check);
    }
    role_->setCurrentIndex(std::max(0, role_->findData(qs(domain::account_role(account_)))));
    translate();
    set_states();
}

void PermissionEditorDialog::set_states() {
    const bool ready = loaded_ && !busy_;
    const bool own = loaded_ && domain::account_email(account_) == normalize_email(record_text(app_.current_user(), "email"));
    role_->setEnabled(ready && editor_key_ == "admin" && !own);
    for (const auto& [key, check] : checks_) {
        bool held = editor_key_ == "admin" ||
                    (key.rfind("module.", 0) == 0 ? app_.permissions().is_module_permitted(key.substr(7))
                                                  : app_.permissions().is_action_allowed(key));
        check->setEnabled(ready && held);
    }
    save_button_->setEnabled(ready);
    defaults_button_->setEnabled(ready);
    reload_button_->setEnabled(!busy_);
}

std::string PermissionEditorDialog::switch_label(const std::string& key) const {
    QCheckBox* box = check(key);
    if (!box) return key;
    return key.rfind("module.", 0) == 0
               ? app_.t("menu_" + key.substr(7)).toStdString() + " - " + box->text().toStdString()
               : box->text().toStdString();
}

void PermissionEditorDialog::saved(const Json& reply) {
    Record user = reply.value("user", Record::object());
    // The override as stored now: the base of the next "Use role defaults".
    Json& overrides = settings_["user_overrides"];
    if (!overrides.is_object()) overrides = Json::object();
    const Json& stored = reply.value("override", Json());
    if (stored.is_object()) overrides[email_] = stored;
    else overrides.erase(email_);
    show_switches(reply.value("switches", Json::object()), user.empty() ? account_ : user, {});
    status_->setText(app_.t("permission_saved"));
    app_.set_status(app_.t("permission_saved"));
    if (on_saved) on_saved(account_);
}

bool PermissionEditorDialog::show_conflicts(std::vector<EditConflict> conflicts, std::map<std::string, bool> keep) {
    for (auto& conflict : conflicts)
        if (conflict.path.is_array() && !conflict.path.empty()) conflict.label = switch_label(json_text(conflict.path[0]));
    EditConflictDialog dialog(conflicts, this);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Reload keeps the user's checks where nobody else changed them.
    for (const auto& conflict : conflicts)
        if (conflict.path.is_array() && !conflict.path.empty()) keep.erase(json_text(conflict.path[0]));
    reload_keeping(keep);
    return true;
}

void PermissionEditorDialog::save() {
    if (!loaded_ || busy_) return;
    if (normalize_role(app_.current_user_role()) != editor_key_) return;
    Json switches = Json::array();
    std::map<std::string, bool> changed = edits();
    for (const auto& [key, value] : changed)
        switches.push_back(Json{{"key", key}, {"base", !value}, {"value", value}, {"label", switch_label(key)}});
    Json role;
    std::string chosen = role_->currentData().toString().toStdString();
    if (editor_key_ == "admin" && !chosen.empty() && chosen != domain::account_role(account_))
        role = Json{{"base", domain::account_role(account_)}, {"value", chosen},
                    {"label", app_.t("permission_assign_role").toStdString()}};
    busy_ = true;
    set_states();
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), email = email_, role, switches] {
            SaveOutcome outcome;
            try {
                outcome.reply = domain::save_account_switches(*ctx, email, role, switches);
            } catch (const std::exception& error) {
                outcome.error = error.what();
                outcome.conflicts = net::edit_conflicts_of(error);
            }
            return outcome;
        },
        [this, changed](SaveOutcome outcome) {
            busy_ = false;
            if (outcome.conflicts) {
                set_states();
                show_conflicts(std::move(*outcome.conflicts), changed);
                return;
            }
            if (!outcome.error.empty()) {
                status_->setText(app_.t("permission_save_failed", {{"error", outcome.error}}));
                set_states();
                return;
            }
            saved(outcome.reply);
        },
        BackgroundRunner::AtClose::Finish);
}

void PermissionEditorDialog::use_role_defaults() {
    if (!loaded_ || busy_) return;
    if (normalize_role(app_.current_user_role()) != editor_key_) return;
    busy_ = true;
    set_states();
    // The override as this editor read it: a reset undoes only what it showed.
    Json shown = shown_override(settings_, email_);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), email = email_, shown] {
            SaveOutcome outcome;
            try {
                outcome.reply = domain::reset_account_switches(*ctx, email, shown);
            } catch (const std::exception& error) {
                outcome.error = error.what();
                outcome.conflicts = net::edit_conflicts_of(error);
            }
            return outcome;
        },
        [this](SaveOutcome outcome) {
            busy_ = false;
            if (outcome.conflicts) {
                set_states();
                show_conflicts(std::move(*outcome.conflicts), edits());
                return;
            }
            if (!outcome.error.empty()) {
                status_->setText(app_.t("permission_save_failed", {{"error", outcome.error}}));
                set_states();
                return;
            }
            saved(outcome.reply);
        },
        BackgroundRunner::AtClose::Finish);
}

}  // namespace moravel::gui
