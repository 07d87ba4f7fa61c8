// Duplicates are decided where orders are stored: the signature is a unique
// key, checked and written in one transaction, on SQLite and PostgreSQL.
#include "store/init_db.h"
#include "store/purchase_order_signature.h"
#include "store/purchase_orders.h"
#include "schema_store_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace moravel;
using namespace moravel::store;

namespace {

// The number also goes into the code, so two calls with the same number differ only in file and
// sku. Another file alone gives another version with equal content, while another sku changes the
// content itself.
Record order(const std::string& number, const std::string& source, const std::string& sku = "1") {
    Json items = Json::array({Record{{"sku", sku}, {"mfg_style", "AB12"}, {"size_desc", "M"}, {"total_units", "6"}}});
    return Record{{"po_number", number}, {"po_date", "01/02/2026"}, {"po_time", "10:00"},
                  {"simple_domestic_pt", "RazudoViruvizaRE-" + number}, {"vendor_name", "Vendor"},
                  {"source_pdf", source}, {"items", items}};
}

}  // namespace

class PurchaseOrderDuplicates : public test::SchemaStoreTest {};

// The cases run in order against one database, so each meets what the earlier ones left. A save
// under the stored version's own number, code and file replaces it and is not reported as a
// duplicate; equal content from another file is reported, with the id of the version already
// stored.
TEST_P(PurchaseOrderDuplicates, SameContentFromAnotherPathIsTheStoredVersion) {
    Record first = order("PO-1", "/a/po1.pdf");
    auto saved = store_purchase_order(db_path_, first);
    EXPECT_FALSE(saved.duplicate);

    struct Case {
        const char* what;
        Record record;
        bool duplicate;
    };
    Record approved = order("PO-1", "/b/renamed.pdf");
    approved["status"] = "approved";
    Record spaced = order("PO-1", "/c/po1.pdf");
    // Blanks and line breaks around a value do not make the content differ.
    spaced["vendor_name"] = " Vendor \n";
    Case cases[] = {
        {"another folder", order("PO-1", "/b/po1.pdf"), true},
        {"another status", approved, true},
        {"white space inside a field", spaced, true},
        {"the same version again replaces itself", order("PO-1", "/a/po1.pdf"), false},
        {"another line", order("PO-1", "/d/po1.pdf", "2"), false},
    };
    for (auto& c : cases) {
        auto result = store_purchase_order(db_path_, c.record);
        EXPECT_EQ(result.duplicate, c.duplicate) << c.what;
        if (c.duplicate) EXPECT_EQ(result.order_id, saved.order_id) << c.what;
    }
    // Three duplicates and one replacement add no row; the line with sku 2 adds one, so 1 + 1 = 2.
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_orders"), 2);
    // The store's key stays out of what readers get.
    auto detail = get_order(db_path_, saved.order_id);
    ASSERT_TRUE(detail);
    EXPECT_FALSE((*detail)["header"].contains("duplicate_signature"));
    EXPECT_FALSE(list_order_records(db_path_)[0].contains("duplicate_signature"));
}

TEST_P(PurchaseOrderDuplicates, UpdateByIdOverwritesThatVersion) {
    Record record = order("PO-2", "/a/po2.pdf");
    std::int64_t id = save_purchase_order(db_path_, record);
    // Another user cleared the attachment meanwhile: the identity no longer matches.
    update_purchase_order_source_pdf(db_path_, Json(id), "");
    // The stored file is now empty while the payload names /a/po2.pdf, so a lookup by number, code
    // and file would miss. The id still finds the version, and no second row appears.
    Record payload = order("PO-2", "/a/po2.pdf");
    payload["status"] = "checking";
    EXPECT_EQ(update_purchase_order_version(db_path_, id, payload), id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_orders"), 1);
    auto detail = get_order(db_path_, id);
    EXPECT_EQ((*detail)["header"]["status"], "checking");
    EXPECT_FALSE(update_purchase_order_version(db_path_, id + 100, payload));
    // Its content still counts: a copy is a duplicate of it.
    Record copy = order("PO-2", "/z/po2.pdf");
    EXPECT_TRUE(store_purchase_order(db_path_, copy).duplicate);
}

// The threads save the same eight contents under paths of their own, so the file never matches
// between threads and the signature must decide: 6 x 8 = 48 saves, 8 of them fresh. If check and
// write could interleave, two threads could both count one content as new.
TEST_P(PurchaseOrderDuplicates, ConcurrentSavesStoreEachContentOnce) {
    constexpr int THREADS = 6;
    std::atomic<int> fresh{0};
    std::vector<std::thread> threads;
    // `t` is captured by copy because the loop changes it while earlier threads are still running.
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 8; ++i) {
                Record record = order("PO-" + std::to_string(i), "/client" + std::to_string(t) + "/po.pdf");
                if (!store_purchase_order(db_path_, record).duplicate) ++fresh;
            }
        });
    // The two counts below are final only once the threads have ended.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(fresh.load(), 8);
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_orders"), 8);
}

TEST_P(PurchaseOrderDuplicates, InitialisationKeysOlderDatabases) {
    // A database of before the key: the column gone, two equal versions stored.
    Record a = order("PO-3", "/a/po3.pdf");
    Record b = order("PO-3", "/b/po3.pdf");
    save_purchase_order(db_path_, a);
    with_transaction(db_path_, [&](Connection& conn) {
        // The index goes first, as SQLite refuses to drop a column that an index still uses.
        conn.execute("DROP INDEX idx_purchase_orders_signature");
        conn.execute("ALTER TABLE purchase_orders DROP COLUMN duplicate_signature");
        conn.execute("INSERT INTO purchase_orders (po_number, simple_domestic_pt, source_pdf, raw_json) VALUES (?, ?, ?, ?)",
                     {"PO-3", "RazudoViruvizaRE-PO-3", "/b/po3.pdf", dump_json(b, true)});
        conn.execute("INSERT INTO purchase_orders (po_number, simple_domestic_pt, source_pdf, raw_json) VALUES (?, ?, ?, ?)",
                     {"PO-X", "", "/x.pdf", "not json"});
    });
    with_transaction(db_path_, [](Connection& conn) { ensure_purchase_order_signatures(conn); });
    // Of the two equal versions just one can hold the unique key, and the unreadable one gets
    // none, so one row of three is keyed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_orders WHERE duplicate_signature IS NOT NULL"), 1);
    Record c = order("PO-3", "/c/po3.pdf");
    EXPECT_TRUE(store_purchase_order(db_path_, c).duplicate);
    // The version without a readable record takes no part: its content is stored again.
    Record x{{"po_number", "PO-X"}, {"source_pdf", "/y.pdf"}, {"items", Json::array()}};
    EXPECT_FALSE(store_purchase_order(db_path_, x).duplicate);
}

TEST_P(PurchaseOrderDuplicates, PagesByIdToTheEnd) {
    for (int i = 0; i < 7; ++i) {
        Record record = order("PO-P" + std::to_string(i), "/p.pdf");
        save_purchase_order(db_path_, record);
    }
    std::vector<std::int64_t> ids;
    std::optional<std::int64_t> cursor;
    for (;;) {
        auto page = list_order_records_page(db_path_, cursor, 3);
        for (const auto& row : page) ids.push_back(row["id"].get<std::int64_t>());
        // Seven rows in pages of three come as 3, 3 and 1. The short page ends the loop before
        // back() is called, which an empty page would not allow.
        if (page.size() < 3) break;
        cursor = page.back()["id"].get<std::int64_t>();
    }
    ASSERT_EQ(ids.size(), 7u);
    // Sorted when read backwards means that the ids fall from page to page, newest first.
    EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));
    EXPECT_EQ(list_order_records_page(db_path_, std::nullopt, 1)[0]["style"], "AB12");
}

MORAVEL_STORE_TEST_SUITE(PurchaseOrderDuplicates);
