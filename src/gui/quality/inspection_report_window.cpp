#include "gui/quality/inspection_report_window.h"

#include "core/errors.h"
#include "core/record_edits.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/quality/inspection_source.h"
#include "data/uploads.h"
#include "domain/quality/records.h"
#include "domain/quality/report_content.h"
#include "domain/quality/report_layout.h"
#include "gui/quality/inspection_report_editors.h"
#include "gui/quality/inspection_report_pdf.h"
#include "gui/quality/qa_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/ui_state.h"
#include "gui/theme.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

namespace moravel::gui {

namespace {

constexpr const char* UPLOAD_BUCKET = "qa-inspection-images";

std::string text_of(const Json& record, const char* key) {
    return record.is_object() ? trim(::moravel::quality::report_cell_text(record.value(key, Json()))) : std::string();
}

QComboBox* result_box(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(false);
    box->setMinimumWidth(120);
    for (const char* item : {"", "Pass", "Fail"}) box->addItem(QString::fromLatin1(item));
    return box;
}

void set_box_text(QComboBox* box, const std::string& value) {
    int at = box->findText(qs(value));
    if (at < 0 && !value.empty()) {
        box->addItem(qs(value));
        at = box->count() - 1;
    }
    box->setCurrentIndex(std::max(0, at));
}

// The keys a defect entry is found by on the server: what names it, not what is counted.
Json defect_match(const Json& entry) {
    Json match = Json::object();
    for (const char* key : {"description", "description_vi", "defect_code", "defect_type", "image_path"})
        if (entry.contains(key)) match[key] = entry[key];
    return match;
}

EntryEdit appended(Json path, Json value) {
    EntryEdit edit;
    edit.kind = EntryEdit::Kind::Append;
    edit.path = std::move(path);
    edit.value = std::move(value);
    return edit;
}

EntryEdit removed(Json path, Json base) {
    EntryEdit edit;
    edit.kind = EntryEdit::Kind::Remove;
    edit.path = std::move(path);
    edit.base = std::move(base);
    return edit;
}

// The base's report, or an empty one: by reference, since a report of many defects is costly to copy.
const Json& base_report_of(const Record& base) {
    static const Json none = Json::object();
    auto found = base.find("inspection_report");
    return found != base.end() && found->is_object() ? *found : none;
}

// A list of the base's report by reference; an empty list when it has none.
const Json& base_list_of(const Record& base, const char* key) {
    static const Json none = Json::array();
    const Json& report = base_report_of(base);
    auto found = report.find(key);
    return found != report.end() ? *found : none;
}

// The record apart from its report, without copying the report.
Record without_report(const Record& stored) { return record_without(stored, "inspection_report"); }

// A line edit's text, left alone when it is the same (a save's answer mostly is).
void set_line_text(QLineEdit* edit, const QString& text) {
    if (edit->text() != text) edit->setText(text);
}

bool is_local_reference(const std::string& value) {
    return !value.empty() && !is_remote_image_reference(value);
}

}  // namespace

// ---- check items ----------------------------------------------------------------------

class CheckItemModel : public QAbstractTableModel {
public:
    CheckItemModel(const Record& checks, std::size_t first, std::size_t last, QObject* parent)
        : QAbstractTableModel(parent), checks_(checks), first_(first), last_(last) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : int(last_ - first_); }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 4; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const std::string item = label(index.row());
        if (role == Qt::TextAlignmentRole)
            return int((index.column() == 0 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter);
        if (role != Qt::DisplayRole) return {};
        if (index.column() == 0) return qs(item);
        const std::string status = checks_.value(item, std::string());
        return status == ::moravel::quality::QA_CHECK_STATUSES[std::size_t(index.column() - 1)] ? QStringLiteral("X") : QString();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        if (section == 0) return heading_;
        return QString::fromLatin1(::moravel::quality::QA_CHECK_STATUSES[std::size_t(section - 1)]);
    }
    std::string label(int row) const { return ::moravel::quality::QA_CHECK_ITEMS[first_ + std::size_t(row)]; }
    void refresh() {
        beginResetModel();
        endResetModel();
    }
    void set_heading(QString heading) {
        heading_ = std::move(heading);
        emit headerDataChanged(Qt::Horizontal, 0, 0);
    }

private:
    const Record& checks_;  // the window's map
    std::size_t first_, last_;
    QString heading_;
};

// ---- the window -----------------------------------------------------------------------

struct InspectionReportWindow::Outcome {
    Record stored = Record::object();
    std::vector<Record> library;
    std::string error;
};

InspectionReportWindow::InspectionReportWindow(MoravelApp& app, QaModule& module, Record inspection, QWidget* parent)
    : QWidget(parent, Qt::Window), app_(app), module_(module), inspection_(std::move(inspection)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("qa_inspection_report_window"));
    set_named_style(this, QStringLiteral("Content"));
    inspection_id_ = text_of(inspection_, "inspection_id");
    checks_ = ::moravel::quality::_normalized_checks(nullptr);
    // Unique and private (0700); removed when the window and its last preview job are gone.
    preview_dir_ = std::make_shared<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orlan-qa-preview-XXXXXX"));
    build();
    Record report = ::moravel::quality::default_inspection_report(inspection_, {format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d"),
                                                                     json_text(app_.current_user().value("display_name", Json(""))),
                                                                     json_text(app_.current_user().value("email", Json("")))});
    fill_form(report);
    apply_access();

    const Json& state = app_.ui_state();
    auto state_text = [&](const char* key) { return state.is_object() ? json_text(state.value(key, Json(""))) : std::string(); };
    const double zoom = json_number(state.is_object() ? state.value("qa_inspection_measurement_zoom", Json()) : Json()).value_or(1.0);
    measurement_->set_zoom(std::isfinite(zoom) ? zoom : 1.0);
    const QString tab = qs(state_text("qa_inspection_detail_tab"));
    for (int at = 0; at < tabs_->count(); ++at)
        if (tabs_->tabText(at) == tab) tabs_->setCurrentIndex(at);
    setMinimumSize(1100, 640);
    restore_window_geometry(this, state_text("qa_inspection_detail_geometry"), state_text("qa_inspection_detail_state"),
                            QSize(1380, 820));
    load();
}

InspectionReportWindow::~InspectionReportWindow() = default;

QString InspectionReportWindow::text(std::string_view key, std::string_view fallback, const TextValues& values) const {
    return module_.qa_text(key, fallback, values);
}

QLineEdit* InspectionReportWindow::field(const std::string& key) const {
    auto found = fields_.find(key);
    return found == fields_.end() ? nullptr : found->second;
}

QComboBox* InspectionReportWindow::result_choice(const std::string& key) const {
    auto found = results_.find(key);
    return found == results_.end() ? nullptr : found->second;
}

QPushButton* InspectionReportWindow::zoom_button(const char* which) const { return zoom_buttons_.at(which); }
QPushButton* InspectionReportWindow::measurement_button(const char* which) const { return measurement_buttons_.at(which); }
QPushButton* InspectionReportWindow::defect_button(const char* which) const { return defect_buttons_.at(which); }
const std::vector<Json>& InspectionReportWindow::defects() const { return defect_model_->defects(); }
std::string InspectionReportWindow::preview_folder() const {
    return preview_dir_ ? preview_dir_->path().toStdString() : std::string();
}

void InspectionReportWindow::add_tab(const char* key, QWidget* page, std::function<RecordEdits(const Record& base)> edits) {
    tabs_->addTab(page, QString());
    // Every tab's changes are made against the window's one base.
    tab_set_.add(std::make_unique<WindowDetailTab>(
        key, [] { return true; },
        [this, edits = std::move(edits)](const Record&) {
            DetailChangeSet change;
            if (edits) change.edits = edits(base_);
            return change;
        },
        [this](const Record& stored, const std::vector<EditConflict>& conflicts) { reload_after_conflict(stored, conflicts); }));
}

void InspectionReportWindow::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* header = new QWidget(this);
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(14, 10, 14, 6);
    title_ = new QLabel(header);
    title_->setObjectName(QStringLiteral("section_heading"));
    set_named_style(title_, QStringLiteral("Section"));
    close_top_ = new QPushButton(app_.t("close"), header);
    header_layout->addWidget(title_);
    header_layout->addStretch(1);
    header_layout->addWidget(close_top_);
    outer->addWidget(header);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("qa_report_tabs"));
    // Cells by path from the record's top: the report's own fields.
    auto cells_of = [this](std::vector<std::string> keys) {
        return [this, keys](const Record& base) {
            RecordEdits edits;
            std::optional<Record> own;
            if (!collected_) own = const_cast<InspectionReportWindow*>(this)->collect(false);
            const Record& now = collected_ ? *collected_ : *own;  // not copied: it holds every defect
            const Json& report = base_report_of(base);
            for (const auto& key : keys) {
                const Json was = report.value(key, Json());
                const std::string was_text = was.is_null() ? std::string() : trim(json_text(was));
                const std::string mine = now.value(key, std::string());
                if (was_text == mine) continue;
                edits.cells.push_back({Json::array({"inspection_report", key}), was, mine,
                                       module_.qa_field_label(key).toStdString()});
            }
            return edits;
        };
    };
    add_tab("basic", build_basic(), cells_of({"audit_date", "inspector"}));
    add_tab("check_items", build_checks(), [this](const Record& base) {
        RecordEdits edits;
        const Json& raw = base_list_of(base, "check_items");
        const Record stored = ::moravel::quality::_normalized_checks(raw);
        for (const char* label : ::moravel::quality::QA_CHECK_ITEMS) {
            const std::string mine = checks_.value(label, std::string());
            if (stored.value(label, std::string()) == mine) continue;
            const Json was = raw.is_object() && raw.contains(label) ? raw[label] : Json();
            edits.cells.push_back({Json::array({"inspection_report", "check_items", label}), was, mine, label});
        }
        return edits;
    });
    add_tab("measurement", build_measurement(), [this, cells = cells_of({"measurement_qty", "measurement_oot",
                                                                          "measurement_allowed", "measurement_result"})](
                                                    const Record& base) {
        RecordEdits edits = cells(base);
        const Json& stored = base_list_of(base, "measurement_images");
        const auto& mine = measurement_->images();
        // Removals from the last, so that each position still names its entry.
        if (stored.is_array())
            for (std::size_t at = stored.size(); at-- > 0;)
                if (std::find(mine.begin(), mine.end(), json_text(stored[at])) == mine.end())
                    edits.entries.push_back(removed(Json::array({"inspection_report", "measurement_images", at}), stored[at]));
        for (const auto& image : mine) {
            bool known = false;
            if (stored.is_array())
                for (const auto& value : stored) known = known || json_text(value) == image;
            if (!known)
                edits.entries.push_back(appended(Json::array({"inspection_report", "measurement_images"}), Json(image)));
        }
        return edits;
    });
    add_tab("defect", build_defects(), [this](const Record& base) {
        RecordEdits edits;
        const Json& stored = base_list_of(base, "defects");
        const auto& mine = defect_model_->defects();
        std::set<std::size_t> kept;
        for (std::size_t row = 0; row < mine.size(); ++row) {
            const auto origin = row < defect_origins_.size() ? defect_origins_[row] : std::nullopt;
            if (!origin || !stored.is_array() || *origin >= stored.size()) {
                edits.entries.push_back(appended(Json::array({"inspection_report", "defects"}), mine[row]));
                continue;
            }
            kept.insert(*origin);
            const Json& was = stored[*origin];
            if (was == mine[row]) continue;
            const Json step = Json{{"match", defect_match(was)}, {"at", *origin}};
            for (auto it = mine[row].begin(); it != mine[row].end(); ++it) {
                const Json old = was.value(it.key(), Json());
                if (old == it.value()) continue;
                edits.cells.push_back({Json::array({"inspection_report", "defects", step, it.key()}), old, it.value(),
                                       ::moravel::quality::bilingual_defect_description(was) + " / " + it.key()});
            }
        }
        if (stored.is_array())
            for (std::size_t at = stored.size(); at-- > 0;)
                if (!kept.count(at) && stored[at].is_object())
                    edits.entries.push_back(removed(Json::array({"inspection_report", "defects",
                                                                 Json{{"match", defect_match(stored[at])}, {"at", at}}}),
                                                    stored[at]));
        return edits;
    });
    add_tab("overall", build_overall(), cells_of({"packing_result", "overall_result", "corrective_action"}));
    add_tab("preview", build_preview(), nullptr);
    outer->addWidget(tabs_, 1);

    actions_ = new QWidget(this);
    actions_->setObjectName(QStringLiteral("qa_report_actions"));
    auto* actions = new QHBoxLayout(actions_);
    actions->setContentsMargins(14, 6, 14, 10);
    status_ = new QLabel(actions_);
    status_->setObjectName(QStringLiteral("qa_report_status"));
    status_->setMinimumWidth(120);
    status_->setWordWrap(false);
    start_ = new QPushButton(actions_);
    start_->setObjectName(QStringLiteral("qa_report_start"));
    save_ = new QPushButton(actions_);
    save_->setObjectName(QStringLiteral("qa_report_save"));
    complete_ = new QPushButton(actions_);
    complete_->setObjectName(QStringLiteral("qa_report_complete"));
    export_ = new QPushButton(actions_);
    export_->setObjectName(QStringLiteral("qa_report_export"));
    close_ = new QPushButton(actions_);
    close_->setObjectName(QStringLiteral("qa_report_close"));
    actions->addWidget(status_, 1);
    for (QPushButton* button : {start_, save_, complete_, export_, close_}) actions->addWidget(button);
    outer->addWidget(actions_);

    connect(start_, &QPushButton::clicked, this, [this] { start_inspection(); });
    connect(save_, &QPushButton::clicked, this, [this] { save_report(false); });
    connect(complete_, &QPushButton::clicked, this, [this] { save_report(true); });
    connect(export_, &QPushButton::clicked, this, [this] { export_pdf(); });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    connect(close_top_, &QPushButton::clicked, this, &QWidget::close);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == tabs_->count() - 1 && loaded_) refresh_preview();
    });

    translate();
}

void InspectionReportWindow::translate() {
    const QString title = text("qa_report_window_title", "Inspection - {report}", {{"report", text_of(inspection_, "report_number")}});
    setWindowTitle(title);
    title_->setText(title);
    const char* tab_names[][2] = {{"qa_report_tab_basic", "Basic information"}, {"qa_report_tab_check", "Check item"},
                                  {"qa_report_tab_measurement", "Measurement"},  {"qa_report_tab_defect", "Defect"},
                                  {"qa_report_tab_overall", "Overall Result"},   {"qa_report_tab_preview", "Preview report"}};
    for (int at = 0; at < 6; ++at) tabs_->setTabText(at, text(tab_names[at][0], tab_names[at][1]));
    start_->setText(text("qa_report_start", "Start inspection"));
    save_->setText(text("qa_report_save_draft", "Save draft"));
    complete_->setText(text("qa_report_complete", "Complete inspection"));
    export_->setText(text("qa_report_export", "Export PDF"));
    close_->setText(app_.t("close"));
    close_top_->setText(app_.t("close"));
    if (!labels_.empty()) {
        for (const auto& label : labels_) apply_label(label);
        for (auto* model : check_models_) model->set_heading(text("qa_report_check_heading", "Check item / Hạng mục"));
        if (style_photo_->pixmap().isNull()) style_photo_->setText(text("qa_report_no_image", "No image"));
        measurement_->set_no_preview_text(text("qa_no_preview", "No preview"));
        measurement_->widget()->update();
        defect_model_->relabel();
        show_defect_totals(fields_["workmanship_result"]->text().toStdString());
        label_orders();
        show_status(status_key_, status_fallback_, status_values_);
        show_preview_status(preview_status_key_, preview_status_fallback_, preview_status_values_);
        for (QLabel* caption : preview_inner_->findChildren<QLabel*>(QStringLiteral("qa_report_page_caption")))
            caption->setText(text("qa_report_page", "Page {n} / Trang {n}", {{"n", caption->property("page").toInt()}}));
    }
}

void InspectionReportWindow::apply_label(const Label& label) {
    if (!label.widget) return;
    QString shown = text(label.key, label.fallback);
    if (label.colon) shown += QLatin1Char(':');
    if (auto* box = qobject_cast<QGroupBox*>(label.widget)) box->setTitle(shown);
    else if (auto* button = qobject_cast<QAbstractButton*>(label.widget)) button->setText(shown);
    else if (auto* plain = qobject_cast<QLabel*>(label.widget)) plain->setText(shown);
}

void InspectionReportWindow::show_status(std::string key, std::string fallback, TextValues values) {
    status_->setText(key.empty() ? QString() : text(key, fallback, values));
    status_key_ = std::move(key);
    status_fallback_ = std::move(fallback);
    status_values_ = std::move(values);
}

void InspectionReportWindow::show_preview_status(std::string key, std::string fallback, TextValues values) {
    preview_status_->setText(key.empty() ? QString() : text(key, fallback, values));
    preview_status_key_ = std::move(key);
    preview_status_fallback_ = std::move(fallback);
    preview_status_values_ = std::move(values);
}

void InspectionReportWindow::show_defect_totals(const std::string& result) {
    defect_result_->setText(QStringLiteral("%1 %2 | %3 %4 | %5 %6 | %7")
                                .arg(text("qa_report_critical_column", "Critical")).arg(defect_totals_[0])
                                .arg(text("qa_report_major_column", "Major")).arg(defect_totals_[1])
                                .arg(text("qa_report_minor_column", "Minor")).arg(defect_totals_[2])
                                .arg(qs(result)));
}

QWidget* InspectionReportWindow::build_basic() {
    auto* scroll = new QScrollArea(tabs_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget(scroll);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 8, 10, 8);
    auto* top = new QHBoxLayout;
    auto* group = labelled(new QGroupBox(page), "qa_report_information", "Inspection information / Thông tin kiểm");
    auto* grid = new QGridLayout(group);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    const std::pair<const char*, const char*> pairs[] = {
        {"report_number", "Report #"}, {"inspection_type", "Inspection type"}, {"status", "Status"},
        {"factory_name", "Factory"},   {"buyer", "Buyer"},                     {"style", "Style #"},
        {"season", "Season"},          {"sampling", "Sampling"}};
    int at = 0;
    for (const auto& [key, fallback] : pairs) {
        auto* label = labelled(new QLabel(group), std::string("qa_report_info_") + key, fallback, true);
        auto* value = new QLabel(group);
        value->setObjectName(QStringLiteral("qa_report_info_%1").arg(QString::fromLatin1(key)));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        set_named_style(value, QStringLiteral("Strong"));
        info_pairs_.emplace_back(label, value);
        if (std::string(key) == "status") status_value_ = value;
        grid->addWidget(label, at / 2, (at % 2) * 2);
        grid->addWidget(value, at / 2, (at % 2) * 2 + 1);
        ++at;
    }
    for (const auto& [key, fallback] : {std::pair{"audit_date", "Audit date"}, std::pair{"inspector", "Inspector"}}) {
        auto* label = labelled(new QLabel(group), std::string("qa_report_") + key, fallback, true);
        auto* entry = new QLineEdit(group);
        entry->setObjectName(QStringLiteral("qa_report_%1").arg(QString::fromLatin1(key)));
        fields_[key] = entry;
        form_widgets_.push_back(entry);
        grid->addWidget(label, 4, at % 2 * 2);
        grid->addWidget(entry, 4, at % 2 * 2 + 1);
        ++at;
    }
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    top->addWidget(group, 1);
    style_photo_ = new QLabel(text("qa_report_no_image", "No image"), page);
    style_photo_->setObjectName(QStringLiteral("qa_report_style_photo"));
    style_photo_->setFixedSize(220, 220);
    style_photo_->setAlignment(Qt::AlignCenter);
    style_photo_->setFrameShape(QFrame::Box);
    top->addWidget(style_photo_, 0, Qt::AlignTop);
    layout->addLayout(top);
    auto* heading = labelled(new QLabel(page), "qa_report_po_progress", "PO & progress / PO và tiến độ");
    set_named_style(heading, QStringLiteral("Section"));
    layout->addWidget(heading);
    order_table_ = new QTableView(page);
    order_table_->setObjectName(QStringLiteral("qa_report_orders"));
    order_table_->setAlternatingRowColors(true);
    order_table_->verticalHeader()->hide();
    order_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    order_table_->setMinimumHeight(order_table_->verticalHeader()->defaultSectionSize() * 9 + 30);
    layout->addWidget(order_table_, 1);
    form_widgets_.push_back(order_table_);
    scroll->setWidget(page);
    return scroll;
}

QWidget* InspectionReportWindow::build_checks() {
    auto* page = new QWidget(tabs_);
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(10, 8, 10, 8);
    for (int which = 0; which < 2; ++which) {
        const std::size_t first = which == 0 ? 0 : ::moravel::quality::QA_CHECK_ITEMS_FIRST_COLUMN;
        const std::size_t last = which == 0 ? ::moravel::quality::QA_CHECK_ITEMS_FIRST_COLUMN : ::moravel::quality::QA_CHECK_ITEMS.size();
        auto* model = new CheckItemModel(checks_, first, last, this);
        model->set_heading(text("qa_report_check_heading", "Check item / Hạng mục"));
        auto* table = new QTableView(page);
        table->setObjectName(QStringLiteral("qa_report_checks_%1").arg(which + 1));
        table->setModel(model);
        table->setAlternatingRowColors(true);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < 4; ++column) {
            table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
            table->setColumnWidth(column, column == 3 ? 55 : 65);
        }
        table->setMinimumHeight(table->verticalHeader()->defaultSectionSize() * 12 + 30);
        connect(table, &QTableView::clicked, this, [this, model](const QModelIndex& index) {
            if (!editable_ || !index.isValid() || index.column() == 0) return;
            toggle_check(model->label(index.row()), ::moravel::quality::QA_CHECK_STATUSES[std::size_t(index.column() - 1)]);
        });
        check_models_[which] = model;
        check_tables_[which] = table;
        form_widgets_.push_back(table);
        layout->addWidget(table, 1);
    }
    return page;
}

QWidget* InspectionReportWindow::build_measurement() {
    auto* page = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 8, 10, 8);
    auto* buttons = new QHBoxLayout;
    auto make = [&](std::map<std::string, QPushButton*>& into, const char* key, const QString& label) {
        auto* button = new QPushButton(label, page);
        button->setObjectName(QStringLiteral("qa_measurement_%1").arg(QString::fromLatin1(key)));
        into[key] = button;
        buttons->addWidget(button);
        return button;
    };
    form_widgets_.push_back(labelled(make(measurement_buttons_, "add", QString()), "qa_report_add_image", "Add image"));
    form_widgets_.push_back(labelled(make(measurement_buttons_, "delete", QString()), "qa_report_delete", "Delete"));
    buttons->addSpacing(16);
    make(zoom_buttons_, "out", QString(QChar(0x2212)));
    zoom_label_ = new QLabel(QStringLiteral("100%"), page);
    zoom_label_->setObjectName(QStringLiteral("qa_measurement_zoom"));
    zoom_label_->setMinimumWidth(48);
    zoom_label_->setAlignment(Qt::AlignCenter);
    buttons->addWidget(zoom_label_);
    make(zoom_buttons_, "in", QStringLiteral("+"));
    labelled(make(zoom_buttons_, "fit", QString()), "qa_report_fit_width", "Fit width");
    buttons->addStretch(1);
    layout->addLayout(buttons);
    measurement_ = new MeasurementView(app_, page);
    measurement_->set_no_preview_text(text("qa_no_preview", "No preview"));
    measurement_->editable = [this] { return editable_; };
    layout->addWidget(measurement_, 1);
    auto* fields = new QGridLayout;
    const std::pair<const char*, const char*> keys[] = {{"measurement_qty", "Qty measured"},
                                                        {"measurement_oot", "OOT pieces/points"},
                                                        {"measurement_allowed", "OOT allowed"}};
    int column = 0;
    for (const auto& [key, fallback] : keys) {
        fields->addWidget(labelled(new QLabel(page), std::string("qa_report_") + key, fallback), 0, column);
        auto* entry = new QLineEdit(page);
        entry->setObjectName(QStringLiteral("qa_report_%1").arg(QString::fromLatin1(key)));
        fields_[key] = entry;
        form_widgets_.push_back(entry);
        fields->addWidget(entry, 1, column++);
    }
    fields->addWidget(labelled(new QLabel(page), "qa_report_result", "Result"), 0, column);
    results_["measurement_result"] = result_box(page, "qa_report_measurement_result");
    form_widgets_.push_back(results_["measurement_result"]);
    fields->addWidget(results_["measurement_result"], 1, column);
    layout->addLayout(fields);

    connect(measurement_buttons_["add"], &QPushButton::clicked, this, [this] {
        if (!editable_) return;
        QStringList files;
        if (choose_images) files = choose_images();
        else {
            QString filter;
            for (const auto& [name, patterns] : ::moravel::quality::IMAGE_FILE_TYPES)
                filter += (filter.isEmpty() ? QString() : QStringLiteral(";;")) +
                          QStringLiteral("%1 (%2)").arg(QString::fromLatin1(name), QString::fromLatin1(patterns));
            files = QFileDialog::getOpenFileNames(this, text("qa_report_add_image", "Add image"), QString(), filter);
        }
        std::vector<std::string> paths;
        for (const QString& file : files) {
            data::allow_user_picked_upload(file.toStdString());
            paths.push_back(file.toStdString());
        }
        add_measurement_images(paths);
    });
    connect(measurement_buttons_["delete"], &QPushButton::clicked, this, [this] {
        if (editable_) measurement_->delete_selected();
    });
    connect(zoom_buttons_["out"], &QPushButton::clicked, measurement_, &MeasurementView::zoom_out);
    connect(zoom_buttons_["in"], &QPushButton::clicked, measurement_, &MeasurementView::zoom_in);
    connect(zoom_buttons_["fit"], &QPushButton::clicked, measurement_, &MeasurementView::fit_width);
    connect(measurement_, &MeasurementView::zoom_changed, this, [this](double factor) {
        zoom_label_->setText(QStringLiteral("%1%").arg(std::lround(factor * 100)));
    });
    connect(results_["measurement_result"], &QComboBox::currentIndexChanged, this, [this] { update_overall(); });
    return page;
}

QWidget* InspectionReportWindow::build_defects() {
    auto* page = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 8, 10, 8);
    auto* buttons = new QHBoxLayout;
    for (const auto& [key, fallback] : {std::pair{"add", "Add"}, std::pair{"edit", "Edit"}, std::pair{"delete", "Delete"}}) {
        auto* button = labelled(new QPushButton(page), std::string("qa_report_defect_") + key, fallback);
        button->setObjectName(QStringLiteral("qa_defect_%1").arg(QString::fromLatin1(key)));
        defect_buttons_[key] = button;
        form_widgets_.push_back(button);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    defect_model_ = new DefectListModel(app_, module_, this);
    defect_table_ = new QTableView(page);
    defect_table_->setObjectName(QStringLiteral("qa_inspection_defects"));
    defect_table_->setModel(defect_model_);
    defect_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    defect_table_->setSelectionMode(QAbstractItemView::SingleSelection);
    defect_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    defect_table_->setWordWrap(true);
    defect_table_->setIconSize(QSize(150, 96));
    defect_table_->verticalHeader()->hide();
    defect_table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    defect_table_->verticalHeader()->setDefaultSectionSize(108);
    const int widths[] = {170, 260, 85, 85, 85, 320};
    for (int column = 0; column < 6; ++column) defect_table_->setColumnWidth(column, widths[column]);
    defect_table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    defect_table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    defect_table_->horizontalHeader()->setSectionResizeMode(5, QHeaderView::Stretch);
    form_widgets_.push_back(defect_table_);
    layout->addWidget(defect_table_, 1);
    defect_result_ = new QLabel(page);
    defect_result_->setObjectName(QStringLiteral("qa_defect_result"));
    defect_result_->setFrameShape(QFrame::Panel);
    defect_result_->setFrameShadow(QFrame::Sunken);
    defect_result_->setMargin(4);
    layout->addWidget(defect_result_);
    connect(defect_buttons_["add"], &QPushButton::clicked, this, [this] { open_defect_editor(false); });
    connect(defect_buttons_["edit"], &QPushButton::clicked, this, [this] { open_defect_editor(true); });
    connect(defect_buttons_["delete"], &QPushButton::clicked, this, [this] { delete_selected_defect(); });
    connect(defect_table_, &QTableView::doubleClicked, this, [this] { open_defect_editor(true); });
    return page;
}

QWidget* InspectionReportWindow::build_overall() {
    auto* page = new QWidget(tabs_);
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(10, 8, 10, 8);
    grid->addWidget(labelled(new QLabel(page), "qa_report_workmanship", "Workmanship / Kỹ thuật"), 0, 0);
    auto* workmanship = new QLineEdit(page);
    workmanship->setObjectName(QStringLiteral("qa_report_workmanship_result"));
    workmanship->setReadOnly(true);
    fields_["workmanship_result"] = workmanship;
    grid->addWidget(workmanship, 0, 1);
    grid->addWidget(labelled(new QLabel(page), "qa_report_packing", "Packing accuracy / Đóng gói"), 1, 0);
    results_["packing_result"] = result_box(page, "qa_report_packing_result");
    grid->addWidget(results_["packing_result"], 1, 1);
    grid->addWidget(labelled(new QLabel(page), "qa_report_overall", "Result / Kết quả"), 2, 0);
    results_["overall_result"] = result_box(page, "qa_report_overall_result");
    grid->addWidget(results_["overall_result"], 2, 1);
    grid->addWidget(labelled(new QLabel(page), "qa_report_corrective_action", "Corrective Action Plan"), 3, 0, Qt::AlignTop);
    action_ = new QPlainTextEdit(page);
    action_->setObjectName(QStringLiteral("qa_report_corrective_action"));
    action_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    action_->setMinimumHeight(action_->fontMetrics().lineSpacing() * 10 + 12);
    grid->addWidget(action_, 3, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);
    for (QWidget* widget : {static_cast<QWidget*>(workmanship), static_cast<QWidget*>(results_["packing_result"]),
                            static_cast<QWidget*>(results_["overall_result"]), static_cast<QWidget*>(action_)})
        form_widgets_.push_back(widget);
    connect(results_["packing_result"], &QComboBox::currentIndexChanged, this, [this] { update_overall(); });
    // Only a value the user picks stays; clearing it lets it follow its parts again.
    connect(results_["overall_result"], &QComboBox::activated, this, [this] {
        overall_chosen_ = !results_["overall_result"]->currentText().isEmpty();
        update_overall();
    });
    return page;
}

QWidget* InspectionReportWindow::build_preview() {
    auto* page = new QWidget(tabs_);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(10, 8, 10, 8);
    auto* top = new QHBoxLayout;
    refresh_ = labelled(new QPushButton(page), "qa_report_refresh_preview", "Refresh preview");
    refresh_->setObjectName(QStringLiteral("qa_report_refresh_preview"));
    preview_status_ = new QLabel(page);
    preview_status_->setObjectName(QStringLiteral("qa_report_preview_status"));
    top->addWidget(refresh_);
    top->addWidget(preview_status_, 1);
    layout->addLayout(top);
    preview_area_ = new QScrollArea(page);
    preview_area_->setObjectName(QStringLiteral("qa_report_preview"));
    preview_area_->setWidgetResizable(true);
    preview_area_->setStyleSheet(QStringLiteral("QScrollArea#qa_report_preview, QWidget#qa_report_preview_pages { background: #808080; }"));
    preview_inner_ = new QWidget(preview_area_);
    preview_inner_->setObjectName(QStringLiteral("qa_report_preview_pages"));
    preview_layout_ = new QVBoxLayout(preview_inner_);
    preview_layout_->setContentsMargins(12, 12, 12, 12);
    preview_layout_->setSpacing(14);
    preview_layout_->addStretch(1);
    preview_area_->setWidget(preview_inner_);
    layout->addWidget(preview_area_, 1);
    form_widgets_.push_back(refresh_);
    connect(refresh_, &QPushButton::clicked, this, [this] { refresh_preview(); });
    return page;
}

// ---- loading and showing --------------------------------------------------------------

void InspectionReportWindow::load() {
    ++running_;
    show_status("qa_report_loading", "Loading the inspection...");
    QPointer<InspectionReportWindow> guard(this);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), id = inspection_id_] {
            Outcome outcome;
            try {
                auto stored = data::quality::load_qa_inspection_from_source(*ctx, id);
                if (!stored) outcome.error = "The inspection no longer exists.";
                else outcome.stored = *stored;
            } catch (const std::exception& error) {
                outcome.error = error.what();
            }
            // A library that cannot be read leaves the names unmatched, without a message.
            try {
                outcome.library = data::quality::load_qa_defect_codes_from_source(*ctx);
            } catch (const std::exception&) {
            }
            return outcome;
        },
        [this](Outcome outcome) { loaded(outcome.stored, std::move(outcome.library), outcome.error); });
}

void InspectionReportWindow::loaded(const Record& stored, std::vector<Record> library, const std::string& error) {
    --running_;
    library_ = std::move(library);
    loaded_ = true;
    show_status();
    if (!error.empty()) {
        show_status("qa_report_load_failed", "The inspection could not be read: {error}", {{"error", error}});
    } else {
        show_record(stored);
    }
    apply_access();
    if (tabs_->currentIndex() == tabs_->count() - 1 || preview_generation_ == 0) refresh_preview();
}

void InspectionReportWindow::show_record(Record stored) {
    const Json picture = inspection_.value("image_path", Json(""));
    const Json picture_style = inspection_.value("image_style", Json(""));
    // The report is held once, as the tabs' base, moved there; the jobs that copy the inspection need none.
    Json stored_report = Json::object();
    if (auto it = stored.find("inspection_report"); it != stored.end()) {
        if (it->is_object()) stored_report = std::move(*it);
        stored.erase(it);
    }
    // Its plain fields with the defaults; the lists are read from the base where they stand.
    Record plain = Record::object();
    plain["inspection_date"] = stored.value("inspection_date", Json());
    Json& plain_report = plain["inspection_report"] = Json::object();
    for (auto it = stored_report.begin(); it != stored_report.end(); ++it)
        if (it.key() != "defects" && it.key() != "measurement_images") plain_report[it.key()] = *it;
    inspection_ = std::move(stored);
    inspection_["image_path"] = picture;
    inspection_["image_style"] = picture_style;
    // The seasons of the inspection and its lines, each once.
    std::vector<std::string> seasons;
    auto add = [&](const std::string& value) {
        std::string text = value;
        std::replace(text.begin(), text.end(), '\n', ',');
        std::size_t from = 0;
        while (from <= text.size()) {
            const std::size_t comma = std::min(text.find(',', from), text.size());
            const std::string season = trim(text.substr(from, comma - from));
            if (!season.empty() && std::find(seasons.begin(), seasons.end(), season) == seasons.end()) seasons.push_back(season);
            from = comma + 1;
        }
    };
    add(text_of(inspection_, "season"));
    for (const auto& line : inspection_.value("production_orders", Json::array()))
        if (line.is_object()) add(text_of(line, "season"));
    season_.clear();
    for (const auto& season : seasons) season_ += (season_.empty() ? "" : " / ") + season;
    if (!season_.empty()) inspection_["season"] = season_;
    const Record report = ::moravel::quality::default_inspection_report(
        plain, {format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d"),
                json_text(app_.current_user().value("display_name", Json(""))),
                json_text(app_.current_user().value("email", Json("")))});
    base_["inspection_report"] = std::move(stored_report);
    fill_form(report, &base_report_of(base_));
}

void InspectionReportWindow::fill_form(const Record& report, const Json* lists) {
    if (!lists) lists = &report;
    filling_ = true;
    auto set_info = [&](int at, const std::string& value) { info_pairs_[std::size_t(at)].second->setText(qs(value)); };
    std::string style = text_of(inspection_, "style_summary");
    if (style.empty()) style = text_of(inspection_, "style_group");
    set_info(0, text_of(inspection_, "report_number"));
    set_info(1, text_of(inspection_, "inspection_type"));
    set_info(2, text_of(inspection_, "status"));
    set_info(3, text_of(inspection_, "factory_name"));
    set_info(4, text_of(inspection_, "buyer"));
    set_info(5, style);
    set_info(6, season_.empty() ? text_of(inspection_, "season") : season_);
    set_info(7, text_of(inspection_, "inspection_level") + " / AQL " + text_of(inspection_, "aql_value") + " / Sample " +
                    text_of(inspection_, "sample_size") + " / Ac " + text_of(inspection_, "accept") + " / Re " +
                    text_of(inspection_, "reject"));
    for (const char* key : {"audit_date", "inspector", "measurement_qty", "measurement_oot", "measurement_allowed"})
        set_line_text(fields_[key], qs(text_of(report, key)));
    set_box_text(results_["measurement_result"], text_of(report, "measurement_result"));
    set_box_text(results_["packing_result"], text_of(report, "packing_result"));
    overall_chosen_ = ::moravel::quality::overall_result_was_chosen(report, inspection_.value("accept", Json()));
    set_box_text(results_["overall_result"], text_of(report, "overall_result"));
    // The same text (a save's answer) keeps its cursor and undo steps, and is not laid out again.
    if (const QString action = qs(json_text(report.value("corrective_action", Json("")))); action_->toPlainText() != action)
        action_->setPlainText(action);
    // The same marks (a save's answer) leave the two tables and their selections as they are.
    if (Record checks = ::moravel::quality::_normalized_checks(report.value("check_items", Json())); checks != checks_) {
        checks_ = std::move(checks);
        for (auto* model : check_models_) model->refresh();
    }
    std::vector<std::string> images;
    if (auto listed = lists->find("measurement_images"); listed != lists->end() && listed->is_array())
        for (const auto& value : *listed)
            if (value.is_string()) images.push_back(value.get<std::string>());
    measurement_->set_images(images);
    std::vector<Json> defects;
    defect_origins_.clear();
    const Json& stored_defects = base_list_of(base_, "defects");
    static const Json no_defects = Json::array();
    const auto listed = lists->find("defects");
    const Json& shown_defects = listed != lists->end() && listed->is_array() ? *listed : no_defects;
    // The stored list itself (a save's answer): each row is the entry at its own place.
    const bool same_list = &stored_defects == &shown_defects || stored_defects == shown_defects;
    // The rows shown already (a save's answer) are neither copied nor compared again.
    const std::vector<Json>& current = defect_model_->defects();
    const bool shown_already =
        shown_defects.size() == current.size() && std::equal(current.begin(), current.end(), shown_defects.begin());
    for (std::size_t place = 0; place < shown_defects.size(); ++place) {
        const Json& entry = shown_defects[place];
        if (!entry.is_object()) continue;
        if (!shown_already) defects.push_back(entry);
        std::optional<std::size_t> origin;
        if (same_list) origin = place;
        else if (stored_defects.is_array())
            for (std::size_t at = 0; at < stored_defects.size(); ++at)
                if (stored_defects[at] == entry) {
                    bool used = std::find(defect_origins_.begin(), defect_origins_.end(), std::optional<std::size_t>(at)) !=
                                defect_origins_.end();
                    if (!used) {
                        origin = at;
                        break;
                    }
                }
        defect_origins_.push_back(origin);
    }
    if (!shown_already) defect_model_->set_defects(std::move(defects));

    const std::string picture = text_of(inspection_, "image_path");
    if (!picture.empty() && picture != shown_picture_) {
        shown_picture_ = picture;
        request_contained_photo(app_.runner(), this, picture, 220, 220, QStringLiteral("#ffffff"),
                                [this](std::optional<QPixmap> pixmap) {
                                    if (pixmap) style_photo_->setPixmap(*pixmap);
                                });
    }

    label_orders();
    filling_ = false;
    redraw_defects();
}

void InspectionReportWindow::label_orders() {
    // Rebuilt only when the lines or the language changed: a save's answer usually brings the same lines.
    const Json lines = inspection_.value("production_orders", Json::array());
    const QString language = qs(app_.texts().current_language());
    if (order_table_->model() && lines == shown_orders_ && language == shown_orders_language_) return;
    shown_orders_ = lines;
    shown_orders_language_ = language;
    auto* orders = new QStandardItemModel(order_table_);
    const std::pair<const char*, const char*> columns[] = {
        {"po_number", "PO Number"},     {"production_order", "Production Order"}, {"style", "Style"},
        {"order_qty", "Order Qty"},     {"inspection_qty", "Inspection Qty"},     {"sewing_qty", "Sewing Qty"},
        {"sewing_percent", "Sewing %"}, {"packing_qty", "Packing Qty"},           {"packing_percent", "Packing %"}};
    QStringList headings;
    for (const auto& [key, fallback] : columns) headings << text(std::string("qa_report_column_") + key, fallback);
    orders->setHorizontalHeaderLabels(headings);
    for (const auto& line : lines) {
        if (!line.is_object()) continue;
        QList<QStandardItem*> row;
        for (const auto& column : columns) {
            auto* item = new QStandardItem(qs(text_of(line, column.first)));
            item->setTextAlignment(Qt::AlignCenter);
            row << item;
        }
        orders->appendRow(row);
    }
    QAbstractItemModel* old = order_table_->model();
    order_table_->setModel(orders);
    if (old && old != orders) old->deleteLater();
    const int widths[] = {110, 190, 115, 100, 110, 105, 90, 105, 90};
    for (int column = 0; column < 9; ++column) order_table_->setColumnWidth(column, std::max(70, widths[column]));
    order_table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
}

void InspectionReportWindow::redraw_defects() {
    const auto [result, totals] = ::moravel::quality::calculate_defect_result(Json(defect_model_->defects()), inspection_.value("accept", Json()));
    defect_totals_ = {totals.critical, totals.major, totals.minor};
    show_defect_totals(result);
    fields_["workmanship_result"]->setText(qs(result));
    update_overall();
}

void InspectionReportWindow::update_overall() {
    if (filling_ || overall_chosen_) return;
    const std::string defect = fields_["workmanship_result"]->text().toStdString();
    const std::string derived = ::moravel::quality::collected_overall_result(
        "", defect, results_["measurement_result"]->currentText().toStdString(),
        results_["packing_result"]->currentText().toStdString(), defect);
    set_box_text(results_["overall_result"], derived);
}

Record InspectionReportWindow::collect(bool lists) {
    update_overall();
    Record report = Record::object();
    report["audit_date"] = trim(fields_["audit_date"]->text().toStdString());
    report["inspector"] = trim(fields_["inspector"]->text().toStdString());
    if (lists) {
        report["check_items"] = checks_;
        Json images = Json::array();
        for (const auto& image : measurement_->images()) images.push_back(image);
        report["measurement_images"] = images;
    }
    for (const char* key : {"measurement_qty", "measurement_oot", "measurement_allowed"})
        report[key] = trim(fields_[key]->text().toStdString());
    report["measurement_result"] = trim(results_["measurement_result"]->currentText().toStdString());
    if (lists) report["defects"] = Json(defect_model_->defects());
    report["workmanship_result"] = trim(fields_["workmanship_result"]->text().toStdString());
    report["packing_result"] = trim(results_["packing_result"]->currentText().toStdString());
    report["overall_result"] = trim(results_["overall_result"]->currentText().toStdString());
    report["corrective_action"] = trim(action_->toPlainText().toStdString());
    report["updated_at"] = now_local_iso();
    return report;
}

std::string InspectionReportWindow::check_status(const std::string& label) const { return checks_.value(label, std::string()); }

void InspectionReportWindow::toggle_check(const std::string& label, const std::string& status) {
    if (!editable_ || !checks_.contains(label)) return;
    checks_[label] = checks_.value(label, std::string()) == status ? std::string() : status;
    for (auto* model : check_models_) model->refresh();
}

void InspectionReportWindow::add_measurement_images(const std::vector<std::string>& paths) {
    if (editable_) measurement_->add_images(paths);
}

DefectEditor* InspectionReportWindow::open_defect_editor(bool edit_selected) {
    if (!editable_) return nullptr;
    std::optional<std::size_t> row;
    if (edit_selected && defect_table_->selectionModel()->hasSelection())
        row = std::size_t(defect_table_->selectionModel()->selectedRows().value(0).row());
    const Json entry = row && *row < defects().size() ? defects()[*row] : Json::object();
    auto* editor = new DefectEditor(app_, module_, entry, library_, this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    connect(editor, &QDialog::accepted, this, [this, editor, row] {
        if (!editor->saved()) return;
        defect_model_->put(row, *editor->saved());
        if (!row) defect_origins_.push_back(std::nullopt);
        redraw_defects();
    });
    editor->open();
    return editor;
}

void InspectionReportWindow::delete_selected_defect() {
    if (!editable_ || !defect_table_->selectionModel()->hasSelection()) return;
    const int row = defect_table_->selectionModel()->selectedRows().value(0).row();
    if (row < 0 || std::size_t(row) >= defects().size()) return;
    defect_model_->remove(std::size_t(row));
    if (std::size_t(row) < defect_origins_.size()) defect_origins_.erase(defect_origins_.begin() + row);
    redraw_defects();
}

// ---- access ---------------------------------------------------------------------------

void InspectionReportWindow::apply_access() {
    const std::string status = text_of(inspection_, "status");
    started_ = status == "In Progress" || status == "Completed";
    editable_ = status == "In Progress";
    info_pairs_[2].second->setText(qs(status));
    set_form_editable(editable_ && loaded_);
    const bool waiting = !loaded_ || running_ > 0;
    start_->setEnabled(!waiting && !started_);
    save_->setEnabled(!waiting && editable_);
    complete_->setEnabled(!waiting && editable_);
    export_->setEnabled(loaded_);
}

void InspectionReportWindow::set_form_editable(bool editable) {
    for (QWidget* widget : form_widgets_) widget->setEnabled(editable);
    // The workmanship field shows a result the defects give; enabling never makes it typed.
    fields_["workmanship_result"]->setReadOnly(true);
}

// ---- start, save, complete --------------------------------------------------------------

void InspectionReportWindow::error_box(const QString& message) { module_.message(this, app_.t("warning_title"), message); }

void InspectionReportWindow::hand_to_store(const Record& stored) {
    module_.store().upsert({without_report(stored)});  // the list holds no reports
}

void InspectionReportWindow::start_inspection() {
    if (started_ || running_ > 0 || !loaded_) return;
    ++running_;
    apply_access();
    show_status("qa_report_starting", "Starting inspection...");
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), id = inspection_id_] {
            Outcome outcome;
            try {
                outcome.stored = data::quality::start_qa_inspection_in_source(*ctx, id);
            } catch (const net::ApiStatusError& error) {
                outcome.error = error.status() == 404 ? std::string("The inspection no longer exists.")
                                                      : (error.detail().empty() ? std::string(error.what()) : error.detail());
            } catch (const std::exception& error) {
                outcome.error = error.what();
            }
            return outcome;
        },
        [this](Outcome outcome) {
            --running_;
            show_status();
            if (!outcome.error.empty()) {
                apply_access();
                return error_box(qs(outcome.error));
            }
            hand_to_store(outcome.stored);
            show_record(outcome.stored);
            apply_access();
            show_status("qa_report_started", "Inspection started. Booking information is now locked.");
        },
        BackgroundRunner::AtClose::Finish);
}

RecordEdits InspectionReportWindow::report_edits() const {
    // One collected report for every tab's cells.
    // The fields alone: the tabs read the marks, photos and defects from their own widgets.
    collected_ = const_cast<InspectionReportWindow*>(this)->collect(false);
    RecordEdits edits = tab_set_.edits();
    collected_.reset();
    return edits;
}

void InspectionReportWindow::save_report(bool complete) {
    if (running_ > 0 || !loaded_) return;
    if (!editable_)
        return error_box(text("qa_report_start_first", "Start inspection before entering or saving the report."));
    DetailChangeSet change;
    change.edits = report_edits();
    // Photos go to the shared files first; each one that did not upload stops the save, naming it.
    auto uploaded = std::make_shared<std::pair<std::mutex, std::map<std::string, std::string>>>();
    const std::string refusal =
        text("qa_report_upload_failed", "The photo {photo} could not be uploaded: {error} Nothing was saved.",
             {{"photo", "{photo}"}, {"error", "{error}"}})
            .toStdString();
    const std::string id = inspection_id_;
    DetailStore store = [uploaded, refusal, id, complete](const data::DataContext& ctx, const RecordEdits& given) {
        RecordEdits edits = given;
        auto upload = [&](Json& value) {
            if (!value.is_string()) return;
            const std::string path = trim(value.get<std::string>());
            if (!is_local_reference(path)) return;
            {
                std::lock_guard<std::mutex> lock(uploaded->first);
                if (auto found = uploaded->second.find(path); found != uploaded->second.end()) {
                    value = found->second;
                    return;
                }
            }
            std::string error;
            data::UploadIssueNotes notes([&error](const std::string& text) { error = text; });
            const std::string url = data::upload_shared_file_reference({ctx, &notes}, Json(path), UPLOAD_BUCKET);
            if (url == path || !is_remote_image_reference(url)) {
                std::string message = refusal;
                auto put = [&message](const std::string& name, const std::string& with) {
                    const std::string mark = "{" + name + "}";
                    if (auto at = message.find(mark); at != std::string::npos) message.replace(at, mark.size(), with);
                };
                put("photo", path);
                put("error", error.empty() ? std::string("the file is not there or may not leave this computer.") : error);
                throw AppError(message);
            }
            std::lock_guard<std::mutex> lock(uploaded->first);
            uploaded->second[path] = url;
            value = url;
        };
        for (auto& entry : edits.entries) {
            if (entry.kind != EntryEdit::Kind::Append) continue;
            if (entry.value.is_string()) upload(entry.value);
            else if (entry.value.is_object() && entry.value.contains("image_path")) upload(entry.value["image_path"]);
        }
        for (auto& cell : edits.cells)
            if (cell.path.size() == 4 && cell.path[3] == "image_path") upload(cell.value);
        return data::quality::save_qa_inspection_report_edits_in_source(ctx, id, edits, complete);
    };
    ++running_;
    apply_access();
    show_status("qa_saving", "Saving...");
    run_detail_save(
        app_, this, std::move(change), std::move(store), nullptr,
        [this, complete, uploaded](DetailSaveOutcome& outcome) {
            // Photos that reached the shared files are kept as their URLs, so a retry sends only the rest.
            {
                std::lock_guard<std::mutex> lock(uploaded->first);
                for (const auto& [path, url] : uploaded->second) {
                    measurement_->replace_reference(path, url);
                    std::vector<Json> defects = defect_model_->defects();
                    for (std::size_t at = 0; at < defects.size(); ++at)
                        if (trim(json_text(defects[at].value("image_path", Json("")))) == path) {
                            defects[at]["image_path"] = url;
                            defect_model_->put(at, defects[at]);
                        }
                }
            }
            landed_save(outcome, complete);
        },
        this);
}

void InspectionReportWindow::landed_save(DetailSaveOutcome& outcome, bool complete) {
    --running_;
    show_status();
    if (!outcome.stored) {
        apply_access();
        if (!outcome.conflicts.empty()) {
            show_detail_save_conflicts(this, tab_set_, outcome, outcome.current);
            return;
        }
        return error_box(qs(outcome.detail.empty() ? outcome.error : outcome.detail));
    }
    (void)complete;
    hand_to_store(outcome.saved);
    show_record(std::move(outcome.saved));
    apply_access();
    show_status("qa_report_saved", "Inspection report saved.");
}

void InspectionReportWindow::reload_after_conflict(const Record& stored, const std::vector<EditConflict>& conflicts) {
    // The stored report becomes the base; the fields that conflicted show what is stored, the rest keeps the user's input.
    Record mine = collect();
    const Json stored_report = stored.value("inspection_report", Json::object());
    for (const auto& conflict : conflicts) {
        if (!conflict.path.is_array() || conflict.path.size() != 2 || !conflict.path[1].is_string()) continue;
        const std::string key = conflict.path[1].get<std::string>();
        mine[key] = stored_report.is_object() ? stored_report.value(key, Json()) : Json();
    }
    const Json picture = inspection_.value("image_path", Json(""));
    const Json picture_style = inspection_.value("image_style", Json(""));
    inspection_ = without_report(stored);
    inspection_["image_path"] = picture;
    inspection_["image_style"] = picture_style;
    base_["inspection_report"] = stored_report.is_object() ? stored_report : Record::object();
    const bool chosen = overall_chosen_;
    fill_form(mine);
    overall_chosen_ = chosen;
    apply_access();
}

// ---- preview and export -------------------------------------------------------------------

void InspectionReportWindow::refresh_preview() {
    if (!preview_dir_) return;  // closing: no new preview
    const Record report = collect();
    const int generation = ++preview_generation_;
    ++preview_jobs_;
    show_preview_status("qa_report_rendering", "Rendering PDF preview...");
    while (QLayoutItem* item = preview_layout_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    preview_layout_->addStretch(1);
    preview_pages_ = 0;
    struct Rendered {
        std::vector<QImage> pages;
        std::string error;
    };
    // The job holds the folder: it goes when the window and its last job are gone.
    app_.runner().run(
        this,
        [folder = preview_dir_, inspection = inspection_, report, generation] {
            Rendered rendered;
            try {
                if (!folder->isValid()) throw AppError("The preview folder could not be made.");
                const std::filesystem::path pdf =
                    folder->filePath(QStringLiteral("preview-%1.pdf").arg(generation)).toStdString();
                export_inspection_report_pdf(inspection, report, pdf);
                rendered.pages = render_report_pdf_pages(pdf, 1.35);
            } catch (const std::exception& error) {
                rendered.error = error.what();
            }
            return rendered;
        },
        [this, generation](Rendered rendered) {
            --preview_jobs_;
            if (generation != preview_generation_) return;
            while (QLayoutItem* item = preview_layout_->takeAt(0)) {
                if (item->widget()) item->widget()->deleteLater();
                delete item;
            }
            if (!rendered.error.empty()) {
                show_preview_status("qa_report_preview_error", "Preview error: {error}", {{"error", rendered.error}});
                preview_layout_->addStretch(1);
                return;
            }
            int number = 0;
            for (const QImage& page : rendered.pages) {
                ++number;
                auto* caption = new QLabel(text("qa_report_page", "Page {n} / Trang {n}", {{"n", number}}), preview_inner_);
                caption->setObjectName(QStringLiteral("qa_report_page_caption"));
                caption->setProperty("page", number);
                caption->setStyleSheet(QStringLiteral("color: white;"));
                auto* shown = new QLabel(preview_inner_);
                shown->setPixmap(QPixmap::fromImage(page));
                shown->setFixedSize(page.size() + QSize(2, 2));
                shown->setStyleSheet(QStringLiteral("border: 1px solid black; background: white;"));
                preview_layout_->addWidget(caption, 0, Qt::AlignHCenter);
                preview_layout_->addWidget(shown, 0, Qt::AlignHCenter);
            }
            preview_layout_->addStretch(1);
            preview_pages_ = number;
            show_preview_status("qa_report_preview_pages", "PDF preview: {n} page(s)", {{"n", number}});
        });
}

void InspectionReportWindow::export_pdf() {
    if (!loaded_ || running_ > 0) return;
    const Record report = collect();
    std::string name;
    for (char c : text_of(inspection_, "report_number"))
        if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '-' || c == '_' || c == '.') name += c;
    const QString proposed = qs((name.empty() ? std::string("inspection") : name) + ".pdf");
    const QString target = choose_export_path
                               ? choose_export_path(proposed)
                               : QFileDialog::getSaveFileName(this, text("qa_report_export_title", "Export inspection report"),
                                                              proposed, QStringLiteral("PDF (*.pdf)"));
    if (target.isEmpty()) return;
    ++running_;
    apply_access();
    struct Written {
        std::vector<std::string> unreadable;
        std::string error;
    };
    app_.runner().run(
        this,
        [inspection = inspection_, report, path = target.toStdString()] {
            Written written;
            try {
                written.unreadable = export_inspection_report_pdf(inspection, report, path).unreadable_images;
            } catch (const std::exception& error) {
                written.error = error.what();
            }
            return written;
        },
        [this, target](Written written) {
            --running_;
            apply_access();
            if (!written.error.empty()) return error_box(qs(written.error));
            show_status("qa_report_exported", "Exported: {path}", {{"path", target.toStdString()}});
            if (!written.unreadable.empty()) {
                std::string names;
                for (const auto& photo : written.unreadable) names += (names.empty() ? "" : ", ") + photo;
                error_box(text("qa_report_unreadable_photos", "These photos could not be read and were left empty: {photos}",
                               {{"photos", names}}));
            }
        },
        BackgroundRunner::AtClose::Finish);
}

void InspectionReportWindow::closeEvent(QCloseEvent* event) {
    Json& state = app_.ui_state();
    if (state.is_object()) {
        const std::string window_state = window_state_text(this);
        state["qa_inspection_detail_state"] = window_state == "zoomed" ? "zoomed" : "normal";
        if (!isMaximized()) state["qa_inspection_detail_geometry"] = window_geometry_text(this);
        state["qa_inspection_detail_tab"] = tabs_->tabText(tabs_->currentIndex()).toStdString();
        state["qa_inspection_measurement_zoom"] = std::round(measurement_->zoom() * 100) / 100;
        if (MainWindow* main = app_.main_window()) main->persist_ui_state();
    }
    preview_dir_.reset();  // the folder goes once the last preview job has let go of it too
    QWidget::closeEvent(event);
}

}  // namespace moravel::gui
