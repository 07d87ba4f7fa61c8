#pragma once
// The "Color/Size Code" window: the colour code library as a table with one
// edit row and a search, the size code library as a column of entries. It
// loads both on the app's runner, then shows them again after the learning
// from approved orders; Save sends what changed since the rows it loaded,
// Clean duplicate codes the codes it clears. Writing needs a BOM write right;
// without one the window only shows the libraries.
#include "core/record.h"
#include "domain/bom/color_library.h"
#include "data/bom/color_library.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class QScrollArea;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class DataTable;

class BomColorSizeCodeWindow : public QWidget {
    Q_OBJECT
public:
    BomColorSizeCodeWindow(MoravelApp& app, std::shared_ptr<data::bom::BomCodeLibraries> libraries, bool can_write,
                           QWidget* parent = nullptr);
    ~BomColorSizeCodeWindow() override;

    // Starts the load and the learning on the runner.
    void start_load();

    // Message boxes: (title, text, warning?); tests collect them.
    std::function<void(const QString& title, const QString& text, bool warning)> show_message;

    // ---- state and widgets (tests drive them)
    const std::vector<domain::bom::ColorCodeLibraryEntry>& color_rows() const { return colors_; }
    std::vector<std::string> size_texts() const;
    QString status_text() const;
    bool busy() const { return busy_; }
    bool load_finished() const { return load_finished_; }
    QLineEdit* search_entry() const { return search_; }
    QLineEdit* color_entry() const { return edit_color_; }
    QLineEdit* code_entry() const { return edit_code_; }
    QPushButton* button(const QString& name) const;
    DataTable* table() const { return table_; }
    QTabWidget* tabs() const { return tabs_; }
    QLabel* read_only_line() const { return read_only_; }
    // Positions in the colour list of the rows the table shows.
    const std::vector<int>& shown_positions() const { return shown_; }
    void select_position(int position);
    int selected_position() const;

    // ---- commands
    void save_row();
    void new_row();
    void remove_row();
    void add_size_entry(const QString& text = {});
    void remove_size_entry(int index);
    void save();
    void clean_duplicate_codes();

private:
    void build();
    void show_colors();
    void rebuild_sizes(const std::vector<std::string>& sizes);
    void apply_libraries(const domain::bom::BomCodeLibraryState& state, const QString& status);
    void set_status(const QString& text);
    void update_enabled();
    void message(const QString& title, const QString& text, bool warning);
    domain::bom::BomCodeLibraryState rows_state() const;

    MoravelApp& app_;
    std::shared_ptr<data::bom::BomCodeLibraries> libraries_;
    bool can_write_ = false;

    std::vector<domain::bom::ColorCodeLibraryEntry> colors_;
    std::vector<int> shown_;
    domain::bom::BomCodeLibraryState loaded_;  // what Save compares against
    bool read_ok_ = false;        // a payload of libraries landed
    bool load_finished_ = false;  // the learning's payload (or its failure) landed
    bool busy_ = false;           // a Save or Clean is on its way

    QPointer<QLabel> status_;
    QPointer<QLabel> read_only_;
    QPointer<QTabWidget> tabs_;
    QPointer<QLineEdit> search_;
    QPointer<QLineEdit> edit_color_;
    QPointer<QLineEdit> edit_code_;
    QPointer<DataTable> table_;
    QPointer<QWidget> size_rows_;
    QPointer<QVBoxLayout> size_layout_;
    std::vector<QPointer<QLineEdit>> size_entries_;
    std::vector<QPointer<QPushButton>> size_buttons_;
    QPointer<QPushButton> size_add_;
    std::map<QString, QPointer<QPushButton>> buttons_;
};

}  // namespace moravel::gui
