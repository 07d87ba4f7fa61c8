#pragma once
// The Download Tech Pack view of the Tools page: the form (account, styles,
// folder, options), Start/Stop, Save Checkpoint and the log. The run is a job
// of the application's runner: its progress reaches the log in batches, the
// close stops it, and the master artwork downloads it starts live in a pool
// of this view that the close ends. The form is saved 500 ms after the last
// change, on the runner (the password to the secret service only).
#include "core/record.h"
#include "data/plm/tech_pack_sync.h"
#include "domain/admin/download_tech_pack_settings.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class DownloadTool : public QObject {
    Q_OBJECT
public:
    // Lines the log keeps; older ones scroll away.
    static constexpr int LOG_LINE_LIMIT = 5000;
    static constexpr int LOG_BATCH_MS = 100;
    static constexpr int SAVE_DELAY_MS = 500;

    // Builds the form and the log into `layout` of the view.
    DownloadTool(MoravelApp& app, QWidget* view, QVBoxLayout* layout);
    ~DownloadTool() override;

    void translate();
    // Start and Save Checkpoint follow the user's right.
    void update_permissions();

    // ---- commands
    void start_download_tech_pack();
    void save_download_tech_pack_checkpoint();
    void toggle_download_tech_pack_password();
    void browse_download_tech_pack_folder();
    void append_download_tech_pack_log(const QString& message);
    // A change of the form: saved once no change came for SAVE_DELAY_MS.
    void on_download_tech_pack_form_changed();
    // Saved tech-pack records of the run: into the tech-pack store, the list
    // and an open detail window of their style.
    void apply_downloaded_artwork_records(const std::vector<Record>& records);

    bool running() const { return running_; }
    bool form_loaded() const { return form_loaded_; }
    // Saves of the form written so far (tests).
    int saves_written() const { return saves_written_; }
    domain::DownloadTechPackForm form() const;
    // What a run reports through: a line from any thread, shown with the next batch.
    std::function<void(const std::string&)> progress_sink();

    // Dialogs and the run's site; tests replace them.
    std::function<void(const QString& title, const QString& text)> show_warning;
    std::function<void(const QString& title, const QString& text)> show_information;
    std::function<void(const QString& title, const QString& text)> show_error;
    std::function<void(const QString& title, const QString& text)> show_auto_close_info;
    std::function<QString(const QString& start)> choose_folder;
    // Adjusts the run's site and limits; by default the site's settings file.
    std::function<void(data::plm::PlmRunChoice&)> prepare_run;

    // ---- parts, for the tests
    QLineEdit* user_entry() const { return user_; }
    QLineEdit* password_entry() const { return password_; }
    QCheckBox* show_password_box() const { return show_password_; }
    QPlainTextEdit* style_box() const { return styles_; }
    QLineEdit* folder_entry() const { return folder_; }
    QCheckBox* headless_box() const { return headless_; }
    QCheckBox* pdf_box() const { return pdf_; }
    QCheckBox* pattern_box() const { return pattern_; }
    QCheckBox* comment_box() const { return comment_; }
    QCheckBox* artwork_box() const { return artwork_; }
    QPushButton* start_button() const { return start_; }
    QPushButton* checkpoint_button() const { return checkpoint_; }
    QPlainTextEdit* log_box() const { return log_; }
    QString log_text() const;

signals:
    // The run's last item was shown (its kind: "success", "stopped" or "error").
    void run_finished(const QString& kind);

private:
    bool allowed() const;
    void fill_form(const domain::DownloadTechPackForm& form);
    void persist_now();
    void show_line(const QString& line);
    void flush_progress();
    void finish_run(const data::plm::DownloadToolResult& result);
    // The close: the run stops, the form is saved, the master downloads end.
    void close_now();

    MoravelApp& app_;
    QPointer<QWidget> view_;
    QLabel *user_label_ = nullptr, *password_label_ = nullptr, *styles_label_ = nullptr, *styles_hint_ = nullptr,
           *folder_label_ = nullptr, *folder_hint_ = nullptr, *log_label_ = nullptr, *log_hint_ = nullptr;
    QLineEdit *user_ = nullptr, *password_ = nullptr, *folder_ = nullptr;
    QCheckBox *show_password_ = nullptr, *headless_ = nullptr, *pdf_ = nullptr, *pattern_ = nullptr,
              *comment_ = nullptr, *artwork_ = nullptr;
    QPlainTextEdit* styles_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QPushButton *browse_ = nullptr, *start_ = nullptr, *checkpoint_ = nullptr;
    QTimer* save_timer_ = nullptr;

    bool form_loaded_ = false;
    bool filling_ = false;
    int saves_written_ = 0;
    bool running_ = false;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<std::atomic<bool>> checkpoint_event_;
    std::shared_ptr<data::plm::MasterFileDownloads> masters_;

    // Lines waiting for the next batch, shared with the workers.
    struct ProgressBuffer {
        std::mutex mutex;
        std::vector<std::string> lines;
        bool flush_posted = false;
    };
    std::shared_ptr<ProgressBuffer> progress_ = std::make_shared<ProgressBuffer>();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace moravel::gui
