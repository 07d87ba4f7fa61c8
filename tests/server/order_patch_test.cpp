// An order's status and active flag change by patch with the values the editor read.
#include "server_fixture.h"

#include "core/paths.h"
#include "core/record_edits.h"
#include "net/server_api.h"
#include "net/server_operations.h"
#include "store/permissions_store.h"
#include "store/purchase_orders.h"
#include "support/failure.h"

#include <gtest/gtest.h>

using namespace moravel;
using moravel::test::OnlineClientTest;

// Each test imports an order as an admin, keeps a header as an editor would have read it, and
// patches from that header. A cell carries the value that was read as its base beside the new
// value, so the server can tell a stale field from one nobody touched. Results are checked in the
// reply and again through a fresh read or the store itself.
class OrderPatch : public OnlineClientTest {
protected:
    // The record carries no status, yet the conflict below reports "draft" as the value read, so
    // the import supplies it.
    std::int64_t import_order() {
        Json items = Json::array({Record{{"sku", "1"}, {"mfg_style", "ab-12"}, {"total_units", "12"}}});
        Record order{{"po_number", "PO-1"}, {"po_date", "01/02/2026"}, {"simple_domestic_pt", "D1"},
                     {"source_pdf", "/in/a.pdf"}, {"items", items}};
        return net::import_purchase_order(settings_, order)["order_id"].get<std::int64_t>();
    }
    // The id must belong to a stored order, because the optional detail is dereferenced directly.
    Record header(std::int64_t id) { return (*net::fetch_order_detail(settings_, id))["header"]; }
    // The cells of a change from the header the editor read.
    static RecordEdits change(const Record& read, const char* key, Json value) {
        RecordEdits edits;
        // The base passes through purchase_order_patch_fields instead of coming straight from the
        // header. Only "status" and "is_active" suit this helper: every key other than "status"
        // gets the label "Active".
        edits.cells.push_back(CellEdit{Json::array({key}), store::purchase_order_patch_fields(read)[key], std::move(value),
                                       key == std::string("status") ? "Status" : "Active"});
        return edits;
    }
};

TEST_P(OrderPatch, AStatusChangeKeepsWhatAnotherUserChangedMeanwhile) {
    net::set_session_token(seed_session("boss@x.com", "admin"));
    std::int64_t id = import_order();
    const Record first_read = header(id);
    // Both reads happen before any write, so second_read still holds status "draft" and the old
    // attachment when it is used further down.
    const Record second_read = header(id);

    // The second user deletes the attachment; the first changes the status from what it read.
    net::update_purchase_order_source_file(settings_, id, "");
    Record saved = net::patch_purchase_order(settings_, id, change(first_read, "status", "checking"));
    EXPECT_EQ(saved["header"]["status"], "checking");
    EXPECT_EQ(saved["header"]["source_pdf"], "") << "the deleted attachment stays deleted";
    Record stored = store::get_order(db_path_, id).value()["header"];
    // The header keeps the whole record a second time as text in raw_json, and a patch has to
    // change that copy along with the field.
    EXPECT_EQ(parse_record_json(json_text(stored["raw_json"]))["source_pdf"], "");
    EXPECT_EQ(parse_record_json(json_text(stored["raw_json"]))["status"], "checking");

    // A different field from the same old read: both stay.
    saved = net::patch_purchase_order(settings_, id, change(second_read, "is_active", false));
    EXPECT_EQ(saved["header"]["status"], "checking");
    EXPECT_EQ(store::purchase_order_patch_fields(saved["header"])["is_active"], false);

    // The same field from the old read: 409 naming it, nothing stored.
    try {
        net::patch_purchase_order(settings_, id, change(second_read, "status", "cancelled"));
        // Without this line a patch that went through would skip the catch block and the test
        // would pass.
        FAIL() << "a stale status was stored";
    } catch (const net::ApiStatusError& error) {
        EXPECT_EQ(error.status(), 409);
        auto conflicts = net::edit_conflicts_of(error);
        ASSERT_TRUE(conflicts);
        ASSERT_EQ(conflicts->size(), 1u);
        EXPECT_EQ((*conflicts)[0].label, "Status");
        EXPECT_EQ((*conflicts)[0].base, "draft");
        EXPECT_EQ((*conflicts)[0].stored, "checking");
        EXPECT_EQ((*conflicts)[0].mine, "cancelled");
    }
    EXPECT_EQ(header(id)["status"], "checking");
}

TEST_P(OrderPatch, OnlyStatusAndActiveTravelAndApprovalNeedsItsRight) {
    net::set_session_token(seed_session("boss@x.com", "admin"));
    std::int64_t id = import_order();
    const Record read = header(id);
    RecordEdits other;
    // The base equals the stored path, so the 400 comes from the field itself and not from a stale
    // value.
    other.cells.push_back(CellEdit{Json::array({"source_pdf"}), "/in/a.pdf", "/elsewhere.pdf"});
    EXPECT_EQ(moravel::test::failure_of([&] { net::patch_purchase_order(settings_, id, other); }).substr(0, 8), "HTTP 400");
    EXPECT_EQ(moravel::test::failure_of([&] { net::patch_purchase_order(settings_, 999999, change(read, "status", "checking")); }),
              "HTTP 404: Purchase order 999999 was not found.");

    Json settings = store::load_permission_settings_from_db(db_path_);
    // The override grants editing only; approving is a separate right, which the two patches below
    // tell apart.
    settings["user_overrides"]["clerk@x.com"] = {{"role_hint", "user"}, {"actions", {{"action.purchase_order.edit_po", true}}}};
    store::save_permission_settings_to_db(db_path_, settings);
    net::set_session_token(seed_session("clerk@x.com", "user"));
    EXPECT_EQ(moravel::test::failure_of([&] { net::patch_purchase_order(settings_, id, change(read, "status", "approved")); }),
              "HTTP 403: Permission denied.");
    // The base "draft" from the first read still matches, which also shows that the refused
    // approval stored nothing.
    EXPECT_EQ(net::patch_purchase_order(settings_, id, change(read, "status", "checking"))["header"]["status"], "checking");
    EXPECT_EQ(header(id)["source_pdf"], "/in/a.pdf");
}

MORAVEL_STORE_TEST_SUITE(OrderPatch);
