#pragma once
// The tech-pack search by image: the dialog that takes one reference picture
// (paste, file dialog, typed path, drop), the search on a worker pool, and the
// results window whose rows select or open a style in the tech-pack list.
#include "domain/techpack/image_search.h"
#include "gui/techpack/image_loading.h"
#include "gui/techpack/image_search_run.h"

#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {
class DataTable;
class WidgetHost;
}  // namespace moravel::gui

namespace moravel::gui::techpack {

inline constexpr const char* IMAGE_SEARCH_TABLE_KEY = "tech_pack_image_search";
inline constexpr int IMAGE_SEARCH_PREVIEW_SIZE = 180;
inline constexpr int IMAGE_SEARCH_THUMBNAIL_SIZE = 76;

// What the search takes from the tech-pack list page.
struct ImageSearchHooks {
    MoravelApp* app = nullptr;
    WidgetHost* host = nullptr;  // column preferences of the results table
    // One cache for the signed-in session, shared by every dialog.
    std::shared_ptr<domain::techpack::CoverSignatureCache> cache;
    // Hands copies of the list's rows (all of them, not only the shown ones)
    // to `deliver` on the user-interface thread, loading the list first when
    // it holds none yet.
    std::function<void(std::function<void(std::vector<domain::techpack::ImageSearchRow>)> deliver)> request_rows;
    // Selects the style in the list, and with `open_detail` opens its detail
    // window; false when the list does not show it.
    std::function<bool(const std::string& style_code, bool open_detail)> focus_style;
};

// A text of the search in the current language.
QString image_search_text(const MoravelApp& app, std::string_view key, const TextValues& values = {});
// The picture scaled down (never up) to fit the preview box.
QPixmap image_search_preview(const QImage& image, int box = IMAGE_SEARCH_PREVIEW_SIZE);

// The framed area that takes dropped files.
class ImageDropArea : public QGroupBox {
    Q_OBJECT
public:
    explicit ImageDropArea(QWidget* parent = nullptr);
    // The drop itself; also what tests drive with real drag data.
    void take_drop(const QMimeData* data);

signals:
    void dropped(const QMimeData* data);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class TechPackImageSearchDialog : public QDialog {
    Q_OBJECT
public:
    explicit TechPackImageSearchDialog(ImageSearchHooks hooks);

    // Each loads the reference picture or shows why it could not; true when loaded.
    bool paste_from_clipboard();
    bool browse();
    bool open_typed_path();
    bool load_dropped(const QMimeData* data);
    // Closes the dialog and starts the search, or asks for a picture first.
    void search_now();

    const QImage& selected_image() const { return selected_; }
    QLabel* preview_label() const { return preview_; }
    QLabel* status_label() const { return status_; }
    QLineEdit* path_entry() const { return path_entry_; }
    ImageDropArea* drop_area() const { return drop_area_; }
    QPushButton* search_button() const { return search_button_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void select(const LoadedImage& loaded);
    bool load_path_text(const QString& text);

    ImageSearchHooks hooks_;
    QImage selected_;
    QLabel* preview_ = nullptr;
    QLabel* status_ = nullptr;
    QLineEdit* path_entry_ = nullptr;
    ImageDropArea* drop_area_ = nullptr;
    QPushButton* search_button_ = nullptr;
};

class TechPackImageSearchResults : public QWidget {
    Q_OBJECT
public:
    TechPackImageSearchResults(ImageSearchHooks hooks, const QImage& query,
                               std::vector<domain::techpack::ImageSearchResult> results);

    DataTable* table() const { return table_; }
    const std::vector<domain::techpack::ImageSearchResult>& results() const { return results_; }
    // "Open Selected": selects the style in the list; nothing without a selected row.
    void open_selected();
    // A double-click: selects the style and opens its detail window.
    void open_row(int position);

private:
    ImageSearchHooks hooks_;
    std::vector<domain::techpack::ImageSearchResult> results_;
    DataTable* table_ = nullptr;
};

// Opens a new search dialog (several may be open at once).
TechPackImageSearchDialog* open_tech_pack_image_search_dialog(const ImageSearchHooks& hooks);
// Searches the covers on a worker pool; the status bar shows progress and the
// outcome ends in a message or the results window.
void run_tech_pack_image_search(const ImageSearchHooks& hooks, const QImage& query);
TechPackImageSearchResults* show_tech_pack_image_search_results(
    const ImageSearchHooks& hooks, const QImage& query, std::vector<domain::techpack::ImageSearchResult> results);
// The information box of the search, titled with its "title" text; returns at once.
void show_image_search_info(const MoravelApp& app, QWidget* parent, const QString& message);

}  // namespace moravel::gui::techpack
