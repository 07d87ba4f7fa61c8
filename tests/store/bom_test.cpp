#include "store/bom.h"

#include "store/schema.h"
#include "schema_store_test.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::store;

namespace {

Json item(const char* code, const char* version = "V1", const char* style = "AB1") {
    return {{"item_code", code}, {"item_name", std::string("Item ") + code}, {"bom_version", version},
            {"style_code", style}};
}

TEST(BomNormalisers, ItemRules) {
    EXPECT_FALSE(normalize_bom_item_row(Json::array()));
    for (const char* missing : {"bom_version", "item_code", "item_name"}) {
        Json value = item("F1");
        value.erase(missing);
        EXPECT_FALSE(normalize_bom_item_row(value)) << missing;
    }
    Json value = item("F1");
    value["style_code"] = "ab-1; AB1/cd-2";
    value["item_type"] = "";
    value["status"] = "Approved ";
    value["uom"] = "kg";
    value["currency"] = "usd";
    value["qty_per_garment"] = 1.5;
    value["unknown"] = "x";
    auto normalized = normalize_bom_item_row(value);
    ASSERT_TRUE(normalized);
    EXPECT_EQ(normalized->size(), 58u);
    EXPECT_EQ((*normalized)["style_code"], "AB1, CD2");
    EXPECT_EQ((*normalized)["item_type"], "Other");
    EXPECT_EQ((*normalized)["status"], "approved");
    EXPECT_EQ((*normalized)["uom"], "KG");
    EXPECT_EQ((*normalized)["currency"], "USD");
    EXPECT_EQ((*normalized)["qty_per_garment"], "1.5");
    EXPECT_EQ((*normalized)["item_id"].get<std::string>().size(), 32u);
    value["status"] = "final";
    EXPECT_EQ((*normalize_bom_item_row(value))["status"], "draft");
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
    auto header = normalize_bom_header_row({{"bom_version", "1"}, {"status", ""}, {"style_code", "a/b"}});
    EXPECT_EQ((*header)["is_active"], true);
    EXPECT_EQ((*header)["status"], "draft");
    EXPECT_EQ((*header)["style_code"], "A, B");
    EXPECT_FALSE(normalize_bom_header_row({{"bom_version", " "}}));
}

TEST(BomNormalisers, SupplierRules) {
    auto supplier = normalize_supplier_row({{"supplier_code", " ab01 "}, {"supplier_name", "Mill"}, {"status", ""}});
    ASSERT_TRUE(supplier);
    EXPECT_EQ((*supplier)["supplier_code"], "AB01");
    EXPECT_EQ((*supplier)["status"], "Active");
    EXPECT_EQ(supplier->size(), 18u);
    EXPECT_FALSE(normalize_supplier_row({{"supplier_code", "X"}}));
    EXPECT_FALSE(normalize_supplier_row({{"supplier_name", "X"}}));
}

class BomStore : public test::SchemaStoreTest {
protected:
    std::size_t header_count() { return list_bom_headers(db_path_).size(); }
};

TEST_P(BomStore, ItemsOfOneStyleAndVersionShareAHeaderNamedByTheLastSave) {
    Json first = item("F1");
    first["bom_name"] = "First";
    Json second = item("F2", "V1", "ab-1");
    second["bom_name"] = "Second";
    second["season"] = "FW";
    auto a = save_bom_item(db_path_, first);
    auto b = save_bom_item(db_path_, second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)["bom_id"], (*b)["bom_id"]);
    auto headers = list_bom_headers(db_path_);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0]["bom_name"], "Second");
    EXPECT_EQ(headers[0]["source_type"], "manual");
    EXPECT_EQ(headers[0]["is_active"], true);
    EXPECT_EQ((*b)["season"], "FW");
    EXPECT_EQ((*b)["bom_version"], "V1");
    EXPECT_EQ(b->size(), 58u);
    // A different version gets its own header.
    auto c = save_bom_item(db_path_, item("F1", "V2"));
    EXPECT_NE((*c)["bom_id"], (*a)["bom_id"]);
    EXPECT_EQ(header_count(), 2u);
}

TEST_P(BomStore, AnItemNamingAHeaderStaysThereAndTheHeaderIsUntouched) {
    auto a = save_bom_item(db_path_, item("F1"));
    Json moved = item("F9", "V7", "ZZ9");
    moved["bom_id"] = (*a)["bom_id"];
    moved["bom_name"] = "Other name";
    auto b = save_bom_item(db_path_, moved);
    EXPECT_EQ((*b)["bom_id"], (*a)["bom_id"]);
    EXPECT_EQ((*b)["bom_version"], "V1");
    EXPECT_EQ((*b)["style_code"], "ZZ9");
    auto headers = list_bom_headers(db_path_);
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0]["style_code"], "AB1");
    EXPECT_EQ(headers[0]["bom_name"], "");
}

TEST_P(BomStore, AnUnknownHeaderIdBecomesTheNewHeadersId) {
    Json value = item("F1", "V3", "QQ1");
    value["bom_id"] = "my-header";
    auto saved = save_bom_item(db_path_, value);
    EXPECT_EQ((*saved)["bom_id"], "my-header");
    EXPECT_EQ(list_bom_headers(db_path_)[0]["bom_id"], "my-header");
}

TEST_P(BomStore, DeletingTheLastItemRemovesItsHeader) {
    auto a = save_bom_item(db_path_, item("F1"));
    auto b = save_bom_item(db_path_, item("F2"));
    EXPECT_EQ(delete_bom_item(db_path_, "  "), 0);
    EXPECT_EQ(delete_bom_item(db_path_, "nope"), 0);
    EXPECT_EQ(delete_bom_item(db_path_, (*a)["item_id"].get<std::string>()), 1);
    EXPECT_EQ(header_count(), 1u);
    EXPECT_EQ(delete_bom_item(db_path_, (*b)["item_id"].get<std::string>()), 1);
    EXPECT_EQ(header_count(), 0u);
}

TEST_P(BomStore, ASecondItemCodeInOneHeaderFailsAndChangesNothing) {
    auto a = save_bom_item(db_path_, item("F1"));
    EXPECT_THROW(save_bom_item(db_path_, item("F1")), DatabaseError);
    // The failing save would also have renamed the header; that is rolled back too.
    Json renamed = item("F1");
    renamed["bom_name"] = "Renamed";
    EXPECT_THROW(save_bom_item(db_path_, renamed), DatabaseError);
    auto items = list_bom_items(db_path_);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["item_id"], (*a)["item_id"]);
    EXPECT_EQ(list_bom_headers(db_path_)[0]["bom_name"], "");
}

TEST_P(BomStore, UpdatesKeepTheCreationTimeAndListsFilterByHeader) {
    Json value = item("F1");
    value["created_at"] = "2021-02-03 04:05:06";
    auto a = save_bom_item(db_path_, value);
    EXPECT_EQ((*a)["created_at"].get<std::string>().substr(0, 19), "2021-02-03 04:05:06");
    Json update = *a;
    update["item_name"] = "Renamed";
    update["created_at"] = "2030-01-01 00:00:00";
    auto b = save_bom_item(db_path_, update);
    EXPECT_EQ((*b)["item_name"], "Renamed");
    EXPECT_EQ((*b)["created_at"], (*a)["created_at"]);
    auto other = save_bom_item(db_path_, item("T1", "V1", "XY2"));
    EXPECT_EQ(list_bom_items(db_path_).size(), 2u);
    EXPECT_EQ(list_bom_items(db_path_, "  ").size(), 2u);
    auto only = list_bom_items(db_path_, (*other)["bom_id"].get<std::string>());
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0]["item_code"], "T1");
    EXPECT_FALSE(save_bom_item(db_path_, {{"item_code", "x"}}));
}

TEST_P(BomStore, SuppliersSaveUniquelyByCode) {
    auto saved = save_supplier(db_path_, {{"supplier_code", " ab01 "}, {"supplier_name", "Mill"}});
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["supplier_code"], "AB01");
    EXPECT_EQ((*saved)["status"], "Active");
    EXPECT_FALSE((*saved)["created_at"].get<std::string>().empty());
    EXPECT_THROW(save_supplier(db_path_, {{"supplier_code", "AB01"}, {"supplier_name", "Copy"}}), DatabaseError);
    EXPECT_FALSE(save_supplier(db_path_, {{"supplier_code", "ZZ"}}));
    Json update = *saved;
    update["phone"] = "123";
    EXPECT_EQ((*save_supplier(db_path_, update))["phone"], "123");
    auto all = list_suppliers(db_path_);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["supplier_name"], "Mill");
    delete_supplier(db_path_, "");
    delete_supplier(db_path_, "nope");
    delete_supplier(db_path_, (*saved)["supplier_id"].get<std::string>());
    EXPECT_TRUE(list_suppliers(db_path_).empty());
}

TEST_P(BomStore, PurchaseColumnsAreAddedToAnOlderItemTable) {
    test::TempDir other;
    auto old_db = other / "old.sqlite3";
    with_transaction(old_db, [](Connection& conn) {
        conn.execute("DROP TABLE IF EXISTS bom_items");
        conn.execute("CREATE TABLE bom_items (item_id TEXT PRIMARY KEY, bom_id TEXT NOT NULL, uom TEXT, MOQ_UNIT TEXT)");
        ensure_bom_item_purchase_columns(conn);
        ensure_bom_item_purchase_columns(conn);
        auto columns = conn.table_columns("bom_items");
        EXPECT_EQ(columns.size(), 4u + BOM_ITEM_PURCHASE_COLUMNS.size() - 1);
        conn.execute("DROP TABLE bom_items");
        create_schema(conn);
    });
}

}  // namespace

MORAVEL_STORE_TEST_SUITE(BomStore);
