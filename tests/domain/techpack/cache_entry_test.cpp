// The "tech_pack" cache entry: written by the cache's one background writer
// (a waiting request replaced by a newer one), and read back as the same rows
// sharing the entry's records.
#include "core/task_runner.h"
#include "data/main_ui_cache.h"
#include "domain/techpack/module_load.h"
#include "data/techpack/module_load.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace moravel;
namespace tp = moravel::domain::techpack;

namespace {

// Members are built in the order written and destroyed in reverse, so the cache goes before the
// runner its lane works on, and the temporary directory outlasts the objects that keep files in
// it.
struct CacheFixture {
    test::TempDir dir;
    data::DataContext ctx{dir.path() / "store.sqlite3", Record{{"api_base_url", ""}, {"data_mode", "local"}}};
    TaskRunner runner{2};
    data::MainUiCache cache{ctx, dir.path() / "data", "user@example.com", TaskLane(runner, CACHE_WRITES_LANE)};
    CacheFixture() { cache.init_main_ui_local_cache_db(); }
};

}  // namespace

TEST(TechPackCacheEntry, OneWriterWritesOnlyTheNewestWaitingEntry) {
    CacheFixture f;
    std::promise<void> release;
    // Holds the first producer inside the writer until the test sets the promise, so the later
    // requests have a running write to queue behind.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first_started{false}, second_made{false};
    f.cache.save_main_ui_session_cache_coalesced("tech_pack", [&] {
        first_started = true;
        released.wait();
        return Record{{"round", 1}};
    });
    // Polls for up to five seconds (500 times 10 ms). The next saves must not be queued before
    // this producer runs, or the first request would itself be waiting and could be replaced.
    for (int i = 0; i < 500 && !first_started; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(first_started);
    // Both wait behind the running write; only the newer one is made and written.
    f.cache.save_main_ui_session_cache_coalesced("tech_pack", [&] {
        // Set only when this producer is called, which tells a request dropped while waiting from
        // one that was made and then overwritten.
        second_made = true;
        return Record{{"round", 2}};
    });
    f.cache.save_main_ui_session_cache_coalesced("tech_pack", [] { return Record{{"round", 3}}; });
    // Queued under another name, so it does not take the place of round 3, and the load at the end
    // finds no entry for it.
    f.cache.save_main_ui_session_cache_coalesced("not_a_module", [] { return Record{{"round", 4}}; });
    // Released only after the other requests are queued; earlier, round 2 could start before round
    // 3 arrived to replace it.
    release.set_value();
    f.cache.wait_for_writers();
    EXPECT_FALSE(second_made);
    std::optional<Record> payload = f.cache.load_main_ui_session_cache("tech_pack");
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["round"], 3);
    EXPECT_FALSE(f.cache.load_main_ui_session_cache("not_a_module"));
}

TEST(TechPackCacheEntry, RowsReadBackEqualAndShareTheirRecords) {
    CacheFixture f;
    tp::TechPackRowSources sources;
    for (int n = 0; n < 3; ++n)
        sources.library.push_back(std::make_shared<const Record>(
            Record{{"style_code", "ST" + std::to_string(100 + n)}, {"style_name", "Shirt " + std::to_string(n)},
                   {"season", "FW25"}, {"created_at", "2025-06-0" + std::to_string(n + 1) + " 10:00:00"},
                   {"bom_data", Json::array({{{"section", "MATERIAL"},
                                              {"items", Json::array({{{"component", "Body"},
                                                                      {"article_ref", "JERSEY"}}})}}})}}));
    sources.sample_records = {Record{{"style", "ST900"}, {"sample_type", "PP"}}};  // a style without a record
    // Only ST101, the second library style, has an order, so rows[1] is the row whose links are
    // compared at the end.
    tp::Records orders = {Record{{"id", 7}, {"po_number", "4500001"}, {"status", "approved"}, {"style", "ST101"},
                                 {"ship_date", "2025-09-15"}}};
    tp::PoLinkMap links = tp::build_tech_pack_po_mapping({orders, {}, {}});
    tp::TechPackRows rows = tp::build_tech_pack_rows(sources, links).rows;
    ASSERT_EQ(rows.size(), 4u);

    tp::TechPackCacheSnapshot snapshot;
    snapshot.library = sources.library;
    snapshot.hidden_styles = {"ST555"};
    auto cache_rows = std::make_shared<tp::Records>();
    for (const auto& row : rows) cache_rows->push_back(tp::tech_pack_row_cache_json(row));
    snapshot.rows = cache_rows;
    // The snapshot is captured by value because the producer runs on the writer; its shared
    // pointers keep the records and the row list alive until then.
    f.cache.save_main_ui_session_cache_coalesced("tech_pack", [snapshot] { return tp::tech_pack_cache_payload(snapshot); });
    f.cache.wait_for_writers();

    std::optional<Record> payload = f.cache.load_main_ui_session_cache("tech_pack");
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["tech_pack_hidden_styles"], Json::array({"ST555"}));
    std::optional<tp::TechPackCachedRows> back = tp::tech_pack_rows_from_cache_payload(*payload);
    ASSERT_TRUE(back);
    EXPECT_TRUE(tp::tech_pack_rows_equal(back->rows, rows));
    ASSERT_EQ(back->library.size(), 3u);
    // Stops at 3 because the fourth row comes from the ST900 sample and has no library record to
    // share.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back->rows[i].record.get(), back->library[i].get());  // shared, not copied per row
        EXPECT_EQ(*back->rows[i].record, *rows[i].record);
    }
    EXPECT_EQ(back->rows[3].style_code(), "ST900");
    EXPECT_EQ(back->rows[1].fields["po_links"], rows[1].fields["po_links"]);
    // A payload holding nothing but an empty row list gives no result, which callers can tell from
    // an entry that was read and had no rows.
    EXPECT_FALSE(tp::tech_pack_rows_from_cache_payload(Record{{"tech_pack_rows", Json::array()}}));
}
