/*
 * Builds the HR page's two lists and runs the commands on them: employees come from the
 * application's shared store, attendance rows live in the page itself for one period. A load
 * copies the period, reads on a worker thread from cache or source, and lands in
 * apply_module_data. A command checks its right, runs its source call on the runner through
 * hr_attempt, and merges the answer with put_employee, put_attendance or a removal instead of
 * loading again. Such changes also schedule a write of the "hr" cache entry. build_page has to run
 * before commands and loads touch the lists.
 */
#include "gui/hr/hr_module.h"

#include "core/display.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/context.h"
#include "data/hr/employee_store.h"
#include "data/hr_source.h"
#include "data/main_ui_cache.h"
#include "docs/xlsx/workbook.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/hr/records.h"
#include "domain/hr/rules.h"
#include "gui/hr/hr_dialogs.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/qt_text.h"
#include "net/server_api.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace moravel::gui {

namespace {

// The tables' columns: field, heading and width in pixels.
const std::vector<ListColumn> EMPLOYEE_COLUMNS = {
    {"employee_id", "hr_employee_id_label", 110},      {"full_name", "hr_full_name_label", 170},
    {"display_name", "hr_display_name_label", 140},    {"user_email", "hr_linked_account_label", 180},
    {"department", "hr_department_label", 130},        {"position", "hr_position_label", 140},
    {"phone", "hr_phone_label", 110},                  {"email", "hr_email_label", 170},
    {"join_date", "hr_join_date_label", 95},           {"shift_name", "hr_shift_name_label", 100},
    {"shift_start", "hr_shift_start_label", 75},       {"shift_end", "hr_shift_end_label", 75},
    {"break_time_out", "hr_break_time_out_label", 90}, {"break_time_in", "hr_break_time_in_label", 90},
    {"is_active", "active_status", 80},                {"updated_at", "revised_time_column", 125},
};

// Also the source of the export's headings: export_attendance looks a field up here by its key and
// takes the column's text key. A field exported without a column falls back to field_label.
const std::vector<ListColumn> ATTENDANCE_COLUMNS = {
    {"work_date", "hr_work_date_label", 95},           {"employee_id", "hr_employee_id_label", 105},
    {"employee_name", "hr_full_name_label", 170},      {"department", "hr_department_label", 130},
    {"check_in_at", "hr_check_in_label", 135},         {"check_out_at", "hr_check_out_label", 135},
    {"break_out_at", "hr_break_out_label", 135},       {"break_in_at", "hr_break_in_label", 135},
    {"worked_minutes", "hr_worked_minutes_label", 95}, {"working_day", "hr_working_day_label", 80},
    {"late_minutes", "hr_late_minutes_label", 85},     {"early_leave_minutes", "hr_early_leave_minutes_label", 105},
    {"status", "hr_status_label", 95},                 {"updated_at", "revised_time_column", 125},
};

// The fields an employee edit may send, and an attendance edit.
const std::vector<std::string> EMPLOYEE_EDIT_KEYS = {
    "full_name", "display_name", "user_email", "department", "position", "phone", "email", "join_date", "shift_name",
    "shift_start", "shift_end", "break_time_out", "break_time_in", "grace_minutes", "is_active", "note"};
// Only differences in these fields become edits. Columns such as worked_minutes and late_minutes
// are shown in the list but left out here, so a change in them is never sent as an edit of its
// own.
const std::vector<std::string> ATTENDANCE_EDIT_KEYS = {"work_date",    "employee_id",  "employee_name", "department",
                                                       "check_in_at",  "check_out_at", "break_out_at",  "break_in_at",
                                                       "status",       "note"};

// The outcome of a job on the runner: the value, or the failure's text and
// the fields of a refused merge.
template <class T>
struct HrOutcome {
    // Empty means the job threw. The landing functions test this before they use anything from the
    // outcome.
    std::optional<T> value;
    std::string error;
    std::optional<std::vector<EditConflict>> conflicts;
    // Stays a null value unless a failure fills it, so readers test is_object() before they take
    // it as a record, as toggle_employee_active does.
    Json stored;
};

// Turns a std::exception thrown on the runner's side into data, so that the landing function can
// branch on `value` instead of catching. T is whatever `fn` returns. A job with no result of its
// own, such as a delete, returns true, because an optional cannot hold void and an empty one would
// read as a failure.
template <class Fn>
auto hr_attempt(Fn&& fn) -> HrOutcome<decltype(fn())> {
    HrOutcome<decltype(fn())> outcome;
    try {
        outcome.value = fn();
    } catch (const std::exception& error) {
        outcome.error = error.what();
        outcome.conflicts = net::edit_conflicts_of(error);
        outcome.stored = net::edit_conflict_stored_record(error);
    }
    return outcome;
}

// The trimmed text of one field, with "" for a missing one. The default key makes hr_code(row) the
// employee code, on attendance rows as well; other fields such as work_date or user_email go
// through the same helper so that comparisons ignore surrounding blanks.
std::string hr_code(const Record& record, const char* key = "employee_id") {
    return trim(json_text(record.value(key, Json(""))));
}

// The form's values with the employee code in its stored form, which the form shows too.
Record entered_with_code(HrFormDialog& form) {
    // Writing the code back into the line edit is the part the save handlers rely on: they drop
    // the returned record and let the form collect its values afterwards, which then hold the
    // normalized code. The cast requires the "employee_id" field to be a plain line edit.
    Record entered = form.values();
    const std::string id = hr::normalize_hr_employee_id(entered.value("employee_id", Json("")));
    static_cast<QLineEdit*>(form.field_widget("employee_id"))->setText(qs(id));
    entered["employee_id"] = id;
    return entered;
}

// The cache entry "hr": both lists and the attendance period they hold.
Record hr_cache_payload(const std::vector<Record>& employees, const std::vector<Record>& attendance,
                        const std::string& from, const std::string& to) {
    // The two bounds must be stored with the rows, because hr_cached_load compares them as text
    // and refuses the entry when either differs.
    return Record{{"hr_employee_rows", employees},
                  {"hr_attendance_rows", attendance},
                  {"hr_attendance_from", from},
                  {"hr_attendance_to", to}};
}

// The lists of an entry that holds either list for this period; a missing list is empty.
std::optional<HrLoad> hr_cached_load(const Record& payload, const std::string& from, const std::string& to) {
    // The period has to match exactly, not merely cover the one asked for: an entry from
    // 2024-05-01 to 2024-05-31 does not serve 2024-05-10 to 2024-05-20. A mismatch refuses the
    // employee list as well, and module_read then goes to the source.
    if (!payload.is_object() || json_text(payload.value("hr_attendance_from", Json(""))) != from ||
        json_text(payload.value("hr_attendance_to", Json(""))) != to)
        return std::nullopt;
    // A null pointer marks a list that is missing or no array, which differs from a list that is
    // present and empty. An entry holding an empty array is therefore still a usable answer.
    auto list_at = [&payload](const char* key) -> const Json* {
        const auto it = payload.find(key);
        return it != payload.end() && it->is_array() ? &*it : nullptr;
    };
    const Json* employees = list_at("hr_employee_rows");
    const Json* attendance = list_at("hr_attendance_rows");
    if (!employees && !attendance) return std::nullopt;
    HrLoad load;
    load.from = from;
    load.to = to;
    auto records_of = [](const Json* list, std::vector<Record>& into) {
        if (!list) return;
        // Items that are not objects are skipped, since later code reads fields from every row.
        for (const Json& item : *list)
            if (item.is_object()) into.push_back(item);
    };
    records_of(employees, load.employees);
    records_of(attendance, load.attendance);
    return load;
}

}  // namespace

// Sets the opening period from today's date, the first ten characters of the local time text, and
// gives the employee store a cached read. Widgets come later in build_page, so the period exists
// before a load can ask for it.
HrModule::HrModule(MoravelApp& app) : app_(app) {
    auto period = hr::default_attendance_period(now_local_text().substr(0, 10));
    from_ = period.first;
    to_ = period.second;
    // A read of the store before this page loaded shows this page's cache entry first.
    employees().use_cached_read([cache = &app_.main_ui_cache()]() -> std::optional<std::vector<Record>> {
        // Captures the cache and not the module, so the store can call it without the page. The
        // period is not compared here, unlike in hr_cached_load, because the employee list does
        // not depend on it. No answer is given for a missing entry or one without the array.
        auto entry = cache->load_main_ui_session_cache("hr");
        if (!entry || !entry->is_object()) return std::nullopt;
        const auto list = entry->find("hr_employee_rows");
        if (list == entry->end() || !list->is_array()) return std::nullopt;
        std::vector<Record> rows;
        for (const Json& item : *list)
            if (item.is_object()) rows.push_back(item);
        return rows;
    });
}

HrModule::~HrModule() = default;

// ---------------------------------------------------------------- page

namespace {

// The debug-log fields of a refused employee save: why, and the value at fault
// where the reason needs it (never a name).
Record hr_blocked_fields(const hr::HrFieldProblem& problem, const Record& entered) {
    // The three named cases come first; whatever is left gets a reason built from the field alone.
    // A problem of field "join_date" logs "invalid_join_date" without the value that was entered.
    if (problem.field == "employee_id" && problem.kind == "required") return Record{{"reason", "missing_employee_id"}};
    if (problem.field == "employee_id" && problem.kind == "exists")
        return Record{{"reason", "duplicate_employee_id"}, {"employee_id", hr_code(entered)}};
    if (problem.field == "grace_minutes" && problem.kind == "number")
        return Record{{"reason", "invalid_grace_minutes"}, {"value", json_text(entered.value("grace_minutes", Json("")))}};
    return Record{{"reason", "invalid_" + problem.field}};
}


// The search looks through the fields the user knows a row by; the other
// columns are filters of their own.
ListPageOptions hr_list_options(const std::string& key, const std::vector<ListColumn>& columns,
                                 const std::vector<std::string>& search_fields, const std::string& date_field,
                                 ListSort sort, const char* id_key, const char* empty_text_key) {
    // Both lists are built from one column table, so the cells, the filter choices and the sort
    // choices stay in step. A column added to a table appears in all three without further code.
    ListPageOptions options;
    options.table_key = key;
    // A loaded list without a row to show says so inside its table.
    options.empty_text_key = empty_text_key;
    options.columns = columns;
    options.search_fields = search_fields;
    options.bar.list_key = key;
    // The options hold views: every key and text key here lives as long as the program.
    options.bar.filter_fields.push_back({ALL_FIELDS_KEY, "samples_filter_all_option"});
    for (const auto& column : columns) options.bar.filter_fields.push_back({column.key, column.text_key});
    // Must follow the loop above. It skips the first filter entry, the one for all fields, which
    // is no column to sort by: the 16 employee columns give 17 filter fields and 16 sort keys.
    options.bar.sort_keys = {options.bar.filter_fields.begin() + 1, options.bar.filter_fields.end()};
    options.bar.date_fields = {date_field};
    options.bar.initial_sort = std::move(sort);
    // The lambda keeps the bare pointer, so `id_key` has to outlive the page; both callers pass a
    // literal. The id it returns is what select_id, row and remove_rows are later called with.
    options.id_of = [id_key](const Record& row) { return hr_code(row, id_key); };
    options.cells = [columns](const Record& row) {
        std::vector<std::string> cells;
        for (const auto& column : columns) {
            // A field the row lacks becomes an empty text, so the cells keep their number and stay
            // under the right headings.
            Json value = row.value(column.key, Json(""));
            // A flag stored as a text or a number reads as the flag it means ("0", "no", "inactive": No).
            if (column.key == "is_active") value = parse_active_flag(value, true) ? "Yes" : "No";
            cells.push_back(display_value(value));
        }
        return cells;
    };
    return options;
}

}  // namespace

data::hr::EmployeeStore& HrModule::employees() const { return app_.records<data::hr::EmployeeStore>(); }

// Copies every row out of the store's snapshot. The caller may keep the result while the store
// changes, but it will not see later changes, so fetch it anew where current rows matter, as the
// form's rules do on each save.
std::vector<Record> HrModule::employee_rows() const {
    const data::Snapshot rows = employees().snapshot();
    std::vector<Record> copied;
    copied.reserve(rows->rows.size());
    for (const auto& row : rows->rows) copied.push_back(*row);
    return copied;
}

// Gives a reference to the page's own rows, or to a shared empty list before the page is built.
// Copy it before handing rows to later work, because the upserts and removals here change the list
// it refers to.
const std::vector<Record>& HrModule::attendance_rows() const {
    static const std::vector<Record> none;
    return attendance_page_ ? attendance_page_->rows() : none;
}

// Does nothing when the application has no module offering the admin dialogs; a missing right is
// likewise silent.
void HrModule::open_shared_lists() {
    if (!allowed("action.hr.manage_shared_lists")) return;
    if (auto* dialogs = app_.module<AdminDialogs>()) dialogs->open_shared_lists_dialog();
}

std::vector<Record> HrModule::shown_employee_rows() const {
    std::vector<Record> rows;
    for (std::size_t i = 0; employee_page_ && i < employee_page_->shown_count(); ++i)
        rows.push_back(employee_page_->shown_row(i));
    return rows;
}

std::vector<Record> HrModule::shown_attendance_rows() const {
    std::vector<Record> rows;
    for (std::size_t i = 0; attendance_page_ && i < attendance_page_->shown_count(); ++i)
        rows.push_back(attendance_page_->shown_row(i));
    return rows;
}

// Creates both tabs, then the chooser row, and fills in texts last. The order of the two addTab
// calls fixes the indexes 0 and 1 that translate uses, and the tab texts are empty until it runs.
void HrModule::build_page(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    notebook_ = new QTabWidget(content);
    layout->addWidget(notebook_);
    WidgetHost& host = app_.widget_host();

    // The one key ties together the button, its right and its running flag: apply_permissions
    // looks it up in button_actions_ and running_, and set_running must be called with the same
    // text to disable this button during a job.
    auto add_button = [this](ListPage* page, const std::string& key, const std::string& action,
                             void (HrModule::*command)()) {
        QPushButton* button = page->add_action(key, [this, command] { (this->*command)(); }, QString::fromStdString(key));
        buttons_[key] = button;
        button_actions_[key] = action;
    };

    auto* employees = new QWidget(notebook_);
    auto* employee_layout = new QVBoxLayout(employees);
    employee_layout->setContentsMargins(14, 14, 14, 14);
    employee_page_ = new ListPage(host, employees,
                                  hr_list_options("hr_employees", EMPLOYEE_COLUMNS,
                                                  {"employee_id", "full_name", "display_name", "user_email", "department",
                                                   "position"},
                                                  "join_date", {"full_name", "asc"}, "employee_id", "hr_employees_empty"));
    employee_page_->title_label()->hide();
    employee_layout->addWidget(employee_page_);
    add_button(employee_page_, "hr_employee_new_button", "action.hr.employee.new", &HrModule::add_employee);
    add_button(employee_page_, "hr_employee_edit_button", "action.hr.employee.edit", &HrModule::edit_employee);
    add_button(employee_page_, "hr_employee_delete_button", "action.hr.employee.delete", &HrModule::delete_employee);
    add_button(employee_page_, "hr_employee_toggle_button", "action.hr.employee.toggle_active",
               &HrModule::toggle_employee_active);
    add_button(employee_page_, "hr_shared_lists_open_button", "action.hr.manage_shared_lists",
               &HrModule::open_shared_lists);
    // Activating a row bypasses the toolbar button, so a disabled button does not stop it. That is
    // why edit_employee checks the right itself.
    employee_page_->on_row_activated([this](const Record&) { edit_employee(); });
    // This can fire while the attendance page does not exist yet; update_status returns early
    // until both pages are there.
    connect(employee_page_, &ListPage::shown_changed, this, [this] { update_status(); });
    // Rows another page loaded show at once; else the first load of this page views the store.
    if (this->employees().loaded()) view_employees();
    notebook_->addTab(employees, QString());

    auto* attendance = new QWidget(notebook_);
    auto* attendance_layout = new QVBoxLayout(attendance);
    attendance_layout->setContentsMargins(14, 14, 14, 14);
    attendance_page_ = new ListPage(host, attendance,
                                    hr_list_options("hr_attendance", ATTENDANCE_COLUMNS,
                                                    {"work_date", "employee_id", "employee_name", "department", "status"},
                                                    "work_date", {"work_date", "desc"}, "attendance_id",
                                                    "hr_attendance_empty"));
    attendance_page_->title_label()->hide();
    attendance_layout->addWidget(attendance_page_);
    add_button(attendance_page_, "hr_check_in_button", "action.hr.attendance.check_in", &HrModule::check_in);
    add_button(attendance_page_, "hr_check_out_button", "action.hr.attendance.check_out", &HrModule::check_out);
    add_button(attendance_page_, "hr_attendance_new_button", "action.hr.attendance.new", &HrModule::new_attendance);
    add_button(attendance_page_, "hr_attendance_delete_button", "action.hr.attendance.delete",
               &HrModule::delete_attendance);
    add_button(attendance_page_, "hr_attendance_quick_button", "action.hr.attendance.quick", &HrModule::quick_attendance);
    add_button(attendance_page_, "hr_attendance_overview_button", "action.hr.attendance.overview",
               &HrModule::attendance_overview);
    add_button(attendance_page_, "hr_attendance_edit_button", "action.hr.attendance.edit", &HrModule::edit_attendance);
    add_button(attendance_page_, "hr_attendance_export_button", "action.hr.export_report",
               &HrModule::export_attendance);
    connect(attendance_page_, &ListPage::shown_changed, this, [this] { update_status(); });

    // The employee the commands act on and the period shown, between the toolbar and the bar.
    auto* chooser = new QWidget(attendance_page_);
    auto* row = new QHBoxLayout(chooser);
    row->setContentsMargins(0, 12, 0, 8);
    auto add_label = [this, chooser](const std::string& key) {
        auto* label = new QLabel(chooser);
        labels_[key] = label;
        return label;
    };
    row->addWidget(add_label("hr_attendance_employee_label"));
    selector_ = new QComboBox(chooser);
    selector_->setEditable(false);
    selector_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    selector_->setMinimumContentsLength(18);
    row->addWidget(selector_, 1);
    row->addSpacing(16);
    row->addWidget(add_label("hr_period_from_label"));
    from_entry_ = new QLineEdit(chooser);
    to_entry_ = new QLineEdit(chooser);
    for (auto* entry : {from_entry_, to_entry_}) {
        entry->setFixedWidth(entry->fontMetrics().horizontalAdvance("00-Mmm-0000") + 24);
        bind_date_entry_picker(host, entry);
    }
    row->addWidget(from_entry_);
    row->addWidget(add_label("hr_period_to_label"));
    row->addWidget(to_entry_);
    auto* show = new QPushButton(chooser);
    // Registered without an entry in button_actions_, so apply_permissions takes it as permitted
    // for everyone. Only its running flag disables it, while show_period's load is under way.
    buttons_["hr_period_load_button"] = show;
    row->addWidget(show);
    // Index 1 places the row after the first item of the list page's layout. The cast relies on
    // that layout being a vertical box, so a change of ListPage's layout has to be followed here.
    static_cast<QVBoxLayout*>(attendance_page_->layout())->insertWidget(1, chooser);
    connect(show, &QPushButton::clicked, this, &HrModule::show_period);
    // QComboBox emits activated for a choice made by the user, not for setCurrentIndex.
    // refill_selector can therefore rebuild the box without passing through here and sets
    // selector_choice_ itself.
    connect(selector_, &QComboBox::activated, this,
            [this](int index) { selector_choice_ = selector_->itemData(index).toString().toStdString(); });
    notebook_->addTab(attendance, QString());

    // Both bounds must be readable dates at this point, since the parsed value is used without a
    // test. The constructor or an earlier load has set them; the entries show the display form
    // while the members keep the form the loads use.
    from_entry_->setText(qs(format_display_date(parse_datetime_text(from_)->date())));
    to_entry_->setText(qs(format_display_date(parse_datetime_text(to_)->date())));
    // Runs last because it needs every widget above: it sets the tab, button and label texts, then
    // applies the rights and writes the first status line.
    translate();
}

void HrModule::translate() {
    if (!notebook_) return;
    notebook_->setTabText(0, app_.t("hr_employees_tab"));
    notebook_->setTabText(1, app_.t("hr_attendance_tab"));
    employee_page_->translate();
    attendance_page_->translate();
    buttons_["hr_period_load_button"]->setText(app_.t("hr_period_load_button"));
    for (auto& [key, label] : labels_) label->setText(app_.t(key));
    // Forms delete themselves when closed, which leaves a null pointer in forms_; the test skips
    // those entries.
    for (const auto& form : forms_)
        if (form) form->translate();
    apply_permissions();
    update_status();
}

// An admin passes without a look at the permission table. The buttons and the commands ask here
// alike, so what a button shows and what its command allows follow one rule.
bool HrModule::allowed(const std::string& action) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action);
}

// The single place where a button's enabled state is decided. Combining right and running flag
// here means that a finished job cannot enable a button the user has no right to, and a change of
// language during a job cannot enable a busy one. A key not yet in running_ reads as false.
void HrModule::apply_permissions() {
    for (auto& [key, button] : buttons_) {
        auto action = button_actions_.find(key);
        bool permitted = action == button_actions_.end() || allowed(action->second);
        button->setEnabled(permitted && !running_[key]);
    }
}

void HrModule::set_running(const std::string& button_key, bool running) {
    running_[button_key] = running;
    apply_permissions();
}

QPushButton* HrModule::button(const std::string& text_key) const {
    auto it = buttons_.find(text_key);
    return it == buttons_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- loading

std::optional<LoaderTraits> HrModule::loader() const {
    // The read runs on a worker thread, so module_read captures nothing of the module and takes
    // the period from the request's scope.
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    traits.unforced_read = UnforcedRead::Nothing;
    traits.forced = ForcedWhileRunning::Replace;
    traits.applier_writes_cache = true;
    traits.status_text_key = "hr_loading_status";
    return traits;
}

// Copies the period into the request, so the worker reads a fixed pair of bounds even if from_ and
// to_ change while it runs.
Record HrModule::capture_load_scope(const LoadRequest&) { return Record{{"from", from_}, {"to", to_}}; }

// The cache is tried only for an unforced request, and only an entry of the same period ends the
// read there. In every other case both lists come from the source and the entry is written anew.
// The result travels parked, and apply_module_data takes it out again.
ModuleRead HrModule::module_read() const {
    return [](const LoadInput& input) -> Record {
        HrLoad load;
        load.from = json_text(input.scope.value("from", Json("")));
        load.to = json_text(input.scope.value("to", Json("")));
        // An unforced load shows what the cache entry holds of the same period.
        if (!input.request.force && input.cache)
            if (auto entry = input.cache->load_main_ui_session_cache("hr"))
                if (auto cached = hr_cached_load(*entry, load.from, load.to)) return input.park(std::move(*cached));
        load.employees = data::hr::EmployeeStore::read_rows(input.data);
        load.attendance = data::load_hr_attendance_period_from_source(input.data, load.from, load.to);
        // Has to stand before the return, because parking moves the lists out of `load`; a payload
        // made afterwards would hold whatever the move left behind.
        if (input.cache)
            input.cache->save_main_ui_session_cache("hr", hr_cache_payload(load.employees, load.attendance, load.from, load.to));
        return input.park(std::move(load));
    };
}

// The parked load is taken out by type; when there is none, the page keeps its rows and its
// period. Otherwise period, employees and attendance are set in one go, so that the rows shown and
// the bounds that put_attendance tests belong together.
void HrModule::apply_module_data(const Record& payload) {
    std::optional<HrLoad> load = app_.load_results().take<HrLoad>(payload);
    if (!load) return;
    from_ = load->from;
    to_ = load->to;
    // The store gets the new rows before the page views it, so the first view already shows them.
    employees().replace(std::move(load->employees));
    // The page takes the rows now, not at the store's note, so that the load ends with them shown.
    view_employees();
    attendance_page_->set_rows(std::move(load->attendance));
    refill_selector();
    update_status();
    app_.set_status(status_text_);
}

// Stores ids and not row positions, since a reload may change the order. A list without a selected
// row adds no key, and restore_selection leaves that list alone.
Json HrModule::capture_selection() const {
    Json identity = Json::object();
    if (auto employee = selected_employee()) identity["employee_id"] = hr_code(*employee);
    if (auto record = selected_attendance()) identity["attendance_id"] = hr_code(*record, "attendance_id");
    return identity;
}

void HrModule::restore_selection(const Json& identity) {
    if (!identity.is_object()) return;
    if (identity.contains("employee_id")) select_employee(json_text(identity["employee_id"]));
    if (identity.contains("attendance_id")) select_attendance(json_text(identity["attendance_id"]));
}

std::optional<QString> HrModule::status_line() const { return status_text_; }

// ---------------------------------------------------------------- lists

void HrModule::refill_selector() {
    if (!selector_) return;
    std::string keep = selector_choice_;
    selector_->clear();
    int chosen = -1;
    const data::Snapshot employees = this->employees().snapshot();
    std::vector<const Record*> ordered;
    for (const auto& employee : employees->rows) ordered.push_back(employee.get());
    // Orders by full name, then by code, so two employees of the same name with codes E07 and E02
    // list E02 first. The pointers stay valid because the snapshot held above keeps its rows.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Record* a, const Record* b) {
        return std::make_pair(hr_code(*a, "full_name"), hr_code(*a)) < std::make_pair(hr_code(*b, "full_name"), hr_code(*b));
    });
    for (const Record* employee : ordered) {
        std::string label = hr::employee_label(*employee);
        if (label.empty()) continue;
        selector_->addItem(qs(label), qs(hr_code(*employee)));
        // The index comes from the box and not from the position in `ordered`, because employees
        // without a label were skipped. If the first of three has none, the second sits at index
        // 0.
        if (hr_code(*employee) == keep) chosen = selector_->count() - 1;
    }
    if (chosen < 0)
        for (const Record* employee : ordered)
            if (hr::is_own_employee(*employee, app_.widget_host().user_email)) {
                // findData gives -1 when the user's own record was skipped for want of a label;
                // the box then shows no choice.
                chosen = selector_->findData(qs(hr_code(*employee)));
                break;
            }
    selector_->setCurrentIndex(chosen);
    // Keeps the remembered code equal to what the box shows, with "" for no choice.
    // target_employee reads the code and not the box, so a code left over from a removed employee
    // must not survive here.
    selector_choice_ = chosen >= 0 ? selector_->itemData(chosen).toString().toStdString() : std::string();
}

// Counts the rows shown against the rows held for both lists, and writes the one text under each.
// The text is kept in status_text_ because status_line and apply_module_data hand it to the
// window.
void HrModule::update_status() {
    if (!employee_page_ || !attendance_page_) return;
    status_text_ = app_.t("hr_status_summary",
                          {{"employee_filtered", employee_page_->shown_count()},
                           {"employee_total", employee_page_->row_count()},
                           {"attendance_filtered", attendance_page_->shown_count()},
                           {"attendance_total", attendance_page_->row_count()}});
    employee_page_->set_status(status_text_);
    attendance_page_->set_status(status_text_);
}

// Returns a copy, since the page's pointer refers to a row that a later change may replace while a
// form or a job still uses the record.
std::optional<Record> HrModule::selected_employee() const {
    const Record* row = employee_page_ ? employee_page_->selected_row() : nullptr;
    return row ? std::optional<Record>(*row) : std::nullopt;
}

std::optional<Record> HrModule::selected_attendance() const {
    const Record* row = attendance_page_ ? attendance_page_->selected_row() : nullptr;
    return row ? std::optional<Record>(*row) : std::nullopt;
}

bool HrModule::select_employee(const std::string& employee_id) { return employee_page_->select_id(employee_id); }

bool HrModule::select_attendance(const std::string& attendance_id) { return attendance_page_->select_id(attendance_id); }

// Only gathers the candidates: the code chosen in the box, the code of the row selected in the
// employee list, and the user's email. Which of them wins is decided in the domain rules, so that
// checking in, new records, quick attendance and the overview agree on the employee.
std::optional<Record> HrModule::target_employee() const {
    std::string selected;
    if (auto employee = selected_employee()) selected = hr_code(*employee);
    return hr::target_employee(employee_rows(), selector_choice_, selected, app_.widget_host().user_email);
}

void HrModule::view_employees() {
    employee_page_->view_store(employees());
    // After the page's view: the page has taken each change when this one sees it.
    employee_changes_ = employees().subscribe(
        [this](const data::RecordChange& change, const data::Snapshot&) { take_employee_change(change); });
}

// Runs for each change of the store, whether it came from this page or another. The box is rebuilt
// first, then a selection that was waiting for its row is made.
void HrModule::take_employee_change(const data::RecordChange& change) {
    refill_selector();
    // put_employee leaves the code in select_after_ because its row may not be in the page yet.
    // Until the row is there the code keeps waiting; the exchange clears it before selecting, so
    // one save selects once and later changes leave the user's selection alone.
    if (!select_after_.empty() && employee_page_->row(select_after_)) select_employee(std::exchange(select_after_, {}));
    // A load writes the entry itself; a save here or elsewhere changes it.
    if (!change.reloaded) schedule_cache_write();
}

// Merges a saved or reloaded employee into the store. `former_id` matters only for a change of
// code: with E07 becoming E12, row E07 is removed, its attendance rows and the box's choice move
// to E12, and the record is added as E12. An empty or equal `former_id` is a plain upsert.
void HrModule::put_employee(const Record& employee, const std::string& former_id) {
    std::string id = hr_code(employee);
    if (!former_id.empty() && former_id != id) {
        employees().remove({former_id});
        // The attendance of the employee follows the new code, as it did in the store.
        std::vector<Record> moved;
        // The changed copies are collected first and upserted after the loop, because upserting
        // changes the very list being walked.
        for (const auto& record : attendance_page_->rows())
            if (hr_code(record) == former_id) {
                Record copy = record;
                copy["employee_id"] = id;
                moved.push_back(std::move(copy));
            }
        if (!moved.empty()) attendance_page_->upsert_rows(std::move(moved));
        // Must happen before refill_selector below; with the old code it would find no match and
        // jump to the user's own record or to none.
        if (selector_choice_ == former_id) selector_choice_ = id;
    }
    employees().upsert({employee});
    // The pages show the row once the store's note lands.
    select_after_ = id;
    refill_selector();
}

// Keeps the list true to its period after a save. With 2024-05-01 to 2024-05-31 shown, a record
// moved to 2024-06-02 is taken out of the list instead of updated. An id that was not listed is
// handled the same way.
void HrModule::put_attendance(const Record& record) {
    std::string id = hr_code(record, "attendance_id");
    std::string day = hr_code(record, "work_date");
    // The bounds are inclusive and an empty one is open. Comparing texts gives date order only
    // because both sides are "YYYY-MM-DD".
    if ((from_.empty() || day >= from_) && (to_.empty() || day <= to_)) {
        attendance_page_->upsert_rows({record});
        select_attendance(id);
    } else {
        attendance_page_->remove_rows({id});
    }
    schedule_cache_write();
}

void HrModule::drop_attendance(const std::string& attendance_id) {
    attendance_page_->remove_rows({attendance_id});
    schedule_cache_write();
}

// The flag folds several calls into one write: twenty saved days call this twenty times within one
// landing function, and the timer fires once after it returns.
void HrModule::schedule_cache_write() {
    if (cache_write_pending_) return;
    cache_write_pending_ = true;
    // Once for every change that lands in one turn of the event loop (a quick attendance's days).
    QTimer::singleShot(0, this, [this] {
        // Cleared before the write is handed over, so a change that comes later schedules a write
        // of its own.
        cache_write_pending_ = false;
        // The captures are taken here, on the user-interface thread: a snapshot of the employees
        // and a full copy of the attendance rows. The function can thus build the payload later
        // without touching widgets or the module's members.
        app_.main_ui_cache().save_main_ui_session_cache_coalesced(
            key(), [employees = employees().snapshot(), attendance = attendance_rows(), from = from_, to = to_] {
                std::vector<Record> rows;
                rows.reserve(employees->rows.size());
                for (const auto& row : employees->rows) rows.push_back(*row);
                return hr_cache_payload(rows, attendance, from, to);
            });
    });
}

// A text that reads as no date ends this without a load, while an empty entry gives "" and so an
// open bound. from_ and to_ have to be set before the load is requested, because
// capture_load_scope copies them. The request is forced, so the rows come from the source and not
// from the cache entry.
void HrModule::show_period() {
    auto from = hr_iso_date(from_entry_->text().toStdString());
    auto to = hr_iso_date(to_entry_->text().toStdString());
    if (!from || !to) return;
    from_ = *from;
    to_ = *to;
    set_running("hr_period_load_button", true);
    app_.ensure_module_data_loaded("hr", true, [this] { set_running("hr_period_load_button", false); });
}

// ---------------------------------------------------------------- messages

bool HrModule::ask(const QString& text) {
    // When `confirm` is set it answers in place of the message box, so the question can be decided
    // without a modal window.
    if (confirm) return confirm(text);
    return QMessageBox::question(app_.main_window(), app_.t("module_hr_title"), text) == QMessageBox::Yes;
}

// Returns nothing, which lets the commands write `return tell(...)` to report a problem and stop
// in one statement.
void HrModule::tell(const QString& text) {
    if (warn) return warn(text);
    QMessageBox::warning(app_.main_window(), app_.t("module_hr_title"), text);
}

// The employee form is searched first, so a key that both forms use gets the employee form's
// label. A field in neither form takes its label from the domain rules.
QString HrModule::field_label(const std::string& field) const {
    for (const auto& fields : {&hr_employee_form_fields(), &hr_attendance_form_fields()})
        for (const auto& f : *fields)
            if (f.key == field) return app_.t(f.label_key);
    return qs(hr::hr_field_label(field));
}

// The tests run from the particular to the general. Those with a field name must precede the ones
// that look at the kind alone; and "number" and "grace" always speak of the grace minutes,
// whatever the field. A pair not listed here gets the domain's own text.
QString HrModule::problem_text(const std::string& field, const std::string& kind, const std::string& other) const {
    if (field == "employee_id" && kind == "required") return app_.t("hr_employee_id_required");
    if (field == "employee_id" && kind == "exists") return app_.t("hr_employee_exists");
    if (field == "work_date" && kind == "required") return app_.t("hr_work_date_required");
    if (kind == "number") return app_.t("hr_grace_minutes_invalid");
    if (kind == "grace") return app_.t("hr_grace_range");
    std::string label = field_label(field).toStdString();
    if (kind == "date") return app_.t("hr_invalid_date", {{"field", label}});
    if (kind == "time") return app_.t("hr_invalid_time", {{"field", label}});
    if (kind == "order") return app_.t("hr_time_order", {{"field", label}, {"other", field_label(other).toStdString()}});
    return qs(hr::hr_field_problem_text({field, kind, other}));
}

std::vector<HrFormDialog*> HrModule::open_forms() const {
    std::vector<HrFormDialog*> open;
    for (const auto& form : forms_)
        if (form && form->isVisible()) open.push_back(form.data());
    return open;
}

// ---------------------------------------------------------------- employees

void HrModule::add_employee() {
    if (!allowed("action.hr.employee.new")) return;
    open_employee_form(std::nullopt);
}

void HrModule::edit_employee() {
    if (!allowed("action.hr.employee.edit")) return;
    auto employee = selected_employee();
    if (!employee) return tell(app_.t("hr_select_employee_warning"));
    open_employee_form(employee);
}

// Opens one form for both a new and an existing employee; an empty `source` means new and starts
// from the default record. The form gets its values, then the account list, then the rules and the
// save handler, and is shown last. `is_new` is fixed when the form opens.
void HrModule::open_employee_form(const std::optional<Record>& source) {
    auto* form = new HrFormDialog(app_.widget_host(), app_.main_window(), hr_employee_form_fields(), QSize(620, 640));
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowTitle(app_.t(source ? "hr_employee_edit_title" : "hr_employee_new_title"));
    form->set_values(source ? *source : data::default_hr_employee_record());
    // Shows the linked account at once, before the list of choices has been read. If that read
    // fails, this entry stays and the form remains usable. It needs set_values first, since base()
    // is the record set there.
    form->set_accounts({}, hr_code(form->base(), "user_email"));
    forms_.push_back(form);
    const std::string action = source ? "action.hr.employee.edit" : "action.hr.employee.new";
    form->save_button()->setEnabled(allowed(action));
    // The form deletes itself on closing, so what runs later holds this guard and tests it instead
    // of keeping the bare pointer.
    QPointer<HrFormDialog> guard(form);
    if (allowed("action.hr.employee.new") || allowed("action.hr.employee.edit")) {
        app_.runner().run(
            form, [ctx = app_.data().snapshot()] { return hr_attempt([&] { return data::load_hr_account_choices(*ctx); }); },
            [guard](HrOutcome<std::vector<Record>> outcome) {
                if (guard && outcome.value) guard->set_accounts(*outcome.value, hr_code(guard->base(), "user_email"));
            });
    }
    const bool is_new = !source;
    // Called with the form's base and the entered values, and answers with either a refusal or a
    // change set. `entered` comes by value because the grace minutes are rewritten in it below.
    form->rules = [this, is_new](const Record& base, Record entered) {
        DetailChangeSet change;
        const std::string id = hr_code(entered);
        const std::string original_id = is_new ? std::string() : hr_code(base);
        const std::vector<Record> rows = employee_rows();
        data::append_hr_debug_log("employee-dialog-save-click",
                                  Record{{"employee_id", id}, {"is_edit", !is_new}, {"current_rows", rows.size()}});
        if (auto problem = hr::employee_form_problem(entered, rows, original_id)) {
            change.refusal = problem_text(problem->field, problem->kind, problem->other).toStdString();
            data::append_hr_debug_log("employee-dialog-save-blocked", hr_blocked_fields(*problem, entered));
            return change;
        }
        // Turns the entered text into a number. Taking the value without a test relies on the
        // check above having refused a text that is none.
        entered["grace_minutes"] = *hr::grace_minutes_of(json_text(entered["grace_minutes"]));
        // Starts from the base, so fields the form has no control for are carried over unchanged;
        // only the entered ones replace them before the record is normalized.
        Record after = base;
        after.update(entered);
        after = hr::normalize_hr_employee(after);
        data::append_hr_debug_log("employee-dialog-save-payload",
                                  Record{{"employee_id", hr_code(after)}, {"is_active", parse_active_flag(after.value("is_active", Json(true)))}});
        change.edits = hr::field_edits(base, after, EMPLOYEE_EDIT_KEYS,
                                       [this](const std::string& key) { return field_label(key).toStdString(); });
        // Runs later on the runner, so it captures copies and nothing of the module.
        change.store = [after, is_new, original_id, id](const data::DataContext& ctx, const RecordEdits& edits) {
            if (is_new) return data::create_hr_employee_in_source(ctx, after);
            Record saved;
            // The code is not among EMPLOYEE_EDIT_KEYS, so changing it takes a call of its own,
            // and it must come first because the edit below addresses the record by its new code.
            // Changing only E07 to E12 renames and skips the edit; changing the phone too renames
            // and then edits E12. With the code unchanged the edit always runs, as `saved` has no
            // other source.
            if (id != original_id) saved = data::rename_hr_employee_in_source(ctx, original_id, id);
            if (!edits.cells.empty() || id == original_id) saved = data::edit_hr_employee_in_source(ctx, id, edits);
            return saved;
        };
        return change;
    };
    // The right is asked for again at the moment of saving, not only when the form was opened.
    form->on_save = [this, guard, is_new, action] {
        if (!guard || !allowed(action)) return;
        entered_with_code(*guard);
        // Read at each save and not once at opening, because the form's base can be replaced by
        // the stored record after a conflict.
        const std::string original_id = is_new ? std::string() : hr_code(guard->base());
        HrFormLanding landing;
        landing.normalize = [](const Json& stored) { return hr::normalize_hr_employee(stored); };
        // A record reloaded after a conflict arrives with `saved` false. It is put into the list
        // without a former code, so nothing is treated as renamed, and neither the success log nor
        // the status text follows.
        landing.put = [this, original_id](const Record& employee, bool saved) {
            const std::size_t before = employee_rows().size();
            put_employee(employee, saved ? original_id : std::string());
            if (!saved) return;
            data::append_hr_debug_log("employee-dialog-save-success",
                                      Record{{"employee_id", hr_code(employee)}, {"rows_before_refresh", before}});
            app_.set_status(app_.t("hr_employee_saved_status", {{"employee_id", hr_code(employee)}}));
        };
        landing.failed = [](const std::string& error) {
            data::append_hr_debug_log("employee-dialog-save-exception", Record{{"message", error}, {"traceback", ""}});
        };
        guard->save(app_, this, std::move(landing));
    };
    form->show();
}

// The id is read before the question and carried through the job, so the row that leaves the list
// is the one confirmed, even if the selection changes meanwhile. The store loses its row only
// after the source has deleted it.
void HrModule::delete_employee() {
    if (!allowed("action.hr.employee.delete")) return;
    auto employee = selected_employee();
    if (!employee) return tell(app_.t("hr_select_employee_warning"));
    std::string id = hr_code(*employee);
    if (!ask(app_.t("hr_employee_delete_confirm", {{"employee_id", id}, {"full_name", hr_code(*employee, "full_name")}}))) {
        data::append_hr_debug_log("employee-delete-cancelled", Record{{"employee_id", id}});
        return;
    }
    const std::size_t before = employee_rows().size();
    data::append_hr_debug_log("employee-delete-start",
                              Record{{"employee_id", id}, {"before_count", before}, {"after_count", before > 0 ? before - 1 : 0}});
    set_running("hr_employee_delete_button", true);
    // The jobs started in this module that write pass AtClose::Finish, as here; the two that only
    // read, for account choices and for calendar months, do not.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), id] {
            return hr_attempt([&] {
                data::delete_hr_employee_from_source(*ctx, id);
                return true;
            });
        },
        [this, id](HrOutcome<bool> outcome) {
            set_running("hr_employee_delete_button", false);
            if (!outcome.value) {
                data::append_hr_debug_log("employee-delete-exception",
                                          Record{{"employee_id", id}, {"message", outcome.error}, {"traceback", ""}});
                return tell(app_.t("hr_employee_delete_failed") + " " + qs(outcome.error));
            }
            employees().remove({id});
            data::append_hr_debug_log("employee-delete-success",
                                      Record{{"employee_id", id}, {"saved_count", employee_rows().size()}});
            refill_selector();
            app_.set_status(app_.t("hr_employee_deleted", {{"employee_id", id}}));
        },
        BackgroundRunner::AtClose::Finish);
}

void HrModule::toggle_employee_active() {
    if (!allowed("action.hr.employee.toggle_active")) return;
    auto employee = selected_employee();
    if (!employee) return tell(app_.t("hr_select_employee_warning"));
    // Keeps the value as the row holds it, because the edit carries the old value beside the new
    // one. A flag stored as "no" is sent as the base "no" with the new value true; a missing flag
    // counts as true.
    Json base = employee->value("is_active", Json(true));
    bool active = parse_active_flag(base, true);
    RecordEdits edits;
    edits.cells.push_back({Json::array({"is_active"}), base, !active, field_label("is_active").toStdString()});
    std::string id = hr_code(*employee);
    set_running("hr_employee_toggle_button", true);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), id, edits] {
            return hr_attempt([&] { return data::edit_hr_employee_in_source(*ctx, id, edits); });
        },
        [this](HrOutcome<Record> outcome) {
            set_running("hr_employee_toggle_button", false);
            if (!outcome.value) {
                // When the failure brought the stored record along, the list takes it before the
                // error is told, so that the next try starts from what the source holds.
                if (outcome.stored.is_object()) put_employee(hr::normalize_hr_employee(outcome.stored));
                return tell(qs(outcome.error));
            }
            put_employee(*outcome.value);
            app_.set_status(app_.t("hr_employee_saved_status", {{"employee_id", hr_code(*outcome.value)}}));
        },
        BackgroundRunner::AtClose::Finish);
}

// ---------------------------------------------------------------- attendance

void HrModule::check_in() { check(true); }
void HrModule::check_out() { check(false); }

// Serves both directions. The running flag is tested here as well as on the button, so a second
// call during the job does nothing. Everything the job needs, the acting user's email included, is
// copied before it starts.
void HrModule::check(bool in) {
    const std::string action = in ? "action.hr.attendance.check_in" : "action.hr.attendance.check_out";
    const std::string button_key = in ? "hr_check_in_button" : "hr_check_out_button";
    if (!allowed(action) || running_[button_key]) return;
    auto employee = target_employee();
    if (!employee) return tell(app_.t("hr_select_employee_warning"));
    // Users may check themselves in and out with the plain right; doing it for another employee
    // also takes the right to edit attendance.
    if (!hr::is_own_employee(*employee, app_.widget_host().user_email) && !allowed("action.hr.attendance.edit"))
        return tell(app_.t("hr_check_other_needs_edit"));
    std::string id = hr_code(*employee);
    set_running(button_key, true);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), id, in, actor = app_.widget_host().user_email] {
            return hr_attempt([&] {
                return in ? data::hr_attendance_check_in_to_source(*ctx, id, actor)
                          : data::hr_attendance_check_out_to_source(*ctx, id, actor);
            });
        },
        [this, id, in, button_key](HrOutcome<Record> outcome) {
            set_running(button_key, false);
            if (!outcome.value) return tell(qs(outcome.error));
            put_attendance(*outcome.value);
            app_.set_status(app_.t(in ? "hr_check_in_status" : "hr_check_out_status", {{"employee_id", id}}));
        },
        BackgroundRunner::AtClose::Finish);
}

// Prepares an unsaved record for the target employee dated today and opens it in the form; nothing
// is stored until the form is saved.
void HrModule::new_attendance() {
    if (!allowed("action.hr.attendance.new")) return;
    auto employee = target_employee();
    if (!employee) return tell(app_.t("hr_attendance_employee_required"));
    std::string now = now_local_text();
    open_attendance_form(hr::manual_attendance(*employee, now.substr(0, 10), false, app_.widget_host().user_email, now),
                         true);
}

void HrModule::edit_attendance() {
    if (!allowed("action.hr.attendance.edit")) return;
    auto record = selected_attendance();
    if (!record) return tell(app_.t("hr_select_attendance_warning"));
    open_attendance_form(*record, false);
}

// Follows the pattern of the employee form, with rules of its own: an employee code is required,
// the fields are checked, the times are completed, and a new record must not double a day.
void HrModule::open_attendance_form(const Record& source, bool is_new) {
    auto* form = new HrFormDialog(app_.widget_host(), app_.main_window(), hr_attendance_form_fields(), QSize(640, 460));
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowTitle(app_.t(is_new ? "hr_attendance_new_title" : "hr_attendance_edit_title"));
    form->set_values(source);
    forms_.push_back(form);
    QPointer<HrFormDialog> guard(form);
    const std::string action = is_new ? "action.hr.attendance.new" : "action.hr.attendance.edit";
    form->rules = [this, is_new](const Record& base, const Record& entered) {
        DetailChangeSet change;
        const std::string id = hr_code(entered);
        if (id.empty()) {
            change.refusal = app_.t("hr_attendance_employee_required").toStdString();
            return change;
        }
        Record after = base;
        after.update(entered);
        after = hr::normalize_hr_attendance_record(after);
        if (auto problem = hr::hr_attendance_field_problem(after)) {
            change.refusal = problem_text(problem->field, problem->kind, problem->other).toStdString();
            return change;
        }
        // Works on the normalized record that has passed the check, and before the comparison
        // below, so a time completed here reaches the edits and the created record too.
        hr::complete_hr_attendance_times(after);
        // Compares the normalized code and day with the rows the page holds, which are those of
        // the loaded period. Only a new record is tested; an edited one would match its own row.
        if (is_new)
            for (const auto& record : attendance_rows())
                if (hr_code(record) == id && hr_code(record, "work_date") == hr_code(after, "work_date")) {
                    change.refusal = app_.t("hr_attendance_exists").toStdString();
                    return change;
                }
        change.edits = hr::field_edits(base, after, ATTENDANCE_EDIT_KEYS,
                                       [this](const std::string& key) { return field_label(key).toStdString(); });
        // A new record is stored whole, an existing one only by its changed fields. The id is
        // taken from the base, because it names the stored record whatever was typed.
        change.store = [after, is_new, attendance_id = hr_code(base, "attendance_id")](
                           const data::DataContext& ctx, const RecordEdits& edits) {
            return is_new ? data::create_hr_attendance_in_source(ctx, after)
                          : data::edit_hr_attendance_in_source(ctx, attendance_id, edits);
        };
        return change;
    };
    form->on_save = [this, guard, action] {
        if (!guard || !allowed(action)) return;
        entered_with_code(*guard);
        HrFormLanding landing;
        // The normalizing function takes an array, so the single record is wrapped and the first
        // result taken out again.
        landing.normalize = [](const Json& stored) {
            return data::normalize_hr_attendance_records(Json::array({stored})).front();
        };
        landing.put = [this](const Record& record, bool saved) {
            put_attendance(record);
            if (saved)
                app_.set_status(app_.t("hr_attendance_saved_status",
                                       {{"employee_id", hr_code(record)},
                                        {"work_date", display_value(record.value("work_date", Json("")))}}));
        };
        guard->save(app_, this, std::move(landing));
    };
    form->show();
}

// Code and displayed day are copied before the job starts, because the status text needs them
// after the row has left the list.
void HrModule::delete_attendance() {
    if (!allowed("action.hr.attendance.delete")) return;
    auto record = selected_attendance();
    if (!record) return tell(app_.t("hr_select_attendance_warning"));
    std::string id = hr_code(*record, "attendance_id");
    std::string employee = hr_code(*record);
    std::string day = display_value(record->value("work_date", Json("")));
    if (!ask(app_.t("hr_attendance_delete_confirm", {{"employee_id", employee}, {"work_date", day}}))) return;
    set_running("hr_attendance_delete_button", true);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), id] {
            return hr_attempt([&] {
                data::delete_hr_attendance_from_source(*ctx, id);
                return true;
            });
        },
        [this, id, employee, day](HrOutcome<bool> outcome) {
            set_running("hr_attendance_delete_button", false);
            if (!outcome.value) return tell(qs(outcome.error));
            drop_attendance(id);
            app_.set_status(app_.t("hr_attendance_deleted", {{"employee_id", employee}, {"work_date", day}}));
        },
        BackgroundRunner::AtClose::Finish);
}

void HrModule::quick_attendance() {
    if (!allowed("action.hr.attendance.quick")) return;
    auto employee = target_employee();
    if (!employee) return tell(app_.t("hr_attendance_employee_required"));
    std::string today = now_local_text();
    // The local time text begins with "YYYY-MM-DD": from "2024-05-17", positions 0 to 3 give the
    // year 2024 and positions 5 and 6 the month 5.
    auto* dialog = new HrQuickAttendanceDialog(app_.widget_host(), app_.main_window(), *employee,
                                               std::stoi(today.substr(0, 4)), std::stoi(today.substr(5, 2)));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    last_window = dialog;
    QPointer<QWidget> guard(dialog);
    // The days are saved for the employee the dialog was opened for, whatever the box or the list
    // shows by then.
    Record target = *employee;
    // Runs inside the dialog, so the bare pointer serves here; the guard is passed on because the
    // job can outlast the dialog.
    dialog->on_save = [this, dialog, guard, target] {
        if (dialog->selected().empty()) {
            dialog->close();
            return;
        }
        // Copied from a set, so the dates are in ascending order and none occurs twice.
        std::vector<std::string> dates(dialog->selected().begin(), dialog->selected().end());
        dialog->set_saving(true);
        save_full_shift(target, dates, {}, guard);
    };
    dialog->show();
}

// Stores the days in up to two rounds. The first passes an empty `replace`. If the 6th, 7th and
// 8th are sent and the 7th comes back as kept, the user is asked, and a yes calls this again with
// the 7th in both `dates` and `replace`. A no leaves that day as it is.
void HrModule::save_full_shift(const Record& employee, std::vector<std::string> dates, std::vector<std::string> replace,
                               QPointer<QWidget> dialog) {
    std::string id = hr_code(employee);
    set_running("hr_attendance_quick_button", true);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), id, dates, replace, note = app_.t("hr_quick_attendance_note").toStdString(),
         actor = app_.widget_host().user_email] {
            return hr_attempt([&] { return data::set_hr_full_shift_days_in_source(*ctx, id, dates, replace, note, actor); });
        },
        [this, employee, id, dialog](HrOutcome<data::HrFullShiftResult> outcome) {
            set_running("hr_attendance_quick_button", false);
            // Null when the dialog was closed meanwhile. The saved rows are still put into the
            // list; only the steps on the dialog are skipped.
            auto* quick = dynamic_cast<HrQuickAttendanceDialog*>(dialog.data());
            if (quick) quick->set_saving(false);
            // Leaves the dialog open with its chosen days, so the user can try again.
            if (!outcome.value) return tell(qs(outcome.error));
            // Done before the question about the kept days, so the days already stored show in the
            // list whatever the answer is.
            for (const auto& record : outcome.value->saved) put_attendance(record);
            if (!outcome.value->kept.empty()) {
                std::vector<std::string> kept;
                QStringList shown;
                for (const auto& record : outcome.value->kept) {
                    kept.push_back(hr_code(record, "work_date"));
                    shown << qs(display_value(record.value("work_date", Json(""))));
                }
                if (ask(app_.t("hr_quick_attendance_kept", {{"dates", shown.join(", ").toStdString()}}))) {
                    if (quick) quick->set_saving(true);
                    return save_full_shift(employee, kept, kept, dialog);
                }
                app_.set_status(app_.t("hr_quick_attendance_kept_status",
                                       {{"employee_id", id}, {"count", kept.size()}}));
            } else {
                app_.set_status(app_.t("hr_quick_attendance_saved", {{"employee_id", id}}));
            }
            // Reached only when no further round was started. The guard is tested again, as the
            // dialog may be gone by now.
            if (dialog) dialog->close();
        },
        BackgroundRunner::AtClose::Finish);
}

// The dialog opens at the current month, and its calendar asks for the worked minutes month by
// month. These rows go to the calendar alone; the attendance list and its period stay untouched.
void HrModule::attendance_overview() {
    if (!allowed("action.hr.attendance.overview")) return;
    auto employee = target_employee();
    if (!employee) return tell(app_.t("hr_attendance_employee_required"));
    std::string today = now_local_text();
    auto* dialog = new HrOverviewDialog(app_.widget_host(), app_.main_window(), *employee,
                                        std::stoi(today.substr(0, 4)), std::stoi(today.substr(5, 2)));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    last_window = dialog;
    std::string id = hr_code(*employee);
    dialog->on_calendar = [this, id](HrCalendarDialog& calendar) {
        QPointer<HrCalendarDialog> guard(&calendar);
        // Stored in the calendar itself, so it holds a guard to it. Each call starts a separate
        // read, and since answers may arrive after the user has moved on, year and month travel
        // with the result to tell set_summary which month it describes.
        calendar.on_month_shown = [this, guard, id](int year, int month) {
            auto period = hr::month_period(year, month);
            app_.runner().run(
                guard.data(),
                [ctx = app_.data().snapshot(), period, id] {
                    return hr_attempt([&] { return data::load_hr_attendance_period_from_source(*ctx, period.first, period.second, id); });
                },
                [guard, id, year, month](HrOutcome<std::vector<Record>> outcome) {
                    if (guard && outcome.value) guard->set_summary(year, month, hr::summarize_month(*outcome.value, id, year, month));
                });
        };
        // Requests the opening month before exec() starts its own event loop, in which the answer
        // then lands.
        calendar.on_month_shown(calendar.shown_year(), calendar.shown_month());
        if (on_overview_calendar) on_overview_calendar(calendar);
        else calendar.exec();
    };
    dialog->show();
}

// Writes the attendance rows as the list shows them, so a filter limits the export too. The rows
// and headings are copied first, and the file is made on the runner.
void HrModule::export_attendance() {
    if (!allowed("action.hr.export_report") || running_["hr_attendance_export_button"]) return;
    std::vector<Record> rows = shown_attendance_rows();
    if (rows.empty()) return tell(app_.t("hr_no_attendance_rows"));
    QString proposed = qs(hr::export_file_name(now_local_text()));
    QString path = choose_export_path
                       ? choose_export_path(proposed)
                       : QFileDialog::getSaveFileName(app_.main_window(), app_.t("hr_export_title"), proposed,
                                                      "Excel files (*.xlsx)");
    if (path.isEmpty()) return;
    // The test ignores case: "report" becomes "report.xlsx", while "report.XLSX" stays as it is.
    if (!path.endsWith(".xlsx", Qt::CaseInsensitive)) path += ".xlsx";
    std::vector<std::string> headers;
    // Headed by the list's own column titles, in the language the list shows.
    for (const auto& key : hr::EXPORT_FIELDS) {
        auto column = std::find_if(ATTENDANCE_COLUMNS.begin(), ATTENDANCE_COLUMNS.end(),
                                   [&](const ListColumn& c) { return c.key == key; });
        headers.push_back(column != ATTENDANCE_COLUMNS.end() ? app_.t(column->text_key).toStdString()
                                                             : field_label(key).toStdString());
    }
    set_running("hr_attendance_export_button", true);
    app_.runner().run(
        this,
        [rows = std::move(rows), headers, target = std::filesystem::path(path.toStdString())] {
            return hr_attempt([&] {
                docs::Workbook book;
                docs::Sheet& sheet = book.add_sheet("Attendance");
                // Sheet rows and columns count from 1, the vectors from 0. Headings take row 1, so
                // data row 0 goes to row 2. The cells of export_rows must come in the order of
                // hr::EXPORT_FIELDS to stand under their headings.
                for (std::size_t c = 0; c < headers.size(); ++c) sheet.set_text(1, static_cast<int>(c) + 1, headers[c]);
                auto cells = hr::export_rows(rows);
                for (std::size_t r = 0; r < cells.size(); ++r)
                    for (std::size_t c = 0; c < cells[r].size(); ++c)
                        sheet.set_text(static_cast<int>(r) + 2, static_cast<int>(c) + 1, cells[r][c]);
                // Written beside the target and renamed over it.
                std::filesystem::path partial = target;
                // Appends to the whole name: "may.xlsx" is first written as
                // "may.xlsx.partial.xlsx" in the same folder. If the writing fails, a file already
                // at the target keeps its content, since only the rename touches it.
                partial += ".partial.xlsx";
                docs::write_xlsx(book, partial);
                std::filesystem::rename(partial, target);
                return true;
            });
        },
        [this](HrOutcome<bool> outcome) {
            set_running("hr_attendance_export_button", false);
            if (!outcome.value) return tell(qs(outcome.error));
            app_.set_status(app_.t("hr_export_done"));
        },
        BackgroundRunner::AtClose::Finish);
}

}  // namespace moravel::gui
