// The Costing Form command of the costing page: the style's costing form
// filled into the shared template and written on the runner.
#include "core/style_code.h"
#include "core/text.h"
#include "data/techpack/tech_pack_store.h"
#include "data/uploads.h"
#include "domain/costing/form_context.h"
#include "data/costing/form_context.h"
#include "domain/costing/form_workbook.h"
#include "data/costing/form_workbook.h"
#include "gui/costing/costing_module.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace moravel::gui {

namespace costing = domain::costing;
namespace fs = std::filesystem;

namespace {

// Carries the outcome from the worker to the completion callback. An empty error means the
// workbook was written; an upload issue may be present in either case.
struct FormExported {
    std::string style;
    std::string error;
    std::string upload_issue;
};

}  // namespace

// Runs in three stages: the checks and the file choice happen here, the tech-pack read follows,
// and the form is built and written on the runner. form_exporting_ spans the last two, so a second
// command returns at once until the first has finished.
void CostingModule::export_selected_costing_form() {
    if (!allowed("action.costing.export_report") || form_exporting_) return;
    const QString title = QStringLiteral("Costing form");
    const costing::CostingListRow* row = selected_list_row();
    if (!row) return message(title, app_.t("costing_empty"), true);
    // The form of the style, whichever option row is selected: its approved
    // form, else option 1, else its first, else an empty one.
    const Record item = row->style->record();
    // Stays null when the style has no variants or the first is not an object; the calls below
    // receive it in that state.
    Json variant;
    if (auto variants = item.find("variants"); variants != item.end() && variants->is_array() && !variants->empty() &&
                                               variants->front().is_object())
        variant = variants->front();
    const std::string style = costing::costing_form_context_style_code(item, variant);
    const std::string proposed = costing::costing_form_file_name(Record{{"style_code", style}});
    const QString caption = QStringLiteral("Save Costing Form");
    // A chooser set on the module takes the place of the file dialog. Both signal a cancel with an
    // empty name, which ends the command before any state has changed.
    QString chosen = choose_costing_form_file
                         ? choose_costing_form_file(caption, qs(proposed))
                         : QFileDialog::getSaveFileName(page_, caption, qs(proposed),
                                                        QStringLiteral("Excel workbook (*.xlsx)"));
    if (chosen.isEmpty()) return;
    // Only a name without a suffix is extended: "FormA" becomes "FormA.xlsx".
    if (QFileInfo(chosen).suffix().isEmpty()) chosen += QStringLiteral(".xlsx");
    form_exporting_ = true;
    set_commands_enabled();
    // The tech-pack records come from the session's store, asked for its load once when no page loaded it.
    QPointer<CostingModule> self(this);
    app_.records<data::techpack::TechPackStore>().read([this, self, item, variant, style, title,
                                                        chosen](const data::Snapshot& tech_packs) {
        // The module may be gone by the time the records arrive, so self is tested before any
        // member is used.
        if (!self) return;
        // The work function captures copies and snapshots but not this, so it does not touch the
        // module while the window stays in use. Only the completion callback goes back to the
        // module.
        app_.runner().run(
            this,
            [ctx = app_.data().snapshot(), forms = forms_, item, variant, tech_packs, style,
             target = fs::path(chosen.toStdString())] {
                FormExported done;
                // Writes into done by reference, so done has to be declared first and outlive it.
                // A later note replaces an earlier one.
                data::UploadIssueNotes notes([&done](const std::string& text) { done.upload_issue = text; });
                try {
                    // The tech-pack records of the style give the picture and season where the form has none.
                costing::Records library;
                // Null records are skipped, and a record's style code is normalized before the
                // comparison, so differences in spelling that the normalizer removes do not hide a
                // match.
                for (const auto& record : tech_packs->rows)
                    if (record && normalize_style_identifier(record->value("style_code", Json())) == style)
                        library.push_back(*record);
                const costing::Records items{item};
                    // The sources hold plain pointers to items and library, so both locals must
                    // live until the form has been built.
                    costing::CostingFormContextSources sources{&items, nullptr, &library};
                    Record form = data::costing::build_costing_form_record_context(*ctx, *forms, sources, item, variant);
                    done.style = trim(json_text(form.value("style_code", Json(style))));
                    const fs::path asset_dir = costing::costing_form_asset_dir();
                    const fs::path template_path =
                        data::costing::ensure_costing_form_template_asset(*ctx, asset_dir, &notes);
                    costing::build_costing_form_file(form, template_path, target, [](std::string_view image) {
                        return resolve_image_source(image);
                    });
                } catch (const std::exception& error) {
                    // Turned into text here so that the callback still runs, clears
                    // form_exporting_ and tells the user.
                    done.error = error.what();
                }
                return done;
            },
            [this, title, name = QFileInfo(chosen).fileName()](FormExported done) {
                // Reset before the error is looked at, so that a failed export can be tried again.
                form_exporting_ = false;
                set_commands_enabled();
                if (!done.upload_issue.empty()) app_.set_status(qs(done.upload_issue));
                if (!done.error.empty())
                    return message(title, QStringLiteral("Could not export costing form.\n\n") + qs(done.error), true);
                app_.set_status(QStringLiteral("Saved costing form for %1: %2").arg(qs(done.style), name));
                message(title, QStringLiteral("Saved costing form for %1.").arg(qs(done.style)), false);
            },
            BackgroundRunner::AtClose::Finish);
    });
}

}  // namespace moravel::gui
