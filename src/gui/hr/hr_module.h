#pragma once
// The HR module: the Employees and Attendance pages, their commands, the
// forms, the calendar and the export. Rules live in domain/hr; every read and
// write runs on the application's runner and lands in the lists at once. The
// employees are the session's employee store: the Employees page views it,
// the loader hands it the rows it read, and every save and delete hands it
// what the server answered, so that every page listing employees shows it.
#include "core/record.h"
#include "core/record_edits.h"
#include "data/record_store.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/shell_module.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace moravel {
class MoravelApp;
namespace data {
class DataContext;
namespace hr {
class EmployeeStore;
}
}
}

namespace moravel::gui {

class HrCalendarDialog;
class HrFormDialog;
class ListPage;

// What the HR page loads at once: every employee and the attendance of a period.
struct HrLoad {
    std::vector<Record> employees;
    std::vector<Record> attendance;
    std::string from;
    std::string to;
};

class HrModule : public QObject, public ShellModule {
    Q_OBJECT
public:
    explicit HrModule(MoravelApp& app);
    ~HrModule() override;

    std::string_view key() const override { return "hr"; }
    ModuleDescriptor descriptor() const override {
        ModuleDescriptor described;
        described.build_place = 13;
        described.preload = true;
        return described;
    }
    void build_page(QWidget* content) override;
    void translate() override;
    std::optional<LoaderTraits> loader() const override;
    Record capture_load_scope(const LoadRequest& request) override;
    ModuleRead module_read() const override;
    void apply_module_data(const Record& payload) override;
    bool is_filtered_for_manual_refresh() const override { return true; }
    Json capture_selection() const override;
    void restore_selection(const Json& identity) override;
    std::optional<QString> status_line() const override;

    // ---- the lists (read by other modules through the app)
    // The employees of the store, in its order.
    std::vector<Record> employee_rows() const;
    const std::vector<Record>& attendance_rows() const;
    // The rows the tables show, in their order.
    std::vector<Record> shown_employee_rows() const;
    std::vector<Record> shown_attendance_rows() const;
    std::pair<std::string, std::string> period() const { return {from_, to_}; }

    // ---- commands
    void add_employee();
    void edit_employee();
    void delete_employee();
    void toggle_employee_active();
    void check_in();
    void check_out();
    void new_attendance();
    void edit_attendance();
    void delete_attendance();
    void quick_attendance();
    void attendance_overview();
    void export_attendance();
    // The shared people lists dialog of the administration pages.
    void open_shared_lists();
    // Reads the period in the From and To fields again.
    void show_period();

    // ---- widgets for tests
    QTabWidget* notebook() const { return notebook_; }
    ListPage* employee_page() const { return employee_page_; }
    ListPage* attendance_page() const { return attendance_page_; }
    QComboBox* employee_selector() const { return selector_; }
    QLineEdit* period_from() const { return from_entry_; }
    QLineEdit* period_to() const { return to_entry_; }
    QPushButton* button(const std::string& text_key) const;
    // The open form windows, newest last.
    std::vector<HrFormDialog*> open_forms() const;
    // Selects the row of the code (employees) or id (attendance); false when not shown.
    bool select_employee(const std::string& employee_id);
    bool select_attendance(const std::string& attendance_id);
    // A test answers the questions and picks the export path instead of the user.
    std::function<bool(const QString& text)> confirm;
    std::function<QString(const QString& proposed)> choose_export_path;
    std::function<void(const QString& text)> warn;
    // The quick attendance and overview windows, for tests; a test drives the
    // overview's calendar instead of waiting in it.
    QPointer<QWidget> last_window;
    std::function<void(HrCalendarDialog&)> on_overview_calendar;

private:
    bool allowed(const std::string& action) const;
    void apply_permissions();
    void set_running(const std::string& button_key, bool running);
    void refill_selector();
    void update_status();
    std::optional<Record> selected_employee() const;
    std::optional<Record> selected_attendance() const;
    std::optional<Record> target_employee() const;
    data::hr::EmployeeStore& employees() const;
    // The Employees page views the store from now on; this module hears of each change after it.
    void view_employees();
    // A change of the store: the chooser, the selection and the cache follow.
    void take_employee_change(const data::RecordChange& change);
    void put_employee(const Record& employee, const std::string& former_id = {});
    void put_attendance(const Record& record);
    void drop_attendance(const std::string& attendance_id);
    // Writes the cache entry "hr" with both lists once the changes of this turn have landed.
    void schedule_cache_write();
    void open_employee_form(const std::optional<Record>& source);
    void open_attendance_form(const Record& source, bool is_new);
    void check(bool in);
    void save_full_shift(const Record& employee, std::vector<std::string> dates, std::vector<std::string> replace,
                         QPointer<QWidget> dialog);
    QString problem_text(const std::string& field, const std::string& kind, const std::string& other = {}) const;
    QString field_label(const std::string& field) const;
    bool ask(const QString& text);
    void tell(const QString& text);

    MoravelApp& app_;
    std::string from_;
    std::string to_;
    std::string selector_choice_;

    QTabWidget* notebook_ = nullptr;
    ListPage* employee_page_ = nullptr;
    ListPage* attendance_page_ = nullptr;
    QComboBox* selector_ = nullptr;
    QLineEdit* from_entry_ = nullptr;
    QLineEdit* to_entry_ = nullptr;
    std::map<std::string, QLabel*> labels_;
    std::map<std::string, QPushButton*> buttons_;
    std::map<std::string, std::string> button_actions_;
    std::map<std::string, bool> running_;
    std::vector<QPointer<HrFormDialog>> forms_;
    QString status_text_;
    bool cache_write_pending_ = false;
    // The employee a save selects once its row shows.
    std::string select_after_;
    data::RecordStore::Subscription employee_changes_;
};

}  // namespace moravel::gui
