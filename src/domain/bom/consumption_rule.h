#pragma once
// Tech-pack consumption follows BOM approval: a consumption line stays only
// while the BOM item it links is approved, takes that item's purchase unit,
// and the production version holds automatic group lines built from the
// style's approved items (none when an approved costing form of the style
// lists materials). Plain functions over copies; the writes are line changes
// with their bases, so lines another user added meanwhile survive.
#include "core/record.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::bom {

inline constexpr const char* BOM_CONSUMPTION_GROUP_SOURCE_MARKER = "bom-approved-consumption-group-v1";
inline constexpr const char* BOM_LEGACY_CONSUMPTION_GROUP_SOURCE_MARKERS[] = {"bom-approved-consumption-group-v1",
                                                                             "bulk-trims-group-v1"};

double bom_consumption_number(const Json& value);
std::string bom_consumption_number_text(const Json& value);
std::string bom_consumption_optional_number_text(const Json& value);

// The eleven upper-cased texts items of one group share.
std::vector<std::string> bom_consumption_group_key(const Record& item);
std::string bom_consumption_line_source_marker(const Json& line);
bool is_bom_auto_consumption_group_line(const Json& line, std::string_view style_code);
// The automatic group lines of a style from its approved items, in the order given.
std::vector<Record> build_bom_auto_consumption_groups(std::string_view style_code, const std::vector<Record>& approved);

// What the rule reads for the records of some styles: the approved items
// listed under those styles, and every item whose id or code their lines link.
class BomRuleReach {
public:
    explicit BomRuleReach(const std::set<std::string>& styles);
    // A library record; only those of the styles count.
    void add_record(const Record& record);
    // The rule may read this item (every item of a linked id or code, so that
    // the first and the last of one key are those of the whole list).
    bool wants(const Json& item) const;
    // The rule over this record reads only items the reach wants.
    bool covers(const Record& record) const;

private:
    std::set<std::string, std::less<>> styles_, linked_ids_, linked_codes_;
};

// The rows the rule reads within `reach`, each row of a changed item's id
// replaced by the changed item; changed items of new ids at the end.
std::vector<Record> bom_items_within_reach(const std::vector<Record>& rows, const std::vector<Record>& changed,
                                           const BomRuleReach& reach);

// The same read a slice of rows at a time (a long list read across several
// turns of a window's event loop). Rows added at the end between slices are
// read with the others; after rows left the list the reads begin again.
class BomReachGatherer {
public:
    BomReachGatherer(BomRuleReach reach, std::vector<Record> changed);
    // Reads rows [from, to) of `rows`.
    void read(const std::vector<Record>& rows, std::size_t from, std::size_t to);
    // Reads one row (the rows of a shared list, read in place).
    void read(const Record& row);
    // Forgets what was read.
    void restart();
    // What the reads wanted; the changed items of ids no row held at the end.
    std::vector<Record> take();

private:
    BomRuleReach reach_;
    std::vector<Record> changed_;
    std::map<std::string, std::size_t> changed_at_;
    std::vector<bool> placed_;
    std::vector<Record> items_;
};

// The BOM items as the rule reads them: by id, by code, the approved set and
// the approved items listed under each style of their style list.
class BomApprovalIndex {
public:
    explicit BomApprovalIndex(const std::vector<Record>& bom_items);
    // Only the items within `reach`: a record it does not cover needs the whole index.
    BomApprovalIndex(const std::vector<Record>& bom_items, const BomRuleReach& reach);
    // The rule over `record` reads only items this index holds.
    bool covers(const Record& record) const { return !reach_ || reach_->covers(record); }
    const Record* by_id(const std::string& id) const;
    const Record* by_code(const std::string& code) const;
    bool approved_id(const std::string& id) const { return approved_ids_.contains(id); }
    bool approved_code(const std::string& code) const { return approved_codes_.contains(code); }
    const std::vector<Record>& approved_for_style(const std::string& style) const;

private:
    void add_rows(const std::vector<Record>& bom_items, const std::function<bool(const Json& item)>& wanted);

    std::optional<BomRuleReach> reach_;  // none: the whole list
    std::vector<Record> rows_;
    std::map<std::string, std::size_t, std::less<>> by_id_, by_code_;
    std::set<std::string, std::less<>> approved_ids_, approved_codes_;
    std::map<std::string, std::vector<Record>, std::less<>> approved_by_style_;
};

// What the rule does to one tech-pack record.
struct ConsumptionRuleOutcome {
    std::string style_code;  // normalised
    int change_count = 0;
    Json versions = Json::array();  // the five versions as the rule writes them
    // For the consumption-line route: removals and unit changes by line id with
    // their bases, the production group lines replaced as a set.
    Json changes = Json::array();
};

// Nothing changes when change_count is 0. `costing_source`: an approved costing
// form of the style lists materials.
ConsumptionRuleOutcome apply_bom_consumption_rule(const Record& record, const BomApprovalIndex& index,
                                                  bool costing_source);

// Which styles link which item ids and codes through their consumption lines,
// so that a save visits only the styles it can change. Kept with the library.
class ConsumptionLinkIndex {
public:
    ConsumptionLinkIndex() = default;
    explicit ConsumptionLinkIndex(const std::vector<Record>& library);
    // The styles a save of these items can change: their own styles and those
    // whose lines link their ids or codes.
    std::set<std::string> styles_touched_by(const std::vector<Record>& changed_items) const;
    // A record replaced in the library.
    void update(const Record& record);

private:
    void add(const Record& record);
    std::map<std::string, std::set<std::string>, std::less<>> styles_by_link_;  // "i:" id / "c:" code -> styles
    std::map<std::string, std::vector<std::string>, std::less<>> links_by_style_;
};



// The records of `library` with `updated` in place of their style's record.
std::vector<Record> library_with_records(const std::vector<Record>& library, const std::vector<Record>& updated);

}  // namespace moravel::domain::bom
