// A production order's material rows read from the real server (one style's
// record, the named BOM items, the order's detail), an edit written back as
// line changes that the costing form and the BOM item's consumption follow,
// two clients' edits side by side, and the templates a document falls back on.
#include "data_fixture.h"

#include "core/record_edits.h"
#include "core/task_runner.h"
#include "data/production/materials_source.h"
#include "data/setting_source.h"
#include "data/tech_pack_merge_source.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/costing/form_workbook.h"
#include "domain/production/builtin_templates.h"
#include "domain/techpack/tech_pack_record.h"
#include "store/app_settings.h"
#include "store/bom.h"
#include "store/connection.h"
#include "store/costing_form_records.h"
#include "store/purchase_orders.h"
#include "store/tech_packs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace moravel;
using moravel::test::DataServerTest;
using moravel::test::TinyPeer;
namespace fs = std::filesystem;
namespace dpm = moravel::data::production;

namespace {

// Builds the held purchase-order list that the material reads take beside the server. The vector
// comes by value so each row is moved, not copied, into its shared const record, and the snapshot
// is marked loaded as a finished read would be.
data::Snapshot materials_snapshot(std::vector<Record> rows) {
    auto snapshot = std::make_shared<data::RecordSnapshot>();
    for (auto& row : rows) snapshot->rows.push_back(std::make_shared<const Record>(std::move(row)));
    snapshot->loaded = true;
    return snapshot;
}

// Quantities are texts, as in the order's raw JSON. The style is fixed to MS1 and the pack to 1,
// so a colour's quantity is simply the sum of its units.
Json mat_item(const char* color, const char* size, const char* units) {
    return Json{{"mfg_style", "MS1"}, {"mfg_color", color}, {"size_desc", size}, {"pack_qty", "1"}, {"total_units", units}};
}

// Waste is "0" so that the expected quantities are plain units times consumption. The extra fields
// are laid on last, so a caller can add to a line or override a default.
Record mat_line(const char* id, const char* code, const char* scope, const char* consumption, Json extra = Json::object()) {
    Record line{{"line_id", id},       {"bom_item_code", code}, {"bom_item_name", std::string(code) + " name"},
                {"usage_scope", scope}, {"consumption", consumption}, {"uom", "M"}, {"waste_percent", "0"}};
    line.update(extra);
    return line;
}

// The language is fixed because tests compare the notes and warnings with English words. The
// catalog is built on the first call and shared by the later ones.
const TextCatalog& english() {
    static const TextCatalog texts(LanguageTexts{{"en", builtin_texts("en")}}, "en");
    return texts;
}

// Gives a pointer into the record passed in, valid only as long as that record. A call on a
// temporary must therefore use the result within the same expression, as the tests here do. The
// version type is matched exactly, case included, and null means no such line.
const Json* find_line(const Record& record, const char* type, const char* id) {
    for (const auto& version : record["consumption_versions"])
        if (version.value("version_type", "") == type)
            for (const auto& line : version["lines"])
                if (line.value("line_id", "") == id) return &line;
    return nullptr;
}

class ProductionMaterialsSource : public DataServerTest {
protected:
    // Seeds one style, MS1, with two BOM items, a costing and a production version, and a
    // two-colour order. The base set-up comes first because the sign-in and the store writes build
    // on it. The rows go straight into the database, while the tests read them through the server.
    void SetUp() override {
        DataServerTest::SetUp();
        sign_in("a@x.com", "Anna");
        store::save_bom_item(db_path_, Record{{"item_code", "FAB01"}, {"item_name", "Shell fabric"}, {"bom_version", "V1"},
                                              {"style_code", "MS1"}, {"color", "Navy"}});
        store::save_bom_item(db_path_, Record{{"item_code", "ZIP01"}, {"item_name", "Zipper"}, {"bom_version", "V1"},
                                              {"style_code", "MS1"}, {"color", "Black"}});
        // P1 is limited to two colours and P2 applies to all, so the two ways of picking
        // quantities are both covered. The trailing zero of "180.50" is deliberate: a later test
        // checks that a save without an edit leaves it alone.
        Json production = Json::array({mat_line("P1", "FAB01", "By Color", "1.2", {{"color", "Navy, Red"}}),
                                       mat_line("P2", "ZIP01", "All", "1", {{"fabric_weight", "180.50"},
                                                                            {"fabric_weight_uom", "KG"}})});
        // The costing version holds the same item, FAB01, with its own consumption of 1.1, so a
        // production edit that leaked into the costing lines would show.
        store::save_tech_pack_record(
            db_path_, Record{{"style_code", "MS1"},
                             {"consumption_versions",
                              Json::array({Json{{"version_type", "costing"},
                                                {"lines", Json::array({mat_line("C1", "FAB01", "All", "1.1")})}},
                                           Json{{"version_type", "production"}, {"lines", production}}})}});
        // The items travel as JSON text inside raw_json. Navy adds up to 100 + 100 = 200 and Red
        // to 50 + 50 = 100, together the 300 of the order below.
        po_ = Record{{"id", 7},
                     {"po_number", "PO7"},
                     {"style", "MS1"},
                     {"raw_json", dump_json(Json{{"items", Json::array({mat_item("Navy", "S", "100"), mat_item("Navy", "M", "100"),
                                                                          mat_item("Red", "S", "50"), mat_item("Red", "M", "50")})}})}};
        // There is no source_order_id here, so the detail is found among the held rows by PO
        // number.
        order_ = Record{{"record_id", "po-7-MS1"}, {"style", "MS1"}, {"po_number", "PO7"}, {"color", "Navy, Red"},
                        {"ship_qty", "300"}, {"order_qty", "300"}};
    }
    Record po_;
    Record order_;
};

}  // namespace

TEST_P(ProductionMaterialsSource, TwoColourOrderGetsItsRowsPerColourAndSize) {
    auto read = dpm::load_production_material_inputs(ctx(), order_, materials_snapshot({po_}));
    // The streamed note is evaluated only when the check fails, that is when notes has an entry,
    // so front() is not called on an empty list.
    EXPECT_TRUE(read.notes.empty()) << read.notes.front();
    EXPECT_EQ(read.inputs.bom_items.size(), 2u);
    auto rows = domain::production::build_production_material_rows(read.inputs);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["item_code"], "FAB01");
    // Colours, base quantities and required quantities are parallel lists split by line breaks,
    // and the same position means the same colour.
    EXPECT_EQ(rows[0]["color_size"], "Navy\nRed");
    EXPECT_EQ(rows[0]["color_base_qty_values"], "200\n100");
    // Navy needs 200 x 1.2 = 240 and Red 100 x 1.2 = 120. The undivided required_qty is their sum,
    // 360.
    EXPECT_EQ(rows[0]["required_qty_display"], "240\n120");
    EXPECT_EQ(rows[0]["required_qty"], "360");
    EXPECT_EQ(rows[1]["fabric_weight"], "180.50 KG");
    // P2 has scope All, so it takes the whole order: 300 x 1 = 300.
    EXPECT_EQ(rows[1]["required_qty"], "300");
}

// The order's detail read on a free worker beside the style's reads, or after
// them on the caller's thread when the pool has no free worker, gives what the
// reads one after the other give: the detail through the server or from the
// held rows, a style without a tech pack.
TEST_P(ProductionMaterialsSource, TheDetailReadBesideTheStylesReadsGivesWhatReadsInTurnGive) {
    Record stored = {{"po_number", "PO8"},
                     {"items", Json::array({mat_item("Navy", "S", "70"), mat_item("Red", "M", "30")})}};
    const std::int64_t id = store::save_purchase_order(db_path_, stored);
    // PO8 is not among the held rows, which have only PO7, so its line items can come only from
    // the stored order through the server.
    Record through_server = order_;
    through_server["source_order_id"] = std::to_string(id);
    through_server["po_number"] = "PO8";
    Record no_tech_pack = order_;
    no_tech_pack["style"] = "NONE9";
    const data::Snapshot held = materials_snapshot({po_});
    for (const Record& order : {order_, through_server, no_tech_pack}) {
        SCOPED_TRACE(dump_json(order));
        // The read without a runner is the yardstick for the two reads with one.
        const dpm::ProductionMaterialRead in_turn = dpm::load_production_material_inputs(ctx(), order, held);
        // Notes, tech pack and line items are compared directly, the other inputs through the
        // material rows built from them.
        auto same = [&](const dpm::ProductionMaterialRead& read) {
            EXPECT_EQ(read.notes, in_turn.notes);
            EXPECT_EQ(read.tech_pack, in_turn.tech_pack);
            EXPECT_EQ(read.inputs.po_line_items, in_turn.inputs.po_line_items);
            EXPECT_EQ(domain::production::build_production_material_rows(read.inputs),
                      domain::production::build_production_material_rows(in_turn.inputs));
        };
        TaskRunner free_pool(4);
        same(dpm::load_production_material_inputs(ctx(), order, held, &free_pool));
        // Every worker busy: the caller reads both itself.
        TaskRunner busy_pool(2);
        // Counts the jobs that have really started. The read must wait until both workers are
        // held, or one could still be free and the busy case would not be tested.
        std::atomic<int> holding{0};
        std::atomic<bool> release{false};
        for (int n = 0; n < 2; ++n)
            busy_pool.run([&] {
                ++holding;
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        while (holding < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Both workers spin until release is set, which happens only after this call returns. A
        // read that queued its detail and waited for a worker would hang here.
        same(dpm::load_production_material_inputs(ctx(), order, held, &busy_pool));
        release = true;
    }
    // Equal results alone could be equally wrong, so the server's detail is also checked by value:
    // two lines, the first with 70 units.
    const auto through = dpm::load_production_material_inputs(ctx(), through_server, held);
    ASSERT_EQ(through.inputs.po_line_items.size(), 2u);
    EXPECT_EQ(through.inputs.po_line_items[0]["total_units"], "70");
    EXPECT_TRUE(through.notes.empty());
    // A style without a tech pack is no failure: the read succeeds with no versions.
    EXPECT_TRUE(dpm::load_production_material_inputs(ctx(), no_tech_pack, held).inputs.versions.empty());
}

TEST_P(ProductionMaterialsSource, ASavedEditReachesTheTechPackCostingFormAndBomItem) {
    auto read = dpm::load_production_material_inputs(ctx(), order_, materials_snapshot({po_}));
    auto built = domain::production::build_production_material_rows(read.inputs);
    // Saved without an edit: no request, nothing changes ("180.50" stays).
    auto none = dpm::save_production_material_edits(ctx(), Json("MS1"), built, built, read.tech_pack, english());
    // The rows before and after are the same list, so the comparison finds nothing to send.
    EXPECT_EQ(none.changed, 0);
    EXPECT_EQ((*find_line(*store::get_tech_pack_record(db_path_, "MS1"), "production", "P2"))["fabric_weight"], "180.50");

    auto edited = built;
    edited[0]["consumption"] = "1.5";
    // The weight cell is one text holding number and unit. The save splits it into fabric_weight
    // "2.5" and fabric_weight_uom "LBS", the unit in capitals.
    edited[1]["fabric_weight"] = "2.5 lbs";
    auto saved = dpm::save_production_material_edits(ctx(), Json("MS1"), built, edited, read.tech_pack, english());
    // Two rows were edited and 2 is reported, although the weight edit writes two fields of its
    // line.
    EXPECT_EQ(saved.changed, 2);
    EXPECT_EQ(saved.follow_up_error, "");
    Record stored = *store::get_tech_pack_record(db_path_, "MS1");
    EXPECT_EQ((*find_line(stored, "production", "P1"))["consumption"], "1.5");
    EXPECT_EQ((*find_line(stored, "production", "P2"))["fabric_weight"], "2.5");
    EXPECT_EQ((*find_line(stored, "production", "P2"))["fabric_weight_uom"], "LBS");
    EXPECT_EQ((*find_line(stored, "costing", "C1"))["consumption"], "1.1");
    // The costing form's line and the BOM item's consumption row show the new value.
    auto forms = store::list_costing_forms(db_path_, "MS1");
    // The fixture stores no costing form itself, so the list is checked before front() is used.
    ASSERT_FALSE(forms.empty());
    // The quotes are part of the search, so that a longer number such as "11.5" does not pass for
    // the new value.
    EXPECT_NE(dump_json(forms.front()).find("\"1.5\""), std::string::npos) << dump_json(forms.front());
    // The store gives the item its id, and the consumption setting's key ends in that id, so it is
    // looked up by item code first.
    std::string fabric_id;
    for (const auto& item : store::list_bom_items(db_path_))
        if (item.value("item_code", "") == "FAB01") fabric_id = item.value("item_id", "");
    Json rows = store::get_app_setting(db_path_, "bom_item_consumption:" + fabric_id);
    EXPECT_NE(dump_json(rows).find("1.5"), std::string::npos) << dump_json(rows);
}

TEST_P(ProductionMaterialsSource, TheSavedRecordIsTheStoredRecordReadBackWhetherOrNotItChangedMeanwhile) {
    // Both rounds use the same database, and the second starts from what the first stored. That is
    // why the values differ per round: 1.6 again would be no edit, and the count of 2 would fail.
    for (bool changed_meanwhile : {false, true}) {
        SCOPED_TRACE(changed_meanwhile ? "changed meanwhile" : "as read");
        // Read before the other change, so in the second round the save works from a record that
        // is already out of date.
        auto read = dpm::load_production_material_inputs(ctx(), order_, materials_snapshot({po_}));
        auto built = domain::production::build_production_material_rows(read.inputs);
        if (changed_meanwhile)
            data::save_tech_pack_consumption_changes_to_source(
                ctx(), Json("MS1"),
                Json::array({Json{{"version_type", "production"}, {"op", "change"}, {"line_id", "P2"},
                                  {"fields", {{"waste_percent", "3"}}}, {"base", {{"waste_percent", "0"}}}}}));
        // The weight edit falls on P2, the line whose waste was changed meanwhile, but on another
        // field, so both changes can stand.
        auto edited = built;
        edited[0]["consumption"] = changed_meanwhile ? "1.7" : "1.6";
        edited[1]["fabric_weight"] = changed_meanwhile ? "3 lbs" : "2 lbs";
        auto saved = dpm::save_production_material_edits(ctx(), Json("MS1"), built, edited, read.tech_pack, english());
        ASSERT_EQ(saved.changed, 2);
        // The stored record is normalized before comparing, so the record returned by the save
        // must equal what a fresh read of the style would show.
        const Json stored = data::normalize_tech_pack_record(*store::get_tech_pack_record(db_path_, "MS1"));
        EXPECT_EQ(saved.tech_pack, stored) << dump_json(saved.tech_pack) << "\n" << dump_json(stored);
    }
    // The lines laid over a record that held them: the others and their order stay.
    Record held{{"style_code", "MS1"}, {"updated_at", "old"},
                {"consumption_versions",
                 Json::array({Json{{"version_type", "production"}, {"lines", Json::array({mat_line("P1", "A", "All", "1")})}},
                              Json{{"version_type", "Production"},
                                   {"lines", Json::array({mat_line("P1", "A", "All", "1"), mat_line("P2", "B", "All", "2")})}}})}};
    // P1 is in both versions and P2 only in the second, whose type is written "Production". Only
    // that P2 may change; the first version and the second one's P1 must come back as they were.
    Record laid = dpm::lay_stored_production_lines(held, Json::array({mat_line("P2", "B", "All", "5")}),
                                                   Json{{"updated_at", "new"}, {"created_at", "c"}});
    // The stamps come from the third argument: updated_at replaces the old value and created_at,
    // which the held record lacked, is added.
    EXPECT_EQ(laid["updated_at"], "new");
    EXPECT_EQ(laid["created_at"], "c");
    EXPECT_EQ(laid["consumption_versions"][0], held["consumption_versions"][0]);
    EXPECT_EQ(laid["consumption_versions"][1]["lines"][0], held["consumption_versions"][1]["lines"][0]);
    EXPECT_EQ(laid["consumption_versions"][1]["lines"][1]["consumption"], "5");
}

TEST_P(ProductionMaterialsSource, TwoClientsEditsStayAndOneLineTwiceIsRefusedByItemCode) {
    // Every save in this test starts from this one read, so each works against a base that others
    // have since changed.
    auto read = dpm::load_production_material_inputs(ctx(), order_, materials_snapshot({po_}));
    auto built = domain::production::build_production_material_rows(read.inputs);
    // B, meanwhile: adds a production line and changes another line's waste.
    data::save_tech_pack_consumption_changes_to_source(
        ctx(), Json("MS1"),
        Json::array({Json{{"version_type", "production"}, {"op", "add"}, {"line", mat_line("P3", "BTN01", "All", "4")}},
                     Json{{"version_type", "production"}, {"op", "change"}, {"line_id", "P2"},
                          {"fields", {{"waste_percent", "3"}}}, {"base", {{"waste_percent", "0"}}}}}));
    auto edited = built;
    edited[0]["consumption"] = "1.4";
    dpm::save_production_material_edits(ctx(), Json("MS1"), built, edited, read.tech_pack, english());
    Record stored = *store::get_tech_pack_record(db_path_, "MS1");
    EXPECT_EQ((*find_line(stored, "production", "P1"))["consumption"], "1.4");
    // B's waste change survives because the save sends the edited cells, not the whole line as it
    // was read.
    EXPECT_EQ((*find_line(stored, "production", "P2"))["waste_percent"], "3");
    ASSERT_TRUE(find_line(stored, "production", "P3"));

    // Both change P2's consumption: the second is refused, named by its item code.
    auto first = built;
    first[1]["consumption"] = "2";
    dpm::save_production_material_edits(ctx(), Json("MS1"), built, first, read.tech_pack, english());
    // Starts again from the rows first read, so its base for P2's consumption is still "1" while
    // the store now holds "2". That mismatch is the conflict.
    auto second = built;
    second[1]["consumption"] = "3";
    try {
        dpm::save_production_material_edits(ctx(), Json("MS1"), built, second, read.tech_pack, english());
        // Reached only when the save did not throw.
        FAIL() << "the second edit of one line was stored";
    } catch (const RecordEditConflict& conflict) {
        // The user knows the item code, not the line id, so the message must say ZIP01 rather than
        // just P2.
        EXPECT_NE(std::string(conflict.what()).find("ZIP01"), std::string::npos) << conflict.what();
    }
    // The refused save left the first edit's value in place.
    EXPECT_EQ((*find_line(*store::get_tech_pack_record(db_path_, "MS1"), "production", "P2"))["consumption"], "2");
}

TEST_P(ProductionMaterialsSource, AFollowUpTheServerCouldNotStoreIsTheSavesWarningAndTheLinesStay) {
    auto read = dpm::load_production_material_inputs(ctx(), order_, materials_snapshot({po_}));
    auto built = domain::production::build_production_material_rows(read.inputs);
    // The forms cannot be read or written on the server.
    store::with_transaction(db_path_, [](store::Connection& conn) {
        // With the table renamed, statements on the forms fail while the tech pack and BOM tables
        // go on working, so just one follow-up breaks.
        conn.execute("ALTER TABLE costing_forms RENAME TO costing_forms_away");
    });
    auto edited = built;
    edited[0]["consumption"] = "1.6";
    auto saved = dpm::save_production_material_edits(ctx(), Json("MS1"), built, edited, read.tech_pack, english());
    EXPECT_EQ(saved.changed, 1);
    // A position of 0 means the warning starts with this text; what follows is the cause, which
    // may differ by database.
    EXPECT_EQ(saved.follow_up_error.rfind("Tech pack saved; costing form not updated: ", 0), 0u) << saved.follow_up_error;
    EXPECT_TRUE(saved.changed_forms.empty());
    // The returned record and the stored one must both hold the edit: a failed follow-up does not
    // roll the lines back.
    EXPECT_EQ((*find_line(saved.tech_pack, "production", "P1"))["consumption"], "1.6");
    EXPECT_EQ((*find_line(*store::get_tech_pack_record(db_path_, "MS1"), "production", "P1"))["consumption"], "1.6");
    // The BOM item's rows followed all the same.
    ASSERT_EQ(saved.changed_bom_items.size(), 1u);
    EXPECT_EQ(saved.changed_bom_items[0]["item_code"], "FAB01");
}

TEST_P(ProductionMaterialsSource, ASetTemplateThatCannotBeHadGivesTheBuiltInOneAndSaysWhy) {
    TinyPeer peer;
    peer.on("GET", "/text.xlsx", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("not a workbook", "application/octet-stream");
    });
    // The process id and the test's name, which includes its parameter, keep parallel runs and the
    // runs per database apart.
    const fs::path work = fs::temp_directory_path() / ("prodmat_tpl_" + std::to_string(::getpid()) + "_" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(work);
    const fs::path data_dir = work / "data";
    const fs::path templates = work / "templates";
    // A real workbook cut in half.
    const fs::path whole = work / "whole.xlsx";
    // The folder must exist before the workbook is written into it.
    fs::create_directories(work);
    docs::write_xlsx(domain::production::build_builtin_packing_list_template(), whole);
    std::string bytes;
    {
        std::ifstream in(whole, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The handler keeps its own copy of the bytes.
    peer.on("GET", "/cut.xlsx", [bytes](const httplib::Request&, httplib::Response& res) {
        // An xlsx file is a zip, whose directory stands at the end. The first half still begins
        // like a workbook but cannot be opened, so a look at the first bytes would not be enough
        // to reject it.
        res.set_content(bytes.substr(0, bytes.size() / 2), "application/octet-stream");
    });
    peer.on("GET", "/whole.xlsx", [bytes](const httplib::Request&, httplib::Response& res) {
        res.set_content(bytes, "application/octet-stream");
    });
    struct Case {
        std::string address;
        bool set_one_used;
    };
    // The order matters: the one address that works comes last, because its copy stays in the
    // cache folder and the check for leftovers in the failing cases would report it.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:1/unreachable.xlsx", false},
        {peer.base_url() + "/text.xlsx", false},
        {peer.base_url() + "/cut.xlsx", false},
        {whole.string(), false},  // a path outside the asset folder
        {peer.base_url() + "/whole.xlsx", true},
    };
    for (const auto& c : cases) {
        data::write_app_setting_to_source(ctx(), "production_liquidation_assets", Json{{"template_url", c.address}});
        auto found = dpm::ensure_production_template_asset(ctx(), domain::production::ProductionTemplateKind::liquidation,
                                                           data_dir, templates, english());
        if (c.set_one_used) {
            EXPECT_EQ(found.note, "") << c.address;
            // An empty note with a path in the cache folder means the set template was fetched and
            // used.
            EXPECT_EQ(found.path.parent_path(), data_dir / "liquidation_assets");
            continue;
        }
        // The built-in template is written to the templates folder, apart from the cache, under a
        // fixed name.
        EXPECT_EQ(found.path, templates / "Liquidation template.xlsx") << c.address;
        EXPECT_NE(found.note.find(c.address), std::string::npos) << found.note;
        EXPECT_NE(found.note.find("built-in template was used"), std::string::npos) << found.note;
        // Nothing broken enters the cache.
        std::error_code ec;
        // The cache folder may not exist yet. With the error code the loop then runs over nothing
        // instead of throwing.
        for (const auto& entry : fs::directory_iterator(data_dir / "liquidation_assets", ec))
            ADD_FAILURE() << c.address << " left " << entry.path();
    }
    // The liquidation template is fetched at every use: once its address
    // fails, the copy fetched before is not used; the packing list's cached
    // copy of an address is.
    peer.on("GET", "/whole.xlsx", [](const httplib::Request&, httplib::Response& res) {
        // The setting still names this address from the last case, and its good copy is still in
        // the cache.
        res.set_content("gone", "text/plain");
    });
    auto again = dpm::ensure_production_template_asset(ctx(), domain::production::ProductionTemplateKind::liquidation,
                                                       data_dir, templates, english());
    // The built-in template is chosen although that earlier copy is there.
    EXPECT_EQ(again.path, templates / "Liquidation template.xlsx");
    EXPECT_NE(again.note, "");
    const fs::path packing_cache = data_dir / "packing_list_assets";
    fs::create_directories(packing_cache);
    // The copy is placed by hand under the cache name derived from the address. Since the address
    // now gives only text, a packing list without a note can come only from this file.
    fs::copy_file(whole, packing_cache / fs::path(domain::costing::costing_template_cache_name(
                                             peer.base_url() + "/whole.xlsx", ".xlsx")));
    data::write_app_setting_to_source(ctx(), "production_packing_list_assets",
                                      Json{{"template_url", peer.base_url() + "/whole.xlsx"}});
    auto cached = dpm::ensure_production_template_asset(ctx(), domain::production::ProductionTemplateKind::packing_list,
                                                        data_dir, templates, english());
    EXPECT_EQ(cached.note, "");
    EXPECT_EQ(cached.path.parent_path(), packing_cache);
    fs::remove_all(work);
}

// Parameterized tests run only once their suite is instantiated, so a new suite needs this line
// too.
MORAVEL_STORE_TEST_SUITE(ProductionMaterialsSource);
