#include "domain/bom/list_view.h"

#include "core/display.h"
#include "core/style_code.h"
#include "core/text.h"
#include "domain/bom/record.h"

#include <algorithm>
#include <cmath>

namespace moravel::domain::bom {

namespace {

const Json& list_value(const Record& row, std::string_view key) {
    static const Json none;
    if (!row.is_object()) return none;
    auto it = row.find(key);
    return it == row.end() ? none : *it;
}

bool is_time_key(std::string_view key) { return key == "created_at" || key == "updated_at"; }

std::string metric_text(double value) {
    double rounded = std::round(value * 10000.0) / 10000.0;
    return format_metric_text(rounded);
}

}  // namespace

const std::vector<BomColumn>& BOM_COLUMNS() {
    static const std::vector<BomColumn> columns = {
        {"select_flag", "tree_export", 60, true, false},
        {"created_at", "create_time_column", 130, false, false},
        {"item_code", "bom_item_code_column", 120, false, false},
        {"item_name", "bom_item_name_column", 190, false, false},
        {"item_type", "bom_item_type_column", 100, false, false},
        {"section", "bom_section_column", 100, false, false},
        {"article_ref", "bom_article_column", 120, false, false},
        {"color", "samples_color_column", 90, false, false},
        {"spec_summary", "bom_spec_summary_column", 220, false, true},
        {"uom", "bom_uom_column", 75, false, false},
        {"default_supplier", "bom_supplier_column", 120, false, false},
        {"status", "status", 90, false, false},
        {"updated_at", "revised_time_column", 130, false, false},
        {"latest_user", "latest_user_column", 140, false, false},
    };
    return columns;
}

const ListOptions& BOM_SORT_KEY_OPTIONS() {
    static const ListOptions options = [] {
        ListOptions all;
        for (const auto& column : BOM_COLUMNS())
            if (column.key != "select_flag") all.push_back({column.key, column.key == "uom" ? "UOM" : column.text_key});
        return all;
    }();
    return options;
}

const ListOptions& BOM_FILTER_FIELD_OPTIONS() {
    static const ListOptions options = [] {
        ListOptions all = {{ALL_FIELDS_KEY, "samples_filter_all_option"}};
        for (const ListOption& option : BOM_SORT_KEY_OPTIONS()) all.push_back(option);
        return all;
    }();
    return options;
}

const std::set<std::string, std::less<>>& BOM_DATE_FILTER_FIELDS() {
    static const std::set<std::string, std::less<>> fields = {"created_at", "updated_at"};
    return fields;
}

const std::vector<std::string>& BOM_SEARCH_FIELDS() {
    static const std::vector<std::string> fields = {"item_code",   "item_name",   "item_type",        "section",
                                                    "article_ref", "color",       "description",      "composition",
                                                    "default_supplier", "position_of_use", "status"};
    return fields;
}

std::string bom_cell_text(const Record& row, std::string_view key) { return display_value(list_value(row, key)); }

bool bom_row_matches_filter(const Record& row, const ListFilter& filter) {
    return filter_matches_row(row, filter, BOM_DATE_FILTER_FIELDS(), BOM_SEARCH_FIELDS());
}

std::string bom_row_status_tag(const Record& row) {
    std::string status = to_lower_text(record_trimmed(row, "status"));
    if (status == "checking" || status == "approved") return status;
    return "draft";
}

double bom_visible_shortage(const std::vector<const Record*>& rows) {
    double total = 0.0;
    for (const Record* row : rows) total += safe_float_value(record_text(*row, "shortage_qty"));
    return total;
}

std::string bom_module_status_text(std::size_t shown, std::size_t total, std::size_t checked, double shortage) {
    return "BOM items: " + std::to_string(shown) + "/" + std::to_string(total) +
           " | Export checked: " + std::to_string(checked) + " | Visible shortage: " + metric_text(shortage);
}

// ---- the view ------------------------------------------------------------------

void BomListView::set_rows(std::vector<Record> rows) {
    rows_ = std::move(rows);
    position_by_id_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (auto id = record_trimmed(rows_[i], "item_id"); !id.empty()) position_by_id_[id] = i;
    search_texts_.clear();
    for (auto it = ticked_.begin(); it != ticked_.end();)
        it = position_by_id_.contains(*it) ? std::next(it) : ticked_.erase(it);
}

void BomListView::upsert_row(const Record& row) {
    std::string id = record_trimmed(row, "item_id");
    if (id.empty()) return;
    if (auto it = position_by_id_.find(id); it != position_by_id_.end()) {
        Record& old = rows_[it->second];
        for (auto field = row.begin(); field != row.end(); ++field) old[field.key()] = field.value();
        if (it->second < search_texts_.size()) search_texts_[it->second].clear();
        return;
    }
    position_by_id_[id] = rows_.size();
    rows_.push_back(row);
}

const std::string& BomListView::search_text(std::size_t row) const {
    if (search_texts_.size() != rows_.size()) search_texts_.resize(rows_.size());
    std::string& text = search_texts_[row];
    if (text.empty()) {
        std::string joined;
        const auto& fields = BOM_SEARCH_FIELDS();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) joined += ' ';
            joined += display_value(list_value(rows_[row], fields[i]));
        }
        text = fold_case(joined);
    }
    return text;
}

void BomListView::apply() {
    std::vector<std::size_t> shown;
    shown.reserve(rows_.size());
    std::vector<std::string> queries;
    for (const auto& filter : filters_) queries.push_back(fold_case(trim(filter.query)));
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        bool pass = true;
        for (std::size_t f = 0; f < filters_.size() && pass; ++f) {
            const ListFilter& filter = filters_[f];
            bool date_filter = BOM_DATE_FILTER_FIELDS().contains(filter.field) &&
                               (!trim(filter.from).empty() || !trim(filter.to).empty());
            if (!date_filter && (filter.field.empty() || filter.field == ALL_FIELDS_KEY))
                pass = queries[f].empty() || search_text(i).find(queries[f]) != std::string::npos;
            else
                pass = bom_row_matches_filter(rows_[i], filter);
        }
        if (pass) shown.push_back(i);
    }
    // Stable both ways: equal keys keep the loaded order, also when descending.
    const bool descending = sort_.order == "desc";
    if (is_time_key(sort_.key)) {
        std::vector<std::pair<LocalDateTime, std::size_t>> keyed;
        keyed.reserve(shown.size());
        for (std::size_t i : shown)
            keyed.emplace_back(parse_datetime_text(list_value(rows_[i], sort_.key)).value_or(LocalDateTime::earliest()), i);
        std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
            return descending ? b.first < a.first : a.first < b.first;
        });
        for (std::size_t k = 0; k < keyed.size(); ++k) shown[k] = keyed[k].second;
    } else {
        std::vector<std::pair<std::string, std::size_t>> keyed;
        keyed.reserve(shown.size());
        for (std::size_t i : shown) keyed.emplace_back(to_lower_text(record_text(rows_[i], sort_.key)), i);
        std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
            return descending ? b.first < a.first : a.first < b.first;
        });
        for (std::size_t k = 0; k < keyed.size(); ++k) shown[k] = keyed[k].second;
    }
    shown_ = std::move(shown);
    shown_position_.clear();
    for (std::size_t p = 0; p < shown_.size(); ++p)
        if (auto id = record_trimmed(rows_[shown_[p]], "item_id"); !id.empty()) shown_position_.emplace(id, p);
}

std::optional<std::size_t> BomListView::shown_position_of(const std::string& item_id) const {
    auto it = shown_position_.find(item_id);
    if (it == shown_position_.end()) return std::nullopt;
    return it->second;
}

const Record* BomListView::row_by_id(const std::string& item_id) const {
    auto it = position_by_id_.find(item_id);
    return it == position_by_id_.end() ? nullptr : &rows_[it->second];
}

void BomListView::toggle_tick(const std::string& item_id) { set_ticked(item_id, !is_ticked(item_id)); }

void BomListView::set_ticked(const std::string& item_id, bool ticked) {
    if (item_id.empty()) return;
    if (ticked)
        ticked_.insert(item_id);
    else
        ticked_.erase(item_id);
}

void BomListView::untick(const std::vector<std::string>& item_ids) {
    for (const auto& id : item_ids) ticked_.erase(id);
}

void BomListView::toggle_visible_ticks() {
    std::vector<std::string> visible;
    for (std::size_t i : shown_)
        if (auto id = record_trimmed(rows_[i], "item_id"); !id.empty()) visible.push_back(id);
    moravel::toggle_visible_ticks(ticked_, visible);
}

std::vector<Record> BomListView::target_rows() const {
    std::vector<Record> targets;
    for (std::size_t i : shown_)
        if (ticked_.contains(record_trimmed(rows_[i], "item_id"))) targets.push_back(rows_[i]);
    if (!targets.empty()) return targets;
    if (const Record* row = selected_id.empty() ? nullptr : row_by_id(selected_id)) targets.push_back(*row);
    return targets;
}

std::string BomListView::status_text() const {
    std::vector<const Record*> rows;
    rows.reserve(shown_.size());
    for (std::size_t i : shown_) rows.push_back(&rows_[i]);
    return bom_module_status_text(shown_.size(), rows_.size(), ticked_.size(), bom_visible_shortage(rows));
}

}  // namespace moravel::domain::bom
