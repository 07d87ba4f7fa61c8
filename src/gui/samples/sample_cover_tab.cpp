/*
 * Shows the drawn cover page in a scrolling panel and writes it as a PDF to export or print. A
 * refresh gathers a job on the user-interface thread, renders it on the runner and lands the image
 * in the page label; a token marks the newest refresh so that older results are dropped. PDF
 * creation gathers and builds in the same way under a running flag of its own, so it does not wait
 * for the preview. The widgets are made late, so showing, refreshing and PDF creation each call
 * build() first.
 */
#include "gui/samples/sample_cover_tab.h"

#include "core/paths.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "domain/samples/cover_page.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/sheet_render.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>

namespace moravel::gui {

namespace fs = std::filesystem;
namespace ds = domain::samples;

namespace {

// A smooth scale of the full page takes tens of milliseconds: the worker makes it
// for the width the panel had when the render started.
QImage scaled_to_width(const QImage& image, int width) {
    // Only ever shrinks: a null image or one that already fits comes back as it is. An image of
    // 2000 by 2800 for width 800 gets the height 2800 * 800 / 2000 = 1120. The 64-bit product
    // cannot overflow as an int product could, and the minimum of 1 keeps a very flat image from
    // losing its height.
    if (image.isNull() || image.width() <= width) return image;
    return image.scaled(width, std::max(1, int(qint64(image.height()) * width / image.width())), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

// `image` is the full page, kept so that a later resize can scale from it without a new render;
// `shown` is the copy scaled for the panel. An empty `error` means that nothing was thrown.
struct CoverPreviewOutcome {
    QImage image;
    QImage shown;
    QString error;
    std::vector<std::string> missing;
};

// `path` is set only after the PDF has been written; otherwise `error` holds the reason.
struct CoverPdfOutcome {
    fs::path path;
    QString error;
};

QString joined_names(const std::vector<std::string>& names) {
    QStringList list;
    for (const auto& name : names) list.push_back(qs(name));
    return list.join(QStringLiteral(", "));
}

}  // namespace

// The file dialog, the PDF opener and the message boxes sit in function members, so others can be
// put in their place. The status label is used later without a null check, so it has to be there
// whenever a result lands.
SampleCoverTab::SampleCoverTab(MoravelApp& app, std::function<std::optional<SampleCoverJob>()> gather, QLabel* status,
                               QWidget* parent)
    : QWidget(parent), app_(app), gather_(std::move(gather)), status_(status) {
    setObjectName(QStringLiteral("cover"));
    prints_dir = runtime_paths().data_dir / "sample_cover_page_prints";
    choose_export_path = [this](const fs::path& proposed) -> std::optional<fs::path> {
        const QString chosen = QFileDialog::getSaveFileName(window(), tr_key("sample_cover_export_title"),
                                                            qs(proposed.string()),
                                                            tr_key("sample_cover_pdf_files") + QStringLiteral(" (*.pdf)"));
        // A cancelled dialog returns an empty name; the empty optional ends the export without a
        // message.
        if (chosen.isEmpty()) return std::nullopt;
        fs::path path = chosen.toStdString();
        // Only a name without an extension gets ".pdf"; an extension the user typed is kept.
        if (path.extension().empty()) path += ".pdf";
        return path;
    };
    open_pdf = [](const fs::path& pdf, std::string& error) {
        // The path is made absolute because a file URL has to name the full location, while the
        // target may be relative.
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(qs(fs::absolute(pdf).string())))) return true;
        error = "No program opens PDF files on this computer.";
        return false;
    };
    warn = [this](const QString& title, const QString& text) { QMessageBox::warning(window(), title, text); };
    error = [this](const QString& title, const QString& text) { QMessageBox::critical(window(), title, text); };
}

// The tab's widgets are made when it is first shown or used: the editor opens
// without paying for a page nobody may look at.
void SampleCoverTab::build() {
    // The scroll area doubles as the mark that the tab is built, so calling this again costs
    // nothing.
    if (area_) return;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(14, 14, 14, 14);
    outer->setSpacing(0);
    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    bar->addStretch(1);
    export_ = new QPushButton(tr_key("sample_cover_export"), this);
    export_->setObjectName(QStringLiteral("sample_cover_export"));
    print_ = new QPushButton(tr_key("sample_cover_print"), this);
    print_->setObjectName(QStringLiteral("sample_cover_print"));
    bar->addWidget(export_);
    bar->addWidget(print_);
    outer->addLayout(bar);
    outer->addSpacing(8);
    area_ = new QScrollArea(this);
    area_->setObjectName(QStringLiteral("sample_cover_area"));
    area_->setFrameShape(QFrame::NoFrame);
    area_->setFocusPolicy(Qt::NoFocus);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // With the bar always on, the viewport's width does not depend on the page's height. A bar
    // that came and went would change the width the page is scaled to.
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The panel is not resized by the area; show_message, show_preview and resizeEvent set its
    // width themselves.
    area_->setWidgetResizable(false);
    // White by palette: a style sheet would polish the whole tab again.
    QPalette white = area_->palette();
    white.setColor(QPalette::Window, QColor(QStringLiteral("#ffffff")));
    white.setColor(QPalette::Base, QColor(QStringLiteral("#ffffff")));
    area_->setPalette(white);
    area_->setBackgroundRole(QPalette::Window);
    area_->viewport()->setAutoFillBackground(true);
    area_->viewport()->setPalette(white);
    // Made without a parent; the scroll area takes ownership in setWidget below.
    panel_ = new QWidget();
    panel_->setObjectName(QStringLiteral("sample_cover_page"));
    panel_->setAutoFillBackground(true);
    panel_->setPalette(white);
    auto* panel_layout = new QVBoxLayout(panel_);
    panel_layout->setContentsMargins(18, 18, 18, 18);
    page_ = new QLabel(panel_);
    page_->setObjectName(QStringLiteral("sample_cover_page_label"));
    page_->setWordWrap(true);
    panel_layout->addWidget(page_, 0, Qt::AlignTop);
    panel_layout->addStretch(1);
    area_->setWidget(panel_);
    outer->addWidget(area_, 1);
    connect(export_, &QPushButton::clicked, this, [this] { create_cover_page_pdf(false); });
    connect(print_, &QPushButton::clicked, this, [this] { create_cover_page_pdf(true); });

    // Comes last because show_message works on the label, the panel and the area made above.
    show_message(tr_key("sample_cover_need_style"), QStringLiteral("#333333"), 80);
}

void SampleCoverTab::showEvent(QShowEvent* event) {
    build();
    QWidget::showEvent(event);
}

QString SampleCoverTab::tr_key(std::string_view key, const TextValues& values) const { return app_.t(key, values); }

// Replaces the page by a text. Both images are dropped first, or the next resize would find the
// old preview and put it back over the message.
void SampleCoverTab::show_message(const QString& text, const QString& color, int margin) {
    preview_ = QImage();
    shown_ = QImage();
    page_->setPixmap(QPixmap());
    page_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The theme's style sheet colours labels: only a sheet of the label's own wins.
    page_->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(color));
    page_->setContentsMargins(0, margin, 0, margin);
    page_->setText(text);
    // The label is 36 pixels narrower than the panel, for the panel's margins of 18 on each side:
    // a viewport of 500 gives a panel of 500 and a label of 464. Below 320 the panel stops
    // shrinking.
    const int width = std::max(320, area_->viewport()->width());
    page_->setFixedWidth(width - 36);
    // show_preview fixes the label's height to that of the picture; these two limits free it again
    // so that the text can take the height it needs.
    page_->setMinimumHeight(0);
    page_->setMaximumHeight(QWIDGETSIZE_MAX);
    page_->adjustSize();
    panel_->setFixedWidth(width);
    panel_->adjustSize();
}

// Starts a new preview, or leaves a message when there is no style to draw. The widgets have to
// exist first, since the message and the preview width both use them.
void SampleCoverTab::refresh_cover_preview() {
    build();
    // Raised before the job is gathered, so a render still under way becomes outdated even if this
    // refresh ends without a job.
    const int token = ++token_;
    show_message(tr_key("sample_cover_rendering"), QStringLiteral("#333333"), 80);
    std::optional<SampleCoverJob> job = gather_();
    if (!job || job->style_code.empty()) {
        // A job still waiting belongs to an earlier state of the editor and must not start after
        // this.
        waiting_.reset();
        show_message(tr_key("sample_cover_need_style"), QStringLiteral("#333333"), 80);
        return;
    }
    // One render per dialog at a time: a newer request replaces the waiting one.
    if (render_running_) {
        // If A is running and B and then C are asked for, C overwrites B here and is the only one
        // started when A lands.
        waiting_ = std::make_pair(std::move(*job), token);
        return;
    }
    start_render(std::move(*job), token);
}

// Expects that no render is running; refresh_cover_preview and render_landed both see to that
// before they call it.
void SampleCoverTab::start_render(SampleCoverJob job, int token) {
    render_running_ = true;
    ++renders_started_;
    QPointer<SampleCoverTab> guard(this);
    // The snapshot and the panel width are taken as the task is made, on the user-interface
    // thread, because the worker must not touch widgets. The scaled copy is made there too, so
    // landing it is cheap.
    app_.runner().run(
        this,
        [job = std::move(job), ctx = app_.data().snapshot(), width = preview_width()] {
            CoverPreviewOutcome outcome;
            try {
                SampleCoverPage page = build_sample_cover_page(*ctx, job);
                outcome.missing = page.missing_pictures;
                outcome.image = render_sheet_image(page.workbook.sheets.front());
                outcome.shown = scaled_to_width(outcome.image, width);
            } catch (const std::exception& error) {
                outcome.error = QString::fromStdString(error.what());
            }
            return outcome;
        },
        [guard, token](CoverPreviewOutcome outcome) {
            if (guard) guard->render_landed(token, outcome.image, outcome.shown, outcome.error, outcome.missing);
        });
}

// Runs for every render that ends while the tab exists, including failed and outdated ones, since
// the running flag has to be cleared each time.
void SampleCoverTab::render_landed(int token, const QImage& image, const QImage& shown, const QString& error,
                                   const std::vector<std::string>& missing) {
    render_running_ = false;
    // The waiting job starts before this result is judged; the early returns below would otherwise
    // leave it waiting.
    if (waiting_) {
        auto next = std::move(*waiting_);
        waiting_.reset();
        start_render(std::move(next.first), next.second);
    }
    // A result with token 4 is dropped when token_ is already 5: a newer refresh has set the label
    // since.
    if (token != token_) return;
    // A null image without an error text is a failure as well and gets a general reason.
    if (!error.isEmpty() || image.isNull()) {
        const QString reason = error.isEmpty() ? tr_key("sample_cover_invalid_image") : error;
        show_message(tr_key("sample_cover_preview_failed") + QStringLiteral("\n\n") + reason, QStringLiteral("#b42318"), 60);
        return;
    }
    preview_ = image;
    shown_ = shown;
    show_preview();
    // Missing pictures do not stop the preview; they are named in the status line beside it.
    if (!missing.empty()) status_->setText(tr_key("sample_cover_picture_missing", {{"names", joined_names(missing).toStdString()}}));
}

// The 36 pixels are the panel's left and right margins, and 320 is the same lower limit the panel
// has.
int SampleCoverTab::preview_width() const { return std::max(320, area_->viewport()->width() - 36); }

void SampleCoverTab::show_preview() {
    if (preview_.isNull()) return;
    const int available = preview_width();
    // The worker's copy is used while its width still fits and is made again from the full page
    // after a resize. The minimum covers pages that are never enlarged: with 800 available, a page
    // 2000 wide should show at 800 and one 600 wide at 600.
    if (shown_.isNull() || shown_.width() != std::min(available, preview_.width()))
        shown_ = scaled_to_width(preview_, available);
    const QImage& shown = shown_;
    page_->setContentsMargins(0, 0, 0, 0);
    page_->setText(QString());
    page_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    page_->setPixmap(QPixmap::fromImage(shown));
    page_->setFixedSize(shown.size());
    // The panel fills the viewport, or grows past it with the picture and its margins, so that the
    // area can scroll sideways.
    panel_->setFixedWidth(std::max(320, std::max(area_->viewport()->width(), shown.width() + 36)));
    panel_->adjustSize();
}

void SampleCoverTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize can arrive before the tab is first shown, when there is nothing to lay out yet.
    if (!area_) return;
    if (!preview_.isNull()) show_preview();
    else if (panel_) panel_->setFixedWidth(std::max(320, area_->viewport()->width()));
}

void SampleCoverTab::set_pdf_busy(bool busy) {
    export_->setEnabled(!busy);
    print_->setEnabled(!busy);
}

// Serves both buttons: the page is built afresh from the editor's current values, not taken from
// the preview. Only the target differs, and what pdf_landed does with the finished file.
void SampleCoverTab::create_cover_page_pdf(bool print_after) {
    build();
    if (pdf_running_) return;
    std::optional<SampleCoverJob> job = gather_();
    if (!job || job->style_code.empty()) {
        warn(tr_key("sample_cover_title"), tr_key("sample_cover_choose_style_first"));
        return;
    }
    const std::string number = record_trimmed(job->sample, "request_number");
    const auto now = std::chrono::system_clock::now();
    fs::path target;
    // Printing asks for no file name and writes into the prints directory with a time stamp down
    // to the second. An export only proposes a name, stamped to the minute, and the user picks the
    // place.
    if (print_after) {
        target = prints_dir / ds::sample_cover_print_file_name(job->style_code, number, format_local_time(now, "%Y%m%d%H%M%S"));
    } else {
        const fs::path proposed(ds::sample_cover_print_file_name(job->style_code, number, format_local_time(now, "%Y%m%d%H%M")));
        // A missing chooser is treated like a cancelled dialog.
        std::optional<fs::path> chosen = choose_export_path ? choose_export_path(proposed) : std::nullopt;
        if (!chosen) return;
        target = *chosen;
    }
    // Set only after the last early return; from here on pdf_landed is what clears the flag and
    // enables the buttons again.
    pdf_running_ = true;
    set_pdf_busy(true);
    status_->setText(tr_key("sample_cover_pdf_running"));
    QPointer<SampleCoverTab> guard(this);
    app_.runner().run(
        this,
        [job = std::move(*job), target, ctx = app_.data().snapshot()] {
            CoverPdfOutcome outcome;
            try {
                SampleCoverPage page = build_sample_cover_page(*ctx, job);
                write_sheet_pdf(page.workbook.sheets.front(), target);
                outcome.path = target;
            } catch (const std::exception& error) {
                outcome.error = QString::fromStdString(error.what());
            }
            return outcome;
        },
        [guard, print_after](CoverPdfOutcome outcome) {
            if (guard) guard->pdf_landed(outcome.path, outcome.error, print_after);
        });
}

// The flag and the buttons are restored before anything is reported, because the error box may
// hold this function until the user closes it.
void SampleCoverTab::pdf_landed(const fs::path& path, const QString& failure, bool print_after) {
    pdf_running_ = false;
    set_pdf_busy(false);
    if (!failure.isEmpty()) {
        status_->setText(tr_key("sample_cover_pdf_failed_status"));
        error(tr_key("sample_cover_title"), tr_key("sample_cover_pdf_failed") + QStringLiteral("\n\n") + failure);
        return;
    }
    const QString name = qs(path.filename().string());
    if (!print_after) {
        status_->setText(tr_key("sample_cover_exported", {{"name", name.toStdString()}}));
        return;
    }
    // For a print the PDF is handed to the opener, which by default is the system's PDF program;
    // the user prints from there. The opener fills `reason` when it fails. The file stays on disk
    // either way.
    std::string reason;
    if (open_pdf && open_pdf(path, reason)) {
        status_->setText(tr_key("sample_cover_printed", {{"name", name.toStdString()}}));
        return;
    }
    status_->setText(tr_key("sample_cover_print_failed_status"));
    error(tr_key("sample_cover_print_title"), tr_key("sample_cover_open_failed") + QStringLiteral("\n\n") + qs(reason));
}

}  // namespace moravel::gui
