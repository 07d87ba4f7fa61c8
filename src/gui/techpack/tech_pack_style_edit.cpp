/*
 * Runs the style commands of the list page: exporting a report, hiding styles, editing one style,
 * adding one and setting the season of the ticked ones. A command checks its permission and that
 * it is not already running, copies what it needs on the UI side, and leaves the storage work to a
 * background closure whose answer updates the module, the session's store and the dialog. Edits
 * are built against the values read when a dialog opened, so those values must be kept from
 * opening to saving for another user's change to show as a conflict. A dialog can close while its
 * save runs, so the answers test that it is still there before touching its widgets.
 */
#include "gui/techpack/tech_pack_style_edit.h"

#include "core/record_edits.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/collections.h"
#include "data/context.h"
#include "data/entity_history.h"
#include "domain/techpack/tech_pack_record.h"
#include "data/tech_pack_source.h"
#include "domain/admin/report_templates.h"
#include "domain/techpack/attachment_rules.h"
#include "domain/techpack/bom_display.h"
#include "domain/techpack/report_rows.h"
#include "domain/techpack/rows.h"
#include "net/server_api.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_window.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/edit_conflict_dialog.h"
#include "gui/widgets/qt_text.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <typeinfo>
#include <utility>

namespace moravel::gui::techpack {

namespace dtp = domain::techpack;

namespace {

// The action keys that allowed() checks, both when a button is enabled and again when its command
// runs.
constexpr const char* EDIT_STYLE = "action.tech_pack.edit_style";
constexpr const char* DELETE_STYLE = "action.tech_pack.delete_style";
constexpr const char* EXPORT_REPORT = "action.tech_pack.export_report";
constexpr const char* MESSAGE_COLOUR = "#8a4b1f";
// The message box after a season save lists at most this many errors; with 14 failures the first
// 10 are shown.
constexpr std::size_t MAX_LISTED_ERRORS = 10;

// The three overloads read a box as trimmed text, and a null pointer as empty text. Closed dialogs
// delete their widgets, so an empty answer can mean that the box is gone; callers check the dialog
// first where that matters.
std::string entry_text(const QLineEdit* entry) { return entry ? trim(entry->text().toStdString()) : std::string(); }
std::string entry_text(const QPlainTextEdit* box) { return box ? trim(box->toPlainText().toStdString()) : std::string(); }
std::string entry_text(const QComboBox* box) { return box ? trim(box->currentText().toStdString()) : std::string(); }

// One editor box. The key serves as the record's field name, the widget's object name and the
// index into the editor's box and initial-text maps, so all of these change together; label_key is
// the translated label.
struct EditorField {
    const char* key;
    const char* label_key;
};
// The one-line fields of the style editor, in their order.
const std::vector<EditorField>& line_fields() {
    static const std::vector<EditorField> fields = {
        {"collection", "tech_pack_collection"},
        {"factory", "tech_pack_factory"},
        {"sample_stage", "tech_pack_sample_stage"},
        {"production_status", "tech_pack_production_status"},
        {"quality_status", "tech_pack_quality_status"},
        {"bom_summary", "tech_pack_bom_column"},
        {"construction_summary", "tech_pack_construction_column"},
        {"sample_summary", "tech_pack_sample_column"},
        {"production_summary", "tech_pack_production_column"},
        {"quality_summary", "tech_pack_quality_column"},
    };
    return fields;
}
// The multi-line fields, in their order. A field added here gets its box, its comparison with the
// initial text and its reload after a conflict without further code, since those three loops run
// over this list.
const std::vector<EditorField>& note_fields() {
    static const std::vector<EditorField> fields = {
        {"overview_notes", "tech_pack_overview_notes"},
        {"instructions_notes", "tech_pack_instructions_notes"},
        {"stitching_notes", "tech_pack_stitching_notes"},
        {"pom_notes", "tech_pack_pom_notes"},
        {"events_notes", "tech_pack_events_notes"},
    };
    return fields;
}

// The trimmed, non-empty texts of a list value.
std::vector<std::string> text_list(const Json& value) {
    std::vector<std::string> out;
    // A missing, null or scalar value counts as an empty list, and entries that are not strings
    // are skipped rather than converted.
    if (!value.is_array()) return out;
    for (const Json& item : value) {
        if (!item.is_string()) continue;
        std::string text = trim(item.get<std::string>());
        if (!text.empty()) out.push_back(std::move(text));
    }
    return out;
}

// The reverse of joining a list with line breaks: one entry per line, trimmed, blank lines
// dropped. "a.pdf", an empty line and " b.pdf " give the two entries "a.pdf" and "b.pdf".
std::vector<std::string> edit_lines_of(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& line : split(text, '\n')) {
        std::string trimmed = trim(line);
        if (!trimmed.empty()) out.push_back(std::move(trimmed));
    }
    return out;
}

// The order of the texts is the order of preference: the first one that is more than white space
// wins, and an empty text comes back when none is.
std::string first_non_empty(const std::vector<std::string>& texts) {
    for (const std::string& text : texts)
        if (!trim(text).empty()) return trim(text);
    return "";
}

// Stable, so that values differing only in case keep the order they came in.
void sort_case_insensitive(std::vector<std::string>& values) {
    std::stable_sort(values.begin(), values.end(),
                     [](const std::string& a, const std::string& b) { return fold_case(a) < fold_case(b); });
}

// Compares folded texts, so "Fall" is found in a list that holds "FALL". The season boxes look
// their entry up with MatchFixedString, which ignores case as well, so both agree on what is
// present.
bool contains_case_insensitive(const std::vector<std::string>& values, const std::string& wanted) {
    const std::string folded = fold_case(wanted);
    return std::any_of(values.begin(), values.end(), [&](const std::string& v) { return fold_case(v) == folded; });
}

QLabel* message_line(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(MESSAGE_COLOUR)));
    return label;
}

// A text box `lines` text lines high.
void set_box_lines(QPlainTextEdit* box, int lines) {
    // Text lines plus the document margin and the frame on both sides, and 4 pixels to spare. With
    // a line spacing of 16, a margin of 4 and a frame of 1, four lines need 64 + 8 + 2 + 4 = 78
    // pixels.
    const int height = box->fontMetrics().lineSpacing() * lines + 2 * int(box->document()->documentMargin()) +
                       2 * box->frameWidth() + 4;
    box->setFixedHeight(height);
}

}  // namespace

// Picks the season and the year each from its own list of candidates, best source first, and
// splits them into a season name and a year for two separate boxes. The two lists are searched
// independently, so the season may come from the record while the year comes from the list row.
std::pair<std::string, std::string> shown_tech_pack_season(const std::vector<std::string>& seasons,
                                                           const std::vector<std::string>& years) {
    auto [season, year] = data::split_season_display(Json(first_non_empty(seasons)), Json(first_non_empty(years)));
    // "FALL 2025" stored without a year shows as "FALL": the year box holds only the split's year.
    std::size_t end = season.size();
    // Counts the digits at the end of the season. The cast is needed because isdigit is undefined
    // for the negative values a plain char can hold for non-ASCII bytes.
    std::size_t digits = 0;
    while (digits < end && std::isdigit(static_cast<unsigned char>(season[end - 1 - digits]))) ++digits;
    // Only two or four digits read as a year, and only when a separator stands before them.
    // "FALL-2025" has 4 digits, the cut moves from 5 to 4 over the dash and "FALL" remains; "SS25"
    // has no separator and stays whole.
    if (digits == 2 || digits == 4) {
        std::size_t cut = end - digits;
        std::size_t separators = 0;
        while (cut > 0 && (season[cut - 1] == ' ' || season[cut - 1] == '-' || season[cut - 1] == '/' ||
                           season[cut - 1] == '\t')) {
            --cut;
            ++separators;
        }
        if (separators > 0) season = trim(season.substr(0, cut));
    }
    return {season, year};
}

// Builds the full set of season fields from what the user typed. The input is split first, so a
// year typed into the season text is handled by the same rule as one in the year box. Season,
// year, display text and style identity are all derived from the same split values, and the
// overview copy repeats them; writing one of them alone would let them disagree.
Record tech_pack_season_patch(const std::string& style_code, const std::string& season, const std::string& year) {
    auto [base, normalized_year] = data::split_season_display(Json(season), Json(year));
    normalized_year = data::normalize_season_year(Json(normalized_year));
    const std::string display = data::build_season_display(Json(base), Json(normalized_year));
    return Record{{"season", base},
                  {"season_year", normalized_year},
                  {"season_display", display},
                  {"style_identity", data::build_style_identity(Json(style_code), Json(base), Json(normalized_year))},
                  {"overview_data", Record{{"season", base}, {"season_year", normalized_year}}}};
}

// Turns a season change into edits that can be checked against what the user saw. `loaded` is the
// record as read when the dialog opened, or nothing when no record is known. With an overview
// season or year on record, the non-empty new values travel as cells with their old value; without
// one, the whole patch is merged unchecked. The top-level season fields travel as plain changes
// either way.
RecordEdits tech_pack_season_edits(const std::string& style_code, const std::string& season, const std::string& year,
                                   const std::optional<Record>& loaded) {
    Record patch = tech_pack_season_patch(style_code, season, year);
    RecordEdits edits;
    // Without a loaded record this gives an empty text for both keys, so an unknown style takes
    // the merge branch below.
    auto read = [&](const char* key) {
        return loaded ? trim(json_text(record_value_at(*loaded, Json::array({"overview_data", key})))) : std::string();
    };
    // A style read without an overview season may hold no overview at all,
    // which a cell does not create: the season merges into it instead.
    if (read("season").empty() && read("season_year").empty()) {
        edits.changes = std::move(patch);
        return edits;
    }
    const Json overview = patch["overview_data"];
    for (const char* key : {"season", "season_year"}) {
        // A cleared value is stored as an empty text, which the patch's own
        // clear keeps (a cell's would drop the key).
        if (trim(json_text(overview[key])).empty()) {
            edits.changes["overview_data"][key] = "";
            continue;
        }
        Json path = Json::array({"overview_data", key});
        Json base = loaded ? record_value_at(*loaded, path) : Json();
        // The base is the raw stored value, not the trimmed text, so that it compares equal to
        // what the store holds. Both cells go even if just one value differs: from FALL 2025 to
        // SPRING 2025 the edits hold FALL to SPRING and 2025 to 2025.
        edits.cells.push_back(
            CellEdit{std::move(path), std::move(base), overview[key], key == std::string("season") ? "Season" : "Season Year"});
    }
    // Must happen before the update. Otherwise the patch's overview would replace the one in the
    // changes, and the season would also be written as a plain change beside its checked cells. A
    // key cleared above stays in the changes as an empty text.
    patch.erase("overview_data");
    edits.changes.update(patch);
    return edits;
}

// The module is the QObject parent and so owns this object. The default file chooser asks for the
// main window at each call instead of keeping the one that existed at construction.
TechPackStyleEdit::TechPackStyleEdit(MoravelApp& app, TechPackModule& module)
    : QObject(&module), app_(app), module_(module) {
    choose_report_file = [this](const QString& title, const QString& proposed) {
        return default_report_file_chooser(app_.main_window())(title, proposed);
    };
}

// The dialogs are children of the main window, not of this object, so they would stay open after
// it without this. The pointers are null for dialogs that were closed, since those delete
// themselves.
TechPackStyleEdit::~TechPackStyleEdit() {
    for (QDialog* dialog : {editor_.dialog.data(), add_.dialog.data(), season_.dialog.data()})
        if (dialog) dialog->deleteLater();
}

// An admin passes whatever the stored permissions say; for others the action key decides. The
// commands ask again when they run, so a permission withdrawn after the button was drawn still
// counts.
bool TechPackStyleEdit::allowed(std::string_view action_key) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action_key);
}

QString TechPackStyleEdit::qt(std::string_view key) const { return app_.t(key); }

// Returns null for a key that has no button, as before the toolbar is built, or whose button is
// gone. Code that may run at such a time tests the result.
QPushButton* TechPackStyleEdit::button(const std::string& key) const {
    auto it = buttons_.find(key);
    return it == buttons_.end() ? nullptr : it->second.data();
}

// Adds the command buttons to the module's toolbar in the order of the table below. `add_anchor`
// lets the caller put widgets of its own between the earlier buttons and the one marked
// after_anchor.
void TechPackStyleEdit::add_toolbar_buttons(QLayout* toolbar, const std::function<void()>& add_anchor) {
    QWidget* parent = toolbar->parentWidget();
    struct Spec {
        const char* key;
        const char* permission;
        void (TechPackStyleEdit::*command)();
        bool after_anchor;
    };
    const Spec specs[] = {
        {"tech_pack_export_button", EXPORT_REPORT, &TechPackStyleEdit::export_tech_pack_report, false},
        {"tech_pack_add_style_button", EDIT_STYLE, &TechPackStyleEdit::open_add_tech_pack_style_dialog, false},
        {"tech_pack_delete_button", DELETE_STYLE, &TechPackStyleEdit::delete_selected_tech_pack_styles, false},
        {"tech_pack_edit_button", EDIT_STYLE, &TechPackStyleEdit::edit_selected_tech_pack_row, false},
        {"tech_pack_edit_season_button", EDIT_STYLE, &TechPackStyleEdit::open_edit_selected_tech_pack_season_dialog,
         true},
    };
    bool anchored = false;
    for (const Spec& spec : specs) {
        // The exchange makes the anchor run once, before the first marked button, even if more
        // entries are marked later.
        if (spec.after_anchor && !std::exchange(anchored, true) && add_anchor) add_anchor();
        auto* push = new QPushButton(parent);
        push->setObjectName(QLatin1String(spec.key));
        push->setEnabled(allowed(spec.permission));
        // Copied out because the table is local to this call, while the click handler lives as
        // long as the button.
        const auto command = spec.command;
        connect(push, &QPushButton::clicked, this, [this, command] { (this->*command)(); });
        toolbar->addWidget(push);
        buttons_[spec.key] = push;
    }
    // Edit season and Add style keep the fixed texts they get here, the same in every language.
    button("tech_pack_add_style_button")->setText(qt("tech_pack_add_style_button"));
    button("tech_pack_edit_season_button")->setText(qt("tech_pack_edit_season_button"));
    // Gives the other three buttons their first texts; it needs the buttons to be registered
    // already.
    translate();
}

// Sets the texts that follow the language. Buttons that do not exist yet are passed over, so it
// may run before the toolbar is built.
void TechPackStyleEdit::translate() {
    if (auto* push = button("tech_pack_export_button")) push->setText(qt("export_report_toolbar"));
    if (auto* push = button("tech_pack_delete_button")) push->setText(qt("delete_style"));
    if (auto* push = button("tech_pack_edit_button")) push->setText(qt("edit"));
}

// Reads the record from the session's store, not from the list row, whose fields are made for
// display. An empty result means that this client holds no record, and callers keep that apart
// from a record with empty fields, because it decides how a save treats conflicts.
std::optional<Record> TechPackStyleEdit::library_record(const std::string& style_code) const {
    return module_.store().style_record(style_code);
}

// The module's seasons, plus `include` when it is missing in any casing. The callers then look the
// same season up in the box, and without the addition a style with an unlisted season would open
// with nothing selected. The list is sorted again just when something was added.
std::vector<std::string> TechPackStyleEdit::season_choices(const std::string& include) const {
    std::vector<std::string> choices = module_.season_options();
    if (!include.empty() && !contains_case_insensitive(choices, include)) {
        choices.push_back(include);
        sort_case_insensitive(choices);
    }
    return choices;
}

// Runs `work` in the background over a snapshot of the data context and posts its outcome to
// `done`. `work` must use nothing but its own copies and the context it is given; members and
// widgets belong to `done`. An empty error text is what tells success from failure, so the result
// is looked at only alongside it.
void TechPackStyleEdit::run_store(std::function<Json(const data::DataContext&)> work,
                                  std::function<void(const Json&, const std::string&)> done) {
    QPointer<TechPackStyleEdit> self(this);
    // Counted up here and down again when the answer is delivered, so the count covers both the
    // work and its way back.
    ++running_;
    app_.runner().run(
        [post = app_.runner().poster(this), self, worker_ctx = app_.data().snapshot(), work = std::move(work),
         done = std::move(done)] {
            Json result;
            std::string error;
            try {
                result = work(*worker_ctx);
            } catch (const std::exception& failure) {
                error = failure.what();
                // An exception without a text still has to leave a non-empty error, or `done`
                // would take the failure for a success.
                if (error.empty()) error = typeid(failure).name();
            } catch (...) {
                // Catches what does not derive from std::exception, so that `done` is still posted
                // and the running flags and disabled buttons are released.
                error = "unknown error";
            }
            post([self, result = std::move(result), error, done] {
                --self->running_;
                done(result, error);
            });
        },
        BackgroundRunner::AtClose::Finish);
}

// ---- Export Report -------------------------------------------------------------------

std::vector<Record> TechPackStyleEdit::offered_report_rows() const {
    // Converts the filtered list in its shown order, then lets the export rules turn it into
    // report rows. Rows the filter leaves out are not offered.
    std::vector<Record> rows;
    for (std::size_t i = 0; i < module_.shown_count(); ++i) rows.push_back(dtp::tech_pack_row_json(module_.shown_row(i)));
    return dtp::build_tech_pack_export_rows(rows);
}

// Walks the shown rows rather than the set of ticks, which keeps the list order and leaves out
// ticked styles that the filter hides.
std::vector<Record> TechPackStyleEdit::ticked_report_rows() const {
    std::vector<Record> rows;
    for (std::size_t i = 0; i < module_.shown_count(); ++i) {
        const auto& row = module_.shown_row(i);
        if (module_.is_checked(trim(row.style_code()))) rows.push_back(dtp::tech_pack_row_json(row));
    }
    return dtp::build_tech_pack_export_rows(rows);
}

void TechPackStyleEdit::export_tech_pack_report() {
    // The flag blocks a second export while one is still choosing its file or writing; it is
    // released in the callback at the end.
    if (!allowed(EXPORT_REPORT) || export_running_) return;
    QWidget* window = app_.main_window();
    if (module_.shown_count() == 0) {
        QMessageBox::warning(window, qt("report_no_rows_title"), qt("report_no_rows_message_costing"));
        return;
    }
    std::vector<Record> rows = ticked_report_rows();
    // Without a ticked row in view the whole filtered list is exported. Two ticked styles that are
    // both filtered out therefore give a report of all shown rows.
    if (rows.empty()) rows = offered_report_rows();
    ReportExportRequest request;
    request.scope = "tech_pack";
    request.file_key = "report_filename_tech_pack";
    request.sheet_title = "Tech Pack Report";
    request.template_scope = "tech_pack";
    // The request owns its rows, so filtering or reloading the list during the export does not
    // change the report.
    request.other_rows = std::move(rows);
    export_running_ = true;
    if (auto* push = button("tech_pack_export_button")) push->setEnabled(false);
    QPointer<TechPackStyleEdit> self(this);
    start_report_export(app_, this, std::move(request), choose_report_file, [self] {
        // The callback can arrive after this object is gone. The button's state is worked out from
        // the permission again, as it may have changed during the export.
        if (!self) return;
        self->export_running_ = false;
        if (auto* push = self->button("tech_pack_export_button")) push->setEnabled(self->allowed(EXPORT_REPORT));
    });
}

// ---- Delete Style ---------------------------------------------------------------------

void TechPackStyleEdit::delete_selected_tech_pack_styles() {
    // Hides the ticked styles, or the selected row when nothing is ticked; the stored records are
    // not erased here, and adding the style again brings it back. The list is updated after the
    // store has answered, so a failure leaves ticks and rows as they were.
    if (!allowed(DELETE_STYLE) || hide_running_) return;
    std::vector<std::string> styles;
    for (const auto& code : module_.checked_styles())
        if (!trim(code).empty()) styles.push_back(trim(code));
    std::sort(styles.begin(), styles.end());
    // The selected row counts only when there is no usable tick. With ticks on A and B and the
    // selection on C, C stays.
    if (styles.empty()) {
        if (const auto* row = module_.selected_row(); row && !trim(row->style_code()).empty())
            styles.push_back(trim(row->style_code()));
    }
    if (styles.empty()) return;
    const auto answer = QMessageBox::question(
        app_.main_window(), qt("delete_style"),
        app_.t("tech_pack_delete_confirm", {{"count", std::to_string(styles.size())}}),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    hide_running_ = true;
    if (auto* push = button("tech_pack_delete_button")) push->setEnabled(false);
    run_store(
        [styles](const data::DataContext& ctx) {
            std::set<std::string> hide;
            // The hidden set holds normalised codes, so the list's codes are normalised first; a
            // code that comes out empty is dropped.
            for (const std::string& code : styles)
                if (std::string normal = normalize_style_identifier(Json(code)); !normal.empty()) hide.insert(normal);
            // Passes just the codes to add, with nothing to remove, and takes back the resulting
            // set. The module then installs that returned set instead of adding to its own, which
            // may be older.
            const auto stored = data::change_tech_pack_hidden_styles_in_source(ctx, hide, {});
            return Json(std::vector<std::string>(stored.begin(), stored.end()));
        },
        [this, styles](const Json& result, const std::string& error) {
            hide_running_ = false;
            if (auto* push = button("tech_pack_delete_button")) push->setEnabled(allowed(DELETE_STYLE));
            if (!error.empty()) {
                app_.set_status(qs(error));
                QMessageBox::warning(app_.main_window(), qt("delete_style"), qs(error));
                return;
            }
            std::set<std::string> hidden;
            for (const Json& code : result)
                if (code.is_string()) hidden.insert(code.get<std::string>());
            // The ticks go first, so a hidden style does not stay ticked for the next export or
            // season change. The style codes are passed along to have their rows rebuilt.
            for (const std::string& code : styles) module_.uncheck_style(code);
            module_.set_hidden_styles(std::move(hidden), styles);
            app_.set_status(qt("tech_pack_delete_done"));
        });
}

// ---- Style editor ---------------------------------------------------------------------

void TechPackStyleEdit::edit_selected_tech_pack_row() {
    // Opens the editor on the selected row. Every box is filled along with an initial text that
    // later tells an edit from an untouched box, while the record as loaded is kept as the base
    // for conflict checks. A second call while the editor is open only brings it forward.
    if (!allowed(EDIT_STYLE)) return;
    if (editor_.dialog && editor_.dialog->isVisible()) {
        editor_.dialog->raise();
        editor_.dialog->activateWindow();
        return;
    }
    const auto* row = module_.selected_row();
    if (!row) return;
    const std::string style_code = trim(row->style_code());
    if (style_code.empty()) return;
    // Both forms are needed: the default record fills the boxes of a style not stored yet, while
    // the base stays empty for it, so that default values are not taken for stored ones.
    const std::optional<Record> loaded = library_record(style_code);
    const Record record = loaded.value_or(data::default_tech_pack_record(Json(style_code)));
    // A style not stored yet has no values to compare with: its bases are null.
    editor_detail_ = DetailTabSet{};
    // The editor is the kit's one tab; a reload after a conflict shows the
    // stored style with the other edits kept, a saved style closes it.
    editor_detail_.add(std::make_unique<WindowDetailTab>(
        EDITOR_TAB, [this] { return editor_has_edits(); },
        [this](const Record& base) { return editor_change_set(base); },
        [this](const Record& stored, const std::vector<EditConflict>& conflicts) { reload_editor(stored, conflicts); }));
    editor_detail_.set_base(EDITOR_TAB, loaded.value_or(Record::object()));
    editor_style_code_ = style_code;
    const Record& fields = row->fields;
    const Json overview = record.contains("overview_data") && record["overview_data"].is_object()
                              ? record["overview_data"]
                              : Json::object();
    // The overview's season comes first, then the record's own, and last what the list row shows.
    auto [season, year] = shown_tech_pack_season(
        {dtp::bom_text(overview, "season"), dtp::bom_text(record, "season"), dtp::bom_text(fields, "season_base"),
         dtp::bom_text(fields, "season")},
        {dtp::bom_text(overview, "season_year"), dtp::bom_text(record, "season_year"),
         dtp::bom_text(fields, "season_year")});

    // Drops the pointers and initial texts of the editor opened before, so that no text of another
    // style takes part in the comparison.
    editor_ = EditorWidgets{};
    editor_initial_.clear();
    auto* dialog = new QDialog(app_.main_window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setObjectName(QStringLiteral("tech_pack_edit_dialog"));
    dialog->setWindowTitle(qt("tech_pack_edit_title") + QStringLiteral(" - ") + qs(style_code));
    editor_.dialog = dialog;

    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(16, 16, 16, 12);
    outer->setSpacing(10);
    auto* scroll = new QScrollArea(dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget(scroll);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 8, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    int line = 0;
    auto add_row = [&](const QString& label_text, QWidget* control, bool top = false) {
        auto* label = new QLabel(label_text, body);
        grid->addWidget(label, line, 0, top ? Qt::AlignTop | Qt::AlignLeft : Qt::AlignVCenter | Qt::AlignLeft);
        grid->addWidget(control, line, 1);
        ++line;
    };
    // The stored record wins, and the list row fills in what it lacks. The text is trimmed because
    // the box is read back trimmed; otherwise a stored trailing space would count as an edit.
    auto value_of = [&](const char* key) {
        std::string value = dtp::bom_text(record, key);
        if (value.empty()) value = dtp::bom_text(fields, key);
        return trim(value);
    };

    auto* style_entry = new QLineEdit(qs(style_code), body);
    style_entry->setReadOnly(true);
    add_row(qt("tech_pack_style_column"), style_entry);
    for (const EditorField& field : line_fields()) {
        const std::string value = value_of(field.key);
        auto* entry = new QLineEdit(qs(value), body);
        entry->setObjectName(QLatin1String(field.key));
        editor_.lines[field.key] = entry;
        editor_initial_[field.key] = value;
        add_row(qt(field.label_key), entry);
    }
    auto* season_box = new QComboBox(body);
    season_box->setObjectName(QStringLiteral("season"));
    const std::vector<std::string> choices = season_choices(season);
    for (const std::string& choice : choices) season_box->addItem(qs(choice));
    // The choices include this season, so the lookup finds it, if perhaps in another casing. A
    // style without a season opens on the first choice.
    if (!season.empty())
        season_box->setCurrentIndex(season_box->findText(qs(season), Qt::MatchFixedString));
    else if (season_box->count())
        season_box->setCurrentIndex(0);
    editor_.season = season_box;
    // Taken from the box, not from the record: if "Fall" is shown as the listed "FALL", or an
    // empty season as the first choice, that difference is not the user's edit.
    editor_initial_["season"] = entry_text(season_box);
    add_row(qt("tech_pack_season_column"), season_box);
    auto* year_entry = new QLineEdit(qs(year), body);
    year_entry->setObjectName(QStringLiteral("season_year"));
    editor_.season_year = year_entry;
    editor_initial_["season_year"] = year;
    add_row(QStringLiteral("Season Year"), year_entry);
    for (const EditorField& field : note_fields()) {
        const std::string value = value_of(field.key);
        auto* box = new QPlainTextEdit(qs(value), body);
        box->setObjectName(QLatin1String(field.key));
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        // Tab moves on to the next box instead of typing a tab character into the note.
        box->setTabChangesFocus(true);
        set_box_lines(box, 4);
        editor_.notes[field.key] = box;
        editor_initial_[field.key] = value;
        add_row(qt(field.label_key), box, true);
    }
    // Kept apart from the text in the box, because the box may show files from the list row when
    // the record names none.
    editor_initial_files_ = text_list(record.value("source_files", Json::array()));
    // The files and their signatures are kept exactly as stored, since removals are worked out
    // from positions in this record.
    editor_initial_sources_ = Record{{"source_files", record.value("source_files", Json::array())},
                                     {"source_file_signatures", record.value("source_file_signatures", Json::array())}};
    std::vector<std::string> files = editor_initial_files_;
    if (files.empty()) files = text_list(fields.value("source_files", Json::array()));
    if (files.empty() && row->record) files = text_list(row->record->value("source_files", Json::array()));
    auto* files_box = new QPlainTextEdit(qs(join(files, "\n")), body);
    files_box->setObjectName(QStringLiteral("source_files"));
    files_box->setLineWrapMode(QPlainTextEdit::NoWrap);
    files_box->setTabChangesFocus(true);
    set_box_lines(files_box, 5);
    editor_.source_files = files_box;
    // Files shown from a fallback are part of the initial text, so they are not taken for files
    // the user added.
    editor_initial_["source_files"] = join(files, "\n");
    add_row(qt("tech_pack_source_files"), files_box, true);
    grid->setRowStretch(line, 1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout;
    editor_.message = message_line(dialog);
    bottom->addWidget(editor_.message, 1);
    editor_.save = new QPushButton(qt("collection_list_save"), dialog);
    editor_.save->setObjectName(QStringLiteral("save"));
    editor_.save->setDefault(true);
    editor_.save->setEnabled(allowed(EDIT_STYLE));
    editor_.close = new QPushButton(qt("close"), dialog);
    editor_.close->setObjectName(QStringLiteral("close"));
    bottom->addWidget(editor_.save);
    bottom->addWidget(editor_.close);
    outer->addLayout(bottom);
    connect(editor_.save, &QPushButton::clicked, this, [this] { save_editor(); });
    connect(editor_.close, &QPushButton::clicked, dialog, &QDialog::close);
    app_.center_dialog(dialog, 760, 680);
    dialog->show();
    editor_.lines["collection"]->setFocus();
}

// Compares the boxes with their initial texts and builds the edits of one save. The initial text
// decides whether a field was edited, and `base` supplies the old value sent with it; the two can
// differ where a box was filled from the list row. It changes nothing, so it may be asked as often
// as needed while the dialog lives.
DetailChangeSet TechPackStyleEdit::editor_change_set(const Record& base) const {
    DetailChangeSet change;
    auto initial = [this](const std::string& key) {
        auto it = editor_initial_.find(key);
        return it == editor_initial_.end() ? std::string() : it->second;
    };
    // Each edited field travels with the value the editor read from the record.
    std::vector<CellEdit> cells;
    auto add_cell = [&](const EditorField& field, const std::string& now) {
        if (now == initial(field.key)) return;
        Json path = Json::array({field.key});
        // Read from the record, so a style not stored yet sends null as its old value.
        Json was = record_value_at(base, path);
        cells.push_back(CellEdit{std::move(path), std::move(was), now, qt(field.label_key).toStdString()});
    };
    for (const EditorField& field : line_fields()) add_cell(field, entry_text(editor_.lines.at(field.key).data()));
    for (const EditorField& field : note_fields()) add_cell(field, entry_text(editor_.notes.at(field.key).data()));
    Record changes = Record::object();
    const std::string season = entry_text(editor_.season.data());
    const std::string year = entry_text(editor_.season_year.data());
    // Season and year are treated as a pair: a change of either sends both, because display text
    // and style identity depend on the two together.
    if (season != initial("season") || year != initial("season_year")) {
        RecordEdits season_edits = tech_pack_season_edits(editor_style_code_, season, year,
                                                          base.empty() ? std::nullopt : std::optional<Record>(base));
        changes.update(season_edits.changes);
        for (auto& cell : season_edits.cells) cells.push_back(std::move(cell));
    }
    // A removed file leaves with its own signature; a typed one is added without one.
    const std::vector<std::string> files = edit_lines_of(entry_text(editor_.source_files.data()));
    // Two lists to compare with: `shown` is what the box held at the start, `listed` what the
    // record holds. Removals go by `listed`, whose positions the edits refer to, and additions
    // must be in neither.
    const std::vector<std::string> shown = edit_lines_of(initial("source_files"));
    const std::vector<std::string> listed = domain::techpack::tech_pack_source_files(editor_initial_sources_);
    std::vector<std::size_t> removed;
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (std::find(files.begin(), files.end(), listed[i]) == files.end()) removed.push_back(i);
    // With a.pdf and b.pdf stored and a.pdf and c.pdf in the box, `removed` holds position 1, and
    // the loop below appends c.pdf.
    RecordEdits edits = domain::techpack::tech_pack_source_file_removals(editor_initial_sources_, removed);
    for (const std::string& file : files) {
        if (std::find(shown.begin(), shown.end(), file) != shown.end() ||
            std::find(listed.begin(), listed.end(), file) != listed.end())
            continue;
        EntryEdit add;
        add.kind = EntryEdit::Kind::Append;
        add.path = Json::array({"source_files"});
        add.value = file;
        edits.entries.push_back(std::move(add));
    }
    // Returns before the time stamp is set. With the stamp in, an untouched editor would look
    // changed, and Save would write the record instead of just closing.
    if (changes.empty() && cells.empty() && edits.entries.empty()) return change;
    changes["last_updated"] = now_local_text();
    edits.changes = std::move(changes);
    edits.cells = std::move(cells);
    change.edits = std::move(edits);
    return change;
}

bool TechPackStyleEdit::editor_has_edits() const {
    // Without the dialog the boxes are gone and would read as empty, which the comparison would
    // take for cleared fields.
    if (!editor_.dialog) return false;
    const RecordEdits edits = editor_detail_.change_set(EDITOR_TAB).edits;
    return !edits.cells.empty() || !edits.entries.empty();
}

// Saves the edited fields alone, not the whole record. It can end in three ways: a conflict, where
// nothing is stored and the editor stays; a failure, shown in the editor and the status line; or a
// stored record, which goes to the store and closes the editor.
void TechPackStyleEdit::save_editor() {
    if (!allowed(EDIT_STYLE) || !editor_.dialog || detail_save_running(editor_.dialog) || !editor_tab()) return;
    DetailChangeSet change = editor_detail_.change_set(EDITOR_TAB);
    // Nothing was edited, so Save acts like Close and writes nothing.
    if (change.edits.empty()) {
        editor_.dialog->close();
        return;
    }
    // Copied for the background closure: the member would follow an editor opened for another
    // style in the meantime.
    const std::string style_code = editor_style_code_;
    // The save appends its audit row: the list names who saved the style.
    auto latest_users = std::make_shared<Json>(Json::object());
    // The closure shares latest_users with the answer below, which reads it after the save has
    // finished. The history is hooked into the save so that its map holds the editor this save
    // recorded.
    change.store = [style_code, latest_users, user = app_.current_user()](const data::DataContext& ctx,
                                                                         const RecordEdits& edits) {
        data::EntityHistory history(ctx, user);
        data::TechPackSourceHooks hooks;
        hooks.history = &history;
        Record stored = data::save_tech_pack_record_patch_edits_to_source(ctx, Json(style_code), edits, hooks);
        *latest_users = history.entity_latest_user_map();
        return stored;
    };
    editor_.message->setText(QStringLiteral("Saving..."));
    ++running_;
    run_detail_save(
        app_, this, std::move(change), {}, {},
        [this, dialog = editor_.dialog, latest_users](const DetailSaveOutcome& outcome) {
            --running_;
            // The answer belongs to this dialog only while it is the editor's.
            const bool same = dialog && editor_.dialog == dialog;
            if (!outcome.conflicts.empty()) {
                // Nothing was saved; the editor keeps the edits and names each field.
                const QString text = qs(record_edit_conflict_text(outcome.conflicts));
                app_.set_status(text);
                if (!same) return;
                editor_.message->setText(text);
                // The stored record is normalised like the records the editor is opened with;
                // without one in the answer an empty record is handed on.
                const Record current =
                    outcome.current.is_object() ? Record(data::normalize_tech_pack_record(outcome.current)) : Record();
                show_detail_save_conflicts(dialog, editor_detail_, outcome, current);
                return;
            }
            // An answer without an error but also without a record is treated as a failure, so the
            // editor keeps its texts.
            if (!outcome.stored || !outcome.saved.is_object() || outcome.saved.empty()) {
                const QString text = qs(outcome.error.empty() ? "empty save response" : outcome.error);
                if (same) editor_.message->setText(text);
                app_.set_status(text);
                return;
            }
            module_.note_latest_users(*latest_users);
            // The tech-pack store takes the stored style: every open list and its detail window show it.
            upsert_tech_pack_detail_library_record(app_, outcome.saved);
            app_.set_status(qt("tech_pack_edit_saved"));
            if (same) dialog->close();
        },
        editor_.dialog);
}

// Brings the open editor up to the stored record after a conflict while keeping the user's other
// edits. Each field is handled the same way: its initial text becomes the stored value, and its
// box changes only if it was untouched or in conflict.
void TechPackStyleEdit::reload_editor(const Record& stored, const std::vector<EditConflict>& conflicts) {
    upsert_tech_pack_detail_library_record(app_, stored);
    // A conflict names its field either directly, as in ["factory"], or under the overview, as in
    // ["overview_data", "season"]; both match the plain key.
    auto conflicting = [&](const std::string& key) {
        return std::any_of(conflicts.begin(), conflicts.end(), [&](const EditConflict& conflict) {
            return conflict.path.is_array() && !conflict.path.empty() &&
                   (conflict.path[0] == key ||
                    (conflict.path[0] == "overview_data" && conflict.path.size() > 1 && conflict.path[1] == key));
        });
    };
    // A box the user did not change, or changed where another user did too,
    // shows the stored value; the other edits stay in their boxes.
    auto reload = [&](const std::string& key, const std::string& value, const std::function<std::string()>& shown,
                      const std::function<void(const std::string&)>& show) {
        // Has to be read before the initial text is replaced. If the box was opened with A, now
        // holds B, and C is stored without a conflict on it, B stays and counts as an edit against
        // C. A box still holding A shows C.
        const bool edited = shown() != editor_initial_[key];
        editor_initial_[key] = value;
        if (!edited || conflicting(key)) show(value);
    };
    for (const EditorField& field : line_fields()) {
        QLineEdit* entry = editor_.lines[field.key].data();
        if (!entry) continue;
        reload(field.key, trim(dtp::bom_text(stored, field.key)), [entry] { return entry_text(entry); },
               [entry](const std::string& value) { entry->setText(qs(value)); });
    }
    for (const EditorField& field : note_fields()) {
        QPlainTextEdit* box = editor_.notes[field.key].data();
        if (!box) continue;
        reload(field.key, trim(dtp::bom_text(stored, field.key)), [box] { return entry_text(box); },
               [box](const std::string& value) { box->setPlainText(qs(value)); });
    }
    const Json overview = stored.value("overview_data", Json::object());
    auto [season, year] = shown_tech_pack_season({dtp::bom_text(overview, "season"), dtp::bom_text(stored, "season")},
                                                 {dtp::bom_text(overview, "season_year"), dtp::bom_text(stored, "season_year")});
    if (QComboBox* box = editor_.season.data())
        reload("season", season, [box] { return entry_text(box); }, [box](const std::string& value) {
            // A season saved by another user may not be among the choices yet, so it is added. For
            // an empty season the index stays -1, which clears the selection.
            int at = box->findText(qs(value), Qt::MatchFixedString);
            if (at < 0 && !value.empty()) {
                box->addItem(qs(value));
                at = box->count() - 1;
            }
            box->setCurrentIndex(at);
        });
    if (QLineEdit* entry = editor_.season_year.data())
        reload("season_year", year, [entry] { return entry_text(entry); },
               [entry](const std::string& value) { entry->setText(qs(value)); });
    editor_initial_sources_ = Record{{"source_files", stored.value("source_files", Json::array())},
                                     {"source_file_signatures", stored.value("source_file_signatures", Json::array())}};
    editor_.message->setText(QStringLiteral("Reloaded the stored style; your other edits are kept."));
}

// ---- Add style and Edit season dialogs ------------------------------------------------

TechPackStyleEdit::SeasonWidgets TechPackStyleEdit::build_season_dialog(const QString& title, bool with_style,
                                                                         int min_height) {
    // Builds the frame shared by two dialogs: with_style gives the style box of Add style, and
    // without it there is a line for the number of styles. The caller fills the seasons, connects
    // Save and shows the dialog; just Close is wired here.
    SeasonWidgets w;
    auto* dialog = new QDialog(app_.main_window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    w.dialog = dialog;
    auto* outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(18, 16, 18, 14);
    outer->setSpacing(10);
    auto* heading = new QLabel(title, dialog);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 2);
    heading->setFont(bold);
    outer->addWidget(heading);
    if (!with_style) {
        w.count = new QLabel(dialog);
        outer->addWidget(w.count);
    }
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(1, 1);
    int line = 0;
    if (with_style) {
        w.style = new QLineEdit(dialog);
        w.style->setObjectName(QStringLiteral("style"));
        grid->addWidget(new QLabel(QStringLiteral("Style"), dialog), line, 0);
        grid->addWidget(w.style, line++, 1);
    }
    w.season = new QComboBox(dialog);
    w.season->setObjectName(QStringLiteral("season"));
    grid->addWidget(new QLabel(QStringLiteral("Season"), dialog), line, 0);
    grid->addWidget(w.season, line++, 1);
    w.season_year = new QLineEdit(dialog);
    w.season_year->setObjectName(QStringLiteral("season_year"));
    grid->addWidget(new QLabel(QStringLiteral("Season Year"), dialog), line, 0);
    grid->addWidget(w.season_year, line++, 1);
    outer->addLayout(grid);
    w.message = message_line(dialog);
    // Room for two lines is kept from the start, so the boxes do not move when a message appears.
    w.message->setMinimumHeight(w.message->fontMetrics().lineSpacing() * 2);
    outer->addWidget(w.message);
    outer->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    w.close = new QPushButton(qt("close"), dialog);
    w.close->setObjectName(QStringLiteral("close"));
    w.save = new QPushButton(qt("collection_list_save"), dialog);
    w.save->setObjectName(QStringLiteral("save"));
    w.save->setDefault(true);
    w.save->setEnabled(allowed(EDIT_STYLE));
    buttons->addWidget(w.close);
    buttons->addWidget(w.save);
    outer->addLayout(buttons);
    connect(w.close, &QPushButton::clicked, dialog, &QDialog::close);
    app_.center_dialog(dialog, 420, min_height);
    return w;
}

// Opens the dialog for a new style, or brings the open one forward with what was typed in it.
void TechPackStyleEdit::open_add_tech_pack_style_dialog() {
    if (!allowed(EDIT_STYLE)) return;
    if (add_.dialog && add_.dialog->isVisible()) {
        add_.dialog->raise();
        add_.dialog->activateWindow();
        return;
    }
    add_ = build_season_dialog(QStringLiteral("Add style"), true, 300);
    add_.dialog->setObjectName(QStringLiteral("tech_pack_add_style_dialog"));
    for (const std::string& choice : season_choices("")) add_.season->addItem(qs(choice));
    if (add_.season->count()) add_.season->setCurrentIndex(0);
    // Return anywhere in the dialog presses the default button, Save.
    connect(add_.save, &QPushButton::clicked, this, [this] { save_add_style(); });
    add_.dialog->show();
    add_.style->setFocus();
}

// Adds a style, or brings a hidden one back. The code is checked against the rows this client has,
// but the store makes the final choice between updating a record and creating one.
void TechPackStyleEdit::save_add_style() {
    // Save is disabled while a save runs, so its state doubles as the guard against a second one.
    if (!allowed(EDIT_STYLE) || !add_.dialog || !add_.save->isEnabled()) return;
    const std::string code = normalize_style_identifier(Json(entry_text(add_.style.data())));
    if (code.empty()) {
        add_.message->setText(QStringLiteral("Please enter a style."));
        add_.style->setFocus();
        return;
    }
    // Looks through all rows, not just the filtered ones, and compares normalised codes, so
    // another spelling of an existing code is refused too.
    for (const auto& row : module_.rows()) {
        if (normalize_style_identifier(Json(row.style_code())) != code) continue;
        add_.message->setText(QStringLiteral("Style %1 already exists.").arg(qs(code)));
        add_.style->setFocus();
        add_.style->selectAll();
        return;
    }
    // Settled here, before the background work starts, since the module's hidden set belongs to
    // the UI side. It decides both how the season is saved and whether the style is shown again.
    const bool was_hidden = module_.hidden_styles().count(code) > 0;
    // A new style's season lands only where the style still holds none, or the
    // one this client knows of: another user's season is a conflict. A hidden
    // style this client holds no record of is brought back with the season
    // chosen here, whatever it had.
    const std::optional<Record> known = library_record(code);
    RecordEdits edits;
    if (was_hidden && !known) {
        edits.changes = tech_pack_season_patch(code, entry_text(add_.season.data()), entry_text(add_.season_year.data()));
    } else {
        edits = tech_pack_season_edits(code, entry_text(add_.season.data()), entry_text(add_.season_year.data()), known);
    }
    // One stamp for all the time fields, so a new record's created_at equals its first update.
    const std::string stamp = now_local_text();
    edits.changes["updated_at"] = stamp;
    edits.changes["last_updated"] = stamp;
    add_.save->setEnabled(false);
    add_.message->setText(QStringLiteral("Saving..."));
    run_store(
        [code, edits, stamp, was_hidden](const data::DataContext& ctx) -> Json {
            // The store decides: a patch keeps a stored record (a hidden
            // style's BOM and POM stay) and creates one only when none exists.
            Record stored = data::save_tech_pack_record_patch_edits_to_source(ctx, Json(code), edits);
            // A record that already existed keeps its creation time; the second write happens only
            // when the stored one has none.
            if (stored.is_object() && trim(dtp::bom_text(stored, "created_at")).empty())
                stored = data::save_tech_pack_record_patch_to_source(ctx, Json(code), Record{{"created_at", stamp}});
            Json result = {{"record", stored}};
            if (was_hidden) {
                // Only after the record is saved: if the save throws, the style stays hidden. The
                // call removes this one code and returns the set that results.
                const auto hidden = data::change_tech_pack_hidden_styles_in_source(ctx, {}, {code});
                result["hidden"] = std::vector<std::string>(hidden.begin(), hidden.end());
            }
            return result;
        },
        [this, code, dialog = add_.dialog](const Json& result, const std::string& error) {
            const bool same = dialog && add_.dialog == dialog;
            // After a failure the result is null, so this gives a null record and the branch below
            // handles it together with an empty answer.
            const Json stored = result.is_object() ? result.value("record", Json()) : Json();
            if (!error.empty() || !stored.is_object() || stored.empty()) {
                const std::string text = error.empty() ? "empty save response" : error;
                if (same) {
                    add_.message->setText(qs(text));
                    add_.save->setEnabled(allowed(EDIT_STYLE));
                }
                app_.set_status(qs(text));
                return;
            }
            std::string stored_code = normalize_style_identifier(Json(dtp::bom_text(stored, "style_code")));
            if (stored_code.empty()) stored_code = code;
            // The order matters: the style must be out of the hidden set and its record in the
            // store before the list looks for its row, or there would be no row to select.
            if (result.contains("hidden") && result["hidden"].is_array()) {
                std::set<std::string> hidden;
                for (const Json& item : result["hidden"])
                    if (item.is_string()) hidden.insert(item.get<std::string>());
                module_.set_hidden_styles(std::move(hidden), {});
            }
            upsert_tech_pack_detail_library_record(app_, stored);
            module_.focus_tech_pack_style_in_list(stored_code);
            app_.set_status(QStringLiteral("Added Tech Pack style %1.").arg(qs(stored_code)));
            if (same) dialog->close();
        });
}

// Opens one season dialog for all ticked styles. Unlike deleting, it does not fall back to the
// selected row. While a season save runs no new dialog opens, so the answer of that save cannot
// meet the dialog of another.
void TechPackStyleEdit::open_edit_selected_tech_pack_season_dialog() {
    if (!allowed(EDIT_STYLE) || season_running_) return;
    // A set of normalised codes: two ticks that normalise to the same style are saved once, in
    // sorted order.
    std::set<std::string> codes;
    for (const auto& code : module_.checked_styles())
        if (std::string normal = normalize_style_identifier(Json(code)); !normal.empty()) codes.insert(normal);
    if (codes.empty()) {
        QMessageBox::warning(app_.main_window(), QStringLiteral("Edit season"),
                             QStringLiteral("Please tick at least one Tech Pack style."));
        return;
    }
    if (season_.dialog) season_.dialog->close();
    season_styles_.assign(codes.begin(), codes.end());
    // The records are copied as they are now and serve as the old values when saving. Reading them
    // at save time instead could take in another user's newer season and overwrite it without a
    // conflict.
    season_loaded_.clear();
    for (const std::string& code : season_styles_)
        if (auto record = library_record(code)) season_loaded_[code] = *record;

    // Works out what the styles have in common to fill the boxes. The first style sets the season
    // and the year, and a later one that differs switches off that value alone: FALL 2025 and FALL
    // 2026 give the season FALL and an empty year.
    std::optional<std::string> common_season, common_year;
    bool same_season = true, same_year = true;
    for (const std::string& code : season_styles_) {
        const dtp::TechPackListRow* row = nullptr;
        // There is no break, so of several rows with the same code the last one is used.
        for (const auto& candidate : module_.rows())
            if (normalize_style_identifier(Json(candidate.style_code())) == code) row = &candidate;
        const Record record = library_record(code).value_or(Record::object());
        const Json overview = record.value("overview_data", Json::object());
        const Record fields = row ? row->fields : Record::object();
        // Here the row's season_base comes before the record's own season, the other way round
        // than in the style editor.
        auto [season, year] = shown_tech_pack_season(
            {dtp::bom_text(overview, "season"), dtp::bom_text(fields, "season_base"), dtp::bom_text(record, "season"),
             dtp::bom_text(fields, "season")},
            {dtp::bom_text(overview, "season_year"), dtp::bom_text(record, "season_year"),
             dtp::bom_text(fields, "season_year")});
        if (!common_season) common_season = season;
        else if (*common_season != season) same_season = false;
        if (!common_year) common_year = year;
        else if (*common_year != year) same_year = false;
    }
    const std::string season = same_season ? common_season.value_or("") : "";
    const std::string year = same_year ? common_year.value_or("") : "";

    season_ = build_season_dialog(QStringLiteral("Edit season"), false, 270);
    season_.dialog->setObjectName(QStringLiteral("tech_pack_edit_season_dialog"));
    season_.count->setText(QStringLiteral("%1 selected style(s)").arg(season_styles_.size()));
    for (const std::string& choice : season_choices(season)) season_.season->addItem(qs(choice));
    // When the styles have different seasons none is common, and the box opens on the first
    // choice.
    if (!season.empty())
        season_.season->setCurrentIndex(season_.season->findText(qs(season), Qt::MatchFixedString));
    else if (season_.season->count())
        season_.season->setCurrentIndex(0);
    season_.season_year->setText(qs(year));
    connect(season_.save, &QPushButton::clicked, this, [this] { save_season(); });
    season_.dialog->show();
    season_.season->setFocus();
}

// Saves one season and year to all styles of the dialog. Each style gets its own edits, because
// the old values differ from style to style. The season is required, while an empty year is let
// through.
void TechPackStyleEdit::save_season() {
    if (!allowed(EDIT_STYLE) || !season_.dialog || season_running_) return;
    const std::string season = entry_text(season_.season.data());
    if (season.empty()) {
        season_.message->setText(QStringLiteral("Please choose a season."));
        season_.season->setFocus();
        return;
    }
    const std::string year = entry_text(season_.season_year.data());
    const std::vector<std::string> styles = season_styles_;
    std::map<std::string, RecordEdits> edits;
    // Built here rather than in the background, since the loaded records are members. A style
    // without a record gets edits without old values.
    for (const std::string& code : styles) {
        auto loaded = season_loaded_.find(code);
        edits[code] = tech_pack_season_edits(code, season, year,
                                             loaded == season_loaded_.end() ? std::nullopt
                                                                            : std::optional<Record>(loaded->second));
    }
    // The dialog stays, Save disabled, until every style has its answer.
    season_running_ = true;
    season_.save->setEnabled(false);
    const QString saving = QStringLiteral("Saving season for %1 Tech Pack style(s)...").arg(styles.size());
    season_.message->setText(saving);
    app_.set_status(saving);
    if (auto* push = button("tech_pack_edit_season_button")) push->setEnabled(false);
    run_store(
        [styles, edits, user = app_.current_user()](const data::DataContext& ctx) -> Json {
            Json updated = Json::array();
            Json errors = Json::array();
            Json failed = Json::array();
            Json current = Json::array();
            // One history serves the whole run, so the map returned at the end covers the styles
            // saved in it.
            data::EntityHistory history(ctx, user);
            data::TechPackSourceHooks hooks;
            hooks.history = &history;
            // Each style has its own try, so one conflict or failure does not stop the rest. The
            // styles saved by then stay saved.
            for (const std::string& code : styles) {
                try {
                    Record stored = data::save_tech_pack_record_patch_edits_to_source(ctx, Json(code), edits.at(code), hooks);
                    if (stored.is_object() && !stored.empty()) {
                        updated.push_back(stored);
                        // Skips the line at the end of the loop that marks a style as failed; an
                        // empty answer and an exception both reach it.
                        continue;
                    }
                    errors.push_back(code + ": empty save response");
                } catch (const std::exception& failure) {
                    std::string text = failure.what();
                    if (auto conflicts = net::edit_conflicts_of(failure)) {
                        // Another user's season: named, and the stored record
                        // read, so that a second Save is the user's own choice.
                        text = record_edit_conflict_text(*conflicts);
                        const Json stored = net::edit_conflict_stored_record(failure);
                        if (stored.is_object()) current.push_back(stored);
                    }
                    errors.push_back(code + ": " + (text.empty() ? std::string(typeid(failure).name()) : text));
                }
                failed.push_back(code);
            }
            return Json{{"updated", updated},
                        {"errors", errors},
                        {"failed", failed},
                        {"current", current},
                        {"latest_users", history.entity_latest_user_map()}};
        },
        [this, styles](const Json& result, const std::string& error) {
            std::vector<Record> updated;
            std::vector<std::string> errors, failed;
            // The run as a whole failed, so no style is known to be saved and all of them stay for
            // another try. The result is null then, and the block below is skipped.
            if (!error.empty()) {
                errors.push_back(error);
                failed = styles;
            }
            if (result.is_object()) {
                module_.note_latest_users(result.value("latest_users", Json::object()));
                for (const Json& stored : result.value("current", Json::array())) {
                    const Json record = data::normalize_tech_pack_record(stored);
                    if (!record.is_object()) continue;
                    const std::string code = normalize_style_identifier(Json(dtp::bom_text(record, "style_code")));
                    // The next Save compares with the season just read instead of the one from
                    // opening the dialog. Without this the same conflict would come back at each
                    // try.
                    season_loaded_[code] = record;
                    upsert_tech_pack_detail_library_record(app_, record);
                }
                for (const Json& record : result.value("updated", Json::array())) updated.push_back(record);
                for (const Json& text : result.value("errors", Json::array()))
                    if (text.is_string()) errors.push_back(text.get<std::string>());
                for (const Json& code : result.value("failed", Json::array()))
                    if (code.is_string()) failed.push_back(code.get<std::string>());
            }
            finish_season(updated, errors, failed);
        });
}

// Ends a season save, whether all, some or none of the styles were saved. Saved styles lose their
// tick and go to the store, and the failed ones stay ticked, so the command can be repeated for
// just those.
void TechPackStyleEdit::finish_season(const std::vector<Record>& updated, const std::vector<std::string>& errors,
                                      const std::vector<std::string>& failed) {
    season_running_ = false;
    if (auto* push = button("tech_pack_edit_season_button")) push->setEnabled(allowed(EDIT_STYLE));
    for (const Record& record : updated) {
        module_.uncheck_style(normalize_style_identifier(Json(dtp::bom_text(record, "style_code"))));
        upsert_tech_pack_detail_library_record(app_, record);
    }
    // The user may have closed the dialog during the save; the message box and the status line
    // below still report the result.
    if (season_.dialog) {
        if (errors.empty()) {
            season_.dialog->close();
        } else {
            // The failed styles stay ticked and in the dialog, to be tried again.
            season_styles_ = failed;
            season_.count->setText(QStringLiteral("%1 selected style(s)").arg(failed.size()));
            season_.message->setText(QStringLiteral("Some seasons could not be saved."));
            season_.save->setEnabled(allowed(EDIT_STYLE));
        }
    }
    if (!errors.empty()) {
        std::vector<std::string> listed(errors.begin(),
                                        errors.begin() + std::min(errors.size(), MAX_LISTED_ERRORS));
        QMessageBox::warning(app_.main_window(), qt("warning_title"),
                             QStringLiteral("Some seasons could not be saved. Failed styles remain checked.\n\n") +
                                 qs(join(listed, "\n")));
        app_.set_status(
            QStringLiteral("Updated %1 style(s); %2 failed.").arg(updated.size()).arg(errors.size()));
        return;
    }
    app_.set_status(QStringLiteral("Updated season for %1 Tech Pack style(s).").arg(updated.size()));
}

}  // namespace moravel::gui::techpack
