#pragma once
// Tech-pack import jobs of the server: one row per uploaded PDF, from "queued"
// through "running" (claimed by one server process under a lease) to "done"
// or "error". The rows are the only record of a job, so several server
// processes on one database share the queue.
#include "store/connection.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace moravel::store {

struct TechPackImportJob {
    std::string job_id;
    std::string owner_email;
    std::string filename;
    std::string target_style_code;
    std::string status;  // "queued", "running", "done", "error"
    std::string error;
    std::string style_code;  // the style the file went to, once done
    std::string outcome;     // once done: "imported", or "duplicate" when the style held the file already
    int attempts = 0;        // times a process claimed it
    std::string worker;      // the process that holds it while running
    std::int64_t queued_at = 0;    // seconds since the epoch
    std::int64_t lease_until = 0;  // a running job whose lease passed lost its process
    std::int64_t finished_at = 0;
};

// A process that claims a job this often without finishing it gives up on it.
inline constexpr int TECH_PACK_IMPORT_MAX_ATTEMPTS = 2;
// The error of a job whose process stopped while reading it, twice.
inline constexpr const char* TECH_PACK_IMPORT_LOST_TEXT =
    "The server stopped while reading this file; it was not imported.";

std::int64_t epoch_seconds_now();

// Creates the job table and its indexes when missing, and the columns a
// table made by an older server lacks. The store's start (init_db) makes it
// too; the first in the caller's transaction.
void make_tech_pack_import_jobs_table(Connection& conn);
void ensure_tech_pack_import_jobs_table(const std::filesystem::path& db_path);
// What a job table made before jobs kept their outcome gets.
inline constexpr const char* TECH_PACK_IMPORT_OUTCOME_COLUMN = "TEXT NOT NULL DEFAULT ''";

void queue_tech_pack_import_job(const std::filesystem::path& db_path, const TechPackImportJob& job);

// Ends the leases that passed (a job gets one more run, then ends as "error"),
// then takes the oldest queued job for `worker` until `lease_until`. Two
// processes never take the same job: on PostgreSQL the row is picked with
// FOR UPDATE SKIP LOCKED, on SQLite under the database's write lock.
std::optional<TechPackImportJob> claim_tech_pack_import_job(const std::filesystem::path& db_path,
                                                            const std::string& worker, std::int64_t now,
                                                            std::int64_t lease_until);

// A cheap read: whether a job is queued or a lease has passed, so that a claim is worth a write.
bool tech_pack_import_work_waiting(const std::filesystem::path& db_path, std::int64_t now);

// Hands a running job of `worker` back to the queue without counting the run
// (the process stops before the read ended).
void release_tech_pack_import_job(const std::filesystem::path& db_path, const std::string& job_id,
                                  const std::string& worker);

// Extends the leases of the jobs `worker` still runs.
void renew_tech_pack_import_leases(const std::filesystem::path& db_path, const std::string& worker,
                                   const std::vector<std::string>& job_ids, std::int64_t lease_until);

// True when the job still runs under `worker` (its lease was not handed on).
bool tech_pack_import_job_held(Connection& conn, const std::string& job_id, const std::string& worker);

// Ends a running job of `worker`; false when the job is no longer its own.
bool finish_tech_pack_import_job(Connection& conn, const std::string& job_id, const std::string& worker,
                                 const std::string& status, const std::string& error, const std::string& style_code,
                                 std::int64_t now, const std::string& outcome = "");
bool finish_tech_pack_import_job(const std::filesystem::path& db_path, const std::string& job_id,
                                 const std::string& worker, const std::string& status, const std::string& error,
                                 const std::string& style_code, std::int64_t now, const std::string& outcome = "");

// The jobs of these ids (all of them when `job_ids` is empty, newest first, at
// most `limit`) that `owner_email` queued; every account's when it is empty.
std::vector<TechPackImportJob> find_tech_pack_import_jobs(const std::filesystem::path& db_path,
                                                          const std::vector<std::string>& job_ids,
                                                          const std::string& owner_email, std::size_t limit = 500);

// Ids of the jobs that are queued or running: their uploads are still needed.
std::vector<std::string> list_unfinished_tech_pack_import_job_ids(const std::filesystem::path& db_path);

// Removes jobs that ended before `finished_before`.
void delete_finished_tech_pack_import_jobs(const std::filesystem::path& db_path, std::int64_t finished_before);

}  // namespace moravel::store
