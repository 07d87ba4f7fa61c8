#pragma once
// The two editors of the inspection report window: the measurement photo view
// (photos one under the other at any zoom; decoded once per window and scaled
// per zoom on the app's runner, so that a click only redraws frames) and the
// defect list with its editor (photo, names found in the defect library,
// type, quantity, corrective action). Both change their lists only while the
// window says the form is editable.
#include "core/record.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class QaModule;

// Local files among dropped data (non-local URLs and blanks skipped), each
// allowed for upload as picked by the user.
std::vector<std::string> dropped_local_files(const class QMimeData* data);

class MeasurementView : public QScrollArea {
    Q_OBJECT
public:
    MeasurementView(MoravelApp& app, QWidget* parent);
    ~MeasurementView() override;

    void set_images(std::vector<std::string> images);
    const std::vector<std::string>& images() const { return images_; }
    // Appends the paths not listed yet, in order; true when any was added.
    bool add_images(const std::vector<std::string>& paths);
    // Removes the selected one; false when none is selected.
    bool delete_selected();
    std::optional<std::size_t> selected() const { return selected_; }
    void select(std::optional<std::size_t> index);
    void replace_reference(const std::string& from, const std::string& to);

    double zoom() const { return zoom_; }
    void set_zoom(double factor);
    void zoom_in() { set_zoom(zoom_ + 0.25); }
    void zoom_out() { set_zoom(zoom_ - 0.25); }
    void fit_width() { set_zoom(1.0); }
    // The editable flag is the window's; a drop asks it.
    std::function<bool()> editable;
    // The width the images are drawn at, and whether every photo has landed.
    int render_width() const { return render_width_; }
    bool settled() const;
    // Slots (y, height) of the images, in list order.
    std::vector<std::pair<int, int>> frames() const;
    void set_no_preview_text(const QString& text) { text_no_preview_ = text; }

signals:
    void changed();
    void zoom_changed(double factor);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    class Canvas;
    struct Photo {
        bool loading = false;
        bool failed = false;
        QImage source;  // decoded once, under the cap
        QImage scaled;  // at `scaled_width`
        int scaled_width = 0;
    };
    void render(bool keep_position);
    void request(const std::string& reference);
    void request_scaled(const std::string& reference);
    int viewport_width() const;

    MoravelApp& app_;
    Canvas* canvas_ = nullptr;
    std::vector<std::string> images_;
    std::optional<std::size_t> selected_;
    double zoom_ = 1.0;
    int render_width_ = 0;
    int last_viewport_width_ = 0;
    QTimer resize_timer_;
    std::map<std::string, Photo> photos_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QString text_no_preview_;
};

// The defects of the report, one row each with its photo.
class DefectListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    DefectListModel(MoravelApp& app, QaModule& module, QObject* parent);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void set_defects(std::vector<Json> defects);
    const std::vector<Json>& defects() const { return defects_; }
    void put(std::optional<std::size_t> at, Json entry);
    void remove(std::size_t at);
    void relabel() { emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1); }
    bool photos_settled() const;

private:
    void request_photo(const std::string& path);

    MoravelApp& app_;
    QaModule& module_;
    std::vector<Json> defects_;
    std::map<std::string, std::optional<QPixmap>> photos_;  // nothing: no readable photo
    std::map<std::string, bool> loading_;
};

// One defect: its photo, names found in the library, type, quantity and action.
class DefectEditor : public QDialog {
    Q_OBJECT
public:
    DefectEditor(MoravelApp& app, QaModule& module, const Json& entry, const std::vector<Record>& library,
                 QWidget* parent);
    // The entry as saved (its seven keys); set when Save succeeded.
    const std::optional<Json>& saved() const { return saved_; }
    // Where Browse asks for a photo (tests answer it).
    std::function<QString()> choose_photo;

    QLineEdit* photo_path() const { return path_; }
    QComboBox* name_en() const { return name_en_; }
    QComboBox* name_vi() const { return name_vi_; }
    QLabel* match_line() const { return match_; }
    QComboBox* type() const { return type_; }
    QLineEdit* qty() const { return qty_; }
    QPlainTextEdit* action() const { return action_; }
    QLabel* photo_area() const { return photo_; }
    QPushButton* save_button() const { return save_; }
    // Enter in a name field.
    void search(bool vietnamese);
    void choose_name(bool vietnamese, const QString& chosen);
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(const Record& row);
    void clear_match();
    void show_photo();

    MoravelApp& app_;
    QaModule& module_;
    Json entry_;
    const std::vector<Record> library_;
    std::optional<Record> matched_;
    bool filling_ = false;
    std::optional<Json> saved_;
    QLineEdit* path_ = nullptr;
    QLabel* photo_ = nullptr;
    QComboBox* name_en_ = nullptr;
    QComboBox* name_vi_ = nullptr;
    QLabel* match_ = nullptr;
    QComboBox* type_ = nullptr;
    QLineEdit* qty_ = nullptr;
    QPlainTextEdit* action_ = nullptr;
    QPushButton* save_ = nullptr;
    int photo_generation_ = 0;
};

}  // namespace moravel::gui
