#pragma once
// What the Samples list adds to each record from the rest of the system:
// buyer, parent, season, the ship and ex-factory dates of the approved orders
// of its style, its latest editor and a computed total. The facts are made
// once per load (on the loader's worker) and kept, so that a stored row is
// enriched again without reading any order.
#include "core/list_helpers.h"
#include "core/record.h"
#include "domain/techpack/rows.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace moravel::domain::samples {

inline constexpr std::array<const char*, 6> SAMPLE_ENRICHED_FIELDS = {"buyer", "parent_summary", "season",
                                                                      "ihd", "ex_fty_date_plan", "latest_user"};

struct SampleEnrichment {
    std::set<std::string> active_prefixes;
    techpack::PoLinkMap po_links;  // style code -> links of its approved orders
    // Style code -> "Lead", the lead style or ""; style code -> season display. None: "".
    std::function<std::string(const std::string& style_code)> parent_of;
    std::function<std::string(const std::string& style_code)> season_of;
    std::map<std::string, std::string, std::less<>> latest_users;  // record id -> editor's name
};

// A copy of the record with the six display fields and, when it has none, its total.
Record enrich_sample_row(const Record& record, const SampleEnrichment& facts);
std::vector<Record> enrich_sample_rows(const std::vector<Record>& records, const SampleEnrichment& facts);

// One field of the list row a stored record makes, without copying the record:
// the six display fields from the facts, a computed total when the record has
// none, the people-in-charge summary; any other field as stored.
Json sample_list_value(const Record& record, std::string_view field, const SampleEnrichment& facts);
// The text a list cell shows for a column of that row.
std::string sample_list_cell(const Record& record, std::string_view column, const SampleEnrichment& facts);
// The lower-cased text "All" searches in, over the row's fields.
std::string sample_list_search_text(const Record& record, const SampleEnrichment& facts);
// A sort key: dates as dates (a text without one sorts first), the earliest
// ship or ex-factory date of several, any other field by its lower-cased text.
SortKey sample_sort_value(const Record& record, std::string_view key, const SampleEnrichment& facts);

}  // namespace moravel::domain::samples
