/*
 * Shows the factories in a list window with a detail panel, and adds, edits and deletes them
 * through a dialog and a shared data source. The module's open command creates the window and
 * starts a read, whose rows reach the page through take_factories. Saves and deletes end there
 * too, since both replies carry a factory list. Reads and writes go to the background runner with
 * a snapshot of the data context, and their results, errors included, come back as plain structs
 * for the second callback to show. The labels, table columns, panel and form are driven by small
 * tables keyed by record field name, so one key links a field's caption, widget and stored value.
 */
#include "gui/production/factory_window.h"

#include "core/ids.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/production/order_store.h"
#include "domain/production/overlays.h"
#include "domain/production/record.h"
#include "gui/production/production_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/theme.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/window_fit.h"
#include "net/operations_common.h"
#include "net/server_api.h"

#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace moravel::gui {

namespace dprod = domain::production;

namespace {

// Each field's label text key.
const std::vector<std::pair<std::string_view, std::string_view>>& factory_field_labels() {
    // The order here is also the order of the filter and sort choices, which are built from this
    // list. The views point at string literals, so they stay valid for the whole run.
    static const std::vector<std::pair<std::string_view, std::string_view>> labels = {
        {"factory_code", "production_factory_code_label"},   {"factory_name", "production_factory_name_label"},
        {"short_name", "production_factory_short_name_label"}, {"contact_person", "production_factory_contact_label"},
        {"phone", "production_factory_phone_label"},         {"email", "production_factory_email_label"},
        {"capacity_month", "production_factory_capacity_label"}, {"country", "production_factory_country_label"},
        {"city", "production_factory_city_label"},           {"address_line", "production_factory_address_label"},
        {"status", "status"},                                {"created_at", "create_time_column"},
        {"updated_at", "revised_time_column"},               {"note", "production_factory_note_label"},
    };
    return labels;
}

// An unlisted field comes back as its own text key. That view then refers to the caller's
// characters, so it must not outlive them.
std::string_view factory_label_key(std::string_view field) {
    for (const auto& [key, text_key] : factory_field_labels())
        if (key == field) return text_key;
    return field;
}

// Shared by the filter bar and the sort value, so both treat the same two fields as dates.
const FieldSet& factory_date_fields() {
    static const FieldSet fields = {"created_at", "updated_at"};
    return fields;
}

// One table column: the record field it shows, which also picks its heading, and its width.
struct FactoryColumn {
    const char* key;
    int width;
};
// Both the headings and the cell texts are made by walking this array, so reordering it moves them
// together.
constexpr FactoryColumn FACTORY_COLUMNS[] = {
    {"factory_code", 120}, {"factory_name", 240}, {"contact_person", 150}, {"phone", 140},
    {"email", 220},        {"country", 120},      {"status", 100},         {"updated_at", 140},
};

// The panel: key, grid row, column, columns spanned.
struct PanelField {
    const char* key;
    int row;
    int column;
    int span;
};
// Every grid row fills four columns: in row 0 the code takes 1, the name 2 and the status 1. A new
// field must keep clear of the cells its neighbours span.
constexpr PanelField PANEL_FIELDS[] = {
    {"factory_code", 0, 0, 1}, {"factory_name", 0, 1, 2},   {"status", 0, 3, 1},
    {"short_name", 1, 0, 1},   {"contact_person", 1, 1, 1}, {"phone", 1, 2, 1},
    {"email", 1, 3, 1},        {"country", 2, 0, 1},        {"city", 2, 1, 1},
    {"capacity_month", 2, 2, 1}, {"address_line", 2, 3, 1}, {"note", 3, 0, 4},
};

// The dialog's form, row by row (an empty key leaves the place empty).
constexpr const char* FORM_FIELDS[][2] = {
    {"factory_code", "factory_name"}, {"short_name", "status"}, {"contact_person", "phone"},
    {"email", "capacity_month"},      {"country", "city"},      {"address_line", ""},
};

std::string factory_text(const Record& row, std::string_view key) { return record_trimmed(row, key); }

// An empty or blank field reads "-" in the table and the panel, which tells it apart from a panel
// with no factory selected, where the values are blank.
std::string display_text(const Record& row, std::string_view key) {
    std::string text = factory_text(row, key);
    return text.empty() ? std::string("-") : text;
}

// "YYYY-MM-DD HH:MM:SS" of a readable date (time or not), "" otherwise.
std::string factory_date_sort_text(const std::string& text) {
    // The length test comes first so that a short text never reaches the parser. "2024-03-05"
    // gives "2024-03-05 00:00:00"; a text of 19 characters or more keeps its characters 10 to 18
    // as they stand, and a length in between, such as "2024-03-05 14:30", counts as midnight.
    if (text.size() < 10 || !dprod::production_parse_date(text.substr(0, 10))) return "";
    return text.substr(0, 10) + (text.size() >= 19 ? text.substr(10, 9) : std::string(" 00:00:00"));
}

// Prefers the detail the server sent with a failed status; other exceptions, and a status error
// without detail, fall back to what().
std::string server_detail(const std::exception& error) {
    if (const auto* status = dynamic_cast<const net::ApiStatusError*>(&error))
        if (!status->detail().empty()) return status->detail();
    return error.what();
}

}  // namespace

// The entry for all fields must stay first, because the sort options are made by dropping the
// first element.
const ListOptions& PRODUCTION_FACTORY_FILTER_FIELD_OPTIONS() {
    static const ListOptions options = [] {
        ListOptions out = {{ALL_FIELDS_KEY, "samples_filter_all_option"}};
        for (const auto& [key, text_key] : factory_field_labels()) out.push_back({key, text_key});
        return out;
    }();
    return options;
}

// A copy of the filter options without their first entry, as sorting by "all fields" has no
// meaning: 15 filter choices leave 14 sort keys.
const ListOptions& PRODUCTION_FACTORY_SORT_KEY_OPTIONS() {
    static const ListOptions options(PRODUCTION_FACTORY_FILTER_FIELD_OPTIONS().begin() + 1,
                                     PRODUCTION_FACTORY_FILTER_FIELD_OPTIONS().end());
    return options;
}

// Names the eight table columns first, then the six fields the table has no column for, such as
// the note and the city.
const std::vector<std::string>& PRODUCTION_FACTORY_SEARCH_FIELDS() {
    static const std::vector<std::string> fields = {
        "factory_code", "factory_name", "contact_person", "phone", "email", "country",      "status",
        "updated_at",   "short_name",   "capacity_month", "city",  "address_line", "created_at", "note"};
    return fields;
}

// Gives a pair of texts: the value itself, then the folded factory code to settle ties. Dates use
// their normalised text, where an unreadable one is empty. Other fields use the displayed text, so
// an empty phone sorts as "-" and not as an empty string.
SortKey production_factory_sort_value(const Record& row, std::string_view key) {
    const std::string text = factory_text(row, key);
    std::string value = factory_date_fields().count(key) ? factory_date_sort_text(text) : fold_case(display_text(row, key));
    return std::vector<std::string>{std::move(value), fold_case(factory_text(row, "factory_code"))};
}

// ---- the list window ---------------------------------------------------------------------

ProductionFactoryListWindow::ProductionFactoryListWindow(MoravelApp& app, QWidget* anchor)
    : QWidget(anchor, Qt::Window), app_(app) {
    // Closing deletes the window, so whoever keeps a pointer to it needs a guarded one. The
    // dialogs are its children and are destroyed with it.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("production_factory_list_window"));
    build();
    fit_window(this, QSize(1120, 700));
}

// Null for an unknown name and also once the button itself is gone, so callers test the result.
QPushButton* ProductionFactoryListWindow::button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second.data();
}

// A set show_message callback takes the place of the message box, which would otherwise block here
// until it is dismissed.
void ProductionFactoryListWindow::message(const QString& title, const QString& text, bool warning) {
    if (show_message) return show_message(title, text, warning);
    if (warning)
        QMessageBox::warning(this, title, text);
    else
        QMessageBox::information(this, title, text);
}

void ProductionFactoryListWindow::build() {
    setMinimumSize(980, 620);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(8);

    ListPageOptions options;
    options.table_key = "production_factories";
    options.title_key = "production_factory_list_title";
    options.ticks = true;
    options.tick_text_key = "account_select";
    // The tick column goes in front of the data columns and has no text in the cells callback
    // below, which returns the eight field texts.
    options.columns.push_back({TICK_COLUMN.toStdString(), "account_select", 62});
    for (const auto& column : FACTORY_COLUMNS)
        options.columns.push_back({column.key, std::string(factory_label_key(column.key)), column.width});
    options.empty_text_key = "production_factory_list_empty";
    options.no_match_text_key = "production_factory_list_no_match";
    options.selection = QAbstractItemView::ExtendedSelection;
    options.untick_hidden = true;
    options.bar.list_key = "production_factory";
    options.bar.filter_fields = PRODUCTION_FACTORY_FILTER_FIELD_OPTIONS();
    options.bar.date_fields = factory_date_fields();
    options.bar.sort_keys = PRODUCTION_FACTORY_SORT_KEY_OPTIONS();
    options.bar.initial_sort = {"factory_name", "asc"};
    options.search_fields = PRODUCTION_FACTORY_SEARCH_FIELDS();
    // The trimmed id is a row's identity. Calls to select_id must pass it trimmed in the same way,
    // as the row activation handler and the dialog's save do.
    options.id_of = [](const Record& row) { return record_trimmed(row, "factory_id"); };
    options.sort_value = [](const Record& row, std::string_view key) { return production_factory_sort_value(row, key); };
    options.cells = [](const Record& row) {
        std::vector<std::string> cells;
        for (const auto& column : FACTORY_COLUMNS) cells.push_back(display_text(row, column.key));
        return cells;
    };
    page_ = new ListPage(app_.widget_host(), this, std::move(options));
    page_->setObjectName(QStringLiteral("production_factory_page"));
    page_->table()->setObjectName(QStringLiteral("production_factory_tree"));
    page_->status_label()->setObjectName(QStringLiteral("production_factory_status_line"));
    outer->addWidget(page_, 1);

    // One action button: the name it is looked up by, its text key and the method it runs.
    struct Command {
        const char* name;
        const char* text_key;
        void (ProductionFactoryListWindow::*run)();
    };
    const Command commands[] = {
        {"add", "production_factory_add_button", &ProductionFactoryListWindow::open_new_production_factory_dialog},
        {"edit", "edit", &ProductionFactoryListWindow::edit_selected_production_factory_row},
        {"delete", "delete_button", &ProductionFactoryListWindow::delete_selected_production_factory_row}};
    for (const auto& command : commands) {
        // The method pointer is copied into the callback because the commands array is local and
        // no longer exists when the button is pressed.
        QPushButton* push = page_->add_action(command.text_key, [this, run = command.run] { (this->*run)(); },
                                              QStringLiteral("production_factory_%1_button").arg(QLatin1String(command.name)));
        buttons_[command.name] = push;
    }
    page_->on_row_activated([this](const Record& row) {
        // The edit command works on the selected row, so the activated row is selected first;
        // otherwise another factory could open.
        page_->select_id(record_trimmed(row, "factory_id"));
        edit_selected_production_factory_row();
    });
    connect(page_, &ListPage::selection_changed, this, [this] { show_panel(); });
    connect(page_, &ListPage::shown_changed, this, [this] {
        show_panel();
        show_counts();
    });
    // Ticking leaves the selection alone, so the counts are refreshed and the panel is not.
    connect(page_, &ListPage::ticks_changed, this, [this] { show_counts(); });

    panel_box_ = new QGroupBox(this);
    panel_box_->setObjectName(QStringLiteral("production_factory_panel"));
    auto* grid = new QGridLayout(panel_box_);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    for (int c = 0; c < 4; ++c) grid->setColumnStretch(c, 1);
    for (const auto& field : PANEL_FIELDS) {
        auto* caption = new QLabel(panel_box_);
        auto* value = new QLabel(panel_box_);
        value->setFrameShape(QFrame::Panel);
        value->setFrameShadow(QFrame::Sunken);
        value->setMargin(4);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Ignoring the label's width hint keeps a long address or note from forcing the window
        // wider.
        value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        value->setObjectName(QStringLiteral("production_factory_panel_%1").arg(QLatin1String(field.key)));
        // Each panel row takes two grid rows, the caption above its value: the email, in panel row
        // 1, has its caption in grid row 2 and its value in grid row 3.
        grid->addWidget(caption, field.row * 2, field.column, 1, field.span);
        grid->addWidget(value, field.row * 2 + 1, field.column, 1, field.span);
        captions_[field.key] = caption;
        panel_[field.key] = value;
    }
    outer->addWidget(panel_box_);
    // The captions were created without text, so this call must follow the creation of the panel's
    // labels.
    translate();
}

// Sets texts on existing widgets and creates nothing, so it can be run again at any time. It ends
// by rewriting the status line with the counts, which replaces a message standing there.
void ProductionFactoryListWindow::translate() {
    setWindowTitle(app_.t("production_factory_list_title"));
    if (page_) page_->translate();
    if (panel_box_) panel_box_->setTitle(app_.t("production_factory_basic_information"));
    for (const auto& [key, caption] : captions_)
        if (caption) caption->setText(app_.t(factory_label_key(key)));
    show_counts();
    // Open dialogs are found as children of this window, which is why they are created with it as
    // their parent.
    for (auto* dialog : findChildren<ProductionFactoryDialog*>()) dialog->translate();
}

QString ProductionFactoryListWindow::panel_text(const std::string& key) const {
    auto it = panel_.find(key);
    return it == panel_.end() || !it->second ? QString() : it->second->text();
}

// With no selected row every value is cleared; with one, empty fields show "-".
void ProductionFactoryListWindow::show_panel() {
    const Record* row = page_ ? page_->selected_row() : nullptr;
    for (const auto& [key, label] : panel_)
        if (label) label->setText(row ? qs(display_text(*row, key)) : QString());
}

// Writes to the same line as the results of a save or delete, so those messages have to be set
// after this has run.
void ProductionFactoryListWindow::show_counts() {
    if (!page_) return;
    page_->set_status(app_.t("production_factory_status_line", {{"shown", int(page_->shown_count())},
                                                               {"total", int(page_->row_count())},
                                                               {"checked", int(page_->ticked_ids().size())}}));
}

// Reads the factories in the background and returns at once. select_after is the id to select when
// the rows arrive; left empty, the current selection is kept.
void ProductionFactoryListWindow::refresh_production_factory_list_window(std::string select_after) {
    loading_ = true;
    QPointer<ProductionFactoryListWindow> self(this);
    struct Read {
        Json factories = Json::array();
        std::string error;
    };
    // The snapshot is taken here, before the work starts, and the work uses that and no widget. A
    // failure is caught inside the work and travels back as text in Read.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot()] {
            Read read;
            try {
                for (auto& row : data::production::load_production_factories_from_source(*ctx))
                    read.factories.push_back(std::move(row));
            } catch (const std::exception& error) {
                read.error = error.what();
            }
            return read;
        },
        [this, select_after = std::move(select_after)](Read read) {
            loading_ = false;
            ++loads_done_;
            if (!read.error.empty()) {
                // The rows shown stay; the line says why they were not read again.
                page_->show_message(app_.t("production_factory_load_failed", {{"error", read.error}}));
                return;
            }
            take_factories(read.factories, select_after);
        });
}

// Replaces the list's rows with the given factories after normalising them, then refreshes the
// panel and the counts. Reads, saves and deletes all bring their rows in this way.
void ProductionFactoryListWindow::take_factories(const Json& factories, const std::string& select_after) {
    if (!page_) return;
    // The selected id is noted before set_rows replaces the rows, so that the same factory can be
    // selected again afterwards.
    const std::string selected = select_after.empty() ? page_->selected_id() : select_after;
    std::vector<Record> rows;
    for (const auto& row : dprod::normalize_production_factory_rows(factories)) rows.push_back(row);
    page_->set_rows(std::move(rows));
    if (!selected.empty()) page_->select_id(selected);
    show_panel();
    show_counts();
}

void ProductionFactoryListWindow::open_new_production_factory_dialog() {
    // An empty record has no factory_id, which makes the dialog start from the default payload as
    // a new factory.
    open_production_factory_detail_window(Record::object());
}

void ProductionFactoryListWindow::edit_selected_production_factory_row() {
    const Record* row = page_ ? page_->selected_row() : nullptr;
    // With nothing selected, the user is told to pick a factory and no dialog opens.
    if (!row) return message(app_.t("warning_title"), app_.t("production_factory_select_one"), true);
    open_production_factory_detail_window(*row);
}

// Each call creates another non-modal dialog, even for a factory that already has one open. The
// dialog deletes itself on closing, so the returned pointer must not be kept as a plain one;
// last_dialog_ refers to the newest.
ProductionFactoryDialog* ProductionFactoryListWindow::open_production_factory_detail_window(const Record& row) {
    auto* dialog = new ProductionFactoryDialog(app_, QPointer<ProductionFactoryListWindow>(this), row, this);
    last_dialog_ = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

void ProductionFactoryListWindow::delete_selected_production_factory_row() {
    // One delete runs at a time: deleting_ stays set from the confirmation until the reply is
    // handled.
    if (!page_ || deleting_) return;
    // Ticked rows take precedence over the selected one: with three ticked and a fourth selected,
    // the three are deleted. The records are copied because the question box lets events run, and
    // a finished read could replace the page's rows meanwhile.
    std::vector<Record> targets;
    for (const auto& id : page_->ticked_ids())
        if (const Record* row = page_->row(id)) targets.push_back(*row);
    if (targets.empty())
        if (const Record* row = page_->selected_row()) targets.push_back(*row);
    if (targets.empty()) return message(app_.t("warning_title"), app_.t("production_factory_select_one"), true);
    QString question;
    if (targets.size() == 1) {
        // The question about a single factory names it, using the code when the name is empty.
        std::string name = factory_text(targets[0], "factory_name");
        if (name.empty()) name = factory_text(targets[0], "factory_code");
        question = app_.t("production_factory_delete_one", {{"name", name}});
    } else {
        question = app_.t("production_factory_delete_many", {{"count", int(targets.size())}});
    }
    // A set confirm_delete callback answers instead of the box. Any answer in the box other than
    // Yes leaves everything as it was.
    const bool yes = confirm_delete ? confirm_delete(question)
                                    : QMessageBox::question(this, app_.t("warning_title"), question) == QMessageBox::Yes;
    if (!yes) return;
    deleting_ = true;
    if (auto* push = button("delete")) push->setEnabled(false);
    struct Deleted {
        Json factories;
        int count = 0;
        std::string error;
    };
    // Each item pairs the id with the whole record as the list held it, giving the server the
    // state the user was looking at.
    Json items = Json::array();
    for (const auto& target : targets)
        items.push_back({{"factory_id", factory_text(target, "factory_id")}, {"base", target}});
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), items = std::move(items)] {
            Deleted deleted;
            try {
                using namespace net::operation_detail;
                // All the ticked factories as this list read them, or none.
                Record reply = post(ctx->record_server(), "/api/production/factories/delete", body({{"items", items}}));
                deleted.factories = reply.value("factories", Json::array());
                // The count is the length of the reply's "deleted" array, so two entries give 2
                // and a missing array gives 0.
                deleted.count = static_cast<int>(reply.value("deleted", Json::array()).size());
            } catch (const std::exception& error) {
                deleted.error = server_detail(error);
            }
            return deleted;
        },
        [this](Deleted deleted) {
            // The flag and the button are restored before the error check, so the command can be
            // used again after a failure too.
            deleting_ = false;
            if (auto* push = button("delete")) push->setEnabled(true);
            if (!deleted.error.empty()) {
                // The status line takes the text up to the first line break, while the message
                // below shows all of it.
                page_->set_status(app_.t("production_factory_delete_failed", {{"error", deleted.error}})
                                      .section(QLatin1Char('\n'), 0, 0));
                return message(app_.t("warning_title"),
                               app_.t("production_factory_delete_failed", {{"error", deleted.error}}), true);
            }
            // The ticks belong to the rows just deleted. They are cleared before take_factories so
            // that its counts do not include them.
            page_->clear_ticks();
            take_factories(deleted.factories);
            // Comes after take_factories, which writes the counts to this same line and would
            // replace the result.
            page_->set_status(app_.t("production_factory_deleted", {{"count", deleted.count}}));
        },
        BackgroundRunner::AtClose::Finish);
}

// ---- the dialog --------------------------------------------------------------------------

ProductionFactoryDialog::ProductionFactoryDialog(MoravelApp& app, QPointer<ProductionFactoryListWindow> list,
                                                 const Record& row, QWidget* parent)
    : QDialog(parent, Qt::Window), app_(app), list_(std::move(list)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setObjectName(QStringLiteral("production_factory_dialog"));
    // A row without a factory_id is a new factory. It is filled from the defaults and has a null
    // base_; an existing one keeps the row as opened in base_, which save() passes on beside the
    // edited record.
    const bool fresh = !row.is_object() || record_trimmed(row, "factory_id").empty();
    row_ = fresh ? dprod::default_production_factory_payload() : row;
    base_ = fresh ? Json() : Json(row);
    setMinimumSize(820, 520);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);
    heading_ = new QLabel(this);
    set_named_style(heading_, QStringLiteral("Section"));
    outer->addWidget(heading_);

    auto* form = new QGridLayout();
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(4);
    form->setColumnStretch(0, 1);
    form->setColumnStretch(1, 1);
    // Each pair of fields takes three grid rows: captions, inputs and an 8 pixel gap. The third
    // pair therefore starts at grid row 6, and after six pairs the note's caption lands in row 18
    // and its editor in row 19.
    int grid_row = 0;
    for (const auto& pair : FORM_FIELDS) {
        for (int c = 0; c < 2; ++c) {
            const std::string key = pair[c];
            if (key.empty()) continue;
            captions_[key] = new QLabel(this);
            form->addWidget(captions_[key], grid_row, c);
            if (key == "status") {
                status_ = new QComboBox(this);
                status_->setObjectName(QStringLiteral("production_factory_status"));
                for (const auto& option : dprod::PRODUCTION_FACTORY_STATUS_OPTIONS()) status_->addItem(qs(option));
                // findText gives -1 for a status that is not among the options. The first option
                // is then shown, and it is what a save would write.
                const int at = status_->findText(qs(factory_text(row_, "status")));
                status_->setCurrentIndex(at >= 0 ? at : 0);
                form->addWidget(status_, grid_row + 1, c);
            } else {
                auto* entry = new QLineEdit(qs(factory_text(row_, key)), this);
                entry->setObjectName(QStringLiteral("production_factory_%1").arg(qs(key)));
                form->addWidget(entry, grid_row + 1, c);
                // Stored under the record's field name, which save() uses to write the text back.
                entries_[key] = entry;
            }
        }
        form->addItem(new QSpacerItem(0, 8), grid_row + 2, 0);
        grid_row += 3;
    }
    captions_["note"] = new QLabel(this);
    form->addWidget(captions_["note"], grid_row, 0, 1, 2);
    note_ = new QPlainTextEdit(qs(factory_text(row_, "note")), this);
    note_->setObjectName(QStringLiteral("production_factory_note"));
    note_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    note_->setFont(QFont(QStringLiteral("Segoe UI"), 10));
    // Room for seven lines plus 12 pixels: a line spacing of 16 gives 124. The font must be set
    // before this, as the metrics come from it.
    note_->setMinimumHeight(note_->fontMetrics().lineSpacing() * 7 + 12);
    form->addWidget(note_, grid_row + 1, 0, 1, 2);
    // The note's row is the one that stretches, so extra height goes to the editor and not between
    // the fields.
    form->setRowStretch(grid_row + 1, 1);
    outer->addLayout(form, 1);

    auto* buttons = new QHBoxLayout();
    save_ = new QPushButton(this);
    save_->setObjectName(QStringLiteral("production_factory_save_button"));
    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("production_factory_close_button"));
    buttons->addWidget(save_);
    buttons->addStretch(1);
    buttons->addWidget(close_);
    outer->addLayout(buttons);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    connect(close_, &QPushButton::clicked, this, [this] { close(); });
    translate();
    fit_window_beside(this, QSize(920, 600), parent);
}

void ProductionFactoryDialog::translate() {
    const QString title = app_.t(is_new() ? "production_factory_new_title" : "production_factory_edit_title");
    setWindowTitle(title);
    if (heading_) heading_->setText(title);
    for (const auto& [key, caption] : captions_)
        if (caption) caption->setText(app_.t(factory_label_key(key)));
    if (save_) save_->setText(app_.t("save"));
    if (close_) close_->setText(app_.t("close"));
}

// Null for keys without a line edit, among them "status" and "note", which have widgets of their
// own.
QLineEdit* ProductionFactoryDialog::entry(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.data();
}

// Tries the dialog's own callback, then the list window's, and shows a box when neither is set.
// Unlike in the list window, a message that is not a warning appears as a critical one.
void ProductionFactoryDialog::message(const QString& title, const QString& text, bool warning) {
    if (show_message) return show_message(title, text, warning);
    if (list_ && list_->show_message) return list_->show_message(title, text, warning);
    if (warning)
        QMessageBox::warning(this, title, text);
    else
        QMessageBox::critical(this, title, text);
}

// Checks the form, sends the change in the background and closes the dialog on success. On a
// refusal or an error the dialog stays open with the typed values.
void ProductionFactoryDialog::save() {
    if (saving_) return;
    // Starting from the opened record keeps the fields the form does not show. The edits go into
    // this copy, so row_ is unchanged if the save is refused.
    Record factory = row_;
    for (const auto& [key, entry] : entries_)
        if (entry) factory[key] = trim(entry->text().toStdString());
    factory["status"] = status_ ? status_->currentText().toStdString() : std::string("Active");
    factory["note"] = note_ ? trim(note_->toPlainText().toStdString()) : std::string();
    const std::string typed_code = factory_text(factory, "factory_code");
    if (typed_code.empty()) return message(app_.t("warning_title"), app_.t("production_factory_code_required"), true);
    if (factory_text(factory, "factory_name").empty())
        return message(app_.t("warning_title"), app_.t("production_factory_name_required"), true);
    // A new factory gets its id here, before the duplicate check below, which tells the edited
    // factory from the others by id.
    if (factory_text(factory, "factory_id").empty()) factory["factory_id"] = new_hex_id();
    const std::string now = now_local_text();
    // The creation time is set once and then kept, while the revision time changes with each save.
    if (factory_text(factory, "created_at").empty()) factory["created_at"] = now;
    factory["updated_at"] = now;
    // A code the list shows on another factory is refused before it travels; the server decides for the rest.
    if (list_ && list_->page()) {
        // Codes are compared in upper case, so "ab-1" clashes with "AB-1". The factory being
        // edited is skipped by its id, which lets it keep its own code.
        const std::string code = to_upper_ascii(typed_code);
        for (std::size_t r = 0; r < list_->page()->row_count(); ++r) {
            const Record& other = list_->page()->row_at(r);
            if (factory_text(other, "factory_id") != factory_text(factory, "factory_id") &&
                to_upper_ascii(factory_text(other, "factory_code")) == code)
                return message(app_.t("warning_title"), app_.t("production_factory_code_exists", {{"code", typed_code}}),
                               true);
        }
    }
    // Set after the last early return above. Set any earlier, a failed check would leave the flag
    // on and block further saves.
    saving_ = true;
    save_->setEnabled(false);
    struct Saved {
        Json factories;
        Record factory;
        std::string error;
        bool exists = false;
    };
    // The dialog can be closed while the save is under way, and closing deletes it. The task is
    // therefore tied to the application object, and the reply reaches the dialog through this
    // guarded pointer.
    QPointer<ProductionFactoryDialog> self(this);
    app_.runner().run(
        &app_,
        [ctx = app_.data().snapshot(), change = dprod::production_factory_save_change(factory, base_)] {
            Saved saved;
            try {
                Record reply = data::production::change_production_factory_in_source(*ctx, change);
                saved.factories = reply.value("factories", Json::array());
                saved.factory = reply.value("factory", Record::object());
            } catch (const std::exception& error) {
                const auto* status = dynamic_cast<const net::ApiStatusError*>(&error);
                // A 409 status without listed conflicts is taken as a code already in use. A 409
                // that lists conflicts is reported as a failed save with the server's detail.
                saved.exists = status && status->status() == 409 && status->conflicts().empty();
                saved.error = server_detail(error);
            }
            return saved;
        },
        [self, &app = app_, typed_code](Saved saved) {
            // With the dialog gone, the reply is dropped: neither the list nor the status texts
            // are touched.
            if (!self) return;
            self->saving_ = false;
            self->save_->setEnabled(true);
            // Tested before the general error, because the error text is filled in this case as
            // well and would hide the clearer message.
            if (saved.exists)
                return self->message(app.t("warning_title"),
                                     app.t("production_factory_code_exists", {{"code", typed_code}}), true);
            if (!saved.error.empty())
                return self->message(app.t("warning_title"),
                                     app.t("production_factory_save_failed", {{"error", saved.error}}), true);
            // A reply without a factory counts as a failure even though no error was raised, and
            // the dialog stays open.
            if (!saved.factory.is_object() || saved.factory.empty())
                return self->message(app.t("warning_title"), app.t("production_factory_save_empty"), true);
            const std::string code = record_trimmed(saved.factory, "factory_code");
            if (self->list_) {
                // Passing the saved id selects that factory in the new rows. The status text
                // follows because take_factories ends by writing the counts there.
                self->list_->take_factories(saved.factories, record_trimmed(saved.factory, "factory_id"));
                self->list_->page()->set_status(app.t("production_factory_saved", {{"code", code}}));
            }
            app.set_status(app.t("production_factory_saved", {{"code", code}}));
            // Closing comes last, since it leads to the dialog's deletion.
            self->close();
        });
}

// ---- the page's command ------------------------------------------------------------------

ProductionFactoryListWindow* ProductionModule::factory_window() const { return factory_window_.data(); }

// Returns null when the action is not allowed. A window that is still open is brought to the front
// and read again, so there is one list at a time.
ProductionFactoryListWindow* ProductionModule::open_production_factory_list_window() {
    if (!allowed("action.production.factory_list")) return nullptr;
    if (factory_window_) {
        factory_window_->show();
        factory_window_->raise();
        factory_window_->activateWindow();
        factory_window_->refresh_production_factory_list_window();
        return factory_window_;
    }
    factory_window_ = new ProductionFactoryListWindow(app_, app_.main_window());
    factory_window_->show();
    // The window is built without rows; they arrive when this read finishes, after the window is
    // already visible.
    factory_window_->refresh_production_factory_list_window();
    // The first line edit found in the bar gets the focus when the window is created. Bringing an
    // open window forward leaves the focus inside it alone.
    if (factory_window_->page() && factory_window_->page()->bar())
        if (auto* search = factory_window_->page()->bar()->findChild<QLineEdit*>()) search->setFocus();
    return factory_window_;
}

}  // namespace moravel::gui
