// Two clients of the real moravel-server (SQLite and PostgreSQL): generation
// from tech packs against prices entered meanwhile and a second generation,
// quick status against edits made since the list loaded, and the consumption
// rule against lines another user added.
#include "data/data_fixture.h"
#include "data/tech_pack_merge_source.h"
#include "domain/bom/bulk_actions.h"
#include "data/bom/bulk_actions.h"
#include "domain/bom/consumption_rule.h"
#include "data/bom/consumption_rule.h"
#include "domain/bom/generation.h"
#include "data/bom/generation.h"
#include "domain/bom/record.h"
#include "data/bom/source.h"
#include "store/bom.h"
#include "store/entity_history.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

#include <thread>

using namespace moravel;
using namespace moravel::domain::bom;
using namespace moravel::data::bom;

namespace {

// ctx() is one client and second() makes another on the same server and database. The helpers that
// look at results read the store through db_path_, past both clients, so the assertions see what
// was saved and not what a client holds in memory.
class BomGenerationClients : public test::DataServerTest {
protected:
    data::DataContext second() { return data::DataContext(db_path_, test::server_settings_for(base_url())); }

    // Makes a tech pack with one TRIM section of `items` lines. The generator numbers them per
    // style, so AB12 with three lines gives AB12-TRM-001 to AB12-TRM-003.
    static Record style_row(const std::string& style, int items) {
        Json list = Json::array();
        for (int i = 0; i < items; ++i)
            list.push_back(Json{{"component", "Trim " + std::to_string(i)}, {"qty_um", "2 EA"}});
        return Record{{"style_code", style},
                      {"overview_data", {{"season", "FA"}, {"brand", "B"}}},
                      {"bom_data", Json::array({Json{{"section", "TRIM"}, {"colorways", Json::array()}, {"items", list}}})}};
    }

    // The generator fills each entry in place: the items and the failure text start empty and are
    // read by the caller afterwards. The fixed time keeps the input the same from run to run.
    std::vector<StyleGeneration> generate(const data::DataContext& client, const Record& row) {
        std::vector<StyleGeneration> styles = {{record_text(row, "style_code"), row, {}, ""}};
        generate_bom_items_for_styles(client, styles, {}, "2024-01-01 00:00:00");
        return styles;
    }

    std::map<std::string, int> stored_codes() {
        std::map<std::string, int> counts;
        // Counts per code rather than collecting a set, so a code stored twice by competing
        // clients shows as 2.
        for (const auto& item : store::list_bom_items(db_path_)) ++counts[record_text(item, "item_code")];
        return counts;
    }

    Record stored_by_code(const std::string& code) {
        for (const auto& item : store::list_bom_items(db_path_))
            if (record_text(item, "item_code") == code) return *normalize_bom_item_payload(item);
        // This marks the test as failed but does not stop it, so an empty object is returned for
        // the lines that follow.
        ADD_FAILURE() << "no item " << code;
        return Record::object();
    }

    std::vector<Record> library() {
        std::vector<Record> records;
        for (const auto& record : store::list_tech_pack_records(db_path_)) records.push_back(record);
        return records;
    }

    // Runs the rule with a library copy chosen by the caller, which may be older than the store,
    // while BOM items are read now. No `styles` means a full run.
    ConsumptionRunResult run_rule(const data::DataContext& client, const std::vector<Record>& snapshot,
                                  std::optional<std::set<std::string>> styles = std::nullopt) {
        ConsumptionRunInputs inputs;
        inputs.ctx = &client;
        inputs.bom_items = store::list_bom_items(db_path_);
        inputs.library = std::make_shared<const std::vector<Record>>(snapshot);
        inputs.styles = std::move(styles);
        // Gives the rule a way to fetch the current record of a style, since the snapshot may lack
        // lines saved after it was taken.
        inputs.reread = [this](const std::string& style) { return store::get_tech_pack_record(db_path_, style); };
        return run_bom_consumption_rule(inputs);
    }
};

TEST_P(BomGenerationClients, ARegenerationKeepsAPriceEnteredMeanwhileAndTwoAtOnceStoreEachCodeOnce) {
    Record row = style_row("AB12", 3);
    auto first = generate(ctx(), row);
    ASSERT_EQ(first[0].failure, "");
    ASSERT_EQ(first[0].items.size(), 3u);
    EXPECT_EQ(record_text(first[0].items[0], "item_code"), "AB12-TRM-001");

    // The other client enters a price on the generated item; this one regenerates.
    data::DataContext other = second();
    // The save takes the item as loaded and the item as edited, so the untouched copy has to be
    // kept beside the changed one.
    Record loaded = stored_by_code("AB12-TRM-002");
    Record priced = loaded;
    priced["standard_price"] = "1.25";
    priced["currency"] = "USD";
    save_bom_item_edits_to_source(other, loaded, priced);
    // The tech pack is the same as before and holds no price, so the values checked below can only
    // have come from the other client's save.
    auto again = generate(ctx(), style_row("AB12", 3));
    ASSERT_EQ(again[0].failure, "");
    EXPECT_EQ(stored_by_code("AB12-TRM-002")["standard_price"], "1.25");
    EXPECT_EQ(stored_by_code("AB12-TRM-002")["currency"], "USD");
    // The second run finds the stored item by its code and keeps its id, so references to that id
    // still hold.
    EXPECT_EQ(record_text(again[0].items[1], "item_id"), record_text(loaded, "item_id"));

    // Both generate a new style at once.
    Record fresh = style_row("CD34", 5);
    // Each thread has its own client and its own result list; they share just the input row, which
    // neither changes. Both must be joined before the store is counted.
    std::vector<StyleGeneration> a, b;
    std::thread one([&] { a = generate(ctx(), fresh); });
    std::thread two([&] { b = generate(other, fresh); });
    one.join();
    two.join();
    auto counts = stored_codes();
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(counts["CD34-TRM-00" + std::to_string(i)], 1) << i;
    // Three AB12 codes and five CD34 codes. The lookups above add a missing code with count 0, so
    // this total catches extra codes, while the loop catches missing ones.
    EXPECT_EQ(counts.size(), 8u);

    // A style without BOM items says so.
    auto empty = generate(ctx(), Record{{"style_code", "EMPTY1"}, {"bom_data", Json::array()}});
    // The failure is reported in the style's own entry and not thrown, so other styles in the same
    // call can go on.
    EXPECT_EQ(empty[0].failure, "EMPTY1: no BOM item found in Tech Pack.");
}

TEST_P(BomGenerationClients, InLocalModeAGenerationAuditsWhatItStoredInTheUsersName) {
    use_local_server();
    sign_in("gen@x.com", "Gen");
    // Reads the newest history on each call and keeps the rows of the "bom" scope, so entries of
    // other scopes do not disturb the counts.
    auto audit_rows = [this] {
        std::vector<Record> rows;
        for (auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 100))
            if (row.value("scope", "") == "bom") rows.push_back(row);
        return rows;
    };
    const Record actor{{"email", "gen@x.com"}, {"display_name", "Gen"}};
    std::vector<StyleGeneration> styles = {{"AU1", style_row("AU1", 2), {}, ""}};
    generate_bom_items_for_styles(ctx(), styles, {}, "2024-01-01 00:00:00", actor);
    ASSERT_EQ(styles[0].items.size(), 2u) << styles[0].failure;
    auto rows = audit_rows();
    // One row for each item stored, not one for the whole generation.
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.value("action", ""), "create");
        EXPECT_EQ(row.value("user_email", ""), "gen@x.com");
        EXPECT_EQ(row.value("user_display_name", ""), "Gen");
    }
    // Generated again unchanged: no further row.
    styles = {{"AU1", style_row("AU1", 2), {}, ""}};
    // The list was built anew above because the first call filled in the items of the old one.
    generate_bom_items_for_styles(ctx(), styles, {}, "2024-01-01 00:00:00", actor);
    EXPECT_EQ(audit_rows().size(), 2u);
}

TEST_P(BomGenerationClients, QuickStatusPatchesTheStatusOnlyAndAMovedStatusFailsAlone) {
    generate(ctx(), style_row("AB12", 3));
    std::vector<Record> list;
    for (const auto& item : store::list_bom_items(db_path_)) list.push_back(*normalize_bom_item_payload(item));
    // The later checks name codes by position, so the list is put in code order instead of relying
    // on the order the store returns.
    std::sort(list.begin(), list.end(), [](const Record& x, const Record& y) {
        return record_text(x, "item_code") < record_text(y, "item_code");
    });
    // Meanwhile another user enters a price on one and moves another to checking.
    data::DataContext other = second();
    Record priced = list[0];
    priced["standard_price"] = "3.5";
    // The list keeps its old copies: list[0] still lacks the price and list[1] still has the
    // earlier status when the quick update runs.
    save_bom_item_edits_to_source(other, list[0], priced);
    Record checking = list[1];
    checking["status"] = "checking";
    save_bom_item_edits_to_source(other, list[1], checking);

    // The first item is passed twice and counts once: three targets, of which one fails and two
    // are updated.
    QuickStatusResult result = quick_update_bom_status(ctx(), {list[0], list[1], list[2], list[0]}, "approved");
    EXPECT_EQ(result.target_item_ids.size(), 3u);
    ASSERT_EQ(result.failed.size(), 1u);
    // The message starts with the item code, so the user can tell which row was refused.
    EXPECT_TRUE(result.failed[0].starts_with("AB12-TRM-002: ")) << result.failed[0];
    EXPECT_EQ(result.updated_item_ids.size(), 2u);
    EXPECT_EQ(stored_by_code("AB12-TRM-001")["status"], "approved");
    // The copy handed in had no such price. Had the whole row been written back instead of the
    // status, 3.5 would be lost.
    EXPECT_EQ(stored_by_code("AB12-TRM-001")["standard_price"], "3.5");
    EXPECT_EQ(stored_by_code("AB12-TRM-002")["status"], "checking");
    EXPECT_EQ(stored_by_code("AB12-TRM-003")["status"], "approved");

    // Rows already in the target status: nothing saved.
    QuickStatusResult none = quick_update_bom_status(ctx(), {stored_by_code("AB12-TRM-001")}, "approved");
    EXPECT_TRUE(none.updated_item_ids.empty());
    EXPECT_TRUE(none.failed.empty());

    // A record with an empty id is passed over and does not stop the deletion of the others.
    BomDeleteResult deleted = delete_bom_items(ctx(), {stored_by_code("AB12-TRM-003"), Record{{"item_id", ""}}});
    EXPECT_EQ(deleted.deleted_item_ids.size(), 1u);
    EXPECT_EQ(stored_codes().count("AB12-TRM-003"), 0u);
}

TEST_P(BomGenerationClients, ALineAddedMeanwhileSurvivesTheApprovalRunAndGroupLinesFollowStatus) {
    generate(ctx(), style_row("AB12", 2));
    // The rule works on stored tech packs, and generation alone was given its row in memory, so a
    // record without versions is saved first.
    store::save_tech_pack_record(db_path_, Record{{"style_code", "AB12"}, {"consumption_versions", Json::array()}});
    std::vector<Record> snapshot = library();  // this client's copy, taken before the other's line

    Record first = stored_by_code("AB12-TRM-001");
    Record second_item = stored_by_code("AB12-TRM-002");
    data::DataContext other = second();
    // Both items must be approved before the run, since the group lines checked below follow the
    // approved status.
    for (const Record* item : {&first, &second_item}) {
        Record approved = *item;
        approved["status"] = "approved";
        save_bom_item_edits_to_source(ctx(), *item, approved);
    }
    // The other user adds a line for the first item to the booking version.
    Json added = {{"line_id", "USER-1"}, {"bom_item_id", record_text(first, "item_id")}, {"consumption", "4"},
                  {"uom", "EA"}};
    // This goes straight to the store through the other client, so the snapshot taken above does
    // not know the line. A run that wrote its own copy back would erase it.
    data::save_tech_pack_consumption_changes_to_source(
        other, "AB12", Json::array({Json{{"version_type", "booking"}, {"op", "add"}, {"line", added}}}));

    auto run = run_rule(ctx(), snapshot);
    // The message part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(run.warnings.empty()) << run.warnings.front();
    Record stored = *store::get_tech_pack_record(db_path_, "AB12");
    // A missing version gives an empty list, so an expectation of "empty" holds both when the
    // version is gone and when it has no lines.
    auto lines_of = [](const Record& record, const char* type) {
        for (const auto& version : record["consumption_versions"])
            if (version["version_type"] == type) return version["lines"];
        return Json::array();
    };
    ASSERT_EQ(lines_of(stored, "booking").size(), 1u);
    EXPECT_EQ(lines_of(stored, "booking")[0]["line_id"], "USER-1");
    Json production = lines_of(stored, "production");
    ASSERT_EQ(production.size(), 2u);  // one group line per approved trim
    EXPECT_EQ(production[0]["bom_item_code"], "AB12-TRM-001");
    EXPECT_EQ(production[1]["bom_item_code"], "AB12-TRM-002");

    // Back to draft: the group line and the user's line leave.
    Record back = stored_by_code("AB12-TRM-001");
    Record draft = back;
    draft["status"] = "draft";
    save_bom_item_edits_to_source(ctx(), back, draft);
    Record back2 = stored_by_code("AB12-TRM-002");
    Record draft2 = back2;
    draft2["status"] = "draft";
    save_bom_item_edits_to_source(ctx(), back2, draft2);
    // The snapshot is now the record just read, so this run starts with both the group lines and
    // USER-1 in view.
    run_rule(ctx(), {stored});
    stored = *store::get_tech_pack_record(db_path_, "AB12");
    EXPECT_TRUE(lines_of(stored, "production").empty());
    // USER-1 was linked to the first item by id, and it goes once that item is no longer approved,
    // although a user entered it.
    EXPECT_TRUE(lines_of(stored, "booking").empty());
}

TEST_P(BomGenerationClients, TheRuleForTheTouchedStylesGivesWhatTheFullRunGives) {
    // A generated library of a few styles with lines that link items across styles.
    std::vector<StyleGeneration> styles;
    for (const char* style : {"S1", "S2", "S3", "S4"}) styles.push_back({style, style_row(style, 3), {}, ""});
    generate_bom_items_for_styles(ctx(), styles, {}, "2024-01-01 00:00:00");
    for (const char* style : {"S1", "S2", "S3", "S4"}) {
        // Each of the four styles gets a costing line naming the item of S1, so a status change on
        // that one item reaches all four tech packs.
        Json lines = Json::array({Json{{"line_id", std::string(style) + "-L"}, {"bom_item_code", "S1-TRM-001"}}});
        store::save_tech_pack_record(
            db_path_, Record{{"style_code", style},
                             {"consumption_versions", Json::array({Json{{"version_type", "costing"}, {"lines", lines}}})}});
    }
    for (const auto& item : store::list_bom_items(db_path_)) {
        Record row = *normalize_bom_item_payload(item);
        Record approved = row;
        approved["status"] = "approved";
        save_bom_item_edits_to_source(ctx(), row, approved);
    }
    // This full run settles the library for the approved items first, so that what changes later
    // comes from the one item set back to draft.
    run_rule(ctx(), library());
    std::vector<Record> before = library();

    // One item goes back to draft: the touched styles alone, then the full run.
    Record item = stored_by_code("S1-TRM-001");
    Record draft = item;
    draft["status"] = "draft";
    save_bom_item_edits_to_source(ctx(), item, draft);
    // The index is built from the library before the item's lines are removed; afterwards there
    // would be no link left to find the other styles by.
    ConsumptionLinkIndex links(before);
    auto touched = links.styles_touched_by({draft});
    EXPECT_EQ(touched, (std::set<std::string>{"S1", "S2", "S3", "S4"}));
    run_rule(ctx(), before, touched);
    std::vector<Record> partial = library();
    // A full run on top of the partial one must find nothing to do. A style missed by the index
    // would show here as a change.
    auto full = run_rule(ctx(), partial);
    EXPECT_EQ(full.change_count, 0);
    EXPECT_EQ(library(), partial);
    // Equal results alone could also mean that neither run did anything, so the lines naming the
    // draft item are checked to be gone.
    for (const auto& record : partial)
        for (const auto& version : record["consumption_versions"])
            for (const auto& line : version["lines"]) EXPECT_NE(line.value("bom_item_code", ""), "S1-TRM-001");
}

// GoogleTest runs TEST_P bodies only for a suite that has been instantiated, so the tests above
// depend on this line.
MORAVEL_STORE_TEST_SUITE(BomGenerationClients);

}  // namespace
