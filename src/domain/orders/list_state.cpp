/*
 * Holds the order list in memory and answers what a table asks of it: filter matches, sort keys,
 * cell texts, row marks, totals and the orders a command applies to. Versions and display rows are
 * separate lists; row sizes and cached PO number digits run parallel to the display rows and are
 * found by position. Whatever replaces, patches or removes rows therefore has to keep the sizes
 * aligned and drop the digits. The index readers hand the row functions to a ListIndex, which the
 * totals and command targets then read back. A selected row also leaves its style behind, which
 * narrows the line items shown in the order's detail.
 */
#include "domain/orders/list_state.h"

#include "core/style_code.h"
#include "core/text.h"
#include "core/whole_number.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

namespace moravel::domain::orders {

const ListOptions PO_FILTER_FIELD_OPTIONS = {
    {ALL_FIELDS_KEY, "samples_filter_all_option"},
    {"po_number", "po_number"},
    {"dept_number", "dept_number"},
    {"po_date", "po_date"},
    {"po_time", "po_time"},
    {"order_date", "order_date"},
    {"ship_date", "ship_date"},
    {"cancel_date", "cancel_date"},
    {"simple_domestic_pt", "simple_domestic_pt"},
    {"buyer", "buyer_name"},
    {"style", "tree_style"},
    {"season", "tech_pack_season_column"},
    {"vendor_name", "vendor_name"},
    {"total_packs_ordered", "total_packs_ordered"},
    {"store_number", "store_number"},
    {"size_range", "costing_size_range_column"},
    {"size_scale", "costing_size_scale_column"},
    {"line_cost", "item_cost"},
    {"line_comp", "item_comp"},
    {"line_retail", "item_retail"},
    {"total_cost", "tree_total_cost"},
    {"total_qty", "tree_total_qty"},
    {"active", "active_status"},
    {"status", "status"},
    {"created_at", "create_time_column"},
    {"updated_at", "revised_time_column"},
};

const std::set<std::string, std::less<>> PO_DATE_FILTER_FIELDS = {"po_date",    "order_date", "ship_date",
                                                                  "cancel_date", "created_at", "updated_at"};

// After export_flag the columns stand in the same order as the texts of order_row_texts, so text n
// belongs to column n + 1. A column added or moved here has to be added or moved there too.
const std::vector<std::string_view> PO_TREE_COLUMNS = {
    "export_flag", "created_at",   "po_number",   "dept_number", "po_date",          "po_time",
    "order_date",  "ship_date",    "cancel_date", "simple_domestic_pt", "buyer",     "style",
    "season",      "vendor",       "total_packs_ordered", "store_number", "size_range", "size_scale",
    "line_cost",   "line_comp",    "line_retail", "total_cost",  "total_qty",        "active",
    "status",      "updated_at",   "version_number", "latest_user",
};

// po_all_fields_text joins the values in this order, so neighbours here are also neighbours in the
// searched text.
const std::vector<std::string> PO_SEARCH_FIELDS = {
    "po_number",  "dept_number", "po_date",    "po_time",      "order_date",  "ship_date",   "cancel_date",
    "simple_domestic_pt", "buyer", "style",    "season",       "vendor_name", "total_packs_ordered",
    "store_number", "line_cost",  "line_comp", "line_retail",  "total_cost",  "total_qty",   "active",
    "status",     "source_pdf",  "size_range", "size_scale",   "created_at",  "updated_at",
};

namespace {

// One missing value among these is enough to mark a row. Season, sizes and the line prices are
// left out, so a gap there doesn't mark it.
const char* const MISSING_MARK_FIELDS[] = {
    "dept_number", "po_date",  "po_time",     "order_date",          "ship_date",    "cancel_date", "simple_domestic_pt",
    "buyer",       "style",    "vendor_name", "total_packs_ordered", "store_number", "total_cost",  "total_qty",
};

// Returns a shared null for an absent key or a row that isn't an object, so callers can read on
// without a check. The reference otherwise points into the row and lasts no longer than the row
// does.
const Json& member(const Record& row, std::string_view key) {
    static const Json none;
    if (!row.is_object()) return none;
    auto it = row.find(key);
    return it == row.end() ? none : *it;
}

// Drops everything but digits, then the zeros before the first other digit: "PO-00120" gives
// "120". A text of zeros alone gives an empty string.
std::string digits_without_leading_zeros(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
    return digits;
}

std::string lower_trimmed(std::string_view text) { return to_lower_text(trim(text)); }

}  // namespace

namespace {

// The digits of a text after its leading zeros, one at a time (-1 at the end).
class DigitsAfterZeros {
public:
    // Keeps only a view, so the text has to outlive the reader.
    explicit DigitsAfterZeros(std::string_view text) : text_(text) {}
    int next() {
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            // Zeros are skipped only until the first other digit; after that they count, so "0102"
            // yields 1, 0, 2.
            if (c < '0' || c > '9' || (!started_ && c == '0')) continue;
            started_ = true;
            return c;
        }
        return -1;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    bool started_ = false;
};

// Both texts hold digits besides leading zeros, and the same ones. Compared
// in place: the list asks this of every row at every filter.
bool same_significant_digits(std::string_view a, std::string_view b) {
    // "00120" and "PO-120" both yield 1, 2, 0 and are equal, without building a string for either.
    DigitsAfterZeros left(a), right(b);
    int digit = left.next();
    // Without this, two texts that both lack digits would count as the same number.
    if (digit < 0) return false;
    for (; digit >= 0; digit = left.next())
        if (right.next() != digit) return false;
    // The right text has to be used up as well, or "12" would match "120".
    return right.next() < 0;
}

}  // namespace

bool po_number_matches_filter_query(const Record& row, std::string_view query) {
    // A query without significant digits can't match a number, so the row isn't read at all.
    if (DigitsAfterZeros(query).next() < 0) return false;
    const Json& number = member(row, "po_number");
    // A stored string is compared where it lies; other kinds are turned into text first, which
    // costs a string per row.
    if (number.is_string()) return same_significant_digits(query, number.get_ref<const std::string&>());
    return same_significant_digits(query, json_text(number));
}

Json po_filter_field_value(const Record& row, std::string_view field) { return member(row, field); }

// Builds the lower-case text for a search over all fields. A null value adds nothing but keeps its
// separating space, so the values on either side of it don't run together.
std::string po_all_fields_text(const Record& row) {
    std::string text;
    for (const std::string& key : PO_SEARCH_FIELDS) {
        // Comparing addresses tells the first field from the rest, so the text doesn't start with
        // a space.
        if (&key != &PO_SEARCH_FIELDS.front()) text += ' ';
        const Json& value = member(row, key);
        if (!value.is_null()) text += json_text(value);
    }
    return to_lower_text(text);
}

// Answers true or nothing, never false: a query that isn't this row's PO number leaves the
// decision to the caller. With "120" a row numbered "00120" matches when the field is empty, all
// fields or po_number, but gets no answer when the field is buyer.
std::optional<bool> po_filter_match(const Record& row, const ListFilter& filter) {
    const std::string_view field = trim_view(filter.field);
    if ((field.empty() || field == ALL_FIELDS_KEY || field == "po_number") &&
        po_number_matches_filter_query(row, filter.query))
        return true;
    return std::nullopt;
}

// The digits po_filter_match_digits expects, worked out once per row so that later filters needn't
// go back to the record.
std::string po_number_match_digits(const Record& row) {
    const Json& number = member(row, "po_number");
    return digits_without_leading_zeros(number.is_string() ? number.get_ref<const std::string&>() : json_text(number));
}

// Gives the answer of po_filter_match from digits prepared by po_number_match_digits. A row whose
// number has no significant digits gets no answer, whatever the query.
std::optional<bool> po_filter_match_digits(std::string_view po_number_digits, const ListFilter& filter) {
    const std::string_view field = trim_view(filter.field);
    if (!(field.empty() || field == ALL_FIELDS_KEY || field == "po_number") || po_number_digits.empty())
        return std::nullopt;
    if (same_significant_digits(filter.query, po_number_digits)) return true;
    return std::nullopt;
}

// Turns a column key into the value its rows are ordered by. Most keys equal their field name, but
// vendor reads vendor_name and active reads is_active. Columns missing from the table, such as
// buyer and style, take the fallback at the end.
SortKey po_sort_value(const Record& row, std::string_view sort_key) {
    static const std::pair<std::string_view, std::string_view> FIELDS[] = {
        {"po_number", "po_number"},     {"dept_number", "dept_number"},
        {"vendor", "vendor_name"},      {"po_date", "po_date"},
        {"order_date", "order_date"},   {"ship_date", "ship_date"},
        {"cancel_date", "cancel_date"}, {"total_packs_ordered", "total_packs_ordered"},
        {"store_number", "store_number"}, {"size_range", "size_range"},
        {"size_scale", "size_scale"},   {"line_cost", "line_cost"},
        {"line_comp", "line_comp"},     {"line_retail", "line_retail"},
        {"total_cost", "total_cost"},   {"total_qty", "total_qty"},
        {"version_number", "version_number"}, {"status", "status"},
        {"season", "season"},           {"created_at", "created_at"},
        {"updated_at", "updated_at"},
    };
    if (sort_key == "active") return std::string(parse_active_flag(member(row, "is_active"), true) ? "true" : "false");
    for (const auto& [key, field] : FIELDS)
        if (key == sort_key) return parse_sort_value(key, json_text(member(row, field)));
    // Columns without a sort of their own order by the PO number's text.
    return parse_sort_value("", json_text(member(row, "po_number")));
}

// Reads a quantity for summing, and gives 0 for what isn't a finite number, so that one bad cell
// can't spoil the whole sum.
double po_total_number(const Json& value) {
    if (value.is_number()) {
        double number = value.get<double>();
        return std::isfinite(number) ? number : 0.0;
    }
    if (value.is_string()) {
        // Plain digits, the common case, without the copies below.
        const std::string& plain = value.get_ref<const std::string&>();
        // At most 15 digits pass, which stoll takes without overflow and a double holds exactly.
        // Longer texts, signs, points and commas go the slower way below.
        if (!plain.empty() && plain.size() < 16 &&
            std::all_of(plain.begin(), plain.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return static_cast<double>(std::stoll(plain));
    }
    // Commas are taken as thousands separators: "1,234.50" becomes 1234.5.
    std::string text = trim(replace_all(json_text(value), ",", ""));
    if (text.empty()) return 0.0;
    char* end = nullptr;
    double number = std::strtod(text.c_str(), &end);
    // The number has to fill the whole text, so "12 pcs" counts as 0 and not as 12.
    if (end != text.c_str() + text.size() || !std::isfinite(number)) return 0.0;
    return number;
}

// Writes a total with at most two decimals and no trailing zeros: 12 gives "12", 12.5 gives "12.5"
// and 12.345 keeps two decimals.
std::string format_po_total(double total) {
    double whole = std::round(total);
    // Adding fractions can leave a tiny remainder, so a sum this close to a whole number is
    // written as one.
    if (std::fabs(total - whole) < 1e-9) {
        char buffer[64];
        // Rounding a tiny negative total gives minus zero, which would print as "-0"; the
        // comparison also holds for minus zero and puts a plain 0 in its place.
        std::snprintf(buffer, sizeof buffer, "%.0f", whole == 0.0 ? 0.0 : whole);
        return buffer;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", total);
    std::string text = buffer;
    while (!text.empty() && text.back() == '0') text.pop_back();
    // 12.004 is printed as "12.00" and stripped to "12."; the point goes last. It also stops the
    // loop above from eating zeros of the whole part, so 10.001 ends as "10".
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// ---------------------------------------------------------------- lists

OrderSortKeys make_order_sort_keys(const Records& display_rows, std::string_view sort_key) {
    OrderSortKeys made{std::string(sort_key), {}};
    made.keys.reserve(display_rows.size());
    // Key i belongs to row i, so the keys hold only as long as the rows keep their order and
    // number.
    for (const auto& row : display_rows) made.keys.push_back(po_sort_value(row, sort_key));
    return made;
}

// The functions hold the rows by reference and address them by position, so the rows have to
// outlive the reader, and each position passed in has to be below their count.
ListIndexReader po_list_index_reader(const Records& rows) {
    ListIndexReader reader;
    reader.id = [&rows](std::size_t row) { return po_tree_item_display_id(rows[row]); };
    reader.value = [&rows](std::size_t row, std::string_view field) { return po_filter_field_value(rows[row], field); };
    reader.sort_key = [&rows](std::size_t row, std::string_view key) { return po_sort_value(rows[row], key); };
    // Rows with the same base order id share one tick, so ticking one of an order's rows ticks the
    // order.
    reader.tick_id = [&rows](std::size_t row) { return std::to_string(po_base_order_id(rows[row])); };
    reader.match = [&rows](std::size_t row, const ListFilter& filter) { return po_filter_match(rows[row], filter); };
    reader.search_fields = PO_SEARCH_FIELDS;
    reader.date_fields = {PO_DATE_FILTER_FIELDS.begin(), PO_DATE_FILTER_FIELDS.end()};
    return reader;
}

// Takes the reader above and swaps its matcher for one that uses the list's cached digits, so a
// filter doesn't extract them from the record for each row again. The list has to outlive the
// reader.
ListIndexReader po_list_index_reader(const OrderListState& list) {
    ListIndexReader reader = po_list_index_reader(list.all_orders());
    reader.match = [&list](std::size_t row, const ListFilter& filter) {
        return po_filter_match_digits(list.po_number_digits(row), filter);
    };
    return reader;
}

// Adds up only the rows the index currently shows, so the result changes with the filter. The
// index has to be built over these same rows, as its row numbers are used on them directly.
double po_shown_total(const Records& rows, const ListIndex& index) {
    double total = 0.0;
    for (std::size_t at = 0; at < index.shown_count(); ++at)
        total += po_total_number(member(rows[index.shown_row(at)], "total_qty"));
    return total;
}

// Turns the tick texts back into ids and drops those that aren't whole numbers above zero. The set
// makes the ids unique and ascending.
std::set<std::int64_t> po_ticked_order_ids(const ListIndex& index) {
    std::set<std::int64_t> ids;
    for (const std::string& tick : index.ticked_ids())
        if (const auto id = parse_whole_number(Json(tick)); id && *id > 0) ids.insert(*id);
    return ids;
}

// Ticks come first, then the row selected in the index, then the order passed in. With orders 3
// and 8 ticked and 5 selected, the command gets 3 and 8 only.
std::vector<std::int64_t> po_command_targets(const ListIndex& index, std::optional<std::int64_t> selected_order) {
    const std::set<std::int64_t> ticked = po_ticked_order_ids(index);
    if (!ticked.empty()) return {ticked.begin(), ticked.end()};
    if (!index.selected_id().empty()) {
        if (auto id = po_tree_item_order_id(index.selected_id())) return {*id};
        // A selected row that yields no order id gives no target; falling through to
        // selected_order could run the command on an order other than the one highlighted.
        return {};
    }
    if (selected_order.value_or(0) > 0) return {*selected_order};
    return {};
}

struct OrderListState::Replaced {
    Records versions, display_rows;
    std::vector<std::pair<std::string, std::string>> row_sizes;
};

void OrderListState::set_lists(OrderLists lists) {
    free_replaced();  // replaced twice before the page showed the rows
    auto replaced = std::make_shared<Replaced>();
    // The old lists are moved out rather than destroyed here, so the swap stays short; replaced_
    // holds them until free_replaced is called.
    replaced->versions = std::exchange(versions_, std::move(lists.versions));
    replaced->display_rows = std::exchange(display_rows_, std::move(lists.display_rows));
    replaced->row_sizes = std::exchange(row_sizes_, std::move(lists.row_sizes));
    replaced_ = std::move(replaced);
    // Gives each row a size pair: missing ones become "-" and surplus ones are cut. row_texts
    // relies on this when it uses one position for both lists.
    row_sizes_.resize(display_rows_.size(), {"-", "-"});
    // po_number_digits notices only a changed row count, so a new list of the same length would
    // otherwise keep the old numbers.
    po_digits_.clear();
}

void OrderListState::free_replaced() {
    if (!replaced_) return;
    // Moving the pointer out leaves replaced_ empty, so a second call does nothing. Lists that
    // aren't posted are freed when this local goes out of scope.
    std::shared_ptr<Replaced> replaced = std::move(replaced_);
    // Freeing tens of thousands of rows takes longer than a frame; a few are
    // freed here.
    if (replaced->display_rows.size() + replaced->versions.size() > 1000 && frees_)
        frees_.post([replaced = std::move(replaced)]() mutable { replaced.reset(); }, TaskRunner::AtClose::Drop);
}

void OrderListState::replace_versions(Records versions, const SeasonLookup& season_of) {
    set_lists(lists_of_enriched_versions(std::move(versions), season_of));
}

// Looks the season up again for rows whose display id contains "::" and leaves the others alone.
// The result says whether a row was changed, so a caller can tell if there is anything new to
// show.
bool OrderListState::refresh_style_seasons(const SeasonLookup& season_of) {
    bool changed = false;
    for (Record& row : display_rows_) {
        if (po_tree_item_display_id(row).find("::") == std::string::npos) continue;
        std::string season = season_of(record_trimmed(row, "style"));
        auto found = row.find("season");
        // An equal season isn't counted as a change. A row without the field gets one even when
        // the season found is empty, and that does count.
        if (found != row.end() && found->is_string() && found->get_ref<const std::string&>() == season) continue;
        row["season"] = std::move(season);
        changed = true;
    }
    return changed;
}

// Merges the fields into each version with this id and each display row based on it; fields not
// named stay as they are. True means that at least one of the two lists held the order.
bool OrderListState::patch_order(std::int64_t order_id, const Record& fields) {
    if (order_id <= 0 || !fields.is_object()) return false;
    bool found = false;
    for (Record& version : versions_) {
        if (row_order_id(version) != order_id) continue;
        for (const auto& [key, value] : fields.items()) version[key] = value;
        found = true;
    }
    for (Record& row : display_rows_) {
        if (po_base_order_id(row) != order_id) continue;
        for (const auto& [key, value] : fields.items()) row[key] = value;
        found = true;
    }
    // A patch keeps the row count, so the digit cache can't see by itself that a number changed.
    if (fields.contains("po_number")) po_digits_.clear();
    return found;
}

// An id in order_ids takes out both the version and the display rows based on it; one in
// version_ids takes out the version only. The result speaks of display rows alone, so removing
// nothing but versions returns false.
bool OrderListState::remove_orders(const std::set<std::int64_t>& order_ids, const std::set<std::int64_t>& version_ids) {
    const std::size_t rows_before = display_rows_.size();
    std::erase_if(versions_, [&](const Record& version) {
        const std::int64_t id = row_order_id(version);
        return version_ids.contains(id) || order_ids.contains(id);
    });
    std::vector<std::pair<std::string, std::string>> sizes;
    Records rows;
    rows.reserve(display_rows_.size());
    // Rows and their sizes move together, so position i still means the same order in both lists.
    // The rows end up in a new array, and references to the earlier ones are no longer valid.
    for (std::size_t i = 0; i < display_rows_.size(); ++i) {
        if (order_ids.contains(po_base_order_id(display_rows_[i]))) continue;
        rows.push_back(std::move(display_rows_[i]));
        sizes.push_back(i < row_sizes_.size() ? std::move(row_sizes_[i]) : std::pair<std::string, std::string>{"-", "-"});
    }
    display_rows_ = std::move(rows);
    row_sizes_ = std::move(sizes);
    po_digits_.clear();
    // A selection kept after its order is gone would leave later steps with an id and a style that
    // no row has.
    if (selected_order_id_ && order_ids.contains(*selected_order_id_)) clear_selection();
    return display_rows_.size() != rows_before;
}

// ---------------------------------------------------------------- cells

const std::string& OrderListState::po_number_digits(std::size_t row) const {
    // The cache is filled on the first request and again whenever the row count differs. Changes
    // that keep the count have to clear it themselves, as set_lists and patch_order do.
    if (po_digits_.size() != display_rows_.size()) {
        po_digits_.clear();
        po_digits_.reserve(display_rows_.size());
        for (const Record& display : display_rows_) po_digits_.push_back(po_number_match_digits(display));
    }
    return po_digits_[row];
}

// Finds the position by address and not by content, so a copy of a row gives no position even if
// it is equal.
std::optional<std::size_t> OrderListState::position_of(const Record& row) const {
    // std::less orders pointers into different arrays consistently, which the plain < operator
    // doesn't promise. The subtraction below is defined only once the row is known to lie in this
    // array.
    const std::less<const Record*> before;
    if (display_rows_.empty() || before(&row, display_rows_.data()) ||
        !before(&row, display_rows_.data() + display_rows_.size()))
        return std::nullopt;
    return static_cast<std::size_t>(&row - display_rows_.data());
}

std::vector<std::string> order_row_texts(const Record& row, std::pair<std::string, std::string> sizes) {
    auto shown = [&](std::string_view key) { return display_value(member(row, key)); };
    // A value stored on the row wins; only when it is null is the text put together from the line
    // items, for example line_cost from their cost_unit.
    auto line_summary = [&](std::string_view key, std::string_view item_field) {
        const Json& value = member(row, key);
        if (!value.is_null()) return display_value(value);
        return display_value(Json(summarize_order_line_item_values(row, item_field)));
    };
    const Json& version = member(row, "version_number");
    return {
        shown("created_at"),
        shown("po_number"),
        shown("dept_number"),
        shown("po_date"),
        shown("po_time"),
        shown("order_date"),
        shown("ship_date"),
        shown("cancel_date"),
        display_simple_domestic_pt(member(row, "simple_domestic_pt")),
        shown("buyer"),
        shown("style"),
        shown("season"),
        shown("vendor_name"),
        shown("total_packs_ordered"),
        shown("store_number"),
        std::move(sizes.first),
        std::move(sizes.second),
        line_summary("line_cost", "cost_unit"),
        line_summary("line_comp", "comp"),
        line_summary("line_retail", "retail"),
        shown("total_cost"),
        shown("total_qty"),
        active_flag_label(member(row, "is_active")),
        normalize_workflow_status(member(row, "status"), "draft"),
        shown("updated_at"),
        version.is_null() ? std::string("1") : display_value(version),
        shown("latest_user"),
    };
}

// The position has to be below the row count, as neither list is checked here.
std::vector<std::string> OrderListState::row_texts(std::size_t at) const {
    return order_row_texts(display_rows_[at], row_sizes_[at]);
}

PoRowMarks po_row_marks(const Record& row) {
    PoRowMarks marks;
    for (const char* key : MISSING_MARK_FIELDS)
        if (is_missing_value(member(row, key))) {
            marks.missing = true;
            break;
        }
    std::string status = to_lower_ascii(trim(json_text(member(row, "status"))));
    // Any status other than checking or approved is marked as draft, including an empty or unknown
    // one.
    marks.status = status == "checking" || status == "approved" ? status : "draft";
    return marks;
}

// ---------------------------------------------------------------- selection

namespace {

// A single-style row's style; empty for a row of several.
std::string display_style_of(const Record& row) {
    std::string style = to_upper_text(trim(json_text(member(row, "style"))));
    // "MS1,MS2" gives an empty style, which later means that the detail's lines aren't narrowed by
    // style.
    return style.find(',') == std::string::npos ? style : std::string();
}

}  // namespace

// Remembers the order together with the row's style, which filtered_detail_items uses. A row whose
// display id yields no order leaves the earlier selection as it was.
std::optional<std::int64_t> OrderListState::select_row(const Record& row) {
    auto order_id = po_tree_item_order_id(po_tree_item_display_id(row));
    if (!order_id) return std::nullopt;
    selected_order_id_ = order_id;
    selected_order_style_ = display_style_of(row);
    return order_id;
}

// Both go together: a style left behind would go on narrowing the next detail shown.
void OrderListState::clear_selection() {
    selected_order_id_.reset();
    selected_order_style_.clear();
}

// Chooses the line items to show. A selected single style decides alone and the search is ignored;
// otherwise the search narrows the lines, but only for the style field or all fields.
Records OrderListState::filtered_detail_items(const Record& detail, std::string_view search_field,
                                             std::string_view search_query) const {
    Records items;
    const Json& list = member(detail, "items");
    if (list.is_array())
        for (const auto& line : list)
            if (line.is_object()) items.push_back(line);
    // The line's mfg_style comes first, and style_code stands in when that is empty.
    auto line_style = [](const Json& line) {
        std::string style = trim(json_text(member(line, "mfg_style")));
        if (style.empty()) style = trim(json_text(member(line, "style_code")));
        return style;
    };
    if (!selected_order_style_.empty()) {
        // The row's style is a normalised code ("MS202401"), the line's as printed ("MS-2024-01").
        const std::string wanted = to_upper_text(trim(selected_order_style_));
        const std::string wanted_code = normalize_style_identifier(Json(wanted));
        Records own;
        for (const auto& line : items) {
            const std::string style = to_upper_text(line_style(line));
            // Equal texts match even when no code can be made of them. The check for an empty
            // wanted code keeps such a style from matching every line whose code is empty too.
            if (style == wanted || (!wanted_code.empty() && normalize_style_identifier(Json(style)) == wanted_code))
                own.push_back(line);
        }
        // No match gives an empty list here; unlike the search over all fields, this doesn't fall
        // back to all lines.
        return own;
    }
    std::string query = lower_trimmed(search_query);
    if (query.empty()) return items;
    const std::string field(search_field);
    // Other fields don't narrow the lines, so the order is shown whole.
    if (field != ALL_FIELDS_KEY && field != "style") return items;
    if (field == ALL_FIELDS_KEY) {
        std::string wanted = digits_without_leading_zeros(query);
        const Json& header = member(detail, "header");
        // The query is the order's own PO number, so it found the order and not a line: "120" with
        // number "00120" shows all lines.
        if (!wanted.empty() && wanted == digits_without_leading_zeros(json_text(member(header, "po_number"))))
            return items;
    }
    Records kept;
    for (const auto& line : items) {
        if (field == "style") {
            // A style has to match in full, apart from case and outer spaces; the search over all
            // fields below accepts a part.
            if (lower_trimmed(json_text(member(line, "mfg_style"))) == query) kept.push_back(line);
            continue;
        }
        std::string text;
        for (const char* key : {"sku", "mfg_style", "mfg_color", "size_desc", "description", "upc"}) {
            // The space keeps the end of one value and the start of the next from forming a match
            // together.
            if (key != std::string_view("sku")) text += ' ';
            text += lower_trimmed(json_text(member(line, key)));
        }
        if (text.find(query) != std::string::npos) kept.push_back(line);
    }
    // The query may have matched something outside the lines, such as the buyer, so an empty
    // result shows them all. A search by style keeps its empty result.
    if (field == ALL_FIELDS_KEY && kept.empty()) return items;
    return kept;
}

}  // namespace moravel::domain::orders
