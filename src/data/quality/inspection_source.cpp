#include "data/quality/inspection_source.h"

#include "data/gateways.h"
#include "domain/quality/store_rules.h"
#include "net/server_operations.h"

namespace moravel::data::quality {

namespace {

Record normalized_inspection(const Record& record) {
    auto normalized = moravel::quality::normalize_qa_inspection(record);
    return normalized ? *normalized : record;
}

const store::QaRecordRules& rules() { return moravel::quality::qa_record_rules(); }

}  // namespace

RecordList load_qa_inspection_rows_from_source(const DataContext& ctx) {
    RecordList rows = use_server_ensured(ctx) ? net::fetch_qa_inspections(ctx.server_settings())
                                              : store::list_qa_inspections(ctx.db_path());
    for (auto& row : rows) row = normalized_inspection(row);
    return rows;
}

std::optional<Record> load_qa_inspection_from_source(const DataContext& ctx, const std::string& inspection_id) {
    if (use_server_ensured(ctx)) {
        try {
            Record item = net::fetch_qa_inspection(ctx.server_settings(), inspection_id);
            if (item.empty()) return std::nullopt;
            return normalized_inspection(item);
        } catch (const net::ApiStatusError& error) {
            if (error.status() == 404) return std::nullopt;
            throw;
        }
    }
    auto item = store::find_qa_inspection(ctx.db_path(), inspection_id);
    if (!item) return std::nullopt;
    return normalized_inspection(*item);
}

Record create_qa_inspection_in_source(const DataContext& ctx, const Json& booking, const store::QaActor& actor) {
    Record input = booking.is_object() ? booking : Record::object();
    return normalized_inspection(use_server_ensured(ctx) ? net::create_qa_inspection(ctx.server_settings(), input)
                                                         : store::create_qa_inspection(ctx.db_path(), rules(), input, actor));
}

Record edit_qa_inspection_booking_in_source(const DataContext& ctx, const std::string& inspection_id,
                                            const RecordEdits& edits, const store::QaActor& actor) {
    return normalized_inspection(
        use_server_ensured(ctx) ? net::edit_qa_inspection_booking(ctx.server_settings(), inspection_id, edits)
                                : store::edit_qa_inspection_booking(ctx.db_path(), rules(), inspection_id, edits, actor));
}

Record start_qa_inspection_in_source(const DataContext& ctx, const std::string& inspection_id,
                                     const store::QaActor& actor) {
    return normalized_inspection(use_server_ensured(ctx)
                                     ? net::start_qa_inspection(ctx.server_settings(), inspection_id)
                                     : store::start_qa_inspection(ctx.db_path(), rules(), inspection_id, actor));
}

Record save_qa_inspection_report_in_source(const DataContext& ctx, const std::string& inspection_id, const Json& report,
                                           const std::string& result, const std::optional<Json>& report_base,
                                           bool complete, const store::QaActor& actor) {
    return normalized_inspection(
        use_server_ensured(ctx)
            ? net::save_qa_inspection_report(ctx.server_settings(), inspection_id, report, result, report_base, complete)
            : store::save_qa_inspection_report(ctx.db_path(), rules(), inspection_id, report, Json(result), report_base,
                                               complete, actor));
}

void delete_qa_inspection_from_source(const DataContext& ctx, const std::string& inspection_id,
                                      const store::QaActor& actor) {
    if (use_server_ensured(ctx)) net::delete_qa_inspection(ctx.server_settings(), inspection_id);
    else store::delete_qa_inspection(ctx.db_path(), rules(), inspection_id, actor);
}

RecordList load_qa_defect_codes_from_source(const DataContext& ctx) {
    return use_server_ensured(ctx) ? moravel::quality::normalize_qa_defect_codes(Json(net::fetch_qa_defect_codes(ctx.server_settings())))
                                   : store::load_qa_defect_codes(ctx.db_path(), rules());
}

RecordList change_qa_defect_codes_in_source(const DataContext& ctx, const Json& changes) {
    return use_server_ensured(ctx)
               ? moravel::quality::normalize_qa_defect_codes(Json(net::change_qa_defect_codes(ctx.server_settings(), changes)))
               : store::change_qa_defect_codes(ctx.db_path(), rules(), changes);
}

}  // namespace moravel::data::quality
