/*
 * Turns the tech pack of one style into an Excel workbook, from the button press to the line in
 * the status bar. export_tech_pack_detail_excel checks the rights and, where edits can be stored,
 * waits for their save before it goes on. write_export picks the row and the path on the
 * user-interface thread, packs copies into an ExportJob and hands it to the runner, where
 * write_workbook gathers the inputs and writes the file. The outcome is posted back as an error
 * text, empty on success, and touches the window only after window and state are checked again.
 */
#include "gui/techpack/detail_export.h"

#include "core/style_code.h"
#include "data/context.h"
#include "data/shared_lists.h"
#include "domain/techpack/bom_display.h"
#include "domain/techpack/linked_samples.h"
#include "domain/techpack/overview_context.h"
#include "domain/techpack/rows.h"
#include "domain/techpack/tech_pack_workbook.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_bom_tab.h"
#include "gui/techpack/detail_samples_tab.h"
#include "gui/techpack/detail_save.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/qt_text.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <memory>

namespace moravel::gui {

namespace dtp = domain::techpack;

namespace {

constexpr const char* EXPORT_ACTION = "action.tech_pack.export_report";
constexpr const char* SAVE_ACTION = "action.tech_pack.detail_save";

dtp::LabelValues label_values(const std::vector<dtp::OverviewField>& fields) {
    dtp::LabelValues out;
    out.reserve(fields.size());
    for (const auto& field : fields) out.emplace_back(field.label, Json(field.value));
    return out;
}

// The style's list row with the record's fields, else the window's own row.
Record export_row(TechPackDetailWindow& window) {
    // Needs a row in the state; write_export returns before this call when there is none.
    const Record& given = *window.state().row;
    auto* module = window.app().module<TechPackModule>();
    // A missing module, a row that is no object or a style absent from the list all fall through
    // to the window's own row.
    if (module && given.is_object())
        if (const dtp::TechPackListRow* listed =
                dtp::get_tech_pack_row_by_style_code(module->rows(), given.value("style_code", Json(""))))
            return dtp::tech_pack_row_json(*listed);
    return given;
}

// What the worker reads and writes; it holds copies only.
struct ExportJob {
    Record row;
    std::filesystem::path path;
    // Shared ownership keeps the data snapshot alive as long as the job, even if the window closes
    // meanwhile.
    std::shared_ptr<data::DataContext> ctx;
    SampleRecordsLoader load_samples;
};

// Runs on the worker and reads nothing but the job. Failures leave as exceptions, which the caller
// in write_export turns into the error text.
void write_workbook(const ExportJob& job) {
    dtp::TechPackWorkbookInputs inputs;
    inputs.row = job.row;
    const dtp::TechPackOverviewContext overview = dtp::tech_pack_guess_overview_context(job.row);
    inputs.product_fields = label_values(overview.product_fields);
    inputs.owner_fields = label_values(overview.owner_fields);
    inputs.hierarchy_fields = label_values(overview.hierarchy_fields);
    // Built once per workbook and shared, so every copy of the callback below uses the same set
    // instead of building it again per BOM item.
    auto tokens = std::make_shared<dtp::ColorTokenSet>(dtp::build_tech_pack_bom_color_token_set(job.row));
    inputs.bom_item_texts = [tokens](const std::string& section, const Json& item) {
        const std::vector<std::string> v = tech_pack_bom_item_row_values(section, item, *tokens);
        // A row with fewer values than expected gives empty texts: with four values, component to
        // composition are filled and position onwards stay empty.
        auto at = [&v](std::size_t i) { return i < v.size() ? v[i] : std::string(); };
        dtp::BomItemTexts texts;
        // These indexes follow the column order of tech_pack_bom_item_row_values; a column moved
        // there has to move here too.
        texts.component = at(0);
        texts.article = at(1);
        texts.description = at(2);
        texts.composition = at(3);
        texts.position = at(4);
        texts.qty = at(5);
        texts.type = at(6);
        texts.supplier = at(7);
        texts.trim_size = at(8);
        texts.comments = at(9);
        return texts;
    };
    inputs.linked_samples = dtp::get_tech_pack_linked_samples(job.row, job.load_samples);
    inputs.pom_translations = data::PomTranslations(*job.ctx).load_tech_pack_pom_translations_from_source();
    dtp::write_tech_pack_detail_workbook(inputs, job.path);
}

// Asks for the file and writes the workbook on a worker; the result lands
// only while the window exists.
void write_export(TechPackDetailWindow& window) {
    MoravelApp& app = window.app();
    TechPackDetailState& state = window.state();
    if (!state.row) return;
    Record row = export_row(window);
    const QString proposed = qs(dtp::tech_pack_detail_file_name(row.value("style_code", Json("")),
                                                                std::chrono::system_clock::now()));
    // A chooser set on the window takes the place of the file dialog.
    const TechPackExportFileChooser choose =
        window.choose_export_file ? window.choose_export_file : default_tech_pack_export_file_chooser(&window);
    const QString path = choose(QStringLiteral("Export Tech Pack Detail"), proposed);
    // Cancelled. The button is disabled only further down, so there is nothing to restore here.
    if (path.isEmpty()) return;

    ExportJob job{std::move(row), std::filesystem::path(path.toStdString()), app.data().snapshot(),
                  tech_pack_samples_loader(state)};
    if (QPushButton* button = window.export_button()) button->setEnabled(false);
    QPointer<TechPackDetailWindow> target(&window);
    const TechPackDetailStateRef ref(state);
    app.runner().run([post = app.runner().poster(&window), target, ref, job = std::move(job)] {
        std::string error;
        try {
            write_workbook(job);
        } catch (const std::exception& failure) {
            error = failure.what();
            // An empty text means success to the callback below, so an exception without a message
            // needs one of its own.
            if (error.empty()) error = "Could not write the workbook.";
        }
        post([target, ref, error, name = job.path.filename().string()] {
            if (!target || !ref.get()) return;
            MoravelApp& owner = target->app();
            // The right is asked again instead of simply enabling the button, as it may have
            // changed during the export.
            if (QPushButton* button = target->export_button())
                button->setEnabled(owner.permissions().is_action_allowed(EXPORT_ACTION));
            if (!error.empty()) {
                owner.set_status(qs(error));
                QMessageBox::critical(target, owner.t("warning_title"), qs(error));
                return;
            }
            owner.set_status(qs(name));
        });
    });
}

}  // namespace

TechPackExportFileChooser default_tech_pack_export_file_chooser(QWidget* parent) {
    // The chooser may outlive its parent widget; the guarded pointer then gives the dialog no
    // parent rather than a dangling one.
    QPointer<QWidget> owner(parent);
    return [owner](const QString& title, const QString& proposed) {
        QFileDialog dialog(owner, title);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(QStringLiteral("Excel workbook (*.xlsx)"));
        dialog.setDefaultSuffix(QStringLiteral("xlsx"));
        dialog.selectFile(proposed);
        // An accepted dialog without a file counts as cancelled too, so callers test just for an
        // empty path.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().front();
    };
}

void export_tech_pack_detail_excel(TechPackDetailWindow& window) {
    MoravelApp& app = window.app();
    TechPackDetailState& state = window.state();
    if (!app.permissions().is_action_allowed(EXPORT_ACTION)) return;
    // Outside edit mode, or without the right to save, no save comes first and the export starts
    // at once.
    if (!state.edit_mode || !app.permissions().is_action_allowed(SAVE_ACTION)) return write_export(window);
    // The edits of the current tab are stored first; the workbook takes the saved row.
    // One export at a time: the button waits with it.
    if (QPushButton* button = window.export_button()) button->setEnabled(false);
    QPointer<TechPackDetailWindow> target(&window);
    save_tech_pack_detail_overview(state, [target](const std::string& error) {
        if (!target) return;
        if (QPushButton* button = target->export_button())
            button->setEnabled(target->app().permissions().is_action_allowed(EXPORT_ACTION));
        // The button is enabled again before this call: write_export disables it itself once a
        // path is chosen, so a cancelled file dialog leaves it usable.
        if (error.empty()) write_export(*target);
    });
}

}  // namespace moravel::gui
