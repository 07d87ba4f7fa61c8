/*
 * Sends consumption line changes for one style or for several and turns the server's replies into
 * normalised records.
 */
#include "data/tech_pack_merge_source.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "domain/techpack/tech_pack_record.h"
#include "net/tech_pack_merge_operations.h"

namespace moravel::data {

namespace {
// Falls back to a record holding just the style code when normalising gives no object, so an
// unusable reply still names its style.
Record normalized(const Json& record, const std::string& code) {
    Json value = normalize_tech_pack_record(record);
    return value.is_object() ? Record(value) : Record{{"style_code", code}};
}
}  // namespace

Record save_tech_pack_consumption_changes_to_source(const DataContext& ctx, const Json& style_code,
                                                    const Json& changes) {
    std::string code = normalize_style_identifier(style_code);
    // Both checks run before record_server(), so bad input sends nothing.
    if (code.empty()) throw AppError("style_code is required.");
    if (!changes.is_array()) throw AppError("changes is required.");
    return normalized(net::save_tech_pack_consumption_line_changes(ctx.record_server(), code, changes), code);
}

std::vector<ConsumptionChangesOutcome> save_tech_pack_consumption_changes_batch_to_source(const DataContext& ctx,
                                                                                          const Json& styles) {
    std::vector<ConsumptionChangesOutcome> outcomes;
    for (const auto& reply : net::save_tech_pack_consumption_line_batch(ctx.record_server(), styles)) {
        std::string code = normalize_style_identifier(reply.value("style_code", Json()));
        // Both results start empty and one branch below fills one: "stored" gives a record, and a
        // different result text gives a conflict, whose default wording serves when the reply has
        // no detail.
        ConsumptionChangesOutcome outcome{code, Record::object(), ""};
        if (json_text(reply.value("result", Json())) == "stored")
            outcome.stored = normalized(reply.value("item", Json()), code);
        else
            outcome.conflict = json_text(reply.value("detail", Json("The lines were changed meanwhile.")));
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace moravel::data
