/*
 * Wraps the tech pack routes of the server: each function builds a JSON body or query, sends it,
 * and unpacks the reply into records or style codes. Record lists are read across pages. Cell
 * edits go through one payload builder to two routes, one of which needs a check that the server
 * understood them. A source file is uploaded in chunks first and then finished by a separate call.
 */
#include "net/operations_tech_packs.h"

#include "core/text.h"
#include "core/url.h"

namespace moravel::net {

using namespace operation_detail;

namespace fs = std::filesystem;

RecordList fetch_tech_pack_records(const ServerSettings& settings) {
    return get_all_pages(settings, "/api/tech-pack/records");
}

RecordList save_tech_pack_records(const ServerSettings& settings, const RecordList& rows) {
    // The reply to the post already is the first page of records; the later ones are read from the
    // same path.
    Record first = post(settings, "/api/tech-pack/records", body({{"items", rows_json(rows)}}));
    return with_following_pages(settings, "/api/tech-pack/records", first);
}

Record save_tech_pack_record(const ServerSettings& settings, const Record& row) {
    return reply_item(post(settings, "/api/tech-pack/record", body({{"item", object_or_empty(row)}})));
}

// Uses RECORD_PATCH_PATH, the path that server_api.cpp singles out for its debug log.
Record save_tech_pack_record_patch(const ServerSettings& settings, std::string_view style_code, const Record& changes) {
    return reply_item(post(settings, RECORD_PATCH_PATH,
                           body({{"style_code", trim(style_code)}, {"changes", object_or_empty(changes)}})));
}

namespace {
Json record_edits_payload(std::string_view style_code, const RecordEdits& edits) {
    // The cell edits make up the object first; style_code and changes are set afterwards and so
    // win over entries of the same name.
    Json payload = record_cell_edits_json(edits);
    payload["style_code"] = trim(style_code);
    payload["changes"] = object_or_empty(edits.changes);
    return payload;
}
}  // namespace

Record save_tech_pack_record_patch_edits(const ServerSettings& settings, std::string_view style_code,
                                         const RecordEdits& edits) {
    // The test below can run only after the post, so when EditsNotCheckedError is thrown the plain
    // changes have been sent already. A reply without bases_checked counts as unchecked; edits
    // with neither cells nor entries skip the test.
    Record reply = post(settings, RECORD_PATCH_PATH, record_edits_payload(style_code, edits));
    // An older server stores the changes and drops the cells without a word.
    if ((!edits.cells.empty() || !edits.entries.empty()) && reply.value("bases_checked", Json(false)) != true)
        throw EditsNotCheckedError("The server cannot check edits against other users' changes yet; the edited fields "
                            "were not saved. Please update the server.");
    return reply_item(reply);
}

Record save_tech_pack_record_edits(const ServerSettings& settings, std::string_view style_code, const RecordEdits& edits) {
    // Same payload as the patch, but on a route of its own and without the bases_checked test.
    return reply_item(post(settings, "/api/tech-pack/record-edits", record_edits_payload(style_code, edits)));
}

std::vector<std::string> fetch_tech_pack_hidden_styles(const ServerSettings& settings) {
    return reply_style_codes(get(settings, "/api/tech-pack/hidden-styles"));
}

std::vector<std::string> save_tech_pack_hidden_styles(const ServerSettings& settings,
                                                      const std::vector<std::string>& style_codes) {
    return reply_style_codes(post(settings, "/api/tech-pack/hidden-styles", body({{"items", Json(style_codes)}})));
}

std::vector<std::string> change_tech_pack_hidden_styles(const ServerSettings& settings,
                                                        const std::vector<std::string>& hide,
                                                        const std::vector<std::string>& show) {
    return reply_style_codes(
        post(settings, "/api/tech-pack/hidden-styles/change", body({{"hide", Json(hide)}, {"show", Json(show)}})));
}

Record import_tech_pack_source_file(const ServerSettings& settings, const fs::path& file_path,
                                    std::string_view target_style_code) {
    // nullopt leaves the bucket field out of the chunks. A chunk that fails throws here, so the
    // completing call is sent only after all of them were accepted.
    ChunkedUpload upload = send_file_chunks(settings, file_path, "/api/tech-pack/import-source-chunk", std::nullopt);
    return post(settings, "/api/tech-pack/import-source-complete",
                body({{"upload_id", upload.upload_id},
                      {"filename", upload.filename},
                      {"total_chunks", upload.total_chunks},
                      {"target_style_code", trim(target_style_code)}}),
                at_least(settings, 180));
}

RecordList fetch_tech_pack_import_jobs(const ServerSettings& settings, const std::vector<std::string>& job_ids) {
    std::vector<std::string> ids;
    // Blank ids are dropped: " a ", "" and "b" give job_ids "a,b". When none is left, the path
    // goes out without a query instead of with an empty job_ids.
    for (const auto& id : job_ids)
        if (std::string t = trim(id); !t.empty()) ids.push_back(t);
    std::string path = "/api/tech-pack/import-jobs";
    if (!ids.empty()) path = with_query(path, {{"job_ids", join(ids, ",")}});
    return reply_items(get(settings, path));
}

}  // namespace moravel::net
