#pragma once
// The three list editors of the BOM item window: colour sub-codes and
// consumption per style as tables over their rows (a model over the list,
// never a widget per cell), and the few trim-size lines. Each keeps its rows,
// draws what passes its search, and gives the save its collected rows.
#include "domain/bom/color_library.h"
#include "data/bom/color_library.h"
#include "domain/bom/item_lists.h"
#include "domain/bom/record.h"
#include "gui/widgets/record_table_model.h"

#include <QGroupBox>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QCompleter;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QStringListModel;
class QTreeView;

namespace moravel::gui {

// The shown rows of a list (positions into it) as a read-only record table:
// each shown row is the record `row_of` makes of its position.
class BomRowsModel : public RecordTableModel {
    Q_OBJECT
public:
    BomRowsModel(RecordTableOptions options, std::function<Record(std::size_t position)> row_of, QObject* parent);
    void show_positions(std::vector<std::size_t> positions);
    std::size_t position(int row) const { return shown_.at(static_cast<std::size_t>(row)); }
    const std::vector<std::size_t>& shown() const { return shown_; }

private:
    std::function<Record(std::size_t)> row_of_;
    std::vector<std::size_t> shown_;
};

using SectionText = std::function<QString(const char* key)>;

// An editable choice whose typed text narrows a pop-up of the choices that contain it.
QComboBox* make_bom_type_ahead(QWidget* parent, QStringListModel*& choices);
void set_bom_type_ahead_choices(QComboBox* box, QStringListModel* model, const std::vector<std::string>& choices);

class BomItemColorSection : public QGroupBox {
    Q_OBJECT
public:
    BomItemColorSection(QWidget* parent, SectionText text);
    void translate();
    void set_rows(std::vector<domain::bom::BomColorSubCodeRow> rows);
    void set_item_code(const std::string& item_code);
    void set_library(const std::vector<domain::bom::ColorCodeLibraryEntry>& entries);
    std::vector<domain::bom::BomColorSubCodeRow> collect(const std::string& item_code) const;
    const std::vector<domain::bom::BomColorSubCodeRow>& rows() const { return rows_; }

    // "+", "-", and the library applied to the colour field (tests drive them).
    void add_or_update();
    void remove_selected();
    void apply_library();
    void draw();
    QLineEdit* search() const { return search_; }
    QComboBox* color_field() const { return color_; }
    QLineEdit* code_field() const { return code_; }
    QTreeView* table() const { return table_; }
    BomRowsModel* model() const { return model_; }

signals:
    void warning(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<std::size_t> selected_positions() const;
    void rebuild_choices();

    SectionText text_;
    std::vector<domain::bom::BomColorSubCodeRow> rows_;
    std::string item_code_;
    std::vector<std::string> library_colors_;
    domain::bom::ColorCodeMap lookup_;
    QLineEdit* search_ = nullptr;
    QPushButton* clear_ = nullptr;
    QComboBox* color_ = nullptr;
    QStringListModel* color_choices_ = nullptr;
    QLineEdit* code_ = nullptr;
    QTreeView* table_ = nullptr;
    BomRowsModel* model_ = nullptr;
    std::vector<QWidget*> captions_;
};

class BomItemTrimSizeSection : public QGroupBox {
    Q_OBJECT
public:
    BomItemTrimSizeSection(QWidget* parent, SectionText text);
    void translate();
    void set_rows(std::vector<domain::bom::BomTrimSizeSubCodeRow> rows);
    void set_item_code(const std::string& item_code);
    void set_options(std::vector<std::string> options);
    std::vector<domain::bom::BomTrimSizeSubCodeRow> collect(const std::string& item_code) const;
    const std::vector<domain::bom::BomTrimSizeSubCodeRow>& rows() const { return rows_; }
    // "+" after line `at`, "-" of line `at`.
    void insert_after(std::size_t at);
    void remove_at(std::size_t at);
    QComboBox* size_box(std::size_t at) const;
    QLineEdit* sub_code_field(std::size_t at) const;

private:
    void rebuild();
    void refresh_sub_codes();

    SectionText text_;
    std::vector<domain::bom::BomTrimSizeSubCodeRow> rows_;
    std::vector<std::string> options_;
    std::string item_code_;
    QGridLayout* grid_ = nullptr;
    QWidget* lines_ = nullptr;
    std::vector<QComboBox*> boxes_;
    std::vector<QLineEdit*> sub_codes_;
};

class BomItemConsumptionSection : public QWidget {
    Q_OBJECT
public:
    BomItemConsumptionSection(QWidget* parent, SectionText text, std::function<QString()> purchase_uom);
    void translate();
    void set_rows(std::vector<domain::bom::BomItemConsumptionRow> rows);
    // Style choices from outside the section (the module lists' styles).
    void set_style_sources(std::vector<std::string> styles);
    std::vector<domain::bom::BomItemConsumptionRow> collect() const;
    const std::vector<domain::bom::BomItemConsumptionRow>& rows() const { return rows_; }

    void add_or_update();
    void remove_selected();
    void draw();
    QLineEdit* search() const { return search_; }
    QComboBox* style_field() const { return style_; }
    QLineEdit* value_field(std::size_t version) const { return values_.at(version); }
    QTreeView* table() const { return table_; }
    BomRowsModel* model() const { return model_; }

signals:
    void warning(const QString& text);
    void drawn();

private:
    std::vector<std::size_t> selected_positions() const;
    void rebuild_choices();

    SectionText text_;
    std::function<QString()> purchase_uom_;
    std::vector<domain::bom::BomItemConsumptionRow> rows_;
    std::vector<std::string> outside_styles_;
    QLineEdit* search_ = nullptr;
    QComboBox* style_ = nullptr;
    QStringListModel* style_choices_ = nullptr;
    std::vector<QLineEdit*> values_;
    QTreeView* table_ = nullptr;
    BomRowsModel* model_ = nullptr;
    std::vector<std::pair<QWidget*, const char*>> captions_;
};

}  // namespace moravel::gui
