// The three BOM imports against the real moravel-server (SQLite and
// PostgreSQL): duplicates, merged style lists, item codes and kept fields
// decided in the upsert's transaction, two clients at once, the rights of the
// origins, and the production consumption of bulk fabric.
#include "core/task_runner.h"
#include "data/data_fixture.h"
#include "data/tech_pack_merge_source.h"
#include "domain/bom/bulk_fabric.h"
#include "domain/bom/bulk_fabric_production.h"
#include "data/bom/bulk_fabric_production.h"
#include "data/bom/bulk_import_runs.h"
#include "domain/bom/bulk_trims.h"
#include "domain/bom/fds_import.h"
#include "data/bom/fds_import.h"
#include "domain/bom/import_files.h"
#include "data/bom/import_files.h"
#include "domain/bom/record.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"
#include "docs/xlsx/xlsx_writer.h"
#include "net/operations_bom.h"
#include "net/server_api.h"
#include "store/bom.h"
#include "store/costing_form_records.h"
#include "store/entity_history.h"
#include "store/tech_packs.h"
#include "support/workbook_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace moravel;
using namespace moravel::domain::bom;
using namespace moravel::data::bom;
using moravel::test::put_row;

namespace {

namespace fs = std::filesystem;

Json fds_sheet(const std::string& article, const std::string& date, const std::string& surcharge = "USD 0.3/M") {
    Json variants = Json::array();
    for (const char* colour : {"Navy", "Red"})
        variants.push_back(Json{{"print_type", "Solid"}, {"print_code", "SOLID"},
                                {"item_code", article + "-" + colour + "-SOLID"}, {"color", colour},
                                {"color_code", ""}, {"price", "3.2"}, {"currency", "USD"}, {"purchase_uom", "M"}});
    return Json{{"article", article}, {"fds_date", date}, {"description", "Jersey"}, {"content", "Cotton"},
                {"section", "Knit"}, {"surcharge_note", surcharge}, {"variants", variants}};
}

class BomImportClients : public test::DataServerTest {
protected:
    data::DataContext second() { return data::DataContext(db_path_, test::server_settings_for(base_url())); }

    std::vector<Record> stored(const std::string& version) {
        std::vector<Record> items;
        for (const auto& item : store::list_bom_items(db_path_))
            if (record_text(item, "bom_version") == version) items.push_back(*normalize_bom_item_payload(item));
        return items;
    }

    void set_stored_fields(const std::string& id, const Json& fields) {
        for (const auto& item : store::list_bom_items(db_path_))
            if (record_text(item, "item_id") == id) {
                Record changed = item;
                for (auto it = fields.begin(); it != fields.end(); ++it) changed[it.key()] = *it;
                ASSERT_TRUE(store::save_bom_item(db_path_, changed));
                return;
            }
        FAIL() << "no item " << id;
    }

    // A bulk fabric workbook of one sheet: (style, fabric, code, colour) per row.
    fs::path fabric_workbook(const std::string& name, const std::vector<std::vector<std::string>>& rows) {
        docs::Workbook book;
        docs::Sheet& sheet = book.add_sheet("Fabric");
        put_row(sheet, 1, {"Style", "Fabric", "Type of fabric", "Fabric code", "Fabrication", "Color",
                           "Color Pantone", "CW (cm)", "Weight", "Loss", "Cons", "Fabric qty"});
        int r = 2;
        for (const auto& row : rows)
            put_row(sheet, r++, {row[0], row[1], "Main", row[2], "Cotton", row[3], "", 150.0, 180.0, 1.05,
                                 row.size() > 4 ? docs::CellValue(row[4]) : docs::CellValue(1.2), 300.0});
        fs::path path = dir_.path() / name;
        docs::write_xlsx(book, path);
        return path;
    }

    fs::path trims_workbook(const std::string& name, const std::string& description) {
        docs::Workbook book;
        docs::Sheet& s = book.add_sheet("AB12");
        put_row(s, 1, {"THE BALANCE SHEET"});
        put_row(s, 2, {"Item", "Style", "Description", "Unit", "Trim color", "Size", "Loss"});
        put_row(s, 3, {"Button", "AB12", description, "pcs", "Navy", "18L", 1.03});
        put_row(s, 4, {"Zipper", "AB12", "Nylon", "pcs", "Navy", "20cm", 1.03});
        fs::path path = dir_.path() / name;
        docs::write_xlsx(book, path);
        return path;
    }
};

TEST_P(BomImportClients, OneSheetFromTwoClientsAtOnceIsStoredOnceAndANewerSheetKeepsWhatUsersSet) {
    Json sheet = fds_sheet("AB-100", "2024-03-01");
    data::DataContext other = second();
    FdsFileOutcome a, b;
    std::thread one([&] { a = import_fds_record(ctx(), sheet, "2024-01-01 00:00:00"); });
    std::thread two([&] { b = import_fds_record(other, sheet, "2024-01-01 00:00:00"); });
    one.join();
    two.join();
    EXPECT_NE(a.duplicate, b.duplicate);  // one stored it, the other met it stored
    EXPECT_EQ((a.duplicate ? b : a).saved.size(), 2u);
    ASSERT_EQ(stored("FDS").size(), 2u);

    // The same sheet again, its article in other letters: a duplicate, nothing written.
    EXPECT_TRUE(import_fds_record(ctx(), fds_sheet("ab-100", "2024-03-01"), "x").duplicate);

    // Meanwhile a user approves one item and names its supplier.
    Record navy = stored("FDS")[0];
    std::string id = record_text(navy, "item_id");
    set_stored_fields(id, {{"status", "approved"}, {"default_supplier", "Mill Co"},
                           {"purchase_note", "SURCHARGE FOR UNDER MOQ/MCQ: USD 0.3/M"}});
    Json newer = fds_sheet("AB-100", "2024-06-01");
    newer["variants"].push_back(Json{{"print_type", "Print"}, {"item_code", "AB-100-NAVY-PRINT"}, {"color", "Navy"},
                                     {"purchase_uom", "M"}});
    auto outcome = import_fds_record(ctx(), newer, "2024-06-02 00:00:00");
    EXPECT_FALSE(outcome.duplicate);
    EXPECT_EQ(outcome.saved.size(), 3u);
    auto items = stored("FDS");
    ASSERT_EQ(items.size(), 3u);  // the same two, and the new print
    for (const auto& item : items)
        if (record_text(item, "item_id") == id) {
            EXPECT_EQ(record_text(item, "status"), "approved");
            EXPECT_EQ(record_text(item, "default_supplier"), "Mill Co");
            EXPECT_EQ(record_text(item, "fds_date"), "2024-06-01");
            EXPECT_EQ(record_text(item, "created_at"), record_text(navy, "created_at"));
            EXPECT_EQ(record_text(item, "purchase_note"), "SURCHARGE FOR UNDER MOQ/MCQ: USD 0.3/M");
        }
}

// Without a runner, and with one that reads the files ahead while the ones
// before are stored: the same lines, counts and stored items.
TEST_P(BomImportClients, AFolderRunSkipsTheSecondCopyAndASheetWithoutADateIsNeverADuplicate) {
    TaskRunner runner(4);
    for (auto [run, pool] : {std::pair<std::string, TaskRunner*>{"1", nullptr}, {"2", &runner}}) {
        SCOPED_TRACE(run);
        const std::string first = "AB-" + run, second = "CD-" + run;
        std::vector<fs::path> paths;
        for (const char* name : {"a", "b", "c", "d", "e"}) paths.push_back(dir_.path() / (name + run + ".xlsx"));
        std::map<std::string, Json> sheets = {{"a" + run + ".xlsx", fds_sheet(first, "2024-01-01")},
                                              {"b" + run + ".xlsx", fds_sheet(first, "2024-01-01")},
                                              {"c" + run + ".xlsx", fds_sheet(second, "")},
                                              {"d" + run + ".xlsx", fds_sheet(second, "")}};
        auto read = [&](const fs::path& path) -> Record {
            auto it = sheets.find(path.filename().string());
            if (it == sheets.end()) throw std::runtime_error("Could not detect Mill Article # from FDS.");
            return it->second;
        };
        FdsImportResult result = run_fds_import(ctx(), paths, read, {}, Record::object(), pool);
        EXPECT_EQ(result.imported_files, 3);
        EXPECT_EQ(result.saved_total, 6);
        const std::string duplicate = "b" + run + ".xlsx: duplicate Article / Part No " + first + " and FDS Date 2024-01-01";
        const std::string unread = "e" + run + ".xlsx: Could not detect Mill Article # from FDS.";
        EXPECT_EQ(result.duplicate_lines, std::vector<std::string>{duplicate});
        EXPECT_EQ(result.issue_lines, std::vector<std::string>{unread});
        EXPECT_EQ(fds_import_status_text(result), "Imported 6 FDS BOM item(s) from 3 file(s).");
        auto closing = fds_import_closing(result);
        EXPECT_TRUE(closing.second);
        EXPECT_EQ(closing.first, "Imported 6 FDS BOM item(s) from 3 file(s).\n\nIssues:\n" + duplicate + "\n" + unread);
    }
    EXPECT_EQ(stored("FDS").size(), 8u);
}

// The folder's sheets travel together; each is still judged on its own: one
// stored before the run, a copy of one met earlier, a sheet of no variants and
// a sheet without a date, with the files' lines and progress in their order.
TEST_P(BomImportClients, AFolderInOneBatchJudgesEachSheetOnItsOwn) {
    ASSERT_EQ(import_fds_record(ctx(), fds_sheet("OLD-1", "2024-02-01"), "x").saved.size(), 2u);
    Json empty = fds_sheet("EM-1", "2024-02-01");
    empty["variants"] = Json::array();
    std::vector<std::pair<std::string, Json>> files = {
        {"a.xlsx", fds_sheet("NEW-1", "2024-02-01")}, {"b.xlsx", fds_sheet("old-1", "2024-02-01")},
        {"c.xlsx", empty},                            {"d.xlsx", fds_sheet("NEW-1", "2024-02-01")},
        {"e.xlsx", fds_sheet("ND-1", "")},            {"f.xlsx", fds_sheet("NEW-2", "2024-02-01")}};
    std::vector<fs::path> paths;
    std::map<std::string, Json> sheets;
    for (const auto& [name, sheet] : files) {
        paths.push_back(dir_.path() / name);
        sheets[name] = sheet;
    }
    std::vector<std::string> progress;
    FdsImportResult result = run_fds_import(
        ctx(), paths, [&](const fs::path& path) { return Record(sheets.at(path.filename().string())); },
        [&](const std::string& name, int saved) { progress.push_back(name + "=" + std::to_string(saved)); });
    EXPECT_EQ(progress, (std::vector<std::string>{"a.xlsx=2", "b.xlsx=0", "c.xlsx=0", "d.xlsx=0", "e.xlsx=2",
                                                  "f.xlsx=2"}));
    EXPECT_EQ(result.duplicate_lines,
              (std::vector<std::string>{"b.xlsx: duplicate Article / Part No OLD-1 and FDS Date 2024-02-01",
                                        "d.xlsx: duplicate Article / Part No NEW-1 and FDS Date 2024-02-01"}));
    EXPECT_TRUE(result.issue_lines.empty());
    EXPECT_EQ(result.imported_files, 4);  // the sheet of no variants counts, as it always did
    EXPECT_EQ(result.saved_total, 6);
    std::vector<std::string> saved;
    for (const auto& item : result.saved) saved.push_back(record_text(item, "item_code"));
    EXPECT_EQ(saved, (std::vector<std::string>{"NEW-1-NAVY-SOLID", "NEW-1-RED-SOLID", "ND-1-NAVY-SOLID",
                                               "ND-1-RED-SOLID", "NEW-2-NAVY-SOLID", "NEW-2-RED-SOLID"}));
    EXPECT_EQ(stored("FDS").size(), 8u);

    // Through the route a batch counts each sheet's items; a copy of a sheet
    // the batch stores before it is a duplicate, a count it cannot read a 400.
    std::vector<Record> items = build_bom_items_from_fds_data(fds_sheet("NEW-3", "2024-02-01"), "", FDS_BOM_VERSION, "", "x");
    std::vector<Record> twice = items;
    twice.insert(twice.end(), items.begin(), items.end());
    Json counts = Json::array({Json{{"article", "NEW-3"}, {"fds_date", "2024-02-01"}, {"items", 2}},
                               Json{{"article", "new-3"}, {"fds_date", "2024-02-01"}, {"items", 2}}});
    auto replies = net::upsert_bom_items(ctx().server_settings(), "fds", twice, Json{{"fds_sheets", counts}});
    std::vector<std::string> answers;
    for (const auto& reply : replies) answers.push_back(record_text(reply, "result"));
    EXPECT_EQ(answers, (std::vector<std::string>{"stored", "stored", "duplicate", "duplicate"}));
    counts[0]["items"] = "two";
    EXPECT_THROW(net::upsert_bom_items(ctx().server_settings(), "fds", twice, Json{{"fds_sheets", counts}}), std::exception);
}

TEST_P(BomImportClients, TwoWorkbooksOfOneMaterialAtOnceKeepBothStyleListsAndCodesNeverClash) {
    fs::path first = fabric_workbook("one.xlsx", {{"AB12", "Jersey", "F-100", "Navy"}});
    fs::path second_book = fabric_workbook("two.xlsx", {{"CD34", "Jersey", "F-100", "Navy"}});
    // The importer may import bulk fabric, and approve nothing else.
    std::string importer = user_with("fabric@x.com", {"action.bom.import_bulk_fabric"});
    net::set_session_token(importer);
    data::DataContext other = second();
    ProductionSyncInputs none;
    none.send = [](const std::string&, const Json&) { return Record::object(); };
    none.library = std::make_shared<const std::vector<Record>>(std::vector<Record>{Record{{"style_code", "ZZ"}}});
    BulkImportResult a, b;
    std::thread one([&] { a = run_bulk_fabric_import(ctx(), {first}, none); });
    std::thread two([&] { b = run_bulk_fabric_import(other, {second_book}, none); });
    one.join();
    two.join();
    EXPECT_TRUE(a.failed.empty()) << a.failed.front();
    EXPECT_TRUE(b.failed.empty()) << b.failed.front();
    auto items = stored("BULK");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(record_text(items[0], "style_code"), "AB12, CD34");
    EXPECT_EQ(record_text(items[0], "status"), "approved");
    EXPECT_EQ(record_text(items[0], "item_code"), "F-100");

    // Other materials under one fabric code and one style list: the code, with the colour, with a digest.
    fs::path clash = fabric_workbook("four.xlsx", {{"EF56", "Rib", "F-200", "Red"}});
    fs::path clash2 = fabric_workbook("five.xlsx", {{"EF56", "Rib 2", "F-200", "Red"}});
    fs::path clash3 = fabric_workbook("six.xlsx", {{"EF56", "Rib 3", "F-200", "Red"}});
    auto result = run_bulk_fabric_import(ctx(), {clash, clash2, clash3}, none);
    EXPECT_TRUE(result.failed.empty()) << result.failed.front();
    std::set<std::string> codes;
    for (const auto& item : stored("BULK"))
        if (record_text(item, "style_code") == "EF56") codes.insert(record_text(item, "item_code"));
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_TRUE(codes.count("F-200"));
    EXPECT_TRUE(codes.count("F-200-RED"));
    EXPECT_EQ(std::count_if(codes.begin(), codes.end(), [](const std::string& c) { return c.starts_with("F-200-RED-"); }),
              1);

    // The same importer may not approve by another road.
    Record other_item = stored("BULK")[0];
    other_item["bom_version"] = "TP";
    other_item["item_id"] = "x1";
    other_item["item_code"] = "X-1";
    other_item["article_ref"] = "X-1";
    other_item["source_payload_json"] = "{}";
    try {
        net::upsert_bom_items(ctx().server_settings(), "bulk_fabric", {other_item});
        ADD_FAILURE() << "approved outside BULK";
    } catch (const net::ApiStatusError& error) {
        EXPECT_EQ(error.status(), 403);
    }
    net::set_session_token(token_);
}

TEST_P(BomImportClients, ATrimsReimportKeepsPricesAndStatusOfUnchangedRowsAndSendsChangedOnesToChecking) {
    fs::path book = trims_workbook("trims.xlsx", "4 hole");
    auto first = run_bulk_trims_import(ctx(), {book});
    ASSERT_TRUE(first.failed.empty()) << first.failed.front();
    EXPECT_EQ(first.saved_total, 2);
    auto items = stored("BULK-TRIMS");
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) {
        EXPECT_EQ(record_text(item, "status"), "checking");
        set_stored_fields(record_text(item, "item_id"),
                          {{"standard_price", "0.05"}, {"default_supplier", "Trim Co"}, {"status", "approved"}});
    }
    // Again, the zipper's loss changed: the button stays approved, the zipper goes back to checking.
    docs::Workbook changed;
    docs::Sheet& s = changed.add_sheet("AB12");
    put_row(s, 1, {"THE BALANCE SHEET"});
    put_row(s, 2, {"Item", "Style", "Description", "Unit", "Trim color", "Size", "Loss"});
    put_row(s, 3, {"Button", "AB12", "4 hole", "pcs", "Navy", "18L", 1.03});
    put_row(s, 4, {"Zipper", "AB12", "Nylon", "pcs", "Navy", "20cm", 1.1});
    docs::write_xlsx(changed, book);
    auto second_run = run_bulk_trims_import(ctx(), {book});
    ASSERT_TRUE(second_run.failed.empty()) << second_run.failed.front();
    for (const auto& item : stored("BULK-TRIMS")) {
        EXPECT_EQ(record_text(item, "standard_price"), "0.05");
        EXPECT_EQ(record_text(item, "default_supplier"), "Trim Co");
        if (record_text(item, "item_name") == "Zipper") {
            EXPECT_EQ(record_text(item, "status"), "checking");
            EXPECT_EQ(record_text(item, "waste_percent"), safe_float_text("10"));
        } else {
            EXPECT_EQ(record_text(item, "status"), "approved");
        }
    }
    // An importer of trims only cannot store them approved.
    std::string importer = user_with("trims@x.com", {"action.bom.import_bulk_trims"});
    net::set_session_token(importer);
    Record item = build_bulk_trims_items(parse_bulk_trims_workbook(book), book.string())[0];
    item["item_id"] = "fresh";
    item["item_code"] = "FRESH";
    item["status"] = "approved";
    try {
        net::upsert_bom_items(ctx().server_settings(), "bulk_trims", {item});
        ADD_FAILURE() << "approved without the right";
    } catch (const net::ApiStatusError& error) {
        EXPECT_EQ(error.status(), 403);
    }
    // And the origin's own right is asked.
    try {
        net::upsert_bom_items(ctx().server_settings(), "fds", {item});
        ADD_FAILURE() << "an FDS batch without its right";
    } catch (const net::ApiStatusError& error) {
        EXPECT_EQ(error.status(), 403);
    }
    net::set_session_token(token_);
}

// With a runner a trims workbook's batches are built and read back while
// another is on the server: the items come back in their rows' order, each
// batch's replies to the price step in turn; a batch the server refuses ends
// the run, and no batch after it is sent.
TEST_P(BomImportClients, BatchesOnTheServerWhileOthersAreBuiltKeepTheirOrderAndAFailedOneEndsTheRun) {
    const int rows = static_cast<int>(BOM_IMPORT_BATCH_ITEMS) * 2 + 100;
    docs::Workbook book;
    docs::Sheet& s = book.add_sheet("AB12");
    put_row(s, 1, {"THE BALANCE SHEET"});
    put_row(s, 2, {"Item", "Style", "Description", "Unit", "Trim color", "Size", "Loss"});
    for (int n = 0; n < rows; ++n)
        put_row(s, n + 3, {"Button", "AB12", "hole " + std::to_string(n), "pcs", "Navy", "18L", 1.03});
    fs::path path = dir_.path() / "many-trims.xlsx";
    docs::write_xlsx(book, path);
    std::vector<Record> expected = build_bulk_trims_items(parse_bulk_trims_workbook(path), path.string());
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(rows));

    TaskRunner runner(4);
    auto result = run_bulk_trims_import(ctx(), {path}, {}, Record::object(), &runner);
    ASSERT_TRUE(result.failed.empty()) << result.failed.front();
    ASSERT_EQ(result.saved.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(record_text(result.saved[i], "description"), record_text(expected[i], "description")) << i;
    EXPECT_EQ(stored("BULK-TRIMS").size(), expected.size());

    // The same items under new codes, built as they go; the middle batch holds an item its sender may not approve.
    for (auto& item : expected) {
        item["item_id"] = "re-" + record_text(item, "item_id");
        item["item_code"] = "RE-" + record_text(item, "item_code");
        item["bom_version"] = "RE-TRIMS";
    }
    expected[BOM_IMPORT_BATCH_ITEMS + 7]["status"] = "approved";
    net::set_session_token(user_with("trims@x.com", {"action.bom.import_bulk_trims"}));
    std::size_t at = 0;
    std::vector<Record> items;
    std::vector<std::size_t> read_back;  // each batch's replies, as the price step saw them
    try {
        upsert_bom_import_items_as_built(
            ctx(), "bulk_trims", items,
            [&](std::vector<Record>& into, std::size_t room) {
                while (into.size() < room && at < expected.size()) into.push_back(expected[at++]);
            },
            &runner, Json::object(), [&](const std::vector<Record>& replies) { read_back.push_back(replies.size()); });
        ADD_FAILURE() << "the refused batch did not end the run";
    } catch (const net::ApiStatusError& error) {
        EXPECT_EQ(error.status(), 403);
    }
    net::set_session_token(token_);
    EXPECT_EQ(read_back, std::vector<std::size_t>{BOM_IMPORT_BATCH_ITEMS});
    EXPECT_EQ(stored("RE-TRIMS").size(), BOM_IMPORT_BATCH_ITEMS);
}

TEST_P(BomImportClients, BulkFabricWritesProductionLinesByIdKeepingLinesOthersAdded) {
    fs::path book = fabric_workbook("prod.xlsx", {{"AB12", "Jersey", "F-100", "Navy", "1.2"},
                                                  {"AB12", "Jersey", "F-100", "Navy", "1.4"},
                                                  {"CD34", "Rib", "F-200", "Red", ""}});
    // AB12 has a tech pack with a hand-made line; CD34 has none.
    Record pack{{"style_code", "AB12"},
                {"consumption_versions",
                 Json::array({Json{{"version_id", "production"}, {"version_type", "production"},
                                   {"version_name", "Production"},
                                   {"lines", Json::array({Json{{"line_id", "hand"}, {"bom_item_code", "LABEL-1"},
                                                               {"consumption", "1"}}})}}})}};
    store::save_tech_pack_record(db_path_, pack);
    auto library = std::make_shared<const std::vector<Record>>(std::vector<Record>{*store::get_tech_pack_record(db_path_, "AB12")});
    ProductionSyncInputs sync = bulk_fabric_production_inputs(ctx(), library);
    sync.costing_source = [](const std::string&) { return false; };
    auto result = run_bulk_fabric_import(ctx(), {book}, sync);
    ASSERT_TRUE(result.failed.empty()) << result.failed.front();
    EXPECT_EQ(result.synced_styles, 1);  // CD34's row has no consumption
    auto stored_pack = store::get_tech_pack_record(db_path_, "AB12");
    ASSERT_TRUE(stored_pack);
    Json lines;
    for (const auto& version : (*stored_pack)["consumption_versions"])
        if (version["version_type"] == "production") lines = version["lines"];
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["line_id"], "hand");
    EXPECT_EQ(lines[1]["consumption"], "1.4");  // the last row of the item
    EXPECT_EQ(lines[1]["fabric_weight_uom"], "KG");
    std::string line_id = lines[1]["line_id"];
    EXPECT_TRUE(json_text(lines[1]["costing_id"]).starts_with("AB12-PRODUCTION-002-"));
    // The style's costing form follows: its actual lines hold the fabric's production consumption.
    domain::costing::CostingFormCache forms;
    Record form = data::costing::get_costing_form_record_for_style(ctx(), forms, Json("AB12"));
    bool fabric_line = false;
    for (const auto& line : form.value("actual_lines", Json::array()))
        fabric_line = fabric_line || (line.value("consumption", Json()) == "1.4");
    EXPECT_TRUE(fabric_line) << form.dump();

    // Another user adds a line; the import again rebuilds its own line in place and keeps theirs.
    data::save_tech_pack_consumption_changes_to_source(
        ctx(), Json("AB12"),
        Json::array({Json{{"version_type", "production"}, {"op", "add"},
                          {"line", {{"line_id", "theirs"}, {"bom_item_code", "ZIP-1"}, {"consumption", "2"}}}}}));
    sync.library = std::make_shared<const std::vector<Record>>(std::vector<Record>{pack});  // a stale copy
    auto again = run_bulk_fabric_import(ctx(), {book}, sync);
    ASSERT_TRUE(again.failed.empty()) << again.failed.front();
    stored_pack = store::get_tech_pack_record(db_path_, "AB12");
    for (const auto& version : (*stored_pack)["consumption_versions"])
        if (version["version_type"] == "production") lines = version["lines"];
    std::vector<std::string> ids;
    for (const auto& line : lines) ids.push_back(line["line_id"]);
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "theirs"), ids.end());
    EXPECT_EQ(std::count(ids.begin(), ids.end(), line_id), 1);
}

// The styles' costing forms follow the production lines in one request; a
// form another client saved after the run read it takes the import's
// consumption (saved last) and keeps the other client's quantity.
TEST_P(BomImportClients, ProductionLinesReachTheCostingFormsInOneBatchOverAnotherClientsSave) {
    auto book = [&](const char* consumption) {
        return fabric_workbook(std::string("forms-") + consumption + ".xlsx",
                               {{"AB12", "Jersey", "F-100", "Navy", consumption},
                                {"CD34", "Jersey", "F-100", "Navy", consumption}});
    };
    auto actual_consumption = [&](data::DataContext& client, const char* style) {
        domain::costing::CostingFormCache fresh;
        Record form = data::costing::get_costing_form_record_for_style(client, fresh, Json(style));
        Json lines = form.value("actual_lines", Json::array());
        return lines.empty() ? std::string("none") : json_text(lines[0].value("consumption", Json()));
    };
    auto run = [&](const char* consumption, const std::function<void()>& before_forms, int* batches) {
        ProductionSyncInputs sync = bulk_fabric_production_inputs(ctx(), nullptr);
        auto real = sync.costing_sync_batch;
        ASSERT_TRUE(real);
        sync.costing_sync_batch = [&, real](const std::vector<std::pair<std::string, Json>>& styles) {
            ++*batches;
            if (before_forms) before_forms();
            return real(styles);
        };
        auto result = run_bulk_fabric_import(ctx(), {book(consumption)}, sync);
        ASSERT_TRUE(result.failed.empty()) << result.failed.front();
        EXPECT_EQ(result.synced_styles, 2);
    };
    int batches = 0;
    run("1.2", {}, &batches);
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(actual_consumption(ctx(), "AB12"), "1.2");
    EXPECT_EQ(actual_consumption(ctx(), "CD34"), "1.2");

    // The second run read the forms; another client changes CD34's line before they are sent.
    data::DataContext other = second();
    batches = 0;
    run("1.5", [&] {
        domain::costing::CostingFormCache theirs;
        Record form = data::costing::get_costing_form_record_for_style(other, theirs, Json("CD34"));
        form["actual_lines"][0]["consumption"] = "7";
        form["qty"] = "9";
        data::costing::save_costing_form_record_to_source(other, theirs, form);
    }, &batches);
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(actual_consumption(ctx(), "AB12"), "1.5");
    EXPECT_EQ(actual_consumption(ctx(), "CD34"), "1.5");
    EXPECT_EQ(store::list_costing_forms(db_path_, "CD34").at(0)["qty"], "9");
}

// With the app's runner one batch's costing forms go out while the next
// batch is built and the next tech packs are sent: every style of both
// batches gets its production line and its form, with a runner of one thread
// (the stages one after the other) as with one of four.
TEST_P(BomImportClients, WithTheRunnerTwoBatchesOfStylesReachTheirFormsAsOneAfterTheOther) {
    const std::size_t styles = domain::bom::PRODUCTION_SYNC_BATCH_STYLES + 5;
    struct Case {
        std::size_t threads;
        const char* consumption;
    };
    for (const Case& run : {Case{1, "1.3"}, Case{4, "1.6"}}) {
        SCOPED_TRACE(run.threads);
        std::vector<std::vector<std::string>> rows;
        for (std::size_t n = 0; n < styles; ++n)
            rows.push_back({"P" + std::to_string(1000 + n), "Jersey", "F-100", "Navy", run.consumption});
        fs::path book = fabric_workbook(std::string("many-") + run.consumption + ".xlsx", rows);
        TaskRunner runner(run.threads);
        ProductionSyncInputs sync = bulk_fabric_production_inputs(ctx(), nullptr, &runner);
        int built = 0;
        auto build = sync.costing_build_batch;
        ASSERT_TRUE(build);
        sync.costing_build_batch = [&built, build](const std::vector<std::pair<std::string, Json>>& forms) {
            ++built;
            return build(forms);
        };
        auto result = run_bulk_fabric_import(ctx(), {book}, sync);
        ASSERT_TRUE(result.failed.empty()) << result.failed.front();
        EXPECT_EQ(result.synced_styles, static_cast<int>(styles));
        EXPECT_EQ(result.tech_packs.size(), styles);
        EXPECT_EQ(built, 2);
        std::size_t following = 0;
        for (const auto& form : store::list_costing_forms(db_path_))
            for (const auto& line : form.value("actual_lines", Json::array()))
                if (line.value("consumption", Json()) == run.consumption) ++following;
        EXPECT_EQ(following, styles);
    }
}

// The price step runs after each stored batch: a data sheet's variant prices
// and a bulk fabric item's kept price reach the material lines of their codes
// in the forms of the styles they cover (every form for an item without
// styles); forms of other styles and other codes stay as they were.
TEST_P(BomImportClients, EachStoredBatchPutsItsPricesIntoTheCostingForms) {
    domain::costing::CostingFormCache cache;
    auto line = [](const std::string& code, const std::string& price) {
        return Json{{"item_code", code}, {"name", code}, {"price", price}, {"currency", "VND"}, {"consumption", "1"}};
    };
    auto save_form = [&](const char* style, const Json& lines) {
        Record form = domain::costing::empty_stored_costing_form(style, "1");
        form["material_lines"] = lines;
        ASSERT_FALSE(data::costing::save_costing_form_record_to_source(ctx(), cache, form).empty());
    };
    auto prices = [&](const char* style) {
        std::vector<std::string> out;
        for (const auto& form : store::list_costing_forms(db_path_, style))
            for (const auto& entry : form["material_lines"])
                out.push_back(json_text(entry["item_code"]) + "=" + json_text(entry["price"]) + " " +
                              json_text(entry["currency"]));
        return out;
    };
    save_form("AB12", Json::array({line("F-100", "1"), line("AB-1-NAVY-SOLID", "")}));
    save_form("CD34", Json::array({line("F-100", "1")}));
    save_form("XY99", Json::array({line("AB-1-RED-SOLID", "7"), line("OTHER", "9")}));

    // Data sheet items have no styles: their prices reach every form holding their codes.
    FdsImportResult fds = run_fds_import(ctx(), {dir_.path() / "ab1.xlsx"},
                                         [](const fs::path&) { return Record(fds_sheet("AB-1", "2024-05-01")); });
    ASSERT_TRUE(fds.issue_lines.empty()) << fds.issue_lines.front();
    EXPECT_EQ(prices("AB12"), (std::vector<std::string>{"F-100=1 VND", "AB-1-NAVY-SOLID=3.2 USD"}));
    EXPECT_EQ(prices("XY99"), (std::vector<std::string>{"AB-1-RED-SOLID=3.2 USD", "OTHER=9 VND"}));

    // A bulk fabric item keeps the price a user set on it, and its styles' forms follow when it is stored.
    fs::path book = fabric_workbook("price.xlsx", {{"AB12", "Jersey", "F-100", "Navy"}});
    ProductionSyncInputs sync = bulk_fabric_production_inputs(ctx(), std::make_shared<const std::vector<Record>>());
    sync.costing_source = [](const std::string&) { return true; };
    auto first = run_bulk_fabric_import(ctx(), {book}, sync);
    ASSERT_EQ(first.saved_total, 1);
    set_stored_fields(record_text(first.saved[0], "item_id"), {{"standard_price", "2.5"}, {"currency", "usd"}});
    fs::path wider = fabric_workbook("price2.xlsx", {{"AB12", "Jersey", "F-100", "Navy"}, {"EF56", "Jersey", "F-100", "Navy"}});
    auto second = run_bulk_fabric_import(ctx(), {wider}, sync);
    ASSERT_TRUE(second.failed.empty()) << second.failed.front();
    ASSERT_EQ(second.saved_total, 1);
    EXPECT_EQ(prices("AB12"), (std::vector<std::string>{"F-100=2.5 USD", "AB-1-NAVY-SOLID=3.2 USD"}));
    EXPECT_EQ(prices("CD34"), (std::vector<std::string>{"F-100=1 VND"}));  // not one of the item's styles
}

TEST_P(BomImportClients, InLocalModeEachImportAuditsWhatItStoredInTheUsersName) {
    use_local_server();
    sign_in("imp@x.com", "Imp");
    auto audit_rows = [this] {
        std::vector<Record> rows;
        for (auto& row : store::list_entity_history_rows(db_path_, std::nullopt, 200))
            if (row.value("scope", "") == "bom") rows.push_back(row);
        return rows;
    };
    const Record actor{{"email", "imp@x.com"}, {"display_name", "Imp"}};
    auto read = [](const fs::path&) { return Record(fds_sheet("AB-7", "2024-05-01")); };
    fs::path fabric = fabric_workbook("audit.xlsx", {{"AB12", "Jersey", "F-700", "Navy"}});
    fs::path trims = trims_workbook("audit-trims.xlsx", "4 hole");
    ProductionSyncInputs sync = bulk_fabric_production_inputs(ctx(), std::make_shared<const std::vector<Record>>());

    // Each import's stored items, one "create" row apiece in the signed-in user's name.
    struct Run {
        const char* name;
        std::function<int()> run;  // the items saved
        int saved;
    };
    const std::vector<Run> runs = {
        {"fds", [&] { return run_fds_import(ctx(), {dir_.path() / "ab7.xlsx"}, read, {}, actor).saved_total; }, 2},
        {"bulk fabric", [&] { return run_bulk_fabric_import(ctx(), {fabric}, sync, {}, actor).saved_total; }, 1},
        {"bulk trims", [&] { return run_bulk_trims_import(ctx(), {trims}, {}, actor).saved_total; }, 2},
    };
    std::size_t expected = 0;
    for (const auto& run : runs) {
        ASSERT_EQ(run.run(), run.saved) << run.name;
        expected += static_cast<std::size_t>(run.saved);
        auto rows = audit_rows();
        ASSERT_EQ(rows.size(), expected) << run.name;
        for (const auto& row : rows) {
            EXPECT_EQ(row.value("action", ""), "create") << run.name;
            EXPECT_EQ(row.value("user_email", ""), "imp@x.com") << run.name;
            EXPECT_EQ(row.value("user_display_name", ""), "Imp") << run.name;
        }
    }
    // The same files again change nothing and add no row.
    for (const auto& run : runs) {
        run.run();
        EXPECT_EQ(audit_rows().size(), expected) << run.name;
    }
}

// The production lines of many styles travel in one request: a style whose
// line another user changed meanwhile answers its conflict and stays as
// stored, while the others of the same request are stored.
TEST_P(BomImportClients, StylesOfOneBatchOfLineChangesAreStoredOnTheirOwn) {
    for (const char* style : {"AB12", "CD34"})
        store::save_tech_pack_record(
            db_path_, Record{{"style_code", style},
                             {"consumption_versions",
                              Json::array({Json{{"version_id", "production"}, {"version_type", "production"},
                                                {"version_name", "Production"},
                                                {"lines", Json::array({Json{{"line_id", "L1"}, {"bom_item_code", "F-1"},
                                                                            {"consumption", "1"}}})}}})}});
    auto change = [](const char* base, const char* value) {
        return Json::array({Json{{"version_type", "production"}, {"op", "change"}, {"line_id", "L1"},
                                 {"fields", {{"consumption", value}}}, {"base", {{"consumption", base}}}}});
    };
    Json styles = Json::array({Json{{"style_code", "AB12"}, {"changes", change("1", "1.5")}},
                               Json{{"style_code", "CD34"}, {"changes", change("0.8", "2")}},  // moved on meanwhile
                               Json{{"style_code", "EF56"},
                                    {"changes", Json::array({Json{{"version_type", "production"}, {"op", "add"},
                                                                  {"line", {{"line_id", "N1"}, {"consumption", "3"}}}}})}}});
    auto outcomes = data::save_tech_pack_consumption_changes_batch_to_source(ctx(), styles);
    ASSERT_EQ(outcomes.size(), 3u);
    auto consumption = [&](const char* style) {
        auto record = store::get_tech_pack_record(db_path_, style);
        if (!record) return std::string("none");
        for (const auto& version : (*record)["consumption_versions"])
            if (version["version_type"] == "production" && !version["lines"].empty())
                return json_text(version["lines"][0]["consumption"]);
        return std::string("no line");
    };
    EXPECT_EQ(outcomes[0].style_code, "AB12");
    EXPECT_TRUE(outcomes[0].conflict.empty());
    EXPECT_FALSE(outcomes[0].stored.empty());
    EXPECT_EQ(outcomes[1].style_code, "CD34");
    EXPECT_FALSE(outcomes[1].conflict.empty());
    EXPECT_TRUE(outcomes[1].stored.empty());
    EXPECT_TRUE(outcomes[2].conflict.empty());
    EXPECT_EQ(consumption("AB12"), "1.5");
    EXPECT_EQ(consumption("CD34"), "1");
    EXPECT_EQ(consumption("EF56"), "3");  // a style without a tech pack gets one

    // The sync ends with the conflict's text as a failed save would, and keeps what it stored.
    ProductionSyncInputs sync;
    sync.ctx = &ctx();
    sync.library = std::make_shared<const std::vector<Record>>(
        std::vector<Record>{Record{{"style_code", "AB12"}}, Record{{"style_code", "CD34"}}});
    sync.send_batch = [&](const Json& batch) {
        Json stale = batch;
        stale[1]["changes"] = change("0.8", "2");
        return data::save_tech_pack_consumption_changes_batch_to_source(ctx(), stale);
    };
    Record item{{"item_id", "I1"}, {"item_code", "F-9"}, {"item_name", "Rib"}, {"item_type", "Fabric"},
                {"source_payload_json", Json{{"rows", Json::array({Json{{"style_code", "AB12"}, {"consumption", "2.5"}},
                                                                   Json{{"style_code", "CD34"}, {"consumption", "2.5"}}})}}
                                            .dump()}};
    try {
        sync_bulk_fabric_items_to_tech_pack_production({item}, sync);
        ADD_FAILURE() << "a conflict ends the sync";
    } catch (const std::exception& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("CD34: ")) << error.what();
    }
    EXPECT_EQ(consumption("CD34"), "1");
}

MORAVEL_STORE_TEST_SUITE(BomImportClients);

}  // namespace
