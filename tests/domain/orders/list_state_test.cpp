// Filters, search, sort, totals, ticks and command targets of the order list,
// through the list index the page keeps over the display rows.
#include "core/list_index.h"
#include "domain/orders/list_state.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain::orders;

namespace {

Record row(std::int64_t id, const std::string& po, Record extra = Record::object()) {
    Record r{{"id", id}, {"po_number", po}, {"po_base_order_id", id}, {"po_display_row_id", std::to_string(id)}};
    for (auto& [key, value] : extra.items()) r[key] = value;
    return r;
}

// The order list as the page holds it: the module's lists, and an index read
// by the order list's rules.
class OrderList {
public:
    explicit OrderList(Records rows = {}) { load(std::move(rows)); }
    OrderList(const OrderList&) = delete;  // the index reads this one's rows
    OrderList& operator=(const OrderList&) = delete;
    // A load: the rows replaced; ticks of orders no longer listed go.
    void load(Records rows, OrderSortKeys keys = {}) {
        OrderLists lists;
        lists.display_rows = std::move(rows);
        state.set_lists(std::move(lists));
        index.reset(state.all_orders().size());
        if (!keys.sort_key.empty()) index.set_sort_keys(keys.sort_key, std::move(keys.keys));
        apply();
        index.prune_ticks();
    }
    void apply() { index.apply(filters, sort); }
    std::vector<std::string> search(const std::string& field, const std::string& query, const std::string& from = "",
                                    const std::string& to = "") {
        filters = {ListFilter{field, query, from, to}};
        apply();
        return shown_numbers();
    }
    std::vector<std::string> shown_numbers() const {
        std::vector<std::string> numbers;
        for (std::size_t i = 0; i < index.shown_count(); ++i) numbers.push_back(json_text(shown_row(i)["po_number"]));
        return numbers;
    }
    const Record& shown_row(std::size_t at) const { return state.all_orders()[index.shown_row(at)]; }
    std::string total_text() const { return format_po_total(po_shown_total(state.all_orders(), index)); }
    void select(const std::string& item_id) {
        index.select(item_id);
        if (auto at = index.row_of(item_id)) state.select_row(state.all_orders()[*at]);
    }

    OrderListState state;
    ListIndex index{po_list_index_reader(state.all_orders())};
    std::vector<ListFilter> filters;
    ListSort sort = PO_DEFAULT_SORT;
};

using Numbers = std::vector<std::string>;

}  // namespace

TEST(OrderFilters, SearchTable) {
    OrderList list({row(1, "77", {{"buyer", ""}, {"po_date", "01/31/2025"}}),
                    row(2, "PO-077", {{"buyer", "Jo-Ann"}, {"po_date", "02/01/2025"}}),
                    row(3, "1200", {{"buyer", "Kim"}, {"vendor_name", "Red Mill"}, {"po_date", "x"}})});
    struct Case {
        const char* field;
        const char* query;
        const char* from;
        const char* to;
        Numbers shown;
    } cases[] = {
        {"__all__", "0077", "", "", {"77", "PO-077"}},
        {"__all__", "PO 77", "", "", {"77", "PO-077"}},
        {"__all__", "00", "", "", {"1200"}},  // no digit match; the characters 00 in the joined texts
        {"__all__", "red mill", "", "", {"1200"}},
        {"po_number", "077", "", "", {"77", "PO-077"}},
        {"buyer", "-", "", "", {"77", "PO-077"}},  // empty shows as "-", and a hyphen inside
        {"po_date", "", "1-Jan-2025", "31-Jan-2025", {"77"}},
        {"po_date", "", "01/02/2025", "31/01/2025", {}},  // from after to
        {"po_date", "", "not a date", "", {}},
        {"po_date", "", "", "", {"77", "PO-077", "1200"}},  // a date field without bounds
    };
    list.sort = {"version_number", "asc"};  // all equal: list order
    // The index the page keeps reads the PO number digits the list keeps per row.
    ListIndex kept{po_list_index_reader(list.state)};
    kept.reset(list.state.all_orders().size());
    for (const auto& c : cases) {
        EXPECT_EQ(list.search(c.field, c.query, c.from, c.to), c.shown) << c.field << " " << c.query;
        kept.apply(list.filters, list.sort);
        EXPECT_EQ(kept.shown_ids(), list.index.shown_ids()) << c.field << " " << c.query;
    }
    // Rows that change drop the digits kept for them.
    list.state.remove_orders({1}, {1});
    kept.reset(list.state.all_orders().size());
    kept.apply({ListFilter{"__all__", "0077", "", ""}}, list.sort);
    EXPECT_EQ(kept.shown_ids(), (std::vector<std::string>{"2"}));
    EXPECT_TRUE(list.state.patch_order(2, Record{{"po_number", "PO-078"}}));
    kept.apply({ListFilter{"__all__", "78", "", ""}}, list.sort);
    EXPECT_EQ(kept.shown_ids(), (std::vector<std::string>{"2"}));
}

TEST(OrderFilters, APoNumberTypedWithoutItsLeadingZerosFindsItsOrder) {
    struct Case {
        Json po_number;
        const char* query;
        bool matches;
    } cases[] = {
        {"77", "0077", true},      {"PO-077", "PO 77", true}, {"0-0-7", "7", true},   {77, "077", true},
        {"77", "7", false},        {"7", "77", false},        {"770", "77", false},   {"77", "00", false},
        {"77", "", false},         {"", "77", false},         {"PO", "abc", false},   {nullptr, "1", false},
        {"4500000021", "4500000021", true},
    };
    for (const auto& c : cases) {
        const Record r = row(1, "", {{"po_number", c.po_number}});
        EXPECT_EQ(po_number_matches_filter_query(r, c.query), c.matches) << c.po_number.dump() << " " << c.query;
        // On the PO number or all fields only.
        for (const char* field : {"__all__", "po_number", "", " po_number "}) {
            EXPECT_EQ(po_filter_match(r, {field, c.query, "", ""}) == std::optional<bool>(true), c.matches) << field;
            // The list keeps each row's digits and matches on them alike.
            EXPECT_EQ(po_filter_match_digits(po_number_match_digits(r), {field, c.query, "", ""}),
                      po_filter_match(r, {field, c.query, "", ""}))
                << c.po_number.dump() << " " << c.query << " " << field;
        }
        EXPECT_EQ(po_filter_match(r, {"vendor_name", c.query, "", ""}), std::nullopt);
        EXPECT_EQ(po_filter_match_digits(po_number_match_digits(r), {"vendor_name", c.query, "", ""}), std::nullopt);
    }
}

TEST(OrderFilters, EveryFilterInForceMustPass) {
    OrderList list({row(1, "100", {{"vendor_name", "Red Mill"}}), row(2, "200", {{"vendor_name", "Red Mill"}}),
                    row(3, "300", {{"vendor_name", "Blue Mill"}})});
    list.filters = {{"vendor_name", "red", "", ""}, {"po_number", "200", "", ""}};
    list.apply();
    EXPECT_EQ(list.shown_numbers(), (Numbers{"200"}));
    list.filters = {{"vendor_name", "mill", "", ""}, {"__all__", "", "", ""}};  // an empty one filters nothing
    list.apply();
    EXPECT_EQ(list.shown_numbers(), (Numbers{"300", "200", "100"}));
}

TEST(OrderSort, StableBothWaysAndByKind) {
    Records rows = {row(1, "10", {{"buyer", "b"}, {"status", "draft"}}), row(2, "9", {{"buyer", "a"}, {"status", "draft"}}),
                    row(3, "PO-11", {{"status", "approved"}}), row(4, "8", {{"status", "draft"}})};
    OrderList list(rows);
    struct Case {
        const char* key;
        const char* order;
        Numbers shown;
    } cases[] = {
        {"po_number", "asc", {"8", "9", "10", "PO-11"}},
        {"po_number", "desc", {"PO-11", "10", "9", "8"}},
        {"buyer", "asc", {"10", "8", "9", "PO-11"}},  // heading-only columns sort by the PO number's text
        {"status", "asc", {"PO-11", "10", "9", "8"}},
        {"status", "desc", {"10", "9", "8", "PO-11"}},  // equal rows keep their list order
    };
    for (const auto& c : cases) {
        list.sort = {c.key, c.order};
        list.apply();
        EXPECT_EQ(list.shown_numbers(), c.shown) << c.key << " " << c.order;
    }
}

TEST(OrderSort, DateKeysReadSlashDatesAsTheListShowsThem) {
    // The buyer writes month first: 06/10/2024 shows as 10-Jun-2024.
    EXPECT_EQ(display_value(Json("06/10/2024")), "10-Jun-2024");
    for (const char* key : {"po_date", "order_date", "ship_date", "cancel_date"}) {
        OrderList list({row(1, "A", {{key, "06/10/2024"}}), row(2, "B", {{key, "06/26/2024"}}),
                        row(3, "C", {{key, "07/01/2024, 05/20/2024"}}), row(4, "D", {{key, "25/06/2024"}}),
                        row(5, "E", {{key, ""}})});
        struct Case {
            const char* order;
            Numbers shown;
        } cases[] = {
            // C's earliest is 20 May; D reads day first, as no month 25 exists.
            {"desc", {"B", "D", "A", "C", "E"}},
            {"asc", {"E", "C", "A", "D", "B"}},
        };
        for (const auto& c : cases) {
            list.sort = {key, c.order};
            list.apply();
            EXPECT_EQ(list.shown_numbers(), c.shown) << key << " " << c.order;
        }
    }
}

TEST(OrderSort, KeysAndTotalsFollowNewRows) {
    // Keys, texts and totals are kept per row set: new rows must never be
    // sorted, searched or summed with the earlier set's values.
    OrderList list;
    list.sort = {"vendor", "asc"};
    list.load({row(1, "1", {{"vendor_name", "B"}, {"total_qty", "5"}}), row(2, "2", {{"vendor_name", "A"}, {"total_qty", "7"}})});
    EXPECT_EQ(list.shown_numbers(), (Numbers{"2", "1"}));
    EXPECT_EQ(list.search("__all__", "a"), (Numbers{"2"}));
    EXPECT_EQ(list.total_text(), "7");
    list.load({row(3, "3", {{"vendor_name", "C"}, {"total_qty", "1"}}), row(4, "4", {{"vendor_name", "A"}, {"total_qty", "2"}}),
               row(5, "5", {{"vendor_name", "B"}, {"total_qty", "4"}})});
    EXPECT_EQ(list.shown_numbers(), (Numbers{"4"}));  // the search stays, over the new texts
    EXPECT_EQ(list.total_text(), "2");
    EXPECT_EQ(list.search("__all__", ""), (Numbers{"4", "5", "3"}));
    EXPECT_EQ(list.total_text(), "7");
    // Switching keys back and forth reuses the kept keys and stays stable.
    for (const char* key : {"total_qty", "vendor", "total_qty"}) {
        list.sort = {key, "desc"};
        list.apply();
    }
    EXPECT_EQ(list.shown_numbers(), (Numbers{"5", "4", "3"}));
}

TEST(OrderSort, KeysMadeWithTheRowsSortThem) {
    // Keys made by the load's worker sort the rows; keys of another row count
    // are not used, and keys of another sort key wait for that key.
    const Records rows = {row(1, "1", {{"vendor_name", "B"}}), row(2, "2", {{"vendor_name", "A"}}),
                          row(3, "3", {{"vendor_name", "C"}})};
    struct Case {
        const char* name;
        Records key_rows;  // the rows the keys were made from
        const char* key;
    };
    const std::vector<Case> cases = {
        {"keys of these rows", rows, "vendor"},
        {"keys of fewer rows", {rows[2], rows[0]}, "vendor"},
        {"keys of another sort key", rows, "po_number"},
    };
    for (const Case& c : cases) {
        OrderList list;
        list.sort = {"vendor", "asc"};
        list.load(rows, make_order_sort_keys(c.key_rows, c.key));
        EXPECT_EQ(list.shown_numbers(), (Numbers{"2", "1", "3"})) << c.name;
        list.sort = {"po_number", "desc"};
        list.apply();
        EXPECT_EQ(list.shown_numbers(), (Numbers{"3", "2", "1"})) << c.name;
    }
}

TEST(OrderTotals, FooterAndFormat) {
    OrderList list({row(1, "1", {{"total_qty", "1,200"}, {"po_display_row_id", "1::A"}}),
                    row(1, "1", {{"total_qty", "1,200"}, {"po_display_row_id", "1::B"}}),
                    row(2, "2", {{"total_qty", "12.50"}}), row(3, "3", {{"total_qty", "n/a"}})});
    EXPECT_EQ(list.total_text(), "2412.5");  // both style rows of an order count
    EXPECT_EQ(list.search("po_number", "2"), (Numbers{"2"}));
    EXPECT_EQ(list.total_text(), "12.5");  // the shown rows only
    struct Case {
        double total;
        const char* text;
    } cases[] = {{3, "3"}, {12.5, "12.5"}, {3.14159, "3.14"}, {0, "0"}, {2.0000000001, "2"}};
    for (const auto& c : cases) EXPECT_EQ(format_po_total(c.total), c.text);
    EXPECT_EQ(po_total_number(Json("1,234")), 1234);
}

TEST(OrderTicks, BelongToOrdersAndPrune) {
    Record a = row(7, "7", {{"style", "ABC1"}, {"po_display_row_id", "7::ABC1"}});
    Record b = row(7, "7", {{"style", "XYZ2"}, {"po_display_row_id", "7::XYZ2"}});
    OrderList list({a, b, row(8, "8")});
    list.sort = {"po_number", "asc"};
    list.apply();
    list.select("7::XYZ2");
    list.index.toggle_tick(list.index.tick_id_of(*list.index.row_of("7::XYZ2")));
    EXPECT_TRUE(list.index.is_row_ticked(list.index.shown_row(0)));  // every style row of the order
    EXPECT_TRUE(list.index.is_row_ticked(list.index.shown_row(1)));
    EXPECT_FALSE(list.index.is_row_ticked(list.index.shown_row(2)));
    EXPECT_EQ(po_ticked_order_ids(list.index), (std::set<std::int64_t>{7}));
    EXPECT_EQ(list.state.selected_order_style(), "XYZ2");
    list.select("8");
    EXPECT_EQ(po_command_targets(list.index, list.state.selected_order_id()),
              (std::vector<std::int64_t>{7}));  // ticks before the selection
    list.index.toggle_shown_ticks();
    EXPECT_EQ(po_ticked_order_ids(list.index), (std::set<std::int64_t>{7, 8}));
    EXPECT_EQ(po_command_targets(list.index, std::nullopt), (std::vector<std::int64_t>{7, 8}));
    list.index.toggle_shown_ticks();
    EXPECT_TRUE(po_ticked_order_ids(list.index).empty());
    EXPECT_EQ(po_command_targets(list.index, std::nullopt), (std::vector<std::int64_t>{8}));
    list.index.select("");
    EXPECT_EQ(po_command_targets(list.index, 7), (std::vector<std::int64_t>{7}));  // the order picked before
    EXPECT_TRUE(po_command_targets(list.index, std::nullopt).empty());

    // A newer version of a ticked PO: its tick is gone.
    list.index.set_ticked("7", true);
    list.load({row(9, "7"), row(8, "8")});
    EXPECT_TRUE(po_ticked_order_ids(list.index).empty());
}

TEST(OrderCells, TextsAndMarks) {
    Record r = row(5, "PO-5", {{"created_at", "2025-01-02 03:04:05"}, {"simple_domestic_pt", "RazudoViruvizaRE-12"},
                               {"status", "Checking"}, {"is_active", false}, {"latest_user", "Lan"},
                               {"dept_number", "42"}, {"po_date", "01/02/2025"}, {"po_time", "10:00"},
                               {"order_date", "x"}, {"ship_date", "x"}, {"cancel_date", "x"}, {"buyer", "B"},
                               {"style", "S"}, {"vendor_name", "V"}, {"total_packs_ordered", "1"},
                               {"store_number", "1"}, {"total_cost", "1"}, {"total_qty", "1"}});
    OrderList list(Records{r});
    auto cells = list.state.row_texts(0);
    ASSERT_EQ(cells.size(), PO_TREE_COLUMNS.size() - 1);  // every column after the tick
    EXPECT_EQ(cells[0], "2-Jan-2025 03:04:05");
    EXPECT_EQ(cells[8], "12");
    EXPECT_EQ(cells[15], "-");
    EXPECT_EQ(cells[22], "Inactive");
    EXPECT_EQ(cells[23], "checking");
    EXPECT_EQ(cells[25], "1");
    EXPECT_EQ(cells[26], "Lan");
    EXPECT_FALSE(po_row_marks(list.shown_row(0)).missing);
    EXPECT_EQ(po_row_marks(list.shown_row(0)).status, "checking");

    r["simple_domestic_pt"] = "-";
    EXPECT_TRUE(po_row_marks(r).missing);
}

TEST(OrderDetailItems, ForTheSelectedRowOrTheSearch) {
    Record detail{{"header", {{"po_number", "PO-0077"}}},
                  {"items", Json::array({Record{{"sku", "1"}, {"mfg_style", "ABC1"}, {"mfg_color", "RED"}},
                                         Record{{"sku", "2"}, {"mfg_style", "XYZ2"}, {"mfg_color", "Blue"}}})}};
    OrderList list(Records{row(1, "PO-0077", {{"style", "XYZ2"}, {"po_display_row_id", "1::XYZ2"}})});
    list.select("1::XYZ2");
    EXPECT_EQ(list.state.filtered_detail_items(detail, "__all__", "red").size(), 1u);
    list.state.clear_selection();
    struct Case {
        const char* field;
        const char* query;
        std::size_t count;
    } cases[] = {{"__all__", "red", 1}, {"__all__", "77", 2}, {"__all__", "green", 2}, {"__all__", "", 2},
                 {"style", "abc1", 1}, {"vendor_name", "red", 2}};
    for (const auto& c : cases)
        EXPECT_EQ(list.state.filtered_detail_items(detail, c.field, c.query).size(), c.count) << c.field << " " << c.query;
}
