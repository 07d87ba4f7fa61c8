/*
 * Builds single-entry changes of the registry and replays a list of them against the rows now
 * stored. A change of an existing entry names it by prefix and carries the entry as first seen, so
 * an edit can compare three states: seen, stored and wanted. Entries are compared by collection,
 * prefix and gender, not by the active flag. Clashes are gathered and thrown together after the
 * last change, so the caller gets either the full result or none.
 */
#include "domain/costing/collection_registry.h"

#include "core/errors.h"
#include "core/json_truth.h"
#include "core/record_edits.h"
#include "core/text.h"
#include "domain/common/collections.h"

#include <optional>
#include <vector>

namespace moravel::domain::costing {

namespace {

std::string entry_text(const Json& entry, const char* key) {
    if (!entry.is_object()) return {};
    auto it = entry.find(key);
    return it == entry.end() || it->is_null() ? std::string() : trim(json_text(*it));
}

std::string entry_prefix(const Json& entry) { return to_upper_ascii(entry_text(entry, "prefix")); }

// An entry without the flag counts as active.
bool entry_active(const Json& entry) {
    auto it = entry.find("active");
    return it == entry.end() || json_truth(*it);
}

// The entry's collection, prefix and gender as the registry compares them
// (the gender as the registry's normaliser reads it).
Json registry_identity(const Json& entry) {
    Record row{{"collection", entry_text(entry, "collection")}, {"prefix", entry_prefix(entry)}};
    if (collection_registry_entry_problem(row).empty()) {
        // The gender goes through the registry's normaliser as a one-row list so that both sides
        // compare alike; row 0 of the result is taken to be that row.
        Json one = Json::array({Record{{"collection", row["collection"]},
                                       {"prefix", row["prefix"]},
                                       {"gender", entry.is_object() && entry.contains("gender") ? entry["gender"] : Json()}}});
        row["gender"] = data::normalize_collection_registry(one)[0]["gender"];
    } else {
        row["gender"] = to_lower_ascii(entry_text(entry, "gender"));
    }
    return row;
}

std::optional<std::size_t> position_of(const Json& rows, const std::string& prefix) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (entry_prefix(rows[i]) == prefix) return i;
    return std::nullopt;
}

EditConflict registry_conflict(const std::string& prefix, const Json& seen, const Json& stored, const Json& mine) {
    // The stored entry gives the name, or the seen one when nothing is stored; with no name the
    // prefix stands alone. "Summer" under "SUM" reads "Summer (SUM)".
    std::string collection = entry_text(stored.is_object() ? stored : seen, "collection");
    std::string label = collection.empty() ? prefix : collection + " (" + prefix + ")";
    Json path = Json::array({"collection_registry", Json{{"match", Json{{"prefix", prefix}}}}});
    return EditConflict{path, label, seen, stored, mine};
}

Json required_entry(const Json& change) {
    Json value = change.is_object() ? change.value("value", Json()) : Json();
    if (std::string problem = collection_registry_entry_problem(value); !problem.empty()) throw AppError(problem);
    // Returning the identity drops other fields sent along, such as an active flag.
    return registry_identity(value);
}

}  // namespace

Json collection_registry_add(const Json& entry) {
    return Json{{"op", "add"}, {"value", registry_identity(entry)}};
}

Json collection_registry_edit(const Json& seen, const Json& entry) {
    // The prefix comes from the entry as seen, so a change of prefix still finds the stored row
    // under its old one.
    return Json{{"op", "edit"}, {"prefix", entry_prefix(seen)}, {"base", seen}, {"value", registry_identity(entry)}};
}

Json collection_registry_set_active(const Json& seen, bool active) {
    return Json{{"op", "set_active"}, {"prefix", entry_prefix(seen)}, {"base", seen}, {"value", active}};
}

std::string collection_registry_entry_problem(const Json& entry) {
    std::string prefix = entry_prefix(entry);
    bool letters = prefix.size() == 3;
    // The prefix is already upper-cased: "abc" passes, "ab1" and "abcd" do not.
    for (char c : prefix) letters = letters && c >= 'A' && c <= 'Z';
    if (entry_text(entry, "collection").empty() || !letters)
        return "Collection name, gender, and 3-letter prefix are required.";
    return {};
}

Json apply_collection_registry_changes(const Json& stored_rows, const Json& changes) {
    if (!changes.is_array()) throw AppError("Registry changes must be given as a list.");
    // A working copy that takes the changes in order, so a later change sees what an earlier one
    // did.
    Json rows = data::normalize_collection_registry(stored_rows);
    std::vector<EditConflict> conflicts;
    for (const Json& change : changes) {
        std::string op = change.is_object() ? to_lower_ascii(entry_text(change, "op")) : std::string();
        if (op == "add") {
            Json entry = required_entry(change);
            std::string prefix = entry_prefix(entry);
            if (auto at = position_of(rows, prefix)) {
                // The same collection added by someone else already: nothing is lost.
                if (registry_identity(rows[*at]) != entry) conflicts.push_back(registry_conflict(prefix, nullptr, rows[*at], entry));
                continue;
            }
            entry["active"] = true;
            rows.push_back(entry);
            continue;
        }
        // A change that is not an object has an empty op and is rejected here.
        if (op != "edit" && op != "set_active") throw AppError("Unknown registry change: " + op);
        std::string prefix = to_upper_ascii(entry_text(change, "prefix"));
        const Json seen = change.value("base", Json());
        auto at = position_of(rows, prefix);
        if (prefix.empty() || !seen.is_object()) throw AppError("A registry change must name the entry it changes.");
        if (op == "set_active") {
            const Json& flag = change.value("value", Json());
            if (!flag.is_boolean()) throw AppError("The active flag must be true or false.");
            if (!at) {
                conflicts.push_back(registry_conflict(prefix, seen, nullptr, flag));
                continue;
            }
            rows[*at]["active"] = flag.get<bool>();
            continue;
        }
        Json entry = required_entry(change);
        if (!at) {
            conflicts.push_back(registry_conflict(prefix, seen, nullptr, entry));
            continue;
        }
        Json stored = registry_identity(rows[*at]);
        // The stored row already says what this edit wants, so an outdated `seen` does not matter.
        if (stored == entry) continue;
        // Stored differs from both wanted and seen: another user changed it since, and overwriting
        // would lose that work.
        if (stored != registry_identity(seen)) {
            conflicts.push_back(registry_conflict(prefix, registry_identity(seen), stored, entry));
            continue;
        }
        std::string new_prefix = entry_prefix(entry);
        if (new_prefix != prefix) {
            // Moving "ABC" to "XYZ" while another row holds "XYZ" would leave two rows with one
            // prefix.
            if (auto other = position_of(rows, new_prefix)) {
                conflicts.push_back(registry_conflict(new_prefix, nullptr, rows[*other], entry));
                continue;
            }
        }
        // `entry` carries no flag, so the stored one is taken over; a missing flag becomes true.
        entry["active"] = entry_active(rows[*at]);
        rows[*at] = entry;
    }
    // Thrown after the loop so that one error names the clashing entries together.
    if (!conflicts.empty()) throw RecordEditConflict(std::move(conflicts), rows);
    return data::normalize_collection_registry(rows);
}

}  // namespace moravel::domain::costing
