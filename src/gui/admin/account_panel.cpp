#include "gui/admin/account_panel.h"

#include "core/identity.h"
#include "core/text.h"
#include "domain/admin/account_source.h"
#include "gui/admin/account_dialogs.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/qt_text.h"
#include "net/server_api.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {

const char* column_field(int column) {
    switch (column) {
    case RoleColumn: return "role";
    case ApprovalColumn: return "approval_status";
    case ActiveColumn: return "is_active";
    default: return "";
    }
}

const char* const COLUMN_TEXT_KEYS[AccountColumns] = {"account_select",      "account_column_email",
                                                      "account_column_display_name", "account_column_role",
                                                      "account_column_approval",    "account_column_active"};

}  // namespace

// ---------------------------------------------------------------- model

AccountTableModel::AccountTableModel(MoravelApp& app, std::string manager_key, QObject* parent)
    : QAbstractTableModel(parent), app_(app), manager_key_(std::move(manager_key)) {}

int AccountTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int AccountTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : AccountColumns; }

const Record* AccountTableModel::account_at(int row) const {
    if (row < 0 || row >= static_cast<int>(shown_.size())) return nullptr;
    return &accounts_[shown_[static_cast<std::size_t>(row)]];
}

bool AccountTableModel::own_row(const Record& account) const {
    return domain::account_email(account) == normalize_email(record_text(app_.current_user(), "email"));
}

QVariant AccountTableModel::data(const QModelIndex& index, int role) const {
    const Record* account = account_at(index.row());
    if (!account) return {};
    const TextCatalog& texts = app_.texts();
    if (index.column() == TickColumn) {
        if (role == Qt::CheckStateRole)
            return ticked_.contains(domain::account_email(*account)) ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole) return {};
    switch (index.column()) {
    case EmailColumn: return qs(domain::account_email(*account));
    case NameColumn: return qs(record_text(*account, "display_name"));
    case RoleColumn: return qs(domain::permission_role_label(texts, domain::account_role(*account)));
    case ApprovalColumn: return qs(domain::approval_status_label(texts, domain::account_approval(*account)));
    case ActiveColumn: return qs(domain::account_active_label(texts, domain::account_is_active(*account)));
    default: return {};
    }
}

QVariant AccountTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= AccountColumns) return {};
    return app_.t(COLUMN_TEXT_KEYS[section]);
}

Qt::ItemFlags AccountTableModel::flags(const QModelIndex& index) const {
    const Record* account = account_at(index.row());
    if (!account) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == TickColumn) return flags | Qt::ItemIsUserCheckable;
    bool chooser = index.column() == RoleColumn || index.column() == ApprovalColumn || index.column() == ActiveColumn;
    // The own row is shown as stored; moderators choose no role.
    if (!chooser || own_row(*account)) return flags;
    if (index.column() == RoleColumn && manager_key_ != "admin") return flags;
    return flags | Qt::ItemIsEditable;
}

QStringList AccountTableModel::choices(const QModelIndex& index) const {
    const TextCatalog& texts = app_.texts();
    QStringList out;
    if (index.column() == RoleColumn) {
        for (auto role : domain::ACCOUNT_ROLES)
            if (manager_key_ == "admin" || role == "user") out << qs(domain::permission_role_label(texts, role));
    } else if (index.column() == ApprovalColumn) {
        for (auto status : domain::APPROVAL_STATUSES) out << qs(domain::approval_status_label(texts, status));
    } else if (index.column() == ActiveColumn) {
        out << qs(domain::account_active_label(texts, true)) << qs(domain::account_active_label(texts, false));
    }
    return out;
}

bool AccountTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const Record* account = account_at(index.row());
    if (!account) return false;
    std::string email = domain::account_email(*account);
    if (index.column() == TickColumn && role == Qt::CheckStateRole) {
        if (value.toInt() == Qt::Checked) ticked_.insert(email);
        else ticked_.erase(email);
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    const TextCatalog& texts = app_.texts();
    std::string label = value.toString().toStdString();
    domain::AccountState current = domain::account_state(*account);
    Json base, chosen;
    switch (index.column()) {
    case RoleColumn:
        base = current.role;
        chosen = domain::permission_role_from_label(texts, label);
        break;
    case ApprovalColumn:
        base = current.approval;
        chosen = domain::approval_status_from_label(texts, label);
        break;
    case ActiveColumn:
        base = current.active;
        chosen = domain::account_active_from_label(texts, label);
        break;
    default: return false;
    }
    if (base == chosen) return false;
    if (on_row_change) on_row_change(email, column_field(index.column()), base, chosen);
    return true;
}

void AccountTableModel::set_accounts(std::vector<Record> accounts) {
    domain::AccountIndex index(app_.texts(), accounts);
    set_accounts(std::move(accounts), std::move(index));
}

void AccountTableModel::set_accounts(std::vector<Record> accounts, domain::AccountIndex index) {
    beginResetModel();
    accounts_ = std::move(accounts);
    // Ticks stay on the accounts that are still listed.
    std::set<std::string> listed;
    for (const Record& account : accounts_) listed.insert(domain::account_email(account));
    std::erase_if(ticked_, [&](const std::string& email) { return !listed.contains(email); });
    index_ = std::move(index);
    ++index_generation_;
    relabel_pending_ = false;
    rebuild(false);
    endResetModel();
}

void AccountTableModel::set_view(std::vector<ListFilter> filters, std::string sort_key, std::string sort_order) {
    beginResetModel();
    filters_ = std::move(filters);
    sort_key_ = std::move(sort_key);
    sort_order_ = std::move(sort_order);
    rebuild(false);
    endResetModel();
}

void AccountTableModel::replace_account(const Record& account) {
    std::string email = domain::account_email(account);
    for (std::size_t i = 0; i < accounts_.size(); ++i) {
        if (domain::account_email(accounts_[i]) != email) continue;
        // A manager sees the row while it is theirs to manage.
        beginResetModel();
        if (domain::manages_account(manager_key_, account)) accounts_[i] = account;
        else accounts_.erase(accounts_.begin() + static_cast<std::ptrdiff_t>(i));
        rebuild(true);
        endResetModel();
        return;
    }
}

void AccountTableModel::rebuild(bool reindex) {
    if (reindex) {
        index_ = domain::AccountIndex(app_.texts(), accounts_);
        ++index_generation_;
        relabel_pending_ = false;
    }
    shown_ = index_.rows(accounts_, filters_, sort_key_, sort_order_);
}

std::vector<std::string> AccountTableModel::ticked_emails() const {
    std::vector<std::string> out;
    for (std::size_t position : shown_) {
        std::string email = domain::account_email(accounts_[position]);
        if (!email.empty() && ticked_.contains(email)) out.push_back(email);
    }
    return out;
}

void AccountTableModel::relabel() {
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
    const std::uint64_t generation = ++index_generation_;
    relabel_pending_ = true;
    app_.runner().run(
        this, [texts = app_.texts(), accounts = accounts_] { return domain::AccountIndex(texts, accounts); },
        [this, generation](domain::AccountIndex index) {
            // Accounts that arrived meanwhile came with their own index.
            if (generation != index_generation_) return;
            beginResetModel();
            index_ = std::move(index);
            relabel_pending_ = false;
            rebuild(false);
            endResetModel();
        });
}

// ---------------------------------------------------------------- chooser delegate

AccountChooserDelegate::AccountChooserDelegate(AccountTableModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

QWidget* AccountChooserDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    auto* chooser = new QComboBox(parent);
    chooser->addItems(model_.choices(index));
    // A choice saves at once.
    QObject::connect(chooser, qOverload<int>(&QComboBox::activated), chooser, [this, chooser] {
        auto* self = const_cast<AccountChooserDelegate*>(this);
        emit self->commitData(chooser);
        emit self->closeEditor(chooser);
    });
    return chooser;
}

void AccountChooserDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* chooser = static_cast<QComboBox*>(editor);
    chooser->setCurrentText(index.data(Qt::EditRole).toString());
}

void AccountChooserDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

// ---------------------------------------------------------------- panel

AccountPanel::AccountPanel(MoravelApp& app, std::string manager_key, QWidget* parent)
    : QWidget(parent), app_(app), manager_key_(std::move(manager_key)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    new_button_ = new QPushButton(this);
    edit_button_ = new QPushButton(this);
    reset_button_ = new QPushButton(this);
    delete_button_ = new QPushButton(this);
    for (QPushButton* button : {new_button_, edit_button_, reset_button_, delete_button_}) toolbar->addWidget(button);
    toolbar->addStretch(1);
    layout->addLayout(toolbar);

    auto* filters = new QHBoxLayout;
    filters->setSpacing(6);
    field_label_ = new QLabel(this);
    field_ = new QComboBox(this);
    field_->setMinimumContentsLength(14);
    value_label_ = new QLabel(this);
    search_ = new QLineEdit(this);
    search_->setMinimumWidth(120);
    from_label_ = new QLabel(this);
    from_ = new QLineEdit(this);
    from_->setMinimumWidth(90);
    from_->setMaximumWidth(110);
    to_label_ = new QLabel(this);
    to_ = new QLineEdit(this);
    to_->setMinimumWidth(90);
    to_->setMaximumWidth(110);
    sort_label_ = new QLabel(this);
    sort_key_ = new QComboBox(this);
    order_label_ = new QLabel(this);
    sort_order_ = new QComboBox(this);
    clear_button_ = new QPushButton(this);
    for (QWidget* widget : std::initializer_list<QWidget*>{field_label_, field_, value_label_, search_, from_label_, from_,
                                                           to_label_, to_, clear_button_})
        filters->addWidget(widget);
    // The sort sits on the toolbar's line, so that the filter line fits 1240 pixels in every language.
    for (QWidget* widget : std::initializer_list<QWidget*>{sort_label_, sort_key_, order_label_, sort_order_})
        toolbar->addWidget(widget);
    filters->setStretchFactor(search_, 1);
    layout->addLayout(filters);

    model_ = new AccountTableModel(app_, manager_key_, this);
    table_ = new QTableView(this);
    table_->setModel(model_);
    table_->setItemDelegate(new AccountChooserDelegate(*model_, table_));
    table_->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked |
                            QAbstractItemView::EditKeyPressed);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const int widths[AccountColumns] = {54, 230, 170, 130, 120, 96};
    for (int column = 0; column < AccountColumns; ++column) table_->setColumnWidth(column, widths[column]);
    table_->horizontalHeader()->setSectionResizeMode(EmailColumn, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    table_->horizontalHeader()->setMinimumSectionSize(54);
    layout->addWidget(table_, 1);

    status_ = new QLabel(this);
    status_->setWordWrap(true);
    layout->addWidget(status_);

    model_->on_row_change = [this](const std::string& email, const std::string& field, const Json& base,
                                   const Json& value) { save_row_change(email, field, base, value); };
    connect(new_button_, &QPushButton::clicked, this, &AccountPanel::open_new_account_dialog);
    connect(edit_button_, &QPushButton::clicked, this, &AccountPanel::edit_selected_account);
    connect(reset_button_, &QPushButton::clicked, this, &AccountPanel::reset_selected_passwords);
    connect(delete_button_, &QPushButton::clicked, this, &AccountPanel::delete_selected_accounts);
    connect(field_, qOverload<int>(&QComboBox::activated), this, [this] { on_field_changed(); });
    for (QLineEdit* entry : {search_, from_, to_}) connect(entry, &QLineEdit::returnPressed, this, [this] { commit_filters(); });
    connect(sort_key_, qOverload<int>(&QComboBox::activated), this, [this] { apply_sort(); });
    connect(sort_order_, qOverload<int>(&QComboBox::activated), this, [this] { apply_sort(); });
    connect(clear_button_, &QPushButton::clicked, this, [this] { clear_filters(); });
    on_field_changed();
}

AccountPanel::~AccountPanel() = default;

void AccountPanel::translate() {
    new_button_->setText(app_.t("new_button"));
    edit_button_->setText(app_.t("account_edit"));
    reset_button_->setText(app_.t("account_reset_password"));
    delete_button_->setText(app_.t("account_delete_selected"));
    field_label_->setText(app_.t("samples_filter_field_label"));
    value_label_->setText(app_.t("samples_filter_value_label"));
    from_label_->setText(app_.t("date_from_label"));
    to_label_->setText(app_.t("date_to_label"));
    sort_label_->setText(app_.t("sort_by_label"));
    order_label_->setText(app_.t("sort_order_label"));
    clear_button_->setText(app_.t("po_clear_filters"));
    // The choosers keep their chosen keys.
    auto fill = [this](QComboBox* chooser, const ListOptions& options, const std::string& fallback) {
        std::string key = chooser->count() ? chooser->currentData().toString().toStdString() : fallback;
        chooser->clear();
        for (const auto& option : options) chooser->addItem(app_.t(option.text_key), qs(std::string(option.key)));
        chooser->setCurrentIndex(std::max(0, chooser->findData(qs(key))));
    };
    fill(field_, domain::ACCOUNT_FILTER_FIELD_OPTIONS(), std::string(ALL_FIELDS_KEY));
    fill(sort_key_, domain::ACCOUNT_SORT_KEY_OPTIONS(), "role");
    fill(sort_order_, domain::SORT_ORDER_OPTIONS(), "desc");
    model_->relabel();
    for (const auto& dialog : new_dialogs_)
        if (dialog) dialog->translate();
    for (const auto& editor : editors_)
        if (editor) editor->translate();
}

std::string AccountPanel::field_key() const { return field_->currentData().toString().toStdString(); }

void AccountPanel::on_field_changed() {
    FilterInputState state = filter_input_state(field_key(), domain::ACCOUNT_DATE_FILTER_FIELDS());
    search_->setEnabled(state.query_enabled);
    from_->setEnabled(state.dates_enabled);
    to_->setEnabled(state.dates_enabled);
    // The entries the field does not use are emptied at once; the grid waits for Enter.
    if (!state.query_enabled) search_->clear();
    if (!state.dates_enabled) {
        from_->clear();
        to_->clear();
    }
}

void AccountPanel::commit_filters() { apply_sort(); }

void AccountPanel::apply_sort() {
    std::string field = field_key().empty() ? std::string(ALL_FIELDS_KEY) : field_key();
    model_->set_view({{field, search_->text().toStdString(), from_->text().toStdString(), to_->text().toStdString()}},
                     sort_key_->currentData().toString().toStdString(),
                     sort_order_->currentData().toString().toStdString());
}

void AccountPanel::clear_filters() {
    field_->setCurrentIndex(0);
    search_->clear();
    from_->clear();
    to_->clear();
    sort_key_->setCurrentIndex(std::max(0, sort_key_->findData(QStringLiteral("role"))));
    sort_order_->setCurrentIndex(std::max(0, sort_order_->findData(QStringLiteral("desc"))));
    on_field_changed();
    apply_sort();
}

void AccountPanel::refresh() { app_.load_module_data(manager_key_, LoadRequest{true, true, Record::object()}); }

void AccountPanel::set_accounts(std::vector<Record> accounts) {
    model_->set_accounts(std::move(accounts));
    apply_sort();
}

void AccountPanel::set_accounts(std::vector<Record> accounts, domain::AccountIndex index) {
    model_->set_accounts(std::move(accounts), std::move(index));
    apply_sort();
}

void AccountPanel::show_read_failure(const std::string& error) {
    model_->set_accounts({});
    status_->setText(qs(error));
}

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
            Outcome outcome;
            try {
                outcome.user = domain::save_account_row(*ctx, email, changes);
            } catch (const std::exception& error) {
                outcome.error = error.what();
                outcome.conflicts = net::edit_conflicts_of(error);
                outcome.stored = net::edit_conflict_stored_record(error);
            }
            return outcome;
        },
        [this](Outcome outcome) {
            set_busy(false);
            if (outcome.conflicts) {
                // The row shows what is stored now; the dialog names what changed.
                if (outcome.stored.is_object()) model_->replace_account(outcome.stored);
                EditConflictDialog dialog(*outcome.conflicts, this);
                if (dialog.exec() == QDialog::Accepted) refresh();
                return;
            }
            if (!outcome.error.empty()) {
                status_->setText(qs(outcome.error));
                model_->relabel();
                return;
            }
            model_->replace_account(outcome.user);
            status_->setText(app_.t("account_saved"));
            app_.set_status(app_.t("account_saved"));
            // An approval changes the count of accounts waiting for it.
            app_.refresh_notifications();
            emit accounts_changed();
        },
        BackgroundRunner::AtClose::Finish);
}

// ---------------------------------------------------------------- toolbar commands

void AccountPanel::open_new_account_dialog() {
    if (normalize_role(app_.current_user_role()) != manager_key_) return;
    auto* dialog = new NewAccountDialog(app_, manager_key_, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->on_created = [this](const std::string& email, const std::string& password) {
        refresh();
        app_.set_status(app_.t("account_saved"));
        auto* shown = new PasswordsOnceDialog(app_, {{email, password}}, window());
        shown->setAttribute(Qt::WA_DeleteOnClose);
        shown->show();
    };
    new_dialogs_.emplace_back(dialog);
    dialog->translate();
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void AccountPanel::edit_selected_account() {
    std::vector<std::string> ticked = model_->ticked_emails();
    if (ticked.size() != 1) {
        QMessageBox::warning(window(), app_.t("app_title"), app_.t("account_edit_one_required"));
        return;
    }
    auto* editor = new PermissionEditorDialog(app_, manager_key_, ticked.front(), window());
    editor->setAttribute(Qt::WA_DeleteOnClose);
    editor->on_saved = [this] { refresh(); };
    editors_.emplace_back(editor);
    editor->translate();
    editor->show();
    editor->raise();
    editor->activateWindow();
    editor->reload();
}

void AccountPanel::reset_selected_passwords() {
    std::vector<std::string> ticked = model_->ticked_emails();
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
                try {
                    outcome.passwords.emplace_back(email, domain::reset_account_password(*ctx, email));
                } catch (const std::exception& error) {
                    outcome.failures.push_back(email + ": " + error.what());
                }
            }
            return outcome;
        },
        [this](Outcome outcome) {
            set_busy(false);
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
    std::vector<std::string> ticked = model_->ticked_emails();
    if (ticked.empty()) {
        QMessageBox::warning(window(), app_.t("app_title"), app_.t("account_delete_none"));
        return;
    }
    const std::string self = normalize_email(record_text(app_.current_user(), "email"));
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
                domain::delete_accounts(*ctx, ticked);
                return {};
            } catch (const std::exception& error) {
                return error.what();
            }
        },
        [this](std::string error) {
            set_busy(false);
            if (!error.empty()) status_->setText(qs(error));
            refresh();
            app_.refresh_notifications();
            emit accounts_changed();
        },
        BackgroundRunner::AtClose::Finish);
}

}  // namespace moravel::gui
