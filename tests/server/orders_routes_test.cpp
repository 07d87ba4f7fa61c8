// Order and costing routes, driven end to end through the client's own operations.
#include "server_fixture.h"

#include "core/errors.h"
#include "core/paths.h"
#include "net/server_api.h"
#include "net/server_operations.h"
#include "store/costing_imports.h"
#include "store/permissions_store.h"
#include "store/purchase_orders.h"
#include "support/failure.h"

#include <gtest/gtest.h>

using namespace moravel;
using moravel::test::OnlineClientTest;

using moravel::test::failure_of;

namespace {

// Number, code and source file are parameters because together they identify a version; the date
// is one so that a test can change it alone. The styles are lower case on purpose: the order list
// is expected to show them as "AB-12, CD 34", while the detail keeps them as sent.
Record order_record(const std::string& po_number, const std::string& code, const std::string& source,
                    const std::string& po_date = "01/02/2026") {
    Json items = Json::array();
    items.push_back(Record{{"sku", "1"}, {"mfg_style", "ab-12"}, {"description", "Knit top"}, {"total_units", "12"}});
    items.push_back(Record{{"sku", "2"}, {"mfg_style", "cd 34"}, {"description", "Skirt"}, {"total_units", "6"}});
    return Record{{"po_number", po_number}, {"po_date", po_date},  {"po_time", "10:00"},
                  {"simple_domestic_pt", code}, {"vendor_name", "Vendor"}, {"source_pdf", source},
                  {"items", items}};
}

// Everything but the row number, style and units is fixed, so two rows with the same style and
// units differ only in their row number, which the import counts as a duplicate.
Record ws_row(int row_number, const std::string& style, int units) {
    return Record{{"source_row_number", row_number}, {"style_code", style}, {"collection", "C1"},
                  {"season", "SS26"},                {"manf_color", "NAVY"}, {"total_units", units}};
}

// Workbook and sheet are constants because the row updates and delete keys below address stored
// rows by "/books/costing.xlsx" and "BFL"; a change here has to be made there too.
Record worksheet(const std::vector<Record>& rows) {
    Json items = Json::array();
    for (const auto& row : rows) items.push_back(row);
    return Record{{"source_workbook", "/books/costing.xlsx"}, {"source_sheet", "BFL"}, {"collection", "C1"},
                  {"season", "SS26"}, {"items", items}};
}


}  // namespace

// The tests act through the client operations under the session token set last, then often look
// into the store directly, so a wrong reply and a wrong write show up separately. The token is
// shared by all client calls, so signing in again switches the user for everything that follows.
class OrderRoutes : public OnlineClientTest {
protected:
    void sign_in(const std::string& email, const std::string& role) { net::set_session_token(seed_session(email, role)); }
    // Lets one account take the given actions on top of its role's defaults.
    void grant(const std::string& email, const std::vector<std::string>& actions) {
        Json allowed = Json::object();
        for (const auto& action : actions) allowed[action] = true;
        Json settings = store::load_permission_settings_from_db(db_path_);
        // This replaces the account's whole override, so a second grant for the same email drops
        // the actions of the first. Overrides of other accounts survive because the full settings
        // are loaded and saved back.
        settings["user_overrides"][email] = Json{{"role_hint", "user"}, {"actions", allowed}};
        store::save_permission_settings_to_db(db_path_, settings);
    }
};

TEST_P(OrderRoutes, ImportListDetailSourceFileAndDelete) {
    sign_in("admin@x.com", "admin");
    // The blanks around the number must be gone in the list below, where it reads "PO-1".
    Record first = order_record("  PO-1 ", "D1", "/in/a.pdf");
    auto a = net::import_purchase_order(settings_, first)["order_id"].get<std::int64_t>();
    auto b = net::import_purchase_order(settings_, order_record("PO-2", "D2", "/in/b.pdf"))["order_id"].get<std::int64_t>();
    ASSERT_GT(a, 0);
    EXPECT_NE(a, b);
    // The same version again replaces the stored copy.
    EXPECT_EQ(net::import_purchase_order(settings_, first)["order_id"].get<std::int64_t>(), a);

    auto all = net::fetch_orders(settings_);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["id"], b);  // newest first
    EXPECT_EQ(all[1]["po_number"], "PO-1");
    EXPECT_EQ(all[1]["style"], "AB-12, CD 34");
    EXPECT_FALSE(json_text(all[1]["raw_json"]).empty());
    EXPECT_EQ(net::fetch_orders(settings_, 1).size(), 1u);
    // A limit of 0 means neither "no rows" nor "no limit": it still returns one order.
    EXPECT_EQ(net::fetch_orders(settings_, 0).size(), 1u);

    auto detail = net::fetch_order_detail(settings_, a);
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)["header"]["simple_domestic_pt"], "D1");
    ASSERT_EQ((*detail)["items"].size(), 2u);
    EXPECT_EQ((*detail)["items"][1]["mfg_style"], "cd 34");
    // An unknown id gives an empty result here, while deleting or changing one raises a 404.
    EXPECT_FALSE(net::fetch_order_detail(settings_, 999999));

    auto moved = net::update_purchase_order_source_file(settings_, a, "  /in/renamed.pdf ");
    EXPECT_EQ(moved["order"]["header"]["source_pdf"], "/in/renamed.pdf");
    // The path is stored both in the header field and inside the raw_json text, and both must hold
    // the trimmed value.
    EXPECT_EQ(parse_record_json(json_text(store::get_order(db_path_, a).value()["header"]["raw_json"]))["source_pdf"],
              "/in/renamed.pdf");
    // An empty path is a valid value that clears the attachment, not a missing argument.
    auto cleared = net::update_purchase_order_source_file(settings_, a, "");
    EXPECT_EQ(cleared["order"]["header"]["source_pdf"], "");

    EXPECT_EQ(net::delete_purchase_order(settings_, a)["deleted_count"], 1);
    EXPECT_FALSE(store::get_order(db_path_, a));
    // A second delete is an error instead of a count of 0, so a caller can tell that the order was
    // already gone.
    EXPECT_EQ(failure_of([&] { net::delete_purchase_order(settings_, a); }),
              "HTTP 404: Purchase order " + std::to_string(a) + " was not found.");
    EXPECT_EQ(failure_of([&] { net::update_purchase_order_source_file(settings_, a, "/x.pdf"); }),
              "HTTP 404: Purchase order " + std::to_string(a) + " was not found.");
    EXPECT_EQ(store::list_orders(db_path_).size(), 1u);
}

TEST_P(OrderRoutes, VersionIdentityDecidesBetweenReplaceNewVersionAndRefusal) {
    sign_in("admin@x.com", "admin");
    // Returns the id an import ends up with, so equal ids mean the stored version was kept or
    // replaced and different ids mean a new version. A refused import throws out of it.
    auto id = [&](const Record& order) { return net::import_purchase_order(settings_, order)["order_id"].get<std::int64_t>(); };
    // With an empty code, the number and the source file are what is left to tell versions apart.
    auto no_code = id(order_record("PO-7", "", "/in/7.pdf"));
    EXPECT_EQ(id(order_record("PO-7", "", "/in/7.pdf")), no_code);
    // The same number and code from another file is another version; with the
    // same content it is the stored one.
    auto copy = net::import_purchase_order(settings_, order_record("PO-7", "", "/in/7-copy.pdf"));
    EXPECT_EQ(copy["duplicate"], true);
    // The reply names the version stored from /in/7.pdf, so a caller gets a usable id even though
    // nothing new was stored.
    EXPECT_EQ(copy["order_id"], no_code);
    Record revised = order_record("PO-7", "", "/in/7-copy.pdf");
    // One changed field is enough to make the content differ, which turns the same copy from a
    // duplicate into a version of its own.
    revised["vendor_name"] = "Revised vendor";
    auto other_file = id(revised);
    EXPECT_NE(other_file, no_code);
    // No code, same number and file, another PO date: the identity index refuses it, nothing changes.
    EXPECT_EQ(failure_of([&] { id(order_record("PO-7", "", "/in/7.pdf", "03/04/2026")); }),
              "HTTP 409: Another version of this purchase order has the same PO number, document code and source "
              "file.");
    EXPECT_EQ(store::get_order(db_path_, no_code).value()["header"]["po_date"], "01/02/2026");
    // A source-file change onto another version's identity is refused as well.
    EXPECT_EQ(failure_of([&] { net::update_purchase_order_source_file(settings_, other_file, "/in/7.pdf"); }).substr(0, 8),
              "HTTP 409");
    // Of all the attempts above, only the first import and the revised one from the other file
    // have left a row.
    EXPECT_EQ(store::list_orders(db_path_).size(), 2u);
}

TEST_P(OrderRoutes, MalformedRequestsGetClearDetails) {
    sign_in("admin@x.com", "admin");
    // The three bodies fail one after the other in depth: no order, an order of the wrong type,
    // then an order without its items.
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), "HTTP 400: order is required."},
        {Json{{"order", "text"}}, "HTTP 400: order must be an object."},
        {Json{{"order", {{"po_number", "PO-9"}}}}, "HTTP 400: Purchase order record must include an items list."},
    };
    // request_json sends the body unchanged, which lets the test leave out what
    // import_purchase_order would put in.
    for (const auto& [body, detail] : cases)
        EXPECT_EQ(failure_of([&] { net::request_json(settings_, "POST", "/api/orders/import", body); }), detail)
            << body.dump();
    EXPECT_EQ(failure_of([&] { net::request_json(settings_, "GET", "/api/orders?limit=many"); }),
              "HTTP 400: limit must be a whole number.");
    // The id has 20 digits, more than a signed 64-bit integer can hold (at most
    // 9223372036854775807). It is answered like any other id that is not stored, with the digits
    // echoed as sent.
    EXPECT_EQ(failure_of([&] { net::request_json(settings_, "GET", "/api/orders/99999999999999999999"); }),
              "HTTP 404: Purchase order 99999999999999999999 was not found.");
    EXPECT_EQ(failure_of([&] { net::import_costing(settings_, Json{{"items", {1}}}); }),
              "HTTP 400: Each costing import item must be an object.");
    // failure_of gives an empty string when nothing was thrown, so deleting an empty list of
    // styles succeeds.
    EXPECT_EQ(failure_of([&] { net::delete_costing_styles(settings_, Json::array()); }), "");
    EXPECT_EQ(failure_of([&] {
                  // A bare string is neither a row key object nor a collection, season and style
                  // triple, the two key forms used in these tests.
                  net::request_json(settings_, "POST", "/api/costing/styles/delete", Json{{"style_keys", {"x"}}});
              }).substr(0, 8),
              "HTTP 400");
    EXPECT_TRUE(store::list_orders(db_path_).empty());
}

TEST_P(OrderRoutes, NumbersBeyondAWholeNumberColumnAreRefusedOnBothDatabases) {
    sign_in("admin@x.com", "admin");
    Record big_units = worksheet({ws_row(10, "WS1", 100)});
    // 99999999999 fits a 64-bit integer but not a 32-bit one, which ends at 2147483647. It is
    // written into the item afterwards because ws_row takes a plain int.
    big_units["items"][0]["total_units"] = 99999999999LL;
    EXPECT_EQ(failure_of([&] { net::import_costing_worksheet(settings_, big_units); }),
              "HTTP 400: Invalid whole number for total_units: 99999999999");
    // A fresh worksheet keeps the units valid, so the message can only be about the row number.
    Record big_row = worksheet({ws_row(10, "WS1", 100)});
    big_row["items"][0]["source_row_number"] = 99999999999LL;
    EXPECT_EQ(failure_of([&] { net::import_costing_worksheet(settings_, big_row); }),
              "HTTP 400: Invalid whole number for source_row_number: 99999999999");
    Record linesheet{{"source_pdf", "/in/line.pdf"},
                     {"items", Json::array({Record{{"style_code", "LS1"}, {"page_number", 99999999999LL}}})}};
    EXPECT_EQ(failure_of([&] { net::import_costing(settings_, linesheet); }),
              "HTTP 400: Invalid whole number for page_number: 99999999999");
    // Each refusal covers the whole import: none of the three has left an import without its bad
    // item.
    EXPECT_TRUE(net::fetch_costing_imports(settings_).empty());

    // One valid row is stored first, so the refused calls below have something they could have
    // damaged.
    net::import_costing_worksheet(settings_, worksheet({ws_row(10, "WS1", 100)}));
    // A row number no stored row can have is refused and changes nothing.
    EXPECT_EQ(failure_of([&] {
                  net::update_costing_worksheet_row(settings_, "/books/costing.xlsx", "BFL", 99999999999LL,
                                                    Record{{"status", "checking"}});
              }),
              "HTTP 400: No worksheet row 99999999999 is stored in sheet BFL of /books/costing.xlsx.");
    EXPECT_EQ(failure_of([&] {
                  // Row 10 does exist, so here it is the new value that is refused.
                  net::update_costing_worksheet_row(settings_, "/books/costing.xlsx", "BFL", 10,
                                                    Record{{"total_units", 99999999999LL}});
              }),
              "HTTP 400: Invalid whole number for total_units: 99999999999");
    // The key matches the stored row in everything but its row number. Unlike the update, a delete
    // that finds no row is no error, and WS1 must still be there with 100 units.
    Json key = {{"collection", "C1"},          {"season", "SS26"},
                {"style_code", "WS1"},         {"source_kind", "worksheet"},
                {"source_row_number", 99999999999LL}, {"source_workbook", "/books/costing.xlsx"},
                {"source_sheet", "BFL"}};
    EXPECT_EQ(failure_of([&] { net::delete_costing_styles(settings_, Json::array({key})); }), "");
    auto imports = net::fetch_costing_imports(settings_);
    ASSERT_EQ(imports.size(), 1u);
    ASSERT_EQ(imports[0]["items"].size(), 1u);
    EXPECT_EQ(imports[0]["items"][0]["total_units"], 100);
}

TEST_P(OrderRoutes, CostingImportsWorksheetRowsAndStyleDeletes) {
    sign_in("admin@x.com", "admin");
    // The line sheet carries no source_kind, which is how the last check of this test recognises
    // it. Its items repeat collection and season because a style is later deleted by that triple.
    Record linesheet{{"collection", "C1"}, {"season", "SS26"}, {"source_pdf", "/in/line.pdf"}, {"debug_dir", ""},
                     {"items", Json::array({Record{{"style_code", "LS1"}, {"color_label", "RED"}, {"page_number", 1},
                                                   {"collection", "C1"}, {"season", "SS26"}},
                                            Record{{"style_code", "LS2"}, {"color_label", "BLUE"}, {"page_number", 1},
                                                   {"collection", "C1"}, {"season", "SS26"}}})}};
    auto line_id = net::import_costing(settings_, linesheet)["costing_import_id"].get<std::int64_t>();
    EXPECT_GT(line_id, 0);

    // Row 12 repeats row 11: stored once.
    Record sheet = worksheet({ws_row(10, "WS1", 100), ws_row(11, "WS2", 50), ws_row(12, "WS2", 50)});
    auto first = net::import_costing_worksheet(settings_, sheet);
    EXPECT_GT(first["costing_import_id"].get<std::int64_t>(), 0);
    // Three rows were sent: 10 and 11 are inserted, and 12 is skipped against row 11 of the same
    // sheet.
    EXPECT_EQ(first["inserted_rows"], 2);
    EXPECT_EQ(first["skipped_duplicate_rows"], 1);
    // The same sheet again stores nothing new and keeps its import.
    auto again = net::import_costing_worksheet(settings_, sheet);
    EXPECT_EQ(again["costing_import_id"], first["costing_import_id"]);
    EXPECT_EQ(again["inserted_rows"], 0);
    // Now rows 10 and 11 are skipped as well, since the comparison also covers rows stored by an
    // earlier import.
    EXPECT_EQ(again["skipped_duplicate_rows"], 3);

    // The update is sent as mfg_style but read back as style_code below, so the two names stand
    // for one stored value on a worksheet row.
    auto changed = net::update_costing_worksheet_row(settings_, "/books/costing.xlsx", "BFL", 10,
                                                     Record{{"mfg_style", "WS1-NEW"}, {"status", "checking"}});
    EXPECT_EQ(changed["affected_rows"], 1);

    auto imports = net::fetch_costing_imports(settings_);
    // The line sheet was imported first and comes first here, whereas orders are listed newest
    // first. The indexes below depend on it.
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_EQ(imports[0]["items"].size(), 2u);
    ASSERT_EQ(imports[1]["source_kind"], "worksheet");
    ASSERT_EQ(imports[1]["items"].size(), 2u);
    EXPECT_EQ(imports[1]["items"][0]["style_code"], "WS1-NEW");
    EXPECT_EQ(imports[1]["items"][0]["status"], "checking");

    // One worksheet row by its key, one line-sheet style by its triple.
    Json worksheet_key = imports[1]["items"][1];
    // Both key forms may be mixed in one call. Each import loses one of its two items, so both
    // stay.
    net::delete_costing_styles(settings_, Json::array({worksheet_key, Json::array({"C1", "SS26", "LS1"})}));
    auto left = store::get_all_costing_imports(db_path_);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]["items"].size(), 1u);
    EXPECT_EQ(left[0]["items"][0]["style_code"], "LS2");
    EXPECT_EQ(left[1]["items"].size(), 1u);
    EXPECT_EQ(left[1]["items"][0]["style_code"], "WS1-NEW");
    // A triple reaches the worksheet rows too, as it does in the local store; the emptied import goes.
    net::delete_costing_styles(settings_, Json::array({Json::array({"C1", "SS26", "WS1-NEW"})}));
    left = store::get_all_costing_imports(db_path_);
    ASSERT_EQ(left.size(), 1u);
    // The import that is left has no source_kind, so it is the line sheet and the worksheet import
    // was the one removed.
    EXPECT_FALSE(left[0].contains("source_kind"));
}

TEST_P(OrderRoutes, EveryRouteNeedsASession) {
    const std::pair<const char*, const char*> routes[] = {
        {"GET", "/api/orders"},           {"GET", "/api/orders/1"},          {"POST", "/api/orders/import"},
        {"POST", "/api/orders/import-batch"},
        {"POST", "/api/orders/1/source-file"}, {"POST", "/api/orders/1/delete"}, {"GET", "/api/costing/imports"},
        {"POST", "/api/costing/imports"}, {"POST", "/api/costing/ws-imports"}, {"POST", "/api/costing/ws-rows/update"},
        {"POST", "/api/costing/styles/delete"},
    };
    for (const auto& [method, path] : routes) {
        // No body is sent, even to the routes that require one: the session is checked first, so
        // the import answers 401 and not "order is required."
        EXPECT_EQ(failure_of([&] { net::request_json(settings_, method, path); }), "HTTP 401: Sign-in required.")
            << method << " " << path;
    }
    // A token that matches no session gets a different answer from a request with no token at all.
    net::set_session_token("forged-token");
    EXPECT_EQ(failure_of([&] { net::fetch_orders(settings_); }), "HTTP 401: Session has expired.");

    auto api = client().Get("/openapi.json");
    Json paths = Json::parse(api->body)["paths"];
    // The path list is the table above with {order_id} in place of the number; a new route belongs
    // in both.
    for (const char* path : {"/api/orders", "/api/orders/{order_id}", "/api/orders/import", "/api/orders/import-batch",
                             "/api/orders/{order_id}/source-file", "/api/orders/{order_id}/delete",
                             "/api/costing/imports", "/api/costing/ws-imports", "/api/costing/ws-rows/update",
                             "/api/costing/styles/delete"})
        EXPECT_TRUE(paths.contains(path)) << path;
}

TEST_P(OrderRoutes, WritesNeedTheActionOfTheClientCommand) {
    // A plain user may import orders and costing (role defaults) but not delete or edit them.
    sign_in("clerk@x.com", "user");
    auto id = net::import_purchase_order(settings_, order_record("PO-5", "D5", "/in/5.pdf"))["order_id"].get<std::int64_t>();
    EXPECT_GT(id, 0);
    EXPECT_EQ(net::fetch_orders(settings_).size(), 1u);  // reads need the session only
    const std::string denied = "HTTP 403: Permission denied.";
    // Number, code, file and content are those of the stored order, so the status alone causes the
    // refusal. An import must not be a way around the approve right.
    Record approved = order_record("PO-5", "D5", "/in/5.pdf");
    approved["status"] = "approved";
    EXPECT_EQ(failure_of([&] { net::import_purchase_order(settings_, approved); }), denied);
    EXPECT_EQ(failure_of([&] { net::delete_purchase_order(settings_, id); }), denied);
    EXPECT_EQ(failure_of([&] { net::update_purchase_order_source_file(settings_, id, ""); }), denied);
    // The clerk may import a worksheet but not change a row of it afterwards, and the import gives
    // the next call a real row to be refused on.
    net::import_costing_worksheet(settings_, worksheet({ws_row(10, "WS1", 100)}));
    EXPECT_EQ(failure_of([&] {
                  net::update_costing_worksheet_row(settings_, "/books/costing.xlsx", "BFL", 10, Record{{"total_units", 1}});
              }),
              denied);
    // Deleting costing rows needs Delete Style, the worksheet rows an import stored included.
    EXPECT_EQ(failure_of([&] { net::delete_costing_styles(settings_, Json::array({Json::array({"C1", "SS26", "X"})})); }),
              denied);
    // A real row key is tried as well as the triple, so the right is shown to be needed for both
    // key forms.
    Json row_key = net::fetch_costing_imports(settings_)[0]["items"][0];
    EXPECT_EQ(failure_of([&] { net::delete_costing_styles(settings_, Json::array({row_key})); }), denied);
    // The refused calls must also have changed nothing: the costing import and the order are both
    // still stored.
    EXPECT_EQ(store::get_all_costing_imports(db_path_).size(), 1u);
    ASSERT_TRUE(store::get_order(db_path_, id));

    // The clerk does not sign in again, so new rights have to take effect for a session that is
    // already open.
    grant("clerk@x.com", {"action.purchase_order.delete_po", "action.purchase_order.edit_po"});
    EXPECT_EQ(failure_of([&] { net::update_purchase_order_source_file(settings_, id, ""); }), "");
    // The edit right does not include approval, so the same import stays denied after the grant.
    EXPECT_EQ(failure_of([&] { net::import_purchase_order(settings_, approved); }), denied);
    // The edit of a version: "checking" is saved, "approved" needs the approve right and stores nothing.
    Record checking = order_record("PO-5", "D5", "/in/5.pdf");
    checking["status"] = "checking";
    // Reads the order's current updated_at on each call, because the edit before it may have moved
    // it. That way the second edit is refused for its status and not for an old stamp.
    auto read_stamp = [&] { return json_text((*store::get_order(db_path_, id))["header"]["updated_at"]); };
    EXPECT_EQ(failure_of([&] { net::update_purchase_order(settings_, id, checking, read_stamp()); }), "");
    EXPECT_EQ(failure_of([&] { net::update_purchase_order(settings_, id, approved, read_stamp()); }), denied);
    EXPECT_EQ((*store::get_order(db_path_, id))["header"]["status"], "checking");
    EXPECT_EQ(failure_of([&] { net::delete_purchase_order(settings_, id); }), "");
    EXPECT_TRUE(store::list_orders(db_path_).empty());
}

// A batch import answers each order as the single import would: stored,
// a duplicate of the stored one, or refused with the same status and detail.
TEST_P(OrderRoutes, ABatchImportAnswersEachOrderAsTheSingleImportWould) {
    sign_in("clerk@x.com", "user");
    // Stored ahead of the batch, this order is what the duplicate and the identity clash below run
    // into.
    const auto stored_id =
        net::import_purchase_order(settings_, order_record("PO-1", "", "/in/1.pdf"))["order_id"].get<std::int64_t>();
    Record approved = order_record("PO-3", "D3", "/in/3.pdf");
    approved["status"] = "approved";
    // Each entry fails for its own reason: no value, not an object, no items list, a missing
    // right, an identity already taken.
    const Json refused[] = {
        Json(nullptr),
        Json("text"),
        Json{{"po_number", "PO-9"}},
        approved,                                              // the approve right is not the clerk's
        order_record("PO-1", "", "/in/1.pdf", "03/04/2026"),  // another version under the same identity
    };
    // The two orders that are accepted come first, so refused[i] sits at index 2 + i in the batch.
    // The second has the content of the stored PO-1 under another file name.
    Json orders = Json::array({order_record("PO-2", "D2", "/in/2.pdf"), order_record("PO-1", "", "/in/1-copy.pdf")});
    for (const auto& order : refused) orders.push_back(order);
    Record reply = net::import_purchase_orders(settings_, orders);
    EXPECT_EQ(orders.size(), 2u + std::size(refused));  // lent and given back
    EXPECT_EQ(orders[0]["po_number"], "PO-2");
    const Json& results = reply["results"];
    // Results carry no order number and are matched by position, so there must be exactly one per
    // order, refused ones included. The assertion also keeps the indexing below in range.
    ASSERT_EQ(results.size(), orders.size());
    EXPECT_GT(results[0]["order_id"].get<std::int64_t>(), stored_id);
    EXPECT_EQ(results[0]["duplicate"], false);
    // The whole object is compared, so a duplicate's result must hold these two fields and nothing
    // else.
    EXPECT_EQ(results[1], (Json{{"order_id", stored_id}, {"duplicate", true}}));
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        const std::string alone = failure_of([&] {
            // Sends the same order alone and keeps its error text as the expected answer, so the
            // wording is not repeated here. A refused order stores nothing, which is why this can
            // run after the batch.
            net::request_json(settings_, "POST", "/api/orders/import", Json{{"order", refused[i]}});
        });
        const Json& result = results[2 + i];
        EXPECT_FALSE(alone.empty()) << refused[i].dump();
        // A result holds status and detail apart; joined they must give the single import's text.
        // For the approved order that is "HTTP 403: Permission denied."
        EXPECT_EQ("HTTP " + json_text(result["status"]) + ": " + json_text(result["detail"]), alone) << refused[i].dump();
    }
    // Seven orders were sent and only PO-2 was added to the stored PO-1: one refused order does
    // not undo the accepted ones.
    EXPECT_EQ(store::list_orders(db_path_).size(), 2u);

    // A body without a usable list fails as a whole request, since there are no orders to answer
    // one by one.
    const std::pair<Json, std::string> malformed[] = {
        {Json::object(), "HTTP 400: orders is required."},
        {Json{{"orders", "text"}}, "HTTP 400: orders must be a list."},
    };
    for (const auto& [body, detail] : malformed)
        EXPECT_EQ(failure_of([&] { net::request_json(settings_, "POST", "/api/orders/import-batch", body); }), detail);
}

MORAVEL_STORE_TEST_SUITE(OrderRoutes);
