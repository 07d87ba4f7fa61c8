// The sample list's route against the real server: reads need the Samples
// module, and the field map clients kept beside the records is folded into
// them once by the server.
#include "server_fixture.h"

#include "store/app_settings.h"
#include "store/connection.h"
#include "store/permissions_store.h"
#include "store/samples.h"

#include <gtest/gtest.h>

using namespace moravel;
using moravel::test::ServerTest;

namespace {

// A missing response, invalid JSON or a body without items all give an empty array, so a failed
// read shows up as a wrong row count.
Json sample_items_of(const httplib::Result& res) {
    Json body = res ? Json::parse(res->body, nullptr, false) : Json();
    return body.is_object() ? body.value("items", Json::array()) : Json::array();
}

}  // namespace

class SampleRoutes : public ServerTest {};

TEST_P(SampleRoutes, ReadingTheListNeedsTheSamplesModule) {
    std::string admin = seed_session("boss@x.com", "admin");
    ASSERT_EQ(post("/api/samples/record", {{"item", {{"record_id", "S1"}, {"request_number", "202612001"}}}}, admin)
                  ->status,
              200);
    std::string reader = seed_session("reader@x.com", "user");
    std::string outsider = seed_session("outsider@x.com", "user");
    Json settings = store::load_permission_settings_from_db(db_path_);
    // Both users have the same role, so this override alone separates the 403 from the 200. The
    // settings are loaded, changed and saved whole to keep the rest of them.
    settings["user_overrides"]["outsider@x.com"] = Json{{"role_hint", "user"}, {"modules", {{"samples", false}}}};
    store::save_permission_settings_to_db(db_path_, settings);

    auto refused = client().Get("/api/samples/records", auth(outsider));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << refused->body;
    auto read = client().Get("/api/samples/records", auth(reader));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 200) << read->body;
    EXPECT_EQ(sample_items_of(read).size(), 1u);
    // Without a session the answer is 401, not the 403 of a signed-in user who lacks the module.
    EXPECT_EQ(client().Get("/api/samples/records")->status, 401);
}

TEST_P(SampleRoutes, TheClientsFieldMapIsFoldedIntoTheRecordsOnce) {
    store::save_sample_record(db_path_, Record{{"record_id", "A"}, {"sample_quality", ""}, {"sewer_pic", ""}});
    // B's sewer was stored after the map's entry was written: it stays.
    store::save_sample_record(db_path_, Record{{"record_id", "B"}, {"sewer_pic", "Later"}, {"remark", "kept"}});
    // A has blank fields to fill, a value with spaces around it and a record_id that must not
    // rename the record. B has one field already filled and one absent. The last entry belongs to
    // no stored record.
    Json map{{"A", {{"sample_quality", "Approved"}, {"sewer_pic", " Lan "}, {"record_id", "Z"}}},
             {"B", {{"sewer_pic", "Earlier"}, {"product_status", "sewing"}}},
             {"missing", {{"sewer_pic", "Nobody"}}}};
    // The server has already started once on this database, so the migration's mark is removed
    // along with storing the map; with the mark in place the next start would not fold it.
    store::with_transaction(db_path_, [&](store::Connection& conn) {
        store::set_app_setting(conn, "sample_record_overrides", map);
        conn.execute("DELETE FROM schema_migrations WHERE version = ?", {"0009_sample_record_overrides_folded"});
    });
    restart_server_with();

    std::string admin = seed_session("boss@x.com", "admin");
    // The token is captured by reference, so the call after the second restart uses the new
    // session.
    auto by_id = [&] {
        std::map<std::string, Json> rows;
        for (const auto& item : sample_items_of(client().Get("/api/samples/records", auth(admin))))
            rows[item.value("record_id", "")] = item;
        return rows;
    };
    auto rows = by_id();
    // Two rows show that the entry for the unknown id created no record.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows["A"]["sample_quality"], "Approved");
    EXPECT_EQ(rows["A"]["sewer_pic"], "Lan");
    EXPECT_EQ(rows["B"]["sewer_pic"], "Later");
    EXPECT_EQ(rows["B"]["product_status"], "sewing");
    EXPECT_EQ(rows["B"]["remark"], "kept");

    // Once: a later change of a folded field is not undone by the map at the next start.
    ASSERT_EQ(post("/api/samples/record", {{"item", {{"record_id", "A"}, {"sample_quality", ""}}}}, admin)->status, 200);
    // The quality was just blanked, the very state the first folding filled with "Approved". If
    // the folding ran again at this start, that value would come back.
    restart_server_with();
    admin = seed_session("boss2@x.com", "admin");
    rows = by_id();
    EXPECT_EQ(rows["A"]["sample_quality"], "");
}

MORAVEL_STORE_TEST_SUITE(SampleRoutes);
