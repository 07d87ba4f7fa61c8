/*
 * Works out from a library of records how one style relates to the others, and builds the records
 * that set or clear that relation. The relationship context comes first: it prefers the saved
 * record over the given row, resolves the parent and scans for children. The inherited detail row
 * rests on that context and overlays the parent's data for one tab. Adding babies is a chain:
 * typed codes are normalised, split into link and skip lists, and turned into change records
 * carrying the lead's season. Only constant tables outlive a call, and the inputs are left
 * unmodified.
 */
#include "domain/techpack/lead_styles.h"

#include "core/style_code.h"
#include "core/text.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>

namespace moravel::domain::techpack {

namespace {

// A non-object, a missing key and a code that normalises to nothing all give an empty string,
// which the callers treat as having no style.
std::string style_of(const Json& record) {
    if (!record.is_object()) return {};
    auto it = record.find("style_code");
    return it == record.end() ? std::string() : normalize_style_identifier(*it);
}

// The reference points into `record` or at the shared empty object, so it holds only while the
// record lives and keeps its overview unchanged.
const Record& overview_of(const Record& record) {
    static const Record empty = Record::object();
    if (!record.is_object()) return empty;
    auto it = record.find("overview_data");
    return it != record.end() && it->is_object() ? *it : empty;
}

struct InheritedKeys {
    std::string_view tab;
    std::vector<std::string_view> lists;
    std::vector<std::string_view> texts;
};

// Lists and texts are kept apart because their defaults differ: a key the lead lacks becomes an
// empty array or an empty string.
const std::array<InheritedKeys, 4>& inherited_keys() {
    static const std::array<InheritedKeys, 4> table = {{
        {"constructions", {"construction_data"}, {"construction_summary"}},
        {"instructions", {"design_intent_data", "attachments_data"}, {"instructions_notes"}},
        {"stitching", {"stitching_data"}, {"stitching_notes"}},
        {"pom", {"pom_data"}, {"pom_notes"}},
    }};
    return table;
}

}  // namespace

RecordPtr find_tech_pack_library_record(const std::vector<RecordPtr>& library, std::string_view style_code) {
    const std::string wanted = normalize_style_identifier(Json(std::string(style_code)));
    // Without this check a blank code would equal the empty code of a record that has none. Of
    // several records with the same code, the first in library order is returned.
    if (wanted.empty()) return nullptr;
    for (const RecordPtr& record : library)
        if (record && style_of(*record) == wanted) return record;
    return nullptr;
}

TechPackRelationshipContext get_tech_pack_relationship_context(const Record& row,
                                                               const std::vector<RecordPtr>& library) {
    TechPackRelationshipContext ctx;
    ctx.style_code = style_of(row);
    RecordPtr saved = find_tech_pack_library_record(library, ctx.style_code);
    // The saved record wins, so a lead named only in the passed row is ignored once the style is
    // in the library. The row is copied only when no saved record exists.
    ctx.record = saved ? saved : std::make_shared<const Record>(row.is_object() ? row : Record::object());
    ctx.overview_data = overview_of(*ctx.record);
    // An empty code would match the empty lead of unlinked records in the scan below and turn them
    // into children.
    if (ctx.style_code.empty()) return ctx;

    ctx.raw_parent_value = trim(json_text(ctx.overview_data.value("lead_style_no", Json(""))));
    const std::string parent_code = normalize_style_identifier(Json(ctx.raw_parent_value));
    // The lead test comes first so that a style naming itself does not become its own baby. For
    // style "A1", the values "Lead", "LEAD" and "A1" make it a lead, while "B2" goes on to the
    // parent lookup.
    ctx.is_lead = to_lower_ascii(ctx.raw_parent_value) == "lead" || parent_code == ctx.style_code;
    if (!ctx.is_lead && !parent_code.empty()) {
        // A parent code that is not in the library leaves both flags false; only
        // `raw_parent_value` still shows what was entered.
        if (RecordPtr parent = find_tech_pack_library_record(library, parent_code)) {
            ctx.parent_style_code = parent_code;
            ctx.parent_record = parent;
            ctx.is_baby = true;
        }
    }

    // The set drops repeated codes, whereas `child_rows` can hold two records of the same code if
    // both name this style.
    std::set<std::string> others;
    for (const RecordPtr& record : library) {
        if (!record) continue;
        const std::string code = style_of(*record);
        if (code.empty() || code == ctx.style_code) continue;
        others.insert(code);
        // Children are gathered whether or not this style marks itself as a lead.
        const std::string lead = normalize_style_identifier(overview_of(*record).value("lead_style_no", Json("")));
        if (lead == ctx.style_code) ctx.child_rows.push_back(record);
    }
    // Reading a key this way needs an object; the scan has ensured that, since only records with a
    // non-empty code get into `child_rows`.
    auto sort_key = [](const RecordPtr& r) { return to_lower_ascii(trim(json_text(r->value("style_code", Json(""))))); };
    std::stable_sort(ctx.child_rows.begin(), ctx.child_rows.end(),
                     [&](const RecordPtr& a, const RecordPtr& b) { return sort_key(a) < sort_key(b); });
    ctx.available_style_codes.assign(others.begin(), others.end());
    // The set is ordered by character value, which puts "B" before "a"; this second sort makes the
    // order case-blind.
    std::stable_sort(ctx.available_style_codes.begin(), ctx.available_style_codes.end(),
                     [](const std::string& a, const std::string& b) { return to_lower_ascii(a) < to_lower_ascii(b); });
    return ctx;
}

bool is_tech_pack_inherited_tab(std::string_view tab_key) {
    const auto& table = inherited_keys();
    return std::any_of(table.begin(), table.end(), [&](const InheritedKeys& k) { return k.tab == tab_key; });
}

Record get_tech_pack_effective_detail_row(const Record& row, std::string_view tab_key,
                                          const std::vector<RecordPtr>& library) {
    std::optional<Record> inherited = tech_pack_inherited_detail_row(row, tab_key, library);
    return inherited ? std::move(*inherited) : row;
}

std::optional<Record> tech_pack_inherited_detail_row(const Record& row, std::string_view tab_key,
                                                     const std::vector<RecordPtr>& library) {
    const auto& table = inherited_keys();
    auto keys = std::find_if(table.begin(), table.end(), [&](const InheritedKeys& k) { return k.tab == tab_key; });
    if (keys == table.end()) return std::nullopt;
    const TechPackRelationshipContext ctx = get_tech_pack_relationship_context(row, library);
    // A lead, an unrelated style and a baby whose lead is not saved all show their own data.
    if (!ctx.is_baby || !ctx.parent_record) return std::nullopt;
    Record effective = row;
    const Record& lead = *ctx.parent_record;
    for (std::string_view key : keys->lists) {
        auto it = lead.find(std::string(key));
        // The lead's value replaces the baby's even when the lead has none, so the baby's own
        // entries do not show through on an inherited tab.
        effective[std::string(key)] = it != lead.end() && it->is_array() ? *it : Json::array();
    }
    for (std::string_view key : keys->texts)
        effective[std::string(key)] = trim(json_text(lead.value(std::string(key), Json(""))));
    effective["_inherited_from_style"] = ctx.parent_style_code;
    return effective;
}

std::vector<std::string> requested_baby_style_codes(const std::vector<std::string>& entries) {
    std::vector<std::string> codes;
    for (const std::string& entry : entries) {
        std::string code = normalize_style_identifier(Json(entry));
        // The linear search keeps the codes in the order typed, which a set would lose.
        if (!code.empty() && std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    return codes;
}

// Codes are compared as plain strings, so they must arrive normalised. With lead "A1", current
// baby "C3" and requested "A1", "B2", "C3", the plan links "B2" and skips "A1" and "C3".
BabyLinkPlan plan_tech_pack_baby_links(std::string_view lead_code, const std::vector<std::string>& requested,
                                       const std::vector<std::string>& current_babies) {
    BabyLinkPlan plan;
    std::set<std::string> taken(current_babies.begin(), current_babies.end());
    for (const std::string& code : requested) {
        if (code == lead_code || taken.contains(code)) {
            plan.skipped.push_back(code);
            continue;
        }
        plan.link.push_back(code);
        // Marking the code as taken sends a repeat within the same request to the skipped list.
        taken.insert(code);
    }
    return plan;
}

LeadSeason tech_pack_lead_season(const Record& lead_row, const Record& lead_overview) {
    LeadSeason lead;
    lead.season = trim(json_text(lead_overview.value("season", Json(""))));
    if (lead.season.empty() && lead_row.is_object()) lead.season = trim(json_text(lead_row.value("season", Json(""))));
    // Unlike the season, the year has no fallback to the row.
    lead.season_year = trim(json_text(lead_overview.value("season_year", Json(""))));
    return lead;
}

Record tech_pack_baby_link_changes(std::string_view baby_code, std::string_view lead_code, const LeadSeason& lead,
                                   std::string_view now) {
    Record overview = {{"lead_style_no", std::string(lead_code)},
                       {"lead_season", lead.season},
                       {"lead_season_year", lead.season_year}};
    Record changes = {{"style_code", std::string(baby_code)}};
    // An empty year is left out here and at the top level, so linking to a lead without a year
    // does not blank the baby's own. `lead_season_year` is written even when empty.
    if (!lead.season_year.empty()) overview["season_year"] = lead.season_year;
    changes["overview_data"] = std::move(overview);
    changes["last_updated"] = std::string(now);
    if (!lead.season_year.empty()) changes["season_year"] = lead.season_year;
    return changes;
}

// The season year is not among the clears, so a year taken over from the lead remains after
// unlinking.
Record tech_pack_baby_unlink_changes(std::string_view baby_code, std::string_view now) {
    return {{"style_code", std::string(baby_code)},
            {"overview_data", {{"lead_style_no", ""}, {"lead_season", ""}, {"lead_season_year", ""}}},
            {"last_updated", std::string(now)}};
}

Record tech_pack_unlinked_record(const Record& saved, std::string_view baby_code, std::string_view now) {
    Record record = saved.is_object() ? saved : Record::object();
    // This has to be a copy: the source is a reference into `record`, whose overview is replaced
    // below.
    Record overview = overview_of(record);
    for (const char* key : {"lead_style_no", "lead_season", "lead_season_year"}) overview[key] = "";
    record["overview_data"] = std::move(overview);
    record["style_code"] = std::string(baby_code);
    record["last_updated"] = std::string(now);
    return record;
}

std::string tech_pack_baby_link_status(std::string_view lead_code, const std::vector<std::string>& linked,
                                       const std::vector<std::string>& skipped) {
    // Only the listing is capped: with ten linked styles the text says 10 but names the first
    // eight.
    auto first_eight = [](const std::vector<std::string>& codes) {
        std::vector<std::string> head(codes.begin(), codes.begin() + std::min<std::size_t>(codes.size(), 8));
        return join(head, ", ");
    };
    std::vector<std::string> parts;
    if (!linked.empty())
        parts.push_back("Linked " + std::to_string(linked.size()) + " baby style(s) to lead style " +
                        std::string(lead_code) + ": " + first_eight(linked));
    if (!skipped.empty()) parts.push_back("Skipped existing/self style(s): " + first_eight(skipped));
    if (parts.empty()) return "No baby style changed for " + std::string(lead_code) + ".";
    return join(parts, " | ");
}

}  // namespace moravel::domain::techpack
