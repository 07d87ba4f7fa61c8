#pragma once
// Lead and baby styles. A baby names its lead in its own overview
// (`lead_style_no`, `lead_season`, `lead_season_year`); a lead marks itself
// with "Lead" or its own code. Nothing else stores the link, so the babies of
// a style are found by scanning the library. Plain functions over the
// library's records, recomputed at every call.
#include "core/record.h"
#include "domain/techpack/rows.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::techpack {

struct TechPackRelationshipContext {
    std::string style_code;         // normalised; empty: neither lead nor baby
    RecordPtr record;               // the saved record, else a copy of the row
    Record overview_data = Record::object();
    std::string raw_parent_value;   // trimmed lead_style_no
    bool is_lead = false;
    bool is_baby = false;
    std::string parent_style_code;  // set only for a baby
    RecordPtr parent_record;        // the lead's saved record (null when none)
    std::vector<RecordPtr> child_rows;               // by trimmed, lower-cased style code
    std::vector<std::string> available_style_codes;  // every other saved style, case-blind order
};

// The saved record of a style code (normalised on both sides), or null.
RecordPtr find_tech_pack_library_record(const std::vector<RecordPtr>& library, std::string_view style_code);

TechPackRelationshipContext get_tech_pack_relationship_context(const Record& row,
                                                               const std::vector<RecordPtr>& library);

// The tab keys whose data a baby takes from its lead.
bool is_tech_pack_inherited_tab(std::string_view tab_key);

// The row itself, or for a baby and an inherited tab a copy carrying the
// lead's data of that tab and `_inherited_from_style`.
Record get_tech_pack_effective_detail_row(const Record& row, std::string_view tab_key,
                                          const std::vector<RecordPtr>& library);
// The copy for a baby's inherited tab; nothing where the row itself is shown,
// so that a caller reads the row in place.
std::optional<Record> tech_pack_inherited_detail_row(const Record& row, std::string_view tab_key,
                                                     const std::vector<RecordPtr>& library);

// The codes typed in the add dialog: normalised, without empty ones and repeats.
std::vector<std::string> requested_baby_style_codes(const std::vector<std::string>& entries);

// What an add links: the lead itself and its current babies are skipped.
struct BabyLinkPlan {
    std::vector<std::string> link;
    std::vector<std::string> skipped;
};
BabyLinkPlan plan_tech_pack_baby_links(std::string_view lead_code, const std::vector<std::string>& requested,
                                       const std::vector<std::string>& current_babies);

// The lead's season for its babies: the overview's season, else the row's.
struct LeadSeason {
    std::string season;
    std::string season_year;
};
LeadSeason tech_pack_lead_season(const Record& lead_row, const Record& lead_overview);

// The changes that link one baby: only the three lead keys and the season
// year travel, so every other key of the baby's record stays as stored.
Record tech_pack_baby_link_changes(std::string_view baby_code, std::string_view lead_code, const LeadSeason& lead,
                                   std::string_view now);
// The changes that unlink a baby: the three lead keys as explicit clears.
Record tech_pack_baby_unlink_changes(std::string_view baby_code, std::string_view now);
// The record shown while the unlink is being saved.
Record tech_pack_unlinked_record(const Record& saved, std::string_view baby_code, std::string_view now);

// "Linked {n} baby style(s) to lead style {lead}: {codes} | Skipped existing/self style(s): {codes}".
std::string tech_pack_baby_link_status(std::string_view lead_code, const std::vector<std::string>& linked,
                                       const std::vector<std::string>& skipped);

}  // namespace moravel::domain::techpack
