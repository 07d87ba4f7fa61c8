/*
 * Builds the BOM list page and carries its rows between the shell's loads, the session's item
 * store and the page's view. A load goes through capture_load_scope, which collects shared inputs,
 * then the function from module_read, which reads rows and builds indexes on a worker, then
 * apply_module_data, which hands the parked result to the store and the page. Saved items and
 * recomputed figures take a shorter way: into the store, then catch_up_store on the page. The link
 * index and the code libraries sit behind shared pointers, so a run keeps the one it started with.
 * The page may not exist yet, so methods that outside callers can reach test page_ first.
 */
#include "gui/bom/bom_module.h"
#include "gui/shell/module_load_service.h"

#include "core/errors.h"
#include "core/shared_tables.h"
#include "core/stop_flag.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/entity_history.h"
#include "data/tech_pack_source.h"
#include "data/techpack/tech_pack_store.h"
#include "data/materials/source.h"
#include "domain/bom/module_load.h"
#include "data/bom/module_load.h"
#include "domain/bom/record.h"
#include "domain/orders/report_rows.h"
#include "gui/bom/bom_item_window.h"
#include "gui/bom/color_size_code_window.h"
#include "gui/bom/supplier_list_window.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/date_picker.h"
#include "gui/widgets/qt_text.h"
#include "gui/widgets/table_columns.h"
#include "gui/widgets/widget_host.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QVBoxLayout>
#include <QPainter>
#include <QStyle>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

namespace moravel::gui {

namespace dbom = domain::bom;

namespace {

// What a load hands its applier: the rows, and the tech-pack records the
// consumption rule stored (a refresh of the page's own road only).
struct BomLoaded {
    dbom::BomLoadResult result;
    ListIndex made;  // the page's index of the rows, made beside them
    std::vector<Record> stored_tech_packs;
    // Built over the library as it stands after the rule's stored records are merged in, so it
    // replaces the module's index outright.
    std::shared_ptr<dbom::ConsumptionLinkIndex> links;
    // Stays empty unless the consumption rule ran in this load.
    std::vector<std::string> warnings;
};

// Rows coloured by their status: draft white, checking yellow, approved green.
class BomStatusRowDelegate : public RowTagDelegate {
public:
    BomStatusRowDelegate(QObject* parent, int status_column) : RowTagDelegate(parent), status_column_(status_column) {}

protected:
    // The base class fills the option first, so the brush set here wins over its own. The match
    // uses the text the status cell shows, trimmed and lower-cased: " Checking " counts as
    // "checking". Any other text keeps the background the base class chose.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        RowTagDelegate::initStyleOption(option, index);
        const QString status = index.siblingAtColumn(status_column_).data().toString().trimmed().toLower();
        if (status == QLatin1String("checking"))
            option->backgroundBrush = QColor(QStringLiteral("#fff7cc"));
        else if (status == QLatin1String("approved"))
            option->backgroundBrush = QColor(QStringLiteral("#dff5e3"));
    }

private:
    int status_column_;
};

}  // namespace

BomModule::BomModule(MoravelApp& app)
    : app_(app), host_(app.widget_host()), code_libraries_(std::make_shared<data::bom::BomCodeLibraries>(app.data())) {
    open_item_window = [this](const Record& item, bool is_new, bool is_copy) {
        // The item window can outlive this module, so its callback holds a guarded pointer and
        // gives up when the module or its page is gone.
        QPointer<BomModule> self(this);
        open_bom_item_detail_window(app_, item, is_new, is_copy, [self](const Record& saved) {
            // The window handed the item to the store: the page shows it at once.
            if (!self || !self->page_) return;
            // The page has to catch up before the selection: the id of a new or copied item is not
            // among its rows until then.
            self->page_->catch_up_store(self->store().snapshot());
            self->page_->select_id(record_trimmed(saved, "item_id"));
        });
    };
}

BomModule::~BomModule() = default;

QString BomModule::tr_key(std::string_view key, const TextValues& values) const { return app_.t(key, values); }

// The admin role passes without a look at the permission table; other roles need the named action.
bool BomModule::allowed(std::string_view action) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action);
}

bool BomModule::data_loaded() const { return app_.module_data_loaded("bom"); }

// A show_message handler takes the place of the box entirely. Without one the message box is
// modal, and the call returns once the user has closed it.
void BomModule::message(const QString& title, const QString& text, bool warning) {
    if (show_message) return show_message(title, text, warning);
    if (warning)
        QMessageBox::warning(page_, title, text);
    else
        QMessageBox::information(page_, title, text);
}

// Gives null for an unknown name and also for a button Qt has destroyed, since the map holds
// guarded pointers.
QPushButton* BomModule::button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second.data();
}

// ---- page --------------------------------------------------------------------------

void BomModule::build_page(QWidget* content) {
    ListPageOptions options;
    options.table_key = "bom";
    options.title_key = "bom_styles_section";
    options.ticks = true;
    options.tick_text_key = "tree_export";
    options.empty_text_key = "bom_list_empty";
    options.no_match_text_key = "bom_list_no_match";
    // select_flag is left out of the data columns; ticking is switched on through options.ticks
    // instead.
    for (const auto& column : dbom::BOM_COLUMNS())
        if (column.key != "select_flag")
            options.columns.push_back({std::string(column.key), std::string(column.text_key), column.width});
    options.bar.list_key = "bom";
    options.bar.filter_fields = dbom::BOM_FILTER_FIELD_OPTIONS();
    options.bar.sort_keys = dbom::BOM_SORT_KEY_OPTIONS();
    options.bar.date_fields = {dbom::BOM_DATE_FILTER_FIELDS().begin(), dbom::BOM_DATE_FILTER_FIELDS().end()};
    options.bar.initial_sort = {"created_at", "desc"};
    options.search_fields = dbom::BOM_SEARCH_FIELDS();
    // Ids are trimmed here just as in the selection after a save, so a stored " 42 " and a "42"
    // mean the same row.
    options.id_of = [](const Record& row) { return record_trimmed(row, "item_id"); };
    options.sort_value = [](const Record& row, std::string_view key) { return dbom::bom_sort_value(row, key); };
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    page_ = new ListPage(host_, content, std::move(options));
    layout->addWidget(page_);

    // One row of the table below: the name keys buttons_ and forms the object name, so "new"
    // becomes "bom_new_button"; the action is the permission that enables the button.
    struct Command {
        const char* name;
        const char* text_key;
        const char* action;
        void (BomModule::*run)();
    };
    const Command commands[] = {
        {"new", "new_button", "action.bom.new", &BomModule::open_new_bom_item_dialog},
        {"copy", "copy_button", "action.bom.copy", &BomModule::copy_selected_bom_item},
        {"edit", "edit", "action.bom.edit", &BomModule::edit_selected_bom_item},
        {"delete", "delete_button", "action.bom.delete", &BomModule::delete_selected_bom_item},
        {"quick_status", "quick_bom_status", "action.bom.edit", &BomModule::quick_update_bom_status},
    };
    for (const auto& command : commands) {
        // The member pointer is copied because the click handler outlives both the loop variable
        // and the command table.
        auto run = command.run;
        QPushButton* b = page_->add_action(command.text_key, [this, run] { (this->*run)(); },
                                           QStringLiteral("bom_%1_button").arg(QLatin1String(command.name)));
        // The permission is read while the page is built; the tool menu's entries read theirs at
        // each opening.
        b->setEnabled(allowed(command.action));
        buttons_[command.name] = b;
    }
    QWidget* toolbar = page_->toolbar();
    tool_button_ = new QToolButton(toolbar);
    tool_button_->setObjectName(QStringLiteral("bom_ai_tool_button"));
    tool_button_->setPopupMode(QToolButton::InstantPopup);
    tool_button_->setText(tr_key("bom_ai_tool_button"));  // the same in every language
    tool_menu_ = new QMenu(tool_button_);
    tool_menu_->setTearOffEnabled(false);
    // The order of these keys is a contract: translate and update_tool_menu address tool_actions_
    // by position with lists in the same order, and the connections below do too.
    for (const char* text_key : {"bom_generate_button", "bom_import_fds_button", "bom_import_bulk_fabric_button",
                                 "bom_import_bulk_trims_button"})
        tool_actions_.push_back(tool_menu_->addAction(tr_key(text_key)));
    connect(tool_actions_[0], &QAction::triggered, this, [this] { generate_bom_from_tech_pack(); });
    // Entry 0 is the generation, so import i sits at position i + 1: Fds at 1, BulkFabric at 2,
    // BulkTrims at 3. Each handler captures its kind by value, as this array ends with the
    // function.
    const BomImportKind kinds[] = {BomImportKind::Fds, BomImportKind::BulkFabric, BomImportKind::BulkTrims};
    for (std::size_t i = 0; i < 3; ++i)
        connect(tool_actions_[i + 1], &QAction::triggered, this, [this, kind = kinds[i]] { open_import_menu(kind); });
    connect(tool_menu_, &QMenu::aboutToShow, this, [this] { update_tool_menu(); });
    tool_button_->setMenu(tool_menu_);
    toolbar->layout()->addWidget(tool_button_);
    QPushButton* suppliers = page_->add_action("bom_supplier_list_button", [this] { open_bom_supplier_list_window(); },
                                               QStringLiteral("bom_supplier_list_button"));
    suppliers->setEnabled(allowed("action.bom.supplier_list"));
    buttons_["supplier_list"] = suppliers;
    // Tied to no permission: without a BOM write right the window only shows.
    auto* codes = new QPushButton(tr_key("bom_color_size_code_button"), toolbar);  // the same in every language
    codes->setObjectName(QStringLiteral("bom_color_size_code_button"));
    connect(codes, &QPushButton::clicked, this, [this] { open_bom_color_size_code_window(); });
    toolbar->layout()->addWidget(codes);
    buttons_["color_size_code"] = codes;
    QPushButton* report = page_->add_action("export_report_toolbar", [this] { export_report(); },
                                            QStringLiteral("bom_export_report_button"));
    report->setEnabled(allowed("action.bom.export_report"));
    buttons_["export_report"] = report;

    DataTable* table = page_->table();
    table->setObjectName(QStringLiteral("bom_items_table"));
    // Takes over from the table's tag delegate. The row height and the odd and even row styles are
    // copied across before the switch, so those rows keep their look wherever no status colour
    // applies. The table is its parent and frees it, because setItemDelegate takes no ownership.
    auto* colours = new BomStatusRowDelegate(table, table->table_model()->column_index(QStringLiteral("status")));
    colours->set_row_height(table->tag_delegate()->row_height());
    for (const QString& tag : {QStringLiteral("odd_row"), QStringLiteral("even_row")})
        if (const TagStyle* style = table->tag_delegate()->tag_style(tag)) colours->tag_configure(tag, *style);
    table->setItemDelegate(colours);
    // This column absorbs the spare width when the window grows.
    table->header()->setSectionResizeMode(table->table_model()->column_index(QStringLiteral("spec_summary")),
                                          QHeaderView::Stretch);
    page_->on_row_activated([this](const Record&) { edit_selected_bom_item(); });
    connect(page_, &ListPage::shown_changed, this, [this] { show_counts(); });
    connect(page_, &ListPage::ticks_changed, this, [this] { show_counts(); });
    fit_toolbar_buttons();
    store_notes_ = store().subscribe([this](const data::RecordChange& change, const data::Snapshot&) {
        // A change that is no reload raises the flag before the page redraws, so the shown_changed
        // that follows finds show_counts silent. A reload lowers it, and its counts are written as
        // usual.
        quiet_counts_ = !change.reloaded;
    });
    // Rows another screen had the store read show at once; else the page's load brings them.
    if (store().loaded()) view_store();
}

void BomModule::fit_toolbar_buttons() {
    if (!page_) return;
    // Room for the whole text in every language, and for the menu arrow beside it.
    for (auto* button : page_->toolbar()->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The width follows the current text and font. A text 60 pixels wide gives a push button
        // at least 84 pixels, and the tool button 106.
        int text = button->fontMetrics().horizontalAdvance(button->text());
        int arrow = qobject_cast<QToolButton*>(button) ? 22 : 0;
        button->setMinimumWidth(text + 24 + arrow);
    }
}

void BomModule::translate() {
    if (!page_) return;
    page_->translate();
    // Same order as the entries were added in build_page; the texts are matched to the actions by
    // position alone.
    const char* tool_keys[] = {"bom_generate_button", "bom_import_fds_button", "bom_import_bulk_fabric_button",
                               "bom_import_bulk_trims_button"};
    for (std::size_t i = 0; i < tool_actions_.size(); ++i) tool_actions_[i]->setText(tr_key(tool_keys[i]));
    // The catalogue has no text of its own for this heading.
    page_->table()->set_heading(QStringLiteral("uom"), tr_key("bom_uom_column"));
    // Has to come after the new texts are set, because the minimum widths are measured from them.
    fit_toolbar_buttons();
}

void BomModule::update_tool_menu() {
    // One permission per entry, in the order the entries were added. It is read at each opening of
    // the menu, so a changed right shows without rebuilding the page.
    const char* actions[] = {"action.bom.generate_from_tech_pack", "action.bom.import_fds",
                             "action.bom.import_bulk_fabric", "action.bom.import_bulk_trims"};
    for (std::size_t i = 0; i < tool_actions_.size(); ++i) tool_actions_[i]->setEnabled(allowed(actions[i]));
}

// Binds the descriptor to the page at each call once there is one; before that the caller gets it
// unbound. The pointer leads to a member, so it is valid only as long as the module.
ListStateDescriptor* BomModule::list_state() {
    if (page_) descriptor_.bind(*page_, host_);
    return &descriptor_;
}

// The store belongs to the application, not to this module, which is why a const method can hand
// out a reference that allows changes.
data::bom::BomItemStore& BomModule::store() const { return app_.records<data::bom::BomItemStore>(); }

void BomModule::view_store(ListIndex made) {
    // Needs a page: build_page calls this after making it, and apply_module_data tests for it. An
    // index passed in must have been made from the rows the store holds now.
    page_->view_store(store(), std::move(made));
    // Subscribed after the page, so told after it has redrawn for a note.
    counts_after_ = store().subscribe([this](const data::RecordChange&, const data::Snapshot&) { quiet_counts_ = false; });
}

std::string BomModule::status_text() const {
    if (!page_) return {};
    const ListIndex& index = page_->index();
    std::vector<const Record*> shown;
    shown.reserve(index.shown_count());
    // p is a position in the filtered, sorted list and shown_row turns it into a row number: if
    // the list shows rows 5 and 2, in that order, p = 1 reads row 2. Only pointers are gathered,
    // valid while the page's rows stay as they are.
    for (std::size_t p = 0; p < index.shown_count(); ++p) shown.push_back(&page_->row_at(index.shown_row(p)));
    // The shortage is taken over the shown rows only, while the row count covers the whole page.
    std::string text = dbom::bom_module_status_text(index.shown_count(), page_->row_count(), index.ticked_ids().size(),
                                                    dbom::bom_visible_shortage(shown));
    // The reason is appended while the figures are blank, so the shortage before it is not read as
    // a computed one.
    if (!figures_unavailable_.empty())
        text += " | " + dbom::requirement_figures_unavailable_text(figures_unavailable_);
    return text;
}

std::optional<QString> BomModule::status_line() const { return qs(status_text()); }

void BomModule::show_counts() {
    // While a generation runs, each batch's rows are followed at once by its styles' lines, and the
    // counts read every shown row: they come with the next change after it.
    if (generation_running_) return;
    // Rows stored by another screen redraw this page too; its counts must not overwrite what that
    // screen has just reported.
    if (quiet_counts_) return;
    // The counts line is this page's, also when another page is shown.
    const MoravelApp::StatusOwner owner(app_, "bom");
    app_.set_status(qs(status_text()));
}

std::vector<Record> BomModule::get_target_bom_status_rows() const {
    std::vector<Record> targets;
    if (!page_) return targets;
    // The ticked rows in list order, else the selected one.
    const ListIndex& index = page_->index();
    // Walks the shown rows only, so a ticked row hidden by the filter is no target. With A, B and
    // C shown and C and A ticked, the result is A, C; with no ticks and B selected it is B.
    for (std::size_t p = 0; p < index.shown_count(); ++p)
        if (index.is_ticked(index.shown_id(p))) targets.push_back(page_->row_at(index.shown_row(p)));
    if (!targets.empty()) return targets;
    // An empty selection, or a selected id that no longer has a row, leaves the list empty.
    // Callers get copies, which stay as they are when the page changes.
    if (auto row = index.selected_id().empty() ? std::nullopt : index.row_of(index.selected_id()))
        targets.push_back(page_->row_at(*row));
    return targets;
}

std::optional<Record> BomModule::get_selected_bom_item() const {
    if (const Record* row = page_ ? page_->selected_row() : nullptr) return *row;
    return std::nullopt;
}

Json BomModule::capture_selection() const {
    // No selection is captured as a JSON null, which restore_selection ignores because it accepts
    // strings only.
    return page_ && !page_->selected_id().empty() ? Json(page_->selected_id()) : Json();
}

void BomModule::restore_selection(const Json& selection) {
    if (page_ && selection.is_string()) page_->select_id(selection.get<std::string>());
}

ModuleDescriptor BomModule::descriptor() const {
    ModuleDescriptor described;
    described.build_place = 7;
    described.preload = true;
    // The cast relies on the shell calling the scope with the module that described it.
    described.report_scopes.push_back(
        {"bom", 4, [](ShellModule& module) { return static_cast<BomModule&>(module).ticked_report_rows(); },
         report_rows_each(domain::orders::normalize_report_record)});
    return described;
}

std::vector<Record> BomModule::offered_report_rows() const {
    std::vector<Record> rows;
    if (page_)
        for (std::size_t p = 0; p < page_->shown_count(); ++p) rows.push_back(page_->shown_row(p));
    return rows;
}

// Unlike get_target_bom_status_rows this does not fall back to the selected row: with no shown row
// ticked the result is empty.
std::vector<Record> BomModule::ticked_report_rows() const {
    std::vector<Record> rows;
    if (page_)
        for (std::size_t p = 0; p < page_->shown_count(); ++p)
            if (page_->is_ticked(page_->index().shown_id(p))) rows.push_back(page_->shown_row(p));
    return rows;
}

void BomModule::update_bom_items_in_current_view(const std::vector<Record>& rows) {
    // The store comes first, and takes the rows even when no page has been built; the page then
    // only catches up with the store's snapshot.
    store().take_stored(rows);
    if (page_) page_->catch_up_store(store().snapshot());
}

void BomModule::show_stored_rows(std::vector<Record> rows) {
    store().take_stored_rows(std::move(rows));
    if (page_) page_->catch_up_store(store().snapshot());
}

// ---- code libraries --------------------------------------------------------------

void BomModule::open_bom_color_size_code_window() {
    // Any one of these eight rights is enough to let the window write. Without them it still
    // opens, for reading.
    bool can_write = false;
    for (const char* action : {"action.bom.new", "action.bom.copy", "action.bom.edit", "action.bom.approve",
                               "action.bom.import_fds", "action.bom.import_bulk_fabric", "action.bom.import_bulk_trims",
                               "action.bom.generate_from_tech_pack"})
        can_write = can_write || allowed(action);
    QWidget* anchor = page_ ? page_->window() : nullptr;
    auto* window = new BomColorSizeCodeWindow(app_, code_libraries_, can_write, anchor);
    // Kept as a guarded pointer, so it turns null when the window is destroyed. A later call
    // points it at the newer window and leaves the earlier one open.
    last_code_window_ = window;
    window->show();
    window->start_load();
}

// ---- suppliers -------------------------------------------------------------------

void BomModule::open_bom_supplier_list_window() {
    // Checked here as well as on the button, because the window can also be asked for through the
    // BomWindows interface.
    if (!allowed("action.bom.supplier_list")) return;
    // A destroyed window leaves the guarded pointer null; the cast then fails and a new window is
    // made below.
    if (auto* open = qobject_cast<SupplierListWindow*>(supplier_window_.data())) {
        // Raising a minimised window does not restore it, so that has to happen first.
        if (open->isMinimized()) open->showNormal();
        open->raise();
        open->activateWindow();
        open->refresh_supplier_list_window();
        return;
    }
    auto* window = new SupplierListWindow(app_, page_ ? page_->window() : nullptr);
    supplier_window_ = window;
    app_.center_dialog(window, 1120, 700);
    window->show();
    window->refresh_supplier_list_window();
}

// ---- loading -------------------------------------------------------------------------

std::vector<std::shared_ptr<const Record>> BomModule::library_records() const {
    std::vector<std::shared_ptr<const Record>> records;
    // Null entries are dropped here, so the workers can dereference each pointer without a test.
    // Only pointers are copied, which keeps this cheap on the user-interface thread.
    for (const auto& record : app_.records<data::techpack::TechPackStore>().snapshot()->rows)
        if (record) records.push_back(record);
    return records;
}

std::optional<LoaderTraits> BomModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    traits.unforced_read = UnforcedRead::Nothing;
    // A forced load follows a write: a read that began before it would miss it.
    traits.forced = ForcedWhileRunning::Replace;
    // apply_module_data puts the rows into the store itself.
    traits.applier_writes_cache = true;
    return traits;
}

Record BomModule::capture_load_scope(const LoadRequest& request) {
    // The library's records are taken here, in one step; the read copies them.
    load_library_ = std::make_shared<const std::vector<std::shared_ptr<const Record>>>(library_records());
    // Without a page there is no index to make: the read skips that step and apply_module_data
    // skips the view.
    index_maker_ = page_ ? std::make_shared<const ListPage::IndexMaker>(page_->index_maker()) : nullptr;
    // The scope record stays empty. The inputs travel in the two members set above, so this has to
    // run before module_read, which copies them into the read.
    return Record::object();
}

ModuleRead BomModule::module_read() const {
    // Captures shared pointers by value and never the module itself: the read runs on a worker,
    // where touching members would race with the page, and what it uses stays alive until it ends.
    return [library = load_library_, codes = code_libraries_, maker = index_maker_](const LoadInput& input) -> Record {
        BomLoaded loaded;
        const data::DataContext& ctx = input.data;
        std::vector<Record> records;
        if (library)
            for (const auto& record : *library) records.push_back(*record);
        // Both conditions are needed. A load that is merely forced rereads the items but neither
        // reloads a library it already has nor runs the consumption rule; refresh_bom_module sets
        // both.
        bool own_road = input.request.force && input.request.options.value("consumption", false);
        if (own_road || records.empty()) {
            // The refresh reloads the library; a failure keeps the copy it has.
            try {
                auto read = data::load_tech_pack_library_from_source(ctx);
                // An empty answer counts like a failure: the records held before are kept.
                if (!read.rows.empty()) records = std::move(read.rows);
            } catch (const std::exception& error) {
                dbom::append_bom_debug_log(std::string("refresh-bom load-library warning=") + error.what());
            }
        }
        data::bom::BomLoadInputs inputs;
        inputs.ctx = &ctx;
        // Set for every load, whatever request.force says.
        inputs.force = true;
        inputs.whole_result = false;
        // Lent to the load and taken back after it: the library is not copied.
        inputs.tech_pack_library = std::move(records);
        // The hooks share ownership of the code libraries. One returns the filled row, the other
        // changes the row it is given.
        inputs.hooks.fill_color_code = [codes](const Record& item) {
            return codes->apply_bom_color_code_library_to_row(item);
        };
        inputs.hooks.fill_color_code_in_place = [codes](Record& item) { codes->apply_bom_color_code_library_in_place(item); };
        try {
            // The latest editors are an extra: a failure to read them is logged and the rows still
            // load.
            inputs.latest_editors = data::load_entity_latest_editors_from_source(ctx, "bom");
        } catch (const std::exception& error) {
            dbom::append_bom_debug_log(std::string("refresh-bom latest-users warning=") + error.what());
        }
        try {
            // A failure here ends the load. Nothing is parked, so the applier never sees a partial
            // result and the store keeps its rows.
            loaded.result = data::bom::load_bom_module_data(inputs);
        } catch (const std::exception& error) {
            throw AppError(std::string("BOM load warning: ") + error.what());
        }
        // The library has to come back before the rule and the link index below, which both read
        // it.
        records = std::move(inputs.tech_pack_library);
        // The rule writes tech packs, so it is not begun once a stop has been asked for. The rows
        // already read are still handed on.
        if (own_road && !input.stopping) {
            // The rule writes what its reads decide: once begun, no read of it breaks off for the close.
            StopFlagScope whole_run(nullptr);
            // The rule gets its own shared copy, because records is still needed afterwards to
            // merge in what the rule stored.
            auto shared = std::make_shared<const std::vector<Record>>(records);
            auto run = data::bom::run_bom_consumption_rule(
                data::bom::bom_consumption_run_inputs(ctx, loaded.result.items, shared));
            loaded.stored_tech_packs = std::move(run.updated_records);
            loaded.warnings = std::move(run.warnings);
            // Replaces the changed tech packs in the local library; otherwise the link index below
            // would describe them as they were before the rule.
            records = dbom::library_with_records(records, loaded.stored_tech_packs);
        }
        loaded.links = std::make_shared<dbom::ConsumptionLinkIndex>(records);
        // The page's index is read here, and what the page does not take is
        // freed here: 20,000 rows read or freed on the user-interface thread stall it.
        if (maker) loaded.made = maker->make(loaded.result.items);
        // The typed result is parked with the load results and the returned record leads back to
        // it; apply_module_data collects it with take.
        return input.park(std::move(loaded));
    };
}

void BomModule::apply_module_data(const Record& payload) {
    std::optional<BomLoaded> loaded = app_.load_results().take<BomLoaded>(payload);
    if (!loaded) return;
    // Comes before links_ is set below: this call updates a copy of the old index, and the index
    // the read made must be the one that stays.
    if (!loaded->stored_tech_packs.empty()) take_library_result(loaded->stored_tech_packs);
    rule_warnings_ = std::move(loaded->warnings);
    for (const auto& warning : rule_warnings_) dbom::append_bom_debug_log("refresh-bom sync-consumption warning " + warning);
    links_ = loaded->links;
    figures_unavailable_ = loaded->result.figures_unavailable;
    // Holds on to the old snapshot, so that replacing the store's rows does not free them on this
    // thread.
    auto replaced = std::make_shared<data::Snapshot>(store().snapshot());
    store().replace(std::move(loaded->result.items));
    // The index was made from these very items in this order, so nothing may change or reorder
    // them between the read and this call.
    if (page_) view_store(std::move(loaded->made));
    // The rows held before go on the runner.
    if (!(*replaced)->rows.empty()) app_.runner().run([replaced] { replaced->reset(); });
}

void BomModule::refresh_requirement_figures() {
    QPointer<BomModule> self(this);
    // The held rows and the library are shared, not copied, here: the worker copies them.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), held = store().snapshot(), library = library_records()] {
            // The copies are needed because the computation takes whole records and changes rows,
            // while the snapshot and the library are shared with the page.
            std::vector<Record> rows, records;
            rows.reserve(held->rows.size());
            for (const auto& row : held->rows) rows.push_back(*row);
            for (const auto& record : library) records.push_back(*record);
            auto figures = data::materials::compute_bom_requirement_figures(*ctx, std::move(rows), records, false);
            // Done on the worker, because show_stored_rows expects rows that are sanitised
            // already.
            figures.rows = dbom::sanitize_bom_requirement_rows(std::move(figures.rows));
            return figures;
        },
        [self](data::materials::BomRequirementFigures figures) {
            if (!self) return;
            self->figures_unavailable_ = figures.unavailable;
            // Blank figures keep the rows as they were: only computed ones replace them.
            if (figures.unavailable.empty()) self->show_stored_rows(std::move(figures.rows));
            // Called outright, since the reason for blank figures can change without any row
            // changing, and the counts stay quiet while stored rows are being redrawn.
            self->show_counts();
        });
}

void BomModule::take_library_result(const std::vector<Record>& stored_records,
                                    std::shared_ptr<const dbom::ConsumptionLinkIndex> made) {
    // The tech-pack records are stored in both cases; only the way the link index is renewed
    // differs.
    store_tech_pack_records(app_, stored_records);
    if (made) {
        links_ = std::move(made);
        return;
    }
    // The index is shared with runs still working: a changed copy replaces it.
    auto links = std::make_shared<dbom::ConsumptionLinkIndex>(*links_);
    for (const auto& record : stored_records) links->update(record);
    links_ = std::move(links);
}

std::string BomModule::refresh_failure_line() const {
    return tr_key("bom_page_refresh_issue", {{"error", app_.loads().failure("bom")}}).toStdString();
}

void BomModule::refresh_bom_module(std::function<void()> done) {
    LoadRequest request;
    request.force = true;
    // This option together with the force flag is what makes module_read reload the library and
    // run the consumption rule.
    request.options = Record{{"consumption", true}};
    // A failed load keeps the rows read before; the shell's status line says why.
    app_.load_module_data("bom", request, [done = std::move(done)] {
        // The callback is optional: the default argument is an empty function, and calling that
        // would throw.
        if (done) done();
    });
}

}  // namespace moravel::gui
