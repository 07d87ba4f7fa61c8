#include "gui/costing/costing_form_editors.h"

#include "core/text.h"
#include "domain/costing/form_editor.h"
#include "domain/costing/form_record.h"
#include "gui/widgets/qt_text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace moravel::gui {

namespace costing = domain::costing;

namespace {

std::string cell_text(const Record& row, const std::string& key) {
    auto it = row.find(key);
    return it == row.end() ? std::string() : json_text(*it);
}

template <std::size_t N>
std::vector<std::string> texts_of(const std::array<const char*, N>& values) {
    return {values.begin(), values.end()};
}

Record line_row(const Json& line) {
    Record row = costing::normalize_costing_form_line(line);
    if (line.is_object()) {
        if (auto it = line.find(costing::COSTING_FORM_LINE_ID_KEY); it != line.end()) row[costing::COSTING_FORM_LINE_ID_KEY] = *it;
        if (auto it = line.find(costing::COSTING_NEW_BOM_ITEM_KEY); it != line.end() && json_text(*it) == "1")
            row[costing::COSTING_NEW_BOM_ITEM_KEY] = "1";
    }
    return row;
}

QTableView* editor_table(QWidget* parent, QAbstractItemModel* model) {
    auto* view = new QTableView(parent);
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    view->verticalHeader()->setVisible(false);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    view->horizontalHeader()->setMinimumSectionSize(60);
    return view;
}

}  // namespace

// ---------------------------------------------------------------- line model

const std::vector<std::string>& CostingLineModel::columns() {
    static const std::vector<std::string> keys = {"item_code", "name",     "type",  "section",  "consumption", "uom",
                                                  "loss_percent", "price", "currency", "note", "usage_scope"};
    return keys;
}

CostingLineModel::CostingLineModel(QObject* parent) : QAbstractTableModel(parent) {
    for (const char* text : {"Item Code", "Name", "Type", "Section", "Consumption", "UOM", "Waste %", "Price", "Currency",
                             "Note", "Usage Scope"})
        headings_.push_back(QString::fromLatin1(text));
}

void CostingLineModel::set_headings(std::vector<QString> headings) {
    headings_ = std::move(headings);
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int CostingLineModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CostingLineModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns().size());
}

QVariant CostingLineModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return qs(cell_text(rows_[static_cast<std::size_t>(index.row())], columns()[static_cast<std::size_t>(index.column())]));
    return {};
}

QVariant CostingLineModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(headings_.size()))
        return headings_[static_cast<std::size_t>(section)];
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool CostingLineModel::row_is_new(int row) const {
    return row >= 0 && row < rowCount() && cell_text(rows_[static_cast<std::size_t>(row)], costing::COSTING_NEW_BOM_ITEM_KEY) == "1";
}

Qt::ItemFlags CostingLineModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const std::string& key = columns()[static_cast<std::size_t>(index.column())];
    // Item code, name, type and section belong to the BOM item unless the row makes a new one.
    bool identity = key == "item_code" || key == "name" || key == "type" || key == "section";
    if (!identity || row_is_new(index.row())) flags |= Qt::ItemIsEditable;
    return flags;
}

bool CostingLineModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
    const std::string& key = columns()[static_cast<std::size_t>(index.column())];
    Record& row = rows_[static_cast<std::size_t>(index.row())];
    std::string text = value.toString().toStdString();
    if (cell_text(row, key) == text) return false;
    row[key] = text;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    if (key == "usage_scope") emit scope_written();
    return true;
}

void CostingLineModel::set_lines(const std::vector<Record>& lines) {
    beginResetModel();
    rows_.clear();
    rows_.reserve(lines.size());
    for (const auto& line : lines) rows_.push_back(line_row(line));
    endResetModel();
}

Record CostingLineModel::row_of(const Json& line) { return line_row(line); }

void CostingLineModel::set_rows(std::vector<Record> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void CostingLineModel::append(Record row) {
    const int at = rowCount();
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(row));
    endInsertRows();
}

bool CostingLineModel::move(int row, int by) {
    const int to = row + by;
    if (row < 0 || row >= rowCount() || to < 0 || to >= rowCount() || by == 0) return false;
    // Qt names the destination as the row before which the moved row lands.
    if (!beginMoveRows({}, row, row, {}, by > 0 ? to + 1 : to)) return false;
    std::swap(rows_[static_cast<std::size_t>(row)], rows_[static_cast<std::size_t>(to)]);
    endMoveRows();
    return true;
}

bool CostingLineModel::remove(int row) {
    if (row < 0 || row >= rowCount()) return false;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    return true;
}

void CostingLineModel::set_field(int row, const std::string& key, const std::string& value) {
    if (row < 0 || row >= rowCount()) return;
    rows_[static_cast<std::size_t>(row)][key] = value;
    auto it = std::find(columns().begin(), columns().end(), key);
    if (it == columns().end()) return;
    QModelIndex at = index(row, static_cast<int>(it - columns().begin()));
    emit dataChanged(at, at, {Qt::DisplayRole, Qt::EditRole});
}

// ---------------------------------------------------------------- charge model

const std::vector<std::string>& CostingChargeModel::columns() {
    static const std::vector<std::string> keys = {"name", "costing_value", "actual_value", "unit", "note"};
    return keys;
}

CostingChargeModel::CostingChargeModel(std::vector<std::string> units, QObject* parent)
    : QAbstractTableModel(parent), units_(std::move(units)) {
    for (const char* text : {"Name", "Costing", "Actual", "Unit", "Note"}) headings_.push_back(QString::fromLatin1(text));
}

void CostingChargeModel::set_headings(std::vector<QString> headings) {
    headings_ = std::move(headings);
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int CostingChargeModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CostingChargeModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns().size());
}

QVariant CostingChargeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return qs(cell_text(rows_[static_cast<std::size_t>(index.row())], columns()[static_cast<std::size_t>(index.column())]));
    return {};
}

QVariant CostingChargeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < static_cast<int>(headings_.size()))
        return headings_[static_cast<std::size_t>(section)];
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags CostingChargeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
}

bool CostingChargeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    const std::string& key = columns()[static_cast<std::size_t>(index.column())];
    Record& row = rows_[static_cast<std::size_t>(index.row())];
    std::string text = value.toString().toStdString();
    if (cell_text(row, key) == text) return false;
    row[key] = text;
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

void CostingChargeModel::set_lines(const std::vector<Record>& lines) {
    beginResetModel();
    rows_.clear();
    for (const auto& line : lines) {
        Record row = Record::object();
        for (const auto& key : columns()) row[key] = trim(json_text(line.value(key, Json())));
        std::string unit = to_upper_text(json_text(row["unit"]));
        row["unit"] = unit.empty() && !units_.empty() ? units_.front() : unit;
        if (auto it = line.find(costing::COSTING_FORM_LINE_ID_KEY); it != line.end()) row[costing::COSTING_FORM_LINE_ID_KEY] = *it;
        rows_.push_back(std::move(row));
    }
    if (rows_.empty()) {
        Record row = Record::object();
        for (const auto& key : columns()) row[key] = "";
        row["unit"] = units_.empty() ? "" : units_.front();
        rows_.push_back(std::move(row));
    }
    endResetModel();
}

void CostingChargeModel::append_empty() {
    Record row = Record::object();
    for (const auto& key : columns()) row[key] = "";
    row["unit"] = units_.empty() ? "" : units_.front();
    const int at = rowCount();
    beginInsertRows({}, at, at);
    rows_.push_back(std::move(row));
    endInsertRows();
}

// ---------------------------------------------------------------- choice delegate

CostingChoiceDelegate::CostingChoiceDelegate(Choices choices, bool editable, bool upper_own_value, QObject* parent)
    : QStyledItemDelegate(parent), choices_(std::move(choices)), editable_(editable), upper_own_value_(upper_own_value) {}

std::vector<std::string> CostingChoiceDelegate::offered(const QModelIndex& index) const {
    std::vector<std::string> values = choices_(index);
    std::string own = index.data(Qt::EditRole).toString().toStdString();
    if (upper_own_value_) own = to_upper_text(own);
    if (!trim(own).empty() && std::find(values.begin(), values.end(), own) == values.end())
        values.insert(values.begin(), own);
    return values;
}

QWidget* CostingChoiceDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    auto* box = new QComboBox(parent);
    box->setEditable(editable_);
    for (const auto& value : offered(index)) box->addItem(qs(value));
    return box;
}

void CostingChoiceDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* box = static_cast<QComboBox*>(editor);
    QString own = index.data(Qt::EditRole).toString();
    int at = box->findText(own);
    if (at < 0 && upper_own_value_) at = box->findText(own.toUpper());
    if (at >= 0) box->setCurrentIndex(at);
    else if (editable_) box->setEditText(own);
}

void CostingChoiceDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* box = static_cast<QComboBox*>(editor);
    QString chosen = box->currentText();
    // The cell keeps its own spelling ("pcs") until another value is chosen.
    if (upper_own_value_ && chosen == index.data(Qt::EditRole).toString().toUpper()) return;
    model->setData(index, chosen, Qt::EditRole);
}

// ---------------------------------------------------------------- editors

Record costing_line_from_selected_bom_item(const Record& item) {
    auto text = [&](const char* key) { return trim(json_text(item.value(key, Json()))); };
    auto first = [&](const char* a, const char* b) {
        std::string value = text(a);
        return value.empty() ? text(b) : value;
    };
    Record line{{"item_code", text("item_code")},  {"name", text("item_name")},
                {"type", first("item_type", "section")}, {"section", text("section")},
                {"color", text("color")},          {"uom", first("purchase_uom", "uom")},
                {"loss_percent", text("waste_percent")}, {"price", text("standard_price")},
                {"currency", to_upper_text(text("currency"))}, {"consumption", ""},
                {"note", ""},                      {"usage_scope", "All"}};
    return costing::normalize_costing_form_line(line);
}

CostingLineEditor::CostingLineEditor(QWidget* parent, const std::string& version_type)
    : QWidget(parent), version_type_(version_type), model_(new CostingLineModel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = editor_table(this, model_);
    auto column_of = [](const char* key) {
        const auto& keys = CostingLineModel::columns();
        return static_cast<int>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    };
    view_->setItemDelegateForColumn(
        column_of("type"), new CostingChoiceDelegate([](const QModelIndex&) { return texts_of(costing::COSTING_FORM_LINE_TYPE_OPTIONS); },
                                                     false, false, view_));
    view_->setItemDelegateForColumn(column_of("section"), new CostingChoiceDelegate(
                                                              [this](const QModelIndex&) {
                                                                  std::vector<std::string> values = {"MATERIAL", "TRIM", "LABELS",
                                                                                                     "PACKAGING", "ARTWORK", "Shell",
                                                                                                     "Label", "Other"};
                                                                  for (const auto& s : section_choices) {
                                                                      bool seen = false;
                                                                      for (const auto& v : values)
                                                                          if (to_lower_ascii(v) == to_lower_ascii(s)) seen = true;
                                                                      if (!seen && !trim(s).empty()) values.push_back(s);
                                                                  }
                                                                  return values;
                                                              },
                                                              true, false, view_));
    view_->setItemDelegateForColumn(
        column_of("uom"), new CostingChoiceDelegate([](const QModelIndex&) { return texts_of(costing::COSTING_FORM_UOM_OPTIONS); },
                                                    false, true, view_));
    view_->setItemDelegateForColumn(
        column_of("currency"),
        new CostingChoiceDelegate([](const QModelIndex&) { return texts_of(costing::COSTING_FORM_CURRENCY_OPTIONS); }, false,
                                  true, view_));
    view_->setItemDelegateForColumn(
        column_of("usage_scope"),
        new CostingChoiceDelegate([](const QModelIndex&) { return texts_of(costing::COSTING_FORM_USAGE_SCOPE_OPTIONS); },
                                  false, false, view_));
    layout->addWidget(view_, 1);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    std::vector<std::pair<const char*, const char*>> specs = {{"up", "Up"}, {"down", "Down"}, {"remove", "-"},
                                                              {"add", "Add"}, {"new", "New"}};
    if (version_type_ == "costing") specs.emplace_back("link", "Link BOM");
    for (const auto& [name, text] : specs) {
        auto* push = new QPushButton(QString::fromUtf8(text), this);
        push->setObjectName(QString::fromLatin1(name));
        buttons_.emplace_back(name, push);
        bar->addWidget(push);
    }
    bar->addStretch(1);
    layout->addLayout(bar);
    connect(button("up"), &QPushButton::clicked, this, [this] { move_current(-1); });
    connect(button("down"), &QPushButton::clicked, this, [this] { move_current(1); });
    connect(button("remove"), &QPushButton::clicked, this, [this] { remove_current(); });
    connect(button("add"), &QPushButton::clicked, this, [this] { emit add_requested(); });
    connect(button("new"), &QPushButton::clicked, this, [this] { add_new_bom_item(); });
    if (QPushButton* link = button("link")) connect(link, &QPushButton::clicked, this, [this] { emit link_requested(); });
}

QPushButton* CostingLineEditor::button(const std::string& name) const {
    for (const auto& [key, push] : buttons_)
        if (key == name) return push;
    return nullptr;
}

void CostingLineEditor::add_new_bom_item() {
    Record row = costing::normalize_costing_form_line(Record{{"type", "Other"}, {"section", "Other"}, {"uom", "EA"},
                                                             {"currency", "USD"}, {"usage_scope", "All"}});
    row[costing::COSTING_NEW_BOM_ITEM_KEY] = "1";
    model_->append(std::move(row));
    view_->setCurrentIndex(model_->index(model_->rowCount() - 1, 0));
}

void CostingLineEditor::add_bom_item(const Record& item) {
    model_->append(costing_line_from_selected_bom_item(item));
    view_->setCurrentIndex(model_->index(model_->rowCount() - 1, 0));
}

void CostingLineEditor::move_current(int by) {
    QModelIndex current = view_->currentIndex();
    if (!current.isValid()) return;
    if (model_->move(current.row(), by)) view_->setCurrentIndex(model_->index(current.row() + by, current.column()));
}

void CostingLineEditor::remove_current() {
    QModelIndex current = view_->currentIndex();
    if (!current.isValid()) return;
    int row = current.row();
    if (!model_->remove(row)) return;
    if (model_->rowCount() > 0) view_->setCurrentIndex(model_->index(std::min(row, model_->rowCount() - 1), current.column()));
}

CostingChargeEditor::CostingChargeEditor(QWidget* parent, std::vector<std::string> units)
    : QWidget(parent), model_(new CostingChargeModel(units, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = editor_table(this, model_);
    view_->setItemDelegateForColumn(3, new CostingChoiceDelegate([units](const QModelIndex&) { return units; }, false, true, view_));
    layout->addWidget(view_, 1);
    auto* bar = new QHBoxLayout;
    add_ = new QPushButton(QStringLiteral("+"), this);
    add_->setObjectName(QStringLiteral("add"));
    bar->addWidget(add_);
    bar->addStretch(1);
    layout->addLayout(bar);
    connect(add_, &QPushButton::clicked, this, [this] { model_->append_empty(); });
}

}  // namespace moravel::gui
