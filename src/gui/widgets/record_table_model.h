#pragma once
// An editable table over a list of records. Each row keeps the record as it
// was loaded (its base) and its identity, so that a row moved, edited and
// edited back is the same row and no change, and what the user did comes out
// by the edit protocol (docs/edits.md): cells with their bases, entries
// appended or removed by identity, the list as a set when its order changed.
#include "core/record.h"
#include "core/record_edits.h"

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::gui {

struct RecordColumn {
    enum class Kind { Text, Number, Choice };
    std::string key;
    std::string header_key;  // the heading's catalogue key
    bool editable = true;
    Kind kind = Kind::Text;
    // Choice: the values offered; `choices_from`, when set, gives them now instead.
    std::vector<std::string> choices{};
    std::function<std::vector<std::string>()> choices_from{};
    bool free_text = false;        // Choice: typed text is taken as well
    bool upper_own_value = false;  // Choice: the own value is offered upper-cased, its spelling kept until another is chosen
    std::optional<Qt::Alignment> alignment{};
};

struct RecordTableOptions {
    std::vector<RecordColumn> columns;
    // Lists without ids: the keys that name an entry ({"match": ...}).
    std::vector<std::string> match_keys{};
    // A cell of an editable column may still be fixed for some rows.
    std::function<bool(const Record& row, const std::string& key)> editable_in{};
    // A computed text in place of the row's value (a column no record holds).
    std::function<std::optional<QString>(int row, const std::string& key)> display{};
};

// The catalogue's number texts: "1,250.5", "$3.10", "5%", blanks around; a
// blank cell is no number but allowed. nullopt when the text is none of these.
std::optional<double> parse_record_number(std::string_view text);
bool is_record_number_text(std::string_view text);

class RecordTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int DirtyRole = Qt::UserRole + 40;

    explicit RecordTableModel(RecordTableOptions options, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A user's edit: refused for a fixed cell, a choice outside its list, a number that is none.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    const std::vector<RecordColumn>& columns() const { return options_.columns; }
    int column_of(std::string_view key) const;
    void set_column_choices(std::string_view key, std::function<std::vector<std::string>()> choices);
    // The choices a cell offers: the column's, with the cell's own value first when the list lacks it.
    std::vector<std::string> offered(int row, int column) const;
    bool accepts(int row, int column, const std::string& text) const;

    void set_headings(std::vector<QString> headings);
    void translate(const std::function<QString(const char* key)>& text);
    const std::vector<QString>& headings() const { return headings_; }

    const std::vector<Record>& rows() const { return rows_; }
    // Rows as loaded: each is its own base.
    void set_rows(std::vector<Record> rows);
    // What is shown now becomes the base (after a save stored it).
    void rebase();
    // A row the user adds (no base).
    void append(Record row);
    void insert(int at, Record row);
    bool move(int row, int by);
    bool remove(int row);
    // Sets a value without the user's checks (a rule's or a save's value).
    void set_field(int row, const std::string& key, const Json& value);
    // A value that arrived after the rows (read later): shown and its row's base
    // at once, so the cell is not dirty. An added row takes it as added with.
    void rebase_field(int row, const std::string& key, const Json& value);

    bool row_added(int row) const;
    // The loaded record of a row; null for an added one.
    const Record* base_of(int row) const;
    const std::vector<Record>& bases() const { return bases_; }
    bool cell_dirty(int row, int column) const;
    // The cell back to its base (an added row: to the value it was added with).
    void undo_cell(int row, int column);
    bool has_edits() const;

    // The list at `list_path` (from the record's top) changed by the user:
    // cells of kept rows by identity, removals with the row as loaded,
    // appends; when the kept rows changed order (or an added row stands
    // among them), the list replaced as a set with its loaded rows as base.
    RecordEdits changes(const Json& list_path) const;

signals:
    // The user wrote a cell (an edit or an undo); set_field does not count.
    void cell_written(int row, const QString& key);

private:
    struct RowState {
        int base = -1;                       // index into bases_, -1 for an added row
        std::shared_ptr<const Record> start; // an added row as it was added
    };
    const Record& start_of(int row) const;
    bool kept_in_order() const;
    QString cell_label(const std::string& key) const;

    RecordTableOptions options_;
    std::vector<QString> headings_;
    std::vector<Record> rows_;
    std::vector<RowState> states_;
    std::vector<Record> bases_;
};

}  // namespace moravel::gui
