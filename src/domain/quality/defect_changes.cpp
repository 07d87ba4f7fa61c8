#include "domain/quality/defect_changes.h"

#include <algorithm>
#include <map>

namespace moravel::quality {

namespace {

std::string defect_code_of(const Json& row) {
    return row.is_object() ? record_trimmed(row, "defect_code") : std::string();
}

}  // namespace

Json qa_defect_library_changes(const std::vector<Record>& loaded, const std::vector<Record>& working) {
    std::map<std::string, const Record*> before;
    std::map<std::string, const Record*> now;
    for (const auto& row : loaded) before.emplace(defect_code_of(row), &row);
    for (const auto& row : working) now.emplace(defect_code_of(row), &row);
    Json deletes = Json::array();
    Json changes = Json::array();
    Json adds = Json::array();
    for (const auto& row : loaded)
        if (!now.count(defect_code_of(row))) deletes.push_back(Json{{"op", "delete"}, {"base", row}});
    for (const auto& row : working) {
        auto at = before.find(defect_code_of(row));
        if (at == before.end()) adds.push_back(Json{{"op", "add"}, {"row", row}});
        else if (*at->second != row) changes.push_back(Json{{"op", "change"}, {"row", row}, {"base", *at->second}});
    }
    // A code freed by a delete can be taken by an add of the same save.
    Json all = Json::array();
    for (auto* part : {&deletes, &changes, &adds})
        for (auto& change : *part) all.push_back(std::move(change));
    return all;
}

std::vector<Record> qa_defect_library_with_changes(const std::vector<Record>& stored, const Json& changes,
                                                   const std::set<std::string>& skip) {
    std::vector<Record> rows = stored;
    if (!changes.is_array()) return rows;
    for (const auto& change : changes) {
        if (!change.is_object()) continue;
        const std::string op = change.value("op", std::string());
        const Json& row = change.contains("row") ? change["row"] : change.value("base", Json());
        const std::string code = defect_code_of(row);
        if (code.empty() || skip.count(code)) continue;
        auto at = std::find_if(rows.begin(), rows.end(), [&](const Record& r) { return defect_code_of(r) == code; });
        if (op == "delete") {
            if (at != rows.end()) rows.erase(at);
        } else if (op == "add" || op == "change") {
            if (at != rows.end()) *at = row;
            else rows.push_back(row);
        }
    }
    return rows;
}

std::vector<Record> qa_defect_library_with_stored(std::vector<Record> library, const std::vector<Record>& rows,
                                                  const std::vector<std::string>& deleted) {
    std::map<std::string, std::size_t> places;
    for (std::size_t at = 0; at < library.size(); ++at) places.emplace(defect_code_of(library[at]), at);
    for (const auto& row : rows) {
        auto found = places.find(defect_code_of(row));
        if (found != places.end()) {
            library[found->second] = row;
        } else {
            places.emplace(defect_code_of(row), library.size());
            library.push_back(row);
        }
    }
    if (!deleted.empty()) {
        const std::set<std::string> gone(deleted.begin(), deleted.end());
        std::erase_if(library, [&](const Record& row) { return gone.count(defect_code_of(row)) > 0; });
    }
    return library;
}

bool qa_defect_library_holds_codes(const std::vector<Record>& library, const std::vector<std::string>& codes) {
    if (library.size() != codes.size()) return false;
    std::set<std::string> held;
    for (const auto& row : library) held.insert(defect_code_of(row));
    return held == std::set<std::string>(codes.begin(), codes.end());
}

}  // namespace moravel::quality
