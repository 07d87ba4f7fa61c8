#pragma once
// Monthly Report: the sample room's month. The attendance grid is one
// editable table (a worker per row, three entries per week) that takes day
// counts only and refuses a count above 7 in place, naming the cell. Save
// sends only the entries changed since they were read, each with the text it
// was read with; the month's read, Review's figures, Save and Export run on
// the runner over copies, the buttons waiting for their result. Export writes
// beside the chosen file and renames it over.
#include "core/record.h"
#include "core/text_catalog.h"
#include "domain/samples/attendance_rules.h"
#include "domain/samples/report_data.h"
#include "gui/widgets/record_table_model.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class SamplesModule;

// The grid's model: rows {"worker", "<week>.<field>"...}; a typed count is
// checked before it is taken.
class AttendanceModel : public RecordTableModel {
    Q_OBJECT
public:
    AttendanceModel(int year, int month, QObject* parent);
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    // The grid of the month's attendance for the workers, each row its own base.
    void show_month(const Json& attendance, const std::vector<std::string>& workers);
    // The entries changed since the month was read, with their loaded texts.
    std::vector<domain::samples::AttendanceEntryChange> changes() const;
    // The attendance map of what the grid shows.
    Json payload() const;
    int year() const { return year_; }
    int month() const { return month_; }

signals:
    void refused(const QString& why);

private:
    int year_, month_;
    std::vector<domain::samples::MonthWeek> weeks_;
};

class PerformanceReportWindow : public QDialog {
    Q_OBJECT
public:
    PerformanceReportWindow(MoravelApp& app, SamplesModule& module, int year, int month,
                            std::vector<std::string> workers, QWidget* parent);

    QComboBox* month_box() const { return month_; }
    QSpinBox* year_box() const { return year_; }
    QTableView* grid() const { return grid_; }
    AttendanceModel* grid_model() const { return model_; }
    QLabel* status_label() const { return status_; }
    QPushButton* button(const std::string& name) const;
    std::vector<QCheckBox*> worker_boxes() const { return worker_boxes_; }
    // Whether the month's read is under way.
    bool busy() const { return busy_ > 0; }
    bool read_failed() const { return read_failed_; }

    void review();
    void save();
    void export_excel();
    // Reads the month of the fields for the ticked workers.
    void load_month();

    // Replaceable by tests.
    std::function<QString(const QString& title, const QString& proposed)> choose_file;
    std::function<void(const QString& title, const QString& text)> warn, error;

private:
    QString tr_key(std::string_view key, const TextValues& values = {}) const;
    std::vector<std::string> ticked_workers() const;
    void set_busy(bool busy);
    void say(const std::function<void(const QString&, const QString&)>& hook, bool failure, const QString& title,
             const QString& text);
    // The data of the month over copies of the loaded samples, on the runner.
    void build_data(int year, int month, std::vector<std::string> workers, Json attendance,
                    std::function<void(std::shared_ptr<const domain::samples::SampleRoomReportData>)> landed);

    MoravelApp& app_;
    SamplesModule& module_;
    std::vector<std::string> workers_;
    QComboBox* month_ = nullptr;
    QSpinBox* year_ = nullptr;
    QTableView* grid_ = nullptr;
    AttendanceModel* model_ = nullptr;
    QLabel* status_ = nullptr;
    std::vector<QCheckBox*> worker_boxes_;
    std::map<std::string, QPointer<QPushButton>> buttons_;
    int busy_ = 0;
    bool read_failed_ = false;
    QString read_error_;
    int load_token_ = 0;
};

}  // namespace moravel::gui
