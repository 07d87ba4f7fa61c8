#pragma once
// The crop adjuster: a modal window showing the line-sheet panel around a
// product, on which the user draws, moves or resizes the crop rectangle, or
// pastes a picture from the clipboard. The new picture is written on the
// runner into the kept image folder (never over a file elsewhere), uploaded
// and stored with the import item's crop box.
#include "domain/costing/crop_adjust.h"
#include "data/costing/crop_adjust.h"

#include <QDialog>
#include <QImage>
#include <QPixmap>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

// What the window shows, made on a worker.
struct CropPanel {
    domain::costing::CropVariantInputs inputs;
    std::string style_code;
    QImage panel;     // the source box cut out of the page, RGB
    QImage display;   // the panel at the display scale
    double scale = 1.0;
    domain::costing::CropBox crop;  // clamped to the panel
};

// Resolves the page image (a server file is fetched into the cache), decodes
// it with the pixel cap, clamps the boxes and scales the panel. Nothing when
// an input is missing, the page cannot be read or the panel is empty.
// Blocking: call it off the UI thread.
std::optional<CropPanel> load_costing_crop_panel(const Json& variant, const std::string& style_code);

// Writes the picture through a temporary file beside the target; the format
// follows the target's extension. Throws AppError.
void write_costing_crop_image(const QImage& image, const std::filesystem::path& target);

class CropCanvas : public QWidget {
    Q_OBJECT
public:
    CropCanvas(const QImage& display, const domain::costing::CropBox& start, QWidget* parent);
    domain::costing::CropRectangle& rectangle() { return rect_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void follow_pointer(int x, int y);
    QPixmap display_;
    domain::costing::CropRectangle rect_;
    bool dragging_ = false;
};

class CostingCropAdjuster : public QDialog {
    Q_OBJECT
public:
    // `stored` runs on the UI thread after a successful save or paste with the
    // old and the stored image path.
    CostingCropAdjuster(MoravelApp& app, CropPanel panel, QWidget* parent,
                        std::function<void(const std::string& before, const std::string& after)> stored);

    void translate();
    void save_crop();
    void paste_from_clipboard();
    bool busy() const { return busy_; }

    CropCanvas* canvas() const { return canvas_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* paste_button() const { return paste_; }
    QPushButton* close_button() const { return close_; }
    QLabel* help_label() const { return help_; }
    const CropPanel& panel() const { return panel_; }

    // Information and error boxes; tests put their own.
    std::function<void(const QString& title, const QString& text, bool error)> show_message;

private:
    void store_picture(QImage image, domain::costing::CropBox crop);
    void message(const QString& text, bool error);
    void set_busy(bool busy);

    MoravelApp& app_;
    CropPanel panel_;
    std::function<void(const std::string&, const std::string&)> stored_;
    bool busy_ = false;
    QLabel* help_ = nullptr;
    CropCanvas* canvas_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* paste_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace moravel::gui
