#include "gui/widgets/list_page.h"

#include "gui/widgets/flow_layout.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/tick_delegate.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {

QString page_qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ListPage::ListPage(WidgetHost& host, QWidget* parent, ListPageOptions options)
    : QWidget(parent), host_(host), options_(std::move(options)) {
    ListIndexReader reader;
    reader.id = [this](std::size_t row) { return id_of(rows_[row]); };
    reader.value = [this](std::size_t row, std::string_view field) { return value_of(rows_[row], field); };
    if (options_.sort_value)
        reader.sort_key = [this](std::size_t row, std::string_view key) { return options_.sort_value(rows_[row], key); };
    reader.search_fields = options_.search_fields;
    if (reader.search_fields.empty())
        for (const ListColumn& column : options_.columns) reader.search_fields.push_back(column.key);
    reader.date_fields = options_.bar.date_fields;
    index_.set_reader(std::move(reader));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    toolbar_ = new QWidget(this);
    new FlowLayout(toolbar_, 8, 6);
    layout->addWidget(toolbar_);

    bar_ = new FilterSortBar(host_, this, options_.bar);
    layout->addWidget(bar_);
    connect(bar_, &FilterSortBar::filters_committed, this, [this] { refresh(); });
    connect(bar_, &FilterSortBar::sort_changed, this, [this] { refresh(); });

    title_ = new QLabel(this);
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 1);
    title_->setFont(bold);
    title_->setContentsMargins(0, 0, 0, 8);
    title_->setWordWrap(true);  // a long title takes a second line instead of being cut
    layout->addWidget(title_);

    DataTableOptions table_options;
    if (options_.ticks) table_options.columns.emplace_back(TICK_COLUMN, QString());
    for (const ListColumn& column : options_.columns) table_options.columns.emplace_back(page_qs(column.key), QString());
    table_options.selection = options_.selection;
    table_ = create_data_tree(host_, this, page_qs(options_.table_key), table_options);
    configure_striped_treeview(table_);
    table_->header()->setStretchLastSection(false);
    for (const ListColumn& column : options_.columns) table_->set_column_width(page_qs(column.key), column.width);
    if (options_.ticks) {
        ticks_ = new TickDelegate([this](const QString& id) { return index_.is_ticked(id.toStdString()); },
                                  [this](const QString& id) { toggle_tick(id); }, table_);
        ticks_->set_row_height(table_->tag_delegate()->row_height());
        for (const QString& tag : {QStringLiteral("odd_row"), QStringLiteral("even_row")})
            if (const TagStyle* style = table_->tag_delegate()->tag_style(tag)) ticks_->tag_configure(tag, *style);
        ticks_->attach(table_, table_->table_model()->column_index(TICK_COLUMN));
        table_->set_column_width(TICK_COLUMN, 64);
    }
    layout->addWidget(table_, 1);
    connect(table_, &DataTable::heading_clicked, this, [this](const QString& column) {
        if (options_.ticks && column == TICK_COLUMN) {
            toggle_shown_ticks();
        } else if (options_.heading_click_sorts) {
            bar_->on_heading_click(column);
        }
    });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        const std::vector<int> selected = table_->selected_rows();
        if (selected.empty() || std::size_t(selected.front()) >= index_.shown_count()) return;
        index_.select(index_.shown_id(std::size_t(selected.front())));
        emit selection_changed();
    });
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& at) {
        if (!at.isValid() || std::size_t(at.row()) >= index_.shown_count()) return;
        if (options_.ticks && at.column() == table_->table_model()->column_index(TICK_COLUMN)) return;
        if (activated_) activated_(shown_row(std::size_t(at.row())));
    });

    footer_ = new QWidget(this);
    auto* footer_layout = new QHBoxLayout(footer_);
    footer_layout->setContentsMargins(0, 4, 0, 4);
    layout->addWidget(footer_);

    status_ = new QLabel(this);
    status_->setFrameShape(QFrame::Panel);
    status_->setFrameShadow(QFrame::Sunken);
    status_->setMargin(8);
    status_->setWordWrap(true);
    layout->addWidget(status_);
}

QPushButton* ListPage::add_action(std::string text_key, std::function<void()> run, const QString& object_name) {
    auto* button = new QPushButton(toolbar_);
    if (!object_name.isEmpty()) button->setObjectName(object_name);
    button->setText(host_.t(text_key));
    connect(button, &QPushButton::clicked, this, [run = std::move(run)] {
        if (run) run();
    });
    toolbar_->layout()->addWidget(button);
    actions_.emplace_back(button, std::move(text_key));
    return button;
}

void ListPage::translate() {
    for (const auto& [button, text_key] : actions_)
        if (button) button->setText(host_.t(text_key));
    bar_->translate();
    title_->setText(host_.t(options_.title_key));
    if (options_.ticks) table_->set_heading(TICK_COLUMN, host_.t(options_.tick_text_key));
    for (const ListColumn& column : options_.columns) table_->set_heading(page_qs(column.key), host_.t(column.text_key));
    table_->widen_columns_to_headings();
    if (auto* settings = column_settings_of(table_)) settings->translate();
}

void ListPage::set_status(const QString& text) { status_->setText(text); }

// ---- rows ---------------------------------------------------------------------------

std::string ListPage::id_of(const Record& row) const {
    if (options_.id_of) return options_.id_of(row);
    const auto it = row.is_object() ? row.find("id") : row.end();
    return it == row.end() || it->is_null() ? std::string() : json_text(*it);
}

Json ListPage::value_of(const Record& row, std::string_view field) const {
    if (options_.field_value) return options_.field_value(row, field);
    if (!row.is_object()) return Json();
    const auto it = row.find(field);
    return it == row.end() ? Json() : *it;
}

const Record* ListPage::row(std::string_view id) const {
    const auto at = index_.row_of(id);
    return at ? &rows_[*at] : nullptr;
}

const Record* ListPage::selected_row() const {
    const auto position = index_.selected_position();
    return position ? &shown_row(*position) : nullptr;
}

void ListPage::set_rows(std::vector<Record> rows) {
    rows_ = std::move(rows);
    index_.reset(rows_.size());
    refresh();
}

void ListPage::upsert_rows(std::vector<Record> rows) {
    for (Record& fresh : rows) {
        const std::string id = id_of(fresh);
        if (const auto at = index_.row_of(id); at && !id.empty()) {
            rows_[*at] = std::move(fresh);
            index_.row_changed(*at);
        } else {
            rows_.push_back(std::move(fresh));
            index_.row_appended();
        }
    }
    refresh();
}

void ListPage::remove_rows(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        const auto at = index_.row_of(id);
        if (!at) continue;
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(*at));
        index_.row_removed(*at);
    }
    refresh();
}

// ---- drawing ------------------------------------------------------------------------

void ListPage::refresh() {
    index_.apply(bar_->active_filters(), bar_->sort());
    redraw();
}

DataTableRow ListPage::make_row(int position) const {
    DataTableRow drawn;
    if (position < 0 || std::size_t(position) >= index_.shown_count()) return drawn;
    const Record& row = shown_row(std::size_t(position));
    drawn.iid = page_qs(index_.shown_id(std::size_t(position)));
    if (options_.ticks) drawn.values.push_back(QString());
    if (options_.cells) {
        for (const std::string& text : options_.cells(row)) drawn.values.push_back(page_qs(text));
    } else {
        for (const ListColumn& column : options_.columns) drawn.values.push_back(page_qs(display_value(value_of(row, column.key))));
    }
    drawn.tags = QStringList{stripe_tag(position + 1)};
    return drawn;
}

void ListPage::redraw() {
    ++redraws_;
    index_.prune_ticks();
    DataTableModel* model = table_->table_model();
    {
        const QSignalBlocker block(table_->selectionModel());
        model->set_row_source(int(index_.shown_count()), [this](int position) { return make_row(position); });
    }
    // The selection stays with its row; else the first row.
    std::optional<std::size_t> position = index_.selected_position();
    if (!position && index_.shown_count()) {
        position = 0;
        index_.select(index_.shown_id(0));
    }
    if (position) {
        const QSignalBlocker block(table_->selectionModel());
        table_->selectionModel()->setCurrentIndex(model->index(int(*position), 0),
                                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    emit shown_changed();
}

bool ListPage::select_id(const std::string& id) {
    const auto position = index_.shown_position(id);
    if (!position) return false;
    index_.select(id);
    const QModelIndex at = table_->table_model()->index(int(*position), 0);
    table_->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table_->scrollTo(at);
    return true;
}

// ---- ticks --------------------------------------------------------------------------

std::vector<std::string> ListPage::ticked_ids() const {
    return {index_.ticked_ids().begin(), index_.ticked_ids().end()};
}

void ListPage::update_tick_cell(const std::string& id) {
    const auto position = index_.shown_position(id);
    if (!position) return;
    const QModelIndex at = table_->table_model()->index(int(*position), table_->table_model()->column_index(TICK_COLUMN));
    emit table_->table_model()->dataChanged(at, at);
}

void ListPage::toggle_tick(const QString& id) {
    const std::string key = id.toStdString();
    index_.toggle_tick(key);
    update_tick_cell(key);
    emit ticks_changed();
}

void ListPage::set_ticked(std::string_view id, bool ticked) {
    index_.set_ticked(id, ticked);
    update_tick_cell(std::string(id));
    emit ticks_changed();
}

void ListPage::toggle_shown_ticks() {
    index_.toggle_shown_ticks();
    DataTableModel* model = table_->table_model();
    const int column = model->column_index(TICK_COLUMN);
    if (model->size() > 0) emit model->dataChanged(model->index(0, column), model->index(model->size() - 1, column));
    emit ticks_changed();
}

}  // namespace moravel::gui
