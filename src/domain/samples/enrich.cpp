#include "domain/samples/enrich.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/common/collections.h"
#include "domain/samples/records.h"

namespace moravel::domain::samples {

Record enrich_sample_row(const Record& record, const SampleEnrichment& facts) {
    Record row = record.is_object() ? record : Record::object();
    std::string style = record_trimmed(row, "style_code");
    if (style.empty()) style = record_trimmed(row, "style");
    const std::string code = normalize_style_text(style);
    row["buyer"] = data::get_style_buyer(Json(code), facts.active_prefixes);
    row["parent_summary"] = facts.parent_of && !code.empty() ? facts.parent_of(code) : std::string();
    row["season"] = facts.season_of && !code.empty() ? facts.season_of(code) : std::string();
    auto links = facts.po_links.find(code);
    const Json none = Json::array();
    const Json& style_links = links == facts.po_links.end() ? none : links->second;
    row["ihd"] = techpack::summarize_style_po_schedule_values(style_links, "ihd");
    row["ex_fty_date_plan"] = techpack::summarize_style_po_schedule_values(style_links, "ex_fty_date_plan");
    auto editor = facts.latest_users.find(record_trimmed(row, "record_id"));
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

}  // namespace moravel::domain::samples
