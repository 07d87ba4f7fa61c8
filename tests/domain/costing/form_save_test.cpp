// The costing form save, Link BOM and Copy through the real moravel-server
// (SQLite and PostgreSQL): what a save sends, what it warns about, and two
// clients at once.
#include "core/fileutil.h"
#include "core/paths.h"
#include "data/bom/source.h"
#include "data/data_fixture.h"
#include "data/bom/item_list_store.h"
#include "data/costing/form_save.h"
#include "net/server_api.h"
#include "store/costing_form_records.h"
#include "store/costing_imports.h"
#include "store/permissions_store.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace moravel::domain::costing {
using namespace moravel::data::costing;
namespace {

class CostingFormSaving : public test::DataServerTest {
protected:
    data::DataContext& other() {
        if (!other_) other_ = std::make_unique<data::DataContext>(db_path_, test::server_settings_for(base_url()));
        return *other_;
    }

    Record stored_form(const char* style, const char* option, const Record& changes) {
        Record form = empty_stored_costing_form(style, option);
        for (const auto& [key, value] : changes.items()) form[key] = value;
        return save_costing_form_record_to_source(ctx(), cache_, form);
    }

    CostingFormSaveRequest request_for(const Record& base, const Record& form) {
        CostingFormSaveRequest request;
        request.base = base;
        request.form = form;
        request.style_code = json_text(form["style_code"]);
        request.reload_imports = false;
        return request;
    }

    std::unique_ptr<data::DataContext> other_;
    CostingFormCache cache_;
    CostingFormCache other_cache_;
};

Json save_ws_row(int row_number, const char* style) {
    return Record{{"source_row_number", row_number}, {"collection", "BASICS"}, {"season", "SS26"}, {"style_code", style},
                  {"manf_color", "BLACK"}, {"total_units", 120}};
}

TEST_P(CostingFormSaving, TheSaveRunsItsStepsInOrderAndTurnsTheirFailuresIntoWarnings) {
    Record base = stored_form("S1", "1", {{"material_lines", Json::array({Record{{"item_code", "A"}, {"price", "1"}}})}});
    Record mine = base;
    mine["qty"] = "50";
    Record added{{"item_code", "NEW1"}, {"name", "Snap"}, {"consumption", "2"}};
    mine["material_lines"].push_back(added);
    CostingFormSaveRequest request = request_for(base, mine);
    request.new_bom_lines = {normalize_costing_form_line(added)};

    std::vector<std::string> calls;
    CostingFormSyncSteps steps;
    steps.ensure_bom_items = [&](CostingSyncContext&, const Records& lines, const std::string& style) {
        calls.push_back("items " + style + " " + std::to_string(lines.size()));
        return 1;
    };
    steps.sync_bom_prices = [&](CostingSyncContext&, const Record& form) {
        calls.push_back("prices " + json_text(form["qty"]));
        throw AppError("price store down");
        return 0;
    };
    steps.sync_tech_pack_consumption = [&](CostingSyncContext&, const Record& form) {
        // The later steps see the stored form, with the id the store gave the new line.
        calls.push_back("tech pack " + std::to_string(form["material_lines"].size()) +
                        (form["material_lines"][1].contains(COSTING_FORM_LINE_ID_KEY) ? " ids" : ""));
    };
    steps.sync_bom_consumption = [&](CostingSyncContext&, const Record&) {
        calls.push_back("consumption");
        return 0;
    };
    CostingFormSaveResult result = run_costing_form_save(ctx(), cache_, request, steps);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(calls, (std::vector<std::string>{"items S1 1", "prices 50", "tech pack 2 ids", "consumption"}));
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{"BOM item created for 1 line(s).", "BOM price was not updated: price store down"}));
    EXPECT_EQ(store::list_costing_forms(db_path_, "S1").at(0)["qty"], "50");
}

// Reads of the whole BOM item list this client has started so far.
long bom_item_list_reads() {
    std::string log = read_file(runtime_paths().debug_dir / "bom_debug.log").value_or("");
    long reads = 0;
    for (std::size_t at = log.find("load start"); at != std::string::npos; at = log.find("load start", at + 1)) ++reads;
    return reads;
}

TEST_P(CostingFormSaving, OneSaveReadsTheBomItemsOnceAndEachStepSeesWhatTheOneBeforeStored) {
    data::bom::save_bom_item_to_source(ctx(), Record{{"item_id", "a1"},
                                                     {"item_code", "A"},
                                                     {"item_name", "Jersey"},
                                                     {"bom_version", "V1"},
                                                     {"style_code", "S6"},
                                                     {"standard_price", "1"},
                                                     {"currency", "USD"},
                                                     {"status", "approved"}});
    Record base = stored_form(
        "S6", "1", {{"material_lines", Json::array({Record{{"item_code", "A"}, {"price", "1"}, {"consumption", "1"}}})}});
    Record mine = base;
    mine["material_lines"][0]["price"] = "2";
    Record added{{"item_code", "NEW1"}, {"name", "Snap"}, {"consumption", "3"}, {"price", "0.5"}, {"currency", "USD"}};
    mine["material_lines"].push_back(added);
    CostingFormSaveRequest request = request_for(base, mine);
    request.new_bom_lines = {normalize_costing_form_line(added)};

    const long before = bom_item_list_reads();
    CostingFormSaveResult result = run_costing_form_save(ctx(), cache_, request, costing_form_sync_steps());
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(bom_item_list_reads() - before, 1);
    std::string warnings;
    for (const auto& warning : result.warnings) warnings += warning + "\n";
    EXPECT_NE(warnings.find("BOM item created for 1 line(s)."), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("BOM price updated for 1 line(s)."), std::string::npos) << warnings;
    // The consumption step found the item the first step created in the same read.
    EXPECT_NE(warnings.find("BOM consumption updated for 2 line(s)."), std::string::npos) << warnings;
    Record created;
    for (const auto& item : data::bom::load_bom_items_from_source(ctx())) {
        if (item.value("item_code", Json()) == "A") EXPECT_EQ(item.value("standard_price", Json()), "2.0");
        if (item.value("item_code", Json()) == "NEW1") created = item;
    }
    ASSERT_FALSE(created.empty());
    EXPECT_EQ(created.value("status", Json()), "draft");
    data::bom::BomItemListStore lists;
    auto rows = lists.load_consumption_for_item(ctx(), created).rows;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].style_code, "S6");
    EXPECT_EQ(rows[0].values[0], "3.0");
}

TEST_P(CostingFormSaving, AWorksheetRowRemovedByAnotherUserGivesAWarningAndNoOtherRowChanges) {
    // Another user re-imported BFL without its row 12; BLS row 12 is another style.
    Record bfl{{"source_workbook", "/wb/c.xlsx"}, {"source_sheet", "BFL"}, {"collection", "BASICS"}, {"season", "SS26"},
               {"items", Json::array({save_ws_row(11, "ST11")})}};
    Record bls{{"source_workbook", "/wb/c.xlsx"}, {"source_sheet", "BLS"}, {"collection", "BASICS"}, {"season", "SS26"},
               {"items", Json::array({save_ws_row(12, "OTHER12")})}};
    store::save_costing_ws_import(db_path_, bfl);
    store::save_costing_ws_import(db_path_, bls);

    // The save reaches the rows through the server online and in local mode, and
    // through the local store without a server.
    const struct {
        const char* mode;
        const char* style;
    } modes[] = {{"online", "ST12A"}, {"local", "ST12B"}, {"", "ST12C"}};
    for (const auto& m : modes) {
        SCOPED_TRACE(std::string("mode ") + (*m.mode ? m.mode : "without a server"));
        if (*m.mode) use_server(base_url(), m.mode);
        else use_local_server();
        Record base = stored_form(m.style, "1", Record::object());
        Record mine = base;
        mine["qty"] = "7";
        CostingFormSaveRequest request = request_for(base, mine);
        Record variant{{"source_kind", "worksheet"}, {"source_workbook", "/wb/c.xlsx"}, {"source_sheet", "BFL"},
                       {"source_row_number", 12}};
        request.ws_requests = build_costing_ws_row_requests(Record::object(), variant, Record{{"style_code", m.style}},
                                                            Record{{"mfg_color", "RED"}}, "draft", true);
        Record odd = variant;
        odd["source_row_number"] = "12b";
        for (auto& extra :
             build_costing_ws_row_requests(Record::object(), odd, Record::object(), Record::object(), "draft", true))
            request.ws_requests.push_back(extra);
        // A row still stored takes its update although the one before it is gone.
        Record kept = variant;
        kept["source_row_number"] = 11;
        for (auto& extra : build_costing_ws_row_requests(Record::object(), kept, Record{{"description", m.style}},
                                                         Record::object(), "checking", true))
            request.ws_requests.push_back(extra);

        CostingFormSaveResult result = run_costing_form_save(ctx(), cache_, request, {});
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(store::list_costing_forms(db_path_, m.style).at(0)["qty"], "7");
        // Both rows that were not updated are named, the removed one first.
        ASSERT_EQ(result.warnings.size(), 2u);
        EXPECT_EQ(result.warnings[0].rfind("Worksheet row was not updated: BFL row 12: ", 0), 0u) << result.warnings[0];
        EXPECT_NE(result.warnings[0].find("No worksheet row 12 is stored in sheet BFL of /wb/c.xlsx."), std::string::npos)
            << result.warnings[0];
        EXPECT_EQ(result.warnings[1].rfind("Worksheet row was not updated: BFL row 12b: ", 0), 0u) << result.warnings[1];

        auto imports = store::get_all_costing_imports(db_path_);
        ASSERT_EQ(imports.size(), 2u);
        for (const auto& import : imports) {
            ASSERT_EQ(import["items"].size(), 1u);
            const Json& row = import["items"][0];
            EXPECT_NE(row["manf_color"], "RED") << import["source_sheet"];
            if (import["source_sheet"] == "BLS") {
                EXPECT_EQ(row["style_code"], "OTHER12");
                EXPECT_EQ(row["source_row_number"], 12);
                EXPECT_NE(row["status"], "checking");
            } else {
                EXPECT_EQ(row["style_code"], "ST11");
                EXPECT_EQ(row["description"], m.style);
                EXPECT_EQ(row["status"], "checking");
            }
        }
    }
}

TEST_P(CostingFormSaving, TheSameLineChangedByTwoClientsGivesTheConflictAndKeepsNothing) {
    Record base = stored_form("S2", "1", {{"material_lines", Json::array({Record{{"item_code", "A"}, {"price", "1"}}})}});
    Record theirs = base;
    theirs["material_lines"][0]["price"] = "2";
    theirs["qty"] = "10";
    ASSERT_TRUE(run_costing_form_save(other(), other_cache_, request_for(base, theirs), {}).ok);

    Record header_only = base;
    header_only["buyer_target"] = "4.5";
    CostingFormSaveResult merged = run_costing_form_save(ctx(), cache_, request_for(base, header_only), {});
    ASSERT_TRUE(merged.ok) << merged.error;
    EXPECT_EQ(merged.stored["qty"], "10");
    EXPECT_EQ(merged.stored["buyer_target"], "4.5");

    Record mine = base;
    mine["material_lines"][0]["price"] = "3";
    CostingFormSaveResult refused = run_costing_form_save(ctx(), cache_, request_for(base, mine), {});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.status, 409);
    ASSERT_EQ(refused.conflicts.size(), 1u);
    EXPECT_EQ(refused.conflicts[0].label, "Material line A: Price");
    EXPECT_EQ(refused.current["material_lines"][0]["price"], "2");
    EXPECT_EQ(store::list_costing_forms(db_path_, "S2").at(0)["material_lines"][0]["price"], "2");
}

TEST_P(CostingFormSaving, ApprovingNeedsTheApproveRightOnTheServer) {
    std::string token = seed_session("clerk@x.com", "user");
    Json settings = store::load_permission_settings_from_db(db_path_);
    settings["user_overrides"]["clerk@x.com"] =
        Json{{"role_hint", "user"}, {"actions", Json{{"action.costing.edit_row", true}}}};
    store::save_permission_settings_to_db(db_path_, settings);
    net::set_session_token(token);

    Record base = empty_stored_costing_form("S3", "1");
    Record mine = base;
    mine["status"] = "approved";
    CostingFormSaveResult result = run_costing_form_save(ctx(), cache_, request_for(base, mine), {});
    net::set_session_token(token_);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, 403);
    EXPECT_TRUE(store::list_costing_forms(db_path_, "S3").empty());
}

TEST_P(CostingFormSaving, LinkBomFailsWhenTheTechPackStepFailsWithTheFormStored) {
    Record base = stored_form("S4", "1", {{"status", "approved"}});
    Record mine = base;
    mine["material_lines"] = Json::array({Record{{"item_code", "A"}, {"consumption", "1"}}});
    mine["actual_lines"] = mine["material_lines"];
    CostingFormSyncSteps steps;
    steps.sync_tech_pack_consumption = [](CostingSyncContext&, const Record&) { throw AppError("no tech pack"); };
    CostingFormSaveResult result = run_costing_form_link(ctx(), cache_, mine, base, steps);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "no tech pack");
    EXPECT_EQ(store::list_costing_forms(db_path_, "S4").at(0)["actual_lines"][0]["item_code"], "A");
}

TEST_P(CostingFormSaving, TwoClientsCopyingOneStyleAtOnceGetOptions2And3) {
    Record source = stored_form("S5", "1", {{"qty", "9"}, {"status", "approved"}});
    for (int round = 0; round < 2; ++round) {
        CostingFormCopyResult a, b;
        std::thread first([&] { a = copy_costing_form_to_next_option(ctx(), cache_, source, "2026-12-15 10:00:00"); });
        std::thread second([&] { b = copy_costing_form_to_next_option(other(), other_cache_, source, "2026-12-15 10:00:01"); });
        first.join();
        second.join();
        std::set<std::string> options{a.option, b.option};
        if (round == 0) EXPECT_EQ(options, (std::set<std::string>{"2", "3"}));
        else EXPECT_EQ(options, (std::set<std::string>{"4", "5"}));
    }
    auto forms = store::list_costing_forms(db_path_, "S5");
    ASSERT_EQ(forms.size(), 5u);
    for (const auto& form : forms) {
        EXPECT_EQ(form["qty"], "9");
        if (form["option"] != "1") EXPECT_EQ(form["status"], "draft");
    }
    // No option is left.
    EXPECT_EQ(copy_costing_form_to_next_option(ctx(), cache_, source, "2026-12-15 10:00:02").option, "");
    EXPECT_EQ(store::list_costing_forms(db_path_, "S5").size(), 5u);
}

MORAVEL_STORE_TEST_SUITE(CostingFormSaving);

}  // namespace
}  // namespace moravel::domain::costing

namespace moravel::domain::costing {
namespace {

// What a window's tables give (cells and lines by identity) as the form route
// takes it: each case one table change and what must go, or not go.
TEST(CostingFormWireEdits, TableChangesGoByLineIdAndWindowMarksStayBehind) {
    const Json by_id = Json::array({"material_lines", Json{{"id", "L1"}}});
    auto at = [](Json path, const char* key) {
        path.push_back(key);
        return path;
    };
    struct Case {
        const char* name;
        RecordEdits edits;
        std::size_t cells, entries;
    };
    auto entry = [](EntryEdit::Kind kind, Json path, Json value, Json base = nullptr) {
        EntryEdit made;
        made.kind = kind;
        made.path = std::move(path);
        made.value = std::move(value);
        made.base = std::move(base);
        return made;
    };
    const Record marked{{"item_code", "N1"}, {"name", "Snap"}, {COSTING_NEW_BOM_ITEM_KEY, "1"}};
    const std::vector<Case> cases = {
        {"a cell of a numbered line", {Json::object(), {CellEdit{at(by_id, "price"), "1", "2", {}}}, {}}, 1, 0},
        {"the window's new-item mark", {Json::object(), {CellEdit{at(by_id, COSTING_NEW_BOM_ITEM_KEY), nullptr, "1", {}}}, {}}, 0, 0},
        {"a cell of a line the store never numbered",
         {Json::object(), {CellEdit{at(Json::array({"material_lines", Json{{"match", Json{{"item_code", "A"}}}}}), "price"), "1", "2", {}}}, {}},
         0, 0},
        {"a header field", {Json::object(), {CellEdit{Json::array({"qty"}), "", "10", {}}}, {}}, 1, 0},
        {"an added blank row", {Json::object(), {}, {entry(EntryEdit::Kind::Append, Json::array({"material_lines"}), Record{{"item_code", ""}})}}, 0, 0},
        {"an added line", {Json::object(), {}, {entry(EntryEdit::Kind::Append, Json::array({"material_lines"}), marked)}}, 0, 1},
        {"a removed line", {Json::object(), {}, {entry(EntryEdit::Kind::Remove, by_id, nullptr, Record{{"item_code", "A"}, {"line_id", "L1"}})}}, 0, 1},
    };
    for (const Case& c : cases) {
        const Json wire = costing_form_wire_edits(c.edits);
        EXPECT_EQ(wire["cells"].size(), c.cells) << c.name;
        EXPECT_EQ(wire["entries"].size(), c.entries) << c.name;
        EXPECT_EQ(costing_form_edits_change_anything(c.edits), c.cells + c.entries > 0) << c.name;
        for (const auto& step : wire["entries"]) {
            const Json value = step.value("value", Json());
            EXPECT_FALSE(value.is_object() && value.contains(COSTING_NEW_BOM_ITEM_KEY)) << c.name;
            if (step["op"] == "remove") {
                EXPECT_EQ(step["path"], Json::array({"material_lines"})) << c.name;
                EXPECT_EQ(step["match"], (Json{{"line_id", "L1"}})) << c.name;
            }
        }
    }

    // A list in a new order: its new order by line id, no line added or removed.
    RecordEdits reordered;
    const Records lines = {Record{{"item_code", "A"}, {"line_id", "L1"}}, Record{{"item_code", "B"}, {"line_id", "L2"}}};
    reordered.entries.push_back(entry(EntryEdit::Kind::ReplaceSet, Json::array({"material_lines"}),
                                      Json::array({lines[1], lines[0]}), Json(lines)));
    reordered.changes = Record{{"updated_at", "2026-01-02 03:04:05"}};
    const Json wire = costing_form_wire_edits(reordered);
    EXPECT_TRUE(wire["entries"].empty());
    EXPECT_EQ(wire["order"]["material_lines"], Json::array({"L2", "L1"}));
    EXPECT_EQ(wire["stamps"]["updated_at"], "2026-01-02 03:04:05");
}

}  // namespace
}  // namespace moravel::domain::costing
