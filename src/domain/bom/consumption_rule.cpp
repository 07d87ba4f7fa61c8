/*
 * Works out what the consumption versions of a style hold, given which BOM items are approved. An
 * optional filter collects the ids and codes that the styles' lines link and picks the rows worth
 * reading; the approval index normalises those rows and answers lookups by id, code and style. The
 * rule then runs a record against that index: it drops lines without an approved item, corrects
 * units, rebuilds production's group lines, and returns the versions along with the edit
 * operations. A separate link index tells which styles a saved item touches.
 */
#include "domain/bom/consumption_rule.h"

#include "core/ids.h"
#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/costing/form_cache.h"
#include "domain/bom/record.h"
#include "domain/bom/units.h"
#include "store/tech_pack_merge.h"

#include <algorithm>
#include <cmath>

namespace moravel::domain::bom {

namespace {

// The two lists run in parallel: the rule uses one index for both and loops to a literal 5, so a
// new type needs an entry in each and a new loop bound.
constexpr const char* RULE_VERSION_TYPES[] = {"costing", "sample", "booking", "production", "settlement"};
constexpr const char* RULE_VERSION_NAMES[] = {"Costing", "Sample", "Booking", "Production", "Settlement"};

std::string rule_text(const Json& map, std::string_view key) {
    if (!map.is_object()) return {};
    auto it = map.find(key);
    return it == map.end() ? std::string() : trim(json_text(*it));
}

std::string upper_text(const Json& map, std::string_view key) { return to_upper_text(rule_text(map, key)); }

std::string purchase_unit_of(const Record& item) {
    std::string unit = rule_text(item, "purchase_uom");
    if (unit.empty()) unit = rule_text(item, "uom");
    return to_upper_text(unit);
}

int item_type_order(const std::string& type) {
    std::string upper = to_upper_text(type);
    if (upper == "LABEL") return 10;
    if (upper == "TRIMS" || upper == "TRIM") return 20;
    if (upper == "PACKAGING") return 30;
    if (upper == "FABRIC") return 40;
    return 999;
}

std::string zero_padded(std::size_t number) {
    std::string text = std::to_string(number);
    while (text.size() < 3) text.insert(text.begin(), '0');
    return text;
}

// Two lines hold the same texts in every field but their id (as the store compares them).
bool rule_same_line(const Json& a, const Json& b) {
    // The keys of both sides are walked because a field held by one line alone must still be
    // compared; it passes only if its text is blank.
    if (!a.is_object() || !b.is_object()) return false;
    for (const Json* side : {&a, &b})
        for (auto it = side->begin(); it != side->end(); ++it)
            if (it.key() != "line_id" && rule_text(a, it.key()) != rule_text(b, it.key())) return false;
    return true;
}

// Order plays no part: [A, B] equals [B, A]. The size test comes first so that a surplus stored
// line counts as a difference.
bool same_line_set(const std::vector<Json>& stored, const std::vector<Json>& wanted) {
    if (stored.size() != wanted.size()) return false;
    for (const auto& line : wanted) {
        bool found = false;
        for (const auto& other : stored)
            if (rule_text(other, "line_id") == rule_text(line, "line_id") && rule_same_line(other, line)) found = true;
        if (!found) return false;
    }
    return true;
}

bool has_marker(const Json& line) {
    std::string marker = bom_consumption_line_source_marker(line);
    for (const char* known : BOM_LEGACY_CONSUMPTION_GROUP_SOURCE_MARKERS)
        if (marker == known) return true;
    return false;
}

}  // namespace

// Commas go before parsing, so "1,250.5" gives 1250.5. Blank text and text that does not parse
// both give 0.
double bom_consumption_number(const Json& value) {
    std::string text = replace_all(trim(json_text(value)), ",", "");
    if (text.empty()) return 0.0;
    return parse_decimal(text).value_or(0.0);
}

// Gives "2.50" and "2.5" one spelling, so that they make the same group key. Numbers within 1e-9
// of a whole lose their decimals and negative zero becomes "0"; others get six decimals with the
// trailing zeros cut.
std::string bom_consumption_number_text(const Json& value) {
    double number = bom_consumption_number(value);
    double whole = std::round(number);
    if (std::fabs(number - whole) < 1e-9) return fixed_decimal_text(whole == 0 ? 0.0 : whole, 0);
    std::string text = fixed_decimal_text(number, 6);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::string bom_consumption_optional_number_text(const Json& value) {
    if (trim(json_text(value)).empty()) return {};
    return bom_consumption_number_text(value);
}

// Items with equal keys share a group line. Size and item code are left out, so one trim in sizes
// S and M falls together. Changing the fields or their order alters the line ids hashed from the
// key, and the name must stay at index 2, where the group builder tests it.
std::vector<std::string> bom_consumption_group_key(const Record& item) {
    std::vector<std::string> key;
    for (const char* field : {"item_type", "section", "item_name", "color", "length_value", "length_unit",
                              "width_value", "gsm_value"})
        key.push_back(upper_text(item, field));
    key.push_back(purchase_unit_of(item));
    key.push_back(to_upper_text(bom_consumption_optional_number_text(item.value("qty_per_garment", Json()))));
    // A blank waste counts as "0" here, while a blank quantity stays apart from a zero one.
    key.push_back(to_upper_text(bom_consumption_number_text(item.value("waste_percent", Json()))));
    return key;
}

std::string bom_consumption_line_source_marker(const Json& line) {
    std::string text = rule_text(line, "source_payload_json");
    if (text.empty()) return {};
    // With exceptions off, broken JSON parses to a value that is no object, so it ends as an empty
    // marker instead of throwing.
    Json payload = Json::parse(text, nullptr, false);
    if (!payload.is_object()) return {};
    return rule_text(payload, "source");
}

// The marker decides first, then a costing_id that begins as the group builder writes it. That
// second test needs a style, since without one the prefix would belong to no style in particular.
bool is_bom_auto_consumption_group_line(const Json& line, std::string_view style_code) {
    if (has_marker(line)) return true;
    std::string style = normalize_style_text(style_code);
    if (style.empty()) return false;
    return rule_text(line, "costing_id").starts_with(style + "-PRODUCTION-BOM-GROUP-");
}

// Groups the items by key, sorts the groups, then writes one line for each. Members point into
// `approved`, while the returned lines hold copies.
std::vector<Record> build_bom_auto_consumption_groups(std::string_view style_code, const std::vector<Record>& approved) {
    std::string style = normalize_style_text(style_code);
    struct Group {
        std::vector<std::string> key;
        Record first;
        std::vector<const Record*> members;
    };
    std::vector<Group> groups;
    std::map<std::vector<std::string>, std::size_t> by_key;
    for (const auto& item : approved) {
        // An item without a quantity above zero yields no line, except a thread row with a cone
        // length; its line may then carry a blank consumption.
        if (bom_consumption_number(item.value("qty_per_garment", Json())) <= 0.0 &&
            !(is_thread_bom_row(item) && thread_cone_length_meters(item) > 0.0))
            continue;
        auto key = bom_consumption_group_key(item);
        if (key[2].empty()) continue;
        // The map stores the position a new group is about to take, and the push below fills it.
        // For a known key the item joins the earlier group, whose first item stays the source of
        // the shared fields.
        auto [it, added] = by_key.emplace(key, groups.size());
        if (added) groups.push_back(Group{key, item, {}});
        groups[it->second].members.push_back(&item);
    }
    std::vector<std::size_t> order(groups.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Record& x = groups[a].first;
        const Record& y = groups[b].first;
        int ox = item_type_order(rule_text(x, "item_type")), oy = item_type_order(rule_text(y, "item_type"));
        if (ox != oy) return ox < oy;
        for (const char* field : {"section", "item_name", "color"}) {
            std::string tx = to_lower_text(rule_text(x, field)), ty = to_lower_text(rule_text(y, field));
            if (tx != ty) return tx < ty;
        }
        return false;
    });
    std::vector<Record> lines;
    std::size_t number = 0;
    for (std::size_t index : order) {
        Group& group = groups[index];
        ++number;
        // Sizes compare as text, so "10" stands before "9". The member in front becomes the
        // representative, whose id and code the line carries; it can differ from `first`, the
        // earliest item of the input.
        std::stable_sort(group.members.begin(), group.members.end(), [](const Record* a, const Record* b) {
            std::string sa = upper_text(*a, "trim_size_um"), sb = upper_text(*b, "trim_size_um");
            if (sa != sb) return sa < sb;
            return upper_text(*a, "item_code") < upper_text(*b, "item_code");
        });
        const Record& first = group.first;
        const Record& representative = *group.members.front();
        // The digest depends on style and key alone, so line_id survives another size joining the
        // group or a new sort order. The costing_id also holds the running number: a third group
        // has "003", and "004" once another sorts before it.
        std::string seed = style;
        for (const auto& text : group.key) seed += "|" + text;
        std::string digest = sha1_hex(seed);
        // Blank values are skipped in each list on its own, so the lists can differ in length and
        // must not be paired by position.
        Json sizes = Json::array(), ids = Json::array(), codes = Json::array();
        for (const Record* member : group.members) {
            if (auto size = rule_text(*member, "trim_size_um"); !size.empty()) sizes.push_back(size);
            if (auto id = rule_text(*member, "item_id"); !id.empty()) ids.push_back(id);
            if (auto code = rule_text(*member, "item_code"); !code.empty()) codes.push_back(code);
        }
        bool many = group.members.size() > 1;
        Record payload = {{"source", BOM_CONSUMPTION_GROUP_SOURCE_MARKER},
                          {"style_code", style},
                          {"size_mode", many ? "ALL" : "SINGLE"},
                          {"source_sizes", sizes},
                          {"source_bom_item_ids", ids},
                          {"source_bom_item_codes", codes},
                          {"representative_bom_item_id", rule_text(representative, "item_id")},
                          {"representative_bom_item_code", rule_text(representative, "item_code")}};
        std::string unit = rule_text(first, "purchase_uom");
        if (unit.empty()) unit = rule_text(first, "uom");
        Record line = {
            {"line_id", style + "-BOM-GROUP-" + digest.substr(0, 12)},
            {"costing_id", style + "-PRODUCTION-BOM-GROUP-" + zero_padded(number) + "-" +
                               to_upper_text(digest.substr(0, 6))},
            {"bom_item_id", rule_text(representative, "item_id")},
            {"bom_item_code", rule_text(representative, "item_code")},
            {"bom_item_name", rule_text(first, "item_name")},
            {"fabric_type", rule_text(first, "item_type")},
            {"section", rule_text(first, "section")},
            {"color", rule_text(first, "color")},
            {"length_value", rule_text(first, "length_value")},
            {"length_unit", upper_text(first, "length_unit")},
            {"width_value", rule_text(first, "width_value")},
            {"gsm_value", rule_text(first, "gsm_value")},
            {"trim_size_um", many ? std::string("ALL") : rule_text(representative, "trim_size_um")},
            {"waste_percent", bom_consumption_number_text(first.value("waste_percent", Json()))},
            {"uom", to_upper_text(unit)},
            {"consumption", bom_consumption_optional_number_text(first.value("qty_per_garment", Json()))},
            {"source_payload_json", dump_json(payload)}};
        lines.push_back(std::move(line));
    }
    return lines;
}

// ---- the approval index ----------------------------------------------------

namespace {

// The styles an approved item is listed under.
std::vector<std::string> approval_styles_of(const Json& item) {
    // A style_code that yields no separate codes is taken whole, so the item can still be found
    // under one style.
    auto styles = bom_style_codes_for_row(item);
    if (styles.empty())
        if (auto whole = normalize_style_identifier(item.value("style_code", Json())); !whole.empty())
            styles.push_back(whole);
    return styles;
}

// A field as the record normaliser makes it, read straight from the item.
std::string approval_field(const Json& item, std::string_view key) {
    auto it = item.find(key);
    return it == item.end() ? std::string() : trim(truthy_text(*it));
}

// Each line of the record's versions, in order.
void for_each_rule_line(const Record& record, const std::function<void(const Json& line)>& visit) {
    // The versions are a copy, so a line handed to `visit` lives only during that call and must be
    // copied to be kept. Entries of the wrong shape are passed over.
    const Json versions = record.value("consumption_versions", Json::array());
    if (!versions.is_array()) return;
    for (const auto& version : versions) {
        if (!version.is_object()) continue;
        auto lines = version.find("lines");
        if (lines == version.end() || !lines->is_array()) continue;
        for (const auto& line : *lines)
            if (line.is_object()) visit(line);
    }
}

}  // namespace

BomRuleReach::BomRuleReach(const std::set<std::string>& styles) : styles_(styles.begin(), styles.end()) {}

// Add the records before calling wants(): a linked row that is a draft, or of another style, is
// recognised only by the ids and codes gathered here.
void BomRuleReach::add_record(const Record& record) {
    if (!styles_.contains(normalize_style_identifier(record.value("style_code", Json())))) return;
    for_each_rule_line(record, [&](const Json& line) {
        if (auto id = rule_text(line, "bom_item_id"); !id.empty()) linked_ids_.insert(id);
        if (auto code = rule_text(line, "bom_item_code"); !code.empty()) linked_codes_.insert(code);
    });
}

// Decides on the raw row, before the cost of normalising it. A linked row is wanted whatever its
// status, because the rule looks linked items up by id and code.
bool BomRuleReach::wants(const Json& item) const {
    if (!item.is_object()) return false;
    // Most rows are drafts that no line of the styles links: they leave after one read.
    if (!linked_ids_.empty() && linked_ids_.contains(approval_field(item, "item_id"))) return true;
    if (!linked_codes_.empty() && linked_codes_.contains(approval_field(item, "item_code"))) return true;
    // Must agree with BomApprovalIndex::add_rows, which lists a row under its styles only if it is
    // approved and has a code; a stricter test here would lose group lines.
    if (to_lower_text(approval_field(item, "status")) != "approved" || approval_field(item, "item_code").empty())
        return false;
    // The style list as the normaliser writes it.
    Json listed = {{"style_code", normalize_style_list_text(approval_field(item, "style_code"))}};
    for (const auto& style : approval_styles_of(listed))
        if (styles_.contains(style)) return true;
    return false;
}

// True if the record's style is in reach and each id and code its lines link was collected. A
// record that has since gained a line to another item gives false.
bool BomRuleReach::covers(const Record& record) const {
    if (!styles_.contains(normalize_style_identifier(record.value("style_code", Json())))) return false;
    bool covered = true;
    for_each_rule_line(record, [&](const Json& line) {
        std::string id = rule_text(line, "bom_item_id"), code = rule_text(line, "bom_item_code");
        if ((!id.empty() && !linked_ids_.contains(id)) || (!code.empty() && !linked_codes_.contains(code)))
            covered = false;
    });
    return covered;
}

// Lays the changes over the rows: a changed item takes the place of the row with its id, and one
// that matches no row goes to the end. Each is tested in its new form, so an edit can bring a row
// into reach or take it out.
std::vector<Record> bom_items_within_reach(const std::vector<Record>& rows, const std::vector<Record>& changed,
                                           const BomRuleReach& reach) {
    std::map<std::string, std::size_t> changed_at;
    // A repeated id keeps its last position: with one id at 0 and 2, the map holds 2 and the later
    // change wins.
    for (std::size_t i = 0; i < changed.size(); ++i) changed_at[record_trimmed(changed[i], "item_id")] = i;
    std::vector<bool> placed(changed.size(), false);
    std::vector<Record> items;
    for (const auto& row : rows) {
        const Record* item = &row;
        if (!changed_at.empty())
            if (auto it = changed_at.find(record_trimmed(row, "item_id")); it != changed_at.end()) {
                item = &changed[it->second];
                placed[it->second] = true;
            }
        if (reach.wants(*item)) items.push_back(*item);
    }
    // The position test skips the earlier changes of a repeated id, which are never marked as
    // placed and would otherwise be added too.
    for (std::size_t i = 0; i < changed.size(); ++i)
        if (!placed[i] && changed_at[record_trimmed(changed[i], "item_id")] == i && reach.wants(changed[i]))
            items.push_back(changed[i]);
    return items;
}

// Does the work of bom_items_within_reach for rows that arrive in parts. placed_ is sized from
// changed_ because the parameter has been moved from, so changed_ must be declared before placed_.
BomReachGatherer::BomReachGatherer(BomRuleReach reach, std::vector<Record> changed)
    : reach_(std::move(reach)), changed_(std::move(changed)), placed_(changed_.size(), false) {
    for (std::size_t i = 0; i < changed_.size(); ++i) changed_at_[record_trimmed(changed_[i], "item_id")] = i;
}

// The range excludes `to` and is cut to the rows there are: 500 to 1000 of 620 rows reads 500 to
// 619.
void BomReachGatherer::read(const std::vector<Record>& rows, std::size_t from, std::size_t to) {
    to = std::min(to, rows.size());
    for (std::size_t at = from; at < to; ++at) read(rows[at]);
}

void BomReachGatherer::read(const Record& row) {
    const Record* item = &row;
    if (!changed_at_.empty())
        if (auto it = changed_at_.find(record_trimmed(*item, "item_id")); it != changed_at_.end()) {
            item = &changed_[it->second];
            placed_[it->second] = true;
        }
    if (reach_.wants(*item)) items_.push_back(*item);
}

// Keeps the reach and the changes, so reading can begin again from the first row. Stale marks
// would hide a changed item whose row does not turn up in the new pass.
void BomReachGatherer::restart() {
    items_.clear();
    placed_.assign(changed_.size(), false);
}

// Call it after the last read(), since only then is it known which changed items match no row.
std::vector<Record> BomReachGatherer::take() {
    for (std::size_t i = 0; i < changed_.size(); ++i)
        if (!placed_[i] && changed_at_[record_trimmed(changed_[i], "item_id")] == i && reach_.wants(changed_[i]))
            items_.push_back(changed_[i]);
    // With all marked as placed, a second take() does not add the changed items again; restart()
    // clears the marks.
    placed_.assign(changed_.size(), true);
    return std::move(items_);
}

BomApprovalIndex::BomApprovalIndex(const std::vector<Record>& bom_items) { add_rows(bom_items, {}); }

BomApprovalIndex::BomApprovalIndex(const std::vector<Record>& bom_items, const BomRuleReach& reach) : reach_(reach) {
    add_rows(bom_items, [this](const Json& item) { return reach_->wants(item); });
}

void BomApprovalIndex::add_rows(const std::vector<Record>& bom_items, const std::function<bool(const Json& item)>& wanted) {
    rows_.reserve(wanted ? 0 : bom_items.size());
    // The filter comes first, so rejected rows are not normalised; a row the normaliser gives
    // nothing for is left out as well.
    for (const auto& item : bom_items)
        if (!wanted || wanted(item))
            if (auto row = normalize_bom_item_payload(item)) rows_.push_back(std::move(*row));
    // The lookups store positions in rows_. Of rows sharing an id the last wins, but of rows
    // sharing a code the first wins, as emplace leaves an existing entry alone: a code at rows 0
    // and 4 finds row 0.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Record& row = rows_[i];
        std::string id = rule_text(row, "item_id"), code = rule_text(row, "item_code");
        if (!id.empty()) by_id_[id] = i;
        if (!code.empty()) by_code_.emplace(code, i);
        // Unapproved rows stay findable by id and code, so the rule can still read their unit, but
        // they go no further.
        if (to_lower_text(rule_text(row, "status")) != "approved") continue;
        if (!id.empty()) approved_ids_.insert(id);
        if (!code.empty()) approved_codes_.insert(code);
        // An approved item without a code can keep a line that links its id, yet it takes no part
        // in group building.
        if (code.empty()) continue;
        for (const auto& style : approval_styles_of(row)) approved_by_style_[style].push_back(row);
    }
}

// The pointer leads into rows_ and must not be used after the index is gone; null means an unknown
// id.
const Record* BomApprovalIndex::by_id(const std::string& id) const {
    auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &rows_[it->second];
}

const Record* BomApprovalIndex::by_code(const std::string& code) const {
    auto it = by_code_.find(code);
    return it == by_code_.end() ? nullptr : &rows_[it->second];
}

const std::vector<Record>& BomApprovalIndex::approved_for_style(const std::string& style) const {
    static const std::vector<Record> none;
    auto it = approved_by_style_.find(style);
    return it == approved_by_style_.end() ? none : it->second;
}

// ---- the rule over one record ------------------------------------------------

ConsumptionRuleOutcome apply_bom_consumption_rule(const Record& record, const BomApprovalIndex& index,
                                                  bool costing_source) {
    // Rebuilds the versions line by line while `ops` records the edits that lead there from the
    // stored lines. With `costing_source` set, production gets no new automatic lines and loses
    // those it had.
    ConsumptionRuleOutcome outcome;
    outcome.style_code = normalize_style_identifier(record.value("style_code", Json()));
    const std::string& style = outcome.style_code;
    if (style.empty()) return outcome;
    std::map<std::string, Json> stored;
    Json versions = record.value("consumption_versions", Json::array());
    if (versions.is_array())
        for (const auto& version : versions) {
            if (!version.is_object()) continue;
            std::string type = to_lower_ascii(rule_text(version, "version_type"));
            // If a type occurs twice, the last version stands for it.
            if (!type.empty()) stored[type] = version;
        }
    int changes = 0;
    Json ops = Json::array();
    for (std::size_t v = 0; v < 5; ++v) {
        std::string type = RULE_VERSION_TYPES[v];
        // A type the record lacks is treated as a version without lines, so production can gain
        // group lines even where none was stored.
        Json version = stored.count(type) ? stored[type] : Json::object();
        Json lines = version.is_object() ? version.value("lines", Json::array()) : Json::array();
        if (!lines.is_array()) lines = Json::array();
        bool production = type == "production";
        std::vector<Json> kept;
        std::vector<Json> stored_marker_lines;
        std::size_t position = 0;
        for (const auto& entry : lines) {
            // Counted before the shape test, so it is the position in the stored list: after one
            // stray entry that is no map, the next line has position 2 and its derived id uses
            // that.
            ++position;
            if (!entry.is_object()) continue;
            Json line = entry;
            std::string line_id = rule_text(line, "line_id");
            if (line_id.empty()) line_id = store::consumption_line_stored_id(style, type, position, entry);
            bool marker = production && has_marker(entry);
            // The copy carries the id worked out above, since same_line_set matches by line_id and
            // these copies become the base of replace_group_lines.
            if (marker) {
                Json seen = entry;
                seen["line_id"] = line_id;
                stored_marker_lines.push_back(std::move(seen));
            }
            std::string id = rule_text(line, "bom_item_id"), code = rule_text(line, "bom_item_code");
            // The id decides; the code is tried only if the id is blank or finds no row.
            const Record* item = id.empty() ? nullptr : index.by_id(id);
            if (!item && !code.empty()) item = index.by_code(code);
            bool unit_changed = false;
            if (item) {
                std::string unit = purchase_unit_of(*item);
                if (!unit.empty() && unit != to_upper_text(rule_text(line, "uom"))) {
                    line["uom"] = unit;
                    unit_changed = true;
                    ++changes;
                }
            }
            // Either link is enough: a line whose id is not approved stays if its code is. A line
            // with neither is dropped.
            bool keep = (!id.empty() && index.approved_id(id)) || (!code.empty() && index.approved_code(code));
            if (!keep) ++changes;
            // Production's automatic lines change as one set below.
            bool automatic = production && is_bom_auto_consumption_group_line(entry, style);
            // Marker lines get no operation of their own, as replace_group_lines covers them. A
            // removal carries the whole stored line as its base, a unit change just the old unit,
            // which is why `entry` is left unaltered.
            if (!marker) {
                if (!keep || automatic)
                    ops.push_back(Json{{"version_type", type}, {"op", "remove"}, {"line_id", line_id}, {"base", entry}});
                else if (unit_changed)
                    ops.push_back(Json{{"version_type", type},
                                       {"op", "change"},
                                       {"line_id", line_id},
                                       {"fields", {{"uom", line["uom"]}}},
                                       {"base", {{"uom", rule_text(entry, "uom")}}}});
            }
            if (keep) kept.push_back(std::move(line));
        }
        Json written_lines = Json::array();
        if (production) {
            std::vector<Json> others, automatic;
            for (auto& line : kept) (is_bom_auto_consumption_group_line(line, style) ? automatic : others).push_back(line);
            std::vector<Json> fresh;
            if (!costing_source)
                for (auto& line : build_bom_auto_consumption_groups(style, index.approved_for_style(style)))
                    fresh.push_back(std::move(line));
            // Surviving automatic lines are not carried over: the new list is the other lines
            // followed by the fresh groups.
            if (!automatic.empty() || !fresh.empty()) {
                std::vector<Json> next = others;
                next.insert(next.end(), fresh.begin(), fresh.end());
                if (next != kept) {
                    // Going from 3 lines to 5 adds 2 to the count, while equally many lines with
                    // other contents or order add 1.
                    changes += next.size() != kept.size()
                                   ? static_cast<int>(std::max(next.size(), kept.size()) - std::min(next.size(), kept.size()))
                                   : 1;
                }
                kept = std::move(next);
            }
            // Compares with the group lines as stored, before unit corrections and removals. Any
            // difference replaces the whole set in one operation.
            if (!same_line_set(stored_marker_lines, fresh)) {
                Json base = Json::array(), wanted = Json::array();
                for (const auto& line : stored_marker_lines) base.push_back(line);
                for (const auto& line : fresh) wanted.push_back(line);
                ops.push_back(Json{{"version_type", type}, {"op", "replace_group_lines"}, {"base", base}, {"lines", wanted}});
            }
        }
        for (auto& line : kept) written_lines.push_back(std::move(line));
        std::string version_id = rule_text(version, "version_id");
        std::string version_name = rule_text(version, "version_name");
        outcome.versions.push_back(Json{{"version_id", version_id.empty() ? type : version_id},
                                        {"version_type", type},
                                        {"version_name", version_name.empty() ? RULE_VERSION_NAMES[v] : version_name},
                                        {"lines", written_lines}});
    }
    // Only what differs from the stored lines is written; a difference of
    // order alone among the group lines is none.
    outcome.change_count = ops.empty() ? 0 : std::max(changes, 1);
    outcome.changes = std::move(ops);
    return outcome;
}

// ---- which styles a save touches ---------------------------------------------

ConsumptionLinkIndex::ConsumptionLinkIndex(const std::vector<Record>& library) {
    for (const auto& record : library) add(record);
}

// Fills two maps that must stay in step: link to styles for the lookup, and style to links so that
// update() can undo them. The prefixes keep an id and a code of the same text apart.
void ConsumptionLinkIndex::add(const Record& record) {
    std::string style = normalize_style_identifier(record.value("style_code", Json()));
    if (style.empty()) return;
    std::vector<std::string>& links = links_by_style_[style];
    Json versions = record.value("consumption_versions", Json::array());
    if (!versions.is_array()) return;
    for (const auto& version : versions) {
        if (!version.is_object() || !version.contains("lines") || !version["lines"].is_array()) continue;
        for (const auto& line : version["lines"]) {
            for (auto [key, prefix] : {std::pair{"bom_item_id", "i:"}, std::pair{"bom_item_code", "c:"}}) {
                std::string value = rule_text(line, key);
                if (value.empty()) continue;
                std::string link = prefix + value;
                if (styles_by_link_[link].insert(style).second) links.push_back(link);
            }
            // A group line stands for every item it lists.
            if (!has_marker(line)) continue;
            // The line's own bom_item_id names just the representative; the other members of the
            // group are found only through these payload lists.
            Json payload = Json::parse(rule_text(line, "source_payload_json"), nullptr, false);
            for (auto [key, prefix] : {std::pair{"source_bom_item_ids", "i:"}, std::pair{"source_bom_item_codes", "c:"}}) {
                if (!payload.is_object() || !payload.contains(key) || !payload[key].is_array()) continue;
                for (const auto& value : payload[key]) {
                    std::string link = prefix + trim(json_text(value));
                    // The prefix has two characters, so a length above 2 means the value is not
                    // blank.
                    if (link.size() > 2 && styles_by_link_[link].insert(style).second) links.push_back(link);
                }
            }
        }
    }
}

// The old links go first, or the style would still be reported for items its lines no longer use.
// A record without a style changes nothing.
void ConsumptionLinkIndex::update(const Record& record) {
    std::string style = normalize_style_identifier(record.value("style_code", Json()));
    if (style.empty()) return;
    if (auto it = links_by_style_.find(style); it != links_by_style_.end()) {
        for (const auto& link : it->second)
            if (auto found = styles_by_link_.find(link); found != styles_by_link_.end()) {
                found->second.erase(style);
                if (found->second.empty()) styles_by_link_.erase(found);
            }
        links_by_style_.erase(it);
    }
    add(record);
}

// Joins the styles an item names with those whose lines link it. When an item moves from style A
// to B, its row names only B, but a line of A that links it still brings in A.
std::set<std::string> ConsumptionLinkIndex::styles_touched_by(const std::vector<Record>& changed_items) const {
    std::set<std::string> styles;
    for (const auto& item : changed_items) {
        for (const auto& style : bom_style_codes_for_row(item)) styles.insert(style);
        if (auto whole = normalize_style_identifier(item.value("style_code", Json())); !whole.empty() &&
                                                                                     bom_style_codes_for_row(item).empty())
            styles.insert(whole);
        for (auto [key, prefix] : {std::pair{"item_id", "i:"}, std::pair{"item_code", "c:"}}) {
            std::string value = rule_text(item, key);
            if (value.empty()) continue;
            if (auto it = styles_by_link_.find(prefix + value); it != styles_by_link_.end())
                styles.insert(it->second.begin(), it->second.end());
        }
    }
    return styles;
}

// ---- the run -------------------------------------------------------------------

std::vector<Record> library_with_records(const std::vector<Record>& library, const std::vector<Record>& updated) {
    // If a style occurs twice in `updated`, the last record wins. Blank styles are kept out, so
    // library records without a style are copied as they are.
    std::map<std::string, const Record*> by_style;
    for (const auto& record : updated)
        if (auto style = normalize_style_identifier(record.value("style_code", Json())); !style.empty())
            by_style[style] = &record;
    std::vector<Record> result;
    result.reserve(library.size());
    // Length and order stay those of the library; an updated record whose style is not in it is
    // not added.
    for (const auto& record : library) {
        auto it = by_style.find(normalize_style_identifier(record.value("style_code", Json())));
        result.push_back(it == by_style.end() ? record : *it->second);
    }
    return result;
}

}  // namespace moravel::domain::bom
