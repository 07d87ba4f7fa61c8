// The Overview tab of the detail window: the image carousel with the cover
// choice, owners and status, notes, the lead style with the baby-style panel,
// and the five tables. Every value comes from the overview context.
#include "core/style_code.h"
#include "core/text.h"
#include "domain/techpack/overview_context.h"
#include "domain/techpack/preview_assets.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"
#include "gui/techpack/detail_attach_support.h"
#include "gui/techpack/image_loading.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QCompleter>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <map>
#include <tuple>

namespace moravel::gui {

namespace dtp = domain::techpack;

namespace {

// The carousel's thumbnails, in logical pixels.
constexpr int THUMB_SIZE = 40;

// Set as the style sheet of the tab's frame, from which it reaches the entries built below it. A
// widget that needs another look, like the cell entry in field_table, sets a sheet of its own,
// which wins over this one.
const QString ENTRY_STYLE = QStringLiteral(
    "QLineEdit, QPlainTextEdit, QComboBox { font-family: 'Segoe UI'; font-size: 10pt; border: 1px solid #c8c8c8;"
    " color: #333333; background: #ededed; padding: 2px; }");

QLabel* section_title(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font(QStringLiteral("Segoe UI"), 15);
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: #4a4a4a; background: transparent;"));
    return label;
}

// Tries the app first, then the detail window, where qobject_cast gives null for a closed window
// or a plain frame. The returned reference outlives the call in the last case too, because the
// fallback is a static shared by such tabs.
WidgetHost& host_of(TechPackDetailState& state) {
    if (state.app) return state.app->widget_host();
    if (auto* window = qobject_cast<TechPackDetailWindow*>(state.detail_window.data())) return window->host();
    // A tab built into a plain frame without an app (the tab tests) has no app's host to use.
    static WidgetHost fallback;
    return fallback;
}

// Gives the trimmed text of a plain value. A map that is no object, a missing key and an array or
// object under the key all come back as an empty string, so callers need no checks before asking.
std::string overview_text_of(const Json& map, const char* key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it == map.end() || it->is_structured() ? std::string() : trim(json_text(*it));
}

// Returns a reference into the row, or to a shared empty object when the key is missing or holds
// something else. It is valid only as long as the row is, so a caller that keeps the data has to
// copy it.
const Json& overview_of(const Record& row) {
    static const Json none = Json::object();
    auto it = row.find("overview_data");
    return it != row.end() && it->is_object() ? *it : none;
}

// The carousel's images: the previews, else the cover alone; local files that
// are gone are left out.
std::vector<std::string> carousel_images(const Record& row) {
    std::vector<std::string> images;
    // Keeps the first of several equal paths, so the order of the previews survives. Equality is
    // by text only; telling apart different paths with the same picture is left to the worker in
    // refresh_in_background.
    auto keep = [&](const std::string& path) {
        if (path.empty() || std::find(images.begin(), images.end(), path) != images.end()) return;
        if (!is_remote_image_reference(path)) {
            // The overload with an error code reports a failed lookup through it instead of
            // throwing, so one odd path does not stop the whole list.
            std::error_code error;
            if (!std::filesystem::exists(std::filesystem::path(path), error)) return;
        }
        images.push_back(path);
    };
    if (row.contains("preview_images") && row["preview_images"].is_array())
        for (const Json& entry : row["preview_images"])
            if (!entry.is_structured()) keep(trim(json_text(entry)));
    // Tested after the filtering, so a preview list whose files have all gone falls back to the
    // cover just like a missing list. The cover passes the same checks, so the result can still be
    // empty.
    if (images.empty()) keep(record_trimmed(row, "image_path"));
    return images;
}

// A picture of the carousel, drawn on the window's runner from a capped
// decode at the receiver's device pixel ratio; `done` runs on the
// user-interface thread while `receiver` lives.
void request_carousel_picture(TechPackDetailState& state, QWidget* receiver, const std::string& path, QSize size,
                              std::function<void(std::optional<QPixmap>)> done) {
    // Read here because a widget may only be asked on the user-interface thread; the worker gets
    // the number by value, like the path and the size.
    const qreal ratio = receiver->devicePixelRatioF();
    BackgroundRunner& runner = tech_pack_detail_runner(state);
    runner.run([post = runner.poster(receiver), path, size, ratio, done = std::move(done)] {
        // The worker handles a QImage only. The QPixmap is made in the posted call, since pixmaps
        // belong to the user-interface thread.
        QImage image;
        if (auto source = resolve_image_source(path))
            image = techpack::read_contained_picture(QString::fromStdString(source->string()), size, ratio);
        // A path that does not resolve and a picture that cannot be read both leave the image
        // null, and done then gets nullopt, so callers have one failure case to handle.
        post([image, done] { done(image.isNull() ? std::nullopt : std::optional<QPixmap>(QPixmap::fromImage(image))); });
    });
}

// A label that reports clicks, double clicks and size changes.
class ImageArea : public QLabel {
public:
    using QLabel::QLabel;
    // Any of the three may be left unset and is then skipped: the thumbnails set on_click alone,
    // the main image sets all three.
    std::function<void()> on_click, on_double_click, on_resize;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && on_click) {
            // A double click follows: wait for it before moving on.
            if (!click_timer_) {
                // Made on the first left release and owned by the label, so a label deleted while
                // a click is still waiting takes that click with it.
                click_timer_ = new QTimer(this);
                click_timer_->setSingleShot(true);
                connect(click_timer_, &QTimer::timeout, this, [this] {
                    if (on_click) on_click();
                });
            }
            click_timer_->start(220);
        }
    }
    void mouseDoubleClickEvent(QMouseEvent*) override {
        if (click_timer_) click_timer_->stop();
        if (on_double_click) on_double_click();
    }
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        if (on_resize) on_resize();
    }

private:
    QTimer* click_timer_ = nullptr;
};

// The image card: the main image, "<" and ">" and the thumbnails with their
// radio buttons. The shown image is always the cover that Save writes.
class Carousel : public QFrame {
public:
    // The order matters. build_strip needs the images, the strip layout and the button group, and
    // show_image needs the area, both arrow buttons and the thumbnails, none of which it checks
    // for null. The state is held by reference and has to outlive the use of the card.
    Carousel(QWidget* parent, TechPackDetailState& state, const Record& row, const QString& no_image)
        : QFrame(parent), state_(state), no_image_(no_image) {
        setObjectName(QStringLiteral("tech_pack_overview_image_card"));
        setStyleSheet(QStringLiteral("QFrame#tech_pack_overview_image_card { background: #ffffff; border: 1px solid #c8c8c8; }"));
        images_ = carousel_images(row);
        // The state's list is a copy of images_, and replace_images writes both again.
        // current_preview_index is therefore an index into either of them.
        state_.overview().preview_images = images_;
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 8, 8, 8);
        layout->setSpacing(6);
        area_ = new ImageArea(this);
        area_->setObjectName(QStringLiteral("tech_pack_overview_main_image"));
        area_->setMinimumSize(200, 150);
        area_->setAlignment(Qt::AlignCenter);
        area_->setStyleSheet(QStringLiteral("color: #7a7a7a; background: #ffffff;"));
        area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(area_, 1);
        strip_host_ = new QWidget(this);
        strip_ = new QHBoxLayout(strip_host_);
        strip_->setContentsMargins(0, 0, 0, 0);
        strip_->setSpacing(4);
        group_ = new QButtonGroup(this);
        build_strip();
        layout->addWidget(strip_host_);
        // The arrow buttons are children of the card but not part of its layout; resizeEvent
        // places them over the main image.
        previous_ = new QPushButton(QStringLiteral("<"), this);
        next_ = new QPushButton(QStringLiteral(">"), this);
        for (QPushButton* button : {previous_, next_}) button->setFixedSize(28, 28);
        connect(previous_, &QPushButton::clicked, this, [this] { step(-1); });
        connect(next_, &QPushButton::clicked, this, [this] { step(1); });
        area_->on_click = [this] { step(1); };
        area_->on_double_click = [this] {
            if (!images_.empty())
                open_tech_pack_preview_gallery(tech_pack_detail_runner(state_), state_.detail_window, images_,
                                               state_.overview().current_preview_index);
        };
        // Only a change of the usable size leads to a redraw. While the area stays at or below 200
        // by 150 the target size stays 190 by 140, and resizes in that range end here.
        area_->on_resize = [this] {
            QSize size = target_size();
            if (size != last_reported_) {
                last_reported_ = size;
                show_image(state_.overview().current_preview_index, false);
            }
        };

        const std::string image_path = record_trimmed(row, "image_path");
        // With images a, b, c and image_path c the card opens at 2; an image_path that is not in
        // the list opens it at 0. Without images the cover cell keeps image_path as it stands,
        // because show_image returns before it writes the cover.
        int start = 0;
        if (auto it = std::find(images_.begin(), images_.end(), image_path); it != images_.end())
            start = int(it - images_.begin());
        // The cover starts as the image shown first, so opening changes nothing.
        state_.overview().cover = TechPackDetailCell(images_.empty() ? image_path : images_[std::size_t(start)]);
        show_image(start, true);
        refresh_in_background(row);
    }

    // Reading the source PDF and decoding the pictures run on a worker; the
    // result lands only while this card exists.
    void refresh_in_background(const Record& row) {
        // The two guards watch different lifetimes: the pointer clears when the card is deleted,
        // the token expires with the window's state. Both are tested in the posted call, on the
        // thread that deletes the card.
        QPointer<Carousel> self(this);
        std::weak_ptr<const void> state_alive = state_.lifetime.token();
        // The worker needs the picture and source-file keys only, not the BOM and POM.
        auto copy = std::make_shared<Record>(Record::object());
        // Missing keys are left out. The worker has this copy to itself, so whatever the refresh
        // writes into preview_images stays away from the window's row until replace_images decides
        // to take it over.
        for (const char* key : {"style_code", "image_path", "preview_images", "source_files"})
            if (auto it = row.find(key); it != row.end()) (*copy)[key] = *it;
        std::vector<std::string> known = images_;
        BackgroundRunner& runner = tech_pack_detail_runner(state_);
        runner.run([post = runner.poster(this), self, state_alive, copy, known] {
            std::vector<std::string> found;
            bool from_source_pdf = false;
            try {
                auto resolve = [](std::string_view reference) { return resolve_image_source(reference); };
                // Fewer than two known pictures are taken as a reason to look for more in the
                // source files; with two or more the worker only removes repeated pictures, which
                // is the cheaper path.
                if (known.size() < 2) {
                    const Json before = copy->value("preview_images", Json());
                    found = dtp::refresh_tech_pack_preview_assets(*copy, resolve);
                    // True only when the refresh both returned pictures and changed the copy's
                    // preview_images. The flag decides later whether the window's row is
                    // rewritten, so a refresh that merely confirms the list must not set it.
                    from_source_pdf = !found.empty() && copy->value("preview_images", Json()) != before;
                    // A refresh that finds nothing hands back the known list, which replace_images
                    // then recognises as unchanged.
                    if (found.empty()) found = known;
                } else {
                    found = dtp::get_unique_tech_pack_preview_images(known, resolve);
                }
            } catch (const std::exception&) {
                // The quick list from the constructor stays in place when the refresh throws, so
                // the card still shows what it could find without the worker.
                return;
            }
            post([self, state_alive, found, from_source_pdf] {
                // The card writes into the window's state: both must still be there.
                if (self && !state_alive.expired()) self->replace_images(found, from_source_pdf);
            });
        });
    }

    // The previews worked out on a worker (distinct pictures, or the ones
    // re-read from the source PDF) replace the quick list.
    void replace_images(std::vector<std::string> images, bool from_source_pdf) {
        // An empty or equal result changes nothing, which keeps the picture the user is looking at
        // and spares a rebuild of the strip.
        if (images.empty() || images == images_) return;
        // Both are read before the list and the cover cell are overwritten below; afterwards the
        // old cover and the question whether the user had changed it could no longer be answered.
        const bool cover_untouched = !state_.overview().cover.changed();
        const std::string cover = state_.overview().cover.text;
        images_ = std::move(images);
        state_.overview().preview_images = images_;
        // Previews from the source PDF also go into the window's own row, with the first one as
        // its cover. The list of distinct pictures is only for display and leaves the row as it
        // was.
        if (from_source_pdf && state_.row) {
            (*state_.row)["preview_images"] = Json(images_);
            (*state_.row)["image_path"] = images_.front();
        }
        int start = 0;
        const std::string wanted = from_source_pdf ? images_.front() : cover;
        // With the cover b and a new list a, b, c the card stays on b at position 1. A cover that
        // is no longer in the list falls back to position 0. Previews from the PDF start at their
        // first picture whatever the cover was.
        if (auto it = std::find(images_.begin(), images_.end(), wanted); it != images_.end())
            start = int(it - images_.begin());
        // A new cell takes the picture as its starting value, so the switch does not count as an
        // edit. Where the user had already changed the cover, the old cell stays and show_image
        // sets the new text on it.
        if (cover_untouched) state_.overview().cover = TechPackDetailCell(images_[std::size_t(start)]);
        build_strip();
        // The same position can now mean another picture, so the record of the last drawing is
        // dropped.
        drawn_position_ = -1;
        show_image(start, true);
    }

    // Runs once from the constructor with nothing to clear, and again for a new list. The old
    // cards are hidden at once because deleteLater removes them only when control is back in the
    // event loop, and until then they would show beside the new ones.
    void build_strip() {
        for (const Thumb& thumb : thumbs_) {
            thumb.card->hide();
            thumb.card->deleteLater();
        }
        thumbs_.clear();
        // The old radio buttons are still alive at this point. Taking them out of the group frees
        // the ids from 0 upwards, so that button(position) finds the new ones.
        for (QAbstractButton* button : group_->buttons()) group_->removeButton(button);
        while (QLayoutItem* item = strip_->takeAt(0)) delete item;
        // The strip holds up to six thumbnails. Later images are reached by stepping and have no
        // radio button, which is why show_image tests the button for null.
        for (std::size_t i = 0; i < images_.size() && i < 6; ++i) {
            auto* card = new QFrame(strip_host_);
            auto* card_layout = new QVBoxLayout(card);
            card_layout->setContentsMargins(2, 2, 2, 2);
            card_layout->setSpacing(1);
            auto* thumb = new ImageArea(card);
            // 42 pixels for a picture of 40 leave room for the border of one pixel on each side
            // that show_image draws around the thumbnails not chosen.
            thumb->setFixedSize(THUMB_SIZE + 2, THUMB_SIZE + 2);
            thumb->setObjectName(QStringLiteral("tech_pack_overview_thumbnail"));
            thumb->setAlignment(Qt::AlignCenter);
            auto* radio = new QRadioButton(card);
            // The id is the image's index, by which show_image finds the button to check. Checking
            // it from code does not emit clicked, so the connection below does not call show_image
            // a second time.
            group_->addButton(radio, int(i));
            card_layout->addWidget(thumb, 0, Qt::AlignHCenter);
            card_layout->addWidget(radio, 0, Qt::AlignHCenter);
            strip_->addWidget(card);
            thumbs_.push_back({card, thumb});
            const int position = int(i);
            thumb->on_click = [this, position] { show_image(position, false); };
            connect(radio, &QRadioButton::clicked, this, [this, position] { show_image(position, false); });
            // The thumbnail is the receiver as well as the captured pointer, so the callback does
            // not run once its card has been deleted. A picture that cannot be read leaves the
            // thumbnail blank.
            request_carousel_picture(state_, thumb, images_[i], QSize(THUMB_SIZE, THUMB_SIZE),
                                     [thumb](std::optional<QPixmap> pixmap) {
                                         if (pixmap) thumb->setPixmap(*pixmap);
                                     });
        }
        strip_->addStretch(1);
    }

    // The one way to change the shown image: arrows, clicks, radio buttons, resizes and a new list
    // all end here. It first brings the index, the cover cell and the strip in line, then draws
    // only if the position or the size differs from the last drawing or force is set.
    void show_image(int position, bool force) {
        if (images_.empty()) {
            area_->setPixmap(QPixmap());
            area_->setText(no_image_);
            previous_->setEnabled(false);
            next_->setEnabled(false);
            return;
        }
        // An index from outside is brought into the list: 7 with three images becomes 2.
        position = std::clamp(position, 0, int(images_.size()) - 1);
        state_.overview().current_preview_index = position;
        state_.overview().cover.set(images_[std::size_t(position)]);
        if (QAbstractButton* radio = group_->button(position)) radio->setChecked(true);
        previous_->setEnabled(images_.size() > 1);
        next_->setEnabled(images_.size() > 1);
        for (std::size_t i = 0; i < thumbs_.size(); ++i) {
            const bool shown = int(i) == position;
            thumbs_[i].card->setStyleSheet(shown ? QStringLiteral("QFrame { border: 2px solid #4f6f96; background: #ffffff; }")
                                                 : QStringLiteral("QFrame { border: 1px solid #d9d9d9; background: #ffffff; }"));
            // QLabel derives from QFrame, so the card's rule would give the thumbnail the same
            // border. Its own sheet overrides that.
            thumbs_[i].thumb->setStyleSheet(shown ? QStringLiteral("border: none;")
                                                  : QStringLiteral("border: 1px solid #d0d0d0;"));
        }
        const QSize size = target_size();
        // Stops a click on the image already shown, or a step in a list of one, from starting
        // another decode.
        if (!force && drawn_position_ == position && drawn_size_ == size) return;
        // Set before the picture arrives, because the callback compares against them. If image 1
        // is asked for and then image 2, the late result for image 1 no longer matches and is not
        // drawn over image 2.
        drawn_position_ = position;
        drawn_size_ = size;
        const std::string path = images_[std::size_t(position)];
        // The key holds the path and not the position, so drawings stay usable after
        // replace_images has given the images other positions. The size belongs to it because a
        // picture is decoded for one target size.
        const auto key = std::make_tuple(path, size.width(), size.height());
        if (auto it = cache_.find(key); it != cache_.end()) {
            put(it->second);
            return;
        }
        // Decoded on a worker; lands only while this card exists and still shows that image.
        request_carousel_picture(state_, this, path, size, [this, key, position, size](std::optional<QPixmap> pixmap) {
            // Stored even if the user has moved on, so going back needs no second decode. A failed
            // decode is not stored and is tried again the next time the image is drawn.
            if (pixmap) cache_[key] = *pixmap;
            if (drawn_position_ != position || drawn_size_ != size) return;
            put(pixmap.value_or(QPixmap()));
        });
    }

    const std::vector<std::string>& images() const { return images_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        // Centres the arrows at 40 percent of the card's height, over the picture and above the
        // strip. For a card 272 high that is 108 minus half of the button's 28, so y is 94.
        const int y = int(height() * 0.4) - previous_->height() / 2;
        previous_->move(6, y);
        next_->move(width() - next_->width() - 6, y);
        previous_->raise();
        next_->raise();
    }

private:
    // Pointers without ownership: the card belongs to the strip host and the thumbnail to the
    // card. The position in thumbs_ equals the image's index.
    struct Thumb {
        QFrame* card;
        ImageArea* thumb;
    };

    // Leaves a margin of 10 pixels in each direction and never goes below 190 by 140, which fits
    // the area's minimum size of 200 by 150. An area of 300 by 180 gives 290 by 170.
    QSize target_size() const {
        return QSize(std::max(190, area_->width() - 10), std::max(140, area_->height() - 10));
    }
    void step(int delta) {
        if (images_.empty()) return;
        const int count = std::max(1, int(images_.size()));
        // The remainder of a negative number is negative in C++, so count is added before the
        // second remainder. Going back from 0 in a list of three gives -1, then 2, the last image.
        show_image(((state_.overview().current_preview_index + delta) % count + count) % count, false);
    }
    // A QLabel holds either a text or a pixmap, and setting one clears the other, so the one to be
    // shown is set last in both branches.
    void put(const QPixmap& pixmap) {
        if (pixmap.isNull()) {
            area_->setPixmap(QPixmap());
            area_->setText(no_image_);
        } else {
            area_->setText(QString());
            area_->setPixmap(pixmap);
        }
    }

    TechPackDetailState& state_;
    QString no_image_;
    std::vector<std::string> images_;
    ImageArea* area_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QButtonGroup* group_ = nullptr;
    QWidget* strip_host_ = nullptr;
    QHBoxLayout* strip_ = nullptr;
    std::vector<Thumb> thumbs_;
    std::map<std::tuple<std::string, int, int>, QPixmap> cache_;
    // The position and size last asked for, which may still be on their way from the worker; -1
    // means nothing has been asked for yet.
    int drawn_position_ = -1;
    QSize drawn_size_;
    // Starts as an invalid size, which no target size equals, so the first resize is always acted
    // on.
    QSize last_reported_;
};

// An entry over one table cell; Return or leaving it commits, Escape drops it.
class CellEntry : public QLineEdit {
public:
    // editingFinished covers both Return and the loss of focus. The commit callback receives the
    // raw text and is called at most once.
    CellEntry(QWidget* parent, std::function<void(const QString&)> commit)
        : QLineEdit(parent), commit_(std::move(commit)) {
        connect(this, &QLineEdit::editingFinished, this, [this] { finish(true); });
    }
    void finish(bool keep) {
        if (done_) return;
        // Set before anything else because hide takes the focus away, which emits editingFinished
        // and calls finish again. Without the flag a Return would commit twice, and an Escape
        // would commit the text it is meant to drop.
        done_ = true;
        if (keep && commit_) commit_(text());
        hide();
        // Deferred because finish runs inside the entry's own signal or key handler, which still
        // uses the object after the return.
        deleteLater();
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            finish(false);
            // The base class is not called and the event stays accepted, so this Escape ends the
            // entry and is not passed on to the parent widgets.
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    std::function<void(const QString&)> commit_;
    bool done_ = false;
};

// Builds a table from positional rows: value i of a row belongs to column i. The key serves as the
// tree's key and as the object name. The height is fixed to the row count given here, so rows
// added later would not enlarge the table.
DataTable* make_table(QWidget* parent, TechPackDetailState& state, const QString& key,
                      const std::vector<std::pair<QString, QString>>& columns, const std::vector<std::vector<QString>>& rows) {
    DataTableOptions options;
    options.columns = columns;
    options.height_rows = std::max<int>(1, int(rows.size()));
    options.selection = QAbstractItemView::SingleSelection;
    DataTable* table = create_data_tree(host_of(state), parent, key, options);
    table->setObjectName(key);
    configure_striped_treeview(table);
    for (const auto& [column, heading] : columns) {
        const bool wide = column == QStringLiteral("field") || column == QStringLiteral("value");
        // Starting widths only; field_table replaces them by stretching both of its columns.
        table->set_column_width(column, wide ? 190 : 150);
    }
    table->header()->setMinimumSectionSize(70);
    table->header()->setStretchLastSection(false);
    std::vector<DataTableRow> model_rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        DataTableRow row;
        // Ids and stripes count from 1, so the first row has the id "1" while its model index is
        // 0.
        row.iid = QString::number(i + 1);
        row.values = rows[i];
        row.tags = {stripe_tag(int(i) + 1)};
        model_rows.push_back(std::move(row));
    }
    table->table_model()->set_rows(std::move(model_rows));
    // Every row in view, also when the columns need the horizontal bar.
    const int rows_height = std::max<int>(1, int(rows.size())) * table->tag_delegate()->row_height();
    // Rows, header, both frame edges and the horizontal bar add up to the height. The bar's share
    // is reserved even when no bar shows, and an empty table keeps the height of one row.
    table->setFixedHeight(rows_height + table->header()->sizeHint().height() + 2 * table->frameWidth() +
                          table->horizontalScrollBar()->sizeHint().height());
    return table;
}

// A labelled field table (product, hierarchy): values registered as cells,
// editable in place in edit mode.
DataTable* field_table(QWidget* parent, TechPackDetailState& state, const QString& key,
                       const std::vector<dtp::OverviewField>& fields) {
    // Fields without a key are shown but not registered, so they have no cell and the double click
    // below refuses to edit them.
    std::vector<std::vector<QString>> rows;
    for (const dtp::OverviewField& field : fields) {
        // A value kept from before a reload shows as the user typed it.
        const std::string shown =
            field.key.empty() ? field.value : TechPackDetailState::cell(state.overview().cells, field.key, field.value).text;
        rows.push_back({qs(field.label), qs(shown)});
    }
    DataTable* table = make_table(parent, state, key, {{QStringLiteral("field"), QStringLiteral("Field")},
                                                       {QStringLiteral("value"), QStringLiteral("Value")}},
                                  rows);
    // Labels and values share the table's width, whatever it is.
    for (int section = 0; section < table->header()->count(); ++section)
        table->header()->setSectionResizeMode(section, QHeaderView::Stretch);
    // The fields are captured by value because the context they come from ends with
    // build_tech_pack_overview_tab. The state is captured by reference and read at the moment of
    // the click, so a table built before edit mode began becomes editable without a rebuild.
    QObject::connect(table, &QAbstractItemView::doubleClicked, table, [table, &state, fields](const QModelIndex& index) {
        if (!state.edit_mode || !index.isValid()) return;
        if (index.column() != table->table_model()->column_index(QStringLiteral("value"))) return;
        // The model row is used directly as the index into fields. This relies on the table
        // keeping the order in which the rows were filled above.
        const std::size_t at = std::size_t(index.row());
        if (at >= fields.size() || fields[at].readonly || fields[at].key.empty()) return;
        const QRect rect = table->visualRect(index);
        // A cell scrolled wholly out of view gets no entry, since the entry would be placed where
        // the user cannot see it.
        if (!rect.isValid() || !table->viewport()->rect().intersects(rect)) return;
        const std::string field_key = fields[at].key;
        const int row = index.row();
        // The viewport is the parent because visualRect is given in its coordinates. A commit goes
        // to two places: the cell, which holds the edited value, and the model, which only shows
        // it.
        auto* entry = new CellEntry(table->viewport(), [table, &state, field_key, row](const QString& text) {
            TechPackDetailState::cell(state.overview().cells, field_key, {}).set(text.toStdString());
            table->table_model()->set_value(row, QStringLiteral("value"), text);
        });
        entry->setObjectName(QStringLiteral("tech_pack_overview_cell_entry"));
        entry->setStyleSheet(QStringLiteral("font-family: 'Segoe UI'; font-size: 10pt; border: 1px solid #8a8a8a;"));
        entry->setText(qs(TechPackDetailState::cell(state.overview().cells, field_key, {}).text));
        entry->setGeometry(rect);
        entry->selectAll();
        entry->show();
        // The entry ends by losing the focus, so it has to have it first; without this a click
        // elsewhere would leave it open over the table.
        entry->setFocus();
    });
    return table;
}

// A label above an entry in `grid`, registered under the field's key.
QLineEdit* form_field(QGridLayout* grid, QWidget* parent, int row, int column, const dtp::OverviewField& field,
                      int width_chars, TechPackDetailState& state) {
    auto* label = new QLabel(qs(field.label), parent);
    label->setStyleSheet(QStringLiteral("color: #4a4a4a; background: transparent;"));
    // A value kept from before a reload shows as the user typed it.
    const std::string shown =
        field.key.empty() ? field.value : TechPackDetailState::cell(state.overview().cells, field.key, field.value).text;
    auto* entry = new QLineEdit(qs(shown), parent);
    entry->setObjectName(qs("tech_pack_overview_field_" + field.key));
    // Half of width_chars average characters, as a lower limit that lets the grid shrink: 22 asks
    // for room for 11.
    entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * width_chars / 2);
    // The entry starts locked whatever the field says. The field's own readonly flag is not
    // applied here but handed on beside the widget in the state's entries.
    entry->setReadOnly(true);
    // One form row takes two grid rows: row 1 puts the label in grid row 2 and the entry in grid
    // row 3.
    grid->addWidget(label, 2 * row, column);
    grid->addWidget(entry, 2 * row + 1, column);
    if (!field.key.empty()) {
        TechPackDetailState::cell(state.overview().cells, field.key, field.value);
        state.overview().entries.emplace_back(entry, field.readonly);
        const std::string key = field.key;
        // textChanged also fires for setText from code, so the seasons that a picked lead style
        // fills in reach their cells this way. The connection is made after the first text is set,
        // so building the form changes no cell.
        QObject::connect(entry, &QLineEdit::textChanged, entry, [&state, key](const QString& text) {
            TechPackDetailState::cell(state.overview().cells, key, {}).set(text.toStdString());
        });
    }
    return entry;
}

QWidget* titled_box(QWidget* parent, const QString& title, QVBoxLayout** body) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(section_title(title, box));
    *body = layout;
    return box;
}

// own has to be normalised already, because it is compared with normalised codes. Records that are
// null or have no usable code are skipped, and without an app the list is empty, so the combo box
// offers just "Lead".
std::vector<std::string> other_style_codes(TechPackDetailState& state, const std::string& own) {
    std::vector<std::string> codes;
    if (!state.app) return codes;
    // Holding the snapshot keeps the rows in place for the whole loop.
    const data::Snapshot records = state.app->records<data::techpack::TechPackStore>().snapshot();
    for (const auto& record : records->rows) {
        if (!record) continue;
        std::string code = normalize_style_identifier(Json(record_text(*record, "style_code")));
        if (!code.empty() && code != own) codes.push_back(code);
    }
    std::sort(codes.begin(), codes.end(), [](const std::string& a, const std::string& b) {
        return to_lower_ascii(a) < to_lower_ascii(b);
    });
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    return codes;
}

const Record* saved_record_of(TechPackDetailState& state, const std::string& code) {
    // The record lives while the store holds it (until its next change).
    if (!state.app) return nullptr;
    return data::techpack::TechPackStore::find_style(state.app->records<data::techpack::TechPackStore>().snapshot(), code);
}

// The entries of `all` narrowed by the typed text: starting with it first, then containing it.
QStringList narrowed(const QStringList& all, const QString& typed) {
    // Typing 12 over A12, 12B and B7 gives 12B, then A12. Case is ignored, and the order within
    // the two groups is that of the full list.
    const QString query = typed.trimmed().toLower();
    if (query.isEmpty()) return all;
    QStringList starts, contains;
    for (const QString& entry : all) {
        const QString lower = entry.toLower();
        if (lower.startsWith(query))
            starts << entry;
        else if (lower.contains(query))
            contains << entry;
    }
    QStringList result = starts + contains;
    // When nothing matches the whole list comes back, so the popup offers choices instead of being
    // empty.
    return result.isEmpty() ? all : result;
}

// Expects the lead field first in lead_style_fields and at least two keyed fields after it, for
// the season and its year: picked writes to the first two of them without a check.
QWidget* lead_style_box(QWidget* parent, const Record& row, TechPackDetailState& state,
                        const dtp::TechPackOverviewContext& context) {
    QVBoxLayout* body = nullptr;
    QWidget* box = titled_box(parent, QStringLiteral("Lead Style Information"), &body);
    auto* grid_host = new QWidget(box);
    auto* grid = new QGridLayout(grid_host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    const std::string own = normalize_style_identifier(row.value("style_code", Json("")));

    const dtp::OverviewField& lead = context.lead_style_fields.at(0);
    auto* lead_label = new QLabel(qs(lead.label), grid_host);
    auto* combo = new QComboBox(grid_host);
    combo->setObjectName(QStringLiteral("tech_pack_overview_field_lead_style_no"));
    combo->setEditable(true);
    // Typed text stays text and does not become a new item of the list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    QStringList choices{QStringLiteral("Lead")};
    for (const std::string& code : other_style_codes(state, own)) choices << qs(code);
    combo->addItems(choices);
    combo->setCurrentText(qs(lead.value));
    combo->lineEdit()->setReadOnly(true);
    combo->setMinimumWidth(combo->fontMetrics().averageCharWidth() * 16);
    auto* completer_model = new QStringListModel(choices, combo);
    auto* completer = new QCompleter(completer_model, combo);
    // narrowed does the filtering and feeds the model, so the completer has to show the model as
    // it is. Its own prefix matching would drop the codes that only contain the typed text.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    combo->setCompleter(completer);
    TechPackDetailState::cell(state.overview().cells, "lead_style_no", lead.value);
    state.overview().entries.emplace_back(combo, false);
    grid->addWidget(lead_label, 0, 0);
    grid->addWidget(combo, 1, 0);

    std::vector<QLineEdit*> seasons;
    for (std::size_t i = 1; i < context.lead_style_fields.size(); ++i) {
        const dtp::OverviewField& field = context.lead_style_fields[i];
        QLineEdit* entry = form_field(grid, grid_host, 0, int(i), field, 10, state);
        // back() is this field's entry because form_field appends one for a field with a key. A
        // season field without a key would make this line change the entry before it.
        state.overview().entries.back().second = true;  // filled only by a pick from the list
        seasons.push_back(entry);
    }
    QObject::connect(combo, &QComboBox::editTextChanged, combo, [&state, completer_model, completer, choices,
                                                                 combo](const QString& text) {
        // The text is stored at each change as it stands; bringing it to a normalised code is left
        // to picked.
        TechPackDetailState::cell(state.overview().cells, "lead_style_no", {}).set(text.toStdString());
        // The popup belongs to typing. A locked combo box, or one changed from code while the
        // focus is elsewhere, only has its cell updated.
        if (combo->lineEdit() && !combo->lineEdit()->isReadOnly() && combo->hasFocus()) {
            completer_model->setStringList(narrowed(choices, text));
            completer->complete();
        }
    });
    // The row's season and year are copied into the callback, so it does not depend on the row
    // passed in here. Each pick sets the combo box and both season entries, whose change signals
    // then update the cells.
    auto picked = [&state, combo, seasons, own, row_season = record_trimmed(row, "season"),
                   own_year = overview_text_of(overview_of(row), "season_year")](const QString& text) {
        const std::string typed = text.trimmed().toStdString();
        const std::string code = normalize_style_identifier(Json(typed));
        // A style that names itself as its lead becomes "Lead" and gets its own season back. For a
        // style S100, picking "lead" in any case or S100 has the same result.
        if (to_lower_ascii(typed) == "lead" || (!code.empty() && code == own)) {
            combo->setCurrentText(QStringLiteral("Lead"));
            seasons[0]->setText(qs(row_season));
            seasons[1]->setText(qs(own_year));
        } else if (!code.empty()) {
            combo->setCurrentText(qs(code));
            const Record* saved = saved_record_of(state, code);
            const Json overview = saved ? overview_of(*saved) : Json::object();
            std::string season = overview_text_of(overview, "season");
            // The season falls back to the saved record's top-level value, the year does not. A
            // code without a saved record leaves both empty, so no season of the style picked
            // before stays behind.
            if (season.empty() && saved) season = record_trimmed(*saved, "season");
            seasons[0]->setText(qs(season));
            seasons[1]->setText(qs(overview_text_of(overview, "season_year")));
        }
        // Runs after the lead and the seasons are in place, so the panel is refreshed against the
        // new values. Text that gives no code changes nothing above but still refreshes it.
        if (state.refresh_baby_style_panel) state.refresh_baby_style_panel();
    };
    // A pick can come from the drop-down list or from the completer's popup, so both are
    // connected. textActivated does not fire for setCurrentText, so picked does not call itself.
    QObject::connect(combo, &QComboBox::textActivated, combo, picked);
    QObject::connect(completer, qOverload<const QString&>(&QCompleter::activated), combo, picked);
    body->addWidget(grid_host);

    auto* baby_label = new QLabel(QStringLiteral("Baby Style"), box);
    baby_label->setStyleSheet(QStringLiteral("color: #4a4a4a; background: transparent;"));
    body->addWidget(baby_label);
    auto* baby_host = new QWidget(box);
    baby_host->setObjectName(QStringLiteral("baby_style_list_host"));
    body->addWidget(baby_host, 1);
    build_tech_pack_baby_style_panel(baby_host, row, state);
    return box;
}

}  // namespace

// Builds the whole tab in one pass. The context lives only for this call, while the widgets'
// callbacks run later, so they copy what they need from it and hold the state by reference; the
// state has to outlive their use.
void build_tech_pack_overview_tab(QWidget* frame, const Record& row, TechPackDetailState& state) {
    const dtp::TechPackOverviewContext context = dtp::tech_pack_guess_overview_context(row);
    const QString no_image = state.app ? state.app->t("tech_pack_no_image") : QStringLiteral("No image");
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    frame->setStyleSheet(ENTRY_STYLE);

    // Top band: image card, owners and status, notes, lead style.
    auto* band = new QWidget(frame);
    // The band's height is fixed and the tables below take the rest. Its four parts share the
    // width as 2, 4, 2 and 2: at 1042 pixels, three gaps of 14 leave 1000, so 200, 400, 200 and
    // 200 where the minimum widths allow it.
    band->setFixedHeight(272);
    auto* band_layout = new QHBoxLayout(band);
    band_layout->setContentsMargins(0, 0, 0, 0);
    band_layout->setSpacing(14);
    auto* carousel = new Carousel(band, state, row, no_image);
    band_layout->addWidget(carousel, 2);

    QVBoxLayout* owners_body = nullptr;
    QWidget* owners = titled_box(band, QStringLiteral("Owners & Status"), &owners_body);
    auto* owners_grid_host = new QWidget(owners);
    auto* owners_grid = new QGridLayout(owners_grid_host);
    owners_grid->setContentsMargins(0, 0, 0, 0);
    owners_grid->setHorizontalSpacing(12);
    owners_grid->setVerticalSpacing(2);
    // Two fields to a form row, filled from left to right: field 3 goes to row 1, column 1.
    for (std::size_t i = 0; i < context.owner_fields.size(); ++i)
        form_field(owners_grid, owners_grid_host, int(i / 2), int(i % 2), context.owner_fields[i], 22, state);
    owners_body->addWidget(owners_grid_host);
    owners_body->addStretch(1);
    band_layout->addWidget(owners, 4);

    QVBoxLayout* notes_body = nullptr;
    QWidget* notes = titled_box(band, QStringLiteral("Notes and Comments"), &notes_body);
    auto* notes_text = new QPlainTextEdit(notes);
    notes_text->setObjectName(QStringLiteral("tech_pack_overview_design_details"));
    notes_text->setPlainText(qs(context.design_details));
    notes_text->setReadOnly(true);
    notes_text->setMinimumWidth(notes_text->fontMetrics().averageCharWidth() * 18);
    TechPackDetailState::cell(state.overview().texts, "design_details", context.design_details);
    state.overview().text_entries.emplace_back(notes_text, false);
    // This signal carries no text, so the callback reads it from the widget. It is connected after
    // setPlainText, so the first fill is not taken for an edit.
    QObject::connect(notes_text, &QPlainTextEdit::textChanged, notes_text, [&state, notes_text] {
        TechPackDetailState::cell(state.overview().texts, "design_details", {}).set(notes_text->toPlainText().toStdString());
    });
    notes_body->addWidget(notes_text, 1);
    band_layout->addWidget(notes, 2);
    band_layout->addWidget(lead_style_box(band, row, state, context), 2);
    layout->addWidget(band);

    // The tables in a scrolling white area.
    auto* scroll = new QScrollArea(frame);
    scroll->setObjectName(QStringLiteral("tech_pack_overview_tables"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content is kept to the width of the view. A table that is too wide scrolls by itself,
    // with the bar for which make_table reserves the height.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    content->setObjectName(QStringLiteral("tech_pack_overview_tables_content"));
    // The selector names this one widget, so the white background is not set on the tables and
    // boxes inside it.
    content->setStyleSheet(QStringLiteral("QWidget#tech_pack_overview_tables_content { background: #ffffff; }"));
    auto* columns = new QHBoxLayout(content);
    columns->setContentsMargins(8, 8, 8, 8);
    columns->setSpacing(18);
    auto column_box = [&](const QString& title, QWidget* table_parent_holder) {
        (void)table_parent_holder;
        auto* box = new QWidget(content);
        auto* box_layout = new QVBoxLayout(box);
        box_layout->setContentsMargins(0, 0, 0, 0);
        box_layout->setSpacing(6);
        box_layout->addWidget(section_title(title, box));
        return std::make_pair(box, box_layout);
    };
    auto [product_box, product_layout] = column_box(QStringLiteral("Product Information"), nullptr);
    product_layout->addWidget(field_table(product_box, state, QStringLiteral("tech_pack_detail_overview_product"),
                                          context.product_fields));
    // The table's height is fixed, so the stretch takes the spare room below it and keeps title
    // and table at the top.
    product_layout->addStretch(1);
    auto [hierarchy_box, hierarchy_layout] = column_box(QStringLiteral("Hierarchy Information"), nullptr);
    hierarchy_layout->addWidget(field_table(hierarchy_box, state,
                                            QStringLiteral("tech_pack_detail_overview_hierarchy"),
                                            context.hierarchy_fields));
    hierarchy_layout->addStretch(1);

    auto* stack = new QWidget(content);
    auto* stack_layout = new QVBoxLayout(stack);
    stack_layout->setContentsMargins(0, 0, 0, 0);
    stack_layout->setSpacing(18);
    auto add_section = [&](const QString& title, const QString& key,
                           const std::vector<std::pair<QString, QString>>& heads,
                           const std::vector<std::vector<QString>>& rows) {
        auto* section = new QWidget(stack);
        auto* section_layout = new QVBoxLayout(section);
        section_layout->setContentsMargins(0, 0, 0, 0);
        section_layout->setSpacing(6);
        section_layout->addWidget(section_title(title, section));
        section_layout->addWidget(make_table(section, state, key, heads, rows));
        stack_layout->addWidget(section);
    };
    std::vector<std::vector<QString>> color_rows;
    // Values are matched to headings by position, so their order has to follow the list of heads
    // in the call below.
    for (const auto& c : context.color_rows)
        color_rows.push_back({qs(c.name), qs(c.duvidu_name), qs(c.csp_ref), qs(c.colorway_type), qs(c.color_code),
                              qs(c.status), qs(c.size_attributes)});
    add_section(QStringLiteral("Color Info - Customer/Choice"), QStringLiteral("tech_pack_detail_overview_colors"),
                {{QStringLiteral("name"), QStringLiteral("Name")},
                 {QStringLiteral("duvidu_name"), QStringLiteral("Duvidu Name")},
                 {QStringLiteral("csp_ref"), QStringLiteral("CSP Ref")},
                 {QStringLiteral("colorway_type"), QStringLiteral("Colorway Type")},
                 {QStringLiteral("color_code"), QStringLiteral("Color Code")},
                 {QStringLiteral("status"), QStringLiteral("Status")},
                 {QStringLiteral("size_attributes"), QStringLiteral("Size Attributes")}},
                color_rows);
    // Turns rows of three values into table rows in the same order; the heads of both calls that
    // use it therefore name exactly three columns.
    auto triples = [](const std::vector<dtp::OverviewTriple>& rows) {
        std::vector<std::vector<QString>> out;
        for (const auto& r : rows) out.push_back({qs(r[0]), qs(r[1]), qs(r[2])});
        return out;
    };
    add_section(QStringLiteral("Size Information"), QStringLiteral("tech_pack_detail_overview_sizes"),
                {{QStringLiteral("size_range"), QStringLiteral("Size Range")},
                 {QStringLiteral("size_class"), QStringLiteral("Size Class")},
                 {QStringLiteral("family_of_business"), QStringLiteral("Family of Business")}},
                triples(context.size_rows));
    add_section(QStringLiteral("Finished Goods Treatments"), QStringLiteral("tech_pack_detail_overview_treatments"),
                {{QStringLiteral("treatment"), QStringLiteral("Treatment")},
                 {QStringLiteral("treatment_type"), QStringLiteral("Treatment Type")},
                 {QStringLiteral("testing"), QStringLiteral("Testing Required Y/N?")}},
                triples(context.treatment_rows));
    stack_layout->addStretch(1);

    columns->addWidget(product_box, 1);
    columns->addWidget(hierarchy_box, 1);
    columns->addWidget(stack, 2);
    // The content is handed over when its layout is complete, and the scroll area owns it from
    // here on.
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
}

}  // namespace moravel::gui
