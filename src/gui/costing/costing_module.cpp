/*
 * Shows costing styles as a list with one row per style option, and runs the commands on it:
 * imports, deletion, report export, the collection list and crop adjusting. A load builds its rows
 * on a worker from copied state; the applier then installs items, costing data and rows together
 * and puts the same rows into the shared style store. Changes made elsewhere come back through the
 * store's subscription, where own_versions_ filters out the page's own writes. The list page reads
 * rows_ by position, so a row's stored number must match its place there. rows_generation_ lets
 * slower jobs notice that newer rows landed before them.
 */
#include "gui/costing/costing_module.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "data/main_ui_cache.h"
#include "data/tech_pack_source.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/admin/report_templates.h"
#include "domain/costing/costing_import.h"
#include "domain/costing/style_rows.h"
#include "data/costing/costing_import.h"
#include "domain/orders/report_rows.h"
#include "gui/costing/collection_list_dialog.h"
#include "gui/costing/crop_adjuster.h"
#include "gui/shell/main_window.h"
#include "data/techpack/tech_pack_store.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace moravel::gui {

namespace costing = domain::costing;

namespace {

// What the costing load hands the page: the rows built on the worker.
struct CostingLoaded {
    // Its snapshot is compared with the state the page had at the start of the load, and becomes
    // items_, costing_data_ and item_rows_ when applied.
    costing::CostingLoad load;
    std::vector<costing::CostingListRow> rows;
    // Made for the sort in force when the load was set up; take_loaded_rows() drops them if
    // another sort was chosen meanwhile.
    ListPage::MadeSortKeys sort_keys;
    std::vector<Record> records;  // the store's records of the rows, made beside them
    // True when the session cache supplied the snapshot. No cache_entry is made then, as there is
    // nothing new to write back.
    bool cache_hit = false;
    // False when the read equals what the page held already. The rows are shown either way; the
    // flag just helps to pick the status text.
    bool changed = true;
    // Set for a reload started from an active search; the status line then counts the rows shown
    // instead of the styles loaded.
    bool search = false;
    // The cache entry of a fresh read, made on the worker; the applier only hands it on.
    std::shared_ptr<const Record> cache_entry;
    // The hidden tech-pack styles, whose pictures no row takes; none when the read failed.
    std::optional<std::set<std::string>> hidden_tech_packs;
};

// Carries an import's outcome from the worker to finish_import().
struct ImportDone {
    costing::CostingImportOutcome outcome;
};

// An empty `error` means success. `styles` holds group key texts, the form store_style_rows()
// compares with, and not style codes.
struct DeleteDone {
    // The count the delete returned, used for the status line.
    int removed = 0;
    std::string error;
    // The deleted styles' rows after the delete, as the store's records, built
    // on the worker from the form cache it replaced.
    std::set<std::string> styles;
    // These are the options that remain. store_style_rows() removes stored rows of the same styles
    // that are not among them, so an empty list drops those styles' rows altogether.
    std::vector<Record> records;
};

// When `items` is none the other members stay empty, and the page keeps the rows it has.
struct SeasonsFollowed {
    std::optional<std::vector<costing::StyleRowPtr>> items;  // none: no season changed
    std::vector<costing::CostingListRow> rows;
    ListPage::MadeSortKeys sort_keys;
    std::vector<Record> records;
};

// `name` finds the command and the button and becomes part of the widget's object name; `text_key`
// is its label and `action` the permission it needs.
struct ToolbarButton {
    const char* name;
    const char* text_key;
    const char* action;
};
// The order here is the order in which the buttons are added. Each name needs an entry in
// build_toolbar()'s command map, because its at() throws on a missing one. Buttons may share a
// permission: edit and copy both go by the row editing right, the report and the form by the
// report export right.
constexpr ToolbarButton TOOLBAR[] = {
    {"import_pdf", "costing_import_pdf", "action.costing.import_pdf"},
    {"import_ws", "costing_import_ws", "action.costing.import_ws"},
    {"import_folder", "costing_import_folder", "action.costing.import_folder"},
    {"export_report", "costing_export_report", "action.costing.export_report"},
    {"delete_style", "costing_delete_style", "action.costing.delete_style"},
    {"edit", "edit", "action.costing.edit_row"},
    {"copy", "costing_copy", "action.costing.edit_row"},
    {"collection_list", "costing_collection_list", "action.costing.collection_list"},
    {"costing_form", "costing_form_button", "action.costing.export_report"},
};

// The box, in pixels, that a picture is fitted into, used for its width and its height.
constexpr int THUMBNAIL_SIZE = 84;
// Leaves 12 pixels beside the 84 pixel picture box.
constexpr int THUMBNAIL_COLUMN_WIDTH = 96;

// Trims and ignores ASCII case, so " Approved " gets the approved tag. Any other text, an empty
// one included, counts as draft. A tag returned here needs an entry in list_options()'s tag_styles
// to get its colour.
QString costing_status_tag(const std::string& status) {
    std::string lower = to_lower_ascii(trim(status));
    if (lower == "checking") return QStringLiteral("costing_status_checking");
    if (lower == "approved") return QStringLiteral("costing_status_approved");
    return QStringLiteral("costing_status_draft");
}

}  // namespace

// Makes one key per row in the order of `rows`, so key 5 belongs to row 5, and returns them as a
// single pair with the sort's name. An empty `key` gives an empty result, meaning no keys were
// made ahead. It works from its arguments alone, which lets workers call it.
ListPage::MadeSortKeys costing_made_sort_keys(const std::vector<costing::CostingListRow>& rows, const std::string& key) {
    if (key.empty()) return {};
    std::vector<SortKey> keys;
    keys.reserve(rows.size());
    for (const auto& row : rows) keys.push_back(costing::costing_sort_key(row, key));
    return {{key, std::move(keys)}};
}

// The form cache is held by shared pointer because worker jobs capture it and use it while they
// run.
CostingModule::CostingModule(MoravelApp& app)
    : app_(app),
      forms_(std::make_shared<costing::CostingFormCache>()),
      styles_(app.records<data::costing::CostingStyleStore>()),
      costing_data_(nullptr) {}

CostingModule::~CostingModule() = default;

// An administrator passes whatever the permission table says; other roles need the action itself
// to be allowed.
bool CostingModule::allowed(std::string_view action) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action);
}

// Also finds the filter bar's clear and add buttons, which build_page() registers. Gives null for
// an unknown name and before the page is built.
QPushButton* CostingModule::button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second;
}

// Finds the row behind a page record by the position stored in its fields. A position past the end
// is clamped to the last row: with 10 rows, 12 gives row 9. rows_ must hold at least one row, and
// the reference is good only until rows_ is next replaced.
const costing::CostingListRow& CostingModule::row_of(const Record& fields) const {
    return rows_[std::min(costing::costing_row_position(fields), rows_.size() - 1)];
}

// The callbacks capture the module and look rows up in rows_ when called, so they need no renewal
// after a reload.
ListPageOptions CostingModule::list_options() {
    ListPageOptions options;
    options.table_key = "costing";
    options.title_key = "costing_styles_section";
    options.ticks = true;
    options.empty_text_key = "costing_list_empty";
    options.no_match_text_key = "costing_list_no_match";
    // Layouts stored before the tick column had the kit's key keep their place for it.
    options.earlier_column_keys = {{"select_flag", TICK_COLUMN.toStdString()}};
    // The costing columns name the tick column select_flag while the kit has a key of its own; the
    // key is exchanged here and the other columns keep theirs.
    for (const auto& column : costing::costing_columns()) {
        const std::string key = column.key == "select_flag" ? TICK_COLUMN.toStdString() : std::string(column.key);
        options.columns.push_back({key, std::string(column.text_key), column.width});
    }
    options.image.text_key = "costing_thumbnail_column";
    options.image.width = THUMBNAIL_COLUMN_WIDTH;
    options.image.of = [this](const Record& fields) { return thumbnail_of(row_of(fields)); };
    options.table_style = QStringLiteral("Costing");
    options.untick_hidden = true;  // a filter that hides a row drops its tick
    options.bar.list_key = "costing";
    options.bar.filter_fields = costing::costing_filter_field_options();
    options.bar.date_fields =
        FieldSet(costing::costing_date_filter_fields().begin(), costing::costing_date_filter_fields().end());
    options.bar.sort_keys = costing::costing_sort_key_options();
    options.bar.initial_sort = {"collection", "asc"};
    // The rows carry their texts, made once on the load's worker.
    options.field_value = [this](const Record& fields, std::string_view field) -> Json {
        const costing::CostingListRow& row = row_of(fields);
        // The stored flag is turned into a word, so that the filter and the list deal with
        // "active" and "inactive" rather than with a raw value.
        if (field == "is_active") return Json(parse_active_flag(row.style->value("is_active", Json()), true) ? "active" : "inactive");
        return row.field(field);
    };
    options.search_text = [this](const Record& fields) { return row_of(fields).haystack; };
    // The active flag matches its word exactly: "active" is in "inactive".
    options.match = [this](const Record& fields, const ListFilter& filter) -> std::optional<bool> {
        // Returning none leaves the decision to the kit's own matching. Here that covers filters
        // on other fields and an active filter with a blank query.
        if (filter.field != "is_active") return std::nullopt;
        const std::string query = fold_case(trim(filter.query));
        if (query.empty()) return std::nullopt;
        return costing::costing_row_matches_filter(row_of(fields), filter);
    };
    options.sort_value = [this](const Record& fields, std::string_view key) {
        return costing::costing_sort_key(row_of(fields), key);
    };
    // Cell texts stand in the order of costing_columns(). The tick column's text is left out
    // because the kit supplies that column, and the loop ends with the shorter of the two lists,
    // so unequal lengths cannot read past either.
    options.cells = [this](const Record& fields) {
        const costing::CostingListRow& row = row_of(fields);
        std::vector<std::string> texts;
        texts.reserve(row.cells.size());
        const auto& columns = costing::costing_columns();
        for (std::size_t i = 0; i < row.cells.size() && i < columns.size(); ++i)
            if (columns[i].key != "select_flag") texts.push_back(row.cells[i]);
        return texts;
    };
    options.row_tags = [this](const Record& fields) { return QStringList{costing_status_tag(row_of(fields).status)}; };
    options.tag_styles = {{QStringLiteral("costing_status_draft"), {QColor(QStringLiteral("#ffffff")), QColor()}},
                          {QStringLiteral("costing_status_checking"), {QColor(QStringLiteral("#fff7cc")), QColor()}},
                          {QStringLiteral("costing_status_approved"), {QColor(QStringLiteral("#dff5e3")), QColor()}}};
    return options;
}

// The order matters: the toolbar and the source line are put into page_, so it must exist first,
// and translate() comes last because it writes to the source line's label.
void CostingModule::build_page(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    page_ = new ListPage(app_.widget_host(), content, list_options());
    layout->addWidget(page_);
    // The page gets a count and an accessor instead of copies. Rows that were loaded before the
    // page was built therefore show at once.
    page_->set_row_source(rows_.size(),
                          [this](std::size_t row) -> const Record& { return rows_[row].fields; });
    build_toolbar();
    build_source_line();
    buttons_["clear_filters"] = page_->bar()->clear_filters_button();
    buttons_["add_filter"] = page_->bar()->add_filter_button();

    DataTable* table = page_->table();
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, &CostingModule::show_context_menu);
    // Another row selected starts from its first variant; the same row kept
    // across a reload keeps its current one.
    // Each redraw tells the shell how many rows got their pictures, so that
    // the list is drawn whole once the start-up preload is over.
    connect(page_, &ListPage::shown_changed, this, &CostingModule::note_thumbnail_limit);
    // A save, delete or copy anywhere reaches the page through the store.
    store_view_ = styles_.subscribe(
        [this](const data::RecordChange& change, const data::Snapshot& after) { take_store_change(change, after); });
    // Clearing the id is enough to forget the chosen variant: costing_selected_variant_index()
    // answers 0 whenever the id is not that of the selected row.
    connect(page_, &ListPage::selection_changed, this, [this] {
        if (page_->selected_id() != variant_row_id_) variant_row_id_.clear();
    });
    page_->on_row_activated([this](const Record& fields) {
        page_->select_id(row_of(fields).id);
        edit_selected_costing_row();
    });
    // A double click anywhere on a row opens its editor, on the tick cell too.
    connect(table, &QAbstractItemView::doubleClicked, this, [this, table](const QModelIndex& at) {
        // Double clicks in other columns are left to on_row_activated above, so that one double
        // click does not ask for the editor twice.
        if (!at.isValid() || at.column() != table->table_model()->column_index(TICK_COLUMN)) return;
        if (std::size_t(at.row()) >= page_->shown_count()) return;
        page_->select_id(page_->index().shown_id(std::size_t(at.row())));
        edit_selected_costing_row();
    });
    // A tech-pack load, import or save anywhere shows its seasons here too, and
    // rows without a picture of their own show their tech-pack record's.
    tech_pack_notes_ = app_.records<data::techpack::TechPackStore>().subscribe(
        [this](const data::RecordChange&, const data::Snapshot&) {
            // The remembered picture paths are cleared before the redraw, which resolves them
            // again; in the other order the rows would get the old answers.
            follow_tech_pack_seasons();
            tech_pack_images_.clear();
            redraw_thumbnails();
        });
    translate();
}

// Merges the tech-pack seasons into copies of the items on the runner and shows the result if
// nothing newer landed meanwhile. It does nothing before the first costing load, with no items,
// while the tech packs are not loaded or before the page has its filter bar.
void CostingModule::follow_tech_pack_seasons() {
    const data::Snapshot tech_packs = app_.records<data::techpack::TechPackStore>().snapshot();
    if (!loaded_ || items_.empty() || !tech_packs->loaded || !bar()) return;
    costing::StyleSeasons seasons;
    for (auto& [style, season] : data::techpack::tech_pack_style_seasons(*tech_packs)) seasons.emplace(style, std::move(season));
    app_.runner().run(
        this,
        [items = items_, seasons = std::move(seasons), forms = forms_, sort_key = bar()->sort().key] {
            SeasonsFollowed done;
            done.items = costing::sync_costing_row_seasons(items, seasons);
            // No season differed, so the rows are not built again and the applier returns early.
            if (!done.items) return done;
            done.rows = costing::expand_costing_items_by_option(*done.items, forms->snapshot().get());
            done.sort_keys = costing_made_sort_keys(done.rows, sort_key);
            done.records = data::costing::costing_style_records(done.rows);
            return done;
        },
        [this, generation = rows_generation_](SeasonsFollowed done) {
            // A load or a rebuild landed meanwhile: it took the seasons in force then.
            if (!done.items || generation != rows_generation_) return;
            items_ = std::move(*done.items);
            // Raised so that a season merge or a delete still running on the earlier items sees
            // that its rows are out of date: the merge is discarded and the delete reloads the
            // list.
            ++rows_generation_;
            take_loaded_rows(std::move(done.rows), std::move(done.sort_keys), std::move(done.records));
        });
}

void CostingModule::build_toolbar() {
    const std::map<std::string, std::function<void()>> commands = {
        {"import_pdf", [this] { import_costing_pdf(); }},
        {"import_ws", [this] { import_costing_worksheet(); }},
        {"import_folder", [this] { import_costing_folder(); }},
        {"export_report", [this] { export_costing_report(); }},
        {"costing_form", [this] { export_selected_costing_form(); }},
        {"delete_style", [this] { delete_selected_costing_styles(); }},
        {"edit", [this] { edit_selected_costing_row(); }},
        {"copy", [this] { copy_selected_costing_option(); }},
        {"collection_list", [this] { open_collection_list_dialog(); }},
    };
    // The rights are read once here for the first state of the buttons; set_commands_enabled()
    // reads them again whenever a long command starts or ends.
    for (const auto& spec : TOOLBAR) {
        QPushButton* push = page_->add_action(spec.text_key, commands.at(spec.name),
                                              QStringLiteral("costing_%1_button").arg(QString::fromLatin1(spec.name)));
        push->setEnabled(allowed(spec.action));
        buttons_[spec.name] = push;
    }
}

// The Source File line, under the filter rows.
void CostingModule::build_source_line() {
    auto* line = new QWidget(page_);
    line->setObjectName(QStringLiteral("costing_source_line"));
    auto* source = new QHBoxLayout(line);
    source->setContentsMargins(0, 0, 0, 8);
    source_title_ = new QLabel(line);
    QFont bold = source_title_->font();
    bold.setBold(true);
    source_title_->setFont(bold);
    source_value_ = new QLabel(QStringLiteral("-"), line);
    source_value_->setWordWrap(true);
    source->addWidget(source_title_);
    source->addWidget(source_value_, 1);
    // The line goes directly after the filter bar: a bar at layout index 1 puts it at index 2.
    // This relies on the page's layout being a vertical box.
    auto* column = qobject_cast<QVBoxLayout*>(page_->layout());
    column->insertWidget(column->indexOf(page_->bar()) + 1, line);
}

// Does nothing until the page is built. An open crop adjuster follows the change of language too.
void CostingModule::translate() {
    if (!page_) return;
    page_->translate();
    source_title_->setText(app_.t("costing_source_file") + QStringLiteral(":"));
    if (crop_adjuster_) crop_adjuster_->translate();
}

void CostingModule::commit_costing_search_query() {
    if (bar()) bar()->commit();
}

void CostingModule::clear_costing_filters() {
    if (bar()) bar()->clear_filters();
}

// Looks at the typed text as well as the committed values, so a search typed but not yet committed
// already counts. Blank text is ignored; without any text, an active filter row is enough.
bool CostingModule::is_costing_search_refresh_active() const {
    const FilterSortBar* filters = bar();
    if (!filters) return false;
    const FilterSortValues& values = filters->values();
    for (const std::string& text :
         {filters->search_entry()->text().toStdString(), filters->from_entry()->text().toStdString(),
          filters->to_entry()->text().toStdString(), values.search_committed, values.from_committed, values.to_committed})
        if (!trim(text).empty()) return true;
    return !filters->active_filters().empty();
}

// The descriptor is a member bound again at each call, so the pointer stays owned by the module.
// Null until the page is built.
ListStateDescriptor* CostingModule::list_state() {
    if (!page_) return nullptr;
    descriptor_.bind(*page_, app_.widget_host());
    return &descriptor_;
}

void CostingModule::toggle_tick(const std::string& row_id) {
    if (page_) page_->set_ticked(row_id, !page_->is_ticked(row_id));
}

// Gives positions in rows_ in the order shown, after filter and sort. With rows A, B and C shown
// as C, A the result is 2, 0.
std::vector<std::size_t> CostingModule::shown() const {
    std::vector<std::size_t> positions;
    if (!page_) return positions;
    positions.reserve(page_->shown_count());
    for (std::size_t i = 0; i < page_->shown_count(); ++i) positions.push_back(page_->index().shown_row(i));
    return positions;
}

std::set<std::string> CostingModule::ticked() const {
    if (!page_) return {};
    const auto& ids = page_->index().ticked_ids();
    return {ids.begin(), ids.end()};
}

// A remembered id is not enough: the index must also give it a position, otherwise it counts as no
// selection.
std::optional<std::string> CostingModule::selected_row_id() const {
    if (!page_ || page_->selected_id().empty() || !page_->index().selected_position()) return std::nullopt;
    return page_->selected_id();
}

// The pointer leads into rows_, so it must not be kept across a reload or any other replacement of
// rows.
const costing::CostingListRow* CostingModule::selected_list_row() const {
    const Record* fields = page_ ? page_->selected_row() : nullptr;
    return fields ? &row_of(*fields) : nullptr;
}

void CostingModule::select_row_id(const std::string& row_id) {
    if (page_) page_->select_id(row_id);
}

// The selection is kept as the row's id, or null when there is none. restore_selection() ignores
// anything but a string, so restoring null leaves the present selection alone.
Json CostingModule::capture_selection() const {
    auto selected = selected_row_id();
    return selected ? Json(*selected) : Json();
}

void CostingModule::restore_selection(const Json& identity) {
    if (identity.is_string()) select_row_id(identity.get<std::string>());
}

void CostingModule::apply_costing_filter() {
    if (page_) page_->refresh();
}

// rows_ is exchanged before the page is told, because the page reads through it. Without a page
// the rows simply wait for build_page().
void CostingModule::replace_rows(std::vector<costing::CostingListRow> rows, ListPage::MadeSortKeys sort_keys) {
    rows_ = std::move(rows);
    if (page_) page_->rows_replaced(rows_.size(), std::move(sort_keys));
}

// Builds one style's rows again from the form cache as it is now. The style code may occur under
// several group keys, so the keys of all matching items are gathered and their rows replaced
// together. An empty or unknown code changes nothing.
void CostingModule::show_style_forms(const std::string& style_code) {
    const std::string style = normalize_style_identifier(Json(style_code));
    if (style.empty()) return;
    std::vector<costing::StyleRowPtr> mine;
    std::set<std::string> keys;
    for (const auto& item : items_)
        if (item && normalize_style_identifier(item->value("style_code", Json())) == style) {
            mine.push_back(item);
            keys.insert(costing::costing_group_key_text(item->value("group_key", Json())));
        }
    if (mine.empty()) return;
    store_style_rows(keys, data::costing::costing_style_records(
                               costing::expand_costing_items_by_option(mine, forms_->snapshot().get())));
}

// Makes the store's rows for the given group keys match `records`: these are upserted, and stored
// rows of the same keys with other ids are removed. With options A and B stored and only A given,
// A is written and B goes. The page's rows are then read back from the store, so both show the
// same.
void CostingModule::store_style_rows(const std::set<std::string>& keys, std::vector<Record> records) {
    std::set<std::string> kept;
    for (const Record& record : records) kept.insert(styles_.id_of(record));
    std::vector<std::string> gone;
    for (const data::StoredRecord& row : styles_.snapshot()->rows)
        if (keys.contains(data::costing::costing_style_key_of(*row)) && !kept.contains(styles_.id_of(*row)))
            gone.push_back(styles_.id_of(*row));
    // Remembers the version a write produced, so that take_store_change() can skip its note. The
    // version is compared first because a write that leaves it unchanged would otherwise put an
    // already known version into the set. The entry has to be there before the note is handled.
    auto own = [this](const std::function<void()>& write) {
        const std::uint64_t before = styles_.snapshot()->version;
        write();
        if (styles_.snapshot()->version != before) own_versions_.insert(styles_.snapshot()->version);
    };
    // The records are moved away here, which is why their ids were collected in `kept` beforehand.
    if (!records.empty()) own([&] { styles_.upsert(std::move(records)); });
    if (!gone.empty()) own([&] { styles_.remove(gone); });
    // This page shows its own writes at once; their notes reach the other views.
    take_style_rows(keys, data::costing::costing_list_rows_of(style_records(keys)));
}

// Keeps the store's order, which is the order in which take_style_rows() then lists the options.
std::vector<data::StoredRecord> CostingModule::style_records(const std::set<std::string>& keys) const {
    std::vector<data::StoredRecord> records;
    for (const data::StoredRecord& row : styles_.snapshot()->rows)
        if (keys.contains(data::costing::costing_style_key_of(*row))) records.push_back(row);
    return records;
}

void CostingModule::take_loaded_rows(std::vector<costing::CostingListRow> rows, ListPage::MadeSortKeys sort_keys,
                                     std::vector<Record> records) {
    // Keys made for another sort than the one in force now are not used.
    if (!sort_keys.empty() && bar() && sort_keys.front().first != bar()->sort().key) sort_keys.clear();
    // Has to come before the rows are moved into replace_rows(), since the records are made from
    // them.
    if (records.empty() && !rows.empty()) records = data::costing::costing_style_records(rows);
    replace_rows(std::move(rows), std::move(sort_keys));
    // The page shows these rows already: the store's note of them changes nothing here.
    styles_.replace(std::move(records));
    own_versions_.insert(styles_.snapshot()->version);
}

// Handles a store change in one of three ways: the page's own write is skipped, a reload makes
// every row again on the runner, and any other change rebuilds just the styles it touches, here on
// the calling thread.
void CostingModule::take_store_change(const data::RecordChange& change, const data::Snapshot& after) {
    // erase() returns the number of entries removed, so this both recognises the page's own
    // version and forgets it.
    if (own_versions_.erase(after->version) || !page_) return;
    // The rows are made from the store as it is now: a note that comes late shows no older state.
    if (change.reloaded) {
        // A load of the store's own (no page load): the rows are made again on the runner.
        app_.runner().run(
            this,
            [rows = styles_.snapshot(), sort_key = bar()->sort().key] {
                std::pair<std::vector<costing::CostingListRow>, ListPage::MadeSortKeys> made;
                made.first = data::costing::costing_list_rows_of(rows->rows);
                made.second = costing_made_sort_keys(made.first, sort_key);
                return made;
            },
            [this, version = styles_.snapshot()->version](
                std::pair<std::vector<costing::CostingListRow>, ListPage::MadeSortKeys> made) {
                if (styles_.snapshot()->version != version) return;  // a later change is shown by its own note
                // The sort may have changed while the rows were made. Its keys are then useless,
                // but the rows are still good.
                if (!made.second.empty() && made.second.front().first != bar()->sort().key) made.second.clear();
                replace_rows(std::move(made.first), std::move(made.second));
            });
        return;
    }
    // Taken afresh instead of using `after`, so the ids are looked up in the newest state. An id
    // that has since gone is not found and is passed over here.
    const data::Snapshot now = styles_.snapshot();
    std::set<std::string> keys;
    for (const auto* ids : {&change.added, &change.changed})
        for (const std::string& id : *ids)
            if (const Record* record = now->find(id)) keys.insert(data::costing::costing_style_key_of(*record));
    // A removed record can no longer be looked up in the store, so its group key comes from rows_,
    // which still holds the row. The style's remaining options are then read again under that key.
    for (const std::string& id : change.removed)
        for (const auto& row : rows_)
            if (row.id == id && row.style) keys.insert(costing::costing_group_key_text(row.style->value("group_key", Json())));
    if (!keys.empty()) take_style_rows(keys, data::costing::costing_list_rows_of(style_records(keys)));
}

// Swaps the rows of the given group keys for `fresh`. The same ids in the same order are replaced
// in place, and the page hears of those positions alone. Otherwise the list is rebuilt with the
// new rows where the first old one stood: X, A1, A2, Y with fresh A1, A2, A3 becomes X, A1, A2,
// A3, Y.
void CostingModule::take_style_rows(const std::set<std::string>& keys, std::vector<costing::CostingListRow> fresh) {
    auto of_keys = [&keys](const costing::CostingListRow& row) {
        return row.style && keys.contains(costing::costing_group_key_text(row.style->value("group_key", Json())));
    };
    std::vector<std::size_t> old;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (of_keys(rows_[i])) old.push_back(i);
    // Ids are compared pair by pair, so options that merely changed their order take the
    // rebuilding path as well.
    bool same = old.size() == fresh.size();
    for (std::size_t k = 0; same && k < old.size(); ++k) same = rows_[old[k]].id == fresh[k].id;
    if (same) {
        // The same options: the rows change in place.
        for (std::size_t k = 0; k < old.size(); ++k) {
            // row_of() finds a row by this number, so it must be the place in the whole list and
            // not the place within `fresh`.
            fresh[k].fields["row"] = old[k];
            rows_[old[k]] = std::move(fresh[k]);
        }
        if (page_) page_->rows_changed(old);
        return;
    }
    // Options came or went: the styles' rows take the place of their earlier ones.
    std::vector<costing::CostingListRow> rows;
    rows.reserve(rows_.size() + fresh.size());
    bool placed = false;
    for (auto& row : rows_) {
        if (!of_keys(row)) {
            rows.push_back(std::move(row));
        } else if (!placed) {
            // The first old row brings in all the new ones; later old rows of these keys match
            // neither branch and are dropped.
            placed = true;
            for (auto& made : fresh) rows.push_back(std::move(made));
        }
    }
    // The styles had no row yet, so the new ones go to the end of the list.
    if (!placed)
        for (auto& made : fresh) rows.push_back(std::move(made));
    // Inserting or dropping rows shifts the ones after them, so the numbers are set again before
    // the page reads the list.
    costing::number_costing_rows(rows);
    // No sort keys are handed over, because none were made for this new set of rows.
    replace_rows(std::move(rows), {});
}

// The row's own picture comes first, then that of the style's tech-pack record unless the style is
// hidden. An empty result means no picture. Answers are remembered in tech_pack_images_, so
// whatever changes the records or the hidden styles has to clear that map.
std::string CostingModule::resolve_costing_item_image_path(const costing::CostingListRow& row) {
    if (!row.image_path.empty() || !row.style) return row.image_path;
    const std::string style = trim(record_text(*row.style, "style_code"));
    if (style.empty()) return {};
    // Asked once per style until the tech-pack records change.
    auto [found, added] = tech_pack_images_.try_emplace(style);
    // True on the first request for a style. The empty text inserted then stays as the answer when
    // no picture is found, which saves searching the records again for each redraw.
    if (added) {
        const data::Snapshot records = app_.records<data::techpack::TechPackStore>().snapshot();
        const Record* record = data::techpack::TechPackStore::find_style(records, style);
        if (record && !hidden_tech_pack_styles_.contains(normalize_style_identifier(Json(style))))
            found->second = trim(record_text(*record, "image_path"));
    }
    return found->second;
}

// `position` is the place in the shown list, not in rows_. With a limit of 20, positions 0 to 19
// pass; without a limit every position does.
bool CostingModule::thumbnail_allowed(std::size_t position) const {
    // While the start-up preload runs, only the first rows get their pictures.
    const std::optional<int> limit = app_.get_startup_thumbnail_render_limit("costing");
    return !limit || position < std::size_t(*limit);
}

void CostingModule::note_thumbnail_limit() {
    if (!page_) return;
    const int total = static_cast<int>(page_->shown_count());
    const std::optional<int> limit = app_.get_startup_thumbnail_render_limit("costing");
    // Reports how many rows may have a picture, not how many are decoded: 50 rows under a limit of
    // 20 give 20, and 8 rows under the same limit give 8.
    app_.note_startup_thumbnail_render_state("costing", total, limit ? std::min(total, *limit) : total);
}

// Answers at once from what is already decoded. A null picture can mean that there is none, that
// it is still being made or that the start-up limit holds it back; request_thumbnail() puts a
// finished one into its rows later.
QPixmap CostingModule::thumbnail_of(const costing::CostingListRow& row) {
    if (page_) {
        const std::optional<std::size_t> at = page_->index().shown_position(row.id);
        if (at && !thumbnail_allowed(*at)) return {};
    }
    const std::string path = resolve_costing_item_image_path(row);
    if (path.empty()) return {};
    // Asked for as rows are made, that is as they come into view: a file changed
    // since its picture was made is read again, its old picture shown meanwhile.
    const QString key = image_cache_key(path);
    auto found = thumbnails_.find(path);
    // Entries are found by path but count as current only while the cache key matches. An
    // unreadable file is kept as a null picture under its key, so it is not decoded again at each
    // redraw.
    if (found != thumbnails_.end() && found->second.key == key) return found->second.picture;
    request_thumbnail(path, key);
    return found != thumbnails_.end() ? found->second.picture : QPixmap();
}

void CostingModule::request_thumbnail(const std::string& path, const QString& key) {
    // insert() reports false when this key is already being decoded, so several rows with the same
    // picture start one job. The key is released when the job lands.
    if (!thumbnails_wanted_.insert(key).second) return;
    // Decoded on the runner, within the pixel cap; the rows show it once it lands.
    app_.runner().run(
        this, [path] { return create_contained_image(path, THUMBNAIL_SIZE, THUMBNAIL_SIZE); },
        [this, path, key](std::optional<QImage> image) {
            thumbnails_wanted_.erase(key);
            Thumbnail& kept = thumbnails_[path];
            kept.key = key;
            kept.picture = image ? QPixmap::fromImage(*image) : QPixmap();  // unreadable: no picture
            if (!page_) return;
            DataTableModel* model = page_->table()->table_model();
            // More than one row can show the same file, such as the options of one style, so the
            // loop does not stop at the first match. Rows not made yet are skipped, as they ask
            // thumbnail_of() when they are made.
            for (int position = 0; position < model->size() && std::size_t(position) < page_->shown_count(); ++position) {
                if (!model->row_made(position) || !thumbnail_allowed(std::size_t(position))) continue;
                // The path is worked out again because the rows may have been filtered, sorted or
                // replaced during the decoding.
                if (resolve_costing_item_image_path(row_of(page_->shown_row(std::size_t(position)))) == path)
                    model->set_image(position, kept.picture);
            }
        });
}

void CostingModule::redraw_thumbnails() {
    if (!page_) return;
    DataTableModel* model = page_->table()->table_model();
    for (int position = 0; position < model->size() && std::size_t(position) < page_->shown_count(); ++position) {
        if (!model->row_made(position)) continue;
        QPixmap picture = thumbnail_of(row_of(page_->shown_row(std::size_t(position))));
        // A null picture leaves the cell as it is; if one is being decoded, request_thumbnail()
        // sets it when it lands.
        if (!picture.isNull()) model->set_image(position, picture);
    }
    // Asked while the preload still runs, the rows stay limited: noted again for its end.
    note_thumbnail_limit();
}

// Counts files with a decoded picture, not rows: two options sharing one file count once, and
// unreadable files do not count.
int CostingModule::thumbnails_shown() const {
    int made = 0;
    for (const auto& [path, kept] : thumbnails_) made += kept.picture.isNull() ? 0 : 1;
    return made;
}

// ---- loading

std::optional<LoaderTraits> CostingModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    traits.unforced_read = UnforcedRead::Nothing;  // the read takes the cache entry itself
    traits.forced = ForcedWhileRunning::Replace;   // F5 during a load replaces it
    // apply_module_data() writes the cache entry itself, from the payload the worker prepared.
    traits.applier_writes_cache = true;
    traits.status_text_key = "costing_loading";
    return traits;
}

// Gathers copies of the page's state and returns the function that reads on the worker, which uses
// no member of the module and so needs no lock on it. Before the page exists the sort key falls
// back to "collection", the same as the list's initial sort, so the keys made ahead fit the page
// once it is built.
ModuleRead CostingModule::module_read() const {
    // Copies of what the worker compares and expands: shared rows and the form cache.
    // The tech-pack side's seasons as it holds them now; the rows show them over the imports' own.
    costing::StyleSeasons seasons;
    if (const data::Snapshot tech_packs = app_.records<data::techpack::TechPackStore>().snapshot(); tech_packs->loaded)
        for (auto& [style, season] : data::techpack::tech_pack_style_seasons(*tech_packs)) seasons.emplace(style, std::move(season));
    // The sort in force: its keys are made with the rows.
    std::string sort_key = bar() ? bar()->sort().key : std::string("collection");
    // The source line's "all files" text in the language in force.
    costing::CostingText all_sources = [catalog = std::make_shared<const TextCatalog>(app_.texts())](
                                           std::string_view key, long long count) {
        return catalog->t(std::string(key), {{"count", count}});
    };
    return [current = items_, data = costing_data_, item_rows = item_rows_, forms = forms_, seasons = std::move(seasons),
            sort_key = std::move(sort_key), share = styles_.read_share(),
            all_sources = std::move(all_sources)](const LoadInput& input) -> Record {
        CostingLoaded loaded;
        loaded.search = input.request.options.value("search_results_only", false);
        std::optional<costing::CostingSnapshot> cached;
        // A forced load passes over the cache; without an entry an unforced one falls through to
        // the real read below.
        if (!input.request.force && input.cache)
            if (auto entry = input.cache->load_main_ui_session_cache("costing"))
                cached = costing::costing_snapshot_from_cache_payload(*entry);
        if (cached) {
            loaded.cache_hit = true;
            loaded.load.snapshot = std::move(*cached);
            // A cached entry may hold seasons from the time it was written, so the current ones
            // are laid over it. No result from the merge means that none differed, and the items
            // stay as they are.
            if (auto synced = costing::sync_costing_row_seasons(loaded.load.snapshot.items, seasons))
                loaded.load.snapshot.items = std::move(*synced);
        } else {
            // The tech-pack load needs the same read: one serves both.
            costing::CostingReadShare::Made made = share->read(
                costing::CostingReadShare::Reader::Costing, !input.request.force,
                [&] { return data::costing::load_costing_module_data(input.data, seasons, all_sources); });
            // Copied and not moved, because the same read may also serve the tech-pack load.
            loaded.load = *made;
            // A read the tech-pack load made shows the imported seasons.
            if (auto synced = costing::sync_costing_row_seasons(loaded.load.snapshot.items, seasons))
                loaded.load.snapshot.items = std::move(*synced);
        }
        // Needed after a cache hit too, and before the rows are expanded below, because the
        // options of each style are taken from this form cache.
        data::costing::load_costing_form_records_from_source(input.data, *forms);
        try {
            loaded.hidden_tech_packs = data::load_tech_pack_hidden_styles_from_source(input.data).styles;
        } catch (const std::exception&) {
            // The pictures keep the hidden set read before.
        }
        loaded.changed = !costing::costing_snapshots_equal(loaded.load.snapshot, costing::CostingSnapshot{data, current, item_rows});
        // Made after the seasons were merged, so the cache stores them as well.
        if (!loaded.cache_hit) loaded.cache_entry = std::make_shared<const Record>(costing::costing_cache_payload(loaded.load));
        auto snapshot = forms->snapshot();
        loaded.rows = costing::expand_costing_items_by_option(loaded.load.snapshot.items, snapshot.get());
        loaded.sort_keys = costing_made_sort_keys(loaded.rows, sort_key);
        loaded.records = data::costing::costing_style_records(loaded.rows);
        // The built result is parked, and the small record returned here is what
        // apply_module_data() uses to take it back.
        return input.park(std::move(loaded));
    };
}

void CostingModule::apply_module_data(const Record& payload) {
    std::optional<CostingLoaded> loaded = app_.load_results().take<CostingLoaded>(payload);
    // With no parked result to take, the page keeps what it shows.
    if (!loaded) return;
    const bool silent = payload.value("silent", false);
    // Comes before the rows are shown: remembered picture paths were resolved with the old hidden
    // styles and would be used again by the redraw. When the hidden styles could not be read, the
    // earlier set stays.
    if (loaded->hidden_tech_packs && *loaded->hidden_tech_packs != hidden_tech_pack_styles_) {
        hidden_tech_pack_styles_ = std::move(*loaded->hidden_tech_packs);
        tech_pack_images_.clear();
    }
    show_loaded_rows(loaded->load.snapshot, std::move(loaded->rows), std::move(loaded->sort_keys),
                     std::move(loaded->records));
    if (loaded->cache_entry) {
        // Written by the applier, from the result it took, off this thread.
        std::shared_ptr<const Record> entry = loaded->cache_entry;
        data::MainUiCache* cache = &app_.main_ui_cache();
        // The job holds the entry and a pointer to the cache but nothing of this module, so it
        // runs without a receiver and does not depend on the page.
        app_.runner().run([cache, entry] { cache->save_main_ui_session_cache("costing", *entry); },
                          BackgroundRunner::AtClose::Finish);
    }
    // A silent load has applied its rows and queued its cache entry by now; it merely leaves the
    // status line alone.
    if (silent) return;
    // Counts styles, so it can be lower than the number of rows, where each option has its own.
    const long long count = static_cast<long long>(items_.size());
    if (loaded->search)
        app_.set_status(QStringLiteral("Refreshed Costing search results: %1 result(s).").arg(page_ ? page_->shown_count() : 0));
    else if (loaded->cache_hit)
        app_.set_status(QStringLiteral("Loaded Costing from cache: %1 style(s).").arg(count));
    else if (loaded->changed || count)
        app_.set_status(QStringLiteral("Loaded Costing: %1 style(s).").arg(count));
    else
        app_.set_status(QStringLiteral("Loaded Costing."));
}

// Installs a load's result as the page's state. The items and the generation are set before the
// rows go out, so that whatever reacts to the new rows already finds the matching items.
void CostingModule::show_loaded_rows(const costing::CostingSnapshot& snapshot,
                                     std::vector<costing::CostingListRow> rows, ListPage::MadeSortKeys sort_keys,
                                     std::vector<Record> records) {
    items_ = snapshot.items;
    costing_data_ = snapshot.costing_data;
    item_rows_ = snapshot.item_rows;
    ++rows_generation_;
    loaded_ = true;
    if (source_value_) {
        std::string source = costing_data_.is_object() ? display_value(costing_data_.value("source_pdf", Json())) : "-";
        source_value_->setText(qs(source));
    }
    take_loaded_rows(std::move(rows), std::move(sort_keys), std::move(records));
}

// True when a load brought styles but no page has been built to show them.
bool CostingModule::view_blank() const { return loaded_ && !items_.empty() && !page_; }

// The rows are already in rows_, so running the filter again is all that showing them takes.
void CostingModule::hydrate_view(const std::optional<Record>&) { apply_costing_filter(); }

// Takes over a refresh only when a search or filter is in force: typed text is committed first, so
// that the reload and the list use the same values. False leaves the refresh, and the call of
// `done`, to the caller.
bool CostingModule::run_own_refresh(const std::function<void()>& done) {
    if (!is_costing_search_refresh_active()) return false;
    commit_costing_search_query();
    start_refresh(true, true, done);
    return true;
}

void CostingModule::start_refresh(bool force, bool search, std::function<void()> done) {
    LoadRequest request;
    request.force = force;
    if (search) request.options["search_results_only"] = true;
    app_.load_module_data("costing", request, std::move(done));
    // The load's own line names the costing list; a search reload says what it reads.
    if (search && app_.module_data_loading("costing")) app_.set_status(app_.t("costing_search_loading"));
}

// ---- commands

void CostingModule::set_commands_enabled() {
    // Needs the page to be built, because the toolbar buttons are looked up without a null check.
    for (const auto& spec : TOOLBAR) {
        // rfind() at position 0 tests for a prefix, so one running import holds all three import
        // buttons. The other long commands hold just their own button.
        const bool runs = (std::string_view(spec.name).rfind("import", 0) == 0 && importing_) ||
                          (std::string_view(spec.name) == "delete_style" && deleting_) ||
                          (std::string_view(spec.name) == "export_report" && exporting_) ||
                          (std::string_view(spec.name) == "costing_form" && form_exporting_);
        button(spec.name)->setEnabled(allowed(spec.action) && !runs);
    }
}

void CostingModule::import_costing_worksheet() {
    if (!allowed("action.costing.import_ws") || importing_) return;
    // choose_worksheet, when set, takes the place of the file dialog. Either way an empty answer
    // means cancelled, and nothing is changed.
    QString chosen = choose_worksheet ? choose_worksheet(app_.t("costing_choose_ws"))
                                      : QFileDialog::getOpenFileName(
                                            page_, app_.t("costing_choose_ws"), QString(),
                                            QStringLiteral("Excel worksheets (*.xlsm *.xlsx);;Macro-enabled workbook "
                                                           "(*.xlsm);;Excel workbook (*.xlsx);;All files (*.*)"));
    if (chosen.isEmpty()) return;
    import_worksheet_paths({std::filesystem::path(chosen.toStdString())});
}

void CostingModule::import_costing_pdf() {
    if (!allowed("action.costing.import_pdf") || importing_) return;
    QString chosen = choose_pdf ? choose_pdf(app_.t("costing_choose_pdf"))
                                : QFileDialog::getOpenFileName(page_, app_.t("costing_choose_pdf"), QString(),
                                                               QStringLiteral("PDF files (*.pdf)"));
    if (chosen.isEmpty()) return;
    import_linesheet_paths({std::filesystem::path(chosen.toStdString())});
}

void CostingModule::import_costing_folder() {
    if (!allowed("action.costing.import_folder") || importing_) return;
    QString chosen = choose_folder ? choose_folder(app_.t("choose_folder"))
                                   : QFileDialog::getExistingDirectory(page_, app_.t("choose_folder"));
    if (chosen.isEmpty()) return;
    // Set for the folder walk already, so that no other import can start while the files are being
    // collected.
    importing_ = true;
    set_commands_enabled();
    // The folder walk runs on the runner too.
    app_.runner().run(
        this, [folder = std::filesystem::path(chosen.toStdString())] { return costing::collect_costing_folder_pdfs(folder); },
        [this](std::vector<std::filesystem::path> paths) {
            // Released before the paths are looked at, so an empty folder leaves the buttons
            // usable. With files found, run_import() sets it again at once.
            importing_ = false;
            set_commands_enabled();
            if (paths.empty()) {
                if (show_message) show_message(app_.t("no_pdf_title"), app_.t("no_pdf_message"), false);
                else QMessageBox::information(page_, app_.t("no_pdf_title"), app_.t("no_pdf_message"));
                return;
            }
            import_linesheet_paths(std::move(paths));
        });
}

// The texts are copied into a shared catalog, so the worker words its messages in the language in
// force at the start and does not read the application's texts.
void CostingModule::import_linesheet_paths(std::vector<std::filesystem::path> paths) {
    auto catalog = std::make_shared<const TextCatalog>(app_.texts());
    run_import("costing_importing", false,
               [paths = std::move(paths), folders = costing::costing_import_folders(), catalog](
                   const data::DataContext& ctx, const costing::CostingImportProgress& progress,
                   const std::atomic<bool>* stopping) {
                   return data::costing::import_costing_linesheets(
                       ctx, paths, folders, progress, stopping, [catalog](const std::string& key) { return catalog->t(key); });
               });
}

void CostingModule::import_worksheet_paths(std::vector<std::filesystem::path> paths) {
    auto catalog = std::make_shared<const TextCatalog>(app_.texts());
    // The `true` marks a worksheet: finish_import() then words its summary by rows and also
    // reloads the tech packs if they are loaded.
    run_import("costing_importing_ws", true,
               [paths = std::move(paths), catalog](const data::DataContext& ctx,
                                                   const costing::CostingImportProgress& progress,
                                                   const std::atomic<bool>* stopping) {
                   return data::costing::import_costing_worksheets(
                       ctx, paths, progress, stopping, [catalog](const std::string& key) { return catalog->t(key); });
               });
}

// Runs an import on the runner, naming each file in the status line as it starts.
void CostingModule::run_import(const char* status_key, bool worksheet, ImportJob job) {
    importing_ = true;
    set_commands_enabled();
    // Progress is reported from the worker, while the status line belongs to the user-interface
    // thread; the poster carries each report across.
    auto post = app_.runner().poster(this);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), job = std::move(job), post, status_key,
         catalog = std::make_shared<const TextCatalog>(app_.texts()), stopping = &app_.runner().stopping(),
         receiver = QPointer(this)] {
            ImportDone done;
            done.outcome = job(
                *ctx,
                [post, status_key, catalog, receiver](const std::string& name) {
                    const QString text = qs(catalog->t(status_key, {{"name", name}}));
                    // The text is made on the worker, but the module is looked at only once the
                    // call has arrived, since it may have been destroyed in between.
                    post([receiver, text] {
                        if (receiver) receiver->app_.set_status(text);
                    });
                },
                stopping);
            return done;
        },
        [this, worksheet](ImportDone done) { finish_import(done.outcome, worksheet); },
        BackgroundRunner::AtClose::Finish);
}

// Frees the import buttons, words the result and starts a forced reload. `summary` is the status
// line's text and `text` the longer one for the message box; both appear after the reload.
void CostingModule::finish_import(const costing::CostingImportOutcome& outcome, bool worksheet) {
    importing_ = false;
    set_commands_enabled();
    QString title;
    QString summary;
    QString text;
    // One failed file is enough for the warning form, even when others were imported; its summary
    // then gives both counts.
    const bool failed = !outcome.failures.empty();
    if (failed) {
        title = app_.t("warning_title");
        summary = app_.t("import_summary_warn", {{"success", static_cast<long long>(outcome.success)},
                                                 {"failed", static_cast<long long>(outcome.failures.size())}});
        text = summary + QStringLiteral("\n");
        // Lists at most ten failures to keep the box readable. With 14 failures the summary still
        // says 14, and the first ten are named.
        for (std::size_t i = 0; i < outcome.failures.size() && i < 10; ++i) text += QStringLiteral("\n") + qs(outcome.failures[i]);
    } else {
        title = app_.t("import_done_title");
        if (worksheet) {
            summary = app_.t("costing_ws_loaded", {{"count", outcome.inserted_rows}});
            if (outcome.skipped_duplicate_rows > 0)
                summary += QStringLiteral(" ") + app_.t("costing_ws_skipped_duplicate_rows", {{"count", outcome.skipped_duplicate_rows}});
        } else {
            summary = app_.t("import_summary_ok", {{"count", static_cast<long long>(outcome.success)}});
        }
        text = summary;
    }
    // Warnings are added after a success as well as after a failure, to the box's text and not to
    // the status line.
    for (const std::string& warning : outcome.warnings) text += QStringLiteral("\n") + qs(warning);
    // A worksheet brings styles and costing data the tech-pack list shows too: it reads them again.
    if (worksheet && app_.module_data_loaded("tech_pack")) {
        LoadRequest tech_packs;
        tech_packs.force = true;
        tech_packs.silent = true;
        app_.load_module_data("tech_pack", tech_packs, {});
    }
    // The reload applies the stored imports; the summary follows it.
    start_refresh(true, false, [this, title, text, summary, failed] {
        app_.set_status(summary);
        if (show_message) show_message(title, text, failed);
        else if (failed) QMessageBox::warning(page_, title, text);
        else QMessageBox::information(page_, title, text);
    });
}

void CostingModule::delete_selected_costing_styles() {
    if (!allowed("action.costing.delete_style") || deleting_ || !page_ || page_->ticked_ids().empty()) return;
    std::vector<std::pair<Json, Json>> pairs;
    // Goes through the shown rows and takes the ticked ones, so a row outside the current filter
    // is not deleted. A pair names one option, and the style's other options stay.
    for (std::size_t at : shown())
        if (page_->is_ticked(rows_[at].id))
            pairs.emplace_back(Json(normalize_style_identifier(rows_[at].style->value("style_code", Json()))),
                               Json(rows_[at].option));
    if (pairs.empty()) return;
    const QString title = app_.t("costing_delete_style");
    const QString question = app_.t("costing_delete_confirm", {{"count", static_cast<long long>(pairs.size())}});
    const bool yes = confirm ? confirm(title, question)
                             : QMessageBox::question(page_, title, question) == QMessageBox::Yes;
    if (!yes) return;
    deleting_ = true;
    set_commands_enabled();
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), forms = forms_, pairs, items = items_] {
            DeleteDone done;
            try {
                done.removed = data::costing::delete_costing_form_options_from_source(*ctx, *forms, pairs);
                // The deleted styles' rows as the form cache holds them now.
                std::set<std::string> styles;
                // These are style codes, used to find the touched items. done.styles gets the
                // items' group keys instead, because the store's rows are matched by those.
                for (const auto& [style, option] : pairs) styles.insert(json_text(style));
                std::vector<costing::StyleRowPtr> touched;
                for (const auto& item : items)
                    if (item && styles.contains(normalize_style_identifier(item->value("style_code", Json())))) {
                        touched.push_back(item);
                        done.styles.insert(costing::costing_group_key_text(item->value("group_key", Json())));
                    }
                done.records = data::costing::costing_style_records(
                    costing::expand_costing_items_by_option(touched, forms->snapshot().get()));
            } catch (const std::exception& error) {
                done.error = error.what();
            }
            return done;
        },
        [this, generation = rows_generation_](DeleteDone done) {
            deleting_ = false;
            set_commands_enabled();
            if (!done.error.empty()) {
                // Nothing was removed: the ticks stay for another try.
                app_.set_status(app_.t("warning_title") + QStringLiteral(": ") + qs(done.error));
                return;
            }
            page_->clear_ticks();
            if (generation == rows_generation_) {
                // Every view of the store drops the deleted options.
                store_style_rows(done.styles, std::move(done.records));
            } else {
                // A load landed meanwhile: its rows are newer than the ones built here.
                start_refresh(true, false, {});
            }
            app_.set_status(QStringLiteral("Deleted %1 costing option(s).").arg(done.removed));
        },
        BackgroundRunner::AtClose::Finish);
}

// show_message, when set, takes the place of the message boxes.
void CostingModule::message(const QString& title, const QString& text, bool warning) {
    if (show_message) show_message(title, text, warning);
    else if (warning) QMessageBox::warning(page_, title, text);
    else QMessageBox::information(page_, title, text);
}

ModuleDescriptor CostingModule::descriptor() const {
    ModuleDescriptor described;
    described.page = {"Card", 20, false};
    described.build_place = 2;
    described.preload = true;
    described.startup_thumbnail_limit = true;
    // The scope's function receives the general module type; the cast holds because this
    // descriptor belongs to a CostingModule.
    described.report_scopes.push_back(
        {"costing", 1, [](ShellModule& module) { return static_cast<CostingModule&>(module).ticked_report_rows(); },
         report_rows_each(domain::orders::normalize_report_record)});
    return described;
}

// Every shown row in the order on screen, ticked or not. ticked_report_rows() walks the same
// positions and keeps the ticked ones.
std::vector<Record> CostingModule::offered_report_rows() const {
    std::vector<Record> rows;
    const std::vector<std::size_t> positions = shown();
    rows.reserve(positions.size());
    for (std::size_t at : positions) rows.push_back(rows_[at].record());
    return rows;
}

std::vector<Record> CostingModule::ticked_report_rows() const {
    std::vector<Record> rows;
    if (!page_) return rows;
    for (std::size_t at : shown())
        if (page_->is_ticked(rows_[at].id)) rows.push_back(rows_[at].record());
    return rows;
}

void CostingModule::export_costing_report() {
    if (!allowed("action.costing.export_report") || exporting_) return;
    ReportExportRequest request;
    request.scope = "costing";
    request.file_key = "report_filename_costing";
    request.sheet_title = "Costing Report";
    request.template_scope = "costing";
    // An empty list and a list without ticks get different messages, so the user learns whether to
    // change the filter or to tick rows.
    if (!page_ || page_->shown_count() == 0) return message(app_.t("report_no_rows_title"), app_.t("report_no_rows_message_costing"), true);
    std::vector<Record> ticked = ticked_report_rows();
    if (ticked.empty())
        return message(app_.t("report_no_checked_title_costing"), app_.t("report_no_checked_message_costing"), true);
    for (const Record& row : ticked) request.other_rows.push_back(domain::orders::normalize_report_record(row));
    // Set only after the checks above, because their early returns would otherwise leave the
    // button disabled with no export to free it.
    exporting_ = true;
    set_commands_enabled();
    // The export can end after this module is gone, so the closing callback goes through a guarded
    // pointer and does nothing then.
    QPointer<CostingModule> self(this);
    start_report_export(app_, this, std::move(request),
                        choose_report_file ? choose_report_file : default_report_file_chooser(page_), [self] {
                            if (!self) return;
                            self->exporting_ = false;
                            self->set_commands_enabled();
                        });
}

void CostingModule::open_collection_list_dialog() {
    if (!allowed("action.costing.collection_list")) return;
    // One dialog at a time: a second request raises the open one. It deletes itself on close, and
    // the guarded pointer then becomes null, so the next request opens a new one.
    if (dialog_) {
        dialog_->raise();
        return;
    }
    dialog_ = new CollectionListDialog(app_, page_ ? page_->window() : nullptr);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->open();
}

void CostingModule::show_context_menu(const QPoint& at) {
    DataTable* table = page_->table();
    // The position is in viewport coordinates, as Qt gives it for a scroll area's context menu;
    // the menu is therefore placed through the viewport too. The row under the pointer is selected
    // first, because the crop actions work on the selection. A click below the rows keeps the
    // present selection.
    const QModelIndex index = table->indexAt(at);
    if (index.isValid() && index.row() >= 0 && static_cast<std::size_t>(index.row()) < page_->shown_count())
        page_->select_id(page_->index().shown_id(static_cast<std::size_t>(index.row())));
    QMenu menu(table);
    add_crop_actions(menu);
    menu.exec(table->viewport()->mapToGlobal(at));
}

// Gives 0 without a selection and when the remembered variant belongs to another row. Otherwise
// both its id and its position are used to find it in the row as it is now.
std::size_t CostingModule::costing_selected_variant_index() const {
    const costing::CostingListRow* row = selected_list_row();
    if (!row || row->id != variant_row_id_) return 0;
    return costing::costing_current_variant_index(row->style->record(), variant_id_, variant_position_);
}

// Makes a variant the current one, if `row_id` is still the selected row and `index`, counted from
// 0, exists in it. Otherwise the earlier choice stays.
void CostingModule::load_costing_variant(const std::string& row_id, std::size_t index) {
    const costing::CostingListRow* row = selected_list_row();
    if (!row || row->id != row_id) return;
    if (index >= row->style->variant_count()) return;
    variant_row_id_ = row_id;
    variant_position_ = index;
    const Json variant = row->style->variant(index);
    // Null when the variant carries no id, which leaves the position as the only thing to find it
    // by.
    variant_id_ = variant.is_object() ? variant.value("variant_id", Json()) : Json();
}

void CostingModule::add_crop_actions(QMenu& menu) {
    const costing::CostingListRow* row = selected_list_row();
    // Besides a selected row and the right, no crop window may be open or on its way.
    const bool can_open = row && allowed("action.costing.adjust_crop") && !crop_opening_ && !crop_adjuster_;
    const Record style = row ? row->style->record() : Record::object();
    auto variants = style.find("variants");
    const std::size_t count = variants != style.end() && variants->is_array() ? variants->size() : 0;
    // With one variant or none there is nothing to choose, so a plain entry takes the place of the
    // submenu.
    if (count < 2) {
        QAction* adjust = menu.addAction(app_.t("costing_adjust_crop"));
        adjust->setEnabled(can_open && costing::costing_crop_variant_index(style).has_value());
        connect(adjust, &QAction::triggered, this, &CostingModule::open_costing_crop_adjuster);
        return;
    }
    // One entry per variant: the chosen one becomes the current variant and opens.
    QMenu* choose = menu.addMenu(app_.t("costing_adjust_crop"));
    const std::size_t current = costing_selected_variant_index();
    // There is a row from here on, since two variants can only come from one. Its id is copied
    // because the entries below must not hold a pointer into rows_, which may be replaced while
    // the menu is open.
    const std::string row_id = row->id;
    for (std::size_t i = 0; i < count; ++i) {
        const Json& variant = (*variants)[i];
        // Entries count from 1 while the variants count from 0. The second variant, named Navy and
        // on page 3, reads "2. Navy" followed by the page text in parentheses; a missing name or a
        // page that is not above 0 is left out.
        QString label = QString::number(i + 1) + QStringLiteral(".");
        if (std::string name = costing::costing_variant_choice_name(variant); !name.empty()) label += " " + qs(name);
        if (auto page = variant.is_object() ? parse_whole_number(variant.value("page_number", Json())) : std::nullopt;
            page && *page > 0)
            label += " (" + app_.t("costing_adjust_variant_page", {{"page", std::to_string(*page)}}) + ")";
        QAction* action = choose->addAction(label);
        action->setCheckable(true);
        action->setChecked(i == current);
        action->setEnabled(can_open && costing::crop_variant_inputs(variant).has_value());
        // The choice is stored before the adjuster opens, because open_costing_crop_adjuster()
        // takes the current variant. If the selection changed meanwhile, load_costing_variant()
        // leaves the choice as it was.
        connect(action, &QAction::triggered, this, [this, row_id, i] {
            load_costing_variant(row_id, i);
            open_costing_crop_adjuster();
        });
    }
    choose->setEnabled(can_open);
}

void CostingModule::open_costing_crop_adjuster() {
    if (!allowed("action.costing.adjust_crop") || crop_opening_ || crop_adjuster_) return;
    const costing::CostingListRow* row = selected_list_row();
    if (!row) return;
    const std::size_t index = costing_selected_variant_index();
    if (index >= row->style->variant_count()) return;
    Json variant = row->style->variant(index);
    // The variant's own style code goes before the row's, which serves when the variant has none.
    std::string style = normalize_style_identifier(variant.value("style_code", row->style->value("style_code", Json())));
    crop_opening_ = true;
    // The page image may be a server file: it is fetched and decoded on the runner.
    app_.runner().run(
        this, [variant, style] { return load_costing_crop_panel(variant, style); },
        [this](std::optional<CropPanel> panel) {
            // Cleared before the panel is checked, so that a page image that could not be loaded
            // does not block the next try.
            crop_opening_ = false;
            if (!panel) return;
            QWidget* parent = app_.main_window() ? static_cast<QWidget*>(app_.main_window()) : page_;
            crop_adjuster_ = new CostingCropAdjuster(app_, std::move(*panel), parent,
                                                     [this](const std::string& before, const std::string& after) {
                                                         crop_stored(before, after);
                                                     });
            crop_adjuster_->setAttribute(Qt::WA_DeleteOnClose);
            crop_adjuster_->show();
        });
}

// Dropping the kept pictures makes thumbnail_of() request them again even if a path's cache key is
// unchanged. Both paths are dropped because the crop may have been stored under a new one.
void CostingModule::crop_stored(const std::string& before, const std::string& after) {
    // A file rewritten in place keeps its path: its thumbnail is made again.
    for (const std::string& path : {before, after}) thumbnails_.erase(path);
    start_refresh(true, false, {});
}

}  // namespace moravel::gui

namespace moravel::gui {
// Null when no dialog is open: the windows delete themselves on close, which clears the guarded
// pointers. The same holds for the crop adjuster below.
CollectionListDialog* CostingModule::collection_dialog() const { return dialog_.data(); }
CostingCropAdjuster* CostingModule::crop_adjuster() const { return crop_adjuster_.data(); }
}  // namespace moravel::gui
