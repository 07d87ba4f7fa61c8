/*
 * Builds and maintains the consumption lines of a tech pack: it links each line to a BOM item,
 * fills the line from that item and keeps the values the line holds itself. Reading goes from
 * stored versions through an index of the BOM items to a completed line, and copying between
 * versions uses the same completion step. Other functions choose and label the BOM items a user
 * may pick, push units from the lines back to the items, and turn an edited set of versions into a
 * list of changes. No state is kept between calls; loading and saving go through callbacks the
 * caller passes in. Style codes are normalized before they are compared, and field values are
 * mostly read as trimmed text, so a missing field and a blank one usually count as the same.
 */
#include "domain/techpack/consumption.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "store/tech_pack_merge.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

namespace moravel::domain::techpack {

namespace {

// Gives "" for a value that is no object and for a missing key, so callers can pass a null version
// or line without testing it first.
std::string field(const Json& map, std::string_view key) {
    if (!map.is_object()) return {};
    auto it = map.find(std::string(key));
    return it == map.end() ? std::string() : trim(json_text(*it));
}

// Drops every character that is no ASCII letter or digit, so "pre-cost 2" becomes "PRECOST2" and
// cannot bring extra dashes into a costing id.
std::string upper_alnum(std::string_view text) {
    std::string out;
    for (char c : to_upper_ascii(text))
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
    return out;
}

std::string lower_trimmed(std::string_view text) { return to_lower_ascii(trim(text)); }

// Keys a stored line's own non-empty value keeps over its BOM item's.
constexpr const char* LINE_OWN_KEYS[] = {"bom_item_name", "fabric_type",   "section",          "color",
                                         "trim_size_um",  "length_value",  "length_unit",      "width_value",
                                         "gsm_value",     "waste_percent", "uom",              "fabric_weight",
                                         "fabric_weight_uom", "usage_scope", "source_payload_json"};

// The fields an unlinked line keeps.
constexpr const char* UNLINKED_KEYS[] = {"bom_item_id",   "bom_item_code", "bom_item_name", "fabric_type",
                                         "section",       "color",         "trim_size_um",  "length_value",
                                         "width_value",   "gsm_value",     "waste_percent", "usage_scope",
                                         "uom",           "consumption",   "fabric_weight", "fabric_weight_uom"};

// Version types whose picker is offered the whole BOM list, without narrowing it to the style.
const std::set<std::string>& whole_list_types() {
    static const std::set<std::string> types = {"booking", "costing", "production", "settlement"};
    return types;
}

// The loop does not stop at a match, so the last version of a type wins when there are several.
// Gives null when there is none. `type` must already be lower-case and trimmed, since only the
// stored side is brought to that form.
Json versions_by_type(const Json& versions, const std::string& type) {
    Json found;
    if (!versions.is_array()) return found;
    for (const auto& version : versions)
        if (version.is_object() && lower_trimmed(field(version, "version_type")) == type) found = version;
    return found;
}

// A letter is upper-cased when it starts the text or follows a non-letter, and lower-cased
// otherwise: "pre-COSTING" becomes "Pre-Costing". Bytes outside ASCII count as non-letters and
// pass through unchanged.
std::string title_case(std::string_view text) {
    std::string out;
    bool start = true;
    for (char c : text) {
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alpha) out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                                : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else out += c;
        start = !alpha;
    }
    return out;
}

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

// Joins style, version, line number and up to six characters of the token. With a style that
// normalizes to "AB12", type "costing", index 7 and token "9f3c-2a7b" the result is
// "AB12-COSTING-007-9F3C2A". A blank style becomes "STYLE", a blank type "GEN", and a token
// without letters or digits leaves out the last part along with its dash.
std::string build_consumption_costing_id(const Json& style_code, std::string_view version_type, long long line_index,
                                         std::string_view line_token) {
    std::string style = normalize_style_identifier(style_code);
    if (style.empty()) style = "STYLE";
    std::string version = upper_alnum(version_type);
    if (version.empty()) version = "GEN";
    std::string token = upper_alnum(line_token).substr(0, 6);
    std::string number = std::to_string(line_index);
    // The size test also keeps the unsigned subtraction from wrapping. 7 becomes "007" and 1234
    // stays as it is; a negative index is not padded, as the zeros would land before its minus
    // sign.
    if (number.size() < 3 && line_index >= 0) number.insert(0, 3 - number.size(), '0');
    std::string id = style + "-" + version + "-" + number;
    if (!token.empty()) id += "-" + token;
    return id;
}

// Fabric gets length units, then weight units; anything else gets piece units, then length units.
std::vector<std::string> consumption_uom_options_for_item_type(std::string_view item_type,
                                                               std::string_view current_value) {
    std::vector<std::string> options;
    if (lower_trimmed(item_type) == "fabric") {
        options.assign(std::begin(TECH_PACK_CONSUMPTION_LENGTH_UOM_OPTIONS), std::end(TECH_PACK_CONSUMPTION_LENGTH_UOM_OPTIONS));
        options.insert(options.end(), std::begin(TECH_PACK_CONSUMPTION_WEIGHT_UOM_OPTIONS),
                       std::end(TECH_PACK_CONSUMPTION_WEIGHT_UOM_OPTIONS));
    } else {
        options.assign(std::begin(TECH_PACK_CONSUMPTION_PIECE_UOM_OPTIONS), std::end(TECH_PACK_CONSUMPTION_PIECE_UOM_OPTIONS));
        options.insert(options.end(), std::begin(TECH_PACK_CONSUMPTION_LENGTH_UOM_OPTIONS),
                       std::end(TECH_PACK_CONSUMPTION_LENGTH_UOM_OPTIONS));
    }
    std::string current = to_upper_text(trim(current_value));
    // A current unit outside the standard list is put first, so a line that already uses it can
    // still show and keep it.
    if (!current.empty() && std::find(options.begin(), options.end(), current) == options.end())
        options.insert(options.begin(), current);
    return options;
}

// True when the item's list of style codes names the style. It is also true when there is no style
// to compare, or when the list holds no usable code, which makes an item without styles fit every
// style. For "AB1,AB2/AB3" the style AB2 matches at the slash, while AB9 reaches the end and gives
// false.
bool style_code_matches_bom_style_list(const Json& bom_style_code, const Json& style_code) {
    std::string style = normalize_style_identifier(style_code);
    if (style.empty()) return true;
    std::string list = json_text(bom_style_code);
    bool any = false;
    std::string piece;
    // Ends the current piece and tells whether it is the wanted style. Blank pieces, as between
    // two commas, leave `any` unset, so a list made only of separators still counts as empty.
    auto flush = [&] {
        std::string code = normalize_style_identifier(Json(piece));
        piece.clear();
        if (code.empty()) return false;
        any = true;
        return code == style;
    };
    for (char c : list) {
        if (c == ',' || c == ';' || c == '/' || c == '\n' || c == '\r') {
            if (flush()) return true;
        } else {
            piece += c;
        }
    }
    // The last code has no separator behind it and is tested here. This has to come before `any`
    // is read, because a list with a single code sets it only now.
    if (flush()) return true;
    return !any;
}

// The payload is JSON held as text inside the line. Parsing is told not to throw, so broken text
// gives a discarded value, which is no object and answers false.
bool consumption_line_is_bom_group(const Json& line) {
    std::string payload = field(line, "source_payload_json");
    if (payload.empty()) return false;
    Json parsed = Json::parse(payload, nullptr, false);
    if (!parsed.is_object()) return false;
    std::string source = field(parsed, "source");
    return source == "bom-approved-consumption-group-v1" || source == "bulk-trims-group-v1";
}

// Walks the items once, in list order. An equal id returns at once; an equal code returns when the
// item covers the style. An earlier item that fits by code and style therefore wins over a later
// one that fits by id. Without either, the first item with an equal code is used, whatever its
// styles. An empty object means no match. placed_bom_match has to follow the same order.
Record get_consumption_line_bom_match(const Records& bom_items, const Json& line, const Json& style_code) {
    std::string id = field(line, "bom_item_id");
    std::string code = field(line, "bom_item_code");
    std::string style = normalize_style_identifier(style_code);
    const Record* fallback = nullptr;
    for (const auto& item : bom_items) {
        if (!item.is_object()) continue;
        if (!id.empty() && field(item, "item_id") == id) return item;
        if (!code.empty() && field(item, "item_code") == code) {
            if (style.empty() || style_code_matches_bom_style_list(item.value("style_code", Json()), style)) return item;
            if (!fallback) fallback = &item;
        }
    }
    return fallback ? *fallback : Record::object();
}

// Makes a fresh line from the item alone; values a stored line holds are laid over it later by
// enrich_line. An item that is no object gives a line whose item fields are blank.
Record build_consumption_line_from_bom(const Json& item, const Json& style_code, std::string_view version_type,
                                       long long line_index, std::string_view line_id) {
    std::string id = trim(line_id);
    // The id has to be settled before the costing id is built, since its first characters become
    // the token there.
    if (id.empty()) id = new_hex_id();
    // The item's fields asked for in the order a stored item holds them: one walk over its keys.
    enum { ID, CODE, NAME, TYPE, SECTION, COLOR, UOM, TRIM_SIZE, LENGTH, WIDTH, GSM, WASTE, PURCHASE_UOM, SCOPE, READ };
    // The names must stand in the same order as the enum above, because the enum values index both
    // this table and `got`.
    static constexpr const char* READ_KEYS[READ] = {"item_id",      "item_code",    "item_name",  "item_type",
                                                    "section",      "color",        "uom",        "trim_size_um",
                                                    "length_value", "width_value",  "gsm_value",  "waste_percent",
                                                    "purchase_uom", "usage_scope"};
    std::array<std::string, READ> got;
    if (item.is_object()) {
        const auto& fields = item.get_ref<const Json::object_t&>();
        std::size_t from = 0;
        for (std::size_t at = 0; at < READ; ++at)
            if (const Json* value = find_field_from(fields, from, READ_KEYS[at])) got[at] = trim(json_text(*value));
    }
    Record line = Record::object();
    // Sixteen fields are added below, and enrich_line can add four more (fabric_weight,
    // fabric_weight_uom, length_unit and source_payload_json), which makes the 20 reserved.
    auto& out = line.get_ref<Record::object_t&>();
    // Room for the fields a completed line adds: a line grown later copies every field (its keys are const).
    out.reserve(20);
    // Appends straight to the underlying vector and so skips the search for an existing key. Each
    // key must be added only once here, or the line would hold it twice.
    auto add = [&](const char* key, std::string value) { out.Container::emplace_back(key, std::move(value)); };
    add("line_id", id);
    add("costing_id", build_consumption_costing_id(style_code, version_type, line_index, id));
    add("bom_item_id", std::move(got[ID]));
    add("bom_item_code", std::move(got[CODE]));
    add("bom_item_name", std::move(got[NAME]));
    // The section stands in for a blank item type. It is copied here and moved out on the next
    // line, so these two must stay in this order.
    add("fabric_type", got[TYPE].empty() ? got[SECTION] : std::move(got[TYPE]));
    add("section", std::move(got[SECTION]));
    add("color", std::move(got[COLOR]));
    add("trim_size_um", std::move(got[TRIM_SIZE]));
    add("length_value", std::move(got[LENGTH]));
    add("width_value", std::move(got[WIDTH]));
    add("gsm_value", std::move(got[GSM]));
    add("waste_percent", std::move(got[WASTE]));
    add("usage_scope", got[SCOPE].empty() ? std::string("All") : std::move(got[SCOPE]));
    // The purchase unit comes before the item's general unit, which is used only when the first is
    // blank.
    add("uom", got[PURCHASE_UOM].empty() ? std::move(got[UOM]) : std::move(got[PURCHASE_UOM]));
    add("consumption", "");
    return line;
}

namespace {

// The line completed from its BOM item, or kept as it is without one.
Record enrich_line(const Record* match, const Json& line, const std::string& style, std::string_view version_type,
                   long long line_index, std::string_view stored_id) {
    // The line's own id comes first, then the id the caller worked out for it, and only then a new
    // one.
    std::string own_id = field(line, "line_id");
    std::string id = own_id;
    if (id.empty()) id = trim(stored_id);
    if (id.empty()) id = new_hex_id();
    if (match) {
        Record built = build_consumption_line_from_bom(*match, style, version_type, line_index, id);
        // Consumption and fabric weight are taken from the line even when blank, since the built
        // line has no such values from the item.
        built["consumption"] = field(line, "consumption");
        // A stored costing id outlives the rebuilt one, so it does not change when the line's
        // position or style does.
        if (std::string costing = field(line, "costing_id"); !costing.empty()) built["costing_id"] = costing;
        built["fabric_weight"] = field(line, "fabric_weight");
        built["fabric_weight_uom"] = field(line, "fabric_weight_uom");
        bool group = consumption_line_is_bom_group(line);
        // The item's id and code are not among these keys, so a line found by its code takes over
        // the id of the item it matched.
        for (const char* key : LINE_OWN_KEYS) {
            std::string value = field(line, key);
            // For an ordinary line a blank value lets the item's value through; for a group line a
            // key that is present wins even when blank. With item color "NAVY" and line color "",
            // the ordinary line shows "NAVY" and the group line stays blank.
            if (!value.empty() || (group && line.contains(key))) built[key] = value;
        }
        return built;
    }
    Record kept{{"line_id", id}};
    std::string costing = field(line, "costing_id");
    // This uses own_id and not id, so a line that came without an id gets a costing id that ends
    // at the number, such as "AB12-COSTING-003".
    kept["costing_id"] = costing.empty() ? build_consumption_costing_id(style, version_type, line_index, own_id) : costing;
    // Fields outside this list, such as length_unit and source_payload_json, are not carried into
    // the result.
    for (const char* key : UNLINKED_KEYS) kept[key] = field(line, key);
    if (kept["usage_scope"].get_ref<const std::string&>().empty()) kept["usage_scope"] = "All";
    return kept;
}

// The places of the items by id and by code, each in list order: a line's
// item is then found among its few candidates instead of by a walk of every
// item per line.
struct BomItemPlaces {
    // The values are indexes into the list passed to the constructor, so they hold only while that
    // list keeps its order and size. Items without an id or code gather under the empty key, which
    // placed_bom_match does not look up.
    std::unordered_map<std::string, std::vector<std::size_t>> by_id, by_code;
    explicit BomItemPlaces(const Records& items) {
        for (std::size_t at = 0; at < items.size(); ++at) {
            if (!items[at].is_object()) continue;
            by_id[field(items[at], "item_id")].push_back(at);
            by_code[field(items[at], "item_code")].push_back(at);
        }
    }
};

// What get_consumption_line_bom_match finds, met in the same order, for the
// style code as it normalizes it; none when it finds none.
const Record* placed_bom_match(const Records& items, const BomItemPlaces& places, const Json& line,
                               const std::string& style) {
    // places_of returns a reference, so its empty answer needs a vector that outlives the call.
    static const std::vector<std::size_t> none;
    auto places_of = [](const auto& map, const std::string& key) -> const std::vector<std::size_t>& {
        if (key.empty()) return none;
        auto it = map.find(key);
        return it == map.end() ? none : it->second;
    };
    const std::vector<std::size_t>& ids = places_of(places.by_id, field(line, "bom_item_id"));
    const std::vector<std::size_t>& codes = places_of(places.by_code, field(line, "bom_item_code"));
    const Record* fallback = nullptr;
    std::size_t i = 0, c = 0;
    // Merges two ascending index lists to visit the candidates in list order. With ids {4} and
    // codes {1, 4}, place 1 comes first as a code match; if its styles do not fit it becomes the
    // fallback, and place 4 then matches by id.
    while (i < ids.size() || c < codes.size()) {
        const std::size_t at = c >= codes.size() || (i < ids.size() && ids[i] <= codes[c]) ? ids[i] : codes[c];
        const bool id_matches = i < ids.size() && ids[i] == at;
        const bool code_matches = c < codes.size() && codes[c] == at;
        // Both cursors advance when an item matches by id and by code, so it is visited once.
        i += id_matches;
        c += code_matches;
        const Record& item = items[at];
        if (id_matches) return &item;
        if (style.empty() || style_code_matches_bom_style_list(item.value("style_code", Json()), style)) return &item;
        if (!fallback) fallback = &item;
    }
    // The pointer leads into `items`, so the list must outlive its use.
    return fallback;
}

}  // namespace

// Completes a single line with a walk over all items. get_tech_pack_consumption_versions goes
// through the index instead, because it has many lines to complete.
Record enrich_consumption_line_from_bom(const Records& bom_items, const Json& line, const Json& style_code,
                                        std::string_view version_type, long long line_index,
                                        std::string_view stored_id) {
    std::string style = normalize_style_identifier(style_code);
    Record match = get_consumption_line_bom_match(bom_items, line, style);
    // An empty object from the search means no item, which enrich_line expects as a null pointer.
    return enrich_line(match.empty() ? nullptr : &match, line, style, version_type, line_index, stored_id);
}

// Gives one version per template, in template order, with blank lines lists where nothing is
// stored. Stored versions of a type without a template are left out.
Records get_tech_pack_consumption_versions(const Json& row, const Records& bom_items, const Records& library) {
    std::string style = normalize_style_identifier(row.is_object() ? row.value("style_code", Json()) : Json());
    Json stored = row.is_object() && row.contains("consumption_versions") && row["consumption_versions"].is_array()
                      ? row["consumption_versions"]
                      : Json::array();
    // A row without versions borrows those of the first library record with the same style. The
    // search ends at that record even if it has none.
    if (stored.empty() && !style.empty()) {
        for (const auto& record : library) {
            if (!record.is_object() || normalize_style_identifier(record.value("style_code", Json())) != style) continue;
            if (record.contains("consumption_versions") && record["consumption_versions"].is_array())
                stored = record["consumption_versions"];
            break;
        }
    }
    // The style as enrich_consumption_line_from_bom and its match take it.
    const BomItemPlaces places(bom_items);
    const std::string line_style = normalize_style_identifier(Json(style));
    const std::string match_style = normalize_style_identifier(Json(line_style));
    Records versions;
    for (const auto& entry : store::TECH_PACK_CONSUMPTION_VERSION_TEMPLATES) {
        std::string type = entry.version_type;
        Json version = versions_by_type(stored, type);
        std::string id = field(version, "version_id");
        std::string name = field(version, "version_name");
        Json lines = Json::array();
        if (version.is_object() && version.contains("lines") && version["lines"].is_array()) {
            long long position = 0;
            for (const auto& line : version["lines"]) {
                // Counted before the skip, so an entry that is no object still uses up a number
                // and later lines keep the number of their stored place.
                ++position;
                if (!line.is_object()) continue;
                // The id is worked out from the stored place only for a line that has none;
                // otherwise enrich_line uses the line's own.
                std::string stored_id = field(line, "line_id").empty()
                                            ? store::consumption_line_stored_id(style, type, position, line)
                                            : std::string();
                lines.push_back(enrich_line(placed_bom_match(bom_items, places, line, match_style), line, line_style,
                                            type, position, stored_id));
            }
        }
        // A version not stored yet gets its type as id and the template's name.
        versions.push_back(Record{{"version_id", id.empty() ? type : id},
                                  {"version_type", type},
                                  {"version_name", name.empty() ? std::string(entry.version_name) : name},
                                  {"lines", lines}});
    }
    return versions;
}

// Narrows by style first and by status after that. The reload callback is asked only when the
// given list holds no item at all.
Records get_tech_pack_consumption_bom_candidates(const Records& bom_items, const Json& style_code,
                                                 std::string_view version_type, const std::function<Records()>& reload) {
    Records items;
    for (const auto& item : bom_items)
        if (item.is_object()) items.push_back(item);
    if (items.empty() && reload) {
        try {
            for (const auto& item : reload())
                if (item.is_object()) items.push_back(item);
        } catch (const std::exception&) {
            // A failed reload leaves the list as it was; the picker says nothing is available.
        }
    }
    std::string type = lower_trimmed(version_type);
    std::string style = normalize_style_identifier(style_code);
    if (!whole_list_types().count(type) && !style.empty()) {
        Records covered;
        for (const auto& item : items)
            if (style_code_matches_bom_style_list(item.value("style_code", Json()), style)) covered.push_back(item);
        // When no item covers the style the full list stays, so the picker is not emptied by the
        // style alone. Because status is tested later, covering items that all fail that test
        // still leave the result empty.
        if (!covered.empty()) items = std::move(covered);
    }
    Records candidates;
    for (const auto& item : items) {
        std::string status = lower_trimmed(field(item, "status"));
        // Costing may work with items still in draft or checking; other types need approved ones.
        bool allowed = type == "costing" ? (status == "draft" || status == "checking" || status == "approved")
                                         : status == "approved";
        if (!allowed) continue;
        // An item with no name, composition or code would give the user nothing to tell it by.
        if (field(item, "item_name").empty() && field(item, "composition").empty() && field(item, "item_code").empty())
            continue;
        candidates.push_back(item);
    }
    return candidates;
}

// Writes the unit used on consumption lines back to the linked BOM items. First each item's target
// unit is collected from all versions, then items that differ are saved one by one, so an item
// used by many lines is saved at most once for its place in the list.
UomPushResult sync_bom_purchase_uom_from_consumption_versions(const Json& versions, const Records& bom_items,
                                                              const std::function<Records()>& load,
                                                              const std::function<Record(const Record&)>& save) {
    UomPushResult result;
    Records items;
    for (const auto& item : bom_items)
        if (item.is_object()) items.push_back(item);
    bool loaded = false;
    if (items.empty()) {
        // With no items given and none to be loaded, the result stays at its defaults.
        if (!load) return result;
        try {
            for (const auto& item : load())
                if (item.is_object()) items.push_back(item);
        } catch (const std::exception&) {
            return result;
        }
        if (items.empty()) return result;
        loaded = true;
    }
    std::map<std::string, std::size_t> by_id, by_code;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // For a repeated id the last item wins, for a repeated code the first. Blank ids and codes
        // are not indexed, so a line without an id falls through to its code.
        if (std::string id = field(items[i], "item_id"); !id.empty()) by_id[id] = i;
        if (std::string code = field(items[i], "item_code"); !code.empty()) by_code.emplace(code, i);
    }
    // The map alone would save in list order; this keeps the order in which the lines first
    // mention the items.
    std::vector<std::size_t> order;
    std::map<std::size_t, std::string> targets;
    if (versions.is_array()) {
        for (const auto& version : versions) {
            if (!version.is_object() || !version.contains("lines") || !version["lines"].is_array()) continue;
            for (const auto& line : version["lines"]) {
                if (!line.is_object()) continue;
                std::string uom = to_upper_text(field(line, "uom"));
                if (uom.empty()) continue;
                std::optional<std::size_t> at;
                if (auto it = by_id.find(field(line, "bom_item_id")); it != by_id.end() && !it->first.empty()) at = it->second;
                else if (auto code = by_code.find(field(line, "bom_item_code")); code != by_code.end() && !code->first.empty())
                    at = code->second;
                // An item without an id is passed over, since the saved copy is put back into the
                // list by id.
                if (!at || field(items[*at], "item_id").empty()) continue;
                if (!targets.count(*at)) order.push_back(*at);
                // The last line to name an item decides: "KG" in one version and "YDS" in a later
                // one gives "YDS".
                targets[*at] = uom;
            }
        }
    }
    for (std::size_t at : order) {
        const std::string& target = targets[at];
        const Record& item = items[at];
        // Both unit fields must already agree with the target for the save to be skipped.
        if (to_upper_text(field(item, "purchase_uom")) == target && to_upper_text(field(item, "uom")) == target) continue;
        Record copy = item;
        copy["purchase_uom"] = target;
        copy["uom"] = target;
        Record saved;
        try {
            saved = save ? save(copy) : Record::object();
        } catch (const std::exception&) {
            continue;  // this item stays as it was; the others go on
        }
        // An empty answer counts as not saved, and so does a missing save callback, which yields
        // an empty object above.
        if (!saved.is_object() || saved.empty()) continue;
        ++result.saved;
        // `item` refers into the list the loop below overwrites, so the id is copied out first.
        std::string id = field(item, "item_id");
        for (auto& entry : items)
            if (field(entry, "item_id") == id) entry = saved;
    }
    // The list is handed back only when an item was saved or the list was loaded here.
    if (result.saved > 0 || loaded) result.bom_items = std::move(items);
    return result;
}

// Gives the reason the versions may not be saved, or "" when there is none. One line without an
// item code refuses the whole set.
std::string consumption_versions_save_refusal(const Json& versions) {
    if (!versions.is_array()) return {};
    for (const auto& version : versions) {
        if (!version.is_object() || !version.contains("lines") || !version["lines"].is_array()) continue;
        for (const auto& line : version["lines"])
            if (line.is_object() && field(line, "bom_item_code").empty())
                return "Every consumption line must have BOM Item Code.";
    }
    return {};
}

// Replaces the target's lines with copies of the source's; lines the target had are not kept. On
// failure the versions stay untouched and the message says why.
ConsumptionCopy copy_consumption_lines(Records& versions, std::string_view source_type, std::string_view target_type,
                                       const Json& style_code, const Records& bom_items) {
    std::string source = lower_trimmed(source_type);
    std::string target = lower_trimmed(target_type);
    // Takes the first version of a type, unlike versions_by_type, which takes the last.
    auto find = [&](const std::string& type) {
        return std::find_if(versions.begin(), versions.end(), [&](const Record& version) {
            return lower_trimmed(field(version, "version_type")) == type;
        });
    };
    auto from = find(source);
    std::string name = consumption_version_title(source);
    if (from == versions.end()) return {false, "Source version " + name + " was not found."};
    // The lines are copied out, so writing the target later cannot disturb them, even when source
    // and target are the same version.
    Json source_lines = from->contains("lines") && (*from)["lines"].is_array() ? (*from)["lines"] : Json::array();
    if (source_lines.empty()) return {false, "No line exists in " + name + " yet."};
    auto to = find(target);
    if (to == versions.end()) return {false, "Source version " + consumption_version_title(target) + " was not found."};
    Json copies = Json::array();
    long long position = 0;
    for (const auto& line : source_lines) {
        if (!line.is_object()) continue;
        // Counted after the skip, so the copies are numbered 1, 2, 3 without gaps.
        ++position;
        Record copy = line;
        std::string id = new_hex_id();
        copy["line_id"] = id;
        // Must be set before the line is completed: enrich_line keeps a costing id it finds, so
        // the source's id, with the source's version in it, would otherwise carry over.
        copy["costing_id"] = build_consumption_costing_id(style_code, target, position, id);
        copies.push_back(enrich_consumption_line_from_bom(bom_items, copy, style_code, target, position));
    }
    (*to)["lines"] = std::move(copies);
    return {true, ""};
}

std::string consumption_version_title(std::string_view version_type, std::string_view empty_title) {
    std::string type = trim(version_type);
    return type.empty() ? std::string(empty_title) : title_case(type);
}

// The wording follows the filter in get_tech_pack_consumption_bom_candidates: costing names its
// three statuses, the other whole-list types ask for approved items, and the style is mentioned
// only for types narrowed by it.
std::string consumption_picker_prompt(std::string_view version_type, const Json& style_code) {
    std::string type = lower_trimmed(version_type);
    if (type == "costing") return "Search one draft/checking/approved BOM item for Costing.";
    if (type == "booking" || type == "production" || type == "settlement")
        return "Search one approved BOM item from the shared BOM list.";
    std::string style = normalize_style_identifier(style_code);
    return style.empty() ? "Search one BOM item." : "Search one BOM item for style " + style + ".";
}

std::string consumption_picker_empty_message(std::string_view version_type) {
    return lower_trimmed(version_type) == "costing" ? "No draft/checking/approved BOM item is available yet."
                                                   : "No approved BOM item is available yet.";
}

std::string consumption_candidate_label(const Json& item) {
    std::string code = field(item, "item_code");
    std::string name = field(item, "item_name");
    std::string type = field(item, "item_type");
    if (type.empty()) type = field(item, "section");
    return or_dash(field(item, "style_code")) + " | " + (code.empty() ? "(No item code)" : code) + " | " +
           (name.empty() ? "(No item name)" : name) + " | " + or_dash(type) + " | Status: " +
           or_dash(field(item, "status")) + " | Color: " + or_dash(field(item, "color")) + " | Trim Size: " +
           or_dash(field(item, "trim_size_um")) + " | Length: " + or_dash(field(item, "length_value")) +
           " | Width: " + or_dash(field(item, "width_value")) + " | GSM: " + or_dash(field(item, "gsm_value"));
}

// The query must appear as one unbroken piece of the joined fields, ignoring case. With code
// "ZP01" and name "Main Zip", "01 main" is found but "main zp01" is not. A blank query returns the
// candidates as they are.
Records filter_consumption_candidates(const Records& candidates, std::string_view query) {
    std::string needle = to_lower_text(trim(query));
    if (needle.empty()) return candidates;
    Records shown;
    for (const auto& item : candidates) {
        if (!item.is_object()) continue;
        std::vector<std::string> parts;
        // Blank fields are dropped before joining, so two neighbouring values are parted by a
        // single space however many fields between them are empty.
        for (std::string part : {normalize_style_identifier(item.value("style_code", Json())), field(item, "item_code"),
                                 field(item, "item_name"), field(item, "status"), field(item, "color"),
                                 field(item, "trim_size_um"), field(item, "length_value"), field(item, "width_value"),
                                 field(item, "gsm_value")})
            if (!part.empty()) parts.push_back(std::move(part));
        if (to_lower_text(join(parts, " ")).find(needle) != std::string::npos) shown.push_back(item);
    }
    return shown;
}

// Compares two sets of versions type by type and lists removals, then additions and field changes,
// for each type. A line moved to another version shows up as a removal in one and an addition in
// the other; a mere change of line order gives nothing.
Json build_consumption_line_changes(const Json& base_versions, const Json& edited_versions) {
    Json changes = Json::array();
    for (const auto& entry : store::TECH_PACK_CONSUMPTION_VERSION_TEMPLATES) {
        std::string type = entry.version_type;
        auto lines_of = [&](const Json& versions) {
            std::vector<Json> lines;
            std::set<std::string> seen;
            Json version = versions_by_type(versions, type);
            if (!version.is_object() || !version.contains("lines") || !version["lines"].is_array()) return lines;
            // For a repeated line_id only the first line is kept, which makes the id maps below
            // unambiguous.
            for (const auto& line : version["lines"])
                if (line.is_object() && seen.insert(field(line, "line_id")).second) lines.push_back(line);
            return lines;
        };
        std::vector<Json> before = lines_of(base_versions);
        std::vector<Json> after = lines_of(edited_versions);
        // The maps point into `before` and `after`, so neither vector may be changed from here on.
        std::map<std::string, const Json*> before_by_id, after_by_id;
        for (const auto& line : before) before_by_id[field(line, "line_id")] = &line;
        for (const auto& line : after) after_by_id[field(line, "line_id")] = &line;
        for (const auto& line : before)
            if (!after_by_id.count(field(line, "line_id")))
                changes.push_back(
                    Json{{"version_type", type}, {"op", "remove"}, {"line_id", field(line, "line_id")}, {"base", line}});
        for (const auto& line : after) {
            std::string id = field(line, "line_id");
            auto found = before_by_id.find(id);
            if (id.empty() || found == before_by_id.end()) {
                changes.push_back(Json{{"version_type", type}, {"op", "add"}, {"line", line}});
                continue;
            }
            const Json& old = *found->second;
            Json fields = Json::object(), base = Json::object();
            // Keys of both sides are needed: a field gone from the edited line is then recorded as
            // a change to "".
            std::set<std::string> keys;
            for (auto it = old.begin(); it != old.end(); ++it) keys.insert(it.key());
            for (auto it = line.begin(); it != line.end(); ++it) keys.insert(it.key());
            for (const auto& key : keys) {
                // Compared as trimmed text, so "KG " equals "KG" and a missing field equals a
                // blank one.
                if (key == "line_id" || field(old, key) == field(line, key)) continue;
                // The new text goes to `fields` and the old to `base`: a unit changed from "KG" to
                // "YDS" gives fields {"uom": "YDS"} and base {"uom": "KG"}, so whoever applies the
                // change can see what it was made against.
                fields[key] = field(line, key);
                base[key] = field(old, key);
            }
            if (!fields.empty())
                changes.push_back(
                    Json{{"version_type", type}, {"op", "change"}, {"line_id", id}, {"fields", fields}, {"base", base}});
        }
    }
    return changes;
}

}  // namespace moravel::domain::techpack
