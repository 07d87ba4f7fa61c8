/*
 * Keeps a queue of import jobs in one table, from which workers take one job at a time under a
 * lease. A job is queued, claimed as running, and then finished by its worker or released back to
 * the queue; a claim first ends or requeues running jobs whose lease has passed. Renewing,
 * releasing and finishing match only a row still running under the caller's worker name, so a
 * worker that lost its job changes nothing. Functions given a database path run in a transaction
 * of their own, those given a Connection in the caller's.
 */
#include "store/tech_pack_jobs.h"

#include "core/text.h"
#include "store/init_db.h"
#include "store/record_rows.h"
#include "store/schema.h"

namespace moravel::store {

namespace {

// Shared by both claim branches and the search; read_job looks the values up by these names, so a
// field added there needs its column here.
constexpr const char* JOB_COLUMNS =
    "job_id, owner_email, filename, target_style_code, status, error, style_code, attempts, worker, queued_at, "
    "lease_until, finished_at, outcome";

// Fractions are cut towards zero (3.9 gives 3) and text is read up to its first non-digit ("12ab"
// gives 12). Null, booleans, and text without a leading number or out of range give 0.
std::int64_t as_int(const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number()) return static_cast<std::int64_t>(value.get<double>());
    if (value.is_string()) {
        try {
            return std::stoll(value.get<std::string>());
        } catch (...) {
        }
    }
    return 0;
}

TechPackImportJob read_job(const CompatRow& row) {
    TechPackImportJob job;
    job.job_id = column_text(row, "job_id");
    job.owner_email = column_text(row, "owner_email");
    job.filename = column_text(row, "filename");
    job.target_style_code = column_text(row, "target_style_code");
    job.status = column_text(row, "status");
    job.error = column_text(row, "error");
    job.style_code = column_text(row, "style_code");
    job.attempts = static_cast<int>(as_int(row["attempts"]));
    job.worker = column_text(row, "worker");
    job.queued_at = as_int(row["queued_at"]);
    job.lease_until = as_int(row["lease_until"]);
    job.finished_at = as_int(row["finished_at"]);
    job.outcome = column_text(row, "outcome");
    return job;
}

// A count of 3 gives "?, ?, ?". Zero gives an empty string, and PostgreSQL rejects "IN ()", so
// callers leave out the clause or return early when they have no ids.
std::string job_placeholders(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i ? ", ?" : "?";
    return out;
}

// Running jobs whose lease passed lost their process: one more run, then an error.
void end_passed_leases(Connection& conn, std::int64_t now) {
    // Must run before the requeue below, which takes every overdue row whatever its attempts; in
    // the other order no job would ever end here. A lease equal to now has not passed yet.
    conn.execute("UPDATE tech_pack_import_jobs SET status = 'error', error = ?, worker = '', finished_at = ? "
                 "WHERE status = 'running' AND lease_until < ? AND attempts >= ?",
                 {TECH_PACK_IMPORT_LOST_TEXT, now, now, TECH_PACK_IMPORT_MAX_ATTEMPTS});
    // Attempts stay as they are, so the next claim counts on from them and a job that keeps losing
    // its process reaches the limit.
    conn.execute("UPDATE tech_pack_import_jobs SET status = 'queued', worker = '' "
                 "WHERE status = 'running' AND lease_until < ?",
                 {now});
}

// The next queued job: owners take turns, the one served longest ago (or
// never) first, so one owner's many files never hold another's; an owner's own
// files go in the order they came. A job's lease starts at its claim, so an
// owner's latest lease tells when they were served last.
constexpr const char* NEXT_QUEUED_JOB =
    "SELECT q.job_id FROM tech_pack_import_jobs q WHERE q.status = 'queued' "
    "ORDER BY (SELECT COALESCE(MAX(o.lease_until), 0) FROM tech_pack_import_jobs o "
    "WHERE o.owner_email = q.owner_email AND o.status <> 'queued'), q.queued_at, q.job_id LIMIT 1";

}  // namespace

// Wall clock time, so stored values can be compared between processes and after a restart, which a
// steady clock would not allow.
std::int64_t epoch_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Its statements are the store schema's own (store/schema.cpp).
void make_tech_pack_import_jobs_table(Connection& conn) {
    // The indexes and the added column need the table, so it comes first.
    create_table(conn, "tech_pack_import_jobs");
    create_index(conn, "idx_tech_pack_import_jobs_status");
    create_index(conn, "idx_tech_pack_import_jobs_owner");
    ensure_table_column(conn, "tech_pack_import_jobs", "outcome", TECH_PACK_IMPORT_OUTCOME_COLUMN);
}

void ensure_tech_pack_import_jobs_table(const std::filesystem::path& db_path) {
    // The whole-database lock: two processes starting at once create it once.
    with_transaction(db_path, Access::Write, [](Connection& conn) { make_tech_pack_import_jobs_table(conn); });
}

// The row starts as 'queued' whatever job.status says. Only the five values bound here are taken
// from the job; columns not named get the schema's defaults.
void queue_tech_pack_import_job(const std::filesystem::path& db_path, const TechPackImportJob& job) {
    with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.execute("INSERT INTO tech_pack_import_jobs (job_id, owner_email, filename, target_style_code, status, "
                     "queued_at) VALUES (?, ?, ?, ?, 'queued', ?)",
                     {job.job_id, job.owner_email, job.filename, job.target_style_code, job.queued_at});
    });
}

// Overdue jobs are dealt with in the same transaction, so one requeued here can be claimed by this
// very call. Empty when nothing is queued. Owners' turns by example: if one's latest lease is 900
// and another has no job past 'queued', the second counts as 0 and goes first.
std::optional<TechPackImportJob> claim_tech_pack_import_job(const std::filesystem::path& db_path,
                                                            const std::string& worker, std::int64_t now,
                                                            std::int64_t lease_until) {
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) -> std::optional<TechPackImportJob> {
        end_passed_leases(conn, now);
        if (conn.is_postgres()) {
            // Picks and marks the job in one statement. SKIP LOCKED lets workers claiming at the
            // same moment pass over a row another is taking instead of waiting for it, and
            // RETURNING gives the row as updated, with the attempt already counted.
            std::string claim = std::string("UPDATE tech_pack_import_jobs SET status = 'running', "
                                            "attempts = attempts + 1, worker = ?, lease_until = ? WHERE job_id = (") +
                                NEXT_QUEUED_JOB + " FOR UPDATE OF q SKIP LOCKED) RETURNING " + JOB_COLUMNS;
            auto row = conn.execute(claim, {worker, lease_until}).fetchone();
            if (!row) return std::nullopt;
            return read_job(*row);
        }
        // SQLite: this transaction holds the database's write lock from its start.
        auto row = conn.execute(std::string("SELECT ") + JOB_COLUMNS +
                                " FROM tech_pack_import_jobs WHERE job_id = (" + NEXT_QUEUED_JOB + ")")
                       .fetchone();
        if (!row) return std::nullopt;
        TechPackImportJob job = read_job(*row);
        conn.execute("UPDATE tech_pack_import_jobs SET status = 'running', attempts = attempts + 1, worker = ?, "
                     "lease_until = ? WHERE job_id = ?",
                     {worker, lease_until, job.job_id});
        // The row was read before the update, so its changes are repeated on the copy: attempts 0
        // in the row read becomes 1 in both places.
        job.status = "running";
        job.attempts += 1;
        job.worker = worker;
        job.lease_until = lease_until;
        return job;
    });
}

// Only reads, so asking often does not queue with writers. True does not promise a job: an overdue
// one with no attempts left counts here, but the next claim turns it into an error.
bool tech_pack_import_work_waiting(const std::filesystem::path& db_path, std::int64_t now) {
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        return conn
            .execute("SELECT 1 FROM tech_pack_import_jobs WHERE status = 'queued' OR "
                     "(status = 'running' AND lease_until < ?) LIMIT 1",
                     {now})
            .fetchone()
            .has_value();
    });
}

// Gives back the attempt its claim counted (0 to 1 at the claim, 1 to 0 here), so a job handed
// back unfinished does not come nearer the limit.
void release_tech_pack_import_job(const std::filesystem::path& db_path, const std::string& job_id,
                                  const std::string& worker) {
    with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.execute("UPDATE tech_pack_import_jobs SET status = 'queued', worker = '', lease_until = 0, "
                     "attempts = CASE WHEN attempts > 0 THEN attempts - 1 ELSE 0 END "
                     "WHERE job_id = ? AND worker = ? AND status = 'running'",
                     {job_id, worker});
    });
}

// The lease's age is not checked: a job already overdue is still renewed, as long as no claim has
// ended or requeued it.
void renew_tech_pack_import_leases(const std::filesystem::path& db_path, const std::string& worker,
                                   const std::vector<std::string>& job_ids, std::int64_t lease_until) {
    if (job_ids.empty()) return;
    with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        Params params{lease_until, worker};
        // The ids follow the lease and the worker, in the order of the statement's question marks.
        params.insert(params.end(), job_ids.begin(), job_ids.end());
        conn.execute("UPDATE tech_pack_import_jobs SET lease_until = ? WHERE worker = ? AND status = 'running' "
                     "AND job_id IN (" + job_placeholders(job_ids.size()) + ")",
                     params);
    });
}

// Takes the caller's connection, so the check can share a transaction with the writes that depend
// on it. Like the renewal, it does not look at the lease time.
bool tech_pack_import_job_held(Connection& conn, const std::string& job_id, const std::string& worker) {
    return conn
        .execute("SELECT 1 FROM tech_pack_import_jobs WHERE job_id = ? AND worker = ? AND status = 'running'",
                 {job_id, worker})
        .fetchone()
        .has_value();
}

// False means the job was no longer this worker's, or was finished already, and nothing was
// changed; clearing the worker makes a second call return false too. A status other than 'done' or
// 'error' would keep the row out of the later cleanup.
bool finish_tech_pack_import_job(Connection& conn, const std::string& job_id, const std::string& worker,
                                 const std::string& status, const std::string& error, const std::string& style_code,
                                 std::int64_t now, const std::string& outcome) {
    // lease_until is left as it is: the choice of the next job reads it from this row to tell when
    // the owner was last served.
    auto cursor = conn.execute("UPDATE tech_pack_import_jobs SET status = ?, error = ?, style_code = ?, outcome = ?, "
                               "finished_at = ?, worker = '' WHERE job_id = ? AND worker = ? AND status = 'running'",
                               {status, error, style_code, outcome, now, job_id, worker});
    return cursor.rowcount > 0;
}

// For a result saved alone; the form above lets it commit together with the caller's other writes.
bool finish_tech_pack_import_job(const std::filesystem::path& db_path, const std::string& job_id,
                                 const std::string& worker, const std::string& status, const std::string& error,
                                 const std::string& style_code, std::int64_t now, const std::string& outcome) {
    return with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        return finish_tech_pack_import_job(conn, job_id, worker, status, error, style_code, now, outcome);
    });
}

// An empty id list or owner means no filter on it, so with both empty the newest jobs of all
// owners come back. A limit of 0 gives none.
std::vector<TechPackImportJob> find_tech_pack_import_jobs(const std::filesystem::path& db_path,
                                                          const std::vector<std::string>& job_ids,
                                                          const std::string& owner_email, std::size_t limit) {
    // The condition that is always true lets each filter add itself with AND, whichever of them
    // are used.
    std::string sql = std::string("SELECT ") + JOB_COLUMNS + " FROM tech_pack_import_jobs WHERE 1 = 1";
    Params params;
    if (!job_ids.empty()) {
        sql += " AND job_id IN (" + job_placeholders(job_ids.size()) + ")";
        params.insert(params.end(), job_ids.begin(), job_ids.end());
    }
    if (!owner_email.empty()) {
        sql += " AND owner_email = ?";
        params.push_back(owner_email);
    }
    sql += " ORDER BY queued_at DESC, job_id LIMIT " + std::to_string(limit);
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        std::vector<TechPackImportJob> jobs;
        for (const auto& row : conn.execute(sql, params).fetchall()) jobs.push_back(read_job(row));
        return jobs;
    });
}

// Covers all owners, in no set order, and includes running jobs whose lease has passed, since they
// may run again.
std::vector<std::string> list_unfinished_tech_pack_import_job_ids(const std::filesystem::path& db_path) {
    return with_transaction(db_path, Access::Read, [&](Connection& conn) {
        std::vector<std::string> ids;
        for (const auto& row :
             conn.execute("SELECT job_id FROM tech_pack_import_jobs WHERE status IN ('queued', 'running')").fetchall())
            ids.push_back(column_text(row, "job_id"));
        return ids;
    });
}

// A job finished exactly at finished_before stays. Deleting an owner's last served job also drops
// the record of their turn, so they count as never served.
void delete_finished_tech_pack_import_jobs(const std::filesystem::path& db_path, std::int64_t finished_before) {
    with_transaction(db_path, Access::WriteRecords, [&](Connection& conn) {
        conn.execute("DELETE FROM tech_pack_import_jobs WHERE status IN ('done', 'error') AND finished_at < ?",
                     {finished_before});
    });
}

}  // namespace moravel::store
