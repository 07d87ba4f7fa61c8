/*
 * Carries inspections and defect codes between the program and the server, each function making
 * its request through the net layer with the context's record server. Inspections that come back
 * pass through normalized_inspection(), after a load and after a change alike, and defect codes
 * through a normaliser of their own. Nothing is kept here between calls. Errors of the net layer
 * go on to the caller, except a 404 when a single inspection is read.
 */
#include "data/quality/inspection_source.h"

#include "net/server_operations.h"

namespace moravel::data::quality {

namespace {

// Moved out, not copied: a record may carry a report of many defects, and
// the normalising (which copies what it is given) leaves the report alone.
Record normalized_inspection(Record record) {
    Json report;
    if (record.is_object())
        if (auto it = record.find("inspection_report"); it != record.end()) {
            report = std::move(*it);
            record.erase(it);
        }
    // When the normaliser gives nothing, the record goes on as it came rather than being dropped,
    // so a loaded list keeps its length. It can still be moved from here, as the normaliser did
    // not take it over.
    auto normalized = moravel::quality::normalize_qa_inspection(record);
    Record out = normalized ? std::move(*normalized) : std::move(record);
    // The report goes back untouched, whichever record was chosen above. It is non-null only if
    // the record was an object that held one; a null report is left out.
    if (!report.is_null()) out["inspection_report"] = std::move(report);
    return out;
}

}  // namespace

RecordList load_qa_inspection_rows_from_source(const DataContext& ctx) {
    RecordList rows = net::fetch_qa_inspections(ctx.record_server());
    for (auto& row : rows) row = normalized_inspection(std::move(row));
    return rows;
}

std::optional<Record> load_qa_inspection_from_source(const DataContext& ctx, const std::string& inspection_id) {
    try {
        Record item = net::fetch_qa_inspection(ctx.record_server(), inspection_id);
        if (item.empty()) return std::nullopt;
        return normalized_inspection(std::move(item));
    } catch (const net::ApiStatusError& error) {
        // Not found is an answer, the same as an empty item. Other statuses are thrown on, so that
        // a failed read is not taken for a missing inspection.
        if (error.status() == 404) return std::nullopt;
        throw;
    }
}

Record create_qa_inspection_in_source(const DataContext& ctx, const Json& booking) {
    // A booking that is not an object is sent as an empty one, so the server still gets the
    // request and decides.
    Record input = booking.is_object() ? booking : Record::object();
    return normalized_inspection(net::create_qa_inspection(ctx.record_server(), input));
}

Record edit_qa_inspection_booking_in_source(const DataContext& ctx, const std::string& inspection_id,
                                            const RecordEdits& edits) {
    return normalized_inspection(net::edit_qa_inspection_booking(ctx.record_server(), inspection_id, edits));
}

Record start_qa_inspection_in_source(const DataContext& ctx, const std::string& inspection_id) {
    return normalized_inspection(net::start_qa_inspection(ctx.record_server(), inspection_id));
}

Record save_qa_inspection_report_in_source(const DataContext& ctx, const std::string& inspection_id, const Json& report,
                                           const std::string& result, const std::optional<Json>& report_base,
                                           bool complete) {
    return normalized_inspection(
        net::save_qa_inspection_report(ctx.record_server(), inspection_id, report, result, report_base, complete));
}

Record save_qa_inspection_report_edits_in_source(const DataContext& ctx, const std::string& inspection_id,
                                                 const RecordEdits& edits, bool complete) {
    return normalized_inspection(
        net::save_qa_inspection_report_edits(ctx.record_server(), inspection_id, edits, complete));
}

void delete_qa_inspection_from_source(const DataContext& ctx, const std::string& inspection_id) {
    net::delete_qa_inspection(ctx.record_server(), inspection_id);
}

std::vector<std::string> delete_qa_inspections_from_source(const DataContext& ctx,
                                                           const std::vector<std::string>& inspection_ids) {
    return net::delete_qa_inspections(ctx.record_server(), inspection_ids);
}

RecordList load_qa_defect_codes_from_source(const DataContext& ctx) {
    return moravel::quality::normalize_qa_defect_codes(Json(net::fetch_qa_defect_codes(ctx.record_server())));
}

DefectCodesStored change_qa_defect_codes_in_source(const DataContext& ctx, const Json& changes,
                                                   const std::string& codes_digest) {
    // Without a digest the shorter call is made, so an empty text is not passed on as if it were
    // one.
    const Record reply = codes_digest.empty() ? net::change_qa_defect_codes(ctx.record_server(), changes)
                                              : net::change_qa_defect_codes(ctx.record_server(), changes, codes_digest);
    DefectCodesStored stored;
    stored.rows = moravel::quality::normalize_qa_defect_codes(reply.value("items", Json::array()));
    // Reads a list of codes from the reply: a missing key gives an empty list, and entries that
    // are not text are passed over, so ["A1", 7] gives "A1" alone.
    auto texts = [&](const char* key) {
        std::vector<std::string> out;
        for (const auto& code : reply.value(key, Json::array()))
            if (code.is_string()) out.push_back(code.get<std::string>());
        return out;
    };
    stored.deleted = texts("deleted");
    stored.codes = texts("codes");
    stored.codes_held = reply.value("codes_held", false) == true;
    return stored;
}

}  // namespace moravel::data::quality
