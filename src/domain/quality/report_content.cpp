/*
 * Completes an inspection's report and works out its results, and searches the defect library by
 * name. default_inspection_report takes the stored report and fills its gaps;
 * calculate_defect_result then judges the defect list against the acceptance number. That verdict
 * is one of the four parts collected_overall_result combines, and overall_result_was_chosen
 * repeats the combination to tell a derived result from a user's own. The library search compares
 * query and names in the same accent-free form, and find_defect_library_match narrows its ranked
 * rows to one. The functions keep no state between calls.
 */
#include "domain/quality/report_content.h"

#include "core/text.h"
#include "domain/quality/defects.h"
#include "domain/quality/records.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <map>

namespace moravel::quality {

namespace {

// The whole text as a decimal number, whatever the process's locale.
bool read_decimal(std::string_view text, double& number) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // std::from_chars takes a minus sign but refuses a leading plus, so one is skipped here.
    if (first != last && *first == '+') ++first;
    auto [end, error] = std::from_chars(first, last, number);
    // Requiring the end of the text refuses "12 pcs", which from_chars alone would read as 12. It
    // also accepts "inf" and "nan", so callers test for a finite number themselves.
    return error == std::errc() && end == last;
}

std::string report_text(const Json& value) { return value.is_null() ? std::string() : json_text(value); }

// A quantity or acceptance number truncated toward zero; 0 for anything unreadable or negative.
long long whole_count(const Json& value) {
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else {
        std::string text = trim(report_text(value));
        if (text.empty()) return 0;
        if (!read_decimal(text, number)) return 0;
    }
    if (!std::isfinite(number) || number <= 0) return 0;
    // The limit keeps the cast below within the range of long long. Fractions are cut, so 2.9
    // counts as 2.
    if (number > 1e15) return 1'000'000'000'000'000LL;
    return static_cast<long long>(std::trunc(number));
}

// Any language other than "vi" selects the English name.
std::string defect_name_key(std::string_view language) { return language == "vi" ? "defect_name_vi" : "defect_name"; }

}  // namespace

// "Button / Hook & Bar / Nút / Cúc cài" becomes "button", so a stored key still matches when only
// the words after the first slash differ. The labels of QA_CHECK_ITEMS must therefore stay
// distinct before their first slash.
std::string _check_item_key(std::string_view label) {
    std::string text(label);
    auto slash = text.find('/');
    if (slash != std::string::npos) text = text.substr(0, slash);
    return fold_case(trim(text));
}

Record _normalized_checks(const Json& value) {
    // Stored keys are first reduced to match keys, then looked up item by item, so the result
    // carries the full current labels whatever spelling was stored. Status texts are not checked
    // against QA_CHECK_STATUSES.
    std::map<std::string, std::string> by_key;
    if (value.is_object())
        for (auto it = value.begin(); it != value.end(); ++it) by_key[_check_item_key(it.key())] = report_text(it.value());
    Record checks = Record::object();
    for (const char* label : QA_CHECK_ITEMS) {
        auto found = by_key.find(_check_item_key(label));
        checks[label] = found == by_key.end() ? std::string() : found->second;
    }
    return checks;
}

Record default_inspection_report(const Json& inspection, const ReportDefaults& defaults) {
    // The stored report copied once: it may hold many defects.
    Record report = Record::object();
    if (inspection.is_object())
        if (auto stored = inspection.find("inspection_report"); stored != inspection.end() && stored->is_object()) report = *stored;
    // Tests only whether the key is present: a stored empty text or null stays and is not replaced
    // by the default.
    auto fill = [&](const char* key, Json value) {
        if (!report.contains(key)) report[key] = std::move(value);
    };
    // The inspection's own date is preferred to today's.
    std::string date = inspection.is_object() ? trim(qa_field_text(inspection, "inspection_date")) : std::string();
    fill("audit_date", date.empty() ? defaults.today : date);
    fill("inspector", !trim(defaults.user_display_name).empty() ? trim(defaults.user_display_name)
                                                                : trim(defaults.user_email));
    report["check_items"] = _normalized_checks(report.value("check_items", Json()));
    fill("measurement_images", Json::array());
    // fill leaves a present value of the wrong type alone, so that case is replaced separately.
    if (!report["measurement_images"].is_array()) report["measurement_images"] = Json::array();
    for (const char* key : {"measurement_qty", "measurement_oot", "measurement_allowed", "measurement_result"})
        fill(key, "");
    fill("defects", Json::array());
    // Only entries that are defects; a list of them all stays as it is.
    Json& listed = report["defects"];
    if (!listed.is_array()) listed = Json::array();
    else if (!std::all_of(listed.begin(), listed.end(), [](const Json& entry) { return entry.is_object(); })) {
        // Entries are moved rather than copied, and their order is kept.
        Json defects = Json::array();
        for (auto& entry : listed)
            if (entry.is_object()) defects.push_back(std::move(entry));
        listed = std::move(defects);
    }
    for (const char* key : {"workmanship_result", "packing_result", "overall_result", "corrective_action", "updated_at"})
        fill(key, "");
    return report;
}

// Defects are weighed by quantity, not by number of entries. A type that is not exactly one of the
// three names adds nothing to the totals.
std::pair<std::string, DefectTotals> calculate_defect_result(const Json& defects, const Json& accept) {
    DefectTotals totals;
    if (defects.is_array())
        for (const auto& entry : defects) {
            if (!entry.is_object()) continue;
            const long long qty = whole_count(entry.value("qty", Json()));
            const std::string type = report_text(entry.value("defect_type", Json()));
            if (type == "Critical") totals.critical += qty;
            else if (type == "Major") totals.major += qty;
            else if (type == "Minor") totals.minor += qty;
        }
    // Critical defects fail at any acceptance number, and they count in the sum too. With accept
    // 3, two Major and one Minor pass, while two of each make 4 and fail. An empty accept reads as
    // 0.
    const bool fail = totals.critical > 0 || totals.sum() > whole_count(accept);
    return {fail ? "Fail" : "Pass", totals};
}

std::string collected_overall_result(std::string_view chosen, std::string_view workmanship,
                                     std::string_view measurement, std::string_view packing,
                                     std::string_view defect_result) {
    // A choice is returned as written, without checking that it is Pass or Fail.
    if (!trim(chosen).empty()) return trim(chosen);
    const std::string parts[] = {trim(workmanship), trim(measurement), trim(packing), trim(defect_result)};
    // Fail is tested first, so one failed part decides even while others are still blank. Pass
    // needs all four, and a blank part leaves the result empty.
    if (std::any_of(std::begin(parts), std::end(parts), [](const std::string& p) { return p == "Fail"; })) return "Fail";
    if (std::all_of(std::begin(parts), std::end(parts), [](const std::string& p) { return p == "Pass"; })) return "Pass";
    return {};
}

bool overall_result_was_chosen(const Json& report, const Json& accept) {
    if (!report.is_object()) return false;
    const std::string stored = trim(report_text(report.value("overall_result", Json())));
    if (stored.empty()) return false;
    const std::string defect = calculate_defect_result(report.value("defects", Json()), accept).first;
    // The defect result stands in for workmanship as well, so the stored workmanship_result plays
    // no part. A stored "Pass" with packing still blank counts as chosen, because the parts give
    // an empty result. A choice equal to the derived result cannot be told apart and returns
    // false.
    return stored != collected_overall_result("", defect, report_text(report.value("measurement_result", Json())),
                                              report_text(report.value("packing_result", Json())), defect);
}

// The report says "Fail" where the inspection record says "Reject".
std::string inspection_record_result(std::string_view overall_result) {
    const std::string text = trim(overall_result);
    if (text == "Pass") return "Pass";
    if (text == "Fail") return "Reject";
    return {};
}

std::string inspection_report_title(std::string_view inspection_type) {
    std::string type = fold_case(trim(inspection_type));
    // An empty type is titled as final, and so is any type not recognised below.
    if (type.empty()) type = "final";
    if (type == "inline") return "FQA INLINE INSPECTION REPORT / BÁO CÁO KIỂM TRÊN CHUYỀN";
    if (type == "re final" || type == "re-final" || type == "refinal")
        return "FQA RE-FINAL INSPECTION REPORT / BÁO CÁO TÁI KIỂM CUỐI";
    return "FQA FINAL INSPECTION REPORT / BÁO CÁO KIỂM CUỐI";
}

std::string _search_text(const Json& value) { return _qa_defect_search_text(value); }

std::vector<Record> search_defect_codes(const Json& value, const std::vector<Record>& defect_codes,
                                        std::string_view language, std::size_t limit) {
    const std::string query = _search_text(value);
    std::vector<Record> found;
    // An empty query lists the library from its start, up to the limit.
    if (query.empty()) {
        for (std::size_t at = 0; at < defect_codes.size() && found.size() < limit; ++at) found.push_back(defect_codes[at]);
        return found;
    }
    const std::string key = defect_name_key(language);
    std::vector<std::pair<int, std::size_t>> ranked;
    for (std::size_t at = 0; at < defect_codes.size(); ++at) {
        const std::string name = _search_text(defect_codes[at].value(key, Json()));
        // For the query "hole", the name "hole" ranks 0, "hole in seam" 1 and "button hole" 2. A
        // row that stays at -1 is left out.
        int rank = -1;
        if (name == query) rank = 0;
        else if (name.rfind(query, 0) == 0) rank = 1;
        else if (name.find(query) != std::string::npos) rank = 2;
        if (rank >= 0) ranked.emplace_back(rank, at);
    }
    // The sort is stable, so rows of equal rank keep their library order.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [rank, at] : ranked) {
        // The limit applies after ranking, so an exact name late in the library is not crowded out
        // by earlier partial matches.
        if (found.size() >= limit) break;
        found.push_back(defect_codes[at]);
    }
    return found;
}

std::optional<Record> find_defect_library_match(const Json& value, const std::vector<Record>& defect_codes,
                                                std::string_view language) {
    // An empty name names no defect (the first rows of the library are no match for it).
    const std::string query = _search_text(value);
    if (query.empty()) return std::nullopt;
    const auto results = search_defect_codes(value, defect_codes, language);
    if (results.empty()) return std::nullopt;
    const std::string key = defect_name_key(language);
    // An exact name wins even when the query is also part of other names. Exact rows rank first,
    // so the search limit does not cut them off in favour of partial ones.
    for (const auto& row : results)
        if (_search_text(row.value(key, Json())) == query) return row;
    // A partial name is accepted only when it fits a single row; with several candidates the
    // caller gets none.
    if (results.size() == 1) return results.front();
    return std::nullopt;
}

std::string bilingual_defect_description(const Json& defect) {
    if (!defect.is_object()) return {};
    std::string out;
    for (const char* key : {"description", "description_vi"}) {
        std::string text = trim(report_text(defect.value(key, Json())));
        // Skipping blanks before adding the separator avoids an empty line when one language is
        // missing.
        if (text.empty()) continue;
        if (!out.empty()) out += '\n';
        out += text;
    }
    return out;
}

std::optional<long long> defect_qty_from_text(std::string_view text) {
    std::string trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    double number = 0;
    if (!read_decimal(trimmed, number) || !std::isfinite(number)) return std::nullopt;
    // Capped before the cast so that a huge entry fits: "5e12" gives 1000000000. "2.7" gives 2,
    // and "0" is raised to 1.
    if (number > 1e9) number = 1e9;
    return std::max<long long>(1, static_cast<long long>(std::trunc(number)));
}

}  // namespace moravel::quality
