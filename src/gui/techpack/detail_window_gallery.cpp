// The "Tech Pack Images" gallery: one picture at a time, scaled into the
// canvas without enlarging, "<" and ">" wrapping at both ends. Remote images
// are fetched on a worker; one that gives nothing leaves the list.
#include "core/text.h"
#include "gui/techpack/detail_attach_support.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/images.h"
#include "gui/widgets/window_fit.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <filesystem>

namespace moravel::gui {

namespace {

// Each entry of references_ is a local path or a remote reference that is still to be fetched. A
// finished download replaces its entry in place, so the entry's own text tells show_index whether
// to decode a file or show the waiting text. Buttons, resizes and arriving downloads all go
// through show_index, which keeps index_ inside the list.
class TechPackImageGallery : public QWidget {
public:
    TechPackImageGallery(BackgroundRunner& runner, QWidget* parent, std::vector<std::string> references, int start)
        : QWidget(parent, Qt::Window), runner_(runner), references_(std::move(references)) {
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("tech_pack_images_gallery"));
        setWindowTitle(QStringLiteral("Tech Pack Images"));
        setMinimumSize(700, 600);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(8);
        auto* header = new QHBoxLayout();
        previous_ = new QPushButton(QStringLiteral("<"), this);
        next_ = new QPushButton(QStringLiteral(">"), this);
        counter_ = new QLabel(this);
        counter_->setAlignment(Qt::AlignCenter);
        header->addWidget(previous_);
        header->addWidget(counter_, 1);
        header->addWidget(next_);
        layout->addLayout(header);
        canvas_ = new QLabel(this);
        canvas_->setObjectName(QStringLiteral("tech_pack_images_canvas"));
        canvas_->setAlignment(Qt::AlignCenter);
        canvas_->setStyleSheet(QStringLiteral("background: #ffffff; color: #7a7a7a;"));
        canvas_->setFocusPolicy(Qt::NoFocus);
        canvas_->setMinimumSize(1, 1);
        // A label takes its size hint from its pixmap. Ignoring the hint lets the window shrink
        // below the picture shown and keeps a new pixmap from changing the layout.
        canvas_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        layout->addWidget(canvas_, 1);
        connect(previous_, &QPushButton::clicked, this, [this] { show_index(index_ - 1); });
        connect(next_, &QPushButton::clicked, this, [this] { show_index(index_ + 1); });
        // A start beyond the list is clamped, not wrapped: 7 with three entries opens the third.
        // The inner max keeps the upper bound at 0 for an empty list, since clamp needs ordered
        // bounds.
        index_ = std::clamp(start, 0, std::max(0, int(references_.size()) - 1));
        resolve_remote();
        fit_window(this, QSize(980, 760));
        show_index(index_);
    }

    int index() const { return index_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // No decoded picture is kept, so a resize reads the file again and scales from its full
        // size.
        show_index(index_);
    }

private:
    void resolve_remote() {
        for (const std::string& reference : references_) {
            if (!is_remote_image_reference(reference)) continue;
            request_image_source(runner_, this, reference, [this, reference](std::optional<std::filesystem::path> path) {
                // Found by value, because entries removed by earlier failures shift the positions.
                // A reference listed twice is requested twice, and each answer settles the first
                // entry that still holds it.
                auto it = std::find(references_.begin(), references_.end(), reference);
                if (it == references_.end()) return;
                const int at = int(it - references_.begin());
                if (path) {
                    *it = path->string();
                } else {
                    references_.erase(it);
                    if (references_.empty()) {
                        close();
                        return;
                    }
                    // Removing an entry before the shown one moves it down by one: at 3, removing
                    // 1 leaves the same picture at 2. When the shown entry itself goes, index_
                    // names its successor, or show_index wraps to the first if it was the last.
                    if (at < index_) --index_;
                }
                show_index(index_);
            });
        }
    }

    void show_index(int index) {
        const int count = int(references_.size());
        if (count == 0) return;
        // The added count and second modulo undo the negative remainder of C++: with 5 pictures,
        // -1 becomes 4 and 5 becomes 0.
        index_ = ((index % count) + count) % count;
        counter_->setText(QStringLiteral("%1 / %2").arg(index_ + 1).arg(count));
        const std::string& reference = references_[std::size_t(index_)];
        if (is_remote_image_reference(reference)) {
            canvas_->setPixmap(QPixmap());
            canvas_->setText(QStringLiteral("Loading..."));
            return;
        }
        QImageReader reader(QString::fromStdString(reference));
        // Qt counts this limit in megabytes; a picture that needs more reads as null and ends in
        // the message below.
        reader.setAllocationLimit(256);
        QImage image = reader.read();
        if (image.isNull()) {
            canvas_->setPixmap(QPixmap());
            canvas_->setText(QStringLiteral("The image cannot be opened."));
            return;
        }
        image = image.convertToFormat(QImage::Format_RGB888);
        // The 24 pixels leave a border, and the floors keep a usable box while the canvas is still
        // tiny. A 956 x 700 canvas gives a 932 x 676 box, so a picture of 1864 x 676 is scaled by
        // 0.5 to 932 x 338.
        const double box_w = std::max(320, canvas_->width() - 24);
        const double box_h = std::max(240, canvas_->height() - 24);
        const double scale = std::min({box_w / image.width(), box_h / image.height(), 1.0});
        const int w = std::max(1, int(image.width() * scale));
        const int h = std::max(1, int(image.height() * scale));
        if (w != image.width() || h != image.height())
            image = image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        canvas_->setText(QString());
        canvas_->setPixmap(QPixmap::fromImage(image));
    }

    BackgroundRunner& runner_;
    std::vector<std::string> references_;
    int index_ = 0;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QLabel* counter_ = nullptr;
    QLabel* canvas_ = nullptr;
};

}  // namespace

void open_tech_pack_preview_gallery(BackgroundRunner& runner, QWidget* parent, const std::vector<std::string>& image_paths,
                                    int start_index) {
    std::vector<std::string> references;
    for (const std::string& path : image_paths) {
        const std::string reference = trim(path);
        if (reference.empty()) continue;
        if (!is_remote_image_reference(reference)) {
            std::error_code error;
            // The error_code form turns a path that cannot be queried into a skipped entry instead
            // of an exception. Remote references are kept unchecked until their download.
            if (!std::filesystem::is_regular_file(std::filesystem::path(reference), error)) continue;
        }
        references.push_back(reference);
    }
    if (references.empty()) return;
    // The gallery frees itself on closing and holds the runner by reference, so the runner must
    // outlive it.
    auto* gallery = new TechPackImageGallery(runner, parent, std::move(references), start_index);
    gallery->show();
    gallery->raise();
}

}  // namespace moravel::gui
