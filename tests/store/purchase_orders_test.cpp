/*
 * Exercises the purchase order store through its public calls: saving, updating, listing,
 * searching, paging and deleting, and the schema steps that bring older tables up to date. The
 * store tests share a parameterised fixture whose helpers run plain SQL where a test needs a state
 * that a normal save would not leave. Each such step commits in its own transaction, so the store
 * call after it sees the change. The migration tests work on a temporary SQLite file: they build
 * an old table by hand, run the rebuild, the code backfill or the whole initialisation on it, and
 * then read the rows back.
 */
#include "store/purchase_orders.h"

#include "core/paths.h"
#include "store/connection.h"
#include "store/init_db.h"
#include "store/record_rows.h"
#include "store/schema.h"
#include "schema_store_test.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <vector>

namespace fs = std::filesystem;
using namespace moravel;
using namespace moravel::store;

namespace {

// The sku is made from style and size, so lines that differ in either also differ in sku. `units`
// is Json rather than text, which leaves the caller free to pass another kind of value.
Json line(const std::string& style, const std::string& size = "M", const Json& units = "10",
          const std::string& description = "") {
    return {{"sku", "SKU-" + style + size}, {"mfg_style", style}, {"mfg_color", "BLACK"}, {"size_desc", size},
            {"description", description}, {"total_units", units}};
}

// The items go in unchecked, so a test can hand over a list with a bad line in it. Date, time,
// vendor and cost are fixed; a test that needs another value overwrites the field before saving.
Record order(const std::string& number, const std::string& code, const std::string& source, Json items) {
    return {{"po_number", number}, {"po_date", "01/02/2026"}, {"po_time", "10:00"}, {"simple_domestic_pt", code},
            {"vendor_name", "Moravel Garments"}, {"total_cost", "100.00"}, {"source_pdf", source},
            {"items", std::move(items)}};
}

}  // namespace

class PurchaseOrderStore : public test::SchemaStoreTest {
protected:
    // Gives a null Json when the style has no record, so a test can tell a missing stub from an
    // empty one. The code must be given in its stored form, such as AB12, because the query
    // compares it exactly.
    Json tech_pack(const std::string& code) {
        return with_transaction(db_path_, [&](Connection& conn) -> Json {
            auto row = conn.execute("SELECT record_json FROM tech_pack_records WHERE style_code = ?", {code}).fetchone();
            return row ? Json::parse(json_text((*row)[0])) : Json(nullptr);
        });
    }

    // Commits before it returns, so the next store call, which opens its own transaction, works on
    // the changed rows.
    void exec(const std::string& sql, const Params& params = {}) {
        with_transaction(db_path_, [&](Connection& conn) { conn.execute(sql, params); });
    }
};

// Number, code and file together pick the version to replace. The save also cleans the caller's
// record in place: the number passed as "  PO100 " reads "PO100" in `first` afterwards.
TEST_P(PurchaseOrderStore, SavingTheSameVersionTwiceKeepsOneVersionAndReplacesItsLines) {
    Record first = order("  PO100 ", "D1", "/in/po100.pdf", {line("AB1"), line("AB2")});
    std::int64_t id = save_purchase_order(db_path_, first);
    EXPECT_EQ(first["po_number"], "PO100");
    // Moves the time stamp far back, so that a refreshed one can be told apart without waiting for
    // the clock to advance.
    exec("UPDATE purchase_orders SET updated_at = '2000-01-01 00:00:00' WHERE id = ?", {id});

    Record again = order("PO100", "D1", "/in/po100.pdf", {line("AB3")});
    // Status text is trimmed and lower-cased on the way in, so this is stored as "approved".
    again["status"] = " Approved ";
    EXPECT_EQ(save_purchase_order(db_path_, again), id);

    auto detail = get_order(db_path_, id);
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)["header"]["status"], "approved");
    EXPECT_NE(json_text((*detail)["header"]["updated_at"]).substr(0, 4), "2000");
    // The two earlier lines are gone, not merged with the new one: a save replaces the whole set
    // of lines.
    ASSERT_EQ((*detail)["items"].size(), 1u);
    EXPECT_EQ((*detail)["items"][0]["mfg_style"], "AB3");
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_orders"), 1);

    // The same number and code read from another file is another version,
    // unless its content is the stored one.
    Record copy = order("PO100", "D1", "/in/copy.pdf", {line("AB3")});
    EXPECT_EQ(save_purchase_order(db_path_, copy), id);
    // Same number, code and file as the copy, but its content is not stored yet. The copy was
    // answered with the existing id and added no row, so this save is the one that makes the
    // second version.
    Record other = order("PO100", "D1", "/in/copy.pdf", {line("AB4")});
    EXPECT_NE(save_purchase_order(db_path_, other), id);
    EXPECT_EQ(list_orders(db_path_).size(), 2u);
}

// Without a document code, date and time join in finding the version to replace. A record that
// agrees in number, empty code and file but not in date finds no match, and it cannot be stored
// beside the first either, so the save throws.
TEST_P(PurchaseOrderStore, EmptyDocumentCodeMatchesByDateAndTimeAndRefusesAClash) {
    Record first = order("PO7", "", "/in/po7.pdf", {line("X1")});
    std::int64_t id = save_purchase_order(db_path_, first);
    Record same = order("PO7", "", "/in/po7.pdf", {line("X2")});
    EXPECT_EQ(save_purchase_order(db_path_, same), id);

    Record other_date = order("PO7", "", "/in/po7.pdf", {line("X3")});
    other_date["po_date"] = "02/02/2026";
    EXPECT_THROW(save_purchase_order(db_path_, other_date), DatabaseError);
    // The refused save must leave no trace: the lines are still those of the second save, there is
    // one version, and the style X3 got no tech pack stub.
    auto detail = get_order(db_path_, id);
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)["items"][0]["mfg_style"], "X2");
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_orders"), 1);
    EXPECT_TRUE(tech_pack("X3").is_null());
}

TEST_P(PurchaseOrderStore, BadRecordsAreRefusedWithoutStoringAnything) {
    Record no_items = {{"po_number", "PO1"}};
    EXPECT_THROW(save_purchase_order(db_path_, no_items), AppError);
    Record items_not_list = {{"po_number", "PO1"}, {"items", "x"}};
    EXPECT_THROW(save_purchase_order(db_path_, items_not_list), AppError);
    // The first line is good and the second is not an object. A save that wrote as it went would
    // leave an order or a stub for A1 behind, which the two zero counts below rule out.
    Record bad_line = order("PO1", "D", "", {line("A1"), "not a line"});
    EXPECT_THROW(save_purchase_order(db_path_, bad_line), AppError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_orders"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tech_pack_records"), 0);

    // A record without an order number or other header fields is stored with empty and null values.
    Record bare = {{"items", Json::array()}};
    std::int64_t id = save_purchase_order(db_path_, bare);
    auto detail = get_order(db_path_, id);
    ASSERT_TRUE(detail);
    EXPECT_EQ((*detail)["header"]["po_number"], "");
    EXPECT_TRUE((*detail)["header"]["vendor_name"].is_null());
    EXPECT_EQ((*detail)["header"]["is_active"], 1);
}

// Plays an editor that sends back the header it was given, with the stored JSON text as a field of
// the record. If that field were stored again, each round would wrap the text of the round before
// and the size would grow with every save.
TEST_P(PurchaseOrderStore, RawJsonNeverNestsTheEarlierText) {
    Record record = order("PO9", "D", "/a.pdf", {line("S1")});
    std::int64_t id = save_purchase_order(db_path_, record);
    std::size_t first_size = 0;
    for (int i = 0; i < 20; ++i) {
        Record header = get_order(db_path_, id).value()["header"];
        Record edited = Json::parse(json_text(header["raw_json"]));
        edited["raw_json"] = header["raw_json"];
        // Both words have eight letters, so switching between them does not change the length of
        // the stored text.
        edited["status"] = i % 2 ? "checking" : "approved";
        save_purchase_order(db_path_, edited);
        std::size_t size = json_text(get_order(db_path_, id).value()["header"]["raw_json"]).size();
        if (i == 0) first_size = size;
        // The first round sets the measure, and the later ones may exceed it by four bytes at
        // most; one nested copy would go far beyond that.
        EXPECT_LE(size, first_size + 4);
    }
    Json raw = Json::parse(json_text(get_order(db_path_, id).value()["header"]["raw_json"]));
    EXPECT_FALSE(raw.contains("raw_json"));
}

TEST_P(PurchaseOrderStore, RawJsonEscapesNonAsciiText) {
    Record record = order("PO-Ü", "D", "", {line("S1", "M", "1", "Áo sơ mi")});
    std::int64_t id = save_purchase_order(db_path_, record);
    std::string raw = json_text(get_order(db_path_, id).value()["header"]["raw_json"]);
    EXPECT_NE(raw.find("\\u00dc"), std::string::npos);
    EXPECT_EQ(Json::parse(raw)["items"][0]["description"], "Áo sơ mi");
}

// Tech pack codes drop blanks and hyphens and are upper-cased, so "ab-12" and "AB 12" are both
// AB12 and share one stub. An existing record is left as it is, and styles that appear in the
// order are taken off the hidden list.
TEST_P(PurchaseOrderStore, StylesGetOneStubAndAreShownAgain) {
    exec("INSERT INTO tech_pack_records (style_code, record_json) VALUES ('KEEP1', '{\"style_code\":\"KEEP1\",\"x\":1}')");
    exec("INSERT INTO tech_pack_hidden_styles (style_code) VALUES ('KEEP1')");
    exec("INSERT INTO tech_pack_hidden_styles (style_code) VALUES ('AB12')");
    exec("INSERT INTO tech_pack_hidden_styles (style_code) VALUES ('OTHER')");

    Record record = order("PO5", "D", "", {line("ab-12", "S", "1", ""), line("AB 12", "M", "1", " Tee shirt "),
                                            line("AB 12", "L", "1", "Later name"), line("keep1")});
    std::int64_t id = save_purchase_order(db_path_, record);

    Json stub = tech_pack("AB12");
    ASSERT_TRUE(stub.is_object());
    // The first line of the style has no description, so the name comes from the next one that
    // has, trimmed. "Later name" arrives when the name is already set.
    EXPECT_EQ(stub["style_name"], "Tee shirt");
    std::vector<std::string> keys;
    // The comparison covers the order of the keys as well as their names, so a reordered stub
    // fails too.
    for (const auto& [key, value] : stub.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"style_code", "style_name", "season", "collection", "overview_data",
                                              "source_files", "preview_images", "consumption_versions", "bom_data",
                                              "construction_data", "stitching_data", "pom_data",
                                              "design_intent_data", "attachments_data", "detail_tab_overrides"}));
    EXPECT_EQ(tech_pack("KEEP1")["x"], 1);
    // KEEP1 was there before and AB12 is new, which makes two. Of the three hidden styles, OTHER
    // is left because no line of the order names it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tech_pack_records"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tech_pack_hidden_styles"), 1);

    auto rows = list_order_records(db_path_);
    ASSERT_EQ(rows.size(), 1u);
    // The summary trims and upper-cases but keeps hyphens and blanks, unlike the tech pack code.
    // "AB-12" and "AB 12" are therefore listed separately, while the second "AB 12" is dropped as
    // a repeat.
    EXPECT_EQ(rows[0]["style"], "AB-12, AB 12, KEEP1");
    EXPECT_EQ(rows[0]["id"], id);

    // The sub-query form gives the same summary in the active dialect.
    auto summary = with_transaction(db_path_, [&](Connection& conn) {
        return conn.execute("SELECT " + purchase_order_style_summary_sql() + " AS style FROM purchase_orders po")
            .fetchone()
            .value()["style"];
    });
    EXPECT_EQ(summary, "AB-12, AB 12, KEEP1");
}

TEST_P(PurchaseOrderStore, BackfillGivesEachNewStyleOnce) {
    Record record = order("PO1", "D", "", {line("NEW1"), line("NEW1", "L"), line("new-1", "XL"), line("OLD1")});
    save_purchase_order(db_path_, record);
    // The save has already made stubs for NEW1 and OLD1. Removing one leaves an order whose style
    // has no record, which is what the backfill looks for.
    exec("DELETE FROM tech_pack_records WHERE style_code = 'NEW1'");
    exec("INSERT INTO tech_pack_records (style_code, record_json) VALUES ('STALE', '{}')");
    exec("INSERT INTO purchase_orders (po_number, raw_json) VALUES ('BROKEN', 'not json')");
    exec("INSERT INTO purchase_orders (po_number, raw_json) VALUES ('EMPTY', '')");
    exec("INSERT INTO purchase_orders (po_number, raw_json) VALUES ('LIST', '[1]')");

    // Three lines lead to NEW1, one of them spelled "new-1", yet it is reported once. OLD1 still
    // has its record, STALE is named by no order, and the three versions whose JSON is broken,
    // empty or a list are passed over without an error.
    EXPECT_EQ(backfill_tech_pack_records_from_existing_purchase_orders(db_path_), std::vector<std::string>{"NEW1"});
    EXPECT_TRUE(tech_pack("NEW1").is_object());
    // The first run stored the record, so a second run has nothing left to add.
    EXPECT_TRUE(backfill_tech_pack_records_from_existing_purchase_orders(db_path_).empty());
}

// Wanted and stored styles are reduced in the same way before they are compared: "AB-12", "ab_12"
// and "AB 12" all become AB12. "AB.12" keeps its dot and does not match, so PO-B is found through
// its other line.
TEST_P(PurchaseOrderStore, FindOrdersByStyleRemovesOnlyBlanksHyphensAndUnderscores) {
    Record a = order("PO-A", "D", "", {line("AB-12"), line("AB-12", "L")});
    Record b = order(" PO-B ", "D", "", {line("ab_12"), line("AB.12")});
    Record c = order("PO-C", "D", "", {line("AB 12"), line("ZZ9")});
    std::int64_t ia = save_purchase_order(db_path_, a);
    std::int64_t ib = save_purchase_order(db_path_, b);
    std::int64_t ic = save_purchase_order(db_path_, c);

    // The result is keyed by the reduced code, not by the text that was asked for. "" and "---"
    // reduce to nothing and are dropped, which leaves one key.
    Record found = find_purchase_orders_by_styles(db_path_, {"ab-12", "", "---"});
    ASSERT_EQ(found.size(), 1u);
    const Json& list = found["AB12"];
    // PO-A has two matching lines but is listed once, as an order counts once per style.
    ASSERT_EQ(list.size(), 3u);
    // Newest version first (same second: higher id first).
    EXPECT_EQ(list[0], (Json{{"order_id", ic}, {"po_number", "PO-C"}}));
    EXPECT_EQ(list[1], (Json{{"order_id", ib}, {"po_number", "PO-B"}}));
    EXPECT_EQ(list[2], (Json{{"order_id", ia}, {"po_number", "PO-A"}}));
    EXPECT_TRUE(find_purchase_orders_by_styles(db_path_, {" ", "-"}).empty());
}

TEST_P(PurchaseOrderStore, DemandCountsApprovedVersionsPerStyleAndSize) {
    // The numbers differ from call to call, so each call stores a version of its own although code
    // and file are the same.
    auto approved = [&](const std::string& number, Json items, const std::string& status = "approved") {
        Record record = order(number, "D", "", std::move(items));
        record["status"] = status;
        record["is_active"] = false;  // the active flag is not consulted
        save_purchase_order(db_path_, record);
    };
    // The thousands comma is read as part of the number, so "1,200" counts as 1200, and "xxl" is
    // gathered under 2XL.
    approved("PO1", {line("ST1", "xxl", "1,200"), line("ST1", "Pet S", "0")});
    // With total units of zero, the quantity falls back to packs times pack size: 10 x 6 = 60.
    exec("UPDATE purchase_order_items SET total_packs = '10', pack_qty = '6' WHERE size_desc = 'Pet S'");
    approved("PO2", {line("ST1", "M", "5")});
    approved("PO3", {line("ST1", "M", "abc")});
    approved("PO4", {line("ST1", "", "2")});
    approved("PO5", {line("ST1", "M", "100")}, "draft");
    approved("PO6", {line("ST1", "M", "100")}, "checking");
    approved("PO7", {line("", "M", "100")});

    Record demand = summarize_purchase_order_requirements_by_style(db_path_);
    // PO7 has a blank style, and blank styles get no entry, so ST1 is the single key.
    ASSERT_EQ(demand.size(), 1u);
    const Json& style = demand["ST1"];
    // PO1 gives 1200 + 60, PO2 gives 5, the unreadable "abc" of PO3 counts as 0, and PO4 adds 2
    // although its size is blank: 1267. The draft and the checking version add nothing.
    EXPECT_DOUBLE_EQ(style["total_qty"].get<double>(), 1200 + 60 + 5 + 0 + 2);
    EXPECT_EQ(style["po_count"], 4);
    EXPECT_EQ(style["po_numbers"], (Json{"PO4", "PO3", "PO2", "PO1"}));
    // The summary names the three newest orders and then shows dots for the rest; the full list is
    // in `po_numbers`.
    EXPECT_EQ(style["po_summary"], "PO4, PO3, PO2 ...");
    EXPECT_DOUBLE_EQ(style["by_size"]["2XL"]["total_qty"].get<double>(), 1200);
    EXPECT_DOUBLE_EQ(style["by_size"]["PS"]["total_qty"].get<double>(), 60);
    // PO3 is named here although it adds no quantity, because an order is listed for having a line
    // in that size. The blank size of PO4 reaches the style total but gets no size entry.
    EXPECT_EQ(style["by_size"]["M"]["po_summary"], "PO3, PO2");
    EXPECT_FALSE(style["by_size"].contains(""));
}

// "pet sm" becomes PETSM and then PS. A text without an alias keeps its cleaned form, as "1 X"
// becomes 1X, and an empty text stays empty.
TEST(RequirementSizes, AliasesApplyAfterUpperCasingAndRemovingBlanks) {
    struct Case {
        const char* text;
        const char* code;
    } cases[] = {{"xxl", "2XL"}, {"XXXL", "3XL"}, {"Pet S", "PS"}, {"pet sm", "PS"}, {"PET XS", "PXS"},
                 {" pet md ", "PM"}, {"PETL", "PL"}, {"Pet Lg", "PL"}, {"PETXL", "PXL"}, {"1 X", "1X"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(requirement_size_code(c.text), c.code) << c.text;
}

TEST_P(PurchaseOrderStore, SearchLimitsAndMatches) {
    for (int i = 0; i < 6; ++i) {
        // The fourth order has a style that no other field repeats, so finding it by "zeta" shows
        // that the search reaches the lines and ignores case.
        Record record = order("PO" + std::to_string(i), "D", "", {line(i == 3 ? "Zeta-9" : "ST" + std::to_string(i))});
        if (i == 4) record["vendor_name"] = "Other Vendor";
        if (i == 5) record["vendor_name"] = "Sai\\Gon 100%";
        save_purchase_order(db_path_, record);
    }
    // A limit of 0 is raised to 1. On the next line a search text of blanks alone filters nothing,
    // so the six orders come back.
    EXPECT_EQ(list_orders_for_web(db_path_, "", 0).size(), 1u);
    EXPECT_EQ(list_orders_for_web(db_path_, "   ", 10000).size(), 6u);
    auto by_style = list_orders_for_web(db_path_, "zeta");
    ASSERT_EQ(by_style.size(), 1u);
    EXPECT_EQ(by_style[0]["po_number"], "PO3");
    EXPECT_EQ(by_style[0]["style"], "ZETA-9");
    EXPECT_TRUE(by_style[0].contains("raw_json"));
    EXPECT_EQ(list_orders_for_web(db_path_, "other vendor").size(), 1u);
    EXPECT_EQ(list_orders_for_web(db_path_, "PO_").size(), 6u);  // "_" is a wildcard
    // A backslash is a plain character in the search, whatever the database.
    EXPECT_EQ(list_orders_for_web(db_path_, "sai\\").size(), 1u);
    EXPECT_EQ(list_orders_for_web(db_path_, "\\gon 1").size(), 1u);
    // Only the order of "Sai\Gon 100%" holds a backslash. If the database took the backslash as an
    // escape, this would look for a plain underscore and find nothing.
    EXPECT_EQ(list_orders_for_web(db_path_, "\\_").size(), 1u);  // the backslash, then any one character
    auto newest = list_orders_for_web(db_path_, "po", 2);
    ASSERT_EQ(newest.size(), 2u);
    EXPECT_EQ(newest[0]["po_number"], "PO5");

    auto short_rows = list_orders(db_path_);
    ASSERT_EQ(short_rows.size(), 6u);
    // The short listing has a fixed set of keys in a fixed order, and the raw JSON is not among
    // them, whereas the web listing above carries it.
    std::vector<std::string> keys;
    for (const auto& [key, value] : short_rows[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "po_number", "po_date", "po_time", "simple_domestic_pt", "style",
                                              "vendor_name", "order_date", "total_cost", "total_qty", "status",
                                              "is_active", "source_pdf", "created_at", "updated_at"}));
}

TEST_P(PurchaseOrderStore, SourceFileUpdateAndDelete) {
    Record record = order("PO1", "D", "/old.pdf", {line("A1")});
    std::int64_t id = save_purchase_order(db_path_, record);
    // Zero, text that is not a number and an id without a version each give an empty result rather
    // than an exception. An id written as digits is accepted, as the call with std::to_string
    // below shows.
    EXPECT_FALSE(update_purchase_order_source_pdf(db_path_, 0, "/x.pdf"));
    EXPECT_FALSE(update_purchase_order_source_pdf(db_path_, "x", "/x.pdf"));
    EXPECT_FALSE(update_purchase_order_source_pdf(db_path_, id + 100, "/x.pdf"));

    auto moved = update_purchase_order_source_pdf(db_path_, std::to_string(id), "  /new.pdf ");
    ASSERT_TRUE(moved);
    EXPECT_EQ((*moved)["header"]["source_pdf"], "/new.pdf");
    auto cleared = update_purchase_order_source_pdf(db_path_, id, "");
    ASSERT_TRUE(cleared);
    EXPECT_EQ((*cleared)["header"]["source_pdf"], "");
    // The path is held twice, in its column and inside the stored JSON, and an update must change
    // both, or readers of the two would disagree.
    EXPECT_EQ(Json::parse(json_text((*cleared)["header"]["raw_json"]))["source_pdf"], "");

    // Unreadable stored JSON counts as an empty map.
    exec("UPDATE purchase_orders SET raw_json = 'broken' WHERE id = ?", {id});
    auto repaired = update_purchase_order_source_pdf(db_path_, id, "/b.pdf");
    ASSERT_TRUE(repaired);
    // The broken text is replaced by an object that holds just the new path; the other columns of
    // the version are not copied into it.
    EXPECT_EQ(json_text((*repaired)["header"]["raw_json"]), "{\"source_pdf\":\"/b.pdf\"}");

    Record summary = get_dashboard_summary(db_path_);
    EXPECT_EQ(summary["orders"], 1);
    EXPECT_EQ(summary["line_items"], 1);
    EXPECT_EQ(summary["costing_ws_rows"], 0);
    EXPECT_EQ(summary["latest_order"]["po_number"], "PO1");

    // Returns the number of versions removed, so an unknown id gives 0. Deleting the version takes
    // its lines along.
    EXPECT_EQ(delete_purchase_order(db_path_, id + 100), 0);
    EXPECT_EQ(delete_purchase_order(db_path_, id), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_order_items"), 0);
    EXPECT_FALSE(get_order(db_path_, id));
    EXPECT_TRUE(get_dashboard_summary(db_path_)["latest_order"].is_null());
}

// Reading, replacing and cascade-deleting an order's lines must not scan every
// line of every order.
TEST_P(PurchaseOrderStore, ListingsReadTheStoredStyleSummaryAndMakeAMissingOneFromTheLines) {
    // Stored styles are trimmed, upper-cased and listed once in the order of their lines, and
    // blanks are skipped: these four lines give "ST-1, ST-2".
    Record first = order("PO1", "D1", "a.pdf", {line(" st-1 "), line("ST-2"), line("st-1"), line("")});
    Record empty = order("PO2", "D2", "b.pdf", Json::array());
    const std::int64_t first_id = save_purchase_order(db_path_, first);
    const std::int64_t empty_id = save_purchase_order(db_path_, empty);
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_orders WHERE style_summary = 'ST-1, ST-2'"), 1);
    // A version written without the summary (by another program) and its lines.
    exec("INSERT INTO purchase_orders (id, po_number, raw_json) VALUES (90, 'PO9', '{}')");
    exec("INSERT INTO purchase_order_items (purchase_order_id, mfg_style) VALUES (90, 'zz'), (90, 'yy'), (90, 'ZZ')");
    // Lines replaced through an edit change the summary with them.
    Record edited = order("PO1", "D1", "a.pdf", {line("st-3")});
    ASSERT_TRUE(update_purchase_order_version(db_path_, first_id, edited));

    // The version without lines shows a null style, and version 90, which has no stored summary,
    // gets "ZZ, YY" from its lines because the second ZZ repeats the first.
    std::map<std::int64_t, Json> expected = {{first_id, "ST-3"}, {empty_id, nullptr}, {90, "ZZ, YY"}};
    std::vector<Record> written;
    // The text page is parsed back into records, so that it can go through the same checks as the
    // listings that return records.
    for (auto& row : Json::parse(list_order_records_page_json(db_path_, std::nullopt, 10, 1 << 20).items_json))
        written.push_back(std::move(row));
    // Five ways to read the same three versions must agree on the style, and none may show the
    // internal column name.
    for (const auto& rows : {list_orders(db_path_), list_order_records(db_path_), list_orders_for_web(db_path_, "", 10),
                             list_order_records_page(db_path_, std::nullopt, 10), written}) {
        ASSERT_EQ(rows.size(), 3u);
        for (const auto& row : rows) {
            EXPECT_EQ(row["style"], expected.at(row["id"].get<std::int64_t>())) << row.dump();
            EXPECT_FALSE(row.contains("style_summary"));
        }
    }
    EXPECT_FALSE(get_order(db_path_, first_id)->at("header").contains("style_summary"));

    // The step that fills older stores makes the summaries of every version.
    exec("UPDATE purchase_orders SET style_summary = NULL");
    with_transaction(db_path_, [](Connection& conn) { fill_purchase_order_style_summaries(conn); });
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_orders WHERE style_summary IS NULL"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_orders WHERE id = 90 AND style_summary = 'ZZ, YY'"), 1);
    // A version without lines is stored with an empty summary, not null. Null is thereby left to
    // mean that the summary has not been made yet.
    EXPECT_EQ(count("SELECT COUNT(*) FROM purchase_orders WHERE style_summary = ''"), 1);
}

// The page the server writes as text is the page of records, value for value
// and key for key, whatever the stored texts hold.
TEST_P(PurchaseOrderStore, ThePageWrittenAsTextIsThePageOfRecords) {
    // Values that a hand-written JSON writer must treat with care: quotes, backslashes, control
    // characters, UTF-8 of two and three bytes, an empty text and the DEL character. Each one goes
    // into the file name, the vendor and the style.
    const std::string awkward[] = {"plain", "quote \" and \\ backslash", "tab\tnew\nline\rbell\x07\x1f",
                                   "Vi\xe1\xbb\x87t Nam \xe2\x80\x94 d\xc3\xa0i", "", "\x7f"};
    int n = 0;
    for (const auto& text : awkward) {
        ++n;
        Record r = order("PO" + std::to_string(n), "D" + std::to_string(n), text + ".pdf", {line("S" + text)});
        r["vendor_name"] = text;
        save_purchase_order(db_path_, r);
    }
    // One without a stored summary, with a number and a null among its values.
    exec("INSERT INTO purchase_orders (id, po_number, raw_json, total_qty) VALUES (90, 'PO9', '{\"a\": 1}', NULL)");
    exec("INSERT INTO purchase_order_items (purchase_order_id, mfg_style) VALUES (90, 'zz')");
    // Numbers of other kinds: a negative flag, a fraction where a text belongs.
    exec("INSERT INTO purchase_orders (id, po_number, raw_json, is_active, total_cost) "
         "VALUES (91, 'PO91', '{}', -3, 2.5)");
    struct Page {
        std::optional<std::int64_t> before;
        std::int64_t limit;
        std::size_t bytes;
    } pages[] = {{std::nullopt, 100, 1 << 20}, {std::nullopt, 3, 1 << 20}, {90, 2, 1 << 20}, {std::nullopt, 100, 1}, {1, 5, 1 << 20}};
    // The pages cover no cursor, a small limit, a cursor in the middle, a byte cap that is reached
    // at once, and a cursor below which no version lies, where the text has to be an empty list.
    for (const auto& p : pages) {
        RecordPage records = list_order_records_page(db_path_, p.before, p.limit, p.bytes);
        RecordPageText text = list_order_records_page_json(db_path_, p.before, p.limit, p.bytes);
        Json expected = Json::array();
        for (const auto& row : records.items) expected.push_back(row);
        // Compares the serialised text byte for byte, so key order, escapes and the form of
        // numbers count and not just equal values.
        EXPECT_EQ(text.items_json, dump_json(expected)) << p.limit << " " << p.bytes;
        EXPECT_EQ(text.next_after, records.next_after);
    }
}

// A page of versions is cut where every list page is cut: at most `limit`
// rows, ending before the stored documents pass the byte cap, the first row
// always (and with it those after rows of no bytes). Bytes, not characters.
TEST_P(PurchaseOrderStore, OrderPagesAreCutAsEveryListPageIs) {
    with_transaction(db_path_, [](Connection& conn) {
        std::vector<Params> rows;
        for (int id = 1; id <= 12; ++id) {
            // The two newest hold no document at all.
            std::string doc =
                id >= 11 ? "" : "{\"n\": \"" + std::string(static_cast<std::size_t>(id) * 7, 'x') + "\xc3\xa9\"}";
            // A filled document takes 7 x id + 11 bytes, as the é is two bytes long: 81 for id 10
            // and 74 for id 9. With no cursor, limit 20 and cap 100 the page is 12, 11 and 10,
            // since id 9 would bring it to 155.
            rows.push_back({id, "P" + std::to_string(id), doc});
        }
        conn.executemany("INSERT INTO purchase_orders (id, po_number, raw_json) VALUES (?, ?, ?)", rows);
    });
    // The shared page reader serves as the measure: the order pages must be cut at the same row as
    // its result. Naming raw_json as the sized column makes the cap count the bytes of that
    // column.
    RowPageQuery query;
    query.table = "purchase_orders";
    query.columns = "id";
    query.key = "id";
    query.sized_columns = {"raw_json"};
    query.descending = true;
    // Start at the newest row, just below the two empty documents' upper one, in the middle, and
    // below the last row, where the page is empty. With three limits and four caps this makes 48
    // pages.
    const std::optional<std::int64_t> cursors[] = {std::nullopt, 11, 5, 1};
    for (const auto& before : cursors)
        for (std::int64_t limit : {1, 3, 20})
            for (std::size_t cap : {std::size_t(1), std::size_t(40), std::size_t(100), std::size_t(1) << 20}) {
                RowPage expected = with_transaction(db_path_, Access::Read, [&](Connection& conn) {
                    // A null Json stands for "no cursor" here, where the order pages take an empty
                    // optional.
                    return read_row_page(conn, query, before ? Json(*before) : Json(), cap, static_cast<std::size_t>(limit));
                });
                std::vector<Json> want, got, written;
                for (const auto& row : expected.rows) want.push_back(row["id"]);
                RecordPage page = list_order_records_page(db_path_, before, limit, cap);
                for (const auto& row : page.items) got.push_back(row["id"]);
                RecordPageText text = list_order_records_page_json(db_path_, before, limit, cap);
                for (const auto& row : Json::parse(text.items_json)) written.push_back(row["id"]);
                // Names the cursor, limit and cap in a failure message, as the loops would
                // otherwise not show which page differed.
                const std::string where = (before ? std::to_string(*before) : "-") + " " + std::to_string(limit) + " " +
                                          std::to_string(cap);
                EXPECT_EQ(got, want) << where;
                EXPECT_EQ(written, want) << where;
                EXPECT_EQ(page.next_after, expected.next_after) << where;
                EXPECT_EQ(text.next_after, expected.next_after) << where;
            }
}

// Versions put in without their stored summaries: a page of hundreds of them
// takes each summary from the version's own lines, as a few of them do.
TEST_P(PurchaseOrderStore, APageOfVersionsWithoutSummariesTakesThemFromTheirLines) {
    constexpr int VERSIONS = 700;
    with_transaction(db_path_, [](Connection& conn) {
        std::vector<Params> versions, lines;
        // The lines are chosen so that each rule shows. For version 1 they are "s1a", a blank,
        // "S1B" and "S1A": the blank is skipped, the last repeats the first once upper-cased, and
        // "S1A, S1B" remains.
        for (int id = 1; id <= VERSIONS; ++id) {
            versions.push_back({id, "P" + std::to_string(id)});
            lines.push_back({id, "s" + std::to_string(id) + "a"});
            lines.push_back({id, " "});
            lines.push_back({id, "S" + std::to_string(id) + "B"});
            lines.push_back({id, "S" + std::to_string(id) + "A"});
        }
        conn.executemany("INSERT INTO purchase_orders (id, po_number, raw_json) VALUES (?, ?, '{}')", versions);
        conn.executemany("INSERT INTO purchase_order_items (purchase_order_id, mfg_style) VALUES (?, ?)", lines);
    });
    auto expected = [](const Json& id) {
        const std::string n = std::to_string(id.get<std::int64_t>());
        return "S" + n + "A, S" + n + "B";
    };
    // 600 versions (a range of ids), then the 100 below them (a list of ids).
    std::optional<std::int64_t> before;
    // The first round reads ids 700 to 101 and the second asks for 600 again but finds 100 to 1.
    // The byte cap is set so high that the limit alone decides.
    for (std::int64_t limit : {600, 600}) {
        RecordPage page = list_order_records_page(db_path_, before, limit, std::size_t(1) << 30);
        RecordPageText text = list_order_records_page_json(db_path_, before, limit, std::size_t(1) << 30);
        // `before` is still the cursor this round was read with, so it is empty in the first round
        // and set in the second.
        ASSERT_EQ(page.items.size(), before ? 100u : 600u);
        for (const auto& row : page.items) EXPECT_EQ(row["style"], expected(row["id"])) << row["id"];
        Json written = Json::array();
        for (const auto& row : page.items) written.push_back(row);
        EXPECT_EQ(text.items_json, dump_json(written));
        // The last row holds the lowest id of the page, and the next page starts below it.
        before = page.items.back()["id"].get<std::int64_t>();
    }
    auto all = list_order_records(db_path_);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(VERSIONS));
    for (const auto& row : all) EXPECT_EQ(row["style"], expected(row["id"])) << row["id"];
}

TEST_P(PurchaseOrderStore, OrderLinesAreFoundThroughAnIndex) {
    bool pg = postgres();
    // SET LOCAL lasts until the transaction ends, so it has to run in the same transaction as the
    // EXPLAIN below.
    with_transaction(db_path_, Access::Read, [pg](Connection& conn) {
        // PostgreSQL scans a tiny table whole unless told not to.
        if (pg) conn.execute("SET LOCAL enable_seqscan = off");
        std::string plan;
        // The two databases describe a plan differently: PostgreSQL gives one text column, SQLite
        // gives four columns with the description in the last, hence index 0 or 3.
        for (const auto& row : conn.execute(std::string(pg ? "EXPLAIN" : "EXPLAIN QUERY PLAN") +
                                            " SELECT * FROM purchase_order_items WHERE purchase_order_id = 1")
                                   .fetchall())
            plan += json_text(row[pg ? 0 : 3]) + "\n";
        EXPECT_NE(plan.find("idx_purchase_order_items_order"), std::string::npos) << plan;
    });
}

MORAVEL_STORE_TEST_SUITE(PurchaseOrderStore);

// ---------------------------------------------------------------- migrations (SQLite file only)

class PurchaseOrderMigration : public ::testing::Test {
protected:
    void SetUp() override {
        db_path_ = dir_.path() / "moravel.sqlite3";
    }
    template <class Fn>
    auto run(Fn&& fn) {
        return with_transaction(db_path_, std::forward<Fn>(fn));
    }

    test::TempDir dir_;
    test::ScopedEnv primary_{"ORLAN_ERP_DATABASE_URL", nullptr};
    test::ScopedEnv secondary_{"DATABASE_URL", nullptr};
    fs::path db_path_;
};

TEST_F(PurchaseOrderMigration, RebuildsAnOldTableKeepingIdsAndLines) {
    // The old table has a unique order number, which forbids a second version, and lacks the newer
    // columns. The ids 4 and 9 leave gaps, so a rebuild that numbered the rows afresh would show.
    run([](Connection& conn) {
        conn.execute("CREATE TABLE purchase_orders (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "po_number TEXT NOT NULL UNIQUE, vendor_name TEXT, raw_json TEXT NOT NULL, "
                     "created_at TEXT DEFAULT CURRENT_TIMESTAMP)");
        for (const auto& table : schema_tables())
            if (table.name == "purchase_order_items") conn.execute(table.create_sql);
        conn.execute("INSERT INTO purchase_orders (id, po_number, vendor_name, raw_json, created_at) VALUES "
                     "(4, 'PO4', 'V', '{\"simple_domestic_pt\":\" D4 \"}', '2020-01-01 00:00:00'), "
                     "(9, 'PO9', 'W', '{}', '2020-01-02 00:00:00')");
        conn.execute("INSERT INTO purchase_order_items (id, purchase_order_id, mfg_style) VALUES "
                     "(1, 4, 'A'), (2, 9, 'B'), (3, 9, 'C')");
        // Stands for versions up to id 20 that have since been deleted. The rebuilt table has to
        // carry this counter over, so that the next id is 21 and not 10.
        conn.execute("UPDATE sqlite_sequence SET seq = 20 WHERE name = 'purchase_orders'");
    });
    run([](Connection& conn) {
        EXPECT_TRUE(needs_purchase_order_migration(conn));
        // The rebuild alone is not enough: the check also looks at the identity index, so the
        // index is created before the table counts as up to date.
        migrate_purchase_orders_table(conn);
        ensure_purchase_order_identity_index(conn);
        EXPECT_FALSE(needs_purchase_order_migration(conn));
    });

    auto rows = run([](Connection& conn) {
        return conn.execute("SELECT id, po_number, vendor_name, status, is_active, created_at, updated_at, "
                            "simple_domestic_pt FROM purchase_orders ORDER BY id")
            .fetchall();
    });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], 4);
    EXPECT_EQ(rows[0]["vendor_name"], "V");
    // Columns the old table did not have are filled with "draft" and 1, and the update time is
    // taken from the creation time.
    EXPECT_EQ(rows[0]["status"], "draft");
    EXPECT_EQ(rows[0]["is_active"], 1);
    EXPECT_EQ(rows[0]["created_at"], "2020-01-01 00:00:00");
    EXPECT_EQ(rows[0]["updated_at"], "2020-01-01 00:00:00");
    // The rebuild does not read the raw JSON, so the code " D4 " in there is not taken over; that
    // is the work of the separate backfill.
    EXPECT_TRUE(rows[0]["simple_domestic_pt"].is_null());

    auto lines = run([](Connection& conn) {
        return conn.execute("SELECT id, purchase_order_id FROM purchase_order_items ORDER BY id").fetchall();
    });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["purchase_order_id"], 9);

    // Two versions of one order number may now be stored, and ids are not reused.
    Record record = {{"po_number", "PO4"}, {"simple_domestic_pt", "OTHER"}, {"items", Json::array()}};
    EXPECT_EQ(save_purchase_order(db_path_, record), 21);
    // The lines still go with their version.
    EXPECT_EQ(delete_purchase_order(db_path_, 9), 1);
    // Two of the three lines belonged to version 9, so one is left. This shows that the foreign
    // key of the lines points at the rebuilt table.
    EXPECT_EQ(run([](Connection& conn) { return conn.execute("SELECT COUNT(*) FROM purchase_order_items").fetchone().value()[0]; }), 1);
}

TEST_F(PurchaseOrderMigration, UpToDateTableNeedsNoRebuild) {
    run([](Connection& conn) {
        EXPECT_FALSE(needs_purchase_order_migration(conn));  // no table yet
        create_schema(conn);
        EXPECT_FALSE(needs_purchase_order_migration(conn));
        conn.execute("DROP INDEX idx_purchase_orders_identity");
        EXPECT_TRUE(needs_purchase_order_migration(conn));
        // An index with the right name but without the code column must also be noticed. The check
        // therefore depends on the indexed columns, and the ensure step has to replace such an
        // index, not keep it for its name.
        conn.execute("CREATE UNIQUE INDEX idx_purchase_orders_identity ON purchase_orders(po_number, source_pdf)");
        EXPECT_TRUE(needs_purchase_order_migration(conn));
        ensure_purchase_order_identity_index(conn);
        EXPECT_FALSE(needs_purchase_order_migration(conn));
    });
}

TEST_F(PurchaseOrderMigration, DocumentCodeBackfillReadsRawJsonThenTheFile) {
    fs::path pdf = dir_.path() / "order.pdf";
    std::ofstream(pdf) << "%PDF";
    fs::path broken = dir_.path() / "broken.pdf";
    std::ofstream(broken) << "x";
    run([&](Connection& conn) {
        create_schema(conn);
        // The codes are filled in without the identity index, which is created afterwards.
        // Creating a unique index fails if two rows share a key, so that step also proves that the
        // backfill gave no two versions one identity.
        conn.execute("DROP INDEX idx_purchase_orders_identity");
        const char* sql = "INSERT INTO purchase_orders (id, po_number, simple_domestic_pt, source_pdf, raw_json) "
                          "VALUES (?, ?, ?, ?, ?)";
        // The code in the JSON wins over the file and is trimmed. Version 2 has unreadable JSON
        // and falls through to its file, and version 5 already has a code, so neither source may
        // change it.
        conn.execute(sql, {1, "P1", nullptr, "", "{\"simple_domestic_pt\":\" JSON1 \"}"});
        conn.execute(sql, {2, "P2", "", pdf.string(), "not json"});
        conn.execute(sql, {3, "P3", nullptr, (dir_.path() / "missing.pdf").string(), "{}"});
        conn.execute(sql, {4, "P4", nullptr, broken.string(), "{}"});
        conn.execute(sql, {5, "P5", "KEPT", pdf.string(), "{\"simple_domestic_pt\":\"OTHER\"}"});
        // Two versions that one file would give the same identity: the second keeps no code.
        conn.execute(sql, {6, "P6", "FILE6", pdf.string(), "{}"});
        conn.execute(sql, {7, "P6", nullptr, pdf.string(), "{}"});
        conn.execute(sql, {8, "P6", "", pdf.string(), "{}"});
    });
    std::vector<std::string> asked;
    run([&](Connection& conn) {
        backfill_simple_domestic_pt(conn, [&](const std::string& path) -> std::string {
            asked.push_back(path);
            // One unreadable file must not stop the run: version 4 keeps its null and the versions
            // after it are still handled.
            if (path == broken.string()) throw std::runtime_error("unreadable");
            return path == pdf.string() ? std::string(" FILE6 ") : std::string();
        });
        ensure_purchase_order_identity_index(conn);
    });
    auto codes = run([](Connection& conn) {
        return conn.execute("SELECT simple_domestic_pt FROM purchase_orders ORDER BY id").fetchall();
    });
    std::vector<Json> got;
    for (const auto& row : codes) got.push_back(row[0]);
    // Versions 7 and 8 share number and file with version 6, so taking FILE6 would make them equal
    // to it. They keep what they had, null and an empty text.
    EXPECT_EQ(got, (std::vector<Json>{"JSON1", "FILE6", nullptr, nullptr, "KEPT", "FILE6", nullptr, ""}));
    // The four calls are for versions 2, 4, 7 and 8; version 1 is settled by its JSON, and 5 and 6
    // have codes already.
    EXPECT_EQ(asked.size(), 4u);  // the missing file is not opened
    // An empty extractor leaves the file codes alone.
    run([&](Connection& conn) { backfill_simple_domestic_pt(conn, {}); });
}

TEST_F(PurchaseOrderMigration, InitialisationBringsAnOldOrderTableUpToDate) {
    fs::path pdf = dir_.path() / "po2.pdf";
    std::ofstream(pdf) << "%PDF";
    run([&](Connection& conn) {
        conn.execute("CREATE TABLE purchase_orders (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "po_number TEXT NOT NULL UNIQUE, source_pdf TEXT, raw_json TEXT NOT NULL, "
                     "created_at TEXT DEFAULT CURRENT_TIMESTAMP)");
        conn.execute("CREATE TABLE purchase_order_items (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                     "purchase_order_id INTEGER NOT NULL REFERENCES purchase_orders(id) ON DELETE CASCADE, "
                     "sku TEXT, mfg_style TEXT, mfg_color TEXT, size_desc TEXT, description TEXT, upc TEXT, "
                     "cost_unit TEXT, comp TEXT, retail TEXT, pack_qty TEXT, total_packs TEXT, total_units TEXT)");
        // The two versions take their codes from different places: PO1 has it in the JSON and no
        // file, PO2 has an empty JSON object and a file that exists.
        conn.execute("INSERT INTO purchase_orders (id, po_number, source_pdf, raw_json) VALUES "
                     "(1, 'PO1', '', '{\"simple_domestic_pt\":\"D1\"}'), (2, 'PO2', ?, '{}')",
                     {pdf.string()});
        conn.execute("INSERT INTO purchase_order_items (purchase_order_id, mfg_style) VALUES (1, 'A'), (2, 'B')");
    });
    InitDbOptions options;
    options.paths = make_runtime_paths(dir_.path() / "program", dir_.path() / "local");
    options.extract_document_code = [](const std::string&) { return std::string("D2"); };
    init_db(db_path_, options);
    init_db(db_path_, options);  // a second run changes nothing

    // Listings give the newest first, so index 0 is PO2 with the code from the extractor and index
    // 1 is PO1.
    auto orders = list_order_records(db_path_);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0]["simple_domestic_pt"], "D2");
    EXPECT_EQ(orders[0]["style"], "B");
    EXPECT_EQ(orders[1]["simple_domestic_pt"], "D1");
    EXPECT_EQ(orders[1]["status"], "draft");
    run([](Connection& conn) { EXPECT_FALSE(needs_purchase_order_migration(conn)); });
    // A second version of PO1 is now allowed.
    Record again = {{"po_number", "PO1"}, {"simple_domestic_pt", "D9"}, {"items", Json::array()}};
    // The id follows on from the two migrated rows, so the counter has survived the rebuild and
    // the second initialisation.
    EXPECT_EQ(save_purchase_order(db_path_, again), 3);
}
