// Edits of an order's header fields from many users at once: each patch
// writes only the fields it names over the values it read, and a whole
// version is stored only over the version it was read from.
#include "server_fixture.h"

#include "core/paths.h"
#include "core/record_edits.h"
#include "net/server_api.h"
#include "net/server_operations.h"
#include "store/purchase_orders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

using namespace moravel;
using moravel::test::OnlineClientTest;

namespace {

// Twenty header fields that one order edit might change, each a different one.
const std::vector<std::string>& twenty_header_fields() {
    static const std::vector<std::string> fields(store::PURCHASE_ORDER_HEADER_FIELDS.begin(),
                                                 store::PURCHASE_ORDER_HEADER_FIELDS.begin() + 20);
    return fields;
}

Json field_cell(const std::string& field, const Json& base, const Json& value) {
    return Json{{"path", Json::array({field})}, {"base", base}, {"value", value}, {"label", field}};
}

}  // namespace

class OrderFieldEdits : public OnlineClientTest {
protected:
    void SetUp() override {
        OnlineClientTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        token_ = seed_session("boss@x.com", "admin");
        net::set_session_token(token_);
        Json items = Json::array({Record{{"sku", "1"}, {"mfg_style", "ab-12"}, {"total_units", "12"}}});
        Record order{{"po_number", "PO-1"}, {"po_date", "01/02/2026"}, {"simple_domestic_pt", "D1"},
                     {"vendor_name", "Vendor"}, {"terms", "NET 30"}, {"source_pdf", "/in/a.pdf"},
                     {"items", items}};
        id_ = net::import_purchase_order(settings_, order)["order_id"].get<std::int64_t>();
    }
    Record header() { return store::get_order(db_path_, id_).value()["header"]; }
    Record raw() { return parse_record_json(json_text(header()["raw_json"])); }
    httplib::Result patch(const Json& cells) {
        return post("/api/orders/" + std::to_string(id_) + "/patch", Json{{"cells", cells}}, token_);
    }
    httplib::Result update(const Record& order, const Json& stamp) {
        Json body{{"order", order}};
        if (!stamp.is_null()) body["updated_at"] = stamp;
        return post("/api/orders/" + std::to_string(id_) + "/update", body, token_);
    }
    // The order as a whole edit sends it: its stored document with one field changed.
    Record whole_order(const std::string& field, const std::string& value) {
        Record order = raw();
        order["items"] = store::get_order(db_path_, id_).value()["items"];
        order[field] = value;
        return order;
    }

    std::string token_;
    std::int64_t id_ = 0;
};

TEST_P(OrderFieldEdits, TwentyConcurrentPatchesOfDifferentHeaderFieldsAreAllKept) {
    const Record read = header();
    const auto& fields = twenty_header_fields();
    std::vector<int> statuses(fields.size(), 0);
    std::vector<std::string> bodies(fields.size());
    std::vector<std::thread> writers;
    for (std::size_t i = 0; i < fields.size(); ++i)
        writers.emplace_back([&, i] {
            auto res = patch(Json::array(
                {field_cell(fields[i], store::purchase_order_patch_fields(read)[fields[i]], "F" + std::to_string(i))}));
            statuses[i] = res ? res->status : -1;
            bodies[i] = res ? res->body : "no answer";
        });
    for (auto& writer : writers) writer.join();

    const Record stored = header();
    const Record document = raw();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(statuses[i], 200) << fields[i] << ": " << bodies[i];
        EXPECT_EQ(stored[fields[i]], "F" + std::to_string(i)) << fields[i];
        EXPECT_EQ(document[fields[i]], "F" + std::to_string(i)) << fields[i];
    }
    // What no patch named stays as stored: the rest of the header and the lines.
    EXPECT_EQ(stored["terms"], "NET 30");
    EXPECT_EQ(stored["po_number"], "PO-1");
    EXPECT_EQ(stored["source_pdf"], "/in/a.pdf");
    EXPECT_EQ(store::get_order(db_path_, id_).value()["items"].size(), 1u);
    EXPECT_NE(json_text(stored["updated_at"]), json_text(read["updated_at"]));
}

TEST_P(OrderFieldEdits, TheSecondPatchOfTheSameFieldGetsTheConflictAndStoresNothing) {
    const Record read = header();
    const Json base = store::purchase_order_patch_fields(read)["vendor_name"];
    ASSERT_EQ(base, "Vendor");
    auto first = patch(Json::array({field_cell("vendor_name", base, "Mill A")}));
    ASSERT_EQ(first->status, 200) << first->body;
    const Record after_first = header();

    // The second user read the same order, and changes the same field and another.
    auto second = patch(Json::array({field_cell("ship_date", "", "05/05/2026"),
                                     Json{{"path", {"vendor_name"}}, {"base", base}, {"value", "Mill B"},
                                          {"label", "Vendor Name"}}}));
    ASSERT_EQ(second->status, 409) << second->body;
    Json reply = Json::parse(second->body);
    ASSERT_EQ(reply["conflicts"].size(), 1u) << second->body;
    EXPECT_EQ(reply["conflicts"][0]["path"], Json::array({"vendor_name"}));
    EXPECT_EQ(reply["conflicts"][0]["label"], "Vendor Name");
    EXPECT_EQ(reply["conflicts"][0]["base"], "Vendor");
    EXPECT_EQ(reply["conflicts"][0]["stored"], "Mill A");
    EXPECT_EQ(reply["conflicts"][0]["mine"], "Mill B");
    EXPECT_EQ(reply["item"]["header"]["vendor_name"], "Mill A") << "the stored order comes with the conflict";
    // Nothing of the refused patch is stored, not even its other field.
    const Record stored = header();
    EXPECT_EQ(stored["vendor_name"], "Mill A");
    EXPECT_EQ(json_text(stored["ship_date"]), "");
    EXPECT_EQ(stored["updated_at"], after_first["updated_at"]);

    // A field no patch may change, and a value that is no text: 400, nothing stored.
    EXPECT_EQ(patch(Json::array({field_cell("po_number", "PO-1", "PO-9")}))->status, 400);
    EXPECT_EQ(patch(Json::array({field_cell("raw_json", "", "{}")}))->status, 400);
    EXPECT_EQ(patch(Json::array({field_cell("terms", "NET 30", Json::object())}))->status, 400);
    EXPECT_EQ(header()["po_number"], "PO-1");
    EXPECT_EQ(header()["terms"], "NET 30");
}

TEST_P(OrderFieldEdits, AWholeUpdateIsStoredOnlyOverTheVersionItWasReadFrom) {
    struct Case {
        const char* name;
        std::function<Json()> stamp;  // the updated_at the update carries; null: none
        int status;
    };
    const Json read_stamp = header()["updated_at"];
    const Case cases[] = {
        {"without the stamp read", [] { return Json(); }, 409},
        {"with a blank stamp", [] { return Json(""); }, 409},
        // Another user patched the order a moment after it was read.
        {"with the stamp of an older read",
         [&] {
             EXPECT_EQ(patch(Json::array({field_cell("terms", "NET 30", "NET 60")}))->status, 200);
             return read_stamp;
         },
         409},
    };
    for (const auto& c : cases) {
        const Record before = header();
        const Json stamp = c.stamp();
        const Record stored_before = header();
        auto res = update(whole_order("vendor_name", std::string("Whole ") + c.name), stamp);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
        const Record after = header();
        EXPECT_EQ(after["vendor_name"], before["vendor_name"]) << c.name << ": nothing stored";
        EXPECT_EQ(after["updated_at"], stored_before["updated_at"]) << c.name;
    }
    Json refused = Json::parse(update(whole_order("vendor_name", "Late"), read_stamp)->body);
    ASSERT_EQ(refused["conflicts"].size(), 1u) << refused.dump();
    EXPECT_EQ(refused["conflicts"][0]["path"], Json::array({"updated_at"}));
    EXPECT_EQ(refused["item"]["header"]["terms"], "NET 60");
    EXPECT_EQ(header()["terms"], "NET 60") << "the other user's patch stays";

    // Twenty whole updates of one read at once: one is stored, nineteen hear of the conflict.
    const Json stamp = header()["updated_at"];
    std::vector<int> statuses(20, 0);
    std::vector<std::thread> writers;
    for (int i = 0; i < 20; ++i)
        writers.emplace_back([&, i] {
            auto res = update(whole_order("vendor_name", "W" + std::to_string(i)), stamp);
            statuses[i] = res ? res->status : -1;
        });
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 19);
    const std::string kept = json_text(header()["vendor_name"]);
    const auto winner = std::find(statuses.begin(), statuses.end(), 200) - statuses.begin();
    EXPECT_EQ(kept, "W" + std::to_string(winner));

    // The client's whole update with the stamp it read is stored.
    Record fresh = whole_order("vendor_name", "Client");
    EXPECT_EQ(net::update_purchase_order(settings_, id_, fresh, json_text(header()["updated_at"]))["order_id"], id_);
    EXPECT_EQ(header()["vendor_name"], "Client");
    EXPECT_EQ(header()["terms"], "NET 60");
}

MORAVEL_STORE_TEST_SUITE(OrderFieldEdits);
