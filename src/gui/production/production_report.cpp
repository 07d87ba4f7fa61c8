// The Production page's report: the orders the list shows, only the ticked
// ones when any is ticked, written on the runner through the shared report
// export under fixed English headings.
#include "gui/production/production_module.h"

#include "domain/production/report_rows.h"
#include "gui/shell/moravel_app.h"
#include "gui/shell/report_export.h"

#include <QPushButton>

namespace moravel::gui {

namespace dprod = domain::production;

void ProductionModule::export_production_report() {
    if (!allowed("action.production.export_report") || !page_ || report_running_) return;
    // Positions in the rows the page views: the worker copies the orders, not this thread.
    const data::Snapshot rows = page_->store_rows();
    std::vector<std::size_t> shown;
    std::vector<std::size_t> ticked;
    const ListIndex& index = page_->index();
    for (std::size_t p = 0; p < index.shown_count(); ++p) {
        const std::size_t at = index.shown_row(p);
        shown.push_back(at);
        if (page_->is_row_ticked(record_trimmed(page_->row_at(at), "record_id"))) ticked.push_back(at);
    }
    if (!ticked.empty()) shown = std::move(ticked);
    if (shown.empty() || !rows) {
        message(app_.t("warning_title"), app_.t("production_report_no_rows"), true);
        return;
    }
    report_running_ = true;
    if (auto* push = button("export_report")) push->setEnabled(false);
    ReportExportRequest request;
    request.scope = "production";
    request.file_key = "production_report_file_name";
    request.sheet_title = dprod::PRODUCTION_REPORT_SHEET;
    for (const auto& [field, heading] : dprod::PRODUCTION_REPORT_COLUMNS()) request.fields.push_back(field);
    request.built_rows.push_back([rows, shown = std::move(shown)](const data::DataContext&, const std::vector<std::string>&) {
        std::vector<Record> out;
        out.reserve(shown.size());
        for (std::size_t at : shown)
            if (at < rows->rows.size() && rows->rows[at]) out.push_back(*rows->rows[at]);
        return out;
    });
    request.write_workbook = [](const std::string& path, const std::vector<Record>& report_rows) {
        dprod::write_production_report_workbook(path, report_rows);
    };
    ReportFileChooser chooser = choose_save_file ? ReportFileChooser(choose_save_file)
                                                 : default_report_file_chooser(page_->window());
    start_report_export(app_, this, std::move(request), chooser, [this] {
        report_running_ = false;
        if (auto* push = button("export_report")) push->setEnabled(allowed("action.production.export_report"));
    });
}

}  // namespace moravel::gui
