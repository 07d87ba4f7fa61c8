/*
 * Builds the list page of Materials PO lines and runs its commands: new, edit, receive, delete,
 * refresh and two lists of another module. A load captures the page's index maker, reads the lines
 * and the received sums on a worker, and applies both to the store, the page and received_. The
 * received column is drawn from received_, which lives beside the lines; a subscription to the
 * receipt store therefore asks the server for new sums of the lines a receipt change touches.
 * Tokens order those overlapping reads so that an older answer does not replace a newer one. The
 * commands check the user's right themselves, and saves and deletes end by having the requirement
 * figures refreshed.
 */
#include "gui/materials/purchasing_module.h"

#include "core/list_helpers.h"
#include "core/text.h"
#include "data/materials/source.h"
#include "domain/materials/records.h"
#include "data/materials/warehouse_stores.h"
#include "gui/materials/material_po_window.h"
#include "gui/materials/material_receipt_form.h"
#include "gui/shell/module_interfaces.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "gui/widgets/data_table.h"
#include "gui/widgets/qt_text.h"
#include "net/server_api.h"

#include <algorithm>
#include <set>
#include <utility>

#include <QEvent>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace moravel::gui {

namespace {

namespace dmat = domain::materials;

// What the page's load hands its applier.
struct PurchasingLoad {
    std::vector<Record> lines;
    ListIndex made;  // the page's index of the lines, read on the worker
    dmat::MaterialPoReceived received;  // summed per line by the server
    std::string receipts_error;  // the receipts could not be read: nothing shows received
};

// What the delete's worker part hands back. After a failure `error` holds the exception's text,
// and `changed` is set besides when the exception is an edit conflict, so the receiving side has
// to test `changed` before it shows `error`.
struct PurchasingDelete {
    bool deleted = false;
    bool changed = false;  // another user changed the line meanwhile: it stays
    std::string error;
};

// Key, title text and width of each column. The cells are produced by walking this array, so their
// order is the order here; the widths also serve as the floor of the stretching columns in
// fit_columns.
const ListColumn PURCHASING_COLUMNS[] = {
    {"mpo_number", "bom_mpo_no_column", 110},       {"order_date", "order_date", 100},
    {"eta_date", "bom_eta_column", 100},            {"supplier_name", "bom_supplier_column", 160},
    {"style_code", "samples_style_column", 90},     {"item_code", "bom_item_code_column", 110},
    {"item_name", "bom_item_name_column", 180},     {"linked_po_numbers", "bom_linked_pos_column", 180},
    {"ordered_qty", "bom_ordered_column", 90},      {"received_qty", "bom_received_column", 90},
    {"purchase_uom", "bom_uom_column", 70},         {"status", "status", 90},
};
// These share the spare width of the table; a key listed here has to be one of PURCHASING_COLUMNS
// to have an effect.
const char* const STRETCHING_COLUMNS[] = {"item_name", "supplier_name", "linked_po_numbers"};

}  // namespace

// Receiving goes through a replaceable function. The default passes no receipt and gives the line
// as the second record, which makes the form start a new receipt against that line.
PurchasingModule::PurchasingModule(MoravelApp& app) : app_(app) {
    receive_action_ = [this](const Record& line) { open_material_receipt_detail_window(app_, std::nullopt, line); };
}

PurchasingModule::~PurchasingModule() = default;

// An admin passes without the permission table being asked; any other role needs the named action
// allowed there.
bool PurchasingModule::allowed(std::string_view action) const {
    return app_.current_user_role() == "admin" || app_.permissions().is_action_allowed(action);
}

data::materials::MaterialPoStore& PurchasingModule::store() const {
    return app_.records<data::materials::MaterialPoStore>();
}

// Null for a name that was not registered, which includes every name before build_page has filled
// the map.
QPushButton* PurchasingModule::button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second.data();
}

// A set show_message takes the place of the modal box, so callers can run without a dialog waiting
// for a click.
void PurchasingModule::message(const QString& text) {
    const QString title = app_.t("warning_title");
    if (show_message) return show_message(title, text);
    QMessageBox::warning(page_, title, text);
}

ModuleDescriptor PurchasingModule::descriptor() const {
    ModuleDescriptor described;
    described.build_place = 8;
    return described;
}

// ---- page --------------------------------------------------------------------------

void PurchasingModule::build_page(QWidget* content) {
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    ListPageOptions options;
    options.table_key = "purchasing";
    options.title_key = "bom_material_po_title";
    options.empty_text_key = "purchasing_empty";
    options.no_match_text_key = "purchasing_no_match";
    options.columns.assign(std::begin(PURCHASING_COLUMNS), std::end(PURCHASING_COLUMNS));
    options.drop_lost_selection = true;
    options.id_of = [](const Record& row) { return record_trimmed(row, "record_id"); };
    // Reads received_ at the time of drawing, not when the page is built. New sums therefore need
    // just a refresh of the rows, with no change to the line records.
    options.cells = [this](const Record& row) {
        std::vector<std::string> cells;
        cells.reserve(std::size(PURCHASING_COLUMNS));
        for (const auto& column : PURCHASING_COLUMNS) cells.push_back(dmat::material_po_cell_text(row, column.key, received_));
        return cells;
    };
    options.search_text = [](const Record& row) { return dmat::material_po_search_text(row); };
    // The order date sorts by a key worked out from the whole record; the other columns sort by
    // their own trimmed value, parsed according to the column key.
    options.sort_value = [](const Record& row, std::string_view key) -> SortKey {
        if (key == "order_date") return dmat::material_po_order_key(row);
        return parse_sort_value(key, record_trimmed(row, key));
    };
    options.bar.list_key = "purchasing";
    options.bar.filter_fields = {{ALL_FIELDS_KEY, "samples_filter_all_option"},
                                 {"mpo_number", "bom_mpo_no_column"},
                                 {"supplier_name", "bom_supplier_column"},
                                 {"style_code", "samples_style_column"},
                                 {"item_code", "bom_item_code_column"},
                                 {"item_name", "bom_item_name_column"},
                                 {"linked_po_numbers", "bom_linked_pos_column"},
                                 {"status", "status"}};
    options.bar.sort_keys = {{"order_date", "order_date"},       {"eta_date", "bom_eta_column"},
                             {"mpo_number", "bom_mpo_no_column"}, {"supplier_name", "bom_supplier_column"},
                             {"item_code", "bom_item_code_column"}, {"status", "status"}};
    options.bar.initial_sort = {"order_date", "desc"};
    page_ = new ListPage(app_.widget_host(), content, std::move(options));
    page_->setObjectName(QStringLiteral("purchasing_page"));
    // A receipt saved or deleted anywhere in this client: the sums of its
    // lines, before and after, are read again from the server.
    auto& receipts = app_.records<data::materials::GoodsReceiptStore>();
    // Taken before subscribing so the first change already has an earlier state to compare with. A
    // removed receipt can be traced to its line only through that earlier state.
    receipts_seen_ = receipts.snapshot();
    receipt_notes_ = receipts.subscribe([this](const data::RecordChange& change, const data::Snapshot& after) {
        // Swapped before any return below, so the next change is compared with this state
        // whichever path is taken here.
        const data::Snapshot before = std::exchange(receipts_seen_, after);
        // Without an unbroken step from the held version to the new one the touched lines cannot
        // be worked out. If version 7 is held and the change starts from 8, one step was missed,
        // and the sums of all lines are read again.
        if (change.reloaded || !before || change.from != before->version) return reread_received(std::nullopt);
        std::set<std::string> lines;
        // Adds the line a receipt belongs to in the given state. A receipt that is not found or
        // names no line adds nothing, and the set folds repeats: three changed receipts of one
        // line cost one read.
        auto line_of = [&lines](const data::Snapshot& rows, const std::string& id) {
            if (const Record* receipt = rows ? rows->find(id) : nullptr) {
                std::string line = record_trimmed(*receipt, "po_record_id");
                if (!line.empty()) lines.insert(std::move(line));
            }
        };
        for (const auto& id : change.removed) line_of(before, id);
        // A revised receipt may have moved. Going from line A to line B lowers A's sum and raises
        // B's, so the line is looked up in both states.
        for (const auto& id : change.changed) {
            line_of(before, id);
            line_of(after, id);
        }
        for (const auto& id : change.added) {
            // A revised receipt this client never held may have left another
            // line, which only a read of every line's sum can know.
            const Record* receipt = after ? after->find(id) : nullptr;
            // Equal times mean the receipt was not revised since it was created, so the line it
            // names now is the only one it can have touched.
            if (receipt && record_trimmed(*receipt, "updated_at") != record_trimmed(*receipt, "created_at"))
                return reread_received(std::nullopt);
            line_of(after, id);
        }
        for (const auto& line : lines) reread_received(line);
    });
    layout->addWidget(page_);

    struct Command {
        const char* name;
        const char* text_key;
        std::function<void()> run;
    };
    // The names are the keys of buttons_, used again below and by the delete command, and also
    // form the object names, such as purchasing_new_button. A renamed entry must be followed in
    // those places.
    const Command commands[] = {
        {"new", "new_button", [this] { open_material_po_detail_window(std::nullopt); }},
        {"edit", "edit", [this] { edit_selected_line(); }},
        {"receive", "bom_receive_button", [this] { receive_selected_line(); }},
        {"delete", "delete_button", [this] { delete_selected_line(); }},
        {"refresh", "refresh", [this] { refresh_purchasing_module(); }},
        {"supplier_list", "bom_supplier_list_button",
         [this] {
             if (auto* bom = app_.module<BomWindows>()) bom->open_bom_supplier_list_window();
         }},
        {"color_size_code", "purchasing_color_size_code_button",
         [this] {
             if (auto* bom = app_.module<BomWindows>()) bom->open_bom_color_size_code_window();
         }},
    };
    for (const auto& command : commands)
        buttons_[command.name] = page_->add_action(command.text_key, command.run,
                                                   QStringLiteral("purchasing_%1_button").arg(QLatin1String(command.name)));
    // The server refuses every change of a line without the module's right.
    for (const char* name : {"new", "edit", "receive", "delete"}) buttons_[name]->setEnabled(allowed("module.purchasing"));
    // The supplier list hangs on a right of its own, so a user without the purchasing right may
    // still have it.
    buttons_["supplier_list"]->setEnabled(allowed("action.bom.supplier_list"));

    DataTable* table = page_->table();
    table->setObjectName(QStringLiteral("purchasing_table"));
    // The three text columns take the room a wide window gives; a narrow one scrolls.
    table->viewport()->installEventFilter(this);
    // Activating a row takes the same path as the edit button. It is not stopped by a disabled
    // button, which is why edit_selected_line checks the right itself.
    page_->on_row_activated([this](const Record&) { edit_selected_line(); });
    connect(page_, &ListPage::shown_changed, this, [this] { show_counts(); });
    // Lines another screen had the store read show at once; else the page's load brings them.
    if (store().loaded()) view_store();
    show_counts();
}

bool PurchasingModule::eventFilter(QObject* watched, QEvent* event) {
    // Watches the viewport, not the table, because its width is the room the columns have. The
    // event is passed on, so the table still handles its own resize.
    if (event->type() == QEvent::Resize && page_ && watched == page_->table()->viewport()) fit_columns();
    return QObject::eventFilter(watched, event);
}

// Shares the width left over among the visible stretching columns. With all columns at their
// listed widths the nine fixed ones take 850 and the three stretching ones 520; a viewport of 1670
// leaves 300, so each stretching column gets 100 more: 260 for the supplier, 280 for the item name
// and the linked POs.
void PurchasingModule::fit_columns() {
    DataTable* table = page_->table();
    QHeaderView* header = table->header();
    int taken = 0;
    std::vector<std::pair<int, int>> stretching;  // section, its own width
    for (const auto& column : PURCHASING_COLUMNS) {
        const int section = table->table_model()->column_index(QString::fromStdString(column.key));
        if (section < 0 || header->isSectionHidden(section)) continue;
        const bool stretches = std::find(std::begin(STRETCHING_COLUMNS), std::end(STRETCHING_COLUMNS), column.key) !=
                               std::end(STRETCHING_COLUMNS);
        if (stretches) {
            stretching.emplace_back(section, column.width);
            // Counts the listed width, not the present one, which may already include an earlier
            // share. Using the present size would keep a column from shrinking back when the
            // window narrows.
            taken += column.width;
        } else {
            // The present size, so a width the user dragged is respected.
            taken += header->sectionSize(section);
        }
    }
    // Also keeps the division below from dividing by zero when all stretching columns are hidden.
    if (stretching.empty()) return;
    // In a viewport too narrow for the columns the share is 0, and they stay at their listed
    // widths. The whole-number division may leave a pixel or two unused.
    const int extra = std::max(0, table->viewport()->width() - taken) / static_cast<int>(stretching.size());
    for (const auto& [section, width] : stretching) header->resizeSection(section, width + extra);
}

void PurchasingModule::translate() {
    if (!page_) return;
    page_->translate();
    show_counts();
}

// Shows the store's rows without a prepared index, unlike apply_module_data, which passes the one
// made on the worker.
void PurchasingModule::view_store() {
    page_->view_store(store());
    viewing_ = true;
}

QString PurchasingModule::status_text() const {
    return app_.t("purchasing_status", {{"shown", static_cast<int>(page_ ? page_->shown_count() : 0)}});
}

std::optional<QString> PurchasingModule::status_line() const { return status_text(); }

void PurchasingModule::show_counts() {
    if (page_) page_->set_status(status_text());
}

// Gives a null Json when there is no page or no selection; restore_selection ignores anything that
// is not a string, so that value passes through it without effect.
Json PurchasingModule::capture_selection() const {
    return page_ && !page_->selected_id().empty() ? Json(page_->selected_id()) : Json();
}

void PurchasingModule::restore_selection(const Json& selection) {
    if (page_ && selection.is_string()) page_->select_id(selection.get<std::string>());
}

// Reads the received sums again, for one line or, without a value, for all of them. One counter
// numbers both kinds of read, which lets the applier tell which of two overlapping reads began
// later.
void PurchasingModule::reread_received(const std::optional<std::string>& line) {
    // Each read is told from a later one of the same lines: only the latest lands.
    const std::uint64_t token = ++received_reads_;
    if (line) line_reads_[*line] = token;
    else every_line_read_ = token;
    // The data context is captured here, before the work is handed over, and the worker touches no
    // member of the module. received_ is changed in the second function alone, where the tokens
    // are compared.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), line] {
            std::pair<dmat::MaterialPoReceived, std::string> read;
            try {
                read.first = data::materials::load_material_po_received_from_source(*ctx, line);
            } catch (const std::exception& error) {
                // Carried as text to the applier, which shows it in the status line and leaves the
                // sums as they were.
                read.second = error.what();
            }
            return read;
        },
        [this, line, token](std::pair<dmat::MaterialPoReceived, std::string> read) {
            if (!read.second.empty()) return app_.set_status(qs(read.second));
            if (!line) {
                // A later read of all lines has begun and its answer will cover these lines too.
                if (token != every_line_read_) return;
                // A line read after this one began stays as it read.
                for (const auto& [id, later] : line_reads_)
                    if (later > token) {
                        auto sum = received_.received_e4.find(id);
                        auto count = received_.approved_receipts.find(id);
                        // Absence stands for zero, so a line missing from received_ must be
                        // removed from the answer as well; otherwise the older figure would come
                        // back.
                        if (sum != received_.received_e4.end()) read.first.received_e4[id] = sum->second;
                        else read.first.received_e4.erase(id);
                        if (count != received_.approved_receipts.end()) read.first.approved_receipts[id] = count->second;
                        else read.first.approved_receipts.erase(id);
                    }
                received_ = std::move(read.first);
                if (page_) page_->refresh();
                return;
            }
            auto latest = line_reads_.find(*line);
            // The reverse case: a line read numbered 5 is dropped once a read of all lines
            // numbered 6 has begun, since that one asked the server later.
            if (latest == line_reads_.end() || latest->second != token || every_line_read_ > token) return;
            // A line without approved receipts is absent from the answer: it shows 0.
            received_.received_e4.erase(*line);
            received_.approved_receipts.erase(*line);
            if (auto sum = read.first.received_e4.find(*line); sum != read.first.received_e4.end())
                received_.received_e4[*line] = sum->second;
            if (auto count = read.first.approved_receipts.find(*line); count != read.first.approved_receipts.end())
                received_.approved_receipts[*line] = count->second;
            if (!page_ || !page_->store_rows()) return;
            const auto& positions = page_->store_rows()->positions;
            // Redraws the one row whose sum changed. A line the page does not hold has no
            // position, and just its sum is kept.
            if (auto at = positions.find(*line)) page_->refresh_rows({*at});
        },
        BackgroundRunner::AtClose::BreakOff);
}

// Replaces all the sums with ones worked out here from the given receipts, without asking the
// server.
void PurchasingModule::take_receipt_rows(const std::vector<Record>& receipts) {
    received_ = dmat::material_po_received(receipts);
    if (page_) page_->refresh();
}

// ---- loading -------------------------------------------------------------------------

std::optional<LoaderTraits> PurchasingModule::loader() const {
    LoaderTraits traits;
    traits.thread = LoadThread::Worker;
    traits.unforced_read = UnforcedRead::Nothing;
    traits.forced = ForcedWhileRunning::Replace;
    // apply_module_data puts the lines into the store itself.
    traits.applier_writes_cache = true;
    return traits;
}

// Has to run before module_read, which copies index_maker_. The old maker is dropped first, so a
// load without a page carries none and makes no index.
Record PurchasingModule::capture_load_scope(const LoadRequest&) {
    index_maker_.reset();
    if (!page_) return Record::object();
    ListPage::IndexMaker maker = page_->index_maker();
    // The search texts folded once per load, on the worker: the first search
    // over 50,000 lines does not fold them on the user-interface thread.
    maker.wants.search = true;
    // Shared as const: the worker reads this copy of the page's settings and need not reach into
    // the page.
    index_maker_ = std::make_shared<const ListPage::IndexMaker>(std::move(maker));
    return Record::object();
}

// The maker is captured by value, so a later load that resets index_maker_ does not take it from a
// read still running.
ModuleRead PurchasingModule::module_read() const {
    return [maker = index_maker_](const LoadInput& input) -> Record {
        PurchasingLoad load;
        // Stands outside the try: if the lines cannot be read the whole load fails. Failing
        // receipts are merely noted below, and the lines still arrive.
        load.lines = data::materials::MaterialPoStore::read_rows(input.data);
        // The search texts and sort keys of 50,000 lines read on the user-interface thread would stall it.
        if (maker) load.made = maker->make(load.lines);
        try {
            // Summed per line by the server: the receipts themselves stay there.
            load.received = data::materials::load_material_po_received_from_source(input.data);
        } catch (const std::exception& error) {
            load.receipts_error = error.what();
        }
        // The rows travel as a typed object beside the payload; apply_module_data takes them out
        // again with the same type.
        return input.park(std::move(load));
    };
}

// Puts a finished load in place. The sums are set before the page views the lines, so the received
// column is drawn with figures of the same load. A payload with nothing parked changes nothing.
void PurchasingModule::apply_module_data(const Record& payload) {
    std::optional<PurchasingLoad> load = app_.load_results().take<PurchasingLoad>(payload);
    if (!load) return;
    received_ = std::move(load->received);
    // Holds on to the old rows across the replace. Without this reference, letting go of them
    // could free a large list right here, on the user-interface thread.
    auto replaced = std::make_shared<data::Snapshot>(store().snapshot());
    store().replace(std::move(load->lines));
    // The page takes the lines now, with the received column and the index of this load.
    if (page_) {
        page_->view_store(store(), std::move(load->made));
        viewing_ = true;
    }
    // The lines held before are freed on the runner.
    if (!(*replaced)->rows.empty()) app_.runner().run([replaced] { replaced->reset(); });
    show_counts();
    if (!load->receipts_error.empty()) app_.set_status(qs(load->receipts_error));
}

// Forces a new load; `done` is optional and runs from the load's callback.
void PurchasingModule::refresh_purchasing_module(std::function<void()> done) {
    LoadRequest request;
    request.force = true;
    // A failed load keeps the lines shown before; the status line says why.
    app_.load_module_data("purchasing", request, [done = std::move(done)] {
        if (done) done();
    });
}

// Does nothing when no module offers the requirement figures.
void PurchasingModule::figures_follow() {
    if (auto* figures = app_.module<BomRequirementFigures>()) figures->refresh_requirement_figures();
}

// ---- commands ------------------------------------------------------------------------

std::optional<Record> PurchasingModule::selected_line(bool warn) {
    const Record* row = page_ ? page_->selected_row() : nullptr;
    if (!row) {
        if (warn) message(app_.t("bom_select_materials_po_line_warning"));
        return std::nullopt;
    }
    // A copy, not the page's pointer: the commands go on using the line while dialogs are open,
    // when the rows behind that pointer may be replaced.
    return *row;
}

// Without a row the window starts a new line. Returns null when the user lacks the purchasing
// right, so callers must check the result.
MaterialPoWindow* PurchasingModule::open_material_po_detail_window(const std::optional<Record>& row) {
    if (!allowed("module.purchasing")) return nullptr;
    auto* window = new MaterialPoWindow(app_, page_ ? page_->window() : nullptr, row);
    // The window may still be open when the module is gone; its callback then finds a null pointer
    // and returns.
    QPointer<PurchasingModule> self(this);
    window->saved = [self](const Record& stored) {
        if (!self) return;
        if (self->page_) {
            // Comes before the selection: a newly created line must be among the page's rows
            // before it can be selected by its id.
            self->page_->catch_up_store(self->store().snapshot());
            self->page_->select_id(record_trimmed(stored, "record_id"));
        }
        self->app_.set_status(self->app_.t("purchasing_saved", {{"mpo", record_trimmed(stored, "mpo_number")}}));
        self->figures_follow();
    };
    last_window_ = window;
    window->show();
    window->raise();
    return window;
}

void PurchasingModule::edit_selected_line() {
    if (!allowed("module.purchasing")) return;
    if (auto line = selected_line(true)) open_material_po_detail_window(*line);
}

// Checks in order the right, the selection and the approval, and warns for the last two. A line
// without a status counts as null here and is put to the same approval test.
void PurchasingModule::receive_selected_line() {
    if (!allowed("module.purchasing")) return;
    auto line = selected_line(true);
    if (!line) return;
    if (!dmat::is_material_po_approved(line->value("status", Json()))) {
        message(app_.t("bom_materials_po_receive_approved_only"));
        return;
    }
    if (receive_action_) receive_action_(*line);
}

// Asks, deletes on the runner and removes the line from the store once the server has accepted.
// delete_running_ turns away a second delete until the first has answered.
void PurchasingModule::delete_selected_line() {
    if (!allowed("module.purchasing") || delete_running_) return;
    auto line = selected_line(true);
    if (!line) return;
    const std::string id = record_trimmed(*line, "record_id");
    QString question = app_.t("bom_delete_materials_po_line_confirm");
    // Warns of approved receipts that stay behind. The count is the one last read into received_;
    // a line absent from it has none, and the question stays short.
    auto kept = received_.approved_receipts.find(id);
    if (kept != received_.approved_receipts.end() && kept->second > 0)
        question += QStringLiteral("\n") + app_.t("purchasing_delete_receipts_stay", {{"count", kept->second}});
    const bool yes = confirm_delete ? confirm_delete(question)
                                    : QMessageBox::question(page_, app_.t("warning_title"), question) == QMessageBox::Yes;
    if (!yes) return;
    // Set after the answer, so a "no" leaves the button as it was. Both outcomes reset it in the
    // applier below.
    delete_running_ = true;
    buttons_["delete"]->setEnabled(false);
    // Kept apart from the row, because the messages after the delete need the number when the line
    // may no longer be listed.
    const std::string mpo = record_trimmed(*line, "mpo_number");
    // The delete names the revised time the page loaded: a line changed since stays.
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), id, updated_at = record_trimmed(*line, "updated_at")] {
            PurchasingDelete result;
            try {
                data::materials::delete_material_document_from_source(*ctx, dmat::MaterialKind::PurchaseOrder, id,
                                                                      updated_at);
                result.deleted = true;
            } catch (const std::exception& error) {
                // Tells a line revised by someone else from other failures, so that the user gets
                // a message of its own and the rows are read again.
                result.changed = net::edit_conflicts_of(error).has_value();
                result.error = error.what();
            }
            return result;
        },
        [this, id, mpo](PurchasingDelete result) {
            delete_running_ = false;
            // Asks for the right again instead of simply enabling, since it may differ from when
            // the delete began.
            buttons_["delete"]->setEnabled(allowed("module.purchasing"));
            if (result.deleted) {
                store().remove({id});
                app_.set_status(app_.t("purchasing_deleted", {{"mpo", mpo}}));
                figures_follow();
                return;
            }
            // Tested before the general error, because a conflict fills `error` too.
            if (result.changed) {
                message(app_.t("purchasing_delete_changed", {{"mpo", mpo}}));
                // The line as stored now.
                store().load();
                return;
            }
            message(qs(result.error));
        });
}

MaterialPoWindow* PurchasingModule::last_window() const { return last_window_; }

}  // namespace moravel::gui
