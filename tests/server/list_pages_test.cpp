// Lists that grow answer in pages of bounded bytes through the real server,
// and the client's list calls follow the pages to the last one.
#include "server_fixture.h"

#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "net/server_api.h"
#include "net/server_operations.h"
#include "net/operations_costing_forms.h"
#include "net/operations_history.h"
#include "core/url.h"
#include "server/routes.h"
#include "store/accounts.h"
#include "store/bom.h"
#include "store/costing_form_records.h"
#include "store/costing_imports.h"
#include "store/entity_history.h"
#include "domain/hr/records.h"
#include "store/hr.h"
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
// Ten records of 600 KiB come to about 6000 KiB, which must stay well above
// server::LIST_PAGE_BYTES for the lists to need a second page.
constexpr int RECORDS = 10;
// What a page carries beyond its records' stored documents: keys, stamps, the reply's frame.
constexpr std::size_t PAGE_FRAME_BYTES = 64 * 1024;

std::string numbered(const char* prefix, int i) {
    std::string number = std::to_string(i);
    // Pads to two digits, so that text order equals number order from 0 to 99: ("AB", 7) gives
    // "AB07". The min keeps the unsigned subtraction from wrapping for longer numbers, and ("AB",
    // 100) gives "AB100" without padding.
    return prefix + std::string(2 - std::min<std::size_t>(2, number.size()), '0') + number;
}

struct PagedList {
    const char* name;
    const char* path;
    // The field that identifies a record, both in the server's pages and in the rows the client
    // returns.
    const char* id_key;
    // Stores RECORDS records of about BULK each; returns their ids.
    std::function<std::set<std::string>(const std::filesystem::path&)> seed;
    std::function<net::RecordList(const Record&)> fetch;
};

// Other tests take the BOM items as paged_lists()[2], so a new list belongs after them.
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
                 // A form is filled through an edit: one cell whose value changes from null to
                 // BULK, which is enough to make the stored form large.
                 Json edits = {{"cells", Json::array({{{"path", {"source_workbook"}}, {"base", nullptr}, {"value", BULK}}})}};
                 store::save_costing_form_edits(db, code, "1", edits, domain::costing::costing_form_record_shape());
                 ids.insert(code);
             }
             return ids;
         },
         [](const Record& s) { return net::fetch_costing_forms(s, ""); }},
    };
}

// check_lists seeds these one after the other into the same database, so the order of the entries
// matters where two of them share a table.
std::vector<PagedList> more_paged_lists() {
    return {
        {"employees", "/api/hr/employees", "employee_id",
         [](const std::filesystem::path& db) {
             std::set<std::string> ids;
             for (int i = 0; i < RECORDS; ++i) {
                 // The prefix "0" makes three digits, EMP000 to EMP009, which includes the EMP001
                 // that the attendance rows use.
                 std::string id = "EMP" + numbered("0", i);
                 store::create_hr_employee(db, hr::hr_record_rules(), Record{{"employee_id", id}, {"full_name", "Worker " + id}, {"note", BULK}});
                 ids.insert(id);
             }
             return ids;
         },
         [](const Record& s) { return net::fetch_hr_employees(s); }},
        {"attendance", "/api/hr/attendance-records", "attendance_id",
         [](const std::filesystem::path& db) {
             // Attendance belongs to an employee. EMP001 is already there when the employees were
             // seeded before, and is created here when this list runs on its own.
             if (!store::find_hr_employee(db, hr::hr_record_rules(), "EMP001"))
                 store::create_hr_employee(db, hr::hr_record_rules(), Record{{"employee_id", "EMP001"}, {"full_name", "Worker"}});
             std::set<std::string> ids;
             for (int i = 0; i < RECORDS; ++i) {
                 std::string id = numbered("ATT", i);
                 // One day for each record; i + 1 because a month has no day 00.
                 store::create_hr_attendance_record(db, hr::hr_record_rules(), Record{{"attendance_id", id}, {"employee_id", "EMP001"},
                                                             {"work_date", "2026-03-" + numbered("", i + 1)},
                                                             {"note", BULK}});
                 ids.insert(id);
             }
             return ids;
         },
         [](const Record& s) { return net::fetch_hr_attendance_records(s); }},
        {"costing imports", "/api/costing/imports", "source_pdf",
         [](const std::filesystem::path& db) {
             // Line sheets and worksheets, each kind on pages of its own.
             std::set<std::string> ids;
             for (int i = 0; i < RECORDS; ++i) {
                 // Odd numbers become worksheets (.xlsx) and even ones line sheets (.pdf), five of
                 // each, so the list has to go on from one kind to the other without losing or
                 // repeating any.
                 std::string source = "/in/" + numbered("sheet", i) + (i % 2 ? ".xlsx" : ".pdf");
                 Record item{{"style_code", numbered("ST", i)}, {"description", BULK}};
                 if (i % 2) {
                     Record import{{"collection", "BASICS"}, {"season", "SS26"}, {"source_workbook", source},
                                   {"source_sheet", "Sheet1"}, {"items", Json::array({item})}};
                     // The import took a copy of the item before this field was added, which is
                     // why its items are set once more on the next line.
                     item["source_row_number"] = 2;
                     import["items"] = Json::array({item});
                     store::save_costing_ws_import(db, import);
                 } else {
                     store::save_costing_import(db, Record{{"collection", "BASICS"}, {"season", "SS26"},
                                                           {"source_pdf", source}, {"items", Json::array({item})}});
                 }
                 // Both kinds go into one set: the list gives a worksheet's path under
                 // "source_pdf" too, the key by which the rows are compared.
                 ids.insert(source);
             }
             return ids;
         },
         [](const Record& s) { return net::fetch_costing_imports(s); }},
        {"accounts", "/api/users", "email",
         [](const std::filesystem::path& db) {
             // The account that check_lists signs in with is in the list as well.
             std::set<std::string> ids{"boss@x.com"};
             store::with_transaction(db, [&](store::Connection& conn) {
                 for (int i = 0; i < RECORDS; ++i) {
                     std::string email = numbered("user", i) + "@x.com";
                     // The rows are written straight into the table, which allows a display name
                     // of 600 KiB. The accounts serve only as list content; nobody signs in with
                     // them.
                     conn.execute("INSERT INTO users (email, password_hash, display_name, role, is_active, "
                                  "approval_status) VALUES (?, 'unused', ?, 'user', 1, 'approved')",
                                  {email, BULK});
                     ids.insert(email);
                 }
             });
             return ids;
         },
         [](const Record& s) { return net::fetch_users(s); }},
        {"latest editors", "/api/entity-history/latest-users", "entity_key",
         [](const std::filesystem::path& db) {
             std::set<std::string> ids;
             for (int i = 0; i < RECORDS; ++i) {
                 std::string key = numbered("STYLE", i);
                 // Two edits of each entity, but one row expected: a list that answered with every
                 // edit would fail the count of ids.
                 for (int edit = 0; edit < 2; ++edit)
                     store::append_entity_history_row(db, Record{{"scope", "tech_pack"}, {"entity_key", key},
                                                                 {"user_email", "a@x.com"},
                                                                 {"user_display_name", BULK}});
                 ids.insert(key);
             }
             return ids;
         },
         [](const Record& s) { return net::fetch_entity_latest_users(s); }},
        {"audit rows", "/api/entity-history", "history_id",
         [](const std::filesystem::path& db) {
             for (int i = 0; i < RECORDS; ++i)
                 store::append_entity_history_row(db, Record{{"scope", "tech_pack"}, {"entity_key", "AB12"}, {"summary", BULK}});
             // With the rows other lists recorded.
             std::set<std::string> ids;
             // The ids are given on insertion, so they are read back from the store rather than
             // predicted. The limit of 1000 lies far above the rows seeded here and by the latest
             // editors.
             for (const auto& row : store::list_entity_history_rows(db, std::nullopt, 1000))
                 ids.insert(record_text(row, "history_id"));
             return ids;
         },
         [](const Record& s) {
             net::RecordList rows;
             std::optional<std::string> cursor;
             // The guard ends the read if a faulty cursor never reaches the last page; the
             // comparison of the ids then fails instead of the test hanging.
             for (int guard = 0; guard < 100; ++guard) {
                 auto page = net::fetch_entity_history_page(s, 200, cursor);
                 for (auto& row : page.rows) rows.push_back(std::move(row));
                 // No cursor means that this was the last page. An empty page with a cursor would
                 // not end the read.
                 if (!page.next_cursor) break;
                 cursor = page.next_cursor;
             }
             return rows;
         }},
    };
}

}  // namespace

// The tests read each list in two ways: with raw requests, where every page can be measured, and
// with the net:: calls, which join the pages themselves. Raw requests carry the token in a header,
// while the net:: calls use the one given to set_session_token.
class ListPages : public OnlineClientTest {
protected:
    // Each list seeded, read page by page and through the client's list call.
    void check_lists(const std::vector<PagedList>& lists);

    // Every page of `path` read as the client's raw requests, each checked for its size.
    std::vector<Json> read_pages(const std::string& token, const std::string& path) {
        std::vector<Json> pages;
        std::string cursor;
        // A cursor that never ends would otherwise loop for ever; 100 pages are far more than the
        // data seeded in these tests needs.
        for (int guard = 0; guard < 100; ++guard) {
            // The cursor goes back exactly as it was given, quoted so that characters with a
            // meaning in a query survive.
            std::string url = cursor.empty() ? path : path + "?cursor=" + net::form_quote(cursor);
            auto res = client().Get(url, auth(token));
            EXPECT_TRUE(res && res->status == 200) << url << (res ? res->body : std::string());
            // The failure is already recorded; the pages read so far are returned, so callers must
            // not assume a certain number of them.
            if (!res || res->status != 200) break;
            Json page = Json::parse(res->body);
            // A page over the bound is allowed only when it holds a single record, since a record
            // is not split across pages.
            EXPECT_TRUE(res->body.size() <= server::LIST_PAGE_BYTES + PAGE_FRAME_BYTES || page["items"].size() == 1u)
                << url << ": " << res->body.size() << " bytes in " << page["items"].size() << " records";
            pages.push_back(page);
            if (page["next_cursor"].is_null()) break;
            cursor = page["next_cursor"].get<std::string>();
        }
        return pages;
    }
};

TEST_P(ListPages, EveryListAnswersInBoundedPagesThatTheClientFollows) { check_lists(paged_lists()); }

TEST_P(ListPages, PeopleImportsAndAuditListsAnswerInBoundedPagesToo) { check_lists(more_paged_lists()); }

void ListPages::check_lists(const std::vector<PagedList>& lists) {
    std::string token = seed_session("boss@x.com", "admin");
    // Needed before list.fetch below; without it the client's calls would not be signed in as this
    // admin.
    net::set_session_token(token);
    for (const auto& list : lists) {
        SCOPED_TRACE(list.name);
        // The records of earlier lists stay in the database, so each seed returns every id its
        // list should now show, not just what it added.
        std::set<std::string> ids = list.seed(db_path_);
        std::vector<Json> pages = read_pages(token, list.path);
        EXPECT_GE(pages.size(), 2u) << "about " << RECORDS * BULK.size() / 1024 << " KB";
        // A multiset keeps repeats. If AB03 came on two pages, the set of ids would still be
        // right, but the size would be 11 instead of 10.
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
    // Half a megabyte over the page bound, so this record cannot fit on any page by the ordinary
    // rule.
    const std::string big(server::LIST_PAGE_BYTES + 512 * 1024, 'y');
    store::save_tech_pack_record(db_path_, Record{{"style_code", "AA01"}, {"notes", "small"}});
    store::save_tech_pack_record(db_path_, Record{{"style_code", "BB02"}, {"notes", big}});
    store::save_tech_pack_record(db_path_, Record{{"style_code", "CC03"}, {"notes", "small"}});
    std::vector<Json> pages = read_pages(token, "/api/tech-pack/records");
    // Pages follow the style codes. AA01 stands alone because BB02 does not fit beside it, BB02
    // fills the second page, and CC03 starts a third rather than joining a page that is already
    // over the bound.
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
    // With everything on one page there would be nothing left to read after the edits.
    ASSERT_FALSE(page["next_cursor"].is_null());
    std::set<std::string> first_page;
    for (const auto& item : page["items"]) first_page.insert(record_text(item, "item_code"));

    // Another user edits an item not read yet (it becomes the most recently
    // updated) and one already read.
    std::string unread;
    // No break, so this ends with the highest code not yet read, the one furthest from the page
    // already seen.
    for (const auto& code : ids)
        if (!first_page.count(code)) unread = code;
    ASSERT_FALSE(unread.empty());
    // Each item is a copy of what the store holds, so saving it again changes one field and the
    // edit time and keeps the rest.
    for (auto item : store::list_bom_items(db_path_)) {
        std::string code = record_text(item, "item_code");
        if (code == unread || code == *first_page.begin()) {
            item["tech_comment"] = "changed";
            ASSERT_TRUE(store::save_bom_item(db_path_, item));
        }
    }
    // Starts with the first page as it was read before the edits. If the edited item from that
    // page came again, it would be counted twice and the size check would fail.
    std::multiset<std::string> seen(first_page.begin(), first_page.end());
    std::string cursor = page["next_cursor"].get<std::string>();
    while (!cursor.empty()) {
        auto res = client().Get("/api/bom/items?cursor=" + net::form_quote(cursor), auth(token));
        ASSERT_TRUE(res && res->status == 200);
        Json next = Json::parse(res->body);
        for (const auto& item : next["items"]) seen.insert(record_text(item, "item_code"));
        // An empty string stands for the last page and ends the loop.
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
    // The store's own list is the reference: the client has to give the order a single unpaged
    // read would have.
    for (const auto& row : store::list_sample_records(db_path_)) expected.push_back(record_text(row, "record_id"));
    for (const auto& row : net::fetch_sample_records(settings_)) got.push_back(record_text(row, "record_id"));
    EXPECT_EQ(got, expected);
    // The last record of the loop, i = 7, has the id 20 - 7 = 13 and the latest date, 2026-01-17.
    // This pins the direction, which the comparison with the store alone would not.
    EXPECT_EQ(got.front(), "S13");

    // BOM items: most recently updated first, whatever their ids.
    paged_lists()[2].seed(db_path_);
    // Both lists are used again for the BOM items and must not keep the samples.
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
    // A cursor that cannot be read is an error of the request. Starting again from the first page
    // instead would make a client read the list in circles.
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(res->body.find("cursor must be a whole number."), std::string::npos) << res->body;
    // A cursor past every key gives an empty last page.
    auto past = client().Get("/api/tech-pack/records?cursor=ZZZZ", auth(token));
    ASSERT_TRUE(past && past->status == 200);
    // An empty page still has both fields, so a client's loop ends in the same way as on a full
    // last page.
    EXPECT_EQ(Json::parse(past->body), Json({{"items", Json::array()}, {"next_cursor", nullptr}}));
}

TEST_P(ListPages, OrdersPageByBytesAsWellAsRows) {
    std::string token = seed_session("boss@x.com", "admin");
    for (int i = 0; i < 8; ++i) {
        // Each order has a number and a source file of its own, so the eight are stored as eight
        // and not as versions of one. At 600 KiB each they come to about 4800 KiB.
        Record order{{"po_number", numbered("PO-", i)}, {"po_date", "01/02/2026"}, {"source_pdf", "/in/" + numbered("p", i) + ".pdf"},
                     {"remark", BULK}, {"items", Json::array({Record{{"sku", "1"}, {"mfg_style", "ab-12"}}})}};
        store::store_purchase_order(db_path_, order);
    }
    std::vector<Json> pages = read_pages(token, "/api/orders");
    EXPECT_GE(pages.size(), 2u);
    std::set<std::string> numbers;
    for (const auto& page : pages)
        for (const auto& row : page["items"]) numbers.insert(record_text(row, "po_number"));
    // Without a repeat check here, this shows only that no order is missing; the client's count
    // below would notice a repeated one.
    EXPECT_EQ(numbers.size(), 8u);
    net::set_session_token(token);
    // The number is the size of a page and not a cap on the result: with 3, further down, all
    // eight orders come back as well.
    EXPECT_EQ(net::fetch_all_orders(settings_, 5000).size(), 8u);
    // The pages, written as text from the stored columns, carry what the store lists.
    auto fetched = net::fetch_all_orders(settings_, 3);
    // The rows are brought into the order of the store's list first, since the comparison goes
    // index by index.
    store::sort_order_records_newest_first(fetched);
    auto listed = store::list_order_records(db_path_);
    ASSERT_EQ(fetched.size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(fetched[i], listed[i]) << i;
}

// A whole-list save answers with the stored list's first page; the client
// reads the pages after it. More records than a page holds, each small.
TEST_P(ListPages, WholeListSavesAnswerInPagesThatTheClientFollows) {
    std::string token = seed_session("boss@x.com", "admin");
    net::set_session_token(token);
    struct Save {
        const char* name;
        const char* path;
        const char* id_key;
        // Makes the i-th record of the list, as small as the server accepts.
        std::function<Record(int)> record;
    };
    std::vector<Save> saves = {
        {"samples", "/api/samples/records", "record_id",
         [](int i) { return Record{{"record_id", "S" + std::to_string(10000 + i)}, {"style_code", "AB12"}}; }},
        {"tech packs", "/api/tech-pack/records", "style_code",
         [](int i) { return Record{{"style_code", "AB" + std::to_string(10000 + i)}}; }},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        Json items = Json::array();
        std::set<std::string> ids;
        // Twenty more than a page may hold. The records are so small that the row limit, not the
        // byte limit, ends the first page, and 20 are left for the next. Counting from 10000 keeps
        // the ids equally long, so they sort as text the way they count.
        for (int i = 0; i < static_cast<int>(server::LIST_PAGE_ROWS) + 20; ++i) {
            items.push_back(save.record(i));
            ids.insert(record_text(items.back(), save.id_key));
        }
        auto res = post(save.path, Json{{"items", items}}, token);
        ASSERT_TRUE(res && res->status == 200) << (res ? res->body : std::string());
        Record reply = Json::parse(res->body);
        EXPECT_EQ(reply["items"].size(), server::LIST_PAGE_ROWS);
        // More records follow, so there must be a cursor; it is text here because these lists are
        // keyed by text.
        EXPECT_TRUE(reply["next_cursor"].is_string()) << reply["next_cursor"].dump();

        // What the client's save gives back from that reply.
        net::RecordList stored = net::operation_detail::with_following_pages(settings_, save.path, reply);
        // `stored` should hold the reply's own page and the rest. Repeats stay visible in the
        // multiset, for instance if the first page were fetched a second time.
        std::multiset<std::string> seen;
        for (const auto& row : stored) seen.insert(record_text(row, save.id_key));
        EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), ids);
        EXPECT_EQ(seen.size(), ids.size());
    }
    // The client's own save call, on a list that fits one page.
    net::RecordList two = net::save_sample_records(settings_, {Record{{"record_id", "S1"}}, Record{{"record_id", "S2"}}});
    // Two rows, although the loop above stored many more samples: the save puts its list in place
    // of the stored one, and the answer shows the result.
    EXPECT_EQ(two.size(), 2u);
}

// A moderator's pages leave out the accounts a moderator does not manage; a
// first page made only of those is passed over, not answered empty.
TEST_P(ListPages, AModeratorPagesOnlyStandardAccounts) {
    std::string token = seed_session("mod@x.com", "moderate");
    store::with_transaction(db_path_, [&](store::Connection& conn) {
        // The admins are inserted before the users, and at 600 KiB each the ten of them fill more
        // than a page. The first accounts in the table are thus ones this moderator must not see.
        for (int i = 0; i < RECORDS; ++i)
            conn.execute("INSERT INTO users (email, password_hash, display_name, role, is_active, approval_status) "
                         "VALUES (?, 'unused', ?, 'admin', 1, 'approved')",
                         {numbered("admin", i) + "@x.com", BULK});
        for (int i = 0; i < 3; ++i)
            conn.execute("INSERT INTO users (email, password_hash, display_name, role, is_active, approval_status) "
                         "VALUES (?, 'unused', 'Someone', 'user', 1, 'approved')",
                         {numbered("user", i) + "@x.com"});
    });
    auto first = client().Get("/api/users", auth(token));
    ASSERT_TRUE(first && first->status == 200) << (first ? first->body : std::string());
    Json page = Json::parse(first->body);
    // Leaving the accounts out only after a page was cut would give an empty first page here.
    ASSERT_FALSE(page["items"].empty()) << "an empty page would end the client's read";
    std::set<std::string> emails;
    for (const auto& p : read_pages(token, "/api/users"))
        for (const auto& user : p["items"]) {
            EXPECT_EQ(user["role"], "user") << user["email"];
            emails.insert(record_text(user, "email"));
        }
    // The three users and nobody else: the moderator's own account is missing too, as its role is
    // not "user".
    EXPECT_EQ(emails, (std::set<std::string>{"user00@x.com", "user01@x.com", "user02@x.com"}));
    net::set_session_token(token);
    EXPECT_EQ(net::fetch_users(settings_).size(), 3u);
}

TEST_P(ListPages, CursorsTheListDidNotGiveAreRefused) {
    std::string token = seed_session("boss@x.com", "admin");
    struct Bad {
        const char* path;
        const char* detail;
    };
    // The imports list, which pages two kinds of record, has its own cursor form and its own
    // refusal text. The other two lists take a plain number. "Labc" shows that a cursor has to be
    // right as a whole, not only in its first letter.
    for (const Bad& bad : std::vector<Bad>{{"/api/costing/imports?cursor=X5", "cursor is not one this list gave."},
                                           {"/api/costing/imports?cursor=Labc", "cursor is not one this list gave."},
                                           {"/api/users?cursor=abc", "cursor must be a whole number."},
                                           {"/api/entity-history/latest-users?cursor=x", "cursor must be a whole number."}}) {
        SCOPED_TRACE(bad.path);
        auto res = client().Get(bad.path, auth(token));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        // Looks for the text within the body, so the check does not depend on the rest of the
        // reply.
        EXPECT_NE(res->body.find(bad.detail), std::string::npos) << res->body;
    }
}

MORAVEL_STORE_TEST_SUITE(ListPages);
