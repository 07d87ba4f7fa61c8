/*
 * Tests the rules behind the shared-lists editor without a window. Employee records become one
 * choice per name, and the choices are then matched to groups, searched and compared with members.
 * The editor itself is built on a state as read and changes its own copy while keeping an
 * operation for each change. Those operations must give the same copy when replayed, and rebase
 * carries them over to a state that another user has changed meanwhile.
 */
#include "domain/admin/shared_lists_editor.h"

#include "core/record_edits.h"
#include "store/shared_lists.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::domain;

namespace {

// The records are chosen for their edge cases, and several expectations below depend on their
// order and spelling, so a changed record can move more than one test.
std::vector<Record> sample_employees() {
    return {
        {{"display_name", "Lan"}, {"department", "Sewing"}, {"position", "Sewer"}},
        {{"full_name", "Minh Tran"}, {"department", "Development"}, {"position", "MR"}},
        {{"display_name", "lan"}, {"department", "QA"}},                       // the same name again
        {{"full_name", "  "}, {"department", "Pattern"}},                       // no name: never offered
        {{"display_name", "Binh"}, {"position", "hr"}},
        {{"display_name", "Julie"}, {"department", "Cutting"}},                 // "ie" inside the name
        {{"display_name", "Hoa"}, {"department", "Quality"}, {"position", "HR assistant"}},
    };
}

TEST(SharedListChoices, OnePerNameSortedWithTheirLabels) {
    auto choices = load_employee_options(sample_employees());
    std::vector<std::string> names;
    for (const auto& c : choices) names.push_back(c.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Binh", "Hoa", "Julie", "Lan", "Minh Tran"}));
    // Of the two records named Lan the first one supplies spelling and label: Sewing / Sewer is
    // shown, not the QA department of the second.
    EXPECT_EQ(choices[3].label, "Lan - Sewing / Sewer");
    // A missing department or position leaves out its part and the slash.
    EXPECT_EQ(choices[0].label, "Binh - hr");
    EXPECT_EQ(choices[2].label, "Julie - Cutting");
}

TEST(SharedListChoices, GroupsMatchByTheirTerms) {
    // Julie fills "ie" through letters inside the name, while the position "HR assistant" does not
    // put Hoa in "hr". The second "lan" was folded away with its QA department, so "qa" gives Hoa
    // alone, and "pattern" is empty because its one record has no name.
    auto choices = load_employee_options(sample_employees());
    struct Case {
        const char* group;
        std::vector<std::string> names;
    } cases[] = {
        {"sewer", {"Lan"}},       {"mr", {"Minh Tran"}}, {"hr", {"Binh"}},      {"ie", {"Julie"}},
        {"qa", {"Hoa"}},          {"sample_type", {}},   {"sewer_team", {}},    {"pattern", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(group_fill_names(choices, c.group), c.names) << c.group;
    // Matching employees come first in the available list; members and search narrow it.
    auto shown = [&](const char* group, const Json& members, const char* search) {
        std::vector<std::string> names;
        for (const auto* c : available_employees(choices, group, folded_member_set(members), search))
            names.push_back(c->name);
        return names;
    };
    EXPECT_EQ(shown("ie", Json::array(), ""), (std::vector<std::string>{"Julie", "Binh", "Hoa", "Lan", "Minh Tran"}));
    // Membership ignores letter case, so LAN takes out Lan, the one match for the group, and plain
    // name order is left.
    EXPECT_EQ(shown("sewer", Json::array({"LAN"}), ""), (std::vector<std::string>{"Binh", "Hoa", "Julie", "Minh Tran"}));
    // The search text is trimmed, ignores case and looks beyond the name: it finds Hoa by the
    // department Quality.
    EXPECT_EQ(shown("sewer", Json::array(), " quality "), (std::vector<std::string>{"Hoa"}));
    // Names that match no employee are returned, again with case ignored, so "binh" counts as
    // Binh.
    EXPECT_EQ(members_outside_hr(choices, Json::array({"Lan", "Proto", "binh"})), (std::vector<std::string>{"Proto"}));
}

TEST(SharedListChoices, SampleNamesPerGroup) {
    // Names are trimmed and folded by case, and the first spelling stays: " Vy " and "vy" give one
    // Vy.
    auto names = sample_names_by_group({{{"mr_pic", " Vy "}, {"sample_type", "PP"}}, {{"mr_pic", "vy"}, {"ie_pic", "Kim"}}});
    EXPECT_EQ(names["mr"], (std::vector<std::string>{"Vy"}));
    EXPECT_EQ(names["ie"], (std::vector<std::string>{"Kim"}));
    EXPECT_EQ(names["sample_type"], (std::vector<std::string>{"PP"}));
    EXPECT_TRUE(names["sewer"].empty());
}

TEST(SharedListsEditorRules, CommandsKeepTheirOperationsForTheSave) {
    SharedListsEditor editor(store::default_shared_list_state());
    EXPECT_EQ(editor.create_group("Sewer Team"), "sewer_team");
    // A key already taken gets a number, and a blank name gives an empty key and creates nothing.
    EXPECT_EQ(editor.create_group("Sewer Team"), "sewer_team_2");
    EXPECT_EQ(editor.create_group("   "), "");
    // The result counts members really added: "lan" repeats Lan and the blank is passed over.
    EXPECT_EQ(editor.add_members("sewer_team", {"Lan", "lan", "Hoa", " "}), 2);
    // Lan, Hoa becomes Hoa, Lan. The two moves after it would leave the list at its ends and are
    // refused.
    EXPECT_TRUE(editor.move_member("sewer_team", 1, -1));
    EXPECT_FALSE(editor.move_member("sewer_team", 0, -1));
    EXPECT_FALSE(editor.move_member("sewer_team", 1, 1));
    EXPECT_EQ(editor.members("sewer_team"), Json::array({"Hoa", "Lan"}));
    editor.set_field("mr", "label", "MR");
    editor.set_field("mr", "leader", "Linh");
    editor.delete_group("qa");
    editor.sort_members("sewer_team");
    EXPECT_EQ(editor.members("sewer_team"), Json::array({"Hoa", "Lan"}));  // already in order: nothing kept
    // Replaying the operations on the state as read gives the same copy.
    Json replayed = store::apply_shared_list_ops(store::default_shared_list_state(), editor.pending());
    EXPECT_EQ(replayed, editor.state());
    // Two groups created, Lan and Hoa added one by one, one move, two fields set and one group
    // deleted make eight. Refused moves, blanks, repeats and the needless sort leave no operation.
    EXPECT_EQ(editor.pending().size(), 8u);
    EXPECT_EQ(editor.stored_field("mr", "label"), "MR");
    EXPECT_EQ(editor.order().back(), "sewer_team_2");
}

TEST(SharedListsEditorRules, AConflictDropsOnlyTheGroupsItNames) {
    SharedListsEditor editor(store::default_shared_list_state());
    editor.add_members("mr", {"Vy"});
    editor.set_field("sewer", "label", "Sewers");
    editor.remove_members("pattern", {"Nam"});
    // Meanwhile another user renamed "sewer" and removed "Linh" from "mr".
    Json fresh = store::apply_shared_list_ops(
        store::default_shared_list_state(),
        Json::array({{{"op", "set"}, {"group", "sewer"}, {"field", "label"}, {"base", ""}, {"value", "Team"}},
                     {{"op", "remove"}, {"group", "mr"}, {"member", "Linh"}}}));
    // The second argument names the groups in conflict. Their operations go, and the rest are
    // applied on top of the fresh state, so "mr" shows both Linh's removal and the added Vy.
    auto dropped = editor.rebase(fresh, {"sewer"});
    EXPECT_EQ(dropped, (std::set<std::string>{"sewer"}));
    EXPECT_EQ(editor.members("mr"), Json::array({"Trang", "Mai", "Vy"}));
    EXPECT_EQ(editor.members("pattern"), Json::array({"Hung", "Tuan"}));
    EXPECT_EQ(editor.stored_field("sewer", "label"), "Team");
    EXPECT_EQ(editor.pending().size(), 2u);
    // What is left goes through against the fresh state.
    EXPECT_NO_THROW(store::apply_shared_list_ops(fresh, editor.pending()));
    // A change that no longer applies to the fresh state is dropped with its group.
    SharedListsEditor late(store::default_shared_list_state());
    late.move_member("sewer", 2, -1);  // Thu goes behind Hoa, whom the other user removed
    late.add_members("mr", {"Vy"});
    Json moved = store::apply_shared_list_ops(store::default_shared_list_state(),
                                              Json::array({{{"op", "remove"}, {"group", "sewer"}, {"member", "Hoa"}}}));
    // No group is named as a conflict here, yet "sewer" is reported, so a caller must read the
    // returned set and not rely on the one it passed in.
    EXPECT_EQ(late.rebase(moved, {}), (std::set<std::string>{"sewer"}));
    EXPECT_EQ(late.pending().size(), 1u);
    EXPECT_EQ(late.members("sewer"), moved["groups"]["sewer"]["members"]);
}

}  // namespace
