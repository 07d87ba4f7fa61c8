#pragma once
// The BOM item window: one item's header data, spec, purchasing data, colour
// sub-codes, trim-size sub-codes and consumption per style, in three modes
// (new, copy, edit). It shows once its remembered state is read, and makes
// its Purchase page when that page is first shown (or opens on it); the item's
// own lists, the colour library, the suppliers, the trim sizes and the
// preview land from workers, and Save waits for the item's own lists. The
// window is one tab of the kit's DetailTabSet and saves through run_detail_save:
// the item's fields with the values the window opened with, its lists by
// entry before them; the stored item goes to the session's BomItemStore.
#include "core/record.h"
#include "core/text_catalog.h"
#include "domain/bom/item_save.h"
#include "data/bom/item_save.h"
#include "gui/shell/detail_tab.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLayout;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStringListModel;
class QTabWidget;
class QVBoxLayout;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class BomItemColorSection;
class BomItemConsumptionSection;
class BomItemTrimSizeSection;

inline constexpr const char* BOM_ITEM_DETAIL_UI_STATE = "bom_item_detail_ui_state";

class BomItemWindow : public QWidget {
    Q_OBJECT
public:
    BomItemWindow(MoravelApp& app, const Record& row, domain::bom::BomItemEditorMode mode, QWidget* parent = nullptr);
    ~BomItemWindow() override;

    // Runs on the user-interface thread with the stored item after a save.
    std::function<void(const Record& saved)> on_saved;
    // Message boxes (title, text); tests collect them.
    std::function<void(const QString& title, const QString& text)> show_warning;
    // Yes/no questions (title, text): true drops the edits; tests answer them.
    std::function<bool(const QString& title, const QString& text)> ask;

    void save();
    // The kit holds the window while its save runs.
    bool saving() const { return detail_save_running(this); }
    bool reloading() const { return reloading_; }
    bool lists_loaded() const { return lists_loaded_; }
    bool suppliers_loaded() const { return suppliers_loaded_; }
    bool preview_loaded() const { return preview_loaded_; }
    const std::string& item_id() const { return item_id_; }
    domain::bom::BomItemEditorMode mode() const { return mode_; }

    QTabWidget* tabs() const { return tabs_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* close_button() const { return close_button_; }
    // A field of the Purchase page, asked for before that page was shown, builds it.
    QLineEdit* field(const std::string& key);
    QComboBox* choice(const std::string& key);
    QPlainTextEdit* text_box(const std::string& key);
    QComboBox* supplier_field();
    bool purchase_page_built() const { return purchase_built_; }
    QLabel* preview() const { return preview_; }
    BomItemColorSection* colors() const { return colors_; }
    BomItemTrimSizeSection* trim_sizes() const { return trim_sizes_; }
    BomItemConsumptionSection* consumption() const { return consumption_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString tr_key(std::string_view key, const TextValues& values = {}) const;
    void build();
    void build_tab(int index);
    void when_built(std::function<void()> apply);
    void translate();
    void build_basic_tab(QWidget* tab);
    void build_spec_tab(QWidget* tab);
    void build_purchase_tab(QWidget* tab);
    void build_purchase_page();
    QString purchase_uom_text() const;
    void set_caption_texts(std::size_t from);
    void build_consumption_tab(QWidget* tab);
    QLayout* entry(QWidget* parent, const std::string& key, bool number = false);
    QLayout* choice_field(QWidget* parent, const std::string& key, const std::vector<std::string>& options);
    QLayout* number_with_unit(QWidget* parent, const std::string& value_key, const std::string& unit_key,
                              const std::vector<std::string>& units);
    QGroupBox* framed_text_box(QWidget* parent, const std::string& key, int lines, const char* caption_key);
    QVBoxLayout* caption_cell(QWidget* parent, const char* caption_key);
    void fill_choice(QComboBox* box, const std::vector<std::string>& options, const std::string& current);
    void rebuild_purchase_units();
    void start_loads();
    void refresh_trim_size_options();
    void warn(const QString& text, int tab);
    // What a save sends: the item's changed fields over `base` (the item as
    // opened), its lists and the colour library before them.
    DetailChangeSet change_set(const Record& base);
    // The Purchase page's values before it is built, as it would show them.
    void put_unbuilt_purchase_values(Record& values) const;
    bool has_edits() const;
    // The user changed a field or list since the window showed it (Close asks then).
    bool changed_since_shown() const;
    // What the last save's first steps stored, read once it landed.
    struct SaveSteps;
    void finish_save(const DetailSaveOutcome& outcome, const SaveSteps& steps);
    void reload_after_conflict(const Json& current, const std::vector<EditConflict>& conflicts);
    void show_values(const Record& values);
    void read_remembered_state();
    void remember_state();
    Record editor_values() const;
    std::string current_item_code() const;

    MoravelApp& app_;
    domain::bom::BomItemEditorMode mode_;
    DetailTabSet detail_;
    DetailTab* tab_ = nullptr;
    std::shared_ptr<SaveSteps> steps_;  // of the save running or last landed
    bool saved_close_ = false;          // the close after a save asks nothing
    Record loaded_;  // the normalised record, as the store holds it
    Record opened_;  // the same after the measurement split: what the fields show
    std::string item_id_;
    Json remembered_ = Json::object();

    std::map<std::string, QLineEdit*> entries_;
    std::map<std::string, QComboBox*> choices_;
    std::map<std::string, QPlainTextEdit*> text_boxes_;
    std::vector<std::pair<QWidget*, const char*>> captions_;
    QLabel* title_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QComboBox* supplier_ = nullptr;
    QStringListModel* supplier_choices_ = nullptr;
    QLabel* preview_ = nullptr;
    QWidget* preview_box_ = nullptr;
    BomItemColorSection* colors_ = nullptr;
    BomItemTrimSizeSection* trim_sizes_ = nullptr;
    BomItemConsumptionSection* consumption_ = nullptr;

    // The lists as the store held them when loaded (or last stored), and the
    // consumption rows as collected at opening.
    std::vector<domain::bom::BomColorSubCodeRow> stored_colors_;
    std::vector<domain::bom::BomItemConsumptionRow> stored_consumption_;
    std::vector<domain::bom::BomItemConsumptionRow> opening_consumption_;
    bool built_ = false;
    bool purchase_built_ = false;
    // The suppliers offered, kept for a Purchase page built after they landed.
    std::optional<std::vector<std::string>> supplier_names_;
    // Reads that landed before the pages were filled, applied when they are.
    std::vector<std::function<void()>> pending_;
    bool state_read_ = false;
    bool lists_loaded_ = false;
    bool suppliers_loaded_ = false;
    bool preview_loaded_ = false;
    bool reloading_ = false;
    bool library_done_ = false;
    std::string trim_style_;  // the style the trim-size choices were made for
};

// Tech-pack records a BOM write stored, handed to the session's tech-pack store
// (keyed by the normalised style code), which every tech-pack view follows.
void store_tech_pack_records(MoravelApp& app, const std::vector<Record>& records);

// Pushes a saved item's consumption rows into the tech packs and costing forms
// on the runner; the status line names the outcome, and the tech packs it
// stored replace their styles' records. Outlives the window that starts it.
void start_bom_item_consumption_sync(MoravelApp& app, const Record& saved,
                                     const std::vector<domain::bom::BomItemConsumptionRow>& rows);

// Opens the window and returns at once; it shows when its remembered state
// has been read (several may be open, also for one item).
BomItemWindow* open_bom_item_detail_window(MoravelApp& app, const Record& row, bool is_new, bool is_copy,
                                           std::function<void(const Record& saved)> on_saved = {});

}  // namespace moravel::gui
