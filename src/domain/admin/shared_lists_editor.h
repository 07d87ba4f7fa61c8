#pragma once
// The rules of the shared people lists dialog without its widgets: the
// employee choices and their matching per group, the available list, and the
// editor that keeps the dialog's copy together with the operations that made
// it, so that a save sends only those and a conflict keeps the rest.
#include "core/record.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace moravel::domain {

struct EmployeeChoice {
    std::string name;  // display name, else full name (trimmed)
    std::string department;
    std::string position;
    std::string label;     // "name - department / position"
    std::string haystack;  // label, department and position, folded, for the search
    std::string folded_name;
    std::string group_text;      // " name department position" in lower case, for the group terms
    std::string lower_position;  // for the group "hr"
};

// One choice per distinct name (without regard to case) of the employees that
// have one, sorted by the folded name.
std::vector<EmployeeChoice> load_employee_options(const std::vector<Record>& employees);
bool employee_matches_group(const EmployeeChoice& choice, const std::string& group_key);
// The choices not yet members of the group that contain the search text,
// those matching the group first, each part by name.
std::vector<const EmployeeChoice*> available_employees(const std::vector<EmployeeChoice>& choices,
                                                       const std::string& group_key,
                                                       const std::unordered_set<std::string>& folded_members,
                                                       const std::string& search);
// The same in two steps: the choices the group may still take, in the order
// above, made once per change of the group or its members; then per
// keystroke only those that contain the search text.
std::vector<const EmployeeChoice*> group_candidates(const std::vector<EmployeeChoice>& choices,
                                                    const std::string& group_key,
                                                    const std::unordered_set<std::string>& folded_members);
std::vector<const EmployeeChoice*> filter_candidates(const std::vector<const EmployeeChoice*>& candidates,
                                                     const std::string& search);
// The members folded for the test above; made once per change of the members, not per keystroke.
std::unordered_set<std::string> folded_member_set(const Json& members);
// The names that Fill from HR puts into the group, in name order.
std::vector<std::string> group_fill_names(const std::vector<EmployeeChoice>& choices, const std::string& group_key);
// The members that are no HR employee (custom items), in their order.
std::vector<std::string> members_outside_hr(const std::vector<EmployeeChoice>& choices, const Json& members);

// The names the sample records use for the groups that they feed ("mr" from
// "mr_pic" and so on), per group; the dialog shows those that are no member
// as coming from samples.
std::map<std::string, std::vector<std::string>> sample_names_by_group(const std::vector<Record>& sample_rows);

// The dialog's copy of the lists: the state as read, the operations made
// since, and the state they give.
class SharedListsEditor {
public:
    SharedListsEditor() = default;
    explicit SharedListsEditor(Json state);

    const Json& state() const { return state_; }
    const Json& pending() const { return ops_; }
    bool has_changes() const { return !ops_.empty(); }
    std::vector<std::string> order() const;
    bool has_group(const std::string& key) const;
    const Json& group(const std::string& key) const;
    Json members(const std::string& key) const;
    std::string stored_field(const std::string& key, const std::string& field) const;

    // Each command applies one operation to the copy and keeps it for the
    // save. A command that changes nothing keeps nothing.
    // The new group's key ("" when the name is blank).
    std::string create_group(const std::string& name);
    void delete_group(const std::string& key);
    void set_field(const std::string& key, const std::string& field, const std::string& value);
    // The number of names added.
    int add_members(const std::string& key, const std::vector<std::string>& names);
    int remove_members(const std::string& key, const std::vector<std::string>& names);
    // Moves the member at `index` one place up (-1) or down (+1); false when it cannot.
    bool move_member(const std::string& key, int index, int step);
    void sort_members(const std::string& key);
    void replace_members(const std::string& key, const std::vector<std::string>& names);

    // After a save: the stored state of the groups the save named, laid over the copy.
    void saved(const Json& stored);
    // After a refusal: `fresh` is the state read again. The operations of the
    // groups in `conflicting` are dropped, the others replayed on the fresh
    // state; one that no longer applies is dropped with its group. Returns the
    // groups whose changes were dropped.
    std::set<std::string> rebase(const Json& fresh, const std::set<std::string>& conflicting);

private:
    void apply(Json op);

    Json state_ = Json::object();
    Json ops_ = Json::array();
};

}  // namespace moravel::domain
