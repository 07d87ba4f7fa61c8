#include "data/tech_pack_merge_source.h"

#include "core/errors.h"
#include "core/style_code.h"
#include "data/gateways.h"
#include "domain/techpack/tech_pack_record.h"
#include "net/tech_pack_merge_operations.h"
#include "store/tech_pack_merge.h"

namespace moravel::data {

namespace {
Record normalized(const Json& record, const std::string& code) {
    Json value = normalize_tech_pack_record(record);
    return value.is_object() ? Record(value) : Record{{"style_code", code}};
}
}  // namespace

Record save_tech_pack_consumption_changes_to_source(const DataContext& ctx, const Json& style_code,
                                                    const Json& changes) {
    std::string code = normalize_style_identifier(style_code);
    if (code.empty()) throw AppError("style_code is required.");
    if (!changes.is_array()) throw AppError("changes is required.");
    auto merge_locally = [&] {
        auto stored = store::merge_tech_pack_consumption_lines(ctx.db_path(), code, changes);
        return normalized(stored ? Json(*stored) : Json(), code);
    };
    try {
        return normalized(net::save_tech_pack_consumption_line_changes(ctx.record_server(), code, changes), code);
    } catch (const std::exception& error) {
        // A local server older than the merge works on this very file.
        if (!is_http_error(error, 404) || !ctx.is_local_data_mode()) throw;
    }
    return merge_locally();
}

std::vector<ConsumptionChangesOutcome> save_tech_pack_consumption_changes_batch_to_source(const DataContext& ctx,
                                                                                          const Json& styles) {
    std::vector<ConsumptionChangesOutcome> outcomes;
    auto merge_locally = [&] {
        for (auto& stored : store::merge_tech_pack_consumption_lines_batch(ctx.db_path(), styles))
            outcomes.push_back({stored.style_code,
                                stored.stored ? normalized(*stored.stored, stored.style_code) : Record::object(),
                                stored.conflict});
        return outcomes;
    };
    Record server = ctx.record_server();
    try {
        for (const auto& reply : net::save_tech_pack_consumption_line_batch(server, styles)) {
            std::string code = normalize_style_identifier(reply.value("style_code", Json()));
            ConsumptionChangesOutcome outcome{code, Record::object(), ""};
            if (json_text(reply.value("result", Json())) == "stored")
                outcome.stored = normalized(reply.value("item", Json()), code);
            else
                outcome.conflict = json_text(reply.value("detail", Json("The lines were changed meanwhile.")));
            outcomes.push_back(std::move(outcome));
        }
        return outcomes;
    } catch (const std::exception& error) {
        // A local server older than the batch works on this very file.
        if (!is_http_error(error, 404) || !ctx.is_local_data_mode()) throw;
    }
    return merge_locally();
}

}  // namespace moravel::data
