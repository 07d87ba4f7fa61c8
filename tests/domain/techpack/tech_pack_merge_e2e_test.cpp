// Two clients against the real moravel-server (SQLite and PostgreSQL): shared
// POM translations and consumption lines merge entry by entry, so neither
// client's work is lost; the same through the local store without a server.
#include "data/bom/source.h"
#include "data/shared_lists.h"
#include "data/tech_pack_merge_source.h"
#include "data/data_fixture.h"
#include "domain/techpack/consumption.h"
#include "net/server_api.h"
#include "store/app_settings.h"
#include "store/tech_pack_merge.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::data;
using namespace moravel::data::bom;
namespace tp = moravel::domain::techpack;

namespace {

// Each client is a DataContext of its own, while the checks read the store directly through
// db_path_, so they see what was really stored and not what a client believes.
class TechPackMerge : public test::DataServerTest {
protected:
    // A second client of the same server.
    DataContext second() { return DataContext(db_path_, test::server_settings_for(base_url())); }

    // The BOM row that consumption lines are built from; only the id and code vary, and the style
    // is the AB12 used throughout.
    Record item(const char* id, const char* code) {
        return Record{{"item_id", id},         {"item_code", code}, {"item_name", "Shell"}, {"item_type", "Fabric"},
                      {"status", "approved"},  {"uom", "M"},        {"style_code", "AB12"}};
    }

    // What a window does: read the versions, edit its copy, send only the line changes.
    Record add_line(const DataContext& client, const Record& bom, const char* consumption) {
        // A style not stored yet starts as a record with nothing but its code.
        Record record = store::get_tech_pack_record(db_path_, "AB12").value_or(Record{{"style_code", "AB12"}});
        tp::Records base = tp::get_tech_pack_consumption_versions(record, {bom});
        // The base stays untouched: the changes sent are the difference between the two copies, so
        // editing the base would leave nothing to send.
        tp::Records edited = base;
        // Booking is at index 2 of the versions as read. The new line takes the next number, so
        // the first line of an empty version is built with 1.
        Record line = tp::build_consumption_line_from_bom(bom, "AB12", "booking", edited[2]["lines"].size() + 1);
        line["consumption"] = consumption;
        edited[2]["lines"].push_back(line);
        return save_tech_pack_consumption_changes_to_source(client, "AB12",
                                                            tp::build_consumption_line_changes(Json(base), Json(edited)));
    }

    // Goes by version type and not by index, since booking can stand elsewhere in the stored
    // record than in the list that get_tech_pack_consumption_versions returns. The texts come back
    // in stored line order.
    std::vector<std::string> booking_consumptions() {
        Record record = *store::get_tech_pack_record(db_path_, "AB12");
        std::vector<std::string> out;
        for (const auto& version : record["consumption_versions"])
            if (version["version_type"] == "booking")
                for (const auto& line : version["lines"]) out.push_back(line["consumption"]);
        return out;
    }
};

}  // namespace

TEST_P(TechPackMerge, TranslationsTypedByTwoClientsBothStay) {
    DataContext other = second();
    PomTranslations first_client(ctx());
    PomTranslations second_client(other);
    // Both loaded the map before either saved.
    first_client.load_tech_pack_pom_translations_from_source();
    second_client.load_tech_pack_pom_translations_from_source();
    first_client.save_tech_pack_pom_translations_to_source(Record{{"chest width", Record{{"vi", "Rong nguc"}}}});
    Record map = second_client.save_tech_pack_pom_translations_to_source(Record{{"Hip", Record{{"vi", "Mong"}}}});
    // The second client's answer also holds the first client's entry, which it had never loaded,
    // so the answer is the merged map and not the client's own copy. The keys come back in upper
    // case: "chest width" becomes "CHEST WIDTH".
    EXPECT_EQ(map, (Record{{"CHEST WIDTH", Record{{"vi", "Rong nguc"}}}, {"HIP", Record{{"vi", "Mong"}}}}));
    EXPECT_EQ(store::get_app_setting(db_path_, "tech_pack_pom_translations").size(), 2u);

    // A stored value that is not a map is never overwritten.
    store::set_app_setting(db_path_, "tech_pack_pom_translations", Json::array({1}));
    EXPECT_THROW(first_client.save_tech_pack_pom_translations_to_source(Record{{"knee", Record{{"vi", "Goi"}}}}),
                 net::ApiStatusError);
    // The array is still there after the refusal, so the save failed before writing anything.
    EXPECT_EQ(store::get_app_setting(db_path_, "tech_pack_pom_translations"), Json::array({1}));

    // Without a server the local store merges the same way.
    store::set_app_setting(db_path_, "tech_pack_pom_translations", Record{{"HIP", Record{{"vi", "Mong"}}}});
    use_local_server();
    // Built only after the switch, because the two clients above were given their contexts while
    // the server was in use.
    PomTranslations local(ctx());
    // The stored HIP and the new knee entry make two.
    EXPECT_EQ(local.save_tech_pack_pom_translations_to_source(Record{{"knee", Record{{"vi", "Goi"}}}}).size(), 2u);
}

TEST_P(TechPackMerge, LinesAddedByTwoClientsBothStayAndAStaleChangeIsRefused) {
    Record bom = item("I1", "FAB-1");
    DataContext other = second();
    store::save_tech_pack_record(db_path_, Record{{"style_code", "AB12"}, {"style_name", "Tee"}});
    // Both windows read the style before either saved.
    Record stale = *store::get_tech_pack_record(db_path_, "AB12");
    // Must be read before add_line saves, or this client would already know the other one's line
    // and the case would not test a merge.
    tp::Records base_other = tp::get_tech_pack_consumption_versions(stale, {bom});
    add_line(ctx(), bom, "1.1");
    tp::Records edited_other = base_other;
    // Built with number 1, the same number add_line has just used for the first client. Two
    // additions that both believe they are the first line must still end as two lines.
    edited_other[2]["lines"].push_back(tp::build_consumption_line_from_bom(bom, "AB12", "booking", 1));
    edited_other[2]["lines"][0]["consumption"] = "2.2";
    Record stored = save_tech_pack_consumption_changes_to_source(
        other, "AB12", tp::build_consumption_line_changes(Json(base_other), Json(edited_other)));
    // The line saved first stays first.
    EXPECT_EQ(booking_consumptions(), (std::vector<std::string>{"1.1", "2.2"}));
    // The answer is the whole stored record, and fields outside the consumption versions survive
    // the merge.
    EXPECT_EQ(stored["style_name"], "Tee");

    // Both change the first line: the second change saw the old value and is refused whole.
    Record record = *store::get_tech_pack_record(db_path_, "AB12");
    tp::Records base = tp::get_tech_pack_consumption_versions(record, {bom});
    tp::Records mine = base, theirs = base;
    mine[2]["lines"][0]["consumption"] = "1.5";
    theirs[2]["lines"][0]["consumption"] = "1.7";
    // This change conflicts with nothing by itself. It travels with the stale one to show that a
    // single conflict holds back the whole batch; the unit is checked at the end.
    theirs[2]["lines"][1]["uom"] = "YARD";
    // Moves the first line from 1.1 to 1.5, so the 1.1 that the other client's change is based on
    // is no longer the stored value.
    save_tech_pack_consumption_changes_to_source(ctx(), "AB12", tp::build_consumption_line_changes(Json(base), Json(mine)));
    try {
        save_tech_pack_consumption_changes_to_source(other, "AB12",
                                                     tp::build_consumption_line_changes(Json(base), Json(theirs)));
        FAIL() << "a stale change was stored";
    } catch (const net::ApiStatusError& error) {
        EXPECT_EQ(error.status(), 409);
        // The message has to name the line in conflict, so that the user can tell which one to
        // look at again.
        EXPECT_NE(std::string(error.what()).find("AB12-BOOKING-001"), std::string::npos) << error.what();
    }
    EXPECT_EQ(booking_consumptions(), (std::vector<std::string>{"1.5", "2.2"}));
    Record after = *store::get_tech_pack_record(db_path_, "AB12");
    // In the stored record booking is at index 0, while the list read through
    // get_tech_pack_consumption_versions has it at index 2. The two indexes must not be mixed up.
    EXPECT_EQ(after["consumption_versions"][0]["version_type"], "booking");
    // Still M and not YARD: nothing of the refused batch was written.
    EXPECT_EQ(after["consumption_versions"][0]["lines"][1]["uom"], "M");
}

TEST_P(TechPackMerge, ALineWithoutStoredIdKeepsTheIdItWasReadWith) {
    Record bom = item("I1", "FAB-1");
    // Written by another module without line ids.
    store::save_tech_pack_record(
        db_path_, Record{{"style_code", "AB12"},
                         {"consumption_versions",
                          Json::array({Json{{"version_type", "booking"},
                                            {"lines", Json::array({Json{{"bom_item_code", "FAB-1"}, {"consumption", "3"}},
                                                                   Json{{"bom_item_code", "FAB-1"}, {"consumption", "4"}}})}}})}});
    Record record = *store::get_tech_pack_record(db_path_, "AB12");
    // The stored lines have no ids, so reading has to supply them. Both lines have the same item
    // code, which means that the code alone could not tell them apart.
    tp::Records base = tp::get_tech_pack_consumption_versions(record, {bom});
    std::string second_id = base[2]["lines"][1]["line_id"];
    // Reading the same record twice must give the same id, otherwise a change sent later could not
    // find its line.
    EXPECT_EQ(tp::get_tech_pack_consumption_versions(record, {bom})[2]["lines"][1]["line_id"], second_id);

    // Another client adds a line first: the stored lines get their ids then.
    add_line(second(), bom, "5");
    tp::Records edited = base;
    // The edit uses the id from the earlier read. The stored line still has consumption 4, the
    // value the edit is based on, so the line added in between is no conflict.
    edited[2]["lines"][1]["consumption"] = "4.5";
    save_tech_pack_consumption_changes_to_source(ctx(), "AB12", tp::build_consumption_line_changes(Json(base), Json(edited)));
    EXPECT_EQ(booking_consumptions(), (std::vector<std::string>{"3", "4.5", "5"}));
    Record stored = *store::get_tech_pack_record(db_path_, "AB12");
    // The id written to the store is the one that was handed out on reading.
    EXPECT_EQ(stored["consumption_versions"][0]["lines"][1]["line_id"], second_id);

    // Through the local store alone the merge is the same.
    use_local_server();
    // A change written by hand: the operation, the line's id and, as base, the line exactly as
    // stored now. The base has to be current, because a change based on an older value is refused.
    Record local = save_tech_pack_consumption_changes_to_source(
        ctx(), "AB12", Json::array({Json{{"version_type", "booking"}, {"op", "remove"}, {"line_id", second_id},
                                     {"base", stored["consumption_versions"][0]["lines"][1]}}}));
    // The line with 4.5 is gone and its neighbours keep their order.
    EXPECT_EQ(booking_consumptions(), (std::vector<std::string>{"3", "5"}));
    EXPECT_EQ(local["consumption_versions"][0]["lines"].size(), 2u);
    // A change for the version type "quote" with an empty line is refused by the local store as
    // well.
    EXPECT_THROW(save_tech_pack_consumption_changes_to_source(
                     ctx(), "AB12", Json::array({Json{{"version_type", "quote"}, {"op", "add"}, {"line", Json::object()}}})),
                 AppError);
}

TEST_P(TechPackMerge, BomItemsLoadAndSaveAndTakeTheLinesUnits) {
    Record saved = save_bom_item_to_source(ctx(), Record{{"item_id", "I1"}, {"item_code", "FAB-1"}, {"item_name", "Shell"},
                                                         {"bom_version", "V1"}, {"status", "approved"}, {"uom", "M"},
                                                         {"purchase_uom", "M"}, {"item_type", "Fabric"}});
    EXPECT_EQ(saved["item_code"], "FAB-1");
    BomItems items = load_bom_items_from_source(ctx());
    ASSERT_EQ(items.size(), 1u);
    // The line points to the item by its id and has the unit in lower case, while the item's own
    // purchase unit is M.
    Json versions = Json::array({Json{{"version_type", "booking"},
                                      {"lines", Json::array({Json{{"bom_item_id", "I1"}, {"uom", "yard"}}})}}});
    // The sync reaches the BOM only through the two callbacks, one to load the items and one to
    // save a row, so here it runs against the real server.
    auto push = tp::sync_bom_purchase_uom_from_consumption_versions(
        versions, {}, [&] { return load_bom_items_from_source(ctx()); },
        [&](const Record& row) { return save_bom_item_to_source(ctx(), row); });
    EXPECT_EQ(push.saved, 1);
    // Loaded again from the server, not taken from the sync's result; "yard" is stored as "YARD".
    EXPECT_EQ(load_bom_items_from_source(ctx())[0]["purchase_uom"], "YARD");

    // Online, a server that answers 503 is a failed load: no whole-list copy, no local store.
    test::TinyPeer peer;
    peer.on("GET", "/api/bom/items", [](const httplib::Request&, httplib::Response& res) {
        res.status = 503;
        res.set_content(R"({"detail":"Service Unavailable"})", "application/json");
    });
    // From here ctx() talks to the small peer, which answers with whatever the handlers say.
    use_server(peer.base_url());
    EXPECT_THROW(load_bom_items_from_source(ctx()), net::ApiStatusError);
    // A server without the BOM routes is read through its whole-list copy, whose failure reaches the caller.
    peer.on("GET", "/api/bom/items", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(R"({"detail":"Not Found"})", "application/json");
    });
    peer.on("GET", "/api/app-setting", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_content(R"({"detail":"Unauthorized"})", "application/json");
    });
    EXPECT_THROW(load_bom_items_from_source(ctx()), net::ApiStatusError);
    // A record the store refuses is refused by the local server too.
    use_local_server();
    // The local server reports the refusal with the same error type as a remote one, so callers
    // need only one way to handle it.
    EXPECT_THROW(save_bom_item_to_source(ctx(), Record{{"item_code", "X"}}), net::ApiStatusError);
}

// Gives the TEST_P cases above the stores they run on.
MORAVEL_STORE_TEST_SUITE(TechPackMerge);
