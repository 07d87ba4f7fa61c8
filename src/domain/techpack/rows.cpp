/*
 * Builds the display rows of the tech-pack list, one per style, and keeps them current. A full
 * build collects the styles from costing, library, samples and orders, then assembles a row for
 * each style not hidden, from its record, costing row, order links and latest sample. Texts are
 * computed into the row's own fields, while the large lists and maps stay in the record and
 * costing row it points to. The order links are mapped beforehand and handed in. A refresh
 * rebuilds rows of given styles in place, reusing their links, and reports what changed, went or
 * was added.
 */
#include "domain/techpack/rows.h"

#include "core/style_code.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "domain/common/collections.h"
#include "domain/techpack/tech_pack_record.h"
#include "domain/orders/versions.h"
#include "domain/techpack/bom_display.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <forward_list>
#include <unordered_map>
#include <utility>

namespace moravel::domain::techpack {

namespace {

// One static map, so that functions returning a reference have something lasting to point to when
// a row has no record.
const Record& empty_map() {
    static const Record map = Record::object();
    return map;
}

// Gives a shared null for a missing key or a non-map, so lookups can be chained. A found value is
// returned by reference and lives as long as the map does.
const Json& map_value(const Json& map, std::string_view key) {
    static const Json null_value;
    if (!map.is_object()) return null_value;
    auto it = map.find(key);
    return it == map.end() ? null_value : *it;
}

// The result is an array in every case, so callers loop over it without testing: a missing, null
// or differently typed value reads as an empty list.
const Json& list_value(const Json& map, std::string_view key) {
    static const Json empty = Json::array();
    const Json& value = map_value(map, key);
    return value.is_array() ? value : empty;
}

std::string t_of(const TextFn& text, std::string_view key, const TextValues& values = {}) {
    if (text) return text(key, values);
    // Without a catalogue the English text of the two summary keys serves.
    static const TextCatalog builtin(LanguageTexts{{"en", builtin_texts("en")}});
    return builtin.t(key, values);
}

// Sample records may name their style under either key; "style" counts only when "style_code"
// normalises to nothing.
std::string row_style_of(const Record& row) {
    std::string code = normalize_style_identifier(map_value(row, "style_code"));
    return code.empty() ? normalize_style_identifier(map_value(row, "style")) : code;
}

// The display value of a field of an optional map.
std::string display_of(const Record* map, std::string_view key) {
    return display_value(map ? map_value(*map, key) : Json());
}

// Entries that are not maps do not count, and a value that is no list counts as 0.
int count_maps(const Json& list) {
    int count = 0;
    if (list.is_array())
        for (const Json& entry : list)
            if (entry.is_object()) ++count;
    return count;
}

std::string earliest_costing_created_at(const std::vector<CostingRowPtr>* rows) {
    if (!rows) return {};
    std::optional<std::pair<LocalDateTime, std::string>> best;
    // Stands in for the time of a text that cannot be read, so that such a text sorts behind those
    // with an ordinary date and wins only when nothing better exists.
    static constexpr LocalDateTime unreadable{9999, 12, 31, 23, 59, 59, 999999};
    for (const CostingRowPtr& row : *rows) {
        std::string text = bom_text(*row, "created_at");
        if (text.empty()) continue;
        // The pair compares by time first and by text second, which settles ties the same way
        // whatever the order of the rows. The text as stored is what gets returned, not a
        // reformatted time.
        auto key = std::make_pair(parse_datetime_text(text).value_or(unreadable), text);
        if (!best || key < *best) best = std::move(key);
    }
    return best ? best->second : std::string();
}

// Python's strptime fields: digits of a given length range.
bool read_digits(std::string_view part, std::size_t min_len, std::size_t max_len, int& out) {
    if (part.size() < min_len || part.size() > max_len) return false;
    int value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

constexpr std::array<std::string_view, 12> MONTH_NAMES = {"january", "february", "march",     "april",
                                                          "may",     "june",     "july",      "august",
                                                          "september", "october", "november", "december"};

// Gives 1 to 12, or 0 for no match, which the caller uses as false. The match is exact, ignoring
// case: "sep" fits the short form and "september" the full one, but "sept" fits neither.
int month_of_name(std::string_view text, bool full) {
    std::string lower = to_lower_ascii(text);
    for (std::size_t i = 0; i < MONTH_NAMES.size(); ++i) {
        std::string_view name = full ? MONTH_NAMES[i] : MONTH_NAMES[i].substr(0, 3);
        if (lower == name) return static_cast<int>(i) + 1;
    }
    return 0;
}

// An impossible date gives none rather than an error, and this is what lets the reader below move
// on to its next format.
std::optional<CalendarDate> dated(int y, int m, int d) {
    if (!is_valid_date(y, m, d)) return std::nullopt;
    return CalendarDate{y, m, d};
}

// The pivot of strptime's "%y": 68 becomes 2068 and 69 becomes 1969.
int two_digit_year(int yy) { return yy < 69 ? 2000 + yy : 1900 + yy; }

// Empty parts are kept, so "1//2" has three parts and a text without the separator has one. The
// parts are views into `text` and must not outlive it.
std::vector<std::string_view> split_view(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// Tries the formats in a fixed order and takes the first that gives a real date. The whole text
// has to fit: "2024-03-05 10:00" is refused, because its third part is longer than two characters.
std::optional<CalendarDate> read_ihd(std::string_view text) {
    int a = 0, b = 0, c = 0;
    auto dash = split_view(text, '-');
    if (dash.size() == 3) {
        // "%Y-%m-%d"
        if (read_digits(dash[0], 4, 4, a) && read_digits(dash[1], 1, 2, b) && read_digits(dash[2], 1, 2, c))
            if (auto d = dated(a, b, c)) return d;
        // "%d-%b-%Y", "%d-%B-%Y"
        if (read_digits(dash[0], 1, 2, a) && read_digits(dash[2], 4, 4, c)) {
            for (bool full : {false, true})
                if (int month = month_of_name(dash[1], full))
                    if (auto d = dated(c, month, a)) return d;
        }
    }
    auto slash = split_view(text, '/');
    if (slash.size() == 3) {
        // "%m/%d/%Y", "%m/%d/%y", "%d/%m/%Y", "%d/%m/%y"
        if (read_digits(slash[0], 1, 2, a) && read_digits(slash[1], 1, 2, b)) {
            if (read_digits(slash[2], 4, 4, c))
                if (auto d = dated(c, a, b)) return d;
            if (read_digits(slash[2], 2, 2, c))
                if (auto d = dated(two_digit_year(c), a, b)) return d;
            if (read_digits(slash[2], 4, 4, c))
                if (auto d = dated(c, b, a)) return d;
            if (read_digits(slash[2], 2, 2, c))
                if (auto d = dated(two_digit_year(c), b, a)) return d;
        }
    }
    return std::nullopt;
}

// A whole-number id is stored as a number, another id as trimmed text. If the id has no text at
// all, the purchase-order number takes its place. The mapping also uses this value to tell whether
// two rows are the same order.
Json link_order_id(const Record& row) {
    const Json& id = map_value(row, "id");
    if (auto whole = parse_whole_number(id)) return *whole;
    std::string text = trim(json_text(id));
    return text.empty() ? Json(bom_text(row, "po_number")) : Json(text);
}

}  // namespace

// ---- keys ----------------------------------------------------------------------------

const std::vector<std::string_view>& tech_pack_row_keys() {
    // The order here is the key order of the map form. A key outside the shared list must also be
    // put by `build_style_row`, in the same order, or it comes out as null.
    static const std::vector<std::string_view> keys = {
        "buyer",          "style_code",         "style_identity",       "parent_summary",     "style_name",
        "season",         "season_base",        "season_year",          "season_display",     "collection",
        "size_summary",   "image_path",         "preview_images",       "po_summary",         "ihd",
        "ex_fty_date_plan", "bom_summary",      "artwork_thumbnail_path", "construction_summary",
        "sample_summary", "sample_quality",     "production_summary",   "quality_summary",    "latest_user",
        "factory",        "sample_stage",       "production_status",    "quality_status",     "overview_notes",
        "instructions_notes", "stitching_notes", "pom_notes",           "events_notes",       "created_at",
        "updated_at",     "last_updated",       "overview_data",        "bom_data",           "consumption_versions",
        "construction_data", "stitching_data",  "pom_data",             "design_intent_data", "attachments_data",
        "source_files",   "po_links",           "costing_item"};
    return keys;
}

// These values stay in the library record or the costing row and are not copied into a row's
// fields. Apart from `overview_data` and `costing_item` they are read as lists, so a value of
// another type under a key listed here would come out as an empty list.
const std::vector<std::string_view>& tech_pack_row_shared_keys() {
    static const std::vector<std::string_view> keys = {
        "preview_images", "overview_data",  "bom_data",           "consumption_versions", "construction_data",
        "stitching_data", "pom_data",       "design_intent_data", "attachments_data",     "source_files",
        "costing_item"};
    return keys;
}

namespace {
bool is_shared_key(std::string_view key) {
    const auto& shared = tech_pack_row_shared_keys();
    return std::find(shared.begin(), shared.end(), key) != shared.end();
}
}  // namespace

std::string TechPackListRow::style_code() const { return bom_text(fields, "style_code"); }

// The reference points into the record or to the static empty map, not into the row, so it stays
// good when the row is moved as long as the record is held.
const Record& TechPackListRow::overview() const {
    if (!record) return empty_map();
    const Json& value = map_value(*record, "overview_data");
    return value.is_object() ? value : empty_map();
}

// Puts the full map form together from its three sources: the costing row, the record for the
// shared keys, and the row's own fields for the rest. A key with no value still appears, as null
// or as an empty list or map.
Record tech_pack_row_json(const TechPackListRow& row) {
    Record out = Record::object();
    const Record& record = row.record ? *row.record : empty_map();
    for (std::string_view key : tech_pack_row_keys()) {
        std::string name(key);
        if (key == "costing_item") {
            out[name] = row.costing_item ? Json(row.costing_item->record()) : Json(nullptr);
        } else if (key == "overview_data") {
            out[name] = row.overview();
        } else if (is_shared_key(key)) {
            out[name] = list_value(record, key);
        } else {
            out[name] = map_value(row.fields, key);
        }
    }
    return out;
}

// Leaves the shared values out; `tech_pack_row_from_json` gets them back from the library by
// style.
Record tech_pack_row_cache_json(const TechPackListRow& row) { return row.fields; }

// The reverse of both map forms. `library` must be keyed by normalised style, because that is how
// the lookup is made.
TechPackListRow tech_pack_row_from_json(const Record& json, const std::map<std::string, RecordPtr>& library) {
    TechPackListRow row;
    for (std::string_view key : tech_pack_row_keys())
        if (!is_shared_key(key)) row.fields[std::string(key)] = map_value(json, key);
    std::string style = normalize_style_identifier(map_value(json, "style_code"));
    if (auto it = library.find(style); it != library.end()) {
        // The library's record takes precedence over shared values that the JSON itself carries.
        row.record = it->second;
    } else {
        // For a style the library does not hold, a record is made from the defaults and overlaid
        // with the shared values found in the JSON. The costing item is left out here because it
        // belongs to the row and not to the record.
        Record record = data::default_tech_pack_record(style);
        for (std::string_view key : tech_pack_row_shared_keys())
            if (key != "costing_item" && json.is_object() && json.contains(key)) record[std::string(key)] = json[key];
        row.record = std::make_shared<const Record>(std::move(record));
    }
    const Json& costing = map_value(json, "costing_item");
    if (costing.is_object()) row.costing_item = std::make_shared<const costing::StyleRow>(costing);
    return row;
}

// Position counts: the same rows in another order are not equal.
bool tech_pack_rows_equal(const TechPackRows& a, const TechPackRows& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!a[i].same_display(b[i])) return false;
    return true;
}

// ---- purchase-order links ------------------------------------------------------------

std::optional<LocalDateTime> parse_po_ihd_date(std::string_view value) {
    // The result has the date alone; none is returned for a text in no known format.
    auto date = read_ihd(trim(value));
    if (!date) return std::nullopt;
    return LocalDateTime::from_date(*date);
}

// Gives the day 40 days before the date, or empty text when the date cannot be read.
std::string calculate_ex_fty_date_plan_from_ihd(std::string_view value) {
    auto date = read_ihd(trim(value));
    if (!date) return {};
    // Counting in day numbers takes care of month ends, leap days and year changes: "2025-03-10"
    // less 40 days is "2025-01-29".
    CalendarDate plan = civil_from_days(days_from_civil(date->year, date->month, date->day) - 40);
    // Ten characters and the closing zero fit, since the accepted formats have no year above 9999.
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", plan.year, plan.month, plan.day);
    return text;
}

// Links without a number are ignored, and repeated numbers count each time. Five links A to E give
// a count of 5 and the values "A, B, C +2". With no number at all the result is "-", without using
// the catalogue.
std::string summarize_tech_pack_po_links(const Json& po_links, const TextFn& text) {
    std::size_t count = 0;
    std::string values;  // the first three numbers; the rest are only counted
    if (po_links.is_array())
        for (const Json& link : po_links) {
            // The view may point into this string, so it has to stay in scope until the number has
            // been appended.
            std::string storage;
            if (std::string_view number = bom_text_view(link, "po_number", storage); !number.empty()) {
                if (count < 3) {
                    if (!values.empty()) values += ", ";
                    values += number;
                }
                ++count;
            }
        }
    if (count == 0) return "-";
    if (count > 3) values += " +" + std::to_string(count - 3);
    return t_of(text, "tech_pack_po_summary",
                {{"count", static_cast<long long>(count)}, {"values", std::move(values)}});
}

namespace {

// The display and the time of a date text; a build meets the same few texts
// for thousands of links, so it reads each once.
struct ScheduleText {
    // Empty display text means the value is left out of a summary.
    std::string display;
    // None when the text is no readable time; such a value sorts after the dated ones.
    std::optional<LocalDateTime> when;
};
// A std::map does not move its entries when others are added, so the references handed out, and
// views into their display text, hold for as long as the memo does. The summaries below rely on
// that.
class ScheduleTexts {
public:
    // The transparent comparison finds a known text from the view alone; a string is made just for
    // a text met for the first time.
    const ScheduleText& of(std::string_view text) {
        auto it = texts_.find(text);
        if (it == texts_.end()) {
            std::string owned(text);
            ScheduleText read{format_display_datetime_text(Json(owned)), parse_datetime_text(owned)};
            it = texts_.emplace(std::move(owned), std::move(read)).first;
        }
        return it->second;
    }

private:
    std::map<std::string, ScheduleText, std::less<>> texts_;
};

// Lists the distinct dates of one link field, earliest first, one per line. Three are written out
// and the rest counted, so five dates give three lines and "+2". Without a date to show the result
// is "-".
std::string summarize_schedule_values(const Json& po_links, std::string_view field, ScheduleTexts* memo) {
    struct Value {
        // The display is a view into the memo's entry, so the memo has to outlive these values.
        std::string_view display;
        std::optional<LocalDateTime> when;
    };
    std::vector<Value> values;
    std::vector<std::string_view> texts;  // a text seen before shows as before: passed over unformatted
    // List nodes stay where they are as the list grows, which keeps the views in `texts` usable;
    // strings in a growing vector could move.
    std::forward_list<std::string> storage;  // texts of values that are no strings
    ScheduleTexts own;                       // without a build's memo, this call's
    if (!memo) memo = &own;
    if (po_links.is_array()) {
        for (const Json& link : po_links) {
            const std::string_view text = bom_text_view(link, field, storage);
            if (std::find(texts.begin(), texts.end(), text) != texts.end()) continue;
            texts.push_back(text);
            const ScheduleText& entry = memo->of(text);
            if (entry.display.empty()) continue;
            // Different stored texts can come out with the same display, so the check on the raw
            // text above is not enough.
            if (std::any_of(values.begin(), values.end(), [&](const Value& v) { return v.display == entry.display; }))
                continue;
            values.push_back({entry.display, entry.when});
        }
    }
    if (values.empty()) return "-";
    // Dated values come first in time order. Two undated ones compare as equal, and the stable
    // sort leaves them in the order of the links.
    std::stable_sort(values.begin(), values.end(), [](const Value& a, const Value& b) {
        if (a.when && b.when) return *a.when < *b.when;
        return a.when.has_value() && !b.when.has_value();
    });
    std::string out;
    for (std::size_t i = 0; i < values.size() && i < 3; ++i) {
        if (i) out += '\n';
        out += values[i].display;
    }
    if (values.size() > 3) out += "\n+" + std::to_string(values.size() - 3);
    return out;
}

// The row of one style; a build reads its date texts through one memo.
TechPackListRow build_style_row(const std::string& style, Json&& po_links, const RowContext& ctx,
                                ScheduleTexts* schedule_texts);

}  // namespace

// For a single call; the date texts are remembered just until it returns.
std::string summarize_style_po_schedule_values(const Json& po_links, std::string_view field) {
    return summarize_schedule_values(po_links, field, nullptr);
}

// Maps a style to the list of links of its approved orders. The first pass over the orders makes
// one link per order and notes by position which styles use it; the second pass builds the lists.
PoLinkMap build_tech_pack_po_mapping(const PoMappingSources& sources) {
    PoLinkMap links;
    // The plain order rows are a substitute for the whole set, used when there are no order
    // records; the two are not merged.
    const Records& records = sources.order_records.empty() ? sources.order_rows : sources.order_records;
    // Keeps two rows with the same order id from giving a style the order twice.
    std::unordered_map<std::string, std::vector<std::string>> linked;  // order id -> styles given its link
    Records orders_linked;                                             // one link per order
    // Holds positions in `orders_linked` and not pointers, because that vector may reallocate
    // while it grows.
    std::map<std::string, std::vector<std::size_t>, std::less<>> links_of;  // style -> its orders' links
    for (const Record& row : records) {
        if (!row.is_object()) continue;
        // Each order's reader map is parsed once, for its status and its styles.
        const orders::OrderVersionView order(row);
        if (orders::order_workflow_status(order) != "approved") continue;
        std::vector<std::string> styles = orders::extract_order_style_codes(order);
        if (styles.empty()) {
            auto id = parse_whole_number(map_value(row, "id"));
            // The detail is asked for just when the order itself names no style and has a positive
            // whole id. If that yields no style either, the order is left out.
            if (id && *id > 0 && sources.order_detail) {
                std::optional<Record> detail;
                try {
                    detail = sources.order_detail(*id);
                } catch (...) {
                    detail.reset();  // a failed read counts as no detail
                }
                if (detail) styles = orders::extract_order_style_codes(order, &*detail);
            }
        }
        if (styles.empty()) continue;
        Json order_id = link_order_id(row);
        // The id is read here, before it is moved into the link below.
        std::vector<std::string>& given = linked[json_text(order_id)];
        std::string ihd = bom_text(row, "ship_date");
        // Worked out before `ihd` is moved into the link. An unreadable ship date leaves the plan
        // empty, while the link keeps the date text as stored.
        std::string plan = calculate_ex_fty_date_plan_from_ihd(ihd);
        // The position the link is about to get, so it has to be taken before the push.
        const std::size_t at = orders_linked.size();
        orders_linked.push_back(Record{{"order_id", std::move(order_id)},
                                       {"po_number", bom_text(row, "po_number")},
                                       {"ihd", std::move(ihd)},
                                       {"ex_fty_date_plan", std::move(plan)}});
        for (std::string& style : styles) {
            // Catches a style repeated within one order as well as one already given this order
            // through an earlier row.
            if (std::find(given.begin(), given.end(), style) != given.end()) continue;
            // Must come before the move on the next line, which empties `style`.
            links_of[style].push_back(at);
            given.push_back(std::move(style));
        }
    }
    // Each style's list is made in one go, so that a row's links lie together
    // in memory for the summaries that read them; an order's last style takes
    // the link itself.
    std::vector<std::size_t> uses(orders_linked.size(), 0);
    for (const auto& [style, ats] : links_of)
        for (std::size_t at : ats) ++uses[at];
    for (auto& [style, ats] : links_of) {
        Json list = Json::array();
        auto& items = list.get_ref<Json::array_t&>();
        items.reserve(ats.size());
        for (std::size_t at : ats)
            items.push_back(--uses[at] ? Json(orders_linked[at]) : Json(std::move(orders_linked[at])));
        links.emplace(style, std::move(list));
    }
    return links;
}

// ---- summaries -----------------------------------------------------------------------

std::string build_tech_pack_size_summary(const Record& record) {
    std::vector<std::string> headers;
    for (const Json& model : list_value(record, "pom_data")) {
        if (!model.is_object()) continue;
        for (const Json& header : list_value(model, "size_headers"))
            if (std::string text = trim(json_text(header)); !text.empty()) headers.push_back(text);
    }
    if (!headers.empty()) return join(sort_size_codes(headers), " ");
    const Json& overview = map_value(record, "overview_data");
    std::vector<std::string> ranges;
    for (const Json& range : list_value(overview, "size_ranges")) {
        std::string text = trim(json_text(range));
        std::replace(text.begin(), text.end(), '_', ' ');
        // Trimmed again because an underscore at either end has just become a space: "_XL" turns
        // into " XL" and then "XL".
        text = trim(text);
        if (!text.empty()) ranges.push_back(text);
    }
    return join(ranges, " ");
}

std::string build_tech_pack_bom_summary(const Record*, const Record& record) {
    // Made from the whole record once and then used for each item.
    ColorTokenSet tokens = build_tech_pack_bom_color_token_set(record);
    std::vector<std::string> entries;
    for (const Json& section : list_value(record, "bom_data")) {
        if (!section.is_object()) continue;
        std::string name = to_upper_text(bom_text(section, "section"));
        // The section name is compared in upper case and in these two spellings; other sections
        // add nothing to this summary.
        if (name != "MATERIAL" && name != "MATERIALS") continue;
        for (const Json& item : list_value(section, "items")) {
            if (!item.is_object()) continue;
            BomDisplayTexts values = tech_pack_bom_display_texts("MATERIAL", item, tokens);
            // Component and composition go on separate lines, with no empty line when one of them
            // is missing. An item with neither is left out.
            std::string entry = std::move(values.component);
            if (!values.composition.empty()) {
                if (!entry.empty()) entry += '\n';
                entry += values.composition;
            }
            if (!entry.empty()) entries.push_back(std::move(entry));
        }
    }
    return entries.empty() ? std::string("-") : join(entries, "\n");
}

// Within an ARTWORK section a picture on an item goes before the section's own. A section that has
// neither passes the search on to the next ARTWORK section, and the result is empty if none has a
// picture.
std::string first_tech_pack_artwork_thumbnail(const Json& bom_data) {
    if (!bom_data.is_array()) return {};
    for (const Json& section : bom_data) {
        if (!section.is_object() || to_upper_text(bom_text(section, "section")) != "ARTWORK") continue;
        for (const Json& item : list_value(section, "items"))
            if (std::string path = bom_text(item, "thumbnail_path"); item.is_object() && !path.empty()) return path;
        if (std::string own = bom_text(section, "thumbnail_path"); !own.empty()) return own;
    }
    return {};
}

// Takes the most specific text there is: the stored summary, then the number of notes, then the
// number of imported files, and last the pending text.
std::string build_tech_pack_construction_summary(const Record& record, const TextFn& text) {
    if (std::string own = bom_text(record, "construction_summary"); !own.empty()) return own;
    if (int notes = count_maps(map_value(record, "construction_data")); notes > 0)
        return std::to_string(notes) + " construction note(s)";
    const Json& files = list_value(record, "source_files");
    if (!files.empty())
        return t_of(text, "tech_pack_imported_files_summary", {{"count", static_cast<long long>(files.size())}});
    return t_of(text, "tech_pack_pending_sync");
}

// The lookup uses the normalised style, the same form in which `build_latest_sample_type_by_style`
// files its types.
std::string build_tech_pack_sample_summary(const Record& record, const LatestSampleTypes& latest, const TextFn& text) {
    auto it = latest.find(normalize_style_identifier(map_value(record, "style_code")));
    if (it != latest.end() && !it->second.empty()) return it->second;
    return t_of(text, "tech_pack_pending_sync");
}

// A stored summary comes first, then counts from the record, and the costing row only when both
// counts are zero. Two treatments and five items give "2 treatment(s) | 5 BOM item(s)".
std::string build_tech_pack_production_summary(const Record* costing_item, const Record& record,
                                               const TextFn& text) {
    if (std::string own = bom_text(record, "production_summary"); !own.empty()) return own;
    int treatments = 0;
    for (const Json& entry : list_value(map_value(record, "overview_data"), "treatments"))
        if (!trim(json_text(entry)).empty()) ++treatments;
    std::size_t items = 0;
    // Items are counted over all sections, not just materials, and whatever type the entries have.
    for (const Json& section : list_value(record, "bom_data"))
        if (section.is_object()) items += list_value(section, "items").size();
    if (treatments || items) {
        std::vector<std::string> parts;
        if (treatments) parts.push_back(std::to_string(treatments) + " treatment(s)");
        if (items) parts.push_back(std::to_string(items) + " BOM item(s)");
        return join(parts, " | ");
    }
    // The two empty results differ: no costing row gives "-", while a costing row with no usable
    // pack or unit figures gives the pending text.
    if (!costing_item) return "-";
    std::vector<std::string> parts;
    std::string units = display_of(costing_item, "total_units");
    if (units != "-") parts.push_back("Units " + units);
    std::string inner = display_of(costing_item, "inner_pack");
    std::string outer = display_of(costing_item, "outer_pack");
    // One known pack figure is enough; an inner pack of 6 without an outer one shows as "In/Out
    // 6/-".
    if (inner != "-" || outer != "-") parts.push_back("In/Out " + inner + "/" + outer);
    return parts.empty() ? t_of(text, "tech_pack_pending_sync") : join(parts, " | ");
}

// A stored summary goes before a stored status, and a status before the counts of stitching
// standards and measurement models. With nothing to count the pending text is returned.
std::string build_tech_pack_quality_summary(const Record& record, const TextFn& text) {
    if (std::string own = bom_text(record, "quality_summary"); !own.empty()) return own;
    if (std::string status = bom_text(record, "quality_status"); !status.empty()) return status;
    int standards = count_maps(map_value(record, "stitching_data"));
    int models = count_maps(map_value(record, "pom_data"));
    if (standards || models) {
        std::vector<std::string> parts;
        if (standards) parts.push_back(std::to_string(standards) + " standard(s)");
        if (models) parts.push_back(std::to_string(models) + " POM model(s)");
        return join(parts, " | ");
    }
    return t_of(text, "tech_pack_pending_sync");
}

// Finds the type of the most recent sample per style. A sample without a type or a style is passed
// over, so it cannot hide an older one that has both.
LatestSampleTypes build_latest_sample_type_by_style(const Records& sample_records) {
    LatestSampleTypes types;
    // Per style, the (time, creation time) of its latest sample so far: views
    // into the records, or into `own` for values that are no text.
    std::map<std::string, std::pair<std::string_view, std::string_view>, std::less<>> keys;
    // Collects texts that are not strings in the records. It outlives the loop because `keys`
    // holds views into it, whereas the type is copied at once and can use a local string.
    std::forward_list<std::string> own;
    for (const Record& sample : sample_records) {
        if (!sample.is_object()) continue;
        std::string storage;
        std::string_view type = bom_text_view(sample, "sample_type", storage);
        if (type.empty()) continue;
        std::string style = row_style_of(sample);
        if (style.empty()) continue;
        const std::string_view created = bom_text_view(sample, "created_at", own);
        const std::string_view updated = bom_text_view(sample, "updated_at", own);
        // The update time counts, with the creation time in its place when it is empty and as the
        // tie-breaker otherwise. They compare as text, so time order needs dates of one
        // year-first, zero-padded form. A sample updated on "2024-05-02" loses to one merely
        // created on "2024-05-03".
        std::pair<std::string_view, std::string_view> key{updated.empty() ? created : updated, created};
        auto it = keys.find(style);
        if (it == keys.end()) {
            keys.emplace(style, key);
            types.emplace(std::move(style), std::string(type));
        } else if (it->second < key) {
            it->second = key;
            types[style] = std::string(type);
        }
    }
    return types;
}

// ---- the build -------------------------------------------------------------------------

RowContext::RowContext(const std::vector<RecordPtr>& library, const std::vector<CostingRowPtr>& costing_items) {
    // Records are filed under the normalised style, and `emplace` keeps the first where a style
    // occurs twice.
    for (const RecordPtr& record : library) {
        if (!record || !record->is_object()) continue;
        std::string style = normalize_style_identifier(Json(bom_text(*record, "style_code")));
        if (!style.empty()) library_by_style.emplace(style, record);
    }
    for (const CostingRowPtr& row : costing_items) {
        if (!row || !row->is_object()) continue;
        std::string style = normalize_style_identifier(map_value(*row, "style_code"));
        if (style.empty()) continue;
        // The first costing row of a style supplies the row's costing values; the full list beside
        // it is there to find the earliest creation date.
        costing_by_style.emplace(style, row);
        costing_rows_by_style[style].push_back(row);
    }
}

// Copies the links so the caller keeps its own; the other overload consumes them.
TechPackListRow build_tech_pack_style_row(const std::string& style, const Json& po_links, const RowContext& ctx) {
    return build_tech_pack_style_row(style, Json(po_links), ctx);
}

TechPackListRow build_tech_pack_style_row(const std::string& style, Json&& po_links, const RowContext& ctx) {
    // No memo is passed, so each date summary reads its texts for itself.
    return build_style_row(style, std::move(po_links), ctx, nullptr);
}

namespace {

// Puts one row together. `style` must already be normalised, because the maps of the context are
// keyed that way. The links are read for the summaries and then moved into the row.
TechPackListRow build_style_row(const std::string& style, Json&& po_links, const RowContext& ctx,
                                ScheduleTexts* schedule_texts) {
    // A style unknown to the library gets a default record, so `row.record` is set on both paths
    // and can be dereferenced below.
    TechPackListRow row;
    if (auto it = ctx.library_by_style.find(style); it != ctx.library_by_style.end())
        row.record = it->second;
    else
        row.record = std::make_shared<const Record>(data::default_tech_pack_record(style));
    if (auto it = ctx.costing_by_style.find(style); it != ctx.costing_by_style.end()) row.costing_item = it->second;
    const Record& record = *row.record;
    const Record* costing = row.costing_item.get();
    const Record& overview = row.overview();

    // The parent column shows "Lead" when the overview says so in words or names this very style
    // as its lead. Otherwise it shows the lead's normalised code, which may be empty.
    std::string lead = bom_text(overview, "lead_style_no");
    std::string lead_code = normalize_style_identifier(Json(lead));
    std::string parent;
    if (to_lower_text(lead) == "lead" || (!lead_code.empty() && lead_code == style))
        parent = "Lead";
    else
        parent = lead_code;

    // The season falls back from overview to record to costing row, the year just from overview to
    // record. Both are then split together, and the display text is rebuilt from the resulting
    // parts.
    std::string season_text = bom_text(overview, "season");
    if (season_text.empty()) season_text = bom_text(record, "season");
    if (season_text.empty()) season_text = display_of(costing, "season");
    std::string year_text = bom_text(overview, "season_year");
    if (year_text.empty()) year_text = bom_text(record, "season_year");
    auto [season_base, season_year] = data::split_season_display(Json(season_text), Json(year_text));
    std::string season_display = data::build_season_display(Json(season_base), Json(season_year));

    std::string collection = bom_text(record, "collection");
    if (collection.empty()) collection = display_of(costing, "collection");

    std::string image_path = bom_text(record, "image_path");
    // Without a picture on the record, the first costing variant that has one supplies it.
    if (image_path.empty() && costing)
        for (std::size_t i = 0; i < row.costing_item->variant_count(); ++i)
            if (const Json& variant = row.costing_item->variant_item(i);
                variant.is_object() && !bom_text(variant, "image_path").empty()) {
                image_path = bom_text(variant, "image_path");
                break;
            }

    // From here on `links` is an array, whatever came in.
    Json links = po_links.is_array() ? std::move(po_links) : Json::array();
    std::string created_at = bom_text(record, "created_at");
    // The earliest creation date among all costing rows of the style, not just the first row's.
    if (created_at.empty()) {
        auto it = ctx.costing_rows_by_style.find(style);
        created_at = earliest_costing_created_at(it == ctx.costing_rows_by_style.end() ? nullptr : &it->second);
    }
    // Presence of the key decides, not its content: a record with an empty `updated_at` shows
    // empty text and does not fall back to `last_updated`.
    std::string updated_at =
        record.contains("updated_at") ? bom_text(record, "updated_at") : bom_text(record, "last_updated");
    std::string latest_user = ctx.latest_user_of ? ctx.latest_user_of(style) : std::string();
    if (latest_user.empty()) latest_user = "-";

    // The keys are distinct and come in the row's order: appended without
    // Record's per-key search.
    auto& f = row.fields.get_ref<Record::object_t&>();
    // Room for the 36 keys put below, so the storage does not grow along the way.
    f.reserve(37);
    // Nothing checks for repeats here, so putting a key twice would leave two entries under one
    // name. A new key also belongs in `tech_pack_row_keys`.
    auto put = [&f](std::string_view key, Json value) { f.emplace_back(std::string(key), std::move(value)); };
    put("buyer", data::get_style_buyer(Json(style), ctx.active_prefixes));
    put("style_code", style);
    // Reads base and year, so it has to stay ahead of the lines that move them away.
    put("style_identity", data::build_style_identity(Json(style), Json(season_base), Json(season_year)));
    put("parent_summary", std::move(parent));
    put("style_name", bom_text(record, "style_name"));
    // A copy, because the same text is moved into `season_display` further down.
    put("season", season_display);
    put("season_base", std::move(season_base));
    put("season_year", std::move(season_year));
    put("season_display", std::move(season_display));
    put("collection", std::move(collection));
    put("size_summary", build_tech_pack_size_summary(record));
    put("image_path", std::move(image_path));
    put("po_summary", summarize_tech_pack_po_links(links, ctx.text));
    put("ihd", summarize_schedule_values(links, "ihd", schedule_texts));
    put("ex_fty_date_plan", summarize_schedule_values(links, "ex_fty_date_plan", schedule_texts));
    put("bom_summary", build_tech_pack_bom_summary(costing, record));
    put("artwork_thumbnail_path", first_tech_pack_artwork_thumbnail(map_value(record, "bom_data")));
    put("construction_summary", build_tech_pack_construction_summary(record, ctx.text));
    put("sample_summary", build_tech_pack_sample_summary(record, ctx.latest_sample_types, ctx.text));
    put("sample_quality", bom_text(record, "sample_quality"));
    put("production_summary", build_tech_pack_production_summary(costing, record, ctx.text));
    put("quality_summary", build_tech_pack_quality_summary(record, ctx.text));
    put("latest_user", std::move(latest_user));
    for (std::string_view key : {"factory", "sample_stage", "production_status", "quality_status", "overview_notes",
                                 "instructions_notes", "stitching_notes", "pom_notes", "events_notes"})
        put(key, bom_text(record, key));
    put("created_at", std::move(created_at));
    put("updated_at", std::move(updated_at));
    put("last_updated", bom_text(record, "last_updated"));
    // Last, since the summaries above still read the links.
    put("po_links", std::move(links));
    return row;
}

}  // namespace

// The order of first appearance becomes the order of the rows: costing items, then library,
// samples and orders. Hidden styles are still included; the build leaves them out later.
std::vector<std::string> build_tech_pack_style_universe(const TechPackRowSources& sources) {
    std::vector<std::string> universe;
    std::set<std::string, std::less<>> seen;
    auto add = [&](const std::string& style) {
        // Insertion into the set reports whether the style is new, so one lookup both tests and
        // records it.
        if (!style.empty() && seen.insert(style).second) universe.push_back(style);
    };
    for (const CostingRowPtr& row : sources.costing_items)
        if (row && row->is_object()) add(normalize_style_identifier(map_value(*row, "style_code")));
    for (const RecordPtr& record : sources.library)
        if (record && record->is_object()) add(normalize_style_identifier(Json(bom_text(*record, "style_code"))));
    for (const Record& sample : sources.sample_records)
        if (sample.is_object()) add(row_style_of(sample));
    for (const Record& order : sources.order_rows)
        if (order.is_object()) add(normalize_style_identifier(map_value(order, "style")));
    return universe;
}

namespace {

// Copies just these seven keys of an order. A key the order lacks is left out, not set to null.
Record tech_pack_order_row_of(const Record& order) {
    static constexpr std::string_view KEYS[] = {"id", "po_number", "style", "season", "season_year", "status",
                                                "ship_date"};
    Record row = Record::object();
    for (std::string_view key : KEYS)
        if (auto it = order.find(key); it != order.end()) row[std::string(key)] = *it;
    return row;
}

}  // namespace

// Entries that are no maps are dropped, so positions may differ from those of the input.
Records tech_pack_order_rows_of(const Records& all_orders) {
    Records rows;
    rows.reserve(all_orders.size());
    for (const Record& order : all_orders)
        if (order.is_object()) rows.push_back(tech_pack_order_row_of(order));
    return rows;
}

// The same for shared records, where null pointers are dropped as well.
Records tech_pack_order_rows_of(const std::vector<RecordPtr>& all_orders) {
    Records rows;
    rows.reserve(all_orders.size());
    for (const RecordPtr& order : all_orders)
        if (order && order->is_object()) rows.push_back(tech_pack_order_row_of(*order));
    return rows;
}

// Takes the link map by value because its lists are moved into the rows.
TechPackRowsBuild build_tech_pack_rows(const TechPackRowSources& sources, PoLinkMap links) {
    TechPackRowsBuild build;
    // The context must be filled before the first row is built, as each row reads its prefixes,
    // sample types, user lookup and texts.
    RowContext ctx(sources.library, sources.costing_items);
    ctx.active_prefixes = sources.active_prefixes;
    ctx.latest_sample_types = build_latest_sample_type_by_style(sources.sample_records);
    ctx.latest_user_of = sources.latest_user_of;
    ctx.text = sources.text;

    std::vector<std::string> universe = build_tech_pack_style_universe(sources);
    // Without any approved link, every style's links come from the stored orders of any status.
    PoLinkMap* link_map = &links;
    PoLinkMap stored;
    // This applies to the whole build: a single approved link for some style is enough to keep the
    // stored orders from being asked. The lookup gets all styles at once.
    if (links.empty() && sources.stored_order_links) {
        Record found = sources.stored_order_links(universe);
        if (found.is_object())
            for (auto it = found.begin(); it != found.end(); ++it) {
                Json list = Json::array();
                if (it.value().is_array())
                    for (const Json& entry : it.value())
                        if (entry.is_object())
                            list.push_back(Record{{"order_id", map_value(entry, "order_id")},
                                                  {"po_number", bom_text(entry, "po_number")}});
                stored[it.key()] = std::move(list);
            }
        link_map = &stored;
    }

    // Declared outside the loop so that the rows share it; it has to outlive the building of each
    // row.
    ScheduleTexts schedule_texts;
    build.rows.reserve(universe.size());
    for (const std::string& style : universe) {
        // Compared as they stand, so the hidden set must hold normalised styles here. The in-place
        // refresh normalises its set itself.
        if (sources.hidden_styles.contains(style)) continue;
        // A style has one row, so its links move into it.
        auto it = link_map->find(style);
        build.rows.push_back(build_style_row(style, it == link_map->end() ? Json::array() : std::move(it->second),
                                             ctx, &schedule_texts));
    }
    // Moved out only now, since the rows above read the sample types through the context.
    build.latest_sample_types = std::move(ctx.latest_sample_types);
    return build;
}

// ---- single styles -------------------------------------------------------------------

TechPackListRow build_tech_pack_detail_local_style_row(const std::string& style_code,
                                                       const TechPackListRow* existing, const RowContext& ctx) {
    std::string style = normalize_style_identifier(Json(style_code));
    // A code that normalises to nothing cannot be looked up, so the existing row is returned
    // unchanged, or an empty one if there is none.
    if (style.empty()) return existing ? *existing : TechPackListRow{};
    static const Json no_links = Json::array();
    const Json& links = existing ? map_value(existing->fields, "po_links") : no_links;
    TechPackListRow row = build_tech_pack_style_row(style, links.is_array() ? links : no_links, ctx);
    if (!existing) {
        // No order data is read: a new style shows empty order columns until the next full load.
        row.fields["po_summary"] = "";
        row.fields["ihd"] = "";
        row.fields["ex_fty_date_plan"] = "";
    } else {
        // Replaces the three texts just computed from the links with those the old row showed, so
        // the order columns do not change in a local refresh.
        for (std::string_view key : {"po_summary", "ihd", "ex_fty_date_plan"})
            row.fields[std::string(key)] = map_value(existing->fields, key);
    }
    return row;
}

namespace {

// The given styles, normalised, each once in the order given.
std::vector<std::string> refreshed_styles(const std::vector<std::string>& styles) {
    std::vector<std::string> given;
    for (const std::string& code : styles)
        if (std::string style = normalize_style_identifier(Json(code));
            !style.empty() && std::find(given.begin(), given.end(), style) == given.end())
            given.push_back(std::move(style));
    return given;
}

// `found` holds every row of each given style, ascending: the first of a style is
// rebuilt, the others and every row of a hidden style are dropped.
TechPackRowsRefresh refresh_found_style_rows(TechPackRows& rows, const std::vector<std::string>& given,
                                             std::map<std::string, std::vector<std::size_t>, std::less<>> found,
                                             const std::set<std::string>& hidden_styles, const RowContext& ctx) {
    // Reports positions in two ways: `removed` refers to the rows as they were, `changed` to the
    // rows as they are afterwards. Take rows A, B, A, C with A, B and C given and B hidden:
    // `removed` is 1 and 2, the rows end as A, C, and `changed` is 0 and 1.
    TechPackRowsRefresh done;
    std::set<std::string> hidden;
    for (const std::string& code : hidden_styles)
        if (std::string style = normalize_style_identifier(Json(code)); !style.empty()) hidden.insert(style);
    // Stays empty until there is a row to drop, so a refresh without removals does no work per
    // row.
    std::vector<bool> dropped;
    for (const auto& [style, places] : found)
        for (std::size_t i = 0; i < places.size(); ++i)
            if (hidden.contains(style) || i > 0) {
                if (dropped.empty()) dropped.assign(rows.size(), false);
                dropped[places[i]] = true;
                done.removed.push_back(places[i]);
            }
    // They were gathered style by style, so they are not yet in row order.
    std::sort(done.removed.begin(), done.removed.end());
    std::vector<std::size_t> changed_before;
    for (const std::string& style : given) {
        if (hidden.contains(style)) continue;
        if (auto it = found.find(style); it != found.end() && !it->second.empty()) {
            const std::size_t at = it->second.front();
            // Built completely from the old row before that row is exchanged, as its links and
            // order texts are read from it.
            TechPackListRow row = build_tech_pack_detail_local_style_row(style, &rows[at], ctx);
            // The old row is handed to the caller and not destroyed here. `taken` holds the
            // replaced rows in the given order first, then the dropped rows in row order.
            done.taken.push_back(std::exchange(rows[at], std::move(row)));
            changed_before.push_back(at);
        } else {
            // Goes to the end, so the positions in `found` stay valid while the loop runs.
            rows.push_back(build_tech_pack_detail_local_style_row(style, nullptr, ctx));
            ++done.appended;
        }
    }
    if (!done.removed.empty()) {
        // Erased in one pass; a changed row moves down by the dropped rows before it.
        std::size_t kept = 0;
        // For a kept row, the number of dropped rows before it. In the example above C at 3 has a
        // shift of 2 and ends at 1.
        std::vector<std::size_t> shift(dropped.size(), 0);
        for (std::size_t i = 0, gone = 0; i < rows.size(); ++i) {
            // Appended rows lie beyond the end of `dropped`; the bound check lets them pass as
            // kept.
            if (i < dropped.size() && dropped[i]) {
                done.taken.push_back(std::move(rows[i]));
                ++gone;
                continue;
            }
            if (i < shift.size()) shift[i] = gone;
            // Skips moving a row onto itself, which happens up to the first gap.
            if (kept != i) rows[kept] = std::move(rows[i]);
            ++kept;
        }
        rows.resize(kept);
        // Cannot go below zero, because no more rows can be dropped before a position than there
        // are positions before it.
        for (std::size_t& position : changed_before) position -= shift[position];
    }
    // The rows were rebuilt in the order the styles were given, which need not be row order.
    std::sort(changed_before.begin(), changed_before.end());
    done.changed = std::move(changed_before);
    return done;
}

}  // namespace

TechPackRowsRefresh refresh_tech_pack_style_rows_in_place(TechPackRows& rows, const std::vector<std::string>& styles,
                                                         const std::set<std::string>& hidden_styles,
                                                         const RowContext& ctx) {
    const std::vector<std::string> given = refreshed_styles(styles);
    if (given.empty()) return {};
    // One look along the rows for the given styles; the others are not touched.
    const std::set<std::string, std::less<>> wanted(given.begin(), given.end());
    // Filled in a rising walk, so each list of positions is ascending, as the shared step
    // requires.
    std::map<std::string, std::vector<std::size_t>, std::less<>> found;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (std::string style = normalize_style_identifier(Json(rows[i].style_code())); wanted.contains(style))
            found[std::move(style)].push_back(i);
    return refresh_found_style_rows(rows, given, std::move(found), hidden_styles, ctx);
}

// Does without the walk along the rows when the caller already knows the places. `places_of` must
// match `rows` as they are now and list all places of a style in ascending order, since the first
// is rebuilt and the others are removed.
TechPackRowsRefresh refresh_tech_pack_style_rows_in_place(TechPackRows& rows, const std::vector<std::string>& styles,
                                                         const std::set<std::string>& hidden_styles,
                                                         const RowContext& ctx, const StyleRowPlaces& places_of) {
    const std::vector<std::string> given = refreshed_styles(styles);
    if (given.empty()) return {};
    std::map<std::string, std::vector<std::size_t>, std::less<>> found;
    // No places, as null or as an empty list, means the style gets a new row at the end unless it
    // is hidden.
    for (const std::string& style : given)
        if (const std::vector<std::size_t>* places = places_of(style); places && !places->empty())
            found.emplace(style, *places);
    return refresh_found_style_rows(rows, given, std::move(found), hidden_styles, ctx);
}

// Works on a copy and leaves the given rows alone; the report of what changed is discarded.
TechPackRows refresh_tech_pack_style_rows(const TechPackRows& rows, const std::vector<std::string>& styles,
                                          const std::set<std::string>& hidden_styles, const RowContext& ctx) {
    TechPackRows out = rows;
    refresh_tech_pack_style_rows_in_place(out, styles, hidden_styles, ctx);
    return out;
}

}  // namespace moravel::domain::techpack

namespace moravel::domain::techpack {

// The rows have priority and the library fills in styles still without a season. Within either
// source the first usable season of a style stays.
std::map<std::string, std::string, std::less<>> tech_pack_style_season_map(const TechPackRows& rows,
                                                                            const std::vector<RecordPtr>& library) {
    std::map<std::string, std::string, std::less<>> seasons;
    // "-" is the display of a missing value, so it counts as no season.
    auto usable = [](const std::string& s) { return !s.empty() && s != "-"; };
    for (const TechPackListRow& row : rows) {
        std::string style = normalize_style_identifier(Json(row.style_code()));
        if (style.empty() || seasons.count(style)) continue;
        std::string season = bom_text(row.fields, "season_display");
        if (!usable(season)) season = bom_text(row.fields, "season");
        // Nothing is stored for an unusable season, which leaves the style open for a later row or
        // for the library.
        if (usable(season)) seasons.emplace(style, season);
    }
    for (const RecordPtr& record : library) {
        if (!record) continue;
        std::string style = normalize_style_identifier(Json(bom_text(*record, "style_code")));
        if (style.empty() || seasons.count(style)) continue;
        std::string season = trim(data::tech_pack_record_season_display(*record));
        if (usable(season)) seasons.emplace(style, season);
    }
    return seasons;
}

}  // namespace moravel::domain::techpack
