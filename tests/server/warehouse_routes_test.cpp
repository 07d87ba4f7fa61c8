// The warehouse's documents through the real server on SQLite and
// PostgreSQL: the default warehouses written once however many read an empty
// list; warehouse codes and issue numbers held once; the stock per warehouse,
// style, item and unit added by the database in whole ten-thousandths; a
// receipt past its order line asked over its figures, and two at once both
// counted; a delete of a document changed meanwhile refused naming it; a
// document gone said so; the rights of each route.
#include "server_fixture.h"

#include "core/permissions.h"
#include "store/materials.h"
#include "store/permissions_store.h"

#include <gtest/gtest.h>

#include <future>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// No reply gives a null Json, and a body that is not JSON gives a discarded value instead of an
// exception, as parse is called with exceptions off. The callers check the status first, so a
// failed request is reported there.
Json wh_body(const httplib::Result& res) { return res ? Json::parse(res->body, nullptr, false) : Json(); }

// The inventory's rows as maps, by their columns.
std::vector<Json> inventory_rows(const Json& reply) {
    // The reply sends the column names once and each row as a bare array in the same order, so a
    // cell is named by its position: columns ["warehouse_code", "uom"] with the row ["RM", "M"]
    // give {"warehouse_code": "RM", "uom": "M"}.
    std::vector<Json> rows;
    for (const auto& cells : reply["rows"]) {
        Json row = Json::object();
        for (std::size_t at = 0; at < reply["columns"].size(); ++at) row[reply["columns"][at].get<std::string>()] = cells[at];
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

// Holds the sessions of two administrators, so that a test can act as two users at once. The
// helpers send as a_ unless a token is given, and the documents they build share one style and
// item, so their stock falls into one row unless the warehouse, the unit or the item differs.
class WarehouseRoutes : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so it is
        // asked for here before any session is seeded.
        if (IsSkipped() || HasFatalFailure()) return;
        a_ = seed_session("a@x.com", "admin");
        b_ = seed_session("b@x.com", "admin");
    }
    // The status is checked with EXPECT, here and in the other helpers that return a value:
    // gtest's ASSERT macros use a bare return, which does not compile in a function returning
    // Json.
    Json list(const char* kind) {
        auto res = client().Get(std::string("/api/materials/") + kind, auth(a_));
        EXPECT_EQ(res->status, 200) << res->body;
        return wh_body(res)["items"];
    }
    // `extra` holds the fields sent beside the item, such as accept_received. The raw result is
    // returned, so a test can expect a refusal.
    httplib::Result create(const char* kind, const Json& item, const std::string& token = "", Json extra = Json::object()) {
        extra["item"] = item;
        return post(std::string("/api/materials/") + kind + "/create", extra, token.empty() ? a_ : token);
    }
    // For documents that must be stored. The item comes from the reply, not from the request, so
    // it carries the id and the updated_at that an edit or a delete has to send back.
    Json created(const char* kind, const Json& item) {
        auto res = create(kind, item);
        EXPECT_EQ(res->status, 200) << res->body;
        return wh_body(res)["item"];
    }
    // The query is appended as it stands, so it has to begin with its own question mark.
    std::vector<Json> inventory(const std::string& query = "") {
        auto res = client().Get("/api/materials/inventory" + query, auth(a_));
        EXPECT_EQ(res->status, 200) << res->body;
        return inventory_rows(wh_body(res));
    }
    // Quantities travel as text, so 0.1 reaches the server as those digits and not as a rounded
    // double.
    Json receipt(const char* warehouse, const char* qty, const char* status, const char* uom = "M",
                 const char* item = "FAB-01") {
        return {{"warehouse_code", warehouse}, {"style_code", "ABC123"}, {"item_code", item}, {"item_name", "Shell"},
                {"received_qty", qty}, {"uom", uom}, {"status", status}, {"receipt_date", "2026-03-05"}};
    }
    Json issue(const char* warehouse, const char* qty, const char* uom = "M") {
        return {{"warehouse_code", warehouse}, {"style_code", "ABC123"}, {"item_code", "FAB-01"},
                {"item_name", "Shell"}, {"issued_qty", qty}, {"uom", uom}, {"issue_date", "2026-03-06"}};
    }
    // An approved order line of `qty` M.
    Json line(const char* qty, const char* status = "approved") {
        // Style, item and unit are the ones receipt() uses by default. A receipt is tied to the
        // line by putting the returned record_id into its po_record_id.
        return created("purchase-orders", {{"mpo_number", "MPO-001"}, {"style_code", "ABC123"}, {"item_code", "FAB-01"},
                                           {"item_name", "Shell"}, {"ordered_qty", qty}, {"purchase_uom", "M"},
                                           {"status", status}});
    }
    std::string a_, b_;
};

TEST_P(WarehouseRoutes, TheDefaultWarehousesAreWrittenOnceAndComeBackOnceAfterTheLastIsDeleted) {
    // std::launch::async puts both reads on threads of their own, so they can meet the empty list
    // together; a deferred call would run only at get(), one after the other.
    auto first = std::async(std::launch::async, [&] { return client().Get("/api/materials/warehouses", auth(a_)); });
    auto second = std::async(std::launch::async, [&] { return client().Get("/api/materials/warehouses", auth(b_)); });
    auto one = first.get(), two = second.get();
    ASSERT_EQ(one->status, 200) << one->body;
    ASSERT_EQ(two->status, 200) << two->body;
    Json stored = list("warehouses");
    // Had both reads written the defaults, four warehouses would be listed here.
    ASSERT_EQ(stored.size(), 2u) << stored.dump();
    EXPECT_EQ(stored.dump().find("\"MAIN\"") != std::string::npos, true);
    Json counts = wh_body(client().Get("/api/materials/counts", auth(a_)));
    // The whole object is compared, so a count added to the reply fails this until it is listed
    // here.
    EXPECT_EQ(counts, (Json{{"warehouses", 2}, {"receipts", 0}, {"issues", 0}}));

    std::set<std::string> before;
    for (const auto& w : stored) {
        // The ids are kept to tell later whether the list was written anew or the deleted rows
        // came back.
        before.insert(w["warehouse_id"].get<std::string>());
        auto res = post("/api/materials/warehouses/delete",
                        {{"warehouse_id", w["warehouse_id"]}, {"updated_at", w["updated_at"]}}, a_);
        ASSERT_EQ(res->status, 200) << res->body;
    }
    // The counts' read gives the list back too, once.
    EXPECT_EQ(wh_body(client().Get("/api/materials/counts", auth(b_)))["warehouses"], 2);
    // Still two after the counts' read and this one: the second read found the list filled and
    // wrote nothing. Their ids are new, so these are fresh rows.
    Json again = list("warehouses");
    ASSERT_EQ(again.size(), 2u);
    for (const auto& w : again) EXPECT_EQ(before.count(w["warehouse_id"].get<std::string>()), 0u);
}

TEST_P(WarehouseRoutes, AWarehouseCodeAndAnIssueNumberAreHeldOnce) {
    // This read writes the default warehouses, on which the count of three and the rename below
    // rely.
    list("warehouses");
    Json qc = {{"warehouse_code", "qc"}, {"warehouse_name", "Quality"}};
    auto one = std::async(std::launch::async, [&] { return create("warehouses", qc, a_); });
    auto two = std::async(std::launch::async, [&] { return create("warehouses", qc, b_); });
    auto r1 = one.get(), r2 = two.get();
    // Either request may win, so the two statuses are compared without regard to order.
    std::multiset<int> statuses{r1->status, r2->status};
    EXPECT_EQ(statuses, (std::multiset<int>{200, 409})) << r1->body << r2->body;
    const auto& refused = r1->status == 409 ? r1 : r2;
    EXPECT_NE(refused->body.find("Warehouse Code"), std::string::npos) << refused->body;
    // The two defaults and one QC; the refused request left no row.
    EXPECT_EQ(list("warehouses").size(), 3u);

    // Renaming MAIN to RM is refused the same way.
    Json main;
    // An edit needs the warehouse's id, which is looked up by its code in the list.
    for (const auto& w : list("warehouses"))
        if (w["warehouse_code"] == "MAIN") main = w;
    auto rename = post("/api/materials/warehouses/edit",
                       {{"warehouse_id", main["warehouse_id"]},
                        {"cells", Json::array({{{"path", {"warehouse_code"}}, {"base", "MAIN"}, {"value", "RM"}}})}},
                       a_);
    EXPECT_EQ(rename->status, 409) << rename->body;

    // Numbers are held without regard to case: IS-7 is stored, so is-7 is refused.
    Json numbered = issue("RM", "1");
    numbered["issue_number"] = "IS-7";
    created("issues", numbered);
    numbered["issue_number"] = "is-7";
    auto taken = create("issues", numbered);
    ASSERT_EQ(taken->status, 409) << taken->body;
    EXPECT_NE(taken->body.find("Issue No"), std::string::npos) << taken->body;
    // Issues without a number are many.
    created("issues", issue("RM", "1"));
    created("issues", issue("RM", "1"));
    // IS-7 and the two without a number; the refused is-7 was not stored.
    EXPECT_EQ(list("issues").size(), 3u);
}

TEST_P(WarehouseRoutes, TheStockIsAddedPerWarehouseStyleItemAndUnitExactly) {
    struct Case {
        const char* name;
        std::vector<Json> receipts, issues, lines;
        std::vector<std::vector<std::string>> rows;  // warehouse, uom, ordered, received, issued, on hand
    };
    // These lines are drafts and still count as ordered: 150 and 50 give 200 in the first case.
    // For receipts the status does matter, as the second case shows.
    auto po = [](const char* qty, const char* uom = "M") {
        return Json{{"style_code", "ABC123"}, {"item_code", "FAB-01"}, {"item_name", "Shell"}, {"ordered_qty", qty},
                    {"purchase_uom", uom}, {"status", "draft"}};
    };
    // In the first case rm falls on the row of RM: 100 - 30 = 70. An issue in a unit never
    // received is not refused and leaves -10. An order line names no warehouse, so its 100 stands
    // in both rows and must not be summed over them. In ten-thousandths the last case is 1000 +
    // 2000 + 123456 = 126456, less 3000 is 123456, or 12.3456; in doubles 0.1 + 0.2 would already
    // be off.
    const Case cases[] = {
        {"received 100 into RM, 30 issued from rm",
         {receipt("RM", "100", "approved")}, {issue("rm", "30")}, {po("150"), po("50")},
         {{"RM", "M", "200", "100", "30", "70"}}},
        {"a draft receipt is listed, not counted",
         {receipt("RM", "100", "approved"), receipt("RM", "40", "draft")}, {}, {},
         {{"RM", "M", "0", "100", "0", "100"}}},
        {"units are kept apart",
         {receipt("RM", "100", "approved", "YARD")}, {issue("RM", "10", "M")}, {po("120", "YARD")},
         {{"RM", "M", "0", "0", "10", "-10"}, {"RM", "YARD", "120", "100", "0", "100"}}},
        {"two warehouses both show the ordered quantity",
         {receipt("RM", "60", "approved"), receipt("MAIN", "40", "approved")}, {}, {po("100")},
         {{"MAIN", "M", "100", "40", "0", "40"}, {"RM", "M", "100", "60", "0", "60"}}},
        {"decimals add up exactly",
         {receipt("RM", "0.1", "approved"), receipt("RM", "0.2", "approved"), receipt("RM", "12.3456", "approved")},
         {issue("RM", "0.3")}, {},
         {{"RM", "M", "0", "12.6456", "0.3", "12.3456"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so what the case before left is deleted first. The id's key
        // differs by kind, and an order line's is record_id.
        for (const char* kind : {"receipts", "issues", "purchase-orders"})
            for (const auto& doc : list(kind)) {
                const char* id_key = std::string(kind) == "receipts" ? "receipt_id"
                                     : std::string(kind) == "issues" ? "issue_id" : "record_id";
                post(std::string("/api/materials/") + kind + "/delete",
                     {{id_key, doc[id_key]}, {"updated_at", doc["updated_at"]}}, a_);
            }
        for (const auto& r : c.receipts) created("receipts", r);
        for (const auto& i : c.issues) created("issues", i);
        for (const auto& l : c.lines) created("purchase-orders", l);
        auto rows = inventory();
        // Fatal, because the loop below reads c.rows at the positions of `rows`. The rows are also
        // expected in order, by warehouse and then by unit: MAIN before RM, M before YARD.
        ASSERT_EQ(rows.size(), c.rows.size()) << Json(rows).dump();
        for (std::size_t at = 0; at < rows.size(); ++at) {
            const auto& want = c.rows[at];
            EXPECT_EQ(rows[at]["warehouse_code"], want[0]);
            EXPECT_EQ(rows[at]["style_code"], "ABC123");
            EXPECT_EQ(rows[at]["item_code"], "FAB-01");
            EXPECT_EQ(rows[at]["uom"], want[1]);
            EXPECT_EQ(rows[at]["ordered_qty"], want[2]);
            EXPECT_EQ(rows[at]["received_qty"], want[3]);
            EXPECT_EQ(rows[at]["issued_qty"], want[4]);
            EXPECT_EQ(rows[at]["on_hand_qty"], want[5]);
        }
    }
    // The rows of one (warehouse, style, item) alone.
    auto one = inventory("?warehouse_code=RM&style_code=ABC123&item_code=FAB-01");
    ASSERT_EQ(one.size(), 1u);
    // These figures are the last case's, whose documents are still stored. The receipt into MAIN
    // belonged to the case before it and is gone, so that query finds nothing. A case added at the
    // end changes both.
    EXPECT_EQ(one[0]["on_hand_qty"], "12.3456");
    EXPECT_TRUE(inventory("?warehouse_code=MAIN&style_code=ABC123&item_code=FAB-01").empty());
}

TEST_P(WarehouseRoutes, AReceiptPastItsLineIsAskedOverItsFiguresAndTwoAtOnceBothCount) {
    Json mpo = line("100");
    // Ties a receipt to the line by its record_id, which is what makes its quantity count against
    // the 100 ordered.
    auto on_line = [&](const char* qty, const char* status) {
        Json r = receipt("RM", qty, status);
        r["po_record_id"] = mpo["record_id"];
        r["mpo_number"] = "MPO-001";
        return r;
    };
    created("receipts", on_line("30", "approved"));
    created("receipts", on_line("50", "approved"));
    // 40 more passes 100 even as a draft: the question, with the figures.
    auto asked = create("receipts", on_line("40", "draft"));
    // 30 + 50 = 80 are received, and 40 more would make 120.
    ASSERT_EQ(asked->status, 409) << asked->body;
    Json figures = wh_body(asked)["item"]["over_receipt"];
    EXPECT_EQ(figures, (Json{{"ordered", "100"}, {"received", "80"}, {"this", "40"}, {"uom", "M"}}));
    // Yes over another figure is asked again; over the one asked, stored.
    EXPECT_EQ(create("receipts", on_line("40", "draft"), a_, {{"accept_received", "70"}})->status, 409);
    // The yes names the received total it was given for. 70 is not the 80 that is stored, so it
    // answers an older question; 80 still holds and lets the draft in.
    auto yes = create("receipts", on_line("40", "draft"), a_, {{"accept_received", "80"}});
    ASSERT_EQ(yes->status, 200) << yes->body;
    // 80 + 20 = 100 reaches the ordered quantity without passing it, so nothing is asked. The
    // accepted draft of 40 is not in that sum, or this would be refused.
    EXPECT_EQ(create("receipts", on_line("20", "approved"))->status, 200);
    // Its note changed, the draft is not asked again; approved, it is.
    Json draft = wh_body(yes)["item"];
    // An edit sends for a cell its path, the value it started from and the new value.
    auto note = post("/api/materials/receipts/edit",
                     {{"receipt_id", draft["receipt_id"]},
                      {"cells", Json::array({{{"path", {"note"}}, {"base", ""}, {"value", "late"}}})}},
                     a_);
    EXPECT_EQ(note->status, 200) << note->body;
    auto approve = post("/api/materials/receipts/edit",
                        {{"receipt_id", draft["receipt_id"]},
                         {"cells", Json::array({{{"path", {"status"}}, {"base", "draft"}, {"value", "approved"}}})}},
                        a_);
    // Approving adds the draft's 40 to the 100 approved by now, and this edit carries no
    // accept_received.
    EXPECT_EQ(approve->status, 409) << approve->body;

    // Two users receiving 60 on a line of 100 at once: one stored, the other asked over 60.
    Json other = line("100");
    auto sixty = [&] {
        Json r = receipt("RM", "60", "approved");
        r["po_record_id"] = other["record_id"];
        return r;
    };
    auto f1 = std::async(std::launch::async, [&] { return create("receipts", sixty(), a_); });
    auto f2 = std::async(std::launch::async, [&] { return create("receipts", sixty(), b_); });
    auto r1 = f1.get(), r2 = f2.get();
    std::multiset<int> statuses{r1->status, r2->status};
    // 60 + 60 = 120 passes 100. Had both requests read the total before either had written, both
    // would be stored with 200. The figure 60 in the refusal shows that it counted the other
    // user's receipt.
    ASSERT_EQ(statuses, (std::multiset<int>{200, 409})) << r1->body << r2->body;
    EXPECT_EQ(wh_body(r1->status == 409 ? r1 : r2)["item"]["over_receipt"]["received"], "60");

    // An approved receipt needs its line approved.
    Json draft_line = line("100", "draft");
    // 5 is far below the 100 ordered, so only the line's status can refuse it. The answer is 400
    // and not 409, as there is no question to say yes to.
    Json on_draft = receipt("RM", "5", "approved");
    on_draft["po_record_id"] = draft_line["record_id"];
    auto refused = create("receipts", on_draft);
    EXPECT_EQ(refused->status, 400) << refused->body;
    EXPECT_NE(refused->body.find("Only approved Materials PO can be received."), std::string::npos);
}

TEST_P(WarehouseRoutes, ADocumentChangedMeanwhileStaysAndOneGoneIsSaidSo) {
    Json numbered = issue("RM", "30");
    numbered["issue_number"] = "IS-9";
    // `stored` keeps the updated_at from before the other user's edit, which the first delete then
    // sends.
    Json stored = created("issues", numbered);
    auto edit = post("/api/materials/issues/edit",
                     {{"issue_id", stored["issue_id"]},
                      {"cells", Json::array({{{"path", {"reason"}}, {"base", ""}, {"value", "cutting"}}})}},
                     b_);
    ASSERT_EQ(edit->status, 200) << edit->body;
    auto refused = post("/api/materials/issues/delete",
                        {{"issue_id", stored["issue_id"]}, {"updated_at", stored["updated_at"]}}, a_);
    ASSERT_EQ(refused->status, 409) << refused->body;
    EXPECT_NE(refused->body.find("IS-9"), std::string::npos) << refused->body;
    EXPECT_EQ(list("issues").size(), 1u);

    // The edit's reply carries the new updated_at, and with that one the delete goes through.
    Json now = wh_body(edit)["item"];
    ASSERT_EQ(post("/api/materials/issues/delete", {{"issue_id", now["issue_id"]}, {"updated_at", now["updated_at"]}}, a_)
                  ->status,
              200);
    auto gone = client().Get("/api/materials/issues/one?issue_id=" + now["issue_id"].get<std::string>(), auth(a_));
    EXPECT_EQ(gone->status, 404);
    EXPECT_NE(gone->body.find("This record was deleted by another user."), std::string::npos) << gone->body;

    // A warehouse's documents counted for the question of its delete.
    created("receipts", receipt("QC", "1", "draft"));
    // The draft counts as a document too, and the issue's qc falls on QC: 1 + 1 = 2.
    created("issues", issue("qc", "1"));
    EXPECT_EQ(wh_body(client().Get("/api/materials/warehouses/uses?warehouse_code=QC", auth(a_)))["documents"], 2);
}

TEST_P(WarehouseRoutes, EachRouteChecksItsRight) {
    std::string buyer = user_with("buyer@x.com", {});
    Json modules = Json::object();
    // Each editable module is set to false outright, so no default of the role can open a route;
    // then purchasing alone is switched on.
    for (auto key : EDITABLE_MODULE_KEYS) modules[std::string(key)] = false;
    modules["purchasing"] = true;
    Json settings = store::load_permission_settings_from_db(db_path_);
    settings["user_overrides"]["buyer@x.com"]["modules"] = modules;
    // The settings were loaded whole and are saved whole with only this user's override changed.
    // They go straight into the database while the server runs, so the requests below depend on
    // the server reading them from there.
    store::save_permission_settings_to_db(db_path_, settings);

    for (const char* path : {"/api/materials/issues", "/api/materials/warehouses", "/api/materials/counts",
                             "/api/materials/warehouses/uses?warehouse_code=RM"})
        EXPECT_EQ(client().Get(path, auth(buyer))->status, 403) << path;
    EXPECT_EQ(create("issues", issue("RM", "1"), buyer)->status, 403);
    EXPECT_EQ(create("warehouses", {{"warehouse_code", "X"}, {"warehouse_name", "X"}}, buyer)->status, 403);
    // Receipts and the stock are purchasing's too.
    EXPECT_EQ(create("receipts", receipt("RM", "1", "draft"), buyer)->status, 200);
    EXPECT_EQ(client().Get("/api/materials/inventory", auth(buyer))->status, 200);
}

TEST_P(WarehouseRoutes, IssuesStoredBeforeMoveIntoTheUpperCaseWarehouse) {
    created("receipts", receipt("RM", "100", "approved"));
    store::with_transaction(db_path_, [](store::Connection& conn) {
        // Written by SQL with the lower-case code both in the column and in the record. 300000 is
        // 30 in ten-thousandths, the same quantity that the record holds as text.
        conn.execute("INSERT INTO material_issues (issue_id, issue_number, item_id, style_code, item_code, uom, "
                     "warehouse_code, issued_qty_e4, record_json, revised_at) VALUES (?, '', '', 'ABC123', 'FAB-01', "
                     "'M', 'rm', 300000, ?, '')",
                     {"old-issue", dump_json(Json{{"issue_id", "old-issue"}, {"warehouse_code", "rm"},
                                                  {"style_code", "ABC123"}, {"item_code", "FAB-01"},
                                                  {"issued_qty", "30"}, {"uom", "M"}})});
        // An emptied column makes the receipt look as if stored before the column was there, so
        // the fill has to take the code from elsewhere.
        conn.execute("UPDATE material_receipts SET warehouse_code = NULL");
        store::fill_material_warehouse_columns(conn);
    });
    auto rows = inventory();
    // One row means that the issue and the receipt met under the same code: 100 - 30 = 70. The
    // listed issue says RM too, so its record moved along with the column.
    ASSERT_EQ(rows.size(), 1u) << Json(rows).dump();
    EXPECT_EQ(rows[0]["on_hand_qty"], "70");
    EXPECT_EQ(list("issues")[0]["warehouse_code"], "RM");
}

// A TEST_P runs only for the parameters its suite is instantiated with, so this has to stay with
// the class.
MORAVEL_STORE_TEST_SUITE(WarehouseRoutes);
