// Lists that grow answer in pages of bounded bytes through the real server,
// and the client's list calls follow the pages to the last one.
#include "server_fixture.h"

#include "domain/costing/form_store.h"
#include "net/server_api.h"
#include "net/server_operations.h"
#include "net/operations_costing_forms.h"
#include "net/url.h"
#include "server/routes.h"
#include "store/bom.h"
#include "store/costing_forms.h"
#include "store/purchase_orders.h"
#include "store/samples.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

using namespace moravel;
using moravel::test::OnlineClientTest;

namespace {

// Large enough that a dozen records make several pages.
const std::string BULK(600 * 1024, 'x');
constexpr int RECORDS = 10;
// What a page carries beyond its records' stored documents: keys, stamps, the reply's frame.
constexpr std::size_t PAGE_FRAME_BYTES = 64 * 1024;

std::string numbered(const char* prefix, int i) {
    std::string number = std::to_string(i);
    return prefix + std::string(2 - std::min<std::size_t>(2, number.size()), '0') + number;
}

struct PagedList {
    const char* name;
    const char* path;
    const char* id_key;
    // Stores RECORDS records of about BULK each; returns their ids.
    std::function<std::set<std::string>(const std::filesystem::path&)> seed;
    std::function<net::RecordList(const Record&)> fetch;
};

std::vector<PagedList> paged_lists() {
    return {
        {"tech packs", "/api/tech-pack/records", "style_code",
         [](const std::filesystem::path& db) {
             std::set<std::string> ids;
             for (int i = 0; i < RECORDS; ++i) {
                 std::string code = numbered("AB", i);
                 store::save_tech_pack_record(db, Record{{"style_code", code}, {"notes", BULK}});
                 ids.insert(code);
             }
             return ids;
         },
         [](const Record& s) { return net::fetch_tech_pack_records(s); }},
        {"samples", "/api/samples/records", "record_id",
         [](const std::filesystem::path& db) {
             std::set<std::string> ids;
             for (int i = 0; i < RECORDS; ++i) {
                 std::string id = numbered("S", i);
                 store::save_sample_record(db, Record{{"record_id", id}, {"style_code", "AB12"}, {"remark", BULK}});
                 ids.insert(id);
             }
             return ids;
         },
         [](const Record& s) { return net::fetch_sample_records(s); }},
        {"BOM items", "/api/bom/items", "item_code",
         [](const std::filesystem::path& db) {
             std::set<std::string> ids;
             for (int i = 0; i < RECORDS; ++i) {
                 std::string code = numbered("I", i);
                 store::save_bom_item(db, Record{{"item_code", code}, {"item_name", "Item " + code},
                                                 {"bom_version", "V1"}, {"style_code", "AB1"}, {"description", BULK}});
                 ids.insert(code);
             }
             return ids;
         },
         [](const Record& s) { return net::fetch_bom_items(s); }},
        {"costing forms", "/api/costing/forms", "style_code",
         [](const std::filesystem::path& db) {
             std::set<std::string> ids;
             for (int i = 0; i < RECORDS; ++i) {
                 std::string code = numbered("CF", i);
                 Json edits = {{"cells", Json::array({{{"path", {"source_workbook"}}, {"base", nullptr}, {"value", BULK}}})}};
                 store::save_costing_form_edits(db, code, "1", edits, domain::costing::costing_form_store_shape());
                 ids.insert(code);
             }
             return ids;
         },
         [](const Record& s) { return net::fetch_costing_forms(s, ""); }},
    };
}

}  // namespace

class ListPages : public OnlineClientTest {
protected:
    // Every page of `path` read as the client's raw requests, each checked for its size.
    std::vector<Json> read_pages(const std::string& token, const std::string& path) {
        std::vector<Json> pages;
        std::string cursor;
        for (int guard = 0; guard < 100; ++guard) {
            std::string url = cursor.empty() ? path : path + "?cursor=" + net::form_quote(cursor);
            auto res = client().Get(url, auth(token));
            EXPECT_TRUE(res && res->status == 200) << url << (res ? res->body : std::string());
            if (!res || res->status != 200) break;
            Json page = Json::parse(res->body);
            EXPECT_TRUE(res->body.size() <= server::LIST_PAGE_BYTES + PAGE_FRAME_BYTES || page["items"].size() == 1u)
                << url << ": " << res->body.size() << " bytes in " << page["items"].size() << " records";
            pages.push_back(page);
            if (page["next_cursor"].is_null()) break;
            cursor = page["next_cursor"].get<std::string>();
        }
        return pages;
    }
};

TEST_P(ListPages, EveryListAnswersInBoundedPagesThatTheClientFollows) {
    std::string token = seed_session("boss@x.com", "admin");
    net::set_session_token(token);
    for (const auto& list : paged_lists()) {
        SCOPED_TRACE(list.name);
        std::set<std::string> ids = list.seed(db_path_);
        std::vector<Json> pages = read_pages(token, list.path);
        EXPECT_GE(pages.size(), 2u) << "about " << RECORDS * BULK.size() / 1024 << " KB";
        std::multiset<std::string> seen;
        for (const auto& page : pages)
            for (const auto& item : page["items"]) seen.insert(record_text(item, list.id_key));
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), ids);
        EXPECT_EQ(seen.size(), ids.size()) << "no record on two pages";

        net::RecordList all = list.fetch(settings_);
        std::set<std::string> fetched;
        for (const auto& row : all) fetched.insert(record_text(row, list.id_key));
        EXPECT_EQ(all.size(), ids.size());
        EXPECT_EQ(fetched, ids);
    }
}

TEST_P(ListPages, ARecordLargerThanAPageComesAloneAndWhole) {
    std::string token = seed_session("boss@x.com", "admin");
    net::set_session_token(token);
    const std::string big(server::LIST_PAGE_BYTES + 512 * 1024, 'y');
    store::save_tech_pack_record(db_path_, Record{{"style_code", "AA01"}, {"notes", "small"}});
    store::save_tech_pack_record(db_path_, Record{{"style_code", "BB02"}, {"notes", big}});
    store::save_tech_pack_record(db_path_, Record{{"style_code", "CC03"}, {"notes", "small"}});
    std::vector<Json> pages = read_pages(token, "/api/tech-pack/records");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[1]["items"].size(), 1u);
    EXPECT_EQ(pages[1]["items"][0]["notes"], big);
    EXPECT_TRUE(pages[2]["next_cursor"].is_null());
}

// A page follows the last key read, not a position or an edit time: records
// edited or added while a client reads the pages neither vanish nor repeat.
TEST_P(ListPages, RecordsEditedBetweenPagesAreReadOnce) {
    std::string token = seed_session("boss@x.com", "admin");
    std::set<std::string> ids = paged_lists()[2].seed(db_path_);
    auto first = client().Get("/api/bom/items", auth(token));
    ASSERT_TRUE(first && first->status == 200);
    Json page = Json::parse(first->body);
    ASSERT_FALSE(page["next_cursor"].is_null());
    std::set<std::string> first_page;
    for (const auto& item : page["items"]) first_page.insert(record_text(item, "item_code"));

    // Another user edits an item not read yet (it becomes the most recently
    // updated) and one already read.
    std::string unread;
    for (const auto& code : ids)
        if (!first_page.count(code)) unread = code;
    ASSERT_FALSE(unread.empty());
    for (auto item : store::list_bom_items(db_path_)) {
        std::string code = record_text(item, "item_code");
        if (code == unread || code == *first_page.begin()) {
            item["tech_comment"] = "changed";
            ASSERT_TRUE(store::save_bom_item(db_path_, item));
        }
    }
    std::multiset<std::string> seen(first_page.begin(), first_page.end());
    std::string cursor = page["next_cursor"].get<std::string>();
    while (!cursor.empty()) {
        auto res = client().Get("/api/bom/items?cursor=" + net::form_quote(cursor), auth(token));
        ASSERT_TRUE(res && res->status == 200);
        Json next = Json::parse(res->body);
        for (const auto& item : next["items"]) seen.insert(record_text(item, "item_code"));
        cursor = next["next_cursor"].is_null() ? std::string() : next["next_cursor"].get<std::string>();
    }
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), ids);
    EXPECT_EQ(seen.size(), ids.size());
}

TEST_P(ListPages, ClientListsKeepTheirOrderAcrossPages) {
    net::set_session_token(seed_session("boss@x.com", "admin"));
    // Samples read newest first; ids run the other way round.
    for (int i = 0; i < 8; ++i)
        store::save_sample_record(db_path_, Record{{"record_id", numbered("S", 20 - i)},
                                                   {"created_at", "2026-01-" + numbered("", 10 + i) + " 08:00:00"},
                                                   {"style_code", "AB12"},
                                                   {"remark", BULK}});
    std::vector<std::string> expected, got;
    for (const auto& row : store::list_sample_records(db_path_)) expected.push_back(record_text(row, "record_id"));
    for (const auto& row : net::fetch_sample_records(settings_)) got.push_back(record_text(row, "record_id"));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(got.front(), "S13");

    // BOM items: most recently updated first, whatever their ids.
    paged_lists()[2].seed(db_path_);
    expected.clear();
    got.clear();
    for (const auto& row : store::list_bom_items(db_path_)) expected.push_back(record_text(row, "item_id"));
    for (const auto& row : net::fetch_bom_items(settings_)) got.push_back(record_text(row, "item_id"));
    EXPECT_EQ(got, expected);
}

TEST_P(ListPages, ACursorOfTheWrongKindIsRefused) {
    std::string token = seed_session("boss@x.com", "admin");
    auto res = client().Get("/api/costing/forms?cursor=abc", auth(token));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(res->body.find("cursor must be a whole number."), std::string::npos) << res->body;
    // A cursor past every key gives an empty last page.
    auto past = client().Get("/api/tech-pack/records?cursor=ZZZZ", auth(token));
    ASSERT_TRUE(past && past->status == 200);
    EXPECT_EQ(Json::parse(past->body), Json({{"items", Json::array()}, {"next_cursor", nullptr}}));
}

TEST_P(ListPages, OrdersPageByBytesAsWellAsRows) {
    std::string token = seed_session("boss@x.com", "admin");
    for (int i = 0; i < 8; ++i) {
        Record order{{"po_number", numbered("PO-", i)}, {"po_date", "01/02/2026"}, {"source_pdf", "/in/" + numbered("p", i) + ".pdf"},
                     {"remark", BULK}, {"items", Json::array({Record{{"sku", "1"}, {"mfg_style", "ab-12"}}})}};
        store::store_purchase_order(db_path_, order);
    }
    std::vector<Json> pages = read_pages(token, "/api/orders");
    EXPECT_GE(pages.size(), 2u);
    std::set<std::string> numbers;
    for (const auto& page : pages)
        for (const auto& row : page["items"]) numbers.insert(record_text(row, "po_number"));
    EXPECT_EQ(numbers.size(), 8u);
    net::set_session_token(token);
    EXPECT_EQ(net::fetch_all_orders(settings_, 5000).size(), 8u);
}

MORAVEL_STORE_TEST_SUITE(ListPages);
