// The BOM page's commands: New, Copy, Edit, Export report, Generate from TP,
// Quick Status and Delete. Every storage call runs on the app's runner over
// copies; the page applies the stored rows at once.
#include "core/style_code.h"
#include "core/text.h"
#include "data/entity_history.h"
#include "data/techpack/tech_pack_store.h"
#include "domain/common/collections.h"
#include "domain/admin/permission_denied.h"
#include "domain/admin/report_templates.h"
#include "domain/bom/bulk_actions.h"
#include "data/bom/bulk_actions.h"
#include "domain/bom/generation.h"
#include "data/bom/generation.h"
#include "domain/bom/module_load.h"
#include "data/bom/module_load.h"
#include "domain/bom/record.h"
#include "domain/orders/report_rows.h"
#include "gui/bom/bom_module.h"
#include "gui/shell/main_window.h"
#include "gui/shell/moravel_app.h"
#include "data/techpack/tech_pack_store.h"
#include "gui/shell/module_interfaces.h"
#include "gui/widgets/background_runner.h"
#include "gui/widgets/qt_text.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <set>

namespace moravel::gui {

namespace dbom = domain::bom;

namespace {

// Styles per upsert: one request and one transaction for several styles.
constexpr std::size_t GENERATION_BATCH_ITEMS = 600;
// Batches on their way at once: one is built and shown while the server stores another.
constexpr std::size_t GENERATION_LANES = 2;
// Long look-ups on the user-interface thread: rows read this many at a time, for at most this long a turn.
constexpr std::size_t REACH_SLICE_ROWS = 1024;
// The clock is looked at after a slice of rows or after one planned style, so a turn may run past
// this by the length of that last piece, and a turn still gets something done however slow the
// piece is. Both the reach reading and the generation planning use it.
constexpr qint64 REACH_TURN_MS = 15;

// A style's tech-pack BOM items, counted without a copy.
std::size_t tech_pack_bom_item_count(const Record& record) {
    // Sections that are not objects, or whose "items" is absent or not an array, add nothing.
    // Three sections holding 3 items, no list and 4 items give 7. The number decides where batches
    // are cut, so it has to be cheap enough for the user-interface thread.
    std::size_t count = 0;
    auto sections = record.find("bom_data");
    if (sections == record.end() || !sections->is_array()) return 0;
    for (const auto& section : *sections)
        if (auto items = section.is_object() ? section.find("items") : section.end();
            section.is_object() && items != section.end() && items->is_array())
            count += items->size();
    return count;
}

QString joined_lines(const std::vector<std::string>& lines, std::size_t limit) {
    return qs(dbom::first_lines(lines, limit));
}

}  // namespace

// The generation's styles in batches of whole styles, taken in order by its lanes.
struct BomGenerationPlan {
    // The style's tech-pack record (held by `library`), with its season and collection.
    struct Row {
        // Borrowed from the snapshot in `library`, not owned. It stays valid because the plan that
        // holds this row holds that snapshot too, and the worker lanes share the plan.
        const Record* record = nullptr;
        std::string season;
        std::string collection;
    };
    struct Style {
        std::string code;
        // Empty when the tech-pack list has no such style. The style still takes its place in a
        // batch and goes to the generation without a row.
        std::optional<Row> row;
    };
    // Must be set before planning starts and kept until the last lane is done, since the rows
    // point into it.
    data::Snapshot library;          // the tech-pack records the plan reads
    std::vector<std::string> asked;  // the styles given, looked up a slice per turn
    // Used during planning alone; it goes back to 0 when a new batch opens.
    std::size_t batch_items = 0;     // the tech-pack items of the batch being planned
    std::vector<Style> styles;
    // Batch b covers the styles from batch_starts[b] up to, not including, batch_starts[b + 1].
    // There is therefore one entry more than there are batches: {0, 2, 3} means styles 0 and 1,
    // then style 2.
    std::vector<std::size_t> batch_starts;  // the first style of each batch, then the end
    // Shared by the lanes on their worker threads. The atomic increment hands a batch number to
    // one lane alone, so no style is generated twice and no lock is needed.
    std::atomic<std::size_t> next_batch{0};
    // Counts finished styles over both lanes, for the progress text; it follows the order of
    // finishing, not the order of the styles.
    std::atomic<std::size_t> done{0};
};

// What one lane brings back. The lane fills its own on the worker, so nothing here is shared while
// it runs; finish_generation adds the lanes together.
struct BomGenerationLane {
    std::size_t stored = 0;
    std::vector<std::pair<std::size_t, std::string>> failures;  // by the style's place
    std::set<std::string> styles;                                // the styles the stored items touch
};

// ---- New, Copy, Edit, Export -----------------------------------------------------------

void BomModule::open_new_bom_item_dialog() {
    if (!allowed("action.bom.new")) return;
    if (open_item_window) open_item_window(dbom::default_bom_item_payload(), true, false);
}

void BomModule::edit_selected_bom_item() {
    if (!allowed("action.bom.edit")) return;
    auto item = get_selected_bom_item();
    if (!item) return message(tr_key("bom_item_window_edit_title"), tr_key("bom_page_select_item_first"), true);
    if (open_item_window) open_item_window(*item, false, false);
}

void BomModule::copy_selected_bom_item() {
    if (!allowed("action.bom.copy")) return;
    auto item = get_selected_bom_item();
    if (!item) return message(tr_key("bom_item_window_copy_title"), tr_key("bom_page_select_item_first"), true);
    Record copy = *item;
    // The copy starts as a full duplicate of the selected row. Its identity and its times are
    // blanked so that it does not carry those of the source item into the window.
    for (const char* key : {"item_id", "item_code", "created_at", "updated_at"}) copy[key] = "";
    if (open_item_window) open_item_window(copy, true, true);
}

void BomModule::export_report() {
    if (!allowed("action.bom.export_report")) return;
    // The report takes the ticked rows, not the selected one; with no tick there is a message and
    // no export.
    std::vector<Record> ticked = ticked_report_rows();
    if (ticked.empty())
        return message(tr_key("report_no_checked_title_bom"), tr_key("report_no_checked_message_bom"), true);
    ReportExportRequest request;
    request.scope = "bom";
    request.file_key = "report_filename_bom";
    request.sheet_title = "BOM Report";
    request.template_scope = "bom";
    for (const Record& row : ticked) request.other_rows.push_back(domain::orders::normalize_report_record(row));
    start_report_export(app_, this, std::move(request), default_report_file_chooser(page_));
}

// ---- consumption after saves -------------------------------------------------------------

void BomModule::run_consumption_after_saves(std::vector<Record> changed, std::optional<std::set<std::string>> touched) {
    // No changed rows means no run, even when the caller passes touched styles.
    if (changed.empty()) return;
    // A caller that already knows the touched styles saves the look-up through the links. The set
    // is worked out from `changed` before `changed` is moved on in the next call.
    std::set<std::string> styles = touched ? std::move(*touched) : links_->styles_touched_by(changed);
    run_consumption_for_styles(std::move(styles), std::move(changed));
}

// A consumption run whose rows are being read: the rows the rule reads are
// gathered a slice per event-loop turn, so that a long list never stalls the window.
struct BomReachRead {
    std::set<std::string> styles;
    std::vector<std::shared_ptr<const Record>> records;
    dbom::BomReachGatherer gatherer;
    // Index of the first list row not read yet; it carries the position from one turn to the next.
    std::size_t next = 0;
    std::size_t rows_seen = 0;  // the list's length at the last slice
};

void BomModule::run_consumption_for_styles(std::set<std::string> styles, std::vector<Record> changed) {
    if (styles.empty()) return;
    // Only the touched styles' records and the rows their rule reads go to the worker.
    dbom::BomRuleReach reach(styles);
    // Shared pointers, not copies: the records themselves are copied later on the worker, which
    // keeps this loop light on the user-interface thread.
    std::vector<std::shared_ptr<const Record>> records;
    for (auto& record : library_records())
        if (styles.contains(normalize_style_identifier(record->value("style_code", Json())))) {
            // The reach has to read the record before the next line moves the pointer away,
            // because a moved-from shared pointer is empty.
            reach.add_record(*record);
            records.push_back(std::move(record));
        }
    // Counts runs whose rows are still being read. It goes up once per run here and down once in
    // read_reach, after the last slice and not after each turn.
    ++reach_reads_;
    read_reach(std::make_shared<BomReachRead>(
        BomReachRead{std::move(styles), std::move(records), dbom::BomReachGatherer(std::move(reach), std::move(changed))}));
}

// Reads one turn's worth of rows, then either calls itself again through a timer or hands the
// gathered rows to a worker. `read` holds the whole state between turns, so several runs can be
// under way without mixing.
void BomModule::read_reach(std::shared_ptr<BomReachRead> read) {
    // Taken afresh each turn and held for its length, so the rows cannot go away under the loop,
    // while changes made between two turns are picked up by the next.
    const data::Snapshot held = store().snapshot();
    const std::vector<data::StoredRecord>& rows = held->rows;
    // Rows that left the list since the last slice moved the others up: read from the start again.
    if (rows.size() < read->rows_seen) {
        // The gatherer and the position go back together. If 5000 rows were seen and 4990 remain,
        // the rows behind `next` may have moved to places already passed, and going on would skip
        // them.
        read->gatherer.restart();
        read->next = 0;
    }
    read->rows_seen = rows.size();
    QElapsedTimer turn;
    turn.start();
    while (read->next < rows.size()) {
        // Slices are cut at the end of the list: 2500 rows are read as 0 to 1023, 1024 to 2047 and
        // 2048 to 2499.
        const std::size_t end = std::min(rows.size(), read->next + REACH_SLICE_ROWS);
        for (std::size_t at = read->next; at < end; ++at) read->gatherer.read(*rows[at]);
        read->next = end;
        // With no rows left the loop just ends, even when the time is up, so the worker starts in
        // this same turn instead of after one more timer.
        if (read->next < rows.size() && turn.elapsed() >= REACH_TURN_MS) {
            // A timer of 1 ms, not a posted call: posted calls run back to back, with no turn between.
            QPointer<BomModule> self(this);
            // The timer's lambda shares ownership of `read`, which keeps the state alive until the
            // next turn. If the module is gone by then, nothing happens and the state is freed
            // with the lambda.
            QTimer::singleShot(1, this, [self, read] {
                if (self) self->read_reach(read);
            });
            return;
        }
    }
    // Reached once per run, when the last row has been read. From here the run belongs to the
    // worker and no longer counts as a read.
    --reach_reads_;
    QPointer<BomModule> self(this);
    app_.runner().run(
        this,
        // The gatherer goes along: its last step, and the free of the changed items it
        // holds (thousands after an import), are done on the worker.
        [ctx = app_.data().snapshot(), gatherer = std::move(read->gatherer), records = std::move(read->records),
         styles = std::move(read->styles)]() mutable {
            // Taking the items changes the gatherer, which is why the lambda is mutable.
            const std::vector<Record> items = gatherer.take();
            // The rule gets records of its own. The shared ones may still be in use on the
            // user-interface thread, so they are read here and not altered.
            auto library = std::make_shared<std::vector<Record>>();
            for (const auto& record : records) library->push_back(*record);
            return data::bom::run_bom_consumption_rule(
                data::bom::bom_consumption_run_inputs(*ctx, items, library, styles));
        },
        [self](data::bom::ConsumptionRunResult run) {
            if (!self) return;
            // An empty result leaves the tech-pack library alone. Warnings go to the debug log and
            // not to the user, as the run follows a save or a generation and was not asked for by
            // itself.
            if (!run.updated_records.empty()) self->take_library_result(run.updated_records);
            for (const auto& warning : run.warnings) dbom::append_bom_debug_log("sync-consumption warning " + warning);
        },
        BackgroundRunner::AtClose::Finish);
}

// ---- generation ------------------------------------------------------------------------

void BomModule::generate_bom_from_tech_pack() {
    if (!allowed("action.bom.generate_from_tech_pack")) return;
    // Checked before any style is chosen, so that the user does not go through the dialog just to
    // be refused. start_generation checks the flag again for itself.
    if (generation_running_) return message(tr_key("bom_generate_title"), tr_key("bom_page_generation_running"), false);
    // May be null when no such module is there. Then there are no ticked styles and no candidates,
    // and the method ends with the message to choose a style.
    auto* tech_packs = app_.module<TechPackListSelection>();
    std::vector<std::string> styles;
    if (tech_packs)
        styles = dbom::bom_generation_styles(tech_packs->ticked_tech_pack_styles(), tech_packs->selected_tech_pack_style());
    if (styles.empty()) {
        // The set drops duplicates and sorts. Codes are normalized before they go in, so two
        // spellings with the same normalized form appear once; those that normalize to nothing are
        // left out.
        std::set<std::string> candidates;
        if (tech_packs)
            for (const auto& style : tech_packs->tech_pack_list_styles())
                if (auto code = normalize_style_identifier(style); !code.empty()) candidates.insert(code);
        // Stays empty when there are no candidates or the dialog is closed; both cases end in the
        // same message below.
        std::optional<std::string> chosen;
        if (!candidates.empty()) {
            std::vector<std::string> list(candidates.begin(), candidates.end());
            // When this callback is set it answers in place of the dialog, and no window opens.
            if (choose_style) {
                chosen = choose_style(list);
            } else {
                // The style dialog: a search entry over the list of styles.
                QDialog dialog(page_ ? page_->window() : nullptr);
                dialog.setWindowTitle(tr_key("bom_page_style_dialog_title"));
                auto* layout = new QVBoxLayout(&dialog);
                layout->addWidget(new QLabel(tr_key("bom_page_style_dialog_hint"), &dialog));
                auto* search = new QLineEdit(&dialog);
                search->setMinimumWidth(search->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 36);
                layout->addWidget(search);
                auto* found = new QListWidget(&dialog);
                found->setMinimumHeight(found->fontMetrics().height() * 8 + 8);
                layout->addWidget(found);
                // `list` is captured by value, so the full list of candidates is kept and each
                // edit of the search text filters it from the start rather than narrowing the last
                // result.
                auto fill = [found, list](const QString& text) {
                    found->clear();
                    for (const auto& code : dbom::filter_bom_generation_style_candidates(list, text.toStdString()))
                        found->addItem(qs(code));
                    // The first match is made current, so accepting without a click takes it. With
                    // no match there is no current item, and accepting then chooses nothing.
                    if (found->count()) found->setCurrentRow(0);
                };
                // Called once by hand, because textChanged is sent only when the text changes and
                // the list would otherwise open empty.
                fill(QString());
                connect(search, &QLineEdit::textChanged, &dialog, fill);
                auto* buttons = new QDialogButtonBox(&dialog);
                auto* use = buttons->addButton(tr_key("bom_page_use_style"), QDialogButtonBox::AcceptRole);
                buttons->addButton(tr_key("close"), QDialogButtonBox::RejectRole);
                layout->addWidget(buttons);
                connect(use, &QPushButton::clicked, &dialog, &QDialog::accept);
                connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
                connect(found, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
                app_.center_dialog(&dialog, 440, 300);
                search->setFocus();
                if (dialog.exec() == QDialog::Accepted && found->currentItem())
                    chosen = found->currentItem()->text().toStdString();
            }
        }
        // The answer may come from the callback and not from the normalized list, so it is
        // normalized here as well; one that becomes empty counts as no choice.
        if (chosen) chosen = normalize_style_identifier(*chosen);
        if (chosen && !chosen->empty()) styles = {*chosen};
    }
    if (styles.empty()) return message(tr_key("bom_generate_title"), tr_key("bom_page_choose_style_first"), true);
    start_generation(std::move(styles));
}

void BomModule::start_generation(std::vector<std::string> styles) {
    // Returns before the flag is set. With no styles there would be no lane to call
    // finish_generation, and the flag would stay on for good.
    if (generation_running_ || styles.empty()) return;
    // Stays set over the planning turns and the lanes, until finish_generation clears it and gives
    // the button back.
    generation_running_ = true;
    if (tool_button_) tool_button_->setEnabled(false);
    app_.set_status(tr_key("bom_page_generating", {{"done", "0"}, {"total", std::to_string(styles.size())}}));
    auto plan = std::make_shared<BomGenerationPlan>();
    plan->asked = std::move(styles);
    plan->styles.reserve(plan->asked.size());
    // The tech-pack records are read once the store holds them (asked once when no page loaded it).
    QPointer<BomModule> self(this);
    app_.records<data::techpack::TechPackStore>().read([self, plan](const data::Snapshot& library) {
        if (!self) return;
        // Stored before planning begins: the planned rows are pointers into this snapshot.
        plan->library = library;
        self->plan_generation(plan);
    });
}

void BomModule::plan_generation(std::shared_ptr<BomGenerationPlan> plan) {
    // Shared records of the rows, taken a slice per turn (each look-up reads the
    // whole tech-pack list); the records are built on the workers.
    QElapsedTimer turn;
    turn.start();
    // The number of planned styles is also the position in `asked`. A later turn therefore goes on
    // where the last one stopped, with no index of its own.
    while (plan->styles.size() < plan->asked.size()) {
        // A reference, since the text is moved into the plan below. The look-up has to come first;
        // afterwards this entry of `asked` is spent.
        std::string& style = plan->asked[plan->styles.size()];
        std::optional<BomGenerationPlan::Row> row;
        if (const Record* record = data::techpack::TechPackStore::find_style(plan->library, style))
            row = BomGenerationPlan::Row{record, data::tech_pack_record_season_display(*record),
                                         trim(record_text(*record, "collection"))};
        // A batch is closed before a style is added, never in the middle of one, so a style's
        // items stay in one batch and a batch may go over the limit. Styles with 400, 300 and 50
        // items: the first two make 700, the third then opens a new batch, and the starts are 0
        // and 2.
        if (plan->batch_starts.empty() || plan->batch_items >= GENERATION_BATCH_ITEMS) {
            plan->batch_starts.push_back(plan->styles.size());
            plan->batch_items = 0;
        }
        if (row && row->record) plan->batch_items += tech_pack_bom_item_count(*row->record);
        plan->styles.push_back({std::move(style), std::move(row)});
        // Checked after each style, so at least one is planned per turn. After the last style
        // there is no further turn and the lanes start at once.
        if (plan->styles.size() < plan->asked.size() && turn.elapsed() >= REACH_TURN_MS) {
            QPointer<BomModule> self(this);
            QTimer::singleShot(0, this, [self, plan] {
                if (self) self->plan_generation(plan);
            });
            return;
        }
    }
    // The entries were moved out one by one; this lets go of the spent vector while the plan lives
    // on with the lanes.
    plan->asked = {};
    // The closing entry gives the last batch its end. Without it the lanes would not reach that
    // batch, as they stop at the last entry.
    plan->batch_starts.push_back(plan->styles.size());
    const std::size_t total = plan->styles.size();
    QPointer<BomModule> self(this);
    // Lets the lanes send calls back to the module from their worker threads; the status line and
    // the shown rows are touched through it and not directly.
    auto post = app_.runner().poster(this);
    // Collects the lanes' outcomes. The completion callbacks share it, and the one that brings its
    // size up to `lanes` ends the generation.
    auto landed = std::make_shared<std::vector<BomGenerationLane>>();
    // No more lanes than batches. One batch leaves two entries in batch_starts, so 2 - 1 = 1 and a
    // single lane runs. The count must match the runs started, since the finish waits for exactly
    // that many outcomes.
    const std::size_t lanes = std::min(GENERATION_LANES, plan->batch_starts.size() - 1);
    for (std::size_t lane = 0; lane < lanes; ++lane)
        app_.runner().run(
            this,
            [ctx = app_.data().snapshot(), plan, post, self, total, &runner = app_.runner(),
             actor = data::get_current_actor_snapshot(app_.current_user()), links = links_] {
                BomGenerationLane outcome;
                // Read once per lane, so the batches a lane stores carry the same time text.
                const std::string now = dbom::bom_now_text();
                // Looked at between batches: when the runner is stopping, a batch under way is
                // still completed and no new one is taken.
                while (!runner.stopping()) {
                    const std::size_t batch_at = plan->next_batch++;
                    // The last entry is the end mark and starts no batch. With {0, 2, 3}, numbers
                    // 0 and 1 are batches and number 2 ends the lane. Both lanes run past the end
                    // in this way, which does no harm to the counter.
                    if (batch_at + 1 >= plan->batch_starts.size()) break;
                    const std::size_t first = plan->batch_starts[batch_at], end = plan->batch_starts[batch_at + 1];
                    std::vector<dbom::StyleGeneration> batch;
                    for (std::size_t i = first; i < end; ++i) {
                        const BomGenerationPlan::Style& job = plan->styles[i];
                        dbom::StyleGeneration style{job.code, std::nullopt, {}, ""};
                        if (job.row && job.row->record) {
                            // A copy, because the library's record is shared and const. The code
                            // asked for is then written over the record's own, while season and
                            // collection replace what is there only when they are not empty.
                            Record merged = *job.row->record;
                            merged["style_code"] = job.code;
                            if (!job.row->season.empty()) merged["season"] = job.row->season;
                            if (!job.row->collection.empty()) merged["collection"] = job.row->collection;
                            style.row = std::move(merged);
                        }
                        batch.push_back(std::move(style));
                    }
                    try {
                        data::bom::generate_bom_items_for_styles(*ctx, batch, {}, now, actor);
                    } catch (const std::exception& error) {
                        // An error thrown for the batch is put down to each style that has no
                        // failure of its own yet; a more exact message already set is kept. The
                        // lane then goes on with its next batch.
                        for (auto& style : batch)
                            if (style.failure.empty()) style.failure = style.style_code + ": " + error.what();
                    }
                    // Each batch shows as it lands, made ready here.
                    std::vector<Record> shown;
                    // Items the normalizing gives nothing for are not shown. The batch keeps its
                    // items, as their number is read again further down.
                    for (auto& style : batch)
                        for (auto& item : style.items)
                            if (auto row = dbom::normalize_bom_item_payload(item)) shown.push_back(std::move(*row));
                    if (!shown.empty()) {
                        // The touched styles must be read before the next statement moves `shown`
                        // away. They are gathered here and not acted on, so the consumption rule
                        // can run once at the end.
                        for (auto& style : links->styles_touched_by(shown)) outcome.styles.insert(style);
                        post([self, rows = dbom::sanitize_bom_requirement_rows(std::move(shown))]() mutable {
                            if (self) self->show_stored_rows(std::move(rows));
                        });
                    }
                    // A status line per style, once its records are stored: a
                    // line generated, or the style's failure when none was.
                    for (std::size_t i = 0; i < batch.size(); ++i) {
                        const dbom::StyleGeneration& style = batch[i];
                        // The value is kept in a local, so the status line shows this style's own
                        // number even if the other lane counts on before the posted call runs.
                        const std::size_t done = ++plan->done;
                        // first + i is the style's place in the whole request: the first style of
                        // a batch starting at 2 has place 2, whichever lane took it.
                        if (!style.failure.empty()) outcome.failures.emplace_back(first + i, style.failure);
                        outcome.stored += style.items.size();
                        // A style that has both items and a failure shows as generated in the
                        // status line; its failure still appears in the closing message.
                        std::string failure = style.items.empty() ? style.failure : std::string();
                        post([self, done, total, count = style.items.size(), code = style.style_code,
                              failure = std::move(failure)] {
                            if (!self) return;
                            self->app_.set_status(
                                !failure.empty()
                                    ? qs(failure)
                                    : self->tr_key("bom_page_generating_style",
                                                   {{"count", std::to_string(count)}, {"style", code},
                                                    {"done", std::to_string(done)}, {"total", std::to_string(total)}}));
                        });
                    }
                }
                return outcome;
            },
            [self, landed, lanes](BomGenerationLane outcome) {
                if (!self) return;
                // Lanes may end in either order. That does not matter, since the sums and sets do
                // not depend on it and the failures are sorted by place.
                landed->push_back(std::move(outcome));
                if (landed->size() == lanes) self->finish_generation(std::move(*landed));
            },
            BackgroundRunner::AtClose::Finish);
}

void BomModule::finish_generation(std::vector<BomGenerationLane> lanes) {
    // Cleared before the messages below, so the state is already right while one of them is open.
    generation_running_ = false;
    if (tool_button_) tool_button_->setEnabled(true);
    std::size_t stored = 0;
    std::set<std::string> styles;
    std::vector<std::pair<std::size_t, std::string>> failures;
    for (auto& lane : lanes) {
        stored += lane.stored;
        // merge moves the entries over and leaves behind those already present, so a style touched
        // by both lanes is kept once.
        styles.merge(lane.styles);
        failures.insert(failures.end(), lane.failures.begin(), lane.failures.end());
    }
    // The rows showed batch by batch; the rule runs once for every style they touch.
    if (stored > 0) run_consumption_for_styles(std::move(styles));
    if (!failures.empty()) {
        // The pairs sort by place first, which brings the two lanes' failures back into the order
        // in which the styles were given.
        std::sort(failures.begin(), failures.end());
        std::vector<std::string> lines;
        for (auto& failure : failures) lines.push_back(std::move(failure.second));
        message(tr_key("bom_generate_title"), joined_lines(lines, 10), true);
    }
    // Not an alternative to the failures above: when some styles failed and others were stored,
    // the failure message comes first and the count after it. With nothing stored and no failure,
    // no message is shown.
    if (stored > 0) {
        QString done = tr_key("bom_page_generated", {{"count", std::to_string(stored)}});
        app_.set_status(done);
        message(tr_key("bom_generate_title"), done, false);
    }
}

// ---- quick status ------------------------------------------------------------------------

void BomModule::quick_update_bom_status() {
    if (!allowed("action.bom.edit")) return;
    std::vector<Record> targets = get_target_bom_status_rows();
    if (targets.empty())
        return message(tr_key("quick_bom_status_title"), tr_key("quick_bom_status_need_selection"), true);
    std::string status;
    // Repeats for one case alone: "approved" was chosen without the right to approve. An empty
    // choice or an allowed status leaves the loop.
    while (true) {
        // When set, this callback answers in place of the dialog and is given the number of target
        // rows.
        if (choose_status) {
            status = choose_status(int(targets.size()));
        } else {
            QDialog dialog(page_ ? page_->window() : nullptr);
            dialog.setWindowTitle(tr_key("quick_bom_status_title"));
            auto* layout = new QVBoxLayout(&dialog);
            layout->setContentsMargins(16, 16, 16, 16);
            layout->addWidget(new QLabel(tr_key("quick_bom_status_count", {{"count", std::to_string(targets.size())}}), &dialog));
            auto* line = new QHBoxLayout;
            line->addWidget(new QLabel(tr_key("status"), &dialog));
            auto* combo = new QComboBox(&dialog);
            for (const char* option : dbom::ITEM_STATUS_OPTIONS) combo->addItem(QLatin1String(option));
            combo->setCurrentText(QStringLiteral("checking"));
            combo->setMinimumWidth(combo->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 18);
            line->addWidget(combo);
            line->addStretch(1);
            layout->addLayout(line);
            auto* buttons = new QDialogButtonBox(&dialog);
            auto* save = buttons->addButton(tr_key("collection_list_save"), QDialogButtonBox::AcceptRole);
            buttons->addButton(tr_key("close"), QDialogButtonBox::RejectRole);
            layout->addWidget(buttons);
            connect(save, &QPushButton::clicked, &dialog, &QDialog::accept);
            connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
            app_.center_dialog(&dialog, 360, 170);
            // Closing the dialog gives an empty text, which the check below takes as a cancel.
            status = dialog.exec() == QDialog::Accepted ? combo->currentText().toStdString() : std::string();
        }
        if (status.empty()) return;
        // Normalized before the comparison, so that another spelling of "approved" cannot pass by
        // the approval right, and so the worker gets the normalized form.
        status = normalize_workflow_status(status, "draft");
        if (status != "approved" || allowed("action.bom.approve")) break;
        // Refused: the status line says so and the dialog comes back.
        app_.set_status(qs(domain::deny_permission_action(app_.texts(), "action.bom.approve").message));
        // The callback is asked once. If it kept answering "approved", the loop would otherwise
        // run without end.
        if (choose_status) return;
    }
    start_quick_bom_status_worker(std::move(targets), std::move(status));
}

void BomModule::start_quick_bom_status_worker(std::vector<Record> targets, std::string status) {
    // Duplicates go first, so the count in the status line is the number of items the worker is
    // given.
    targets = dbom::unique_bom_targets(targets);
    if (targets.empty()) return;
    if (quick_status_running_)
        return message(tr_key("quick_bom_status_title"), tr_key("quick_bom_status_running"), false);
    // Held through the worker and the refresh after it, until show_quick_status_result; a second
    // change cannot start while the first one's outcome is still being checked against the list.
    quick_status_running_ = true;
    if (QPushButton* b = button("quick_status")) b->setEnabled(false);
    app_.set_status(tr_key("quick_bom_status_running_count", {{"count", std::to_string(targets.size())}}));
    QPointer<BomModule> self(this);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), user = app_.current_user(), targets = std::move(targets), status] {
            // Each save appends its audit row: History names who changed the item.
            data::EntityHistory history(*ctx, user);
            data::bom::BomSourceHooks hooks;
            hooks.history = &history;
            return data::bom::quick_update_bom_status(*ctx, targets, status, hooks);
        },
        [self](dbom::QuickStatusResult result) {
            if (self) self->finish_quick_status(std::move(result));
        },
        BackgroundRunner::AtClose::Finish);
}

void BomModule::finish_quick_status(dbom::QuickStatusResult result) {
    // The stored rows show at once; the page's own refresh then reads every item
    // (other users' changes since the load with them) and runs the consumption rule.
    update_bom_items_in_current_view(result.saved);
    QPointer<BomModule> self(this);
    // The result is moved along through the refresh, because the outcome can be judged only
    // against the list as it stands afterwards.
    refresh_bom_module([self, result = std::move(result)]() mutable {
        if (self) self->show_quick_status_result(std::move(result));
    });
}

void BomModule::show_quick_status_result(dbom::QuickStatusResult result) {
    quick_status_running_ = false;
    // The right is asked again rather than simply switching the button on, as it may differ from
    // when the work began.
    if (QPushButton* b = button("quick_status")) b->setEnabled(allowed("action.bom.edit"));
    if (app_.module_data_failed("bom"))
        result.failed.push_back(refresh_failure_line());
    // A saved item the list does not show with the new status (another user changed it meanwhile) is told.
    const data::Snapshot held = store().snapshot();
    std::size_t not_shown = 0;
    for (const auto& id : result.updated_item_ids) {
        // The row's status is normalized like the target's, so two spellings of one status do not
        // count as a difference. An id the list no longer holds is compared as "draft"; after a
        // change to "approved" it is therefore counted as not shown.
        const Record* row = held->find(id);
        const std::string status = row ? normalize_workflow_status(row->value("status", Json()), "draft") : "draft";
        if (status != result.target_status) ++not_shown;
    }
    if (not_shown > 0)
        result.failed.push_back(tr_key("bom_page_not_shown_after_refresh", {{"count", std::to_string(not_shown)}}).toStdString());
    if (page_) page_->set_ticks(result.failed.empty() ? result.target_item_ids : result.updated_item_ids, false);
    // The done text, then the counts line in its place (as the redraw of the ticks does).
    app_.set_status(tr_key("quick_bom_status_done", {{"count", std::to_string(result.updated_item_ids.size())},
                                                     {"status", result.target_status}}));
    show_counts();
    // `failed` may by now also hold the refresh failure and the not-shown line, so a change that
    // was stored in full can still end with this message. At most 12 lines are listed.
    if (!result.failed.empty()) {
        QString text = tr_key("quick_bom_status_failed", {{"count", std::to_string(result.failed.size())}}) +
                       QStringLiteral("\n\n") + joined_lines(result.failed, 12);
        message(tr_key("quick_bom_status_title"), text, true);
    } else {
        message(tr_key("quick_bom_status_title"),
                tr_key("quick_bom_status_done", {{"count", std::to_string(result.updated_item_ids.size())},
                                                 {"status", result.target_status}}),
                false);
    }
}

// ---- delete ------------------------------------------------------------------------------

void BomModule::delete_selected_bom_item() {
    if (!allowed("action.bom.delete")) return;
    if (delete_running_) return message(tr_key("bom_delete_title"), tr_key("bom_page_delete_running"), false);
    std::vector<Record> targets = get_target_bom_status_rows();
    if (targets.empty()) return message(tr_key("bom_delete_title"), tr_key("bom_page_select_item_first"), true);
    QString question;
    if (targets.size() == 1) {
        // The question names the item, or gives its code when the name is blank.
        std::string name = record_trimmed(targets[0], "item_name");
        if (name.empty()) name = record_trimmed(targets[0], "item_code");
        question = tr_key("bom_page_delete_one_confirm", {{"item_name", name}});
    } else {
        question = tr_key("bom_page_delete_many_confirm", {{"count", std::to_string(targets.size())}});
    }
    // The callback, when set, replaces the message box. Closing the box or answering No leaves
    // everything as it is.
    bool yes = confirm_delete ? confirm_delete(question)
                              : QMessageBox::question(page_, tr_key("bom_delete_title"), question) == QMessageBox::Yes;
    if (!yes) return;
    start_delete_bom_items_worker(std::move(targets));
}

void BomModule::start_delete_bom_items_worker(std::vector<Record> targets) {
    // Checked again here, since a run started twice would clear the flag when the first one ended,
    // with the second still at work.
    if (targets.empty() || delete_running_) return;
    delete_running_ = true;
    if (QPushButton* b = button("delete")) b->setEnabled(false);
    app_.set_status(tr_key("bom_page_deleting", {{"count", std::to_string(targets.size())}}));
    QPointer<BomModule> self(this);
    app_.runner().run(
        this,
        [ctx = app_.data().snapshot(), targets = std::move(targets)] {
            return data::bom::delete_bom_items(*ctx, targets);
        },
        [self](dbom::BomDeleteResult result) {
            if (!self) return;
            // Cleared as soon as the worker is done, unlike the quick status, which waits for its
            // refresh. Doing it first also covers the early return below.
            self->delete_running_ = false;
            if (QPushButton* b = self->button("delete")) b->setEnabled(self->allowed("action.bom.delete"));
            if (self->page_) self->page_->set_ticks(result.deleted_item_ids, false);
            // Gone rows leave every view at once; the refresh below brings everything else.
            self->store().remove(result.deleted_item_ids);
            // Comes after the removal, so the snapshot handed to the page no longer has the
            // deleted rows.
            if (self->page_) self->page_->catch_up_store(self->store().snapshot());
            // With nothing deleted there is nothing to read again, so the refresh is left out.
            if (result.deleted_item_ids.empty()) {
                self->message(self->tr_key("bom_delete_title"), self->tr_key("bom_page_nothing_deleted"), true);
                self->app_.set_status(self->tr_key("bom_page_nothing_deleted_status"));
                return;
            }
            // The page's own refresh: the rows, and the consumption of every tech pack.
            self->refresh_bom_module([self, result] {
                if (!self) return;
                // A copy, because the lambda is not mutable and its captured result is const; the
                // refresh failure is added to the copy.
                std::vector<std::string> issues = result.failed;
                // The load's own words: a server away and a refused right read differently.
                if (self->app_.module_data_failed("bom"))
                    issues.push_back(
                        self->refresh_failure_line());
                // One deleted item is named, several are counted. The status line is set before
                // the issues are told, so a partly failed delete gives both.
                self->app_.set_status(result.deleted_names.size() == 1
                                          ? self->tr_key("bom_page_deleted_one", {{"name", result.deleted_names[0]}})
                                          : self->tr_key("bom_page_deleted_many",
                                                         {{"count", std::to_string(result.deleted_names.size())}}));
                if (!issues.empty())
                    self->message(self->tr_key("bom_delete_title"),
                                  self->tr_key("bom_page_delete_issues") + QLatin1Char('\n') + joined_lines(issues, 12),
                                  true);
            });
        },
        BackgroundRunner::AtClose::Finish);
}

}  // namespace moravel::gui
