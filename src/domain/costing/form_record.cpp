/*
 * Brings costing forms and their material, actual, logistics and labour lines into one fixed
 * shape, and works out the figures and lookups based on it. A payload is laid over a copy of the
 * default form and comes out with a checked option, name and status; stored forms also keep their
 * line ids and then have the scopes of actual lines taken from the material lines. The cost
 * functions accept loosely written numbers and read unreadable text as 0. Match keys tie actual
 * lines to material lines. Nothing but constants is held between calls.
 */
#include "domain/costing/form_record.h"

#include "core/number_text.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "domain/common/collections.h"
#include "domain/techpack/tech_pack_workbook.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace moravel::domain::costing {

namespace {

const Json& form_field(const Json& map, std::string_view key) {
    static const Json null_value;
    // Returns a reference into `map` or to a shared null, so a caller must keep the map alive and
    // unchanged while it uses the result.
    if (!map.is_object()) return null_value;
    auto it = map.find(key);
    return it == map.end() ? null_value : *it;
}

// A line's value as trimmed text; null reads as empty.
std::string form_line_text(const Json& map, std::string_view key) { return trim(json_text(form_field(map, key))); }

std::string form_first_text(const Json& map, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        if (std::string text = form_line_text(map, key); !text.empty()) return text;
    return {};
}

// Appends a key the map does not hold yet, without the map's search for it.
void form_put(Record& map, const char* key, std::string value) {
    auto& object = map.get_ref<Record::object_t&>();
    // Reaches the vector beneath the ordered map. A key appended twice would stay in the record
    // twice, and a lookup would stop at the first.
    static_cast<Record::object_t::Container&>(object).emplace_back(key, Json(std::move(value)));
}

Json form_charge_line(const char* name, const char* unit) {
    return Record{{"name", name}, {"costing_value", ""}, {"actual_value", ""}, {"unit", unit}, {"note", ""}};
}

bool is_option_value(const std::string& option) {
    return std::find_if(COSTING_FORM_OPTION_VALUES.begin(), COSTING_FORM_OPTION_VALUES.end(),
                        [&](const char* v) { return option == v; }) != COSTING_FORM_OPTION_VALUES.end();
}

std::string form_line_id(const Json& line) { return form_line_text(line, COSTING_FORM_LINE_ID_KEY); }

// Normalised lines of a list; with `keep_ids` each keeps the id its entry carried.
Json form_lines_of(const Json& payload, const char* key, bool charge, bool labour, bool keep_ids) {
    Json lines = Json::array();
    const Json& list = form_field(payload, key);
    if (!list.is_array()) return lines;
    for (const auto& entry : list) {
        if (!entry.is_object()) continue;
        Record line = charge ? normalize_costing_charge_line(entry, labour) : normalize_costing_form_line(entry);
        if (keep_ids)
            if (std::string id = form_line_id(entry); !id.empty()) form_put(line, COSTING_FORM_LINE_ID_KEY, std::move(id));
        lines.push_back(std::move(line));
    }
    return lines;
}

// The scope rule over lines already normalised; the kept entries stay as they are otherwise.
Json form_scope_rule(const Json& material_lines, const Json& actual_lines) {
    // Both lists must be normalised already. The maps hold pointers into material_lines, so it has
    // to stay untouched until the result is built.
    std::map<std::string, const Json*> by_key;
    std::map<std::string, const Json*> by_code;
    for (const auto& line : material_lines) {
        // The last material line of a match key wins, but the first of an item code, as emplace
        // doesn't replace.
        by_key[_costing_form_line_match_key(line).dump()] = &line;
        std::string code = form_line_text(line, "item_code");
        if (!code.empty()) by_code.emplace(code, &line);
    }
    Json result = Json::array();
    std::set<std::string> seen;
    for (const auto& entry : actual_lines) {
        std::string key = _costing_form_line_match_key(entry).dump();
        // A second actual line with the same key is dropped, not merged; blank lines share one
        // key, so just the first of them stays.
        if (!seen.insert(key).second) continue;
        const Json* source = nullptr;
        // Material A1 in Red with scope Body gives Body to an actual A1 in Blue too: the colour
        // keeps the keys apart, so the item code decides.
        if (auto it = by_key.find(key); it != by_key.end()) source = it->second;
        else if (std::string code = form_line_text(entry, "item_code"); !code.empty())
            if (auto found = by_code.find(code); found != by_code.end()) source = found->second;
        Json line = entry;
        // Indexing a const object needs the key to be there; normalised lines always have
        // usage_scope.
        if (source) line["usage_scope"] = (*source)["usage_scope"];
        result.push_back(std::move(line));
    }
    return result;
}

Record form_normalised(const Json& payload, const Json& style_code, bool keep_ids) {
    if (!payload.is_object()) return default_costing_form_record(style_code);
    // The payload's own style code comes first; the argument fills in when that is blank.
    std::string code = normalize_style_identifier(form_field(payload, "style_code"));
    if (code.empty()) code = normalize_style_identifier(style_code);
    Record record = default_costing_form_record(code);
    for (const char* key : COSTING_FORM_HEADER_FIELDS)
        if (payload.contains(key)) record[key] = trim(truthy_text(payload[key]));
    for (const char* key : {"created_at", "updated_at"})
        if (payload.contains(key)) record[key] = trim(truthy_text(payload[key]));
    // Set after the header loop, so the normalised code stands even if the loop copied a raw one.
    record["style_code"] = code;
    record["material_lines"] = form_lines_of(payload, "material_lines", false, false, keep_ids);
    record["actual_lines"] = form_lines_of(payload, "actual_lines", false, false, keep_ids);
    // A form never loses its charge lines: an empty list keeps the defaults.
    if (Json lines = form_lines_of(payload, "logistics_lines", true, false, keep_ids); !lines.empty())
        record["logistics_lines"] = std::move(lines);
    if (Json lines = form_lines_of(payload, "labour_lines", true, true, keep_ids); !lines.empty())
        record["labour_lines"] = std::move(lines);
    std::string option = trim(truthy_text(form_field(payload, "option")));
    // An unknown option becomes "1" before the name is made, so option "x" without a name reads
    // "Option 1".
    if (!is_option_value(option)) option = "1";
    record["option"] = option;
    std::string name = trim(truthy_text(form_field(payload, "option_name")));
    record["option_name"] = name.empty() ? "Option " + option : name;
    record["status"] = normalize_workflow_status(Json(trim(truthy_text(form_field(payload, "status")))), "draft");
    return record;
}

}  // namespace

// The shape is set up on the first call, which C++ guarantees to happen once even with several
// threads; callers get their own copy and may change it.
Record default_costing_form_record(const Json& style_code) {
    // Built once: every normalised form starts from a copy of it.
    static const Record shape = [] {
        Record record = Record::object();
        for (const char* key : COSTING_FORM_HEADER_FIELDS) record[key] = "";
        record["style_code"] = "";
        record["option"] = "1";
        record["option_name"] = "Option 1";
        record["status"] = "draft";
        record["material_lines"] = Json::array();
        record["actual_lines"] = Json::array();
        Json logistics = Json::array();
        for (const char* name : COSTING_FORM_LOGISTICS_DEFAULTS) logistics.push_back(form_charge_line(name, ""));
        record["logistics_lines"] = std::move(logistics);
        Json labour = Json::array();
        for (const char* name : COSTING_FORM_LABOUR_DEFAULTS) labour.push_back(form_charge_line(name, "USD"));
        record["labour_lines"] = std::move(labour);
        record["created_at"] = "";
        record["updated_at"] = "";
        return record;
    }();
    Record record = shape;
    record["style_code"] = normalize_style_identifier(style_code);
    return record;
}

Record normalize_costing_form_line(const Json& payload) {
    Record line = Record::object();
    line.get_ref<Record::object_t&>().reserve(COSTING_FORM_LINE_FIELDS.size() + 1);
    form_put(line, "item_code", form_line_text(payload, "item_code"));
    form_put(line, "name", form_first_text(payload, {"name", "item_name", "bom_item_name"}));
    form_put(line, "type", form_first_text(payload, {"type", "fabric_type"}));
    form_put(line, "section", form_line_text(payload, "section"));
    form_put(line, "color", form_line_text(payload, "color"));
    form_put(line, "consumption", form_line_text(payload, "consumption"));
    form_put(line, "uom", form_line_text(payload, "uom"));
    form_put(line, "loss_percent", form_first_text(payload, {"loss_percent", "waste_percent"}));
    form_put(line, "price", form_first_text(payload, {"price", "standard_price"}));
    form_put(line, "currency", to_upper_text(form_line_text(payload, "currency")));
    // The cost text is passed through as given; the cost functions below work from consumption,
    // loss and price and don't read it.
    form_put(line, "cost", form_line_text(payload, "cost"));
    form_put(line, "note", form_line_text(payload, "note"));
    std::string scope = form_first_text(payload, {"usage_scope", "apply_scope", "scope"});
    form_put(line, "usage_scope", scope.empty() ? "All" : scope);
    return line;
}

Record normalize_costing_charge_line(const Json& payload, bool labour) {
    Record line = Record::object();
    line.get_ref<Record::object_t&>().reserve(COSTING_CHARGE_LINE_FIELDS.size() + 1);
    form_put(line, "name", form_line_text(payload, "name"));
    form_put(line, "costing_value", form_line_text(payload, "costing_value"));
    form_put(line, "actual_value", form_line_text(payload, "actual_value"));
    std::string unit = to_upper_text(form_line_text(payload, "unit"));
    // A logistics line keeps a blank unit, which _costing_charge_value then reads as a plain
    // amount.
    form_put(line, "unit", labour && unit.empty() ? "USD" : unit);
    form_put(line, "note", form_line_text(payload, "note"));
    return line;
}

Record normalize_costing_form_record(const Json& payload, const Json& style_code) {
    return form_normalised(payload, style_code, false);
}

Record default_costing_form_assets() { return Record{{"template_url", ""}}; }

std::string _costing_form_now_text() { return now_local_text(); }

double _costing_safe_float(const Json& value) {
    if (value.is_number()) return value.get<double>();
    std::string text;
    // Drops thousands commas and marks: "$1,250.50" gives 1250.5 and "5%" gives 5, the meaning of
    // the percent sign being left to the callers.
    for (char c : trim(json_text(value)))
        if (c != ',' && c != '$' && c != '%') text += c;
    text = trim(text);
    if (text.empty() || text == "-") return 0.0;
    return parse_decimal(text).value_or(0.0);
}

double _costing_percent_float(const Json& value) {
    std::string text = trim(json_text(value));
    if (text.empty()) return 0.0;
    double n = _costing_safe_float(value);
    // "5", "5%" and "0.05" all give 0.05. The sign decides for small figures: "0.5%" is 0.005, but
    // a bare "0.5" is a half.
    if (text.find('%') != std::string::npos || std::fabs(n) > 1.0) return n / 100.0;
    return n;
}

std::string _costing_format_number(double value) {
    if (!std::isfinite(value)) return fixed_decimal_text(value, 4);
    // printf rounds the binary value itself, so 0.00005 shows 0.0001.
    std::string text = fixed_decimal_text(value, 4);
    double rounded = parse_decimal(text).value_or(value);
    double whole = std::round(rounded);
    if (std::fabs(rounded - whole) <= 1e-9) {
        std::string whole_text = fixed_decimal_text(whole, 0);
        // -0.00001 prints as "-0.0000" and rounds to a negative zero, whose sign is dropped here.
        return whole_text == "-0" ? "0" : whole_text;
    }
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

double _costing_line_cost(const Json& line) {
    if (!line.is_object()) return 0.0;
    // Normalising first lets raw rows with standard_price or waste_percent be costed too;
    // costing_normalised_line_cost reads just the final names.
    return costing_normalised_line_cost(normalize_costing_form_line(line));
}

double costing_normalised_line_cost(const Record& line) {
    // Consumption 2, loss 5 and price 3 give 2 * 1.05 * 3 = 6.3; a blank loss adds nothing, and a
    // blank price makes the cost 0.
    return _costing_safe_float(form_field(line, "consumption")) * (1.0 + _costing_percent_float(form_field(line, "loss_percent"))) *
           _costing_safe_float(form_field(line, "price"));
}

double _costing_charge_value(const Json& line, double base_value, std::string_view value_key) {
    double value = _costing_safe_float(form_field(line, value_key));
    // A base of 200 and a value of 5 give 10 with unit "%", but 5 with another unit or none.
    if (to_upper_ascii(form_line_text(line, "unit")) == "%") return base_value * value / 100.0;
    return value;
}

bool _costing_form_has_real_value(const Json& value, std::string_view missing_mark) {
    std::string text = trim(json_text(value));
    return !text.empty() && text != missing_mark;
}

std::pair<std::string, std::string> _costing_form_resolve_season_fields(const CostingFormSeasonSources& sources,
                                                                        const Json& style_code,
                                                                        const std::vector<Json>& given) {
    std::string code = normalize_style_identifier(style_code);
    // Candidates are tried in the order they are added: the given sources, the style's costing
    // rows with their variants, then the tech pack's overview and row.
    std::vector<const Json*> candidates;
    for (const auto& source : given)
        if (source.is_object()) candidates.push_back(&source);
    // Without a style code the rows are skipped, since rows whose code is blank would otherwise
    // match.
    if (sources.costing_items && !code.empty()) {
        for (const auto& row : *sources.costing_items) {
            if (!row.is_object() || normalize_style_identifier(form_field(row, "style_code")) != code) continue;
            candidates.push_back(&row);
            const Json& variants = form_field(row, "variants");
            if (variants.is_array())
                for (const auto& variant : variants)
                    if (variant.is_object()) candidates.push_back(&variant);
        }
    }
    // Declared outside the block below because candidates point into it until the loop at the end
    // is done.
    std::optional<Record> tech_pack;
    if (sources.tech_pack_rows) tech_pack = techpack::get_tech_pack_row_by_style_code(*sources.tech_pack_rows, style_code);
    if (tech_pack) {
        const Json& overview = form_field(*tech_pack, "overview_data");
        if (overview.is_object()) candidates.push_back(&overview);
        candidates.push_back(&*tech_pack);
    }
    for (const Json* candidate : candidates) {
        std::string season = form_first_text(*candidate, {"season", "season_display", "season_base", "source_season"});
        auto parts = data::split_season_display(Json(season), form_field(*candidate, "season_year"));
        // Season and year come from one candidate together; a candidate with just one of them
        // still ends the search, so sources are never mixed.
        if (_costing_form_has_real_value(Json(parts.first)) || _costing_form_has_real_value(Json(parts.second)))
            return parts;
    }
    return {};
}

std::string _costing_form_image_path_from_source(const Json& source) {
    std::string path = form_first_text(source, {"image_path", "cover_image", "thumbnail_path"});
    if (!path.empty()) return path;
    const Json& previews = form_field(source, "preview_images");
    if (previews.is_array())
        for (const auto& entry : previews)
            if (std::string text = trim(json_text(entry)); !text.empty()) return text;
    return {};
}

Json _costing_form_line_match_key(const Json& line) {
    std::string code = form_first_text(line, {"item_code", "bom_item_code"});
    std::string color = form_line_text(line, "color");
    // With a code, name and type are left out: ["code", "A1", "Red", ""]. The first element keeps
    // such a key from equalling a fallback key made of name, type and colour.
    if (!code.empty()) return Json::array({"code", code, color, ""});
    return Json::array({"fallback", form_first_text(line, {"name", "bom_item_name"}),
                        form_first_text(line, {"type", "fabric_type"}), color});
}

bool costing_form_line_key_is_blank(const Json& key) {
    if (!key.is_array() || key.size() < 4) return true;
    // Starts at 1 because the first element names the kind of key and would never read as blank.
    for (std::size_t i = 1; i < 4; ++i)
        if (!json_text(key[i]).empty()) return false;
    return true;
}

Json _sync_costing_form_actual_scope_from_materials(const Json& material_lines, const Json& actual_lines) {
    // The rule needs normalised lines, so both lists are shaped first; ids the lines carried are
    // lost here.
    Json payload{{"material_lines", material_lines}, {"actual_lines", actual_lines}};
    return form_scope_rule(form_lines_of(payload, "material_lines", false, false, false),
                           form_lines_of(payload, "actual_lines", false, false, false));
}

Record _sync_costing_form_record_actual_scope_from_materials(const Json& record) {
    Record normalised = normalize_costing_form_record(record);
    normalised["actual_lines"] = form_scope_rule(normalised["material_lines"], normalised["actual_lines"]);
    return normalised;
}

Record normalize_stored_costing_form_record(const Json& payload) {
    // The fallback is empty, so the style code can come from the payload alone. Ids are kept so
    // that later edits can name the lines.
    Record record = form_normalised(payload, "", true);
    record["actual_lines"] = form_scope_rule(record["material_lines"], record["actual_lines"]);
    return record;
}

std::string costing_form_option_key(const Json& record) {
    // The option isn't checked against the list here, so a stored "x" comes back as "x", while
    // normalising the form would make it "1".
    std::string option = trim(truthy_text(form_field(record, "option")));
    return option.empty() ? "1" : option;
}

}  // namespace moravel::domain::costing
