/*
 * Checks the functions that read and write purchase orders and costing data through a record
 * server, in online and in local mode. One suite talks to a server that shares the test's store,
 * so a test can write on one side and look on the other. The other suite scripts the server's
 * answers with a small HTTP peer. In both, data is often put in the store file first, so that a
 * gateway reading the file in place of the server would be noticed.
 */
#include "data/order_gateways.h"

#include "data/uploads.h"
#include "data_fixture.h"
#include "store/app_settings.h"
#include "store/connection.h"
#include "store/costing_imports.h"
#include "store/purchase_orders.h"
#include "store/schema.h"
#include "support/failure.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace moravel;
using namespace moravel::data;

using moravel::test::failure_of;

namespace {

// The number is used as given, so a test can pass one with spaces around it. It is also part of
// the document name and the PDF path, so orders with different numbers differ there too.
Record order(const std::string& number, const std::string& style) {
    return Record{{"po_number", number},
                  {"po_date", "01/02/2026"},
                  {"po_time", "10:00"},
                  {"simple_domestic_pt", "DOC-" + number},
                  {"source_pdf", "/tmp/" + number + ".pdf"},
                  {"items", Json::array({Record{{"sku", "S1"}, {"mfg_style", style}, {"size_desc", "M"},
                                                {"total_units", "10"}}})}};
}

// Rows made with the same style differ only in their row number, which the tests of skipped
// duplicates rely on.
Json ws_row(int row_number, const std::string& style) {
    return {{"source_kind", "worksheet"},  {"source_workbook", "/tmp/book.xlsx"}, {"source_sheet", "Sheet1"},
            {"source_row_number", row_number}, {"collection", "BASICS"}, {"season", "SS26"},
            {"style_code", style},            {"description", "Tee"},    {"total_units", 120}};
}

// Workbook, sheet, collection and season repeat the values in ws_row, so the header and its rows
// agree.
Record sheet(Json rows) {
    return Record{{"source_workbook", "/tmp/book.xlsx"}, {"source_sheet", "Sheet1"}, {"collection", "BASICS"},
                  {"season", "SS26"}, {"items", std::move(rows)}};
}

// What a batch store gave each record, as a line to compare.
std::vector<std::string> batch_outcome_lines(const std::vector<PurchaseOrderStoreOutcome>& outcomes, std::int64_t first_id) {
    std::vector<std::string> lines;
    for (const auto& outcome : outcomes) {
        if (outcome.failure) {
            // Throwing the stored failure again lets failure_of turn it into the same text as a
            // failure from a direct call.
            lines.push_back(failure_of([&] { std::rethrow_exception(outcome.failure); }));
        } else {
            // Ids are written relative to the first one, so the expected lines do not depend on
            // what the store already holds. "id +0 duplicate" means the order was matched to the
            // first.
            lines.push_back("id +" + std::to_string(outcome.result.order_id - first_id) +
                            (outcome.result.duplicate ? " duplicate" : ""));
        }
    }
    return lines;
}

}  // namespace

class OrderGateways : public test::DataServerTest {};

TEST_P(OrderGateways, LocalModeGoesThroughTheLocalServerAndAFailedReadSaysSo) {
    Record record = order("  PO-1 ", "AB12");
    // Saved straight to the store, so a read that fell back to the file would find an order and
    // not fail.
    std::int64_t id = store::save_purchase_order(db_path_, record);
    // While the local server is down its store file is not read instead: the failure is the answer.
    use_refused_server("local");
    // rfind with position 0 can match only at the start of the text, so a result of 0 means
    // "starts with". The rest of the message is left open.
    EXPECT_EQ(failure_of([&] { fetch_order_records_from_source(ctx()); }).rfind("Connection failed: ", 0), 0u);
    EXPECT_EQ(failure_of([&] { fetch_order_detail_from_source(ctx(), id); }).rfind("Connection failed: ", 0), 0u);
    // Writes never go around the local server.
    EXPECT_EQ(failure_of([&] { update_purchase_order_source_file_from_source(ctx(), id, " /moved.pdf "); })
                  .rfind("Connection failed: ", 0),
              0u);
    use_local_server();
    auto detail = fetch_order_detail_from_source(ctx(), id);
    ASSERT_TRUE(detail);
    // The record was saved with spaces around its number and with neither a status nor an active
    // flag, so trimming, "draft" and true are what the code fills in.
    EXPECT_EQ((*detail)["header"]["po_number"], "PO-1");
    EXPECT_EQ((*detail)["header"]["status"], "draft");
    EXPECT_EQ((*detail)["header"]["is_active"], true);
    auto moved = update_purchase_order_source_file_from_source(ctx(), id, " /moved.pdf ");
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)["header"]["source_pdf"], "/moved.pdf");
    // An id the server does not know is an error for a write, in contrast to a read, which gives
    // no value.
    EXPECT_EQ(failure_of([&] { update_purchase_order_source_file_from_source(ctx(), 777); }),
              "HTTP 404: Purchase order 777 was not found.");
    EXPECT_EQ(failure_of([&] { delete_purchase_order_from_source(ctx(), 777); }),
              "HTTP 404: Purchase order 777 was not found.");
    delete_purchase_order_from_source(ctx(), id);
    EXPECT_TRUE(fetch_order_records_from_source(ctx()).empty());
}

TEST_P(OrderGateways, OnlineOrdersGoThroughTheServer) {
    Record record = order(" PO-2 ", "CD34");
    std::int64_t id = push_purchase_order_to_source(ctx(), record);
    EXPECT_GT(id, 0);
    // The push trims the number in the caller's own record, not just in what it sends.
    EXPECT_EQ(record["po_number"], "PO-2");
    auto rows = fetch_order_records_from_source(ctx());
    ASSERT_EQ(rows.size(), 1u);
    // The style in the list row comes from the order's item, where it is called mfg_style.
    EXPECT_EQ(rows[0]["style"], "CD34");
    auto detail = fetch_order_detail_from_source(ctx(), id);
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)["header"]["po_number"], "PO-2");
    // For a read, an unknown order is an ordinary answer without a value. Deleting one, as at the
    // end of this test, is a failure.
    EXPECT_FALSE(fetch_order_detail_from_source(ctx(), id + 100));
    auto updated = update_purchase_order_source_file_from_source(ctx(), id, " /new/path.pdf ");
    ASSERT_TRUE(updated);
    EXPECT_EQ((*updated)["header"]["source_pdf"], "/new/path.pdf");
    delete_purchase_order_from_source(ctx(), id);
    EXPECT_TRUE(fetch_order_records_from_source(ctx()).empty());
    EXPECT_EQ(failure_of([&] { delete_purchase_order_from_source(ctx(), id); }),
              "HTTP 404: Purchase order " + std::to_string(id) + " was not found.");
}

// One request stores many orders, each answered as it would be alone, online
// and in local mode alike; the numbers come back trimmed.
TEST_P(OrderGateways, ABatchOfOrdersGetsAnOutcomeForEachInOrder) {
    for (bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "local mode");
        if (!online) use_local_server();
        // Both passes use the same store, so each mode needs its own numbers, or the second pass
        // would find only duplicates.
        const std::string prefix = online ? "A" : "B";
        Record no_items{{"po_number", prefix + "-9"}};
        Record spaced = order(prefix + "-1", "AB12");
        spaced["po_number"] = " " + prefix + "-1 ";
        Record copy = order(prefix + "-1", "AB12");
        // The copy differs from the first order in its PDF path and the spaces around its number,
        // and still counts as a duplicate.
        copy["source_pdf"] = "/tmp/copy.pdf";
        std::vector<Record> records = {spaced, no_items, copy, order(prefix + "-2", "CD34")};
        auto outcomes = store_purchase_orders_in_source(ctx(), records);
        // Stops the test before the outcomes are indexed if the batch came back with the wrong
        // count.
        ASSERT_EQ(outcomes.size(), 4u);
        const std::int64_t first = outcomes[0].result.order_id;
        EXPECT_GT(first, 0);
        const std::string refused = "HTTP 400: Purchase order record must include an items list.";
        // The refused order and the duplicate use up no id, so the last order gets the one right
        // after the first. One bad record does not stop those after it.
        EXPECT_EQ(batch_outcome_lines(outcomes, first),
                  (std::vector<std::string>{"id +0", refused, "id +0 duplicate", "id +1"}));
        EXPECT_EQ(records[0]["po_number"], prefix + "-1");
        EXPECT_EQ(records[3]["items"][0]["mfg_style"], "CD34");  // every record is given back whole
    }
    // Each mode stored two of its four records, which makes four orders.
    EXPECT_EQ(store::list_orders(db_path_).size(), 4u);
}

TEST(OrderDetailPayload, StatusComesFromTheStoredRecordWhenTheColumnIsEmpty) {
    // The empty column gives way to the status in raw_json, where " Approved " is trimmed and put
    // in lower case. The text "0" counts as inactive.
    Record detail{{"header", {{"status", ""}, {"is_active", "0"}, {"raw_json", R"({"status":" Approved "})"}}}};
    Record normal = normalize_order_detail_payload(detail);
    EXPECT_EQ(normal["header"]["status"], "approved");
    EXPECT_EQ(normal["header"]["is_active"], false);
    // "shipped" is not an accepted status and raw_json does not parse, so the result is "draft"
    // without an exception. A missing active flag counts as active.
    Record unknown{{"header", {{"status", "shipped"}, {"raw_json", "{broken"}}}};
    EXPECT_EQ(normalize_order_detail_payload(unknown)["header"]["status"], "draft");
    EXPECT_EQ(normalize_order_detail_payload(unknown)["header"]["is_active"], true);
}

TEST_P(OrderGateways, FailedServerWritesAreReportedAndTheNumberIsTrimmedAnyway) {
    use_refused_server();
    Record record = order(" PO-3 ", "EF56");
    EXPECT_EQ(failure_of([&] { push_purchase_order_to_source(ctx(), record); }).rfind("Connection failed: ", 0), 0u);
    // Trimming happens before the request, so the caller's record is changed even when the push
    // fails.
    EXPECT_EQ(record["po_number"], "PO-3");
    // A read that fails is the caller's failure, in either mode: the store file is not read instead.
    store::save_purchase_order(db_path_, record);
    for (const char* mode : {"online", "local"}) {
        use_refused_server(mode);
        EXPECT_EQ(failure_of([&] { fetch_order_records_from_source(ctx()); }).rfind("Connection failed: ", 0), 0u)
            << mode;
    }
}

TEST_P(OrderGateways, LocalModeGoesThroughTheLocalServerAndWithoutAServerNothingIsRead) {
    use_local_server();
    Record record = order("PO-4", "GH78");
    std::int64_t id = push_purchase_order_to_source(ctx(), record);
    EXPECT_TRUE(fetch_order_detail_from_source(ctx(), id));
    Record ws = sheet(Json::array({ws_row(2, "AA1"), ws_row(3, "AA2")}));
    Record result = push_costing_worksheet_import_to_source(ctx(), ws);
    EXPECT_GT(result["costing_import_id"].get<std::int64_t>(), 0);
    EXPECT_EQ(result["inserted_rows"], 2);
    // The same two rows again: both are recognised as already stored, so nothing is inserted.
    Record again = sheet(Json::array({ws_row(2, "AA1"), ws_row(3, "AA2")}));
    Record second = push_costing_worksheet_import_to_source(ctx(), again);
    EXPECT_EQ(second["skipped_duplicate_rows"], 2);
    EXPECT_EQ(second["inserted_rows"], 0);
    EXPECT_EQ(fetch_costing_imports_from_source(ctx()).size(), 1u);  // the sheet keeps its one import
    // A row is found by workbook, sheet and row number, and the result is the number of rows
    // changed.
    EXPECT_EQ(update_costing_worksheet_row_in_source(ctx(), "/tmp/book.xlsx", "Sheet1", 2,
                                                     Record{{"description", "Polo"}}),
              1);
    // A style is named by collection, season and style code, in that order. Removing both leaves
    // the import without rows, and it is then no longer listed.
    delete_costing_styles_from_source(ctx(), Json::array({Json::array({"BASICS", "SS26", "AA1"}),
                                                          Json::array({"BASICS", "SS26", "AA2"})}));
    EXPECT_TRUE(fetch_costing_imports_from_source(ctx()).empty());
    use_no_server();
    // With no server set up the user list is simply empty, while reading orders fails with a fixed
    // message. Callers must expect both forms.
    EXPECT_TRUE(fetch_users_from_source(ctx()).empty());
    EXPECT_EQ(failure_of([&] { fetch_order_records_from_source(ctx()); }), data::NO_RECORD_SERVER_MESSAGE);
}

TEST_P(OrderGateways, OnlineCostingGoesThroughTheServerWithImagesUploadedAndExtraFieldsKept) {
    auto image = dir_ / "crop.png";
    std::ofstream(image) << "png";
    allow_user_picked_upload(image);
    Record linesheet{{"collection", "BASICS"}, {"season", "SS26"}, {"source_pdf", "/tmp/line.pdf"},
                     {"items", Json::array({Record{{"style_code", "LS1"}, {"image_path", image.string()},
                                                   {"page_number", 1}, {"collection", "BASICS"},
                                                   {"season", "SS26"}}})}};
    EXPECT_GT(push_costing_import_to_source(ctx(), linesheet), 0);
    EXPECT_EQ(linesheet["items"][0]["image_path"], image.string());  // the caller keeps its local path
    auto stored = store::get_all_costing_imports(db_path_);
    ASSERT_EQ(stored.size(), 1u);
    // The stored item holds a web address for the uploaded image. Only the sent copy was changed,
    // as the check above shows.
    EXPECT_EQ(json_text(stored[0]["items"][0]["image_path"]).rfind("http://", 0), 0u);

    Json row = ws_row(2, "AA1");
    row["mj_class"] = "KNIT";
    // All three rows share a style, but the first also has mj_class and so differs. The second is
    // new and the third repeats it, which gives two inserted and one skipped, although their row
    // numbers differ.
    Record ws = sheet(Json::array({row, ws_row(3, "AA1"), ws_row(4, "AA1")}));
    Record result = push_costing_worksheet_import_to_source(ctx(), ws);
    EXPECT_EQ(result["inserted_rows"], 2);
    EXPECT_EQ(result["skipped_duplicate_rows"], 1);
    // The server shares the test's store, so the setting it saved is visible here.
    Json extra = store::get_app_setting(db_path_, "costing_ws_extra_fields", Json::object());
    ASSERT_EQ(extra.size(), 1u);  // only the row that has extra fields
    // The setting's key joins workbook, sheet and row number with bars, after turning slashes into
    // backslashes and the sheet name into lower case: "Sheet1" becomes "sheet1".
    EXPECT_EQ(extra["\\tmp\\book.xlsx|sheet1|2"]["mj_class"], "KNIT");

    EXPECT_EQ(update_costing_worksheet_row_in_source(ctx(), "/tmp/book.xlsx", "Sheet1", 2,
                                                     Record{{"description", "Polo"}}),
              1);
    auto imports = fetch_costing_imports_from_source(ctx());
    // The line sheet comes first and the worksheet second, so index 1 below is the worksheet with
    // its two inserted rows.
    ASSERT_EQ(imports.size(), 2u);
    ASSERT_EQ(imports[1]["items"].size(), 2u);
    EXPECT_EQ(imports[1]["items"][0]["description"], "Polo");
    // The extra field is back on the row when it is read, and changing the description has not
    // lost it.
    EXPECT_EQ(imports[1]["items"][0]["mj_class"], "KNIT");
    // AA1 covers both worksheet rows and LS1 the only line sheet item, so both imports end up
    // empty and disappear.
    delete_costing_styles_from_source(ctx(), Json::array({Json::array({"BASICS", "SS26", "AA1"}),
                                                          Json::array({"BASICS", "SS26", "LS1"})}));
    EXPECT_TRUE(store::get_all_costing_imports(db_path_).empty());
}

TEST_P(OrderGateways, CostingReadsAndWritesOfAnUnreachableServerAreReportedInEitherMode) {
    Record ws = sheet(Json::array({ws_row(2, "AA1")}));
    // With an import in the file, a read that fell back to it would return a list and not fail.
    store::save_costing_ws_import(db_path_, ws);
    for (const char* mode : {"online", "local"}) {
        use_refused_server(mode);
        EXPECT_EQ(failure_of([&] { fetch_costing_imports_from_source(ctx()); }).rfind("Connection failed: ", 0), 0u)
            << mode;
        Record again = sheet(Json::array({ws_row(4, "BB1")}));
        EXPECT_EQ(failure_of([&] { push_costing_worksheet_import_to_source(ctx(), again); }).rfind("Connection failed: ", 0),
                  0u)
            << mode;
        // An empty set of changes still goes to the server, as does the empty item list below:
        // neither is answered early with a result of its own.
        EXPECT_EQ(failure_of([&] { update_costing_worksheet_row_in_source(ctx(), "/tmp/book.xlsx", "Sheet1", 2, {}); })
                      .rfind("Connection failed: ", 0),
                  0u)
            << mode;
        EXPECT_EQ(failure_of([&] { push_costing_import_to_source(ctx(), Record{{"items", Json::array()}}); })
                      .rfind("Connection failed: ", 0),
                  0u)
            << mode;
    }
    EXPECT_EQ(store::get_all_costing_imports(db_path_).size(), 1u);
}

MORAVEL_STORE_TEST_SUITE(OrderGateways);

// Answers the real server never gives: a peer standing in for the server.
class PeerGateways : public ::testing::Test {
protected:
    // The context is built from the folder's path and the peer's address, so both must be declared
    // before it.
    test::TempDir dir;
    test::TinyPeer peer;
    DataContext ctx{dir / "db.sqlite3", test::server_settings_for(peer.base_url())};
    void SetUp() override { init_store(); }
    // The tables must exist before the order is saved. It is the first order in a new store, which
    // is why the tests ask for id 1.
    void init_store() {
        store::with_transaction(dir / "db.sqlite3", [](store::Connection& conn) { store::create_schema(conn); });
        Record record = order("PO-9", "ZZ9");
        store::save_purchase_order(dir / "db.sqlite3", record);
    }
};

TEST_F(PeerGateways, UnknownOrderOnTheServerIsNoneEvenWhenTheStoreHasIt) {
    // The peer has no route for this order yet and answers 404, which the gateway turns into no
    // value although the store has the order.
    EXPECT_FALSE(fetch_order_detail_from_source(ctx, 1));
    // Another failure is the caller's: the store's copy is not read instead.
    peer.on("GET", "/api/orders/1", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    EXPECT_EQ(failure_of([&] { fetch_order_detail_from_source(ctx, 1); }).rfind("HTTP 500", 0), 0u);
}

TEST_F(PeerGateways, OrderListIsReadPageByPageToTheEnd) {
    // 12,000 versions by id, highest first, in pages of at most 5000.
    peer.on("GET", "/api/orders", [](const httplib::Request& req, httplib::Response& res) {
        int limit = std::stoi(req.get_param_value("limit"));
        // The cursor is an upper limit that is itself left out: without one, the first page starts
        // at id 12000.
        int before = req.has_param("cursor") ? std::stoi(req.get_param_value("cursor")) : 12001;
        Json items = Json::array();
        for (int id = before - 1; id >= 1 && static_cast<int>(items.size()) < limit; --id)
            items.push_back(Record{{"id", id}, {"created_at", id % 2 ? "2026-01-02" : "2026-01-01"}});
        // A full page names the next cursor and a short one ends the list. With pages of 5000 the
        // cursors are 7001 and 2001, and the third page holds the last 2000 orders.
        Json next = static_cast<int>(items.size()) == limit ? Json(std::to_string(before - limit)) : Json(nullptr);
        res.set_content(Json{{"items", items}, {"next_cursor", next}}.dump(), "application/json");
    });
    auto rows = fetch_order_records_from_source(ctx);
    ASSERT_EQ(rows.size(), 12000u);
    EXPECT_EQ(peer.bodies("GET", "/api/orders").size(), 3u);
    // Newest first by creation time, then by id.
    EXPECT_EQ(rows.front()["id"], 11999);
    // Odd ids carry the later date, so 11999 down to 1 fill the first 6000 places and the even ids
    // follow from 12000 down to 2. Pages arrive by id, so the rows must be sorted after the last
    // one is in.
    EXPECT_EQ(rows[5999]["id"], 1);
    EXPECT_EQ(rows[6000]["id"], 12000);
    EXPECT_EQ(rows.back()["id"], 2);
}

// A server without batches (or one refusing the batch as a whole) gets the
// orders one request each; one that cannot be reached fails every order.
TEST_F(PeerGateways, ABatchTheServerRefusesGoesOneOrderAtATime) {
    // Raised before each use, so the first stored order gets 41, the base given to
    // batch_outcome_lines below.
    int next_id = 40;
    peer.on("POST", "/api/orders/import", [&](const httplib::Request& req, httplib::Response& res) {
        Json order = Json::parse(req.body)["order"];
        if (order["po_number"] == "PO-BAD") {
            res.status = 409;
            res.set_content(R"({"detail":"Kept as it is."})", "application/json");
            return;
        }
        res.set_content(Json{{"ok", true}, {"order_id", ++next_id}, {"duplicate", false}}.dump(), "application/json");
    });
    std::vector<Record> records = {order(" PO-1", "A1"), order("PO-BAD", "A2"), order("PO-3", "A3")};
    auto outcomes = store_purchase_orders_in_source(ctx, records);
    // The refusal of PO-BAD belongs to that order alone: PO-3 is still sent and gets 42, shown as
    // "id +1".
    EXPECT_EQ(batch_outcome_lines(outcomes, 41), (std::vector<std::string>{"id +0", "HTTP 409: Kept as it is.", "id +1"}));
    // The peer has no batch route, so the batch is tried once and then each order goes out by
    // itself, in the order given and with its number trimmed.
    EXPECT_EQ(peer.bodies("POST", "/api/orders/import-batch").size(), 1u);
    auto singles = peer.bodies("POST", "/api/orders/import");
    ASSERT_EQ(singles.size(), 3u);
    EXPECT_EQ(Json::parse(singles[0])["order"]["po_number"], "PO-1");

    // Nothing listens on this port, so no request gets an answer. The call still returns an
    // outcome for every order and does not throw.
    ctx.set_server_settings(test::server_settings_for("http://127.0.0.1:" + std::to_string(test::closed_loopback_port())));
    outcomes = store_purchase_orders_in_source(ctx, records);
    ASSERT_EQ(outcomes.size(), 3u);
    for (const auto& outcome : outcomes)
        EXPECT_EQ(failure_of([&] { std::rethrow_exception(outcome.failure); }).rfind("Connection failed: ", 0), 0u);
    EXPECT_EQ(records[2]["po_number"], "PO-3");
}

TEST_F(PeerGateways, TheCostingListIsTheServersInEitherMode) {
    Record ws = sheet(Json::array({ws_row(2, "A1")}));
    // The store has an import while the peer's list is empty, so an empty result can only be the
    // server's answer.
    store::save_costing_ws_import(dir / "db.sqlite3", ws);
    peer.on("GET", "/api/costing/imports", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"items":[]})", "application/json");
    });
    EXPECT_TRUE(fetch_costing_imports_from_source(ctx).empty());
    ctx.set_server_settings(test::server_settings_for(peer.base_url(), "local"));
    EXPECT_TRUE(fetch_costing_imports_from_source(ctx).empty());
}

TEST_F(PeerGateways, WorksheetImportCountsAndAServerWithoutTheRoutesIsReported) {
    peer.on("POST", "/api/costing/ws-imports", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"costing_import_id": 41})", "application/json");
    });
    CostingSourceHooks hooks;
    int remembered = 0;
    hooks.prepare_payload_for_source = [](const Record& payload) {
        Record copy = payload;
        copy["prepared"] = true;
        return copy;
    };
    // Adds one only for a payload that carries the mark set by the other hook. A total of 1 thus
    // shows that this hook ran once, and on the prepared copy.
    hooks.remember_worksheet_extra_fields = [&](const Record& payload) { remembered += payload.value("prepared", false); };
    Record ws = sheet(Json::array({ws_row(2, "B1"), ws_row(3, "B2"), ws_row(4, "B3")}));
    Record result = push_costing_worksheet_import_to_source(ctx, ws, hooks);
    // The peer's answer has only the import id. The missing counts are filled in as three rows
    // inserted, the number sent, and none skipped.
    EXPECT_EQ(result, (Record{{"costing_import_id", 41}, {"inserted_rows", 3}, {"skipped_duplicate_rows", 0}}));
    EXPECT_EQ(remembered, 1);
    // The prepare hook works on a copy, so its mark must not show up in the caller's record.
    EXPECT_FALSE(ws.contains("prepared"));

    // A server without the endpoints is reported in either mode; the store file takes nothing.
    test::TinyPeer bare;
    // This peer has no routes at all, so each request ends in 404, and local mode must report that
    // just as online mode does.
    for (const char* mode : {"online", "local"}) {
        ctx.set_server_settings(test::server_settings_for(bare.base_url(), mode));
        EXPECT_EQ(failure_of([&] { push_costing_worksheet_import_to_source(ctx, ws); }).rfind("HTTP 404", 0), 0u) << mode;
        EXPECT_EQ(failure_of([&] { update_costing_worksheet_row_in_source(ctx, "/tmp/book.xlsx", "Sheet1", 2,
                                                                         Record{{"description", "Polo"}}); })
                      .rfind("HTTP 404", 0),
                  0u)
            << mode;
    }
    // Nothing reached the store file, neither from the push the first peer accepted nor from those
    // refused here.
    EXPECT_TRUE(store::get_all_costing_imports(dir / "db.sqlite3").empty());
}
