// The supplier list: search, order and the dialog's record as tables; changes
// by entry as a table; and two clients through the real moravel-server
// (SQLite and PostgreSQL): different fields of one supplier both stay, the
// same field gives the second the conflict, each change needs its right, an
// online list comes from the server alone (a failed read is raised), and a
// failed read never leads to a write.
#include "data/data_fixture.h"
#include "domain/bom/suppliers.h"
#include "data/bom/suppliers.h"
#include "net/operations_settings.h"
#include "net/server_api.h"
#include "store/app_settings.h"
#include "store/bom.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace moravel;
using namespace moravel::domain::bom;
using namespace moravel::data::bom;

namespace {

Record supplier(const std::string& id, const std::string& code, const std::string& name, Record extra = Record::object()) {
    Record row = store::default_supplier_payload();
    row["supplier_id"] = id;
    row["supplier_code"] = code;
    row["supplier_name"] = name;
    for (const auto& [key, value] : extra.items()) row[key] = value;
    return row;
}

std::vector<std::string> codes_of(const std::vector<Record>& rows) {
    std::vector<std::string> codes;
    for (const auto& row : rows) codes.push_back(record_trimmed(row, "supplier_code"));
    return codes;
}

TEST(SupplierListRules, SearchLooksAtTheListedFieldsAndOrdersByNameThenCode) {
    std::vector<Record> rows = {
        supplier("1", "B2", "Zeta Mills", {{"city", "Da Nang"}, {"tax_code", "TX-991"}, {"phone", "0905"}}),
        supplier("2", "A1", "alpha trims", {{"country", "Vietnam"}, {"email", "sales@alpha.vn"}}),
        supplier("3", "C3", "Alpha Trims", {{"status", "Inactive"}, {"contact_person", "Lan"}}),
        supplier("4", "D4", "Beta", {{"note", "ships by sea"}, {"address_line", "12 Harbour Rd"}, {"phone", "0905-1"}}),
    };
    struct Case {
        const char* query;
        std::vector<std::string> codes;
    } cases[] = {
        {"", {"A1", "C3", "D4", "B2"}},   // same name: by code
        {"  da nang ", {"B2"}},           // a city is searched
        {"tx-991", {}},                   // a tax code is not
        {"harbour", {}},                  // nor the address
        {"sea", {}},                      // nor the note
        {"inactive", {"C3"}},             // the status is
        {"0905", {"D4", "B2"}},           // the phone
        {"alpha", {"A1", "C3"}},          // name, e-mail
        {"-", {"A1", "C3", "D4", "B2"}},  // an empty searched field shows as "-"
    };
    for (const auto& c : cases) EXPECT_EQ(codes_of(filter_supplier_rows(rows, c.query)), c.codes) << c.query;
    EXPECT_EQ(supplier_count_text(3, 10), "Suppliers: 3/10");
    EXPECT_EQ(supplier_cell_text(rows[0], "email"), "-");
}

TEST(SupplierListRules, TheDialogsRecordNeedsCodeAndNameAndKeepsItsIdentity) {
    struct Case {
        const char* name;
        Record values;
        std::optional<Record> start;
        std::string warning;
    } cases[] = {
        {"no code", Record{{"supplier_code", "  "}, {"supplier_name", "X"}}, std::nullopt, "Supplier Code is required."},
        {"no name", Record{{"supplier_code", "a1"}, {"supplier_name", ""}}, std::nullopt, "Supplier Name is required."},
        {"neither", Record::object(), std::nullopt, "Supplier Code is required."},
        {"new", Record{{"supplier_code", " ab1 "}, {"supplier_name", " Mill "}, {"status", "Active"}}, std::nullopt, ""},
        {"edit", Record{{"supplier_code", "ab1"}, {"supplier_name", "Mill"}},
         supplier("keep-id", "AB1", "Mill", {{"created_at", "2025-01-02 03:04:05"}}), ""},
    };
    for (const auto& c : cases) {
        auto built = build_supplier_dialog_record(c.values, c.start, "2026-12-16 01:00:00");
        EXPECT_EQ(built.warning, c.warning) << c.name;
        EXPECT_EQ(built.record.has_value(), c.warning.empty()) << c.name;
        if (!built.record) continue;
        EXPECT_EQ(record_trimmed(*built.record, "supplier_name"), "Mill") << c.name;
        // The code is upper-cased where it is stored, not here.
        EXPECT_EQ(record_trimmed(*store::normalize_supplier_row(*built.record), "supplier_code"), "AB1") << c.name;
        if (c.start) {
            EXPECT_EQ(record_trimmed(*built.record, "supplier_id"), "keep-id");
            EXPECT_EQ(record_trimmed(*built.record, "created_at"), "2025-01-02 03:04:05");
        } else {
            EXPECT_EQ(record_trimmed(*built.record, "supplier_id").size(), 32u);
            EXPECT_EQ(record_trimmed(*built.record, "created_at"), "2026-12-16 01:00:00");
            // A new supplier's type stays empty until one is chosen.
            EXPECT_EQ(record_trimmed(*built.record, "supplier_type"), "");
        }
    }
    EXPECT_EQ(record_trimmed(store::default_supplier_payload(), "status"), "Active");
}

TEST(SupplierListRules, ChangesByEntryMergeFieldsAndNameWhatClashes) {
    const Record seen = supplier("s1", "A1", "Mill", {{"phone", "1"}, {"email", "a@x"}, {"updated_at", "2026-01-01 00:00:00"}});
    auto with = [](Record row, const char* key, const char* value) {
        row[key] = value;
        return row;
    };
    struct Case {
        const char* name;
        std::vector<Record> stored;
        Json change;
        std::vector<std::string> conflicts;  // labels; empty: applied
        std::vector<std::string> codes_after;
        std::string phone_after;
        std::string email_after;
    } cases[] = {
        {"add", {}, supplier_save_change(supplier("s2", "b2", "Other"), nullptr), {}, {"B2"}, "", ""},
        {"the same add twice", {supplier("s2", "B2", "Other")}, supplier_save_change(supplier("s2", "b2", "Other"), nullptr),
         {}, {"B2"}, "", ""},
        {"an add over another's supplier", {supplier("s2", "B2", "Other")},
         supplier_save_change(supplier("s2", "B2", "Changed"), nullptr), {"Supplier"}, {"B2"}, "", ""},
        {"an edit of a field nobody else changed", {with(seen, "email", "b@x")},
         supplier_save_change(with(seen, "phone", "2"), seen), {}, {"A1"}, "2", "b@x"},
        {"the same field changed meanwhile", {with(seen, "phone", "3")},
         supplier_save_change(with(seen, "phone", "2"), seen), {"Phone"}, {"A1"}, "3", "a@x"},
        {"the same value both ways", {with(seen, "phone", "2")}, supplier_save_change(with(seen, "phone", "2"), seen), {},
         {"A1"}, "2", "a@x"},
        {"an edit of a deleted supplier", {}, supplier_save_change(with(seen, "phone", "2"), seen), {"Supplier"}, {}, "", ""},
        {"a delete", {seen, supplier("s2", "B2", "Other")}, supplier_delete_change("s1", seen), {}, {"B2"}, "", ""},
        {"a delete of a supplier changed meanwhile", {with(seen, "email", "b@x")}, supplier_delete_change("s1", seen),
         {"Email"}, {"A1"}, "1", "b@x"},
        {"a delete of a supplier gone", {}, supplier_delete_change("s1", seen), {}, {}, "", ""},
    };
    for (const auto& c : cases) {
        try {
            auto result = apply_supplier_change(c.stored, c.change, "2026-12-16 02:00:00");
            EXPECT_TRUE(c.conflicts.empty()) << c.name;
            EXPECT_EQ(codes_of(result.suppliers), c.codes_after) << c.name;
            if (!result.suppliers.empty() && record_trimmed(result.suppliers[0], "supplier_id") == "s1") {
                EXPECT_EQ(record_trimmed(result.suppliers[0], "phone"), c.phone_after) << c.name;
                EXPECT_EQ(record_trimmed(result.suppliers[0], "email"), c.email_after) << c.name;
            }
            // A save that changed something carries the time it was stored.
            if (result.changed && !result.deleted)
                EXPECT_EQ(record_trimmed(result.supplier, "updated_at"), "2026-12-16 02:00:00") << c.name;
        } catch (const RecordEditConflict& conflict) {
            std::vector<std::string> labels;
            for (const auto& one : conflict.conflicts()) labels.push_back(one.label);
            EXPECT_EQ(labels, c.conflicts) << c.name;
        }
    }
    // A code names one supplier: a second supplier with a stored code is refused, naming the code.
    const std::vector<Record> held = {supplier("s2", "B2", "Other")};
    for (const auto& change : {supplier_save_change(supplier("s3", " b2 ", "Third"), nullptr),
                               supplier_save_change(with(seen, "supplier_code", "b2"), seen)}) {
        try {
            apply_supplier_change({held[0], seen}, change, "now");
            ADD_FAILURE() << "a stored code was given twice";
        } catch (const RecordEditConflict& conflict) {
            EXPECT_EQ(std::string(conflict.what()), "Supplier Code B2 is already stored for Other. Nothing was saved.");
        }
    }
    // Its own code again is no clash.
    EXPECT_NO_THROW(apply_supplier_change(held, supplier_save_change(supplier("s2", "b2", "Other"), nullptr), "now"));
    // Malformed changes are refused with a reason.
    EXPECT_THROW(apply_supplier_change({}, Json{{"op", "swap"}}, "now"), std::invalid_argument);
    EXPECT_THROW(apply_supplier_change({}, supplier_save_change(supplier("x", "", "No code"), nullptr), "now"),
                 std::invalid_argument);
    EXPECT_THROW(apply_supplier_change({}, Json{{"op", "delete"}, {"supplier_id", " "}}, "now"), std::invalid_argument);
    // The right each change needs.
    EXPECT_EQ(supplier_change_action(supplier_save_change(seen, nullptr)), "action.bom.supplier_add");
    EXPECT_EQ(supplier_change_action(supplier_save_change(seen, seen)), "action.bom.supplier_edit");
    EXPECT_EQ(supplier_change_action(supplier_delete_change("s1", seen)), "action.bom.supplier_delete");
}

// ---- through the server ------------------------------------------------------------

class SupplierClients : public test::DataServerTest {
protected:
    std::vector<Record> stored() {
        return normalize_supplier_list(store::get_app_setting(db_path_, SUPPLIER_RECORDS_SETTING, Json::array()));
    }
};

// A code another client stored meanwhile: the server answers 409 naming
// it and stores nothing. The suppliers of the older local table become the
// server's list once, at its start, while that list is unset.
TEST_P(SupplierClients, AStoredCodeIsRefusedAndTheLocalTableMovesIntoTheListOnce) {
    ASSERT_TRUE(store::save_supplier(db_path_, supplier("t1", "old1", "Old Mill")));
    restart_server_with();
    use_server(base_url());
    SupplierRows moved = load_supplier_rows_from_source(ctx());
    ASSERT_EQ(codes_of(moved.rows), std::vector<std::string>{"OLD1"});
    // Once set, the list stays the users' own: a later start moves nothing again.
    delete_supplier_row_from_source(ctx(), "t1", moved.rows[0]);
    restart_server_with();
    use_server(base_url());
    EXPECT_TRUE(load_supplier_rows_from_source(ctx()).rows.empty());

    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    save_supplier_row_to_source(ctx(), supplier("s1", "fx", "Fabtex"), nullptr);
    try {
        save_supplier_row_to_source(other, supplier("s2", "FX", "Fabric Express"), nullptr);
        ADD_FAILURE() << "two suppliers were stored with one code";
    } catch (const net::ApiStatusError& error) {
        EXPECT_EQ(error.status(), 409);
        EXPECT_NE(std::string(error.what()).find("Supplier Code FX is already stored for Fabtex."), std::string::npos)
            << error.what();
    }
    EXPECT_EQ(codes_of(stored()), std::vector<std::string>{"FX"});
}

TEST_P(SupplierClients, TwoClientsKeepEachOthersFieldsAndClashOnTheSameOne) {
    data::DataContext other(db_path_, test::server_settings_for(base_url()));
    // A adds a supplier with a lower-case code: stored upper-cased, stamped.
    Record added = save_supplier_row_to_source(ctx(), supplier("s1", "mill1", "Mill One", {{"phone", "1"}}), nullptr);
    EXPECT_EQ(record_trimmed(added, "supplier_code"), "MILL1");
    EXPECT_FALSE(record_trimmed(added, "updated_at").empty());
    // Both open it; A changes the phone, B the e-mail: both stay.
    SupplierRows seen_a = load_supplier_rows_from_source(ctx());
    SupplierRows seen_b = load_supplier_rows_from_source(other);
    ASSERT_TRUE(seen_a.from_server);
    ASSERT_EQ(seen_b.rows.size(), 1u);
    Record mine_a = seen_a.rows[0];
    mine_a["phone"] = "2";
    Record mine_b = seen_b.rows[0];
    mine_b["email"] = "b@mill.vn";
    save_supplier_row_to_source(ctx(), mine_a, seen_a.rows[0]);
    Record merged = save_supplier_row_to_source(other, mine_b, seen_b.rows[0]);
    EXPECT_EQ(record_trimmed(merged, "phone"), "2");
    EXPECT_EQ(record_trimmed(merged, "email"), "b@mill.vn");
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(record_trimmed(stored()[0], "phone"), "2");
    EXPECT_EQ(record_trimmed(stored()[0], "email"), "b@mill.vn");
    // Both change the phone from 2: the second gets the conflict naming it, with the stored supplier.
    Record base = stored()[0];
    Record phone_a = base, phone_b = base;
    phone_a["phone"] = "3";
    phone_b["phone"] = "4";
    save_supplier_row_to_source(ctx(), phone_a, base);
    try {
        save_supplier_row_to_source(other, phone_b, base);
        ADD_FAILURE() << "no conflict";
    } catch (const net::ApiStatusError& error) {
        EXPECT_EQ(error.status(), 409);
        ASSERT_EQ(error.conflicts().size(), 1u);
        EXPECT_EQ(error.conflicts()[0].label, "Phone");
        EXPECT_EQ(error.conflicts()[0].stored, "3");
        EXPECT_EQ(record_trimmed(net::edit_conflict_stored_record(error), "phone"), "3");
    }
    EXPECT_EQ(record_trimmed(stored()[0], "phone"), "3");
    // B adds a supplier while A deletes the first: both happen.
    save_supplier_row_to_source(other, supplier("s2", "MILL2", "Mill Two"), nullptr);
    delete_supplier_row_from_source(ctx(), "s1", stored()[0]);
    EXPECT_EQ(codes_of(stored()), (std::vector<std::string>{"MILL2"}));
}

TEST_P(SupplierClients, EachChangeNeedsItsRight) {
    std::string viewer = user_with("viewer@x.com", {"action.bom.supplier_list"});
    std::string adder = user_with("adder@x.com", {"action.bom.supplier_add"});
    std::string editor = user_with("editor2@x.com", {"action.bom.supplier_edit"});
    const Record one = supplier("s1", "M1", "Mill");
    EXPECT_EQ(post("/api/bom/suppliers/changes", supplier_save_change(one, nullptr), viewer)->status, 403);
    EXPECT_EQ(post("/api/bom/suppliers/changes", supplier_save_change(one, nullptr), editor)->status, 403);
    EXPECT_EQ(post("/api/bom/suppliers/changes", supplier_save_change(one, nullptr), "")->status, 401);
    EXPECT_TRUE(stored().empty());
    auto reply = post("/api/bom/suppliers/changes", supplier_save_change(one, nullptr), adder);
    ASSERT_EQ(reply->status, 200) << reply->body;
    Record seen = stored().at(0);
    Record changed = seen;
    changed["phone"] = "9";
    // An adder may not edit; sending no base does not overwrite either.
    EXPECT_EQ(post("/api/bom/suppliers/changes", supplier_save_change(changed, seen), adder)->status, 403);
    EXPECT_EQ(post("/api/bom/suppliers/changes", supplier_save_change(changed, nullptr), adder)->status, 409);
    EXPECT_EQ(post("/api/bom/suppliers/changes", supplier_save_change(changed, seen), editor)->status, 200);
    EXPECT_EQ(post("/api/bom/suppliers/changes", supplier_delete_change("s1", stored()[0]), editor)->status, 403);
    EXPECT_EQ(post("/api/bom/suppliers/changes", Json{{"op", "save"}, {"supplier", Json{{"supplier_code", "X"}}}}, adder)->status,
              400);
    EXPECT_EQ(record_trimmed(stored().at(0), "phone"), "9");
}

// Online the server's list is the answer, whatever this computer's own table
// holds: an unset or empty list gives no supplier, and a read that fails is
// raised rather than answered from the local table. Without a server the
// local table is not read either: the client has no way to the records but
// the server. The cases run in order over one store.
TEST_P(SupplierClients, OnlineTheServersListIsTheAnswerAndAFailedReadIsRaised) {
    store::save_supplier(db_path_, supplier("local-1", "LOC1", "Local One"));
    store::save_supplier(db_path_, supplier("local-2", "LOC2", "Local Two"));
    enum class Server { Real, Refused, SignedOut, None };
    struct Case {
        const char* name;
        std::optional<Json> server_list;  // written through the server first, when given
        Server server;
        const char* raised;  // the start of the failure's text; null: none
        std::vector<std::string> codes;
        bool from_server;
    } cases[] = {
        {"an unset server list", std::nullopt, Server::Real, nullptr, {}, true},
        {"the server's list", Json::array({supplier("s1", "M1", "Mill")}), Server::Real, nullptr, {"M1"}, true},
        {"a stored empty list", Json::array(), Server::Real, nullptr, {}, true},
        {"a list that is not a list", Json{{"suppliers", "M1"}}, Server::Real, nullptr, {}, true},
        {"a refused server", std::nullopt, Server::Refused, "Connection failed", {}, false},
        {"a session the server does not know", std::nullopt, Server::SignedOut, "HTTP 401", {}, false},
        {"no server: never the local table", std::nullopt, Server::None, "API Base URL is empty", {}, false},
    };
    for (const auto& c : cases) {
        use_server(base_url());
        net::set_session_token(token_);
        if (c.server_list) net::save_app_setting(ctx().server_settings(), SUPPLIER_RECORDS_SETTING, *c.server_list);
        if (c.server == Server::Refused) use_refused_server();
        if (c.server == Server::SignedOut) net::set_session_token("not-a-session");
        if (c.server == Server::None) use_no_server();
        try {
            SupplierRows shown = load_supplier_rows_from_source(ctx());
            EXPECT_EQ(c.raised, nullptr) << c.name;
            std::vector<std::string> codes = codes_of(shown.rows);
            std::sort(codes.begin(), codes.end());  // the local table's order is the backend's
            EXPECT_EQ(codes, c.codes) << c.name;
            EXPECT_EQ(shown.from_server, c.from_server) << c.name;
        } catch (const std::exception& error) {
            ASSERT_NE(c.raised, nullptr) << c.name << ": " << error.what();
            EXPECT_EQ(std::string(error.what()).rfind(c.raised, 0), 0u) << c.name << ": " << error.what();
        }
    }
    net::set_session_token(token_);
}

TEST_P(SupplierClients, OnlineAnEmptyServerListTakesItsFirstSupplierAndWithoutAServerNothingReachesTheTable) {
    store::save_supplier(db_path_, supplier("local-1", "LOC1", "Local One"));
    store::save_supplier(db_path_, supplier("local-2", "LOC2", "Local Two"));
    EXPECT_TRUE(load_supplier_rows_from_source(ctx()).rows.empty());
    // The first supplier saved online makes a server list of that one alone.
    save_supplier_row_to_source(ctx(), supplier("s1", "m1", "Mill", {{"phone", "5"}}), nullptr);
    SupplierRows after = load_supplier_rows_from_source(ctx());
    EXPECT_TRUE(after.from_server);
    ASSERT_EQ(after.rows.size(), 1u);
    EXPECT_EQ(record_trimmed(after.rows[0], "supplier_code"), "M1");
    EXPECT_EQ(record_trimmed(after.rows[0], "phone"), "5");
    // Without a server every call fails, and the local table stays as it was.
    use_no_server();
    EXPECT_THROW(load_supplier_rows_from_source(ctx()), std::exception);
    EXPECT_THROW(save_supplier_row_to_source(ctx(), supplier("local-3", "loc3", "Local Three"), nullptr), std::exception);
    EXPECT_THROW(delete_supplier_row_from_source(ctx(), "local-1", nullptr), std::exception);
    EXPECT_EQ(store::list_suppliers(db_path_).size(), 2u);
    EXPECT_EQ(codes_of(stored()), (std::vector<std::string>{"M1"}));
}

TEST_P(SupplierClients, AFailedServerReadNeverLeadsToAWrite) {
    store::set_app_setting(db_path_, SUPPLIER_RECORDS_SETTING, Json::array({supplier("s1", "M1", "Mill")}));
    store::save_supplier(db_path_, supplier("local-1", "LOC1", "Local One"));
    use_refused_server();
    // The read fails as a read: the local table does not stand in.
    EXPECT_THROW(load_supplier_rows_from_source(ctx()), std::exception);
    EXPECT_THROW(save_supplier_row_to_source(ctx(), supplier("s2", "M2", "Two"), nullptr), std::exception);
    EXPECT_THROW(delete_supplier_row_from_source(ctx(), "s1", nullptr), std::exception);
    EXPECT_EQ(codes_of(stored()), (std::vector<std::string>{"M1"}));
}

}  // namespace

MORAVEL_STORE_TEST_SUITE(SupplierClients);
