/*
 * Turns stored purchase-order rows into the order list. A source row's raw JSON is read into its
 * line items and style codes, the row is enriched from them, and rows sharing a PO number are
 * grouped as versions of one order. The row with the greatest sort key stands for its group and is
 * split into one display row per style code. Versions and their parsed lines travel as two vectors
 * matched by index, and so do display rows and their sizes, so both sides must grow together. The
 * remaining functions answer questions about one row, one version or one tree item.
 */
#include "domain/orders/versions.h"

#include "core/json_records.h"
#include "core/style_code.h"
#include "core/text.h"
#include "core/whole_number.h"
#include "domain/common/entity_history.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <unordered_map>

namespace moravel::domain::orders {

namespace {

// Empty text counts as not a number. The unsigned char parameter matters, because isdigit is
// undefined for negative char values such as UTF-8 bytes.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A field of one or two digits (`wide` for the four-digit year).
std::optional<int> number_field(std::string_view text, std::size_t min_len, std::size_t max_len) {
    // The length check also bounds the value: callers allow at most four digits, so the sum below
    // cannot overflow an int.
    if (text.size() < min_len || text.size() > max_len || !all_digits(text)) return std::nullopt;
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

// The parts are views into `text`, which must outlive them. There is always at least one part, and
// neighbouring separators give an empty one: "1//2024" splits into "1", "" and "2024", and
// number_field then turns the empty part down.
std::vector<std::string_view> split_view(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Tries month first, then year first with dashes, then day first. The order settles ambiguous
// dates: "03/04/2024" is March 4, while "25/12/2024" has no month 25 and falls through to the last
// form as December 25.
std::optional<CalendarDate> read_version_date(std::string_view text) {
    auto slash = split_view(text, '/');
    if (slash.size() == 3) {
        auto a = number_field(slash[0], 1, 2), b = number_field(slash[1], 1, 2), y = number_field(slash[2], 4, 4);
        if (a && b && y) {
            if (is_valid_date(*y, *a, *b)) return CalendarDate{*y, *a, *b};  // %m/%d/%Y
        }
    }
    auto dash = split_view(text, '-');
    if (dash.size() == 3) {
        auto y = number_field(dash[0], 4, 4), m = number_field(dash[1], 1, 2), d = number_field(dash[2], 1, 2);
        if (y && m && d && is_valid_date(*y, *m, *d)) return CalendarDate{*y, *m, *d};
    }
    // Reached with three slash parts only when the month-first reading failed, so moving this up
    // would change the date of texts valid both ways.
    if (slash.size() == 3) {
        auto d = number_field(slash[0], 1, 2), m = number_field(slash[1], 1, 2), y = number_field(slash[2], 4, 4);
        if (d && m && y && is_valid_date(*y, *m, *d)) return CalendarDate{*y, *m, *d};  // %d/%m/%Y
    }
    return std::nullopt;
}

struct ClockTime {
    int hour = 0, minute = 0, second = 0;
};

// Reads a clock with exactly the number of parts asked for. Seconds of 60 and 61 are accepted as
// leap seconds and held at 59, so "10:15:61" gives 10:15:59. A twelve-hour clock takes hours 1 to
// 12, the other 0 to 23.
std::optional<ClockTime> read_clock(std::string_view text, bool with_seconds, bool twelve_hour) {
    auto parts = split_view(text, ':');
    if (parts.size() != (with_seconds ? 3u : 2u)) return std::nullopt;
    auto h = number_field(parts[0], 1, 2), m = number_field(parts[1], 1, 2);
    std::optional<int> s = with_seconds ? number_field(parts[2], 1, 2) : std::optional<int>(0);
    if (!h || !m || !s || *m > 59 || *s > 61) return std::nullopt;
    if (twelve_hour ? (*h < 1 || *h > 12) : *h > 23) return std::nullopt;
    return ClockTime{*h, *m, std::min(*s, 59)};
}

// The 24-hour forms go first, so a text without a marker, such as "2:30", means 02:30. A text with
// a marker fails both, since "30 pm" is not a number field.
std::optional<ClockTime> read_version_time(std::string_view text) {
    if (auto t = read_clock(text, true, false)) return t;
    if (auto t = read_clock(text, false, false)) return t;
    // "%I:%M[:%S] %p": the marker after blanks, either letter case.
    std::size_t blank = text.find_last_of(' ');
    // The twelve-hour form needs a blank before its marker; "2:30pm" ends here without a time.
    if (blank == std::string_view::npos) return std::nullopt;
    std::string marker = to_lower_ascii(text.substr(blank + 1));
    std::string_view clock = text.substr(0, blank);
    while (!clock.empty() && clock.back() == ' ') clock.remove_suffix(1);
    if (marker != "am" && marker != "pm") return std::nullopt;
    for (bool seconds : {true, false}) {
        if (auto t = read_clock(clock, seconds, true)) {
            // The remainder maps hour 12 to 0 before the afternoon is added: 12 am becomes 0, 12
            // pm becomes 12 and 2 pm becomes 14.
            t->hour = t->hour % 12 + (marker == "pm" ? 12 : 0);
            return t;
        }
    }
    return std::nullopt;
}

bool is_blank_or_dash(const std::string& text) { return text.empty() || text == "-"; }

// Gives a shared null for a missing key or a row that is not an object, so callers need no check
// of their own. Otherwise the reference points into `row` and ends when the row is changed or
// destroyed.
const Json& member(const Record& row, std::string_view key) {
    static const Json none;
    if (!row.is_object()) return none;
    auto it = row.find(key);
    return it == row.end() ? none : *it;
}

std::string text_of(const Record& row, std::string_view key) { return json_text(member(row, key)); }

// A line's style text: mfg_style, else style_code.
std::string line_style_text(const Json& line) {
    std::string style = trim(text_of(line, "mfg_style"));
    if (style.empty()) style = trim(text_of(line, "style_code"));
    return style;
}

// Adds the codes of one text in the order first met. `seen` is shared by the calls for one order,
// so a code from the row's style is not added again by a line item. Semicolons and bars become
// commas first, which lets one split handle all three separators.
void gather_codes(const std::string& text, std::vector<std::string>& codes, std::set<std::string>& seen) {
    std::string cleaned = trim(text);
    for (char& c : cleaned)
        if (c == ';' || c == '|') c = ',';
    for (const auto& piece : split(cleaned, ',')) {
        std::string code = normalize_style_identifier(Json(piece));
        if (!code.empty() && seen.insert(code).second) codes.push_back(code);
    }
}

void gather_line_codes(const Json& lines, std::vector<std::string>& codes, std::set<std::string>& seen) {
    if (!lines.is_array()) return;
    for (const auto& line : lines)
        if (line.is_object()) gather_codes(line_style_text(line), codes, seen);
}

// Copies the lines, leaving `raw` whole; entries that are not objects are dropped.
// take_version_lines is the variant that moves them.
Records map_items(const Record& raw) {
    Records items;
    const Json& list = member(raw, "items");
    if (!list.is_array()) return items;
    for (const auto& line : list)
        if (line.is_object()) items.push_back(line);
    return items;
}

// Lines looked at in place: a list of thousands of orders copies none of them.
using LineRefs = std::vector<const Record*>;

// The pointers refer into `items`, which must stay alive and unchanged in size while the result is
// used.
LineRefs line_refs(const Records& items) {
    LineRefs refs;
    refs.reserve(items.size());
    for (const auto& line : items) refs.push_back(&line);
    return refs;
}

// The lines of one style code: those whose style gives the code; all when none does.
LineRefs style_line_refs(const Records& all_items, const std::string& style_text) {
    std::string code = normalize_style_identifier(Json(trim(style_text)));
    // A style with no code, or a comma list of several styles, cannot pick out one style's lines,
    // so all lines are returned.
    if (code.empty() || style_text.find(',') != std::string::npos) return line_refs(all_items);
    LineRefs own;
    for (const auto& line : all_items)
        if (normalize_style_identifier(Json(line_style_text(line))) == code) own.push_back(&line);
    // When no line carries the code, the whole order is shown rather than a row without lines.
    return own.empty() ? line_refs(all_items) : own;
}

Records lines_of_style(const Records& all_items, const std::string& style_text) {
    Records lines;
    for (const Record* line : style_line_refs(all_items, style_text)) lines.push_back(*line);
    return lines;
}

// Joins the distinct values of a field in line order: costs 5, 5 and 6 give "5, 6". Values are
// compared as trimmed text, so "5" and "5.0" count as two.
std::string line_values_of(const LineRefs& items, std::string_view field) {
    std::vector<std::string> values;
    for (const Record* line : items) {
        std::string value = trim(text_of(*line, field));
        if (!value.empty() && std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
    }
    return values.empty() ? std::string("-") : join(values, ", ");
}

// Returns the size range and the matching pack ratio, both joined with dashes. Sizes come from
// lines with a size_desc; without any, both texts are "-".
std::pair<std::string, std::string> sizes_of_lines(const LineRefs& items, std::string_view row_style) {
    if (items.empty()) return {"-", "-"};
    std::string primary;
    for (const Record* line : items) {
        primary = trim(text_of(*line, "mfg_style"));
        if (!primary.empty()) break;
    }
    // With a row style, the lines handed in are taken as already chosen and all sized ones count.
    // Without one, only lines of the first non-empty mfg_style count: for styles A, A and B, the
    // sizes of B are left out.
    bool every_sized_item = !trim(row_style).empty() || primary.empty();
    std::vector<std::string> sizes;
    std::map<std::string, std::string> ratio_of;  // normalised size -> first pack_qty
    for (const Record* line : items) {
        std::string size = trim(text_of(*line, "size_desc"));
        if (size.empty()) continue;
        if (!every_sized_item && trim(text_of(*line, "mfg_style")) != primary) continue;
        sizes.push_back(size);
        std::string code = normalize_size_code(size);
        // The first line of a size sets its pack quantity, even when that quantity is empty; later
        // lines of the same size do not replace it.
        if (!ratio_of.count(code)) ratio_of[code] = trim(text_of(*line, "pack_qty"));
    }
    std::vector<std::string> ordered = sort_size_codes(sizes);
    if (ordered.empty()) return {"-", "-"};
    std::vector<std::string> ratios;
    for (const auto& code : ordered) {
        auto it = ratio_of.find(code);
        // A size without a quantity keeps its place as "-", so ratios still line up with sizes: S
        // with 1 and M with none give "S-M" and "1--" when sorted in that order.
        ratios.push_back(it == ratio_of.end() || it->second.empty() ? std::string("-") : it->second);
    }
    return {join(ordered, "-"), join(ratios, "-")};
}

// The row's own status wins unless it is blank; then the raw JSON's is used. Both go through the
// same normalising, with "draft" as the fallback.
Json status_of(const Record& row, const Record& raw) {
    Json status = member(row, "status");
    if (trim(json_text(status)).empty()) status = member(raw, "status");
    return normalize_workflow_status(status, "draft");
}

// Here the presence of the key decides, not its value: a null is_active in the row still hides the
// flag in the raw JSON. With neither key the order counts as active.
bool active_of(const Record& row, const Record& raw) {
    if (row.is_object() && row.contains("is_active")) return parse_active_flag(row["is_active"], true);
    if (raw.is_object() && raw.contains("is_active")) return parse_active_flag(raw["is_active"], true);
    return true;
}

// Room for the keys that enrichment and a display row add, made once: a map
// that grows copies every key and value it holds (its keys are const).
constexpr std::size_t ADDED_KEYS = 8;

// Enrichment sets eight keys and a display row up to eight, which is what ADDED_KEYS covers; raise
// it when adding another. Reserving may move the entries, so call this before taking references to
// values inside the record.
void make_room(Record& record) {
    if (!record.is_object()) return;
    auto& fields = record.get_ref<Record::object_t&>();
    if (fields.capacity() < fields.size() + ADDED_KEYS) fields.reserve(fields.size() + ADDED_KEYS);
}

// Fills the computed columns of `out` itself. `row` is another name for `out`, so later reads see
// earlier writes; the status and active flag are therefore worked out from the stored values
// before being overwritten. Unset lookups are allowed and leave an empty buyer and a "-" user.
void enrich_in_place(Record& out, const Record& raw, const Records& items, const EnrichLookups& lookups) {
    make_room(out);
    const Record& row = out;
    out["po_number"] = trim(text_of(row, "po_number"));
    std::string style = text_of(row, "style");
    auto sizes = sizes_of_lines(style_line_refs(items, style), style);
    out["size_range"] = sizes.first;
    out["size_scale"] = sizes.second;
    // The buyer is looked up by the first style of a comma list; without a comma, find gives npos
    // and substr keeps the whole text.
    std::string first_style = trim(style.substr(0, style.find(',')));
    out["buyer"] = lookups.buyer_of ? lookups.buyer_of(first_style) : std::string();
    out["status"] = status_of(row, raw);
    bool active = active_of(row, raw);
    out["is_active"] = active;
    out["active"] = active ? "Active" : "Inactive";
    std::string latest = lookups.latest_user_of ? lookups.latest_user_of(row_order_id(row)) : std::string();
    out["latest_user"] = trim(latest).empty() ? std::string("-") : latest;
}

// Works on a copy, so the caller's row stays as it was.
Record enrich_with_items(const Record& row, const Record& raw, const Records& items, const EnrichLookups& lookups) {
    Record out = row;
    enrich_in_place(out, raw, items, lookups);
    return out;
}

// The parts of a version's raw JSON that the list needs, read once.
struct VersionLines {
    Records items;                    // the map entries of `items`
    std::vector<std::string> codes;  // the style codes (algorithm of extract_order_style_codes)
};

std::vector<std::string> raw_style_codes(const Record& row, const Record& raw, const Record* detail);

// The parts of a version's raw JSON that the list reads: its lines and the
// status and active flag it falls back to. The other keys (the header that the
// row's columns hold already) are skipped while parsing, never built.
Record list_raw_json(const Record& row) {
    const Json& raw = member(row, "raw_json");
    if (!raw.is_string()) return parsed_raw_json(row);
    JsonReadOptions read;
    // Must name every top-level key that the list code reads from the raw JSON. A key left out
    // here looks absent later, with no error, although parsed_raw_json would still show it.
    read.keep_top_key = [](std::string_view key) {
        return key == "items" || key == "line_items" || key == "status" || key == "is_active";
    };
    Record parsed = read_json_text(raw.get_ref<const std::string&>(), read);
    if (parsed.is_discarded() || !parsed.is_object()) return Record::object();
    return parsed;
}

VersionLines version_lines(const Record& row, const Record& raw) {
    return {map_items(raw), raw_style_codes(row, raw, nullptr)};
}

// The same, the lines moved out of the raw JSON, which needs them no more.
VersionLines take_version_lines(const Record& row, Record& raw) {
    // The codes have to be gathered before the lines are moved, because a moved-from line no
    // longer has its style. The status and active flag stay in `raw` for enrich_in_place, which
    // runs afterwards.
    VersionLines lines;
    lines.codes = raw_style_codes(row, raw, nullptr);
    if (!raw.is_object()) return lines;
    auto list = raw.find("items");
    if (list == raw.end() || !list->is_array()) return lines;
    lines.items.reserve(list->size());
    for (auto& line : *list)
        if (line.is_object()) lines.items.push_back(std::move(line));
    return lines;
}

}  // namespace

// Gives "-" for an id of zero or less, an order without an entry and a blank name, so callers can
// test for that one text.
std::string latest_user_in(const Record& latest_users, std::int64_t order_id) {
    if (!latest_users.is_object() || order_id <= 0) return "-";
    auto it = latest_users.find(data::build_entity_audit_key("purchase_order", std::to_string(order_id)));
    if (it == latest_users.end() || !it->is_object()) return "-";
    std::string name = trim(text_of(*it, "user_display_name"));
    return name.empty() ? "-" : name;
}

Records with_latest_users(Records versions, const Record& latest_users) {
    for (Record& row : versions) {
        // A row keeps the latest_user it already has when the map knows no name for it.
        std::string name = latest_user_in(latest_users, row_order_id(row));
        if (name != "-") row["latest_user"] = std::move(name);
    }
    return versions;
}

namespace {

// Display rows of one latest version whose lines are known. With `taken`
// (the version itself, which the caller keeps no more) its last display row
// takes the version's values instead of copies: its stored text is long.
void append_display_rows(const Record& row, const VersionLines& lines, const SeasonLookup& season_of,
                         OrderLists& out, std::optional<Json> version_number = std::nullopt, Record* taken = nullptr) {
    // Read before any copy: with `taken`, `row` is the same record, and the last copy moves its
    // values away.
    std::int64_t order_id = row_order_id(row);
    auto summaries = [&](Record& display, const LineRefs& shown) {
        display["line_cost"] = line_values_of(shown, "cost_unit");
        display["line_comp"] = line_values_of(shown, "comp");
        display["line_retail"] = line_values_of(shown, "retail");
    };
    auto copy_of_row = [&](bool last) {
        // Copied into a map with room for the keys added below.
        Record display = Record::object();
        auto& fields = display.get_ref<Record::object_t&>();
        fields.reserve(row.size() + ADDED_KEYS);
        // Keys are copied because they are const; only the values move. Appending without a key
        // search is fine since the display map starts empty and the source keys are unique.
        if (last && taken)
            for (auto& [key, value] : taken->get_ref<Record::object_t&>()) fields.emplace_back(key, std::move(value));
        else
            for (const auto& [key, value] : row.get_ref<const Record::object_t&>()) fields.emplace_back(key, value);
        if (version_number) display["version_number"] = *version_number;
        return display;
    };
    if (lines.codes.empty()) {
        // With no style codes the order still gets one row, which is also the last and may take
        // the values. From here on the code reads `display`, as `row` may be emptied. The stored
        // season is kept, since there is no code to look one up by.
        Record display = copy_of_row(true);
        display["season"] = trim(text_of(display, "season"));
        display["po_base_order_id"] = order_id;
        // An order without a usable id is identified by its PO number instead.
        display["po_display_row_id"] = order_id ? std::to_string(order_id) : text_of(display, "po_number");
        std::string style = text_of(display, "style");
        LineRefs shown = style_line_refs(lines.items, style);
        summaries(display, shown);
        // Pushed together with the display row, so row_sizes[i] belongs to display_rows[i].
        out.row_sizes.push_back(sizes_of_lines(shown, style));
        out.display_rows.push_back(std::move(display));
        return;
    }
    for (const auto& code : lines.codes) {
        // Only the last code's row may take the values; taking them earlier would leave the
        // following rows with emptied fields. Comparing addresses finds the last element without a
        // counter.
        Record display = copy_of_row(&code == &lines.codes.back());
        display["style"] = code;
        display["season"] = season_of ? season_of(code) : std::string();
        display["po_base_order_id"] = order_id;
        // Order 42 with code AB gives "42::AB", unique per style row; po_tree_item_order_id gets
        // 42 back from it.
        display["po_display_row_id"] = std::to_string(order_id) + "::" + code;
        LineRefs shown = style_line_refs(lines.items, code);
        summaries(display, shown);
        out.row_sizes.push_back(sizes_of_lines(shown, code));
        out.display_rows.push_back(std::move(display));
    }
}

// The line_items list of a raw record joins the style codes only.
std::vector<std::string> raw_style_codes(const Record& row, const Record& raw, const Record* detail) {
    // Sources are read in a fixed order, which becomes the order of the display rows: the row's
    // style, the raw items, the raw line_items, then the items of the detail if given.
    std::vector<std::string> codes;
    std::set<std::string> seen;
    gather_codes(text_of(row, "style"), codes, seen);
    if (raw.is_object()) {
        gather_line_codes(member(raw, "items"), codes, seen);
        gather_line_codes(member(raw, "line_items"), codes, seen);
    }
    if (detail && detail->is_object()) gather_line_codes(member(*detail, "items"), codes, seen);
    return codes;
}

struct LatestPick {
    std::vector<std::size_t> order;  // indices of the latest rows, greatest key first
    std::vector<int> counts;         // per picked row, the size of its group
};

// Finds the latest row of each PO group in one pass, then sorts the groups by their latest key.
// `by_key` maps a group key to an index in `groups`. Rows A1, a1 and B2 make two groups, with
// counts 2 and 1. Rows that are not objects are passed over.
LatestPick pick_latest(const Records& rows) {
    struct Group {
        std::size_t latest;
        VersionSortKey key;
        int count = 0;
        std::size_t first_seen;
    };
    std::unordered_map<std::string, std::size_t> by_key;
    std::vector<Group> groups;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].is_object()) continue;
        std::string group_key = purchase_order_history_group_key(rows[i]);
        VersionSortKey key = purchase_order_version_sort_key(rows[i]);
        auto [it, fresh] = by_key.emplace(group_key, groups.size());
        if (fresh) {
            groups.push_back({i, std::move(key), 1, groups.size()});
            continue;
        }
        Group& group = groups[it->second];
        ++group.count;
        // Strictly greater, so of two rows with equal keys the earlier one stays the latest.
        if (key > group.key) {
            group.latest = i;
            group.key = std::move(key);
        }
    }
    std::vector<std::size_t> order(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) order[g] = g;
    // Greatest key first; being stable, the sort leaves groups with equal keys in the order they
    // were first met.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return groups[a].key > groups[b].key; });
    LatestPick pick;
    for (std::size_t g : order) {
        pick.order.push_back(groups[g].latest);
        pick.counts.push_back(groups[g].count);
    }
    return pick;
}

}  // namespace

// The first difference decides, so a dated row ranks above an undated one whatever its other
// fields, and the order's own date and time outweigh the stored timestamps. The id settles what is
// left.
std::strong_ordering VersionSortKey::operator<=>(const VersionSortKey& other) const {
    if (auto c = dated <=> other.dated; c != 0) return c;
    if (auto c = when <=> other.when; c != 0) return c;
    if (auto c = code <=> other.code; c != 0) return c;
    if (auto c = created_at <=> other.created_at; c != 0) return c;
    if (auto c = updated_at <=> other.updated_at; c != 0) return c;
    return id <=> other.id;
}

// Upper case makes "po-7" and "PO-7" versions of one order. Without a PO number the id is used, so
// that unnumbered orders are not all lumped into one group.
std::string purchase_order_history_group_key(const Record& row) {
    std::string key = to_upper_text(trim(text_of(row, "po_number")));
    if (key.empty()) key = trim(text_of(row, "id"));
    return key;
}

// A missing or unreadable date gives no result, even when there is a time. A missing or unreadable
// time keeps the date alone.
std::optional<LocalDateTime> parse_purchase_order_version_datetime(const Record& row) {
    std::string date_text = trim(text_of(row, "po_date"));
    if (is_blank_or_dash(date_text)) return std::nullopt;
    auto date = read_version_date(date_text);
    if (!date) return std::nullopt;
    LocalDateTime when = LocalDateTime::from_date(*date);
    std::string time_text = trim(text_of(row, "po_time"));
    if (is_blank_or_dash(time_text)) return when;
    if (auto clock = read_version_time(time_text)) {
        when.hour = clock->hour;
        when.minute = clock->minute;
        when.second = clock->second;
    }
    return when;
}

VersionSortKey purchase_order_version_sort_key(const Record& row) {
    VersionSortKey key;
    if (auto when = parse_purchase_order_version_datetime(row)) {
        key.dated = 1;
        key.when = *when;
    }
    key.code = digits_number(text_of(row, "simple_domestic_pt"));
    const Json& created = member(row, "created_at");
    // A missing stamp becomes empty text, which sorts below any other. The stamps are compared as
    // text by the key.
    key.created_at = created.is_null() ? std::string() : json_text(created);
    const Json& updated = member(row, "updated_at");
    key.updated_at = updated.is_null() ? std::string() : json_text(updated);
    key.id = row_order_id(row);
    return key;
}

Records extract_latest_purchase_order_versions(const Records& rows) {
    LatestPick pick = pick_latest(rows);
    Records out;
    out.reserve(pick.order.size());
    for (std::size_t i = 0; i < pick.order.size(); ++i) {
        Record latest = rows[pick.order[i]];
        // The version number is the size of the group: an order stored three times shows 3 on its
        // latest row.
        latest["version_number"] = pick.counts[i];
        out.push_back(std::move(latest));
    }
    return out;
}

// A missing or unreadable id becomes 0, which the code here treats as no id.
std::int64_t row_order_id(const Record& row) { return parse_whole_number(member(row, "id")).value_or(0); }

// Display rows carry the order's id in po_base_order_id; for a plain version row, or a base of 0,
// the row's own id serves.
std::int64_t po_base_order_id(const Record& row) {
    std::int64_t base = parse_whole_number(member(row, "po_base_order_id")).value_or(0);
    return base ? base : row_order_id(row);
}

std::string po_tree_item_display_id(const Record& row) {
    std::string id = trim(text_of(row, "po_display_row_id"));
    return id.empty() ? text_of(row, "id") : id;
}

// Takes the part before "::", so "42::AB" and "42" both give 42. A head that is not a whole
// number, such as a PO number used as the row id, may give no result.
std::optional<std::int64_t> po_tree_item_order_id(std::string_view item_id) {
    std::string head = trim(item_id.substr(0, item_id.find("::")));
    return parse_whole_number(Json(head));
}

// Finds the order's row, among the versions first and then the display rows, and returns the ids
// of all versions in its group, without duplicates and in list order. An id found nowhere comes
// back alone, and an id of zero or less gives an empty list.
std::vector<std::int64_t> purchase_order_version_ids_for_order_id(std::int64_t order_id, const Records& versions,
                                                                  const Records& display_rows) {
    if (order_id <= 0) return {};
    const Record* found = nullptr;
    for (const auto& row : versions)
        if (row_order_id(row) == order_id) {
            found = &row;
            break;
        }
    if (!found)
        for (const auto& row : display_rows)
            if (po_base_order_id(row) == order_id) {
                found = &row;
                break;
            }
    if (!found) return {order_id};
    std::string group = purchase_order_history_group_key(*found);
    std::vector<std::int64_t> ids;
    for (const auto& row : versions) {
        if (!row.is_object() || purchase_order_history_group_key(row) != group) continue;
        std::int64_t id = row_order_id(row);
        if (id > 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    // Happens when the order was found only as a display row and no version with a positive id
    // shares its group.
    if (ids.empty()) ids.push_back(order_id);
    return ids;
}

// Always returns an object, empty when the JSON is missing, blank, malformed or of another type,
// so callers can look up keys at once.
Record parsed_raw_json(const Record& row) {
    const Json& raw = member(row, "raw_json");
    if (raw.is_object()) return raw;
    if (!raw.is_string()) return Record::object();
    const std::string& text = raw.get_ref<const std::string&>();
    if (trim(text).empty()) return Record::object();
    // The last argument turns exceptions off; a malformed text comes back as a discarded value,
    // tested below.
    Record parsed = Record::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return Record::object();
    return parsed;
}

const Record& OrderVersionView::raw() const {
    // Parsed on the first call and kept, so several questions to one view cost one parse. The
    // returned reference lives as long as the view.
    if (!raw_) raw_ = parsed_raw_json(row_);
    return *raw_;
}

std::vector<std::string> extract_order_style_codes(const OrderVersionView& order, const Record* detail) {
    return raw_style_codes(order.row(), order.raw(), detail);
}

std::vector<std::string> extract_order_style_codes(const Record& row, const Record* detail) {
    return extract_order_style_codes(OrderVersionView(row), detail);
}

std::string order_workflow_status(const OrderVersionView& order) {
    // The stored reader map is read only when the row has no status of its own.
    if (!trim(text_of(order.row(), "status")).empty())
        return normalize_workflow_status(member(order.row(), "status"), "draft");
    return normalize_workflow_status(member(order.raw(), "status"), "draft");
}

// Parses the raw JSON anew on each call. For several summaries of one row, fetch the lines once
// and use the overloads that take items.
Records purchase_order_display_line_items(const Record& row) {
    return lines_of_style(map_items(parsed_raw_json(row)), text_of(row, "style"));
}

std::string summarize_order_line_item_values(const Records& items, std::string_view field) {
    return line_values_of(line_refs(items), field);
}

std::string summarize_order_line_item_values(const Record& row, std::string_view field) {
    return summarize_order_line_item_values(purchase_order_display_line_items(row), field);
}

std::pair<std::string, std::string> summarize_order_sizes(const Records& items, std::string_view row_style) {
    return sizes_of_lines(line_refs(items), row_style);
}

std::pair<std::string, std::string> summarize_order_sizes(const Record& row) {
    // The style is needed twice: it picks the lines, and by being non-blank it makes all sized
    // lines among them count.
    std::string style = text_of(row, "style");
    return summarize_order_sizes(purchase_order_display_line_items(row), style);
}

Record enrich_order_row(const OrderVersionView& order, const EnrichLookups& lookups) {
    return enrich_with_items(order.row(), order.raw(), map_items(order.raw()), lookups);
}

Record enrich_order_row(const Record& row, const EnrichLookups& lookups) {
    return enrich_order_row(OrderVersionView(row), lookups);
}

// Unlike the list builders, this neither groups versions nor enriches: each object row gets its
// display rows, in input order and without a version_number being set.
Records build_purchase_order_style_display_rows(const Records& rows, const SeasonLookup& season_of) {
    OrderLists lists;
    for (const auto& row : rows)
        if (row.is_object()) append_display_rows(row, version_lines(row, list_raw_json(row)), season_of, lists);
    return std::move(lists.display_rows);
}

namespace {

// Without `keep_versions` the versions are left out of the lists and each
// latest one's values move into its display rows.
OrderLists lists_from(Records versions, const std::vector<VersionLines>& lines_by_version,
                      const SeasonLookup& season_of, bool keep_versions = true) {
    // lines_by_version[i] must belong to versions[i]. Picking comes first because it reads values
    // that the loop may move away; a version is picked at most once, so none is emptied twice.
    LatestPick pick = pick_latest(versions);
    OrderLists lists;
    for (std::size_t i = 0; i < pick.order.size(); ++i) {
        std::size_t at = pick.order[i];
        append_display_rows(versions[at], lines_by_version[at], season_of, lists, Json(pick.counts[i]),
                            keep_versions ? nullptr : &versions[at]);
    }
    if (keep_versions) lists.versions = std::move(versions);
    return lists;
}

}  // namespace

namespace {
// Asked every few rows: a large list takes seconds, a close waits for none of them.
bool stop_at(std::size_t row, const std::function<bool()>& stopped) {
    // Asks at rows 0, 64, 128 and so on. The cheap tests come first, so the callback is not called
    // for rows in between, nor when it is unset.
    return stopped && row % 64 == 0 && stopped();
}
}  // namespace

namespace {
OrderLists lists_of_source(Records source_rows, const EnrichLookups& lookups, const SeasonLookup& season_of,
                           const std::function<bool()>& stopped, bool keep_versions) {
    Records versions;
    std::vector<VersionLines> lines;
    versions.reserve(source_rows.size());
    lines.reserve(source_rows.size());
    for (auto& row : source_rows) {
        // A stop drops the work done so far and returns empty lists, which look the same as the
        // result for no rows; a caller that must tell them apart has to ask its own flag.
        if (stop_at(lines.size(), stopped)) return {};
        if (!row.is_object()) continue;
        Record raw = list_raw_json(row);
        VersionLines parts = take_version_lines(row, raw);
        // Needs both `raw`, for the fallback status and flag, and the lines just moved out of it,
        // so it runs between the split above and the move of the row below.
        enrich_in_place(row, raw, parts.items, lookups);
        versions.push_back(std::move(row));
        lines.push_back(std::move(parts));
    }
    return lists_from(std::move(versions), lines, season_of, keep_versions);
}
}  // namespace

OrderLists build_order_lists(Records source_rows, const EnrichLookups& lookups, const SeasonLookup& season_of,
                             const std::function<bool()>& stopped) {
    // Keeps the enriched versions, in source order, beside the display rows, which therefore hold
    // copies.
    return lists_of_source(std::move(source_rows), lookups, season_of, stopped, true);
}

OrderLists build_order_display_lists(Records source_rows, const EnrichLookups& lookups, const SeasonLookup& season_of,
                                     const std::function<bool()>& stopped) {
    // Leaves the versions list empty, which lets the display rows take over the long stored
    // values.
    return lists_of_source(std::move(source_rows), lookups, season_of, stopped, false);
}

OrderLists lists_of_enriched_versions(Records versions, const SeasonLookup& season_of,
                                      const std::function<bool()>& stopped) {
    std::vector<VersionLines> lines;
    lines.reserve(versions.size());
    for (const auto& row : versions) {
        if (stop_at(lines.size(), stopped)) return {};
        // A row that is not an object still gets an empty entry, because skipping it would shift
        // the lines of all later versions. pick_latest passes over such a row, so it yields no
        // display row.
        lines.push_back(row.is_object() ? version_lines(row, list_raw_json(row)) : VersionLines{});
    }
    return lists_from(std::move(versions), lines, season_of);
}

// Builds the address block one line per filled field. A blank value is skipped before its prefix
// is added, so no bare "Store:" appears: name "Main Hall" and store 12 give "Main Hall" and
// "Store: 12" on two lines.
std::string build_ship_to_full(const Record& header) {
    std::vector<std::string> lines;
    auto add = [&](std::string_view key, std::string_view prefix) {
        std::string value = trim(text_of(header, key));
        if (value.empty()) return;
        std::string line = trim(std::string(prefix) + value);
        if (!line.empty()) lines.push_back(line);
    };
    add("ship_to_name", "");
    add("store_number", "Store: ");
    add("ship_to_address", "");
    add("mark_for", "Mark For: ");
    return join(lines, "\n");
}

}  // namespace moravel::domain::orders
