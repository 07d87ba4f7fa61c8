/*
 * Sends quality inspection and defect code requests to the server's API. Inspection ids are
 * trimmed before they are sent, and calls that read or change one inspection return the item
 * unpacked from the reply. A report is saved in one of two forms, as cell and entry edits or as a
 * whole report with an optional base, and both forms post to the same pair of routes. Defect codes
 * are changed by a list of operations and need no inspection.
 */
#include "net/operations_qa.h"

#include "core/text.h"

namespace moravel::net {

using namespace operation_detail;

RecordList fetch_qa_inspections(const ServerSettings& settings) { return get_all_pages(settings, "/api/qa/inspections"); }

Record fetch_qa_inspection(const ServerSettings& settings, std::string_view inspection_id) {
    return reply_item(get(settings, with_query("/api/qa/inspection", {{"inspection_id", trim(inspection_id)}})));
}

Record create_qa_inspection(const ServerSettings& settings, const Record& booking) {
    return reply_item(post(settings, "/api/qa/inspection/create", body({{"item", object_or_empty(booking)}})));
}

Record edit_qa_inspection_booking(const ServerSettings& settings, std::string_view inspection_id, const RecordEdits& edits) {
    // Both lists are put in the body even when the edits hold nothing of that kind; the missing
    // one is sent as an empty array.
    Json wire = record_cell_edits_json(edits);
    return reply_item(post(settings, "/api/qa/inspection/edit",
                           body({{"inspection_id", trim(inspection_id)},
                                 {"cells", wire.value("cells", Json::array())},
                                 {"entries", wire.value("entries", Json::array())}})));
}

Record start_qa_inspection(const ServerSettings& settings, std::string_view inspection_id) {
    return reply_item(post(settings, "/api/qa/inspection/start", body({{"inspection_id", trim(inspection_id)}})));
}

Record save_qa_inspection_report_edits(const ServerSettings& settings, std::string_view inspection_id,
                                       const RecordEdits& edits, bool complete) {
    Json wire = record_cell_edits_json(edits);
    // `complete` picks the route only; the body is the same for a saved and a completed report.
    return reply_item(post(settings, complete ? "/api/qa/inspection/complete" : "/api/qa/inspection/report",
                           body({{"inspection_id", trim(inspection_id)},
                                 {"cells", wire.value("cells", Json::array())},
                                 {"entries", wire.value("entries", Json::array())}})));
}

Record save_qa_inspection_report(const ServerSettings& settings, std::string_view inspection_id, const Json& report,
                                 std::string_view result, const std::optional<Json>& report_base, bool complete) {
    Json payload = body({{"inspection_id", trim(inspection_id)}, {"inspection_report", object_or_empty(report)},
                         {"result", trim(result)}});
    // Without a base the key is left out altogether, so the server sees a difference between no
    // base and a base that is null or empty.
    if (report_base) payload["report_base"] = *report_base;
    return reply_item(post(settings, complete ? "/api/qa/inspection/complete" : "/api/qa/inspection/report", payload));
}

Record delete_qa_inspection(const ServerSettings& settings, std::string_view inspection_id) {
    return post(settings, "/api/qa/inspection/delete", body({{"inspection_id", trim(inspection_id)}}));
}

std::vector<std::string> delete_qa_inspections(const ServerSettings& settings, const std::vector<std::string>& inspection_ids) {
    Json ids = Json::array();
    // Ids are trimmed but neither deduplicated nor dropped when blank; the server gets as many as
    // the caller passed.
    for (const auto& id : inspection_ids) ids.push_back(trim(id));
    Record reply = post(settings, "/api/qa/inspections/delete", body({{"inspection_ids", std::move(ids)}}));
    std::vector<std::string> deleted;
    // The result comes from the reply, not from the ids asked for. A reply without "deleted_ids"
    // gives an empty list, and entries that are not text are skipped.
    for (const auto& id : reply.value("deleted_ids", Json::array()))
        if (id.is_string()) deleted.push_back(id.get<std::string>());
    return deleted;
}

RecordList fetch_qa_defect_codes(const ServerSettings& settings) { return reply_items(get(settings, "/api/qa/defect-codes")); }

Record change_qa_defect_codes(const ServerSettings& settings, const Json& changes) {
    // Anything but an array is sent as an empty list of changes.
    return post(settings, "/api/qa/defect-codes/changes", body({{"changes", changes.is_array() ? changes : Json::array()}}));
}

Record change_qa_defect_codes(const ServerSettings& settings, const Json& changes, const std::string& codes_digest) {
    // Same route and same handling of `changes` as the overload above; only the digest is added,
    // sent exactly as given.
    return post(settings, "/api/qa/defect-codes/changes",
                body({{"changes", changes.is_array() ? changes : Json::array()}, {"codes_digest", codes_digest}}));
}

}  // namespace moravel::net
