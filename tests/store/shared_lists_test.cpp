/*
 * Tests edits to shared member lists at two levels: a batch of operations applied to a state in
 * memory, and batches saved to the database and read back. Operations such as set, move, replace
 * and delete_group carry the base their user saw. A stale base refuses the whole batch with a
 * conflict, though a rename or move that is already in place passes. The store tests first move
 * the settings into the tables, which also fills in the default groups, and one of them takes the
 * in-memory result as the expected stored state.
 */
#include "store/shared_lists.h"

#include "core/record_edits.h"
#include "core/text.h"
#include "store/app_settings.h"
#include "schema_store_test.h"

#include <gtest/gtest.h>

using namespace moravel;
using namespace moravel::store;

namespace {

// Builds one operation from its extra fields. The fields are taken by value, and op and group are
// written last, so they win over keys of the same name.
Json list_op(const char* kind, const char* group, Json fields = Json::object()) {
    fields["op"] = kind;
    fields["group"] = group;
    return fields;
}

Json small_list_state() {
    Json state = default_shared_list_state();
    // Three known names replace the default sewer members, so the expected lists below can be
    // written out in full.
    state["groups"]["sewer"]["members"] = Json::array({"Hoa", "Lan", "Thu"});
    return state;
}

// The group keys a refused change names.
std::vector<std::string> conflicting_groups(const Json& state, const Json& ops) {
    // Only a conflict is turned into a result. Any other exception passes through and fails the
    // calling test, so a malformed batch cannot pass for a conflict-free one.
    try {
        apply_shared_list_ops(state, ops);
    } catch (const RecordEditConflict& conflict) {
        std::vector<std::string> keys;
        // The second element of a conflict's path is the group key.
        for (const auto& c : conflict.conflicts()) keys.push_back(c.path[1].get<std::string>());
        return keys;
    }
    // Reached when the batch was applied, so an empty result means that no group was in conflict.
    return {};
}

TEST(SharedListOps, MemberChangesAsTheDialogMakesThem) {
    // In a move, base_after is the member the user saw just before the moved one, and after is the
    // member it should follow, with null meaning the front. "Up" takes Lan from behind Hoa to the
    // front: Lan, Hoa, Thu. In "a move already made" the base Thu is stale, but Lan already
    // follows Hoa, so nothing changes. Sorting ignores case, or "an" would land behind the
    // capitalised names. In the replace, "b" repeats "B" and " A" is trimmed, which leaves B, A in
    // the order given.
    struct Case {
        const char* name;
        Json ops;
        Json members;
    } cases[] = {
        {"add at the end", Json::array({list_op("add", "sewer", {{"member", " Nga "}})}), {"Hoa", "Lan", "Thu", "Nga"}},
        {"add of a member already there, other case", Json::array({list_op("add", "sewer", {{"member", "lan"}})}),
         {"Hoa", "Lan", "Thu"}},
        {"remove", Json::array({list_op("remove", "sewer", {{"member", "LAN"}})}), {"Hoa", "Thu"}},
        {"remove of a member already gone", Json::array({list_op("remove", "sewer", {{"member", "Mai"}})}),
         {"Hoa", "Lan", "Thu"}},
        {"up", Json::array({list_op("move", "sewer", {{"member", "Lan"}, {"base_after", "Hoa"}, {"after", nullptr}})}),
         {"Lan", "Hoa", "Thu"}},
        {"down", Json::array({list_op("move", "sewer", {{"member", "Lan"}, {"base_after", "Hoa"}, {"after", "Thu"}})}),
         {"Hoa", "Thu", "Lan"}},
        {"a move already made", Json::array({list_op("move", "sewer", {{"member", "Lan"}, {"base_after", "Thu"}, {"after", "Hoa"}})}),
         {"Hoa", "Lan", "Thu"}},
        {"sort", Json::array({list_op("add", "sewer", {{"member", "an"}}), list_op("sort", "sewer")}),
         {"an", "Hoa", "Lan", "Thu"}},
        {"replace as seen", Json::array({list_op("replace", "sewer", {{"base", {"Hoa", "Lan", "Thu"}}, {"value", {"B", "b", " A"}}})}),
         {"B", "A"}},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh state, so the expected members don't depend on the cases
        // before it.
        Json after = apply_shared_list_ops(small_list_state(), c.ops);
        EXPECT_EQ(after["groups"]["sewer"]["members"], c.members) << c.name;
        // A change to one group must leave the others alone; mr stands for them here.
        EXPECT_EQ(after["groups"]["mr"], small_list_state()["groups"]["mr"]) << c.name;
    }
}

TEST(SharedListOps, ChangesAnotherUserOvertookAreRefusedWholeNamingTheirGroups) {
    Json state = small_list_state();
    // With this label stored, a rename whose base is empty text counts as made from an outdated
    // view.
    state["groups"]["mr"]["label"] = "Merchandisers";
    // An empty groups list means the batch is accepted. The second rename passes despite its stale
    // base because the wanted label is already stored. In the last case the add to pattern is fine
    // by itself, while mr and sewer conflict; the add of Z after the failed create_group is not
    // judged, so sewer is named once.
    struct Case {
        const char* name;
        Json ops;
        std::vector<std::string> groups;
    } cases[] = {
        {"rename from a label no longer stored",
         Json::array({list_op("set", "mr", {{"field", "label"}, {"base", ""}, {"value", "MR team"}})}), {"mr"}},
        {"rename to the label already stored",
         Json::array({list_op("set", "mr", {{"field", "label"}, {"base", ""}, {"value", "Merchandisers"}})}), {}},
        {"leader from the stored value",
         Json::array({list_op("set", "sewer", {{"field", "leader"}, {"base", ""}, {"value", "Hoa"}})}), {}},
        {"a group made meanwhile", Json::array({list_op("create_group", "sewer", {{"label", "Sewer"}})}), {"sewer"}},
        {"delete of a group whose members changed",
         Json::array({list_op("delete_group", "sewer", {{"base", {"Hoa", "Lan"}}})}), {"sewer"}},
        {"fill over members that changed",
         Json::array({list_op("replace", "sewer", {{"base", {"Hoa"}}, {"value", {"Nga"}}})}), {"sewer"}},
        {"move of a member moved meanwhile",
         Json::array({list_op("move", "sewer", {{"member", "Thu"}, {"base_after", "Hoa"}, {"after", nullptr}})}), {"sewer"}},
        {"member of a group deleted meanwhile", Json::array({list_op("add", "gone", {{"member", "A"}})}), {"gone"}},
        {"two groups at once, the rest of a conflicting group not judged",
         Json::array({list_op("set", "mr", {{"field", "label"}, {"base", "MR"}, {"value", "X"}}),
                      list_op("add", "pattern", {{"member", "Ba"}}),
                      list_op("create_group", "sewer", {{"label", "S"}}), list_op("add", "sewer", {{"member", "Z"}})}),
         {"mr", "sewer"}},
    };
    // The same state serves every case, since applying a batch returns a new state and leaves its
    // input unchanged.
    for (const auto& c : cases) EXPECT_EQ(conflicting_groups(state, c.ops), c.groups) << c.name;
    // The refusal names the groups by label and says nothing was saved.
    try {
        apply_shared_list_ops(state, cases[0].ops);
        // Without this line the test would pass silently if the batch were accepted and nothing
        // thrown.
        ADD_FAILURE() << "no conflict";
    } catch (const RecordEditConflict& conflict) {
        EXPECT_STREQ(conflict.what(), "Another user changed these groups meanwhile: Merchandisers. Nothing was saved.");
        EXPECT_EQ(conflict.conflicts()[0].stored, "Merchandisers");
    }
    // These batches are malformed rather than outdated: an unknown operation, a missing group, a
    // blank member, an object in place of the array, and a field that set may not change.
    for (const Json& bad : {Json::array({list_op("jump", "mr")}), Json::array({Json{{"op", "add"}, {"member", "A"}}}),
                            Json::array({list_op("add", "mr", {{"member", "  "}})}), Json::object(),
                            Json::array({list_op("set", "mr", {{"field", "custom"}, {"value", "x"}})})})
        EXPECT_THROW(apply_shared_list_ops(state, bad), AppError) << bad.dump();
}

TEST(SharedListOps, GroupsComeAndGo) {
    Json state = small_list_state();
    // A new group goes last; a fixed group deleted is remembered, an added one is not.
    Json after = apply_shared_list_ops(state, Json::array({
                                                  list_op("create_group", "sewer_team", {{"label", "Sewer Team"}}),
                                                  list_op("delete_group", "qa", {{"base", Json::array()}}),
                                                  list_op("delete_group", "sewer_team", {{"base", Json::array()}}),
                                              }));
    // Operations run in order within a batch, so sewer_team can be created and deleted in the same
    // one. The empty base for qa matches because that group has no members by default.
    EXPECT_FALSE(after["groups"].contains("qa"));
    EXPECT_FALSE(after["groups"].contains("sewer_team"));
    EXPECT_EQ(after["deleted_groups"], Json::array({"qa"}));
    // The key made again from the name QA brings the group back as an added one.
    Json again = apply_shared_list_ops(after, Json::array({list_op("create_group", "qa", {{"label", "QA"}})}));
    // Creating the key again takes it off the deleted list. Left there, qa would be both present
    // and marked as deleted.
    EXPECT_EQ(again["deleted_groups"], Json::array());
    EXPECT_EQ(again["order"].back(), "qa");
    EXPECT_EQ(again["groups"]["qa"]["custom"], true);
    EXPECT_EQ(again["groups"]["qa"]["label"], "QA");
}

class SharedListStore : public test::SchemaStoreTest {};

TEST_P(SharedListStore, SettingsMoveIntoTheTablesOnce) {
    // The settings are written and moved on one connection, so the move sees them before the
    // transaction commits.
    with_transaction(db_path_, [](Connection& conn) {
        set_app_setting(conn, "shared_lists",
                        Json{{"mr", {" Linh ", "linh", "An"}}, {"cutting", {"Ba"}}, {"sewer", "not a list"}});
        set_app_setting(conn, "shared_list_group_meta",
                        Json{{"order", {"cutting", "mr", "qa"}},
                             {"groups",
                              {{"mr", {{"label", "MR"}, {"leader", " An "}}},
                               {"pattern", {{"label", "Rap mau"}}},
                               {"cutting", {{"label", "Cutting"}, {"custom", true}}}}},
                             {"deleted_groups", {"qa", "not_fixed"}}});
        move_shared_list_settings_into_tables(conn);
    });
    Json state = read_shared_lists(db_path_);
    // The saved order leads with cutting and mr. The deleted qa drops out, and the fixed groups
    // the setting doesn't name still get a place.
    EXPECT_EQ(state["order"][0], "cutting");
    EXPECT_EQ(state["order"][1], "mr");
    EXPECT_EQ(state["order"].size(), 12u);  // the eleven fixed groups left and the added one
    // Only fixed groups are remembered as deleted, so "not_fixed" is dropped.
    EXPECT_EQ(state["deleted_groups"], Json::array({"qa"}));
    // Names are trimmed and compared without case, so " Linh " and "linh" become one member, in
    // the first spelling.
    EXPECT_EQ(state["groups"]["mr"]["members"], Json::array({"Linh", "An"}));
    EXPECT_EQ(state["groups"]["mr"]["label"], "");  // the fixed name frozen at a save follows the language again
    EXPECT_EQ(state["groups"]["mr"]["leader"], "An");
    EXPECT_EQ(state["groups"]["pattern"]["label"], "Rap mau");  // a real rename stays
    // The settings rename pattern but give it no list, so it keeps the default members.
    EXPECT_EQ(state["groups"]["pattern"]["members"], Json::array({"Hung", "Nam", "Tuan"}));
    // The value stored for sewer was not a list, so the eight default members are used instead.
    EXPECT_EQ(state["groups"]["sewer"]["members"].size(), 8u);
    EXPECT_EQ(state["groups"]["cutting"]["custom"], true);
    EXPECT_EQ(state["groups"]["mr"]["custom"], false);
    // The move removes both settings once their content is in the tables.
    EXPECT_TRUE(get_app_setting(db_path_, "shared_lists").is_null());
    EXPECT_TRUE(get_app_setting(db_path_, "shared_list_group_meta").is_null());
    // Run again (a copied settings row, say), it changes nothing that is stored.
    with_transaction(db_path_, [](Connection& conn) {
        // An empty mr list would show up as lost members if this second move overwrote the tables.
        set_app_setting(conn, "shared_lists", Json{{"mr", Json::array()}});
        move_shared_list_settings_into_tables(conn);
    });
    EXPECT_EQ(read_shared_lists(db_path_), state);
}

TEST_P(SharedListStore, ChangesOfDifferentGroupsBothStayAndTheSameGroupConflicts) {
    // With no settings stored, the move fills the tables with the default state, which the next
    // check confirms.
    with_transaction(db_path_, [](Connection& conn) { move_shared_list_settings_into_tables(conn); });
    EXPECT_EQ(read_shared_lists(db_path_), default_shared_list_state());
    // A and B both read, then save.
    change_shared_lists(db_path_, Json::array({list_op("add", "mr", {{"member", "Vy"}})}));
    Json b = change_shared_lists(db_path_, Json::array({list_op("remove", "sewer", {{"member", "Lan"}})}));
    // Of a group whose change read one member, nothing partial is given back.
    EXPECT_FALSE(b["groups"].contains("sewer"));
    // The order comes back complete even though the reply leaves out the members of a partly read
    // group.
    EXPECT_EQ(b["order"].size(), 12u);
    Json state = read_shared_lists(db_path_);
    EXPECT_EQ(state["groups"]["mr"]["members"], Json::array({"Linh", "Trang", "Mai", "Vy"}));
    // One of the eight default members was removed. Together with Vy still being in mr, this shows
    // that neither save undid the other.
    EXPECT_EQ(state["groups"]["sewer"]["members"].size(), 7u);

    change_shared_lists(db_path_, Json::array({list_op("set", "mr", {{"field", "label"}, {"base", ""}, {"value", "A's"}})}));
    // B's rename from the same base fails whole: its other change is not stored either.
    Json second = Json::array({list_op("add", "pattern", {{"member", "Kim"}}),
                               list_op("set", "mr", {{"field", "label"}, {"base", ""}, {"value", "B's"}})});
    // The add to pattern comes first in the batch and is valid, so it would be left behind if the
    // batch were stored operation by operation.
    EXPECT_THROW(change_shared_lists(db_path_, second), RecordEditConflict);
    Json after = read_shared_lists(db_path_);
    EXPECT_EQ(after["groups"]["mr"]["label"], "A's");
    // Compared with the state read before the failed save, so a stored Kim would show here.
    EXPECT_EQ(after["groups"]["pattern"]["members"], state["groups"]["pattern"]["members"]);
}

TEST_P(SharedListStore, OrderAndGroupsSurviveEveryKindOfChange) {
    with_transaction(db_path_, [](Connection& conn) { move_shared_list_settings_into_tables(conn); });
    Json state = read_shared_lists(db_path_);
    Json ops = Json::array({
        list_op("create_group", "sewer_team", {{"label", "Sewer Team"}}),
        list_op("add", "sewer_team", {{"member", "Nga"}}),
        list_op("add", "sewer_team", {{"member", "Binh"}}),
        list_op("add", "sewer_team", {{"member", "Anh"}}),
        list_op("move", "sewer_team", {{"member", "Binh"}, {"base_after", "Nga"}, {"after", nullptr}}),
        list_op("remove", "sewer", {{"member", "Hoa"}}),
        list_op("move", "sewer", {{"member", "Dung"}, {"base_after", "Yen"}, {"after", "Lan"}}),
        list_op("sort", "mr"),
        list_op("delete_group", "hr", {{"base", Json::array()}}),
        list_op("set", "qa", {{"field", "manager"}, {"base", ""}, {"value", "Kim"}}),
    });
    // Computed in memory from the state read before the save. Comparing it with the tables
    // afterwards catches any operation that the two paths carry out differently, in order and
    // deleted groups as well as in members.
    Json expected = apply_shared_list_ops(state, ops);
    change_shared_lists(db_path_, ops);
    EXPECT_EQ(read_shared_lists(db_path_), expected);
    // Nga, Binh and Anh are added in that order, then Binh moves to the front, which gives Binh,
    // Nga, Anh.
    EXPECT_EQ(expected["groups"]["sewer_team"]["members"], Json::array({"Binh", "Nga", "Anh"}));
    // Members added after a removal in the middle keep the order.
    Json more = Json::array({list_op("remove", "sewer_team", {{"member", "Nga"}}),
                             list_op("add", "sewer_team", {{"member", "Zed"}}),
                             list_op("add", "sewer_team", {{"member", "nga"}})});
    change_shared_lists(db_path_, more);
    // Nga was removed earlier in the same batch, so "nga" is no duplicate: it counts as new, keeps
    // its own spelling and goes last.
    EXPECT_EQ(read_shared_lists(db_path_)["groups"]["sewer_team"]["members"], Json::array({"Binh", "Anh", "Zed", "nga"}));
}

// Stored positions need not run 0, 1, 2 (older saves, moves): a member added
// goes behind the group's highest one, whichever member holds it.
TEST_P(SharedListStore, AnAddedMemberGoesBehindTheHighestStoredPosition) {
    with_transaction(db_path_, [](Connection& conn) {
        move_shared_list_settings_into_tables(conn);
        // Both groups are emptied so that sewer holds only the positions set by hand below and mr
        // can serve as the empty group.
        conn.execute("DELETE FROM shared_list_members WHERE group_key IN ('sewer', 'mr')");
        // Read by position, these give Ann (5), Cuc (7), Bao (40). A new position taken from the
        // member count, 3, would put Dao before Ann, and one taken from the last inserted row, 8,
        // would put it before Bao.
        for (const auto& [name, position] : std::vector<std::pair<std::string, int>>{{"Ann", 5}, {"Bao", 40}, {"Cuc", 7}})
            conn.execute("INSERT INTO shared_list_members (group_key, member_key, member, position) VALUES (?, ?, ?, ?)",
                         {"sewer", fold_case(name), name, position});
    });
    struct Case {
        const char* what;
        Json ops;
        const char* group;
        Json members;
    };
    // The cases share one database and build on each other, so their order matters: the second
    // removes the Dao that the first added, and the third expects the Em that the second left.
    // With Dao gone, Bao's 40 is the highest again, and Em goes behind it.
    const std::vector<Case> cases = {
        {"one added", Json::array({list_op("add", "sewer", {{"member", "Dao"}})}), "sewer",
         Json::array({"Ann", "Cuc", "Bao", "Dao"})},
        {"the highest removed and one added in one save",
         Json::array({list_op("remove", "sewer", {{"member", "Dao"}}), list_op("add", "sewer", {{"member", "Em"}})}),
         "sewer", Json::array({"Ann", "Cuc", "Bao", "Em"})},
        {"one there already, in other letter case", Json::array({list_op("add", "sewer", {{"member", "ann"}})}), "sewer",
         Json::array({"Ann", "Cuc", "Bao", "Em"})},
        {"added to an empty group", Json::array({list_op("add", "mr", {{"member", "Gia"}}), list_op("add", "mr", {{"member", "Ha"}})}),
         "mr", Json::array({"Gia", "Ha"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        change_shared_lists(db_path_, c.ops);
        // Reads the tables again rather than trusting the reply of the save, which may leave out a
        // group it read only in part.
        EXPECT_EQ(read_shared_lists(db_path_)["groups"][c.group]["members"], c.members);
    }
    // The other groups are as they were.
    EXPECT_EQ(read_shared_lists(db_path_)["groups"]["pattern"]["members"], Json::array({"Hung", "Nam", "Tuan"}));
}

}  // namespace

MORAVEL_STORE_TEST_SUITE(SharedListStore);
