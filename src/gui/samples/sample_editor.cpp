/*
 * Runs the dialog that makes, copies or edits one sample record, from filling its entries to
 * sending the save. The constructor asks for the pick lists, builds the window and fills it from
 * the record; the lists land later and only then can Save be pressed. A tab's widgets are built
 * when it is first shown, so until then its texts, checklist and sewer total are held in members,
 * and the reading code takes a value from the widget if there is one and from the held copy if
 * not. Each tab keeps a base record, and an edit is a difference between that base and what the
 * dialog holds now. The saving flag and the filling flag steer the order of events: the first
 * blocks the buttons and outside updates, the second keeps row handlers quiet while code writes
 * many cells.
 */
#include "gui/samples/sample_editor.h"

#include "core/display.h"
#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "data/samples/sample_save.h"
#include "data/samples/sample_store.h"
#include "data/shared_lists.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/common/collections.h"
#include "domain/samples/cover_page.h"
#include "gui/samples/sample_cover_tab.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/record_table_delegates.h"
#include "gui/widgets/record_table_model.h"
#include "gui/widgets/shown_text.h"
#include "gui/widgets/widget_host.h"
#include "gui/widgets/window_fit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <optional>

namespace moravel::gui {

namespace ds = domain::samples;

namespace {

// Side in pixels of the square the photo is fitted into; the label that shows it is 4 pixels
// larger each way to leave room for its frame.
constexpr int THUMB = 140;

// The tabs and the record fields each shows.
struct EditorTabSpec {
    // Serves as the page's object name, as the tab's key in set_ and as the name show_tab() looks
    // for, so the three must stay the same text.
    const char* key;
    const char* text_key;
    std::vector<std::string> fields;
};

// The order here is the order of the tabs, and an index into this list is also an index into
// tab_built_ and tabs_. The cover page is added after these and has no entry, which is how
// build_tab() knows to leave it alone. The static list is made once, so pointers and references
// into it stay good.
const std::vector<EditorTabSpec>& editor_tab_specs() {
    static const std::vector<EditorTabSpec> specs = {
        {"basic",
         "sample_editor_tab_basic",
         {"request_number", "style", "style_code", "style_name", "image", "description", "mr_pic", "sample_type",
          "sample_quality", "sample_item_styles", "color", "size", "quantity", "quantity_unit", "deadline"}},
        {"materials",
         "sample_editor_tab_materials",
         {"material_date", "bom_item_name", "bom_composition", "material_checklist"}},
        {"processes",
         "sample_editor_tab_processes",
         {"pattern_pic", "sewer_assignments", "ie_pic", "cutting_date", "sewing_date", "finishing_date", "sending_date",
          "product_status"}},
        {"comment",
         "sample_editor_tab_comment",
         {"upload_comment_date", "buyer_comment_date", "fit_evals_status", "remark", "sample_suggestion"}},
    };
    return specs;
}

// These five fields are columns of the one item table. They are compared as a whole table, so
// changing a single quantity makes all five count as edited.
bool is_item_field(const std::string& field) {
    return field == "sample_item_styles" || field == "color" || field == "size" || field == "quantity" ||
           field == "quantity_unit";
}

// These four follow from the one style entry, so value_text() gives the same text for each of them
// and they are edited together or not at all.
bool is_style_field(const std::string& field) {
    return field == "style" || field == "style_code" || field == "style_name" || field == "image";
}

// The dialog's text fields: the value each holds and the kind of entry that
// shows it. The tabs make their entries from it, and the text a tab not built
// yet holds is the one its entry would give back.
enum class EntryKind { Line, Date, Plain, Choice };
// Ties a record field's key to the member that holds it and to its kind of widget. The pointer to
// member lets one loop read or write all text fields without naming each.
struct TextField {
    const char* key;
    std::string ds::SampleEditorValues::*value;
    EntryKind kind;
    int lines = 0;  // the height of a plain text's entry
};
using Values = ds::SampleEditorValues;
// The order matters for one pair: finishing_date comes before product_status. Writing the
// finishing date may change the status by rule, and fill() goes through this list in order, so the
// record's own status is written last and stands.
constexpr TextField TEXT_FIELDS[] = {
    {"request_number", &Values::request_number, EntryKind::Line},
    {"description", &Values::description, EntryKind::Plain, 5},
    {"mr_pic", &Values::mr_pic, EntryKind::Choice},
    {"sample_type", &Values::sample_type, EntryKind::Choice},
    {"sample_quality", &Values::sample_quality, EntryKind::Choice},
    {"deadline", &Values::deadline, EntryKind::Date},
    {"material_date", &Values::material_date, EntryKind::Date},
    {"bom_item_name", &Values::bom_item_name, EntryKind::Line},
    {"bom_composition", &Values::bom_composition, EntryKind::Line},
    {"pattern_pic", &Values::pattern_pic, EntryKind::Choice},
    {"ie_pic", &Values::ie_pic, EntryKind::Choice},
    {"cutting_date", &Values::cutting_date, EntryKind::Date},
    {"sewing_date", &Values::sewing_date, EntryKind::Date},
    {"finishing_date", &Values::finishing_date, EntryKind::Date},
    {"sending_date", &Values::sending_date, EntryKind::Date},
    {"product_status", &Values::product_status, EntryKind::Choice},
    {"upload_comment_date", &Values::upload_comment_date, EntryKind::Date},
    {"buyer_comment_date", &Values::buyer_comment_date, EntryKind::Date},
    {"fit_evals_status", &Values::fit_evals_status, EntryKind::Line},
    {"remark", &Values::remark, EntryKind::Plain, 8},
    {"sample_suggestion", &Values::suggestion, EntryKind::Plain, 6},
};

// Gives nullptr for fields that are not plain texts, such as style, image, the item columns, the
// sewers and the checklist; callers use that to tell them apart.
const TextField* text_field(std::string_view key) {
    for (const TextField& field : TEXT_FIELDS)
        if (key == field.key) return &field;
    return nullptr;
}

// What one field of the dialog holds, as text, for telling an edit apart.
std::string value_text(const ds::SampleEditorValues& values, const std::string& field) {
    // The whole table becomes one text, a line for each row and a tab between cells. A row of " A1
    // ", "red", "M", "2" starts as "A1", tab, "red", tab, "M", tab, "2", tab and then its
    // normalized unit, so spaces around a cell do not count as an edit.
    if (is_item_field(field)) {
        std::string text;
        for (const auto& row : values.items)
            text += trim(row.style) + "\t" + trim(row.color) + "\t" + trim(row.size) + "\t" + trim(row.quantity) + "\t" +
                    ds::normalize_sample_quantity_unit(row.unit) + "\n";
        return text;
    }
    // An image that changed while the style text stayed the same is therefore not seen as an edit
    // here.
    if (is_style_field(field)) return trim(values.style_text);
    if (field == "sewer_assignments") {
        // Rows without a sewer are left out, so the blank row the table shows for a record with no
        // sewers does not look like a change. A quantity typed beside an empty name does not count
        // either.
        std::vector<ds::SewerAssignment> named;
        for (const auto& row : values.sewers)
            if (!trim(row.sewer).empty()) named.push_back({trim(row.sewer), trim(row.quantity)});
        return ds::serialize_sample_sewer_assignments(named);
    }
    if (field == "material_checklist") return ds::serialize_sample_material_checklist(values.checklist);
    // A key that is in no list gives an empty text on both sides of a comparison, so it can never
    // count as edited.
    const TextField* text = text_field(field);
    return text ? trim(values.*(text->value)) : std::string();
}

// One tab of the editor: its widgets belong to the editor, which says what
// the tab's fields hold and shows a record in them.
class SampleEditorTab : public DetailTab {
public:
    // The key and the field names are taken over as the tab's own, while the editor is held by
    // reference and must outlive the tab.
    SampleEditorTab(SampleEditor& editor, std::string key, std::vector<std::string> fields)
        : editor_(editor), key_(std::move(key)), fields_(std::move(fields)) {}
    std::string key() const override { return key_; }
    // Empty because the editor builds the widgets itself in build_tab(), and there is no reading
    // mode to switch from.
    void build(QWidget*, const Record&) override {}
    void set_edit_mode(bool) override {}
    bool has_edits() const override { return editor_.fields_edited(key_, fields_); }
    // A tab gives no changes of its own: save() compares the dialog as a whole and sends one
    // change for all tabs.
    DetailChangeSet change_set(const Record&) const override { return {}; }
    // Passes on to show_fields(), where a null `conflicts` means that all the tab's fields are
    // replaced and a given list lets some of the user's edits stay.
    void show_stored(const Record& stored, const std::vector<EditConflict>* conflicts) override {
        editor_.show_fields(key_, fields_, stored, conflicts);
    }

private:
    SampleEditor& editor_;
    std::string key_;
    std::vector<std::string> fields_;
};

// The keys are those of the item table's columns. The unit is normalized on the way in, as
// value_text() does when it compares, so the two agree.
Record item_row_record(const ds::SampleItemRow& row) {
    return Record{{"style", row.style}, {"color", row.color}, {"size", row.size}, {"quantity", row.quantity},
                  {"unit", ds::normalize_sample_quantity_unit(row.unit)}};
}

QLabel* grid_label(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setContentsMargins(0, 6, 0, 6);
    return label;
}

// The caller passes one width for the label column, measured once in build_window(). Column 1
// takes the spare width, so entries grow with the window and labels do not.
QGridLayout* tab_grid(QWidget* frame, int label_width) {
    auto* grid = new QGridLayout(frame);
    // Every tab's fields start at one line.
    grid->setColumnMinimumWidth(0, label_width);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(1, 1);
    return grid;
}

// A tab's page: its content, made when first shown, scrolls when the window is short.
QScrollArea* tab_area(QWidget* parent) {
    auto* area = new QScrollArea(parent);
    // Lets the content follow the width of the page; without it the content would keep its own
    // size and the entries would not widen with the window.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    return area;
}

// A text as the entry of `field` gives it back once given it (a pick list
// takes any text it is given among its choices).
std::string shown_in_entry(const std::string& field, const std::string& text) {
    // A held text must equal what the widget would return later. Otherwise building a tab could
    // change a value, for example one with a line break put into a one-line entry, and the tab
    // would look edited.
    const QString given = qs(text);
    const TextField* entry = text_field(field);
    // A field with no entry in TEXT_FIELDS is treated as a one-line text, the same default entry()
    // uses.
    switch (entry ? entry->kind : EntryKind::Line) {
    case EntryKind::Line:
    case EntryKind::Date: return line_edit_text(given).toStdString();
    case EntryKind::Plain: return plain_text_edit_text(given).toStdString();
    case EntryKind::Choice: break;
    }
    return given.toStdString();
}

// The checklist as its ticks and comment entries give it back.
Record checklist_as_shown(const Record& normalized) {
    // Starts from an empty object and takes only the rows the dialog has, so keys without a row
    // drop out. A row missing from the record becomes unticked with an empty comment. Comments are
    // trimmed, as current_values() trims them when it reads the entries.
    Record shown = Record::object();
    auto add = [&](const ds::ChecklistRow& row) {
        const Json entry = normalized.value(row.key, Json::object());
        shown[row.key] = Record{{"checked", entry.value("checked", false)},
                                {"comment", line_edit_text(qs(json_text(entry.value("comment", Json(""))))).trimmed().toStdString()}};
    };
    for (const auto& row : ds::SAMPLE_MATERIAL_CHECKLIST_ROWS) add(row);
    for (const auto& row : ds::SAMPLE_COVER_OPTION_ROWS) add(row);
    return shown;
}

// findText() compares exactly and with case by default, so "Line a" is added beside "Line A"
// instead of being taken for it. A text that is already there is not added twice.
void set_choices(QComboBox* box, const std::vector<std::string>& wanted) {
    // The box keeps its list and gains the values it must show.
    for (const auto& choice : wanted)
        if (box->findText(qs(choice)) < 0) box->addItem(qs(choice));
}

// Writes by the widget's real type; a widget of any other kind is left as it is.
void set_entry_text(QWidget* widget, const std::string& text) {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) line->setText(qs(text));
    else if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) box->setPlainText(qs(text));
    else if (auto* pick = qobject_cast<QComboBox*>(widget)) {
        // The pick boxes are not editable, and such a box ignores a current text that is not among
        // its items. The value has to be added first or an old name would not be shown, and would
        // then be lost on reading.
        set_choices(pick, {text});
        pick->setCurrentText(qs(text));
    }
}

// The counterpart of set_entry_text(): it reads the same three kinds of widget and gives an empty
// text for any other.
std::string entry_text(const QWidget* widget) {
    if (auto* line = qobject_cast<const QLineEdit*>(widget)) return line->text().toStdString();
    if (auto* box = qobject_cast<const QPlainTextEdit*>(widget)) return box->toPlainText().toStdString();
    if (auto* pick = qobject_cast<const QComboBox*>(widget)) return pick->currentText().toStdString();
    return {};
}

// Makes a view on a model that lives longer than the tab's widgets. The rows belong to the
// editor's model, so building or not building the view does not change the values.
QTableView* rows_view(QWidget* parent, RecordTableModel* model, int visible_rows) {
    auto* view = new QTableView(parent);
    view->setModel(model);
    set_record_delegates(view, *model);
    view->verticalHeader()->setVisible(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setEditTriggers(QAbstractItemView::AllEditTriggers);
    view->horizontalHeader()->setStretchLastSection(true);
    // The height is fixed so that exactly the wanted rows show and more rows scroll. With 30-pixel
    // rows, a 24-pixel header and a 1-pixel frame, 4 rows give 4 * 30 + 24 + 2 + 2 = 148.
    view->setFixedHeight(view->verticalHeader()->defaultSectionSize() * visible_rows +
                         view->horizontalHeader()->sizeHint().height() + 2 * view->frameWidth() + 2);
    return view;
}

// A rows table with its "+" and "-" beside it and its read-only total under
// it, in `grid` of `box`; the controls are named sample_{name}_add, _remove, _total.
struct RowsBlock {
    QPushButton* add = nullptr;
    QPushButton* remove = nullptr;
    QLineEdit* total = nullptr;
};
// Shared by the item and the sewer tables. The caller keeps the returned pointers and connects the
// buttons; the widgets themselves are owned by `box`. The name "item" gives sample_item_add,
// sample_item_remove and sample_item_total.
RowsBlock lay_out_rows_block(QWidget* box, QGridLayout* grid, QTableView* view, const QString& name,
                             const QString& total_label) {
    RowsBlock block;
    block.add = new QPushButton(QStringLiteral("+"), box);
    block.add->setObjectName(QStringLiteral("sample_%1_add").arg(name));
    block.remove = new QPushButton(QStringLiteral("-"), box);
    block.remove->setObjectName(QStringLiteral("sample_%1_remove").arg(name));
    // Both buttons get one width taken from the font, so "+" and "-" line up although the signs
    // differ in width.
    for (auto* b : {block.add, block.remove}) b->setFixedWidth(b->fontMetrics().horizontalAdvance(QStringLiteral("MM")) + 16);
    auto* buttons = new QVBoxLayout();
    buttons->addWidget(block.add);
    buttons->addWidget(block.remove);
    buttons->addStretch(1);
    grid->addWidget(view, 0, 0);
    grid->addLayout(buttons, 0, 1);
    auto* total_line = new QHBoxLayout();
    total_line->addStretch(1);
    total_line->addWidget(new QLabel(total_label, box));
    block.total = new QLineEdit(box);
    block.total->setObjectName(QStringLiteral("sample_%1_total").arg(name));
    // The total is worked out from the rows, so typing in it is not allowed.
    block.total->setReadOnly(true);
    block.total->setFixedWidth(90);
    total_line->addWidget(block.total);
    grid->addLayout(total_line, 1, 0);
    grid->setColumnStretch(0, 1);
    return block;
}

}  // namespace

// ---- opening ----------------------------------------------------------------------------

SampleEditor::SampleEditor(MoravelApp& app, QWidget* parent, Mode mode, const Record& source, const Record& overlay)
    : QDialog(parent), app_(app), host_(app.widget_host()), mode_(mode),
      source_(source.is_object() ? source : Record::object()) {
    // The dialog is deleted after it closes, even if a job it started is still running. That is
    // why callbacks that may arrive later hold a QPointer and test it first.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::Window);
    setModal(false);
    setObjectName(QStringLiteral("sample_editor"));
    setMinimumSize(900, 680);
    // An edit keeps the record's id. A new sample and a copy get their id here, once, so a second
    // try after a failed save still names the same record.
    record_id_ = mode_ == Mode::edit ? record_trimmed(source_, "record_id") : new_uuid();
    if (mode_ != Mode::edit) {
        // The store's rows read in place: a copy of each number made the window wait.
        const data::Snapshot stored = app_.records<data::samples::SampleStore>().snapshot();
        // These are bare pointers into the snapshot; `stored` keeps the rows alive until the
        // number has been made.
        ds::RecordRefs samples;
        samples.reserve(stored->rows.size());
        for (const auto& row : stored->rows)
            if (row) samples.push_back(row.get());
        proposed_number_ = ds::make_sample_request_number(ds::local_today(), samples);
    }
    // The lists are made on the runner while the window is built: they land
    // through the event loop, after the widgets they fill exist.
    request_lists();
    // Must come before fill(), which writes to the style entry, the image entry and the row models
    // without asking whether they exist.
    build_window();

    // What the dialog shows first: the record's values (edit and copy) with the user's own laid over them.
    Record shown = source_;
    // The overlay wins field by field, and fields it does not name keep the source's value.
    if (overlay.is_object())
        for (const auto& [key, value] : overlay.items()) shown[key] = value;
    // The style list is still empty here, so no style option can be matched yet; lists_landed()
    // looks for it again once the options are known.
    ds::SampleEditorValues values = mode_ == Mode::create ? ds::SampleEditorValues{}
                                                          : ds::sample_editor_values_from_record(shown, {});
    // A new sample opens with one blank item row and one blank sewer row, since neither table is
    // ever shown without rows.
    if (mode_ == Mode::create) {
        values.items.push_back({});
        values.sewers.push_back({});
        values.checklist = ds::normalize_sample_material_checklist(Json(""));
    }
    // A copy takes the proposed number in place of the one it was copied from, and the proposal
    // also goes over a number brought by the overlay.
    if (mode_ != Mode::edit) values.request_number = proposed_number_;
    // Set before fill(), which writes the image entry from image_ and not from the values.
    image_ = mode_ == Mode::create ? std::string() : record_trimmed(shown, "image");
    fill(values);
    // The base is the source without the overlay. Values laid over the record therefore count as
    // the user's edits and are kept and saved as such.
    for (const auto& spec : editor_tab_specs()) set_.set_base(spec.key, source_);
    update_row_buttons();
    show_thumbnail();
    // With the lists still on their way this leaves Save disabled and shows the loading text.
    set_busy(false);
    // Only an edit follows the store, because a new sample or a copy has no stored record that
    // could change.
    if (mode_ == Mode::edit) {
        // A save of this sample elsewhere in this client shows in the tabs the user has not edited.
        QPointer<SampleEditor> guard(this);
        store_note_ = app_.records<data::samples::SampleStore>().subscribe(
            [guard](const data::RecordChange& change, const data::Snapshot& after) {
                // The list of changed ids is looked at first, so a change to other samples does
                // not cost a search through all rows.
                if (!guard || std::find(change.changed.begin(), change.changed.end(), guard->record_id_) == change.changed.end())
                    return;
                for (const auto& row : after->rows)
                    if (row && record_trimmed(*row, "record_id") == guard->record_id_) guard->stored_elsewhere(*row);
            });
    }
    fit_window(this, QSize(1080, 760).expandedTo(minimumSize()));
}

// Keeps untouched tabs up to date and leaves edited ones alone. A tab that was edited keeps its
// old base, so its edits are still measured against what the user saw.
void SampleEditor::stored_elsewhere(const Record& stored) {
    if (!cancel_->isEnabled()) return;  // this editor's own save is landing
    for (DetailTab* tab : set_.tabs()) {
        if (tab->has_edits()) continue;
        tab->show_stored(stored, nullptr);
        // The base has to move together with the shown values. If only the entries changed, the
        // stored values would count as the user's edits.
        set_.set_base(tab->key(), stored);
    }
}

SampleEditor::~SampleEditor() = default;

void SampleEditor::closeEvent(QCloseEvent* event) {
    // A month picker of one of this window's dates goes with it.
    if (DatePicker* picker = host_.active_date_picker.data(); picker && picker->parentWidget() == this)
        close_date_picker(host_, picker);
    QDialog::closeEvent(event);
}

QString SampleEditor::tr_key(std::string_view key, const TextValues& values) const { return app_.t(key, values); }

// An admin may always act; anyone else needs the permission for the action that belongs to this
// mode, so new, copy and edit can be granted apart.
bool SampleEditor::allowed() const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(ds::sample_editor_action(mode_));
}

// Builds the tab that holds the field if it has not been shown yet, then gives the widget. A key
// that is in no tab, or has no single widget, gives nullptr.
QWidget* SampleEditor::field(const std::string& key) {
    const auto& specs = editor_tab_specs();
    for (std::size_t at = 0; at < specs.size(); ++at)
        if (std::find(specs[at].fields.begin(), specs[at].fields.end(), key) != specs[at].fields.end())
            build_tab(int(at));
    return built_field(key);
}

// Never builds anything. Code that reads or writes values uses this one, so asking for a value
// does not cause a tab to be made.
QWidget* SampleEditor::built_field(const std::string& key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : it->second;
}

// Gives false for an unknown name and for the cover page, which is not counted in tab_built_.
bool SampleEditor::tab_built(const std::string& tab) const {
    const auto& specs = editor_tab_specs();
    for (std::size_t at = 0; at < specs.size() && at < tab_built_.size(); ++at)
        if (specs[at].key == tab) return tab_built_[at];
    return false;
}

// The order in here is fixed by what each step uses: row models before the first tab, the built
// flags before build_tab(), and the status line before the cover tab that is given a pointer to
// it.
void SampleEditor::build_window() {
    const char* title = mode_ == Mode::edit   ? "sample_editor_title_edit"
                        : mode_ == Mode::copy ? "sample_editor_title_copy"
                                              : "sample_editor_title_new";
    setWindowTitle(tr_key(title));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(18, 18, 18, 18);
    outer->setSpacing(0);
    heading_ = new QLabel(tr_key(title), this);
    heading_->setObjectName(QStringLiteral("section_heading"));
    QFont bold = heading_->font();
    bold.setPointSize(bold.pointSize() + 4);
    bold.setBold(true);
    heading_->setFont(bold);
    outer->addWidget(heading_);
    outer->addSpacing(12);
    // One measured width serves all tabs, with 8 pixels of space after the text.
    label_width_ = fontMetrics().horizontalAdvance(tr_key("sample_editor_items")) + 8;
    // The views made by the tabs attach to these models, and fill() writes to them even for a tab
    // that has not been built.
    make_row_models();
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("sample_editor_tabs"));
    outer->addWidget(tabs_, 1);
    // Pages are empty scroll areas at first. They are added in the order of the specs, so the tab
    // index and the spec index match.
    for (const auto& spec : editor_tab_specs()) {
        QWidget* page = tab_area(tabs_);
        page->setObjectName(QString::fromLatin1(spec.key));
        tabs_->addTab(page, tr_key(spec.text_key));
        set_.add(std::make_unique<SampleEditorTab>(*this, spec.key, spec.fields));
    }
    // Sized to the specs and not to the tab count. With four specs the cover page has index 4,
    // which is outside the list, so build_tab() returns for it at once.
    tab_built_.assign(editor_tab_specs().size(), false);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("sample_editor_status"));
    status_->setWordWrap(true);
    status_->setStyleSheet(QStringLiteral("color: #8a4b1f;"));
    // The cover tab asks for a fresh snapshot through this function each time, so it draws what is
    // in the dialog at that moment, saved or not.
    cover_ = new SampleCoverTab(app_, [this] { return cover_job(); }, status_, tabs_);
    tabs_->addTab(cover_, tr_key("sample_cover_tab"));
    // A tab's widgets are made when it is first shown; the cover page is drawn anew each time its tab is chosen.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // Comes before the cover check but does nothing for the cover page, whose index has no
        // built flag.
        build_tab(index);
        if (tabs_->widget(index) == cover_) cover_->refresh_cover_preview();
    });
    // The first page became current when it was added, before the handler was connected, so it has
    // to be built by hand.
    build_tab(tabs_->currentIndex());
    outer->addSpacing(8);
    outer->addWidget(status_);
    outer->addSpacing(8);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton(tr_key("sample_editor_cancel"), this);
    cancel_->setObjectName(QStringLiteral("sample_editor_cancel"));
    save_ = new QPushButton(tr_key("sample_editor_save"), this);
    save_->setObjectName(QStringLiteral("sample_editor_save"));
    // Enter in a one-line entry presses this button; the suggestion list catches Enter itself for
    // that reason.
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    outer->addLayout(buttons);
    // Goes through close(), so closeEvent() runs and an open date picker is closed too.
    connect(cancel_, &QPushButton::clicked, this, &QDialog::close);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
}

// The item and sewer rows are the editor's values whether or not their tab was shown.
void SampleEditor::make_row_models() {
    // The style and colour choices are given as functions because the lists have not arrived when
    // the models are made. Sizes and units are fixed and are handed over as values.
    RecordTableOptions item_options;
    item_options.columns = {
        {"style", "sample_editor_col_style", true, RecordColumn::Kind::Choice, {}, [this] {
             std::vector<std::string> labels;
             for (const auto& option : lists_.styles) labels.push_back(option.label);
             return labels;
         }, true},
        {"color", "sample_editor_col_color", true, RecordColumn::Kind::Choice, {}, [this] { return color_options(); }, true},
        {"size", "sample_editor_col_size", true, RecordColumn::Kind::Choice,
         {ds::SAMPLE_SIZE_OPTIONS.begin(), ds::SAMPLE_SIZE_OPTIONS.end()}},
        {"quantity", "sample_editor_col_quantity", true, RecordColumn::Kind::Text},
        {"unit", "sample_editor_col_unit", true, RecordColumn::Kind::Choice,
         {ds::SAMPLE_QUANTITY_UNITS.begin(), ds::SAMPLE_QUANTITY_UNITS.end()}},
    };
    items_ = new RecordTableModel(std::move(item_options), this);
    items_->translate([this](const char* key) { return tr_key(key); });
    connect(items_, &RecordTableModel::cell_written, this, [this](int row, const QString& key) {
        // While fill() or lists_landed() writes cells, the record's own colour must stay, even an
        // empty one, so the first option is set only outside filling. color_options() has to give
        // at least one entry for front().
        if (key == QStringLiteral("style") && !filling_) {
            // A row's style chosen: an empty colour takes the first option.
            if (record_trimmed(items_->rows()[std::size_t(row)], "color").empty())
                items_->set_field(row, "color", color_options().front());
        }
        // Runs for any column, since the totals are cheap to work out again; while filling it
        // returns without doing anything.
        items_changed();
    });

    RecordTableOptions sewer_options;
    sewer_options.columns = {
        {"sewer", "sample_editor_col_sewer", true, RecordColumn::Kind::Choice, {}, [this] {
             // The blank first name lets the user empty a row's sewer. Without a list for the role
             // the blank is the only choice offered.
             auto it = lists_.people.find("sewer_pic");
             std::vector<std::string> names = {""};
             if (it != lists_.people.end()) names.insert(names.end(), it->second.begin(), it->second.end());
             return names;
         }},
        {"quantity", "sample_editor_col_quantity", true, RecordColumn::Kind::Text},
    };
    sewers_ = new RecordTableModel(std::move(sewer_options), this);
    sewers_->translate([this](const char* key) { return tr_key(key); });
    connect(sewers_, &RecordTableModel::cell_written, this, [this](int row, const QString& key) { sewers_changed(row, key); });
}

// A tab's widgets, made in the page that shows them (a widget given a parent
// later is styled again with all it holds), then filled with what the editor
// holds for the tab.
void SampleEditor::build_tab(int index) {
    // Does nothing for an index outside the specs or a tab already built, so callers may ask as
    // often as they like.
    if (index < 0 || std::size_t(index) >= tab_built_.size() || tab_built_[std::size_t(index)]) return;
    const auto at = std::size_t(index);
    // Marked before the widgets are made, so a call that comes back here during the build returns
    // instead of building the page twice.
    tab_built_[at] = true;
    auto* area = static_cast<QScrollArea*>(tabs_->widget(index));
    auto* content = new QWidget(area->viewport());
    const std::string_view key = editor_tab_specs()[at].key;
    if (key == "basic") build_basic(content);
    else if (key == "materials") build_materials(content);
    else if (key == "processes") build_processes(content);
    else build_comment(content);
    // If the lists are already here, the new boxes get them now. If not, lists_landed() will offer
    // them to the boxes that exist by then.
    if (lists_ready_) offer_lists(editor_tab_specs()[at].fields);
    // Must follow the build at once: the new entries are already the ones text_of() reads, and
    // they are empty until the held texts are moved in.
    show_held(at);
    area->setWidget(content);
}

// Moves held values into the widgets just built. After this the widget is the only holder, and the
// held text is erased so there are never two copies to keep in step.
void SampleEditor::show_held(std::size_t tab) {
    filling_ = true;
    for (const auto& key : editor_tab_specs()[tab].fields) {
        // The checklist is held as one record and not among the texts, so it has its own way in.
        if (key == "material_checklist") {
            show_checklist(held_checklist_);
            continue;
        }
        // Style, image and the row tables are never held as texts, so they are passed over here.
        // The spec lists finishing_date before product_status, so the held status is written after
        // the rule has run and is the one that stays.
        auto it = held_.find(key);
        if (it == held_.end()) continue;
        if (QWidget* widget = built_field(key)) {
            set_entry_text(widget, it->second);
            held_.erase(it);
        }
    }
    filling_ = false;
    // The total may have been worked out while the tab had no entry for it; the kept text is shown
    // now.
    if (sewer_total_) sewer_total_->setText(sewer_total_text_);
    // Earlier calls passed over this tab's "-" button because it did not exist, so its state is
    // set here.
    update_row_buttons();
}

// Makes the widget TEXT_FIELDS asks for and files it under its key. From then on text_of() and
// put_text() use the widget instead of the held text.
QWidget* SampleEditor::entry(QWidget* parent, const std::string& key) {
    const TextField* field = text_field(key);
    QWidget* made = nullptr;
    switch (field ? field->kind : EntryKind::Line) {
    case EntryKind::Line: made = new QLineEdit(parent); break;
    case EntryKind::Date: {
        auto* line = new QLineEdit(parent);
        bind_date_entry_picker(host_, line);
        made = line;
        break;
    }
    case EntryKind::Plain: {
        auto* box = new QPlainTextEdit(parent);
        box->setWordWrapMode(QTextOption::WordWrap);
        // The height follows the font: 5 lines of 16 pixels give 5 * 16 + 12 = 92, the 12 being
        // room for frame and margins.
        box->setFixedHeight(box->fontMetrics().lineSpacing() * field->lines + 12);
        made = box;
        break;
    }
    case EntryKind::Choice: {
        auto* box = new QComboBox(parent);
        // Together with the size policy this sets the width from about 18 characters, so one very
        // long name in a list does not widen the page.
        box->setMinimumContentsLength(18);
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        made = box;
        break;
    }
    }
    made->setObjectName(qs(key));
    fields_[key] = made;
    return made;
}

// This tab must stay the first one: its style entry, image entry, item total and thumbnail are
// used elsewhere without a null check, and only the first page is built before fill() runs.
QWidget* SampleEditor::build_basic(QWidget* frame) {
    QGridLayout* grid = tab_grid(frame, label_width_);
    int row = 0;
    // Puts a label and its widget on the next row; the count in `row` also tells the thumbnail how
    // many rows to span.
    auto add = [&](const char* text_key, QWidget* widget) {
        grid->addWidget(grid_label(frame, tr_key(text_key)), row, 0);
        grid->addWidget(widget, row, 1);
        ++row;
    };
    add("sample_editor_request", entry(frame, "request_number"));

    // The entry and its suggestion list share one cell, so the list opens below the entry and
    // pushes the rows under it down.
    auto* style_box = new QWidget(frame);
    auto* style_layout = new QVBoxLayout(style_box);
    style_layout->setContentsMargins(0, 0, 0, 0);
    style_layout->setSpacing(0);
    style_ = new QLineEdit(style_box);
    style_->setObjectName(QStringLiteral("style"));
    fields_["style"] = style_;
    suggestions_ = new QListWidget(style_box);
    suggestions_->setObjectName(QStringLiteral("style_suggestions"));
    suggestions_->setFrameShape(QFrame::Box);
    // Room for about six lines; a longer list scrolls.
    suggestions_->setFixedHeight(suggestions_->fontMetrics().height() * 6 + 12);
    suggestions_->hide();
    style_layout->addWidget(style_);
    style_layout->addWidget(suggestions_);
    add("sample_editor_style", style_box);
    // Installed when both widgets exist, because the filter for one of them also reads the other.
    style_->installEventFilter(this);
    suggestions_->installEventFilter(this);
    // textEdited comes only from the user's typing. A label set by code does not open the list
    // through this signal.
    connect(style_, &QLineEdit::textEdited, this, [this] { update_style_suggestions(); });
    connect(suggestions_, &QListWidget::itemActivated, this, [this] { apply_suggestion(); });

    image_entry_ = new QLineEdit(frame);
    image_entry_->setObjectName(QStringLiteral("image"));
    // Shows a readable form of image_ only. The reference itself lives in the member, so nothing
    // may read the image back from this entry.
    image_entry_->setReadOnly(true);
    fields_["image"] = image_entry_;
    add("sample_editor_image", image_entry_);

    add("sample_editor_description", entry(frame, "description"));
    add("sample_editor_mr_pic", entry(frame, "mr_pic"));
    add("sample_editor_sample_type", entry(frame, "sample_type"));
    auto* quality = qobject_cast<QComboBox*>(entry(frame, "sample_quality"));
    // Only the fixed options are added. When a record has no quality or another one,
    // set_entry_text() adds that value to the box.
    for (const char* option : ds::SAMPLE_QUALITY_OPTIONS) quality->addItem(QString::fromLatin1(option));
    add("sample_editor_sample_quality", quality);

    // Item rows: a table over the rows, "+" adds one, "-" removes the current one.
    auto* items_box = new QWidget(frame);
    auto* items_grid = new QGridLayout(items_box);
    items_grid->setContentsMargins(0, 0, 0, 0);
    items_grid->setHorizontalSpacing(6);
    item_view_ = rows_view(items_box, items_, 4);
    item_view_->setObjectName(QStringLiteral("sample_item_rows"));
    // The style takes the room left; the others keep their widths.
    item_view_->horizontalHeader()->setStretchLastSection(false);
    item_view_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    item_view_->setColumnWidth(1, 140);
    item_view_->setColumnWidth(2, 70);
    item_view_->setColumnWidth(3, 80);
    item_view_->setColumnWidth(4, 60);
    const RowsBlock item_block = lay_out_rows_block(items_box, items_grid, item_view_, QStringLiteral("item"),
                                                    tr_key("sample_editor_total"));
    item_add_ = item_block.add;
    item_remove_ = item_block.remove;
    item_total_ = item_block.total;
    add("sample_editor_items", items_box);
    connect(item_add_, &QPushButton::clicked, this, [this] { add_item_row(); });
    connect(item_remove_, &QPushButton::clicked, this, [this] {
        // With no row chosen, "-" takes the last one; remove_item_row() refuses to take the only
        // row left.
        const QModelIndex current = item_view_->currentIndex();
        remove_item_row(current.isValid() ? current.row() : items_->rowCount() - 1);
    });

    add("sample_editor_deadline", entry(frame, "deadline"));

    thumbnail_ = new QLabel(frame);
    thumbnail_->setObjectName(QStringLiteral("sample_thumbnail"));
    thumbnail_->setFrameShape(QFrame::StyledPanel);
    thumbnail_->setFixedSize(THUMB + 4, THUMB + 4);
    thumbnail_->setAlignment(Qt::AlignCenter);
    auto* thumb_box = new QVBoxLayout();
    thumb_box->setContentsMargins(20, 0, 0, 0);
    thumb_box->addWidget(thumbnail_);
    thumb_box->addStretch(1);
    // Spans the rows added so far, so this has to come after the last call of `add`, or later rows
    // would not run beside it.
    grid->addLayout(thumb_box, 0, 2, row, 1, Qt::AlignTop);
    // The empty row below takes the spare height and keeps the entries together at the top.
    grid->setRowStretch(row, 1);
    return frame;
}

QWidget* SampleEditor::build_materials(QWidget* frame) {
    QGridLayout* grid = tab_grid(frame, label_width_);
    grid->addWidget(grid_label(frame, tr_key("sample_editor_material_date")), 0, 0);
    grid->addWidget(entry(frame, "material_date"), 0, 1);

    auto* fabric = new QWidget(frame);
    auto* fabric_grid = new QGridLayout(fabric);
    fabric_grid->setContentsMargins(0, 6, 0, 6);
    int column = 0;
    // The two fabric entries stand side by side, each under its own heading, and share the width
    // equally.
    for (auto [key, text_key] : {std::pair{"bom_item_name", "sample_editor_fabric"},
                                 std::pair{"bom_composition", "sample_editor_fabric_composition"}}) {
        auto* heading = new QLabel(tr_key(text_key), fabric);
        heading->setAlignment(Qt::AlignCenter);
        auto* line = qobject_cast<QLineEdit*>(entry(fabric, key));
        line->setAlignment(Qt::AlignCenter);
        fabric_grid->addWidget(heading, 0, column);
        fabric_grid->addWidget(line, 1, column);
        fabric_grid->setColumnStretch(column, 1);
        ++column;
    }
    grid->addWidget(fabric, 1, 0, 1, 2);

    auto* checklist = new QWidget(frame);
    auto* list_grid = new QGridLayout(checklist);
    list_grid->setContentsMargins(0, 6, 0, 0);
    list_grid->setHorizontalSpacing(10);
    list_grid->setVerticalSpacing(4);
    auto* heading = new QLabel(tr_key("sample_editor_checklist"), checklist);
    heading->setObjectName(QStringLiteral("section_heading"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    list_grid->addWidget(heading, 0, 0, 1, 3);
    int line = 1;
    int heading_column = 0;
    for (const char* text_key : {"sample_editor_checklist_item", "sample_editor_checklist_yes", "sample_editor_checklist_comment"}) {
        auto* label = new QLabel(tr_key(text_key), checklist);
        label->setFont(bold);
        const int at = heading_column++;
        // Only the heading of the tick column is centred, to stand over the centred boxes.
        list_grid->addWidget(label, line, at, at == 1 ? Qt::AlignCenter : Qt::Alignment());
    }
    ++line;
    // Makes one line of tick box, label and comment for each row of the two lists; `line` is
    // shared, so the order of the calls is the order on the page.
    auto add_row = [&](const ds::ChecklistRow& row) {
        auto* box = new QCheckBox(checklist);
        box->setObjectName(QStringLiteral("checklist_%1").arg(QString::fromLatin1(row.key)));
        auto* comment = new QLineEdit(checklist);
        comment->setObjectName(QStringLiteral("checklist_comment_%1").arg(QString::fromLatin1(row.key)));
        list_grid->addWidget(new QLabel(QString::fromLatin1(row.label), checklist), line, 0);
        list_grid->addWidget(box, line, 1, Qt::AlignCenter);
        list_grid->addWidget(comment, line, 2);
        // Once the map has an entry, fill() and current_values() turn to these widgets and no
        // longer to held_checklist_, so show_held() must fill them before anything is read.
        checklist_[row.key] = {box, comment};
        ++line;
    };
    for (const auto& row : ds::SAMPLE_MATERIAL_CHECKLIST_ROWS) add_row(row);
    auto* separator = new QFrame(checklist);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    list_grid->addWidget(separator, line++, 0, 1, 3);
    // The cover options go into the same map as the materials, so both groups are read, compared
    // and saved as one checklist.
    for (const auto& row : ds::SAMPLE_COVER_OPTION_ROWS) add_row(row);
    list_grid->setColumnStretch(2, 1);
    grid->addWidget(checklist, 2, 0, 1, 2);
    grid->setRowStretch(3, 1);
    return frame;
}

// Holds the sewer table and the status rule. This tab may not be built at all in a session, so
// code outside it must allow for its table controls being null.
QWidget* SampleEditor::build_processes(QWidget* frame) {
    QGridLayout* grid = tab_grid(frame, label_width_);
    int row = 0;
    auto add = [&](const char* text_key, QWidget* widget) {
        grid->addWidget(grid_label(frame, tr_key(text_key)), row, 0);
        grid->addWidget(widget, row, 1);
        ++row;
    };
    add("sample_editor_pattern_pic", entry(frame, "pattern_pic"));

    auto* box = new QWidget(frame);
    auto* box_grid = new QGridLayout(box);
    box_grid->setContentsMargins(0, 0, 0, 0);
    box_grid->setHorizontalSpacing(6);
    sewer_view_ = rows_view(box, sewers_, 3);
    sewer_view_->setObjectName(QStringLiteral("sample_sewer_rows"));
    sewer_view_->setColumnWidth(0, 240);
    const RowsBlock sewer_block = lay_out_rows_block(box, box_grid, sewer_view_, QStringLiteral("sewer"),
                                                     tr_key("sample_editor_total"));
    sewer_add_ = sewer_block.add;
    sewer_remove_ = sewer_block.remove;
    // Null until now; show_sewer_total() keeps the text in a member meanwhile.
    sewer_total_ = sewer_block.total;
    add("sample_editor_sewer_pic", box);
    connect(sewer_add_, &QPushButton::clicked, this, [this] { add_sewer_row(); });
    connect(sewer_remove_, &QPushButton::clicked, this, [this] {
        // As with the items, "-" without a chosen row takes the last one, and the only row stays.
        const QModelIndex current = sewer_view_->currentIndex();
        remove_sewer_row(current.isValid() ? current.row() : sewers_->rowCount() - 1);
    });

    add("sample_editor_ie_pic", entry(frame, "ie_pic"));
    add("sample_editor_cutting_date", entry(frame, "cutting_date"));
    add("sample_editor_sewing_date", entry(frame, "sewing_date"));
    auto* finishing = qobject_cast<QLineEdit*>(entry(frame, "finishing_date"));
    add("sample_editor_finishing_date", finishing);
    add("sample_editor_sending_date", entry(frame, "sending_date"));
    auto* status = qobject_cast<QComboBox*>(entry(frame, "product_status"));
    // The blank first choice lets a sample have no status.
    status->addItem(QString());
    for (const char* option : ds::SAMPLE_PRODUCT_STATUS_OPTIONS) status->addItem(QString::fromLatin1(option));
    add("sample_editor_product_status", status);
    // A finishing date makes the sample done; clearing it leaves the status.
    connect(finishing, &QLineEdit::textChanged, this, [this, status](const QString& text) {
        // textChanged also fires when code sets the date, while a record is being filled in as
        // well. That is why the status has to be written after the date wherever both are set.
        const std::string next = ds::product_status_for(text.toStdString(), status->currentText().toStdString());
        // Nothing is written when the rule leaves the status as it is, so a value is not added to
        // the list for no reason.
        if (qs(next) == status->currentText()) return;
        set_choices(status, {next});
        status->setCurrentText(qs(next));
    });
    grid->setRowStretch(row, 1);
    return frame;
}

// Plain entries only. The three dates, texts and notes need no wiring of their own, since edits
// are found by comparing values and not by signals.
QWidget* SampleEditor::build_comment(QWidget* frame) {
    QGridLayout* grid = tab_grid(frame, label_width_);
    int row = 0;
    auto add = [&](const char* text_key, QWidget* widget) {
        grid->addWidget(grid_label(frame, tr_key(text_key)), row, 0);
        grid->addWidget(widget, row, 1);
        ++row;
    };
    add("sample_editor_upload_comment_date", entry(frame, "upload_comment_date"));
    add("sample_editor_buyer_comment_date", entry(frame, "buyer_comment_date"));
    add("sample_editor_fit_evals", entry(frame, "fit_evals_status"));
    add("sample_editor_remark", entry(frame, "remark"));
    add("sample_editor_suggestion", entry(frame, "sample_suggestion"));
    grid->setRowStretch(row, 1);
    return frame;
}

// ---- values -----------------------------------------------------------------------------

void SampleEditor::fill(const ds::SampleEditorValues& values, const std::vector<std::string>* only) {
    // A null `only` means that all fields are filled, as on opening; with a list, fields left out
    // keep what the dialog holds, as after a conflict or a save made elsewhere.
    auto wanted = [&](const std::string& field) {
        return !only || std::find(only->begin(), only->end(), field) != only->end();
    };
    // Keeps the row handlers from working out totals and sewer defaults on half-filled tables; it
    // is done once at the end instead.
    filling_ = true;
    auto set_line = [&](const std::string& key, const std::string& text) {
        if (wanted(key)) put_text(key, text);
    };
    if (wanted("style")) {
        style_->setText(qs(values.style_text));
        // A missing option leaves the chosen one as it was. A caller that wants it cleared sets
        // selected_ itself before, as show_fields() does.
        if (values.selected_style) selected_ = values.selected_style;
    }
    // Taken from image_ and not from `values`, so the member must already hold the right
    // reference.
    if (wanted("image")) image_entry_->setText(qs(ds::format_sample_image_display(image_)));
    // The number as it is; the others as an edit compares them.
    for (const TextField& field : TEXT_FIELDS)
        set_line(field.key, field.value == &Values::request_number ? values.request_number : value_text(values, field.key));
    if (wanted("sample_item_styles")) {
        std::vector<Record> rows;
        for (const auto& row : values.items) rows.push_back(item_row_record(row));
        // A record without items still gets one blank row, the least the "-" button would leave.
        if (rows.empty()) rows.push_back(item_row_record({}));
        items_->set_rows(std::move(rows));
    }
    if (wanted("sewer_assignments")) {
        std::vector<Record> rows;
        // sewer_auto_ runs beside the sewer rows, one entry for each row in the same order, so
        // both are filled in the same loop.
        sewer_auto_.clear();
        for (const auto& row : values.sewers) {
            rows.push_back(Record{{"sewer", row.sewer}, {"quantity", row.quantity}});
            sewer_auto_.push_back(row.auto_quantity);
        }
        if (rows.empty()) {
            rows.push_back(Record{{"sewer", ""}, {"quantity", ""}});
            sewer_auto_.push_back("");
        }
        sewers_->set_rows(std::move(rows));
    }
    if (wanted("material_checklist")) {
        // Normalized first so that records with an incomplete checklist take the same shape as the
        // ones compared in value_text().
        const Record checklist = ds::normalize_sample_material_checklist(values.checklist);
        if (!checklist_.empty()) show_checklist(checklist);
        else held_checklist_ = checklist_as_shown(checklist);
    }
    filling_ = false;
    // Comes after the flag is cleared, because items_changed() returns at once while filling. It
    // sets the item total and then the sewer total.
    items_changed();
    update_row_buttons();
}

// One way in for a text whether or not its tab is built. A held text is first put in the form its
// entry would give back, so building the tab later changes nothing.
void SampleEditor::put_text(const std::string& key, const std::string& text) {
    if (QWidget* widget = built_field(key)) return set_entry_text(widget, text);
    std::string shown = shown_in_entry(key, text);
    std::string& held = held_[key];
    // The rule a changed finishing date applies to the product status (see build_processes).
    if (key == "finishing_date" && shown != held) {
        // This may add an entry to held_ while `held` still refers to another one, so held_ must
        // be a container that keeps references good on insertion, as the standard maps do.
        std::string& status = held_["product_status"];
        status = ds::product_status_for(shown, status);
    }
    held = std::move(shown);
}

// Reads the widget first and then the held text; a field with neither gives an empty text.
std::string SampleEditor::text_of(const std::string& key) const {
    if (const QWidget* widget = built_field(key)) return entry_text(widget);
    auto it = held_.find(key);
    return it == held_.end() ? std::string() : it->second;
}

// Goes by the rows on the page, so a row missing from the record is unticked and emptied and does
// not keep what it showed before.
void SampleEditor::show_checklist(const Record& checklist) {
    for (auto& [key, pair] : checklist_) {
        const Json entry = checklist.value(key, Json::object());
        pair.first->setChecked(entry.value("checked", false));
        pair.second->setText(qs(json_text(entry.value("comment", Json("")))));
    }
}

// Takes the whole dialog as it stands, built tabs and held ones alike. Saving, the cover page and
// the search for edits all start from this one reading.
ds::SampleEditorValues SampleEditor::current_values() const {
    ds::SampleEditorValues values;
    for (const TextField& field : TEXT_FIELDS) values.*(field.value) = text_of(field.key);
    // True only while the number is still the proposed one. Typing another number, or editing a
    // stored sample, makes it the user's own.
    values.request_number_proposed = mode_ != Mode::edit && trim(values.request_number) == proposed_number_;
    values.style_text = style_->text().toStdString();
    values.selected_style = selected_;
    for (const Record& row : items_->rows())
        values.items.push_back({record_text(row, "style"), record_text(row, "color"), record_text(row, "size"),
                                record_text(row, "quantity"), record_text(row, "unit")});
    // The size check covers a moment when the two lists differ in length; a row without an entry
    // is read as having no auto quantity.
    for (std::size_t at = 0; at < sewers_->rows().size(); ++at) {
        const Record& row = sewers_->rows()[at];
        values.sewers.push_back({record_text(row, "sewer"), record_text(row, "quantity"),
                                 at < sewer_auto_.size() ? sewer_auto_[at] : std::string()});
    }
    Record checklist = Record::object();
    for (const auto& [key, pair] : checklist_)
        checklist[key] = Record{{"checked", pair.first->isChecked()}, {"comment", pair.second->text().trimmed().toStdString()}};
    // An empty map means that the materials tab was never built, and then the held record is the
    // checklist.
    values.checklist = ds::normalize_sample_material_checklist(checklist_.empty() ? held_checklist_ : checklist);
    return values;
}

// Tabs can have bases of different age, since one may have been refreshed by a save elsewhere
// while an edited one was not. Each tab's fields are taken from its own base, which gives the
// record as the user saw it.
Record SampleEditor::loaded_record() const {
    Record loaded = source_;
    for (const auto& spec : editor_tab_specs()) {
        const Record* base = set_.base(spec.key);
        // A tab without a usable base leaves the source's values in place.
        if (!base || !base->is_object()) continue;
        for (const auto& field : spec.fields)
            if (base->contains(field)) loaded[field] = (*base)[field];
    }
    return loaded;
}

// Reads the base with the styles known now, not with the empty list of the opening, so both sides
// are formed alike. One differing field is enough for the whole tab to count as edited.
bool SampleEditor::fields_edited(const std::string& tab, const std::vector<std::string>& fields) const {
    const Record* base = set_.base(tab);
    const ds::SampleEditorValues opened = ds::sample_editor_values_from_record(base ? *base : source_, lists_.styles);
    const ds::SampleEditorValues now = current_values();
    for (const auto& field : fields)
        if (value_text(now, field) != value_text(opened, field)) return true;
    return false;
}

// Shows a stored record in one tab. Without `conflicts` all its fields are replaced; with them, a
// field the user edited stays unless it is among the conflicts.
void SampleEditor::show_fields(const std::string& tab, const std::vector<std::string>& fields, const Record& stored,
                               const std::vector<EditConflict>* conflicts) {
    // Has to be read before the caller moves the tab to its new base, because edits are measured
    // against the old one.
    const Record* base = set_.base(tab);
    const ds::SampleEditorValues opened = ds::sample_editor_values_from_record(base ? *base : source_, lists_.styles);
    const ds::SampleEditorValues now = current_values();
    const ds::SampleEditorValues shown = ds::sample_editor_values_from_record(stored, lists_.styles);
    std::vector<std::string> replaced;
    for (const auto& field : fields) {
        const bool edited = value_text(now, field) != value_text(opened, field);
        // After a reload the user's edits of fields nobody else changed stay.
        if (conflicts && edited && !detail_path_conflicts(Json::array({field}), *conflicts)) continue;
        replaced.push_back(field);
    }
    // A replaced style brings its image and its option along, or the photo and the chosen style
    // would belong to the earlier one. selected_ may become empty here.
    if (std::find(replaced.begin(), replaced.end(), "style") != replaced.end()) {
        image_ = record_trimmed(stored, "image");
        selected_ = shown.selected_style;
        // Names the image entry for fill(), which then writes it from the image_ just set.
        replaced.push_back("image");
    }
    fill(shown, &replaced);
    show_thumbnail();
}

// Makes what the cover page needs from the dialog's present values and gives nothing while no
// style code can be told.
std::optional<SampleCoverJob> SampleEditor::cover_job() const {
    const ds::SampleEditorValues values = current_values();
    // A new sample has no record behind it; an edit or a copy starts from the source, so fields
    // the dialog does not show can still reach the cover.
    auto [record, code] = ds::build_sample_cover_snapshot(values, mode_ == Mode::create ? Record::object() : source_,
                                                          lists_.styles, image_, now_local_text());
    if (code.empty()) return std::nullopt;
    SampleCoverJob job;
    job.style_code = code;
    // The first tech pack with the style's code is used and the search stops there. With none
    // found, tech pack and season stay empty.
    for (const Record* tech_pack : lists_.tech_packs)
        if (record_trimmed(*tech_pack, "style_code") == code) {
            job.tech_pack = *tech_pack;
            job.season = data::tech_pack_record_season_display(*tech_pack);
            break;
        }
    // Reads `record`, so it has to come before the move on the next line.
    job.image_reference = ds::resolve_sample_row_image(lists_.styles, ds::RecordRefs{}, lists_.tech_packs, record);
    job.sample = std::move(record);
    return job;
}

// ---- lists ------------------------------------------------------------------------------

void SampleEditor::request_lists() {
    // The answers can come after the window is gone, so the guard is tested again at each step
    // that runs later.
    QPointer<SampleEditor> guard(this);
    // The options need the tech packs: the store's rows once it has loaded.
    app_.records<data::techpack::TechPackStore>().read([guard](const data::Snapshot& tech_packs) {
        if (!guard) return;
        SampleEditor* self = guard.data();
        // Taken before the parts start, so the samples job works on one fixed set of rows however
        // the store changes meanwhile.
        const data::Snapshot samples = self->app_.records<data::samples::SampleStore>().snapshot();
        // Three parts run side by side: the tech packs' options, the shared
        // lists' read, the people, colours and types of the samples; the job
        // that ends last joins them as one pass over all would make them.
        enum Part { PACKS, SHARED, SAMPLES, PARTS };
        // Shared by the three jobs and kept alive by their shared pointer, whichever of them ends
        // last. `left` counts the parts still missing and is changed only under the mutex.
        struct Parts {
            std::mutex mutex;
            std::array<std::optional<SampleEditorLists>, PARTS> made;
            int left = PARTS;
        };
        auto parts = std::make_shared<Parts>();
        auto joined = [parts](SampleEditorLists part, Part which) -> std::optional<SampleEditorLists> {
            {
                std::lock_guard lock(parts->mutex);
                parts->made[which] = std::move(part);
                // Of the three, only the last job goes past this line: `left` goes 3, 2, 1, 0, and
                // the first two give back nothing.
                if (--parts->left > 0) return std::nullopt;
            }
            // Read without the lock: at zero all the parts have been stored under it and no other
            // job writes to them any more.
            auto& made = parts->made;
            // The tech pack part is the ground for the result because it also carries the styles,
            // their index and the rows; the other two parts add names, colours and types to it.
            SampleEditorLists lists = std::move(*made[PACKS]);
            lists.colors = ds::merge_sample_color_options(std::move(lists.colors), made[SAMPLES]->colors);
            lists.people = ds::merge_sample_pic_options(std::move(made[SHARED]->people), made[SAMPLES]->people);
            lists.sample_types = ds::merge_sample_type_options(std::move(made[SHARED]->sample_types), made[SAMPLES]->sample_types);
            return lists;
        };
        // Runs one part on the runner and joins it there, so the merging does not hold up the
        // window. Only the finished result comes back to the editor.
        auto run_part = [self, guard, joined](Part which, std::function<SampleEditorLists()> make) {
            self->app_.runner().run(
                self, [joined, which, make = std::move(make)] { return joined(make(), which); },
                [guard](std::optional<SampleEditorLists> lists) {
                    if (guard && lists) guard->lists_landed(std::move(*lists));
                });
        };
        run_part(PACKS, [tech_packs] {
            SampleEditorLists lists;
            // The store's rows are read where it holds them: a copy of
            // every tech pack on each open cost more than the options.
            lists.tech_pack_rows = tech_packs;
            // The pointers gathered below stay good as long as tech_pack_rows holds the snapshot,
            // so the two must travel together.
            lists.tech_packs.reserve(tech_packs->rows.size());
            for (const auto& row : tech_packs->rows)
                if (row) lists.tech_packs.push_back(row.get());
            lists.styles = ds::sample_style_option_rows(ds::RecordRefs{}, lists.tech_packs);
            // Made from the finished style list; the list must not change after this without a new
            // index.
            lists.style_index = ds::index_style_options(lists.styles);
            lists.colors = ds::sample_color_options_list(lists.tech_packs, ds::RecordRefs{});
            return lists;
        });
        // The snapshot of the data context is taken here, before the job starts, so the job does
        // not reach into the app.
        run_part(SHARED, [ctx = self->app_.data().snapshot()] {
            ds::SharedNameLists shared;
            try {
                const data::SharedValueLoad loaded = data::load_shared_lists_from_source(*ctx);
                for (const auto& [group, names] : loaded.value.items()) {
                    // Entries of an unexpected shape are passed over, so one bad group does not
                    // cost the others.
                    if (!names.is_array()) continue;
                    for (const auto& name : names)
                        if (name.is_string()) shared[group].push_back(name.get<std::string>());
                }
            } catch (const std::exception&) {
                // The people of the loaded samples still make the lists.
            }
            // Reached after a failed read too, with whatever names there are. The part has to
            // deliver something, since the join waits for all three and the dialog could not save
            // without its lists.
            SampleEditorLists lists;
            lists.people = ds::sample_pic_options_by_role(shared, ds::RecordRefs{});
            lists.sample_types = ds::sample_type_options_list(shared, ds::RecordRefs{});
            return lists;
        });
        run_part(SAMPLES, [samples] {
            // The samples are read where the store holds them (a copy of
            // 20,000 made and freed cost more than the lists themselves), each
            // once for all three lists.
            ds::RecordRefs rows;
            // `samples` is captured by the job, so these pointers stay good until the lists are
            // made.
            rows.reserve(samples->rows.size());
            for (const auto& row : samples->rows)
                if (row) rows.push_back(row.get());
            ds::SampleRowOptions made = ds::sample_row_options(rows);
            SampleEditorLists lists;
            lists.people = std::move(made.people);
            lists.colors = std::move(made.colors);
            lists.sample_types = std::move(made.sample_types);
            return lists;
        });
    });
}

// Runs once the three parts are joined. It fills the boxes, finds the record's style, and only
// then allows saving.
void SampleEditor::lists_landed(SampleEditorLists lists) {
    lists_ = std::move(lists);
    // A working copy, because the colours of a chosen style are added to it while lists_ stays as
    // it came.
    colors_ = lists_.colors;
    // Keys without a box on a built tab are passed over by offer_lists(), so all the roles can be
    // named here, the sewers' as well.
    std::vector<std::string> picks = {"sample_type"};
    for (const auto& [key, names] : lists_.people) picks.push_back(key);
    offer_lists(picks);
    // The record's style, when an option has its code: selected without touching what the record shows.
    if (mode_ != Mode::create && !selected_) {
        // The style code is the surer match; a record without one is looked up by its style text.
        std::string code = record_trimmed(source_, "style_code");
        if (code.empty()) code = record_trimmed(source_, "style");
        if (auto option = ds::find_sample_style_option(lists_.styles, code)) {
            selected_ = option;
            // The label replaces the text only while the entry still shows the record's style or
            // its code. Something the user typed while the lists were loading stays.
            if (trim(style_->text().toStdString()) == trim(record_trimmed(source_, "style")) ||
                normalize_style_text(style_->text().toStdString()) == normalize_style_text(code))
                style_->setText(qs(option->label));
            ds::add_colors(colors_, ds::extract_tech_pack_colors(lists_.tech_packs, option->style_code));
            // Item styles show as labels.
            filling_ = true;
            for (int row = 0; row < items_->rowCount(); ++row) {
                const std::string text = record_trimmed(items_->rows()[std::size_t(row)], "style");
                if (!text.empty()) items_->rebase_field(row, "style", ds::style_label_for_code(lists_.styles, lists_.style_index, text));
            }
            filling_ = false;
        }
    }
    // Still true only if no option has the record's code. Its colours are then looked up by that
    // code directly, so the colour list is not left without them.
    if (mode_ != Mode::create && !selected_) {
        std::string code = record_trimmed(source_, "style_code");
        if (code.empty()) code = record_trimmed(source_, "style");
        ds::add_colors(colors_, ds::extract_tech_pack_colors(lists_.tech_packs, code));
    }
    // A new sample's blank rows get their first colour here, as no colours were known when they
    // were made.
    if (mode_ == Mode::create) update_item_rows();
    // Must be set before set_busy(), which reads it to decide on Save and would otherwise put the
    // loading text back. From here on, tabs built later take their lists in build_tab().
    lists_ready_ = true;
    set_busy(false);
    // Cleared only if it is still the loading text, so another message that came in between is not
    // wiped away.
    if (status_->text() == tr_key("sample_editor_loading_lists")) status_->clear();
    // A cover drawn before the styles and tech packs were known is drawn again with them.
    if (tabs_->currentWidget() == cover_) cover_->refresh_cover_preview();
}

// Refills the boxes among `fields` that exist. A field with no list of names keeps the choices it
// was built with.
void SampleEditor::offer_lists(const std::vector<std::string>& fields) {
    for (const auto& key : fields) {
        auto* box = qobject_cast<QComboBox*>(built_field(key));
        if (!box) continue;
        const std::vector<std::string>* names = &lists_.sample_types;
        if (key != "sample_type") {
            auto it = lists_.people.find(key);
            if (it == lists_.people.end()) continue;
            names = &it->second;
        }
        // The box offers the list and keeps what it shows.
        const QString current = box->currentText();
        // Clearing the box changes its text for a moment; the blocker keeps that from reaching any
        // handler as if it were a choice.
        const QSignalBlocker quiet(box);
        box->clear();
        box->addItem(QString());
        for (const auto& name : *names) box->addItem(qs(name));
        // A name that is no longer in the list is added again, so new lists never change the value
        // of the record.
        set_choices(box, {current.toStdString()});
        box->setCurrentText(current);
    }
}

// Reads colors_ and not lists_.colors, so the colours added for the chosen style are offered too.
std::vector<std::string> SampleEditor::color_options() const { return ds::color_options_for_row(colors_); }

// ---- style type-ahead -------------------------------------------------------------------

void SampleEditor::update_style_suggestions() {
    // Works on the text as typed so far. Before the lists land there are no styles, so nothing is
    // suggested.
    const std::vector<ds::SampleStyleOption> shown = ds::style_suggestions(lists_.styles, style_->text().toStdString());
    suggestions_->clear();
    if (shown.empty()) {
        suggestions_->hide();
        return;
    }
    for (const auto& option : shown) suggestions_->addItem(qs(option.label));
    // The first line is chosen in advance, so Down and then Enter takes the best suggestion.
    suggestions_->setCurrentRow(0);
    suggestions_->show();
}

void SampleEditor::apply_suggestion() {
    QListWidgetItem* item = suggestions_->currentItem();
    // An empty list has no current line, and then nothing is chosen.
    if (!item) return;
    const std::string label = to_lower_text(item->text().toStdString());
    std::optional<ds::SampleStyleOption> chosen;
    // The list holds labels only, so the option is found again by its label without regard to
    // case. If two options share a label, the later one is taken.
    for (const auto& option : lists_.styles)
        if (to_lower_text(option.label) == label) chosen = option;
    suggestions_->hide();
    style_->setFocus();
    // If the label is no longer among the styles, the present choice stays.
    if (chosen) apply_style_selection(chosen);
}

// Called when the entry loses the focus. It hides the list and settles the typed text on a known
// style if there is one; a text that matches none stays as typed.
void SampleEditor::style_left() {
    QPointer<QListWidget> list = suggestions_;
    // The wait of 120 ms gives a click on the list time to move the focus there; hidden at once,
    // the list would be gone before the click landed.
    QTimer::singleShot(120, this, [list] {
        if (list && !list->hasFocus()) list->hide();
    });
    if (auto best = ds::find_style_option(lists_.styles, style_->text().toStdString())) {
        // Applying a style writes its description and image over the present ones, so for the
        // style already chosen only the label is put back and the user's own description stays.
        if (!selected_ || selected_->style_code != best->style_code) apply_style_selection(best);
        else style_->setText(qs(best->label));
    }
}

// Handles keys and focus for the style entry and its list. Returning true ends the event here; all
// else goes on to the dialog.
bool SampleEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == style_) {
        if (event->type() == QEvent::FocusIn) update_style_suggestions();
        else if (event->type() == QEvent::FocusOut && !suggestions_->hasFocus()) style_left();
        else if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) {
            // Moves into the list only if there is something to choose. The key is used up either
            // way and does nothing else in the entry.
            if (suggestions_->isVisible() && suggestions_->count() > 0) suggestions_->setFocus();
            return true;
        }
    } else if (watched == suggestions_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Caught here because Escape would otherwise reach the dialog and close it with all its
        // edits.
        if (key == Qt::Key_Escape) {
            suggestions_->hide();
            style_->setFocus();
            return true;
        }
        // Caught here because Enter would otherwise press the default button, Save, instead of
        // taking the suggestion.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            apply_suggestion();
            return true;
        }
    } else if (watched == suggestions_ && event->type() == QEvent::FocusOut && !style_->hasFocus()) {
        suggestions_->hide();
    }
    return QDialog::eventFilter(watched, event);
}

// Makes a style the chosen one and writes its label, image and description over what was there;
// without an option all three are cleared. Colours are added and never taken away.
void SampleEditor::apply_style_selection(const std::optional<ds::SampleStyleOption>& option) {
    selected_ = option;
    style_->setText(option ? qs(option->label) : QString());
    // Set before the image entry and the thumbnail, which are both drawn from it.
    image_ = option ? option->image : std::string();
    image_entry_->setText(qs(ds::format_sample_image_display(image_)));
    put_text("description", option ? option->description : std::string());
    if (option) ds::add_colors(colors_, ds::extract_tech_pack_colors(lists_.tech_packs, option->style_code));
    // Comes after the style's colours were added, so an empty row can take its colour from the
    // widened list.
    update_item_rows();
    show_thumbnail();
}

// The chosen option comes first, then an option that fits the typed text, and last the text
// itself, so a style that is in no list still gives a code.
std::string SampleEditor::resolve_selected_style_code() const {
    if (selected_) return normalize_style_text(selected_->style_code);
    if (auto best = ds::find_style_option(lists_.styles, style_->text().toStdString()))
        return normalize_style_text(best->style_code);
    return normalize_style_text(style_->text().toStdString());
}

// Fills only empty cells. Rows the user has set to another style or colour stay as they are when
// the main style changes.
void SampleEditor::update_item_rows() {
    const std::string label = ds::style_label_for_code(lists_.styles, lists_.style_index, resolve_selected_style_code());
    const std::string first_color = color_options().front();
    for (int row = 0; row < items_->rowCount(); ++row) {
        const Record& record = items_->rows()[std::size_t(row)];
        if (record_trimmed(record, "style").empty() && !label.empty()) items_->set_field(row, "style", label);
        if (record_trimmed(record, "color").empty()) items_->set_field(row, "color", first_color);
    }
    items_changed();
}

void SampleEditor::show_thumbnail() {
    // The photo is cleared first and the "no image" text shown, so that text stays if there is no
    // image or it cannot be had.
    thumbnail_->setPixmap(QPixmap());
    thumbnail_->setText(tr_key("sample_editor_no_image"));
    if (image_.empty()) return;
    QPointer<QLabel> label = thumbnail_;
    // Remembers which image was asked for. If the style changes before the photo arrives, the late
    // one no longer equals image_ and is dropped.
    const std::string wanted = image_;
    QPointer<SampleEditor> guard(this);
    request_contained_photo(app_.runner(), this, image_, THUMB, THUMB, QStringLiteral("#ffffff"),
                            [label, guard, wanted](std::optional<QPixmap> photo) {
                                if (!label || !guard || guard->image_ != wanted || !photo) return;
                                label->setText(QString());
                                label->setPixmap(*photo);
                            });
}

// ---- rows -------------------------------------------------------------------------------

QString SampleEditor::item_total() const { return item_total_->text(); }

// Keeps the text in the member as well as in the entry, since the total can change before the
// processes tab is built.
void SampleEditor::show_sewer_total(const QString& text) {
    sewer_total_text_ = text;
    if (sewer_total_) sewer_total_->setText(text);
}

// A new row starts with the dialog's style and the first colour, and an empty quantity, so the
// total does not change until one is typed.
void SampleEditor::add_item_row() {
    ds::SampleItemRow row;
    row.style = ds::style_label_for_code(lists_.styles, lists_.style_index, resolve_selected_style_code());
    row.color = color_options().front();
    items_->append(item_row_record(row));
    items_changed();
    update_row_buttons();
}

void SampleEditor::remove_item_row(int row) {
    // The last row always stays, and an index outside the table is ignored, such as the one from
    // an old selection.
    if (items_->rowCount() <= 1 || row < 0 || row >= items_->rowCount()) return;
    items_->remove(row);
    items_changed();
    update_row_buttons();
}

void SampleEditor::add_sewer_row() {
    sewers_->append(Record{{"sewer", ""}, {"quantity", ""}});
    // A new row's auto quantity is the item total.
    sewer_auto_.push_back(item_total_->text().toStdString());
    // Comes after both lists have grown, so row and auto quantity still stand at the same
    // position.
    sync_single_sewer();
    update_row_buttons();
}

void SampleEditor::remove_sewer_row(int row) {
    if (sewers_->rowCount() <= 1 || row < 0 || row >= sewers_->rowCount()) return;
    sewers_->remove(row);
    // Erased at the same position as the row. With auto quantities 5, 7, 9, removing row 1 leaves
    // 5, 9, and the last row keeps its own.
    if (std::size_t(row) < sewer_auto_.size()) sewer_auto_.erase(sewer_auto_.begin() + row);
    sync_single_sewer();
    update_row_buttons();
}

// Each button is tested because its tab may not be built yet; show_held() calls this again when it
// is.
void SampleEditor::update_row_buttons() {
    if (item_remove_) item_remove_->setEnabled(items_->rowCount() > 1);
    if (sewer_remove_) sewer_remove_->setEnabled(sewers_->rowCount() > 1);
}

// The item total feeds the sewers, so the order is fixed: sum the quantities, show the total, then
// bring the sewer rows in line with it.
void SampleEditor::items_changed() {
    if (filling_) return;
    std::vector<std::string> quantities;
    for (const Record& row : items_->rows()) quantities.push_back(record_text(row, "quantity"));
    item_total_->setText(qs(ds::calculate_sample_quantity_total(quantities)));
    sync_single_sewer();
}

// Gives the sewer rows to the shared rule together with the item total and takes back what it
// changed. The rule works on a copy, so the table is touched only where a quantity really differs.
void SampleEditor::sync_single_sewer() {
    if (filling_) return;
    std::vector<ds::SewerRow> rows;
    for (std::size_t at = 0; at < sewers_->rows().size(); ++at)
        rows.push_back({record_text(sewers_->rows()[at], "sewer"), record_text(sewers_->rows()[at], "quantity"),
                        at < sewer_auto_.size() ? sewer_auto_[at] : std::string()});
    ds::sync_single_sewer_quantity_default(rows, item_total_->text().toStdString());
    // The list may have been shorter than the table; it is brought to the same length before it is
    // written by index.
    sewer_auto_.resize(rows.size());
    for (std::size_t at = 0; at < rows.size(); ++at) {
        if (record_text(sewers_->rows()[at], "quantity") != rows[at].quantity)
            sewers_->set_field(int(at), "quantity", rows[at].quantity);
        sewer_auto_[at] = rows[at].auto_quantity;
    }
    show_sewer_total(qs(ds::sewer_total(rows)));
}

// A typed quantity and a changed sewer are handled differently: the first must stay as typed, the
// second may let the default quantity be set.
void SampleEditor::sewers_changed(int row, const QString& key) {
    if (filling_) return;
    if (key == QStringLiteral("quantity")) {
        std::vector<ds::SewerRow> rows;
        for (std::size_t at = 0; at < sewers_->rows().size(); ++at)
            rows.push_back({record_text(sewers_->rows()[at], "sewer"), record_text(sewers_->rows()[at], "quantity"),
                            at < sewer_auto_.size() ? sewer_auto_[at] : std::string()});
        // Works out anew, for the typed quantity, what counts as automatic. Only sewer_auto_ and
        // the total are taken over; no cell is written in this branch.
        ds::refresh_single_sewer_auto_quantity_state(rows, item_total_->text().toStdString());
        sewer_auto_.resize(rows.size());
        for (std::size_t at = 0; at < rows.size(); ++at) sewer_auto_[at] = rows[at].auto_quantity;
        show_sewer_total(qs(ds::sewer_total(rows)));
        return;
    }
    (void)row;
    sync_single_sewer();
}

// ---- saving -----------------------------------------------------------------------------

void SampleEditor::set_busy(bool busy) {
    // Save needs three things at once: no save running, the lists landed, and the permission for
    // this mode.
    save_->setEnabled(!busy && lists_ready_ && allowed());
    // The state of this button is also the sign stored_elsewhere() goes by: disabled means this
    // editor's own save is on its way.
    cancel_->setEnabled(!busy);
    cancel_->setText(tr_key(busy ? "sample_editor_saving_button" : "sample_editor_cancel"));
    // Puts the loading text back on each call until the lists are here, so lists_ready_ must be
    // set before the last one.
    if (!lists_ready_ && !busy) status_->setText(tr_key("sample_editor_loading_lists"));
}

// Goes by the object name of the page, which is the spec's key. An unknown key leaves the present
// tab open.
void SampleEditor::show_tab(const std::string& key) {
    for (int at = 0; at < tabs_->count(); ++at)
        if (tabs_->widget(at)->objectName() == qs(key)) tabs_->setCurrentIndex(at);
}

void SampleEditor::save() {
    // Repeats the button's own condition, because save() can also be called from code and must not
    // start a second save while one is running.
    if (!lists_ready_ || !save_->isEnabled()) return;
    if (!allowed()) return status_->setText(tr_key("sample_editor_no_permission"));
    const ds::SampleEditorValues values = current_values();
    // Makes the complete record from the dialog and checks it; a refusal carries its message and
    // the tab where the trouble is.
    const ds::SampleSaveBuild build = ds::build_sample_save(values, mode_, source_, lists_.styles, record_id_,
                                                            now_local_text(), proposed_number_);
    if (!build.refusal.empty()) {
        // Opens the tab with the refused value first, so the user sees the entry the message is
        // about. Nothing has been sent and the buttons stay enabled.
        show_tab(build.refusal_tab);
        return status_->setText(qs(build.refusal));
    }
    DetailChangeSet change;
    data::samples::SampleSaveJob job;
    // A new id for each try. It names the journal entry that is written before the sending and
    // removed after it.
    job.job_id = new_hex_id();
    job.mode = ds::sample_editor_mode_name(mode_);
    job.record_id = record_id_;
    job.account = record_trimmed(app_.current_user(), "email");
    job.data_source = data::samples::sample_save_data_source(app_.data());
    if (mode_ == Mode::edit) {
        // The edits are measured against each tab's own base, so a value stored elsewhere and
        // already shown here is not sent back as the user's change.
        const Record loaded = loaded_record();
        change.edits = ds::sample_edit_cells(loaded, ds::sample_dialog_form(loaded, lists_.styles), build.record);
        // Nothing differs from the loaded record, so the dialog closes without writing or telling
        // the store.
        if (change.edits.cells.empty()) {
            close();
            return;
        }
        job.cells = record_cell_edits_json(change.edits).value("cells", Json::array());
    } else {
        // A new sample or a copy is sent whole. The flag tells whether its number is only the
        // proposed one or was chosen by the user.
        job.record = build.record;
        job.number_proposed = build.request_number_proposed;
    }
    status_->setText(tr_key("sample_editor_saving"));
    // Comes before the job starts, so neither a second click nor a change from the store can get
    // in between.
    set_busy(true);
    // The journal holds the save until its outcome shows: a client that ends meanwhile sends it again.
    const std::filesystem::path journal = data::samples::sample_save_jobs_dir();
    change.store = [job, journal](const data::DataContext& ctx, const RecordEdits&) {
        // Written before the sending, so there is no moment in which a save is on its way without
        // a trace of it on disk. The job is captured by value and does not need the dialog, which
        // may be closed by then.
        data::samples::write_sample_save_job(journal, job);
        try {
            Record saved = data::samples::send_sample_save_job(ctx, job);
            data::samples::remove_sample_save_job(journal, job.job_id);
            return saved;
        } catch (...) {
            // A failure that is reported also ends the journal entry. The error goes on to
            // landed(), the user decides whether to try again, and the old job is not sent behind
            // their back.
            data::samples::remove_sample_save_job(journal, job.job_id);
            throw;
        }
    };
    QPointer<SampleEditor> guard(this);
    run_detail_save(app_, this, std::move(change), {}, {},
                    [guard, built = build.record](const DetailSaveOutcome& outcome) {
                        if (guard) guard->landed(outcome, built);
                    });
}

// Ends a save either way. The buttons are freed first, so after a failure the user can correct and
// save again with all entries as they were.
void SampleEditor::landed(const DetailSaveOutcome& outcome, const Record& built) {
    set_busy(false);
    if (outcome.stored) {
        status_->clear();
        // The store gets the record as it came back from the save and not as the dialog built it,
        // before the caller's handler and the closing.
        app_.records<data::samples::SampleStore>().upsert({outcome.saved});
        if (on_saved) on_saved(outcome.saved, mode_);
        close();
        return;
    }
    (void)built;
    // The detail is shown when there is one, and the general error only in its place.
    status_->setText(tr_key("sample_editor_save_failed") + qs(outcome.detail.empty() ? outcome.error : outcome.detail));
    // A failure without conflicts ends here: the message stays and the edits are untouched.
    if (outcome.conflicts.empty()) return;
    Record current = outcome.current.is_object() ? outcome.current : Record::object();
    QPointer<SampleEditor> guard(this);
    show_detail_save_conflicts(this, set_, outcome, current, [guard](const Record& shown) {
        if (!guard) return;
        // The source moves to the stored record, so the next save and the cover page start from it
        // and not from the one the dialog was opened with.
        guard->source_ = shown;
        // The list shows the stored record; this editor has taken it as its base already.
        guard->app_.records<data::samples::SampleStore>().upsert({shown});
    });
}

}  // namespace moravel::gui
