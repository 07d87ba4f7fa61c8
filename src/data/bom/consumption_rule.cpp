/*
 * Applies the consumption rule to tech pack records and stores the lines it changes, style by
 * style. The inputs bundle the items, the library and callbacks for costing, rereading and loading
 * all items; the run walks the library, chooses an approval index for each record and sends its
 * changes. A write that meets a conflict is tried once more on the reread record, and a stored
 * record gets one further pass. A write that fails becomes a warning and the next style goes on.
 */
#include "data/bom/consumption_rule.h"

#include "core/ids.h"
#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/bom/source.h"
#include "data/tech_pack_merge_source.h"
#include "data/tech_pack_source.h"
#include "domain/bom/record.h"
#include "domain/bom/units.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "net/server_api.h"
#include "store/tech_pack_merge.h"

#include <algorithm>
#include <cmath>

namespace moravel::data::bom {

// The inputs keep a pointer to `ctx` and the callbacks a reference, so the context must outlive
// them.
ConsumptionRunInputs bom_consumption_run_inputs(const data::DataContext& ctx, std::vector<Record> bom_items,
                                                std::shared_ptr<const std::vector<Record>> library,
                                                std::optional<std::set<std::string>> styles) {
    ConsumptionRunInputs inputs;
    inputs.ctx = &ctx;
    inputs.bom_items = std::move(bom_items);
    inputs.library = std::move(library);
    inputs.styles = std::move(styles);
    // A record stored with lines beyond the styles' reach is judged against every stored item.
    if (inputs.styles) inputs.whole_items = [&ctx] { return data::bom::load_bom_items_from_source(ctx); };
    // Held by a shared pointer inside the callback, so the form cache lives as long as the
    // callback does and serves all its calls.
    auto forms = std::make_shared<domain::costing::CostingFormCache>();
    inputs.costing_source = [&ctx, forms](const std::string& style) {
        return domain::costing::costing_forms_list_approved_materials(
            data::costing::get_costing_form_records_for_style(ctx, *forms, Json(style)));
    };
    inputs.reread = [&ctx](const std::string& style) -> std::optional<Record> {
        // Compares normalized codes on the record's side only, so `style` must come in normalized,
        // as the run passes it. A style no longer in the library gives nullopt.
        for (const auto& record : data::load_tech_pack_library_from_source(ctx).rows)
            if (normalize_style_identifier(record.value("style_code", Json())) == style) return record;
        return std::nullopt;
    };
    return inputs;
}


namespace {

// A conflict can arrive as its own exception type, as an error carrying edit conflicts, or as a
// plain 409 status; each of them allows the second try.
bool is_conflict(const std::exception& error) {
    if (dynamic_cast<const RecordEditConflict*>(&error)) return true;
    if (net::edit_conflicts_of(error)) return true;
    if (const auto* status = dynamic_cast<const net::ApiStatusError*>(&error)) return status->status() == 409;
    return false;
}

}  // namespace

ConsumptionRunResult run_bom_consumption_rule(const ConsumptionRunInputs& inputs) {
    ConsumptionRunResult result;
    if (!inputs.library || !inputs.ctx) return result;
    // A run for some styles reads only their items; a record stored with
    // lines beyond them (another user's) is judged by the whole index.
    std::optional<domain::bom::BomApprovalIndex> whole;
    std::optional<domain::bom::BomApprovalIndex> partial;
    if (inputs.styles) {
        domain::bom::BomRuleReach reach(*inputs.styles);
        // The reach must have seen each library record before the partial index is built from it.
        for (const auto& record : *inputs.library) reach.add_record(record);
        partial.emplace(inputs.bom_items, reach);
    } else {
        whole.emplace(inputs.bom_items);
    }
    auto index_for = [&](const Record& record) -> const domain::bom::BomApprovalIndex& {
        if (partial && partial->covers(record)) return *partial;
        // Loading all items is put off until a record first falls outside the partial index, and
        // the result is kept for the rest of the run. An index is not replaced once made, so the
        // references handed out stay valid.
        if (!whole) whole.emplace(inputs.whole_items ? inputs.whole_items() : inputs.bom_items);
        return *whole;
    };
    auto costing_source = [&](const std::string& style) {
        if (!inputs.costing_source) return false;
        // A failed costing lookup is logged and read as "not from costing"; the style is still
        // judged by the rule.
        try {
            return inputs.costing_source(style);
        } catch (const std::exception& error) {
            domain::bom::append_bom_debug_log("sync-consumption costing-source warning style=" + style +
                                              " error=" + error.what());
            return false;
        }
    };
    auto send = [&](const domain::bom::ConsumptionRuleOutcome& outcome) {
        return data::save_tech_pack_consumption_changes_to_source(*inputs.ctx, outcome.style_code, outcome.changes);
    };
    for (const auto& record : *inputs.library) {
        std::string style = normalize_style_identifier(record.value("style_code", Json()));
        if (style.empty() || (inputs.styles && !inputs.styles->contains(style))) continue;
        bool from_costing = costing_source(style);
        domain::bom::ConsumptionRuleOutcome outcome =
            domain::bom::apply_bom_consumption_rule(record, index_for(record), from_costing);
        // A record the rule leaves alone is not written and does not appear in updated_records.
        if (outcome.changes.empty()) continue;
        try {
            Record stored;
            try {
                stored = send(outcome);
            } catch (const std::exception& error) {
                // Other errors, and a style that can no longer be reread, go to the outer catch
                // and become a warning. So does a failure of the second send: there is no third
                // try.
                if (!is_conflict(error) || !inputs.reread) throw;
                // Lines moved on meanwhile: the rule once more over the record as stored now.
                auto current = inputs.reread(style);
                if (!current) throw;
                outcome = domain::bom::apply_bom_consumption_rule(*current, index_for(*current), from_costing);
                if (outcome.changes.empty()) {
                    // The record as stored now already satisfies the rule. It is still handed
                    // back, since it is newer than the caller's copy, but adds nothing to
                    // change_count.
                    result.updated_records.push_back(*current);
                    continue;
                }
                stored = send(outcome);
            }
            // Lines stored without an id got theirs in this write; one more
            // pass removes what an id the store made differently left behind.
            const domain::bom::BomApprovalIndex& index = index_for(stored);
            domain::bom::ConsumptionRuleOutcome again =
                domain::bom::apply_bom_consumption_rule(stored, index, from_costing);
            // The changes of this extra pass are stored but not counted. The count comes from the
            // outcome that was sent: if 5 changes met a conflict and the second try sent 3, the
            // total grows by 3.
            if (!again.changes.empty()) stored = send(again);
            result.change_count += outcome.change_count;
            domain::bom::append_bom_debug_log("sync-consumption patched style=" + style + " approved_count=" +
                                              std::to_string(index.approved_for_style(style).size()) +
                                              " change_count=" + std::to_string(result.change_count));
            result.updated_records.push_back(std::move(stored));
        } catch (const std::exception& error) {
            domain::bom::append_bom_debug_log("sync-consumption patch warning style=" + style +
                                              " error=" + error.what());
            // The warning names the style, and the loop moves on to the next record.
            result.warnings.push_back(style + ": " + error.what());
        }
    }
    return result;
}

}  // namespace moravel::data::bom
