#include "gui/shell/report_export.h"

#include "core/timeutil.h"
#include "data/order_gateways.h"
#include "domain/admin/report_templates.h"
#include "domain/orders/report_rows.h"
#include "domain/orders/report_workbook.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"

#include <QFileDialog>
#include <QMessageBox>

#include <filesystem>
#include <memory>

namespace moravel::gui {

namespace orders = domain::orders;

ReportFileChooser default_report_file_chooser(QWidget* parent) {
    QPointer<QWidget> owner(parent);
    return [owner](const QString& title, const QString& proposed) {
        QString path = QFileDialog::getSaveFileName(owner, title, proposed, QStringLiteral("Excel files (*.xlsx)"));
        if (!path.isEmpty() && !path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) path += ".xlsx";
        return path;
    };
}

void start_report_export(MoravelApp& app, QObject* context, ReportExportRequest request,
                         const ReportFileChooser& choose_file, std::function<void()> on_finished) {
    const std::string stamp = format_local_time(std::chrono::system_clock::now(), "%Y%m%d%H%M");
    const QString proposed = qs(orders::report_file_name(app.t(request.file_key).toStdString(), stamp));
    const QString path = choose_file ? choose_file(app.t("report_choose_excel_file"), proposed) : QString();
    if (path.isEmpty()) {
        if (on_finished) on_finished();
        return;
    }
    std::vector<std::string> headers;
    for (const std::string& field : request.fields) headers.push_back(orders::report_field_label(field, app.texts()));
    MoravelApp* owner = &app;
    app.runner().run([owner, post = app.runner().poster(context), worker_ctx = app.data().snapshot(),
                      pool = &app.runner().tasks(),
                      request = std::move(request), headers = std::move(headers), path,
                      on_finished = std::move(on_finished)] {
        std::string error;
        try {
            const bool line_items = orders::selected_report_uses_line_items(request.fields);
            std::vector<Record> rows = orders::build_purchase_order_export_rows(
                request.purchase_order_rows, line_items,
                [&worker_ctx](std::int64_t id) { return data::fetch_order_detail_from_source(*worker_ctx, id); });
            rows.insert(rows.end(), request.other_rows.begin(), request.other_rows.end());
            orders::write_report_workbook(std::filesystem::path(path.toStdString()), rows, request.fields, headers,
                                          request.sheet_title,
                                          [](std::string_view value) { return resolve_image_source(value); }, pool);
        } catch (const std::exception& failure) {
            error = failure.what();
            if (error.empty()) error = "unknown error";
        }
        post([owner, error, path, on_finished] {
            if (on_finished) on_finished();
            if (!error.empty()) {
                QMessageBox::critical(owner->main_window(), owner->t("report_export_error_title"),
                                      owner->t("report_export_error_message", {{"error", error}}));
                return;
            }
            // One line: "Report exported to: {path}".
            owner->set_status(owner->t("report_export_done_message", {{"path", path.toStdString()}})
                                  .replace(QLatin1Char('\n'), QLatin1Char(' ')));
            QMessageBox::information(owner->main_window(), owner->t("report_export_done_title"),
                                     owner->t("report_export_done_message", {{"path", path.toStdString()}}));
        });
    });
}

void export_combined_report(MoravelApp& app, QObject* context, const ReportFileChooser& choose_file) {
    QWidget* window = app.main_window();
    ReportExportRequest request;
    request.scope = "all";
    request.file_key = "report_filename_all";
    request.sheet_title = "Combined Report";
    request.fields = domain::report_template_fields(domain::load_report_templates(app.data().db_path()), "all");
    if (request.fields.empty()) {
        QMessageBox::warning(window, app.t("report_no_fields_title"), app.t("report_no_fields_message"));
        return;
    }
    // Purchase orders, costing, samples, tech packs, then BOM items; a module not built gives none.
    for (const char* scope : {"purchase_order", "costing", "samples", "tech_pack", "bom"}) {
        for (const auto& module : app.modules().modules()) {
            auto* source = dynamic_cast<ReportRowSource*>(module.get());
            if (!source || source->report_scope() != scope) continue;
            std::vector<Record> ticked = source->ticked_report_rows();
            if (std::string_view(scope) == "purchase_order") {
                request.purchase_order_rows = std::move(ticked);
            } else {
                for (const Record& row : ticked) request.other_rows.push_back(orders::normalize_report_record(row));
            }
        }
    }
    if (request.purchase_order_rows.empty() && request.other_rows.empty()) {
        QMessageBox::warning(window, app.t("report_no_rows_title"), app.t("report_current_view_all"));
        return;
    }
    start_report_export(app, context, std::move(request), choose_file);
}

}  // namespace moravel::gui
