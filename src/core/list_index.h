#pragma once
// The index of one list: which rows pass the committed filters and in which
// order, the texts, dates and sort keys they are compared by (read once per
// field and kept until the row changes), and the ticks and selection, kept by
// row id so that they survive reloads, re-sorts and rows saved meanwhile.
// It holds no rows: its reader reads them by position from their owner.
#include "core/id_positions.h"
#include "core/list_helpers.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel {

struct ListIndexReader {
    std::function<std::string(std::size_t row)> id;
    // A row's value of a field, as filters compare it.
    std::function<Json(std::size_t row, std::string_view field)> value;
    // A row's sort key; by default the display text of its value read by parse_sort_value.
    std::function<SortKey(std::size_t row, std::string_view key)> sort_key;
    // The fields an all-fields search looks through.
    std::vector<std::string> search_fields;
    // A row's all-fields text made by its owner, lower-cased (fold_case); by default the search fields' texts.
    std::function<std::string(std::size_t row)> search_text;
    // Fields filtered by a from and a to date.
    std::set<std::string, std::less<>> date_fields;
    // What a tick belongs to: a group of rows (all rows of one order) tick together. By default the row id.
    std::function<std::string(std::size_t row)> tick_id;
    // A row that answers a filter itself (true or false); none: the index compares the texts.
    std::function<std::optional<bool>(std::size_t row, const ListFilter& filter)> match;
};

// The texts an index holds read, by name, so that another index over the same
// rows (on a worker, with a reader of its own) can make the same ones.
struct ListIndexWants {
    bool search = false;  // the all-fields texts
    std::vector<std::string> fields, dates, sort_keys;
    bool ids = false;  // the row ids and tick ids (new rows: a load's)
    // The rows in the order of this sort key ("": none), descending or not.
    std::string sorted_key;
    bool sorted_descending = false;
};

class ListIndex {
public:
    explicit ListIndex(ListIndexReader reader = {});
    void set_reader(ListIndexReader reader);

    // ---- rows (the owner tells what changed; positions are the owner's)
    // Every row replaced: the caches go, ticks and selection stay by id.
    void reset(std::size_t count);
    void row_changed(std::size_t row);
    void row_appended();
    void row_removed(std::size_t row);
    // The same for many rows at once (numbers as before the removal), in one pass.
    void rows_removed(std::vector<std::size_t> rows);
    std::size_t size() const { return count_; }
    const std::string& id_of(std::size_t row) const { return ids()[row]; }
    std::optional<std::size_t> row_of(std::string_view id) const;

    // ---- filters and sort
    // Keeps the rows that pass every filter, sorted stably by the sort key.
    void apply(const std::vector<ListFilter>& filters, const ListSort& sort);
    // Applies the last filters and sort again (after rows changed).
    void reapply() { apply(filters_, sort_); }
    // As apply, when only these rows changed or were appended since the last one: with the
    // same filters and sort they alone are filtered again and merged into the shown rows
    // where a whole apply puts them (a large list takes a few saved rows without a re-sort).
    void apply_rows(const std::vector<ListFilter>& filters, const ListSort& sort, std::vector<std::size_t> rows);
    const ListSort& sort() const { return sort_; }
    std::size_t shown_count() const { return shown_.size(); }
    std::size_t shown_row(std::size_t position) const { return shown_[position]; }
    const std::string& shown_id(std::size_t position) const { return id_of(shown_[position]); }
    // Sort keys made elsewhere (on a worker, with the rows), one per row; ignored when the count differs.
    void set_sort_keys(const std::string& key, std::vector<SortKey> keys);
    std::vector<std::string> shown_ids() const;
    std::optional<std::size_t> shown_position(std::string_view id) const;

    // ---- texts made elsewhere
    // The texts held now, with those these filters and this sort need.
    ListIndexWants wants(const std::vector<ListFilter>& filters, const ListSort& sort) const;
    // Reads what `wants` names for every row (an index made on a worker).
    void make(const ListIndexWants& wants);
    // Takes the texts another index read of the same rows (another language, or new rows,
    // read on a worker), and the ids it read; ticks, selection and the shown rows stay.
    // False when the row counts differ.
    bool take_texts(ListIndex&& made);

    // ---- ticks (by tick id: the row id, or the row's group)
    const std::set<std::string, std::less<>>& ticked_ids() const { return ticked_; }
    const std::string& tick_id_of(std::size_t row) const { return tick_ids()[row]; }
    bool is_row_ticked(std::size_t row) const { return is_ticked(tick_id_of(row)); }
    bool is_ticked(std::string_view id) const { return ticked_.contains(id); }
    void set_ticked(std::string_view id, bool ticked);
    void toggle_tick(std::string_view id) { set_ticked(id, !is_ticked(id)); }
    // Ticks every shown row, or unticks them all when all are ticked.
    void toggle_shown_ticks();
    // Returns whether the row was ticked.
    bool untick(std::string_view id);
    // Only tick ids that still have a row keep their ticks.
    void prune_ticks();
    // Only tick ids of shown rows keep their ticks (a filter that hides a row drops its tick).
    void keep_shown_ticks();
    void clear_ticks() { ticked_.clear(); }

    // ---- selection
    void select(std::string id) { selected_ = std::move(id); }
    const std::string& selected_id() const { return selected_; }
    std::optional<std::size_t> selected_position() const { return shown_position(selected_); }

private:
    // A filter read once per apply: what it compares and with what.
    struct Prepared {
        bool none = false;  // every row fails (an unreadable date)
        const std::vector<std::optional<CalendarDate>>* dates = nullptr;
        std::optional<CalendarDate> low, high;
        const std::vector<std::string>* texts = nullptr;  // null: every row passes
        std::string query;
        const ListFilter* filter = nullptr;  // as given, for the reader's own match
    };
    Prepared prepare(const ListFilter& filter) const;
    bool passes(std::size_t row, const Prepared& filter) const;
    template <class Kind>
    static bool sort_rows_as(std::vector<std::size_t>& rows, const std::vector<SortKey>& keys, bool descending);
    // Every row in the order of the sort, stable; kept until a row or the keys change.
    const std::vector<std::size_t>& sorted_rows(const std::string& key, bool descending) const;

    std::string read_id(std::size_t row) const;
    std::string read_search_text(std::size_t row) const;
    std::string read_field_text(std::size_t row, std::string_view field) const;
    std::optional<CalendarDate> read_date(std::size_t row, std::string_view field) const;
    SortKey read_sort_key(std::size_t row, std::string_view key) const;

    const std::vector<std::string>& ids() const;
    const std::vector<std::string>& tick_ids() const;
    const std::vector<std::string>& search_texts() const;
    const std::vector<std::string>& field_texts(const std::string& field) const;
    const std::vector<std::optional<CalendarDate>>& field_dates(const std::string& field) const;
    const std::vector<SortKey>& sort_keys(const std::string& key) const;

    ListIndexReader reader_;
    std::size_t count_ = 0;
    std::vector<std::size_t> shown_;
    bool in_step_ = false;  // shown_ is what the last filters and sort give for every row but changed ones
    std::vector<ListFilter> filters_;
    ListSort sort_;
    // Filled at first use; kept in step row by row.
    mutable std::optional<std::vector<std::string>> ids_;
    mutable std::optional<IdPositions> positions_;  // the first row of each id
    mutable std::optional<std::vector<std::string>> tick_ids_;  // only with a tick reader
    mutable std::optional<std::vector<std::string>> search_texts_;
    mutable std::map<std::string, std::vector<std::string>, std::less<>> field_texts_;
    mutable std::map<std::string, std::vector<std::optional<CalendarDate>>, std::less<>> field_dates_;
    mutable std::map<std::string, std::vector<SortKey>, std::less<>> sort_keys_;
    mutable std::optional<std::vector<std::size_t>> sorted_rows_;
    mutable std::string sorted_key_;
    mutable bool sorted_descending_ = false;

    std::set<std::string, std::less<>> ticked_;
    std::string selected_;
};

}  // namespace moravel
