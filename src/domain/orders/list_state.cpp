#include "domain/orders/list_state.h"

#include "core/serial_worker.h"
#include "core/style_code.h"
#include "core/text.h"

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

const std::vector<std::string_view> PO_TREE_COLUMNS = {
    "export_flag", "created_at",   "po_number",   "dept_number", "po_date",          "po_time",
    "order_date",  "ship_date",    "cancel_date", "simple_domestic_pt", "buyer",     "style",
    "season",      "vendor",       "total_packs_ordered", "store_number", "size_range", "size_scale",
    "line_cost",   "line_comp",    "line_retail", "total_cost",  "total_qty",        "active",
    "status",      "updated_at",   "version_number", "latest_user",
};

const std::vector<std::string> PO_SEARCH_FIELDS = {
    "po_number",  "dept_number", "po_date",    "po_time",      "order_date",  "ship_date",   "cancel_date",
    "simple_domestic_pt", "buyer", "style",    "season",       "vendor_name", "total_packs_ordered",
    "store_number", "line_cost",  "line_comp", "line_retail",  "total_cost",  "total_qty",   "active",
    "status",     "source_pdf",  "size_range", "size_scale",   "created_at",  "updated_at",
};

namespace {

const char* const MISSING_MARK_FIELDS[] = {
    "dept_number", "po_date",  "po_time",     "order_date",          "ship_date",    "cancel_date", "simple_domestic_pt",
    "buyer",       "style",    "vendor_name", "total_packs_ordered", "store_number", "total_cost",  "total_qty",
};

const Json& member(const Record& row, std::string_view key) {
    static const Json none;
    if (!row.is_object()) return none;
    auto it = row.find(key);
    return it == row.end() ? none : *it;
}

std::string digits_without_leading_zeros(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
    return digits;
}

// The text a search looks into: the display form, trimmed and lower-cased.
std::string searchable_display(const Json& value) { return to_lower_text(trim(display_value(value))); }

std::string lower_trimmed(std::string_view text) { return to_lower_text(trim(text)); }

}  // namespace

bool po_number_matches_filter_query(const Record& row, std::string_view query) {
    std::string wanted = digits_without_leading_zeros(query);
    if (wanted.empty()) return false;
    std::string digits = digits_without_leading_zeros(json_text(member(row, "po_number")));
    return !digits.empty() && digits == wanted;
}

Json po_filter_field_value(const Record& row, std::string_view field) { return member(row, field); }

std::string po_all_fields_text(const Record& row) {
    std::string text;
    for (const std::string& key : PO_SEARCH_FIELDS) {
        if (&key != &PO_SEARCH_FIELDS.front()) text += ' ';
        const Json& value = member(row, key);
        if (!value.is_null()) text += json_text(value);
    }
    return to_lower_text(text);
}

bool po_row_matches_filter(const Record& row, const PoFilterItem& filter, const std::string* all_text) {
    std::string field = trim(filter.field).empty() ? std::string(ALL_FIELDS_KEY) : trim(filter.field);
    std::string query = lower_trimmed(filter.query);
    std::string from = trim(filter.from), to = trim(filter.to);
    if (PO_DATE_FILTER_FIELDS.count(field) && (!from.empty() || !to.empty())) {
        return is_within_date_range(member(row, field), from, to);
    }
    if (query.empty()) return true;
    if (field == ALL_FIELDS_KEY) {
        if (po_number_matches_filter_query(row, query)) return true;
        if (all_text) return all_text->find(query) != std::string::npos;
        return po_all_fields_text(row).find(query) != std::string::npos;
    }
    if (field == "po_number") {
        if (po_number_matches_filter_query(row, query)) return true;
        return searchable_display(member(row, "po_number")).find(query) != std::string::npos;
    }
    return searchable_display(po_filter_field_value(row, field)).find(query) != std::string::npos;
}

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

double po_total_number(const Json& value) {
    if (value.is_number()) {
        double number = value.get<double>();
        return std::isfinite(number) ? number : 0.0;
    }
    if (value.is_string()) {
        // Plain digits, the common case, without the copies below.
        const std::string& plain = value.get_ref<const std::string&>();
        if (!plain.empty() && plain.size() < 16 &&
            std::all_of(plain.begin(), plain.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return static_cast<double>(std::stoll(plain));
    }
    std::string text = trim(replace_all(json_text(value), ",", ""));
    if (text.empty()) return 0.0;
    char* end = nullptr;
    double number = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(number)) return 0.0;
    return number;
}

std::string format_po_total(double total) {
    double whole = std::round(total);
    if (std::fabs(total - whole) < 1e-9) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.0f", whole == 0.0 ? 0.0 : whole);
        return buffer;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", total);
    std::string text = buffer;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

void PoFilterLine::commit() {
    committed_field = field;
    committed_query = trim(query);
    committed_from = trim(from);
    committed_to = trim(to);
}

std::optional<PoFilterItem> PoFilterLine::active_item() const {
    std::string chosen = !trim(committed_field).empty() ? committed_field
                         : !trim(field).empty()         ? field
                                                        : std::string(ALL_FIELDS_KEY);
    if (PO_DATE_FILTER_FIELDS.count(chosen)) {
        if (committed_from.empty() && committed_to.empty()) return std::nullopt;
        return PoFilterItem{chosen, "", committed_from, committed_to};
    }
    if (committed_query.empty()) return std::nullopt;
    return PoFilterItem{chosen, committed_query, "", ""};
}

// ---------------------------------------------------------------- lists

namespace {

SerialWorker& list_disposer() {
    static SerialWorker disposer("order-list-free");
    return disposer;
}

}  // namespace

OrderSortKeys make_order_sort_keys(const Records& display_rows, std::string_view sort_key) {
    OrderSortKeys made{std::string(sort_key), {}};
    made.keys.reserve(display_rows.size());
    for (const auto& row : display_rows) made.keys.push_back(po_sort_value(row, sort_key));
    return made;
}

struct OrderListState::Replaced {
    Records versions, display_rows;
    std::vector<std::pair<std::string, std::string>> row_sizes;
    std::optional<std::vector<std::string>> all_texts;
    std::map<std::string, std::vector<SortKey>, std::less<>> sort_keys;
    std::map<std::string, std::vector<std::string>, std::less<>> field_texts;
};

void OrderListState::set_lists(OrderLists lists, OrderSortKeys sort_keys) {
    free_replaced();  // replaced twice without an apply in between
    auto replaced = std::make_shared<Replaced>();
    replaced->versions = std::exchange(versions_, std::move(lists.versions));
    replaced->display_rows = std::exchange(display_rows_, std::move(lists.display_rows));
    replaced->row_sizes = std::exchange(row_sizes_, std::move(lists.row_sizes));
    replaced->all_texts = std::exchange(all_texts_, std::nullopt);
    replaced->sort_keys = std::exchange(sort_keys_, {});
    replaced->field_texts = std::exchange(field_texts_, {});
    replaced_ = std::move(replaced);
    if (!sort_keys.sort_key.empty() && sort_keys.keys.size() == display_rows_.size())
        sort_keys_.emplace(std::move(sort_keys.sort_key), std::move(sort_keys.keys));
    row_sizes_.resize(display_rows_.size(), {"-", "-"});
    totals_.reset();
    field_dates_.clear();
    shown_.clear();
    filtered_total_ = 0.0;
    prune_ticks();
}

void OrderListState::free_replaced() {
    if (!replaced_) return;
    std::shared_ptr<Replaced> replaced = std::move(replaced_);
    // Freeing tens of thousands of rows takes longer than a frame; a few are
    // freed here.
    if (replaced->display_rows.size() + replaced->versions.size() > 1000)
        list_disposer().post([replaced = std::move(replaced)]() mutable { replaced.reset(); });
}

bool OrderListState::wait_replaced_freed(std::chrono::milliseconds timeout) {
    return list_disposer().wait_idle(timeout);
}

void OrderListState::prune_ticks() {
    if (checked_.empty()) return;
    std::set<std::int64_t> listed;
    for (const auto& row : display_rows_) listed.insert(po_base_order_id(row));
    for (auto it = checked_.begin(); it != checked_.end();) it = listed.count(*it) ? std::next(it) : checked_.erase(it);
}

void OrderListState::replace_versions(Records versions, const SeasonLookup& season_of,
                                      const std::vector<std::pair<std::int64_t, std::int64_t>>& moved_ids) {
    for (const auto& [from, to] : moved_ids) {
        if (from == to || !checked_.erase(from)) continue;
        checked_.insert(to);
    }
    set_lists(lists_of_enriched_versions(std::move(versions), season_of));
}

bool OrderListState::refresh_style_seasons(const SeasonLookup& season_of) {
    bool changed = false;
    for (Record& row : display_rows_) {
        if (po_tree_item_display_id(row).find("::") == std::string::npos) continue;
        std::string season = season_of(record_trimmed(row, "style"));
        auto found = row.find("season");
        if (found != row.end() && found->is_string() && found->get_ref<const std::string&>() == season) continue;
        row["season"] = std::move(season);
        changed = true;
    }
    if (changed) {
        all_texts_.reset();
        sort_keys_.erase("season");
        field_texts_.erase("season");
    }
    return changed;
}

void OrderListState::forget_row_caches() {
    all_texts_.reset();
    sort_keys_.clear();
    field_texts_.clear();
    field_dates_.clear();
    totals_.reset();
}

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
    if (found) forget_row_caches();
    return found;
}

bool OrderListState::remove_orders(const std::set<std::int64_t>& order_ids, const std::set<std::int64_t>& version_ids) {
    const std::size_t rows_before = display_rows_.size();
    std::erase_if(versions_, [&](const Record& version) {
        const std::int64_t id = row_order_id(version);
        return version_ids.contains(id) || order_ids.contains(id);
    });
    std::vector<std::pair<std::string, std::string>> sizes;
    Records rows;
    rows.reserve(display_rows_.size());
    for (std::size_t i = 0; i < display_rows_.size(); ++i) {
        if (order_ids.contains(po_base_order_id(display_rows_[i]))) continue;
        rows.push_back(std::move(display_rows_[i]));
        sizes.push_back(i < row_sizes_.size() ? std::move(row_sizes_[i]) : std::pair<std::string, std::string>{"-", "-"});
    }
    display_rows_ = std::move(rows);
    row_sizes_ = std::move(sizes);
    for (std::int64_t id : order_ids) checked_.erase(id);
    if (selected_order_id_ && order_ids.contains(*selected_order_id_)) clear_selection();
    if (display_rows_.size() == rows_before) return false;
    forget_row_caches();
    shown_.clear();
    return true;
}

// ---------------------------------------------------------------- filters

void OrderListState::commit_filters() {
    primary_.commit();
    for (auto& line : extra_) line.commit();
}

void OrderListState::clear_filters() {
    primary_ = PoFilterLine{};
    extra_.clear();
}

std::vector<PoFilterItem> OrderListState::active_filters() const {
    std::vector<PoFilterItem> items;
    if (auto item = primary_.active_item()) items.push_back(std::move(*item));
    for (const auto& line : extra_)
        if (auto item = line.active_item()) items.push_back(std::move(*item));
    return items;
}

const std::vector<std::string>& OrderListState::all_texts() const {
    if (!all_texts_) {
        std::vector<std::string> texts;
        texts.reserve(display_rows_.size());
        for (const auto& row : display_rows_) texts.push_back(po_all_fields_text(row));
        all_texts_ = std::move(texts);
    }
    return *all_texts_;
}

const std::vector<SortKey>& OrderListState::sort_keys(const std::string& key) const {
    auto it = sort_keys_.find(key);
    if (it != sort_keys_.end()) return it->second;
    std::vector<SortKey> keys;
    keys.reserve(display_rows_.size());
    for (const auto& row : display_rows_) keys.push_back(po_sort_value(row, key));
    return sort_keys_.emplace(key, std::move(keys)).first->second;
}

const std::vector<double>& OrderListState::totals() const {
    if (!totals_) {
        std::vector<double> numbers;
        numbers.reserve(display_rows_.size());
        for (const auto& row : display_rows_) numbers.push_back(po_total_number(member(row, "total_qty")));
        totals_ = std::move(numbers);
    }
    return *totals_;
}

const std::vector<std::string>& OrderListState::searched_texts(const std::string& field) const {
    auto it = field_texts_.find(field);
    if (it != field_texts_.end()) return it->second;
    std::vector<std::string> texts;
    texts.reserve(display_rows_.size());
    for (const auto& row : display_rows_) texts.push_back(searchable_display(po_filter_field_value(row, field)));
    return field_texts_.emplace(field, std::move(texts)).first->second;
}

const std::vector<std::optional<CalendarDate>>& OrderListState::range_dates(const std::string& field) const {
    auto it = field_dates_.find(field);
    if (it != field_dates_.end()) return it->second;
    std::vector<std::optional<CalendarDate>> dates;
    dates.reserve(display_rows_.size());
    for (const auto& row : display_rows_) {
        auto when = parse_datetime_text(member(row, field));
        dates.push_back(when ? std::optional<CalendarDate>(when->date()) : std::nullopt);
    }
    return field_dates_.emplace(field, std::move(dates)).first->second;
}

// po_row_matches_filter over the texts and dates kept for the rebuild.
bool OrderListState::passes(std::size_t row, const PoFilterItem& filter) const {
    std::string field = trim(filter.field).empty() ? std::string(ALL_FIELDS_KEY) : trim(filter.field);
    std::string query = lower_trimmed(filter.query);
    std::string from = trim(filter.from), to = trim(filter.to);
    if (PO_DATE_FILTER_FIELDS.count(field) && (!from.empty() || !to.empty())) {
        auto from_date = parse_date_filter_value(from);
        auto to_date = parse_date_filter_value(to);
        if ((!from.empty() && !from_date) || (!to.empty() && !to_date)) return false;
        const auto& day = range_dates(field)[row];
        if (!day) return false;
        return !(from_date && *day < *from_date) && !(to_date && *day > *to_date);
    }
    if (query.empty()) return true;
    const Record& record = display_rows_[row];
    if (field == ALL_FIELDS_KEY)
        return po_number_matches_filter_query(record, query) || all_texts()[row].find(query) != std::string::npos;
    if (field == "po_number" && po_number_matches_filter_query(record, query)) return true;
    return searched_texts(field)[row].find(query) != std::string::npos;
}

void OrderListState::apply() {
    auto filters = active_filters();
    shown_.clear();
    shown_.reserve(display_rows_.size());
    for (std::size_t i = 0; i < display_rows_.size(); ++i) {
        bool pass = true;
        for (const auto& filter : filters)
            if (!passes(i, filter)) {
                pass = false;
                break;
            }
        if (pass) shown_.push_back(i);
    }
    // One key per display row, kept until the rows change; the stable sort
    // keeps equal rows in list order whichever way it runs.
    const std::vector<SortKey>& keys = sort_keys(sort_.key);
    const bool descending = sort_.order == "desc";
    std::stable_sort(shown_.begin(), shown_.end(), [&](std::size_t a, std::size_t b) {
        return descending ? keys[b] < keys[a] : keys[a] < keys[b];
    });
    const std::vector<double>& numbers = totals();
    filtered_total_ = 0.0;
    for (std::size_t i : shown_) filtered_total_ += numbers[i];
    // Freed now that no key of this apply is still to be made.
    free_replaced();
}

Records OrderListState::filtered_orders() const {
    Records rows;
    rows.reserve(shown_.size());
    for (std::size_t i : shown_) rows.push_back(display_rows_[i]);
    return rows;
}

// ---------------------------------------------------------------- cells

std::string OrderListState::export_flag_value(std::int64_t order_id) const {
    return checked_.count(order_id) ? "[x]" : "[ ]";
}

std::vector<std::string> OrderListState::cell_texts(std::size_t shown_index) const {
    std::vector<std::string> texts = row_texts(shown_[shown_index]);
    texts.insert(texts.begin(), export_flag_value(po_base_order_id(shown_row(shown_index))));
    return texts;
}

std::vector<std::string> OrderListState::row_texts(std::size_t at) const {
    const Record& row = display_rows_[at];
    auto shown = [&](std::string_view key) { return display_value(member(row, key)); };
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
        row_sizes_[at].first,
        row_sizes_[at].second,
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

PoRowMarks OrderListState::row_marks(std::size_t shown_index) const { return po_row_marks(shown_row(shown_index)); }

PoRowMarks po_row_marks(const Record& row) {
    PoRowMarks marks;
    for (const char* key : MISSING_MARK_FIELDS)
        if (is_missing_value(member(row, key))) {
            marks.missing = true;
            break;
        }
    std::string status = to_lower_ascii(trim(json_text(member(row, "status"))));
    marks.status = status == "checking" || status == "approved" ? status : "draft";
    return marks;
}

// ---------------------------------------------------------------- ticks and selection

void OrderListState::toggle_tick(std::string_view item_id) {
    auto order_id = select_item(item_id);
    if (!order_id) return;
    if (!checked_.erase(*order_id)) checked_.insert(*order_id);
}

void OrderListState::toggle_shown_ticks() {
    std::vector<std::int64_t> visible;
    for (std::size_t i : shown_) {
        std::int64_t id = po_base_order_id(display_rows_[i]);
        if (id > 0 && std::find(visible.begin(), visible.end(), id) == visible.end()) visible.push_back(id);
    }
    toggle_visible_ticks(checked_, visible);
}

std::optional<std::int64_t> OrderListState::select_item(std::string_view item_id) {
    auto order_id = po_tree_item_order_id(item_id);
    if (!order_id) return std::nullopt;
    selected_order_id_ = order_id;
    selected_order_style_ = display_style_for_item_id(item_id);
    return order_id;
}

namespace {

// A single-style row's style; empty for a row of several.
std::string display_style_of(const Record& row) {
    std::string style = to_upper_text(trim(json_text(member(row, "style"))));
    return style.find(',') == std::string::npos ? style : std::string();
}

}  // namespace

std::string OrderListState::display_style_for_item_id(std::string_view item_id) const {
    std::string wanted = trim(item_id);
    for (std::size_t i : shown_) {
        const Record& row = display_rows_[i];
        if (po_tree_item_display_id(row) == wanted) return display_style_of(row);
    }
    return {};
}

std::optional<std::int64_t> OrderListState::select_row(const Record& row) {
    auto order_id = po_tree_item_order_id(po_tree_item_display_id(row));
    if (!order_id) return std::nullopt;
    selected_order_id_ = order_id;
    selected_order_style_ = display_style_of(row);
    return order_id;
}

void OrderListState::clear_selection() {
    selected_order_id_.reset();
    selected_order_style_.clear();
}

std::vector<std::int64_t> OrderListState::command_targets(std::string_view selected_item) const {
    std::vector<std::int64_t> ticked;
    for (std::int64_t id : checked_)
        if (id > 0) ticked.push_back(id);
    if (!ticked.empty()) return ticked;
    if (!trim(selected_item).empty()) {
        if (auto id = po_tree_item_order_id(selected_item)) return {*id};
        return {};
    }
    if (selected_order_id_ && *selected_order_id_ > 0) return {*selected_order_id_};
    return {};
}

Records OrderListState::filtered_detail_items(const Record& detail) const {
    Records items;
    const Json& list = member(detail, "items");
    if (list.is_array())
        for (const auto& line : list)
            if (line.is_object()) items.push_back(line);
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
            if (style == wanted || (!wanted_code.empty() && normalize_style_identifier(Json(style)) == wanted_code))
                own.push_back(line);
        }
        return own;
    }
    std::string query = lower_trimmed(primary_.committed_query);
    if (query.empty()) return items;
    const std::string& field = primary_.field;
    if (field != ALL_FIELDS_KEY && field != "style") return items;
    if (field == ALL_FIELDS_KEY) {
        std::string wanted = digits_without_leading_zeros(query);
        const Json& header = member(detail, "header");
        if (!wanted.empty() && wanted == digits_without_leading_zeros(json_text(member(header, "po_number"))))
            return items;
    }
    Records kept;
    for (const auto& line : items) {
        if (field == "style") {
            if (lower_trimmed(json_text(member(line, "mfg_style"))) == query) kept.push_back(line);
            continue;
        }
        std::string text;
        for (const char* key : {"sku", "mfg_style", "mfg_color", "size_desc", "description", "upc"}) {
            if (key != std::string_view("sku")) text += ' ';
            text += lower_trimmed(json_text(member(line, key)));
        }
        if (text.find(query) != std::string::npos) kept.push_back(line);
    }
    if (field == ALL_FIELDS_KEY && kept.empty()) return items;
    return kept;
}

}  // namespace moravel::domain::orders
