/*
 * Lets the user redraw the crop of a costing variant's product picture, or put a picture from the
 * clipboard in its place. The stored page image is cut to the variant's source box; that panel is
 * shown on the canvas, scaled where needed, and the mouse edits a rectangle in display pixels.
 * Saving converts the rectangle back to panel pixels and cuts from the unscaled panel, so the
 * display scale costs no resolution. Saving and pasting end in the same step, which writes the
 * picture file and then the variant's crop on the runner.
 */
#include "gui/costing/crop_adjuster.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/temp_file.h"
#include "core/text.h"
#include "domain/costing/costing_import.h"
#include "data/costing/costing_import.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/window_fit.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace moravel::gui {

namespace costing = domain::costing;
namespace fs = std::filesystem;

namespace {

// Opposite handles share a cursor because they stretch along the same line. The return after the
// switch covers a value outside the listed modes.
Qt::CursorShape crop_cursor(costing::CropMode mode) {
    switch (mode) {
        case costing::CropMode::NW:
        case costing::CropMode::SE: return Qt::SizeFDiagCursor;
        case costing::CropMode::NE:
        case costing::CropMode::SW: return Qt::SizeBDiagCursor;
        case costing::CropMode::N:
        case costing::CropMode::S: return Qt::SizeVerCursor;
        case costing::CropMode::E:
        case costing::CropMode::W: return Qt::SizeHorCursor;
        case costing::CropMode::Move: return Qt::SizeAllCursor;
        case costing::CropMode::Draw: return Qt::CrossCursor;
    }
    return Qt::CrossCursor;
}

// A crop box's right and bottom are exclusive, while QRect's corner points are inclusive, hence
// the -1: the box 0, 0, 100, 50 becomes the corners (0, 0) and (99, 49), which is 100 by 50
// pixels.
QRect crop_qrect(const costing::CropBox& box) { return QRect(QPoint(box.left, box.top), QPoint(box.right - 1, box.bottom - 1)); }

// What the storing job hands back to the window. A non-empty error means failure, and image_path
// is then empty.
struct CropStored {
    std::string image_path;
    std::string error;
};

}  // namespace

// Gives nothing when the variant has no crop inputs, the page picture cannot be found or read, or
// the source box is empty once clamped to the page. It works on QImage alone, without QPixmap or
// widgets, so it can run on a worker.
std::optional<CropPanel> load_costing_crop_panel(const Json& variant, const std::string& style_code) {
    auto inputs = costing::crop_variant_inputs(variant);
    if (!inputs) return std::nullopt;
    auto page_file = resolve_image_source(inputs->page_image_path);
    if (!page_file) return std::nullopt;
    QImage page = read_capped_image_file(QString::fromStdString(page_file->string()));
    if (page.isNull()) return std::nullopt;
    const costing::CropBox source = costing::clamp_crop_box(inputs->source_box, page.width(), page.height());
    if (source.empty()) return std::nullopt;
    CropPanel made;
    made.panel = page.copy(crop_qrect(source)).convertToFormat(QImage::Format_RGB888);
    // The crop box counts from the panel's corner, not the page's, so it is clamped to the panel's
    // size.
    made.crop = costing::clamp_crop_box(inputs->crop_box, made.panel.width(), made.panel.height());
    made.scale = costing::crop_display_scale(made.panel.width(), made.panel.height());
    const int w = costing::crop_display_side(made.panel.width(), made.scale);
    const int h = costing::crop_display_side(made.panel.height(), made.scale);
    // Both sides are already worked out, so the aspect ratio is ignored here; keeping it could
    // give a picture a pixel off from w by h.
    made.display = made.scale == 1.0 ? made.panel
                                     : made.panel.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Moved only now, because both boxes above are read from it.
    made.inputs = std::move(*inputs);
    made.style_code = style_code;
    return made;
}

// The format follows the target's extension, not the temporary file's: ".JPEG" is written as JPG,
// and an extension not listed here, or none, gets PNG data. A failed save leaves the callback as
// an exception.
void write_costing_crop_image(const QImage& image, const fs::path& target) {
    std::string ext = to_lower_ascii(target.extension().string());
    const char* format = ext == ".jpg" || ext == ".jpeg" ? "JPG" : ext == ".bmp" ? "BMP" : ext == ".webp" ? "WEBP" : "PNG";
    replace_file_via_temp(target, [&](const fs::path& temp) {
        if (!image.save(QString::fromStdString(temp.string()), format))
            throw AppError("Could not write the picture " + target.filename().string() + ".");
    });
}

// ---- canvas

CropCanvas::CropCanvas(const QImage& display, const costing::CropBox& start, QWidget* parent)
    : QWidget(parent), display_(QPixmap::fromImage(display)), rect_(display.width(), display.height(), start) {
    // One pixel of frame on each side: a 400 by 300 picture makes a 402 by 302 widget. Mouse
    // tracking is needed for the cursor to change while no button is held.
    setFixedSize(display.width() + 2, display.height() + 2);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
}

QSize CropCanvas::sizeHint() const { return QSize(display_.width() + 2, display_.height() + 2); }

void CropCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor("#ffffff"));
    painter.setPen(QColor("#c7ccd4"));
    painter.drawRect(0, 0, width() - 1, height() - 1);
    painter.drawPixmap(1, 1, display_);
    QPen pen(QColor("#d92d20"));
    pen.setWidth(2);
    painter.setPen(pen);
    const costing::CropBox& r = rect_.rect();
    // Shifted by the frame's pixel, as the picture is: a left edge of 10 is drawn at x 11.
    painter.drawRect(QRect(r.left + 1, r.top + 1, r.width(), r.height()));
}

// The cursor keeps its shape during a drag, even when the pointer crosses another handle.
void CropCanvas::follow_pointer(int x, int y) {
    if (!dragging_) setCursor(crop_cursor(rect_.detect_anchor(x, y)));
}

void CropCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // From widget to display coordinates, undoing the frame's offset. A press on the frame itself
    // can give -1.
    const QPoint at = event->position().toPoint() - QPoint(1, 1);
    rect_.press(at.x(), at.y());
    dragging_ = true;
    update();
}

void CropCanvas::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint() - QPoint(1, 1);
    // The button state is tested beside the flag, so a move without the left button held does not
    // change the rectangle even if its release was missed.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        rect_.drag(at.x(), at.y());
        update();
        return;
    }
    follow_pointer(at.x(), at.y());
}

void CropCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
}

// ---- window

CostingCropAdjuster::CostingCropAdjuster(MoravelApp& app, CropPanel panel, QWidget* parent,
                                         std::function<void(const std::string&, const std::string&)> stored)
    : QDialog(parent), app_(app), panel_(std::move(panel)), stored_(std::move(stored)) {
    setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    help_ = new QLabel(this);
    help_->setWordWrap(true);
    layout->addWidget(help_);
    // Reads the member, since the parameter was moved from in the initialiser list. The crop is in
    // panel pixels and the canvas needs display pixels.
    canvas_ = new CropCanvas(panel_.display, costing::crop_box_on_display(panel_.crop, panel_.scale), this);
    layout->addWidget(canvas_, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    close_ = new QPushButton(this);
    paste_ = new QPushButton(this);
    save_ = new QPushButton(this);
    buttons->addWidget(close_);
    buttons->addWidget(paste_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);
    connect(save_, &QPushButton::clicked, this, &CostingCropAdjuster::save_crop);
    connect(paste_, &QPushButton::clicked, this, &CostingCropAdjuster::paste_from_clipboard);
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
    // Needs every label and button made above, and comes before the fitting because the texts
    // affect the size hint.
    translate();
    // The whole picture where the screen has room; else it scrolls above the buttons.
    fit_window(this, sizeHint().expandedTo(QSize(980, 760)));
}

void CostingCropAdjuster::translate() {
    setWindowTitle(app_.t("costing_adjust_title"));
    help_->setText(app_.t("costing_adjust_help"));
    save_->setText(app_.t("costing_adjust_save"));
    paste_->setText(app_.t("costing_adjust_paste"));
    close_->setText(app_.t("close"));
}

void CostingCropAdjuster::message(const QString& text, bool error) {
    const QString title = app_.t("costing_adjust_title");
    if (show_message) show_message(title, text, error);
    else if (error) QMessageBox::warning(this, title, text);
    else QMessageBox::information(this, title, text);
}

void CostingCropAdjuster::set_busy(bool busy) {
    busy_ = busy;
    for (QPushButton* button : {save_, paste_, close_}) button->setEnabled(!busy);
}

void CostingCropAdjuster::save_crop() {
    if (busy_) return;
    const auto& rect = canvas_->rectangle();
    auto crop = costing::crop_box_from_display(rect.rect(), rect.display_width(), rect.display_height(), panel_.scale);
    if (!crop) return;  // too small: the window stays as it is
    // Keeps the copy inside the panel; QImage fills whatever lies outside the source with blank
    // pixels.
    const costing::CropBox on_panel = costing::clamp_crop_box(*crop, panel_.panel.width(), panel_.panel.height());
    if (on_panel.empty()) return;
    store_picture(panel_.panel.copy(crop_qrect(on_panel)), on_panel);
}

void CostingCropAdjuster::paste_from_clipboard() {
    if (busy_) return;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    QImage image;
    if (data && data->hasImage()) image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) {
        // Copied files without a usable image get the "invalid" text; otherwise the clipboard
        // counts as empty.
        const bool files = data && data->hasUrls();
        return message(app_.t(files ? "costing_adjust_clipboard_invalid" : "costing_adjust_clipboard_empty"), false);
    }
    // Widened before multiplying: 50000 by 50000 is 2,500,000,000, more than a 32-bit int holds.
    // Checked before the conversion below, which may allocate a second full picture.
    if (static_cast<qint64>(image.width()) * image.height() > IMAGE_MAX_PIXELS)
        return message(app_.t("costing_adjust_clipboard_invalid"), false);
    image = image.convertToFormat(QImage::Format_RGB888);
    // A pasted picture is kept whole, so its box is its own size: 640 by 480 gives 0, 0, 640, 480.
    store_picture(image, costing::CropBox{0, 0, image.width(), image.height()});
}

void CostingCropAdjuster::store_picture(QImage image, costing::CropBox crop) {
    set_busy(true);
    const costing::CostingImportFolders folders = costing::costing_import_folders();
    const fs::path target =
        costing::costing_crop_write_target(panel_.inputs.image_path, folders.kept_images_dir, folders.costing_cache_dir,
                                           panel_.style_code, new_hex_id().substr(0, 12));
    // The job captures the data snapshot and plain values, not the window, whose members belong to
    // the GUI thread. The second function uses them again once the job is done.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), image = std::move(image), target, crop, id = panel_.inputs.variant_id] {
            CropStored done;
            try {
                // Checked before the write, so a variant without an id leaves no picture file
                // behind.
                if (id.is_null()) throw AppError("Costing item not found.");
                write_costing_crop_image(image, target);
                // Runs after the file is written, so a failed write leaves the variant's crop
                // unchanged.
                done.image_path = data::costing::set_costing_variant_crop_in_source(*ctx, id, target.string(), crop);
            } catch (const std::exception& error) {
                done.error = error.what();
            }
            return done;
        },
        [this](CropStored done) {
            set_busy(false);
            // On failure the window stays open with its buttons enabled again, and the user can
            // retry.
            if (!done.error.empty()) return message(qs(done.error), true);
            // Hands over the picture path from before and the one now stored, ahead of the window
            // closing.
            if (stored_) stored_(panel_.inputs.image_path, done.image_path);
            accept();
        },
        BackgroundRunner::AtClose::Finish);
}

}  // namespace moravel::gui
