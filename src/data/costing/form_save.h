#pragma once
// The costing form editor's store steps, run on a worker: Save (the form by
// the edits from the form the window loaded, then the syncs, the worksheet
// rows, the history row and the imports read again), Link BOM, and Copy (a
// new form of the next free option). Only the form store is essential: every
// later step that fails becomes a warning.
#include "core/record.h"
#include "core/record_edits.h"
#include "data/context.h"
#include "data/costing/costing_sync.h"
#include "domain/costing/form_editor.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace moravel::data::costing {

using Records = std::vector<Record>;

// The sync steps a save and a Link BOM run after the form is stored, in this
// order, all on one sync context: the BOM items and tech packs are read once
// per run, and each step sees in the context's copies what the steps before
// it stored. Each returns the number of lines or items it created or changed,
// and throws on failure. An empty step is skipped.
struct CostingFormSyncSteps {
    std::function<int(CostingSyncContext&, const Records& new_lines, const std::string& style)> ensure_bom_items;
    std::function<int(CostingSyncContext&, const Record& form)> sync_bom_prices;
    std::function<void(CostingSyncContext&, const Record& form)> sync_tech_pack_consumption;
    std::function<int(CostingSyncContext&, const Record& form)> sync_bom_consumption;
};
// The steps this build wires.
CostingFormSyncSteps costing_form_sync_steps();

struct CostingFormSaveRequest {
    Record form;  // built from the window
    Record base;  // the form as the window loaded or last stored it
    std::string style_code;
    Records new_bom_lines;
    std::vector<domain::costing::CostingWsRowRequest> ws_requests;
    Record row_updates = Record::object();
    Json variant_snapshot;
    Record current_user = Record::object();  // for the history row
    bool reload_imports = true;
};

struct CostingFormSaveResult {
    bool ok = false;
    std::string error;
    int status = 0;                       // the server's answer to a failed store
    std::vector<EditConflict> conflicts;  // another user changed the same fields or lines
    Json current;                         // the form as stored now, with a conflict
    Record stored = Record::object();     // the form the later steps used
    std::vector<std::string> warnings;
    std::optional<Records> imports;
    Records changed_bom_items;  // the BOM items the syncs created or changed, as stored
    Records changed_tech_packs;  // the tech packs whose consumption the syncs stored
};

// The edits a window's tabs give (docs/edits.md: header cells with their
// bases, the line tables' cells, appends and removals by line id, a list
// whose order changed as a set) as the form route takes them: added lines
// in the stored shape (blank ones left out), removals by line id with the
// line as seen, a reordered list as its changes and its new order, and the
// time stamps (`changes`) apart.
Json costing_form_wire_edits(const RecordEdits& edits);
// Whether the edits would change anything once blank lines are left out.
bool costing_form_edits_change_anything(const RecordEdits& edits);

// Stores a window's edits of (style, option); the form as stored, which the
// cache takes. A conflict leaves as net::ApiStatusError 409 with nothing stored.
Record save_costing_form_table_edits_to_source(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                               const std::string& style_code, const std::string& option,
                                               const RecordEdits& edits);

// The steps of a save after its form was stored (`result.stored`): the syncs,
// the worksheet rows and the history row; each failure is a warning.
void run_costing_form_after_store(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                  const CostingFormSaveRequest& request, const CostingFormSyncSteps& steps,
                                  CostingFormSaveResult& result);
// Link BOM's steps after its form was stored: the tech-pack consumption (its
// failure throws) and the BOM consumption.
void run_costing_form_link_syncs(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                 const CostingFormSyncSteps& steps, CostingFormSaveResult& result);

CostingFormSaveResult run_costing_form_save(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                            const CostingFormSaveRequest& request, const CostingFormSyncSteps& steps);

// Link BOM: the form (its actual lines already the material lines) stored,
// then the tech-pack consumption (a failure fails the run) and the BOM consumption.
CostingFormSaveResult run_costing_form_link(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                            const Record& form, const Record& base, const CostingFormSyncSteps& steps);

struct CostingFormCopyResult {
    std::string option;  // stored; empty when none was free
    Record stored = Record::object();
    std::string error;
};
// Stores `source` as a new form of the next free option after the style's
// stored forms (read again first); when another user stored that option
// meanwhile, the server refuses and the next one is tried.
CostingFormCopyResult copy_costing_form_to_next_option(const data::DataContext& ctx,
                                                       domain::costing::CostingFormCache& cache, const Record& source,
                                                       const std::string& now);

}  // namespace moravel::data::costing
