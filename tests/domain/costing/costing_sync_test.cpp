// Prices and consumption between costing forms, BOM items and tech packs:
// the look-ups as tables, and the syncs through the real moravel-server on
// SQLite and PostgreSQL, with two clients where the point is what others
// changed meanwhile.
#include "data/data_fixture.h"
#include "data/tech_pack_merge_source.h"
#include "domain/bom/consumption_rule.h"
#include "data/bom/consumption_rule.h"
#include "data/bom/item_list_store.h"
#include "data/bom/source.h"
#include "data/costing/costing_sync.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "net/operations_costing_forms.h"
#include "store/costing_form_records.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace moravel::domain::costing {
using namespace moravel::data::costing;
namespace {

// ---- look-ups ------------------------------------------------------------------------------------

TEST(CostingSyncLookups, StyleListCoversTheStylesItNames) {
    struct Case {
        const char* list;
        const char* style;
        bool covered;
    };
    // Comma, slash, semicolon and newline each part the styles, and case is ignored, so "a1;b2"
    // covers A1. A list that names nothing, either empty or made of separators alone such as " ; /
    // ", covers D4: no styles means no limit. An empty style is covered even by "A1", so a caller
    // that does not know its style is not shut out.
    const Case cases[] = {{"A1, B2/C3", "A1", true}, {"A1, B2/C3", "B2", true}, {"A1, B2/C3", "C3", true},
                          {"A1, B2/C3", "D4", false}, {"", "D4", true},      {" ; / ", "D4", true},
                          {"a1;b2", "A1", true},      {"A1\nB2", "B2", true}, {"A1", "", true}};
    for (const auto& c : cases)
        EXPECT_EQ(_costing_style_matches_bom_style_list(c.list, c.style), c.covered) << c.list << " / " << c.style;
}

// Items 1 and 2 share the code K, and the one of another style stands first on purpose. A look-up
// that took the first equal code would give 1 for style S1, where 2 is expected.
TEST(CostingSyncLookups, ALineFindsTheItemOfItsOwnStyleFirst) {
    Records items{Record{{"item_id", "1"}, {"item_code", "K"}, {"style_code", "OTHER"}},
                  Record{{"item_id", "2"}, {"item_code", "K"}, {"style_code", "S1"}},
                  Record{{"item_id", "3"}, {"item_code", "M"}, {"style_code", "OTHER"}}};
    struct Case {
        Json line;
        const char* style;
        const char* found;
    };
    // Style ZZ has no item of its own, so the look-up falls back to the first item with the code,
    // which is 1. The code is trimmed (" K ") and may stand under item_code or bom_item_code. A
    // name equal to a code does not count, and no match gives an empty record, read here as an
    // empty item_id.
    const Case cases[] = {{Json{{"item_code", "K"}}, "S1", "2"},
                          {Json{{"item_code", "K"}}, "ZZ", "1"},
                          {Json{{"item_code", " K "}}, "", "1"},
                          {Json{{"bom_item_code", "M"}}, "S1", "3"},
                          {Json{{"item_code", "X"}}, "S1", ""},
                          {Json{{"name", "K"}}, "S1", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(json_text(_costing_form_find_bom_item(items, c.line, c.style).value("item_id", Json(""))), c.found)
            << c.line.dump();
}

TEST(CostingSyncLookups, LineAndItemMatchByCodeElseById) {
    Record item{{"item_id", "id1"}, {"item_code", "K"}};
    EXPECT_TRUE(_costing_line_matches_bom(Json{{"item_code", "K"}}, item));
    EXPECT_TRUE(_costing_line_matches_bom(Json{{"bom_item_code", "K"}}, item));
    EXPECT_TRUE(_costing_line_matches_bom(Json{{"bom_item_id", "id1"}}, item));
    EXPECT_FALSE(_costing_line_matches_bom(Json{{"item_code", "Z"}}, item));
    // Two missing codes must not count as equal. Otherwise a blank form line would match an item
    // without a code and take its price or consumption.
    EXPECT_FALSE(_costing_line_matches_bom(Json::object(), Record{{"item_code", ""}}));
}

TEST(CostingSyncLookups, SectionChoicesDropRepeatsWhateverTheirCase) {
    // Without items the built-in choices come back in this order. LABELS and Label both stay
    // because they differ by more than case.
    EXPECT_EQ(_costing_form_bom_section_options({}),
              (std::vector<std::string>{"MATERIAL", "TRIM", "LABELS", "PACKAGING", "ARTWORK", "Shell", "Label", "Other"}));
    // The current section goes to the front in its own spelling, so "trim" replaces the built-in
    // TRIM instead of standing beside it. Sections found on the items follow the built-in ones,
    // which puts Zipper last.
    std::vector<std::string> with_current = _costing_form_bom_section_options({Record{{"section", "Zipper"}}}, "trim");
    EXPECT_EQ(with_current.front(), "trim");
    EXPECT_EQ(std::count(with_current.begin(), with_current.end(), "TRIM"), 0);
    EXPECT_EQ(with_current.back(), "Zipper");
}

// Three sources meet in one line. Consumption, unit and waste come from the consumption line, the
// name comes from the item, and price, currency, scope, note and line id come from the preserved
// form line. The item's 9 VND therefore must not replace the 3.2 USD typed into the form.
TEST(CostingSyncLookups, AFormLineFromConsumptionKeepsItsPriceCurrencyScopeAndNote) {
    Records items{Record{{"item_code", "K"}, {"item_name", "Knit"}, {"standard_price", "9"}, {"currency", "VND"}}};
    Json preserved{{"item_code", "K"}, {"price", "3.2"}, {"currency", "USD"}, {"usage_scope", "By Color"},
                   {"note", "keep"}, {"line_id", "L1"}};
    Record line = _costing_form_line_from_consumption(
        items, Json{{"bom_item_code", "K"}, {"consumption", "1.5"}, {"uom", "M"}, {"waste_percent", "4"}}, "S1",
        preserved);
    EXPECT_EQ(line["price"], "3.2");
    EXPECT_EQ(line["currency"], "USD");
    EXPECT_EQ(line["usage_scope"], "By Color");
    EXPECT_EQ(line["note"], "keep");
    EXPECT_EQ(line["consumption"], "1.5");
    EXPECT_EQ(line["uom"], "M");
    // The two sides name the same figure differently: waste_percent on a consumption line is
    // loss_percent on a form line.
    EXPECT_EQ(line["loss_percent"], "4");
    EXPECT_EQ(line["name"], "Knit");
    EXPECT_EQ(line["line_id"], "L1");
    // Without a preserved line the item's price comes in.
    Record fresh = _costing_form_line_from_consumption(items, Json{{"bom_item_code", "K"}}, "S1");
    EXPECT_EQ(fresh["price"], "9");
    EXPECT_EQ(fresh["usage_scope"], "All");
}

TEST(CostingSyncLookups, AConsumptionLineFromAFormLineKeepsTheIdsOfTheExistingLine) {
    // With no costing_id to keep, one is built from the style, the version type in capitals, the
    // index padded to three digits and the first six characters of the line id in capitals: AB12,
    // booking, 3 and 9f3c2a... give AB12-BOOKING-003-9F3C2A.
    Record built = _costing_consumption_line_from_form_line(
        {}, Json{{"item_code", "K"}, {"consumption", "2"}}, "AB12", "booking", 3,
        Json{{"line_id", "9f3c2a00000000000000000000000000"}});
    EXPECT_EQ(built["costing_id"], "AB12-BOOKING-003-9F3C2A");
    EXPECT_EQ(built["line_id"], "9f3c2a00000000000000000000000000");
    // The field count pins the shape of a consumption line. Adding or dropping a field in the
    // builder means changing this number too.
    EXPECT_EQ(built.size(), 16u);
    // A line that already has a costing_id keeps it, although style, type and index would build
    // another one. The BOM item id and the scope also come from the existing line, since the form
    // line names neither.
    Record kept = _costing_consumption_line_from_form_line(
        {}, Json{{"item_code", "K"}}, "AB12", "costing", 1,
        Json{{"line_id", "x"}, {"costing_id", "C-1"}, {"bom_item_id", "b"}, {"usage_scope", "By Size"}});
    EXPECT_EQ(kept["costing_id"], "C-1");
    EXPECT_EQ(kept["bom_item_id"], "b");
    EXPECT_EQ(kept["usage_scope"], "By Size");
}

TEST(CostingSyncLookups, TheConsumptionTableTakesWholeRowsAndSingleVersionRows) {
    // The table is keyed by version type, then by style in capitals. A row without version_type
    // can carry a value for several versions, while a row with one fills that version alone. The
    // unknown type "odd" is taken as costing. A row without a style and an entry that is not an
    // object are skipped, which leaves A1 and C3 under costing.
    CostingConsumptionTable table = costing_consumption_table(Json::array(
        {Json{{"style_code", "a1"}, {"costing", "1.2"}},
         Json{{"style_code", "B2"}, {"version_type", "sample"}, {"consumption", " 2 "}},
         Json{{"style_code", "C3"}, {"version_type", "odd"}, {"consumption", "3"}},
         Json{{"style_code", ""}, {"costing", "9"}}, Json("not a row")}));
    EXPECT_EQ(table["costing"]["A1"], "1.2");
    EXPECT_EQ(table["production"]["A1"], "");
    EXPECT_EQ(table["sample"]["B2"], "2");
    EXPECT_FALSE(table["costing"].count("B2"));
    EXPECT_EQ(table["costing"]["C3"], "3");
    EXPECT_EQ(table["costing"].size(), 2u);
}

// The guard remembers the flag's value, sets it to true and puts the old value back when it goes
// out of scope. The inner guard found true, so its end must leave true; resetting to false there
// would lift the outer guard too early. The throw shows that stack unwinding restores the flag as
// well.
TEST(CostingSyncLookups, AGuardGivesBackTheValueItFoundAlsoOnFailure) {
    bool flag = false;
    try {
        CostingSyncGuard outer(flag);
        EXPECT_TRUE(flag);
        {
            CostingSyncGuard inner(flag);
        }
        EXPECT_TRUE(flag);
        throw std::runtime_error("step failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(flag);
}

TEST(CostingSyncLookups, ChangedRecordsMergeByIdWithTheNewerStampFirst) {
    // Item 1 is newer here than in the incoming batch and item 2 is older, so one must stay and
    // the other must be replaced. Item 3 is unknown and carries no stamp, and it is appended.
    Records items{Record{{"item_id", "1"}, {"standard_price", "1"}, {"updated_at", "2026-01-02 00:00:00"}},
                  Record{{"item_id", "2"}, {"standard_price", "1"}, {"updated_at", "2026-01-01 00:00:00"}}};
    merge_changed_bom_items(items, {Record{{"item_id", "1"}, {"standard_price", "old"}, {"updated_at", "2026-01-01 00:00:00"}},
                                    Record{{"item_id", "2"}, {"standard_price", "new"}, {"updated_at", "2026-01-03 00:00:00"}},
                                    Record{{"item_id", "3"}, {"standard_price", "3"}}});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]["standard_price"], "1");
    EXPECT_EQ(items[1]["standard_price"], "new");
    EXPECT_EQ(items[2]["item_id"], "3");
    Records library{Record{{"style_code", "S1"}, {"last_updated", "2026-01-02 00:00:00"}, {"v", 1}}};
    // Tech packs are matched by style code without regard to case and compared by last_updated,
    // where BOM items use item_id and updated_at. The field v only shows which copy won.
    merge_changed_tech_packs(library, {Record{{"style_code", "s1"}, {"last_updated", "2026-01-03 00:00:00"}, {"v", 2}}});
    EXPECT_EQ(library.at(0)["v"], 2);
}

// ---- through the server ---------------------------------------------------------------------------

class CostingSyncThroughServer : public test::DataServerTest {
protected:
    // The second client is built on first use and kept for the rest of the test. It shares the
    // database and the server with ctx() but has a context of its own, so its saves are changes
    // that the first client's copies do not know about.
    data::DataContext& other() {
        if (!other_) other_ = std::make_unique<data::DataContext>(db_path_, test::server_settings_for(base_url()));
        return *other_;
    }

    // The form starts from the empty stored shape, not from what the store holds for this style
    // and option. A test therefore has to pass each field it relies on.
    Record save_form(const char* style, const char* option, const Record& changes) {
        Record form = empty_stored_costing_form(style, option);
        for (const auto& [key, value] : changes.items()) form[key] = value;
        return save_costing_form_record_to_source(ctx(), cache_, form);
    }

    Record save_item(const Record& item) { return data::bom::save_bom_item_to_source(ctx(), item); }

    // This reads the store directly, past the cache and the server, so the checks see what was
    // really written. The result is an empty object when the style has no such option.
    Record stored_form(const char* style, const char* option = "1") {
        for (const auto& form : store::list_costing_forms(db_path_, style))
            if (json_text(form["option"]) == option) return form;
        return Record::object();
    }

    // A missing tech pack, a missing version and a version without lines all read as an empty
    // array. A test that must tell them apart needs another check.
    Json stored_version_lines(const char* style, const char* type) {
        auto record = store::get_tech_pack_record(db_path_, style);
        if (!record) return Json::array();
        for (const auto& version : (*record)["consumption_versions"])
            if (json_text(version["version_type"]) == type) return version["lines"];
        return Json::array();
    }

    std::unique_ptr<data::DataContext> other_;
    CostingFormCache cache_;
};

Json material(const char* code, const char* price, const char* consumption = "1") {
    return Json{{"item_code", code}, {"name", code}, {"price", price}, {"consumption", consumption}, {"currency", "USD"}};
}

TEST_P(CostingSyncThroughServer, AnItemsPriceReachesTheMaterialLinesOfTheStylesItCovers) {
    // Z9 stands outside the item's style list and serves as the control. Line M and the actual
    // lines are controls inside the covered forms: the push may touch neither another code nor
    // another list.
    for (const char* style : {"A1", "B2", "Z9"})
        save_form(style, "1", {{"material_lines", Json::array({material("K", "1"), material("M", "1")})},
                               {"actual_lines", Json::array({material("K", "1")})}});
    CostingSyncContext sync(ctx(), &cache_);
    // The empty currency means the item has none to give, so the lines keep their USD while the
    // price changes. The count of 2 is one K line in each of A1 and B2.
    Record item{{"item_id", "i1"}, {"item_code", "K"}, {"style_code", "A1, B2"}, {"standard_price", "2.5"}, {"currency", ""}};
    EXPECT_EQ(sync_costing_form_prices_from_bom_item(sync, item), 2);
    for (const char* style : {"A1", "B2"}) {
        Record form = stored_form(style);
        EXPECT_EQ(form["material_lines"][0]["price"], "2.5") << style;
        EXPECT_EQ(form["material_lines"][0]["currency"], "USD") << style;
        EXPECT_EQ(form["material_lines"][1]["price"], "1") << style;
        EXPECT_EQ(form["actual_lines"][0]["price"], "1") << style;
    }
    EXPECT_EQ(stored_form("Z9")["material_lines"][0]["price"], "1");
    EXPECT_EQ(sync.changed_forms.size(), 2u);
    // Nothing left to change: nothing counted; an item without styles covers every style.
    EXPECT_EQ(sync_costing_form_prices_from_bom_item(sync, item), 0);
    // A1 and B2 already hold 2.5, so they count this time for the currency alone, while Z9 takes
    // both price and currency. The currency is stored in capitals, vnd as VND.
    item["style_code"] = "";
    item["currency"] = "vnd";
    EXPECT_EQ(sync_costing_form_prices_from_bom_item(sync, item), 3);
    EXPECT_EQ(stored_form("Z9")["material_lines"][0]["currency"], "VND");
    // This item has no styles and so would cover each form, but it also has no price. The result
    // of 0 shows that a missing price is not pushed as an empty one.
    EXPECT_EQ(sync_costing_form_prices_from_bom_item(sync, Record{{"item_code", "K"}}), 0);
}

TEST_P(CostingSyncThroughServer, AFormPriceAndASampleSavedMeanwhileWithAnApprovalAllStay) {
    Record item = save_item(Record{{"item_id", "k1"}, {"item_code", "K"}, {"item_name", "Knit"}, {"bom_version", "V1"},
                                   {"style_code", "X"}, {"standard_price", "1"}, {"currency", "USD"}, {"status", "draft"}});
    store::save_tech_pack_record(db_path_, Record{{"style_code", "X"}, {"consumption_versions", Json::array()}});
    // Client A's worker starts: its copies of the items and the library.
    CostingSyncContext sync(ctx(), &cache_);
    // These copies are taken before the other client saves, and the order matters: from here on
    // they say "draft" and hold no sample version. Writing whole records back from them would undo
    // the approval and drop the sample line.
    sync.bom_items = data::bom::load_bom_items_from_source(ctx());
    sync.tech_pack_library = {*store::get_tech_pack_record(db_path_, "X")};

    // Meanwhile B approves the item and saves X's sample version.
    Record approved = item;
    approved["status"] = "approved";
    bom::save_bom_item_edits_to_source(other(), item, approved);
    // The tech pack was stored without versions, so this one "add" also has to bring the sample
    // version into being.
    data::save_tech_pack_consumption_changes_to_source(
        other(), "X",
        Json::array({Json{{"version_type", "sample"},
                          {"op", "add"},
                          {"line", Json{{"line_id", "s1"}, {"bom_item_code", "K"}, {"consumption", "7"}}}}}));

    // A's form save: the new price into the item, the lines into the costing version.
    Record form = save_form("X", "1", {{"material_lines", Json::array({material("K", "4.75", "1.1")})}});
    // The sync still works from the old copies, yet the checks below expect the approval and the
    // sample line to survive. So just the price of the item and the costing lines of the tech pack
    // may be written.
    EXPECT_EQ(sync_bom_prices_from_costing_form(sync, form), 1);
    Record tech_pack = sync_tech_pack_consumption_from_costing_form(sync, form);
    ASSERT_FALSE(tech_pack.empty());

    auto items = data::bom::load_bom_items_from_source(ctx());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["status"], "approved");
    EXPECT_EQ(items[0]["standard_price"], "4.75");
    EXPECT_EQ(stored_version_lines("X", "sample").size(), 1u);
    EXPECT_EQ(stored_version_lines("X", "sample")[0]["consumption"], "7");
    ASSERT_EQ(stored_version_lines("X", "costing").size(), 1u);
    EXPECT_EQ(stored_version_lines("X", "costing")[0]["consumption"], "1.1");
    EXPECT_EQ(sync.changed_bom_items.size(), 1u);
    EXPECT_EQ(sync.changed_tech_packs.size(), 1u);
    EXPECT_TRUE(sync.warnings.empty());
}

TEST_P(CostingSyncThroughServer, ATechPackLineChangedMeanwhileIsReadAgainOnce) {
    store::save_tech_pack_record(
        db_path_, Record{{"style_code", "Y"},
                         {"consumption_versions",
                          Json::array({Json{{"version_type", "costing"},
                                            {"lines", Json::array({Json{{"line_id", "c1"}, {"bom_item_code", "K"},
                                                                        {"consumption", "1"}, {"usage_scope", "All"}}})}}})}});
    CostingSyncContext sync(ctx(), &cache_);
    // The worker's copy holds consumption 1 for line c1. The next save moves the store to 5, so a
    // change worked out from this copy starts from a value that is no longer there.
    sync.tech_pack_library = {*store::get_tech_pack_record(db_path_, "Y")};
    // Another user changes the line's consumption after A's worker took its copy.
    data::save_tech_pack_consumption_changes_to_source(
        other(), "Y",
        Json::array({Json{{"version_type", "costing"}, {"op", "change"}, {"line_id", "c1"},
                          {"fields", Json{{"consumption", "5"}}}, {"base", Json{{"consumption", "1"}}}}}));
    Record form = save_form("Y", "1", {{"material_lines", Json::array({material("K", "1", "2")})}});
    Record saved = sync_tech_pack_consumption_from_costing_form(sync, form);
    ASSERT_FALSE(saved.empty());
    // The clash is settled without a warning. The form's 2 replaces the other user's 5, and the
    // line keeps its id c1 instead of being added a second time.
    EXPECT_TRUE(sync.warnings.empty());
    Json lines = stored_version_lines("Y", "costing");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["line_id"], "c1");
    EXPECT_EQ(lines[0]["consumption"], "2");
}

TEST_P(CostingSyncThroughServer, ABomItemsConsumptionRowsReachTheTechPacksAndForms) {
    // The item covers two styles, but only A gets a tech pack below. That is why the first push
    // counts one tech pack and two forms.
    Record item = save_item(Record{{"item_id", "k1"}, {"item_code", "K"}, {"item_name", "Knit"}, {"bom_version", "V1"},
                                   {"style_code", "A, NOPACK"}, {"status", "approved"}});
    store::save_tech_pack_record(
        db_path_,
        Record{{"style_code", "A"},
               {"consumption_versions",
                Json::array({Json{{"version_type", "costing"},
                                  {"lines", Json::array({Json{{"line_id", "c1"}, {"costing_id", "A-COSTING-001"},
                                                              {"bom_item_code", "K"}, {"consumption", "1"},
                                                              {"usage_scope", "By Size"}, {"fabric_weight", "200"}}})}},
                             Json{{"version_type", "production"}, {"lines", Json::array()}}})}});
    for (const char* style : {"A", "NOPACK"})
        save_form(style, "1", {{"material_lines", Json::array({material("K", "1", "1")})},
                               {"actual_lines", Json::array({material("K", "1", "1")})}});

    CostingSyncContext sync(ctx(), &cache_);
    // The rows give costing values only. The empty production version must therefore stay empty,
    // and the actual lines, which follow production, must stay at 1.
    Json rows = Json::array({Json{{"style_code", "A"}, {"costing", "1.2"}},
                             Json{{"style_code", "NOPACK"}, {"costing", "1.3"}}});
    Record result = sync_consumption_from_bom_item(sync, item, rows);
    EXPECT_EQ(result["tech_pack"], 1);
    EXPECT_EQ(result["costing"], 2);
    EXPECT_FALSE(sync._defer_bom_consumption_back_sync);
    Json costing = stored_version_lines("A", "costing");
    ASSERT_EQ(costing.size(), 1u);
    EXPECT_EQ(costing[0]["consumption"], "1.2");
    // The existing line is changed in place: its ids, scope and fabric weight survive. Rebuilding
    // it from the item would lose By Size and the weight of 200.
    EXPECT_EQ(costing[0]["line_id"], "c1");
    EXPECT_EQ(costing[0]["costing_id"], "A-COSTING-001");
    EXPECT_EQ(costing[0]["usage_scope"], "By Size");
    EXPECT_EQ(costing[0]["fabric_weight"], "200");
    EXPECT_TRUE(stored_version_lines("A", "production").empty());
    EXPECT_EQ(stored_form("A")["material_lines"][0]["consumption"], "1.2");
    EXPECT_EQ(stored_form("A")["actual_lines"][0]["consumption"], "1");
    EXPECT_EQ(stored_form("NOPACK")["material_lines"][0]["consumption"], "1.3");

    // Only production: the production version gets a line for the item, the actual lines follow.
    result = sync_consumption_from_bom_item(sync, item, Json::array({Json{{"style_code", "A"}, {"production", "0.9"}}}));
    EXPECT_EQ(result["tech_pack"], 1);
    EXPECT_EQ(result["costing"], 1);
    Json production = stored_version_lines("A", "production");
    ASSERT_EQ(production.size(), 1u);
    EXPECT_EQ(production[0]["consumption"], "0.9");
    // The new production line has no earlier line to take a scope from, so it gets All, although
    // the costing line of the same item says By Size.
    EXPECT_EQ(production[0]["usage_scope"], "All");
    EXPECT_EQ(stored_version_lines("A", "costing")[0]["consumption"], "1.2");
    EXPECT_EQ(stored_form("A")["actual_lines"][0]["consumption"], "0.9");
    EXPECT_EQ(stored_form("A")["material_lines"][0]["consumption"], "1.2");

    // A sample row reaches the sample version only; a repeat changes nothing.
    result = sync_consumption_from_bom_item(
        sync, item, Json::array({Json{{"style_code", "A"}, {"version_type", "sample"}, {"consumption", "2"}}}));
    // Neither list of a form follows the sample version, so no form is counted. The tech pack had
    // no sample version before; the push creates it.
    EXPECT_EQ(result["costing"], 0);
    EXPECT_EQ(stored_version_lines("A", "sample").at(0)["consumption"], "2");
    // The first rows are still what is stored, so nothing is counted. They also do not name A's
    // production 0.9 or sample 2, and the tech pack count of 0 shows that values left out of a row
    // are not cleared.
    result = sync_consumption_from_bom_item(sync, item, rows);
    EXPECT_EQ(result["tech_pack"], 0);
    EXPECT_EQ(result["costing"], 0);
}

TEST_P(CostingSyncThroughServer, APushOnOneWorkerNeverSilencesAFormSavedOnAnother) {
    Record item = save_item(Record{{"item_id", "k1"}, {"item_code", "K"}, {"item_name", "Knit"}, {"bom_version", "V1"},
                                   {"style_code", "S1"}, {"status", "approved"}});
    CostingSyncContext pushing(ctx(), &cache_);
    // The flag belongs to one sync context. Holding it here stands for a push in progress on this
    // worker, and it must not reach the context named saving below. A flag shared by the whole
    // process would make the second sync return 0 and lose the form's consumption.
    CostingSyncGuard push_running(pushing._defer_bom_consumption_back_sync);
    Record form = save_form("S1", "1", {{"material_lines", Json::array({material("K", "1", "3.5")})},
                                        {"actual_lines", Json::array({material("K", "1", "3.6")})}});
    // The push's own back sync is silenced; the form saved on another worker is not.
    EXPECT_EQ(sync_bom_consumption_from_costing_form(pushing, form), 0);
    CostingFormCache other_cache;
    CostingSyncContext saving(other(), &other_cache);
    // Two values are written to the item's row for S1: 3.5 from the material lines as costing and
    // 3.6 from the actual lines as production. They stand at positions 0 and 3 of the row's
    // values.
    EXPECT_EQ(sync_bom_consumption_from_costing_form(saving, form), 2);
    bom::BomItemListStore lists;
    auto rows = lists.load_consumption_for_item(ctx(), item).rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].style_code, "S1");
    EXPECT_EQ(rows[0].values[0], "3.5");
    EXPECT_EQ(rows[0].values[3], "3.6");
    // An empty consumption clears the value; for a style without a row nothing is added.
    form["material_lines"][0]["consumption"] = "";
    // Only the costing value differs now, since the actual line still says 3.6, so the count is 1.
    // The row itself stays, with an empty value.
    EXPECT_EQ(sync_bom_consumption_from_costing_form(saving, form), 1);
    EXPECT_EQ(lists.load_consumption_for_item(ctx(), item).rows.at(0).values[0], "");
    EXPECT_FALSE(_costing_update_bom_item_consumption_rows(saving, item, "S2", "", "costing"));
}

TEST_P(CostingSyncThroughServer, NewMaterialLinesMakeOneDraftItemPerCode) {
    save_item(Record{{"item_id", "o1"}, {"item_code", "ELSE"}, {"item_name", "Other"}, {"bom_version", "V1"},
                     {"style_code", "OTHER"}});
    CostingSyncContext sync(ctx(), &cache_);
    // NEW comes twice with different prices, and the first line decides: one item with price 2.
    // ELSE already has an item, though for another style, and that is enough for no second one to
    // be made.
    Json lines = Json::array({material("NEW", "2", "1"), material("NEW", "3", "1"), material("ELSE", "1")});
    EXPECT_EQ(ensure_costing_form_bom_items_from_material_lines(sync, lines, "S1"), 1);
    auto items = data::bom::load_bom_items_from_source(ctx());
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items)
        if (json_text(item["item_code"]) == "NEW") {
            EXPECT_EQ(item["status"], "draft");
            EXPECT_EQ(item["bom_version"], "COSTING");
            EXPECT_EQ(item["standard_price"], "2");
        }
    // The flag that holds back price syncs while items are being created must be down again
    // afterwards. If it stayed up, later price changes on this worker would not reach the forms.
    EXPECT_FALSE(sync._defer_costing_form_price_sync_from_bom);
}

TEST_P(CostingSyncThroughServer, AnApprovedFormKeepsItsActualLinesAfterTheRuleDroppedThemFromTheTechPack) {
    save_item(Record{{"item_id", "old1"}, {"item_code", "OLD"}, {"item_name", "Old"}, {"bom_version", "V1"},
                     {"style_code", "P1"}, {"status", "approved"}});
    CostingSyncContext sync(ctx(), &cache_);
    // OLD has an approved item and NEW has none yet. The steps below follow a real save, so their
    // order matters: the draft item has to exist before the rule runs, because its draft status is
    // what makes the rule drop the lines.
    Record form = save_form("P1", "1", {{"status", "approved"},
                                        {"material_lines", Json::array({material("OLD", "1", "1"), material("NEW", "2", "1")})},
                                        {"actual_lines", Json::array({material("OLD", "1", "1"), material("NEW", "2", "1")})}});
    // The form save: a draft item for the new line, then its lines into the tech pack.
    EXPECT_EQ(ensure_costing_form_bom_items_from_material_lines(sync, form["material_lines"], "P1"), 1);
    ASSERT_FALSE(sync_tech_pack_consumption_from_costing_form(sync, form).empty());
    ASSERT_EQ(stored_version_lines("P1", "production").size(), 2u);

    // Any BOM save runs the consumption rule: the draft item's lines go.
    auto library = std::make_shared<const std::vector<Record>>(store::list_tech_pack_records(db_path_));
    auto run = bom::run_bom_consumption_rule(
        bom::bom_consumption_run_inputs(ctx(), data::bom::load_bom_items_from_source(ctx()), library));
    ASSERT_TRUE(run.warnings.empty());
    ASSERT_EQ(stored_version_lines("P1", "production").size(), 1u);

    // Then the tech-pack window loads the style and saves a costing consumption.
    Json loaded = store::get_tech_pack_record(db_path_, "P1")->at("consumption_versions");
    Json saved_versions = loaded;
    for (auto& version : saved_versions)
        if (version["version_type"] == "costing") version["lines"][0]["consumption"] = "1.4";
    // Passing the loaded versions limits the sync to what changed between the two copies. NEW is
    // missing from both, so its absence is no removal and the form keeps its two actual lines.
    // OLD's consumption becomes 1.4 and its price of 1 is left alone.
    Record stored = sync_costing_form_materials_from_consumption(sync, "P1", saved_versions, loaded);
    ASSERT_FALSE(stored.empty());
    Record after = stored_form("P1");
    ASSERT_EQ(after["actual_lines"].size(), 2u);
    EXPECT_EQ(after["actual_lines"][1]["item_code"], "NEW");
    ASSERT_EQ(after["material_lines"].size(), 2u);
    EXPECT_EQ(after["material_lines"][0]["consumption"], "1.4");
    EXPECT_EQ(after["material_lines"][0]["price"], "1");
    EXPECT_EQ(after["status"], "approved");
    // The BOM items' rows take the changed line only.
    EXPECT_EQ(sync_bom_consumption_from_tech_pack(sync, "P1", saved_versions, loaded), 1);
}

TEST_P(CostingSyncThroughServer, ATechPackRebuildsItsFormFromTheCostingAndProductionVersions) {
    CostingSyncContext sync(ctx(), &cache_);
    Json versions = Json::array(
        {Json{{"version_type", "costing"},
              {"lines", Json::array({Json{{"line_id", "c1"}, {"bom_item_code", "K"}, {"consumption", "1.1"}}})}},
         Json{{"version_type", "production"}, {"lines", Json::array()}}});
    // A style without a form gets option 1, draft.
    Record created = sync_costing_form_materials_from_consumption(sync, "NF", versions);
    EXPECT_EQ(created["option"], "1");
    EXPECT_EQ(created["status"], "draft");
    EXPECT_EQ(stored_form("NF")["material_lines"][0]["consumption"], "1.1");

    save_form("F1", "1", {{"material_lines", Json::array({material("K", "3.2", "1"), material("ONLY", "5", "1")})},
                          {"actual_lines", Json::array({material("K", "3.2", "1")})}});
    // No loaded versions are given here, so the versions are taken whole. Even so K keeps its
    // price of 3.2, and ONLY stays in the material lines although the costing version does not
    // have it.
    Record stored = sync_costing_form_materials_from_consumption(sync, "F1", versions);
    ASSERT_EQ(stored["material_lines"].size(), 2u);
    EXPECT_EQ(stored["material_lines"][0]["consumption"], "1.1");
    EXPECT_EQ(stored["material_lines"][0]["price"], "3.2");
    EXPECT_EQ(stored["material_lines"][1]["item_code"], "ONLY");
    // An empty production version clears the actual lines; none given leaves them.
    EXPECT_TRUE(stored["actual_lines"].empty());
    save_form("F2", "1", {{"actual_lines", Json::array({material("K", "1")})}});
    // Only the costing version is passed. A version that is absent says nothing about the actual
    // lines, while one that is present and empty says there are none.
    Record kept = sync_costing_form_materials_from_consumption(sync, "F2", Json::array({versions[0]}));
    EXPECT_EQ(kept["actual_lines"].size(), 1u);
}

// An empty production version clears the actual lines also when the caller
// passes the versions as it loaded them (only their changes reach the form).
TEST_P(CostingSyncThroughServer, AnEmptyProductionVersionClearsTheActualLinesInBothModes) {
    CostingSyncContext sync(ctx(), &cache_);
    const Json costing{{"version_type", "costing"},
                       {"lines", Json::array({Json{{"line_id", "c1"}, {"bom_item_code", "K"}, {"consumption", "1.1"}}})}};
    const Json held{{"version_type", "production"},
                    {"lines", Json::array({Json{{"line_id", "p1"}, {"bom_item_code", "K"}, {"consumption", "1"}}})}};
    const Json emptied{{"version_type", "production"}, {"lines", Json::array()}};
    struct Case {
        const char* style;
        Json loaded;  // null: the versions are taken whole
    };
    // The versions passed are the same in the three cases; only the loaded copy differs. In E2 a
    // plain comparison would remove K and leave ONLY, which the version never held. In E3 it would
    // find no change and leave both lines. Emptiness must therefore clear the list by itself.
    const Case cases[] = {{"E1", nullptr},
                          {"E2", Json::array({costing, held})},       // the version's line was removed
                          {"E3", Json::array({costing, emptied})}};   // it never held the form's lines
    for (const auto& c : cases) {
        save_form(c.style, "1", {{"material_lines", Json::array({material("K", "3.2", "1")})},
                                 {"actual_lines", Json::array({material("K", "3.2", "1"), material("ONLY", "5", "1")})}});
        Record stored = sync_costing_form_materials_from_consumption(sync, c.style, Json::array({costing, emptied}), c.loaded);
        ASSERT_FALSE(stored.empty()) << c.style;
        EXPECT_TRUE(stored_form(c.style)["actual_lines"].empty()) << c.style << ": " << stored_form(c.style).dump();
        EXPECT_EQ(stored_form(c.style)["material_lines"].size(), 1u) << c.style;
    }
}

TEST_P(CostingSyncThroughServer, TheLineFieldRouteServesEveryRightThatSyncsPrices) {
    save_form("R1", "1", {{"material_lines", Json::array({material("K", "1")})}});
    Json body{{"style_codes", Json::array({"R1"})},
              {"lists", Json::array({"material_lines"})},
              {"match", Json{{"item_code", "K"}}},
              {"fields", Json{{"price", "2"}}}};
    int round = 0;
    for (const char* right : {"action.costing.edit_row", "action.bom.edit", "action.tech_pack.detail_save"}) {
        // Each round sends a new price, 2, 3 and then 4, so that each right has a real change to
        // make. The stored 4 below shows that the last one was written, not merely answered with
        // 200.
        body["fields"]["price"] = std::to_string(++round + 1);
        auto res = post(net::COSTING_FORM_LINE_FIELDS_PATH, body,
                        user_with("u" + std::to_string(round) + "@x.com", {right}));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << right << ": " << res->body;
    }
    EXPECT_EQ(stored_form("R1")["material_lines"][0]["price"], "4");
    // Being able to export reports is not enough to write lines: the same body that passed above
    // is now refused with 403.
    auto res = post(net::COSTING_FORM_LINE_FIELDS_PATH, body, user_with("viewer@x.com", {"action.costing.export_report"}));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    // Only prices, currencies and consumption.
    body["fields"] = Json{{"name", "renamed"}};
    // This user holds a right that was accepted above, so the 400 comes from the field and not
    // from the user. The stored name stays K.
    res = post(net::COSTING_FORM_LINE_FIELDS_PATH, body, user_with("u9@x.com", {"action.bom.edit"}));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(stored_form("R1")["material_lines"][0]["name"], "K");
}

// The line-field route answers with the lines it changed, not whole forms: a
// cache that holds the forms takes them and stays equal to the store.
TEST_P(CostingSyncThroughServer, APricePushBringsBackTheChangedLinesAndKeepsAReadCacheEqualToTheStore) {
    for (const char* option : {"1", "2"})
        save_form("A1", option, {{"material_lines", Json::array({material("K", "1"), material("M", "1")})},
                                 {"actual_lines", Json::array({material("K", "1")})}});
    save_form("B2", "1", {{"material_lines", Json::array({material("M", "1")})}});
    // The cache is filled before the push on purpose. The changed lines then have to be worked
    // into forms it already holds, which is what the comparison with the store checks.
    load_costing_form_records_from_source(ctx(), cache_);
    CostingSyncContext sync(ctx(), &cache_);
    Record item{{"item_id", "i1"}, {"item_code", "K"}, {"style_code", "A1, B2"}, {"standard_price", " 3.5 "},
                {"currency", "eur"}};
    // B2 is covered by the item but has no K line, so just the two options of A1 count. The price
    // is trimmed and the currency put in capitals before they are stored.
    EXPECT_EQ(sync_costing_form_prices_from_bom_item(sync, item), 2);

    for (const char* option : {"1", "2"}) {
        Record stored = stored_form("A1", option);
        // Stored in the stored shape: what a whole normalisation would give.
        EXPECT_EQ(stored, Record(normalize_stored_costing_form_record(stored))) << option;
        EXPECT_EQ(stored["material_lines"][0]["price"], "3.5");
        EXPECT_EQ(stored["material_lines"][0]["currency"], "EUR");
        EXPECT_EQ(stored["material_lines"][1]["price"], "1");
        EXPECT_EQ(stored["actual_lines"][0]["price"], "1");
        Record cached = costing_form_to_open(get_costing_form_records_for_style(ctx(), cache_, "A1"), "A1", option);
        EXPECT_EQ(cached, Record(normalize_stored_costing_form_record(stored))) << option;
    }
    ASSERT_EQ(sync.changed_forms.size(), 2u);
    // An entry names its form by style and option and carries the new stamp with the changed
    // lines. The stamp must equal the stored one, or a later merge by stamp could judge the entry
    // wrongly.
    for (const auto& entry : sync.changed_forms) {
        EXPECT_EQ(entry["style_code"], "A1");
        EXPECT_FALSE(entry.contains("material_lines"));
        ASSERT_EQ(entry["lines"]["material_lines"].size(), 1u);
        EXPECT_EQ(entry["lines"]["material_lines"][0]["price"], "3.5");
        EXPECT_EQ(entry["updated_at"], stored_form("A1", json_text(entry["option"]).c_str())["updated_at"]);
    }
    // A second push on the same worker gathers into the same entries.
    item["standard_price"] = "4";
    EXPECT_EQ(sync_costing_form_prices_from_bom_item(sync, item), 2);
    ASSERT_EQ(sync.changed_forms.size(), 2u);
    // The line from the second push replaces the one from the first, so the entry holds the line
    // once with the price 4 and not both states.
    EXPECT_EQ(sync.changed_forms[0]["lines"]["material_lines"].size(), 1u);
    EXPECT_EQ(sync.changed_forms[0]["lines"]["material_lines"][0]["price"], "4");

    // The route's answer names the changed lines only.
    Json body{{"style_codes", Json::array({"A1", "B2"})},
              {"lists", Json::array({"material_lines"})},
              {"match", Json{{"item_code", "M"}}},
              {"fields", Json{{"consumption", "2.25"}}}};
    auto res = post(net::COSTING_FORM_LINE_FIELDS_PATH, body, user_with("pusher@x.com", {"action.bom.edit"}));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    Json reply = Json::parse(res->body);
    // M stands in the material lines of both options of A1 and of B2, which makes three lines in
    // three forms and so one change per form.
    EXPECT_EQ(reply["changed_lines"], 3);
    ASSERT_EQ(reply["changes"].size(), 3u);
    for (const auto& change : reply["changes"]) {
        EXPECT_FALSE(change.contains("material_lines")) << change.dump();
        ASSERT_EQ(change["lines"]["material_lines"].size(), 1u);
        EXPECT_EQ(change["lines"]["material_lines"][0]["item_code"], "M");
        EXPECT_EQ(change["lines"]["material_lines"][0]["consumption"], "2.25");
        // The line id has to come along, because it is what tells a receiver which line of its own
        // copy the answer means.
        EXPECT_FALSE(json_text(change["lines"]["material_lines"][0]["line_id"]).empty());
    }
}

// Tests written with TEST_P are only patterns until the suite is instantiated with parameters.
// Without this line none of the server tests above would run against a store.
MORAVEL_STORE_TEST_SUITE(CostingSyncThroughServer);

}  // namespace
}  // namespace moravel::domain::costing
