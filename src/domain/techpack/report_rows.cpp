/*
 * Turns rows of mixed JSON values into flat rows of display values for a report. The export first
 * cuts a row down to the keys a report can select, then passes it through the normaliser, which
 * converts value by value.
 */
#include "domain/techpack/report_rows.h"

#include "core/text.h"
#include "domain/orders/report_rows.h"

#include <set>
#include <string>

namespace moravel::domain::techpack {

namespace {

// Null and blank entries leave no gap between separators: ["A", null, " B "] is joined as "A | B".
// A list with nothing to show becomes "-".
Json tech_pack_display_value(const Json& value) {
    if (value.is_array()) {
        std::vector<std::string> parts;
        for (const Json& item : value) {
            if (item.is_null()) continue;
            std::string text = trim(item.is_string() ? item.get<std::string>() : dump_json(item));
            if (!text.empty()) parts.push_back(std::move(text));
        }
        return parts.empty() ? Json("-") : orders::report_display_value(Json(join(parts, " | ")));
    }
    if (value.is_object()) return orders::report_display_value(Json(dump_json(value, false)));
    return orders::report_display_value(value);
}

}  // namespace

Record normalize_tech_pack_report_record(const Record& row) {
    Record out = Record::object();
    if (!row.is_object()) return out;
    for (const auto& [key, value] : row.items()) out[key] = tech_pack_display_value(value);
    return out;
}

std::vector<Record> build_tech_pack_export_rows(const std::vector<Record>& rows) {
    static const std::set<std::string> reportable = [] {
        const auto keys = orders::report_field_keys("all");
        return std::set<std::string>(keys.begin(), keys.end());
    }();
    std::vector<Record> out;
    out.reserve(rows.size());
    for (const Record& row : rows) {
        // A row that is no map still yields an empty record, so output and input positions match.
        Record kept = Record::object();
        if (row.is_object())
            for (const auto& [key, value] : row.items())
                if (reportable.count(key)) kept[key] = value;
        out.push_back(normalize_tech_pack_report_record(kept));
    }
    return out;
}

}  // namespace moravel::domain::techpack
