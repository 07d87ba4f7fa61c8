#pragma once
// What of bulk fabric production reads or writes the data source.
#include "core/record.h"
#include "core/task_runner.h"
#include "data/context.h"
#include "data/tech_pack_merge_source.h"
#include "domain/bom/bulk_fabric_production.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace moravel::data::bom {

struct ProductionSyncInputs {
    const data::DataContext* ctx = nullptr;
    std::shared_ptr<const std::vector<Record>> library;  // the worker's copy
    // An approved costing form of the style lists materials.
    std::function<bool(const std::string& style)> costing_source;
    // Sends one style's changes; gives the stored record.
    std::function<Record(const std::string& style, const Json& changes)> send;
    // Sends several styles' changes ({"style_code", "changes"} each) in one
    // request: per style the stored record, or the conflict that left it
    // unchanged. Used instead of `send` when set.
    std::function<std::vector<data::ConsumptionChangesOutcome>(const Json& styles)> send_batch;
    // The costing form's material lines follow the new consumption; may be empty.
    std::function<void(const std::string& style, const Json& versions)> costing_sync;
    // The same for the styles of one request ({style, versions} each) at
    // once: per style, in order, empty when its form was stored, else why
    // not. Used instead of `costing_sync` with `send_batch`.
    std::function<std::vector<std::string>(const std::vector<std::pair<std::string, Json>>& styles)>
        costing_sync_batch;
    // The same in two steps: the forms built, then sent by the step it gives.
    // With `runner` (the app's) it is used instead of `costing_sync_batch`:
    // one batch's forms are built while the last batch's are sent and the
    // next batch's tech packs go out (none: one after the other).
    using FormsSend = std::function<std::vector<std::string>()>;
    std::function<FormsSend(const std::vector<std::pair<std::string, Json>>& styles)> costing_build_batch;
    TaskRunner* runner = nullptr;
};

struct ProductionSyncResult {
    int synced_styles = 0;
    std::vector<Record> records;  // the stored tech packs
};

// Throws when the library cannot be had, a save fails or meets another
// user's edit (styles saved before stay saved).
ProductionSyncResult sync_bulk_fabric_items_to_tech_pack_production(const std::vector<Record>& saved_rows,
                                                                    const ProductionSyncInputs& inputs);
// Inputs through the data source: the library loaded when the copy is empty,
// costing forms read once, changes through the consumption-line route.
ProductionSyncInputs bulk_fabric_production_inputs(const data::DataContext& ctx,
                                                   std::shared_ptr<const std::vector<Record>> library,
                                                   TaskRunner* runner = nullptr);

}  // namespace moravel::data::bom
