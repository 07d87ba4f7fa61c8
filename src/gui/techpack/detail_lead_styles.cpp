/*
 * Shows how a style is linked to its lead or baby styles, removes such links and adds new ones
 * through a dialog; the first part holds helpers for jobs, messages and records shared with
 * another tab. A change travels as RecordEdits through run_tech_pack_detail_job to a worker, and
 * the stored record comes back to the library, the window's row and the redrawn panel. A removal
 * shows its result before the save and puts the old record back on failure, while adding waits for
 * the worker. Results may arrive after the window is gone, so callbacks test a state reference
 * first.
 */
#include "gui/techpack/detail_lead_styles.h"
#include "gui/techpack/detail_window.h"

#include "gui/techpack/detail_attach_support.h"

#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/tech_pack_source.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/techpack/lead_styles.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/techpack/tech_pack_module.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/window_fit.h"

#include <QApplication>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

#include <initializer_list>
#include <map>
#include <memory>
#include <typeinfo>

namespace moravel::gui {

namespace dtp = domain::techpack;

namespace {

// Codes are compared in normalized form throughout, so both sides of a comparison should come
// through here. A row that is no object gives an empty string, which callers take as no style.
std::string style_of(const Json& row) {
    return row.is_object() ? normalize_style_identifier(row.value("style_code", Json(""))) : std::string();
}

QWidget* panel_host(const TechPackDetailState& state) { return state.baby_style_list_host.data(); }

void set_button_busy(QPushButton* button) {
    button->setText(QStringLiteral("..."));
    button->setEnabled(false);
    button->setDown(true);
    button->setStyleSheet(QStringLiteral("QPushButton { background: #d9e8ff; } QPushButton:hover { background: #c8dcff; }"));
}

// Width in pixels for that many digits plus 14 for the margins: with digits 7 pixels wide, 3
// characters give 35.
int char_width(const QWidget* widget, int chars) {
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * chars + 14;
}

QLabel* hint_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #6c748c;"));
    label->setWordWrap(true);
    return label;
}

}  // namespace

// ---- shared with the Attachments tab ------------------------------------------------

std::vector<dtp::RecordPtr> tech_pack_detail_library(const TechPackDetailState& state) {
    // Without an application the library is empty, so relations can then be worked out from the
    // row alone.
    if (!state.app) return {};
    // The returned list copies the record pointers, not the records, so it is cheap to take for
    // each redraw.
    return state.app->records<data::techpack::TechPackStore>().snapshot()->rows;
}

// No application means no right to save, which also disables the buttons that depend on it.
bool tech_pack_detail_may_save(const TechPackDetailState& state) {
    return state.app && state.app->permissions().is_action_allowed(TECH_PACK_DETAIL_SAVE_ACTION);
}

// Takes the application and not the state, because it serves results that arrive after the state
// is gone.
void put_tech_pack_library_record(MoravelApp* app, const Record& record) {
    // Library, list row and any open window of that style alike.
    if (app && !style_of(record).empty()) upsert_tech_pack_detail_library_record(*app, record);
}

// Puts a record into the library and, when it belongs to the style this window shows, into the
// window's row as well. In a lead's window a saved baby therefore changes the library but leaves
// the lead's row as it is.
void put_tech_pack_detail_record(TechPackDetailState& state, const Record& record) {
    const std::string style = style_of(record);
    if (style.empty()) return;
    Record stored = state.app ? upsert_tech_pack_detail_library_record(*state.app, record) : record;
    // The normalized code is written back, so the row compares equal to the codes used elsewhere
    // here.
    stored["style_code"] = style;
    // The row is overwritten in place and not replaced by another object, so whoever shares it
    // sees the new content.
    if (state.row && style_of(*state.row) == style) *state.row = std::move(stored);
}

// The nearest living window is taken: the detail window, then the main window, else none, which
// gives a message box without a parent.
QWidget* tech_pack_detail_message_parent(const TechPackDetailState& state) {
    if (state.detail_window) return state.detail_window;
    if (state.app && state.app->main_window()) return state.app->main_window();
    return nullptr;
}

QString tech_pack_detail_warning_title(const TechPackDetailState& state) {
    return state.app ? state.app->t("warning_title") : QStringLiteral("Import finished with issues");
}

void set_tech_pack_detail_status(const TechPackDetailState& state, const QString& text) {
    if (state.app) state.app->set_status(text);
}

void show_tech_pack_detail_error(const TechPackDetailState& state, const QString& text, QWidget* over) {
    // The message box blocks until it is closed, so the status text changes only afterwards.
    // Callers should finish their redraws before they come here.
    QMessageBox::critical(over ? over : tech_pack_detail_message_parent(state), tech_pack_detail_warning_title(state),
                          text);
    set_tech_pack_detail_status(state, text);
}

// Runs the job on a worker with its own data snapshot and reports to done on the user-interface
// thread. The error text is empty on success; a failure without a message arrives as "-", which
// callers replace with words of their own.
void run_tech_pack_detail_job(TechPackDetailState& state, std::function<void(const data::DataContext&)> job,
                              std::function<void(const std::string& error)> done) {
    MoravelApp* app = state.app;
    if (!app) {
        // Here done runs before this function returns, unlike the normal path, so callers must
        // have their state in order before the call.
        done("The tech-pack data source is not available.");
        return;
    }
    // The result lands only while the application lives (a sign-out may end it first).
    app->runner().run(
        [post = app->runner().poster(app), copy = app->data().snapshot(), job = std::move(job),
         done = std::move(done)]() mutable {
            std::string error;
            try {
                job(*copy);
            } catch (const std::exception& failure) {
                error = failure.what();
                if (error.empty()) error = "-";
            }
            // The lambda is mutable so that done can be moved on instead of copied.
            post([error, done = std::move(done)] { done(error); });
        },
        BackgroundRunner::AtClose::Finish);
}

BackgroundRunner& tech_pack_detail_runner(const TechPackDetailState& state) {
    return state.app ? state.app->runner() : standalone_runner();
}

// Blocks until the source has answered and throws on failure, so it belongs inside a job and not
// on the user-interface thread.
Record save_tech_pack_detail_edits(const data::DataContext& ctx, const std::string& style, const RecordEdits& edits) {
    return data::save_tech_pack_edits_to_source(ctx, Json(style), edits);
}

void save_tech_pack_detail_edits_async(TechPackDetailState& state, const std::string& style, RecordEdits edits,
                                       std::function<void(const Record* saved, const std::string& error)> done) {
    // Shared by the two callbacks: the worker fills it before the result is posted, and done reads
    // it afterwards, so no lock is needed.
    auto result = std::make_shared<Record>();
    run_tech_pack_detail_job(
        state,
        [result, style, edits = std::move(edits)](const data::DataContext& ctx) {
            *result = save_tech_pack_detail_edits(ctx, style, edits);
        },
        [result, done = std::move(done)](const std::string& error) { done(error.empty() ? result.get() : nullptr, error); });
}

// Empties the host and gives it a fresh content widget under the given name. The host and its
// layout stay, so pointers to the host remain good across redraws.
QWidget* replace_tech_pack_host_content(QWidget* host, const QString& name) {
    if (!host->layout()) {
        auto* outer = new QVBoxLayout(host);
        outer->setContentsMargins(0, 0, 0, 0);
    }
    QLayout* outer = host->layout();
    // Deleted later: the press of one of its buttons may be what redraws it.
    while (QLayoutItem* item = outer->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so the old content is hidden now; otherwise old
            // and new would show together for a moment.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the layout item to the caller. Deleting it frees the item only; its widget
        // goes by deleteLater above.
        delete item;
    }
    auto* content = new QWidget(host);
    content->setObjectName(name);
    outer->addWidget(content);
    return content;
}

// ---- the panel -----------------------------------------------------------------------

QPushButton* tech_pack_baby_style_add_button(const TechPackDetailState& state) {
    QWidget* host = panel_host(state);
    if (!host) return nullptr;
    // After a redraw the old button can still be among the children. isVisibleTo tells them apart
    // even while the host itself is not on screen.
    for (auto* button : host->findChildren<QPushButton*>(QStringLiteral("baby_style_add_button")))
        if (button->isVisibleTo(host)) return button;  // not one of a panel waiting for deletion
    return nullptr;
}

void build_tech_pack_baby_style_panel(QWidget* host, const Record& row, TechPackDetailState& state) {
    if (!host) return;
    // Set before the first refresh, because the refresh finds its host through the state.
    state.baby_style_list_host = host;
    // A copy of the row for later redraws, used while the state has no row or an empty one.
    auto fallback = std::make_shared<Record>(row);
    TechPackDetailState* st = &state;  // the state owns this callable
    state.refresh_baby_style_panel = [fallback, st] {
        if (st->baby_style_list_host)
            refresh_tech_pack_baby_style_panel(st->row && !st->row->empty() ? *st->row : *fallback, *st);
    };
    refresh_tech_pack_baby_style_panel(row, state);
}

// Builds the panel anew from the row and the current library. There are three forms: a lead with
// its babies and the add button, a baby with the code of its lead, or a hint when the style is
// neither.
void refresh_tech_pack_baby_style_panel(const Record& row, TechPackDetailState& state) {
    QWidget* host = panel_host(state);
    if (!host) return;
    QWidget* panel = replace_tech_pack_host_content(host, QStringLiteral("baby_style_panel"));
    auto* box = new QVBoxLayout(panel);
    box->setContentsMargins(0, 4, 0, 4);
    box->setSpacing(6);

    const auto library = tech_pack_detail_library(state);
    const dtp::TechPackRelationshipContext ctx = dtp::get_tech_pack_relationship_context(row, library);
    const bool may_save = tech_pack_detail_may_save(state);
    const TechPackDetailStateRef ref(state);

    // Makes the "-" button of one link. The lambda is used only during this call, but the click
    // handler lives on, so it holds copies of the lead row and the child code.
    auto remove_button = [&](QWidget* parent, const Record& lead_row, const std::string& child) {
        auto* button = new QPushButton(QStringLiteral("-"), parent);
        button->setObjectName(QStringLiteral("baby_style_remove_") + qs(child));
        button->setFixedWidth(char_width(button, 3));
        button->setCursor(Qt::PointingHandCursor);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: #f5f5f5; border: 1px solid #b8c0cc; border-radius: 3px; }"
                           "QPushButton:hover, QPushButton:pressed { background: #d9e8ff; }"
                           "QPushButton:disabled { color: #a0a6b0; }"));
        button->setEnabled(may_save);
        // Guarded, because the removal redraws the panel and thereby discards this very button.
        QPointer<QPushButton> pressed(button);
        QObject::connect(button, &QPushButton::clicked, button, [ref, lead_row, child, pressed] {
            if (TechPackDetailState* st = ref.get()) invoke_remove_tech_pack_baby_style_link(lead_row, child, *st, pressed);
        });
        return button;
    };

    if (ctx.is_lead) {
        auto* line = new QHBoxLayout;
        auto* add = new QPushButton(QStringLiteral("+"), panel);
        add->setObjectName(QStringLiteral("baby_style_add_button"));
        add->setFixedWidth(char_width(add, 3));
        add->setEnabled(may_save);
        line->addWidget(add);
        line->addWidget(new QLabel(QStringLiteral("Add baby style"), panel));
        line->addStretch(1);
        box->addLayout(line);
        // What the add dialog reads of the lead: its code, season and overview; not its BOM.
        Record lead_row = Record::object();
        // A key the row lacks is left out and not stored as null.
        for (const char* key : {"style_code", "season", "overview_data"})
            if (auto it = row.find(key); it != row.end()) lead_row[key] = *it;
        QPointer<QPushButton> anchor(add);
        QObject::connect(add, &QPushButton::clicked, add, [ref, lead_row, anchor] {
            if (TechPackDetailState* st = ref.get()) open_add_tech_pack_baby_style_dialog(lead_row, *st, anchor);
        });
        if (ctx.child_rows.empty()) {
            box->addWidget(hint_label(QStringLiteral("No baby style linked yet."), panel));
        } else {
            auto* area = new QScrollArea(panel);
            area->setObjectName(QStringLiteral("baby_style_grid"));
            area->setFrameShape(QFrame::NoFrame);
            area->setWidgetResizable(true);
            auto* grid_host = new QWidget(area);
            auto* grid = new QGridLayout(grid_host);
            grid->setContentsMargins(0, 0, 0, 0);
            grid->setHorizontalSpacing(18);
            grid->setVerticalSpacing(4);
            // The style code is enough here: a removal reads nothing else of the lead.
            const Record lead_of_babies = {{"style_code", ctx.style_code}};
            const int count = static_cast<int>(ctx.child_rows.size());
            for (int n = 0; n < count; ++n) {
                const std::string child = style_of(*ctx.child_rows[static_cast<std::size_t>(n)]);
                auto* cell = new QWidget(grid_host);
                auto* cell_box = new QHBoxLayout(cell);
                cell_box->setContentsMargins(0, 0, 0, 0);
                auto* code = new QLabel(qs(child), cell);
                code->setMinimumWidth(char_width(code, 9));
                code->setTextInteractionFlags(Qt::TextSelectableByMouse);
                cell_box->addWidget(code);
                cell_box->addWidget(remove_button(cell, lead_of_babies, child));
                cell_box->addStretch(1);
                // Three babies to a row, filled from left to right: the fifth, n = 4, lands in row
                // 1, column 1.
                grid->addWidget(cell, n / 3, n % 3);
            }
            // The empty fourth column takes the spare width, which keeps the three used columns
            // together on the left.
            grid->setColumnStretch(3, 1);
            area->setWidget(grid_host);
            // Rounds up: 4 babies give (4 + 2) / 3 = 2 rows.
            const int rows = (count + 2) / 3;
            // Up to nine babies fit in three rows and the area grows with them, 68 pixels for two
            // rows and at least 36. From ten on the height stays at 110 and the area scrolls.
            if (count > 9) {
                area->setFixedHeight(110);
                area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            } else {
                area->setFixedHeight(std::max(36, 34 * rows));
                area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            }
            area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            box->addWidget(area);
        }
    } else if (ctx.is_baby) {
        auto* line = new QHBoxLayout;
        // Seen from the baby the roles turn round: the lead comes from the parent code and the
        // style shown is the child to unlink.
        const Record lead_row = {{"style_code", ctx.parent_style_code}};
        line->addWidget(remove_button(panel, lead_row, ctx.style_code));
        line->addWidget(hint_label(qs("Inherits from lead style " + ctx.parent_style_code + "."), panel), 1);
        box->addLayout(line);
    } else {
        // Two cases end here: no lead value at all, or a value that leads to no saved style, which
        // is then quoted.
        box->addWidget(hint_label(ctx.raw_parent_value.empty()
                                      ? QStringLiteral("Set Lead Style No to 'Lead' or another style code.")
                                      : qs("Lead Style No '" + ctx.raw_parent_value +
                                           "' is not linked to a saved style yet."),
                                  panel));
    }
    panel->show();  // at once, not at the layout's next turn
}

// ---- removal -------------------------------------------------------------------------

void invoke_remove_tech_pack_baby_style_link(const Record& lead_row, const std::string& baby_style_code,
                                             TechPackDetailState& state, QPushButton* button) {
    const std::string child = normalize_style_identifier(Json(baby_style_code));
    append_tech_pack_detail_ui_debug_log("baby-style remove invoke child=" + child);
    QPointer<QPushButton> pressed(button);
    if (pressed) set_button_busy(pressed);
    try {
        // Only what is thrown before the save goes to the worker reaches the catch below. A failed
        // save is reported by the callback in remove_tech_pack_baby_style_link.
        remove_tech_pack_baby_style_link(lead_row, child, state);
    } catch (const std::exception& failure) {
        append_tech_pack_detail_ui_debug_log("baby-style remove error child=" + child +
                                             " error=" + typeid(failure).name() + ": " + failure.what());
        show_tech_pack_detail_error(state, qs(failure.what()), nullptr);
        if (pressed) {
            pressed->setText(QStringLiteral("-"));
            pressed->setDown(false);
            pressed->setEnabled(true);
        }
    }
}

void remove_tech_pack_baby_style_link(const Record& lead_row, const std::string& baby_style_code,
                                      TechPackDetailState& state) {
    if (!tech_pack_detail_may_save(state)) return;
    const std::string child = normalize_style_identifier(Json(baby_style_code));
    if (child.empty()) {
        append_tech_pack_detail_ui_debug_log("baby-style remove skipped: empty child style");
        return;
    }
    const std::string lead = style_of(lead_row);
    append_tech_pack_detail_ui_debug_log("baby-style remove start lead=" + lead + " child=" + child);
    // The library's record is the base, not anything the panel shows, since the whole record is
    // needed to undo the change.
    const dtp::RecordPtr saved = dtp::find_tech_pack_library_record(tech_pack_detail_library(state), child);
    if (!saved) {
        append_tech_pack_detail_ui_debug_log("baby-style remove missing-record lead=" + lead + " child=" + child);
        const QString text = qs("Cannot find baby style record: " + child);
        QMessageBox::warning(tech_pack_detail_message_parent(state), tech_pack_detail_warning_title(state), text);
        set_tech_pack_detail_status(state, text);
        return;
    }
    // Copied before the library changes; this is what both failure paths put back.
    const Record previous = *saved;
    // One time for the record shown at once and for the changes sent, so that the two agree.
    const std::string now = now_local_text();
    // The record goes in before the redraw, because the panel reads its links from the library.
    put_tech_pack_detail_record(state, dtp::tech_pack_unlinked_record(previous, child, now));
    if (state.refresh_baby_style_panel) state.refresh_baby_style_panel();
    set_tech_pack_detail_status(state, qs("Removing baby style " + child + " from lead style " + lead + "..."));
    append_tech_pack_detail_ui_debug_log("baby-style remove optimistic lead=" + lead + " child=" + child);

    RecordEdits edits;
    // Only the changed fields are sent, not the whole record shown above.
    edits.changes = dtp::tech_pack_baby_unlink_changes(child, now);
    // The result may land after the window's state is gone: the library is the app's, the panel the window's.
    const TechPackDetailStateRef ref(state);
    // Copied out of the state, since the callback needs the application when the state no longer
    // exists.
    MoravelApp* app = state.app;
    save_tech_pack_detail_edits_async(state, child, std::move(edits), [=](const Record* stored, const std::string& error) {
        TechPackDetailState* st = ref.get();
        if (!st) {  // only the library and the list follow
            // Even without a window the early change must be settled: the stored record confirms
            // it, the previous one takes it back.
            put_tech_pack_library_record(app, stored ? *stored : previous);
            if (app && !stored) app->set_status(qs(error.empty() || error == "-" ? "Failed to remove baby style." : error));
            return;
        }
        if (stored) {
            // The stored record replaces the one shown early, so anything the store set itself
            // appears as well.
            put_tech_pack_detail_record(*st, *stored);
            if (st->refresh_baby_style_panel) st->refresh_baby_style_panel();
            set_tech_pack_detail_status(*st, qs("Removed baby style " + child + " from lead style " + lead + "."));
            append_tech_pack_detail_ui_debug_log("baby-style remove done lead=" + lead + " child=" + child);
            return;
        }
        put_tech_pack_detail_record(*st, previous);
        // Redrawn before the message, which blocks: the link is already back in the panel while
        // the user reads the error.
        if (st->refresh_baby_style_panel) st->refresh_baby_style_panel();
        const std::string message = error.empty() || error == "-" ? "Failed to remove baby style." : error;
        append_tech_pack_detail_ui_debug_log("baby-style remove failed lead=" + lead + " child=" + child +
                                             " error=" + message);
        show_tech_pack_detail_error(*st, qs(message), nullptr);
    });
}

// ---- the add dialog ------------------------------------------------------------------

namespace {

void place_beside(QDialog* dialog, QWidget* anchor) {
    QSize size = dialog->sizeHint();
    // A dialog without a usable size hint gets a fixed size instead.
    if (!size.isValid() || size.isEmpty()) size = QSize(560, 460);
    fit_window_beside(dialog, size, anchor);
}

QTableWidgetItem* number_item(int n) {
    auto* item = new QTableWidgetItem(QString::number(n));
    // Enabled only: the row number can be neither edited nor selected, although the table opens
    // its editor on every trigger.
    item->setFlags(Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

}  // namespace

// Opens the dialog for linking babies and returns at once; the work happens in the click handlers.
// These hold copies of the lead code, its babies and its season, all read when the dialog opens.
void open_add_tech_pack_baby_style_dialog(const Record& lead_row, TechPackDetailState& state, QWidget* anchor) {
    const dtp::TechPackRelationshipContext ctx =
        dtp::get_tech_pack_relationship_context(lead_row, tech_pack_detail_library(state));
    if (ctx.style_code.empty()) return;
    const std::string lead = ctx.style_code;
    std::vector<std::string> current;
    for (const auto& child : ctx.child_rows) current.push_back(style_of(*child));
    const dtp::LeadSeason season = dtp::tech_pack_lead_season(lead_row, ctx.overview_data);

    QWidget* owner = state.detail_window ? state.detail_window.data() : tech_pack_detail_message_parent(state);
    auto* dialog = new QDialog(owner, Qt::Dialog);
    dialog->setObjectName(QStringLiteral("add_baby_style_dialog"));
    // Closing also deletes the dialog, which is why the save's callback tests a guarded pointer to
    // it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(qs("Add Baby Style - " + lead));
    dialog->setSizeGripEnabled(true);
    auto* box = new QVBoxLayout(dialog);
    box->setContentsMargins(16, 16, 16, 16);
    auto* note = new QLabel(qs("Type one baby style per row for lead style " + lead +
                               ". Missing styles will be created automatically."),
                            dialog);
    note->setWordWrap(true);
    note->setMaximumWidth(520);
    box->addWidget(note);
    auto* table = new QTableWidget(12, 2, dialog);
    table->setObjectName(QStringLiteral("baby_style_entries"));
    table->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("Baby Style")});
    table->verticalHeader()->hide();
    table->setColumnWidth(0, char_width(table, 4));
    table->setColumnWidth(1, char_width(table, 32));
    table->horizontalHeader()->setStretchLastSection(true);
    table->setEditTriggers(QAbstractItemView::AllEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    for (int r = 0; r < 12; ++r) {
        table->setItem(r, 0, number_item(r + 1));
        // An empty item in each row, so the text can be read without creating cells first.
        table->setItem(r, 1, new QTableWidgetItem);
    }
    box->addWidget(table, 1);
    auto* buttons = new QHBoxLayout;
    auto* add_row = new QPushButton(QStringLiteral("+ Row"), dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    auto* save = new QPushButton(QStringLiteral("Save"), dialog);
    save->setObjectName(QStringLiteral("baby_style_save"));
    save->setDefault(true);
    save->setEnabled(tech_pack_detail_may_save(state));
    buttons->addWidget(add_row);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    box->addLayout(buttons);

    QObject::connect(add_row, &QPushButton::clicked, table, [table] {
        // The count before the insert is the index of the new row: with 12 rows it is 12, and the
        // row shows number 13.
        const int r = table->rowCount();
        table->insertRow(r);
        table->setItem(r, 0, number_item(r + 1));
        table->setItem(r, 1, new QTableWidgetItem);
        table->scrollToBottom();
        table->setCurrentCell(r, 1);
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::close);
    const TechPackDetailStateRef ref(state);
    MoravelApp* app = state.app;
    QPointer<QDialog> guard(dialog);
    // Holds plain pointers to the dialog's children, so it may be called only while the dialog
    // lives; the save's callback checks that first.
    auto set_busy = [table, add_row, cancel, save](bool busy) {
        for (QWidget* w : std::initializer_list<QWidget*>{table, add_row, cancel, save}) w->setEnabled(!busy);
    };
    QObject::connect(save, &QPushButton::clicked, dialog, [=] {
        TechPackDetailState* st = ref.get();
        // The dialog can stay open for a while, so both the state and the right are checked at the
        // click too.
        if (!st || !tech_pack_detail_may_save(*st)) return;
        std::vector<std::string> entries;
        for (int r = 0; r < table->rowCount(); ++r)
            if (QTableWidgetItem* item = table->item(r, 1)) entries.push_back(item->text().toStdString());
        const std::vector<std::string> requested = dtp::requested_baby_style_codes(entries);
        if (requested.empty()) {
            QMessageBox::warning(dialog, tech_pack_detail_warning_title(*st),
                                 QStringLiteral("Please type at least one baby style."));
            return;
        }
        // Locks the table and the buttons before the job starts, so a second press cannot start
        // another run beside it.
        set_busy(true);
        set_tech_pack_detail_status(*st, qs("Saving baby style links for " + lead + "..."));
        // Splits the request: the codes in link are saved, those in skipped only appear in the
        // closing status text.
        const dtp::BabyLinkPlan plan = dtp::plan_tech_pack_baby_links(lead, requested, current);
        // One worker saves the babies one after the other; the first failure ends the run.
        auto saved = std::make_shared<std::vector<Record>>();
        run_tech_pack_detail_job(
            *st,
            [plan, lead, season, saved](const data::DataContext& ctx) {
                for (const std::string& code : plan.link) {
                    RecordEdits edits;
                    edits.changes = dtp::tech_pack_baby_link_changes(code, lead, season, now_local_text());
                    // A failure throws out of the loop and keeps what was saved before it. With
                    // three codes and a failure on the second, the list holds one record and the
                    // third is not tried.
                    saved->push_back(save_tech_pack_detail_edits(ctx, code, edits));
                }
            },
            [=](const std::string& error) {
                TechPackDetailState* live = ref.get();
                if (!guard || !live) {  // the window or its dialog is gone; the library still learns
                    for (const Record& record : *saved) put_tech_pack_library_record(app, record);
                    return;
                }
                // What was stored shows at once, also the part before a failure.
                for (const Record& record : *saved) put_tech_pack_detail_record(*live, record);
                // Skipped only when the run failed before storing anything, as nothing has changed
                // then.
                if (live->refresh_baby_style_panel && (error.empty() || !saved->empty())) live->refresh_baby_style_panel();
                if (!error.empty()) {
                    // The dialog stays open with the typed codes, so the user can correct them and
                    // save again.
                    set_busy(false);
                    show_tech_pack_detail_error(
                        *live, qs(error == "-" ? "Failed to save baby style links." : error), dialog);
                    return;
                }
                set_tech_pack_detail_status(*live, qs(dtp::tech_pack_baby_link_status(lead, plan.link, plan.skipped)));
                // Comes last, because closing leads to the deletion of the dialog and the widgets
                // used above.
                guard->close();
            });
    });

    dialog->adjustSize();
    // Without an anchor the dialog goes beside the panel's add button, if there is one.
    place_beside(dialog, anchor ? anchor : tech_pack_baby_style_add_button(state));
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    // Starts in the first entry cell, past the number column, so the user can type at once.
    table->setCurrentCell(0, 1);
    table->setFocus();
}

}  // namespace moravel::gui
