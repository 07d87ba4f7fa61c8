#pragma once
// The shared people lists: groups with their details and ordered members, in
// tables of their own. Every change travels as operations that carry what the
// editor saw, applied inside one transaction, so that two people editing
// different groups both keep their work and the same group gives the second a
// conflict naming it.
//
// State form (what reads return and the operations act on):
//   {"order": [group keys],
//    "groups": {key: {"label", "leader", "manager", "custom", "members": [names]}},
//    "deleted_groups": [fixed group keys deleted, sorted]}
// A fixed group's stored label is empty unless it was renamed: it follows the
// language of whoever shows it.
//
// Operations, each naming its "group":
//   {"op": "create_group", "label"}                    a key in use is a conflict
//   {"op": "delete_group", "base": [members as seen]}  members changed meanwhile: conflict
//   {"op": "set", "field": "label"|"leader"|"manager", "base", "value"}
//   {"op": "add", "member"}                            already there: nothing to do
//   {"op": "remove", "member"}                         already gone: nothing to do
//   {"op": "move", "member", "base_after", "after"}    from behind base_after (null: first) to behind after
//   {"op": "sort"}                                     A-Z without regard to case
//   {"op": "replace", "base": [members as seen], "value": [members]}
#include "core/record.h"
#include "store/connection.h"

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::store {

// The members a fixed group starts with (empty for most).
const std::vector<std::string>& default_shared_list_members(std::string_view group_key);
bool is_fixed_shared_list_group(std::string_view group_key);
// The English name of a fixed group ("MR"), else the key.
std::string fixed_shared_list_group_name(std::string_view group_key);

// The twelve fixed groups in their order with their starting members.
Json default_shared_list_state();
// Members trimmed, blanks and repeats without regard to case dropped (the first kept).
Json clean_shared_list_members(const Json& values);

// Applies the operations to `state` (a state as above; groups whose members
// it does not hold must not be named by a member operation). All or nothing:
// throws RecordEditConflict naming every group another user changed
// meanwhile, AppError for a malformed operation.
Json apply_shared_list_ops(Json state, const Json& ops);

// The state of the store.
Json read_shared_lists(const std::filesystem::path& db_path);
Json read_shared_lists(Connection& conn);
// Applies the operations in one transaction; returns the stored state of the
// groups they named (under "groups"), with the whole order and deleted groups.
Json change_shared_lists(const std::filesystem::path& db_path, const Json& ops);

// The Part's two forms of a state: group key -> members, and the details.
Record shared_lists_of_state(const Json& state);
Record shared_list_meta_of_state(const Json& state);

// Moves the settings "shared_lists" and "shared_list_group_meta" into the
// tables once (the fixed groups and their starting members when unset).
void move_shared_list_settings_into_tables(Connection& conn);

}  // namespace moravel::store
