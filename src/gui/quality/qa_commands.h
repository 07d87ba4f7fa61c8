#pragma once
// The quality tab's commands, each an object of its own as the purchase-order
// page's are: Edit, Inspection, Delete and Export report. Each checks its
// right when it runs (a double click obeys it too), runs its server or file
// work on the application's runner and applies the result to the module.
#include "core/record.h"

#include <QObject>

#include <string>
#include <vector>

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

class QaModule;

class QaEdit : public QObject {
public:
    QaEdit(MoravelApp& app, QaModule& module) : app_(app), module_(module) {}
    void edit_selected_qa_inspection();
    // The booking window of this inspection, read again by its id, so that the
    // stored values are the bases of the edit.
    void edit(const Record& inspection);

private:
    // The booking's lines as production rows of its style group, over the loaded orders.
    std::vector<Record> booking_rows(const Record& inspection, const std::string& style_group) const;

    MoravelApp& app_;
    QaModule& module_;
};

class QaOpenReport : public QObject {
public:
    QaOpenReport(MoravelApp& app, QaModule& module) : app_(app), module_(module) {}
    void open_selected_qa_inspection_report();
    void open(const Record& inspection);

private:
    MoravelApp& app_;
    QaModule& module_;
};

class QaDelete : public QObject {
public:
    QaDelete(MoravelApp& app, QaModule& module) : app_(app), module_(module) {}
    // The ticked inspections, else the selected one: one request, one transaction.
    void delete_selected_qa_inspections();
    bool running() const { return running_; }

private:
    struct Outcome {
        std::vector<std::string> deleted;
        std::string error;
    };
    void landed(const Outcome& outcome);

    MoravelApp& app_;
    QaModule& module_;
    bool running_ = false;
};

class QaExport : public QObject {
public:
    QaExport(MoravelApp& app, QaModule& module) : app_(app), module_(module) {}
    // The shown inspections (the ticked ones, when any) to a workbook.
    void export_qa_inspections();
    bool running() const { return running_; }

private:
    MoravelApp& app_;
    QaModule& module_;
    bool running_ = false;
};

}  // namespace moravel::gui
