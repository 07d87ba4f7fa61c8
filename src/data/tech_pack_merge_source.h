#pragma once
// A style's consumption line changes through the server (an older local server: its store):
// only the lines a save added, changed or removed travel, and the store merges
// them by line id inside one transaction.
#include "core/record.h"
#include "data/context.h"

#include <string>
#include <vector>

namespace moravel::data {

// Gives the stored record, normalised. A change to a line that another user
// changed meanwhile fails with the store's or the server's 409 message, and
// nothing is stored.
Record save_tech_pack_consumption_changes_to_source(const DataContext& ctx, const Json& style_code,
                                                    const Json& changes);

// Several styles' line changes ({"style_code", "changes"} each) in one
// request: per style, in order, the stored record (normalised) or the text of
// the conflict that left it unchanged.
struct ConsumptionChangesOutcome {
    std::string style_code;
    Record stored = Record::object();
    std::string conflict;
};
std::vector<ConsumptionChangesOutcome> save_tech_pack_consumption_changes_batch_to_source(const DataContext& ctx,
                                                                                          const Json& styles);

}  // namespace moravel::data
