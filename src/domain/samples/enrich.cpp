/*
 * Joins a stored sample record with facts gathered beforehand, by two routes. One builds complete
 * rows holding the derived fields; the other works out a single field when asked, and the cell
 * text, search text and sort key are built on that one. Both routes look up by the normalised
 * style code and the record id, and both only read the facts. The derivations are written out
 * twice, so a rule changed in one route must be changed in the other or a row and its list cell
 * will disagree.
 */
#include "domain/samples/enrich.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/common/collections.h"
#include "domain/samples/list_rules.h"
#include "domain/samples/records.h"

#include <algorithm>

namespace moravel::domain::samples {

// Derived fields overwrite any stored under the same key, except the total, which is filled only
// when blank. A record that is not an object becomes an empty one and still gets its fields.
Record enrich_sample_row(const Record& record, const SampleEnrichment& facts) {
    Record row = record.is_object() ? record : Record::object();
    std::string style = record_trimmed(row, "style_code");
    if (style.empty()) style = record_trimmed(row, "style");
    const std::string code = normalize_style_text(style);
    row["buyer"] = data::get_style_buyer(Json(code), facts.active_prefixes);
    // The lookup is tested before the call because calling an empty std::function throws; a blank
    // code skips it too.
    row["parent_summary"] = facts.parent_of && !code.empty() ? facts.parent_of(code) : std::string();
    row["season"] = facts.season_of && !code.empty() ? facts.season_of(code) : std::string();
    auto links = facts.po_links.find(code);
    // Named so that the reference below has something to bind to when the style has no links.
    const Json none = Json::array();
    const Json& style_links = links == facts.po_links.end() ? none : links->second;
    row["ihd"] = techpack::summarize_style_po_schedule_values(style_links, "ihd");
    row["ex_fty_date_plan"] = techpack::summarize_style_po_schedule_values(style_links, "ex_fty_date_plan");
    auto editor = facts.latest_users.find(record_trimmed(row, "record_id"));
    // Trimming serves only the blank test: "  " becomes "-", while " Ann " keeps its spaces.
    row["latest_user"] = editor == facts.latest_users.end() || trim(editor->second).empty() ? std::string("-")
                                                                                           : editor->second;
    if (record_trimmed(row, "total_quantity").empty())
        row["total_quantity"] = calculate_sample_quantity_total(split_sample_multiline_field(row.value("quantity", Json(""))));
    return row;
}

std::vector<Record> enrich_sample_rows(const std::vector<Record>& records, const SampleEnrichment& facts) {
    std::vector<Record> rows;
    rows.reserve(records.size());
    for (const auto& record : records) rows.push_back(enrich_sample_row(record, facts));
    return rows;
}

namespace {

// Comparing with a string_view matches the characters, not the pointers held in the array.
bool is_enriched_field(std::string_view field) {
    return std::find(SAMPLE_ENRICHED_FIELDS.begin(), SAMPLE_ENRICHED_FIELDS.end(), field) != SAMPLE_ENRICHED_FIELDS.end();
}

std::string record_style_code(const Record& record) {
    std::string style = record_trimmed(record, "style_code");
    if (style.empty()) style = record_trimmed(record, "style");
    return normalize_style_text(style);
}

}  // namespace

// Derived fields are tested first, so a stored value under one of those names is ignored, as in
// the full row. Null comes back for a record that is not an object or a field it lacks.
Json sample_list_value(const Record& record, std::string_view field, const SampleEnrichment& facts) {
    if (!record.is_object()) return Json();
    if (is_enriched_field(field)) {
        const std::string code = record_style_code(record);
        if (field == "buyer") return data::get_style_buyer(Json(code), facts.active_prefixes);
        if (field == "parent_summary") return facts.parent_of && !code.empty() ? facts.parent_of(code) : std::string();
        if (field == "season") return facts.season_of && !code.empty() ? facts.season_of(code) : std::string();
        if (field == "latest_user") {
            auto editor = facts.latest_users.find(record_trimmed(record, "record_id"));
            return editor == facts.latest_users.end() || trim(editor->second).empty() ? std::string("-")
                                                                                     : editor->second;
        }
        // Only the two schedule dates reach this point, and the field name tells the summary which
        // one. A new enriched field needs its own branch above.
        auto links = facts.po_links.find(code);
        if (links == facts.po_links.end()) return techpack::summarize_style_po_schedule_values(Json::array(), field);
        return techpack::summarize_style_po_schedule_values(links->second, field);
    }
    if (field == "total_quantity" && record_trimmed(record, "total_quantity").empty())
        return calculate_sample_quantity_total(split_sample_multiline_field(record.value("quantity", Json(""))));
    if (field == "pic_summary") return format_sample_pic_summary(record);
    auto it = record.find(field);
    return it == record.end() ? Json() : *it;
}

std::string sample_list_cell(const Record& record, std::string_view column, const SampleEnrichment& facts) {
    // Formatted for the cell alone; search and sort read the quantity as stored.
    if (column == "quantity") return display_value(format_sample_quantity_display(record.value("quantity", Json(""))));
    return display_value(sample_list_value(record, column, facts));
}

std::string sample_list_search_text(const Record& record, const SampleEnrichment& facts) {
    std::string text;
    for (const char* key : SAMPLES_COLUMNS) {
        // The space keeps the end of one value and the start of the next from matching as one
        // word.
        if (!text.empty()) text += ' ';
        text += display_value(sample_list_value(record, key, facts));
    }
    return fold_case(text);
}

SortKey sample_sort_value(const Record& record, std::string_view key, const SampleEnrichment& facts) {
    const Json value = sample_list_value(record, key, facts);
    // The empty fallback makes a missing value sort as blank text rather than as a placeholder.
    const std::string text = value.is_string() ? value.get<std::string>() : display_value(value, "");
    if (key == "created_at" || key == "updated_at" || key == "ihd" || key == "ex_fty_date_plan")
        return parse_sort_value(key, text);
    if (is_samples_date_field(key)) {
        auto date = parse_date_filter_value(text);
        // An unreadable date still yields a date-time, so the column's keys stay of one kind and
        // compare with each other.
        return date ? LocalDateTime::from_date(*date) : LocalDateTime::earliest();
    }
    return fold_case(trim(text));
}

}  // namespace moravel::domain::samples
