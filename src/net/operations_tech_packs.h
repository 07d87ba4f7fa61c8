#pragma once
// Tech pack records, hidden styles and source-file imports.
#include "core/record_edits.h"
#include "net/operations_common.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::net {

RecordList fetch_tech_pack_records(const ServerSettings& settings);
RecordList save_tech_pack_records(const ServerSettings& settings, const RecordList& rows);
Record save_tech_pack_record(const ServerSettings& settings, const Record& row);
Record save_tech_pack_record_patch(const ServerSettings& settings, std::string_view style_code, const Record& changes);
// A server that answered a patch without checking its cells (an older one):
// it stored the changes and dropped the cells.
class EditsNotCheckedError : public ServerFailure {
public:
    using ServerFailure::ServerFailure;
};
// A patch whose edited fields travel as cells with the values the editor read
// (and entries): ApiStatusError 409 names the values someone else changed;
// EditsNotCheckedError from an older server.
Record save_tech_pack_record_patch_edits(const ServerSettings& settings, std::string_view style_code,
                                         const RecordEdits& edits);
// A detail save: `changes` merged key by key, the cell and entry edits against
// their bases; ApiStatusError 409 names the values someone else changed.
Record save_tech_pack_record_edits(const ServerSettings& settings, std::string_view style_code, const RecordEdits& edits);
std::vector<std::string> fetch_tech_pack_hidden_styles(const ServerSettings& settings);
std::vector<std::string> save_tech_pack_hidden_styles(const ServerSettings& settings,
                                                      const std::vector<std::string>& style_codes);
// Hides and shows the given styles only; the whole stored set comes back.
std::vector<std::string> change_tech_pack_hidden_styles(const ServerSettings& settings,
                                                        const std::vector<std::string>& hide,
                                                        const std::vector<std::string>& show);
// Chunked upload and the completing call: {status, job_id, error, ...}.
Record import_tech_pack_source_file(const ServerSettings& settings, const std::filesystem::path& file_path,
                                    std::string_view target_style_code = "");
RecordList fetch_tech_pack_import_jobs(const ServerSettings& settings, const std::vector<std::string>& job_ids);

}  // namespace moravel::net
