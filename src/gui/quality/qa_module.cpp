/*
 * Runs the quality inspections page: it lists the inspections, keeps the list in step with the
 * shared stores and opens, saves and reports on bookings. A load reads and prepares rows on a
 * worker, then apply_module_data replaces the store's records and the page's rows together. Later
 * changes arrive as store notes, which remove rows or send them through rebuild_rows; notes from
 * production orders and tech packs redraw the whole list. Work that may be slow goes to the
 * application's runner, with the snapshots it needs taken beforehand, and its result is applied in
 * a second callback. A rebuild token, a replacing flag and a set of ids already shown keep late or
 * repeated updates from overwriting newer rows.
 */
#include "gui/quality/qa_module.h"
#include "gui/quality/aql_reference_dialog.h"
#include "gui/quality/defect_library_dialog.h"

#include "core/text.h"
#include "data/production/order_store.h"
#include "data/quality/inspection_source.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/common/collections.h"
#include "domain/quality/booking.h"
#include "domain/quality/booking_form.h"
#include "domain/quality/records.h"
#include "domain/quality/tab.h"
#include "gui/quality/booking_window.h"
#include "gui/quality/inspection_report_window.h"
#include "gui/quality/qa_commands.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/images.h"
#include "gui/widgets/qt_text.h"
#include "net/server_api.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {

constexpr int QA_THUMBNAIL_SIZE = 84;

// The filter and sort choices with their text keys, kept for the views the bar holds.
struct QaChoices {
    // Owns the key strings that the column, filter and sort choices point to, so it has to live as
    // long as they do.
    std::vector<std::string> text_keys;
    ListOptions filters, sorts;
};

// Built at the first call and kept until the program ends, so a page may hold views into it
// without owning the texts.
const QaChoices& qa_choices() {
    static const QaChoices choices = [] {
        QaChoices made;
        // All the strings are pushed before the first view of one is taken below. A push after
        // that point could move them and leave the views dangling.
        made.text_keys.reserve(quality::QA_COLUMNS().size() + quality::QA_FILTER_FIELDS.size());
        for (const auto& column : quality::QA_COLUMNS()) made.text_keys.push_back(quality::qa_text_key(column.key));
        for (std::string_view field : quality::QA_FILTER_FIELDS) {
            if (field == ALL_FIELDS_KEY) {
                made.filters.push_back({ALL_FIELDS_KEY, "samples_filter_all_option"});
                continue;
            }
            // Every filter field other than the all-fields key has to be the key of a column,
            // because its position among the columns is used as the index into text_keys.
            auto at = std::find_if(quality::QA_COLUMNS().begin(), quality::QA_COLUMNS().end(),
                                   [&](const quality::QaColumn& column) { return column.key == field; });
            made.filters.push_back({field, made.text_keys[std::size_t(at - quality::QA_COLUMNS().begin())]});
        }
        // text_keys was filled in column order, so one index serves both lists. The tick column is
        // left out, as it holds no value to sort by.
        for (std::size_t i = 0; i < quality::QA_COLUMNS().size(); ++i)
            if (quality::QA_COLUMNS()[i].key != quality::QA_TICK_COLUMN_KEY)
                made.sorts.push_back({quality::QA_COLUMNS()[i].key, made.text_keys[i]});
        // Handing the result out leaves the vector's strings where they are, so the views in
        // filters and sorts stay valid.
        return made;
    }();
    return choices;
}

// Turns a check's values into named values for a translated text. Anything but a JSON object gives
// an empty list.
TextValues text_values(const Json& values) {
    TextValues named;
    if (values.is_object())
        for (const auto& [name, value] : values.items()) named.emplace_back(name, TextValue(value));
    return named;
}

// The trimmed id is the one identity used for page rows, store lookups and the ids in
// shown_already_, so all of them have to go through here to match.
std::string id_of(const Record& row) { return trim(quality::qa_field_text(row, "inspection_id")); }

// What a load hands its applier.
struct QaLoaded {
    // The records go to the store as they were read; the rows are their display form, made with
    // seasons and pictures, and go to the page.
    std::vector<Record> records;
    std::vector<Record> rows;
    ListIndex made;  // the page's index of the rows, made beside them
};

// Two lanes for the pictures: a picture server that answers late holds two
// of the runner's threads at most, never the saves and reads behind them.
const std::string& thumbnail_lane(const std::string& path) {
    // The path alone picks the lane, so repeated requests for one picture queue in the same lane.
    static const std::string lanes[] = {"qa_thumbnails_a", "qa_thumbnails_b"};
    return lanes[std::hash<std::string>{}(path) % 2];
}

}  // namespace

// The commands receive this module while it is still being constructed. That works because their
// constructors only keep the reference.
QaModule::QaModule(MoravelApp& app)
    : app_(app),
      edit_(std::make_unique<QaEdit>(app, *this)),
      report_(std::make_unique<QaOpenReport>(app, *this)),
      delete_(std::make_unique<QaDelete>(app, *this)),
      export_(std::make_unique<QaExport>(app, *this)) {
    // Both openers are replaceable functions, and their toolbar buttons test them for being empty
    // before the call.
    open_aql_table = [this] { open_qa_aql_table(app_); };
    open_defect_codes = [this] { open_qa_defect_code_library(app_); };
}

// Defined here because deleting the commands through their unique_ptr members needs the complete
// types from qa_commands.h.
QaModule::~QaModule() = default;

// The admin role passes without a look at the permissions; any other role needs the action
// granted.
bool QaModule::allowed(std::string_view action) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action);
}

// An empty translation, or one that merely echoes the key, counts as missing. If
// "qa_loading_factory" comes back as itself, the fallback "Loading factory information..." is
// formatted with the same values instead.
QString QaModule::qa_text(std::string_view key, std::string_view fallback, const TextValues& values) const {
    QString text = app_.t(key, values);
    if (text.isEmpty() || text == QString::fromUtf8(key.data(), qsizetype(key.size())))
        return qs(format_text(fallback, values));
    return text;
}

QString QaModule::qa_field_label(std::string_view field) const {
    return qa_text(quality::qa_text_key(field), quality::qa_field_label_fallback(field));
}

// A set show_message takes the place of the message box altogether, so nothing modal opens then.
void QaModule::message(QWidget* owner, const QString& title, const QString& text, bool warning) {
    if (show_message) return show_message(owner, title, text, warning);
    if (warning) QMessageBox::warning(owner, title, text);
    else QMessageBox::information(owner, title, text);
}

// A set confirm answers instead of the box. With the box, only Yes agrees; closing it counts as a
// refusal.
bool QaModule::ask(const QString& text) {
    if (confirm) return confirm(text);
    return QMessageBox::question(app_.main_window(), app_.t("warning_title"), text) == QMessageBox::Yes;
}

// The text is set twice: once while a status owner for "qa" is alive, and once after the inner
// braces have ended it. The braces fix that moment, so the second call belongs outside them.
void QaModule::show_status(const QString& text) {
    {
        const MoravelApp::StatusOwner owner(app_, "qa");
        app_.set_status(text);
    }
    app_.set_status(text);
}

data::quality::InspectionStore& QaModule::store() const { return app_.records<data::quality::InspectionStore>(); }

// Pairs the present snapshots of orders and tech packs, so that a job on the runner can work from
// them without asking the stores.
data::quality::QaRowSources QaModule::row_sources() const {
    return {app_.records<data::production::ProductionOrderStore>().snapshot(),
            app_.records<data::techpack::TechPackStore>().snapshot()};
}

// Looks up a toolbar button by the short name in build_page's command table, such as "edit"; an
// unknown name gives null.
QPushButton* QaModule::button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second.data();
}

// ---- page ----------------------------------------------------------------------------

void QaModule::build_page(QWidget* content) {
    const QaChoices& choices = qa_choices();
    ListPageOptions options;
    options.table_key = "qa_inspections";
    options.title_key = "qa_inspections_section";
    options.ticks = true;
    options.tick_text_key = "tree_export";
    for (std::size_t i = 0; i < quality::QA_COLUMNS().size(); ++i) {
        const auto& column = quality::QA_COLUMNS()[i];
        // The tick column goes by the list page's own key here, not the quality one, and its
        // heading uses the export text. The heading handler below tests for the same key.
        if (column.key == quality::QA_TICK_COLUMN_KEY)
            options.columns.push_back({TICK_COLUMN.toStdString(), "tree_export", column.width});
        else
            options.columns.push_back({std::string(column.key), choices.text_keys[i], column.width});
    }
    options.earlier_column_keys = {{std::string(quality::QA_TICK_COLUMN_KEY), TICK_COLUMN.toStdString()}};
    options.image.text_key = "qa_image";
    options.image.width = quality::QA_IMAGE_COLUMN_WIDTH;
    options.image.of = [this](const Record& row) { return thumbnail_of(row); };
    options.table_style = QStringLiteral("Costing");
    options.empty_text_key = "qa_list_empty";
    options.no_match_text_key = "qa_list_no_match";
    options.untick_hidden = true;  // a filter that hides a row drops its tick
    options.heading_click_sorts = false;  // a heading click here keeps the order in force (below)
    options.bar.list_key = "qa";
    options.bar.filter_fields = choices.filters;
    options.bar.date_fields = FieldSet(quality::QA_DATE_FIELDS.begin(), quality::QA_DATE_FIELDS.end());
    options.bar.sort_keys = choices.sorts;
    options.bar.initial_sort = {"updated_at", "desc"};
    options.id_of = [](const Record& row) { return id_of(row); };
    // The stored texts are shown and compared as they are: dates as YYYY-MM-DD.
    options.cells = [](const Record& row) { return quality::qa_row_cells(row); };
    options.search_text = [](const Record& row) { return quality::qa_search_text(row); };
    // Three answers are possible: no value leaves the row to the general search text, while true
    // or false settles it by the chosen field. A field of blanks is trimmed to nothing and so
    // counts as no field.
    options.match = [](const Record& row, const ListFilter& filter) -> std::optional<bool> {
        const std::string field = trim(filter.field);
        if (field.empty() || field == ALL_FIELDS_KEY) return std::nullopt;  // the search text answers
        return quality::qa_row_matches(row, filter);
    };
    // Sorting starts from the cell's shown text, so the order follows what the user reads in that
    // column.
    options.sort_value = [](const Record& row, std::string_view key) {
        return quality::qa_sort_value(key, quality::qa_cell_text(row, key));
    };
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    page_ = new ListPage(app_.widget_host(), content, std::move(options));
    page_->setObjectName(QStringLiteral("qa_page"));
    layout->addWidget(page_);

    struct Command {
        const char* name;
        const char* text_key;
        const char* action;  // none: every user of the page
        std::function<void()> run;
    };
    // Each entry ties a button to its right and its work. The two reference tables name no action
    // and are therefore open to everyone who has the page.
    const Command commands[] = {
        {"edit", "edit", "action.qa.edit", [this] { edit_->edit_selected_qa_inspection(); }},
        {"inspection", "qa_inspection_button", "action.qa.inspection",
         [this] { report_->open_selected_qa_inspection_report(); }},
        {"delete", "delete_button", "action.qa.delete", [this] { delete_->delete_selected_qa_inspections(); }},
        {"export_report", "export_report_toolbar", "action.qa.export_report",
         [this] { export_->export_qa_inspections(); }},
        {"aql_table", "qa_aql_table_button", nullptr, [this] { if (open_aql_table) open_aql_table(); }},
        {"defect_code", "qa_defect_code_button", nullptr, [this] { if (open_defect_codes) open_defect_codes(); }},
    };
    for (const auto& command : commands) {
        QPushButton* b = page_->add_action(command.text_key, command.run,
                                           QStringLiteral("qa_%1_button").arg(QLatin1String(command.name)));
        // The right is read once, while the page is built, and a button without an action is left
        // enabled.
        if (command.action) b->setEnabled(allowed(command.action));
        buttons_[command.name] = b;
    }
    page_->table()->setObjectName(QStringLiteral("qa_inspections_table"));
    // The sort column's heading flips the order; another heading sorts by its column in the order in force.
    connect(page_->table(), &DataTable::heading_clicked, this, [this](const QString& column) {
        // Ticks and pictures have no order, so a click on either heading changes nothing.
        if (column == TICK_COLUMN || column == IMAGE_COLUMN) return;
        const ListSort now = page_->bar()->sort();
        const std::string key = column.toStdString();
        // With updated_at sorted "desc", a click on its own heading gives "asc", whereas a click
        // on another heading sorts by that column and stays "desc".
        page_->bar()->set_sort({key, now.key != key ? now.order : now.order == "desc" ? "asc" : "desc"});
        page_->refresh();
    });
    page_->on_row_activated([this](const Record& row) {
        // The page holds display rows, so the stored record is preferred for opening; the row
        // itself serves only when the store no longer has the id.
        const Record* stored = store().snapshot()->find(id_of(row));
        const Record record = stored ? *stored : row;
        // A started inspection opens its report, and one not yet started opens its booking for
        // editing.
        if (quality::qa_inspection_has_started(record)) report_->open(record);
        else edit_->edit(record);
    });
    connect(page_, &ListPage::shown_changed, this, [this] { show_counts(); });
    connect(page_, &ListPage::ticks_changed, this, [this] { show_counts(); });

    // Keeps the page in step with every change to the store, whoever made it. Removals are applied
    // at once, while additions and changes first need display rows made on the runner.
    store_notes_ = store().subscribe([this](const data::RecordChange& change, const data::Snapshot&) {
        // apply_module_data sets the page's rows itself, so the note raised by its own replace
        // would only cause a second full rebuild.
        if (replacing_) return;
        if (change.reloaded) return rebuild_rows(std::nullopt);
        if (!change.removed.empty() && page_) page_->remove_rows(change.removed);
        std::vector<std::string> ids;
        // Erasing the id both tests and uses up the mark set by booking_landed: a row the page
        // receives straight from its save is skipped for one note, and the next change to it is
        // rebuilt as usual.
        for (const auto* list : {&change.added, &change.changed})
            for (const auto& id : *list)
                if (!shown_already_.erase(id)) ids.push_back(id);
        if (!ids.empty()) rebuild_rows(std::move(ids));
    });
    // Seasons and pictures come from the production orders and tech packs: their loads redraw the rows.
    auto sources_changed = [this](const data::RecordChange& change, const data::Snapshot&) {
        // Before the first load there are no inspections to redraw, so changes in the sources can
        // be ignored.
        if (change.empty() || !store().loaded()) return;
        rebuild_rows(std::nullopt);
    };
    production_notes_ = app_.records<data::production::ProductionOrderStore>().subscribe(sources_changed);
    tech_pack_notes_ = app_.records<data::techpack::TechPackStore>().subscribe(sources_changed);
    // The store may have been filled before this page existed, in which case no further note would
    // bring its rows.
    if (store().loaded()) rebuild_rows(std::nullopt);
}

void QaModule::translate() {
    if (!page_) return;
    // The texts have to change first, because the widths below are measured from the new button
    // texts.
    page_->translate();
    // Room for the whole text in every language.
    for (auto* b : page_->toolbar()->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        b->setMinimumWidth(b->fontMetrics().horizontalAdvance(b->text()) + 24);
    // Booking and report windows are found as children of the main window, so one opened under
    // another parent would keep its old language.
    if (QWidget* root = app_.main_window()) {
        for (auto* window : root->findChildren<BookingWindow*>()) window->translate();
        for (auto* window : root->findChildren<InspectionReportWindow*>()) window->translate();
    }
    show_counts();
}

QString QaModule::status_text() const {
    if (!page_) return {};
    return qa_text("qa_status_summary", quality::QA_STATUS_SUMMARY_FALLBACK,
                   {{"shown", page_->shown_count()}, {"total", page_->row_count()}, {"checked", page_->ticked_ids().size()}});
}

std::optional<QString> QaModule::status_line() const { return status_text(); }

void QaModule::show_counts() {
    if (page_) page_->set_status(status_text());
}

// Returns a copy of the stored record for the selected row, or the display row if the store lacks
// it. No page or no selection gives no value.
std::optional<Record> QaModule::get_selected_qa_inspection() const {
    const Record* row = page_ ? page_->selected_row() : nullptr;
    if (!row) return std::nullopt;
    const Record* stored = store().snapshot()->find(id_of(*row));
    return stored ? *stored : *row;
}

// Without a selection this is a JSON null, which restore_selection ignores because it accepts
// strings only.
Json QaModule::capture_selection() const {
    return page_ && !page_->selected_id().empty() ? Json(page_->selected_id()) : Json();
}

void QaModule::restore_selection(const Json& selection) {
    if (page_ && selection.is_string()) page_->select_id(selection.get<std::string>());
}

ModuleDescriptor QaModule::descriptor() const {
    ModuleDescriptor described;
    described.build_place = 15;
    return described;
}

// ---- rows and pictures ---------------------------------------------------------------

void QaModule::rebuild_rows(std::optional<std::vector<std::string>> ids) {
    // No ids means every row. An empty list of ids would be a partial rebuild of nothing, which is
    // why the caller tests for it first.
    const bool all = !ids;
    // A full rebuild takes a new token and a partial one shares the current token. If a full
    // rebuild starts as 5, a partial one joins it as 5 and another full one becomes 6, both
    // earlier results are dropped on landing: the last one began with a later snapshot that covers
    // their rows.
    const std::uint64_t token = all ? ++rebuild_token_ : rebuild_token_;
    data::Snapshot records = store().snapshot();
    std::shared_ptr<const ListPage::IndexMaker> maker;
    // Only a full rebuild replaces the page's index, so only it needs a maker. It is taken from
    // the page here, before the job leaves for the runner.
    if (all && page_) maker = std::make_shared<const ListPage::IndexMaker>(page_->index_maker());
    struct Rebuilt {
        std::vector<Record> rows;
        ListIndex made;
    };
    app_.runner().run(
        this,
        [records, ids = std::move(ids), sources = row_sources(), maker] {
            // Ids that have left the snapshot are passed over, so fewer rows than ids may come
            // back.
            std::vector<Record> chosen;
            if (!ids) {
                chosen.reserve(records->rows.size());
                for (const auto& row : records->rows)
                    if (row) chosen.push_back(*row);
            } else {
                for (const auto& id : *ids)
                    if (const Record* row = records->find(id)) chosen.push_back(*row);
            }
            Rebuilt rebuilt;
            rebuilt.rows = data::quality::qa_display_rows(chosen, sources);
            if (maker) rebuilt.made = maker->make(rebuilt.rows);
            return rebuilt;
        },
        [this, all, token](Rebuilt rebuilt) {
            if (!page_ || token != rebuild_token_) return;  // a later load or rebuild holds newer rows
            std::vector<Record> rows = std::move(rebuilt.rows);
            if (all) {
                auto replaced = std::make_shared<std::vector<Record>>(page_->set_rows(std::move(rows), std::move(rebuilt.made)));
                // Clearing inside the job makes sure the rows are destroyed there, even if this
                // thread still holds its share of the pointer for a moment.
                if (!replaced->empty()) app_.runner().run([replaced] { replaced->clear(); });
                return;
            }
            // Rows deleted meanwhile stay out.
            const data::Snapshot now = store().snapshot();
            // The removal note may have run while the job was under way, and upserting such a row
            // now would put it back on the page.
            std::erase_if(rows, [&](const Record& row) { return !now->find(id_of(row)); });
            if (!rows.empty()) page_->upsert_rows(std::move(rows));
        });
}

QPixmap QaModule::thumbnail_of(const Record& row) {
    const std::string path = trim(quality::qa_field_text(row, "image_path"));
    if (path.empty()) return {};
    // Asked for as rows are made, that is as they come into view.
    const QString key = image_cache_key(path);
    // A picture counts as current only while its key matches. When the same path yields a new key,
    // the picture is made again.
    auto found = thumbnails_.find(path);
    if (found != thumbnails_.end() && found->second.key == key) return found->second.picture;
    // The set holds the keys with a job under way, so many rows sharing a picture, or one row made
    // repeatedly, start a single job.
    if (thumbnails_wanted_.insert(key).second) {
        // Made on the runner within the pixel cap (a remote picture downloaded once); the rows show it once it lands.
        app_.runner().run_in_lane(
            thumbnail_lane(path), this,
            [path, cache_dir = remote_image_cache_dir()] {
                // The runner produces a QImage, since QPixmap belongs to the user-interface
                // thread; the conversion waits for the callback below.
                std::optional<QImage> image;
                if (const auto source = resolve_image_source(path, cache_dir))
                    image = create_contained_image(source->string(), QA_THUMBNAIL_SIZE, QA_THUMBNAIL_SIZE);
                return image;
            },
            [this, path, key](std::optional<QImage> image) {
                                    thumbnails_wanted_.erase(key);
                                    Thumbnail& kept = thumbnails_[path];
                                    // The key is kept even when no picture could be made, so an
                                    // unreadable file is not tried again until its key changes.
                                    kept.key = key;
                                    kept.picture = image ? QPixmap::fromImage(*image) : QPixmap();  // unreadable: none
                                    if (!page_) return;
                                    DataTableModel* model = page_->table()->table_model();
                                    for (int position = 0;
                                         position < model->size() && std::size_t(position) < page_->shown_count();
                                         ++position) {
                                        // Rows not made yet need no update: they ask thumbnail_of
                                        // when they come into view and find the picture there.
                                        if (!model->row_made(position)) continue;
                                        const Record& shown = page_->shown_row(std::size_t(position));
                                        if (trim(quality::qa_field_text(shown, "image_path")) == path)
                                            model->set_image(position, kept.picture);
                                    }
                                });
    }
    // While a new picture is being made, the earlier one for this path stays visible; without one
    // the cell is empty.
    return found != thumbnails_.end() ? found->second.picture : QPixmap();
}

// Paths whose picture could not be made have an entry too, but are not counted.
int QaModule::thumbnails_shown() const {
    int made = 0;
    for (const auto& [path, kept] : thumbnails_) made += kept.picture.isNull() ? 0 : 1;
    return made;
}

// ---- loading -------------------------------------------------------------------------

std::optional<LoaderTraits> QaModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    traits.unforced_read = UnforcedRead::Nothing;  // no cache entry: every load reads the server
    traits.forced = ForcedWhileRunning::Replace;
    traits.applier_writes_cache = true;            // nothing is cached
    traits.status_text_key = "qa_loading";
    return traits;
}

// Has to run before module_read, which copies what is gathered here. A load made without a page
// gets no index maker and so builds no index.
Record QaModule::capture_load_scope(const LoadRequest&) {
    load_sources_ = row_sources();
    index_maker_ = page_ ? std::make_shared<const ListPage::IndexMaker>(page_->index_maker()) : nullptr;
    return Record::object();
}

ModuleRead QaModule::module_read() const {
    // The closure holds its own copies and not the module, so the worker never touches members
    // that the user interface may change.
    return [sources = load_sources_, maker = index_maker_](const LoadInput& input) -> Record {
        QaLoaded loaded;
        loaded.records = data::quality::load_qa_inspection_rows_from_source(input.data);
        loaded.rows = data::quality::qa_display_rows(loaded.records, sources);
        // Thousands of rows indexed on this thread, not on the user-interface thread.
        if (maker) loaded.made = maker->make(loaded.rows);
        // The typed result is set aside, and the returned record is what apply_module_data redeems
        // for it.
        return input.park(std::move(loaded));
    };
}

void QaModule::apply_module_data(const Record& payload) {
    // With no parked result to take, the store and the page stay as they are.
    std::optional<QaLoaded> loaded = app_.load_results().take<QaLoaded>(payload);
    if (!loaded) return;
    ++rebuild_token_;  // rebuilds of the rows held before are dropped
    // The flag has to surround the replace, because the subscription in build_page reads it while
    // the store sends its note.
    replacing_ = true;
    store().replace(std::move(loaded->records));
    replacing_ = false;
    // Without a page the store is filled all the same, and build_page makes the rows from it
    // later.
    if (!page_) return;
    auto replaced = std::make_shared<std::vector<Record>>(page_->set_rows(std::move(loaded->rows), std::move(loaded->made)));
    // The rows held before are freed on the runner.
    if (!replaced->empty()) app_.runner().run([replaced] { replaced->clear(); });
    // The load's own text gives way to the counts, which follow the language.
    show_counts();
    app_.set_status(QString());
}

// ---- booking -------------------------------------------------------------------------

void QaModule::open_booking_for_orders(const std::vector<std::string>& record_ids) {
    // Walking the orders instead of the given ids means a repeated id yields one row and an
    // unknown id yields none.
    const data::Snapshot orders = app_.records<data::production::ProductionOrderStore>().snapshot();
    std::set<std::string> wanted(record_ids.begin(), record_ids.end());
    std::vector<Record> rows;
    // In the order of the production list.
    for (const auto& row : orders->rows)
        if (row && wanted.count(trim(quality::qa_field_text(*row, "record_id")))) rows.push_back(*row);
    open_booking_inspection_window(std::move(rows));
}

void QaModule::open_booking_inspection_window(std::vector<Record> production_rows) {
    const data::Snapshot tech_packs = app_.records<data::techpack::TechPackStore>().snapshot();
    for (Record& row : production_rows) {
        // A parent already present is kept; otherwise the tech pack found by style, or by
        // style_code when style is empty, supplies it. If none is found the row goes on without
        // one.
        if (!trim(quality::qa_field_text(row, "parent")).empty()) continue;
        std::string style = quality::qa_field_text(row, "style");
        if (style.empty()) style = quality::qa_field_text(row, "style_code");
        if (const Record* record = data::techpack::TechPackStore::find_style(tech_packs, style))
            row["parent"] = data::tech_pack_record_parent_summary(*record);
    }
    // Checked after the parents are filled in, so that the check judges the completed rows.
    const quality::QaBookingRowsCheck check = quality::validate_inspection_booking_rows(production_rows);
    if (!check.valid) {
        message(app_.main_window(), app_.t("warning_title"),
                qa_text(check.message_key, quality::qa_booking_form_text(check.message_key, check.values),
                        text_values(check.values)));
        return;
    }
    // The style group comes from the check's result, and the missing last argument marks a new
    // booking.
    open_window(std::move(production_rows), json_text(check.values["style_group"]), std::nullopt);
}

void QaModule::open_booking_edit(const Record& inspection) { edit_->edit(inspection); }

// Reads the factories on the runner and only then shows the window, which takes over the rows. An
// existing record means an edit, none a new booking.
void QaModule::open_window(std::vector<Record> rows, std::string style_group, std::optional<Record> existing) {
    const QString loading = qa_text("qa_loading_factory", "Loading factory information...");
    app_.set_status(loading);
    // Counts the reads under way. The callback lowers it before anything else, so a failed read is
    // counted off as well.
    ++factory_reads_;
    struct FactoryRead {
        std::vector<Record> factories;
        std::string error;
    };
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot()] {
            FactoryRead read;
            try {
                read.factories = data::production::load_production_factories_from_source(*ctx);
            } catch (const std::exception& error) {
                // The failure travels as text to the callback, which shows it and opens no window.
                read.error = error.what();
            }
            return read;
        },
        [this, rows = std::move(rows), style_group = std::move(style_group),
         existing = std::move(existing), loading](FactoryRead read) mutable {
            --factory_reads_;
            // The read is over: its line gives way, unless another message came meanwhile.
            if (app_.status_text() == loading) app_.set_status(QString());
            if (!read.error.empty()) {
                message(app_.main_window(), app_.t("warning_title"), qs(read.error));
                return;
            }
            show_booking_window(std::move(rows), std::move(read.factories), style_group, std::move(existing));
        });
}

void QaModule::show_booking_window(std::vector<Record> rows, std::vector<Record> factories,
                                   const std::string& style_group, std::optional<Record> existing) {
    // Tested at the last step before the window is made, so the rows have to pass whichever way
    // they came.
    const quality::QaBookingRowsCheck check = quality::validate_inspection_booking_rows(rows);
    if (!check.valid) {
        message(app_.main_window(), app_.t("warning_title"),
                qa_text(check.message_key, quality::qa_booking_form_text(check.message_key, check.values),
                        text_values(check.values)));
        return;
    }
    // The main window as parent is also what lets translate find this window later.
    auto* window = new BookingWindow(
        app_, *this, QaBookingOpen{std::move(rows), std::move(factories), style_group, std::move(existing)},
        app_.main_window());
    last_window_ = window;
    window->show();
    window->raise();
}

void QaModule::start_booking_save(BookingWindow* window, Record payload, std::optional<Record> opened,
                                  std::map<std::string, std::string, std::less<>> labels) {
    // The user may close the window while the save runs; the guarded pointer then turns null and
    // booking_landed can tell.
    QPointer<BookingWindow> guard(window);
    const bool edit = opened.has_value();
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), payload = std::move(payload), opened = std::move(opened),
         labels = std::move(labels), sources = row_sources()] {
            QaBookingOutcome outcome;
            try {
                // The captured payload is constant inside this job, so the picture fields are
                // added to a copy.
                Record booking = payload;
                // The lead style's picture, for the opened record's data with these lines.
                Record probe = opened ? *opened : Record::object();
                // The probe takes its style group and lines from the new booking, and the opened
                // record's style_summary is dropped so that the earlier lines do not speak for the
                // new ones.
                probe["style_group"] = booking["style_group"];
                probe["production_orders"] = booking["production_orders"];
                probe.erase("style_summary");
                const data::quality::QaRowIndex index(sources, false);  // one record: no index of every order
                auto [picture, lead] = index.lead_style_image(probe);
                // Set before the create and before the edits are worked out, so a changed lead
                // picture is stored along with the lines.
                booking["image_path"] = picture;
                booking["image_style"] = lead;
                if (!opened) {
                    outcome.saved = data::quality::create_qa_inspection_in_source(*ctx, booking);
                } else {
                    // Only the differences from the opened record are sent. If there are none, no
                    // request is made and the opened record counts as the saved one.
                    RecordEdits edits = quality::qa_booking_edits(*opened, booking, labels);
                    const std::string id = quality::qa_field_text(*opened, "inspection_id");
                    outcome.saved = edits.empty() ? *opened
                                                  : data::quality::edit_qa_inspection_booking_in_source(*ctx, id, edits);
                }
                outcome.shown = index.display_row(outcome.saved);
                outcome.stored = true;
            } catch (const std::exception& error) {
                // A conflict carries the disputed fields and the record now stored, so the window
                // can show both to the user; other failures carry only a text.
                if (auto conflicts = net::edit_conflicts_of(error); conflicts && !conflicts->empty()) {
                    outcome.conflicts = *conflicts;
                    outcome.current = net::edit_conflict_stored_record(error);
                }
                // The server's own explanation is preferred when it gave one; otherwise the
                // exception's text is used.
                const auto* status = dynamic_cast<const net::ApiStatusError*>(&error);
                outcome.error = status && !status->detail().empty() ? status->detail() : error.what();
            }
            return outcome;
        },
        [this, guard, edit](QaBookingOutcome outcome) { booking_landed(guard, edit, outcome); });
}

void QaModule::booking_landed(QPointer<BookingWindow> window, bool edit, const QaBookingOutcome& outcome) {
    if (!outcome.stored) {
        // An open window takes the failure itself, so the user's entries are still there to be
        // corrected.
        if (window) return window->save_failed(qs(outcome.error), outcome.conflicts, outcome.current);
        // The window was closed meanwhile: the page's status line says it.
        const QString text = qa_text("qa_save_failed_status", "Inspection not saved: {error}", {{"error", outcome.error}});
        {
            const MoravelApp::StatusOwner owner(app_, "qa");
            app_.set_status(text);
        }
        app_.set_status(text);
        return;
    }
    // Every view of the inspections shows it; this page takes the row its save made.
    const std::string id = id_of(outcome.saved);
    const Record* held = store().snapshot()->find(id);
    // Marked before the upsert, because the note arrives during it. An unchanged record is not
    // marked: with no note to use the mark up, it would swallow the next real change to this
    // inspection.
    if (page_ && (!held || *held != outcome.saved)) shown_already_.insert(id);  // its note is skipped once
    store().upsert({outcome.saved});
    // The display row was already made by the save's job, so the page can show it without a
    // rebuild.
    if (page_) page_->upsert_rows({outcome.shown});
    const TextValues report{{"report", quality::qa_field_text(outcome.saved, "report_number")}};
    const QString text = edit ? qa_text("qa_updated_status", "Updated inspection: {report}", report)
                              : qa_text("qa_created_status", "Created inspection: {report}", report);
    // Reached only after a stored save; a window closed in the meantime is simply passed over.
    if (window) window->close();
    {
        const MoravelApp::StatusOwner owner(app_, "qa");
        app_.set_status(text);
    }
    app_.set_status(text);
}

}  // namespace moravel::gui
