/*
 * Checks the cache of module entries and record lists against a SQLite file in a temporary folder.
 * The fixture owns the data context the caches read their source from, so changing its server
 * settings changes which stored data they may return. Several tests open a second cache over the
 * same folder to act as a later run or another account. The read-ahead tests pass an entry from
 * one cache to another through a future and change the file in between, so the value returned
 * shows where it came from.
 */
#include "data/main_ui_cache.h"

#include "core/ids.h"
#include "core/task_runner.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace moravel;
using namespace moravel::data;

namespace {

Record settings(const std::string& mode, const std::string& api, const std::string& files = "http://files") {
    return Record{{"data_mode", mode}, {"api_base_url", api}, {"shared_files_base_url", files}};
}

class MainUiCacheTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse: the context needs the folder's
    // path, and the runner is gone before the context and the folder.
    test::TempDir dir;
    DataContext ctx{dir / "moravel.sqlite3", settings("online", "http://srv/api")};
    // The background writes go to a lane of a runner, as the application's do.
    TaskRunner runner{2};
    // Runs the init call as well, so the cache is ready to use. Each call gives a separate object
    // over the same folder.
    std::unique_ptr<MainUiCache> open(const std::string& email = "ann@x.com") {
        auto cache = std::make_unique<MainUiCache>(ctx, dir.path(), email, TaskLane(runner, CACHE_WRITES_LANE));
        cache->init_main_ui_local_cache_db();
        return cache;
    }
};

// A row without the key gives an empty string, so the list keeps one entry per row.
std::vector<std::string> keys_of(const RecordList& rows, const char* key) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.value(key, std::string()));
    return out;
}

}  // namespace

TEST_F(MainUiCacheTest, FileTablesAndJournalMode) {
    auto cache = open();
    auto file = dir / "main_ui_local_cache" / "main_ui_cache.sqlite3";
    // sqlite3_open creates a missing file, so the check comes before the test opens it.
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(cache->database_path(), file);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &stmt, nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    // The text belongs to the statement, so it is compared before sqlite3_finalize frees it.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST_F(MainUiCacheTest, SourceSignatureIgnoresTrailingSlashesOnly) {
    auto cache = open();
    std::string base = cache->get_main_ui_cache_source_signature();
    // A SHA-256 digest is 32 bytes, written as 64 hex digits.
    EXPECT_EQ(base.size(), 64u);
    EXPECT_EQ(cache->get_main_ui_cache_source_context()["api_base_url"], "http://srv/api");
    ctx.set_server_settings(settings(" online ", "http://srv/api//", "http://files/"));
    EXPECT_EQ(cache->get_main_ui_cache_source_signature(), base);
    // Each entry differs from the base in one setting: the mode, the API address or the shared
    // files address.
    for (const auto& changed : {settings("local", "http://srv/api"), settings("online", "http://srv/api2"),
                                settings("online", "http://srv/api", "http://other")}) {
        ctx.set_server_settings(changed);
        EXPECT_NE(cache->get_main_ui_cache_source_signature(), base) << changed.dump();
    }
    // The signature is the digest of the sorted context with non-ASCII escaped.
    ctx.set_server_settings(settings("online", "http://srv/api"));
    // The digest covers exact bytes, so key order and the space after each colon and comma count.
    // The account's email is hashed with the three settings.
    EXPECT_EQ(base, sha256_hex(R"({"api_base_url": "http://srv/api", "data_mode": "online", )"
                               R"("shared_files_base_url": "http://files", "user_email": "ann@x.com"})"));
}

TEST_F(MainUiCacheTest, RecordsComeBackNewestFirstWithOneRowPerKey) {
    auto cache = open();
    EXPECT_FALSE(cache->load_main_ui_local_cache_records("samples"));
    // Of seven inputs five come back: the text is skipped and the second "a" replaces the first.
    // Rows without a key field use their position, counted from one with the skipped text
    // included, so "no key 5" gets "5".
    RecordList rows = {
        Record{{"record_id", "a"}, {"created_at", "2025-01-01 10:00:00"}},
        Record{{"record_id", "b"}, {"created_at", "2025-03-01 10:00:00"}},
        Json("not a map"),
        Record{{"record_id", "a"}, {"created_at", "2025-02-01 10:00:00"}, {"note", "later"}},
        Record{{"name", "no key 5"}},
        Record{{"name", "no key 6"}},
        Record{{"record_id", "c"}, {"created_at", "2025-03-01 10:00:00"}},
    };
    cache->save_main_ui_local_cache_records("samples", rows);
    auto back = cache->load_main_ui_local_cache_records(" samples ");
    ASSERT_TRUE(back);
    // Positions are text: "6" sorts above "5", both above the dates' "2".
    EXPECT_EQ(keys_of(*back, "record_id"), (std::vector<std::string>{"", "", "b", "c", "a"}));
    EXPECT_EQ((*back)[0]["name"], "no key 6");
    EXPECT_EQ((*back)[4]["note"], "later");

    // A saved empty list is a hit with no rows, unlike the module at the top of the test that was
    // never saved and gives no value.
    cache->save_main_ui_local_cache_records("production", {});
    auto empty = cache->load_main_ui_local_cache_records("production");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

// Changing the source hides an entry without deleting it, so it can be read again once the
// settings match those it was written under.
TEST_F(MainUiCacheTest, EntriesAreValidOnlyForTheirSource) {
    auto cache = open();
    cache->save_main_ui_session_cache("purchase_order", Record{{"all_orders", Json::array({Record{{"id", 1}}})}});
    ASSERT_TRUE(cache->load_main_ui_session_cache("purchase_order"));
    ctx.set_server_settings(settings("local", "http://srv/api"));
    EXPECT_FALSE(cache->load_main_ui_session_cache("purchase_order"));
    // Back to the earlier source: its data is valid again.
    ctx.set_server_settings(settings("online", "http://srv/api/"));
    auto entry = cache->load_main_ui_session_cache("purchase_order");
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["all_orders"][0]["id"], 1);
    // A later program run (another boot) reads it too.
    auto again = open();
    EXPECT_TRUE(again->load_main_ui_session_cache("purchase_order"));
}

TEST_F(MainUiCacheTest, AnotherAccountNeverSeesTheCache) {
    auto ann = open("ann@x.com");
    ann->save_main_ui_session_cache("hr", Record{{"hr_employee_rows", Json::array({Record{{"employee_id", "E001"}}})}});
    ann->save_main_ui_local_cache_records("samples", {Record{{"record_id", "r1"}}});
    auto bob = open("bob@x.com");
    EXPECT_FALSE(bob->load_main_ui_session_cache("hr"));
    EXPECT_FALSE(bob->load_main_ui_local_cache_records("samples"));
    // Bob's own writes do not make Ann's data his, nor remove it for Ann.
    bob->save_main_ui_session_cache("hr", Record{{"hr_employee_rows", Json::array()}});
    // The file keeps one entry per module, whoever wrote it. Bob's hr entry took the place of
    // Ann's, so she misses it below, while her samples records, which he did not write, are still
    // hers.
    EXPECT_TRUE(bob->load_main_ui_session_cache("hr"));
    EXPECT_FALSE(bob->load_main_ui_local_cache_records("samples"));
    EXPECT_FALSE(open(" ANN@x.com ")->load_main_ui_session_cache("hr"));  // Bob wrote last
    EXPECT_TRUE(open("ann@x.com")->load_main_ui_local_cache_records("samples"));
}

// A module can have both a session entry and a list of records, and each is checked against the
// source it was itself written under. One shared mark per module would let the entry saved in
// local mode pass the online records off as current.
TEST_F(MainUiCacheTest, OneStoresWriteDoesNotReviveTheOthersStaleData) {
    auto cache = open();
    cache->save_main_ui_local_cache_records("samples", {Record{{"record_id", "old"}}});
    ctx.set_server_settings(settings("local", "http://127.0.0.1:8000"));
    cache->save_main_ui_session_cache("samples", Record{{"samples_hide_done_styles", true}});
    EXPECT_TRUE(cache->load_main_ui_session_cache("samples"));
    // The records came from the online server: still a miss under local mode.
    EXPECT_FALSE(cache->load_main_ui_local_cache_records("samples"));
    // And a hit with no payload when only records were written under this source.
    cache->save_main_ui_local_cache_records("production", {Record{{"record_id", "p"}}});
    EXPECT_FALSE(cache->load_main_ui_session_cache("production"));
}

// The option reads as false when nothing is stored for the current source, so the true saved here
// must come from the file and disappears when the mode changes.
TEST_F(MainUiCacheTest, SamplesHideDoneOptionSurvivesARestartUnderTheSameSource) {
    auto cache = open();
    EXPECT_FALSE(cache->load_samples_hide_done_styles());
    cache->save_samples_ui_state(true);
    EXPECT_TRUE(open()->load_samples_hide_done_styles());
    ctx.set_server_settings(settings("local", "http://srv/api"));
    EXPECT_FALSE(open()->load_samples_hide_done_styles());
}

TEST_F(MainUiCacheTest, PayloadStoreKeepsOnlyCacheableModulesAndNoBomLibrary) {
    auto cache = open();
    // A module outside the cacheable set is dropped without an error.
    cache->save_main_ui_session_cache("qa", Record{{"rows", 1}});
    EXPECT_FALSE(cache->load_main_ui_session_cache("qa"));
    // The library is left out of the stored bom entry while the other keys are kept.
    cache->save_main_ui_session_cache("bom", Record{{"bom_items", Json::array()}, {"tech_pack_library", Json::array()}});
    auto bom = cache->load_main_ui_session_cache("bom");
    ASSERT_TRUE(bom);
    EXPECT_TRUE(bom->contains("bom_items"));
    EXPECT_FALSE(bom->contains("tech_pack_library"));
    // A write replaces the whole entry.
    cache->save_main_ui_session_cache("bom", Record{{"bom_items_enriched", Json::array()}});
    EXPECT_FALSE(cache->load_main_ui_session_cache("bom")->contains("bom_items"));
}

// The flag belongs to the cache object and not to the file: its reads miss while its writes land,
// and a new object finds both.
TEST_F(MainUiCacheTest, RefreshServerDataMissesEveryReadButStillWrites) {
    auto cache = open();
    cache->set_refresh_server_data_on_startup(true);
    cache->save_main_ui_session_cache("history", Record{{"history_rows", Json::array()}});
    cache->save_main_ui_local_cache_records("samples", {Record{{"record_id", "x"}}});
    EXPECT_FALSE(cache->load_main_ui_session_cache("history"));
    EXPECT_FALSE(cache->load_main_ui_local_cache_records("samples"));
    auto next_run = open();
    EXPECT_TRUE(next_run->load_main_ui_session_cache("history"));
    EXPECT_TRUE(next_run->load_main_ui_local_cache_records("samples"));
}

// An exception from open, the save or the loads would fail this test. With a file that is not a
// database, the save does nothing visible and the loads give no value.
TEST_F(MainUiCacheTest, DamagedFileIsAMissAndWritesFailQuietly) {
    auto folder = dir / "main_ui_local_cache";
    std::filesystem::create_directories(folder);
    test::write_file(folder / "main_ui_cache.sqlite3", "this is not a database");
    auto cache = open();
    cache->save_main_ui_session_cache("hr", Record{{"hr_employee_rows", Json::array()}});
    EXPECT_FALSE(cache->load_main_ui_session_cache("hr"));
    EXPECT_FALSE(cache->load_main_ui_local_cache_records("samples"));
}

TEST_F(MainUiCacheTest, SnapshotFlushAndAutosave) {
    auto cache = open();
    MainUiModuleData data;
    data.order_versions = {Record{{"id", 1}}};
    data.tech_pack_library = {Record{{"style_code", "BRL1"}}};
    data.tech_pack_hidden_styles = {"ZZ1", "AA1"};
    data.bom_items = {Record{{"item_id", "b1"}}};
    data.samples_hide_done_styles = true;
    data.sample_rows = {Record{{"record_id", "s1"}, {"created_at", "2025-01-01"}}};
    auto snapshot = cache->build_main_ui_session_cache_snapshot(data);
    std::vector<std::string> modules;
    for (const auto& [key, entry] : snapshot) modules.push_back(key);
    // Only modules with data get an entry: hr is cacheable but absent, as nothing was set for it.
    // The hidden styles come out sorted whatever order they were given in.
    EXPECT_EQ(modules, (std::vector<std::string>{"bom", "purchase_order", "samples", "tech_pack"}));
    EXPECT_EQ(snapshot["tech_pack"]["payload"]["tech_pack_hidden_styles"], Json::array({"AA1", "ZZ1"}));
    EXPECT_EQ(snapshot["purchase_order"]["payload"]["all_order_versions"][0]["id"], 1);

    // The second flag skips this turn and the first stops the autosave. A skipped turn leaves the
    // file as it was, which the next line checks.
    EXPECT_EQ(cache->run_main_ui_session_cache_autosave(false, true, [&] { return data; }),
              MainUiCache::AutosaveTurn::Skipped);
    EXPECT_FALSE(cache->load_main_ui_session_cache("bom"));
    EXPECT_EQ(cache->run_main_ui_session_cache_autosave(true, false, [&] { return data; }),
              MainUiCache::AutosaveTurn::Stopped);
    EXPECT_EQ(cache->run_main_ui_session_cache_autosave(false, false, [&] { return data; }),
              MainUiCache::AutosaveTurn::Flushed);
    // The flush may still be running in the background, so the file is read only after the wait.
    cache->wait_for_writers();
    EXPECT_FALSE(cache->snapshot_writer_running());
    EXPECT_EQ((*cache->load_main_ui_session_cache("samples"))["samples_hide_done_styles"], true);
    // The flush also writes the sample rows to the record store, not just to the session entry.
    EXPECT_EQ((*cache->load_main_ui_local_cache_records("samples"))[0]["record_id"], "s1");

    // The closing flush writes at once.
    data.samples_hide_done_styles = false;
    // With false there is no wait before the read. The option was true in the file, so reading
    // false proves that this write has landed.
    cache->flush_main_ui_session_cache(data, false);
    EXPECT_EQ((*cache->load_main_ui_session_cache("samples"))["samples_hide_done_styles"], false);
}

TEST_F(MainUiCacheTest, AsyncRecordWriteUsesTheRowsAsTheyWereAtTheCall) {
    auto cache = open();
    RecordList rows = {Record{{"record_id", "r1"}, {"status", "before"}}};
    // The rows must be copied before the call returns, because the caller may change them while
    // the write is still queued.
    cache->save_main_ui_local_cache_records_async("production", rows);
    rows[0]["status"] = "after";
    cache->wait_for_writers();
    EXPECT_EQ((*cache->load_main_ui_local_cache_records("production"))[0]["status"], "before");
}

// A blank field is passed over, po_number comes before id, a number becomes text, and with no
// usable field the position serves as the key.
TEST(MainUiCacheKeys, RecordKeyRules) {
    EXPECT_EQ(local_cache_record_key(Record{{"record_id", " "}, {"item_id", "i"}}, 3), "i");
    EXPECT_EQ(local_cache_record_key(Record{{"po_number", "PO1"}, {"id", 9}}, 3), "PO1");
    EXPECT_EQ(local_cache_record_key(Record{{"id", 9}}, 3), "9");
    EXPECT_EQ(local_cache_record_key(Record{{"x", 1}}, 3), "3");
}

namespace {

Record hr_rows(const std::string& employee) {
    return Record{{"hr_employee_rows", Json::array({Record{{"employee_id", employee}}})}};
}

// Turns a miss into text, so hits and misses compare alike. A hit must hold at least one employee
// row.
std::string first_employee(const std::optional<Record>& entry) {
    if (!entry) return "miss";
    return (*entry)["hr_employee_rows"][0].value("employee_id", std::string());
}

// The value is set before the promise goes out of scope, so the future stays usable after it.
std::future<MainUiCacheReadAhead> ready(MainUiCacheReadAhead read) {
    std::promise<MainUiCacheReadAhead> promise;
    promise.set_value(std::move(read));
    return promise.get_future();
}

}  // namespace

// An entry read ahead by another cache object serves the holder's next read of
// its module once, in place of the file, only when it is the same file, account
// and source; a write of the module or a read ahead that never ran leaves the file's.
TEST_F(MainUiCacheTest, AnEntryReadAheadServesOneReadOfItsOwnSourceOnly) {
    test::TempDir other_dir;
    DataContext local_ctx{dir / "moravel.sqlite3", settings("local", "http://srv/api")};
    struct Case {
        const char* name;
        std::function<std::future<MainUiCacheReadAhead>(MainUiCache& holder)> read_ahead;
        std::string kept_key = "hr";
        std::function<void(MainUiCache& holder)> then;
        std::string first, second;  // the holder's next two reads of "hr"
    };
    // The email and folder are copied because these parameters are gone when the returned function
    // runs. The source refers to a context that lives as long as the test.
    auto from = [&](const std::string& email, const DataContext& source, const std::filesystem::path& data_dir) {
        return [&, email, data_dir](MainUiCache&) {
            return ready(MainUiCache(source, data_dir, email).read_ahead("hr"));
        };
    };
    // E1 can only come from the read ahead and E2 only from the file as changed after it. In the
    // case that never ran, the promise dies without a value, so its future ends in an error and
    // the file must answer.
    const std::vector<Case> cases = {
        {"the same source", from(" ANN@x.com ", ctx, dir.path()), "hr", {}, "E1", "E2"},
        {"another account", from("bob@x.com", ctx, dir.path()), "hr", {}, "E2", "E2"},
        {"another data mode", from("ann@x.com", local_ctx, dir.path()), "hr", {}, "E2", "E2"},
        {"another file", from("ann@x.com", ctx, other_dir.path()), "hr", {}, "E2", "E2"},
        {"kept for another module", from("ann@x.com", ctx, dir.path()), "costing", {}, "E2", "E2"},
        {"the holder writes the module", from("ann@x.com", ctx, dir.path()), "hr",
         [](MainUiCache& holder) { holder.save_main_ui_session_cache("hr", hr_rows("E3")); }, "E3", "E3"},
        {"the read ahead never ran",
         [](MainUiCache&) { return std::promise<MainUiCacheReadAhead>().get_future(); }, "hr", {}, "E2", "E2"},
        {"the holder refreshes server data", from("ann@x.com", ctx, dir.path()), "hr",
         [](MainUiCache& holder) { holder.set_refresh_server_data_on_startup(true); }, "miss", "miss"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for each case, because the case before left E2 or E3 in the file.
        open()->save_main_ui_session_cache("hr", hr_rows("E1"));
        // The other file holds an entry of the same source: a read there is no miss.
        MainUiCache(ctx, other_dir.path(), "ann@x.com").save_main_ui_session_cache("hr", hr_rows("O1"));
        auto holder = open();
        std::future<MainUiCacheReadAhead> pending = c.read_ahead(*holder);
        // The file changes after the read ahead, through another object.
        open()->save_main_ui_session_cache("hr", hr_rows("E2"));
        holder->keep_read_ahead(c.kept_key, std::move(pending));
        if (c.then) c.then(*holder);
        // The first read uses up the kept entry, so the second always shows what the file holds.
        EXPECT_EQ(first_employee(holder->load_main_ui_session_cache("hr")), c.first);
        EXPECT_EQ(first_employee(holder->load_main_ui_session_cache("hr")), c.second);
        // The flag is cleared so that the miss below comes from costing having no entry. In the
        // case that keeps hr data under costing, that data must not be returned either.
        holder->set_refresh_server_data_on_startup(false);
        EXPECT_EQ(first_employee(holder->load_main_ui_session_cache("costing")), "miss");
    }
}

// A read that comes before the read ahead is done waits for it instead of reading the file.
TEST_F(MainUiCacheTest, AReadWaitsForAnEntryStillBeingReadAhead) {
    open()->save_main_ui_session_cache("hr", hr_rows("E1"));
    auto holder = open();
    std::promise<MainUiCacheReadAhead> promise;
    holder->keep_read_ahead("hr", promise.get_future());
    // The payload is changed to a value the file never holds, so "ahead" proves that the read
    // waited for the future.
    MainUiCacheReadAhead read = MainUiCache(ctx, dir.path(), "ann@x.com").read_ahead("hr");
    (*read.payload)["hr_employee_rows"][0]["employee_id"] = "ahead";
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        promise.set_value(std::move(read));
    });
    EXPECT_EQ(first_employee(holder->load_main_ui_session_cache("hr")), "ahead");
    // The thread uses the promise and the entry by reference, so it must end before they go out of
    // scope.
    late.join();
    EXPECT_EQ(first_employee(holder->load_main_ui_session_cache("hr")), "E1");
    // Dropped, it serves no read.
    holder->keep_read_ahead("hr", ready(MainUiCache(ctx, dir.path(), "ann@x.com").read_ahead("hr")));
    open()->save_main_ui_session_cache("hr", hr_rows("E2"));
    // The dropped entry held E1 and the file now holds E2, so a result of E2 shows the read went
    // to the file.
    holder->drop_read_ahead();
    EXPECT_EQ(first_employee(holder->load_main_ui_session_cache("hr")), "E2");
}
