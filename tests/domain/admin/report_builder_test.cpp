/*
 * Checks the report builder's field lists and the state that keeps one list for each scope. The
 * list operations are plain functions that take a list and a line and return the new list, the
 * line to select and whether anything changed. ReportBuilderState holds a working list for the
 * current scope and the other scopes' lists in memory; switching moves between them. stored_value
 * turns all of them into JSON, which parse_report_templates reads back, so the last tests follow
 * edits through that round trip.
 */
#include "domain/admin/report_builder.h"

#include "core/shared_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace moravel;
using namespace moravel::domain;
using ::testing::ElementsAre;

namespace {

using Fields = std::vector<std::string>;
using Line = std::optional<std::size_t>;

TEST(ReportBuilderLists, TheSixOperationsOverTheChosenFieldsAndTheSelection) {
    struct Case {
        const char* name;
        // One signature for all six operations, so that one table can drive them. The lambdas
        // below adapt the real functions and drop the line where an operation takes none.
        std::function<ReportFieldEdit(Fields, Line)> op;
        Fields before;
        Line line;
        Fields after;
        Line selected_after;
        bool changed;
    };
    auto add = [](Fields f, Line l) { return add_report_field("bom", std::move(f), l); };
    auto add_all = [](Fields f, Line) { return add_all_report_fields("bom", std::move(f)); };
    auto remove = [](Fields f, Line l) { return remove_report_field(std::move(f), l); };
    auto remove_all = [](Fields f, Line) { return remove_all_report_fields(std::move(f)); };
    auto up = [](Fields f, Line l) { return move_report_field_up(std::move(f), l); };
    auto down = [](Fields f, Line l) { return move_report_field_down(std::move(f), l); };
    // Read from the catalogue, so the expected lists stay right when a field is added to the
    // scope.
    const Fields bom_all = [] {
        Fields all;
        for (const ReportField& field : report_fields_for_scope("bom")) all.emplace_back(field.key);
        return all;
    }();
    const Fields bom_but_first(bom_all.begin() + 1, bom_all.end());
    // Adding the one missing field puts it last, not back in its catalogue place. The expected
    // list is therefore the catalogue with its first field moved to the end.
    Fields rotated = bom_but_first;
    rotated.push_back(bom_all.front());
    const Case cases[] = {
        // "Add": the available line (catalogue order, chosen ones left out) goes last and is selected
        {"add first available", add, {"item_code"}, 0, {"item_code", "style_code"}, 1, true},
        {"add skips chosen", add, {"style_code"}, 0, {"style_code", "bom_version"}, 1, true},
        {"add last available", add, bom_but_first, 0, rotated, bom_all.size() - 1, true},
        {"add without a line", add, {"item_code"}, std::nullopt, {"item_code"}, std::nullopt, false},
        {"add past the list", add, {"item_code"}, 99, {"item_code"}, std::nullopt, false},
        {"add all", add_all, bom_but_first, std::nullopt, rotated, bom_all.size() - 1, true},
        {"add all when none left", add_all, bom_all, std::nullopt, bom_all, std::nullopt, false},
        // "Remove": the line goes, no line stays selected
        {"remove middle", remove, {"a", "b", "c"}, 1, {"a", "c"}, std::nullopt, true},
        {"remove last", remove, {"a", "b", "c"}, 2, {"a", "b"}, std::nullopt, true},
        {"remove without a line", remove, {"a", "b"}, std::nullopt, {"a", "b"}, std::nullopt, false},
        {"remove all", remove_all, {"a", "b"}, std::nullopt, {}, std::nullopt, true},
        {"remove all of none", remove_all, {}, std::nullopt, {}, std::nullopt, false},
        // "Move": the moved field stays selected; nothing on the first or last line
        {"up from the middle", up, {"a", "b", "c"}, 1, {"b", "a", "c"}, 0, true},
        {"up on the first line", up, {"a", "b", "c"}, 0, {"a", "b", "c"}, 0, false},
        {"up without a line", up, {"a", "b"}, std::nullopt, {"a", "b"}, std::nullopt, false},
        {"down from the middle", down, {"a", "b", "c"}, 1, {"a", "c", "b"}, 2, true},
        {"down on the last line", down, {"a", "b", "c"}, 2, {"a", "b", "c"}, 2, false},
        {"down without a line", down, {"a", "b"}, std::nullopt, {"a", "b"}, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const ReportFieldEdit edit = c.op(c.before, c.line);
        // The line and the flag are checked along with the list, because a refused move keeps its
        // selection while a refused add returns none.
        EXPECT_EQ(edit.selected, c.after) << c.name;
        EXPECT_EQ(edit.selected_line, c.selected_after) << c.name;
        EXPECT_EQ(edit.changed, c.changed) << c.name;
    }
}

TEST(ReportBuilderLists, AddAllOfTheMixedScopeTakesEveryFieldOnceInCatalogueOrder) {
    const ReportFieldEdit edit = add_all_report_fields("all", {"source_pdf"});
    // The field chosen beforehand is part of the 131, so it was not added a second time. The
    // ASSERT also guards the access to the first two entries.
    ASSERT_EQ(edit.selected.size(), 131u);
    EXPECT_EQ(edit.selected.front(), "source_pdf");
    EXPECT_EQ(edit.selected[1], "po_number");
    // With every field chosen, nothing may be left to add.
    EXPECT_TRUE(report_available_fields("all", edit.selected).empty());
    // An unknown scope is the purchase-order scope.
    EXPECT_EQ(report_available_fields("no_such_scope", {}).size(), report_fields_for_scope("purchase_order").size());
}

TEST(ReportBuilderScopes, UnknownScopesFallBackToPurchaseOrders) {
    struct Case {
        const char* given;
        const char* scope;
        const char* subtitle_key;
    };
    // The name must match exactly: "Costing" with a capital falls back just like an empty or
    // unknown name. The texts follow the same fallback, so callers can pass the raw name.
    const Case cases[] = {
        {"costing", "costing", "report_subtitle_costing"},
        {"all", "all", "report_subtitle_all"},
        {"tech_pack", "tech_pack", "report_subtitle_tech_pack"},
        {"", "purchase_order", "report_subtitle"},
        {"Costing", "purchase_order", "report_subtitle"},
        {"hr", "purchase_order", "report_subtitle"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_report_scope(c.given), c.scope) << c.given;
        EXPECT_EQ(report_scope_texts(c.given).subtitle_key, c.subtitle_key) << c.given;
    }
    // The builder's order is the scope choice's, and every catalogue scope is in it.
    std::vector<std::string> order;
    for (const ReportScopeTexts& scope : REPORT_BUILDER_SCOPES) order.emplace_back(scope.scope);
    EXPECT_THAT(order, ElementsAre("purchase_order", "costing", "bom", "samples", "tech_pack", "all"));
    // A catalogue scope that the builder did not know would come back as purchase_order and fail
    // here.
    for (const auto& [scope, fields] : REPORT_FIELDS_BY_SCOPE()) EXPECT_EQ(normalize_report_scope(scope), scope);
}

// Switching scopes keeps each scope's unsaved edits in memory; a save or a
// reset stores every scope with its edits; an export of another scope takes
// that scope's list.
TEST(ReportBuilderScopes, UnsavedEditsSurviveSwitchesAndAreStoredWithEverySave) {
    struct Step {
        const char* name;
        std::function<void(ReportBuilderState&)> run;
        const char* scope;
        Fields selected;
    };
    // All steps share this one state and build on each other, so their order matters and an early
    // failure can bring later ones down. The unknown starting scope already exercises the
    // fallback.
    ReportBuilderState state(parse_report_templates(Json()), "bogus");
    // The emptied costing list must come back empty after a switch: in memory, empty is an edit
    // and not a missing list. The reset then restores costing alone, as the last step still finds
    // the edited purchase orders.
    const Step steps[] = {
        {"starts on the fallback scope", [](ReportBuilderState&) {}, "purchase_order",
         default_report_fields("purchase_order")},
        {"edit purchase orders", [](ReportBuilderState& s) { s.set_selected({"vendor_name", "po_number"}); },
         "purchase_order", {"vendor_name", "po_number"}},
        {"switch to costing", [](ReportBuilderState& s) { s.set_scope("costing"); }, "costing",
         default_report_fields("costing")},
        {"empty costing", [](ReportBuilderState& s) { s.set_selected({}); }, "costing", {}},
        {"back to purchase orders", [](ReportBuilderState& s) { s.set_scope("purchase_order"); }, "purchase_order",
         {"vendor_name", "po_number"}},
        {"costing kept empty", [](ReportBuilderState& s) { s.set_scope("costing"); }, "costing", {}},
        {"reset costing", [](ReportBuilderState& s) { s.reset_current(); }, "costing",
         default_report_fields("costing")},
        {"unknown scope", [](ReportBuilderState& s) { s.set_scope("warehouse"); }, "purchase_order",
         {"vendor_name", "po_number"}},
    };
    for (const Step& step : steps) {
        step.run(state);
        EXPECT_EQ(state.scope(), step.scope) << step.name;
        EXPECT_EQ(state.selected(), step.selected) << step.name;
    }
    // An export asks for a scope's fields: the working list of the current one, the others' in memory.
    state.set_selected({"total_qty"});
    // The last step left purchase orders as the current scope, so this edit is still only in the
    // working list, and fields_of has to look there first.
    EXPECT_THAT(state.fields_of("purchase_order"), ElementsAre("total_qty"));
    EXPECT_EQ(state.fields_of("costing"), default_report_fields("costing"));
    EXPECT_EQ(state.fields_of("bom"), default_report_fields("bom"));

    // Switching away puts total_qty into memory, while the item_code edit below stays in the
    // working list. The stored value must gather both.
    state.set_scope("bom");
    state.set_selected({"item_code"});
    const Json stored = state.stored_value();
    EXPECT_EQ(stored["scopes"]["purchase_order"], Json::parse(R"(["total_qty"])"));
    EXPECT_EQ(stored["scopes"]["bom"], Json::parse(R"(["item_code"])"));
    EXPECT_EQ(stored["scopes"]["costing"], Json(default_report_fields("costing")));
    // Scopes that were not edited are stored too, with their default lists, which makes six.
    EXPECT_EQ(stored["scopes"].size(), 6u);

    // A read that lands takes the stored lists, the current scope's too.
    ReportBuilderState reread(parse_report_templates(Json()), "bom");
    // The current scope is bom, so replacing the templates must refresh the working list as well;
    // otherwise the old default would still show.
    reread.replace_templates(parse_report_templates(stored));
    EXPECT_THAT(reread.selected(), ElementsAre("item_code"));
    EXPECT_THAT(reread.fields_of("purchase_order"), ElementsAre("total_qty"));
}

// A list emptied and saved is stored empty and reads back as the default.
TEST(ReportBuilderScopes, AnEmptiedListIsStoredEmptyAndReadBackAsTheDefault) {
    ReportBuilderState state(parse_report_templates(Json()), "samples");
    state.set_selected({});
    // Building the stored value leaves the state alone: the list is still empty in memory
    // afterwards.
    const Json stored = state.stored_value();
    EXPECT_EQ(stored["scopes"]["samples"], Json::array());
    EXPECT_TRUE(state.fields_of("samples").empty());
    // A new state stands for a restart. Parsing is what turns the stored empty list into the
    // default, so the emptied list lasts only as long as the first state.
    ReportBuilderState restarted(parse_report_templates(stored), "samples");
    EXPECT_EQ(restarted.selected(), default_report_fields("samples"));
}

}  // namespace
