/*
 * Builds the page that tells the signed-in user's role and, for the role keys "admin" and
 * "moderate", feeds an account panel. The accounts travel in two steps: the function that
 * module_read() returns reads them, prepares their grid texts and parks both as a ManagedAccounts,
 * and apply_module_data() takes them back and hands them to the panel. The two dialogs are held by
 * QPointer, so a second press brings an open one forward instead of making another. build_page()
 * has to run first, since translate() writes into its labels and loader() looks at whether it made
 * a panel.
 */
#include "gui/admin/role_page_module.h"

#include "core/text.h"
#include "data/admin/account_source.h"
#include "data/hr/employee_store.h"
#include "gui/admin/account_panel.h"
#include "gui/admin/folder_explorer_dialog.h"
#include "gui/admin/shared_lists_dialog.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/qt_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {
// What one read leaves for apply_module_data(). An empty error means the other fields hold; after
// a failure only the error is looked at.
struct ManagedAccounts {
    std::vector<Record> accounts;
    ListIndex texts;  // the grid's texts, read on the worker in the language of the load
    std::string language;
    std::string error;
};
}  // namespace

RolePageModule::RolePageModule(MoravelApp& app, std::string role_key) : app_(app), role_key_(std::move(role_key)) {}

void RolePageModule::build_page(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(8);
    title_ = new QLabel(content);
    title_->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: bold;"));
    subtitle_ = new QLabel(content);
    subtitle_->setWordWrap(true);
    subtitle_->setStyleSheet(QStringLiteral("color: #5b6472;"));
    summary_caption_ = new QLabel(content);
    summary_caption_->setStyleSheet(QStringLiteral("font-weight: bold;"));
    summary_ = new QLabel(content);
    summary_->setWordWrap(true);
    for (QWidget* widget : {static_cast<QWidget*>(title_), static_cast<QWidget*>(subtitle_),
                            static_cast<QWidget*>(summary_caption_), static_cast<QWidget*>(summary_)})
        layout->addWidget(widget);
    // Any other role key leaves panel_ null, and that null is what makes loader() ask for no load
    // on such a page.
    if (role_key_ == "admin" || role_key_ == "moderate") {
        panel_ = new AccountPanel(app_, role_key_, content);
        layout->addWidget(panel_, 1);
        if (role_key_ == "admin") {
            explorer_title_ = new QLabel(content);
            explorer_title_->setStyleSheet(QStringLiteral("font-weight: bold;"));
            explorer_subtitle_ = new QLabel(content);
            explorer_subtitle_->setWordWrap(true);
            explorer_subtitle_->setStyleSheet(QStringLiteral("color: #5b6472;"));
            explorer_button_ = new QPushButton(content);
            explorer_button_->setObjectName(QStringLiteral("admin_folder_explorer_open_button"));
            connect(explorer_button_, &QPushButton::clicked, this, [this] { open_admin_folder_explorer_dialog(); });
            auto* explorer_line = new QHBoxLayout;
            explorer_line->addWidget(explorer_button_);
            explorer_line->addStretch(1);
            layout->addWidget(explorer_title_);
            layout->addWidget(explorer_subtitle_);
            layout->addLayout(explorer_line);
        }
    } else {
        layout->addStretch(1);
    }
}

void RolePageModule::translate() {
    title_->setText(app_.t("module_" + role_key_ + "_title"));
    subtitle_->setText(app_.t("module_" + role_key_ + "_subtitle"));
    summary_caption_->setText(app_.t("role_access_summary"));
    if (panel_) panel_->translate();
    if (shared_lists_dialog_) shared_lists_dialog_->translate();
    // The title stands for all three explorer widgets, which build_page() makes together and for
    // the admin key alone.
    if (explorer_title_) {
        explorer_title_->setText(app_.t("admin_folder_explorer_title"));
        explorer_subtitle_->setText(app_.t("admin_folder_explorer_subtitle"));
        explorer_button_->setText(app_.t("admin_folder_explorer_open_button"));
    }
    if (folder_explorer_) folder_explorer_->translate();
    refresh_summary();
}

void RolePageModule::refresh_summary() {
    const Record& user = app_.current_user();
    // The name falls back from the display name to the email to a dash. Each is trimmed first, so
    // a display name of blanks counts as missing and the email shows.
    std::string name = trim(record_text(user, "display_name"));
    if (name.empty()) name = trim(record_text(user, "email"));
    if (name.empty()) name = "-";
    QString role = app_.t("role_" + normalize_role(record_text(user, "role")));
    summary_->setText(app_.t("current_user") + QStringLiteral(": ") + qs(name) + QLatin1Char('\n') +
                      app_.t("current_role") + QStringLiteral(": ") + role + QLatin1Char('\n') +
                      app_.t("role_summary_" + role_key_));
}

void RolePageModule::open_shared_lists_dialog() {
    // Without the permission the press does nothing and says nothing.
    if (!app_.permissions().is_action_allowed("action.hr.manage_shared_lists")) return;
    if (shared_lists_dialog_) {
        shared_lists_dialog_->showNormal();
        shared_lists_dialog_->raise();
        shared_lists_dialog_->activateWindow();
        return;
    }
    auto& employees = app_.records<data::hr::EmployeeStore>();
    if (employees.loaded()) return show_shared_lists_dialog(employees.snapshot());
    // The employees are read once; a second press meanwhile waits for the same load.
    if (employees_asked_) return;
    employees_asked_ = true;
    // The read may outlast this page, so the callback holds a QPointer and gives up when the page
    // is gone. The flag is set before the call, so even a callback that ran at once would leave it
    // false.
    employees.read([self = QPointer<RolePageModule>(this)](const data::Snapshot& rows) {
        if (!self) return;
        self->employees_asked_ = false;
        // A failed read opens the dialog all the same, without employees to offer.
        if (!self->shared_lists_dialog_) self->show_shared_lists_dialog(rows);
    });
}

namespace {
// Copies the records out of the snapshot, because the dialog is given a plain vector. The snapshot
// pointer must not be null; one with no rows gives an empty vector.
std::vector<Record> shared_list_employee_rows(const data::Snapshot& rows) {
    std::vector<Record> records;
    records.reserve(rows->rows.size());
    for (const auto& row : rows->rows) records.push_back(*row);
    return records;
}
}  // namespace

void RolePageModule::show_shared_lists_dialog(const data::Snapshot& employees) {
    // The dialog follows the employee store itself.
    shared_lists_dialog_ = new SharedListsDialog(app_, shared_list_employee_rows(employees), app_.main_window());
    shared_lists_dialog_->show();
}

std::optional<LoaderTraits> RolePageModule::loader() const {
    if (!panel_) return std::nullopt;
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    // Accounts are read from the server every time, never from the cache.
    traits.unforced_read = UnforcedRead::Nothing;
    traits.forced = ForcedWhileRunning::Replace;
    traits.applier_writes_cache = true;
    return traits;
}

ModuleRead RolePageModule::module_read() const {
    // The catalog is copied and the grid's wants are taken here, before the read runs, so a change
    // of language meanwhile can't mix two languages in one set of texts. The result names the
    // language it was made in.
    auto catalog = std::make_shared<const TextCatalog>(app_.texts());
    ListIndexWants wants = panel_ ? panel_->page()->wants() : ListIndexWants{};
    return [catalog, wants](const LoadInput& input) -> Record {
        ManagedAccounts result;
        try {
            auto accounts = std::make_shared<std::vector<Record>>(data::admin::read_managed_accounts(input.data));
            {
                // The inner block ends `made`, whose reader shares the accounts, before the vector
                // is moved out below. Its finished texts pass to result.texts, which is sized for
                // the same number of rows.
                ListIndex made(domain::account_list_index_reader(catalog, accounts));
                made.reset(accounts->size());
                made.make(wants);
                result.texts.reset(accounts->size());
                result.texts.take_texts(std::move(made));
            }
            result.accounts = std::move(*accounts);
            result.language = catalog->current_language();
        } catch (const std::exception& error) {
            // The exception becomes text in the result, so a failed read reaches the panel by the
            // same way as a good one.
            result.error = error.what();
        }
        return input.park(std::move(result));
    };
}

void RolePageModule::apply_module_data(const Record& payload) {
    auto result = app_.load_results().take<ManagedAccounts>(payload);
    if (!result || !panel_) return;
    if (!result->error.empty()) return panel_->show_read_failure(result->error);
    panel_->set_accounts(std::move(result->accounts), std::move(result->texts), result->language);
}

SharedListsDialog* RolePageModule::shared_lists_dialog() const { return shared_lists_dialog_.data(); }

void RolePageModule::open_admin_folder_explorer_dialog() {
    // A refusal is told here both in the window's status and in a message box, since the press
    // would otherwise seem to do nothing.
    if (!can_use_admin_folder_explorer(app_)) {
        const QString text = app_.t("admin_folder_explorer_status_unavailable");
        app_.set_status(text);
        QMessageBox::information(app_.main_window(), app_.t("admin_folder_explorer_dialog_title"), text);
        return;
    }
    if (folder_explorer_) {
        folder_explorer_->showNormal();
        folder_explorer_->raise();
        folder_explorer_->activateWindow();
        return;
    }
    folder_explorer_ = new FolderExplorerDialog(app_, app_.main_window());
    folder_explorer_->show();
}

FolderExplorerDialog* RolePageModule::folder_explorer_dialog() const { return folder_explorer_.data(); }

}  // namespace moravel::gui
