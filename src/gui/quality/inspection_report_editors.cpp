/*
 * Holds the widgets behind an inspection report's photos and defects: a zoomable column of
 * measurement photos, a table model of defect entries with thumbnails, and a dialog that edits one
 * entry. Photos are read and scaled through the app's runner; results are filed by reference or
 * path, and painting uses whatever has landed. In the photo view, render() lays out the frames and
 * requests what is missing, and a photo that lands calls render() again. The dialog ties typed
 * names to rows of the defect library and leaves its result in saved_ before it accepts.
 */
#include "gui/quality/inspection_report_editors.h"

#include "core/text.h"
#include "data/uploads.h"
#include "domain/quality/report_content.h"
#include "domain/quality/report_layout.h"
#include "gui/quality/inspection_report_pdf.h"
#include "gui/quality/qa_module.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace moravel::gui {

namespace {

// The frame height for a photo that has not landed yet or could not be read.
constexpr int NO_PREVIEW_HEIGHT = 180;
constexpr int SLOT_GAP = 16;
constexpr int SLOT_TOP = 8;
// The view never needs more of a photo than its widest render.
constexpr int VIEW_SOURCE_MAX = 2000;

QString image_file_filter() {
    QStringList parts;
    for (const auto& [name, patterns] : ::moravel::quality::IMAGE_FILE_TYPES)
        parts << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(name), QString::fromLatin1(patterns));
    return parts.join(QStringLiteral(";;"));
}

}  // namespace

// Returns the dropped files in drop order, duplicates included, and an empty list for null data or
// a drop without URLs. Web links are skipped, and each path kept goes through
// allow_user_picked_upload first, as one chosen with Browse does. Callers take an empty result as
// a sign to leave the drop unaccepted.
std::vector<std::string> dropped_local_files(const QMimeData* data) {
    std::vector<std::string> paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const std::string path = trim(url.toLocalFile().toStdString());
        if (path.empty()) continue;
        data::allow_user_picked_upload(path);
        paths.push_back(path);
    }
    return paths;
}

// ---- measurement view -----------------------------------------------------------------

class MeasurementView::Canvas : public QWidget {
public:
    explicit Canvas(MeasurementView& view) : QWidget(&view), view_(view) {
        setAutoFillBackground(true);
        QPalette look = palette();
        look.setColor(QPalette::Window, QColor(0xf4, 0xf4, 0xf4));
        setPalette(look);
    }
    // Top and height of each photo in canvas pixels, in the order of images_. render() replaces
    // the whole list, so the two can differ in length between an edit and the next render(), which
    // is why paintEvent checks both.
    std::vector<std::pair<int, int>> frames_;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        const QRect exposed = event->rect();
        const int width = view_.render_width_;
        for (std::size_t at = 0; at < frames_.size() && at < view_.images_.size(); ++at) {
            const auto [y, height] = frames_[at];
            const QRect frame(7, y - 1, width + 2, height + 2);
            // The margin of 3 covers the thick pen of a selected frame, which reaches outside the
            // rectangle; testing the bare frame could leave part of the border unpainted.
            if (!frame.adjusted(-3, -3, 3, 3).intersects(exposed)) continue;
            auto found = view_.photos_.find(view_.images_[at]);
            const Photo* photo = found == view_.photos_.end() ? nullptr : &found->second;
            if (photo && !photo->source.isNull()) {
                const QRect target(8, y, width, height);
                // A copy scaled for another width is passed over and the source is stretched into
                // the frame, so a zoom shows at once, if less smoothly.
                if (photo->scaled_width == width && !photo->scaled.isNull())
                    painter.drawImage(target.topLeft(), photo->scaled);
                else
                    painter.drawImage(target, photo->source);  // until the scaled one lands
            } else {
                painter.setPen(Qt::black);
                painter.drawText(QPoint(18, y + 20), view_.text_no_preview_);
            }
            const bool selected = view_.selected_ && *view_.selected_ == at;
            QPen pen(selected ? QColor(0x25, 0x63, 0xeb) : QColor(0x9a, 0x9a, 0x9a));
            pen.setWidth(selected ? 3 : 1);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(frame);
        }
    }
    // Tests the height only: a click beside a narrow photo still selects it, while a click in the
    // gap between two frames leaves the selection as it was.
    void mousePressEvent(QMouseEvent* event) override {
        const int y = event->position().toPoint().y();
        for (std::size_t at = 0; at < frames_.size(); ++at)
            if (y >= frames_[at].first - 1 && y <= frames_[at].first + frames_[at].second + 1) {
                view_.select(at);
                return;
            }
    }

private:
    MeasurementView& view_;
};

MeasurementView::MeasurementView(MoravelApp& app, QWidget* parent) : QScrollArea(parent), app_(app) {
    setObjectName(QStringLiteral("qa_measurement_view"));
    setFrameShape(QFrame::Box);
    setStyleSheet(QStringLiteral("QScrollArea#qa_measurement_view { border: 1px solid #a0a0a0; background: #f4f4f4; }"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // render() sizes the canvas itself; a resizable widget would be fitted to the viewport by the
    // scroll area instead.
    setWidgetResizable(false);
    canvas_ = new Canvas(*this);
    setWidget(canvas_);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // Each further resize restarts the timer, so dragging the window edge leads to one render 120
    // ms after the last change instead of rescaling the photos at every step.
    resize_timer_.setSingleShot(true);
    resize_timer_.setInterval(120);
    connect(&resize_timer_, &QTimer::timeout, this, [this] { render(true); });
    text_no_preview_ = QStringLiteral("No preview");
}

MeasurementView::~MeasurementView() { *alive_ = false; }

int MeasurementView::viewport_width() const { return std::max(280, viewport()->width()); }

// Replaces the list without emitting changed(), unlike add_images and delete_selected. Blank
// references are dropped before the comparison, so they do not count as a difference. The
// render_width_ test keeps the shortcut from being taken before a first layout has set a width.
void MeasurementView::set_images(std::vector<std::string> images) {
    std::vector<std::string> listed;
    for (auto& image : images)
        if (!trim(image).empty()) listed.push_back(trim(image));
    // The same photos (a save's answer): the selection and the place in the view stay.
    if (listed == images_ && render_width_ > 0) return;
    images_ = std::move(listed);
    selected_.reset();
    render(false);
}

bool MeasurementView::add_images(const std::vector<std::string>& paths) {
    bool added = false;
    for (const auto& path : paths) {
        const std::string value = trim(path);
        // images_ is searched as it grows, so a path given twice in one call is added once. New
        // photos go to the end, which keeps a selected index on the same photo.
        if (value.empty() || std::find(images_.begin(), images_.end(), value) != images_.end()) continue;
        images_.push_back(value);
        added = true;
    }
    if (added) {
        render(false);
        emit changed();
    }
    return added;
}

bool MeasurementView::delete_selected() {
    if (!selected_ || *selected_ >= images_.size()) return false;
    images_.erase(images_.begin() + static_cast<std::ptrdiff_t>(*selected_));
    // The index would now point at the photo that moved up, and a second delete would remove one
    // the user never selected. The photos_ entry stays, so adding the same reference again needs
    // no new read.
    selected_.reset();
    render(false);
    emit changed();
    return true;
}

void MeasurementView::select(std::optional<std::size_t> index) {
    selected_ = index;
    canvas_->update();  // frames only: nothing is scaled again
}

// Renames a reference without a render or changed(). The cache entry is copied because Canvas
// looks photos up by the text in images_: without it the next repaint would draw the no-preview
// text, and set_images with the renamed list would return early without reading anything. An entry
// already held under the new name is kept.
void MeasurementView::replace_reference(const std::string& from, const std::string& to) {
    for (auto& image : images_)
        if (image == from) image = to;
    if (auto found = photos_.find(from); found != photos_.end() && !photos_.count(to)) photos_[to] = found->second;
}

void MeasurementView::set_zoom(double factor) {
    // A factor of 5 is held at 3.0; asked for again, it equals zoom_ and nothing is emitted. This
    // also ends the loop if a zoom control sets the value it has just been told.
    const double held = std::clamp(factor, 0.5, 3.0);
    if (std::abs(held - zoom_) < 1e-9) return;
    zoom_ = held;
    emit zoom_changed(zoom_);
    render(false);
}

// True once no listed photo is being read and those that were read have a copy for the current
// width. A failed photo has a null source and counts as settled; one never requested does not.
bool MeasurementView::settled() const {
    for (const auto& image : images_) {
        auto found = photos_.find(image);
        if (found == photos_.end() || found->second.loading) return false;
        if (!found->second.source.isNull() && found->second.scaled_width != render_width_) return false;
    }
    return true;
}

std::vector<std::pair<int, int>> MeasurementView::frames() const { return canvas_->frames_; }

// Starts at most one read at a time for a reference. A failure is remembered, so render(), which
// calls this for each photo, does not try it again. The job captures only the reference text;
// photos_ is changed in the second function, when the image lands.
void MeasurementView::request(const std::string& reference) {
    Photo& photo = photos_[reference];
    if (photo.loading || photo.failed || !photo.source.isNull()) return;
    photo.loading = true;
    app_.runner().run(
        this,
        [reference] {
            const auto source = resolve_image_source(reference);
            if (!source) return QImage();
            return read_report_image(QString::fromStdString(source->string()), QSize(VIEW_SOURCE_MAX, VIEW_SOURCE_MAX * 2))
                .convertToFormat(QImage::Format_RGB888);
        },
        [this, reference](QImage image) {
            Photo& landed = photos_[reference];
            landed.loading = false;
            landed.failed = image.isNull();
            landed.source = std::move(image);
            // The photo's real height may now replace the 180 pixel placeholder and move the
            // frames below it, so the layout is done again, keeping the relative scroll position.
            render(true);
        });
}

void MeasurementView::request_scaled(const std::string& reference) {
    Photo& photo = photos_[reference];
    if (photo.source.isNull() || photo.scaled_width == render_width_) return;
    // Fixed here for both the job and its answer: render_width_ may change before the copy lands,
    // and the check below then drops it. The QImage captured by value shares its pixels instead of
    // copying them.
    const int width = render_width_;
    app_.runner().run(
        this,
        [source = photo.source, width] {
            // The same rounding as in render(), so the copy is exactly as high as its frame: a
            // 2000 x 1500 source at width 622 gives 466.5, rounded to 467 in both places.
            const int height = std::max(1, static_cast<int>(std::lround(double(source.height()) * width / source.width())));
            return source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        },
        [this, reference, width](QImage scaled) {
            if (width != render_width_) return;  // a newer zoom asked for another size
            Photo& landed = photos_[reference];
            landed.scaled = std::move(scaled);
            landed.scaled_width = width;
            canvas_->update();
        });
}

void MeasurementView::render(bool keep_position) {
    // The fractions are taken first because resizing the canvas changes the scroll ranges: 300 of
    // 600 is kept as 0.5 and becomes 600 of 1200. A range of 0 counts as 0, which avoids dividing
    // by it.
    const double x_fraction = horizontalScrollBar()->maximum() > 0
                                  ? double(horizontalScrollBar()->value()) / horizontalScrollBar()->maximum() : 0;
    const double y_fraction = verticalScrollBar()->maximum() > 0
                                  ? double(verticalScrollBar()->value()) / verticalScrollBar()->maximum() : 0;
    const int view_width = viewport_width();
    last_viewport_width_ = view_width;
    // The 18 pixels match the canvas width below: 8 left of the photo and 10 right of it. A 1000
    // pixel viewport gives a width of 982 at zoom 1 and 1473 at zoom 1.5; the cap of 3600 bounds
    // the scaled copies on wide screens.
    const int fit = std::max(240, view_width - 18);
    render_width_ = std::clamp(static_cast<int>(fit * zoom_), 120, 3600);
    std::vector<std::pair<int, int>> frames;
    int y = SLOT_TOP;
    for (const auto& image : images_) {
        request(image);
        const Photo& photo = photos_[image];
        int height = NO_PREVIEW_HEIGHT;
        if (!photo.source.isNull())
            height = std::max(1, static_cast<int>(std::lround(double(photo.source.height()) * render_width_ /
                                                              photo.source.width())));
        // Two photos not yet read get the frames (8, 180) and (204, 180), as 8 + 180 + 16 = 204.
        frames.emplace_back(y, height);
        y += height + SLOT_GAP;
        request_scaled(image);
    }
    canvas_->frames_ = std::move(frames);
    canvas_->resize(std::max(view_width, render_width_ + 18), std::max(viewport()->height(), y));
    canvas_->update();
    if (keep_position) {
        horizontalScrollBar()->setValue(static_cast<int>(x_fraction * horizontalScrollBar()->maximum()));
        verticalScrollBar()->setValue(static_cast<int>(y_fraction * verticalScrollBar()->maximum()));
    } else {
        // Only the horizontal position is reset; the vertical value is left to the scroll bar,
        // which clamps it if the canvas became shorter.
        horizontalScrollBar()->setValue(0);
    }
}

void MeasurementView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Compared with the width of the last render, not of the last resize, so small steps add up:
    // with steps of 5 pixels the third one starts the timer.
    if (std::abs(viewport_width() - last_viewport_width_) >= 12) resize_timer_.start();
}

bool MeasurementView::viewportEvent(QEvent* event) {
    // Files dropped on the photos land on the viewport.
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
        dragEnterEvent(static_cast<QDragEnterEvent*>(event));
        return true;
    }
    if (event->type() == QEvent::Drop) {
        dropEvent(static_cast<QDropEvent*>(event));
        return true;
    }
    return QScrollArea::viewportEvent(event);
}

void MeasurementView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() && (!editable || editable())) event->acceptProposedAction();
}

void MeasurementView::dropEvent(QDropEvent* event) {
    // Tested before dropped_local_files, so files dropped on a view that may not be edited are not
    // passed to allow_user_picked_upload. An unset callback means editing is allowed.
    if (editable && !editable()) return;
    const auto paths = dropped_local_files(event->mimeData());
    if (paths.empty()) return;
    event->acceptProposedAction();
    add_images(paths);
}

// ---- defect list ----------------------------------------------------------------------

DefectListModel::DefectListModel(MoravelApp& app, QaModule& module, QObject* parent)
    : QAbstractTableModel(parent), app_(app), module_(module) {}

int DefectListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(defects_.size()); }
int DefectListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

QVariant DefectListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Json& entry = defects_[std::size_t(index.row())];
    const int column = index.column();
    if (role == Qt::TextAlignmentRole)
        return int((column == 1 || column == 5 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
    if (column == 0) {
        const std::string path = trim(::moravel::quality::report_cell_text(entry.value("image_path", Json())));
        auto found = photos_.find(path);
        const bool has = !path.empty() && found != photos_.end() && found->second;
        if (role == Qt::DecorationRole && has) return *found->second;
        // photos_ holds an empty optional for a photo that could not be loaded. The text stands
        // for that case and for an entry without a path; while a photo is still loading the cell
        // stays blank.
        if (role == Qt::DisplayRole && !has && (path.empty() || found != photos_.end()))
            return module_.qa_text("qa_no_preview", "No preview");
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    if (column == 1) return qs(::moravel::quality::bilingual_defect_description(entry));
    if (column >= 2 && column <= 4) {
        const std::string type = json_text(entry.value("defect_type", Json("")));
        // The quantity goes under its type: column 2 tests entry 0 of QA_DEFECT_TYPES, column 4
        // entry 2. The headers are fixed as Critical, Major, Minor, so the order of that list has
        // to match them. Another type leaves the three cells empty.
        return type == ::moravel::quality::QA_DEFECT_TYPES[std::size_t(column - 2)] ? qs(json_text(entry.value("qty", Json(""))))
                                                                          : QString();
    }
    return qs(trim(json_text(entry.value("corrective_action", Json("")))));
}

QVariant DefectListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
    case 0: return module_.qa_text("qa_defect_photo_column", "Defect photo / Ảnh lỗi");
    case 1: return module_.qa_text("qa_report_description_column", "Description");
    case 2: return module_.qa_text("qa_report_critical_column", "Critical");
    case 3: return module_.qa_text("qa_report_major_column", "Major");
    case 4: return module_.qa_text("qa_report_minor_column", "Minor");
    case 5: return module_.qa_text("qa_report_corrective_column", "Corrective Action");
    }
    return {};
}

// Requests each path once. The answer is stored even when it is empty, so a photo that failed is
// not asked for again by a later set_defects or put.
void DefectListModel::request_photo(const std::string& path) {
    if (path.empty() || photos_.count(path) || loading_[path]) return;
    loading_[path] = true;
    request_contained_photo(app_.runner(), this, path, 150, 96, QStringLiteral("#ffffff"),
                            [this, path](std::optional<QPixmap> pixmap) {
                                loading_[path] = false;
                                photos_[path] = std::move(pixmap);
                                // Rows are found by path when the photo lands: they may have moved
                                // or gone since the request, and several defects can share one
                                // photo.
                                for (std::size_t at = 0; at < defects_.size(); ++at)
                                    if (trim(json_text(defects_[at].value("image_path", Json("")))) == path)
                                        emit dataChanged(index(int(at), 0), index(int(at), 0));
                            });
}

// A path stays in loading_ with the value false after it has landed, so the values are tested, not
// the size.
bool DefectListModel::photos_settled() const {
    return std::none_of(loading_.begin(), loading_.end(), [](const auto& item) { return item.second; });
}

void DefectListModel::set_defects(std::vector<Json> defects) {
    if (defects == defects_) return;  // a save's answer: the rows and their selection stay
    beginResetModel();
    defects_ = std::move(defects);
    endResetModel();
    for (const auto& entry : defects_) request_photo(trim(json_text(entry.value("image_path", Json("")))));
}

// Replaces the row at a valid index and appends otherwise: without an index, or with one past the
// end, such as 5 with 3 rows, which becomes row 3. The photo is requested first, while entry still
// holds its path, since both branches move it away.
void DefectListModel::put(std::optional<std::size_t> at, Json entry) {
    request_photo(trim(json_text(entry.value("image_path", Json("")))));
    if (at && *at < defects_.size()) {
        defects_[*at] = std::move(entry);
        emit dataChanged(index(int(*at), 0), index(int(*at), columnCount() - 1));
        return;
    }
    beginInsertRows(QModelIndex(), rowCount(), rowCount());
    defects_.push_back(std::move(entry));
    endInsertRows();
}

void DefectListModel::remove(std::size_t at) {
    if (at >= defects_.size()) return;
    // Row numbers as they are before the erase, which must lie between the begin and end calls so
    // that views keep their selection and indexes in step.
    beginRemoveRows(QModelIndex(), int(at), int(at));
    defects_.erase(defects_.begin() + static_cast<std::ptrdiff_t>(at));
    endRemoveRows();
}

// ---- defect editor --------------------------------------------------------------------

DefectEditor::DefectEditor(MoravelApp& app, QaModule& module, const Json& entry, const std::vector<Record>& library,
                           QWidget* parent)
    : QDialog(parent), app_(app), module_(module), entry_(entry.is_object() ? entry : Json::object()), library_(library) {
    setObjectName(QStringLiteral("qa_defect_editor"));
    setWindowTitle(module_.qa_text("qa_defect_editor_title", "Defect"));
    // A missing key reads as empty text. entry_ is an object by now whatever was passed in, so
    // these lookups also work for a new defect.
    auto text_of = [&](const char* key) { return qs(trim(json_text(entry_.value(key, Json(""))))); };

    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    grid->addWidget(new QLabel(module_.qa_text("qa_defect_photo_label", "Defect photo"), this), 0, 0);
    auto* path_row = new QHBoxLayout;
    path_row->setSpacing(6);
    path_ = new QLineEdit(text_of("image_path"), this);
    path_->setObjectName(QStringLiteral("qa_defect_photo_path"));
    auto* browse = new QPushButton(module_.qa_text("qa_browse", "Browse"), this);
    browse->setObjectName(QStringLiteral("qa_defect_browse"));
    path_row->addWidget(path_, 1);
    path_row->addWidget(browse);
    grid->addLayout(path_row, 0, 1);

    photo_ = new QLabel(this);
    photo_->setObjectName(QStringLiteral("qa_defect_photo_area"));
    photo_->setFixedSize(190, 240);
    photo_->setAlignment(Qt::AlignCenter);
    photo_->setWordWrap(true);
    photo_->setFrameShape(QFrame::Box);
    photo_->setAcceptDrops(true);
    photo_->installEventFilter(this);
    grid->addWidget(photo_, 0, 2, 6, 1, Qt::AlignTop);

    auto make_name = [&](const char* object, const char* language) {
        auto* box = new QComboBox(this);
        box->setObjectName(QString::fromLatin1(object));
        box->setEditable(true);
        // Keeps Enter from adding the typed text to the dropdown as an item. The list starts with
        // the first 20 library rows at most, and search() replaces it.
        box->setInsertPolicy(QComboBox::NoInsert);
        const std::string key = std::string(language) == "vi" ? "defect_name_vi" : "defect_name";
        for (std::size_t at = 0; at < library_.size() && at < 20; ++at)
            box->addItem(qs(json_text(library_[at].value(key, Json("")))));
        box->lineEdit()->installEventFilter(this);
        return box;
    };
    grid->addWidget(new QLabel(module_.qa_text("qa_defect_name_label", "Defect name"), this), 1, 0);
    name_en_ = make_name("qa_defect_name_en", "en");
    // Set after the items are added: the first item put into an empty editable box becomes its
    // text and would otherwise stand as the defect's name.
    name_en_->setEditText(text_of("description"));
    grid->addWidget(name_en_, 1, 1);
    grid->addWidget(new QLabel(module_.qa_text("qa_defect_name_vi_label", "Tên lỗi"), this), 2, 0);
    name_vi_ = make_name("qa_defect_name_vi", "vi");
    name_vi_->setEditText(text_of("description_vi"));
    grid->addWidget(name_vi_, 2, 1);
    match_ = new QLabel(this);
    match_->setObjectName(QStringLiteral("qa_defect_match"));
    match_->setStyleSheet(QStringLiteral("color: #276749;"));
    match_->setText(text_of("defect_code"));
    grid->addWidget(match_, 3, 1);
    // Finds the library row of the stored code, so that save() keeps the link even where the names
    // differ from the library's. The loop has no break, so the last of several rows with the same
    // code is taken.
    const std::string code = trim(json_text(entry_.value("defect_code", Json(""))));
    for (const auto& row : library_)
        if (!code.empty() && json_text(row.value("defect_code", Json(""))) == code) matched_ = row;

    grid->addWidget(new QLabel(module_.qa_text("qa_defect_type_label", "Defect type"), this), 4, 0);
    type_ = new QComboBox(this);
    type_->setObjectName(QStringLiteral("qa_defect_type"));
    for (const char* kind : ::moravel::quality::QA_DEFECT_TYPES) type_->addItem(QString::fromLatin1(kind));
    // An entry without a type starts as Major. For a type not in the list findText gives -1, which
    // is raised to 0 and selects the first one.
    const QString type_now = text_of("defect_type").isEmpty() ? QStringLiteral("Major") : text_of("defect_type");
    type_->setCurrentIndex(std::max(0, type_->findText(type_now)));
    grid->addWidget(type_, 4, 1);
    grid->addWidget(new QLabel(module_.qa_text("qa_defect_qty_label", "Qty"), this), 5, 0);
    // Only a missing qty becomes 1; one that is present is shown as it is, and save() checks it.
    qty_ = new QLineEdit(entry_.contains("qty") ? qs(json_text(entry_["qty"])) : QStringLiteral("1"), this);
    qty_->setObjectName(QStringLiteral("qa_defect_qty"));
    grid->addWidget(qty_, 5, 1);
    grid->addWidget(new QLabel(module_.qa_text("qa_corrective_action_label", "Corrective action"), this), 6, 0, Qt::AlignTop);
    action_ = new QPlainTextEdit(text_of("corrective_action"), this);
    action_->setObjectName(QStringLiteral("qa_defect_action"));
    action_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    action_->setMinimumHeight(action_->fontMetrics().lineSpacing() * 8 + 12);
    grid->addWidget(action_, 6, 1, 1, 2);
    grid->setRowStretch(6, 1);
    grid->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    save_ = new QPushButton(app_.t("save"), this);
    save_->setObjectName(QStringLiteral("qa_defect_save"));
    auto* close = new QPushButton(app_.t("close"), this);
    close->setObjectName(QStringLiteral("qa_defect_close"));
    buttons->addWidget(save_);
    buttons->addWidget(close);
    grid->addLayout(buttons, 7, 0, 1, 3);
    resize(760, 520);

    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, [this] {
        // choose_photo, when set, answers in place of the file dialog. An empty answer means
        // cancelled and keeps the present path.
        const QString chosen = choose_photo ? choose_photo()
                                            : QFileDialog::getOpenFileName(this, module_.qa_text("qa_defect_photo_label", "Defect photo"),
                                                                           QString(), image_file_filter());
        if (chosen.isEmpty()) return;
        data::allow_user_picked_upload(chosen.toStdString());
        path_->setText(chosen);
    });
    connect(path_, &QLineEdit::textChanged, this, [this] { show_photo(); });
    for (QComboBox* box : {name_en_, name_vi_}) {
        // textEdited fires for typing but not for setEditText, so names filled in by apply() keep
        // their match, while a typed change drops it and save() looks the names up again.
        connect(box->lineEdit(), &QLineEdit::textEdited, this, [this] {
            if (!filling_) clear_match();
        });
        const bool vietnamese = box == name_vi_;
        // activated reports a choice made by the user, not the index changes that clear() and
        // addItem() cause in search().
        connect(box, &QComboBox::activated, this, [this, box, vietnamese](int index) {
            choose_name(vietnamese, box->itemText(index));
        });
    }
    // The path was set before textChanged was connected, so the first preview is asked for here.
    show_photo();
}

void DefectEditor::show_photo() {
    // Each call takes a new number, and an answer carrying an older one is dropped. Typing a path
    // starts a request per keystroke: if number 3 lands after number 4 was started, it must not
    // cover the newer photo. Emptying the field raises the number too, so a late photo cannot
    // reappear.
    const int generation = ++photo_generation_;
    const std::string path = trim(path_->text().toStdString());
    const QString hint = module_.qa_text("qa_drop_image_here", "Drop image here\nKéo thả ảnh vào đây");
    photo_->setPixmap(QPixmap());
    photo_->setText(hint);
    if (path.empty()) return;
    request_contained_photo(app_.runner(), this, path, 190, 240, QStringLiteral("#ffffff"),
                            [this, generation, hint](std::optional<QPixmap> pixmap) {
                                if (generation != photo_generation_) return;
                                if (pixmap) photo_->setPixmap(*pixmap);
                                else photo_->setText(hint);
                            });
}

bool DefectEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == photo_) {
        if (event->type() == QEvent::DragEnter) {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            if (drag->mimeData()->hasUrls()) drag->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            const auto paths = dropped_local_files(drop->mimeData());
            if (!paths.empty()) {
                drop->acceptProposedAction();
                // Only the first local file of a drop is used, since a defect holds one photo. The
                // text change refreshes the preview.
                path_->setText(qs(paths.front()));
            }
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Returning true after the search keeps Enter from reaching the dialog, where it would
        // press the default button.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (watched == name_en_->lineEdit()) return search(false), true;
            if (watched == name_vi_->lineEdit()) return search(true), true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DefectEditor::clear_match() {
    matched_.reset();
    match_->clear();
}

// Fills in both languages, so choosing a name in one box also sets the other. filling_ tells the
// handlers connected in the constructor that these changes are the dialog's own.
void DefectEditor::apply(const Record& row) {
    matched_ = row;
    filling_ = true;
    match_->setText(qs(json_text(row.value("defect_code", Json(""))) + " - " + json_text(row.value("defect_name", Json("")))));
    name_en_->setEditText(qs(json_text(row.value("defect_name", Json("")))));
    name_vi_->setEditText(qs(json_text(row.value("defect_name_vi", Json("")))));
    filling_ = false;
}

void DefectEditor::search(bool vietnamese) {
    QComboBox* box = vietnamese ? name_vi_ : name_en_;
    const std::string language = vietnamese ? "vi" : "en";
    const std::string typed = box->currentText().toStdString();
    const auto results = ::moravel::quality::search_defect_codes(typed, library_, language, 20);
    // clear() and the first addItem() change the text of an editable box, so what was typed is
    // kept here and put back afterwards.
    const QString keep = box->currentText();
    box->clear();
    const std::string key = vietnamese ? "defect_name_vi" : "defect_name";
    for (const auto& row : results) box->addItem(qs(json_text(row.value(key, Json("")))));
    box->setEditText(keep);
    // A match is applied without opening the list. Otherwise the old match goes and the popup
    // offers the results, if there are any; an empty field stops before both.
    if (auto match = ::moravel::quality::find_defect_library_match(typed, library_, language)) return apply(*match);
    if (trim(typed).empty()) return;
    clear_match();
    if (!results.empty()) box->showPopup();
}

// The dropdown gives only a name, so its row is found again by a search and by comparing what
// _search_text returns; the first equal row wins. If it is not among the results, the match is
// cleared and the chosen text stays as a free name.
void DefectEditor::choose_name(bool vietnamese, const QString& chosen) {
    const std::string language = vietnamese ? "vi" : "en";
    const std::string key = vietnamese ? "defect_name_vi" : "defect_name";
    const std::string wanted = ::moravel::quality::_search_text(chosen.toStdString());
    for (const auto& row : ::moravel::quality::search_defect_codes(chosen.toStdString(), library_, language, 20))
        if (!wanted.empty() && ::moravel::quality::_search_text(row.value(key, Json(""))) == wanted) return apply(row);
    clear_match();
}

void DefectEditor::save() {
    const auto qty = ::moravel::quality::defect_qty_from_text(qty_->text().toStdString());
    // The editor stays open with its input, and saved_ is untouched.
    if (!qty) {
        module_.message(this, module_.qa_text("qa_defect_editor_title", "Defect"),
                        module_.qa_text("qa_defect_qty_number", "Qty must be a number."));
        return;
    }
    const std::string english = trim(name_en_->currentText().toStdString());
    const std::string vietnamese = trim(name_vi_->currentText().toStdString());
    // A match already held comes first, then a lookup by the Vietnamese name, then by the English
    // one. Without a row, the code already in the entry is kept.
    std::optional<Record> row = matched_;
    if (!row) row = ::moravel::quality::find_defect_library_match(vietnamese, library_, "vi");
    if (!row) row = ::moravel::quality::find_defect_library_match(english, library_, "en");
    std::string code = row ? json_text(row->value("defect_code", Json(""))) : json_text(entry_.value("defect_code", Json("")));
    // Built from the form alone: keys of entry_ other than these are not carried over. It is set
    // before accept(), so it is ready when the dialog reports its result.
    saved_ = Json{{"image_path", trim(path_->text().toStdString())},
                  {"description", english},
                  {"description_vi", vietnamese},
                  {"defect_code", code},
                  {"defect_type", type_->currentText().toStdString()},
                  {"qty", *qty},
                  {"corrective_action", trim(action_->toPlainText().toStdString())}};
    accept();
}

}  // namespace moravel::gui
