/*
 * Holds a list of JSON records as a flat Qt table and works out what the user changed since
 * loading. rows_ holds the records as shown, and states_ runs beside it with one entry per row,
 * naming the loaded record in bases_ or holding an added row's starting copy. set_rows and rebase
 * make the shown rows the new bases; edits, moves, insertions and removals after that leave bases_
 * alone. Dirty marks, undo and changes() come from comparing a row with its starting record, so
 * rows_ and states_ have to be changed together.
 */
#include "gui/widgets/record_table_model.h"

#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "gui/widgets/qt_text.h"

#include <algorithm>

namespace moravel::gui {

namespace {

// The reference points into `row`, or to one shared null when the key is missing, so it must not
// be kept past a change of the row.
const Json& record_member(const Record& row, const std::string& key) {
    static const Json absent;
    auto it = row.find(key);
    return it == row.end() ? absent : *it;
}

std::string record_cell_text(const Record& row, const std::string& key) { return json_text(record_member(row, key)); }

// An absent value and a blank text show alike: neither is a change of the other.
bool same_value(const Json& a, const Json& b) {
    if (a == b) return true;
    auto textual = [](const Json& v) { return v.is_null() || v.is_string(); };
    return textual(a) && textual(b) && json_text(a) == json_text(b);
}

// A list named by a bare value is first wrapped into an array: "lines" with a step becomes
// ["lines", step], while a path that is an array already just grows by the step.
Json step_path(const Json& list_path, Json step) {
    Json path = list_path.is_array() ? list_path : Json::array({list_path});
    path.push_back(std::move(step));
    return path;
}

}  // namespace

// Drops commas, dollar and percent signs wherever they stand, then parses the rest: "1,250.5"
// gives 1250.5 and "5%" gives 5, not 0.05.
std::optional<double> parse_record_number(std::string_view text) {
    std::string plain;
    for (char c : trim(text))
        if (c != ',' && c != '$' && c != '%') plain += c;
    // Trimmed again because a removed sign can leave a blank in front: "$ 5" has become " 5" here.
    plain = trim(plain);
    if (plain.empty()) return std::nullopt;
    return parse_decimal(plain);
}

// A blank cell passes, but a lone "$" does not: it isn't blank, and nothing is left of it to
// parse.
bool is_record_number_text(std::string_view text) {
    return trim(text).empty() || parse_record_number(text).has_value();
}

// The headings show the bare catalogue keys until translate or set_headings replaces them. The
// loop reads options_, as the parameter has been moved from by then.
RecordTableModel::RecordTableModel(RecordTableOptions options, QObject* parent)
    : QAbstractTableModel(parent), options_(std::move(options)) {
    for (const auto& column : options_.columns) headings_.push_back(qs(column.header_key));
}

// Zero under a valid parent tells Qt that cells have no children, as a flat table must.
int RecordTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(options_.columns.size());
}

// With a key listed twice the first column wins; -1 means that no column shows the key.
int RecordTableModel::column_of(std::string_view key) const {
    for (std::size_t i = 0; i < options_.columns.size(); ++i)
        if (options_.columns[i].key == key) return static_cast<int>(i);
    return -1;
}

// An unknown key is ignored. No signal is needed, because offered() calls the function anew each
// time it is asked.
void RecordTableModel::set_column_choices(std::string_view key, std::function<std::vector<std::string>()> choices) {
    if (int at = column_of(key); at >= 0) options_.columns[static_cast<std::size_t>(at)].choices_from = std::move(choices);
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const RecordColumn& column = options_.columns[static_cast<std::size_t>(index.column())];
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        // The display hook goes before the record and serves the edit role too, so an editor opens
        // with the computed text; nullopt from the hook falls back to the stored value.
        if (options_.display)
            if (auto text = options_.display(index.row(), column.key)) return *text;
        return qs(record_cell_text(rows_[static_cast<std::size_t>(index.row())], column.key));
    }
    if (role == Qt::TextAlignmentRole && column.alignment) return QVariant::fromValue(*column.alignment);
    if (role == DirtyRole) return cell_dirty(index.row(), index.column());
    return {};
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(headings_.size()))
        return headings_[static_cast<std::size_t>(section)];
    // Vertical headers and other roles take Qt's default, which numbers the rows from 1.
    return QAbstractTableModel::headerData(section, orientation, role);
}

void RecordTableModel::set_headings(std::vector<QString> headings) {
    headings_ = std::move(headings);
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

// Starts from the catalogue keys in the columns and not from the present headings, so it can run
// again after each change of language.
void RecordTableModel::translate(const std::function<QString(const char* key)>& text) {
    std::vector<QString> headings;
    for (const auto& column : options_.columns) headings.push_back(text(column.header_key.c_str()));
    set_headings(std::move(headings));
}

// A cell is editable when its column is and the per-row hook, if set, agrees. The row isn't
// range-checked here, so the index must be a current one of this model.
Qt::ItemFlags RecordTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const RecordColumn& column = options_.columns[static_cast<std::size_t>(index.column())];
    if (column.editable &&
        (!options_.editable_in || options_.editable_in(rows_[static_cast<std::size_t>(index.row())], column.key)))
        flags |= Qt::ItemIsEditable;
    return flags;
}

// Built from the value shown now, not the loaded one. With upper_own_value, "pcs" is looked up as
// "PCS": if the list has "PCS" it stays as it is, otherwise "PCS" goes in front. A blank value
// adds nothing.
std::vector<std::string> RecordTableModel::offered(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return {};
    const RecordColumn& spec = options_.columns[static_cast<std::size_t>(column)];
    std::vector<std::string> values = spec.choices_from ? spec.choices_from() : spec.choices;
    std::string own = record_cell_text(rows_[static_cast<std::size_t>(row)], spec.key);
    if (spec.upper_own_value) own = to_upper_text(own);
    if (!trim(own).empty() && std::find(values.begin(), values.end(), own) == values.end())
        values.insert(values.begin(), own);
    return values;
}

bool RecordTableModel::accepts(int row, int column, const std::string& text) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return false;
    const RecordColumn& spec = options_.columns[static_cast<std::size_t>(column)];
    switch (spec.kind) {
    case RecordColumn::Kind::Number: return is_record_number_text(text);
    case RecordColumn::Kind::Choice: {
        // Clearing a choice cell is allowed even where the list has no blank entry.
        if (spec.free_text || text.empty()) return true;
        std::vector<std::string> values = offered(row, column);
        if (std::find(values.begin(), values.end(), text) != values.end()) return true;
        // The value the row was loaded with stays acceptable.
        const Record& start = start_of(row);
        // Compared in its own spelling: a row loaded with "pcs" can go back to "pcs" although
        // offered() names only "PCS".
        return text == record_cell_text(start, spec.key);
    }
    case RecordColumn::Kind::Text: return true;
    }
    return true;
}

// The one way in for a user's edit. The value is stored as a string whatever the column's kind,
// and a missing key is created by the write.
bool RecordTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    const std::string& key = options_.columns[static_cast<std::size_t>(index.column())].key;
    Record& row = rows_[static_cast<std::size_t>(index.row())];
    std::string text = value.toString().toStdString();
    // Text equal to what the record already holds returns false without a signal, so closing an
    // editor untouched leaves the stored value and its JSON type as they were.
    if (record_cell_text(row, key) == text || !accepts(index.row(), index.column(), text)) return false;
    row[key] = text;
    // Both signals follow the write, so a slot that reads the row back sees the new value.
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, DirtyRole});
    emit cell_written(index.row(), qs(key));
    return true;
}

// The bases are a second copy of the rows, and row i starts with base i. All three lists change
// inside the reset, so that no view reads them half replaced.
void RecordTableModel::set_rows(std::vector<Record> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    bases_ = rows_;
    states_.assign(rows_.size(), RowState{});
    for (std::size_t i = 0; i < states_.size(); ++i) states_[i].base = static_cast<int>(i);
    endResetModel();
}

// Takes over the present order and content: added rows become kept ones, and the bases of removed
// rows are gone. Only the dirty marks can change, hence the single role; with no rows there is no
// valid index to signal.
void RecordTableModel::rebase() {
    bases_ = rows_;
    for (std::size_t i = 0; i < states_.size(); ++i) states_[i] = RowState{static_cast<int>(i), nullptr};
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {DirtyRole});
}

void RecordTableModel::append(Record row) { insert(rowCount(), std::move(row)); }

void RecordTableModel::insert(int at, Record row) {
    // An out-of-range position lands at the nearer end, so the iterators below stay valid.
    at = std::clamp(at, 0, rowCount());
    beginInsertRows({}, at, at);
    // The starting copy must be taken before the next line moves `row` away.
    states_.insert(states_.begin() + at, RowState{-1, std::make_shared<const Record>(row)});
    rows_.insert(rows_.begin() + at, std::move(row));
    endInsertRows();
}

// Moves one row by a signed distance and refuses to go past either end. With rows A B C D, move(0,
// 2) gives Qt the destination 3 and leaves B C A D; move(3, -2) gives it 1 and leaves A D B C.
bool RecordTableModel::move(int row, int by) {
    const int to = row + by;
    if (row < 0 || row >= rowCount() || to < 0 || to >= rowCount() || by == 0) return false;
    // Qt names the destination as the row before which the moved row lands.
    if (!beginMoveRows({}, row, row, {}, by > 0 ? to + 1 : to)) return false;
    // Run on both lists so that each state stays with its row. bases_ keeps the loaded order,
    // which is how kept_in_order() notices the move.
    auto shift = [row, to](auto& list) {
        if (row < to) std::rotate(list.begin() + row, list.begin() + row + 1, list.begin() + to + 1);
        else std::rotate(list.begin() + to, list.begin() + row, list.begin() + row + 1);
    };
    shift(rows_);
    shift(states_);
    endMoveRows();
    return true;
}

// The removed row's record stays in bases_ with no state naming it, and changes() reports that as
// a removal. An added row goes without a trace.
bool RecordTableModel::remove(int row) {
    if (row < 0 || row >= rowCount()) return false;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    states_.erase(states_.begin() + row);
    endRemoveRows();
    return true;
}

// Keeps the JSON type it is given and takes keys that no column shows; those are stored without a
// signal. It doesn't emit cell_written, so a slot of that signal can call it without starting
// itself again.
void RecordTableModel::set_field(int row, const std::string& key, const Json& value) {
    if (row < 0 || row >= rowCount()) return;
    rows_[static_cast<std::size_t>(row)][key] = value;
    if (int column = column_of(key); column >= 0) {
        QModelIndex at = index(row, column);
        emit dataChanged(at, at, {Qt::DisplayRole, Qt::EditRole, DirtyRole});
    }
}

void RecordTableModel::rebase_field(int row, const std::string& key, const Json& value) {
    if (row < 0 || row >= rowCount()) return;
    RowState& state = states_[static_cast<std::size_t>(row)];
    if (state.base >= 0) {
        bases_[static_cast<std::size_t>(state.base)][key] = value;
    } else {
        // The starting record is shared as const, so it is copied, changed and put back as a new
        // one.
        Record start = *state.start;
        start[key] = value;
        state.start = std::make_shared<const Record>(std::move(start));
    }
    // Comes last: the signal it sends makes views read DirtyRole, and the base has to hold the
    // value by then.
    set_field(row, key, value);
}

bool RecordTableModel::row_added(int row) const {
    return row >= 0 && row < rowCount() && states_[static_cast<std::size_t>(row)].base < 0;
}

// The pointer leads into bases_ and holds only until set_rows or rebase replaces that list.
const Record* RecordTableModel::base_of(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    int base = states_[static_cast<std::size_t>(row)].base;
    return base < 0 ? nullptr : &bases_[static_cast<std::size_t>(base)];
}

// Doesn't check the row; callers do. An added row has base -1 and a start set by insert, a kept
// row has an index into bases_.
const Record& RecordTableModel::start_of(int row) const {
    const RowState& state = states_[static_cast<std::size_t>(row)];
    return state.base < 0 ? *state.start : bases_[static_cast<std::size_t>(state.base)];
}

bool RecordTableModel::cell_dirty(int row, int column) const {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return false;
    const std::string& key = options_.columns[static_cast<std::size_t>(column)].key;
    return !same_value(record_member(rows_[static_cast<std::size_t>(row)], key), record_member(start_of(row), key));
}

void RecordTableModel::undo_cell(int row, int column) {
    if (!cell_dirty(row, column)) return;
    const std::string& key = options_.columns[static_cast<std::size_t>(column)].key;
    const Record& start = start_of(row);
    Record& shown = rows_[static_cast<std::size_t>(row)];
    // A key the starting record lacked is erased and not blanked, so the row can equal its base
    // again, and has_edits() can pass over it.
    if (auto it = start.find(key); it != start.end()) shown[key] = *it;
    else shown.erase(key);
    QModelIndex at = index(row, column);
    emit dataChanged(at, at, {Qt::DisplayRole, Qt::EditRole, DirtyRole});
    emit cell_written(row, qs(key));
}

// Gaps are fine, a step back is not: bases 0, 2, 3 are in order after a removal, 1, 0 are not, and
// 0, added, 1 is not either.
bool RecordTableModel::kept_in_order() const {
    int last = -1;
    bool added_seen = false;
    for (const auto& state : states_) {
        if (state.base < 0) {
            added_seen = true;
            continue;
        }
        // A kept row after an added one, or before one loaded ahead of it: the order changed.
        if (added_seen || state.base < last) return false;
        last = state.base;
    }
    return true;
}

// Answers the same question as changes() without building the edits, and stops at the first
// difference.
bool RecordTableModel::has_edits() const {
    if (states_.size() != bases_.size() || !kept_in_order()) return true;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // Equal sizes don't rule this out: one row removed and one added leave the count as it
        // was.
        if (states_[i].base < 0) return true;
        const Record& base = bases_[static_cast<std::size_t>(states_[i].base)];
        if (rows_[i] == base) continue;
        // Two passes, as either side may hold keys the other lacks.
        for (const auto& [key, value] : rows_[i].items())
            if (!same_value(value, record_member(base, key))) return true;
        for (const auto& [key, value] : base.items())
            if (!same_value(value, record_member(rows_[i], key))) return true;
    }
    return false;
}

// A key that no column shows is labelled with the key itself.
QString RecordTableModel::cell_label(const std::string& key) const {
    int column = column_of(key);
    return column >= 0 && static_cast<std::size_t>(column) < headings_.size() ? headings_[static_cast<std::size_t>(column)]
                                                                             : qs(key);
}

// Compares the shown rows with the loaded ones in one pass: added rows become appends, kept rows
// give a cell edit for each differing key, and bases that no row claimed become removals.
RecordEdits RecordTableModel::changes(const Json& list_path) const {
    RecordEdits edits;
    const Json path = list_path.is_array() ? list_path : Json::array({list_path});
    // The whole list then goes out as a single entry; its new value already carries the cell
    // changes, so none are listed beside it.
    if (!kept_in_order()) {
        EntryEdit set;
        set.kind = EntryEdit::Kind::ReplaceSet;
        set.path = path;
        set.base = Json(bases_);
        set.value = Json(rows_);
        edits.entries.push_back(std::move(set));
        return edits;
    }
    const Json loaded(bases_);
    std::vector<bool> kept(bases_.size(), false);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const RowState& state = states_[i];
        if (state.base < 0) {
            EntryEdit append;
            append.kind = EntryEdit::Kind::Append;
            append.path = path;
            append.value = rows_[i];
            edits.entries.push_back(std::move(append));
            continue;
        }
        kept[static_cast<std::size_t>(state.base)] = true;
        const Record& base = bases_[static_cast<std::size_t>(state.base)];
        const Record& row = rows_[i];
        if (row == base) continue;
        // The step is worked out against the loaded list and the row's place in it, so rows
        // removed or edited on screen don't shift it.
        const Json step = record_entry_step(loaded, static_cast<std::size_t>(state.base), options_.match_keys);
        auto cell = [&](const std::string& key, const Json& before, const Json& after) {
            if (same_value(before, after)) return;
            Json at = step_path(path, step);
            at.push_back(key);
            edits.cells.push_back(CellEdit{std::move(at), before, after, cell_label(key).toStdString()});
        };
        // The base's keys in their order, then the keys only the row has.
        for (const auto& [key, before] : base.items()) cell(key, before, record_member(row, key));
        for (const auto& [key, after] : row.items())
            if (base.find(key) == base.end()) cell(key, Json(), after);
    }
    // Removals from the last: a position named in a step still holds its entry.
    std::vector<EntryEdit> removals;
    // Counts down without letting the unsigned index wrap: with three bases, b is 2, 1, 0.
    for (std::size_t b = bases_.size(); b-- > 0;) {
        if (kept[b]) continue;
        EntryEdit remove;
        remove.kind = EntryEdit::Kind::Remove;
        remove.path = step_path(path, record_entry_step(loaded, b, options_.match_keys));
        remove.base = bases_[b];
        removals.push_back(std::move(remove));
    }
    // Removals go before the appends collected above, keeping their last-to-first order.
    edits.entries.insert(edits.entries.begin(), std::make_move_iterator(removals.begin()),
                         std::make_move_iterator(removals.end()));
    return edits;
}

}  // namespace moravel::gui
