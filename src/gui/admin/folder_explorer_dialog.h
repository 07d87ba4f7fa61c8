#pragma once
// The administrator's folder explorer: the server's shared folder as a table,
// with Up, Refresh, Open, Upload, Download and Delete. Every listing and
// transfer runs on the app's runner; transfers show their progress and can be
// cancelled, and a folder is counted on the server before it is downloaded
// or deleted.
#include "core/record.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class DataTable;

// Only an administrator with a server in use may browse the server's folder.
bool can_use_admin_folder_explorer(MoravelApp& app);

class FolderExplorerDialog : public QDialog {
    Q_OBJECT
public:
    explicit FolderExplorerDialog(MoravelApp& app, QWidget* parent = nullptr);
    ~FolderExplorerDialog() override;
    void translate();

    // ---- commands (the buttons and the double click call these)
    void load_admin_folder_contents(const std::string& path);
    void admin_folder_explorer_go_up();
    void admin_folder_explorer_refresh();
    void admin_folder_explorer_open_selected();
    void admin_folder_explorer_upload_selected();
    void admin_folder_explorer_download_selected();
    void admin_folder_explorer_delete_selected();
    void cancel_transfer();

    // A copy of the selected row (its entry with `kind`), or nothing.
    std::optional<Record> admin_folder_explorer_selected_row() const;
    // A listed row of either kind with this name, trimmed, case ignored.
    bool admin_folder_explorer_name_conflicts(const std::string& name) const;
    void select_name(const std::string& name);

    // ---- state and widgets for tests
    const std::string& current_path() const { return current_path_; }
    const std::string& root_path() const { return root_; }
    const std::vector<Record>& rows() const { return rows_; }
    bool busy() const { return busy_; }
    DataTable* table() const { return table_; }
    QLabel* status_label() const { return status_; }
    QLabel* path_label() const { return path_; }
    QProgressBar* progress_bar() const { return progress_; }
    QPushButton* cancel_button() const { return cancel_button_; }

    // The questions and choices of the user; tests answer them instead.
    struct Choices {
        // Upload: 1 for a file, 0 for a folder, -1 to cancel.
        std::function<int(const QString& text)> upload_kind;
        std::function<bool(const QString& title, const QString& text)> confirm;
        std::function<QString(const QString& proposed)> save_file;  // empty: cancelled
        std::function<QString()> open_file;
        std::function<QString()> open_folder;
    };
    Choices choices;

private:
    void show_status(const QString& text, bool in_status_bar = true);
    // A status of one text key, said again in the new language after a switch.
    void show_status_key(const char* key, bool in_status_bar = true);
    void set_busy(bool busy);
    void show_listing(const Json& listing);
    void start_transfer(const QString& text);
    void end_transfer();
    // A job's failure: cancelled, or the failure's text.
    void show_failure(const std::string& error, bool cancelled);
    void download_file(const Record& row);
    void download_folder(const Record& row);
    void delete_row(const Record& row);
    void upload_file(const QString& local);
    void upload_folder(const QString& local);
    // Counts a folder on the server, asks with the counts (twice for a large
    // folder) and runs `go` when the user agrees.
    void confirm_with_counts(const Record& row, const QString& question, std::function<void()> go);
    bool ask(const QString& title, const QString& text);

    MoravelApp& app_;
    std::string current_path_;
    std::string root_;
    std::vector<Record> rows_;
    bool busy_ = false;
    std::string status_key_;
    std::shared_ptr<std::atomic<bool>> cancel_;  // the running transfer's, else null

    std::vector<std::pair<QWidget*, const char*>> texts_;
    std::vector<QWidget*> commands_;  // disabled while a job runs
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* path_ = nullptr;
    DataTable* table_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

}  // namespace moravel::gui
