// The import job queue on SQLite and PostgreSQL: claims by many threads at
// once take each job once, and a job whose process died runs once more, then
// ends as an error.
#include "store/tech_pack_jobs.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

using namespace moravel;
using namespace moravel::store;
using moravel::test::StoreTest;

class TechPackJobQueue : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ensure_tech_pack_import_jobs_table(db_path_);
        ensure_tech_pack_import_jobs_table(db_path_);  // a second process starting
    }
    void queue(const std::string& id, std::int64_t at) {
        TechPackImportJob job;
        job.job_id = id;
        job.owner_email = "u@x.com";
        job.filename = id + ".pdf";
        job.queued_at = at;
        queue_tech_pack_import_job(db_path_, job);
    }
    std::string status_of(const std::string& id) {
        auto jobs = find_tech_pack_import_jobs(db_path_, {id}, "");
        return jobs.empty() ? "missing" : jobs[0].status;
    }
};

TEST_P(TechPackJobQueue, ThreadsClaimingAtOnceTakeEveryJobOnceInQueueOrder) {
    const std::int64_t now = epoch_seconds_now();
    for (int i = 0; i < 12; ++i) queue("job" + std::to_string(100 + i), now - 100 + i);
    std::mutex mutex;
    std::map<std::string, int> taken;
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w)
        workers.emplace_back([&, w] {
            while (auto job = claim_tech_pack_import_job(db_path_, "w" + std::to_string(w), now, now + 60)) {
                std::lock_guard lock(mutex);
                ++taken[job->job_id];
            }
        });
    for (auto& worker : workers) worker.join();
    ASSERT_EQ(taken.size(), 12u);
    for (const auto& [id, count] : taken) EXPECT_EQ(count, 1) << id;
    EXPECT_FALSE(tech_pack_import_work_waiting(db_path_, now));
    EXPECT_TRUE(list_unfinished_tech_pack_import_job_ids(db_path_).size() == 12u);

    // The oldest queued job goes first.
    queue("late", now + 5);
    queue("early", now - 500);
    EXPECT_EQ(claim_tech_pack_import_job(db_path_, "w", now, now + 60)->job_id, "early");
}

TEST_P(TechPackJobQueue, AJobWhoseProcessDiedRunsOnceMoreThenEndsAsAnError) {
    const std::int64_t now = epoch_seconds_now();
    queue("a", now);
    auto first = claim_tech_pack_import_job(db_path_, "dead", now, now + 10);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->attempts, 1);
    // Within the lease nothing is waiting; after it the job is taken again.
    EXPECT_FALSE(tech_pack_import_work_waiting(db_path_, now + 5));
    EXPECT_TRUE(tech_pack_import_work_waiting(db_path_, now + 11));
    auto second = claim_tech_pack_import_job(db_path_, "alive", now + 11, now + 30);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->job_id, "a");
    EXPECT_EQ(second->attempts, 2);
    // The first process cannot end a job it no longer holds.
    EXPECT_FALSE(finish_tech_pack_import_job(db_path_, "a", "dead", "done", "", "X", now + 12));
    // The second one dies too: the job ends as an error with a clear text.
    EXPECT_FALSE(claim_tech_pack_import_job(db_path_, "third", now + 31, now + 60));
    auto jobs = find_tech_pack_import_jobs(db_path_, {"a"}, "u@x.com");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].status, "error");
    EXPECT_EQ(jobs[0].error, TECH_PACK_IMPORT_LOST_TEXT);
    EXPECT_TRUE(find_tech_pack_import_jobs(db_path_, {"a"}, "other@x.com").empty());

    // A renewed lease keeps a job; a job handed back on shutdown costs no run.
    queue("b", now);
    auto held = claim_tech_pack_import_job(db_path_, "w", now, now + 10);
    renew_tech_pack_import_leases(db_path_, "w", {"b"}, now + 100);
    EXPECT_FALSE(claim_tech_pack_import_job(db_path_, "x", now + 50, now + 60));
    release_tech_pack_import_job(db_path_, "b", "w");
    auto again = claim_tech_pack_import_job(db_path_, "x", now + 50, now + 60);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->attempts, 1);
    EXPECT_TRUE(finish_tech_pack_import_job(db_path_, "b", "x", "done", "", "MV1", now + 51));
    EXPECT_EQ(status_of("b"), "done");
    delete_finished_tech_pack_import_jobs(db_path_, now + 52);
    EXPECT_EQ(status_of("b"), "missing");
    (void)held;
}

TEST_P(TechPackJobQueue, AJobEndsWithItsOutcomeAlsoInATableOfAnOlderServer) {
    // A table made before jobs kept their outcome gains the column on start.
    with_transaction(db_path_, [](Connection& conn) {
        conn.execute("DROP TABLE tech_pack_import_jobs");
        conn.execute("CREATE TABLE tech_pack_import_jobs (job_id TEXT PRIMARY KEY, owner_email TEXT NOT NULL, "
                     "filename TEXT NOT NULL, target_style_code TEXT NOT NULL DEFAULT '', status TEXT NOT NULL "
                     "DEFAULT 'queued', error TEXT NOT NULL DEFAULT '', style_code TEXT NOT NULL DEFAULT '', "
                     "attempts INTEGER NOT NULL DEFAULT 0, worker TEXT NOT NULL DEFAULT '', queued_at BIGINT NOT "
                     "NULL, lease_until BIGINT NOT NULL DEFAULT 0, finished_at BIGINT NOT NULL DEFAULT 0)");
    });
    const std::int64_t now = epoch_seconds_now();
    queue("old", now);
    ensure_tech_pack_import_jobs_table(db_path_);
    queue("dup", now);
    EXPECT_EQ(find_tech_pack_import_jobs(db_path_, {"old"}, "")[0].outcome, "");
    ASSERT_TRUE(claim_tech_pack_import_job(db_path_, "w", now, now + 10));
    ASSERT_TRUE(claim_tech_pack_import_job(db_path_, "w", now, now + 10));
    EXPECT_TRUE(finish_tech_pack_import_job(db_path_, "old", "w", "done", "", "MV1", now + 1, "imported"));
    EXPECT_TRUE(finish_tech_pack_import_job(db_path_, "dup", "w", "done", "", "MV1", now + 1, "duplicate"));
    EXPECT_EQ(find_tech_pack_import_jobs(db_path_, {"old"}, "")[0].outcome, "imported");
    EXPECT_EQ(find_tech_pack_import_jobs(db_path_, {"dup"}, "")[0].outcome, "duplicate");
}

MORAVEL_STORE_TEST_SUITE(TechPackJobQueue);
