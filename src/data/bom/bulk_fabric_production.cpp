/*
 * Carries the consumption of saved bulk-fabric rows into the tech packs of their styles, then lets
 * the costing forms of those styles follow. The sync groups the rows by style, works out the
 * changes of each style, and sends them through the callbacks it was given, either in turn or as
 * three stages joined by two queues. A failed tech pack save ends the run with an exception, while
 * a failed costing form is only logged. The second function builds the callbacks on the data
 * source, with one form cache shared between them.
 */
#include "data/bom/bulk_fabric_production.h"

#include "core/errors.h"
#include "core/hand_on.h"
#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/tech_pack_merge_source.h"
#include "data/tech_pack_source.h"
#include "domain/bom/consumption_rule.h"
#include "data/bom/consumption_rule.h"
#include "domain/bom/record.h"
#include "data/costing/costing_sync.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "store/tech_pack_merge.h"

#include <algorithm>
#include <map>
#include <set>

namespace moravel::data::bom {

namespace {

std::string prod_text(const Json& map, const char* key) {
    return map.is_object() ? trim(json_text(map.value(key, Json()))) : std::string();
}

}  // namespace

// The changes of all styles are worked out before the first one is sent, so an exception in the
// library load or the grouping leaves every tech pack as it was.
ProductionSyncResult sync_bulk_fabric_items_to_tech_pack_production(const std::vector<Record>& saved_rows,
                                                                    const ProductionSyncInputs& inputs) {
    ProductionSyncResult result;
    if (saved_rows.empty()) return result;
    std::shared_ptr<const std::vector<Record>> library = inputs.library;
    // With neither a filled library nor a context the map below stays empty, and each style is
    // then handled as one without a tech pack record.
    if ((!library || library->empty()) && inputs.ctx) {
        try {
            library = std::make_shared<std::vector<Record>>(data::load_tech_pack_library_from_source(*inputs.ctx).rows);
        } catch (const std::exception& error) {
            domain::bom::append_bom_debug_log(std::string("bulk-fabric production sync load-library warning=") +
                                              error.what());
            throw;
        }
    }
    // Holds pointers into the library's rows, which the local shared pointer keeps alive.
    // `emplace` keeps the first record when two have the same normalized style.
    std::map<std::string, const Record*> by_style;
    if (library)
        for (const auto& record : *library)
            if (auto style = normalize_style_identifier(record.value("style_code", Json())); !style.empty())
                by_style.emplace(style, &record);
    // Keeps the styles in order of first appearance, which the map would lose by sorting: rows for
    // B, A, B give the order B, A, with two additions under B.
    std::vector<std::string> order;
    std::map<std::string, std::vector<domain::bom::ProductionAddition>> additions;
    for (const auto& item : saved_rows) {
        // A line takes the item's own fields, not its source rows: each row carries the item without them.
        auto line_item = std::make_shared<Record>(Record::object());
        // The copy is made once per item and shared by pointer among the additions of all its
        // source rows.
        if (item.is_object())
            for (auto field = item.begin(); field != item.end(); ++field)
                if (field.key() != "source_payload_json") (*line_item)[field.key()] = *field;
        for (const auto& row : domain::bom::bulk_fabric_saved_row_source_rows(item)) {
            std::string style = normalize_style_identifier(row.value("style_code", Json()));
            std::string consumption = prod_text(row, "consumption");
            // The test is on text, so a consumption of "0" goes through and only a blank one is
            // dropped.
            if (style.empty() || consumption.empty()) continue;
            double weight = domain::bom::safe_float_value(prod_text(row, "fabric_weight"));
            std::string weight_text = weight > 0 ? domain::bom::format_metric_text(weight) : std::string();
            // Must come before the next line, because `operator[]` there creates the key and the
            // style would never enter `order`.
            if (!additions.count(style)) order.push_back(style);
            additions[style].push_back({line_item, consumption, weight_text});
        }
    }
    // Each style's changes, then sent in batches of styles.
    struct Pending {
        std::string style;
        bool from_costing = false;
        Json changes;
    };
    std::vector<Pending> pending;
    for (const auto& style : order) {
        auto found = by_style.find(style);
        std::optional<Record> record;
        if (found != by_style.end()) record = *found->second;
        bool from_costing = false;
        // A lookup that throws counts as "not from costing", so the style gets the ordinary
        // changes instead of stopping the run.
        if (inputs.costing_source) {
            try {
                from_costing = inputs.costing_source(style);
            } catch (const std::exception&) {
                from_costing = false;
            }
        }
        // When approved costing lists the materials, the bulk-fabric additions are not written;
        // the style only gets removals computed from its library record. Without a record there is
        // nothing to remove, and the empty array keeps the style out of `pending`.
        Json changes = from_costing
                           ? (record ? domain::bom::bulk_fabric_group_line_removals(style, *record) : Json::array())
                           : domain::bom::bulk_fabric_production_changes(style, record, additions[style]);
        if (from_costing)
            domain::bom::append_bom_debug_log("bulk-fabric production sync skipped style=" + style +
                                              " reason=approved-costing-authoritative");
        if (!changes.empty()) pending.push_back({style, from_costing, std::move(changes)});
    }
    auto costing_warning = [](const std::string& style, const std::string& error) {
        domain::bom::append_bom_debug_log("bulk-fabric production sync costing warning style=" + style +
                                          " error=" + error);
    };
    // `later`: the styles whose costing forms follow together after the request.
    auto stored_style = [&](const Pending& entry, Record stored, std::vector<std::pair<std::string, Json>>* later) {
        // An empty record means nothing was stored, so the style is neither counted nor followed
        // by its costing form.
        if (!stored.is_object() || stored.empty()) return;
        ++result.synced_styles;
        // Read before the next line moves `stored` away.
        Json versions = stored.value("consumption_versions", Json::array());
        result.records.push_back(std::move(stored));
        // Here costing is the source of the materials, so the consumption is not sent back to its
        // forms.
        if (entry.from_costing) return;
        if (later) {
            later->emplace_back(entry.style, std::move(versions));
            return;
        }
        if (!inputs.costing_sync) return;
        try {
            inputs.costing_sync(entry.style, versions);
        } catch (const std::exception& error) {
            costing_warning(entry.style, error.what());
        }
    };
    // The stored styles' costing forms, one batch after another in the order
    // the tech packs were stored. With a runner three helpers pass the
    // batches on: the tech packs sent, their forms built, the forms sent.
    using Forms = std::vector<std::pair<std::string, Json>>;
    std::vector<std::pair<std::string, std::string>> form_warnings;  // style, why: noted by the sending helper alone
    // Refusals are matched to forms by position: for three forms, the answer "", "x", "" gives one
    // warning, for the second style. If the send itself throws, each form of the batch gets the
    // same warning.
    auto note_refusals = [&](const Forms& forms, const std::function<std::vector<std::string>()>& send) {
        try {
            std::vector<std::string> refusals = send();
            for (std::size_t i = 0; i < forms.size() && i < refusals.size(); ++i)
                if (!refusals[i].empty()) form_warnings.emplace_back(forms[i].first, refusals[i]);
        } catch (const std::exception& error) {
            for (const auto& form : forms) form_warnings.emplace_back(form.first, error.what());
        }
    };
    // All three are needed; if one is missing, the tech packs and forms are sent in turn on the
    // caller's thread.
    const bool pipelined = inputs.runner && inputs.send_batch && inputs.costing_build_batch;
    HandOn<Forms> stored_forms;
    HandOn<std::pair<Forms, ProductionSyncInputs::FormsSend>> built_forms;
    auto deliver = [&](Forms forms) {
        if (forms.empty()) return;
        if (pipelined) return stored_forms.put(std::move(forms));
        // Forms are collected only when a batch sync or the pipeline is there, so outside the
        // pipeline `costing_sync_batch` is set at this point.
        note_refusals(forms, [&] { return inputs.costing_sync_batch(forms); });
    };
    auto send_tech_packs = [&] {
        // Five pending styles with a batch size of two would go out as the ranges 0-1, 2-3 and 4.
        for (std::size_t at = 0; at < pending.size(); at += domain::bom::PRODUCTION_SYNC_BATCH_STYLES) {
            std::size_t end = std::min(pending.size(), at + domain::bom::PRODUCTION_SYNC_BATCH_STYLES);
            // The null pointer makes `stored_style` sync each costing form at once. A throw from
            // `send` ends the run at that style, and those before it stay stored.
            if (!inputs.send_batch) {
                for (std::size_t i = at; i < end; ++i)
                    stored_style(pending[i], inputs.send(pending[i].style, pending[i].changes), nullptr);
                continue;
            }
            Json styles = Json::array();
            for (std::size_t i = at; i < end; ++i)
                styles.push_back(Json{{"style_code", pending[i].style}, {"changes", pending[i].changes}});
            std::map<std::string, data::ConsumptionChangesOutcome> outcomes;
            // Keyed by style code, so the outcomes may come back in another order than the styles
            // were sent.
            for (auto& outcome : inputs.send_batch(styles)) outcomes[outcome.style_code] = std::move(outcome);
            std::string conflict;
            Forms forms;
            const bool forms_follow = inputs.costing_sync_batch || pipelined;
            for (std::size_t i = at; i < end; ++i) {
                auto it = outcomes.find(pending[i].style);
                if (it == outcomes.end()) continue;
                // Only the first conflict is kept for the exception. The loop goes on, so the
                // other styles of the batch are still recorded and their forms still follow.
                if (!it->second.conflict.empty() && conflict.empty())
                    conflict = pending[i].style + ": " + it->second.conflict;
                stored_style(pending[i], std::move(it->second.stored), forms_follow ? &forms : nullptr);
            }
            // The stored styles' costing forms follow in one request, even when another style met a conflict.
            deliver(std::move(forms));
            // Another user's edit ends the sync as a failed save would; the styles stored stay.
            if (!conflict.empty()) throw AppError(conflict);
        }
    };
    try {
        if (!pipelined) {
            send_tech_packs();
        } else {
            // The caller takes index 0 first and each index waits only for a
            // lower one, so with no free worker the stages run one after the other.
            inputs.runner->for_each_index(3, [&](std::size_t index) {
                if (index == 0) {
                    // Held until this stage's scope ends, by return or by exception alike; the
                    // next stage loops until `take` gives nothing.
                    auto closed = stored_forms.closer();
                    send_tech_packs();
                } else if (index == 1) {
                    auto closed = built_forms.closer();
                    while (auto forms = stored_forms.take()) {
                        ProductionSyncInputs::FormsSend send;
                        try {
                            send = inputs.costing_build_batch(*forms);
                        } catch (const std::exception& error) {
                            std::string why = error.what();
                            // A failed build is passed on as a send that throws, so the last stage
                            // notes it like any other failure and this loop goes on with the next
                            // batch. The text is copied because `error` is gone by the time the
                            // send runs.
                            send = [why]() -> std::vector<std::string> { throw AppError(why); };
                        }
                        // The forms move on only after the build has read them; the last stage
                        // needs them to name the styles in its warnings.
                        built_forms.put({std::move(*forms), std::move(send)});
                    }
                } else {
                    while (auto built = built_forms.take()) note_refusals(built->first, built->second);
                }
            });
        }
    } catch (...) {
        // Logged on this path too, since forms of styles stored before the error may have been
        // refused.
        for (const auto& [style, why] : form_warnings) costing_warning(style, why);
        throw;
    }
    for (const auto& [style, why] : form_warnings) costing_warning(style, why);
    return result;
}

// The callbacks keep a reference to `ctx` and `inputs.ctx` its address, so the context must
// outlive the returned inputs.
ProductionSyncInputs bulk_fabric_production_inputs(const data::DataContext& ctx,
                                                   std::shared_ptr<const std::vector<Record>> library,
                                                   TaskRunner* runner) {
    ProductionSyncInputs inputs;
    inputs.runner = runner;
    inputs.ctx = &ctx;
    inputs.library = std::move(library);
    auto forms = std::make_shared<domain::costing::CostingFormCache>();
    inputs.costing_source = [&ctx, forms](const std::string& style) {
        return domain::costing::costing_forms_list_approved_materials(
            data::costing::get_costing_form_records_for_style(ctx, *forms, Json(style)));
    };
    inputs.send = [&ctx](const std::string& style, const Json& changes) {
        return data::save_tech_pack_consumption_changes_to_source(ctx, Json(style), changes);
    };
    inputs.send_batch = [&ctx](const Json& styles) {
        return data::save_tech_pack_consumption_changes_batch_to_source(ctx, styles);
    };
    // One sync context for the run: the forms are read once and stay cached.
    auto sync = std::make_shared<data::costing::CostingSyncContext>(ctx, forms.get());
    // The sync context was given a raw pointer to the cache, so each callback that uses it
    // captures `forms` as well to keep the cache alive.
    inputs.costing_sync = [sync, forms](const std::string& style, const Json& versions) {
        data::costing::sync_costing_form_materials_from_consumption(*sync, Json(style), versions);
    };
    // An empty text means success to the caller, so a form neither stored nor explained gets a
    // default one. Results of stored, not stored without a reason, and refused with "locked" give
    // "", "The form was not stored." and "locked".
    auto refusals_of = [](const std::vector<domain::costing::CostingFormBatchResult>& results) {
        std::vector<std::string> refusals;
        for (const auto& result : results)
            refusals.push_back(result.stored.empty() && result.refusal.empty() ? std::string("The form was not stored.")
                                                                               : result.refusal);
        return refusals;
    };
    inputs.costing_sync_batch = [sync, forms, refusals_of](const std::vector<std::pair<std::string, Json>>& styles) {
        return refusals_of(data::costing::sync_costing_form_materials_from_consumption_batch(*sync, styles));
    };
    inputs.costing_build_batch = [sync, forms, refusals_of](const std::vector<std::pair<std::string, Json>>& styles) {
        // The batch is built now and sent later, possibly on another thread, so the returned step
        // shares ownership of it; the shared pointer also lets `std::function` copy the step
        // without copying the batch.
        auto batch = std::make_shared<data::costing::CostingFormSyncBatch>(
            data::costing::build_costing_form_sync_batch(*sync, styles));
        return ProductionSyncInputs::FormsSend([sync, forms, batch, refusals_of] {
            return refusals_of(data::costing::send_costing_form_sync_batch(*sync, *batch));
        });
    };
    return inputs;
}

}  // namespace moravel::data::bom
