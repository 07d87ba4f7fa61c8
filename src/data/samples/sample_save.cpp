/*
 * Sends single sample creates, cell edits and multi-sample deletes as POST requests, and keeps a
 * folder with a JSON file for each save that still has to reach the server. A job read back from
 * that folder goes out through the same create and edit functions as a direct save, so both share
 * one request shape and the same errors. The journal functions hold nothing in memory: the folder
 * is passed in, and the job id is the file name that ties a write to its later removal. Account
 * and data source inside the file decide who gets the job back.
 */
#include "data/samples/sample_save.h"

#include "core/errors.h"
#include "core/fileutil.h"
#include "core/paths.h"
#include "core/text.h"
#include "net/operations_common.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace moravel::data::samples {

namespace {

// A reply without an object under "item" counts as a failed save, although the request itself was
// answered; without this a caller could take an empty record for the stored one.
Record saved_item(const Record& reply) {
    auto it = reply.find("item");
    if (it == reply.end() || !it->is_object()) throw AppError("The server did not answer with the saved sample.");
    return *it;
}

}  // namespace

Record create_sample_record_in_source(const DataContext& ctx, const Record& record, const std::string& mode,
                                      bool number_proposed) {
    // Whatever mode is not exactly "copy" travels as "new", so an empty or unknown mode still
    // makes a plain create.
    const Record reply = net::operation_detail::post(
        ctx.record_server(), "/api/samples/record/create",
        Json{{"item", record}, {"mode", mode == "copy" ? "copy" : "new"}, {"number_proposed", number_proposed}});
    return saved_item(reply);
}

Record edit_sample_record_in_source(const DataContext& ctx, const std::string& record_id, const RecordEdits& edits) {
    // The edits go out in their cell form; when that form has no "cells", an empty array is sent
    // in its place.
    const Record reply = net::operation_detail::post(
        ctx.record_server(), "/api/samples/record/edits",
        Json{{"record_id", trim(record_id)}, {"cells", record_cell_edits_json(edits).value("cells", Json::array())}});
    return saved_item(reply);
}

SampleDeleteOutcome delete_sample_records_from_source(const DataContext& ctx,
                                                      const std::vector<std::pair<std::string, std::string>>& targets) {
    // The update time travels beside its id, so that the answer can tell the deleted rows from
    // those changed since they were listed.
    Json items = Json::array();
    for (const auto& [id, time] : targets) items.push_back({{"record_id", id}, {"updated_at", time}});
    const Record reply =
        net::operation_detail::post(ctx.record_server(), "/api/samples/records/delete", Json{{"items", items}});
    // Both lists are optional in the reply and entries of an unexpected type are skipped. A target
    // named in neither list is therefore not reported, and callers should not infer its state.
    SampleDeleteOutcome outcome;
    for (const auto& id : reply.value("deleted", Json::array()))
        if (id.is_string()) outcome.deleted.push_back(id.get<std::string>());
    for (const auto& changed : reply.value("changed", Json::array()))
        if (changed.is_object()) outcome.changed.push_back(changed);
    return outcome;
}

// The keys here must match those read in sample_save_job_from_json; files already on disk use them
// too, so a renamed key would come back as its default.
Json sample_save_job_json(const SampleSaveJob& job) {
    return Json{{"job_id", job.job_id},   {"mode", job.mode},       {"record_id", job.record_id},
                {"record", job.record},   {"number_proposed", job.number_proposed},
                {"cells", job.cells},     {"account", job.account}, {"data_source", job.data_source}};
}

// Takes in damaged input without failing on it: a value that is not an object gives a job with
// empty ids, which pending_sample_save_jobs then drops.
SampleSaveJob sample_save_job_from_json(const Json& value) {
    SampleSaveJob job;
    if (!value.is_object()) return job;
    // The Json() default accepts a stored value of whatever type, where a string default would
    // throw on a number.
    job.job_id = trim(json_text(value.value("job_id", Json())));
    job.mode = trim(json_text(value.value("mode", Json())));
    job.record_id = trim(json_text(value.value("record_id", Json())));
    job.record = value.value("record", Json::object());
    // Counts a JSON true alone; the text "true" or the number 1 reads as false.
    job.number_proposed = value.value("number_proposed", Json(false)) == Json(true);
    job.cells = value.value("cells", Json::array());
    job.account = trim(json_text(value.value("account", Json())));
    job.data_source = trim(json_text(value.value("data_source", Json())));
    return job;
}

std::filesystem::path sample_save_jobs_dir() { return runtime_paths().data_dir / "sample_save_jobs"; }

// The result is stored in the job and later compared exactly, so a job written under one server
// address is not offered under another, nor in local mode.
std::string sample_save_data_source(const DataContext& ctx) {
    if (ctx.is_local_data_mode()) return "local";
    return record_trimmed(ctx.server_settings(), "api_base_url");
}

void write_sample_save_job(const std::filesystem::path& dir, const SampleSaveJob& job) {
    std::error_code error;
    // An existing folder is no error here, so this can run before every write. A real failure must
    // stop the save, as the job could not be recovered later.
    std::filesystem::create_directories(dir, error);
    if (error) throw AppError("Could not create the folder " + dir.string() + ": " + error.message());
    atomic_write_file(dir / (job.job_id + ".json"), sample_save_job_json(job).dump(2));
}

void remove_sample_save_job(const std::filesystem::path& dir, const std::string& job_id) {
    // An empty id would point at a file named just ".json".
    if (job_id.empty()) return;
    // A file already gone is fine. Other failures are passed over as well, and the job then turns
    // up again among the pending ones.
    std::error_code ignored;
    std::filesystem::remove(dir / (job_id + ".json"), ignored);
}

std::vector<SampleSaveJob> pending_sample_save_jobs(const std::filesystem::path& dir, const std::string& account,
                                                    const std::string& data_source) {
    std::vector<std::pair<std::filesystem::file_time_type, SampleSaveJob>> found;
    std::error_code error;
    // With a folder that does not exist yet, the error code is set and the loop has no entries, so
    // the result is empty.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        if (!entry.is_regular_file(error) || entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // Parsing with exceptions off gives a discarded value for broken text; that is no object,
        // so the job comes back without ids and the next check skips it.
        SampleSaveJob job = sample_save_job_from_json(Json::parse(text.str(), nullptr, false));
        if (job.job_id.empty() || job.record_id.empty()) continue;
        // The account matches without regard to ASCII letter case ("QA1" finds the jobs of "qa1"),
        // the data source character by character.
        if (to_lower_ascii(job.account) != to_lower_ascii(account) || job.data_source != data_source) continue;
        found.emplace_back(entry.last_write_time(error), std::move(job));
    }
    // Age is the file's last write time, so a job written again moves behind the others. Sending
    // in this order keeps later edits of a record after earlier ones.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SampleSaveJob> jobs;
    for (auto& entry : found) jobs.push_back(std::move(entry.second));
    return jobs;
}

// An "edit" job sends its cells and every other mode its record, so the unused half of the job is
// ignored.
Record send_sample_save_job(const DataContext& ctx, const SampleSaveJob& job) {
    if (job.mode == "edit") {
        RecordEdits edits;
        try {
            edits = record_cell_edits_from_json(Json::object(), Json{{"cells", job.cells}});
        } catch (const std::invalid_argument& error) {
            // Cells that cannot be read back fail before a request is made, and as an AppError, so
            // the message reaches callers like the other failures.
            throw AppError(error.what());
        }
        return edit_sample_record_in_source(ctx, job.record_id, edits);
    }
    Record record = job.record;
    // The job's id overrides one inside the record, so sending the job again names the same sample
    // instead of making another.
    record["record_id"] = job.record_id;
    return create_sample_record_in_source(ctx, record, job.mode, job.number_proposed);
}

}  // namespace moravel::data::samples
