/*
 * Keeps ordered groups of named members in three tables and changes them through small operations
 * that several users may send at once. A save reads the stored groups into a JSON state, applies
 * the operations to a copy in memory, and writes the rows by which the two states differ.
 * Operations can carry the value their user last saw; a stored value that is neither that nor the
 * wanted one is a conflict, and one conflict refuses the whole save. Read, comparison and writes
 * belong under one lock, in that order, because the writes are worked out from the rows read.
 * Lists still held as app settings are moved into the same tables.
 */
#include "store/shared_lists.h"

#include "core/errors.h"
#include "core/record_edits.h"
#include "core/shared_tables.h"
#include "core/text.h"
#include "core/text_catalog.h"
#include "store/app_settings.h"

#include <algorithm>
#include <map>
#include <optional>

namespace moravel::store {

namespace {

const char* const SHARED_LIST_LOCK_TABLE = "shared_list_groups";

// Missing, null and blank values all come out as the empty string, so callers test for emptiness
// alone. Group keys, labels and member names pass through here before they are compared.
std::string list_text(const Json& value) { return value.is_null() ? std::string() : trim(json_text(value)); }

// The folded name is a member's identity: it is stored as `member_key` and used for lookups in
// memory. A change to the folding would leave stored keys that no longer match the names beside
// them.
std::string member_fold(const std::string& text) { return fold_case(text); }

// Returns a copy, and an empty array for a group without a proper member list, so callers can
// compare and loop without checking the shape first.
Json group_members(const Json& group) {
    return group.is_object() && group.contains("members") && group["members"].is_array() ? group["members"]
                                                                                          : Json::array();
}

Json new_list_group(const std::string& label, bool custom, Json members = Json::array()) {
    return Json{{"label", label}, {"leader", ""}, {"manager", ""}, {"custom", custom}, {"members", std::move(members)}};
}

// A group without a label of its own is named by its fixed name; a key that is neither stored nor
// fixed is shown as it is.
std::string conflict_group_label(const Json& state, const std::string& key) {
    const Json& groups = state["groups"];
    if (groups.contains(key)) {
        std::string label = list_text(groups[key].value("label", Json()));
        if (!label.empty()) return label;
    }
    return fixed_shared_list_group_name(key);
}

// Gives the index, or -1 when the name is absent. Both sides are folded, so another spelling with
// the same fold is found as the same member.
std::ptrdiff_t member_position(const Json& members, const std::string& name) {
    const std::string key = member_fold(name);
    for (std::size_t i = 0; i < members.size(); ++i)
        if (member_fold(list_text(members[i])) == key) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// Removes every occurrence. Keys are compared exactly, without the folding that member names get.
void drop_list_key(Json& list, const std::string& key) {
    Json kept = Json::array();
    for (const auto& value : list)
        if (list_text(value) != key) kept.push_back(value);
    list = std::move(kept);
}

// Adding a key that is already there changes nothing but the sorting, so the list never gains a
// duplicate here.
void add_sorted_key(Json& list, const std::string& key) {
    std::vector<std::string> keys;
    for (const auto& value : list) keys.push_back(list_text(value));
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    list = keys;
}

// One operation on the state; a refusal that another user's change caused is
// reported through `conflict`.
class SharedListOpApplier {
public:
    // Operations change the caller's state in place, and a refused one can leave it half changed.
    // The caller must therefore pass a copy it can throw away when there are conflicts.
    explicit SharedListOpApplier(Json& state) : state_(state) {}

    // Checks run from the operation's shape to the group's existence to the kind. Operations of
    // one group build on each other, so they have to be applied in the order they were sent.
    void apply(const Json& op) {
        if (!op.is_object()) throw AppError("Invalid shared list change.");
        const std::string key = list_text(op.value("group", Json()));
        const std::string kind = list_text(op.value("op", Json()));
        if (key.empty()) throw AppError("A shared list change needs its group.");
        // The later steps of a group already in conflict are not judged again.
        if (conflicted_.count(key)) return;
        Json& groups = state_["groups"];
        // Handled before the check for a missing group, because here the absent group is the
        // expected case.
        if (kind == "create_group") return create(key, op);
        if (!groups.contains(key)) {
            if (kind == "remove") return;  // gone with its group: nothing to remove
            // The group was deleted meanwhile, so the stored side is null. The user's side is the
            // operation's `value`, else its `member`, else null.
            return conflict(key, op.value("base", Json()), nullptr, op.value("value", op.value("member", Json())));
        }
        Json& group = groups[key];
        if (kind == "delete_group") return delete_group(key, group, op);
        if (kind == "set") return set_field(key, group, op);
        if (kind == "add") return add(group, op);
        if (kind == "remove") return remove(group, op);
        if (kind == "move") return move(key, group, op);
        if (kind == "sort") return sort(group);
        if (kind == "replace") return replace(key, group, op);
        throw AppError("Unknown shared list change: " + kind);
    }

    const std::vector<EditConflict>& conflicts() const { return conflicts_; }

private:
    // Marks the key as well as recording the conflict, which makes apply() skip the group's later
    // operations. The other groups are still judged, so one refusal can name all groups in
    // conflict.
    void conflict(const std::string& key, Json base, Json stored, Json mine) {
        conflicts_.push_back(
            EditConflict{Json::array({"groups", key}), conflict_group_label(state_, key), std::move(base), std::move(stored), std::move(mine)});
        conflicted_.insert(key);
    }

    // The base is null because the user believed the key was free. A new group has no members yet
    // and goes to the end of the order; its members arrive through later operations of the same
    // save.
    void create(const std::string& key, const Json& op) {
        const std::string label = list_text(op.value("label", Json()));
        if (state_["groups"].contains(key)) return conflict(key, nullptr, state_["groups"][key], label);
        // A key made again from a deleted fixed group comes back as an added group.
        state_["groups"][key] = new_list_group(label, true);
        state_["order"].push_back(key);
        // A key must not be both a present group and a deleted one.
        drop_list_key(state_["deleted_groups"], key);
    }

    // Deletes only when the stored members equal those the user saw, order and spelling included.
    // With a base of [A] and stored members [A, B], the B added meanwhile makes it a conflict.
    // Without a base, only an empty group can be deleted. The comparison needs the group's full
    // member list to be loaded.
    void delete_group(const std::string& key, const Json& group, const Json& op) {
        Json base = clean_shared_list_members(op.value("base", Json::array()));
        if (group_members(group) != base) return conflict(key, base, group_members(group), nullptr);
        // `group` refers to the object erased here and must not be read after this line.
        state_["groups"].erase(key);
        drop_list_key(state_["order"], key);
        // Only fixed groups are remembered as deleted, since they are listed in code and would
        // otherwise count as missing. An added group is gone once its rows are.
        if (is_fixed_shared_list_group(key)) add_sorted_key(state_["deleted_groups"], key);
    }

    // Three values decide: what the user saw, what is stored and what is wanted. With base A and
    // stored B, wanting C is a conflict, but wanting B passes because both users made the same
    // change. The field names are checked first so that this cannot overwrite `members` or
    // `custom`.
    void set_field(const std::string& key, Json& group, const Json& op) {
        const std::string field = list_text(op.value("field", Json()));
        if (field != "label" && field != "leader" && field != "manager")
            throw AppError("Unknown shared list field: " + field);
        const std::string base = list_text(op.value("base", Json()));
        const std::string value = list_text(op.value("value", Json()));
        const std::string stored = list_text(group.value(field, Json()));
        if (stored != base && stored != value) return conflict(key, base, stored, value);
        group[field] = value;
    }

    static std::string member_of(const Json& op) {
        std::string name = list_text(op.value("member", Json()));
        if (name.empty()) throw AppError("A shared list member needs a name.");
        return name;
    }

    // Needs no base: when two users add the same name, the second add finds it and does nothing,
    // and the stored spelling stays.
    void add(Json& group, const Json& op) {
        std::string name = member_of(op);
        if (member_position(group["members"], name) < 0) group["members"].push_back(name);
    }

    // A member that is already gone counts as removed, so two users removing the same name do not
    // conflict.
    void remove(Json& group, const Json& op) {
        auto at = member_position(group["members"], member_of(op));
        if (at >= 0) group["members"].erase(static_cast<std::size_t>(at));
    }

    // Places are given by neighbour, not by index, so additions elsewhere in the list do not
    // disturb a move. `after` is the member to stand behind, null for the front, and `base_after`
    // is the neighbour the user saw. In [A, B, C], moving C with base_after B and after A takes C
    // out, finds A at 0 and inserts at 1: [A, C, B].
    void move(const std::string& key, Json& group, const Json& op) {
        Json& members = group["members"];
        const std::string name = member_of(op);
        const Json after = op.value("after", Json());
        const Json base_after = op.value("base_after", Json());
        auto at = member_position(members, name);
        // The empty string stands for the front of the list, which works because member names are
        // never blank when added.
        auto before_of = [&](std::ptrdiff_t index) { return index > 0 ? member_fold(list_text(members[index - 1])) : std::string(); };
        const std::string wanted = after.is_null() ? std::string() : member_fold(list_text(after));
        if (at < 0) return conflict(key, base_after, nullptr, after);
        const std::string now_before = before_of(at);
        if (now_before == wanted) return;  // already where it should go
        if (now_before != (base_after.is_null() ? std::string() : member_fold(list_text(base_after))))
            return conflict(key, base_after, at > 0 ? members[at - 1] : Json(), after);
        // Copied before the erase, and the target is looked up after it, so that its index already
        // allows for the gap.
        Json moved = members[static_cast<std::size_t>(at)];
        members.erase(static_cast<std::size_t>(at));
        std::size_t insert_at = 0;
        if (!wanted.empty()) {
            auto target = member_position(members, list_text(after));
            // The member has been taken out of the list by now. That does no harm because any
            // conflict makes apply_shared_list_ops throw and drop this state.
            if (target < 0) return conflict(key, base_after, nullptr, after);
            insert_at = static_cast<std::size_t>(target) + 1;
        }
        members.insert(members.begin() + static_cast<std::ptrdiff_t>(insert_at), moved);
    }

    // Takes no base and cannot conflict: whatever members are stored now are put in order. Names
    // with equal collation keys keep their present sequence.
    static void sort(Json& group) {
        std::vector<std::string> names;
        for (const auto& value : clean_shared_list_members(group["members"])) names.push_back(list_text(value));
        std::stable_sort(names.begin(), names.end(),
                         [](const std::string& a, const std::string& b) { return collation_key(a) < collation_key(b); });
        group["members"] = names;
    }

    // Follows the same rule as set_field, but for the whole list: the stored members must equal
    // either the list the user saw or the list wanted.
    void replace(const std::string& key, Json& group, const Json& op) {
        Json base = clean_shared_list_members(op.value("base", Json::array()));
        Json value = clean_shared_list_members(op.value("value", Json::array()));
        // group_members returns a copy, which this reference keeps alive until the method ends.
        const Json& stored = group_members(group);
        if (stored != base && stored != value) return conflict(key, base, stored, value);
        group["members"] = value;
    }

    // The state must outlive the applier.
    Json& state_;
    std::vector<EditConflict> conflicts_;
    std::set<std::string> conflicted_;
};

// Each group appears once, because apply() skips a group after its first conflict.
std::string group_conflict_text(const std::vector<EditConflict>& conflicts) {
    std::vector<std::string> names;
    for (const auto& conflict : conflicts) names.push_back(conflict.label);
    return "Another user changed these groups meanwhile: " + join(names, ", ") + ". Nothing was saved.";
}

// ---- the tables

struct StoredListMember {
    std::string name;
    // Only the order of positions matters. Removals leave gaps, so they need not run 0, 1, 2.
    std::int64_t position = 0;
};

// What the database held, kept beside the JSON state so that the writer can tell which rows to
// insert, update or delete.
struct StoredListState {
    Json state;                                                   // members only of the loaded groups
    std::map<std::string, std::map<std::string, StoredListMember>> members;  // group -> folded name -> row
    std::map<std::string, std::int64_t> positions;                // group -> position
    // An entry here also marks a group as partly read, and write_list_state chooses its way of
    // writing by that. A group read whole must have none.
    std::map<std::string, std::int64_t> highest;                  // group -> highest member position, where known
};

// Accepts a column that arrives as an integer, a floating-point number or text. Text that holds no
// readable number counts as 0 instead of failing the read.
std::int64_t list_integer(const Json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number()) return static_cast<std::int64_t>(value.get<double>());
    try {
        return std::stoll(json_text(value));
    } catch (...) {
        return 0;
    }
}

// The groups' rows, the members of `member_groups` (every group when null),
// and of the groups in `named` only the named members (by folded name) and
// the highest position: all in one statement, so that a save's read is one
// round trip (which also carries its start and locks).
StoredListState load_list_state(Connection& conn, const std::set<std::string>* member_groups,
                                const std::map<std::string, std::set<std::string>>& named = {}) {
    StoredListState out;
    out.state = Json{{"order", Json::array()}, {"groups", Json::object()}, {"deleted_groups", Json::array()}};
    // part 0: groups; 1: deleted groups; 2: whole groups' members; 3: a group's
    // highest position; 4: named members.
    std::string sql =
        "SELECT 0 AS part, group_key, position, label, leader, manager, custom, NULL AS member_key, NULL AS member "
        "FROM shared_list_groups "
        "UNION ALL SELECT 1, group_key, 0, NULL, NULL, NULL, NULL, NULL, NULL FROM shared_list_deleted_groups";
    Params params;
    // Appends the values to `params` while it builds the question marks, so parts must be added to
    // the statement in the order of their parameters. Three values give "?, ?, ?".
    auto placeholders = [&](const auto& values) {
        std::string list;
        for (const auto& value : values) {
            list += list.empty() ? "?" : ", ?";
            params.push_back(value);
        }
        return list;
    };
    // Null asks for the members of all groups, an empty set for none. The empty set adds no part,
    // since PostgreSQL rejects `IN ()`.
    if (!member_groups) {
        sql += " UNION ALL SELECT 2, group_key, position, NULL, NULL, NULL, NULL, member_key, member FROM shared_list_members";
    } else if (!member_groups->empty()) {
        sql += " UNION ALL SELECT 2, group_key, position, NULL, NULL, NULL, NULL, member_key, member FROM "
               "shared_list_members WHERE group_key IN (" + placeholders(*member_groups) + ")";
    }
    for (const auto& [key, names] : named) {
        params.push_back(key);
        // Found through the group's position index, however long the group.
        sql += " UNION ALL SELECT 3, group_key, position, NULL, NULL, NULL, NULL, NULL, NULL FROM (SELECT group_key, "
               "position FROM shared_list_members WHERE group_key = ? ORDER BY position DESC LIMIT 1) last_member";
        if (names.empty()) continue;
        // The key is bound before the names because its question mark stands first in the text
        // below.
        params.push_back(key);
        sql += " UNION ALL SELECT 4, group_key, position, NULL, NULL, NULL, NULL, member_key, member FROM "
               "shared_list_members WHERE group_key = ? AND member_key IN (" + placeholders(names) + ")";
    }
    // Groups by position, deleted groups by key, members by position within their group.
    sql += " ORDER BY 1, 3, 2, 8";
    for (const auto& row : conn.execute(sql, params).fetchall()) {
        const std::int64_t part = list_integer(row["part"]);
        std::string key = row.text("group_key");
        if (part == 0) {
            out.state["order"].push_back(key);
            out.positions[key] = list_integer(row["position"]);
            out.state["groups"][key] = Json{{"label", row.text("label")},
                                            {"leader", row.text("leader")},
                                            {"manager", row.text("manager")},
                                            {"custom", list_integer(row["custom"]) != 0},
                                            {"members", Json::array()}};
            continue;
        }
        if (part == 1) {
            out.state["deleted_groups"].push_back(key);
            continue;
        }
        // The groups come first: members of a group that is gone are left out.
        if (!out.state["groups"].contains(key)) continue;
        if (part == 3) {
            out.highest[key] = list_integer(row["position"]);
            continue;
        }
        std::string name = row.text("member");
        out.state["groups"][key]["members"].push_back(name);
        // The map key has to equal member_fold of the name, because the writers look rows up that
        // way. A named member keeps the `member_key` it was found by.
        out.members[key][part == 4 ? row.text("member_key") : member_fold(name)] =
            StoredListMember{name, list_integer(row["position"])};
    }
    // A partly read group without members gets -1, so the first member added takes position 0 and
    // the group still counts as partly read.
    for (const auto& [key, names] : named)
        if (out.state["groups"].contains(key) && !out.highest.count(key)) out.highest[key] = -1;
    return out;
}

// The writes of a save, each sent when the next one comes, so that the last
// can go out with the commit (one round trip on PostgreSQL).
class ListWrites {
public:
    explicit ListWrites(Connection& conn) : conn_(conn) {}
    // The previous write goes out before the new one is held, so the statements reach the database
    // in the order they were given.
    void run(std::string sql, Params params) {
        send_held();
        held_ = Statement{std::move(sql), std::move(params)};
    }
    // Sends the held write; with `commit`, together with the commit (the
    // transaction then ends: nothing else may run in it).
    void finish(bool commit) {
        // With no write held, not even a commit is sent; ending the transaction is then left to
        // the code around it.
        if (!held_) return;
        Statement last = std::move(*held_);
        // Moving out of an optional does not empty it. Without the reset a second finish() would
        // send a hollow statement.
        held_.reset();
        if (commit) conn_.execute_and_commit(last.sql, last.params);
        else conn_.execute(last.sql, last.params);
    }

private:
    struct Statement {
        std::string sql;
        Params params;
    };
    void send_held() {
        if (held_) conn_.execute(held_->sql, held_->params);
        held_.reset();
    }
    Connection& conn_;
    // Nothing sends this on destruction, so every use has to end with finish() or its last write
    // is lost.
    std::optional<Statement> held_;
};

// The table's primary key is group and folded name, so one group cannot hold two spellings of the
// same member.
void insert_list_member(ListWrites& writes, const std::string& key, const std::string& name, std::int64_t position) {
    writes.run("INSERT INTO shared_list_members (group_key, member_key, member, position) VALUES (?, ?, ?, ?)",
                 {key, member_fold(name), name, position});
}

// Writes only the member rows that differ: a member added at the end is one
// insert, a removal one delete.
void write_list_members(ListWrites& writes, const std::string& key, const std::map<std::string, StoredListMember>& stored,
                   const Json& members, std::int64_t highest = -1, bool partial = false) {
    // `stored` holds the rows read, and `members` is the list wanted. A stored row whose folded
    // name is not wanted is deleted.
    std::set<std::string> wanted;
    for (const auto& value : members) wanted.insert(member_fold(list_text(value)));
    for (const auto& [folded, row] : stored) {
        // Rows about to be deleted count as well, so a new member always lands behind every
        // position known here.
        highest = std::max(highest, row.position);
        if (!wanted.count(folded))
            writes.run("DELETE FROM shared_list_members WHERE group_key = ? AND member_key = ?", {key, folded});
    }
    // Only some members read: what stays in place keeps its position, the
    // rest goes behind every stored member.
    if (partial) {
        // Once one member has to go to the end, all that follow go there too, or their order would
        // break. Say A is at 2, B at 5 and the highest position is 9: removing A and adding it
        // again gives [B, A], so B keeps 5 and A moves to 10.
        bool moving = false;
        std::int64_t last = -1;
        for (const auto& value : members) {
            const std::string name = list_text(value);
            auto it = stored.find(member_fold(name));
            if (!moving && it != stored.end() && it->second.position > last && it->second.name == name) {
                last = it->second.position;
                continue;
            }
            moving = true;
            if (it == stored.end()) insert_list_member(writes, key, name, ++highest);
            else
                writes.run("UPDATE shared_list_members SET position = ?, member = ? WHERE group_key = ? AND member_key = ?",
                             {++highest, name, key, member_fold(name)});
        }
        return;
    }
    // The kept members in their stored order, the new ones after them: the
    // stored positions stay.
    bool keeps_order = true;
    // Stored A 0, B 1, C 2 with [A, C, D] wanted keeps the order: B is deleted, D is inserted at
    // 3, and A and C are not touched.
    bool appending = false;
    std::int64_t last = -1;
    for (const auto& value : members) {
        auto it = stored.find(member_fold(list_text(value)));
        if (it == stored.end()) {
            appending = true;
            continue;
        }
        // Three things force renumbering: a stored member behind a new one, a stored member out of
        // order, and a changed spelling, which only the renumbering loop writes.
        if (appending || it->second.position <= last || it->second.name != list_text(value)) keeps_order = false;
        last = it->second.position;
    }
    std::int64_t position = 0;
    for (const auto& value : members) {
        const std::string name = list_text(value);
        auto it = stored.find(member_fold(name));
        if (keeps_order) {
            if (it == stored.end()) insert_list_member(writes, key, name, ++highest);
            continue;
        }
        // Renumbers from 0 and writes only rows whose position or spelling differs. Two rows may
        // share a position for a moment, which the index on position allows because it is not
        // unique.
        if (it == stored.end()) {
            insert_list_member(writes, key, name, position);
        } else if (it->second.position != position || it->second.name != name) {
            writes.run("UPDATE shared_list_members SET position = ?, member = ? WHERE group_key = ? AND member_key = ?",
                         {position, name, key, member_fold(name)});
        }
        ++position;
    }
}

// Compares the state read with the state wanted. `touched` holds the groups the operations named;
// only for these are member lists compared.
void write_list_state(ListWrites& writes, const StoredListState& before, const Json& after, const std::set<std::string>& touched) {
    const Json& old_groups = before.state["groups"];
    const Json& new_groups = after["groups"];
    for (auto it = old_groups.begin(); it != old_groups.end(); ++it) {
        if (new_groups.contains(it.key())) continue;
        // The member table has no foreign key to the groups, so deleting a group does not take its
        // members along. This also removes members that were never read.
        writes.run("DELETE FROM shared_list_members WHERE group_key = ?", {it.key()});
        writes.run("DELETE FROM shared_list_groups WHERE group_key = ?", {it.key()});
    }
    // Groups are numbered by their place in the order. Deleting the first of three moves the other
    // two from 1 and 2 to 0 and 1, which updates both rows.
    std::int64_t position = 0;
    for (const auto& value : after["order"]) {
        const std::string key = list_text(value);
        // Every key in the order must have its group, since reading a missing key of a const JSON
        // object is undefined. Creating and deleting a group change both together.
        const Json& group = new_groups[key];
        // Taken in the order of the insert's columns, with `custom` as 1 or 0 because its column
        // is an integer.
        const Json fields = {group.value("label", ""), group.value("leader", ""), group.value("manager", ""),
                             group.value("custom", false) ? 1 : 0};
        if (!old_groups.contains(key)) {
            writes.run("INSERT INTO shared_list_groups (group_key, position, label, leader, manager, custom) "
                         "VALUES (?, ?, ?, ?, ?, ?)",
                         {key, position, fields[0], fields[1], fields[2], fields[3]});
            std::int64_t at = 0;
            for (const auto& member : group_members(group)) insert_list_member(writes, key, list_text(member), at++);
        } else {
            const Json& old = old_groups[key];
            bool changed = old.value("label", "") != fields[0] || old.value("leader", "") != fields[1] ||
                           old.value("manager", "") != fields[2] || old.value("custom", false) != (fields[3] == 1);
            if (changed || before.positions.at(key) != position)
                writes.run("UPDATE shared_list_groups SET position = ?, label = ?, leader = ?, manager = ?, custom = ?, "
                             "updated_at = CURRENT_TIMESTAMP WHERE group_key = ?",
                             {position, fields[0], fields[1], fields[2], fields[3], key});
            if (touched.count(key) && group_members(old) != group_members(group)) {
                static const std::map<std::string, StoredListMember> none;
                // A group with no member rows read has no entry here, so the empty map stands in
                // for it.
                auto rows = before.members.find(key);
                auto highest = before.highest.find(key);
                write_list_members(writes, key, rows == before.members.end() ? none : rows->second, group_members(group),
                                   highest == before.highest.end() ? -1 : highest->second,
                                   highest != before.highest.end());
            }
        }
        ++position;
    }
    // Compared as sets, so their order does not matter and only keys that came or went are
    // written.
    std::set<std::string> old_deleted, new_deleted;
    for (const auto& value : before.state["deleted_groups"]) old_deleted.insert(list_text(value));
    for (const auto& value : after["deleted_groups"]) new_deleted.insert(list_text(value));
    for (const auto& key : old_deleted)
        if (!new_deleted.count(key)) writes.run("DELETE FROM shared_list_deleted_groups WHERE group_key = ?", {key});
    for (const auto& key : new_deleted)
        if (!old_deleted.count(key)) writes.run("INSERT INTO shared_list_deleted_groups (group_key) VALUES (?)", {key});
}

// Refuses anything but a list before a transaction is opened. The blank key is left out here
// because apply() refuses such an operation with its own message.
std::set<std::string> named_list_groups(const Json& ops) {
    std::set<std::string> keys;
    if (!ops.is_array()) throw AppError("Shared list changes must be a list.");
    for (const auto& op : ops)
        if (op.is_object()) keys.insert(list_text(op.value("group", Json())));
    keys.erase("");
    return keys;
}

}  // namespace

// Returns a reference to static data, valid for the whole run. An unknown key gives an empty list,
// not an error.
const std::vector<std::string>& default_shared_list_members(std::string_view group_key) {
    static const std::map<std::string, std::vector<std::string>, std::less<>> defaults = {
        {"mr", {"Linh", "Trang", "Mai"}},
        {"pattern", {"Hung", "Nam", "Tuan"}},
        {"sewer", {"Hoa", "Lan", "Thu", "Hanh", "Nga", "Huong", "Yen", "Dung"}},
        {"sample_type", {"Proto", "FIT 1", "FIT 2", "FIT 3", "PP", "TOP", "AD", "Test", "Bulk"}},
    };
    static const std::vector<std::string> none;
    auto it = defaults.find(group_key);
    return it == defaults.end() ? none : it->second;
}

bool is_fixed_shared_list_group(std::string_view group_key) {
    return std::any_of(std::begin(SHARED_LIST_GROUPS), std::end(SHARED_LIST_GROUPS),
                       [&](const auto& group) { return group.key == group_key; });
}

// Looks in the English catalog, and falls back to the key when the group is not fixed or the
// catalog lacks its text.
std::string fixed_shared_list_group_name(std::string_view group_key) {
    for (const auto& group : SHARED_LIST_GROUPS) {
        if (group.key != group_key) continue;
        const auto& texts = builtin_texts("en");
        auto it = texts.find(std::string(group.text_key));
        if (it != texts.end()) return it->second;
    }
    return std::string(group_key);
}

// Trims the names, drops blanks and keeps the first of each folded name in its place: [" PP ", "",
// "PP", "TOP"] becomes ["PP", "TOP"]. Anything that is not an array gives an empty list.
Json clean_shared_list_members(const Json& values) {
    Json cleaned = Json::array();
    if (!values.is_array()) return cleaned;
    std::set<std::string> seen;
    for (const auto& value : values) {
        std::string name = list_text(value);
        if (name.empty() || !seen.insert(member_fold(name)).second) continue;
        cleaned.push_back(name);
    }
    return cleaned;
}

Json default_shared_list_state() {
    Json state = {{"order", Json::array()}, {"groups", Json::object()}, {"deleted_groups", Json::array()}};
    for (const auto& group : SHARED_LIST_GROUPS) {
        std::string key(group.key);
        state["order"].push_back(key);
        // The label stays empty, which means the group goes by its fixed name.
        state["groups"][key] = new_list_group("", false, default_shared_list_members(key));
    }
    return state;
}

// Works on its own copy, so the caller's state stays as it was whether this returns or throws. All
// operations are tried before the conflicts are thrown together; either every change is in the
// result or none is.
Json apply_shared_list_ops(Json state, const Json& ops) {
    if (!ops.is_array()) throw AppError("Shared list changes must be a list.");
    // Missing or misshapen parts are replaced by empty ones, because the applier indexes into all
    // three without checking.
    if (!state.contains("groups") || !state["groups"].is_object()) state["groups"] = Json::object();
    if (!state.contains("order") || !state["order"].is_array()) state["order"] = Json::array();
    if (!state.contains("deleted_groups") || !state["deleted_groups"].is_array()) state["deleted_groups"] = Json::array();
    SharedListOpApplier applier(state);
    for (const auto& op : ops) applier.apply(op);
    if (!applier.conflicts().empty())
        throw RecordEditConflict(applier.conflicts(), nullptr, group_conflict_text(applier.conflicts()));
    return state;
}

Json read_shared_lists(Connection& conn) { return load_list_state(conn, nullptr).state; }

Json read_shared_lists(const std::filesystem::path& db_path) {
    return with_transaction(db_path, Access::Read, [](Connection& conn) { return read_shared_lists(conn); });
}

// Sorts the operations by how much of a group they need. A plain field change or a new group needs
// no member rows, and an add or remove needs the named ones. The other kinds compare or reorder
// the full list, so they need all of it.
Json change_shared_lists(const std::filesystem::path& db_path, const Json& ops) {
    const std::set<std::string> touched = named_list_groups(ops);
    // Adding or removing a member needs only that member's row: a change of
    // one name in a long list reads one row, not the list.
    std::set<std::string> whole;
    std::map<std::string, std::set<std::string>> named;
    for (const auto& op : ops) {
        const std::string key = list_text(op.value("group", Json()));
        const std::string kind = list_text(op.value("op", Json()));
        if (kind == "add" || kind == "remove") named[key].insert(member_fold(list_text(op.value("member", Json()))));
        else if (kind != "set" && kind != "create_group") whole.insert(key);
    }
    // A group that also needs its whole list is left out here. Read both ways, its named members
    // would appear twice in the state.
    std::map<std::string, std::set<std::string>> partial;
    for (auto& [key, names] : named)
        if (!whole.count(key)) partial[key] = std::move(names);
    // One lock for the whole set: two saves of the lists run one after the other.
    // The lock goes out with the first read.
    return with_record_statements(db_path, SHARED_LIST_LOCK_TABLE, "*", [&](Connection& conn) {
        // Read under the lock, so no other save can change the rows between this and the writes.
        StoredListState before = load_list_state(conn, &whole, partial);
        // Throws on a conflict, before any write has been sent.
        Json after = apply_shared_list_ops(before.state, ops);
        // The last write goes out with the commit.
        ListWrites writes(conn);
        write_list_state(writes, before, after, touched);
        writes.finish(true);
        // Groups of which only some members were read are not given back.
        Json groups = Json::object();
        // A group created in this save is given back even if members were added to it, since it
        // had no stored members that could be missing.
        for (const auto& key : touched)
            if (after["groups"].contains(key) && !(partial.count(key) && before.state["groups"].contains(key)))
                groups[key] = after["groups"][key];
        return Json{{"order", after["order"]}, {"groups", groups}, {"deleted_groups", after["deleted_groups"]}};
    });
}

// Gives each group's members by its key. A state that has `order` must also have `groups`; keys in
// the order without a group are skipped.
Record shared_lists_of_state(const Json& state) {
    Record lists = Record::object();
    if (!state.is_object() || !state.contains("order")) return lists;
    for (const auto& value : state["order"]) {
        std::string key = list_text(value);
        if (state["groups"].contains(key)) lists[key] = group_members(state["groups"][key]);
    }
    return lists;
}

// The counterpart of shared_lists_of_state: everything about the groups except their members. The
// two results have the shapes of the two settings that move_shared_list_settings_into_tables
// reads.
Record shared_list_meta_of_state(const Json& state) {
    Record groups = Record::object();
    Json order = Json::array();
    if (state.is_object() && state.contains("order")) {
        for (const auto& value : state["order"]) {
            std::string key = list_text(value);
            if (!state["groups"].contains(key)) continue;
            const Json& group = state["groups"][key];
            order.push_back(key);
            groups[key] = Record{{"label", group.value("label", "")},
                                 {"leader", group.value("leader", "")},
                                 {"manager", group.value("manager", "")},
                                 {"custom", group.value("custom", false)}};
        }
    }
    return Record{{"order", order},
                  {"groups", groups},
                  {"deleted_groups", state.is_object() ? state.value("deleted_groups", Json::array()) : Json::array()}};
}

// Runs inside the caller's transaction. Missing or misshapen settings count as empty, so on empty
// tables this also fills in the fixed groups with their default members.
void move_shared_list_settings_into_tables(Connection& conn) {
    Json lists = get_app_setting(conn, "shared_lists", nullptr);
    Json meta = get_app_setting(conn, "shared_list_group_meta", nullptr);
    if (!lists.is_object()) lists = Json::object();
    if (!meta.is_object()) meta = Json::object();
    Json details = meta.contains("groups") && meta["groups"].is_object() ? meta["groups"] : Json::object();

    // Other keys are dropped, as only a fixed group needs a record of its deletion.
    std::set<std::string> deleted;
    if (meta.contains("deleted_groups") && meta["deleted_groups"].is_array())
        for (const auto& value : meta["deleted_groups"])
            if (is_fixed_shared_list_group(list_text(value))) deleted.insert(list_text(value));
    std::vector<std::string> order;
    // The first mention of a key decides its place. With a saved order of [b], fixed groups a and
    // b, and a list stored for c, the calls below give b, a, c.
    auto add_key = [&](const std::string& key) {
        if (key.empty() || deleted.count(key) || std::find(order.begin(), order.end(), key) != order.end()) return;
        order.push_back(key);
    };
    if (meta.contains("order") && meta["order"].is_array())
        for (const auto& value : meta["order"]) add_key(list_text(value));
    for (const auto& group : SHARED_LIST_GROUPS) add_key(std::string(group.key));
    for (auto it = lists.begin(); it != lists.end(); ++it) add_key(trim(it.key()));

    // A fixed group's label frozen in a language is no rename: it follows the language again.
    auto stored_label = [](const std::string& key, const std::string& label) {
        if (!is_fixed_shared_list_group(key)) return label;
        for (const auto& group : SHARED_LIST_GROUPS) {
            if (group.key != key) continue;
            for (const char* code : {"en", "vi"}) {
                const auto& texts = builtin_texts(code);
                auto it = texts.find(std::string(group.text_key));
                if (it != texts.end() && it->second == label) return std::string();
            }
        }
        return label;
    };
    Json state = {{"order", order}, {"groups", Json::object()}, {"deleted_groups", Json(std::vector<std::string>(deleted.begin(), deleted.end()))}};
    for (const auto& key : order) {
        Json members;
        // A list that was saved empty stays empty; the defaults are only for a fixed group with no
        // saved list.
        if (lists.contains(key) && lists[key].is_array()) members = clean_shared_list_members(lists[key]);
        else members = is_fixed_shared_list_group(key) ? Json(default_shared_list_members(key)) : Json::array();
        Json stored = details.contains(key) && details[key].is_object() ? details[key] : Json::object();
        // Without a saved `custom` flag, a group counts as added when it is not one of the fixed
        // ones.
        Json group = new_list_group(stored_label(key, list_text(stored.value("label", Json()))),
                               stored.contains("custom") ? parse_active_flag(stored["custom"], false)
                                                         : !is_fixed_shared_list_group(key),
                               members);
        group["leader"] = list_text(stored.value("leader", Json()));
        group["manager"] = list_text(stored.value("manager", Json()));
        state["groups"][key] = group;
    }
    StoredListState before = load_list_state(conn, nullptr);
    // Tables already in use are never overwritten. Deleted groups are checked too, because a user
    // may have deleted every group, which leaves the order empty.
    if (before.state["order"].empty() && before.state["deleted_groups"].empty()) {
        std::set<std::string> all(order.begin(), order.end());
        ListWrites writes(conn);
        write_list_state(writes, before, state, all);
        // No commit here: the delete below has to belong to the same transaction, so that the
        // settings disappear only together with the rows written from them.
        writes.finish(false);
    }
    // Runs even when the tables were already filled, since the settings are no longer the source
    // of the lists.
    conn.execute("DELETE FROM app_settings WHERE setting_key IN ('shared_lists', 'shared_list_group_meta')");
}

}  // namespace moravel::store
