#pragma once
// The report export of the list modules: the ticked rows of one scope, or of
// every module for the combined report, written on a worker into the chosen
// workbook. The modules give their rows through ReportRowSource.
#include "core/record.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QObject;
class QWidget;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

// A module whose ticked rows the report export can take.
class ReportRowSource {
public:
    virtual ~ReportRowSource() = default;
    // "purchase_order", "costing", "samples", "tech_pack" or "bom".
    virtual std::string report_scope() const = 0;
    // The rows the list offers (its filtered rows) and the ticked ones among them, in list order.
    virtual std::vector<Record> offered_report_rows() const = 0;
    virtual std::vector<Record> ticked_report_rows() const = 0;
};

// The save dialog of an export: a title and the proposed file name give a path, empty when cancelled.
using ReportFileChooser = std::function<QString(const QString& title, const QString& proposed)>;
ReportFileChooser default_report_file_chooser(QWidget* parent);

struct ReportExportRequest {
    std::string scope;       // "purchase_order" or "all"
    std::string file_key;    // the text key of the proposed file name
    std::string sheet_title;
    std::vector<std::string> fields;
    std::vector<Record> purchase_order_rows;  // ticked list rows, built on the worker
    std::vector<Record> other_rows;           // ticked rows of the other modules, in display text
};

// Asks for the file, then builds the rows and writes the workbook on a
// worker; the result box follows on the UI thread while `context` lives.
// `on_finished` runs there once the export ended or was cancelled.
void start_report_export(MoravelApp& app, QObject* context, ReportExportRequest request,
                         const ReportFileChooser& choose_file, std::function<void()> on_finished = {});

// The combined report: the ticked rows of every module of the registry.
void export_combined_report(MoravelApp& app, QObject* context, const ReportFileChooser& choose_file);

}  // namespace moravel::gui
