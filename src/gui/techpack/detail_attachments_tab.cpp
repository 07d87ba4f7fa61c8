// The Attachments tab of the tech-pack detail window: the imported tech-pack
// files and the attachment pages. Every change is saved at once, one entry at
// a time, so what other users added or removed meanwhile stays as they left it.
#include "gui/techpack/detail_attachments_tab.h"

#include "core/paths.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/tech_pack_source.h"
#include "data/uploads.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/techpack/detail_attach_support.h"
#include "gui/techpack/detail_lead_styles.h"
#include "gui/techpack/detail_tabs.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/qt_text.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

namespace moravel::gui {

namespace dtp = domain::techpack;
namespace fs = std::filesystem;

namespace {

// Gives an empty string when the row is not an object or carries no usable code; the save and
// upload paths take that as the sign to stop with "style_code is required."
std::string attachment_style_of(const Json& row) {
    return row.is_object() ? normalize_style_identifier(row.value("style_code", Json(""))) : std::string();
}

// A column of push buttons painted by the view (one table, no widget per cell).
class ButtonColumnDelegate : public QStyledItemDelegate {
public:
    // `enabled` is asked again on each paint and each mouse event, so a caller may pass a
    // condition that changes without replacing the delegate. `pressed` gets only the row number,
    // so the model's row order must match the list the callback indexes.
    ButtonColumnDelegate(QObject* parent, std::function<bool()> enabled, std::function<void(int row)> pressed)
        : QStyledItemDelegate(parent), enabled_(std::move(enabled)), pressed_(std::move(pressed)) {}

    // The delegate's parent is expected to be the view it paints for, because its style draws the
    // button; with any other parent the application's style is used. The two pixel inset leaves a
    // gap between neighbouring buttons.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionButton button;
        button.rect = option.rect.adjusted(2, 2, -2, -2);
        button.text = index.data(Qt::DisplayRole).toString();
        button.state = QStyle::State_Raised;
        if (enabled_()) button.state |= QStyle::State_Enabled;
        if (down_ == index) button.state |= QStyle::State_Sunken;
        QWidget* view = qobject_cast<QWidget*>(parent());
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_PushButton, &button, painter, view);
    }

    // The extra width makes room for the button's border. The floor of 28 pixels is the same one
    // the files view uses when it works out its fixed height, so change both together.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        return {size.width() + 24, std::max(size.height(), 28)};
    }

    // A click takes a press and a release in the same cell; the callback runs on the release, as
    // with a real button. Because the release clears the remembered cell, the second release of a
    // double click finds no match and the callback runs once. Returning false leaves the event to
    // the view's usual handling.
    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (!enabled_()) return false;
        if (event->type() == QEvent::MouseButtonPress) {
            down_ = index;
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            const bool inside = option.rect.contains(static_cast<QMouseEvent*>(event)->position().toPoint());
            const bool same = down_ == index;
            // Cleared before the callback runs, since the callback may open a modal box, and a
            // repaint behind it would otherwise still draw the button sunken.
            down_ = QPersistentModelIndex();
            if (inside && same) pressed_(index.row());
            return true;
        }
        return false;
    }

private:
    std::function<bool()> enabled_;
    std::function<void(int)> pressed_;
    // Persistent because it is kept between two events: a plain index must not be stored across
    // model changes, while this one follows its row or turns invalid when the row goes.
    QPersistentModelIndex down_;
};

// The tab's widgets and what they showed; rebuilt with the tab.
struct AttachmentsTab {
    QPointer<QWidget> frame;
    // A bare pointer that says nothing about whether the window still exists; go through live_tab,
    // which checks state_ref, before using it in a callback.
    TechPackDetailState* state = nullptr;
    // Optional only because the struct is created empty and the reference is put in afterwards,
    // while drawing.
    std::optional<TechPackDetailStateRef> state_ref;
    Record shown;  // the row the tab was built from
    // In the order of the files view: view row r is files[r], and r is also the position handed to
    // the removal edits.
    std::vector<std::string> files;
    // In the order of the pages table, so a selected table row number indexes this list directly.
    std::vector<dtp::TechPackAttachmentRow> rows;
    QPointer<QTreeView> files_view;
    QPointer<QStandardItemModel> files_model;
    QPointer<DataTable> tree;
    QPointer<QPushButton> upload_button;
};

// The tab while its widgets and its window's state both live.
std::shared_ptr<AttachmentsTab> live_tab(const std::weak_ptr<AttachmentsTab>& weak) {
    // The returned pointer keeps the struct alive for the caller, not the widgets it points to, so
    // the QPointer members still need their own null check. Callbacks hold the weak form and call
    // this first, so a click or an editor outliving its tab does nothing.
    auto tab = weak.lock();
    return tab && tab->state_ref && tab->state_ref->get() ? tab : nullptr;
}

// Ties the struct's life to the widget tree: the holder is a child of the content widget, so
// deleting the content drops the owning reference and the weak references in the callbacks run
// out. It has no signals or slots of its own and so needs no Q_OBJECT.
struct TabHolder : QObject {
    using QObject::QObject;
    std::shared_ptr<AttachmentsTab> tab;
};

// A minimized window is restored first, because raising alone does not bring it back from the task
// bar.
void bring_window_to_front(const TechPackDetailState& state) {
    QWidget* window = state.detail_window;
    if (!window) return;
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
}

// The "+" of the tab as drawn last (an earlier drawing may wait for its deletion).
void set_upload_button_enabled(const TechPackDetailState& state, bool enabled) {
    if (!state.attachments_tab_parent) return;
    // Found by object name under the host, so the upload code can reach the button with just the
    // window state and needs no AttachmentsTab.
    for (auto* button : state.attachments_tab_parent->findChildren<QPushButton*>(QStringLiteral("attachment_upload_button")))
        button->setEnabled(enabled);
}

// After a stored change: library and window take the saved record, the tab is drawn anew.
void apply_saved_attachments(TechPackDetailState& state, const Record& saved, const QString& message) {
    // The record goes in before the refresh, because the redraw reads the state's current row; the
    // other way round it would draw the entries from before the save.
    put_tech_pack_detail_record(state, saved);
    if (state.refresh_attachments_tab) state.refresh_attachments_tab();
    bring_window_to_front(state);
    set_tech_pack_detail_status(state, message);
}

// A stored change whose window is gone: the library still takes it.
void keep_saved_in_library(MoravelApp* app, const Record* saved) {
    // `saved` is null when the save failed, and `app` is null for a window shown without a
    // session; in both cases there is nothing to store.
    if (app && saved) put_tech_pack_library_record(app, *saved);
}

// Every change of this tab: saved at once on a worker.
void save_attachment_changes(TechPackDetailState& state, const Record& row, RecordEdits edits, const QString& message) {
    // Shared last step of deleting files, deleting pages and editing a description. The checks run
    // on the user-interface thread, then the edits move to the worker and the callback finishes
    // the work later. `message` is shown only once the save has succeeded.
    if (!tech_pack_detail_may_save(state)) return;
    const std::string style = attachment_style_of(row);
    if (style.empty()) {
        QMessageBox::warning(tech_pack_detail_message_parent(state), tech_pack_detail_warning_title(state),
                             QStringLiteral("style_code is required."));
        return;
    }
    // Nothing to change means no worker, no status text and no redraw.
    if (edits.empty()) return;
    set_tech_pack_detail_status(state, QStringLiteral("Updating Tech Pack attachment..."));
    const TechPackDetailStateRef ref(state);
    // Copied out now because the callback may run after the window has closed, when the state can
    // no longer be asked for it. The callback uses only ref, app and message, so it holds no
    // reference to the state itself.
    MoravelApp* app = state.app;
    save_tech_pack_detail_edits_async(state, style, std::move(edits), [=](const Record* saved, const std::string& error) {
        TechPackDetailState* st = ref.get();
        if (!st) return keep_saved_in_library(app, saved);
        if (!saved) {
            // A lone "-" stands for a failure that came without text, so it is swapped for a
            // readable sentence; other error texts are shown as they are.
            show_tech_pack_detail_error(*st, qs(error == "-" ? "Could not save the attachment change." : error), nullptr);
            return;
        }
        apply_saved_attachments(*st, *saved, message);
    });
}

}  // namespace

// ---- opening -------------------------------------------------------------------------

dtp::AttachmentOpenPlaces tech_pack_attachment_open_places(const TechPackDetailState& state) {
    // Without a session the shared base URL stays unset, but the local folders are filled in
    // either way, since they come from the runtime paths and not from the application.
    dtp::AttachmentOpenPlaces places;
    if (state.app) places.shared_files_base_url = record_text(state.app->data().server_settings(), "shared_files_base_url");
    const RuntimePaths& paths = runtime_paths();
    places.own_folders = {paths.data_dir, paths.shared_dir, paths.download_tech_pack_data_dir,
                          paths.download_tech_pack_downloads_dir};
    return places;
}

// The decision is taken once, up front, and the rest only carries it out. From there on use
// decision.target, not `source`: the target is what was decided on. Each failing case tells the
// user and returns, so callers get no result to check.
void open_tech_pack_attachment_file(TechPackDetailState& state, const std::string& source) {
    const dtp::AttachmentOpenDecision decision =
        dtp::decide_tech_pack_attachment_open(source, tech_pack_attachment_open_places(state));
    QWidget* parent = tech_pack_detail_message_parent(state);
    const QString title = tech_pack_detail_warning_title(state);
    switch (decision.kind) {
    case dtp::AttachmentOpenKind::Empty:
        QMessageBox::warning(parent, title, QStringLiteral("Attachment is empty."));
        return;
    case dtp::AttachmentOpenKind::Refused: {
        const std::string name = dtp::tech_pack_attachment_display_name(decision.target);
        // The translated text needs the application; a window without a session gets the fixed
        // English sentence.
        const QString text = state.app ? state.app->t("po_attachment_refused", {{"name", name}})
                                       : qs("This attachment cannot be opened safely: " + name);
        show_tech_pack_detail_error(state, text, nullptr);
        return;
    }
    case dtp::AttachmentOpenKind::Missing:
        show_tech_pack_detail_error(state, qs("File not found: " + decision.target), nullptr);
        return;
    case dtp::AttachmentOpenKind::Browser:
        if (!QDesktopServices::openUrl(QUrl(qs(decision.target))))
            show_tech_pack_detail_error(state, qs("Could not open " + decision.target), nullptr);
        return;
    case dtp::AttachmentOpenKind::Local:
        // The target may be relative, and a file URL needs a full path, so it is resolved against
        // the current working directory first.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(qs(fs::absolute(decision.target).string()))))
            show_tech_pack_detail_error(state, qs("Could not open " + decision.target), nullptr);
        return;
    }
}

// ---- imported files ------------------------------------------------------------------

void delete_tech_pack_source_files(TechPackDetailState& state, const Record& row, std::vector<std::size_t> positions,
                                   bool ask_one) {
    // Serves both delete controls: `ask_one` is true for a row's "X" and false for "Delete
    // selected", and it picks the question and the final message. Positions index the source files
    // of `row`, so pass the same row the positions were read from.
    if (!tech_pack_detail_may_save(state)) return;
    const std::vector<std::string> files = dtp::tech_pack_source_files(row);
    std::sort(positions.begin(), positions.end());
    // unique drops only neighbouring duplicates, hence the sort before it. With three files, {3,
    // 1, 3} is sorted to {1, 3, 3}, becomes {1, 3}, and the range check below leaves {1}.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::erase_if(positions, [&](std::size_t p) { return p >= files.size(); });
    QWidget* parent = tech_pack_detail_message_parent(state);
    const QString title = tech_pack_detail_warning_title(state);
    if (positions.empty()) {
        // For "X" an empty list means its row no longer matches a file, so it ends quietly; for
        // "Delete selected" it usually means nothing was ticked, so the user is told.
        if (!ask_one)
            QMessageBox::information(parent, title, QStringLiteral("Select at least one imported Tech Pack file."));
        return;
    }
    std::vector<std::string> names;
    for (std::size_t p : positions) names.push_back(dtp::tech_pack_attachment_display_name(files[p]));
    // front() is valid here because empty lists have already returned. The single question names
    // just this first file, so `ask_one` is meant for one position.
    const QString question = ask_one ? qs("Delete this imported file reference?\n\n" + names.front())
                                     : qs(dtp::tech_pack_source_files_delete_question(names));
    if (QMessageBox::question(parent, title, question) != QMessageBox::Yes) return;
    const QString message = ask_one ? QStringLiteral("Tech Pack source file deleted.")
                                    : qs("Deleted " + std::to_string(positions.size()) + " Tech Pack source files.");
    save_attachment_changes(state, row, dtp::tech_pack_source_file_removals(row, positions), message);
}

// ---- attachment pages ----------------------------------------------------------------

void upload_tech_pack_attachment_file(TechPackDetailState& state, const Record& row, const std::string& path) {
    // One upload at a time for each window. The flag sits in the window state and not in the tab,
    // so it outlasts a redraw while the upload runs.
    if (!tech_pack_detail_may_save(state) || state.attachment_upload_running) return;
    const std::string style = attachment_style_of(row);
    if (style.empty()) {
        QMessageBox::warning(tech_pack_detail_message_parent(state), tech_pack_detail_warning_title(state),
                             QStringLiteral("style_code is required."));
        return;
    }
    const std::string name = fs::path(path).filename().string();
    // Set only after the style check, since from here on the job's callback is what clears it; an
    // early return added between this line and the job would leave "+" disabled.
    state.attachment_upload_running = true;
    set_upload_button_enabled(state, false);
    set_tech_pack_detail_status(state, qs("Uploading attachment: " + name));
    data::allow_user_picked_upload(path);

    struct Outcome {
        Record saved;
        bool reached_store = false;
        std::string upload_error;
    };
    // The worker fills this and the callback reads it. Both closures share ownership, so it
    // outlives this function, and no lock is needed because the callback runs only after the job
    // has ended.
    auto outcome = std::make_shared<Outcome>();
    const TechPackDetailStateRef ref(state);
    MoravelApp* app = state.app;
    run_tech_pack_detail_job(
        state,
        [outcome, path, name, style](const data::DataContext& ctx) {
            // Keeps just the latest note, since each call overwrites the one before. A note does
            // not make the job fail; it is added to the message when the file did not reach the
            // shared store.
            data::UploadIssueNotes notes([outcome](const std::string& text) { outcome->upload_error = text; });
            data::UploadContext up{ctx, &notes};
            const std::string reference = data::upload_shared_file_reference(up, Json(path), "tech-pack-attachments");
            // The entry is saved whether or not the reference is remote; this flag only decides
            // which message the callback shows.
            outcome->reached_store = data::is_remote_file_reference(reference);
            // The file name serves as title as well: picking "/tmp/spec.pdf" gives title and
            // file_name "spec.pdf". The description starts empty and is filled in from the table
            // later.
            const Record entry = {{"title", name},
                                  {"description", ""},
                                  {"source_file", reference},
                                  {"file_name", name},
                                  {"uploaded_at", now_local_text()}};
            outcome->saved = save_tech_pack_detail_edits(ctx, style, dtp::tech_pack_attachment_append(entry));
        },
        [outcome, ref, app, name](const std::string& error) {
            TechPackDetailState* st = ref.get();
            // The record is passed on only when the job reported no error; otherwise
            // outcome->saved may still be the empty one it started as.
            if (!st) return keep_saved_in_library(app, error.empty() ? &outcome->saved : nullptr);
            // Cleared before the redraw below, which reads this flag to decide whether "+" is
            // enabled; cleared later, the new button would be drawn disabled.
            st->attachment_upload_running = false;
            if (!error.empty()) {
                // A failure does not redraw the tab, so the button has to be enabled here by hand,
                // and only if the window may still save.
                set_upload_button_enabled(*st, tech_pack_detail_may_save(*st));
                show_tech_pack_detail_error(*st, qs(error == "-" ? "Could not upload attachment." : error), nullptr);
                return;
            }
            if (outcome->reached_store) {
                apply_saved_attachments(*st, outcome->saved, qs("Attachment uploaded: " + name));
                return;
            }
            // Saved, but only this computer can open it: say so.
            std::string note = "Attachment saved with its local path only; it was not uploaded to the shared store: " + name;
            if (!outcome->upload_error.empty()) note += " (" + outcome->upload_error + ")";
            apply_saved_attachments(*st, outcome->saved, qs(note));
            // The modal box comes last, so the tab already shows the saved entry while the user
            // reads it.
            QMessageBox::warning(tech_pack_detail_message_parent(*st), tech_pack_detail_warning_title(*st), qs(note));
        });
}

namespace {

void upload_tech_pack_attachment_page(TechPackDetailState& state, const Record& row) {
    // Checked here so that no file dialog opens in vain; the upload function checks again, because
    // things may have changed while the dialog was open.
    if (!tech_pack_detail_may_save(state) || state.attachment_upload_running) return;
    const QString path = QFileDialog::getOpenFileName(tech_pack_detail_message_parent(state),
                                                      QStringLiteral("Upload Attachment Page"), QString(),
                                                      QStringLiteral("All files (*)"));
    // An empty path means the user cancelled.
    if (path.isEmpty()) return;
    upload_tech_pack_attachment_file(state, row, path.toStdString());
}

void delete_selected_attachments(const std::shared_ptr<AttachmentsTab>& tab) {
    TechPackDetailState& state = *tab->state;
    if (!tech_pack_detail_may_save(state) || !tab->tree) return;
    // The rows are copied before the question is asked, and the removals are built from the
    // entries themselves, not from table positions. Row numbers outside the list are skipped.
    std::vector<dtp::TechPackAttachmentRow> chosen;
    for (int r : tab->tree->selected_rows())
        if (r >= 0 && r < static_cast<int>(tab->rows.size())) chosen.push_back(tab->rows[static_cast<std::size_t>(r)]);
    if (chosen.empty()) return;
    const QString question = qs("Delete " + std::to_string(chosen.size()) + " selected attachments?");
    if (QMessageBox::question(tech_pack_detail_message_parent(state), tech_pack_detail_warning_title(state), question) !=
        QMessageBox::Yes)
        return;
    save_attachment_changes(state, tab->shown, dtp::tech_pack_attachment_removals(chosen),
                            qs("Deleted " + std::to_string(chosen.size()) + " attachments."));
}

void open_selected_attachment(const std::shared_ptr<AttachmentsTab>& tab) {
    if (!tab->tree) return;
    const std::vector<int> selected = tab->tree->selected_rows();
    if (selected.empty()) return;
    // With several rows selected only the topmost opens: a selection of 4, 2 and 7 opens row 2,
    // whatever order the table reports them in.
    const int lowest = *std::min_element(selected.begin(), selected.end());
    if (lowest < 0 || lowest >= static_cast<int>(tab->rows.size())) return;
    const std::string& source = tab->rows[static_cast<std::size_t>(lowest)].source;
    // An entry without a source is passed over quietly, so the "Attachment is empty." warning does
    // not come up from here.
    if (!source.empty()) open_tech_pack_attachment_file(*tab->state, source);
}

// The entry laid over a description cell; finishes once.
void edit_attachment_description(const std::shared_ptr<AttachmentsTab>& tab, int r) {
    DataTable* tree = tab->tree;
    if (!tree || r < 0 || r >= static_cast<int>(tab->rows.size())) return;
    const int column = tree->table_model()->column_index(QStringLiteral("description"));
    const QModelIndex index = tree->table_model()->index(r, column);
    // Parented to the viewport because visualRect gives viewport coordinates; with the tree itself
    // as parent the field would be shifted by the header and frame.
    auto* editor = new QLineEdit(tree->viewport());
    editor->setObjectName(QStringLiteral("attachment_description_editor"));
    editor->setGeometry(tree->visualRect(index));
    editor->setText(tree->table_model()->value(r, QStringLiteral("description")));
    editor->selectAll();
    editor->show();
    editor->setFocus();
    // Shared because the closure below is copied into two connections and the Escape filter, and
    // all copies must see the same flag.
    auto finished = std::make_shared<bool>(false);
    // A copy, since a redraw can replace the tab's rows while the field is still open.
    const dtp::TechPackAttachmentRow row = tab->rows[static_cast<std::size_t>(r)];
    QPointer<QLineEdit> guard(editor);
    auto weak = std::weak_ptr<AttachmentsTab>(tab);
    // `save` is false for Escape alone. The flag is raised before the field is hidden, because
    // hiding takes the focus away and that can emit editingFinished, which calls this again;
    // without the flag, Escape would end up saving.
    auto finish = [weak, row, r, finished, guard](bool save) {
        if (*finished || !guard) return;
        *finished = true;
        const std::string text = trim(guard->text().toStdString());
        guard->hide();
        // Deleted later and not at once, because this runs inside the field's own signal or event
        // handler.
        guard->deleteLater();
        auto tab = live_tab(weak);
        // Compared after trimming and against the stored description, not the cell's text: with
        // "front view" stored, typing " front view " saves nothing.
        if (!save || !tab || text == row.stored_description || !tab->tree) return;
        // Shows the new text in the cell straight away; the worker's result redraws the tab
        // afterwards.
        tab->tree->table_model()->set_value(r, QStringLiteral("description"), qs(text));
        save_attachment_changes(*tab->state, tab->shown, dtp::tech_pack_attachment_description_edit(row, text),
                                QStringLiteral("Attachment description updated."));
    };
    QObject::connect(editor, &QLineEdit::returnPressed, editor, [finish] { finish(true); });
    // Covers losing the focus, so clicking elsewhere saves too. Return emits both signals, and the
    // second one finds the flag already set.
    QObject::connect(editor, &QLineEdit::editingFinished, editor, [finish] { finish(true); });
    struct EscapeFilter : QObject {
        std::function<void()> on_escape;
        using QObject::QObject;
        // Consuming the key matters: passed on, Escape could also reach the surrounding window,
        // where a dialog takes it as a request to close.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                on_escape();
                return true;
            }
            return false;
        }
    };
    // A child of the field, so it is deleted together with it.
    auto* filter = new EscapeFilter(editor);
    filter->on_escape = [finish] { finish(false); };
    editor->installEventFilter(filter);
}

QLabel* note_label(const QString& text, const char* colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setMaximumWidth(1020);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    return label;
}

QGroupBox* section_box(const QString& title, QWidget* parent) {
    auto* box = new QGroupBox(title, parent);
    // The bold weight is meant for the title; the last rule sets the direct children back to
    // normal, since a style sheet on the box also reaches the widgets inside it.
    box->setStyleSheet(QStringLiteral("QGroupBox { font-weight: 600; margin-top: 10px; padding-top: 6px; }"
                                      "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 4px; }"
                                      "QGroupBox > * { font-weight: normal; }"));
    return box;
}

// Builds the whole content afresh on each call: new widgets and a new AttachmentsTab, with the old
// content deleted later. The host frame itself stays, so refreshes can keep drawing into it.
// Nothing carries over from the earlier drawing, so ticks and selection start empty.
void draw_attachments_tab(QWidget* frame, const Record& row, TechPackDetailState& state) {
    QWidget* content = replace_tech_pack_host_content(frame, QStringLiteral("attachments_tab_content"));
    auto* box = new QVBoxLayout(content);
    box->setContentsMargins(10, 8, 10, 10);
    box->setSpacing(10);

    auto tab = std::make_shared<AttachmentsTab>();
    tab->frame = frame;
    tab->state = &state;
    tab->state_ref.emplace(state);
    // The edits made from this tab are worked out against this row, and files and rows come from
    // the same one, so positions and content agree until the next drawing.
    tab->shown = row;
    tab->files = dtp::tech_pack_source_files(row);
    tab->rows = dtp::tech_pack_attachment_rows(row);
    // Taken once for how the buttons look. The delete, upload and edit paths ask again when they
    // run, so a right lost after the drawing still stops them.
    const bool may_save = tech_pack_detail_may_save(state);

    // Imported Tech Pack Files
    QGroupBox* files_box = section_box(QStringLiteral("Imported Tech Pack Files"), content);
    auto* files_layout = new QVBoxLayout(files_box);
    auto* note_line = new QHBoxLayout;
    note_line->addWidget(note_label(QStringLiteral("Danh sach Tech Pack da import cua style nay. Bam Download de mo "
                                                   "file nguon tren local hoac server."),
                                    "#5f6b7a", files_box),
                         1);
    if (tab->files.empty()) {
        files_layout->addLayout(note_line);
        files_layout->addWidget(
            note_label(QStringLiteral("Chua co file Tech Pack nguon nao duoc gan cho style nay."), "#7a8698", files_box));
    } else {
        auto* delete_selected = new QPushButton(QStringLiteral("Delete selected"), files_box);
        delete_selected->setObjectName(QStringLiteral("source_files_delete_selected"));
        delete_selected->setEnabled(may_save);
        note_line->addWidget(delete_selected, 0, Qt::AlignRight | Qt::AlignTop);
        files_layout->addLayout(note_line);

        auto* model = new QStandardItemModel(0, 3, files_box);
        // One model row for each file in list order, which lets the handlers below use the row
        // number as the file's position.
        for (const std::string& file : tab->files) {
            auto* name = new QStandardItem(qs(dtp::tech_pack_attachment_display_name(file)));
            // The tick is what "Delete selected" reads; ordinary row selection is turned off for
            // this view.
            name->setCheckable(true);
            name->setCheckState(Qt::Unchecked);
            name->setEditable(false);
            name->setToolTip(qs(file));
            auto* download = new QStandardItem(QStringLiteral("Download"));
            download->setEditable(false);
            auto* remove = new QStandardItem(QStringLiteral("X"));
            remove->setEditable(false);
            remove->setToolTip(QStringLiteral("Delete file"));
            model->appendRow({name, download, remove});
        }
        auto* view = new QTreeView(files_box);
        view->setObjectName(QStringLiteral("source_files_view"));
        view->setModel(model);
        view->setHeaderHidden(true);
        view->setRootIsDecorated(false);
        view->setSelectionMode(QAbstractItemView::NoSelection);
        view->setFocusPolicy(Qt::NoFocus);
        view->setUniformRowHeights(true);
        view->header()->setStretchLastSection(false);
        view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        const int char_w = view->fontMetrics().horizontalAdvance(QLatin1Char('0'));
        view->header()->setSectionResizeMode(1, QHeaderView::Fixed);
        view->header()->setSectionResizeMode(2, QHeaderView::Fixed);
        view->header()->resizeSection(1, view->fontMetrics().horizontalAdvance(QStringLiteral("Download")) + 40);
        view->header()->resizeSection(2, char_w * 3 + 24);
        auto weak = std::weak_ptr<AttachmentsTab>(tab);
        // The view does not take ownership of a column delegate, so the parent argument is what
        // gets it deleted, and it also supplies the style for painting. This column is enabled for
        // everyone, because opening a file changes nothing.
        view->setItemDelegateForColumn(1, new ButtonColumnDelegate(view, [] { return true; }, [weak](int r) {
            if (auto t = live_tab(weak); t && r < static_cast<int>(t->files.size()))
                open_tech_pack_attachment_file(*t->state, t->files[static_cast<std::size_t>(r)]);
        }));
        // The braces make a list of one position, and `true` asks the question for a single file.
        view->setItemDelegateForColumn(2, new ButtonColumnDelegate(view, [may_save] { return may_save; }, [weak](int r) {
            if (auto t = live_tab(weak))
                delete_tech_pack_source_files(*t->state, t->shown, {static_cast<std::size_t>(r)}, true);
        }));
        // Grows with the list up to six rows and scrolls beyond that. Nine files with a row hint
        // of 28 and a frame of 1 give 6 * 28 + 2 = 170 pixels.
        const int shown_rows = std::min<int>(static_cast<int>(tab->files.size()), 6);
        view->setFixedHeight(shown_rows * std::max(view->sizeHintForRow(0), 28) + 2 * view->frameWidth());
        files_layout->addWidget(view);
        tab->files_view = view;
        tab->files_model = model;
        // `view` is the context object, so the connection ends when the view is deleted.
        QObject::connect(delete_selected, &QPushButton::clicked, view, [weak] {
            auto t = live_tab(weak);
            if (!t || !t->files_model) return;
            std::vector<std::size_t> ticked;
            // Reads the ticks at the moment of the click; an empty result is passed on as well,
            // since the delete function answers it with a hint.
            for (int r = 0; r < t->files_model->rowCount(); ++r)
                if (t->files_model->item(r, 0)->checkState() == Qt::Checked) ticked.push_back(static_cast<std::size_t>(r));
            delete_tech_pack_source_files(*t->state, t->shown, ticked, false);
        });
    }
    box->addWidget(files_box);

    // Attachment Pages
    QGroupBox* pages_box = section_box(QStringLiteral("Attachment Pages"), content);
    auto* pages_layout = new QVBoxLayout(pages_box);
    auto* toolbar = new QHBoxLayout;
    toolbar->addStretch(1);
    auto* download = new QPushButton(QStringLiteral("Download"), pages_box);
    download->setObjectName(QStringLiteral("attachment_download_button"));
    auto* remove = new QPushButton(QStringLiteral("Delete"), pages_box);
    remove->setObjectName(QStringLiteral("attachment_delete_button"));
    remove->setEnabled(may_save);
    auto* upload = new QPushButton(QStringLiteral("+"), pages_box);
    upload->setObjectName(QStringLiteral("attachment_upload_button"));
    upload->setToolTip(QStringLiteral("Upload attachment"));
    upload->setFixedWidth(upload->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 24);
    // Looks at the running flag too, because the tab may be redrawn during an upload, for example
    // after another change was saved.
    upload->setEnabled(may_save && !state.attachment_upload_running);
    tab->upload_button = upload;
    for (QPushButton* b : {download, remove, upload}) toolbar->addWidget(b);
    pages_layout->addLayout(toolbar);

    DataTableOptions options;
    options.columns = {{QStringLiteral("file_name"), QStringLiteral("File Name")},
                       {QStringLiteral("description"), QStringLiteral("Description")}};
    options.height_rows = 10;
    // Allows several rows at once for Delete; Download opens just the topmost of them.
    options.selection = QAbstractItemView::ExtendedSelection;
    auto* tree = new DataTable(pages_box, options);
    tree->setObjectName(QStringLiteral("tech_pack_attachment_pages"));
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->set_column_width(QStringLiteral("file_name"), 360);
    tree->set_column_width(QStringLiteral("description"), 580);
    tree->header()->setMinimumSectionSize(160);
    tree->header()->setStretchLastSection(true);
    configure_striped_treeview(tree);
    std::vector<DataTableRow> table_rows;
    // Rows go in exactly in the order of tab->rows. Opening, deleting and editing use the table's
    // row number as an index into that list, so sorting or filtering here would make them act on
    // the wrong entry.
    for (const auto& r : tab->rows) {
        DataTableRow line;
        line.iid = QString::number(r.index);
        line.values = {qs(r.file_name), qs(r.description)};
        line.tags = {stripe_tag(r.index)};
        table_rows.push_back(std::move(line));
    }
    tree->table_model()->set_rows(std::move(table_rows));
    tab->tree = tree;
    pages_layout->addWidget(tree, 1);
    box->addWidget(pages_box, 1);

    // What the tab showed lives as long as its widgets.
    auto* holder = new TabHolder(content);
    holder->tab = tab;
    auto weak = std::weak_ptr<AttachmentsTab>(tab);
    QObject::connect(download, &QPushButton::clicked, tree, [weak] {
        if (auto t = live_tab(weak)) open_selected_attachment(t);
    });
    QObject::connect(remove, &QPushButton::clicked, tree, [weak] {
        if (auto t = live_tab(weak)) delete_selected_attachments(t);
    });
    QObject::connect(upload, &QPushButton::clicked, tree, [weak] {
        // The row drawn here supplies only the style code; the new entry is appended to the stored
        // record by the save.
        if (auto t = live_tab(weak)) upload_tech_pack_attachment_page(*t->state, t->shown);
    });
    // Return opens (a double click edits the description instead).
    auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), tree, nullptr, nullptr, Qt::WidgetShortcut);
    QObject::connect(enter, &QShortcut::activated, tree, [weak] {
        if (auto t = live_tab(weak)) open_selected_attachment(t);
    });
    QObject::connect(tree, &QTreeView::doubleClicked, tree, [weak](const QModelIndex& index) {
        auto t = live_tab(weak);
        // The right to save is asked at the time of the double click, so without it no edit field
        // opens.
        if (!t || !t->tree || !tech_pack_detail_may_save(*t->state)) return;
        if (index.column() != t->tree->table_model()->column_index(QStringLiteral("description"))) return;
        edit_attachment_description(t, index.row());
    });
    content->show();  // at once, not at the layout's next turn
}

}  // namespace

void build_tech_pack_attachments_tab(QWidget* frame, const Record& row, TechPackDetailState& state) {
    if (!frame) return;
    // The refresh reads the host from the state on each call, so building the tab in another frame
    // redirects later refreshes to that frame.
    state.attachments_tab_parent = frame;
    TechPackDetailState* st = &state;  // the state owns this callable
    // A copy of the first row, used when the state has no row or an empty one; `row` itself is a
    // reference that may be gone by the time of a refresh.
    auto fallback = std::make_shared<Record>(row);
    state.refresh_attachments_tab = [st, fallback] {
        QWidget* parent = st->attachments_tab_parent;
        if (!parent) return;
        // Refreshes run from save callbacks, and an exception let out here would skip their
        // remaining steps, such as the status text. The first drawing below is outside this guard,
        // so its exceptions reach the caller.
        try {
            draw_attachments_tab(parent, st->row && !st->row->empty() ? *st->row : *fallback, *st);
        } catch (const std::exception&) {
            // A failed rebuild leaves the tab empty until the window builds it again.
        }
    };
    draw_attachments_tab(frame, row, state);
}

}  // namespace moravel::gui
