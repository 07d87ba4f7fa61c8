/*
 * Lets an administrator browse the server's folders in a table and download, upload or delete what
 * is selected there. Each command checks busy_, copies what its job needs into an ExplorerAccess,
 * and hands the runner two functions: a job that talks to the server, and a follow-up that puts
 * the outcome into the widgets. Jobs go through explorer_job, which turns exceptions into an
 * ExplorerOutcome, and transfers report back and learn of a cancel through ExplorerProgress. The
 * dialog works from the last listing: rows_ has the same order as the table's rows, and
 * current_path_ is the target of uploads and reloads. Folder downloads and deletes first fetch the
 * folder's counts and ask before they start.
 */
#include "gui/admin/folder_explorer_dialog.h"

#include "core/display.h"

#include "core/errors.h"
#include "core/identity.h"
#include "core/text.h"
#include "data/context.h"
#include "data/tech_pack_source.h"
#include "domain/admin/folder_explorer.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/window_icon.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/qt_text.h"
#include "net/http_client.h"
#include "net/operations_files.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace moravel::gui {

namespace fs = std::filesystem;

namespace {

// What a job needs to reach the server, taken on the user-interface thread.
struct ExplorerAccess {
    // Comes from snapshot() when the command starts, so the job never has to go through app_ for
    // its data.
    std::shared_ptr<data::DataContext> ctx;
    std::string email;
    // The answer of can_use_admin_folder_explorer() at the moment the command started. It is
    // worked out beforehand because it reads the current user from the app.
    bool usable = false;
    // Already translated, because settings() throws it as the error text and the dialog shows that
    // text unchanged.
    std::string unavailable;

    // The server settings for a call; fails with the explorer's own text when
    // no server may be used.
    Record settings() const {
        // The data source is asked again here, inside the job, in addition to the answer stored in
        // usable. Either one being false ends the job before any request is made.
        if (!usable || !ctx->should_use_server_data_source()) throw AppError(unavailable);
        ctx->ensure_local_server_running();
        return data::get_server_save_settings(*ctx, 30);
    }
};

// What a job gives back: its value, or its failure.
struct ExplorerOutcome {
    // What this holds depends on the job: a listing, a folder's counts, the local path of a
    // downloaded file, or the server's reply to a change.
    Json value;
    // Empty unless the job threw. A cancelled job leaves it empty too, so the follow-up of a
    // transfer has to test cancelled as well before it reports success.
    std::string error;
    bool cancelled = false;
    // Filled by a folder download only; the other jobs leave it at its defaults.
    domain::FolderTreeDownload tree;
};

// Runs fn on a fresh outcome and returns that outcome however fn ends, so a standard exception
// reaches the follow-up as text instead of leaving the job. The handler for a cancelled transfer
// stands first, so that a stop the user asked for is not reported as an error.
template <class Fn>
ExplorerOutcome explorer_job(Fn&& fn) {
    ExplorerOutcome outcome;
    try {
        fn(outcome);
    } catch (const net::TransferCancelled&) {
        outcome.cancelled = true;
    } catch (const std::exception& error) {
        outcome.error = error.what();
    }
    return outcome;
}

// Sends progress to the window at most every 100 ms, and tells the transfer
// to stop once Cancel was pressed.
class ExplorerProgress {
public:
    ExplorerProgress(std::function<void(std::function<void()>)> post, QPointer<QProgressBar> bar,
                     std::shared_ptr<std::atomic<bool>> cancel, const std::atomic<bool>& stopping)
        : post_(std::move(post)), bar_(std::move(bar)), cancel_(std::move(cancel)), stopping_(stopping) {}

    // Called by the transfer with the bytes done and the bytes in total; returning false asks it
    // to stop. Both the dialog's flag and the runner's own stopping flag count, and they are
    // tested before the time limit so that a cancel is seen on every call.
    bool operator()(std::uint64_t done, std::uint64_t total) {
        if (cancel_->load() || stopping_.load()) return false;
        auto now = std::chrono::steady_clock::now();
        // The time limit applies only while done is below total. The closing report therefore gets
        // through even if it comes a few milliseconds after the previous one, and the bar ends
        // full.
        if (done < total && now - last_ < std::chrono::milliseconds(100)) return true;
        last_ = now;
        // The bar counts in thousandths: 50 of 200 bytes gives 50 * 1000 / 200 = 250, a quarter of
        // the bar. A total of zero gives 0 instead of a division by zero, and the cap holds the
        // bar at 1000 if more is reported than was announced.
        const int permille = total ? static_cast<int>(std::min<std::uint64_t>(1000, done * 1000 / total)) : 0;
        const QString text = qs(domain::admin_folder_explorer_format_size(Json(done)) + " / " +
                                domain::admin_folder_explorer_format_size(Json(total)));
        // The bar is touched only inside the posted function, not by the job itself. The guarded
        // pointer is copied along because the dialog may be destroyed before the function runs; it
        // is then null and the report is dropped.
        post_([bar = bar_, permille, text] {
            if (!bar) return;
            bar->setValue(permille);
            bar->setFormat(text);
        });
        return true;
    }

private:
    std::function<void(std::function<void()>)> post_;
    QPointer<QProgressBar> bar_;
    // Shared with the dialog, which drops its own pointer in end_transfer() or on destruction,
    // while the copy held here keeps the flag readable.
    std::shared_ptr<std::atomic<bool>> cancel_;
    // A reference and not a copy of the value, so the flag's owner has to outlive every copy of
    // this object.
    const std::atomic<bool>& stopping_;
    // The time of the last report that was sent on. Transfers get this object through std::ref, so
    // the value carries over from call to call, and from file to file when a whole folder is
    // transferred.
    std::chrono::steady_clock::time_point last_{};
};

// Right-aligns the size column. The base class fills in the option first and the alignment is set
// afterwards, so that whatever the base chose for it is replaced.
class ExplorerSizeCells : public RowTagDelegate {
public:
    using RowTagDelegate::RowTagDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        RowTagDelegate::initStyleOption(option, index);
        option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
    }
};

// The name to show in a question. A name that is blank after trimming falls back to the path, so a
// row with the name "  " and the path "/a/b" is called "/a/b".
std::string explorer_row_name(const Record& row) {
    std::string name = trim(record_text(row, "name"));
    return name.empty() ? trim(record_text(row, "path")) : name;
}

}  // namespace

// Needs both the admin role and a server data source. The dialog asks again at the start of each
// server job, so a change of user or data source counts from the next command on, even in a dialog
// that is already open.
bool can_use_admin_folder_explorer(MoravelApp& app) {
    return normalize_role(record_text(app.current_user(), "role")) == "admin" &&
           app.data().should_use_server_data_source();
}

FolderExplorerDialog::FolderExplorerDialog(MoravelApp& app, QWidget* parent) : QDialog(parent), app_(app) {
    // Closing destroys the dialog rather than hiding it. A job may still be running then, which is
    // why jobs hold copies and guarded pointers instead of the dialog itself.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setSizeGripEnabled(true);
    setMinimumSize(920, 560);
    apply_window_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* header_layout = new QVBoxLayout(header);
    header_layout->setContentsMargins(16, 16, 16, 8);
    header_layout->setSpacing(4);
    title_ = new QLabel(header);
    title_->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: bold;"));
    // Widgets are created without text and entered here with their key; translate() fills them all
    // in. A label or button left out of texts_ would stay empty or keep its old language.
    texts_.emplace_back(title_, "admin_folder_explorer_title");
    subtitle_ = new QLabel(header);
    subtitle_->setWordWrap(true);
    subtitle_->setMaximumWidth(820);
    subtitle_->setStyleSheet(QStringLiteral("color: #5b6472;"));
    texts_.emplace_back(subtitle_, "admin_folder_explorer_subtitle");
    header_layout->addWidget(title_);
    header_layout->addWidget(subtitle_);
    layout->addWidget(header);

    // Makes a button and enters it in texts_. It does not add it to commands_; that is done
    // separately for the buttons that must be off while a job runs.
    auto button = [this](const char* key, QWidget* owner, const char* name) {
        auto* made = new QPushButton(owner);
        made->setObjectName(QString::fromLatin1(name));
        texts_.emplace_back(made, key);
        return made;
    };
    auto* toolbar = new QWidget(this);
    auto* toolbar_layout = new QHBoxLayout(toolbar);
    toolbar_layout->setContentsMargins(16, 0, 16, 8);
    toolbar_layout->setSpacing(8);
    auto* up = button("admin_folder_explorer_up", toolbar, "up_button");
    auto* refresh = button("admin_folder_explorer_refresh", toolbar, "refresh_button");
    auto* open = button("admin_folder_explorer_open", toolbar, "open_button");
    path_ = new QLabel(toolbar);
    path_->setWordWrap(true);
    path_->setMaximumWidth(500);
    path_->setStyleSheet(QStringLiteral("color: #5b6472;"));
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    for (QWidget* widget : {static_cast<QWidget*>(up), static_cast<QWidget*>(refresh), static_cast<QWidget*>(open)}) {
        widget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        toolbar_layout->addWidget(widget);
        commands_.push_back(widget);
    }
    toolbar_layout->addWidget(path_, 1);
    toolbar_layout->addStretch(1);
    layout->addWidget(toolbar);

    DataTableOptions options;
    options.columns = {{QStringLiteral("name"), QString()},
                       {QStringLiteral("type"), QString()},
                       {QStringLiteral("size"), QString()},
                       {QStringLiteral("modified"), QString()}};
    // One row at a time, in line with admin_folder_explorer_selected_row(), which looks only at
    // the first selected row.
    options.selection = QAbstractItemView::SingleSelection;
    table_ = new DataTable(this, options);
    table_->setObjectName(QStringLiteral("admin_folder_explorer"));
    table_->set_column_width(QStringLiteral("name"), 360);
    table_->set_column_width(QStringLiteral("type"), 90);
    table_->set_column_width(QStringLiteral("size"), 100);
    table_->set_column_width(QStringLiteral("modified"), 170);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    configure_striped_treeview(table_);
    // Sizes line up on the right; the cells keep the table's stripes.
    auto* size_cells = new ExplorerSizeCells(table_);
    // A delegate set for one column takes the place of the table's own delegate there, so the
    // stripe styles and the row height have to be copied over. This comes after
    // configure_striped_treeview() so that styles set there are included; a tag without a style is
    // skipped.
    for (const char* tag : {"odd_row", "even_row"})
        if (const TagStyle* style = table_->tag_delegate()->tag_style(QString::fromLatin1(tag)))
            size_cells->tag_configure(QString::fromLatin1(tag), *style);
    size_cells->set_row_height(table_->tag_delegate()->row_height());
    table_->setItemDelegateForColumn(table_->table_model()->column_index(QStringLiteral("size")), size_cells);
    auto* table_box = new QWidget(this);
    auto* table_layout = new QVBoxLayout(table_box);
    table_layout->setContentsMargins(16, 0, 16, 0);
    table_layout->addWidget(table_);
    layout->addWidget(table_box, 1);
    connect(table_, &QAbstractItemView::doubleClicked, this, [this] { admin_folder_explorer_open_selected(); });

    auto* footer = new QWidget(this);
    auto* footer_layout = new QHBoxLayout(footer);
    footer_layout->setContentsMargins(16, 12, 16, 16);
    footer_layout->setSpacing(8);
    status_ = new QLabel(footer);
    status_->setStyleSheet(QStringLiteral("color: #5b6472;"));
    status_->setWordWrap(true);
    status_->setMinimumWidth(200);
    progress_ = new QProgressBar(footer);
    // Matches the thousandths that ExplorerProgress sends; change both together.
    progress_->setRange(0, 1000);
    progress_->setFixedWidth(200);
    progress_->setTextVisible(true);
    progress_->hide();
    cancel_button_ = button("admin_folder_explorer_cancel", footer, "cancel_button");
    cancel_button_->hide();
    auto* upload = button("admin_folder_explorer_upload", footer, "upload_button");
    auto* download = button("admin_folder_explorer_download", footer, "download_button");
    auto* remove = button("admin_folder_explorer_delete", footer, "delete_button");
    auto* close_button = button("admin_folder_explorer_close", footer, "close_button");
    footer_layout->addWidget(status_, 1);
    footer_layout->addWidget(progress_);
    footer_layout->addWidget(cancel_button_);
    for (QWidget* widget : {static_cast<QWidget*>(upload), static_cast<QWidget*>(download),
                            static_cast<QWidget*>(remove)}) {
        footer_layout->addWidget(widget);
        commands_.push_back(widget);
    }
    footer_layout->addWidget(close_button);
    layout->addWidget(footer);
    // The table is disabled along with the command buttons. Cancel and Close are deliberately not
    // in this list, since they have to work while a transfer runs.
    commands_.push_back(table_);

    connect(up, &QPushButton::clicked, this, [this] { admin_folder_explorer_go_up(); });
    connect(refresh, &QPushButton::clicked, this, [this] { admin_folder_explorer_refresh(); });
    connect(open, &QPushButton::clicked, this, [this] { admin_folder_explorer_open_selected(); });
    connect(upload, &QPushButton::clicked, this, [this] { admin_folder_explorer_upload_selected(); });
    connect(download, &QPushButton::clicked, this, [this] { admin_folder_explorer_download_selected(); });
    connect(remove, &QPushButton::clicked, this, [this] { admin_folder_explorer_delete_selected(); });
    connect(cancel_button_, &QPushButton::clicked, this, [this] { cancel_transfer(); });
    connect(close_button, &QPushButton::clicked, this, [this] { close(); });

    // Gives the widgets their first texts. The ready status comes after it, and the first listing
    // is requested last, when all widgets that its follow-up writes to exist.
    translate();
    show_status_key("admin_folder_explorer_status_ready", false);
    app_.center_dialog(this, 920, 560);
    load_admin_folder_contents("");
}

// cancel_ is null when no transfer is under way. The job holds its own share of the flag, so it
// can still read the value after the dialog is gone.
FolderExplorerDialog::~FolderExplorerDialog() {
    // A transfer still running stops at its next step; what it wrote stays.
    if (cancel_) cancel_->store(true);
}

// Can be called again at any time to switch the language. The status line is translated anew only
// when it came from a plain key; a line composed with names or counts, or an error text, stays as
// it was written.
void FolderExplorerDialog::translate() {
    setWindowTitle(app_.t("admin_folder_explorer_dialog_title"));
    for (const auto& [widget, key] : texts_) {
        if (auto* label = qobject_cast<QLabel*>(widget)) label->setText(app_.t(key));
        else if (auto* push = qobject_cast<QPushButton*>(widget)) push->setText(app_.t(key));
    }
    if (!status_key_.empty()) status_->setText(app_.t(status_key_));
    table_->set_heading(QStringLiteral("name"), app_.t("admin_folder_explorer_name"));
    table_->set_heading(QStringLiteral("type"), app_.t("admin_folder_explorer_type"));
    table_->set_heading(QStringLiteral("size"), app_.t("admin_folder_explorer_size"));
    table_->set_heading(QStringLiteral("modified"), app_.t("admin_folder_explorer_modified"));
    // The type column follows the language.
    auto* model = table_->table_model();
    // Row i of the model belongs to rows_[i], and both sizes are checked so that neither is read
    // past its end. The stored kind decides the text, not the text now in the cell.
    for (int i = 0; i < model->size() && i < static_cast<int>(rows_.size()); ++i)
        model->set_value(i, QStringLiteral("type"),
                         app_.t(record_text(rows_[static_cast<std::size_t>(i)], "kind") == "folder"
                                    ? "admin_folder_explorer_type_folder"
                                    : "admin_folder_explorer_type_file"));
}

// Forgets the key, because this text cannot be rebuilt from one. Without that, the next
// translate() would overwrite the message with an older status.
void FolderExplorerDialog::show_status(const QString& text, bool in_status_bar) {
    status_key_.clear();
    status_->setText(text);
    if (in_status_bar) app_.set_status(text);
}

void FolderExplorerDialog::show_status_key(const char* key, bool in_status_bar) {
    show_status(app_.t(key), in_status_bar);
    // Set after show_status(), which clears it; in the other order the key would be lost and the
    // line would not follow a change of language.
    status_key_ = key;
}

// A flag and not a count: a single false enables everything again. That works because the commands
// return at once while busy_ is set, so one job at a time holds it.
void FolderExplorerDialog::set_busy(bool busy) {
    busy_ = busy;
    for (QWidget* widget : commands_) widget->setEnabled(!busy);
}

bool FolderExplorerDialog::ask(const QString& title, const QString& text) {
    // A handler placed in choices answers instead of the message box. The file and folder pickers
    // below follow the same pattern.
    if (choices.confirm) return choices.confirm(title, text);
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void FolderExplorerDialog::show_failure(const std::string& error, bool cancelled) {
    if (cancelled) return show_status_key("admin_folder_explorer_status_cancelled");
    show_status(qs(error));
}

void FolderExplorerDialog::start_transfer(const QString& text) {
    // Each transfer gets a new flag, so a cancel of the previous one cannot stop this one. Call
    // this before building an ExplorerProgress, which copies the pointer.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    set_busy(true);
    progress_->setValue(0);
    progress_->setFormat(QString());
    progress_->show();
    cancel_button_->show();
    // cancel_transfer() disabled the button if the last transfer was cancelled, so it has to be
    // enabled again here.
    cancel_button_->setEnabled(true);
    show_status(text);
}

// Undoes start_transfer() and comes first in the follow-up of every transfer, so the commands
// return after a failure or cancel too. It has to precede a reload, which sets the busy state
// again for itself.
void FolderExplorerDialog::end_transfer() {
    cancel_.reset();
    progress_->hide();
    cancel_button_->hide();
    set_busy(false);
}

void FolderExplorerDialog::cancel_transfer() {
    if (!cancel_) return;
    // This only raises the flag. The transfer notices it at its next progress report, and the bar
    // and the busy state stay until the job's follow-up calls end_transfer(). The button goes off
    // at once, as a second press would add nothing.
    cancel_->store(true);
    cancel_button_->setEnabled(false);
}

// ---- listing

void FolderExplorerDialog::load_admin_folder_contents(const std::string& path) {
    if (!table_) return;
    set_busy(true);
    // The dialog's own line: the main window's would keep it once the listing shows.
    show_status_key("admin_folder_explorer_status_loading", false);
    ExplorerAccess access{app_.data().snapshot(), trim(record_text(app_.current_user(), "email")),
                          can_use_admin_folder_explorer(app_),
                          app_.t("admin_folder_explorer_status_unavailable").toStdString()};
    // The job captures copies and never the dialog, which may be closed in the meantime. The
    // second function is the one that works on the widgets.
    app_.runner().run(
        this,
        [access, path] {
            return explorer_job([&](ExplorerOutcome& out) {
                out.value = net::fetch_folder_contents(access.settings(), access.email, path);
            });
        },
        [this](ExplorerOutcome outcome) {
            set_busy(false);
            // After a failure the previous rows_ and current_path_ stay in place, so the table
            // still shows the last listing that arrived and Refresh asks for the same folder
            // again.
            if (!outcome.error.empty()) return show_status(qs(outcome.error));
            show_listing(outcome.value);
        });
}

void FolderExplorerDialog::show_listing(const Json& listing) {
    // The path is taken from the answer and not from what was asked for, so current_path_ changes
    // only together with the rows that belong to it.
    current_path_ = json_text(listing.value("path", Json()));
    root_ = trim(json_text(listing.value("root", Json())));
    rows_.clear();
    std::vector<DataTableRow> table_rows;
    // Appends one entry to both lists. rows_.size() is read before the push and so gives the
    // entry's position: with two folders and one file the rows get the ids "0", "1" and "2". An
    // entry that is not an object is skipped before either list grows, which keeps the positions
    // equal.
    auto add = [&](const Json& entry, const char* kind) {
        if (!entry.is_object()) return;
        Record row = entry;
        // Added to the dialog's own copy of the entry. Open, download, delete and translate()
        // decide by it whether a row is a folder or a file.
        row["kind"] = kind;
        const bool folder = std::string(kind) == "folder";
        DataTableRow shown;
        shown.iid = QString::number(static_cast<int>(rows_.size()));
        shown.values = {qs(json_text(row.value("name", Json()))),
                        app_.t(folder ? "admin_folder_explorer_type_folder" : "admin_folder_explorer_type_file"),
                        folder ? QStringLiteral("-") : qs(domain::admin_folder_explorer_format_size(row.value("size", Json()))),
                        qs(format_display_datetime_text(row.value("modified", Json())))};
        shown.tags = {stripe_tag(static_cast<int>(rows_.size()))};
        table_rows.push_back(std::move(shown));
        rows_.push_back(std::move(row));
    };
    // Folders are added before files; within each group the order of the answer is kept.
    for (const auto& entry : listing.value("folders", Json::array())) add(entry, "folder");
    for (const auto& entry : listing.value("files", Json::array())) add(entry, "file");
    table_->table_model()->set_rows(std::move(table_rows));
    path_->setText(qs(current_path_));
    // The number of entries the answer left out; a missing or non-integer value counts as none.
    // With 500 rows listed and 20 left out, the status gets shown = 500 and more = 20 instead of
    // the ready text.
    const auto more = listing.value("more", Json(0));
    if (more.is_number_integer() && more.get<std::int64_t>() > 0) {
        show_status(app_.t("admin_folder_explorer_status_more",
                           {{"shown", static_cast<std::int64_t>(rows_.size())}, {"more", more.get<std::int64_t>()}}),
                    false);
    } else {
        show_status_key("admin_folder_explorer_status_ready", false);
    }
}

// Returns a copy, so the caller can keep it after a new listing replaces rows_. Nothing is
// returned without a selection or when the position does not lie within rows_.
std::optional<Record> FolderExplorerDialog::admin_folder_explorer_selected_row() const {
    auto selected = table_->selected_rows();
    if (selected.empty()) return std::nullopt;
    const int position = selected.front();
    if (position < 0 || position >= static_cast<int>(rows_.size())) return std::nullopt;
    return rows_[static_cast<std::size_t>(position)];
}

// Ignores case for ASCII letters and blanks at either end, so "Report.PDF " conflicts with
// "report.pdf". Only the rows of the current listing are compared; for a name not among them the
// uploads send overwrite as false.
bool FolderExplorerDialog::admin_folder_explorer_name_conflicts(const std::string& name) const {
    const std::string wanted = to_lower_ascii(trim(name));
    for (const auto& row : rows_)
        if (to_lower_ascii(trim(record_text(row, "name"))) == wanted) return true;
    return false;
}

// Selects the first row with exactly this name; unlike the conflict test, case and blanks count
// here. If no row matches, the selection is left alone.
void FolderExplorerDialog::select_name(const std::string& name) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (record_text(rows_[i], "name") != name) continue;
        QModelIndex index = table_->model()->index(static_cast<int>(i), 0);
        table_->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        table_->setCurrentIndex(index);
        return;
    }
}

void FolderExplorerDialog::admin_folder_explorer_go_up() {
    // The buttons are disabled while busy, but the commands test the flag as well, so a call that
    // does not come from a button cannot start a second job either.
    if (busy_) return;
    load_admin_folder_contents(domain::admin_folder_explorer_up_target(current_path_, root_));
}

void FolderExplorerDialog::admin_folder_explorer_refresh() {
    if (busy_) return;
    load_admin_folder_contents(current_path_);
}

void FolderExplorerDialog::admin_folder_explorer_open_selected() {
    if (busy_) return;
    auto row = admin_folder_explorer_selected_row();
    if (!row) return show_status_key("admin_folder_explorer_status_need_selection", false);
    if (record_text(*row, "kind") == "folder") return load_admin_folder_contents(record_text(*row, "path"));
    download_file(*row);
}

// ---- download

void FolderExplorerDialog::admin_folder_explorer_download_selected() {
    if (busy_) return;
    auto row = admin_folder_explorer_selected_row();
    if (!row) return show_status_key("admin_folder_explorer_status_need_selection", false);
    if (record_text(*row, "kind") == "folder") return download_folder(*row);
    download_file(*row);
}

void FolderExplorerDialog::download_file(const Record& row) {
    std::string name = trim(record_text(row, "name"));
    // The server's name goes through safe_local_file_name() before it is proposed as a local one;
    // a blank name becomes "download.bin".
    const QString proposed = qs(name.empty() ? std::string("download.bin") : domain::safe_local_file_name(name));
    const QString chosen =
        choices.save_file ? choices.save_file(proposed)
                          : QFileDialog::getSaveFileName(this, app_.t("admin_folder_explorer_download"),
                                                         QDir::home().filePath(proposed));
    // An empty path means the choice was called off. This comes before start_transfer(), so there
    // is no busy state to undo.
    if (chosen.isEmpty()) return;
    start_transfer(app_.t("admin_folder_explorer_status_downloading", {{"name", name}}));
    ExplorerAccess access{app_.data().snapshot(), trim(record_text(app_.current_user(), "email")),
                          can_use_admin_folder_explorer(app_),
                          app_.t("admin_folder_explorer_status_unavailable").toStdString()};
    const fs::path destination = fs::path(chosen.toStdString());
    const std::string remote = record_text(row, "path");
    // Has to follow start_transfer(), which creates the flag that is copied here.
    ExplorerProgress progress(app_.runner().poster(this), progress_, cancel_, app_.runner().stopping());
    app_.runner().run(
        this,
        [access, destination, remote, progress]() mutable {
            return explorer_job([&](ExplorerOutcome& out) {
                // Passed by reference so that the transfer uses this one object and its time of
                // last report instead of a copy. The path that the call returns is kept as the
                // outcome and shown in the final status.
                out.value = net::download_server_file(access.settings(), remote, destination, access.email,
                                                      std::ref(progress))
                                .string();
            });
        },
        [this](ExplorerOutcome outcome) {
            end_transfer();
            if (!outcome.error.empty() || outcome.cancelled) return show_failure(outcome.error, outcome.cancelled);
            show_status(app_.t("admin_folder_explorer_status_downloaded", {{"path", outcome.value}}));
        });
}

// Fetches the folder's counts, puts them under the question and runs go only if the user agrees.
// It returns before the answer has come, so go runs later and must own what it uses; both callers
// capture the row by value.
void FolderExplorerDialog::confirm_with_counts(const Record& row, const QString& question, std::function<void()> go) {
    set_busy(true);
    show_status_key("admin_folder_explorer_status_counting", false);
    ExplorerAccess access{app_.data().snapshot(), trim(record_text(app_.current_user(), "email")),
                          can_use_admin_folder_explorer(app_),
                          app_.t("admin_folder_explorer_status_unavailable").toStdString()};
    const std::string remote = record_text(row, "path");
    app_.runner().run(
        this,
        [access, remote] {
            return explorer_job([&](ExplorerOutcome& out) {
                out.value = net::fetch_folder_summary(access.settings(), access.email, remote);
            });
        },
        [this, question, go = std::move(go)](ExplorerOutcome outcome) {
            // Cleared before the questions and before go(), because go starts a job of its own
            // that sets the busy state again.
            set_busy(false);
            if (!outcome.error.empty()) return show_status(qs(outcome.error));
            show_status_key("admin_folder_explorer_status_ready", false);
            const Json& counts = outcome.value;
            const QString size = qs(domain::admin_folder_explorer_format_size(counts.value("bytes", Json(0))));
            const QString text = question + QStringLiteral("\n\n") +
                                 app_.t("admin_folder_explorer_folder_counts", {{"files", counts.value("files", Json(0))},
                                                                               {"folders", counts.value("folders", Json(0))},
                                                                               {"size", size.toStdString()}});
            const QString title = app_.t("admin_folder_explorer_dialog_title");
            if (!ask(title, text)) return;
            // The second question comes only when the counts call for it and the first was
            // answered with yes. A no to either one ends here, with nothing changed.
            if (domain::folder_needs_second_confirmation(counts) &&
                !ask(title, app_.t("admin_folder_explorer_confirm_large",
                                   {{"files", counts.value("files", Json(0))}, {"size", size.toStdString()}})))
                return;
            go();
        });
}

void FolderExplorerDialog::download_folder(const Record& row) {
    std::string name = trim(record_text(row, "name"));
    // The row and its name are captured by value, since the reference passed in may no longer be
    // valid when the user has answered.
    confirm_with_counts(row, app_.t("admin_folder_explorer_download_confirm_folder", {{"name", explorer_row_name(row)}}),
                        [this, row, name] {
        const QString chosen =
            choices.open_folder ? choices.open_folder()
                                : QFileDialog::getExistingDirectory(this, app_.t("admin_folder_explorer_download"),
                                                                    QDir::homePath());
        if (chosen.isEmpty()) return;
        start_transfer(app_.t("admin_folder_explorer_status_downloading_folder", {{"count", 0}}));
        ExplorerAccess access{app_.data().snapshot(), trim(record_text(app_.current_user(), "email")),
                              can_use_admin_folder_explorer(app_),
                              app_.t("admin_folder_explorer_status_unavailable").toStdString()};
        const fs::path destination = fs::path(chosen.toStdString());
        const std::string remote = record_text(row, "path");
        auto post = app_.runner().poster(this);
        ExplorerProgress progress(post, progress_, cancel_, app_.runner().stopping());
        // Translated once, up front, with "%1" in the place of the count, so the job only fills in
        // the number and needs no translation itself: for 12 files "%1" becomes "12".
        const QString counting = app_.t("admin_folder_explorer_status_downloading_folder", {{"count", "%1"}});
        app_.runner().run(
            this,
            [access, destination, remote, progress, post, counting, status = QPointer<QLabel>(status_)]() mutable {
                return explorer_job([&](ExplorerOutcome& out) {
                    // Fetched once and used for every listing and file of the tree, rather than
                    // again for each request.
                    Record settings = access.settings();
                    out.tree = domain::download_admin_folder_tree(
                        remote, destination,
                        [&](const std::string& path) { return net::fetch_folder_contents(settings, access.email, path); },
                        [&](const std::string& path, const fs::path& local) {
                            // Progress is passed on as it comes, so the bar follows the file in
                            // hand, while the status label counts the files.
                            net::download_server_file(settings, path, local, access.email, std::ref(progress));
                        },
                        [&](int count) {
                            // The text is made in the job but set in the posted function, and only
                            // if the label still exists by then.
                            post([status, text = counting.arg(count)] {
                                if (status) status->setText(text);
                            });
                        });
                });
            },
            [this, chosen, name](ExplorerOutcome outcome) {
                end_transfer();
                if (!outcome.error.empty() || outcome.cancelled) return show_failure(outcome.error, outcome.cancelled);
                // The path for the status is put together from the chosen folder and the local
                // form of the name; a blank name is shown as "server-folder".
                const fs::path shown = fs::path(chosen.toStdString()) /
                                       (name.empty() ? std::string("server-folder") : domain::safe_local_file_name(name));
                QString text = app_.t("admin_folder_explorer_status_folder_downloaded",
                                      {{"path", shown.string()}, {"count", outcome.tree.files}});
                // Renamed files and entries that were not listed do not make the download fail;
                // each adds a sentence to the success message.
                if (!outcome.tree.renamed.empty())
                    text += QLatin1Char(' ') + app_.t("admin_folder_explorer_status_renamed",
                                                      {{"count", static_cast<std::int64_t>(outcome.tree.renamed.size())},
                                                       {"names", join(outcome.tree.renamed, ", ")}});
                if (outcome.tree.not_listed > 0)
                    text += QLatin1Char(' ') +
                            app_.t("admin_folder_explorer_status_not_listed", {{"count", outcome.tree.not_listed}});
                show_status(text);
            });
    });
}

// ---- delete

void FolderExplorerDialog::admin_folder_explorer_delete_selected() {
    if (busy_) return;
    auto row = admin_folder_explorer_selected_row();
    if (!row) return show_status_key("admin_folder_explorer_status_need_selection", false);
    const std::string name = explorer_row_name(*row);
    if (record_text(*row, "kind") == "folder") {
        // The row is copied into the function because the local one is gone by the time the counts
        // arrive. A file needs no counts and is asked about directly below.
        return confirm_with_counts(*row, app_.t("admin_folder_explorer_delete_confirm_folder", {{"name", name}}),
                                   [this, row = *row] { delete_row(row); });
    }
    if (!ask(app_.t("admin_folder_explorer_delete"), app_.t("admin_folder_explorer_delete_confirm_file", {{"name", name}})))
        return;
    delete_row(*row);
}

// Deletes without asking, so callers must have the user's consent first. It uses the plain busy
// state and offers no Cancel. Like the uploads, which also change the server, it passes
// AtClose::Finish; the jobs that only read leave the runner's default.
void FolderExplorerDialog::delete_row(const Record& row) {
    set_busy(true);
    ExplorerAccess access{app_.data().snapshot(), trim(record_text(app_.current_user(), "email")),
                          can_use_admin_folder_explorer(app_),
                          app_.t("admin_folder_explorer_status_unavailable").toStdString()};
    const std::string remote = record_text(row, "path");
    app_.runner().run(
        this,
        [access, remote] {
            return explorer_job([&](ExplorerOutcome& out) {
                out.value = net::delete_server_path(access.settings(), access.email, remote);
            });
        },
        [this, remote](ExplorerOutcome outcome) {
            set_busy(false);
            if (!outcome.error.empty()) return show_status(qs(outcome.error));
            show_status(app_.t("admin_folder_explorer_status_deleted", {{"path", remote}}));
            // Loads the same folder again so that the table matches the server. The loading text
            // soon replaces the deleted message in the dialog's own line.
            load_admin_folder_contents(current_path_);
        },
        BackgroundRunner::AtClose::Finish);
}

// ---- upload

void FolderExplorerDialog::admin_folder_explorer_upload_selected() {
    if (busy_) return;
    const QString prompt = app_.t("admin_folder_explorer_upload_prompt");
    // 1 means a file, 0 a folder, and a negative value calls the upload off; a handler in choices
    // has to use the same numbers. In the message box Yes stands for a file and No for a folder,
    // while Cancel gives -1.
    int kind = -1;
    if (choices.upload_kind) {
        kind = choices.upload_kind(prompt);
    } else {
        auto answer = QMessageBox::question(this, app_.t("admin_folder_explorer_upload"), prompt,
                                            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        kind = answer == QMessageBox::Yes ? 1 : answer == QMessageBox::No ? 0 : -1;
    }
    if (kind < 0) return;
    if (kind == 1) {
        const QString local = choices.open_file
                                  ? choices.open_file()
                                  : QFileDialog::getOpenFileName(this, app_.t("admin_folder_explorer_upload"), QDir::homePath());
        if (!local.isEmpty()) upload_file(local);
        return;
    }
    const QString local = choices.open_folder ? choices.open_folder()
                                              : QFileDialog::getExistingDirectory(this, app_.t("admin_folder_explorer_upload"),
                                                                                  QDir::homePath());
    if (!local.isEmpty()) upload_folder(local);
}

void FolderExplorerDialog::upload_file(const QString& local) {
    const fs::path source = fs::path(local.toStdString());
    const std::string name = source.filename().string();
    // Becomes true only after a conflict was found and the user agreed to replace the file, so
    // that otherwise the request does not ask the server to overwrite.
    bool overwrite = false;
    if (admin_folder_explorer_name_conflicts(name)) {
        if (!ask(app_.t("admin_folder_explorer_upload"),
                 app_.t("admin_folder_explorer_overwrite_confirm_file", {{"name", name}})))
            return;
        overwrite = true;
    }
    start_transfer(app_.t("admin_folder_explorer_status_uploading", {{"name", name}}));
    ExplorerAccess access{app_.data().snapshot(), trim(record_text(app_.current_user(), "email")),
                          can_use_admin_folder_explorer(app_),
                          app_.t("admin_folder_explorer_status_unavailable").toStdString()};
    ExplorerProgress progress(app_.runner().poster(this), progress_, cancel_, app_.runner().stopping());
    // The target folder is copied when the job is created, so the upload goes to the folder shown
    // at that moment.
    app_.runner().run(
        this,
        [access, source, overwrite, target = current_path_, progress]() mutable {
            return explorer_job([&](ExplorerOutcome& out) {
                out.value = net::upload_server_file(access.settings(), access.email, target, source, overwrite, "",
                                                    std::ref(progress));
            });
        },
        [this](ExplorerOutcome outcome) {
            end_transfer();
            if (!outcome.error.empty() || outcome.cancelled) return show_failure(outcome.error, outcome.cancelled);
            show_status_key("admin_folder_explorer_status_uploaded");
            load_admin_folder_contents(current_path_);
        },
        BackgroundRunner::AtClose::Finish);
}

void FolderExplorerDialog::upload_folder(const QString& local) {
    fs::path folder = fs::path(local.toStdString());
    // A path that ends in a separator has no file name: "/home/u/Plans/" is cut to
    // "/home/u/Plans", which gives the name "Plans". Without this step the name would be empty.
    if (!folder.has_filename()) folder = folder.parent_path();
    const std::string name = folder.filename().string();
    bool overwrite = false;
    if (admin_folder_explorer_name_conflicts(name)) {
        if (!ask(app_.t("admin_folder_explorer_upload"),
                 app_.t("admin_folder_explorer_overwrite_confirm_folder", {{"name", name}})))
            return;
        overwrite = true;
    }
    start_transfer(app_.t("admin_folder_explorer_status_uploading", {{"name", name}}));
    ExplorerAccess access{app_.data().snapshot(), trim(record_text(app_.current_user(), "email")),
                          can_use_admin_folder_explorer(app_),
                          app_.t("admin_folder_explorer_status_unavailable").toStdString()};
    ExplorerProgress progress(app_.runner().poster(this), progress_, cancel_, app_.runner().stopping());
    app_.runner().run(
        this,
        [access, folder, name, overwrite, target = current_path_, progress]() mutable {
            return explorer_job([&](ExplorerOutcome& out) {
                Record settings = access.settings();
                auto plan = domain::folder_upload_plan(folder);
                // Every file is checked before the first goes, so that a file
                // too large leaves the server as it was.
                std::uint64_t total = 0;
                for (const auto& [file, relative] : plan) {
                    auto size = fs::file_size(file);
                    // The shift by 20 turns bytes into units of 1,048,576 for the message, so a
                    // limit of 104,857,600 bytes would read as 100 MB. The exception ends the job
                    // before the folder is created on the server.
                    if (size > net::MAX_CHUNKED_UPLOAD_BYTES)
                        throw AppError("File is too large to upload (at most " +
                                       std::to_string(net::MAX_CHUNKED_UPLOAD_BYTES >> 20) + " MB): " + file.string());
                    total += size;
                }
                // The folder is created before its files are sent, and this call carries the
                // user's answer about overwriting. The files then go with overwrite set to true,
                // as the question was asked once for the whole folder.
                net::create_server_folder(settings, access.email, target, name, overwrite);
                std::uint64_t before = 0;
                for (const auto& [file, relative] : plan) {
                    net::upload_server_file(settings, access.email, target, file, true, relative,
                                            [&](std::uintmax_t sent, std::uintmax_t) {
                                                // Adds the finished files to the current one so that
                                                // the bar covers the whole folder. With files of 30
                                                // and 70 bytes, 20 bytes into the second gives 30 +
                                                // 20 = 50 of 100. The per-file total from the
                                                // transfer is ignored for that reason.
                                                return progress(before + sent, total);
                                            });
                    // Added only once the file is complete; earlier, its bytes would be counted
                    // twice, here and in sent.
                    before += fs::file_size(file);
                }
            });
        },
        [this](ExplorerOutcome outcome) {
            end_transfer();
            // Returns before the reload, so after a failure or cancel the table keeps the earlier
            // listing until it is refreshed. Files that were already sent are not removed here.
            if (!outcome.error.empty() || outcome.cancelled) return show_failure(outcome.error, outcome.cancelled);
            show_status_key("admin_folder_explorer_status_uploaded");
            load_admin_folder_contents(current_path_);
        },
        BackgroundRunner::AtClose::Finish);
}

}  // namespace moravel::gui
