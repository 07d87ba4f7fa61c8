#pragma once
// The quality tab, a ListPage over the session's inspections: every booked
// inspection with its lead style's picture, ticks, filters and sort, the
// toolbar of the inspection commands and the status line. Its rows are the
// inspection store's records with the season and picture they show, built on
// a worker from copies of the production orders and the tech-pack records;
// a save anywhere reaches the store and the tab shows it at once. The module
// also opens the booking window, for production orders or a stored booking.
#include "core/record.h"
#include "core/text_catalog.h"
#include "data/quality/inspection_rows.h"
#include "data/quality/inspection_store.h"
#include "gui/quality/booking_window.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/shell_module.h"
#include "gui/widgets/list_page.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QPushButton;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class BookingWindow;
class QaEdit;
class QaOpenReport;
class QaDelete;
class QaExport;

// What a booking's save came to.
struct QaBookingOutcome {
    bool stored = false;
    Record saved = Record::object();
    Record shown = Record::object();  // the saved record as the tab shows it
    std::string error;
    std::vector<EditConflict> conflicts;
    Json current;  // the record as stored now, with a conflict
};

class QaModule : public QObject, public ShellModule, public InspectionBooking {
    Q_OBJECT
public:
    explicit QaModule(MoravelApp& app);
    ~QaModule() override;

    // ---- ShellModule
    std::string_view key() const override { return "qa"; }
    ModuleDescriptor descriptor() const override;
    void build_page(QWidget* content) override;
    void translate() override;
    std::optional<LoaderTraits> loader() const override;
    Record capture_load_scope(const LoadRequest& request) override;
    ModuleRead module_read() const override;
    void apply_module_data(const Record& payload) override;
    bool is_filtered_for_manual_refresh() const override { return true; }
    Json capture_selection() const override;
    void restore_selection(const Json& selection) override;
    std::optional<QString> status_line() const override;

    // ---- texts: the catalogue's text of the key, else the English fallback, formatted
    QString qa_text(std::string_view key, std::string_view fallback, const TextValues& values = {}) const;
    QString qa_field_label(std::string_view field) const;

    // ---- the list
    data::quality::InspectionStore& store() const;
    ListPage* page() const { return page_; }
    QString status_text() const;
    QPushButton* button(const std::string& name) const;
    // The record the store holds for the selected row.
    std::optional<Record> get_selected_qa_inspection() const;
    // The pictures made so far, by reference.
    int thumbnails_shown() const;

    // ---- booking
    // Books these production orders (copies, in the production list's order):
    // an empty parent is taken from the tech-pack records, the rows are
    // checked, the factories read on the runner, then the window opens.
    void open_booking_inspection_window(std::vector<Record> production_rows);
    // The same for the production orders of these record ids, from the production store.
    void open_booking_for_orders(const std::vector<std::string>& record_ids) override;
    // The edit window of a stored booking that has not started (the Edit command).
    void open_booking_edit(const Record& inspection);
    // The window for these rows and factories (a booking of them, or the edit
    // of `existing`), when the booking rules allow the rows.
    void show_booking_window(std::vector<Record> rows, std::vector<Record> factories, const std::string& style_group,
                             std::optional<Record> existing);
    // The window's save on the runner; the outcome lands here, also after the window closed.
    void start_booking_save(BookingWindow* window, Record payload, std::optional<Record> opened,
                            std::map<std::string, std::string, std::less<>> labels);
    bool allowed(std::string_view action) const;
    data::quality::QaRowSources row_sources() const;

    // The toolbar's commands.
    QaEdit& edit_command() const { return *edit_; }
    QaOpenReport& report_command() const { return *report_; }
    QaDelete& delete_command() const { return *delete_; }
    QaExport& export_command() const { return *export_; }
    // The report window of an inspection, once there is one (none: the status line says it is not available).
    std::function<void(const Record& inspection)> open_report;
    // The commands other parts give their work (none: the button does nothing).
    std::function<void()> open_aql_table, open_defect_codes;
    // Message boxes: (owner, title, text, warning?); tests collect them.
    std::function<void(QWidget* owner, const QString& title, const QString& text, bool warning)> show_message;
    void message(QWidget* owner, const QString& title, const QString& text, bool warning = true);
    // A yes/no question titled as the warnings; tests answer it.
    std::function<bool(const QString& text)> confirm;
    bool ask(const QString& text);
    // The export's target (empty: cancelled); tests give it.
    std::function<QString(const QString& proposed)> choose_export_path;
    // The page's status line.
    void show_status(const QString& text);
    // The window the last call opened, while it is open (tests drive it).
    BookingWindow* last_booking_window() const { return last_window_; }
    // Factory reads and saves running.
    int factory_reads_running() const { return factory_reads_; }
    MoravelApp& app() { return app_; }

private:
    friend class QaEdit;
    void show_counts();
    void open_window(std::vector<Record> rows, std::string style_group, std::optional<Record> existing);
    void booking_landed(QPointer<BookingWindow> window, bool edit, const QaBookingOutcome& outcome);
    // Rebuilds the shown rows of these inspection ids (all: none given) on the runner.
    void rebuild_rows(std::optional<std::vector<std::string>> ids);
    QPixmap thumbnail_of(const Record& row);

    MoravelApp& app_;
    QPointer<ListPage> page_;
    std::map<std::string, QPointer<QPushButton>> buttons_;
    QPointer<BookingWindow> last_window_;
    int factory_reads_ = 0;
    bool replacing_ = false;           // the module's own load hands the store its rows
    std::uint64_t rebuild_token_ = 0;  // a full rebuild outdates the rows of earlier ones
    struct Thumbnail {
        QString key;
        QPixmap picture;
    };
    std::map<std::string, Thumbnail> thumbnails_;
    std::set<QString> thumbnails_wanted_;
    data::quality::QaRowSources load_sources_;
    std::shared_ptr<const ListPage::IndexMaker> index_maker_;  // how the next load makes the page's index
    std::set<std::string> shown_already_;  // saved rows the page took from their save, not from the store's note
    data::RecordStore::Subscription store_notes_, production_notes_, tech_pack_notes_;
    std::unique_ptr<QaEdit> edit_;
    std::unique_ptr<QaOpenReport> report_;
    std::unique_ptr<QaDelete> delete_;
    std::unique_ptr<QaExport> export_;
};

}  // namespace moravel::gui
