#pragma once
// What of consumption rule reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/bom/consumption_rule.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data::bom {

struct ConsumptionRunInputs {
    const data::DataContext* ctx = nullptr;
    std::vector<Record> bom_items;
    // Every item, when `bom_items` holds only the reach of `styles`: read for
    // a record stored with lines beyond it; may throw.
    std::function<std::vector<Record>()> whole_items;
    std::shared_ptr<const std::vector<Record>> library;  // a snapshot
    // Only these styles (normalised); none: every record of the library.
    std::optional<std::set<std::string>> styles;
    // An approved costing form of the style lists materials; may throw (then: no).
    std::function<bool(const std::string& style)> costing_source;
    // The stored record of a style after a conflict; may throw.
    std::function<std::optional<Record>(const std::string& style)> reread;
};

struct ConsumptionRunResult {
    int change_count = 0;
    std::vector<Record> updated_records;  // the stored records the run wrote, in library order
    std::vector<std::string> warnings;    // styles whose write failed, with the error
};

// The inputs of a run through the data source: the costing forms are read
// once for the run, a conflict re-reads the library. `styles`: none for every style.
ConsumptionRunInputs bom_consumption_run_inputs(const data::DataContext& ctx, std::vector<Record> bom_items,
                                                std::shared_ptr<const std::vector<Record>> library,
                                                std::optional<std::set<std::string>> styles = std::nullopt);

// Runs the rule and writes each changed record's line changes. A record whose
// lines moved on meanwhile is read again and the rule applied once more.
ConsumptionRunResult run_bom_consumption_rule(const ConsumptionRunInputs& inputs);

}  // namespace moravel::data::bom
