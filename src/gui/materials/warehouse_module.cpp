/*
 * Runs the warehouse page: four tabs over the session's warehouse, receipt, issue and inventory
 * stores, with commands to add, open and delete documents. A load reads the four lists and the
 * counts on a worker and hands them to apply_module_data, which replaces the stores' contents and,
 * the first time, lets the tabs view them. From then on the tabs follow the stores: a receipt or
 * issue saved or deleted reaches documents_changed, which has the stock it moved and the counts
 * read again. Runner reads work on copies; their second function updates stores, counts and
 * widgets.
 */
#include "gui/materials/warehouse_module.h"

#include "core/text.h"
#include "data/materials/source.h"
#include "data/materials/warehouse_stores.h"
#include "gui/materials/material_issue_form.h"
#include "gui/materials/material_receipt_form.h"
#include "gui/materials/warehouse_document_form.h"
#include "gui/materials/warehouse_form.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/list_page.h"
#include "gui/widgets/qt_text.h"

#include <QFrame>
#include <QItemSelectionModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {

namespace materials = domain::materials;
using materials::MaterialKind;

// A missing key gives an empty text. The value is not trimmed, so ids, codes and sort keys are
// trimmed where they are used.
std::string warehouse_text(const Record& row, std::string_view key) {
    auto it = row.find(std::string(key));
    return it == row.end() ? std::string() : json_text(*it);
}

// The inventory has no document kind and falls into the default with the issues. Code that edits
// or deletes by this kind must therefore not be called for the inventory tab, which gets no such
// actions in build_page.
MaterialKind warehouse_tab_kind(WarehouseModule::Tab tab) {
    switch (tab) {
    case WarehouseModule::Warehouses: return MaterialKind::Warehouse;
    case WarehouseModule::Receipts: return MaterialKind::Receipt;
    default: return MaterialKind::Issue;
    }
}

// The inventory is tested first, because warehouse_tab_kind would answer with the issues' id key.
const char* warehouse_tab_id_key(WarehouseModule::Tab tab) {
    return tab == WarehouseModule::Inventory ? "inventory_id" : materials::material_kind_info(warehouse_tab_kind(tab)).id_key;
}

// The (warehouse, style, item) of a receipt or an issue, whose inventory rows it moves.
std::array<std::string, 3> warehouse_stock_key(const Record& row) {
    // The unit is not part of the key, so one key can cover several inventory rows, as when an
    // item is held in two units. Trimming lets "RM " and "RM" meet in the same key.
    return {trim(warehouse_text(row, "warehouse_code")), trim(warehouse_text(row, "style_code")), trim(warehouse_text(row, "item_code"))};
}

// What differs between the tabs as data: text catalog keys and the columns, from which build_page
// also takes the cells, search fields and sort keys.
struct WarehouseTabSpec {
    const char* table_key;
    const char* tab_text_key;
    const char* new_text_key;
    const char* delete_confirm_key;
    const char* empty_text_key;
    std::vector<ListColumn> columns;
};

// The entries are indexed by Tab, so their order must be that of the enum. The inventory's New and
// Delete texts are empty because its page gets neither action.
const std::array<WarehouseTabSpec, 4>& warehouse_tab_specs() {
    static const std::array<WarehouseTabSpec, 4> specs = {{
        {"warehouse_warehouse", "bom_warehouses_tab", "bom_new_warehouse_button", "bom_delete_warehouse_confirm",
         "warehouse_list_empty",
         {{"warehouse_code", "bom_warehouse_code_column", 120},
          {"warehouse_name", "bom_warehouse_name_column", 220},
          {"status", "status", 100},
          {"updated_at", "revised_time_column", 140}}},
        {"warehouse_receipt", "bom_goods_receipt_tab", "bom_new_receipt_button", "bom_delete_receipt_confirm",
         "warehouse_receipts_empty",
         {{"receipt_number", "bom_receipt_no_column", 120},
          {"receipt_date", "bom_receipt_date_column", 110},
          {"mpo_number", "bom_mpo_no_column", 110},
          {"warehouse_code", "bom_warehouse_button", 100},
          {"style_code", "samples_style_column", 90},
          {"item_code", "bom_item_code_column", 110},
          {"item_name", "bom_item_name_column", 180},
          {"received_qty", "bom_received_qty_column", 100},
          {"uom", "warehouse_uom_column", 70},
          {"lot_no", "bom_lot_no_column", 110},
          {"status", "status", 90}}},
        {"warehouse_issue", "bom_material_issue_tab", "bom_new_issue_button", "bom_delete_issue_confirm",
         "warehouse_issues_empty",
         {{"issue_number", "bom_issue_no_column", 120},
          {"issue_date", "bom_issue_date_column", 110},
          {"po_number", "bom_po_no_column", 110},
          {"warehouse_code", "bom_warehouse_button", 100},
          {"style_code", "samples_style_column", 90},
          {"item_code", "bom_item_code_column", 110},
          {"item_name", "bom_item_name_column", 180},
          {"issued_qty", "bom_issued_qty_column", 100},
          {"uom", "warehouse_uom_column", 70},
          {"reason", "bom_reason_column", 140}}},
        {"warehouse_inventory", "bom_inventory_tab", "", "", "warehouse_inventory_empty",
         {{"warehouse_code", "bom_warehouse_button", 100},
          {"style_code", "samples_style_column", 90},
          {"item_code", "bom_item_code_column", 110},
          {"uom", "warehouse_uom_column", 70},
          {"ordered_qty", "bom_ordered_column", 100},
          {"received_qty", "bom_received_column", 100},
          {"issued_qty", "bom_issued_column", 100},
          {"on_hand_qty", "bom_on_hand_qty_column", 100}}},
    }};
    return specs;
}

// What a load hands its applier.
struct WarehouseLoaded {
    // The lists and counts travel as one value, so the applier gets all of one load or nothing.
    std::vector<Record> warehouses, receipts, issues, inventory;
    data::materials::WarehouseCounts counts;
};

}  // namespace

WarehouseModule::WarehouseModule(MoravelApp& app) : app_(app) {}

WarehouseModule::~WarehouseModule() = default;

ModuleDescriptor WarehouseModule::descriptor() const {
    ModuleDescriptor described;
    described.build_place = 9;
    return described;
}

// Null for a name that was not added, which includes each name before the page is built; translate
// relies on that.
QPushButton* WarehouseModule::button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second.data();
}

// Builds the buttons and the four pages, then starts listening to the stores. The pages do not
// view the stores yet: that waits for the first load in apply_module_data.
void WarehouseModule::build_page(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* toolbar = new QWidget(content);
    auto* tools = new QHBoxLayout(toolbar);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(8);
    // The short name is the key under which translate finds the button again, so both places must
    // use the same one. The button has no text until then.
    auto add_tool = [&](const char* name, std::function<void()> run) {
        auto* b = new QPushButton(toolbar);
        b->setObjectName(QStringLiteral("warehouse_%1_button").arg(QLatin1String(name)));
        connect(b, &QPushButton::clicked, this, std::move(run));
        tools->addWidget(b);
        buttons_[name] = b;
    };
    add_tool("refresh", [this] { refresh_warehouse_module(); });
    add_tool("new_receipt", [this] { new_document(Receipts); });
    add_tool("new_issue", [this] { new_document(Issues); });
    add_tool("new_warehouse", [this] { new_document(Warehouses); });
    tools->addStretch(1);
    layout->addWidget(toolbar);

    tabs_ = new QTabWidget(content);
    tabs_->setObjectName(QStringLiteral("warehouse_tabs"));
    layout->addWidget(tabs_, 1);
    for (int at = 0; at < 4; ++at) {
        const Tab tab = Tab(at);
        const WarehouseTabSpec& spec = warehouse_tab_specs()[std::size_t(at)];
        ListPageOptions options;
        options.table_key = spec.table_key;
        options.columns = spec.columns;
        options.empty_text_key = spec.empty_text_key;
        options.no_match_text_key = spec.empty_text_key;
        options.drop_lost_selection = true;  // Edit and Delete never act on a row the user did not pick
        const std::string id_key = warehouse_tab_id_key(tab);
        // The id is trimmed here as in edit_selected and delete_selected, so the list and the
        // commands name a row alike.
        options.id_of = [id_key](const Record& row) { return trim(warehouse_text(row, id_key)); };
        // The stored texts as they are: an empty field shows empty.
        std::vector<std::string> keys;
        for (const auto& column : spec.columns) keys.push_back(column.key);
        // The page keeps this function after build_page has returned, so it holds its own copy of
        // the column keys.
        options.cells = [keys](const Record& row) {
            std::vector<std::string> cells;
            cells.reserve(keys.size());
            for (const auto& key : keys) cells.push_back(warehouse_text(row, key));
            return cells;
        };
        options.search_fields = keys;
        for (const auto& column : spec.columns) options.bar.sort_keys.push_back({column.key, column.text_key});
        // Receipts newest first by date then number; issues by date (stored as dates);
        // the stock by warehouse, style, item and unit.
        options.sort_value = [tab](const Record& row, std::string_view key) -> SortKey {
            // Text fields compare without regard to ASCII case; only the inventory's warehouse
            // order below keeps the case.
            auto lower = [&](const char* field) { return to_lower_ascii(trim(warehouse_text(row, field))); };
            // The number settles receipts of one day. In descending order ("2024-05-03", "gr-2")
            // comes before ("2024-05-03", "gr-1"), and both come before any receipt of 2024-05-02.
            if (tab == Receipts && key == "receipt_date")
                return std::vector<std::string>{lower("receipt_date"), lower("receipt_number")};
            if (tab == Inventory && key == "warehouse_code")
                return std::vector<std::string>{trim(warehouse_text(row, "warehouse_code")), trim(warehouse_text(row, "style_code")),
                                                trim(warehouse_text(row, "item_code")), trim(warehouse_text(row, "uom"))};
            return std::vector<std::string>{to_lower_ascii(trim(warehouse_text(row, key)))};
        };
        if (tab == Receipts) options.bar.initial_sort = {"receipt_date", "desc"};
        if (tab == Issues) options.bar.initial_sort = {"issue_date", "desc"};
        if (tab == Inventory) options.bar.initial_sort = {"warehouse_code", "asc"};
        options.bar.list_key = spec.table_key;
        options.bar.filter_fields = {{ALL_FIELDS_KEY, "samples_filter_all_option"}};
        auto* page = new ListPage(app_.widget_host(), tabs_, std::move(options));
        page->setObjectName(QString::fromLatin1(spec.table_key));
        // The sort and filter bar is not shown here, but the initial order of each list is still
        // given through its options.
        page->bar()->hide();
        page->title_label()->hide();
        page->layout()->setContentsMargins(10, 10, 10, 10);
        // Stock is only looked at: its rows come from the server's figures, so the page has no
        // actions and row activation does nothing.
        if (tab != Inventory) {
            page->add_action(spec.new_text_key, [this, tab] { new_document(tab); },
                             QStringLiteral("%1_new").arg(QLatin1String(spec.table_key)));
            page->add_action("edit", [this, tab] { edit_selected(tab); },
                             QStringLiteral("%1_edit").arg(QLatin1String(spec.table_key)));
            page->add_action("delete_button", [this, tab] { delete_selected(tab); },
                             QStringLiteral("%1_delete").arg(QLatin1String(spec.table_key)));
            // Activating a row takes the same way as the Edit button and works on the selection,
            // not on the record passed in.
            page->on_row_activated([this, tab](const Record&) { edit_selected(tab); });
        } else {
            page->toolbar()->hide();
        }
        pages_[std::size_t(at)] = page;
        // The tab text is empty until translate runs at the end of this method.
        tabs_->addTab(page, QString());
    }


    auto& receipts = app_.records<data::materials::GoodsReceiptStore>();
    auto& issues = app_.records<data::materials::MaterialIssueStore>();
    // These snapshots are the "before" of the first change. They are taken ahead of subscribing,
    // since a removed record can be found only in the state before its removal.
    receipts_seen_ = receipts.snapshot();
    issues_seen_ = issues.snapshot();
    receipt_notes_ = receipts.subscribe([this](const data::RecordChange& change, const data::Snapshot& after) {
        documents_changed(MaterialKind::Receipt, change, after);
    });
    issue_notes_ = issues.subscribe([this](const data::RecordChange& change, const data::Snapshot& after) {
        documents_changed(MaterialKind::Issue, change, after);
    });
    // Warehouses move no stock, so a change here leads to the counts alone, and only when a
    // warehouse came or went. Our own replacing of the stores is left out, as that load brings its
    // counts along.
    warehouse_notes_ = app_.records<data::materials::WarehouseStore>().subscribe(
        [this](const data::RecordChange& change, const data::Snapshot&) {
            if (viewing_ && !replacing_ && !change.reloaded && (!change.added.empty() || !change.removed.empty()))
                refresh_counts();
        });
    translate();
}

// Does nothing before the page is built; build_page calls it at its end, so the texts are set in
// one place.
void WarehouseModule::translate() {
    if (!tabs_) return;
    for (const auto& [name, text_key] : std::vector<std::pair<std::string, const char*>>{
             {"refresh", "refresh"},
             {"new_receipt", "bom_new_receipt_button"},
             {"new_issue", "bom_new_issue_button"},
             {"new_warehouse", "bom_new_warehouse_button"}})
        if (auto* b = button(name)) b->setText(app_.t(text_key));
    for (int at = 0; at < 4; ++at) {
        tabs_->setTabText(at, app_.t(warehouse_tab_specs()[std::size_t(at)].tab_text_key));
        if (pages_[std::size_t(at)]) pages_[std::size_t(at)]->translate();
    }
    show_status();
}

// The places in counts_ are fixed: 0 warehouses, 1 receipts, 2 issues. Each writer of counts_ must
// keep to that order.
QString WarehouseModule::status_text() const {
    return app_.t("warehouse_status_summary",
                  {{"warehouses", counts_[0]}, {"receipts", counts_[1]}, {"issues", counts_[2]}});
}

std::optional<QString> WarehouseModule::status_line() const { return status_text(); }

QLabel* WarehouseModule::status_label() const {
    if (!tabs_) return nullptr;
    // A tab widget without a current tab reports -1, which is taken as the first page.
    ListPage* page = pages_[std::size_t(std::max(0, tabs_->currentIndex()))];
    return page ? page->status_label() : nullptr;
}

// Each tab's status line: the counts, with the shell's latest message beside them when it differs.
void WarehouseModule::show_status() {
    // Besides the pages, the shell's line is rewritten, but only while it still reads the counts
    // last said there. If it says "3 warehouses" from us and the count is now 4, it follows; an
    // error or another module's message stays.
    const QString text = status_text();
    for (const auto& page : pages_)
        if (page) page->set_status(text);
    // The shell's message beside it is the counts said before: it follows them.
    if (!counts_message_.isEmpty() && app_.status_text() == counts_message_ && text != counts_message_) show_message(text);
}

void WarehouseModule::show_message(const QString& text) {
    // Only a counts text is remembered. An error shown through here leaves counts_message_ as it
    // was, so show_status does not take the error for old counts and overwrite it.
    if (text == status_text()) counts_message_ = text;
    const MoravelApp::StatusOwner owner(app_, "warehouse");
    app_.set_status(text);
}

// ---- loading -------------------------------------------------------------------------

std::optional<LoaderTraits> WarehouseModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    traits.unforced_read = UnforcedRead::Nothing;  // every load reads the server
    traits.forced = ForcedWhileRunning::Replace;
    traits.applier_writes_cache = true;  // nothing is cached
    traits.status_text_key = "warehouse_loading";
    return traits;
}

// The returned function captures nothing of the module, as it runs on a worker. No failure is
// caught inside, so if one of the five reads throws, nothing is parked and no half-filled result
// reaches the applier.
ModuleRead WarehouseModule::module_read() const {
    return [](const LoadInput& input) -> Record {
        WarehouseLoaded loaded;
        // The warehouses first: an empty list is given MAIN and RM before the counts are read.
        loaded.warehouses = data::materials::load_material_documents_from_source(input.data, MaterialKind::Warehouse);
        loaded.receipts = data::materials::load_material_documents_from_source(input.data, MaterialKind::Receipt);
        loaded.issues = data::materials::load_material_documents_from_source(input.data, MaterialKind::Issue);
        loaded.inventory = data::materials::load_material_inventory_from_source(input.data);
        loaded.counts = data::materials::load_warehouse_counts_from_source(input.data);
        // The lists are parked beside the payload and not turned into JSON; apply_module_data
        // takes them out by type.
        return input.park(std::move(loaded));
    };
}

void WarehouseModule::apply_module_data(const Record& payload) {
    // Without a parked result for this payload there is nothing to apply, and stores and counts
    // stay as they are.
    std::optional<WarehouseLoaded> loaded = app_.load_results().take<WarehouseLoaded>(payload);
    if (!loaded) return;
    // Each replace may notify the subscriptions set up in build_page. The flag keeps them from
    // asking the server for stock and counts that this very load brings.
    replacing_ = true;
    app_.records<data::materials::WarehouseStore>().replace(std::move(loaded->warehouses));
    app_.records<data::materials::GoodsReceiptStore>().replace(std::move(loaded->receipts));
    app_.records<data::materials::MaterialIssueStore>().replace(std::move(loaded->issues));
    app_.records<data::materials::InventoryStore>().replace(std::move(loaded->inventory));
    replacing_ = false;
    // Later changes are compared with the lists just loaded.
    receipts_seen_ = app_.records<data::materials::GoodsReceiptStore>().snapshot();
    issues_seen_ = app_.records<data::materials::MaterialIssueStore>().snapshot();
    counts_[0] = loaded->counts.warehouses;
    counts_[1] = loaded->counts.receipts;
    counts_[2] = loaded->counts.issues;
    // Done once, after the stores are filled. The four pages are made together, so the first
    // stands for all; if the page is not built yet, a later load attaches the views. viewing_ also
    // opens the way for the follow-up reads in documents_changed.
    if (!viewing_ && pages_[0]) {
        viewing_ = true;
        pages_[Warehouses]->view_store(app_.records<data::materials::WarehouseStore>());
        pages_[Receipts]->view_store(app_.records<data::materials::GoodsReceiptStore>());
        pages_[Issues]->view_store(app_.records<data::materials::MaterialIssueStore>());
        pages_[Inventory]->view_store(app_.records<data::materials::InventoryStore>());
    }
    show_status();
    // A silent load updates the pages' status lines without announcing the counts in the shell; a
    // payload that says nothing about it is not silent.
    if (!payload.value("silent", false)) show_message(status_text());
}

void WarehouseModule::refresh_warehouse_module() { app_.ensure_module_data_loaded(std::string(key()), true); }

// ---- after changes -------------------------------------------------------------------

void WarehouseModule::documents_changed(MaterialKind kind, const data::RecordChange& change,
                                        const data::Snapshot& after) {
    // The old snapshot is copied before the new one takes its place, and the new one is kept even
    // when the method returns early below. Otherwise the next change would be compared with an
    // outdated list.
    data::Snapshot& seen = kind == MaterialKind::Receipt ? receipts_seen_ : issues_seen_;
    const data::Snapshot before = seen;
    seen = after;
    // Before the page's first load there is no stock or count shown to follow.
    if (replacing_ || change.reloaded || !viewing_) return;
    // Each touched record is looked up before and after the change. A receipt moved from MAIN to
    // RM gives two keys, so both warehouses' stock is read again; an added record is found only
    // after, a deleted one only before. The set drops repeated keys.
    std::set<std::array<std::string, 3>> keys;
    for (const auto* ids : {&change.added, &change.changed, &change.removed})
        for (const auto& id : *ids)
            for (const auto& snapshot : {before, after})
                if (snapshot)
                    if (const Record* row = snapshot->find(id)) keys.insert(warehouse_stock_key(*row));
    if (!keys.empty()) refresh_inventory(std::move(keys));
    // An edit in place alters no number of documents, so only added or removed records lead here.
    if (!change.added.empty() || !change.removed.empty()) refresh_counts();
}

// Reads the three counts again on the runner. On failure the old counts stay and the error goes to
// the shell's line.
void WarehouseModule::refresh_counts() {
    // Only the latest read may set the counts. If reads 1 and 2 are under way and 1 answers last,
    // its token 1 no longer equals 2 and the answer is dropped, its error included.
    const std::uint64_t token = ++counts_token_;
    ++reads_running_;
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot()] {
            std::pair<data::materials::WarehouseCounts, std::string> read;
            // The failure is carried back as text, because messages and widgets belong to the
            // second function.
            try {
                read.first = data::materials::load_warehouse_counts_from_source(*ctx);
            } catch (const std::exception& error) {
                read.second = error.what();
            }
            return read;
        },
        [this, token](std::pair<data::materials::WarehouseCounts, std::string> read) {
            // Lowered before any return, so dropped and failed answers are counted off as well.
            --reads_running_;
            if (token != counts_token_) return;
            if (!read.second.empty()) return show_message(qs(read.second));
            counts_[0] = read.first.warehouses;
            counts_[1] = read.first.receipts;
            counts_[2] = read.first.issues;
            show_status();
        });
}

// Reads the stock of the given keys, one request per key, and brings the inventory store in line
// with the answers. If one of the requests fails, none of the answers is applied.
void WarehouseModule::refresh_inventory(std::set<std::array<std::string, 3>> keys) {
    // The key stays with its rows, because an answer without rows must still tell whose stock is
    // gone.
    struct Read {
        std::array<std::string, 3> key;
        std::vector<Record> rows;
    };
    ++reads_running_;
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), keys] {
            std::pair<std::vector<Read>, std::string> read;
            try {
                for (const auto& key : keys)
                    read.first.push_back(
                        {key, data::materials::load_material_inventory_from_source(*ctx, {{key[0], key[1], key[2]}})});
            } catch (const std::exception& error) {
                read.second = error.what();
            }
            return read;
        },
        [this](std::pair<std::vector<Read>, std::string> read) {
            --reads_running_;
            if (!read.second.empty()) return show_message(qs(read.second));
            auto& store = app_.records<data::materials::InventoryStore>();
            // Rows to drop are found in one fixed snapshot, before the store is changed below.
            const data::Snapshot held = store.snapshot();
            std::vector<std::string> gone;
            std::vector<Record> rows;
            for (auto& one : read.first) {
                // The ids the server still lists for this key. If the store holds rows 7 and 8 of
                // the key and the answer has only 7, row 8 goes; an empty answer removes all rows
                // of the key.
                std::set<std::string> kept;
                for (const auto& row : one.rows) kept.insert(warehouse_text(row, "inventory_id"));
                // A unit no longer held in that warehouse leaves its row.
                for (const auto& row : held->rows)
                    if (warehouse_stock_key(*row) == one.key && !kept.count(warehouse_text(*row, "inventory_id")))
                        gone.push_back(warehouse_text(*row, "inventory_id"));
                for (auto& row : one.rows) rows.push_back(std::move(row));
            }
            // Removing comes first: a row the answers list under another key than the one it was
            // held under is dropped here and put back by the upsert. The other order would lose
            // it.
            if (!gone.empty()) store.remove(gone);
            if (!rows.empty()) store.upsert(std::move(rows));
        });
}

// ---- commands ------------------------------------------------------------------------

void WarehouseModule::new_document(Tab tab) {
    // The inventory has no form, neither here nor in open_document.
    switch (tab) {
    case Warehouses: open_warehouse_detail_window(app_); break;
    case Receipts: open_material_receipt_detail_window(app_); break;
    case Issues: open_material_issue_detail_window(app_); break;
    case Inventory: break;
    }
}

void WarehouseModule::open_document(Tab tab, const Record& record) {
    switch (tab) {
    case Warehouses: open_warehouse_detail_window(app_, record); break;
    case Receipts: open_material_receipt_detail_window(app_, record); break;
    case Issues: open_material_issue_detail_window(app_, record); break;
    case Inventory: break;
    }
}

// The record belongs to the page's list, so callers copy what they need before a question or a
// background read lets the list change.
const Record* WarehouseModule::selected(Tab tab) const {
    ListPage* page = pages_[std::size_t(tab)];
    // The row the table shows selected; none when the user cleared it.
    if (!page || !page->table()->selectionModel()->hasSelection()) return nullptr;
    return page->selected_row();
}

// Opens the form on a fresh copy from the server and not on the listed row, so that editing starts
// from the latest stored values.
void WarehouseModule::edit_selected(Tab tab) {
    ListPage* page = pages_[std::size_t(tab)];
    const Record* row = selected(tab);
    if (!row) return warehouse_warn(page, app_.t("warning_title"), app_.t("warehouse_select_one_first"));
    const MaterialKind kind = warehouse_tab_kind(tab);
    // Only the id goes along to the runner; the row pointer may no longer hold when the answer
    // comes.
    const std::string id = trim(warehouse_text(*row, warehouse_tab_id_key(tab)));
    // The one record as stored now, read on the runner.
    ++reads_running_;
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), kind, id] {
            std::pair<std::optional<Record>, std::string> read;
            try {
                read.first = data::materials::load_material_document_by_id(*ctx, kind, id);
            } catch (const std::exception& error) {
                read.second = error.what();
            }
            return read;
        },
        [this, tab, kind, id](std::pair<std::optional<Record>, std::string> read) {
            // The page is looked up again when the answer arrives and not carried over from the
            // call.
            --reads_running_;
            ListPage* page = pages_[std::size_t(tab)];
            if (!read.second.empty()) return warehouse_warn(page, app_.t("warning_title"), qs(read.second));
            // The record was deleted elsewhere: its row leaves the list, and the store's notice
            // brings counts and stock after it.
            if (!read.first) {
                warehouse_store_remove(app_, kind, id);
                return warehouse_warn(page, app_.t("warning_title"), app_.t("warehouse_record_deleted"));
            }
            // The store takes the fresh record before the form opens, so the list behind the form
            // shows the same values.
            warehouse_store_upsert(app_, kind, *read.first);
            open_document(tab, *read.first);
        });
}

// Asks first and deletes after a yes. Receipts and issues are asked about at once; for a warehouse
// the number of documents with its code is read before the question.
void WarehouseModule::delete_selected(Tab tab) {
    ListPage* page = pages_[std::size_t(tab)];
    const Record* chosen = selected(tab);
    if (!chosen) return;
    // A copy, because the message box runs its own event loop and the list may change while the
    // question is open.
    const Record row = *chosen;
    const MaterialKind kind = warehouse_tab_kind(tab);
    const std::string id = trim(warehouse_text(row, warehouse_tab_id_key(tab)));
    // The time stamp of the row as listed when Delete was pressed goes with the id; it is not read
    // again after the question.
    const std::string updated_at = trim(warehouse_text(row, "updated_at"));
    // Shared by both ways of asking. It holds copies only, so it can run long after
    // delete_selected has returned, as it does for a warehouse.
    auto remove = [this, tab, kind, id, updated_at] {
        ++reads_running_;
        app_.runner().run(
            this,
            [ctx = app_.data().snapshot(), kind, id, updated_at] {
                std::string error;
                try {
                    data::materials::delete_material_document_from_source(*ctx, kind, id, updated_at);
                } catch (const std::exception& failure) {
                    error = failure.what();
                }
                return error;
            },
            [this, tab, kind, id](std::string error) {
                --reads_running_;
                // On failure the row stays in the list and the user is told why.
                if (!error.empty()) return warehouse_warn(pages_[std::size_t(tab)], app_.t("warning_title"), qs(error));
                // Removing the record from its store also notifies this module's subscriptions,
                // which read the counts again and, for a receipt or issue, the stock it had moved.
                // Nothing more is needed for them here.
                warehouse_store_remove(app_, kind, id);
                // The BOM's requirement figures are refreshed after a receipt or issue is deleted,
                // not after a warehouse; a missing module is passed over.
                if (kind != MaterialKind::Warehouse)
                    if (auto* figures = app_.module<BomRequirementFigures>()) figures->refresh_requirement_figures();
            },
            BackgroundRunner::AtClose::Finish);
    };
    const QString question = app_.t(warehouse_tab_specs()[std::size_t(tab)].delete_confirm_key);
    // A no ends it here without any request.
    if (tab != Warehouses) {
        if (warehouse_ask(page, app_.t("warning_title"), question)) remove();
        return;
    }
    // A warehouse's question says how many documents keep its code.
    const std::string code = trim(warehouse_text(row, "warehouse_code"));
    // The count is read on the runner, so the question appears only when the answer is in. If the
    // read fails, the user gets the error, is not asked, and nothing is deleted.
    ++reads_running_;
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), code] {
            std::pair<std::int64_t, std::string> read{0, {}};
            try {
                read.first = data::materials::count_warehouse_documents_in_source(*ctx, code);
            } catch (const std::exception& error) {
                read.second = error.what();
            }
            return read;
        },
        [this, question, code, remove](std::pair<std::int64_t, std::string> read) {
            --reads_running_;
            ListPage* page = pages_[Warehouses];
            if (!read.second.empty()) return warehouse_warn(page, app_.t("warning_title"), qs(read.second));
            // The note follows the question after a blank line, filled with values such as count 3
            // and code "RM". The count informs only: the delete may go ahead whatever it is.
            const QString note = app_.t("warehouse_delete_documents_note", {{"count", read.first}, {"code", code}});
            if (warehouse_ask(page, app_.t("warning_title"), question + QStringLiteral("\n\n") + note)) remove();
        });
}

}  // namespace moravel::gui
