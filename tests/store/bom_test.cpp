/*
 * Checks how BOM items, headers and suppliers are normalised, saved, matched in batches, folded
 * together and paged. The normaliser tests work on plain rows; the BomStore tests use the database
 * at db_path_, writing through the store functions and reading back through the list functions to
 * see what was committed. Rows mostly start from item(), whose shared default style and version
 * put them under one header. Batch tests give upsert_bom_items rules that choose the match and the
 * row to save, then read one outcome per item, in the order sent.
 */
#include "store/bom.h"

#include "core/style_code.h"
#include "core/text.h"
#include "store/schema.h"
#include "schema_store_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace moravel;
using namespace moravel::store;

namespace {

// Builds a row with just enough to be accepted: code, name and version are required, as ItemRules
// shows. The name comes from the code ("L7" gives "Item L7"), and later tests rely on that text.
// No item_id is set, so saving two such rows makes two items and not an update.
Json item(const char* code, const char* version = "V1", const char* style = "AB1") {
    return {{"item_code", code}, {"item_name", std::string("Item ") + code}, {"bom_version", version},
            {"style_code", style}};
}

TEST(BomNormalisers, ItemRules) {
    // A row that is not a JSON object gives an empty optional, not an exception.
    EXPECT_FALSE(normalize_bom_item_row(Json::array()));
    for (const char* missing : {"bom_version", "item_code", "item_name"}) {
        // Rebuilt on each pass, so that exactly one required field is missing at a time.
        Json value = item("F1");
        value.erase(missing);
        EXPECT_FALSE(normalize_bom_item_row(value)) << missing;
    }
    Json value = item("F1");
    // Covers the style rules in one text: ';' and '/' both separate, hyphens go, letters are
    // raised and repeats fold. "ab-1" and "AB1" both become AB1 and "cd-2" becomes CD2, leaving
    // "AB1, CD2".
    value["style_code"] = "ab-1; AB1/cd-2";
    value["item_type"] = "";
    value["status"] = "Approved ";
    value["uom"] = "kg";
    value["currency"] = "usd";
    // A number is sent here and text comes out, "1.5", so callers may rely on the normalised
    // quantity being a string.
    value["qty_per_garment"] = 1.5;
    value["unknown"] = "x";
    auto normalized = normalize_bom_item_row(value);
    ASSERT_TRUE(normalized);
    // A normalised item has a fixed set of 58 fields: those not sent are filled in, and the key
    // "unknown" is dropped. A saved item has the same count, so adding a field means changing this
    // number in several tests.
    EXPECT_EQ(normalized->size(), 58u);
    EXPECT_EQ((*normalized)["style_code"], "AB1, CD2");
    EXPECT_EQ((*normalized)["item_type"], "Other");
    EXPECT_EQ((*normalized)["status"], "approved");
    EXPECT_EQ((*normalized)["uom"], "KG");
    EXPECT_EQ((*normalized)["currency"], "USD");
    EXPECT_EQ((*normalized)["qty_per_garment"], "1.5");
    // None was sent, so the normaliser made an id of 32 characters.
    EXPECT_EQ((*normalized)["item_id"].get<std::string>().size(), 32u);
    // A word outside the workflow statuses falls back to "draft" and does not refuse the row.
    value["status"] = "final";
    EXPECT_EQ((*normalize_bom_item_row(value))["status"], "draft");
}

// A value given up to the normaliser gives the item a kept one gives.
TEST(BomNormalisers, AValueGivenUpNormalisesAsAKeptOne) {
    Json sample = item("F1");
    sample["style_code"] = " ab-1; AB1 ";
    sample["item_name"] = "  Shell  ";
    sample["uom"] = "kg";
    sample["currency"] = " usd";
    sample["color"] = "Đen tuyền";
    sample["qty_per_garment"] = 1.5;
    sample["moq"] = 200;
    sample["status"] = "Approved";
    // An array where text is expected: both ways of calling must treat a value of the wrong type
    // alike.
    sample["description"] = Json::array({"x"});
    // The same fields inserted from last to first, so that agreement between the two calls is not
    // tied to one order of arrival.
    Json reordered = Json::object();
    for (auto it = sample.rbegin(); it != sample.rend(); ++it) reordered[it.key()] = it.value();
    // A whole item in key order whose texts need mending again, as a batch's origin may keep one.
    Json whole = *normalize_bom_item_row(sample);
    whole["uom"] = " pcs ";
    whole["style_code"] = " ab-1; AB1 ";
    whole["moq"] = 200;
    whole["item_type"] = "";
    whole["status"] = "Approved";
    for (const Json& value : {sample, reordered, *normalize_bom_item_row(sample), whole}) {
        auto kept = normalize_bom_item_row(value);
        // Json(value) is a temporary whose contents the normaliser may take over, while the const
        // value in the call above has to stay intact for this copy and for the failure message.
        auto given = normalize_bom_item_row(Json(value));
        ASSERT_TRUE(kept && given);
        // The item id is made when missing: compare the rest.
        (*given)["item_id"] = (*kept)["item_id"];
        EXPECT_EQ(*given, *kept) << value.dump();
    }
    EXPECT_EQ((*normalize_bom_item_row(Json(sample)))["item_name"], "Shell");
    EXPECT_EQ((*normalize_bom_item_row(Json(sample)))["currency"], "USD");
}

// Texts that already read as the rules write them, and texts next to them
// that do not, come out as each rule gives them, sent or given up.
TEST(BomNormalisers, EachFieldIsWhatItsRuleGives) {
    // The three lists are read with one index bounded by styles.size(), so they must keep the same
    // length, here seven. Each mixes texts already in final form, such as "AB1" and "PCS", with
    // near misses in case, spacing, hyphens or accented letters.
    const std::vector<std::string> styles = {"AB1", "", "ab1", "AB-1", "AB1, CD2", "ÁO1", "AB1 "};
    const std::vector<std::string> units = {"PCS", "pcs", "Pcs", "M2", "ĐEN", "đen", ""};
    const std::vector<std::string> statuses = {"approved", "checking", "draft", "APPROVED", " approved", "final", ""};
    for (std::size_t i = 0; i < styles.size(); ++i) {
        Json value = item("F1");
        value["style_code"] = styles[i];
        // Read from the far end, so the two style fields usually carry different texts in one row
        // and a mix-up between them shows. With i = 1 the style is "" and the source style "ÁO1".
        // Currency mirrors uom in the same way.
        value["source_style_code"] = styles[styles.size() - 1 - i];
        value["uom"] = units[i];
        value["currency"] = units[units.size() - 1 - i];
        value["status"] = statuses[i];
        // Sent again below, the normalised row must come through unchanged by the rules:
        // normalising twice has to equal normalising once for these fields.
        const Json whole = *normalize_bom_item_row(value);
        for (const Json& sent : {value, whole}) {
            for (bool given_up : {false, true}) {
                SCOPED_TRACE(sent.dump() + (given_up ? " given up" : " kept"));
                auto normalized = given_up ? normalize_bom_item_row(Json(sent)) : normalize_bom_item_row(sent);
                ASSERT_TRUE(normalized);
                // The expected text is worked out from what was sent with the rule's own function,
                // not written by hand. Any shortcut the normaliser takes for texts already in
                // shape must therefore agree with the full rule.
                EXPECT_EQ((*normalized)["style_code"], normalize_style_list_text(json_text(sent["style_code"])));
                EXPECT_EQ((*normalized)["source_style_code"],
                          normalize_style_list_text(json_text(sent["source_style_code"])));
                EXPECT_EQ((*normalized)["uom"], to_upper_text(trim(json_text(sent["uom"]))));
                EXPECT_EQ((*normalized)["currency"], to_upper_text(trim(json_text(sent["currency"]))));
                EXPECT_EQ((*normalized)["status"], normalize_workflow_status(sent["status"], "draft"));
            }
        }
    }
}

TEST(BomNormalisers, HeaderActiveFlagReadsTheUsualWords) {
    struct Case {
        Json value;
        bool expected;
    } cases[] = {{"false", false}, {"no", false}, {0, false}, {nullptr, false}, {"", false},
                 {"yes", true},    {"x", true},   {1, true},  {true, true}};
    for (const auto& c : cases) {
        auto header = normalize_bom_header_row({{"bom_version", "1"}, {"is_active", c.value}});
        ASSERT_TRUE(header);
        EXPECT_EQ((*header)["is_active"], c.expected) << c.value.dump();
    }
    // Here is_active is left out altogether, which gives true, whereas an explicit null above
    // gives false. Code that builds header rows must not swap one for the other.
    auto header = normalize_bom_header_row({{"bom_version", "1"}, {"status", ""}, {"style_code", "a/b"}});
    EXPECT_EQ((*header)["is_active"], true);
    EXPECT_EQ((*header)["status"], "draft");
    EXPECT_EQ((*header)["style_code"], "A, B");
    // The version is trimmed before it is tested, so a blank one counts as missing and refuses the
    // header.
    EXPECT_FALSE(normalize_bom_header_row({{"bom_version", " "}}));
}

TEST(BomNormalisers, SupplierRules) {
    // The code is trimmed and raised to "AB01", and an empty status becomes "Active", not the
    // "draft" that items and headers get.
    auto supplier = normalize_supplier_row({{"supplier_code", " ab01 "}, {"supplier_name", "Mill"}, {"status", ""}});
    ASSERT_TRUE(supplier);
    EXPECT_EQ((*supplier)["supplier_code"], "AB01");
    EXPECT_EQ((*supplier)["status"], "Active");
    EXPECT_EQ(supplier->size(), 18u);
    // Code and name are both required; either one alone gives an empty optional.
    EXPECT_FALSE(normalize_supplier_row({{"supplier_code", "X"}}));
    EXPECT_FALSE(normalize_supplier_row({{"supplier_name", "X"}}));
}

// Fixture for the tests that need a database. They are parameterised, so each body must hold on
// whichever database it is run against, and checks special to one have to be guarded.
class BomStore : public test::SchemaStoreTest {
protected:
    // Counts through the public list, and so sees what a finished save, delete or rollback left
    // behind.
    std::size_t header_count() { return list_bom_headers(db_path_).size(); }
};

TEST_P(BomStore, ItemsOfOneStyleAndVersionShareAHeaderNamedByTheLastSave) {
    Json first = item("F1");
    first["bom_name"] = "First";
    // "ab-1" normalises to AB1, so this row meets the first one's header even though its style is
    // written differently.
    Json second = item("F2", "V1", "ab-1");
    second["bom_name"] = "Second";
    second["season"] = "FW";
    auto a = save_bom_item(db_path_, first);
    auto b = save_bom_item(db_path_, second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)["bom_id"], (*b)["bom_id"]);
    auto headers = list_bom_headers(db_path_);
    ASSERT_EQ(headers.size(), 1u);
    // The header takes its name from the latest save that reached it through style and version.
    EXPECT_EQ(headers[0]["bom_name"], "Second");
    EXPECT_EQ(headers[0]["source_type"], "manual");
    EXPECT_EQ(headers[0]["is_active"], true);
    EXPECT_EQ((*b)["season"], "FW");
    EXPECT_EQ((*b)["bom_version"], "V1");
    // The saved item comes back with the header's values joined in, such as season, yet with the
    // same 58 fields as a normalised one.
    EXPECT_EQ(b->size(), 58u);
    // A different version gets its own header.
    auto c = save_bom_item(db_path_, item("F1", "V2"));
    EXPECT_NE((*c)["bom_id"], (*a)["bom_id"]);
    EXPECT_EQ(header_count(), 2u);
}

TEST_P(BomStore, AnItemNamingAHeaderStaysThereAndTheHeaderIsUntouched) {
    auto a = save_bom_item(db_path_, item("F1"));
    Json moved = item("F9", "V7", "ZZ9");
    // An existing bom_id outweighs style and version: the item goes under that header although it
    // says V7 and ZZ9.
    moved["bom_id"] = (*a)["bom_id"];
    moved["bom_name"] = "Other name";
    auto b = save_bom_item(db_path_, moved);
    EXPECT_EQ((*b)["bom_id"], (*a)["bom_id"]);
    // The version is read from the header, so V7 is lost, while the style belongs to the item and
    // stays ZZ9.
    EXPECT_EQ((*b)["bom_version"], "V1");
    EXPECT_EQ((*b)["style_code"], "ZZ9");
    auto headers = list_bom_headers(db_path_);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0]["style_code"], "AB1");
    // The first save gave no name, and "Other name" must not reach the header, because a save that
    // names its header by id leaves that header as it was.
    EXPECT_EQ(headers[0]["bom_name"], "");
}

TEST_P(BomStore, AnUnknownHeaderIdBecomesTheNewHeadersId) {
    Json value = item("F1", "V3", "QQ1");
    // No header has this id. The save makes one under the given id and does not refuse the row or
    // invent another id, so callers can choose header ids in advance.
    value["bom_id"] = "my-header";
    auto saved = save_bom_item(db_path_, value);
    EXPECT_EQ((*saved)["bom_id"], "my-header");
    EXPECT_EQ(list_bom_headers(db_path_)[0]["bom_id"], "my-header");
}

TEST_P(BomStore, DeletingTheLastItemRemovesItsHeader) {
    auto a = save_bom_item(db_path_, item("F1"));
    auto b = save_bom_item(db_path_, item("F2"));
    // A blank id and an unknown id both delete nothing and return 0; the return value is the
    // number of items removed.
    EXPECT_EQ(delete_bom_item(db_path_, "  "), 0);
    EXPECT_EQ(delete_bom_item(db_path_, "nope"), 0);
    EXPECT_EQ(delete_bom_item(db_path_, (*a)["item_id"].get<std::string>()), 1);
    // F2 still uses the header, so it has to survive the first delete and go with the second.
    EXPECT_EQ(header_count(), 1u);
    EXPECT_EQ(delete_bom_item(db_path_, (*b)["item_id"].get<std::string>()), 1);
    EXPECT_EQ(header_count(), 0u);
}

TEST_P(BomStore, ASecondItemCodeInOneHeaderFailsAndChangesNothing) {
    auto a = save_bom_item(db_path_, item("F1"));
    // Found inside the transaction, with the same message on both databases.
    try {
        // Sent without an item_id, this is a new item with a code already used under the AB1 V1
        // header, not an update of the first.
        save_bom_item(db_path_, item("F1"));
        FAIL() << "a second item of one code was stored";
    } catch (const BomItemCodeTaken& taken) {
        EXPECT_STREQ(taken.what(), "Item code F1 already exists in this BOM.");
    }
    // The failing save would also have renamed the header; that is rolled back too.
    Json renamed = item("F1");
    renamed["bom_name"] = "Renamed";
    EXPECT_THROW(save_bom_item(db_path_, renamed), BomItemCodeTaken);
    auto items = list_bom_items(db_path_);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["item_id"], (*a)["item_id"]);
    EXPECT_EQ(list_bom_headers(db_path_)[0]["bom_name"], "");
}

TEST_P(BomStore, UpdatesKeepTheCreationTimeAndListsFilterByHeader) {
    Json value = item("F1");
    value["created_at"] = "2021-02-03 04:05:06";
    auto a = save_bom_item(db_path_, value);
    // Compares the first 19 characters, up to the seconds, so whatever the stored text holds after
    // them does not matter.
    EXPECT_EQ((*a)["created_at"].get<std::string>().substr(0, 19), "2021-02-03 04:05:06");
    // Starts from the saved row and so carries its item_id, which makes the next save an update.
    Json update = *a;
    update["item_name"] = "Renamed";
    update["created_at"] = "2030-01-01 00:00:00";
    auto b = save_bom_item(db_path_, update);
    EXPECT_EQ((*b)["item_name"], "Renamed");
    // A creation time is accepted when the item is first stored; the 2030 value sent with the
    // update is ignored.
    EXPECT_EQ((*b)["created_at"], (*a)["created_at"]);
    auto other = save_bom_item(db_path_, item("T1", "V1", "XY2"));
    EXPECT_EQ(list_bom_items(db_path_).size(), 2u);
    // A blank header id means no filter, the same as leaving it out.
    EXPECT_EQ(list_bom_items(db_path_, "  ").size(), 2u);
    auto only = list_bom_items(db_path_, (*other)["bom_id"].get<std::string>());
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0]["item_code"], "T1");
    // A row the normaliser refuses comes back as an empty optional. Exceptions are for clashes, so
    // callers have to check both.
    EXPECT_FALSE(save_bom_item(db_path_, {{"item_code", "x"}}));
}

TEST_P(BomStore, SuppliersSaveUniquelyByCode) {
    auto saved = save_supplier(db_path_, {{"supplier_code", " ab01 "}, {"supplier_name", "Mill"}});
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["supplier_code"], "AB01");
    EXPECT_EQ((*saved)["status"], "Active");
    EXPECT_FALSE((*saved)["created_at"].get<std::string>().empty());
    // Without a supplier_id this is a second supplier with a code already in use, and it fails.
    // The update further down carries the id, so it may keep the same code.
    EXPECT_THROW(save_supplier(db_path_, {{"supplier_code", "AB01"}, {"supplier_name", "Copy"}}), DatabaseError);
    EXPECT_FALSE(save_supplier(db_path_, {{"supplier_code", "ZZ"}}));
    Json update = *saved;
    update["phone"] = "123";
    EXPECT_EQ((*save_supplier(db_path_, update))["phone"], "123");
    auto all = list_suppliers(db_path_);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["supplier_name"], "Mill");
    delete_supplier(db_path_, "");
    // Deleting by an empty or unknown id must pass without an exception.
    delete_supplier(db_path_, "nope");
    delete_supplier(db_path_, (*saved)["supplier_id"].get<std::string>());
    EXPECT_TRUE(list_suppliers(db_path_).empty());
}

TEST_P(BomStore, PurchaseColumnsAreAddedToAnOlderItemTable) {
    test::TempDir other;
    auto old_db = other / "old.sqlite3";
    with_transaction(old_db, [](Connection& conn) {
        conn.execute("DROP TABLE IF EXISTS bom_items");
        // MOQ_UNIT is in capitals on purpose: SQLite compares column names without regard to case,
        // so adding the same name in small letters beside it would fail.
        conn.execute("CREATE TABLE bom_items (item_id TEXT PRIMARY KEY, bom_id TEXT NOT NULL, uom TEXT, MOQ_UNIT TEXT)");
        ensure_bom_item_purchase_columns(conn);
        // The second call must find the columns in place and change nothing, since adding a column
        // twice is an error.
        ensure_bom_item_purchase_columns(conn);
        auto columns = conn.table_columns("bom_items");
        // Four columns were there and exactly one of them is a purchase column, so the table grows
        // by the size of the list minus one.
        EXPECT_EQ(columns.size(), 4u + BOM_ITEM_PURCHASE_COLUMNS.size() - 1);
        // Puts the full table back in place of the cut-down one before the transaction commits.
        conn.execute("DROP TABLE bom_items");
        create_schema(conn);
    });
}


TEST_P(BomStore, OlderDuplicateHeadersFoldIntoTheOldestAndTheKeyBecomesUnique) {
    with_transaction(db_path_, [](Connection& conn) {
        // The duplicates below can be inserted only while the unique index is gone.
        conn.execute("DROP INDEX IF EXISTS idx_bom_headers_identity");
        auto header = [&](const char* id, const char* created) {
            conn.execute("INSERT INTO bom_headers (bom_id, style_code, bom_version, status, is_active, created_at, "
                         "updated_at) VALUES (?, 'AB1', 'V1', 'draft', 1, ?, ?)",
                         {id, created, created});
        };
        // Inserted neither in order of age nor in order of id, so picking the first row or the
        // smallest id would not give OLDEST; the creation time has to decide.
        header("NEWER", "2026-02-01 00:00:00");
        header("OLDEST", "2026-01-01 00:00:00");
        header("MIDDLE", "2026-01-15 00:00:00");
        // One time serves as both created_at and updated_at, so a row's age is a single value to
        // follow through the cases below.
        auto row = [&](const char* id, const char* bom, const char* code, const char* updated) {
            conn.execute("INSERT INTO bom_items (item_id, bom_id, style_code, item_code, item_name, item_type, status, "
                         "created_at, updated_at) VALUES (?, ?, 'AB1', ?, 'N', 'Other', 'draft', ?, ?)",
                         {id, bom, code, updated, updated});
        };
        row("KEEP-A", "OLDEST", "A", "2026-03-01 00:00:00");
        row("OLD-B", "OLDEST", "B", "2026-01-01 00:00:00");
        row("NEW-B", "NEWER", "B", "2026-03-01 00:00:00");  // newer than the oldest header's B
        row("STALE-A", "MIDDLE", "A", "2026-01-02 00:00:00");  // older than the oldest header's A
        row("ONLY-C", "MIDDLE", "C", "2026-01-02 00:00:00");
        // Folds the three headers into one and makes the key unique again. For each code the item
        // updated last wins, whichever header held it: A stays with OLDEST (March against
        // January), B comes from NEWER, and C has no rival and simply moves.
        ensure_bom_header_identity(conn);
        ensure_bom_header_identity(conn);  // once folded, nothing more to do
    });
    auto headers = list_bom_headers(db_path_);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0]["bom_id"], "OLDEST");
    std::set<std::string> ids;
    for (const auto& row : list_bom_items(db_path_)) {
        // Items that came from the folded headers must point to the surviving one, or they would
        // be left without a header.
        EXPECT_EQ(row["bom_id"], "OLDEST");
        ids.insert(row["item_id"].get<std::string>());
    }
    EXPECT_EQ(ids, (std::set<std::string>{"KEEP-A", "NEW-B", "ONLY-C"}));
    // Inserts directly, past the save functions, to show that the database itself refuses a second
    // header for one style and version.
    EXPECT_THROW(with_transaction(db_path_,
                                  [](Connection& conn) {
                                      conn.execute("INSERT INTO bom_headers (bom_id, style_code, bom_version) "
                                                   "VALUES ('X', 'AB1', 'V1')");
                                  }),
                 DatabaseError);
}

TEST_P(BomStore, AMergedEditReadsTheItemUnderItsLocks) {
    auto a = save_bom_item(db_path_, item("F1"));
    std::string id = (*a)["item_id"];
    // The callback gets the item as stored now and returns the whole row to save. Working from
    // that copy keeps fields the edit does not mention, such as bom_id.
    auto saved = save_bom_item_merged(db_path_, id, [](const std::optional<Record>& stored) {
        EXPECT_TRUE(stored.has_value());
        Json next = *stored;
        next["color"] = "Navy";
        return next;
    });
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["color"], "Navy");
    EXPECT_EQ((*saved)["bom_id"], (*a)["bom_id"]);
    bool saw_nothing = false;
    // With an unknown id the callback still runs, with an empty optional, and decides what that
    // means. What it throws reaches the caller unchanged.
    EXPECT_THROW(save_bom_item_merged(db_path_, "gone",
                                      [&](const std::optional<Record>& stored) -> Json {
                                          saw_nothing = !stored.has_value();
                                          throw AppError("gone");
                                      }),
                 AppError);
    EXPECT_TRUE(saw_nothing);
    // A merge that moves the item onto another item's code is refused.
    auto b = save_bom_item(db_path_, item("F2"));
    // The merged row keeps F2's own id, so this is an update, and the check on codes must cover
    // updates as well as new items.
    EXPECT_THROW(save_bom_item_merged(db_path_, (*b)["item_id"].get<std::string>(),
                                      [](const std::optional<Record>& stored) {
                                          Json next = *stored;
                                          next["item_code"] = "F1";
                                          return next;
                                      }),
                 BomItemCodeTaken);
}

TEST_P(BomStore, ABatchMatchesByItsKeyKeepsWhatItsRuleKeepsAndReportsEachItem) {
    Json first = item("F1");
    first["standard_price"] = "2.5";
    auto stored = save_bom_item(db_path_, first);
    save_bom_item(db_path_, item("F9"));
    BomBatchRules rules;
    // The key functions pair sent rows with stored ones: a sent row meets the stored item whose
    // key is equal, here the item code.
    rules.stored_key = [](const Record& row) { return record_text(row, "item_code"); };
    rules.incoming_key = rules.stored_key;
    // Receives the matched stored item, or none, and returns the row to save. Copying item_id
    // turns the save into an update of that item; without it the new row would clash on its code.
    // The stored price is kept because the sent row has none.
    rules.keep = [](const std::optional<Record>& old, const Record& incoming) {
        Record result = incoming;
        if (old) {
            result["item_id"] = (*old)["item_id"];
            result["standard_price"] = (*old)["standard_price"];
        }
        return result;
    };
    // Decides when a match needs no writing. It looks at the name alone, so F9, sent with its old
    // name, is "unchanged", while the renamed F1 is stored.
    rules.same = [](const Record& a, const Record& b) { return record_text(a, "item_name") == record_text(b, "item_name"); };
    Json renamed = item("F1");
    renamed["item_name"] = "Renamed";
    Json clash = item("F9");
    clash["item_id"] = "OTHER-ID";
    clash["item_name"] = "Clash";
    // One item for each outcome: F1 changed, F2 new, F9 the same, and a last row without version
    // or name, which is refused without stopping the others.
    Json items = Json::array({renamed, item("F2"), item("F9"), Json{{"item_code", "no version"}}});
    auto outcomes = upsert_bom_items(db_path_, items, rules);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[0].result, "stored");
    EXPECT_EQ(outcomes[0].item["item_id"], (*stored)["item_id"]);
    EXPECT_EQ(outcomes[0].item["standard_price"], "2.5");
    EXPECT_EQ(outcomes[0].item["item_name"], "Renamed");
    EXPECT_EQ(outcomes[1].result, "stored");
    EXPECT_EQ(outcomes[2].result, "unchanged");
    EXPECT_EQ(outcomes[3].result, "refused");
    // F1, F2 and F9: the update added no row and the refused item left none.
    EXPECT_EQ(list_bom_items(db_path_).size(), 3u);
    EXPECT_EQ(header_count(), 1u);

    // An item whose key finds nothing but whose code its BOM holds is refused alone.
    rules.stored_key = [](const Record& row) { return record_text(row, "item_id"); };
    // Matching is now by id. OTHER-ID belongs to no stored item, so the clash row arrives as new,
    // and its code F9 is what gets it refused.
    rules.incoming_key = rules.stored_key;
    auto second = upsert_bom_items(db_path_, Json::array({clash, item("F3")}), rules);
    EXPECT_EQ(second[0].result, "refused");
    EXPECT_EQ(second[0].detail, "Item code F9 already exists in this BOM.");
    EXPECT_EQ(second[1].result, "stored");
    EXPECT_EQ(list_bom_items(db_path_).size(), 4u);
}

// The batch steers PostgreSQL to its indexes for reading its stored items
// only: what the transaction runs after them is planned as usual.
TEST_P(BomStore, ABatchLeavesThePlannerAsItFoundItForWhatFollows) {
    save_bom_item(db_path_, item("F0"));
    BomBatchRules rules;
    rules.stored_key = [](const Record& row) { return record_text(row, "item_code"); };
    rules.incoming_key = rules.stored_key;
    rules.keep = [](const std::optional<Record>&, Record incoming) { return incoming; };
    std::string seqscan;
    bool postgres = false;
    auto outcomes = upsert_bom_items(db_path_, Json::array({item("F1"), item("F2")}), rules, {},
                                     [&](Connection& conn, const std::vector<BomUpsertOutcome>&) {
                                         // Runs on the batch's own connection before the commit,
                                         // where a setting made for the transaction would still be
                                         // in force. SHOW enable_seqscan is asked on PostgreSQL
                                         // alone, so the flag is kept for the check after the
                                         // batch.
                                         postgres = conn.is_postgres();
                                         if (postgres)
                                             seqscan = json_text((*conn.execute("SHOW enable_seqscan").fetchone())[0]);
                                     });
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].result, "stored");
    EXPECT_EQ(outcomes[1].result, "stored");
    if (postgres) EXPECT_EQ(seqscan, "on");
}

// Within one batch an item moving to another BOM gives up its code in the
// BOM it left, so a later item of the batch may take it there; the code stays
// taken in the BOM it moved to. Each stored item holds every field once.
TEST_P(BomStore, ABatchItemMovingToAnotherBomFreesItsCodeInTheOneItLeft) {
    auto moved = save_bom_item(db_path_, item("F1", "V1"));
    ASSERT_TRUE(moved);
    BomBatchRules rules;
    rules.stored_key = [](const Record& row) { return record_text(row, "item_id"); };
    rules.incoming_key = rules.stored_key;
    rules.keep = [](const std::optional<Record>&, const Record& incoming) { return incoming; };
    Json away = *moved;
    // The old bom_id must be cleared: a known header id outweighs the version, so the item would
    // otherwise stay in V1.
    away["bom_id"] = "";
    away["bom_version"] = "V2";  // the same item now belongs to the V2 BOM
    Json taker = item("F1", "V1");
    // Rules here match by item_id, so the takers get ids that no stored item has and count as new.
    taker["item_id"] = "TAKER";
    Json second_taker = item("F1", "V2");
    second_taker["item_id"] = "SECOND";
    // The first item has the V1 BOM's codes read before the move.
    auto outcomes = upsert_bom_items(db_path_, Json::array({item("F5", "V1"), away, taker, second_taker}), rules);
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes[1].result, "stored");
    EXPECT_EQ(outcomes[2].result, "stored") << outcomes[2].detail;
    EXPECT_EQ(outcomes[3].result, "refused");
    EXPECT_EQ(outcomes[3].detail, "Item code F1 already exists in this BOM.");
    EXPECT_EQ(outcomes[1].item.size(), 58u);
    EXPECT_EQ(outcomes[1].item["bom_version"], "V2");
    EXPECT_FALSE(json_text(outcomes[1].item["created_at"]).empty());
    // F5, the moved item and TAKER; the move updated a row and did not add one.
    EXPECT_EQ(list_bom_items(db_path_).size(), 3u);
}

// A batch meets the codes its BOM holds whichever way a code arrives: sent,
// given by its rule, or left behind by an item of the batch that moved away,
// while the BOM's other items are not its concern.
TEST_P(BomStore, ABatchFindsEachCodeItsBomHoldsHoweverTheCodeComes) {
    std::map<std::string, Json> stored;
    // Fills V1 with S0 to S39, far more codes than the batch touches.
    for (int n = 0; n < 40; ++n) {
        const std::string code = "S" + std::to_string(n);
        stored[code] = *save_bom_item(db_path_, item(code.c_str()));
    }
    BomBatchRules rules;
    rules.stored_key = [](const Record& row) { return record_text(row, "item_id"); };
    rules.incoming_key = rules.stored_key;
    // An item named "to CODE" is stored under that code.
    rules.keep = [](const std::optional<Record>&, Record incoming) {
        // The code is changed after the row was sent, so a clash has to be looked for with the
        // code the rule returns: N1 named "to S7" is stored as S7 or not at all. Default names
        // begin with "Item" and pass untouched.
        const std::string name = record_text(incoming, "item_name");
        if (name.rfind("to ", 0) == 0) incoming["item_code"] = name.substr(3);
        return incoming;
    };
    auto named = [](const char* code, const char* name, const char* version = "V1") {
        Json value = item(code, version);
        value["item_name"] = name;
        return value;
    };
    Json moved = stored["S5"];
    // Cleared so that the new version picks the header; the old id would hold the item in V1.
    moved["bom_id"] = "";
    moved["bom_version"] = "V2";
    struct Case {
        Json item;
        const char* result;
        const char* code;  // as stored, or the code the refusal names
    };
    // The order matters, as each item meets what the ones before it did: the first Z9 is stored
    // and the second refused, and S5 is free in V1 only because the first case took it away.
    const std::vector<Case> cases = {
        {moved, "stored", "S5"},                           // S5 leaves V1 for V2 before V1 is read
        {item("S3"), "refused", "S3"},                     // sent, held by an item not in the batch
        {named("N1", "to S7"), "refused", "S7"},           // given by the rule, held
        {named("N2", "to Z9"), "stored", "Z9"},            // given by the rule, free
        {named("N3", "to Z9"), "refused", "Z9"},           // given by the rule, taken by the batch
        {item("S5"), "stored", "S5"},                      // left behind by the item that moved
        {item("S5", "V2"), "refused", "S5"},               // where that item went
        {item("S3", "V2"), "stored", "S3"},                // another BOM's code
    };
    Json items = Json::array();
    for (const auto& c : cases) items.push_back(c.item);
    auto outcomes = upsert_bom_items(db_path_, items, rules);
    ASSERT_EQ(outcomes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(outcomes[i].result, cases[i].result) << outcomes[i].detail;
        if (std::string(cases[i].result) == "stored")
            EXPECT_EQ(outcomes[i].item["item_code"], cases[i].code);
        else
            EXPECT_EQ(outcomes[i].detail, std::string("Item code ") + cases[i].code + " already exists in this BOM.");
    }
    // The store holds what the outcomes say: the 40 items, S5 in V2, and the four stored.
    std::map<std::string, std::set<std::string>> codes;  // version -> codes
    // Groups the stored codes by version, to check the tables themselves and not just what the
    // outcomes report.
    for (const auto& row : list_bom_items(db_path_)) codes[json_text(row["bom_version"])].insert(json_text(row["item_code"]));
    // 40 items, less the S5 that moved, plus Z9 and the new S5, make 41.
    EXPECT_EQ(codes["V1"].size(), 41u);
    EXPECT_TRUE(codes["V1"].count("S5") && codes["V1"].count("Z9") && codes["V1"].count("S3"));
    EXPECT_EQ(codes["V2"], (std::set<std::string>{"S3", "S5"}));
}

// A batch longer than one statement's rows, naming one item twice, stores
// each item as its outcome reads (times included); what runs in its
// transaction after the items sees them so, and its failure stores nothing.
TEST_P(BomStore, ALongBatchStoresEachItemAsItsOutcomeReadsOrNothing) {
    BomBatchRules rules;
    rules.stored_key = [](const Record& row) { return record_text(row, "item_code"); };
    rules.incoming_key = rules.stored_key;
    // Takes over the id of the matched item, so the second L7 updates the first. That match must
    // be found although the first L7 was stored by this same batch.
    rules.keep = [](const std::optional<Record>& old, const Record& incoming) {
        Record result = incoming;
        if (old) result["item_id"] = (*old)["item_id"];
        return result;
    };
    Json items = Json::array();
    // Every third item goes to V2 and the rest to V1. For n = 7 the remainder is 1, so L7 is in
    // V1, where the repeat is sent too.
    for (int n = 0; n < 250; ++n) items.push_back(item(("L" + std::to_string(n)).c_str(), n % 3 ? "V1" : "V2"));
    Json again = item("L7", "V1");  // L7 once more, renamed, at the end
    again["item_name"] = "Renamed";
    items.push_back(again);

    // A callback that fails after the items are written; its exception must undo items and headers
    // alike.
    auto refused = [](Connection&, const std::vector<BomUpsertOutcome>&) { throw AppError("no audit"); };
    // Comes before the successful run, while the database is empty, so anything found afterwards
    // could only be left over from the failed batch.
    EXPECT_THROW(upsert_bom_items(db_path_, items, rules, {}, refused), AppError);
    EXPECT_TRUE(list_bom_items(db_path_).empty());
    EXPECT_EQ(header_count(), 0u);

    std::size_t seen = 0;
    auto outcomes = upsert_bom_items(db_path_, items, rules, {},
                                     [&](Connection& conn, const std::vector<BomUpsertOutcome>& written) {
                                         // Counts outcomes, not rows: L7 is written twice, which
                                         // gives 251 outcomes over 250 stored items. The times
                                         // must already be filled in when the callback runs.
                                         for (const auto& outcome : written)
                                             if (!json_text(outcome.item["updated_at"]).empty()) ++seen;
                                         auto row = conn.execute("SELECT COUNT(*) AS n FROM bom_items").fetchone();
                                         EXPECT_EQ(json_number((*row)[0]).value_or(-1), 250);
                                     });
    EXPECT_EQ(seen, 251u);
    ASSERT_EQ(outcomes.size(), 251u);
    std::map<std::string, Record> stored;
    for (auto& row : list_bom_items(db_path_)) stored[record_text(row, "item_id")] = row;
    EXPECT_EQ(stored.size(), 250u);
    for (std::size_t n = 0; n < 250; ++n) {
        ASSERT_EQ(outcomes[n].result, "stored") << n;
        // None of these items was stored before, so there is no earlier state to report.
        EXPECT_FALSE(outcomes[n].before);
    }
    EXPECT_EQ(outcomes[250].result, "stored");
    // Both outcomes for L7 speak of one item. The earlier state reported by the last one is what
    // this batch wrote at index 7, with its old name and creation time.
    EXPECT_EQ(outcomes[250].item["item_id"], outcomes[7].item["item_id"]);
    ASSERT_TRUE(outcomes[250].before);
    EXPECT_EQ((*outcomes[250].before)["item_name"], "Item L7");
    EXPECT_EQ((*outcomes[250].before)["created_at"], outcomes[7].item["created_at"]);
    for (std::size_t n = 0; n < 251; ++n) {
        if (n == 7) continue;  // written again by the last one
        const Record& item = outcomes[n].item;
        // Compares whole records, times included, so an outcome has to be what was written and not
        // an estimate of it.
        EXPECT_EQ(item, stored[record_text(item, "item_id")]) << n;
    }
}

}  // namespace

// The list's pages, written as text from the stored columns, hold every item
// once and each as list_bom_items reads it, whatever the page's limits.
TEST_P(BomStore, ListPagesWrittenAsTextHoldEveryItemAsItIsRead) {
    for (int n = 0; n < 7; ++n) {
        Json value = item(("P" + std::to_string(n)).c_str(), n % 2 ? "V1" : "V2");
        // One item carries quotes, a tab, a line break, a backslash and accented letters, which
        // the page text must escape or pass on correctly. The others have outer spaces, to show
        // that pages and list agree on them.
        value["description"] = n == 3 ? "Ñandú \"quoted\"\tline\nnext \\ back" : "  padded  ";
        // JSON kept as text inside a field: its quotes need escaping, or the page would turn it
        // into a nested object or fail to parse.
        value["source_payload_json"] = Json{{"row", n}, {"text", "é"}}.dump();
        ASSERT_TRUE(save_bom_item(db_path_, value));
    }
    std::map<std::string, Record> expected;
    for (auto& row : list_bom_items(db_path_)) expected[record_text(row, "item_id")] = row;
    struct Limits {
        std::size_t bytes, rows, pages;
    } cases[] = {{1u << 20, 100, 1}, {1u << 20, 3, 3}, {1u << 20, 7, 1}, {1, 100, 7}};
    // Seven items at three rows a page give 3, 3 and 1, so three pages. A limit of exactly seven
    // gives one page, with no empty page after it. A limit of one byte still lets one item through
    // per page, hence seven; otherwise paging would never advance.
    for (const auto& limits : cases) {
        std::vector<std::string> ids;
        // Null starts at the beginning; each call returns the position to pass to the next, and
        // null again when nothing is left.
        Json after;
        std::size_t pages = 0;
        do {
            std::string text = "[0,";  // appended after what the text holds already
            after = append_bom_items_page_text(db_path_, after, limits.bytes, limits.rows, text);
            ++pages;
            Json page = Json::parse(text + "]");
            // The 0 written beforehand and the page's own array: the call adds one complete array
            // and leaves the earlier text alone.
            ASSERT_EQ(page.size(), 2u);
            for (const auto& read : page[1]) {
                std::string id = record_text(read, "item_id");
                ASSERT_TRUE(expected.count(id)) << id;
                EXPECT_EQ(read, expected[id]) << id;  // every field, in its order
                ids.push_back(id);
            }
        } while (!after.is_null() && pages < 20);
        // The loop gives up at 20 pages, so a position that never becomes null shows up as a wrong
        // count here and not as a hang.
        EXPECT_EQ(pages, limits.pages) << limits.bytes << " " << limits.rows;
        EXPECT_EQ(ids.size(), 7u);
        // Ids rise across page borders as well as within a page, which lets a position mean "after
        // this id" without skipping or repeating an item.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 7u);
    }
    std::string empty;
    // A position beyond the last id still writes a valid empty array and reports the end, so
    // callers need no special case for it.
    EXPECT_TRUE(append_bom_items_page_text(db_path_, Json("zzzz"), 1u << 20, 10, empty).is_null());
    EXPECT_EQ(empty, "[]");
}

// GoogleTest runs TEST_P bodies only for a suite that has been instantiated with parameters, so
// the BomStore tests depend on this line.
MORAVEL_STORE_TEST_SUITE(BomStore);
