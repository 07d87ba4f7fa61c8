#pragma once
// The sample editor's fifth tab: the cover page drawn from the fields now in
// the dialog, before anything is saved, with Export PDF and Print. Builds
// and renders run on the app's runner, one preview at a time per dialog (a
// newer request replaces a waiting one) and one PDF at a time.
#include "core/text_catalog.h"
#include "gui/samples/sample_cover_build.h"

#include <QImage>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class SampleCoverTab : public QWidget {
    Q_OBJECT
public:
    // `gather` takes the snapshot of the dialog (none: no style chosen);
    // `status` is the dialog's status line.
    SampleCoverTab(MoravelApp& app, std::function<std::optional<SampleCoverJob>()> gather, QLabel* status,
                   QWidget* parent);

    void refresh_cover_preview();
    void create_cover_page_pdf(bool print_after);

    // ---- for tests (the widgets are made on first use)
    QPushButton* export_button() { build(); return export_; }
    QPushButton* print_button() { build(); return print_; }
    QLabel* page_label() { build(); return page_; }
    QScrollArea* drawing_area() { build(); return area_; }
    const QImage& preview_image() const { return preview_; }
    int renders_started() const { return renders_started_; }
    bool render_running() const { return render_running_; }
    bool pdf_running() const { return pdf_running_; }
    // The export's file choice (a save dialog unless replaced) and the opening of a printed file.
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& proposed)> choose_export_path;
    std::function<bool(const std::filesystem::path& pdf, std::string& error)> open_pdf;
    // Message boxes over the dialog (warnings and errors), replaceable by tests.
    std::function<void(const QString& title, const QString& text)> warn;
    std::function<void(const QString& title, const QString& text)> error;
    // Where printed files go (the data folder's sample_cover_page_prints unless replaced).
    std::filesystem::path prints_dir;

private:
    QString tr_key(std::string_view key, const TextValues& values = {}) const;
    void build();
    void show_message(const QString& text, const QString& color, int margin);
    void start_render(SampleCoverJob job, int token);
    void render_landed(int token, const QImage& image, const QImage& shown, const QString& error,
                       const std::vector<std::string>& missing);
    int preview_width() const;
    void show_preview();
    void pdf_landed(const std::filesystem::path& path, const QString& failure, bool print_after);
    void set_pdf_busy(bool busy);

    MoravelApp& app_;
    std::function<std::optional<SampleCoverJob>()> gather_;
    QLabel* status_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* print_ = nullptr;
    QScrollArea* area_ = nullptr;
    QWidget* panel_ = nullptr;
    QLabel* page_ = nullptr;
    QImage preview_;
    QImage shown_;  // preview_ as drawn at the panel's width, kept while the width stays
    int token_ = 0;
    bool render_running_ = false;
    std::optional<std::pair<SampleCoverJob, int>> waiting_;
    int renders_started_ = 0;
    bool pdf_running_ = false;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

}  // namespace moravel::gui
