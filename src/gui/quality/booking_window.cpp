/*
 * Builds the window that books an inspection for a set of order rows or, when an existing record
 * is given, edits that inspection. The constructor prepares the id and the factories, then build
 * makes the widgets, translate gives them their texts, and recompute and update_preview fill the
 * derived values. Edits in the progress table go through the model, which signals recompute to
 * refresh the total and the sampling plan. On save, form gathers the inputs, the quality domain
 * checks them and the module stores the payload. A failed save comes back through save_failed,
 * which keeps the window open and, after a conflict, can load the stored record as the new base.
 */
#include "gui/quality/booking_window.h"

#include "core/ids.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "domain/quality/records.h"
#include "domain/quality/sampling.h"
#include "domain/quality/tab.h"
#include "gui/quality/qa_module.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/qt_text.h"
#include "gui/theme.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace moravel::gui {

namespace {

// One column of the progress table. The key names the field in the order row or in the entry's
// cells, and also its label; editable decides which of the two is read.
struct ProgressColumn {
    const char* key;
    int width;
    bool editable;
};
// The position here is the model's column number. The stretched column in build is given as a
// plain number, so reordering these means changing it too.
constexpr ProgressColumn PROGRESS_COLUMNS[] = {
    {"po_number", 115, false},      {"production_order", 190, false}, {"style", 120, false},
    {"order_qty", 100, false},      {"inspection_qty", 115, true},    {"sewing_qty", 105, true},
    {"sewing_percent", 95, true},   {"packing_qty", 105, true},       {"packing_percent", 95, true},
};

std::string row_text(const Record& row, const char* key) { return trim(quality::qa_field_text(row, key)); }

// A read-only value box whose text can be selected. With characters given, it is at least that
// many zeros wide plus 10 pixels: 14 characters at 7 pixels each make 108. Zero sets no minimum
// width.
QLabel* sunken_box(QWidget* parent, int characters = 0) {
    auto* box = new QLabel(parent);
    box->setFrameShape(QFrame::Panel);
    box->setFrameShadow(QFrame::Sunken);
    box->setMargin(4);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (characters) box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QLatin1Char('0')) * characters + 10);
    return box;
}

// The editor of a progress cell: over the cell, its text all selected; Enter or
// leaving it commits, Escape cancels.
class ProgressDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The object name matters: save looks an open editor up by it.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* editor = new QLineEdit(parent);
        editor->setObjectName(QStringLiteral("qa_progress_editor"));
        editor->setAlignment(Qt::AlignCenter);
        return editor;
    }
    // The cast relies on createEditor making nothing but a QLineEdit.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        auto* line = static_cast<QLineEdit*>(editor);
        line->setText(index.data(Qt::EditRole).toString());
        line->selectAll();
    }
};

}  // namespace

// ---- the progress table ---------------------------------------------------------------

QaProgressModel::QaProgressModel(QaModule& module, std::vector<quality::QaProgressEntry> entries, QObject* parent)
    : QAbstractTableModel(parent), module_(module), entries_(std::move(entries)) {}

// Built once, on the first call, from the column table; the returned reference stays valid for the
// life of the program.
const std::vector<std::string>& QaProgressModel::column_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> made;
        for (const auto& column : PROGRESS_COLUMNS) made.emplace_back(column.key);
        return made;
    }();
    return keys;
}

// A table has no child rows, so a valid parent, which is a cell, answers zero. The column count
// does the same.
int QaProgressModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(entries_.size()); }

int QaProgressModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(std::size(PROGRESS_COLUMNS));
}

// Editable columns show the entry's working text, the others the order row. Display and edit roles
// give the same text, so an editor opens with exactly what the cell showed.
QVariant QaProgressModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
    const auto& entry = entries_[std::size_t(index.row())];
    const ProgressColumn& column = PROGRESS_COLUMNS[index.column()];
    if (column.editable) return qs(entry.cell(column.key));
    // The order quantity as the order holds it.
    return qs(quality::qa_field_text(entry.row, column.key));
}

QVariant QaProgressModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
    // The label is asked for on each call and not kept, so after a language change the headings
    // need only be read again.
    return module_.qa_field_label(PROGRESS_COLUMNS[section].key);
}

Qt::ItemFlags QaProgressModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // The view starts an editor on a double click, but only where this flag is present; the
    // order's own columns stay read-only.
    if (index.isValid() && PROGRESS_COLUMNS[index.column()].editable) flags |= Qt::ItemIsEditable;
    return flags;
}

// Stores the committed text and not the raw input, then lets the domain adjust the entry's other
// cells to the field just changed. The order counts: the adjustment reads the new value, and both
// signals go out when the whole entry is consistent.
bool QaProgressModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || !PROGRESS_COLUMNS[index.column()].editable) return false;
    auto& entry = entries_[std::size_t(index.row())];
    const std::string field = PROGRESS_COLUMNS[index.column()].key;
    entry.cells[field] = quality::qa_committed_progress_text(field, value.toString().toStdString());
    quality::qa_bring_progress_in_step(entry, field);
    // The whole row is announced, because the step above can change cells other than the edited
    // one.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
    // Leads to recompute, so the total and the plan follow each committed cell.
    emit edited();
    return true;
}

// ---- the window -----------------------------------------------------------------------

BookingWindow::BookingWindow(MoravelApp& app, QaModule& module, QaBookingOpen open, QWidget* parent)
    : QWidget(parent, Qt::Window),
      app_(app),
      module_(module),
      rows_(std::move(open.rows)),
      style_group_(std::move(open.style_group)),
      opened_(std::move(open.existing)) {
    // Closing destroys the window with its child widgets and model.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("qa_booking_window"));
    set_named_style(this, QStringLiteral("Content"));
    // A new booking gets its id once, on opening, so a second attempt after a failed save sends
    // the same id.
    inspection_id_ = opened_ ? trim(quality::qa_field_text(*opened_, "inspection_id")) : new_hex_id();
    // Has to run before build, which fills the factory choices from these names. Factories without
    // a name are skipped. Two entries named "North" with codes a1 and b2 give one choice, with the
    // code B2.
    for (const auto& factory : open.factories) {
        const std::string name = row_text(factory, "factory_name");
        if (name.empty()) continue;
        if (!factory_codes_.count(name)) factory_names_.push_back(name);
        factory_codes_[name] = to_upper_ascii(row_text(factory, "factory_code"));  // a later one of the same name wins
    }
    // The order is needed: translate and recompute write into widgets that build creates, and the
    // preview reads the chosen factory and date.
    build();
    translate();
    recompute();
    update_preview();
    // 1180x760 does not fit a 1240x760 screen with its title bar: the window
    // opens inside the available area and its body scrolls.
    QRect area = QRect(0, 0, 1920, 1080);
    // The parent's screen comes first, then the primary one; the fixed rectangle serves only when
    // there is no screen at all.
    if (QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // The margins leave room for the frame and title bar. An available area of 1240x720 gives
    // 1180x680.
    const int width = std::min(1180, area.width() - 20), height = std::min(760, area.height() - 40);
    // The minimum is capped by the opening size, since on a small screen 900x560 could be more
    // than fits.
    setMinimumSize(std::min(900, width), std::min(560, height));
    resize(width, height);
    // Centred across, with a third of the spare height above: 40 spare pixels put the top 13 below
    // the area's edge.
    move(area.x() + (area.width() - width) / 2, area.y() + std::max(0, (area.height() - height) / 3));
}

QString BookingWindow::text(std::string_view key, std::string_view fallback, const TextValues& values) const {
    return module_.qa_text(key, fallback, values);
}

// Null for a key that has no line edit. The conflict reload relies on this, as it tries the same
// key here and in chooser.
QLineEdit* BookingWindow::field(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : it->second;
}

QComboBox* BookingWindow::chooser(const std::string& key) const {
    auto it = choosers_.find(key);
    return it == choosers_.end() ? nullptr : it->second;
}

// Answers only for the four plan keys that build registers, otherwise null.
QLabel* BookingWindow::plan_value(const std::string& key) const {
    auto it = plan_values_.find(key);
    return it == plan_values_.end() ? nullptr : it->second;
}

// Creates the widgets and sets their starting values; nearly all captions are left to translate.
// The keys used for fields_, choosers_ and plan_values_ are a contract: other methods read them
// with at(), which throws for a missing key.
void BookingWindow::build() {
    const Record opened = opened_ ? *opened_ : Record::object();
    auto opened_text = [&](const char* key) { return row_text(opened, key); };
    // The first value that is not empty, in row order, or an empty string when no row has one. It
    // supplies the factory and the buyer of a new booking.
    auto first_of_rows = [&](const char* key) {
        for (const auto& row : rows_)
            if (std::string value = row_text(row, key); !value.empty()) return value;
        return std::string();
    };
    const std::string today = format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d");

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header: the title at the left, Close at the right.
    auto* header = new QWidget(this);
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(14, 12, 14, 12);
    title_ = new QLabel(header);
    title_->setObjectName(QStringLiteral("section_heading"));
    set_named_style(title_, QStringLiteral("Section"));
    close_top_ = new QPushButton(header);
    close_top_->setObjectName(QStringLiteral("qa_booking_close_top"));
    header_layout->addWidget(title_);
    header_layout->addStretch(1);
    header_layout->addWidget(close_top_);
    outer->addWidget(header);

    // Body: scrolls when the screen is smaller than the window wants.
    body_ = new QScrollArea(this);
    body_->setObjectName(QStringLiteral("qa_booking_body"));
    // The body follows the window's size down to its minimum of 1120x600; below that the scroll
    // bars take over.
    body_->setWidgetResizable(true);
    body_->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(body_);
    body->setMinimumSize(1120, 600);
    auto* body_layout = new QVBoxLayout(body);
    body_layout->setContentsMargins(14, 0, 14, 8);
    body_layout->setSpacing(10);

    auto* group = new QGroupBox(body);
    group->setObjectName(QStringLiteral("qa_booking_information"));
    information_ = group;
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(4);
    for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
    std::vector<std::string> order = {"report_number", "inspection_type", "booking_date", "inspection_date",
                                      "factory_name",  "buyer",           "style_group"};
    // Only an edited inspection has these two inputs, so any code that reads them must check
    // edit_mode first.
    if (edit_mode()) order.insert(order.end(), {"status", "result"});
    int at = 0;
    for (const std::string& key : order) {
        auto* label = new QLabel(group);
        label->setObjectName(qs("qa_label_" + key));
        labels_[key] = label;
        QWidget* input = nullptr;
        if (key == "inspection_type" || key == "factory_name" || key == "status" || key == "result") {
            auto* box = new QComboBox(group);
            box->setObjectName(qs("qa_field_" + key));
            box->setEditable(false);  // only its choices
            std::vector<std::string> items;
            std::string current;
            if (key == "inspection_type") {
                items.assign(quality::QA_INSPECTION_TYPES.begin(), quality::QA_INSPECTION_TYPES.end());
                current = opened_text("inspection_type").empty() ? "Final" : opened_text("inspection_type");
            } else if (key == "factory_name") {
                items = factory_names_;
                current = edit_mode() ? opened_text("factory_name") : first_of_rows("factory");
                // Shown also when the list lacks it; the save then asks for a listed factory.
                if (!current.empty() && std::find(items.begin(), items.end(), current) == items.end())
                    items.insert(items.begin(), current);
            } else if (key == "status") {
                // Start and Complete belong to the report window and their right.
                items = {"Booked", "Confirmed", "Cancelled"};
                // A stored status outside the three choices is put at the top and selected, so
                // opening and saving an inspection does not change its status.
                current = opened_text("status").empty() ? "Booked" : opened_text("status");
                if (std::find(items.begin(), items.end(), current) == items.end()) items.insert(items.begin(), current);
            } else {
                items = {"", "Pass", "Reject"};
                current = opened_text("result");
                // Appended and not put first, so the empty result keeps its place at the top.
                if (std::find(items.begin(), items.end(), current) == items.end()) items.push_back(current);
            }
            for (const auto& item : items) box->addItem(qs(item));
            // findText answers -1 when nothing matches, and the first choice is then taken. A new
            // booking whose rows name no factory thus starts with the first listed one.
            box->setCurrentIndex(std::max(0, box->findText(qs(current))));
            choosers_[key] = box;
            input = box;
        } else {
            auto* entry = new QLineEdit(group);
            entry->setObjectName(qs("qa_field_" + key));
            if (key == "booking_date" || key == "inspection_date") {
                // A new booking starts with today in both dates; an edited one gets today only
                // where no date is stored.
                const std::string stored = opened_text(key.c_str());
                entry->setText(qs(stored.empty() ? today : stored));
                bind_date_entry_picker(app_.widget_host(), entry);  // a picked date only
            } else {
                // Report number, buyer and style group are shown but not typed: they come from the
                // stored record, the order rows or the preview.
                entry->setReadOnly(true);
                if (key == "report_number") entry->setText(qs(opened_text("report_number")));
                else if (key == "buyer") entry->setText(qs(edit_mode() ? opened_text("buyer") : first_of_rows("buyer")));
                else entry->setText(qs(style_group_));
            }
            fields_[key] = entry;
            input = entry;
        }
        // Three fields to a line, each taking two grid rows, caption above input. The field at
        // index 4 has its caption in row 2 and its input in row 3, both in column 1.
        const int row = (at / 3) * 2, column = at % 3;
        grid->addWidget(label, row, column);
        grid->addWidget(input, row + 1, column);
        ++at;
    }
    body_layout->addWidget(group);

    tabs_ = new QTabWidget(body);
    tabs_->setObjectName(QStringLiteral("qa_booking_tabs"));
    // PO & progress.
    auto* progress_page = new QWidget(tabs_);
    auto* progress_layout = new QVBoxLayout(progress_page);
    std::vector<quality::QaProgressEntry> entries;
    // One entry for each order row, in the same order, also for rows that have no progress yet.
    for (const auto& row : rows_) entries.push_back(quality::qa_progress_entry(row));
    model_ = new QaProgressModel(module_, std::move(entries), this);
    table_ = new QTableView(progress_page);
    table_->setObjectName(QStringLiteral("qa_booking_progress"));
    table_->setModel(model_);
    // The view does not take ownership of a delegate, so the table is made its parent.
    table_->setItemDelegate(new ProgressDelegate(table_));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::DoubleClicked);
    table_->setAlternatingRowColors(true);
    table_->verticalHeader()->hide();
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    for (int c = 0; c < int(std::size(PROGRESS_COLUMNS)); ++c) table_->setColumnWidth(c, PROGRESS_COLUMNS[c].width);
    // The production order takes the spare width, so its width in the column table gives way to
    // the stretching.
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    // Keeps about eleven rows in view, with 30 pixels more for the heading and frame.
    table_->setMinimumHeight(table_->verticalHeader()->defaultSectionSize() * 11 + 30);
    progress_layout->addWidget(table_, 1);
    auto* total_row = new QHBoxLayout;
    total_row->addStretch(1);
    total_caption_ = new QLabel(progress_page);
    total_ = sunken_box(progress_page, 14);
    total_->setObjectName(QStringLiteral("qa_booking_total"));
    total_row->addWidget(total_caption_);
    total_row->addWidget(total_);
    progress_layout->addLayout(total_row);
    tabs_->addTab(progress_page, QString());
    // Listens to edited, which the model sends once for each committed cell after the row is
    // consistent.
    connect(model_, &QaProgressModel::edited, this, [this] { recompute(); });

    // AQL standard.
    auto* aql_page = new QWidget(tabs_);
    auto* aql_grid = new QGridLayout(aql_page);
    aql_grid->setHorizontalSpacing(12);
    standard_caption_ = new QLabel(aql_page);
    QLabel* standard = sunken_box(aql_page, 20);
    standard->setText(QString::fromLatin1(quality::QA_AQL_STANDARD));
    level_caption_ = new QLabel(aql_page);
    level_ = new QComboBox(aql_page);
    level_->setObjectName(QStringLiteral("qa_booking_level"));
    for (const char* level : quality::QA_INSPECTION_LEVELS) level_->addItem(QString::fromLatin1(level));
    // A new booking, or a record without a stored level, starts at General I; the AQL below starts
    // at 4.0 in the same way.
    const std::string level_now = opened_text("inspection_level").empty() ? "General I" : opened_text("inspection_level");
    level_->setCurrentIndex(std::max(0, level_->findText(qs(level_now))));
    auto* aql_caption = new QLabel(QStringLiteral("AQL"), aql_page);
    aql_ = new QComboBox(aql_page);
    aql_->setObjectName(QStringLiteral("qa_booking_aql"));
    for (const char* value : quality::QA_AQL_VALUES) aql_->addItem(QString::fromLatin1(value));
    const std::string aql_now = opened_text("aql_value").empty() ? "4.0" : opened_text("aql_value");
    aql_->setCurrentIndex(std::max(0, aql_->findText(qs(aql_now))));
    aql_grid->addWidget(standard_caption_, 0, 0);
    aql_grid->addWidget(standard, 0, 1);
    aql_grid->addWidget(level_caption_, 1, 0);
    aql_grid->addWidget(level_, 1, 1);
    aql_grid->addWidget(aql_caption, 2, 0);
    aql_grid->addWidget(aql_, 2, 1);
    int plan_row = 3;
    // These keys are also the field names of the sampling plan that recompute reads.
    for (const char* key : {"code_letter", "sample_size", "accept", "reject"}) {
        auto* caption = new QLabel(aql_page);
        QLabel* value = sunken_box(aql_page, 14);
        value->setObjectName(qs(std::string("qa_plan_") + key));
        plan_labels_[key] = caption;
        plan_values_[key] = value;
        aql_grid->addWidget(caption, plan_row, 0);
        aql_grid->addWidget(value, plan_row, 1);
        ++plan_row;
    }
    aql_grid->setColumnStretch(2, 1);
    aql_grid->setRowStretch(plan_row, 1);
    tabs_->addTab(aql_page, QString());
    // Connected only now, because filling a combo box already changes its index. An earlier
    // connection would call recompute while the plan boxes are still missing, and its at() calls
    // would throw.
    connect(level_, &QComboBox::currentIndexChanged, this, [this] { recompute(); });
    connect(aql_, &QComboBox::currentIndexChanged, this, [this] { recompute(); });
    body_layout->addWidget(tabs_, 1);
    // The scroll area takes ownership of the body, which by now has its layout and contents.
    body_->setWidget(body);
    outer->addWidget(body_, 1);

    // Actions: the status text, Create (or Save) and Close; always in view.
    actions_ = new QWidget(this);
    actions_->setObjectName(QStringLiteral("qa_booking_actions"));
    auto* actions_layout = new QHBoxLayout(actions_);
    actions_layout->setContentsMargins(14, 8, 14, 14);
    status_ = new QLabel(actions_);
    status_->setObjectName(QStringLiteral("qa_booking_status"));
    create_ = new QPushButton(actions_);
    create_->setObjectName(QStringLiteral("qa_booking_create"));
    create_->setDefault(true);
    close_ = new QPushButton(actions_);
    close_->setObjectName(QStringLiteral("qa_booking_close"));
    actions_layout->addWidget(status_, 1);
    actions_layout->addWidget(create_);
    actions_layout->addSpacing(8);
    actions_layout->addWidget(close_);
    outer->addWidget(actions_);

    connect(create_, &QPushButton::clicked, this, [this] { save(); });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    connect(close_top_, &QPushButton::clicked, this, &QWidget::close);
    // The preview depends on the factory and the booking date only, since the style group is fixed
    // for the window. When editing, the stored report number must stay, so nothing is connected.
    if (!edit_mode()) {
        connect(choosers_.at("factory_name"), &QComboBox::currentIndexChanged, this, [this] { update_preview(); });
        connect(fields_.at("booking_date"), &QLineEdit::textChanged, this, [this] { update_preview(); });
    }
}

// Sets every caption again and leaves the inputs alone, so it can run while the user is filling in
// the form.
void BookingWindow::translate() {
    const QString title = edit_mode() ? text("qa_edit_inspection_title", "Edit inspection")
                                      : text("qa_booking_window_title", "Booking inspection");
    setWindowTitle(title);
    title_->setText(title);
    close_top_->setText(app_.t("close"));
    close_->setText(app_.t("close"));
    // The member has a more general type; build made it a QGroupBox, which the cast depends on.
    static_cast<QGroupBox*>(information_)->setTitle(text("qa_booking_information", "Inspection information"));
    for (const auto& [key, label] : labels_) label->setText(module_.qa_field_label(key));
    // A tab's "&" marks its shortcut letter: doubled, it shows.
    auto tab_text = [](QString shown) { return shown.replace(QLatin1Char('&'), QStringLiteral("&&")); };
    tabs_->setTabText(0, tab_text(text("qa_selected_pos_tab", "PO & progress")));
    tabs_->setTabText(1, tab_text(text("qa_aql_tab", "AQL standard")));
    total_caption_->setText(text("qa_total_qty", "Total Qty") + QLatin1Char(':'));
    standard_caption_->setText(text("qa_aql_standard", "Standard"));
    level_caption_->setText(module_.qa_field_label("inspection_level"));
    for (const auto& [key, label] : plan_labels_) label->setText(module_.qa_field_label(key));
    create_->setText(edit_mode() ? app_.t("save") : text("qa_create_inspection", "Create inspection"));
    // The status text is rewritten only while a save is under way; at other times it has nothing
    // to translate.
    if (saving_) status_->setText(text("qa_saving", "Saving..."));
    model_->relabel();
}

// Shows the report number a new booking would get from the style group, the factory's code and the
// booking date. A factory that is not in the list, possible when the order rows name it, goes in
// with an empty code.
void BookingWindow::update_preview() {
    if (edit_mode()) return;  // the stored number stays
    const std::string name = trim(choosers_.at("factory_name")->currentText().toStdString());
    auto code = factory_codes_.find(name);
    fields_.at("report_number")
        ->setText(qs(quality::qa_report_number_preview(style_group_, code == factory_codes_.end() ? "" : code->second,
                                                       fields_.at("booking_date")->text().toStdString())));
}

// Works out everything that depends on the progress cells, the level or the AQL. The total is made
// first and its text is used twice, shown in the box and passed to the sampling plan, so the plan
// always belongs to the total on screen.
void BookingWindow::recompute() {
    const std::string total = quality::qa_progress_total_text(model_->entries());
    total_->setText(qs(total));
    Record plan = quality::qa_sampling_plan(Json(total), level_->currentText().toStdString(), aql_->currentText().toStdString());
    plan_values_.at("code_letter")->setText(qs(json_text(plan["code_letter"])));
    // The sample size is read as a floating number and cut to a whole one, so 125.0 shows as 125.
    plan_values_.at("sample_size")->setText(QString::number(static_cast<long long>(plan["sample_size"].get<double>())));
    plan_values_.at("accept")->setText(QString::number(plan["accept"].get<int>()));
    plan_values_.at("reject")->setText(QString::number(plan["reject"].get<int>()));
}

// Gathers the inputs as they stand and checks nothing; refusing is left to qa_booking_payload. An
// open cell editor is not seen here, so its text must have reached the model first.
quality::QaBookingForm BookingWindow::form() const {
    quality::QaBookingForm form;
    form.entries = model_->entries();
    form.opened = opened_;
    form.inspection_id = inspection_id_;
    form.inspection_type = choosers_.at("inspection_type")->currentText().toStdString();
    // A new booking has no such choosers, so the form keeps its own starting values for both.
    if (edit_mode()) {
        form.status = choosers_.at("status")->currentText().toStdString();
        form.result = choosers_.at("result")->currentText().toStdString();
    }
    form.booking_date = fields_.at("booking_date")->text().toStdString();
    form.inspection_date = fields_.at("inspection_date")->text().toStdString();
    form.factory_name = choosers_.at("factory_name")->currentText().toStdString();
    // The whole map goes along, so the code can be found from the chosen name.
    form.factory_codes = factory_codes_;
    form.buyer = fields_.at("buyer")->text().toStdString();
    form.style_group = style_group_;
    form.inspection_level = level_->currentText().toStdString();
    form.aql_value = aql_->currentText().toStdString();
    const Record& user = app_.current_user();
    // The display name, or the e-mail address when the name is missing or blank.
    form.created_by = trim(json_text(user.value("display_name", Json(""))));
    if (form.created_by.empty()) form.created_by = trim(json_text(user.value("email", Json(""))));
    form.now = now_local_iso();
    return form;
}

// Commits an open cell, checks the form and hands the payload to the module. The answer comes
// later, so this returns while the save is still running, and saving_ turns further calls away
// until then.
void BookingWindow::save() {
    if (saving_) return;
    // A cell still being edited is committed first.
    if (QWidget* editor = table_->findChild<QLineEdit*>(QStringLiteral("qa_progress_editor")))
        if (editor->isVisible()) table_->setFocus();
    const quality::QaBookingCheck check = quality::qa_booking_payload(form());
    // A refusal leaves before saving_ is set, so the window stays ready for another try. The
    // domain's own text serves as the fallback for the translated one.
    if (!check.refusal_key.empty()) {
        TextValues values;
        for (const auto& [name, value] : check.values.items()) values.emplace_back(name, TextValue(value));
        module_.message(this, app_.t("warning_title"),
                        text(check.refusal_key, quality::qa_booking_form_text(check.refusal_key, check.values), values));
        return;
    }
    // The field labels in the current language, made here as plain strings because the module's
    // texts are asked for on this thread. The map is moved into the call below and is empty
    // afterwards.
    std::map<std::string, std::string, std::less<>> labels;
    for (const char* key : {"inspection_type", "status", "booking_date", "inspection_date", "factory_code", "factory_name",
                            "buyer", "style_group", "inspection_level", "aql_value", "result", "season", "image_path",
                            "image_style", "production_order", "po_number", "style", "color", "order_qty",
                            "inspection_qty", "sewing_qty", "packing_qty", "sewing_percent", "packing_percent"})
        labels[key] = module_.qa_field_label(key).toStdString();
    // Set before the save starts, so that an answer always finds the window in its saving state;
    // save_failed takes all three steps back.
    saving_ = true;
    create_->setEnabled(false);
    status_->setText(text("qa_saving", "Saving..."));
    // The record as it was opened goes along with the payload; for a new booking it is empty.
    module_.start_booking_save(this, check.payload, opened_, std::move(labels));
}

// Makes the window usable again first, then takes one of two ways. Without conflicts the failure
// text is shown and the input stays as typed. With conflicts the dialog lists them, and the
// failure text is not used.
void BookingWindow::save_failed(const QString& failure, const std::vector<EditConflict>& conflicts, const Json& current) {
    saving_ = false;
    create_->setEnabled(true);
    status_->clear();
    if (conflicts.empty()) {
        module_.message(this, app_.t("warning_title"), failure);
        return;
    }
    // Another user changed the same fields: nothing was stored, the input stays.
    auto* dialog = new EditConflictDialog(conflicts, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The lambda copies both arguments: open returns at once, and the caller's references may be
    // gone when the user accepts. Closing the dialog without accepting leaves the form and its
    // base unchanged.
    connect(dialog, &QDialog::accepted, this, [this, conflicts, current] {
        // Without a stored record there is nothing to reload, so the old base is kept.
        if (!current.is_object() || current.empty()) return;
        // Reload: the stored record is the new base; the conflicting fields show its values.
        opened_ = current;
        for (const auto& conflict : conflicts) {
            // Only a path of a single name can stand for one input of the form. A path such as
            // ["rows", 0, "qty"] leads into a nested value and is passed over.
            if (conflict.path.size() != 1 || !conflict.path[0].is_string()) continue;
            const std::string key = conflict.path[0].get<std::string>();
            const QString stored = qs(quality::qa_field_text(current, key.c_str()));
            // A key is in one of the two maps or in neither, so at most one input changes.
            if (QLineEdit* entry = field(key)) entry->setText(stored);
            // A stored value that the choices do not hold selects the first one, as in build.
            if (QComboBox* box = chooser(key)) box->setCurrentIndex(std::max(0, box->findText(stored)));
        }
    });
    // Shows the dialog modal to this window without blocking here; it deletes itself when closed.
    dialog->open();
}

}  // namespace moravel::gui
