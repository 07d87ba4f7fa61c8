#pragma once
// The Import PDF and Import Folder buttons of the Tech Pack page and their
// runs. With an API base URL every file is uploaded on a worker and the
// server reads it, at once or as a queued job that a small poll cycle follows;
// without one a worker reads and merges the files one after another. Results
// reach the page through MoravelApp::schedule_root_after; the buttons stay
// disabled while a run is under way.
#include "domain/techpack/import_run.h"
#include "data/techpack/import_run.h"

#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLayout;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {
class TechPackModule;
}

namespace moravel::gui::techpack {

class TechPackImport : public QObject {
public:
    TechPackImport(MoravelApp& app, TechPackModule& module);
    ~TechPackImport() override;

    // The two toolbar buttons, enabled by the user's permissions.
    void add_buttons(QWidget* toolbar, QLayout* layout);
    void translate();

    void import_tech_pack_pdf();
    void import_tech_pack_folder();
    // Through the server (the local server in local mode), whose import rules store the files.
    void import_paths(std::vector<std::filesystem::path> paths);
    void import_tech_pack_paths_style_by_style_to_server(std::vector<std::filesystem::path> paths);

    // Job polling: queued ids join the pending set and a poll is armed.
    void add_pending_jobs(const std::vector<std::string>& job_ids);
    void schedule_tech_pack_import_poll(int delay_ms);
    void poll_queued_tech_pack_imports();
    void finish_queued_tech_pack_import_poll(const domain::techpack::TechPackImportPollResult& result);

    // Dialogs; tests replace them.
    std::function<QString(const QString& title)> choose_pdf_file;
    std::function<QString(const QString& title)> choose_folder;
    std::function<void(const QString& title, const QString& text)> show_warning;
    std::function<void(const QString& title, const QString& text)> show_information;
    std::function<void(const QString& title, const QString& text)> show_auto_close_info;

    bool running() const { return running_; }
    bool poll_armed() const { return poll_after_id_.has_value(); }
    bool poll_worker_running() const { return poll_worker_running_; }
    const std::set<std::string>& pending_job_ids() const { return pending_job_ids_; }
    const std::map<std::string, std::string>& error_by_file() const { return error_by_file_; }
    QPushButton* import_button() const { return import_button_; }
    QPushButton* import_folder_button() const { return import_folder_button_; }
    // Where the reader writes page previews and BOM images.
    static std::filesystem::path preview_dir();

private:
    bool allowed(const char* action_key) const;
    void set_running(bool running);
    // Runs `fn` on the user-interface thread through schedule_root_after while this object lives.
    std::function<void(std::function<void()>)> poster();
    void finish_upload(const domain::techpack::TechPackUploadRun& run);
    // Forgets the pending jobs, the errors and the timer (the close).
    void clear_for_close();

    MoravelApp& app_;
    TechPackModule& module_;
    QPointer<QPushButton> import_button_, import_folder_button_;
    bool running_ = false;
    std::map<std::string, std::string> error_by_file_;
    std::set<std::string> pending_job_ids_;
    // What the upload and the polls of the running server import came to,
    // said once at its end.
    domain::techpack::TechPackServerImportTally tally_;
    std::optional<std::uint64_t> poll_after_id_;
    bool poll_worker_running_ = false;
    // Set when this object goes: workers stop before their next file.
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace moravel::gui::techpack
