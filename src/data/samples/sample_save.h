#pragma once
// One sample at a time through the server: a create under the id the editor
// made, an edit by cells with their bases, a delete of many with the update
// times the list showed. A save is written to a journal before it is sent
// and removed once its outcome shows, so a client that ends meanwhile sends
// it again at that account's next sign-in; a retry stores nothing twice.
#include "core/record.h"
#include "core/record_edits.h"
#include "data/context.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace moravel::data::samples {

// `mode` "new" or "copy"; the stored record, its request number the server's.
Record create_sample_record_in_source(const DataContext& ctx, const Record& record, const std::string& mode,
                                      bool number_proposed);
// The stored record after the merge; a conflict leaves as net::ApiStatusError 409 naming the fields.
Record edit_sample_record_in_source(const DataContext& ctx, const std::string& record_id, const RecordEdits& edits);

struct SampleDeleteOutcome {
    std::vector<std::string> deleted;  // already gone counts as deleted
    std::vector<Record> changed;       // changed since the list showed them: kept ({record_id, request_number, item})
};
// (record id, update time as listed) pairs, one request, one transaction.
SampleDeleteOutcome delete_sample_records_from_source(const DataContext& ctx,
                                                      const std::vector<std::pair<std::string, std::string>>& targets);

// A save in the journal: no token, only what the request carries and whose it is.
struct SampleSaveJob {
    std::string job_id;
    std::string mode;  // "new", "copy" or "edit"
    std::string record_id;
    Record record = Record::object();  // a create's record
    bool number_proposed = false;
    Json cells = Json::array();         // an edit's cells with their bases
    std::string account;
    std::string data_source;
};
Json sample_save_job_json(const SampleSaveJob& job);
SampleSaveJob sample_save_job_from_json(const Json& value);

// The journal's folder in the data folder.
std::filesystem::path sample_save_jobs_dir();
// The data source a job belongs to: the server address, or "local".
std::string sample_save_data_source(const DataContext& ctx);
// Written through a temporary file and a rename. Throws AppError.
void write_sample_save_job(const std::filesystem::path& dir, const SampleSaveJob& job);
void remove_sample_save_job(const std::filesystem::path& dir, const std::string& job_id);
// The jobs left for this account and data source, oldest first; unreadable files are skipped.
std::vector<SampleSaveJob> pending_sample_save_jobs(const std::filesystem::path& dir, const std::string& account,
                                                    const std::string& data_source);
// Sends a job; the stored record. Throws as the calls above.
Record send_sample_save_job(const DataContext& ctx, const SampleSaveJob& job);

}  // namespace moravel::data::samples
