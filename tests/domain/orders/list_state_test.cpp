// Filters, search, sort, totals, ticks and command targets of the order list.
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

OrderListState state_of(Records rows) {
    OrderListState state;
    OrderLists lists;
    lists.display_rows = std::move(rows);
    state.set_lists(std::move(lists));
    state.apply();
    return state;
}

std::vector<std::string> shown_numbers(const OrderListState& state) {
    std::vector<std::string> numbers;
    for (std::size_t i = 0; i < state.shown_count(); ++i) numbers.push_back(json_text(state.shown_row(i)["po_number"]));
    return numbers;
}

std::vector<std::string> search(OrderListState& state, const std::string& field, const std::string& query,
                                const std::string& from = "", const std::string& to = "") {
    auto& primary = state.primary_filter();
    primary.field = field;
    primary.query = query;
    primary.from = from;
    primary.to = to;
    state.commit_filters();
    state.apply();
    return shown_numbers(state);
}

using Numbers = std::vector<std::string>;

}  // namespace

TEST(OrderFilters, SearchTable) {
    auto state = state_of({row(1, "77", {{"buyer", ""}, {"po_date", "01/31/2025"}}),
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
    state.set_sort({"version_number", "asc"});  // all equal: list order
    for (const auto& c : cases) EXPECT_EQ(search(state, c.field, c.query, c.from, c.to), c.shown) << c.field << " " << c.query;
}

TEST(OrderFilters, OnlyCommittedValuesFilter) {
    auto state = state_of({row(1, "100"), row(2, "200")});
    state.primary_filter().query = "100";
    state.apply();
    EXPECT_EQ(shown_numbers(state).size(), 2u);  // typed, not committed
    state.extra_filters().push_back(PoFilterLine{});
    state.extra_filters()[0].field = "po_number";
    state.extra_filters()[0].query = "200";
    state.commit_filters();  // Enter in the extra row commits the primary line too
    state.apply();
    EXPECT_TRUE(shown_numbers(state).empty());
    // A row whose typed value was never committed filters nothing once the others go.
    state.extra_filters().clear();
    state.extra_filters().push_back(PoFilterLine{});
    state.extra_filters()[0].query = "200";
    state.apply();
    EXPECT_EQ(shown_numbers(state), (Numbers{"100"}));
    state.clear_filters();
    state.apply();
    EXPECT_EQ(shown_numbers(state).size(), 2u);
}

TEST(OrderSort, StableBothWaysAndByKind) {
    Records rows = {row(1, "10", {{"buyer", "b"}, {"status", "draft"}}), row(2, "9", {{"buyer", "a"}, {"status", "draft"}}),
                    row(3, "PO-11", {{"status", "approved"}}), row(4, "8", {{"status", "draft"}})};
    auto state = state_of(rows);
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
        state.set_sort({c.key, c.order});
        state.apply();
        EXPECT_EQ(shown_numbers(state), c.shown) << c.key << " " << c.order;
    }
    state.sort_by_heading("status");
    EXPECT_EQ(state.sort(), (ListSort{"status", "asc"}));
    state.sort_by_heading("created_at");
    EXPECT_EQ(state.sort(), (ListSort{"created_at", "asc"}));
}

TEST(OrderSort, DateKeysReadSlashDatesAsTheListShowsThem) {
    // The buyer writes month first: 06/10/2024 shows as 10-Jun-2024.
    EXPECT_EQ(display_value(Json("06/10/2024")), "10-Jun-2024");
    for (const char* key : {"po_date", "order_date", "ship_date", "cancel_date"}) {
        auto state = state_of({row(1, "A", {{key, "06/10/2024"}}), row(2, "B", {{key, "06/26/2024"}}),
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
            state.set_sort({key, c.order});
            state.apply();
            EXPECT_EQ(shown_numbers(state), c.shown) << key << " " << c.order;
        }
    }
}

TEST(OrderSort, KeysAndTotalsFollowNewRows) {
    // Keys, texts and totals are kept per row set: new rows must never be
    // sorted, searched or summed with the earlier set's values.
    OrderListState state;
    auto load = [&](Records rows) {
        OrderLists lists;
        lists.display_rows = std::move(rows);
        state.set_lists(std::move(lists));
        state.apply();
    };
    state.set_sort({"vendor", "asc"});
    load({row(1, "1", {{"vendor_name", "B"}, {"total_qty", "5"}}), row(2, "2", {{"vendor_name", "A"}, {"total_qty", "7"}})});
    EXPECT_EQ(shown_numbers(state), (Numbers{"2", "1"}));
    EXPECT_EQ(search(state, "__all__", "a"), (Numbers{"2"}));
    EXPECT_EQ(state.filtered_total_text(), "7");
    load({row(3, "3", {{"vendor_name", "C"}, {"total_qty", "1"}}), row(4, "4", {{"vendor_name", "A"}, {"total_qty", "2"}}),
          row(5, "5", {{"vendor_name", "B"}, {"total_qty", "4"}})});
    EXPECT_EQ(shown_numbers(state), (Numbers{"4"}));  // the search stays, over the new texts
    EXPECT_EQ(state.filtered_total_text(), "2");
    EXPECT_EQ(search(state, "__all__", ""), (Numbers{"4", "5", "3"}));
    EXPECT_EQ(state.filtered_total_text(), "7");
    // Switching keys back and forth reuses the kept keys and stays stable.
    for (const char* key : {"total_qty", "vendor", "total_qty"}) {
        state.set_sort({key, "desc"});
        state.apply();
    }
    EXPECT_EQ(shown_numbers(state), (Numbers{"5", "4", "3"}));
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
        OrderListState state;
        state.set_sort({"vendor", "asc"});
        OrderLists lists;
        lists.display_rows = rows;
        state.set_lists(std::move(lists), make_order_sort_keys(c.key_rows, c.key));
        state.apply();
        EXPECT_EQ(shown_numbers(state), (Numbers{"2", "1", "3"})) << c.name;
        state.set_sort({"po_number", "desc"});
        state.apply();
        EXPECT_EQ(shown_numbers(state), (Numbers{"3", "2", "1"})) << c.name;
    }
}

TEST(OrderTotals, FooterAndFormat) {
    auto state = state_of({row(1, "1", {{"total_qty", "1,200"}}), row(1, "1", {{"total_qty", "1,200"}}),
                           row(2, "2", {{"total_qty", "12.50"}}), row(3, "3", {{"total_qty", "n/a"}})});
    EXPECT_EQ(state.filtered_total_text(), "2412.5");  // both style rows of an order count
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
    auto state = state_of({a, b, row(8, "8")});
    state.set_sort({"po_number", "asc"});
    state.apply();
    state.toggle_tick("7::XYZ2");
    EXPECT_EQ(state.cell_texts(0)[0], "[x]");
    EXPECT_EQ(state.cell_texts(1)[0], "[x]");
    EXPECT_EQ(state.checked_order_ids(), (std::set<std::int64_t>{7}));
    EXPECT_EQ(state.selected_order_style(), "XYZ2");
    EXPECT_EQ(state.command_targets("8"), (std::vector<std::int64_t>{7}));  // ticks before the selection
    state.toggle_shown_ticks();
    EXPECT_EQ(state.checked_order_ids(), (std::set<std::int64_t>{7, 8}));
    state.toggle_shown_ticks();
    EXPECT_TRUE(state.checked_order_ids().empty());
    EXPECT_EQ(state.command_targets("8"), (std::vector<std::int64_t>{8}));
    EXPECT_EQ(state.command_targets(), (std::vector<std::int64_t>{7}));  // the selected order

    // A newer version of a ticked PO: its tick is gone.
    state.toggle_tick("7::ABC1");
    OrderLists lists;
    lists.display_rows = {row(9, "7"), row(8, "8")};
    state.set_lists(std::move(lists));
    EXPECT_TRUE(state.checked_order_ids().empty());
}

TEST(OrderCells, TextsAndMarks) {
    Record r = row(5, "PO-5", {{"created_at", "2025-01-02 03:04:05"}, {"simple_domestic_pt", "RazudoViruvizaRE-12"},
                               {"status", "Checking"}, {"is_active", false}, {"latest_user", "Lan"},
                               {"dept_number", "42"}, {"po_date", "01/02/2025"}, {"po_time", "10:00"},
                               {"order_date", "x"}, {"ship_date", "x"}, {"cancel_date", "x"}, {"buyer", "B"},
                               {"style", "S"}, {"vendor_name", "V"}, {"total_packs_ordered", "1"},
                               {"store_number", "1"}, {"total_cost", "1"}, {"total_qty", "1"}});
    auto state = state_of({r});
    auto cells = state.cell_texts(0);
    ASSERT_EQ(cells.size(), PO_TREE_COLUMNS.size());
    EXPECT_EQ(cells[1], "2-Jan-2025 03:04:05");
    EXPECT_EQ(cells[9], "12");
    EXPECT_EQ(cells[16], "-");
    EXPECT_EQ(cells[23], "Inactive");
    EXPECT_EQ(cells[24], "checking");
    EXPECT_EQ(cells[26], "1");
    EXPECT_EQ(cells[27], "Lan");
    EXPECT_FALSE(state.row_marks(0).missing);
    EXPECT_EQ(state.row_marks(0).status, "checking");

    r["simple_domestic_pt"] = "-";
    state = state_of({r});
    EXPECT_TRUE(state.row_marks(0).missing);
}

TEST(OrderDetailItems, ForTheSelectedRowOrTheSearch) {
    Record detail{{"header", {{"po_number", "PO-0077"}}},
                  {"items", Json::array({Record{{"sku", "1"}, {"mfg_style", "ABC1"}, {"mfg_color", "RED"}},
                                         Record{{"sku", "2"}, {"mfg_style", "XYZ2"}, {"mfg_color", "Blue"}}})}};
    auto state = state_of({row(1, "PO-0077", {{"style", "XYZ2"}, {"po_display_row_id", "1::XYZ2"}})});
    state.select_item("1::XYZ2");
    EXPECT_EQ(state.filtered_detail_items(detail).size(), 1u);
    state.clear_selection();
    struct Case {
        const char* query;
        std::size_t count;
    } cases[] = {{"red", 1}, {"77", 2}, {"green", 2}, {"", 2}};
    for (const auto& c : cases) {
        search(state, "__all__", c.query);
        EXPECT_EQ(state.filtered_detail_items(detail).size(), c.count) << c.query;
    }
}
