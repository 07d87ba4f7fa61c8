/*
 * Takes a reference picture from the user, compares it with the library's rows on workers and
 * opens a style from the matches. Paste, browse, typed path and drop all end in select, which
 * keeps the picture; search_now closes the dialog and hands the picture and the hooks to
 * run_tech_pack_image_search. That obtains the rows, starts the run and turns its outcome into a
 * status text, a message or the results window. Both windows delete themselves on closing, so what
 * is needed afterwards is copied first, and late callbacks test a guarded pointer.
 */
#include "gui/techpack/image_search_dialog.h"

#include "core/display.h"
#include "core/number_text.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/images.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/ui_post.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

using namespace moravel::domain::techpack;

namespace moravel::gui::techpack {

namespace {

const QString IMAGE_FILE_FILTERS =
    QStringLiteral("Image files (*.png *.jpg *.jpeg *.bmp *.gif *.webp *.tif *.tiff);;All files (*)");

QString display_text(const std::string& value) { return QString::fromStdString(display_value(Json(value))); }

// Centres the cells of one column; the row colours follow the table's own delegate.
class CentredColumnDelegate : public RowTagDelegate {
public:
    // Copies the row height and the stripe styles once, at construction. It must therefore be
    // created after the table's own delegate has both, and later changes to that delegate do not
    // reach it.
    CentredColumnDelegate(const RowTagDelegate* rows, QObject* parent) : RowTagDelegate(parent) {
        set_row_height(rows->row_height());
        for (const char* tag : {"odd_row", "even_row"}) {
            if (const TagStyle* style = rows->tag_style(QString::fromLatin1(tag))) {
                tag_configure(QString::fromLatin1(tag), *style);
            }
        }
    }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        RowTagDelegate::initStyleOption(option, index);
        // Set after the base call, which fills the option and would overwrite these values. Top
        // puts the picture above the text, where it can be centred; the usual left position would
        // keep it at the cell's edge.
        option->displayAlignment = Qt::AlignCenter;
        option->decorationAlignment = Qt::AlignCenter;
        option->decorationPosition = QStyleOptionViewItem::Top;
    }
};

// The framed preview of the reference picture.
QGroupBox* preview_panel(const QString& title, QLabel*& label, QWidget* parent) {
    auto* panel = new QGroupBox(title, parent);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(10, 10, 10, 10);
    label = new QLabel(panel);
    label->setAlignment(Qt::AlignCenter);
    // A fixed size keeps the panel from jumping between the empty state and pictures of different
    // shapes; the extra 8 pixels leave a margin around the preview.
    label->setFixedSize(IMAGE_SEARCH_PREVIEW_SIZE + 8, IMAGE_SEARCH_PREVIEW_SIZE + 8);
    column->addWidget(label, 0, Qt::AlignHCenter | Qt::AlignTop);
    column->addStretch(1);
    return panel;
}

// A separate window titled "title", gone when closed and with the session's main window.
void prepare_search_window(QWidget* window, const MoravelApp& app) {
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(image_search_text(app, "title"));
    // The windows prepared here have no parent, so Qt would not close them together with the main
    // window. With the window as receiver, the connection ends by itself when the window goes
    // first.
    if (QWidget* main = static_cast<QWidget*>(app.main_window())) {
        QObject::connect(main, &QObject::destroyed, window, &QWidget::close);
    }
}

// Each call of the worker's post reaches the user-interface thread through
// schedule_root_after, so it is dropped once the main window is gone.
std::function<void(std::function<void()>)> post_through_app(MoravelApp* app) {
    QPointer<MoravelApp> guard(app);
    return [guard](std::function<void()> fn) {
        post_to_ui(QPointer<QObject>(guard.data()), [guard, fn = std::move(fn)]() mutable {
            // Tested again here, since the application object can go between the posting and the
            // running of the call.
            if (guard) guard->schedule_root_after(0, std::move(fn));
        });
    };
}

}  // namespace

QString image_search_text(const MoravelApp& app, std::string_view key, const TextValues& values) {
    return QString::fromStdString(get_tech_pack_image_search_text(const_cast<MoravelApp&>(app).texts(), key, values));
}

// Shrinks to fit a square of box pixels and leaves smaller pictures at their size. With a box of
// 200, 800 x 600 scales by min(0.25, 0.33) to 200 x 150. A very flat 5000 x 10 scales by 0.04,
// where the height would come to 0 and the clamp makes it 1.
QPixmap image_search_preview(const QImage& image, int box) {
    if (image.isNull()) return {};
    QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.width() <= box && rgb.height() <= box) return QPixmap::fromImage(rgb);
    const double scale = std::min(static_cast<double>(box) / rgb.width(), static_cast<double>(box) / rgb.height());
    const int width = std::clamp(static_cast<int>(rgb.width() * scale), 1, box);
    const int height = std::clamp(static_cast<int>(rgb.height() * scale), 1, box);
    cv::Mat scaled;
    cv::resize(rgb_pixels(rgb), scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    const QImage view(scaled.data, scaled.cols, scaled.rows, static_cast<qsizetype>(scaled.step),
                      QImage::Format_RGB888);
    // The view only borrows the memory of scaled, which ends with this function; the copy gives
    // the pixmap data of its own.
    return QPixmap::fromImage(view.copy());
}

void show_image_search_info(const MoravelApp& app, QWidget* parent, const QString& message) {
    auto* box = new QMessageBox(QMessageBox::Information, image_search_text(app, "title"), message, QMessageBox::Ok,
                                parent);
    box->setObjectName(QStringLiteral("image_search_info"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once instead of waiting as exec() would, so callers go on while the box is
    // showing, and the box frees itself when closed.
    box->open();
}

// ---- drop area

ImageDropArea::ImageDropArea(QWidget* parent) : QGroupBox(parent) { setAcceptDrops(true); }

// The data belongs to the drop being handled, so a receiver has to read it during the signal and
// must not keep the pointer. The dialog's load_dropped runs directly inside the signal for this
// reason.
void ImageDropArea::take_drop(const QMimeData* data) { emit dropped(data); }

void ImageDropArea::dragEnterEvent(QDragEnterEvent* event) {
    // Qt sends no drop to a widget that did not accept the drag on entering, so this test also
    // filters what dropEvent gets.
    if (drop_offers_files(event->mimeData())) event->acceptProposedAction();
}

void ImageDropArea::dragMoveEvent(QDragMoveEvent* event) {
    if (drop_offers_files(event->mimeData())) event->acceptProposedAction();
}

void ImageDropArea::dropEvent(QDropEvent* event) {
    event->acceptProposedAction();
    take_drop(event->mimeData());
}

// ---- search dialog

TechPackImageSearchDialog::TechPackImageSearchDialog(ImageSearchHooks hooks) : QDialog(nullptr), hooks_(std::move(hooks)) {
    MoravelApp& app = *hooks_.app;
    prepare_search_window(this, app);
    setModal(false);
    setSizeGripEnabled(true);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(10);
    auto* heading = new QLabel(image_search_text(app, "input_title"), this);
    set_named_style(heading, QStringLiteral("Section"));
    outer->addWidget(heading);
    auto* hint = new QLabel(image_search_text(app, "input_hint"), this);
    hint->setWordWrap(true);
    outer->addWidget(hint);

    auto* body = new QHBoxLayout();
    body->setSpacing(14);
    body->addWidget(preview_panel(image_search_text(app, "button"), preview_, this), 0, Qt::AlignTop);

    auto* controls = new QVBoxLayout();
    controls->setSpacing(10);
    auto* buttons = new QHBoxLayout();
    auto* paste = new QPushButton(image_search_text(app, "paste"), this);
    paste->setObjectName(QStringLiteral("paste"));
    auto* browse_button = new QPushButton(image_search_text(app, "browse"), this);
    browse_button->setObjectName(QStringLiteral("browse"));
    buttons->addWidget(paste);
    buttons->addWidget(browse_button);
    buttons->addStretch(1);
    controls->addLayout(buttons);

    drop_area_ = new ImageDropArea(this);
    drop_area_->setTitle(image_search_text(app, "drop_here"));
    auto* drop_column = new QVBoxLayout(drop_area_);
    drop_column->setContentsMargins(12, 18, 12, 18);
    auto* drop_hint = new QLabel(image_search_text(app, "drop_hint"), drop_area_);
    drop_hint->setAlignment(Qt::AlignCenter);
    drop_hint->setWordWrap(true);
    drop_hint->setMinimumHeight(70);
    drop_column->addWidget(drop_hint);
    controls->addWidget(drop_area_);

    auto* path_row = new QHBoxLayout();
    path_entry_ = new QLineEdit(this);
    path_entry_->setPlaceholderText(image_search_text(app, "path_placeholder"));
    // A line edit claims Ctrl+V for itself before the dialog's shortcut can fire, so copied
    // pictures and files have to be caught in eventFilter.
    path_entry_->installEventFilter(this);
    auto* open_path = new QPushButton(image_search_text(app, "path"), this);
    open_path->setObjectName(QStringLiteral("open_path"));
    path_row->addWidget(path_entry_, 1);
    path_row->addWidget(open_path);
    controls->addLayout(path_row);

    status_ = new QLabel(image_search_text(app, "source_missing"), this);
    status_->setWordWrap(true);
    status_->setMaximumWidth(420);
    controls->addWidget(status_);
    controls->addStretch(1);
    body->addLayout(controls, 1);
    outer->addLayout(body, 1);

    auto* footer = new QHBoxLayout();
    footer->addStretch(1);
    search_button_ = new QPushButton(image_search_text(app, "search_now"), this);
    search_button_->setObjectName(QStringLiteral("search_now"));
    search_button_->setDefault(true);
    auto* close_button = new QPushButton(app.t("close"), this);
    close_button->setObjectName(QStringLiteral("close"));
    footer->addWidget(search_button_);
    footer->addWidget(close_button);
    outer->addLayout(footer);

    connect(paste, &QPushButton::clicked, this, [this] { paste_from_clipboard(); });
    connect(browse_button, &QPushButton::clicked, this, [this] { browse(); });
    connect(open_path, &QPushButton::clicked, this, [this] { open_typed_path(); });
    connect(path_entry_, &QLineEdit::returnPressed, this, [this] { open_typed_path(); });
    connect(drop_area_, &ImageDropArea::dropped, this, [this](const QMimeData* data) { load_dropped(data); });
    connect(search_button_, &QPushButton::clicked, this, [this] { search_now(); });
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    // Serves Ctrl+V while the focus is outside the path entry.
    auto* paste_keys = new QShortcut(QKeySequence::Paste, this);
    connect(paste_keys, &QShortcut::activated, this, [this] { paste_from_clipboard(); });

    app.center_dialog(this, 760, 520);
}

bool TechPackImageSearchDialog::eventFilter(QObject* watched, QEvent* event) {
    // Ctrl+V in the path entry pastes a copied picture or file; plain text goes into the entry.
    if (watched == path_entry_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        if (data && (data->hasImage() || drop_offers_files(data))) {
            paste_from_clipboard();
            // Consumes the key, or the entry would also insert any text that came with the copied
            // file.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Reached only after a successful load, so a failed attempt leaves the earlier picture, its
// preview and its status in place. The deep copy makes selected_ independent of the memory behind
// the loaded picture.
void TechPackImageSearchDialog::select(const LoadedImage& loaded) {
    selected_ = loaded.image.copy();
    preview_->setPixmap(image_search_preview(selected_));
    status_->setText(image_search_text(*hooks_.app, "source_ready", {{"name", loaded.source_name.toStdString()}}));
}

bool TechPackImageSearchDialog::paste_from_clipboard() {
    const auto loaded = load_tech_pack_image_from_mime(QApplication::clipboard()->mimeData());
    if (!loaded) {
        show_image_search_info(*hooks_.app, this, image_search_text(*hooks_.app, "clipboard_invalid"));
        return false;
    }
    select(*loaded);
    return true;
}

bool TechPackImageSearchDialog::browse() {
    const QString chosen = QFileDialog::getOpenFileName(this, image_search_text(*hooks_.app, "title"), QString(),
                                                        IMAGE_FILE_FILTERS);
    // Cancelling the file dialog gives an empty name and is no error, so no message appears.
    if (chosen.isEmpty()) return false;
    // Written before loading, so a refused file stays in the entry to be seen or corrected. The
    // "All files" filter can offer such files, since the loader still checks the ending.
    path_entry_->setText(chosen);
    return load_path_text(chosen);
}

bool TechPackImageSearchDialog::open_typed_path() { return load_path_text(path_entry_->text().trimmed()); }

// Shared by browse and the typed path. The loader strips blanks and surrounding quotes, and
// whatever it refuses, be it a wrong ending, a missing file or a failed decode, gives the same
// message.
bool TechPackImageSearchDialog::load_path_text(const QString& text) {
    const auto loaded = load_tech_pack_image_from_path(text.toStdString());
    if (!loaded) {
        show_image_search_info(*hooks_.app, this, image_search_text(*hooks_.app, "path_invalid"));
        return false;
    }
    select(*loaded);
    return true;
}

bool TechPackImageSearchDialog::load_dropped(const QMimeData* data) {
    const auto loaded = load_tech_pack_image_from_drop(data);
    if (!loaded) {
        show_image_search_info(*hooks_.app, this, image_search_text(*hooks_.app, "path_invalid"));
        return false;
    }
    // Unlike in browse, the entry changes only after a successful load, since the file taken may
    // not be the first one dropped.
    path_entry_->setText(loaded->path);
    select(*loaded);
    return true;
}

void TechPackImageSearchDialog::search_now() {
    if (selected_.isNull()) {
        show_image_search_info(*hooks_.app, this, image_search_text(*hooks_.app, "source_missing"));
        return;
    }
    // Taken out before close(), which sets off the deletion of the dialog, while the search goes
    // on without it. The QImage copy is cheap, as the pixels are shared until one side writes.
    const ImageSearchHooks hooks = hooks_;
    const QImage query = selected_;
    close();
    run_tech_pack_image_search(hooks, query);
}

// The dialog has no parent and frees itself on closing, so the returned pointer is valid only
// until then.
TechPackImageSearchDialog* open_tech_pack_image_search_dialog(const ImageSearchHooks& hooks) {
    auto* dialog = new TechPackImageSearchDialog(hooks);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

// ---- the search

void run_tech_pack_image_search(const ImageSearchHooks& hooks, const QImage& query) {
    MoravelApp* app = hooks.app;
    // The application object can go before the rows or the outcome arrive, so each callback tests
    // this pointer before using it.
    QPointer<MoravelApp> guard(app);
    app->set_status(image_search_text(*app, "progress"));
    // Captures copies, not references, because request_rows may call it after this function has
    // returned.
    auto start = [hooks, query, guard](std::vector<ImageSearchRow> rows) {
        if (!guard) return;
        // Shared by the two callbacks below: once the outcome is in, a progress call still queued
        // must not overwrite the final status text.
        auto finished_flag = std::make_shared<bool>(false);
        ImageSearchRequest request;
        request.reference = query;
        request.rows = std::move(rows);
        request.cache = hooks.cache;
        request.remote_cache_dir = remote_image_cache_dir();
        request.post = post_through_app(guard.data());
        request.progress = [guard, finished_flag](int done, int total) {
            if (!guard || *finished_flag) return;
            guard->set_status(image_search_text(*guard, "progress") +
                              QStringLiteral(" %1/%2").arg(done).arg(total));
        };
        request.finished = [hooks, query, guard, finished_flag](ImageSearchOutcome outcome) {
            *finished_flag = true;
            if (!guard) return;
            MoravelApp& app = *guard;
            QWidget* parent = static_cast<QWidget*>(app.main_window());
            switch (outcome.kind) {
            case ImageSearchOutcome::Kind::ImageInvalid:
                app.set_status(QString());
                show_image_search_info(app, parent, image_search_text(app, "image_invalid"));
                break;
            case ImageSearchOutcome::Kind::NoLibrary:
                app.set_status(QString());
                show_image_search_info(app, parent, image_search_text(app, "no_library"));
                break;
            case ImageSearchOutcome::Kind::NoMatch:
                // The text also stays as the status after the box is closed, whereas the two cases
                // above clear the progress text and leave only the box.
                app.set_status(image_search_text(app, "no_match"));
                show_image_search_info(app, parent, image_search_text(app, "no_match"));
                break;
            case ImageSearchOutcome::Kind::Results:
                // The count is read here, before the next statement moves the results away.
                app.set_status(image_search_text(app, "status", {{"count", outcome.results.size()}}));
                show_tech_pack_image_search_results(hooks, query, std::move(outcome.results));
                break;
            case ImageSearchOutcome::Kind::Cancelled:
                break;
            }
        };
        ImageSearchRun::start(std::move(request), guard->runner().tasks());
    };
    // request_rows is optional; without it the run starts with an empty list, and its outcome is
    // reported the same way.
    if (hooks.request_rows) {
        hooks.request_rows(start);
    } else {
        start({});
    }
}

// ---- results window

TechPackImageSearchResults::TechPackImageSearchResults(ImageSearchHooks hooks, const QImage& query,
                                                       std::vector<ImageSearchResult> results)
    : QWidget(nullptr, Qt::Window), hooks_(std::move(hooks)), results_(std::move(results)) {
    MoravelApp& app = *hooks_.app;
    prepare_search_window(this, app);

    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setHorizontalSpacing(14);
    outer->setVerticalSpacing(10);
    QLabel* preview = nullptr;
    outer->addWidget(preview_panel(image_search_text(app, "button"), preview, this), 0, 0, 2, 1);
    preview->setPixmap(image_search_preview(query));

    auto* right = new QWidget(this);
    auto* right_column = new QVBoxLayout(right);
    right_column->setContentsMargins(0, 0, 0, 0);
    right_column->setSpacing(6);
    auto* heading = new QLabel(image_search_text(app, "results"), right);
    set_named_style(heading, QStringLiteral("Section"));
    right_column->addWidget(heading);

    DataTableOptions options;
    options.columns = {{"similarity", image_search_text(app, "similarity")},
                       {"buyer", app.t("buyer_name")},
                       {"style_code", app.t("tech_pack_style_column")},
                       {"season", app.t("tech_pack_season_column")},
                       {"style_name", image_search_text(app, "style_name")}};
    options.show_image = true;
    options.image_heading = app.t("tech_pack_image_column");
    options.height_rows = 10;
    // One row at most, which is why open_selected can take the front of the selection.
    options.selection = QAbstractItemView::SingleSelection;
    table_ = hooks_.host ? create_data_tree(*hooks_.host, right, QString::fromLatin1(IMAGE_SEARCH_TABLE_KEY), options)
                         : new DataTable(right, options);
    // The height and the stripes have to be in place before the centred delegates below, which
    // copy them when created.
    table_->tag_delegate()->set_row_height(78);
    table_->setIconSize(QSize(IMAGE_SEARCH_THUMBNAIL_SIZE, IMAGE_SEARCH_THUMBNAIL_SIZE));
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    configure_striped_treeview(table_);
    table_->set_column_width(IMAGE_COLUMN, 96);
    const std::pair<const char*, int> widths[] = {
        {"similarity", 90}, {"buyer", 90}, {"style_code", 110}, {"season", 110}, {"style_name", 260}};
    for (const auto& [column, width] : widths) table_->set_column_width(QString::fromLatin1(column), width);
    table_->header()->setStretchLastSection(true);
    // A delegate set for a column replaces the table's own there, so it has to bring the row
    // colours itself. The table is passed as its parent to free it, since views do not own their
    // delegates.
    for (const char* column : {"similarity", "season"}) {
        table_->setItemDelegateForColumn(table_->table_model()->column_index(QString::fromLatin1(column)),
                                         new CentredColumnDelegate(table_->tag_delegate(), table_));
    }
    table_->setItemDelegateForColumn(0, new CentredColumnDelegate(table_->tag_delegate(), table_));
    right_column->addWidget(table_, 1);
    outer->addWidget(right, 0, 1);
    outer->setColumnStretch(1, 1);
    outer->setRowStretch(0, 1);

    auto* footer = new QHBoxLayout();
    footer->addStretch(1);
    auto* open_button = new QPushButton(image_search_text(app, "open"), this);
    open_button->setObjectName(QStringLiteral("open"));
    auto* close_button = new QPushButton(app.t("close"), this);
    close_button->setObjectName(QStringLiteral("close"));
    footer->addWidget(open_button);
    footer->addWidget(close_button);
    outer->addLayout(footer, 1, 1);

    // Rows are filled in the order of results_, and the two open functions use a row's position as
    // the index into it. The iid is that position plus one, so the first result has "1".
    std::vector<DataTableRow> rows;
    for (std::size_t i = 0; i < results_.size(); ++i) {
        const auto& result = results_[i];
        DataTableRow row;
        row.iid = QString::number(i + 1);
        row.values = {QString::fromStdString(fixed_decimal_text(result.similarity, 1)), display_text(result.row.buyer),
                      display_text(result.row.style_code), display_text(result.row.season),
                      display_text(result.row.style_name)};
        row.tags = {stripe_tag(static_cast<int>(i))};
        rows.push_back(std::move(row));
    }
    // The rows go in before the pictures are requested, so that row_of can find each iid when a
    // thumbnail arrives.
    table_->table_model()->set_rows(std::move(rows));
    // Thumbnails are read on workers; each lands in its row while the table exists.
    QPointer<DataTable> table_guard(table_);
    for (std::size_t i = 0; i < results_.size(); ++i) {
        const QString iid = QString::number(i + 1);
        request_contained_photo(hooks_.app ? hooks_.app->runner() : standalone_runner(), table_,
                                results_[i].row.image_path, IMAGE_SEARCH_THUMBNAIL_SIZE,
                                IMAGE_SEARCH_THUMBNAIL_SIZE, QStringLiteral("#ffffff"),
                                [table_guard, iid](std::optional<QPixmap> photo) {
                                    // A photo that could not be made leaves the row without a
                                    // picture. The callback holds the table's guard and not this,
                                    // so it can tell when the window has gone.
                                    if (!table_guard || !photo) return;
                                    const int position = table_guard->table_model()->row_of(iid);
                                    if (position >= 0) table_guard->table_model()->set_image(position, *photo);
                                });
    }

    connect(open_button, &QPushButton::clicked, this, [this] { open_selected(); });
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) open_row(index.row());
    });
    // The first row is made current so that Open works at once and the arrow keys act on the
    // table; an empty list has no index to set.
    if (!results_.empty()) {
        const QModelIndex first = table_->table_model()->index(0, 0);
        table_->setCurrentIndex(first);
        table_->setFocus();
    }
    // Wide enough at first for every column at its width, inside the screen.
    const int wanted = 16 * 2 + 14 + IMAGE_SEARCH_PREVIEW_SIZE + 30 + 96 + 90 + 90 + 110 + 110 + 260 + 24;
    app.center_dialog(this, std::max(860, wanted), 600);
}

void TechPackImageSearchResults::open_selected() {
    const auto selected = table_->selected_rows();
    // Without a selection nothing happens and the window stays open.
    if (selected.empty()) return;
    const std::string style = results_.at(static_cast<std::size_t>(selected.front())).row.style_code;
    // Copied before close(), so that the callback does not depend on members of a window on its
    // way to deletion. Closing first also takes the results off the screen before the style is
    // shown.
    auto hooks = hooks_;
    close();
    if (hooks.focus_style) hooks.focus_style(style, false);
}

void TechPackImageSearchResults::open_row(int position) {
    if (position < 0 || position >= static_cast<int>(results_.size())) return;
    const std::string style = results_[static_cast<std::size_t>(position)].row.style_code;
    auto hooks = hooks_;
    close();
    // The double click passes true where the Open button passes false; without a focus_style hook
    // the window only closes.
    if (hooks.focus_style) hooks.focus_style(style, true);
}

// Takes over the results by moving them. The window has no parent and lives until it is closed or
// the main window goes, so the returned pointer must not be used beyond that.
TechPackImageSearchResults* show_tech_pack_image_search_results(const ImageSearchHooks& hooks, const QImage& query,
                                                                std::vector<ImageSearchResult> results) {
    auto* window = new TechPackImageSearchResults(hooks, query, std::move(results));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace moravel::gui::techpack
