#pragma once
// "Sync Tech Pack": the options dialog over the download tool's settings, and
// the sync of the chosen styles as one job of the application's runner. It
// signs in to the PLM site once for every style, brings each style's files
// into its records through the server, and hands every record it stored to
// the stores as it lands; the close stops it. The tech-pack toolbar's button
// and the Samples page's follow its running state.
#include "data/plm/tech_pack_sync.h"
#include "domain/admin/download_tech_pack_settings.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {
class TechPackModule;
}

namespace moravel::gui::techpack {

// The options of one sync: the folder and the five choices of the download form.
class SyncOptionsDialog : public QDialog {
public:
    SyncOptionsDialog(MoravelApp& app, QWidget* parent, std::size_t style_count, const domain::DownloadTechPackForm& form);

    // The form with the dialog's folder and choices.
    domain::DownloadTechPackForm chosen(domain::DownloadTechPackForm form) const;
    bool any_download_chosen() const;
    std::function<QString(const QString& start)> choose_folder;

    QLabel* styles_label() const { return styles_; }
    QLineEdit* folder_entry() const { return folder_; }
    QCheckBox* headless_box() const { return headless_; }
    QCheckBox* pdf_box() const { return pdf_; }
    QCheckBox* pattern_box() const { return pattern_; }
    QCheckBox* comment_box() const { return comment_; }
    QCheckBox* artwork_box() const { return artwork_; }
    QPushButton* sync_button() const { return sync_; }
    QPushButton* cancel_button() const { return cancel_; }

private:
    MoravelApp& app_;
    std::string fallback_folder_;
    QLabel* styles_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QCheckBox *headless_ = nullptr, *pdf_ = nullptr, *pattern_ = nullptr, *comment_ = nullptr, *artwork_ = nullptr;
    QPushButton *sync_ = nullptr, *cancel_ = nullptr;
};

class TechPackSync : public QObject {
public:
    TechPackSync(MoravelApp& app, TechPackModule& module);
    ~TechPackSync() override;

    // The toolbar's "Sync Tech Pack" button.
    void add_button(QWidget* toolbar, QLayout* layout);
    void translate();
    // Another page's button of the same command: relabelled and disabled while a sync runs.
    void follow_button(QPushButton* button);
    void update_permissions();

    // The ticked styles, sorted.
    void sync_selected_tech_pack_styles();
    // Opens the options dialog for these styles (once the stored settings are read).
    void sync_tech_pack_styles(const std::vector<std::string>& styles);
    void start_sync_tech_pack_styles(const std::vector<std::string>& styles, const domain::DownloadTechPackForm& form);
    void set_sync_tech_pack_running(bool running);
    // Hands the result to the pages and shows the summary, a step per event-loop turn;
    // running() holds until the last.
    void finish_sync_tech_pack(const plm::TechPackSyncResult& result);
    void finish_sync_tech_pack(std::shared_ptr<const plm::TechPackSyncResult> result);

    bool running() const { return running_; }
    // The steps of a finish are still to come.
    bool finishing() const { return finishing_ > 0; }
    SyncOptionsDialog* options_dialog() const { return dialog_; }
    QPushButton* button() const { return button_; }

    // Dialogs and the run's site; tests replace them.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> show_warning;
    std::function<void(const QString& title, const QString& text)> show_information;
    std::function<void(const QString& title, const QString& text)> show_error;
    std::function<void(const QString& title, const QString& text)> show_auto_close_info;
    std::function<QString(const QString& start)> choose_folder;
    std::function<void(data::plm::PlmRunChoice&)> prepare_run;

private:
    bool allowed(const char* action_key) const;
    // Checks 1 to 3 of a start: running, right, styles; the normalised styles, or none.
    std::optional<std::vector<std::string>> checked_styles(const std::vector<std::string>& styles);
    void open_dialog(const std::vector<std::string>& styles, const domain::DownloadTechPackForm& form);
    void run_finish_steps(std::shared_ptr<std::deque<std::function<void()>>> steps);

    MoravelApp& app_;
    TechPackModule& module_;
    QPointer<QPushButton> button_;
    std::vector<QPointer<QPushButton>> followed_;
    QPointer<SyncOptionsDialog> dialog_;
    bool opening_ = false;
    bool running_ = false;
    int finishing_ = 0;  // finishes whose steps are still to come
    // The results of those finishes, each freed on a worker after its last step.
    std::vector<std::shared_ptr<const plm::TechPackSyncResult>> finishing_results_;
    std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace moravel::gui::techpack
