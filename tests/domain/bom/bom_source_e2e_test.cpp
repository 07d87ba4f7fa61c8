// Two clients of the real moravel-server (SQLite and PostgreSQL) editing BOM
// items, the same through the local store alone, and the BOM module's load.
#include "data/data_fixture.h"
#include "data/entity_history.h"
#include "domain/bom/color_library_store.h"
#include "domain/bom/edits.h"
#include "domain/bom/module_load.h"
#include "data/bom/module_load.h"
#include "domain/bom/record.h"
#include "data/bom/source.h"
#include "net/operations_bom.h"
#include "net/server_api.h"
#include "store/app_settings.h"
#include "store/bom.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::bom;
using namespace moravel::data::bom;

namespace {

// Runs each BOM scenario against the fixture's database, reached through a server or through the
// local store. Several checks read db_path_ directly with store::list_bom_items, so they see what
// was really stored and not only what a save call returned.
class BomClients : public test::DataServerTest {
protected:
    // A second client of the same server.
    data::DataContext second() { return data::DataContext(db_path_, test::server_settings_for(base_url())); }

    // Stores one item and returns it in normalised form, which the tests then use as the common
    // base that both clients loaded. The dereference relies on the payload normalising, so keep
    // the identifying fields filled in when changing it.
    Record stored_one() {
        Record saved = data::bom::save_bom_item_to_source(ctx(), Record{{"item_code", "F1"},
                                                                        {"item_name", "Shell"},
                                                                        {"bom_version", "V1"},
                                                                        {"style_code", "AB1"},
                                                                        {"color", "Red"}});
        return *normalize_bom_item_payload(saved);
    }

    // What a window does: edit its own copy of the item as it loaded it, save the changes.
    Record edit(const data::DataContext& client, const Record& loaded, const char* field, const char* value) {
        // The copy keeps `loaded` untouched as the base. The save gets both records, so a field
        // counts as edited only where the two differ; stale values in the rest of the copy must
        // not be written back.
        Record edited = loaded;
        edited[field] = value;
        return save_bom_item_edits_to_source(client, loaded, edited);
    }

    // Both edits start from the same `loaded` record, so the second client is always out of date.
    // The first save turns Red into Navy; the second changes only composition, and its result must
    // carry Navy although its own copy still says Red. The function returns void because FAIL and
    // the ASSERT macros leave it with a plain return.
    void both_fields_survive_and_the_same_field_clashes(const data::DataContext& a, const data::DataContext& b) {
        Record loaded = stored_one();
        Record first = edit(a, loaded, "color", "Navy");
        EXPECT_EQ(first["color"], "Navy");
        Record both = edit(b, loaded, "composition", "Cotton");
        EXPECT_EQ(both["color"], "Navy");
        EXPECT_EQ(both["composition"], "Cotton");
        try {
            // A true clash needs three different values: the base is Red, the stored colour is
            // Navy and this client wants Black.
            edit(b, loaded, "color", "Black");
            FAIL() << "the second client's colour overwrote the first one's";
        } catch (const net::ApiStatusError& conflict) {
            // The local run goes through this same handler, so the local store has to report a
            // clash as the same exception type and status as the server.
            EXPECT_EQ(conflict.status(), 409);
            // The shared conflict body: the field's path as a list, the stored item beside it.
            auto fields = net::edit_conflicts_of(conflict);
            ASSERT_TRUE(fields.has_value());
            ASSERT_EQ(fields->size(), 1u);
            EXPECT_EQ((*fields)[0].path, Json::array({"color"}));
            EXPECT_EQ(net::edit_conflict_stored_record(conflict).value("color", Json()), "Navy");
            ASSERT_EQ(conflict.conflicts().size(), 1u);
            EXPECT_EQ(conflict.conflicts()[0].label, "Color");
            EXPECT_EQ(conflict.conflicts()[0].base, "Red");
            EXPECT_EQ(conflict.conflicts()[0].stored, "Navy");
            EXPECT_EQ(conflict.conflicts()[0].mine, "Black");
        }
        // Reading the database itself shows that the refused Black edit left no trace and that
        // both accepted edits are there.
        auto items = store::list_bom_items(db_path_);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0]["color"], "Navy");
        EXPECT_EQ(items[0]["composition"], "Cotton");
        // Nothing changed: nothing is sent.
        EXPECT_EQ(save_bom_item_edits_to_source(a, loaded, loaded), loaded);
    }
};

TEST_P(BomClients, DifferentFieldsOfOneItemBothSurviveThroughTheServer) {
    data::DataContext other = second();
    both_fields_survive_and_the_same_field_clashes(ctx(), other);
}

// One context can play both clients here, because a clash depends on the base record handed to the
// save and not on who sends it.
TEST_P(BomClients, DifferentFieldsOfOneItemBothSurviveInTheLocalStore) {
    use_local_server();
    both_fields_survive_and_the_same_field_clashes(ctx(), ctx());
}

TEST_P(BomClients, TheModuleLoadBuildsRowsFiguresAndItsCacheEntryOnCopies) {
    data::bom::save_bom_item_to_source(ctx(), Record{{"item_code", "F1"},
                                                     {"item_name", "Shell"},
                                                     {"bom_version", "V1"},
                                                     {"style_code", "AB1"},
                                                     {"status", "approved"},
                                                     {"color", "Red"},
                                                     {"moq", "12"},
                                                     {"purchase_uom", "M"}});
    // F2 has no status and gives its unit as uom, where F1 is approved and uses purchase_uom. The
    // pair covers both branches of the figures and both sources of the unit.
    data::bom::save_bom_item_to_source(
        ctx(),
        Record{
            {"item_code", "F2"}, {"item_name", "Lining"}, {"bom_version", "V1"}, {"style_code", "AB1"}, {"uom", "YD"}});
    BomLoadInputs inputs;
    // The pointer is set once, and the later switches of server must reach the load through this
    // same context.
    inputs.ctx = &ctx();
    inputs.tech_pack_library = {Record{{"style_code", "AB1"}}};
    // The library key is RED and the item's colour is Red, so the code 001 is found only if the
    // match ignores case.
    inputs.hooks.fill_color_code = [](const Record& item) {
        return apply_bom_color_code_library_to_row({{"RED", "001"}}, item);
    };
    // The items were saved without an item_id, so the id that keys the editor entry has to be
    // looked up in the store.
    std::string f1_id;
    for (const auto& item : store::list_bom_items(db_path_))
        if (item["item_code"] == "F1") f1_id = item["item_id"];
    inputs.latest_editors =
        data::LatestEditors(std::vector<Record>{Record{{"scope", "bom"}, {"entity_key", f1_id}, {"user_display_name", "Ann"}}});
    bool cache_read = false;
    // Returning nullopt is a cache miss. The flag shows that the load did ask the cache before its
    // result came from the source.
    inputs.read_bom_cache = [&]() -> std::optional<Record> {
        cache_read = true;
        return std::nullopt;
    };
    BomLoadResult loaded = load_bom_module_data(inputs);
    EXPECT_TRUE(cache_read);
    EXPECT_FALSE(loaded.cache_hit);
    EXPECT_EQ(loaded.tech_pack_library.size(), 1u);
    ASSERT_EQ(loaded.items.size(), 2u);
    EXPECT_EQ(loaded.status_text, "Loaded BOM: 2 item(s).");
    EXPECT_EQ(loaded.material_orders_created, 0);
    for (const auto& item : loaded.items) {
        EXPECT_EQ(item["latest_user_display"], item["item_code"] == "F1" ? "Ann" : "-");
        if (item["item_code"] == "F1") {
            EXPECT_EQ(item["color_code"], "001");
            // The quantity was saved as "12" and comes out of the load in decimal form.
            EXPECT_EQ(item["moq"], "12.0");
            EXPECT_EQ(item["booking_required_qty"], "0 M");  // approved, no orders: the figures as computed
            EXPECT_EQ(item["shortage_qty"], "0 M");
        } else {
            EXPECT_EQ(item["booking_required_qty"], "0 YD");  // not approved: zero in its unit
            EXPECT_EQ(item["po_summary"], "-");
        }
    }
    EXPECT_EQ(loaded.cache_payload["bom_items"].size(), 2u);
    EXPECT_EQ(loaded.cache_payload["bom_items_enriched"].size(), 2u);

    // A cache hit shows the cached rows, sanitised, and reads nothing else.
    inputs.read_bom_cache = [&] { return std::optional<Record>(loaded.cache_payload); };
    // With the server refusing connections, a load that still succeeds must have taken its rows
    // from the cache.
    use_refused_server();
    BomLoadResult cached = load_bom_module_data(inputs);
    EXPECT_TRUE(cached.cache_hit);
    EXPECT_EQ(cached.items.size(), 2u);
    EXPECT_EQ(cached.status_text, "Loaded BOM from cache: 2 item(s).");
    // A forced load reads the source; online, its failure is the load's failure.
    inputs.force = true;
    // The cache callback would still give a hit, so the throw also shows that force passes it by.
    EXPECT_THROW(load_bom_module_data(inputs), std::exception);

    // Without the library in memory, the tech-pack cache entry serves.
    use_server(base_url());
    inputs.tech_pack_library.clear();
    inputs.read_tech_pack_cache = [] {
        // The first list is empty and the second has one row, so getting ZZ9 shows that an empty
        // tech_pack_library falls through to tech_pack_rows.
        return std::optional<Record>(Record{{"tech_pack_library", Json::array()},
                                            {"tech_pack_rows", Json::array({Record{{"style_code", "ZZ9"}}})}});
    };
    EXPECT_EQ(load_bom_module_data(inputs).tech_pack_library.at(0)["style_code"], "ZZ9");
}

// The page's load keeps the rows alone: they come out as the whole load's do,
// each with its own latest editor among thousands of others' entries.
TEST_P(BomClients, TheRowsAloneLoadGivesTheWholeLoadsRowsAndEditors) {
    std::vector<Record> batch;
    // Explicit ids IT0 to IT39 let the expected editor be worked out from the id alone. Odd
    // numbers are approved and even ones are drafts, and the styles cycle through AB0, AB1 and
    // AB2, so the rows take different paths through the load.
    for (int n = 0; n < 40; ++n)
        batch.push_back(Record{{"item_id", "IT" + std::to_string(n)},
                               {"item_code", "C" + std::to_string(n)},
                               {"item_name", "Item " + std::to_string(n)},
                               {"bom_version", "V1"},
                               {"style_code", "AB" + std::to_string(n % 3)},
                               {"status", n % 2 ? "approved" : "draft"},
                               {"color", "Red"},
                               {"uom", "pcs"}});
    net::upsert_bom_items(ctx().server_settings(), "bulk_trims", batch);
    std::vector<Record> editors;
    // Odd numbers get a bom entry and even ones a costing entry under the same kind of key. IT8
    // therefore has an entry, but in the wrong scope, and must show no editor. Keys from IT40 up
    // match no item.
    for (int n = 0; n < 3000; ++n)
        editors.push_back(Record{{"scope", n % 2 ? "bom" : "costing"}, {"entity_key", "IT" + std::to_string(n)},
                                 {"user_display_name", "User " + std::to_string(n)}});
    // A later entry of an item wins over the earlier one.
    editors.push_back(Record{{"scope", "bom"}, {"entity_key", "IT7"}, {"user_display_name", "Last"}});
    BomLoadInputs inputs;
    inputs.ctx = &ctx();
    inputs.force = true;
    inputs.tech_pack_library = {Record{{"style_code", "AB1"}}};
    inputs.latest_editors = data::LatestEditors(editors);
    BomLoadResult whole = load_bom_module_data(inputs);
    // Nothing else in the inputs changes between the two loads, so a difference in the rows can
    // only come from this flag.
    inputs.whole_result = false;
    BomLoadResult rows_alone = load_bom_module_data(inputs);

    // Without this count, the comparison below would also pass on two empty lists. That comparison
    // covers the order of the rows as well as their content.
    ASSERT_EQ(whole.items.size(), 40u);
    EXPECT_EQ(rows_alone.items, whole.items);
    EXPECT_TRUE(rows_alone.source_items.empty());
    EXPECT_TRUE(rows_alone.tech_pack_library.empty());
    EXPECT_TRUE(rows_alone.cache_payload.empty());
    EXPECT_EQ(inputs.tech_pack_library.size(), 1u);  // the caller's library stays where it is
    EXPECT_EQ(whole.source_items.size(), 40u);
    for (const auto& item : rows_alone.items) {
        // Dropping the two letters of the id gives the number back: IT17 becomes 17 and expects
        // "User 17", IT8 expects "-", and IT7 expects the later entry.
        const int n = std::stoi(record_text(item, "item_id").substr(2));
        const std::string expected = n == 7 ? "Last" : n % 2 ? "User " + std::to_string(n) : "-";
        EXPECT_EQ(item["latest_user_display"], expected) << n;
        EXPECT_EQ(item["latest_user"], expected) << n;
    }
}

}  // namespace

MORAVEL_STORE_TEST_SUITE(BomClients);

namespace {

// Adds nothing to the base fixture, but gives these tests a suite name of their own, which TEST_P
// and the registration at the end both need.
class BomColorLibraryStore : public test::DataServerTest {};

TEST_P(BomColorLibraryStore, LoadsApplyTheStoredLibraryAndAFailedReadOnlyLosesTheCodes) {
    // Red has a blank primary_code, so its code must come from color_code, with 3 padded to 003.
    // The other entry has two spaces in its name and must still match NAVY BLUE, with 12 padded to
    // 012.
    Json stored = {{"items", Json::array({Json{{"color", "Red"}, {"primary_code", ""}, {"color_code", "3"}},
                                          Json{{"color", "navy  blue"}, {"primary_code", "12"}}})}};
    store::set_app_setting(db_path_, COLOR_CODE_LIBRARY_SETTING, stored);
    // The server pass comes first, because use_local_server() switches the fixture over for what
    // follows.
    for (bool server : {true, false}) {
        if (!server) use_local_server();
        BomCodeLibraries library(ctx());
        data::bom::BomSourceHooks hooks;
        // The hook holds the library by reference, so the library has to outlive every load that
        // uses these hooks.
        hooks.fill_color_code = [&](const Record& item) { return library.apply_bom_color_code_library_to_row(item); };
        // A separate id and version for each pass make the second save a new item and not an edit
        // of the first, since both passes share one database.
        data::bom::save_bom_item_to_source(ctx(), Record{{"item_id", server ? "S1" : "L1"},
                                                         {"item_code", "F1"},
                                                         {"item_name", "Shell"},
                                                         {"bom_version", server ? "V1" : "V2"},
                                                         {"color", "NAVY BLUE"}});
        for (const auto& item : data::bom::load_bom_items_from_source(ctx(), hooks))
            EXPECT_EQ(item["color_code"], "012") << server;
        EXPECT_EQ(library.resolve_bom_color_code_from_library(" red "), "003");
        EXPECT_FALSE(library.read_failed());
    }
    use_refused_server();
    // A new object is needed here, so that no rows read earlier can hide the failed read.
    BomCodeLibraries unreachable(ctx());
    EXPECT_TRUE(unreachable.load_bom_color_code_library_rows().empty());
    // The failed load returned an empty list without throwing, so this flag is what tells it apart
    // from a library that is really empty.
    EXPECT_TRUE(unreachable.read_failed());
    Record item = {{"color", "RED"}, {"color_code", ""}};
    // The item comes back unchanged with its code still blank, so a failed library read costs the
    // codes and not the rows.
    EXPECT_EQ(unreachable.apply_bom_color_code_library_to_row(item), item);
}

}  // namespace

MORAVEL_STORE_TEST_SUITE(BomColorLibraryStore);
