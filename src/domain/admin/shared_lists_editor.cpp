/*
 * Prepares employee records as choices for people groups, and edits a JSON copy of those groups
 * while logging each edit as an operation. The choices carry precomputed folded and lower-case
 * texts, which the matching, member and search tests then compare without folding them again.
 * Editor commands check for a real change first and then go through apply, which updates the copy
 * and the log together. After a save, saved() merges the stored result and empties the log; after
 * a refusal, rebase() replays the log on a freshly read state.
 */
#include "domain/admin/shared_lists_editor.h"

#include "core/errors.h"
#include "core/record_edits.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/common/shared_lists.h"
#include "store/shared_lists.h"

#include <algorithm>
#include <unordered_set>

namespace moravel::domain {

namespace {

std::string editor_text(const Json& value) { return value.is_null() ? std::string() : trim(json_text(value)); }

// The terms are looked up as plain substrings of EmployeeChoice::group_text, so they must be in
// lower case. The leading space in " mr" ties it to the start of a word; group_text begins with a
// space so that this also works for its first word.
const std::map<std::string, std::vector<std::string>>& group_terms() {
    static const std::map<std::string, std::vector<std::string>> terms = {
        {"mr", {" mr", "development", "fabric", "trim", "data, po"}},
        {"pattern", {"pattern"}},
        {"sewer", {"sewer", "sewing"}},
        {"ie", {"ie", "industrial engineer"}},
        {"fabric", {"fabric"}},
        {"trims", {"trim", "trims"}},
        {"production", {"production"}},
        {"qa", {"qa", "quality"}},
        {"accountant", {"account", "accountant"}},
        {"costing", {"costing"}},
    };
    return terms;
}

bool is_member(const Json& members, const std::string& name) {
    const std::string key = fold_case(name);
    return std::any_of(members.begin(), members.end(),
                       [&](const Json& value) { return fold_case(editor_text(value)) == key; });
}

}  // namespace

std::vector<EmployeeChoice> load_employee_options(const std::vector<Record>& employees) {
    std::vector<EmployeeChoice> choices;
    std::set<std::string> seen;
    for (const auto& employee : employees) {
        if (!employee.is_object()) continue;
        EmployeeChoice choice;
        choice.name = trim(record_text(employee, "display_name"));
        if (choice.name.empty()) choice.name = trim(record_text(employee, "full_name"));
        choice.folded_name = fold_case(choice.name);
        // The empty test comes before the insert, so nameless records never enter `seen`. Of
        // several records with the same folded name the first wins, and the department and
        // position of the later ones are not used.
        if (choice.name.empty() || !seen.insert(choice.folded_name).second) continue;
        choice.department = trim(record_text(employee, "department"));
        choice.position = trim(record_text(employee, "position"));
        std::vector<std::string> parts;
        for (const auto* part : {&choice.department, &choice.position})
            if (!part->empty()) parts.push_back(*part);
        // With department "QA" and position "Lead", Anna becomes "Anna - QA / Lead"; with the
        // position alone, "Anna - Lead"; with neither, just "Anna".
        choice.label = parts.empty() ? choice.name : choice.name + " - " + join(parts, " / ");
        // Department and position are repeated after the label so that a search across both works:
        // "qa lead" is not in "anna - qa / lead", but it is in the "qa lead" that follows.
        choice.haystack = fold_case(choice.label + " " + choice.department + " " + choice.position);
        choice.group_text = to_lower_text(" " + choice.name + " " + choice.department + " " + choice.position);
        choice.lower_position = to_lower_text(choice.position);
        choices.push_back(std::move(choice));
    }
    std::stable_sort(choices.begin(), choices.end(), [](const EmployeeChoice& a, const EmployeeChoice& b) {
        return to_lower_text(a.name) < to_lower_text(b.name);
    });
    return choices;
}

bool employee_matches_group(const EmployeeChoice& choice, const std::string& group_key) {
    // "hr" needs the whole position to be equal, because as a substring it would also hit names
    // such as "Christine". A group without terms, such as one the user created, matches nobody,
    // and group_candidates then lists everyone under `others`.
    if (group_key == "hr") return choice.lower_position == "hr";
    auto it = group_terms().find(group_key);
    if (it == group_terms().end()) return false;
    const std::string& text = choice.group_text;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const std::string& term) { return text.find(term) != std::string::npos; });
}

// Folds members the way load_employee_options folds names, so group_candidates can look up
// folded_name directly.
std::unordered_set<std::string> folded_member_set(const Json& members) {
    std::unordered_set<std::string> taken;
    for (const auto& value : members) taken.insert(fold_case(editor_text(value)));
    return taken;
}

std::vector<const EmployeeChoice*> group_candidates(const std::vector<EmployeeChoice>& choices,
                                                    const std::string& group_key,
                                                    const std::unordered_set<std::string>& taken) {
    // Both parts keep the order of `choices`, which is what leaves each part sorted by name. The
    // pointers lead into `choices`, so that vector must outlive the result and stay unchanged.
    std::vector<const EmployeeChoice*> matching, others;
    for (const auto& choice : choices) {
        if (taken.count(choice.folded_name)) continue;
        (employee_matches_group(choice, group_key) ? matching : others).push_back(&choice);
    }
    matching.insert(matching.end(), others.begin(), others.end());
    return matching;
}

std::vector<const EmployeeChoice*> filter_candidates(const std::vector<const EmployeeChoice*>& candidates,
                                                     const std::string& search) {
    const std::string query = fold_case(trim(search));
    if (query.empty()) return candidates;
    std::vector<const EmployeeChoice*> shown;
    for (const auto* choice : candidates)
        if (choice->haystack.find(query) != std::string::npos) shown.push_back(choice);
    return shown;
}

std::vector<const EmployeeChoice*> available_employees(const std::vector<EmployeeChoice>& choices,
                                                       const std::string& group_key,
                                                       const std::unordered_set<std::string>& taken,
                                                       const std::string& search) {
    return filter_candidates(group_candidates(choices, group_key, taken), search);
}

std::vector<std::string> group_fill_names(const std::vector<EmployeeChoice>& choices, const std::string& group_key) {
    std::vector<std::string> names;
    for (const auto& choice : choices)
        if (employee_matches_group(choice, group_key)) names.push_back(choice.name);
    return names;
}

std::vector<std::string> members_outside_hr(const std::vector<EmployeeChoice>& choices, const Json& members) {
    std::set<std::string> employees;
    // Compares folded names, so a member that differs from an employee only in case is not listed
    // as outside.
    for (const auto& choice : choices) employees.insert(fold_case(choice.name));
    std::vector<std::string> outside;
    for (const auto& value : members) {
        std::string name = editor_text(value);
        if (!name.empty() && !employees.count(fold_case(name))) outside.push_back(name);
    }
    return outside;
}

std::map<std::string, std::vector<std::string>> sample_names_by_group(const std::vector<Record>& sample_rows) {
    // Starting from empty lists keeps the dialog's current members out of the result.
    Record empty = Record::object();
    for (const char* key : {"mr", "sewer", "pattern", "ie", "sample_type"}) empty[key] = Json::array();
    Record enriched = data::enrich_shared_lists_with_sample_data(empty, sample_rows);
    std::map<std::string, std::vector<std::string>> names;
    // A group that ends up without values gets no entry in the map, so callers must expect a
    // missing key.
    for (auto it = enriched.begin(); it != enriched.end(); ++it)
        for (const auto& value : it.value()) names[it.key()].push_back(editor_text(value));
    return names;
}

// ---- the editor

SharedListsEditor::SharedListsEditor(Json state) : state_(std::move(state)) {}

std::vector<std::string> SharedListsEditor::order() const {
    std::vector<std::string> keys;
    if (!state_.contains("order")) return keys;
    // Keys in "order" that have no entry under "groups" are skipped, so callers can look up each
    // returned key.
    for (const auto& value : state_["order"])
        if (has_group(editor_text(value))) keys.push_back(editor_text(value));
    return keys;
}

bool SharedListsEditor::has_group(const std::string& key) const {
    return state_.contains("groups") && state_["groups"].contains(key);
}

const Json& SharedListsEditor::group(const std::string& key) const {
    static const Json none = Json::object();
    // The const operator[] requires the key to exist, hence the has_group test. The empty object
    // lets members() and stored_field() fall back to their defaults for an unknown group.
    // Otherwise the reference leads into state_, and the next command may invalidate it.
    return has_group(key) ? state_["groups"][key] : none;
}

Json SharedListsEditor::members(const std::string& key) const { return group(key).value("members", Json::array()); }

std::string SharedListsEditor::stored_field(const std::string& key, const std::string& field) const {
    return editor_text(group(key).value(field, Json()));
}

void SharedListsEditor::apply(Json op) {
    // The state is updated before the operation is logged. If the store function throws, neither
    // state_ nor ops_ has changed, so the log still describes how the copy came about.
    state_ = store::apply_shared_list_ops(state_, Json::array({op}));
    ops_.push_back(std::move(op));
}

std::string SharedListsEditor::create_group(const std::string& name) {
    const std::string label = trim(name);
    if (label.empty()) return {};
    // Collects the keys already taken, for normalize_shared_list_group_key to take into account
    // when it derives the new one.
    std::set<std::string> used;
    for (const auto& key : order()) used.insert(key);
    if (state_.contains("groups"))
        for (auto it = state_["groups"].begin(); it != state_["groups"].end(); ++it) used.insert(it.key());
    std::string key = data::normalize_shared_list_group_key(label, used);
    apply({{"op", "create_group"}, {"group", key}, {"label", label}});
    return key;
}

void SharedListsEditor::delete_group(const std::string& key) {
    if (!has_group(key)) return;
    // members(key) is evaluated before apply runs, so "base" holds the list as it was before the
    // deletion.
    apply({{"op", "delete_group"}, {"group", key}, {"base", members(key)}});
}

void SharedListsEditor::set_field(const std::string& key, const std::string& field, const std::string& value) {
    const std::string stored = stored_field(key, field);
    // Both sides are compared trimmed, and a missing field reads as "". Adding only spaces around
    // a value, or blanking a field that was never set, therefore logs nothing.
    if (!has_group(key) || stored == trim(value)) return;
    apply({{"op", "set"}, {"group", key}, {"field", field}, {"base", stored}, {"value", trim(value)}});
}

int SharedListsEditor::add_members(const std::string& key, const std::vector<std::string>& names) {
    if (!has_group(key)) return 0;
    int added = 0;
    for (const auto& name : names) {
        // The members are read again for each name because every apply changes the list; a name
        // that occurs twice in `names` is then found as a member the second time.
        if (trim(name).empty() || is_member(members(key), name)) continue;
        apply({{"op", "add"}, {"group", key}, {"member", trim(name)}});
        ++added;
    }
    return added;
}

int SharedListsEditor::remove_members(const std::string& key, const std::vector<std::string>& names) {
    if (!has_group(key)) return 0;
    int removed = 0;
    for (const auto& name : names) {
        if (!is_member(members(key), name)) continue;
        apply({{"op", "remove"}, {"group", key}, {"member", trim(name)}});
        ++removed;
    }
    return removed;
}

bool SharedListsEditor::move_member(const std::string& key, int index, int step) {
    const Json list = members(key);
    const int count = static_cast<int>(list.size());
    const int target = index + step;
    // An unknown group has no members, so its count of 0 makes each index fail here.
    if (index < 0 || index >= count || target < 0 || target >= count || (step != 1 && step != -1)) return false;
    // Positions are given as the member in front, null meaning the first place. In [A, B, C, D],
    // moving C (index 2) up gives base_after B and after A, so A, C, B, D; moving it down gives
    // after D, so A, B, D, C. Moving B up has target 0 and thus after null.
    Json base_after = index > 0 ? list[static_cast<std::size_t>(index - 1)] : Json();
    // Up: behind the member two places up (or first); down: behind the next one.
    Json after = step < 0 ? (target > 0 ? list[static_cast<std::size_t>(target - 1)] : Json())
                          : list[static_cast<std::size_t>(target)];
    apply({{"op", "move"}, {"group", key}, {"member", list[static_cast<std::size_t>(index)]}, {"base_after", base_after},
           {"after", after}});
    return true;
}

void SharedListsEditor::sort_members(const std::string& key) {
    if (!has_group(key)) return;
    Json before = members(key);
    // A trial run: the result goes into a separate value and state_ stays as it is, so a list
    // already in order can be recognised without logging an operation.
    Json after = store::apply_shared_list_ops(state_, Json::array({{{"op", "sort"}, {"group", key}}}));
    if (after["groups"][key]["members"] == before) return;
    apply({{"op", "sort"}, {"group", key}});
}

void SharedListsEditor::replace_members(const std::string& key, const std::vector<std::string>& names) {
    if (!has_group(key)) return;
    // The names are cleaned before the comparison, so input that differs only in what the cleaning
    // removes counts as no change.
    Json value = store::clean_shared_list_members(Json(names));
    if (value == members(key)) return;
    apply({{"op", "replace"}, {"group", key}, {"base", members(key)}, {"value", value}});
}

void SharedListsEditor::saved(const Json& stored) {
    Json groups = stored.value("groups", Json::object());
    // Only groups named in `stored` are overwritten; the others keep the copy's version. With
    // groups a, b and c in the copy, a stored b and the order [a, b], the copy's a and the stored
    // b remain and c goes.
    for (auto it = groups.begin(); it != groups.end(); ++it) state_["groups"][it.key()] = it.value();
    // Groups no longer in the stored order are gone.
    if (stored.contains("order")) {
        state_["order"] = stored["order"];
        std::set<std::string> kept;
        for (const auto& value : stored["order"]) kept.insert(editor_text(value));
        // The survivors are collected in a new object, since erasing from the map while iterating
        // over it would invalidate the iterator.
        Json left = Json::object();
        for (auto it = state_["groups"].begin(); it != state_["groups"].end(); ++it)
            if (kept.count(it.key())) left[it.key()] = it.value();
        state_["groups"] = left;
    }
    if (stored.contains("deleted_groups")) state_["deleted_groups"] = stored["deleted_groups"];
    // The whole log is cleared, so no command may run between handing out pending() for the save
    // and this call; it would no longer be sent.
    ops_ = Json::array();
}

std::set<std::string> SharedListsEditor::rebase(const Json& fresh, const std::set<std::string>& conflicting) {
    std::set<std::string> dropped = conflicting;
    // The replay works on local values, so state_ and ops_ stay untouched if something other than
    // RecordEditConflict is thrown during this pass.
    Json state = fresh;
    Json kept = Json::array();
    for (const auto& op : ops_) {
        const std::string key = editor_text(op.value("group", Json()));
        // `dropped` grows during the loop, so once one operation of a group conflicts, its later
        // ones are skipped as well.
        if (dropped.count(key)) continue;
        try {
            state = store::apply_shared_list_ops(state, Json::array({op}));
            kept.push_back(op);
        } catch (const RecordEditConflict&) {
            dropped.insert(key);
        }
    }
    // A group dropped late leaves the earlier steps of it replayed: start again without it.
    if (dropped != conflicting) {
        // Say a group has two operations, and the first applies but the second conflicts: the
        // first is by then in both `state` and `kept`. Both are therefore discarded as results,
        // and the operations of the remaining groups run again from `fresh` through apply, which
        // refills ops_.
        state_ = fresh;
        ops_ = Json::array();
        Json replay = std::move(kept);
        for (const auto& op : replay)
            if (!dropped.count(editor_text(op.value("group", Json())))) apply(op);
        return dropped;
    }
    state_ = std::move(state);
    ops_ = std::move(kept);
    return dropped;
}

}  // namespace moravel::domain
