/*
 * Runs the save of a costing form from start to end: the form is stored first, then BOM items,
 * prices and consumption are synced, worksheet rows updated, history written and the list
 * reloaded. Only a failed store stops a normal save; failures in the later steps are collected as
 * warnings in the shared result. A link run does the consumption syncs only and can fail on them.
 * The code also translates table edits into the store's wire format and copies a form to the next
 * free option.
 */
#include "data/costing/form_save.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/costing_form_source.h"
#include "domain/costing/form_record.h"
#include "data/entity_history.h"
#include "data/order_gateways.h"
#include "data/costing/costing_sync.h"
#include "net/server_api.h"

namespace moravel::data::costing {

namespace {

// The step after the form store: its failure becomes a warning.
template <class Step>
void save_step(std::vector<std::string>& warnings, const char* failure, Step step) {
    // An exception ends this step only, so the steps that follow still run; its text is added
    // after the given prefix.
    try {
        step();
    } catch (const std::exception& error) {
        warnings.push_back(std::string(failure) + error.what());
    }
}

void count_warning(std::vector<std::string>& warnings, int count, const char* text) {
    // A count of zero adds nothing. These notes report success, yet share the list with the
    // failures: a count of 3 gives "BOM price updated for 3 line(s)."
    if (count > 0) warnings.push_back(std::string(text) + std::to_string(count) + " line(s).");
}

// The form store; a failure fills the result and gives false.
bool store_form(const data::DataContext& ctx, domain::costing::CostingFormCache& cache, const Record& form,
                const Record& base, CostingFormSaveResult& result) {
    try {
        Record stored = save_costing_form_record_to_source(ctx, cache, form, base);
        // An empty answer means the form had no style code and nothing was sent; the given form
        // then stands in, so the later steps have a record to read.
        result.stored = stored.empty() ? form : stored;
        return true;
    } catch (const net::ApiStatusError& error) {
        // This handler must come before the general one: only the status error carries the
        // conflicting values and the form as now stored, which the caller needs to show a
        // conflict.
        result.status = error.status();
        result.conflicts = error.conflicts();
        result.current = error.stored();
        result.error = error.what();
    } catch (const std::exception& error) {
        result.error = error.what();
    }
    return false;
}

// The sync steps in their order on one context; Link BOM runs only the
// consumption ones. What a sync could not send (a second conflict) is a warning too.
void run_sync_steps(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                    const CostingFormSyncSteps& steps, const Record& form, const Records& new_lines,
                    const std::string& style, bool link, CostingFormSaveResult& result) {
    auto& warnings = result.warnings;
    // One context is shared by the steps below, so what an earlier step stored is visible to a
    // later one.
    CostingSyncContext sync(ctx, &cache);
    // What the steps stored stays in the result, also when a step fails the run.
    struct KeepSyncResults {
        // Holds references, and is declared after the context so that it is destroyed first. Its
        // destructor then moves the results out while the context still exists, on a normal end
        // and on an exception alike.
        CostingSyncContext& sync;
        CostingFormSaveResult& result;
        ~KeepSyncResults() {
            result.warnings.insert(result.warnings.end(), sync.warnings.begin(), sync.warnings.end());
            result.changed_bom_items = std::move(sync.changed_bom_items);
            result.changed_tech_packs = std::move(sync.changed_tech_packs);
        }
    } keep{sync, result};
    // Creating items comes before the prices, which look for the items just created. A step whose
    // function was left empty is skipped, here and below.
    if (!link && !new_lines.empty() && steps.ensure_bom_items)
        save_step(warnings, "BOM item was not created: ", [&] {
            int n = steps.ensure_bom_items(sync, new_lines, style);
            if (n > 0) warnings.push_back("BOM item created for " + std::to_string(n) + " line(s).");
        });
    if (!link && steps.sync_bom_prices)
        save_step(warnings, "BOM price was not updated: ",
                  [&] { count_warning(warnings, steps.sync_bom_prices(sync, form), "BOM price updated for "); });
    if (steps.sync_tech_pack_consumption) {
        // In a link run this exception leaves the function, so the BOM consumption step below is
        // not reached. In a normal save the same failure is only a warning.
        if (link) steps.sync_tech_pack_consumption(sync, form);  // fails the run
        else
            save_step(warnings, "Tech Pack Consumption was not updated: ",
                      [&] { steps.sync_tech_pack_consumption(sync, form); });
    }
    if (steps.sync_bom_consumption)
        save_step(warnings, "BOM consumption was not updated: ", [&] {
            count_warning(warnings, steps.sync_bom_consumption(sync, form), "BOM consumption updated for ");
        });
}

}  // namespace

// One read of the BOM items and tech packs serves the steps of a run: every
// step stores through the context, which puts what it stored into its copies,
// so the prices find the items just created and the consumption rows go to
// them. A run reads afresh; nothing is kept between saves.
CostingFormSyncSteps costing_form_sync_steps() {
    CostingFormSyncSteps steps;
    steps.ensure_bom_items = [](CostingSyncContext& sync, const Records& new_lines, const std::string& style) {
        return ensure_costing_form_bom_items_from_material_lines(sync, Json(new_lines), Json(style));
    };
    steps.sync_bom_prices = [](CostingSyncContext& sync, const Record& form) {
        return sync_bom_prices_from_costing_form(sync, form);
    };
    steps.sync_tech_pack_consumption = [](CostingSyncContext& sync, const Record& form) {
        sync_tech_pack_consumption_from_costing_form(sync, form);
    };
    steps.sync_bom_consumption = [](CostingSyncContext& sync, const Record& form) {
        return sync_bom_consumption_from_costing_form(sync, form);
    };
    return steps;
}

namespace {

// Charge lines and material lines are collected by different functions; any list other than these
// two is treated as material lines.
bool costing_charge_list(const std::string& list) { return list == "logistics_lines" || list == "labour_lines"; }

// Rows of a line table as the form stores lines; blank rows are none.
Records costing_lines_of_rows(const std::string& list, const Records& rows) {
    return costing_charge_list(list) ? domain::costing::collect_charge_vars(rows) : domain::costing::collect_line_vars(rows);
}

std::string costing_list_of(const Json& path) {
    // The first step of a path names the list. A path that is no array, is empty or starts with
    // something other than text gives an empty name, which callers take as nothing to send.
    return path.is_array() && !path.empty() && path[0].is_string() ? path[0].get<std::string>() : std::string();
}

// The line id a step names; empty for a step by content (a line the store never numbered).
std::string costing_step_line_id(const Json& path) {
    // The second step identifies the line: a path such as ["labour_lines", {"id": "7"}, "cost"]
    // gives "7". A bare field path, or a second step that is no object, gives an empty id.
    if (!path.is_array() || path.size() < 2 || !path[1].is_object()) return {};
    return trim(json_text(path[1].value("id", Json())));
}

Records costing_rows_of(const Json& list) {
    Records rows;
    if (list.is_array())
        for (const auto& row : list)
            if (row.is_object()) rows.push_back(row);
    return rows;
}

}  // namespace

// Splits the window's edits into what the store takes: changed cells, lines appended or removed,
// new line orders and time stamps. Edits that cannot be tied to a list or a stored line id are
// left out, so the result can be empty although the window recorded edits.
Json costing_form_wire_edits(const RecordEdits& edits) {
    Json cells = Json::array();
    Json entries = Json::array();
    Json order = Json::object();
    for (const CellEdit& cell : edits.cells) {
        // The new-item mark is the window's, never stored.
        if (cell.path.is_array() && !cell.path.empty() && cell.path.back() == domain::costing::COSTING_NEW_BOM_ITEM_KEY)
            continue;
        // A path of one step is a field of the form itself and passes. A longer one must name its
        // line by id, as the store has no other way here to find the line.
        if (cell.path.is_array() && cell.path.size() > 1 && costing_step_line_id(cell.path).empty()) continue;
        Json wire{{"path", cell.path}, {"base", cell.base}, {"value", cell.value}};
        if (!cell.label.empty()) wire["label"] = cell.label;
        cells.push_back(std::move(wire));
    }
    for (const EntryEdit& entry : edits.entries) {
        const std::string list = costing_list_of(entry.path);
        if (list.empty()) continue;
        if (entry.kind == EntryEdit::Kind::Append) {
            // The row goes through the same collector as a full form, which leaves nothing of a
            // blank row; an empty result therefore means there is no line to append.
            Records line = costing_lines_of_rows(list, {entry.value});
            if (!line.empty()) entries.push_back(Json{{"op", "append"}, {"path", Json::array({list})}, {"value", line[0]}});
        } else if (entry.kind == EntryEdit::Kind::Remove) {
            const std::string id = costing_step_line_id(entry.path);
            // A line without an id was never numbered by the store, so there is nothing stored to
            // remove.
            if (id.empty()) continue;
            Json base = entry.base;
            // The mark is never stored, so a base still carrying it would differ from the stored
            // line.
            if (base.is_object()) base.erase(domain::costing::COSTING_NEW_BOM_ITEM_KEY);
            entries.push_back(Json{{"op", "remove"},
                                   {"path", Json::array({list})},
                                   {"match", Json{{domain::costing::COSTING_FORM_LINE_ID_KEY, id}}},
                                   {"base", std::move(base)}});
        } else {
            // A list in a new order: its changes by line id and the order of its ids.
            Record before{{list, costing_lines_of_rows(list, costing_rows_of(entry.base))}};
            Record after{{list, costing_lines_of_rows(list, costing_rows_of(entry.value))}};
            // Both records hold just this one list, so the computed edits concern nothing else in
            // the form. They are merged into the same arrays as the edits above.
            Json part = domain::costing::costing_form_edits(before, after);
            for (auto& cell : part["cells"]) cells.push_back(std::move(cell));
            for (auto& step : part["entries"]) entries.push_back(std::move(step));
            // The order is kept by list name, so a second reordering of the same list replaces the
            // first.
            for (auto& [name, ids] : part["order"].items()) order[name] = std::move(ids);
        }
    }
    // The stamps travel apart from the cells, and only those present in the changes are sent.
    Json stamps = Json::object();
    for (const char* key : {"updated_at", "created_at"})
        if (auto it = edits.changes.find(key); edits.changes.is_object() && it != edits.changes.end()) stamps[key] = *it;
    return Json{{"cells", std::move(cells)}, {"entries", std::move(entries)}, {"order", std::move(order)},
                {"stamps", std::move(stamps)}};
}

bool costing_form_edits_change_anything(const RecordEdits& edits) {
    // Judged on the wire form, so edits dropped there count as no change. The stamps are left out
    // of the test: a form with nothing but a new updated_at has not changed.
    const Json wire = costing_form_wire_edits(edits);
    return !wire["cells"].empty() || !wire["entries"].empty() || !wire["order"].empty();
}

Record save_costing_form_table_edits_to_source(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                               const std::string& style_code, const std::string& option,
                                               const RecordEdits& edits) {
    // The same normalised style is used for the request and for the cache, so the answer lands on
    // the entry that readers look up.
    const std::string style = normalize_style_identifier(Json(style_code));
    store::CostingFormSave saved = data::save_costing_form_edits_to_source(
        ctx, style, option, costing_form_wire_edits(edits), domain::costing::costing_form_record_shape());
    return domain::costing::note_saved_costing_forms(cache, style, std::move(saved));
}

void run_costing_form_link_syncs(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                 const CostingFormSyncSteps& steps, CostingFormSaveResult& result) {
    // Works on the form already in the result and passes no new lines. A failed tech pack step is
    // thrown to the caller, which has to catch it.
    run_sync_steps(ctx, cache, steps, result.stored, {}, json_text(result.stored.value("style_code", Json())), true,
                   result);
}

CostingFormSaveResult run_costing_form_save(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                            const CostingFormSaveRequest& request, const CostingFormSyncSteps& steps) {
    CostingFormSaveResult result;
    // A failed store returns with ok still false and the error filled in, and none of the later
    // steps run for a form that was not stored.
    if (!store_form(ctx, cache, request.form, request.base, result)) return result;
    // Set before the later steps because the form is stored by now; their failures show as
    // warnings beside a true ok.
    result.ok = true;
    run_costing_form_after_store(ctx, cache, request, steps, result);
    return result;
}

void run_costing_form_after_store(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                  const CostingFormSaveRequest& request, const CostingFormSyncSteps& steps,
                                  CostingFormSaveResult& result) {
    // The style comes from the request, not from the stored form. When it is blank the syncs and
    // the history are skipped, but worksheet rows and the reload still go ahead.
    const std::string style = normalize_style_identifier(request.style_code);
    if (!style.empty()) run_sync_steps(ctx, cache, steps, result.stored, request.new_bom_lines, style, false, result);

    // Each row has its own try, so one that cannot be updated does not keep the next from being
    // written; the label tells the user which row it was.
    for (const auto& ws : request.ws_requests) {
        try {
            // The store refuses a row that is gone; a server older than that answers 0.
            if (data::update_costing_worksheet_row_in_source(ctx, ws.source_workbook, ws.source_sheet,
                                                             ws.source_row_number, ws.updates) == 0)
                throw AppError("No stored row has this number.");
        } catch (const std::exception& error) {
            result.warnings.push_back("Worksheet row was not updated: " + ws.label + ": " + error.what());
        }
    }

    if (!style.empty())
        save_step(result.warnings, "History was not updated: ", [&] {
            // The entry compares the row and form as they were when opened with the row's updates
            // and the form as the store returned it, so values changed by the store show up too.
            data::EntityHistory history(ctx, request.current_user);
            history.record_entity_history("costing", style, style, "update",
                                          Json{{"row", request.variant_snapshot}, {"form", request.base}},
                                          Json{{"row", request.row_updates}, {"form", result.stored}},
                                          "Updated costing row " + style);
        });

    // Comes last so that the list read back already reflects the worksheet rows written above.
    if (request.reload_imports)
        save_step(result.warnings, "Costing list was not refreshed: ",
                  [&] { result.imports = data::fetch_costing_imports_from_source(ctx); });
}

CostingFormSaveResult run_costing_form_link(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                            const Record& form, const Record& base, const CostingFormSyncSteps& steps) {
    CostingFormSaveResult result;
    if (!store_form(ctx, cache, form, base, result)) return result;
    try {
        run_sync_steps(ctx, cache, steps, result.stored, {}, json_text(result.stored.value("style_code", Json())), true,
                       result);
    } catch (const std::exception& error) {
        // The form itself stays stored and remains in the result; ok stays false, so the caller
        // can tell that the link did not complete.
        result.error = error.what();
        return result;
    }
    result.ok = true;
    return result;
}

CostingFormCopyResult copy_costing_form_to_next_option(const data::DataContext& ctx,
                                                       domain::costing::CostingFormCache& cache, const Record& source,
                                                       const std::string& now) {
    CostingFormCopyResult result;
    const std::string style = normalize_style_identifier(source.value("style_code", Json()));
    // The style's forms as stored now, not as this client last read them.
    auto reread = [&] {
        Records forms;
        for (const auto& form : data::read_costing_forms_from_source(ctx, style).forms)
            if (form.is_object()) forms.push_back(domain::costing::normalize_stored_costing_form_record(form));
        // A reader takes any snapshot as the complete list, so a cache never read is filled with
        // all forms and not with this style alone, which would hide the others.
        if (!cache.snapshot()) load_costing_form_records_from_source(ctx, cache);
        else cache.replace_style(style, forms);
        return forms;
    };
    // Stores `form` as a new option; false when another user stored that option meanwhile.
    auto create = [&](const std::string& option, const Record& form) {
        // The base is an empty form, so what the copy holds beyond it becomes an edit. The create
        // flag marks the request as a new option, not a change to one already stored.
        Record base = domain::costing::empty_stored_costing_form(style, option);
        Json edits =
            domain::costing::costing_form_edits(base, domain::costing::normalize_stored_costing_form_record(form));
        edits["create"] = true;
        try {
            result.stored = domain::costing::note_saved_costing_forms(
                cache, style,
                data::save_costing_form_edits_to_source(ctx, style, option, edits,
                                                        domain::costing::costing_form_record_shape()));
            return true;
        } catch (const net::ApiStatusError& error) {
            // Only a conflict means the option was taken; other failures are thrown on, since
            // trying the next option would not help.
            if (error.status() != 409) throw;
            return false;
        }
    };
    Records forms = reread();
    // A style without stored forms shows its option 1 unsaved; that option is
    // stored as it was copied, so the list keeps it beside the copy.
    if (forms.empty()) {
        const std::string first = domain::costing::COSTING_FORM_OPTION_VALUES.front();
        // The answer is not checked: if another user stored this option in the meantime, it exists
        // all the same, and the reread below picks it up.
        create(first, domain::costing::build_costing_form_copy(source, first, now));
        forms = reread();
    }
    std::string after;
    // Each lost attempt uses up one option, so there is no need for more attempts than there are
    // option values.
    for (int attempt = 0; attempt < static_cast<int>(domain::costing::COSTING_FORM_OPTION_VALUES.size()); ++attempt) {
        auto option = domain::costing::next_costing_form_option(forms, after);
        // No option is left: the result goes back with its option empty, which tells the caller
        // that no copy was made.
        if (!option) return result;
        if (create(*option, domain::costing::build_costing_form_copy(source, *option, now))) {
            result.option = *option;
            return result;
        }
        // The lost option is handed to the next search along with freshly read forms. If option 2
        // was taken in between, the next call gets after = 2 and a list that shows the other
        // user's form.
        after = *option;  // another user stored that option meanwhile
        forms = reread();
    }
    // Storing the first option may have filled this field, so it is cleared to keep that form from
    // being taken for the copy.
    result.stored = Record::object();
    return result;
}

}  // namespace moravel::data::costing
