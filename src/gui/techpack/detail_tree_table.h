#pragma once
// The pieces the grid tabs of the tech-pack detail window share: one
// DataTable per tab (column preferences under its table key), a cell delegate
// for alignment, section rows and multi-line cells, per-column minimum widths,
// the overlay editor that opens over one cell, and registering cells in a
// detail registry without a search per cell.
#include "domain/techpack/detail_patch.h"
#include "gui/techpack/detail_state.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/record_table_model.h"

#include <QModelIndex>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QWidget;

namespace moravel::data {
class DataContext;
}

namespace moravel::gui {

// Tag of section header rows: grey band, dark bold text.
inline const QString DETAIL_SECTION_TAG = QStringLiteral("detail_section");

// A DataTable in `parent` whose column preferences are kept under `table_key`
// for the signed-in user of `state.app` (or the anonymous account without one).
DataTable* create_detail_table(QWidget* parent, const TechPackDetailState& state, const QString& table_key,
                               const DataTableOptions& options);

struct DetailColumn {
    QString key;  // IMAGE_COLUMN for the image column
    int width = 150;
    int minimum = 60;
    Qt::Alignment alignment = Qt::AlignLeft;
};

// Widths, minimum widths and alignment of the columns; installs the cell
// delegate (row tags, section rows, line breaks, image centred in its cell).
void configure_detail_columns(DataTable* table, const std::vector<DetailColumn>& columns);

// Opens an editor exactly over `index` holding `text`. Single line: Enter or
// leaving commits. Multi-line: Ctrl+Enter or leaving commits, Enter breaks the
// line. Escape cancels. `commit` runs at most once, with the editor's text.
// False when the cell is not visible.
bool open_detail_cell_editor(DataTable* table, const QModelIndex& index, const QString& text, bool multi_line,
                             std::function<void(const QString&)> commit);
// The editor open on `table`, if any (tests).
QWidget* detail_cell_editor(const DataTable* table);

// Registers cells in one registry; a key already there keeps its cell.
class DetailCellRegistrar {
public:
    explicit DetailCellRegistrar(TechPackDetailCells& cells);
    std::size_t add(const std::string& key, const std::string& value);

private:
    TechPackDetailCells& cells_;
    std::unordered_map<std::string, std::size_t> index_;
};

// The cell at `position` when it still has `key`, else the cell of `key`.
TechPackDetailCell& detail_cell_at(TechPackDetailCells& cells, std::size_t position, const std::string& key);

// The edit state of a detail grid: one row of a RecordTableModel per table
// row, holding the row's registered values under their column ids, each row
// as loaded its own base. It keeps the dirty marks and undoes a cell; the
// tab's registry follows every cell the model's user writes (a key's text is
// the model's value), so the save sends the cells it always sent. The model
// is a child of `owner` (the table, or the tab's frame), made when the rows are
// filled; its columns are the column ids in the order the cells named them.
class DetailGridEdits {
public:
    // `registry` gives the tab's registered values at the moment of a write.
    DetailGridEdits(QObject* owner, std::function<TechPackDetailCells&()> registry);
    // While the table is filled: a new row, then its registered cells.
    void begin_row();
    void add_cell(const std::string& column_id, std::size_t registry_position, const std::string& key,
                  const std::string& value, bool read_only);
    // The rows filled become the model's rows, each its own base.
    void finish();
    // A value that arrived later (a shared list read after the build): it and
    // its base at once, so it is no edit; the registry takes both.
    void load_value(int row, const std::string& column_id, const std::string& text);

    RecordTableModel* model() const { return model_.data(); }
    int rows() const;
    // Whether the cell holds a registered value the user may change.
    bool editable(int row, const std::string& column_id) const;
    std::string text(int row, const std::string& column_id) const;
    bool dirty(int row, const std::string& column_id) const;
    // A user's edit and an undo of one cell.
    bool write(int row, const std::string& column_id, const std::string& text);
    void undo(int row, const std::string& column_id);
    // Every registered value with the value it was loaded with, in row and column order.
    std::vector<domain::techpack::DetailCellText> cell_texts() const;

    struct Cell {
        std::size_t position = 0;
        std::string key;
        bool read_only = false;
    };
    struct Cells {
        std::vector<std::map<std::string, Cell>> rows;  // per row: column id -> registered cell
        std::function<TechPackDetailCells&()> registry;
        const Cell* find(int row, const std::string& column_id) const;
    };

private:
    QPointer<QObject> owner_;
    QPointer<RecordTableModel> model_;
    std::vector<std::string> column_ids_;
    // Shared with the model's connection, which may outlive this object.
    std::shared_ptr<Cells> cells_;
    std::vector<Record> filling_;
};

// Opens the window's data source on a worker thread: the app's store and
// server, else the runtime store alone. Made on the UI thread.
using DetailWorkerContext = std::function<std::shared_ptr<data::DataContext>()>;
DetailWorkerContext detail_worker_context(const TechPackDetailState& state);

inline QString qtext(const std::string& text) { return QString::fromStdString(text); }

}  // namespace moravel::gui
