/*
 * Writes report rows to an Excel file in three stages. On the user-interface thread the request is
 * completed with its fields, the file path and the column titles; a worker then builds the rows
 * and writes the workbook; a posted callback shows the outcome. The combined report gathers the
 * ticked rows of every built module and enters the same path. The other functions count the shown
 * and ticked rows per report scope and tell a caller when these change.
 */
#include "gui/shell/report_export.h"

#include "core/shared_tables.h"
#include "core/timeutil.h"
#include "data/report_templates.h"
#include "domain/common/report_workbook.h"
#include "gui/shell/list_state.h"
#include "gui/shell/main_window.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"

#include <QFileDialog>
#include <QMessageBox>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

namespace moravel::gui {

// The first scope's field that has the key, else the fields every record
// has, else the key itself.
std::string report_field_text_key(std::string_view field) {
    // Built on the first call and kept for the rest of the run.
    static const auto labels = report_field_label_keys();
    if (auto found = labels.find(field); found != labels.end()) return found->second;
    for (const auto& [key, text_key] : COMMON_FIELD_TEXT_KEYS)
        if (key == field) return std::string(text_key);
    return std::string(field);
}

ReportFileChooser default_report_file_chooser(QWidget* parent) {
    // The chooser may be called after its parent has gone; the file dialog then opens without one.
    QPointer<QWidget> owner(parent);
    return [owner](const QString& title, const QString& proposed) {
        QString path = QFileDialog::getSaveFileName(owner, title, proposed, QStringLiteral("Excel files (*.xlsx)"));
        // "report" becomes "report.xlsx" and "report.XLSX" stays as it is. A cancelled dialog's
        // empty path must stay empty, since the caller recognises the cancel by it.
        if (!path.isEmpty() && !path.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) path += ".xlsx";
        return path;
    };
}

void start_report_export(MoravelApp& app, QObject* context, ReportExportRequest request,
                         const ReportFileChooser& choose_file, std::function<void()> on_finished) {
    // The builder's fields for the scope, unsaved edits included; the stored
    // template only when no builder is attached or it has not read it yet.
    if (!request.template_scope.empty()) {
        if (auto* builder = app.module<ReportTemplatesSource>()) {
            // No value means the builder has no fields to give yet; the scope then stays set and
            // the worker reads the stored template. A list, even an empty one, is final: clearing
            // the scope marks that, and an empty list ends in the warning below.
            if (std::optional<std::vector<std::string>> fields = builder->set_report_scope(request.template_scope)) {
                request.fields = std::move(*fields);
                request.template_scope.clear();
            }
        }
    }
    // With a scope still set the fields are not known yet, so the worker makes this test later
    // through no_fields.
    if (request.template_scope.empty() && request.fields.empty()) {
        // Called before the message box, which blocks until it is dismissed; the caller would
        // otherwise stay in its busy state that long. The posted callback keeps the same order.
        if (on_finished) on_finished();
        QMessageBox::warning(app.main_window(), app.t("report_no_fields_title"), app.t("report_no_fields_message"));
        return;
    }
    // Twelve digits down to the minute, so two exports within one minute get the same stamp.
    const std::string stamp = format_local_time(std::chrono::system_clock::now(), "%Y%m%d%H%M");
    const QString proposed = qs(domain::report_file_name(app.t(request.file_key).toStdString(), stamp));
    // A missing chooser counts as a cancelled choice.
    const QString path = choose_file ? choose_file(app.t("report_choose_excel_file"), proposed) : QString();
    if (path.isEmpty()) {
        if (on_finished) on_finished();
        return;
    }
    // Column titles of every field the worker may take: the texts are the UI thread's.
    std::map<std::string, std::string, std::less<>> titles;
    auto add_title = [&](std::string_view field) {
        if (!titles.count(field)) titles.emplace(std::string(field), app.t(report_field_text_key(field)).toStdString());
    };
    for (const std::string& field : request.fields) add_title(field);
    // Which of the scope's fields the stored template names is known only on the worker, so titles
    // are prepared for all of them.
    if (!request.template_scope.empty())
        for (const ReportField& field : report_fields_for_scope(request.template_scope)) add_title(field.key);
    MoravelApp* owner = &app;
    // The lambda is mutable because the worker may fill request.fields. The pool belongs to the
    // runner, which drains its work before the app's other members go.
    app.runner().run([owner, post = app.runner().poster(context), worker_ctx = app.data().snapshot(),
                      pool = &app.runner().tasks(),
                      request = std::move(request), titles = std::move(titles), path,
                      on_finished = std::move(on_finished)]() mutable {
        std::string error;
        bool no_fields = false;
        try {
            if (!request.template_scope.empty())
                request.fields = data::load_report_template_fields(*worker_ctx, request.template_scope);
            no_fields = request.fields.empty();
            if (!no_fields) {
                std::vector<std::string> headers;
                for (const std::string& field : request.fields) {
                    // A stored field that is no longer among the scope's fields has no title and
                    // is headed by its key.
                    auto title = titles.find(field);
                    headers.push_back(title != titles.end() ? title->second : field);
                }
                std::vector<Record> rows;
                // Rows keep the order of the builders, with other_rows after them all. An empty
                // builder is skipped, because calling it would throw and fail the export.
                for (const ReportRowBuilder& part : request.built_rows) {
                    if (!part) continue;
                    std::vector<Record> made = part(*worker_ctx, request.fields);
                    rows.insert(rows.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
                }
                rows.insert(rows.end(), request.other_rows.begin(), request.other_rows.end());
                // A custom writer gets only the path and the rows; the fields, headers and sheet
                // title are not passed to it.
                if (request.write_workbook)
                    request.write_workbook(path.toStdString(), rows);
                else
                    domain::write_report_workbook(std::filesystem::path(path.toStdString()), rows, request.fields, headers,
                                              request.sheet_title,
                                              [](std::string_view value) { return resolve_image_source(value); }, pool);
            }
        } catch (const std::exception& failure) {
            error = failure.what();
            // The callback takes an empty text for success, so a failure without a message needs
            // one.
            if (error.empty()) error = "unknown error";
        }
        post([owner, error, no_fields, path, on_finished] {
            if (on_finished) on_finished();
            // A template read that throws leaves no_fields false, so it is reported as an error
            // and not as missing fields.
            if (no_fields) {
                QMessageBox::warning(owner->main_window(), owner->t("report_no_fields_title"),
                                     owner->t("report_no_fields_message"));
                return;
            }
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

namespace {

// The list pages of every report scope the built modules give, with their scope.
std::vector<std::pair<std::string, ListPage*>> report_target_pages(MoravelApp& app) {
    std::vector<std::pair<std::string, ListPage*>> pages;
    for (const ModuleDescriptor& described : app.modules().descriptors()) {
        if (described.report_scopes.empty()) continue;
        ShellModule* module = app.modules().find(described.key);
        ListStateDescriptor* list = module ? module->list_state() : nullptr;
        if (!list || !list->page) continue;
        // A module with two scopes gives two entries that share one page.
        for (const ReportScope& scope : described.report_scopes) pages.emplace_back(scope.key, list->page.data());
    }
    return pages;
}

}  // namespace

ReportTargetCounts report_target_counts(MoravelApp& app, std::string_view scope) {
    ReportTargetCounts counts;
    for (const auto& [key, page] : report_target_pages(app)) {
        if (scope == "all") {
            // For "all" only ticks are added up and shown stays 0, matching the combined report,
            // which takes ticked rows alone. A scope that no page has gives zeros.
            counts.ticked += page->index().ticked_ids().size();
        } else if (key == scope) {
            counts.shown += page->shown_count();
            counts.ticked += page->index().ticked_ids().size();
        }
    }
    return counts;
}

std::size_t watch_report_targets(MoravelApp& app, QObject* context, std::function<void()> changed) {
    // Shared so that all connections call the same function object instead of a copy each.
    auto shared = std::make_shared<std::function<void()>>(std::move(changed));
    std::size_t watched = 0;
    for (const auto& [key, page] : report_target_pages(app)) {
        // With context as the receiver, the connections end when it is destroyed. A page listed
        // under two scopes is connected for both, so changed has to bear repeated calls.
        QObject::connect(page, &ListPage::shown_changed, context, [shared] { (*shared)(); });
        QObject::connect(page, &ListPage::ticks_changed, context, [shared] { (*shared)(); });
        ++watched;
    }
    return watched;
}

void export_combined_report(MoravelApp& app, QObject* context, std::vector<std::string> fields,
                            const ReportFileChooser& choose_file) {
    QWidget* window = app.main_window();
    ReportExportRequest request;
    request.scope = "all";
    request.file_key = "report_filename_all";
    request.sheet_title = "Combined Report";
    request.fields = std::move(fields);
    if (request.fields.empty()) {
        QMessageBox::warning(window, app.t("report_no_fields_title"), app.t("report_no_fields_message"));
        return;
    }
    // Every scope the modules give, in its place; a module not built gives none.
    struct Part {
        const ReportScope* scope;
        ShellModule* module;
    };
    std::vector<Part> parts;
    for (const ModuleDescriptor& described : app.modules().descriptors()) {
        ShellModule* module = app.modules().find(described.key);
        if (!module) continue;
        for (const ReportScope& scope : described.report_scopes) parts.push_back({&scope, module});
    }
    // Stable, so scopes with the same place keep the order of the descriptors: places 20, 10, 10
    // become the first 10, the second 10, then 20.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const Part& a, const Part& b) { return a.scope->place < b.scope->place; });
    std::size_t ticked_count = 0;
    for (const Part& part : parts) {
        if (!part.scope->ticked_rows || !part.scope->report_rows) continue;
        // The ticks are read now, on the calling thread; report_rows only wraps them in a builder
        // that the worker runs later. Ticks changed in the meantime do not alter the report.
        std::vector<Record> ticked = part.scope->ticked_rows(*part.module);
        if (ticked.empty()) continue;
        ticked_count += ticked.size();
        request.built_rows.push_back(part.scope->report_rows(std::move(ticked)));
    }
    if (ticked_count == 0) {
        QMessageBox::warning(window, app.t("report_no_rows_title"), app.t("report_current_view_all"));
        return;
    }
    // template_scope was left empty, so the given fields are used as they are and no template is
    // consulted.
    start_report_export(app, context, std::move(request), choose_file);
}

}  // namespace moravel::gui
