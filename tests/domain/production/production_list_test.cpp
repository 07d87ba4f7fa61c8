// The Production list's rules: its fields and keys, the sort keys of any
// column, the filters over display texts and dates, the status line, the
// picture of an order and the orders a delete names.
#include "domain/production/list_view.h"
#include "domain/production/record.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace moravel;
using namespace moravel::domain::production;

namespace {

// Starts from the default payload, so fields a test doesn't name are present with their default
// values and the rules see a complete order.
Record order(std::initializer_list<std::pair<const char*, const char*>> fields) {
    Record row = default_production_order_payload();
    for (const auto& [key, value] : fields) row[key] = value;
    return row;
}

// A strict comparison of the two sort keys, so orders with equal keys are not before each other in
// either direction.
bool sorts_before(std::string_view key, const Record& a, const Record& b) {
    return production_sort_value(a, key) < production_sort_value(b, key);
}

}  // namespace

// The counts are pinned, so adding or removing a column, filter field or sort key has to be
// followed here. The choice for searching all fields comes first among the 33 filter options,
// which leaves 32 named fields, as many as the search fields.
TEST(ProductionList, FieldsKeysAndHeadings) {
    EXPECT_EQ(PRODUCTION_COLUMNS().size(), 32u);
    EXPECT_EQ(PRODUCTION_COLUMNS().front().key, "select_flag");
    EXPECT_EQ(PRODUCTION_FILTER_FIELD_OPTIONS().size(), 33u);
    EXPECT_EQ(PRODUCTION_FILTER_FIELD_OPTIONS()[0].key, ALL_FIELDS_KEY);
    EXPECT_EQ(PRODUCTION_FILTER_FIELD_OPTIONS()[1].key, "image_path");
    EXPECT_EQ(PRODUCTION_SORT_KEY_OPTIONS().size(), 20u);
    EXPECT_EQ(PRODUCTION_DATE_FILTER_FIELDS().size(), 8u);
    EXPECT_EQ(PRODUCTION_SEARCH_FIELDS().size(), 32u);
    // Every heading and choice has a text key of the catalogue.
    for (const auto& option : PRODUCTION_FILTER_FIELD_OPTIONS()) EXPECT_FALSE(option.text_key.empty()) << option.key;
    for (const auto& option : PRODUCTION_SORT_KEY_OPTIONS()) EXPECT_FALSE(option.text_key.empty()) << option.key;
    EXPECT_EQ(production_field_text_key("ship_qty"), "production_ship_qty_column");
}

// Several pairs are picked because the wrong kind of key would reverse them. As text "10" comes
// before "9", which is right for a PO number and wrong for a carton quantity. "03/01/2026" is read
// month first, as 1 March. The last pair shows that actual_ex_fty sorts as text: "2026-12-01"
// comes first because "2" is below "3".
TEST(ProductionList, SortKeysOfAnyColumn) {
    struct Case {
        const char* key;
        const char* low;
        const char* high;
    };
    const Case cases[] = {
        // Quantities by number, not by text; commas and "%" dropped; unreadable as 0.
        {"carton_qty", "9", "10"},
        {"ship_qty", "950", "1,200"},
        {"over_short_ship_percent", "-5%", "2.5%"},
        {"order_qty", "abc", "1"},
        // Dates by date; an unreadable one first.
        {"ship_date", "", "2026-01-01"},
        {"ship_date", "soon", "2026-01-01"},
        {"ship_date", "2026-02-01", "03/01/2026"},
        {"created_at", "2026-03-01 09:00:00", "2026-03-01 10:00:00"},
        {"updated_at", "", "2020-01-01 00:00:00"},
        // Everything else by its lower-cased text, the PO number included.
        {"status", "approved", "Checking"},
        {"status", "closed", "draft"},
        {"po_number", "10", "9"},
        {"actual_ex_fty", "2026-12-01", "3/1/2026"},
    };
    for (const Case& c : cases) {
        Record low = order({{c.key, c.low}});
        Record high = order({{c.key, c.high}});
        EXPECT_TRUE(sorts_before(c.key, low, high)) << c.key << ": " << c.low << " before " << c.high;
        // Checking the reverse as well makes sure that the keys give one consistent order and do
        // not claim both directions.
        EXPECT_FALSE(sorts_before(c.key, high, low)) << c.key << ": " << c.high << " after " << c.low;
    }
}

// Text queries ignore case, so "orlan" finds "Orlan". Both date limits are inclusive: a range from
// and to 2026-09-10 matches an order shipping that day, and a limit one day off on either side
// excludes it.
TEST(ProductionList, FiltersOverDisplayTextsAndDates) {
    const Record built = order({{"style", "AB12"}, {"ship_date", "2026-09-10"}, {"buyer", "Orlan"}});
    struct Case {
        const char* field;
        const char* query;
        const char* from;
        const char* to;
        bool matches;
    };
    const Case cases[] = {
        // A built order has no picture of its own: its Image shows "-".
        {"image_path", "-", "", "", true},
        {"image_path", "jpg", "", "", false},
        {"__all__", "orlan", "", "", true},
        {"__all__", "ab12", "", "", true},
        {"__all__", "zz", "", "", false},
        {"style", "", "", "", true},  // an empty value filters nothing
        {"ship_date", "", "2026-09-10", "2026-09-10", true},
        {"ship_date", "", "2026-09-11", "", false},
        {"ship_date", "", "", "2026-09-09", false},
        {"ship_date", "", "not a date", "", false},  // a From date that does not read matches nothing
        {"cancel_date", "", "2026-01-01", "", false},  // no date of its own
    };
    for (const Case& c : cases) {
        ListFilter filter{c.field, c.query, c.from, c.to};
        // The date fields tell the filter when to use the From and To limits instead of the query,
        // and the search fields are what "__all__" looks through.
        EXPECT_EQ(filter_matches_row(built, filter, PRODUCTION_DATE_FILTER_FIELDS(), PRODUCTION_SEARCH_FIELDS()),
                  c.matches)
            << c.field << " " << c.query << " " << c.from << ".." << c.to;
    }
}

// Quantities that are blank or don't read count as zero. The order quantities give 1200 + 300 + 0
// = 1500 and the ship quantities 1180.5 + 0 + 19.5 = 1200, written without decimals or thousands
// separators.
TEST(ProductionList, StatusLineSumsTheShownOrders) {
    const Record a = order({{"order_qty", "1,200"}, {"ship_qty", "1180.5"}});
    const Record b = order({{"order_qty", "300"}, {"ship_qty", ""}});
    const Record c = order({{"order_qty", "n/a"}, {"ship_qty", "19.5"}});
    EXPECT_EQ(production_module_status_text(3, 620, 2, {&a, &b, &c}),
              "Production: 3/620 | Export checked: 2 | Order Qty: 1500 | Ship Qty: 1200");
    // With no orders shown the sums are "0", not blank.
    EXPECT_EQ(production_module_status_text(0, 0, 0, {}),
              "Production: 0/0 | Export checked: 0 | Order Qty: 0 | Ship Qty: 0");
}

// An order's own picture comes before its style's. For the style, an empty image_path gives way to
// the preview picture. Styles match in a reduced form, so "ab-12" and "AB12" are the same style,
// and the second record's picture is never used.
TEST(ProductionList, PictureOfAnOrder) {
    const Json first = {{"style_code", "ab-12"}, {"image_path", ""}, {"preview_image_path", "/p/ab12-preview.png"}};
    const Json second = {{"style_code", "AB12"}, {"image_path", "/p/ab12-second.png"}};
    const Json own = {{"style_code", "CD34"}, {"image_path", "https://x/cd34.jpg"}};
    const Json bare = {{"style_code", "EF56"}};
    const auto pictures = production_style_pictures({&first, &second, &own, &bare});
    struct Case {
        Record row;
        const char* picture;
    };
    const Case cases[] = {
        {order({{"style", "AB12"}}), "/p/ab12-preview.png"},  // only the style's first record is looked at
        {order({{"style", "CD34"}}), "https://x/cd34.jpg"},
        {order({{"style", "CD34"}, {"image_path", "/own.png"}}), "/own.png"},
        {order({{"style", "EF56"}}), ""},
        {order({{"style", "ZZ99"}}), ""},
        {order({{"style", ""}}), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(production_picture_reference(c.row, pictures), c.picture) << c.row.dump();
}

// Ticked orders take precedence and keep the order in which they were ticked, and the selected one
// counts only when nothing is ticked. An id that is no longer listed is dropped, and one ticked
// twice is named once.
TEST(ProductionList, DeleteTargetsTheTickedElseTheSelected) {
    std::map<std::string, Record> listed = {
        {"po-1-A1", order({{"record_id", "po-1-A1"}, {"updated_at", "2026-01-01 10:00:00"}, {"production_order", "PROD-1"}})},
        {"po-2-A1", order({{"record_id", "po-2-A1"}, {"updated_at", "2026-01-02 10:00:00"}, {"production_order", "PROD-2"}})},
    };
    // Answers null for an id the list doesn't hold, which the rule must accept. The pointer leads
    // into the map above, so the map must outlive the call.
    auto row_of = [&](const std::string& id) -> const Record* {
        auto it = listed.find(id);
        return it == listed.end() ? nullptr : &it->second;
    };
    auto ids = [](const std::vector<Record>& targets) {
        std::vector<std::string> out;
        for (const auto& target : targets) out.push_back(target["record_id"].get<std::string>());
        return out;
    };
    using Ids = std::vector<std::string>;
    EXPECT_EQ(ids(production_delete_targets({"po-2-A1", "po-1-A1"}, "po-1-A1", row_of)), (Ids{"po-2-A1", "po-1-A1"}));
    EXPECT_EQ(ids(production_delete_targets({}, "po-2-A1", row_of)), Ids{"po-2-A1"});
    EXPECT_EQ(ids(production_delete_targets({"gone", "po-1-A1", "po-1-A1"}, "", row_of)), Ids{"po-1-A1"});
    EXPECT_TRUE(production_delete_targets({}, "", row_of).empty());
    // Each names the revised time the list loaded.
    auto targets = production_delete_targets({}, "po-2-A1", row_of);
    // The time comes from the listed record itself, so the delete carries the version of the order
    // that the user was looking at.
    EXPECT_EQ(targets[0]["updated_at"], "2026-01-02 10:00:00");
}

// An item can name its style in mfg_style or in style_code. Three items match AB12, and their
// packs add up to 2 + 1000 + 0 = 1002. Without a match the four real items are used, which adds
// CD34's 3 and gives 1005. The array's plain text entry is never counted as an item.
TEST(ProductionList, LineItemsOfTheStyleAndUnitsPerPack) {
    const Json items = Json::array({Json{{"mfg_style", "ab-12"}, {"pack_qty", "2"}},
                                    Json{{"style_code", "AB12"}, {"pack_qty", "1,000"}},
                                    Json{{"mfg_style", "CD34"}, {"pack_qty", "3"}},
                                    Json{{"mfg_style", "AB12"}, {"pack_qty", "x"}},
                                    Json("not an item")});
    struct Case {
        const char* style;
        std::size_t items;
        const char* per_pack;
    };
    const Case cases[] = {
        {"AB12", 3, "1002"},  // by the reduced style; a pack that does not read counts as none
        {"CD34", 1, "3"},
        {"ZZ99", 4, "1005"},  // no item of the style: all of them
        {"", 4, "1005"},
    };
    for (const Case& c : cases) {
        const auto found = production_detail_line_items(order({{"style", c.style}}), items);
        EXPECT_EQ(found.size(), c.items) << c.style;
        EXPECT_EQ(production_unit_per_pack_of(found), c.per_pack) << c.style;
    }
    // No items give "0", and line items that aren't an array give an empty list instead of an
    // error.
    EXPECT_EQ(production_unit_per_pack_of({}), "0");
    EXPECT_TRUE(production_detail_line_items(order({{"style", "AB12"}}), Json("broken")).empty());
}
