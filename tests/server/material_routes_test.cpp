// Material documents through the real server on SQLite and PostgreSQL: two
// clients loading one shortage make one automatic order; two receipts saved at
// once both stay with distinct numbers; a price and an approval of one line
// both stay while two prices give the second the conflict naming "Unit Price";
// a bad quantity is refused naming its field; each route checks its right;
// the older whole-list settings move in once; the sums and the order demand.
#include "server_fixture.h"

#include "domain/materials/records.h"
#include "core/permissions.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/permissions_store.h"
#include "store/purchase_orders.h"

#include <gtest/gtest.h>

#include <future>
#include <map>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// A request without an answer gives a null document and a body that is not JSON gives a discarded
// value, so the parse itself does not throw and the expectations that follow report the trouble.
Json material_body(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

// One edited field as the edit route takes it: `base` is the value the editor had read and `value`
// the one to store. The base is what lets the server tell a stale edit from a current one, so a
// test must pass the value stored at that moment unless it wants a conflict.
Json material_cell(const char* key, Json base, Json value) {
    return Json{{"path", Json::array({key})}, {"base", std::move(base)}, {"value", std::move(value)}};
}

// Only the marker tail and the quantity vary. Two candidates with the same tail are therefore the
// same material even when their quantities differ, as with "TW-100" at 80 and later at 95.
Json shortage_candidate(const char* marker_tail, const char* quantity = "80") {
    return Json{{"marker", std::string("AUTO-BOM-SHARED-FABRIC|") + marker_tail + "|BLACK|BLK||length|M"},
                {"style_code", "A1"}, {"item_id", "i1"}, {"item_code", "F1"}, {"item_name", "Twill"},
                {"po_summary", "PO1"}, {"quantity", quantity}, {"uom", "M"}};
}

}  // namespace

// Each test starts with two admin sessions, so two users can act on the same documents. The
// helpers send their requests through the real routes, while the page rights are written straight
// to the store.
class MaterialRoutes : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be checked again here before sessions are seeded in a store that may not be ready.
        if (IsSkipped() || HasFatalFailure()) return;
        a_ = seed_session("a@x.com", "admin");
        b_ = seed_session("b@x.com", "admin");
    }
    template <class A, class B>
    std::pair<httplib::Result, httplib::Result> at_once(A a, B b) {
        // The async policy starts each call on its own thread at once. The default policy may put
        // a call off until get(), which would run the two requests one after the other and test no
        // race.
        auto first = std::async(std::launch::async, a);
        auto second = std::async(std::launch::async, b);
        // The results come back in the order of the arguments, not in the order the calls
        // finished; waiting for the first does not hold up the second, which is already running.
        return {first.get(), second.get()};
    }
    // An empty token means the first admin. The status is checked with EXPECT because the fatal
    // ASSERT macros cannot be used in a function that returns a value.
    Json list(const char* kind, const std::string& token = "") {
        auto res = client().Get(std::string("/api/materials/") + kind, auth(token.empty() ? a_ : token));
        EXPECT_EQ(res->status, 200) << res->body;
        return material_body(res)["items"];
    }
    // The caller may put the document's own id into `item`; sending the same id again is how the
    // tests play a retry.
    httplib::Result create(const char* kind, const Json& item, const std::string& token = "") {
        return post(std::string("/api/materials/") + kind + "/create", {{"item", item}}, token.empty() ? a_ : token);
    }
    // A user whose pages are exactly the given modules ("module.bom" ...), with no action.
    std::string user_with_pages(const std::string& email, std::initializer_list<const char*> pages) {
        std::string token = user_with(email, {});
        Json modules = Json::object();
        // Every editable module is first set to false, so a page that is not asked for is refused
        // outright and not left to a default.
        for (auto key : EDITABLE_MODULE_KEYS) modules[std::string(key)] = false;
        // The first 7 characters are the "module." prefix: "module.bom" is stored under "bom".
        for (const char* page : pages) modules[std::string(page).substr(7)] = true;
        // The settings are loaded whole, changed for one user and saved whole. Starting from the
        // stored document keeps the overrides of users made earlier in the same test.
        Json settings = store::load_permission_settings_from_db(db_path_);
        settings["user_overrides"][email]["modules"] = modules;
        store::save_permission_settings_to_db(db_path_, settings);
        return token;
    }
    // Session tokens of the two admins, set in SetUp; `a_` is also what list() and create() use
    // when no token is given.
    std::string a_, b_;
};

TEST_P(MaterialRoutes, TwoClientsLoadingOneShortageMakeOneOrderAndAFreedMaterialAnother) {
    // The same shortage stands twice in each request, so a repeat within one list is tested along
    // with the race between the two clients.
    Json candidates = Json::array({shortage_candidate("TW-100"), shortage_candidate("TW-100")});
    auto [one, two] = at_once([&] { return post("/api/materials/auto-orders", {{"candidates", candidates}}, a_); },
                              [&] { return post("/api/materials/auto-orders", {{"candidates", candidates}}, b_); });
    ASSERT_EQ(one->status, 200) << one->body;
    ASSERT_EQ(two->status, 200) << two->body;
    // Either client may win the race, so only the sum is fixed: one of them reports 1 created and
    // the other 0.
    EXPECT_EQ(material_body(one)["created"].get<int>() + material_body(two)["created"].get<int>(), 1);
    Json orders = list("purchase-orders");
    ASSERT_EQ(orders.size(), 1u) << orders.dump();
    const std::string today = domain::materials::material_today_token();
    EXPECT_EQ(orders[0]["mpo_number"], "AUTO-MPO-" + today + "-001");
    EXPECT_EQ(orders[0]["ordered_qty"], "80");
    EXPECT_EQ(orders[0]["status"], "draft");

    // Loaded again with a larger shortage: the stored order still holds the material.
    auto again = post("/api/materials/auto-orders", {{"candidates", {shortage_candidate("TW-100", "95")}}}, a_);
    // The quantity rose from 80 to 95 but the marker is the same, and it is the marker that
    // decides whether the material is already ordered.
    EXPECT_EQ(material_body(again)["created"], 0) << again->body;

    // A note that loses the marker frees the material.
    Json order = orders[0];
    // The stored note carries the marker, so replacing it with "checked" cuts the order's tie to
    // the material while the order itself stays. The base is the note just listed, which keeps the
    // edit from being a conflict.
    auto edited = post("/api/materials/purchase-orders/edit",
                       {{"record_id", order["record_id"]}, {"cells", {material_cell("note", order["note"], "checked")}}}, a_);
    ASSERT_EQ(edited->status, 200) << edited->body;
    auto freed = post("/api/materials/auto-orders", {{"candidates", {shortage_candidate("TW-100", "95")}}}, a_);
    EXPECT_EQ(material_body(freed)["created"], 1) << freed->body;
    Json second = material_body(freed)["items"][0];
    // The first order still exists under 001, so the new one of the same day takes 002.
    EXPECT_EQ(second["mpo_number"], "AUTO-MPO-" + today + "-002");
    // Deleting the order frees it too.
    auto deleted = post("/api/materials/purchase-orders/delete",
                        {{"record_id", second["record_id"]}, {"updated_at", second["updated_at"]}}, a_);
    ASSERT_EQ(deleted->status, 200) << deleted->body;
    // Of the two earlier orders one has lost its marker and the other is deleted, so nothing holds
    // TW-100 and a third order is made.
    EXPECT_EQ(material_body(post("/api/materials/auto-orders", {{"candidates", {shortage_candidate("TW-100")}}}, a_))["created"], 1);

    // A user without purchasing sends the shortage in vain.
    std::string bom_only = user_with_pages("bom@x.com", {"module.bom"});
    // The tail "OTHER" is a material no order holds, so the refusal can only come from the missing
    // right.
    EXPECT_EQ(post("/api/materials/auto-orders", {{"candidates", {shortage_candidate("OTHER")}}}, bom_only)->status, 403);
}

TEST_P(MaterialRoutes, ReceiptsSavedAtOnceBothStayWithDistinctNumbersAndARetryMakesNoSecond) {
    // The date is sent in a typed form on purpose: "5-Mar-2026" must come back as "2026-03-05" and
    // give the number its "20260305" part.
    Json first = {{"receipt_id", "r-1"}, {"receipt_date", "5-Mar-2026"}, {"item_code", "F1"}, {"received_qty", "12.5"},
                  {"status", "approved"}};
    // The second receipt differs in its id alone. Equal contents under two ids are two deliveries,
    // while the same id sent again is a retry.
    Json other = first;
    other["receipt_id"] = "r-2";
    auto [one, two] = at_once([&] { return create("receipts", first, a_); }, [&] { return create("receipts", other, b_); });
    ASSERT_EQ(one->status, 200) << one->body;
    ASSERT_EQ(two->status, 200) << two->body;
    // Which client gets 001 depends on the race, so the numbers are compared as a set; two equal
    // numbers would leave one element and fail.
    std::set<std::string> numbers = {json_text(material_body(one)["item"]["receipt_number"]),
                                     json_text(material_body(two)["item"]["receipt_number"])};
    EXPECT_EQ(numbers, (std::set<std::string>{"GR-20260305-001", "GR-20260305-002"}));
    EXPECT_EQ(material_body(one)["item"]["receipt_date"], "2026-03-05");
    // The retry succeeds but reports nothing created, and answers with the receipt stored before,
    // under the number it already had.
    auto retry = create("receipts", first);
    EXPECT_EQ(material_body(retry)["created"], false) << retry->body;
    EXPECT_EQ(material_body(retry)["item"]["receipt_number"], material_body(one)["item"]["receipt_number"]);
    EXPECT_EQ(list("receipts").size(), 2u);
}

// A number is given after the last one of its date, past those the receipts
// hold already (typed in any case, or given before the count was kept), and
// never twice: a deleted receipt's number stays taken.
TEST_P(MaterialRoutes, AReceiptNumberPassesNumbersHeldAlreadyAndIsNeverGivenTwice) {
    // An empty number asks the server to give one; a filled one stands for a number typed by the
    // user.
    auto receipt = [](const char* id, const char* number, const char* date) {
        return Json{{"receipt_id", id}, {"receipt_number", number}, {"receipt_date", date}, {"item_code", "F1"},
                    {"received_qty", "1"}, {"status", "draft"}};
    };
    ASSERT_EQ(create("receipts", receipt("typed-2", "gr-20260305-002", "5-Mar-2026"))->status, 200);
    ASSERT_EQ(create("receipts", receipt("typed-4", "GR-20260305-004", "5-Mar-2026"))->status, 200);
    // This number is held only in the table of given numbers, with no receipt behind it, so
    // looking through the receipts alone would miss it.
    store::with_transaction(db_path_, [](store::Connection& conn) {
        conn.execute("INSERT INTO material_document_numbers (number, record_id) VALUES ('GR-20260306-001', 'gone')");
    });
    std::vector<std::string> given;
    Json third;
    for (const char* id : {"n-1", "n-2", "n-3", "n-4"}) {
        auto made = create("receipts", receipt(id, "", "2026-03-05"));
        ASSERT_EQ(made->status, 200) << made->body;
        given.push_back(json_text(material_body(made)["item"]["receipt_number"]));
        // The second receipt made here holds number 003, the one that is deleted further down.
        if (given.size() == 2) third = material_body(made)["item"];
    }
    // 001 is free, 002 is held in lower case, 003 is free, 004 is held, then 005 and 006 follow.
    // Comparing the held numbers by exact case would hand out 002 a second time.
    EXPECT_EQ(given, (std::vector<std::string>{"GR-20260305-001", "GR-20260305-003", "GR-20260305-005",
                                               "GR-20260305-006"}));
    auto deleted = post("/api/materials/receipts/delete",
                        {{"receipt_id", third["receipt_id"]}, {"updated_at", third["updated_at"]}}, a_);
    ASSERT_EQ(deleted->status, 200) << deleted->body;
    // 003 is free among the receipts after the delete, yet the count goes on from 006 to 007.
    EXPECT_EQ(material_body(create("receipts", receipt("n-5", "", "2026-03-05")))["item"]["receipt_number"],
              "GR-20260305-007");
    // Each date has its own count: 6 March starts afresh, finds 001 taken by the row inserted
    // above and gives 002.
    EXPECT_EQ(material_body(create("receipts", receipt("n-6", "", "2026-03-06")))["item"]["receipt_number"],
              "GR-20260306-002");
}

// The received column's sums: the approved receipts of each line added by the
// database in whole ten-thousandths, drafts and receipts of no line aside.
TEST_P(MaterialRoutes, TheReceivedOfEachLineIsTheExactSumOfItsApprovedReceipts) {
    // Line l-3 gets no receipt at all, to show that such a line is absent from the answer and not
    // listed with a zero.
    for (const char* id : {"l-1", "l-2", "l-3"})
        ASSERT_EQ(create("purchase-orders", {{"record_id", id}, {"item_code", "F1"}, {"ordered_qty", "100"},
                                             {"purchase_uom", "M"}, {"status", "approved"}})
                      ->status,
                  200);
    struct Receipt {
        const char* line;
        const char* qty;
        const char* status;
    };
    // For l-1 the approved 0.1 + 0.2 + 12.3456 make 12.6456, that is 126456 ten-thousandths from 3
    // receipts, without the draft 5. For l-2 two approved 0.0001 make 2, and the one in checking
    // is left out. The approved 9 belongs to no line and shows up nowhere.
    const Receipt receipts[] = {{"l-1", "0.1", "approved"},    {"l-1", "0.2", "approved"}, {"l-1", "12.3456", "approved"},
                                {"l-1", "5", "draft"},         {"l-2", "0.0001", "approved"}, {"l-2", "0.0001", "approved"},
                                {"l-2", "0.0001", "checking"}, {"", "9", "approved"}};
    int n = 0;
    for (const Receipt& r : receipts) {
        auto made = create("receipts", {{"receipt_id", "r-" + std::to_string(++n)}, {"po_record_id", r.line},
                                        {"receipt_date", "2026-03-05"}, {"item_code", "F1"}, {"received_qty", r.qty},
                                        {"status", r.status}});
        ASSERT_EQ(made->status, 200) << made->body;
    }
    // Gives the status with the sums by line id. Status 0 stands for no answer, and the map stays
    // empty for anything but 200, so the refusal cases can check the status alone.
    auto sums = [&](const std::string& query, const std::string& token) {
        auto res = client().Get("/api/materials/purchase-orders/received" + query, auth(token));
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
        if (!res || res->status != 200) return std::make_pair(res ? res->status : 0, out);
        Json body = material_body(res);
        // The rows are bare arrays read by position below, so the order of the columns is part of
        // what clients rely on.
        EXPECT_EQ(body["columns"], Json::array({"po_record_id", "received_e4", "approved_receipts"}));
        for (const auto& row : body["rows"])
            out[row[0].get<std::string>()] = {row[1].get<std::int64_t>(), row[2].get<std::int64_t>()};
        return std::make_pair(res->status, out);
    };
    using Sums = std::map<std::string, std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* name;
        std::string query;
        Sums want;
    };
    const std::vector<Case> cases = {
        {"every line", "", Sums{{"l-1", {126456, 3}}, {"l-2", {2, 2}}}},
        {"one line", "?po_record_id=l-2", Sums{{"l-2", {2, 2}}}},
        {"a line without approved receipts", "?po_record_id=l-3", Sums{}},
    };
    for (const Case& c : cases) {
        auto [status, got] = sums(c.query, a_);
        EXPECT_EQ(status, 200) << c.name;
        EXPECT_EQ(got, c.want) << c.name;
    }
    // A parameter that is present but empty is an error. If it were taken as absent, a client that
    // lost its line id would get the sums of every line.
    EXPECT_EQ(sums("?po_record_id=", a_).first, 400);
    EXPECT_EQ(sums("", user_with_pages("bom@x.com", {"module.bom"})).first, 403);
    // The warehouse page is enough for these sums, although it does not open the list of purchase
    // orders itself.
    EXPECT_EQ(sums("", user_with_pages("store@x.com", {"module.warehouse"})).first, 200);
}

TEST_P(MaterialRoutes, APriceAndAnApprovalBothStayTwoPricesConflictNamingTheField) {
    // No status is sent, so the line is stored as a draft; the approval below uses "draft" as its
    // base.
    auto made = create("purchase-orders", {{"record_id", "l-1"}, {"item_code", "F1"}, {"unit_price", "2.5"}});
    ASSERT_EQ(made->status, 200) << made->body;
    Json loaded = material_body(made)["item"];
    auto edit = [&](Json cells, const std::string& token) {
        return post("/api/materials/purchase-orders/edit", {{"record_id", "l-1"}, {"cells", std::move(cells)}}, token);
    };
    // Both edits start from the same stored line but name different fields, so each base still
    // matches whichever is stored first.
    auto [price, approval] = at_once([&] { return edit({material_cell("unit_price", "2.5", "2.75")}, a_); },
                                     [&] { return edit({material_cell("status", "draft", "approved")}, b_); });
    ASSERT_EQ(price->status, 200) << price->body;
    ASSERT_EQ(approval->status, 200) << approval->body;
    Json stored = list("purchase-orders")[0];
    EXPECT_EQ(stored["unit_price"], "2.75");
    EXPECT_EQ(stored["status"], "approved");

    auto [p1, p2] = at_once([&] { return edit({material_cell("unit_price", "2.75", "3")}, a_); },
                            [&] { return edit({material_cell("unit_price", "2.75", "4")}, b_); });
    // Both prices were based on 2.75. The one stored first makes the other's base stale, and since
    // either may win, the statuses are checked by their sum.
    EXPECT_EQ(p1->status + p2->status, 200 + 409) << p1->body << p2->body;
    Json refused = material_body(p1->status == 409 ? p1 : p2);
    ASSERT_EQ(refused["conflicts"].size(), 1u) << refused.dump();
    EXPECT_EQ(refused["conflicts"][0]["label"], "Unit Price");
    EXPECT_NE(json_text(refused["detail"]).find("Unit Price"), std::string::npos) << refused.dump();

    // A delete with the revised time loaded before those edits is refused.
    auto stale = post("/api/materials/purchase-orders/delete", {{"record_id", "l-1"}, {"updated_at", loaded["updated_at"]}}, a_);
    EXPECT_EQ(stale->status, 409) << stale->body;
    EXPECT_EQ(list("purchase-orders").size(), 1u);
}

TEST_P(MaterialRoutes, ABadQuantityIsRefusedNamingTheFieldAndNothingIsStored) {
    struct Case {
        const char* kind;
        Json item;
        const char* field;
    } cases[] = {{"purchase-orders", {{"item_code", "F1"}, {"ordered_qty", "12,5"}}, "Ordered Qty"},
                 {"receipts", {{"item_code", "F1"}, {"received_qty", "-3"}}, "Received Qty"},
                 {"issues", {{"item_code", "F1"}, {"issued_qty", "1.00001"}}, "Issued Qty"},
                 {"issues", {{"item_code", "F1"}, {"issue_date", "yesterday"}}, "Issue Date"},
                 {"purchase-orders", {{"ordered_qty", "5"}}, "item code or item name"}};
    for (const auto& c : cases) {
        auto res = create(c.kind, c.item);
        EXPECT_EQ(res->status, 400) << c.kind << " " << res->body;
        EXPECT_NE(json_text(material_body(res)["detail"]).find(c.field), std::string::npos) << res->body;
    }
    EXPECT_TRUE(list("purchase-orders").empty());
    EXPECT_TRUE(list("issues").empty());
    auto made = create("purchase-orders", {{"record_id", "q-1"}, {"item_code", "F1"}, {"ordered_qty", "12.5"}});
    ASSERT_EQ(made->status, 200) << made->body;
    // The base matches the stored 12.5, so the 400 comes from the value "12,5" and not from a
    // conflict; edits are held to the same check as new documents.
    auto bad = post("/api/materials/purchase-orders/edit",
                    {{"record_id", "q-1"}, {"cells", {material_cell("ordered_qty", "12.5", "12,5")}}}, a_);
    EXPECT_EQ(bad->status, 400) << bad->body;
    EXPECT_EQ(list("purchase-orders")[0]["ordered_qty"], "12.5");
}

TEST_P(MaterialRoutes, EachKindChecksItsRight) {
    // Each right in `allowed` is tried alone by a user of its own, so any one of them must be
    // enough, as with purchasing or warehouse for receipts.
    struct Case {
        const char* kind;
        std::vector<const char*> allowed;
        std::vector<const char*> refused;
    } cases[] = {{"purchase-orders", {"module.purchasing"}, {"module.warehouse", "module.bom"}},
                 {"receipts", {"module.purchasing", "module.warehouse"}, {"module.bom"}},
                 {"issues", {"module.warehouse"}, {"module.purchasing"}},
                 {"warehouses", {"module.warehouse"}, {"module.purchasing"}}};
    int n = 0;
    for (const auto& c : cases) {
        // One item serves all four kinds: the item code satisfies the documents, the code and name
        // satisfy the warehouses.
        Json item = {{"item_code", "F1"}, {"warehouse_code", "W" + std::to_string(n)}, {"warehouse_name", "W"}};
        for (const char* right : c.allowed) {
            // The counter runs on across all kinds and keeps each address distinct, so no user
            // carries over the pages given to another.
            std::string token = user_with_pages("ok" + std::to_string(++n) + "@x.com", {right});
            EXPECT_EQ(client().Get(std::string("/api/materials/") + c.kind, auth(token))->status, 200) << c.kind << right;
            EXPECT_EQ(create(c.kind, item, token)->status, 200) << c.kind << right;
        }
        for (const char* right : c.refused) {
            std::string token = user_with_pages("no" + std::to_string(++n) + "@x.com", {right});
            EXPECT_EQ(client().Get(std::string("/api/materials/") + c.kind, auth(token))->status, 403) << c.kind << right;
            EXPECT_EQ(create(c.kind, item, token)->status, 403) << c.kind << right;
        }
    }
    std::string bom = user_with_pages("bom@x.com", {"module.bom"});
    auto sums = client().Get("/api/materials/sums", auth(bom));
    ASSERT_EQ(sums->status, 200) << sums->body;
    // The BOM page may read the sums but is told it may not order, which matches the refusal of
    // automatic orders for such a user.
    EXPECT_EQ(material_body(sums)["may_order"], false);
    EXPECT_EQ(client().Get("/api/materials/order-demand", auth(bom))->status, 200);
    std::string none = user_with_pages("none@x.com", {});
    EXPECT_EQ(client().Get("/api/materials/sums", auth(none))->status, 403);
    EXPECT_EQ(client().Get("/api/materials/order-demand", auth(none))->status, 403);
}

TEST_P(MaterialRoutes, TheOlderSettingsMoveInOnceKeepingIdsAndTheRefused) {
    // The lists are written straight to the store before any material route is called. The three
    // orders cover one with its own id, one without an id and one with a quantity that cannot be
    // read.
    store::set_app_setting(db_path_, "material_po_records",
                           Json::array({Json{{"record_id", "old-1"}, {"item_code", "F1"}, {"ordered_qty", "10"}},
                                        Json{{"item_code", "F2"}, {"ordered_qty", "5"}},
                                        Json{{"item_code", "F3"}, {"ordered_qty", "12,5"}}}));
    // An item name without a code is enough to be moved, and the status "Approved" is brought to
    // lower case.
    store::set_app_setting(db_path_, "material_receipt_records",
                           Json::array({Json{{"receipt_id", "r-9"}, {"item_name", "Twill"}, {"status", "Approved"}}}));
    // This issue names neither an item code nor an item name, so it is refused and stays behind.
    store::set_app_setting(db_path_, "material_issue_records", Json::array({Json{{"issue_id", "i-9"}}}));
    store::set_app_setting(db_path_, "warehouse_records",
                           Json::array({Json{{"warehouse_id", "w-9"}, {"warehouse_code", "cut"}, {"warehouse_name", "Cutting"}}}));
    Json orders = list("purchase-orders");
    ASSERT_EQ(orders.size(), 2u) << orders.dump();
    std::map<std::string, std::string> ids;
    // The ids are kept by item code, so the second reading can be compared without relying on the
    // order of the list.
    for (const auto& order : orders) ids[json_text(order["item_code"])] = json_text(order["record_id"]);
    EXPECT_EQ(ids["F1"], "old-1");
    // The order without an id was given one of 32 characters in the move.
    EXPECT_EQ(ids["F2"].size(), 32u);
    // Read again: the id given at the move stays.
    for (const auto& order : list("purchase-orders"))
        EXPECT_EQ(json_text(order["record_id"]), ids[json_text(order["item_code"])]);
    EXPECT_EQ(list("receipts")[0]["status"], "approved");
    EXPECT_TRUE(list("issues").empty());
    Json warehouses = list("warehouses");
    ASSERT_EQ(warehouses.size(), 1u);
    EXPECT_EQ(warehouses[0]["warehouse_code"], "CUT");
    // The refused stay in their settings, named in the mark of the move.
    Json left = store::get_app_setting(db_path_, "material_po_records");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["item_code"], "F3");
    EXPECT_EQ(store::get_app_setting(db_path_, "material_issue_records").size(), 1u);
    // The two refused are the F3 order and the issue i-9, counted together across the lists.
    EXPECT_EQ(store::get_app_setting(db_path_, "material_documents_moved")["refused"].size(), 2u);
    // Whole writes of the older lists are refused from now on.
    auto whole = post("/api/app-setting", {{"key", "material_po_records"}, {"value", Json::array()}}, a_);
    // Even an admin gets 410 here; a client still saving the whole list would otherwise write to a
    // place the documents are no longer read from.
    EXPECT_EQ(whole->status, 410) << whole->body;
}

TEST_P(MaterialRoutes, SumsAddApprovedReceiptsExactlyAndDemandCountsTheLatestVersionOnce) {
    // The two orders write the style in lower case and the unit as "m" and "M", while the receipts
    // and the issue use "A1" and "M". All must fall into one row, so the keys are compared in one
    // case.
    ASSERT_EQ(create("purchase-orders", {{"item_id", "i1"}, {"style_code", "a1"}, {"item_code", "F1"},
                                         {"ordered_qty", "0.1"}, {"purchase_uom", "m"}})->status, 200);
    ASSERT_EQ(create("purchase-orders", {{"item_id", "i1"}, {"style_code", "a1"}, {"item_code", "F1"},
                                         {"ordered_qty", "0.2"}, {"purchase_uom", "M"}})->status, 200);
    ASSERT_EQ(create("receipts", {{"item_id", "i1"}, {"style_code", "A1"}, {"item_code", "F1"}, {"received_qty", "30"},
                                  {"uom", "M"}, {"status", "approved"}})->status, 200);
    ASSERT_EQ(create("receipts", {{"item_id", "i1"}, {"style_code", "A1"}, {"item_code", "F1"}, {"received_qty", "99"},
                                  {"uom", "M"}, {"status", "draft"}})->status, 200);
    ASSERT_EQ(create("issues", {{"item_id", "i1"}, {"style_code", "A1"}, {"item_code", "F1"}, {"issued_qty", "40"},
                                {"uom", "M"}})->status, 200);
    Json sums = material_body(client().Get("/api/materials/sums", auth(a_)));
    EXPECT_EQ(sums["columns"], Json::array({"item_id", "style_code", "item_code", "uom", "ordered_e4", "received_e4",
                                            "issued_e4"}));
    // Ordered 0.1 + 0.2 is 3000 ten-thousandths, received 30 is 300000 without the draft 99, and
    // issued 40 is 400000. Binary fractions would not add 0.1 and 0.2 to exactly 0.3.
    ASSERT_EQ(sums["rows"].size(), 1u) << sums.dump();
    // 0.1 + 0.2 exactly; the draft receipt counts nothing.
    EXPECT_EQ(sums["rows"][0], Json::array({"i1", "A1", "F1", "M", 3000, 300000, 400000}));
    EXPECT_EQ(sums["may_order"], true);

    // PO1 in two approved versions (500 then 600 garments), PO2 once, a draft PO3.
    struct Version {
        const char* po;
        const char* date;
        const char* status;
        const char* units;
    } versions[] = {{"PO1", "01/02/2026", "approved", "500"}, {"PO1", "02/02/2026", "approved", "600"},
                    {"PO2", "01/03/2026", "approved", "100"}, {"PO3", "01/04/2026", "draft", "900"}};
    for (const auto& v : versions) {
        // The file name is built from the number and the units, so the two versions of PO1 come
        // from different sources: PO1500.pdf and PO1600.pdf.
        Record order{{"po_number", v.po}, {"po_date", v.date}, {"status", v.status},
                     {"source_pdf", std::string(v.po) + v.units + ".pdf"},
                     {"items", Json::array({Record{{"mfg_style", "A-1"}, {"size_desc", "xxl"}, {"total_units", v.units}}})}};
        store::save_purchase_order(db_path_, order);
    }
    Json demand = material_body(client().Get("/api/materials/order-demand", auth(a_)))["demand"];
    // The style "A-1" is found under "A1", the form the material documents use, and below the size
    // "xxl" is found under "2XL".
    ASSERT_TRUE(demand.contains("A1")) << demand.dump();
    EXPECT_EQ(demand["A1"]["total_qty"], 700.0);
    EXPECT_EQ(demand["A1"]["po_count"], 2);
    EXPECT_EQ(demand["A1"]["by_size"]["2XL"]["total_qty"], 700.0);
}

MORAVEL_STORE_TEST_SUITE(MaterialRoutes);
