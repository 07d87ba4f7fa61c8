/*
 * Works out what each BOM row needs, what was ordered, received and issued for it and what is
 * short, then which shortages become purchase candidates. Rows with the same material key are
 * pooled: a first pass adds each approved row's need to its group, the purchase sums are added to
 * those groups next, and a last pass writes the group's totals back on its rows. Demand comes as
 * JSON by style and size, consumption per garment from an index built beforehand. The underscore
 * fields carry the key, unit and raw figures to later steps; the candidate search depends on them,
 * so it must run on rows computed here.
 */
#include "domain/bom/requirements.h"

#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/record.h"
#include "domain/bom/units.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_set>

namespace moravel::domain::bom {

namespace bom_requirements_detail {

// Each factor is the number of metres in one unit, and in the next table the number of kilograms:
// 10 YARD are 9.144 M. The names are compared with upper-cased text, so they must stay in
// capitals.
constexpr std::array<std::pair<const char*, double>, 5> LENGTH_FACTORS = {
    {{"MM", 0.001}, {"CM", 0.01}, {"M", 1.0}, {"INCH", 0.0254}, {"YARD", 0.9144}}};
constexpr std::array<std::pair<const char*, double>, 4> WEIGHT_FACTORS = {
    {{"G", 0.001}, {"KG", 1.0}, {"LB", 0.45359237}, {"OZ", 0.028349523125}}};
// The position is the slot used in each array of three here: 0 booking, 1 production, 2
// settlement. The two field lists below must keep this order, and the shortage reads slot 1
// directly.
constexpr std::array<const char*, 3> VERSION_TYPES = {"booking", "production", "settlement"};
constexpr std::array<const char*, 3> REQUIRED_FIELDS = {"booking_required_qty", "production_required_qty",
                                                        "settlement_required_qty"};
constexpr std::array<const char*, 3> PRIVATE_VALUE_FIELDS = {
    "_booking_required_qty_value", "_production_required_qty_value", "_settlement_required_qty_value"};

// Evens out blanks and letter case, so "Navy  Blue" and "NAVY BLUE" count as the same material.
std::string identity_text(const Record& row, std::string_view key) {
    return to_upper_ascii(collapse_whitespace(record_trimmed(row, key)));
}

// Shows at most three numbers; a fourth turns the text into "A, B, C ...".
std::string summary_of(const std::vector<std::string>& numbers) {
    std::vector<std::string> first(numbers.begin(), numbers.begin() + static_cast<long>(std::min<std::size_t>(3, numbers.size())));
    std::string text = join(first, ", ");
    if (numbers.size() > 3) text += " ...";
    return text;
}

// Letter case and outer blanks do not matter. Any other status, an empty one included, leaves the
// row out of the groups and gives it zeros.
bool is_approved(const Record& row) { return to_lower_ascii(record_trimmed(row, "status")) == "approved"; }

// The unit a row's zeros are shown in when it is not approved.
std::string inactive_uom(const Record& row) {
    // The unit worked out by an earlier pass comes first, so a row that loses its approval keeps
    // showing the unit it had.
    std::string unit = record_trimmed(row, "_requirement_uom");
    if (unit.empty()) unit = record_trimmed(row, "uom");
    if (unit.empty()) unit = record_trimmed(row, "purchase_uom");
    return unit;
}

void blank_figures(Record& row, const std::string& unit) {
    row["po_summary"] = "-";
    const std::string zero = format_metric_with_uom(0.0, unit);
    for (const char* key : BOM_REQUIREMENT_FIELDS)
        if (std::string_view(key) != "po_summary") row[key] = zero;
}

// Joined by a control character that ordinary text does not hold, so the parts "AB", "C" and "A",
// "BC" give different keys.
std::string key_text(const std::vector<std::string>& key) { return join(key, "\x1f"); }

// Shared fallbacks that outlive a call, since member_or hands back a reference to them.
const Json EMPTY_LIST = Json::array();
const Json EMPTY_OBJECT = Json::object();

// The row's value under `key` where it stands (not a copy, as Json::value gives), else `fallback`.
const Json& member_or(const Record& row, const char* key, const Json& fallback) {
    // Returns a reference into the row or to the fallback, so neither may be a temporary the
    // caller lets go of.
    const auto it = row.find(key);
    return it == row.end() ? fallback : *it;
}

// Running totals of one material, in its common unit. The required slots follow VERSION_TYPES, and
// the set keeps each PO number once, in sorted order.
struct Group {
    std::string common;
    std::string family;
    std::array<double, 3> required{};
    double ordered = 0, received = 0, issued = 0;
    std::set<std::string> po_numbers;
};

// Per-garment fallback: qty_per_garment, else the first word of spec_summary.
double fallback_consumption(const Record& row) {
    // Only a quantity above zero is used. With an empty quantity and a spec_summary of "1.8 M
    // solid" the result is 1.8; a negative or wordless summary gives 0, which means there is no
    // fallback.
    double value = safe_float_value(record_text(row, "qty_per_garment"));
    if (value > 0) return value;
    auto words = split_words(record_trimmed(row, "spec_summary"));
    if (words.empty()) return 0.0;
    return std::max(0.0, safe_float_value(replace_all(words.front(), ",", "")));
}

std::vector<std::string> texts_of(const Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& value : list)
        if (std::string text = trim(json_text(value)); !text.empty()) out.push_back(text);
    return out;
}

// The seven parts as stored on a row, empty ones kept.
std::vector<std::string> key_parts_of(const Json& list) {
    // Empty parts are kept because each position has its meaning and the reader checks the count
    // of seven.
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const auto& value : list) out.push_back(json_text(value));
    return out;
}

// The demand entry of one style, or of its size when given; nullptr when none.
const Json* demand_entry_of(const Json& demand, const std::string& style, const std::string& size) {
    if (!demand.is_object()) return nullptr;
    auto it = demand.find(style);
    if (it == demand.end() || !it->is_object()) return nullptr;
    // A size that is asked for but has no entry gives nullptr, not the style's total; otherwise a
    // row for one size would take the garments of all sizes.
    if (size.empty()) return &*it;
    auto sizes = it->find("by_size");
    if (sizes == it->end() || !sizes->is_object()) return nullptr;
    auto at = sizes->find(size);
    return at == sizes->end() || !at->is_object() ? nullptr : &*at;
}

}  // namespace bom_requirements_detail

using namespace bom_requirements_detail;

// Two units can be converted only when family and common unit both agree. Pieces and sets each
// form their own family, so they do not mix, and an unknown unit such as BOX becomes "raw:BOX"
// with factor 1, equal only to itself.
UomContext uom_conversion_context(std::string_view unit) {
    std::string upper = to_upper_ascii(trim(unit));
    for (const auto& [name, factor] : LENGTH_FACTORS)
        if (upper == name) return {"length", "M", factor};
    for (const auto& [name, factor] : WEIGHT_FACTORS)
        if (upper == name) return {"weight", "KG", factor};
    if (upper == "EA" || upper == "SET") return {"piece:" + upper, upper, 1.0};
    return {"raw:" + upper, upper, 1.0};
}

// Goes through the base unit: 10 YARD to M is 10 * 0.9144 / 1 = 9.144. Units of different kinds
// have no factor between them, and the quantity comes back unchanged.
double convert_quantity_to_common_uom(double quantity, std::string_view unit, std::string_view common) {
    // Leftovers of floating-point sums count as a plain zero.
    if (std::fabs(quantity) <= 1e-12) return 0.0;
    UomContext from = uom_conversion_context(unit), to = uom_conversion_context(common);
    if (from.family != to.family || from.common != to.common) return quantity;
    return quantity * from.factor / std::max(to.factor, 1e-12);
}

// Normally uom comes first and purchase_uom fills in. The cone check asks the other way round,
// since it depends on how the thread is bought.
std::string bom_requirement_uom(const Record& row) {
    std::string purchase = to_upper_ascii(record_trimmed(row, "purchase_uom"));
    std::string unit = to_upper_ascii(record_trimmed(row, "uom"));
    // Thread bought in cones counts in cones, whatever length its unit names.
    if (is_thread_bom_row(row) && (purchase.empty() ? unit : purchase) == "CONE") return "CONE";
    return unit.empty() ? purchase : unit;
}

// Rows with equal keys share one group, so their needs and purchases are added together. The
// identifier is the first that is set of supplier item code, article, name with composition, and
// item code. The unit goes in as family and common unit, so a row in YARD and one in M can share a
// key while one in KG cannot. The count and order of the seven parts matter to
// auto_material_candidates.
std::vector<std::string> bom_shared_material_key(const Record& row) {
    std::string identifier = identity_text(row, "supplier_item_code");
    if (identifier.empty()) identifier = identity_text(row, "article_ref");
    if (identifier.empty()) {
        std::vector<std::string> parts;
        for (const char* key : {"item_name", "composition"})
            if (std::string text = identity_text(row, key); !text.empty()) parts.push_back(text);
        identifier = join(parts, "|");
    }
    if (identifier.empty()) identifier = identity_text(row, "item_code");
    UomContext context = uom_conversion_context(bom_requirement_uom(row));
    return {identity_text(row, "item_type"), identifier, identity_text(row, "color"), identity_text(row, "color_code"),
            bom_row_specific_size_code(row), context.family, context.common};
}

// Adds up the garments of several styles: 100 and 50 give 150. A PO number that covers two styles
// is listed once, where it is first met. When a size is given, a style without an entry for it
// adds nothing.
Json combine_po_summary_for_styles(const Json& demand, const std::vector<std::string>& styles, std::string_view size) {
    double total = 0.0;
    std::vector<std::string> numbers;
    std::set<std::string> seen;
    std::string size_code = size.empty() ? std::string() : bom_normalize_size_code(size);
    if (demand.is_object()) {
        for (const auto& style : styles) {
            auto it = demand.find(style);
            if (it == demand.end() || !it->is_object()) continue;
            const Json* entry = &*it;
            if (!size_code.empty()) {
                auto sizes = it->find("by_size");
                if (sizes == it->end() || !sizes->is_object()) continue;
                auto at = sizes->find(size_code);
                if (at == sizes->end() || !at->is_object()) continue;
                entry = &*at;
            }
            total += json_number(entry->value("total_qty", Json(0))).value_or(0.0);
            for (const auto& number : texts_of(entry->value("po_numbers", Json::array())))
                if (seen.insert(number).second) numbers.push_back(number);
        }
    }
    return Json{{"style_code", join(styles, ", ")}, {"total_qty", total}, {"po_numbers", numbers},
                {"po_count", numbers.size()}, {"po_summary", summary_of(numbers)}};
}

// Stores each consumption line once per style and lets ids and codes point to it by position.
// Records that name the same style add to the same list. Entries of the wrong shape are skipped,
// so one bad line does not stop the load.
RequirementConsumptionIndex::RequirementConsumptionIndex(const std::vector<Record>& library) {
    for (const auto& record : library) {
        if (!record.is_object()) continue;
        std::string style = normalize_style_identifier(record.value("style_code", Json()));
        if (style.empty()) continue;
        auto versions = record.find("consumption_versions");
        if (versions == record.end() || !versions->is_array()) continue;
        StyleLines& lines = styles_[style];
        for (const auto& version : *versions) {
            if (!version.is_object()) continue;
            std::string type = to_lower_ascii(trim(json_text(version.value("version_type", Json()))));
            auto slot = std::find(VERSION_TYPES.begin(), VERSION_TYPES.end(), type);
            // A version of another type, such as costing, has no slot and does not count towards
            // requirements.
            if (slot == VERSION_TYPES.end()) continue;
            auto list = version.find("lines");
            if (list == version.end() || !list->is_array()) continue;
            for (const auto& line : *list) {
                if (!line.is_object()) continue;
                // The position the next line will take, read before it is added. Positions stay
                // valid when the vector grows, where pointers would not.
                std::size_t at = lines.lines.size();
                auto consumption = line.find("consumption");
                lines.lines.push_back({static_cast<int>(slot - VERSION_TYPES.begin()),
                                       consumption == line.end() ? 0.0 : safe_float_value(*consumption)});
                // A line found twice under one name counts once (find() drops repeats).
                if (auto id = line.find("bom_item_id"); id != line.end())
                    if (std::string text = trim(json_text(*id)); !text.empty()) lines.by_id[text].push_back(at);
                if (auto code = line.find("bom_item_code"); code != line.end())
                    if (std::string text = trim(json_text(*code)); !text.empty()) lines.by_code[text].push_back(at);
                auto source = line.find("source_payload_json");
                if (source == line.end()) continue;
                // Only a group line names the items it stands for.
                if (source->is_string() && source->get_ref<const std::string&>().find("source_bom_item") == std::string::npos)
                    continue;
                // Both keys read below begin with the text searched for above, so a string without
                // it need not be parsed. An object is used as it is, and any other kind counts as
                // empty.
                Json payload = source->is_object() ? *source
                               : source->is_string() ? Json(load_bom_source_payload(source->get<std::string>()))
                                                     : Json::object();
                for (const auto& id : texts_of(payload.value("source_bom_item_ids", Json::array())))
                    lines.by_id[id].push_back(at);
                for (const auto& code : texts_of(payload.value("source_bom_item_codes", Json::array())))
                    lines.by_code[code].push_back(at);
            }
        }
    }
}

// Collects the lines known by the item's id and those known by its code, then adds them up per
// version: lines of 1.2 and 0.3 for booking give 1.5. An unknown style gives an empty match.
RequirementConsumptionIndex::Match RequirementConsumptionIndex::find(const std::string& style, const std::string& item_id,
                                                                     const std::string& item_code) const {
    Match match;
    auto it = styles_.find(style);
    if (it == styles_.end()) return match;
    std::vector<std::size_t> hits;
    if (!item_id.empty())
        if (auto at = it->second.by_id.find(item_id); at != it->second.by_id.end())
            hits.insert(hits.end(), at->second.begin(), at->second.end());
    if (!item_code.empty())
        if (auto at = it->second.by_code.find(item_code); at != it->second.by_code.end())
            hits.insert(hits.end(), at->second.begin(), at->second.end());
    // unique drops only neighbours that are equal, so the sort must come first; without both steps
    // a line naming the item by id and by code would count twice.
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    for (std::size_t at : hits) {
        const Line& line = it->second.lines[at];
        auto v = static_cast<std::size_t>(line.version);
        match.values[v] += line.consumption;
        // matched says a line exists, nonzero that at least one is above zero. The caller needs
        // both to tell a line of 0 from a real consumption.
        match.matched[v] = true;
        if (line.consumption > 0) match.nonzero[v] = true;
        ++match.line_count;
    }
    return match;
}

// Quantities are whole ten-thousandths, so 125000 stands for 12.5. Keys are trimmed and normalised
// here because they are later compared as plain text with those of the rows.
std::vector<MaterialSumRow> material_sum_rows_from_json(const Json& items) {
    std::vector<MaterialSumRow> rows;
    if (!items.is_array()) return rows;
    // Takes a whole number or its text. Text that stoll refuses or that overflows counts as 0, so
    // one bad sum does not stop the others.
    auto count = [](const Json& value) -> std::int64_t {
        if (value.is_number_integer()) return value.get<std::int64_t>();
        if (value.is_string()) {
            try {
                return std::stoll(value.get<std::string>());
            } catch (const std::exception&) {
                return 0;
            }
        }
        return 0;
    };
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        rows.push_back({trim(json_text(item.value("item_id", Json()))),
                        normalize_style_identifier(item.value("style_code", Json())),
                        trim(json_text(item.value("item_code", Json()))),
                        to_upper_ascii(trim(json_text(item.value("uom", Json())))), count(item.value("ordered_e4", Json())),
                        count(item.value("received_e4", Json())), count(item.value("issued_e4", Json()))});
    }
    return rows;
}

// Copies the rows first, so the caller's own stay as they are; the overload below empties the ones
// it is given.
std::vector<Record> compute_bom_requirement_rows(const std::vector<Record>& input, const RequirementInputs& inputs) {
    return compute_bom_requirement_rows(std::vector<Record>(input), inputs);
}

// Gives one row per input, in the same order. An entry that is no object becomes an empty record,
// which is not approved and so ends with zeros. Without a consumption index the empty one is used,
// and rows rest on their fallback quantity.
std::vector<Record> compute_bom_requirement_rows(std::vector<Record>&& input, const RequirementInputs& inputs) {
    static const RequirementConsumptionIndex empty_index;
    const RequirementConsumptionIndex& index = inputs.consumption ? *inputs.consumption : empty_index;
    std::vector<Record> rows;
    rows.reserve(input.size());
    std::unordered_map<std::string, Group> groups;
    std::unordered_map<std::string, std::string> key_by_pair, key_by_id;
    // Only the ids and the style-and-code pairs the sums name are looked up below:
    // the others are not kept (a load of 20,000 items with a few hundred sums).
    std::unordered_set<std::string> summed_ids, summed_pairs;
    for (const auto& sum : inputs.sums) {
        if (!sum.item_id.empty()) summed_ids.insert(sum.item_id);
        summed_pairs.insert(sum.style_code + "\x1f" + sum.item_code);
    }
    // Each row's group and flags, kept from the first pass: the second looks
    // up neither the group's key again nor the row's own private fields.
    struct RowFigures {
        Group* group = nullptr;  // approved rows only
        bool matched = false;
    };
    std::vector<RowFigures> row_figures;
    row_figures.reserve(input.size());

    for (auto& source : input) {
        Record row = source.is_object() ? std::move(source) : Record::object();
        // Room for the figures and private values added below: a full row grown field by field copies every
        // field. A normalised item has it already.
        row.get_ref<Record::object_t&>().reserve(row.size() + BOM_ROW_ADDED_FIELDS);
        const bool approved = is_approved(row);
        const std::vector<std::string> styles = bom_style_codes_for_row(row);
        const std::string item_code = record_trimmed(row, "item_code");
        const std::string item_id = record_trimmed(row, "item_id");
        const std::string size = bom_row_specific_size_code(row);
        const std::string unit = bom_requirement_uom(row);
        const std::vector<std::string> shared = bom_shared_material_key(row);
        // Worked out for unapproved rows too, because purchases booked on them may still belong to
        // a group.
        const std::string key = key_text(shared);

        std::array<double, 3> required{};
        bool actual_match = false, fallback_used = false;
        std::vector<std::string> po_numbers;
        if (approved) {
            const double fallback = fallback_consumption(row);
            std::set<std::string> seen;
            // Each style's garments take that style's own consumption.
            for (const auto& style : styles) {
                // Without demand the garments stay 0, but the consumption is still looked up, as
                // it decides whether the row counts as matched.
                const Json* entry = demand_entry_of(inputs.demand, style, size);
                double garments = 0.0;
                if (entry) {
                    garments = json_number(entry->value("total_qty", Json(0))).value_or(0.0);
                    if (auto numbers = entry->find("po_numbers"); numbers != entry->end())
                        for (const auto& number : texts_of(*numbers))
                            if (seen.insert(number).second) po_numbers.push_back(number);
                }
                // An item without a code is not looked up, even when it has an id; it can only use
                // the fallback.
                RequirementConsumptionIndex::Match match =
                    item_code.empty() ? RequirementConsumptionIndex::Match{} : index.find(style, item_id, item_code);
                for (std::size_t v = 0; v < 3; ++v) {
                    double per_garment = match.values[v];
                    if (match.matched[v]) actual_match = true;
                    // The fallback steps in per version, and only when no line is above zero.
                    // Lines of 2 and -2 add up to 0 but have nonzero set, so that 0 stands.
                    if (per_garment <= 0 && !match.nonzero[v] && fallback > 0) {
                        per_garment = fallback;
                        fallback_used = true;
                    }
                    // Two styles with 100 and 50 garments at 1.2 and 1.4 need 120 + 70 = 190.
                    required[v] += garments * per_garment;
                }
            }
            // A row without styles needs nothing itself, but this lets it show its group's
            // requirement instead of zero.
            if (styles.empty() && fallback > 0) fallback_used = true;
            // A waste of 5 raises 190 to 199.5; zero, negative or missing waste changes nothing.
            double waste = safe_float_value(record_text(row, "waste_percent"));
            if (waste > 0)
                for (double& value : required)
                    if (value > 0) value *= 1.0 + waste / 100.0;
            // Must follow the waste, since the cones are worked out from metres that include it.
            // From here the values are in cones, in step with the row's unit.
            if (unit == "CONE" && is_thread_bom_row(row))
                for (double& value : required) value = static_cast<double>(thread_required_cones_from_meters(value, row));
        }
        // Unapproved rows are entered as well: a purchase on one counts when an approved row
        // shares its material. When several rows have the same style and code, the last one
        // decides.
        if (!item_code.empty() && !summed_pairs.empty())
            for (const auto& style : styles)
                if (std::string pair = style + "\x1f" + item_code; summed_pairs.contains(pair)) key_by_pair[pair] = key;
        if (!item_id.empty() && summed_ids.contains(item_id)) key_by_id[item_id] = key;

        row["_shared_material_key"] = shared;
        row["_requirement_uom"] = unit;
        // The row's own need in its own unit; the text fields written later show the whole
        // group's.
        for (std::size_t v = 0; v < 3; ++v) row[PRIVATE_VALUE_FIELDS[v]] = required[v];
        const bool matched = approved && (actual_match || fallback_used);
        row["_has_consumption_match"] = matched;
        row["_has_actual_consumption_match"] = approved && actual_match;
        row["_po_numbers"] = po_numbers;
        row["_inactive_bom_status"] = !approved;
        RowFigures figures;
        figures.matched = matched;
        if (approved) {
            // The first approved row of a key opens the group and sets its unit. Family and common
            // unit are part of the key, so later rows of the group have the same ones.
            auto [at, fresh] = groups.try_emplace(key);
            if (fresh) {
                UomContext context = uom_conversion_context(unit);
                at->second.common = context.common;
                at->second.family = context.family;
            }
            // Rows of 100 YARD and 10 M come to 91.44 + 10 = 101.44 M.
            for (std::size_t v = 0; v < 3; ++v)
                at->second.required[v] += convert_quantity_to_common_uom(required[v], unit, at->second.common);
            at->second.po_numbers.insert(po_numbers.begin(), po_numbers.end());
            figures.group = &at->second;  // a map's elements stay where they are as it grows
        }
        rows.push_back(std::move(row));
        row_figures.push_back(figures);
    }

    // Needs the finished groups, so it runs after the first pass. The item id is tried first; if
    // it leads to no group, the style and code are. A sum that finds no group is left out, as no
    // approved row stands for it.
    for (const auto& sum : inputs.sums) {
        Group* group = nullptr;
        if (!sum.item_id.empty())
            if (auto it = key_by_id.find(sum.item_id); it != key_by_id.end())
                if (auto g = groups.find(it->second); g != groups.end()) group = &g->second;
        if (!group)
            if (auto it = key_by_pair.find(sum.style_code + "\x1f" + sum.item_code); it != key_by_pair.end())
                if (auto g = groups.find(it->second); g != groups.end()) group = &g->second;
        if (!group) continue;
        group->ordered += convert_quantity_to_common_uom(static_cast<double>(sum.ordered_e4) / 10000.0, sum.uom, group->common);
        group->received += convert_quantity_to_common_uom(static_cast<double>(sum.received_e4) / 10000.0, sum.uom, group->common);
        group->issued += convert_quantity_to_common_uom(static_cast<double>(sum.issued_e4) / 10000.0, sum.uom, group->common);
    }

    for (std::size_t r = 0; r < rows.size(); ++r) {
        Record& row = rows[r];
        // No group means the row is not approved, so it shows zeros in its own unit.
        if (!row_figures[r].group) {
            blank_figures(row, inactive_uom(row));
            continue;
        }
        const Group& group = *row_figures[r].group;
        const bool matched = row_figures[r].matched;
        // Can fall below zero when more was issued than received, and is shown that way. What is
        // outstanding stops at zero when more came in than was ordered.
        const double on_hand = group.received - group.issued;
        const double outstanding = std::max(0.0, group.ordered - group.received);
        // Measured against the production need. With 200 needed, 150 ordered, 100 received and 40
        // issued, 60 are on hand and 50 outstanding, so 200 - 110 = 90 are short.
        const double shortage = std::max(0.0, group.required[1] - (on_hand + outstanding));
        // A row without consumption shows 0 as required even when others in its group need
        // something; the purchase figures below are the group's in either case.
        for (std::size_t v = 0; v < 3; ++v)
            row[REQUIRED_FIELDS[v]] = format_metric_with_uom(matched ? group.required[v] : 0.0, group.common);
        row["ordered_qty"] = format_metric_with_uom(group.ordered, group.common);
        row["received_qty"] = format_metric_with_uom(group.received, group.common);
        row["issued_qty"] = format_metric_with_uom(group.issued, group.common);
        row["on_hand_qty"] = format_metric_with_uom(on_hand, group.common);
        row["shortage_qty"] = format_metric_with_uom(shortage, group.common);
        std::vector<std::string> numbers(group.po_numbers.begin(), group.po_numbers.end());
        row["po_summary"] = numbers.empty() ? std::string("-") : summary_of(numbers);
        // Unrounded numbers for the candidate search, which would lose digits reading them back
        // from the four-decimal texts.
        row["_group_figures"] = Json{{"common_uom", group.common}, {"booking", group.required[0]},
                                     {"production", group.required[1]}, {"settlement", group.required[2]},
                                     {"ordered", group.ordered}, {"received", group.received},
                                     {"issued", group.issued}};
    }
    return rows;
}

Record sanitize_bom_requirement_row(const Record& source) {
    Record row = source.is_object() ? source : Record::object();
    sanitize_bom_requirement_row_in_place(row);
    return row;
}

// Leaves approved rows as they are. Any other row gets the blanks the computation would give it
// and loses its group figures, so figures computed before a change of status do not linger. The
// zeros are written first, while _requirement_uom still names the unit.
void sanitize_bom_requirement_row_in_place(Record& row) {
    if (!row.is_object()) row = Record::object();
    if (is_approved(row)) return;
    blank_figures(row, inactive_uom(row));
    for (const char* key : PRIVATE_VALUE_FIELDS) row[key] = 0.0;
    row["_has_consumption_match"] = false;
    row["_has_actual_consumption_match"] = false;
    row["_po_numbers"] = Json::array();
    row["_inactive_bom_status"] = true;
    row.erase("_group_figures");
}

// Gives at most one candidate per material. The first row that is approved, has consumption and
// names its style, code and item speaks for the group; later rows of that group are passed over.
std::vector<materials::AutoMaterialCandidate> auto_material_candidates(const std::vector<Record>& enriched) {
    std::vector<materials::AutoMaterialCandidate> out;
    std::set<std::string> handled;
    for (const auto& row : enriched) {
        if (!row.is_object() || !is_approved(row)) continue;
        // A row without consumption does not decide for its material.
        if (!row.value("_has_consumption_match", false)) continue;
        std::string style = normalize_style_identifier(row.value("style_code", Json()));
        std::string item_code = record_trimmed(row, "item_code");
        std::string item_name = record_trimmed(row, "item_name");
        std::vector<std::string> shared = key_parts_of(member_or(row, "_shared_material_key", EMPTY_LIST));
        // A row without a usable stored key gets it worked out again, so the parts are complete
        // for the marker.
        if (shared.size() != 7) shared = bom_shared_material_key(row);
        std::string key = key_text(shared);
        // A row lacking one of these texts does not claim the key, so a later row of the same
        // material can still do so.
        if (style.empty() || item_code.empty() || item_name.empty() || handled.count(key)) continue;
        handled.insert(key);
        const Json& figures = member_or(row, "_group_figures", EMPTY_OBJECT);
        double booking = json_number(figures.value("booking", Json(0))).value_or(0.0);
        double ordered = json_number(figures.value("ordered", Json(0))).value_or(0.0);
        double received = json_number(figures.value("received", Json(0))).value_or(0.0);
        double issued = json_number(figures.value("issued", Json(0))).value_or(0.0);
        std::string common = json_text(figures.value("common_uom", Json("")));
        double outstanding = std::max(0.0, ordered - received);
        // Uses the booking need, while shortage_qty uses production. With 250 to book and 150
        // ordered, 100 received and 40 issued, the order is 250 - (60 + 50) = 140.
        double shortage = booking - ((received - issued) + outstanding);
        // The small margin keeps rounding leftovers from becoming an order; a surplus gives a
        // negative value and stops here too.
        if (shortage <= 1e-9) continue;

        std::string purchase = to_upper_ascii(record_trimmed(row, "purchase_uom"));
        if (purchase.empty()) purchase = to_upper_ascii(record_trimmed(row, "uom"));
        // The need was counted in cones, so the order must be as well, whatever the purchase unit
        // says.
        if (record_trimmed(row, "_requirement_uom") == "CONE") purchase = "CONE";
        UomContext group = uom_conversion_context(common), bought = uom_conversion_context(purchase);
        std::string unit = common;
        double quantity = shortage;
        // Orders in the purchase unit when it is of the same kind: 9.144 M become 10 YARD.
        // Otherwise quantity and unit stay in the group's common unit, so the two still agree.
        if (!purchase.empty() && bought.family == group.family && bought.common == group.common) {
            unit = purchase;
            quantity = shortage * group.factor / std::max(bought.factor, 1e-12);
        }
        // Rounded up to the stored four decimals, so the order covers the shortage.
        auto e4 = static_cast<std::int64_t>(std::ceil(quantity * 10000.0 - 1e-6));
        // The 1e-6 taken off above keeps floating-point noise from adding a step: 100000.0000001
        // stays 100000, while 123456.1 becomes 123457, or 12.3457.
        if (e4 <= 0) continue;

        std::vector<std::string> marker_parts;
        // Works on a copy of each part, so the key keeps its text while no part handed to the
        // marker holds a closing bracket.
        for (auto part : shared) marker_parts.push_back(replace_all(std::move(part), "]", ")"));
        materials::AutoMaterialCandidate candidate;
        candidate.marker = materials::auto_material_marker(marker_parts);
        candidate.style_code = style;
        candidate.item_id = record_trimmed(row, "item_id");
        candidate.item_code = item_code;
        candidate.item_name = item_name;
        candidate.supplier_name = record_trimmed(row, "default_supplier");
        candidate.po_summary = record_trimmed(row, "po_summary");
        // Written from the rounded whole number, not the double, so the text holds exactly the
        // amount rounded up.
        candidate.quantity = materials::material_e4_text(e4);
        candidate.uom = unit;
        out.push_back(std::move(candidate));
    }
    return out;
}

}  // namespace moravel::domain::bom
