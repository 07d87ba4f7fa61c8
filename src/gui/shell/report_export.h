#pragma once
// The report export of the list modules: the ticked rows of one scope, or of
// every module for the combined report, written on a worker into the chosen
// workbook. The modules give their rows through the report scopes of their
// descriptors (module_descriptor.h).
#include "core/record.h"
#include "gui/shell/module_descriptor.h"

#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QObject;
class QWidget;

namespace moravel {
class MoravelApp;
}

namespace moravel::gui {

// The text key of a report column's label, the same in every scope.
std::string report_field_text_key(std::string_view field);

// The save dialog of an export: a title and the proposed file name give a path, empty when cancelled.
using ReportFileChooser = std::function<QString(const QString& title, const QString& proposed)>;
ReportFileChooser default_report_file_chooser(QWidget* parent);

struct ReportExportRequest {
    std::string scope;       // a module's report scope, or "all"
    std::string file_key;    // the text key of the proposed file name
    std::string sheet_title;
    std::vector<std::string> fields;
    // When set, the fields are this scope's template: the report builder's
    // (ReportTemplatesSource) when one is attached, else the stored one, read
    // on the worker.
    std::string template_scope;
    std::vector<ReportRowBuilder> built_rows;  // parts made on the worker, first, in order
    std::vector<Record> other_rows;            // rows in display text, after them
    // When set, writes the rows in place of the report workbook (a report with
    // its own fixed headings and cell kinds); run on the worker.
    std::function<void(const std::string& path, const std::vector<Record>& rows)> write_workbook;
};

// Asks for the file, then builds the rows and writes the workbook on a
// worker; the result box follows on the UI thread while `context` lives.
// `on_finished` runs there once the export ended or was cancelled.
void start_report_export(MoravelApp& app, QObject* context, ReportExportRequest request,
                         const ReportFileChooser& choose_file, std::function<void()> on_finished = {});

// What the report builder's target summary counts of a scope: the rows its
// list shows after the filters, and the ticked rows (or groups); for "all"
// the ticks of every scope's list. Counts only: no row is read.
struct ReportTargetCounts {
    std::size_t shown = 0;
    std::size_t ticked = 0;
};
ReportTargetCounts report_target_counts(MoravelApp& app, std::string_view scope);

// Calls `changed` on the user-interface thread, while `context` lives, each
// time the list of a report scope shows other rows or other ticks. Only the
// pages built by then are watched; gives their number.
std::size_t watch_report_targets(MoravelApp& app, QObject* context, std::function<void()> changed);

// The combined report of `fields`: the ticked rows of every report scope the
// descriptors give, in their order.
void export_combined_report(MoravelApp& app, QObject* context, std::vector<std::string> fields,
                            const ReportFileChooser& choose_file);

}  // namespace moravel::gui
