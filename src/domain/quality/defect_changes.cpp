/*
 * Works out what an edited copy of the defect library changed against the list it was loaded from,
 * and lays such changes, or the rows of a finished save, over another list. Rows are matched by
 * their trimmed code throughout. The comparison gives a JSON array of operations that
 * qa_defect_library_with_changes can replay in order, with deletes ahead of adds. Two digest
 * functions and a set comparison tell whether two lists carry the same codes, without looking at
 * the rest of the rows.
 */
#include "domain/quality/defect_changes.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

namespace moravel::quality {

namespace {

std::string defect_code_of(const Json& row) {
    return row.is_object() ? record_trimmed(row, "defect_code") : std::string();
}

// The row's code as a view, trimmed, without copying it.
std::string_view defect_code_view(const Json& row) {
    // The view points into the row's own string, so it holds only while the row lives unchanged. A
    // row without a text code gives an empty view.
    if (!row.is_object()) return {};
    auto at = row.find("defect_code");
    if (at == row.end() || !at->is_string()) return {};
    std::string_view code = at->get_ref<const std::string&>();
    while (!code.empty() && std::isspace(static_cast<unsigned char>(code.front()))) code.remove_prefix(1);
    while (!code.empty() && std::isspace(static_cast<unsigned char>(code.back()))) code.remove_suffix(1);
    return code;
}

bool defect_code_is(const Json& row, const std::string& code) { return defect_code_view(row) == code; }

// The row's code as defect_code_of gives it: the stored text itself where
// trimming leaves it as it is, else the trimmed copy held in `scratch`.
std::string_view defect_code_key(const Json& row, std::string& scratch) {
    // The result borrows from the row or from `scratch`. In the second case the next call with the
    // same `scratch` overwrites it, so a caller copies it before reading another row.
    if (row.is_object()) {
        auto at = row.find("defect_code");
        if (at != row.end() && at->is_string()) {
            const std::string& text = at->get_ref<const std::string&>();
            // Only the end bytes matter, as trimming works at the ends. "MAT-001" passes and is
            // returned as stored; " MAT-001" starts with 0x20 and takes the copying path, as does
            // a code with a byte of 0x80 or more at either end.
            auto plain = [](char c) { return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x80; };
            if (text.empty() || (plain(text.front()) && plain(text.back()))) return text;
        }
    }
    scratch = defect_code_of(row);
    return scratch;
}

}  // namespace

namespace {

// `loaded_codes` and `working_codes`, when given, are the lists' codes in order.
Json defect_library_changes_of(const std::vector<Record>& loaded, const std::vector<Record>& working,
                               const std::set<std::string>* touched,
                               const std::vector<std::string>* loaded_codes = nullptr,
                               const std::vector<std::string>* working_codes = nullptr) {
    // The codes looked at by view, each list passed once: a save of one code
    // among thousands made a copy of every code four times.
    std::set<std::string_view, std::less<>> wanted;
    // A null `touched` means that the whole of both lists is compared. Otherwise the views borrow
    // the strings of the caller's set, which outlives this call.
    if (touched)
        for (const auto& code : *touched) wanted.insert(code);
    std::string scratch;
    using Hits = std::vector<std::pair<std::string, const Record*>>;
    auto hits_of = [&](const std::vector<Record>& rows, const std::vector<std::string>* codes) {
        Hits hits;
        for (std::size_t at = 0; at < rows.size(); ++at) {
            // Given codes are read by row position, so they need the same length as `rows`; the
            // overload that passes them checks this first.
            const std::string_view code = codes ? std::string_view((*codes)[at]) : defect_code_key(rows[at], scratch);
            // The code is copied here because the view may point into `scratch`, which the next
            // turn reuses.
            if (!touched || wanted.count(code) > 0) hits.emplace_back(std::string(code), &rows[at]);
        }
        return hits;
    };
    // Both hit lists have to be complete before the maps below are built. The map keys are views
    // into these strings, and a vector that still grew would move them and leave the keys
    // dangling.
    const Hits loaded_hits = hits_of(loaded, loaded_codes);
    const Hits working_hits = hits_of(working, working_codes);
    std::map<std::string_view, const Record*, std::less<>> before;
    std::map<std::string_view, const Record*, std::less<>> now;
    // emplace keeps the first row of a repeated code, so that one serves as the base for the
    // comparison.
    for (const auto& [code, row] : loaded_hits) before.emplace(code, row);
    for (const auto& [code, row] : working_hits) now.emplace(code, row);
    Json all = Json::array();
    // Deletes first: a code freed by a delete can be taken by an add of the same save.
    for (const auto& [code, row] : loaded_hits)
        if (now.find(code) == now.end()) all.push_back(Json{{"op", "delete"}, {"base", *row}});
    // Adds wait in a list of their own so that they end up last. Loaded A, B and working A edited,
    // C give: delete B, change A, add C.
    Json adds = Json::array();
    for (const auto& [code, row] : working_hits) {
        auto at = before.find(code);
        if (at == before.end()) adds.push_back(Json{{"op", "add"}, {"row", *row}});
        else if (*at->second != *row) all.push_back(Json{{"op", "change"}, {"row", *row}, {"base", *at->second}});
    }
    for (auto& change : adds) all.push_back(std::move(change));
    return all;
}

}  // namespace

Json qa_defect_library_changes(const std::vector<Record>& loaded, const std::vector<Record>& working) {
    return defect_library_changes_of(loaded, working, nullptr);
}

Json qa_defect_library_changes(const std::vector<Record>& loaded, const std::vector<Record>& working,
                               const std::set<std::string>& touched) {
    // The shared function would also find nothing for an empty set, but only after walking both
    // lists.
    if (touched.empty()) return Json::array();
    return defect_library_changes_of(loaded, working, &touched);
}

Json qa_defect_library_changes(const std::vector<Record>& loaded, const std::vector<std::string>& loaded_codes,
                               const std::vector<Record>& working, const std::vector<std::string>& working_codes,
                               const std::set<std::string>& touched) {
    if (touched.empty()) return Json::array();
    // Code lists of another length cannot be matched to rows by position, so the codes are read
    // from the rows instead.
    if (loaded_codes.size() != loaded.size() || working_codes.size() != working.size())
        return defect_library_changes_of(loaded, working, &touched);
    return defect_library_changes_of(loaded, working, &touched, &loaded_codes, &working_codes);
}

std::vector<std::string> qa_defect_library_codes(const std::vector<Record>& library) {
    std::vector<std::string> codes;
    codes.reserve(library.size());
    // A row with an empty code gets an entry too, which keeps entry i in step with row i.
    for (const auto& row : library) codes.push_back(defect_code_of(row));
    return codes;
}

std::vector<Record> qa_defect_library_with_changes(const std::vector<Record>& stored, const Json& changes,
                                                   const std::set<std::string>& skip) {
    std::vector<Record> rows = stored;
    if (!changes.is_array()) return rows;
    for (const auto& change : changes) {
        if (!change.is_object()) continue;
        const std::string op = change.value("op", std::string());
        // A delete carries only "base", so its code comes from there. With neither field the row
        // is null, its code is empty and the change is skipped.
        const Json& row = change.contains("row") ? change["row"] : change.value("base", Json());
        const std::string code = defect_code_of(row);
        if (code.empty() || skip.count(code)) continue;
        auto at = std::find_if(rows.begin(), rows.end(), [&](const Record& r) { return defect_code_of(r) == code; });
        if (op == "delete") {
            // Deleting a code that is already gone does nothing.
            if (at != rows.end()) rows.erase(at);
        } else if (op == "add" || op == "change") {
            // Adds and changes are treated alike: a change whose code has vanished from `stored`
            // is appended, and an add whose code is present replaces that row.
            if (at != rows.end()) *at = row;
            else rows.push_back(row);
        }
    }
    return rows;
}

std::vector<Record> qa_defect_library_with_stored(std::vector<Record> library, const std::vector<Record>& rows,
                                                  const std::vector<std::string>& deleted) {
    // A save's few rows are found by a look along the list: indexing
    // thousands of codes for them cost more than the save's request.
    constexpr std::size_t FEW_ROWS = 16;
    if (rows.size() <= FEW_ROWS) {
        for (const auto& row : rows) {
            const std::string code = defect_code_of(row);
            auto at = std::find_if(library.begin(), library.end(), [&](const Record& r) { return defect_code_is(r, code); });
            if (at != library.end()) *at = row;
            else library.push_back(row);
        }
        // Deletes run after the rows are placed, so a code in both lists ends up removed.
        for (const auto& code : deleted)
            std::erase_if(library, [&](const Record& row) { return defect_code_is(row, code); });
        return library;
    }
    // The positions stay valid because the loop below only replaces or appends; erasing waits
    // until the map is no longer needed.
    std::map<std::string, std::size_t> places;
    for (std::size_t at = 0; at < library.size(); ++at) places.emplace(defect_code_of(library[at]), at);
    for (const auto& row : rows) {
        auto found = places.find(defect_code_of(row));
        if (found != places.end()) {
            library[found->second] = row;
        } else {
            // The size before the append is the index the new row will take, so a later row with
            // the same code replaces it.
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
    // The sets below drop repeats, so only this check tells A, B from A, B, B.
    if (library.size() != codes.size()) return false;
    std::set<std::string> held;
    for (const auto& row : library) held.insert(defect_code_of(row));
    return held == std::set<std::string>(codes.begin(), codes.end());
}

namespace {

// A sum of each code's hash does not depend on the order (a library's codes are unique).
struct DefectCodesDigest {
    // Unsigned addition wraps at 64 bits, which keeps the sum independent of order even when it
    // overflows.
    std::uint64_t sum = 0;
    std::size_t count = 0;
    void add(std::string_view code) {
        std::uint64_t hash = 14695981039346656037ull;
        // Reading bytes as unsigned char gives the same hash whether or not plain char is signed.
        for (unsigned char c : code) hash = (hash ^ c) * 1099511628211ull;
        sum += hash;
        ++count;
    }
    std::string text() const {
        // The longest text is 20 digits, a dash, 16 hex digits and the terminator, 38 bytes in
        // all.
        char out[48];
        std::snprintf(out, sizeof out, "%zu-%016llx", count, static_cast<unsigned long long>(sum));
        return out;
    }
};

}  // namespace

std::string qa_defect_codes_digest(const std::vector<std::string>& codes) {
    DefectCodesDigest digest;
    // Codes are hashed as given, while the library version trims them, so untrimmed codes here
    // would give a different digest for the same library.
    for (const auto& code : codes) digest.add(code);
    return digest.text();
}

std::string qa_defect_library_digest(const std::vector<Record>& library) {
    DefectCodesDigest digest;
    for (const auto& row : library) digest.add(defect_code_view(row));
    return digest.text();
}

}  // namespace moravel::quality
