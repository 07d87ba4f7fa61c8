/*
 * Keeps a filtered and sorted view of rows that it reads through callbacks, holding row numbers
 * instead of the rows. Ids, folded texts, dates and sort keys are read on first use and cached
 * with one entry per row, so each change of the rows must be reported for the caches to stay in
 * line. apply builds the shown rows anew, while apply_rows merges a few changed rows into them.
 * Ticks are held by id, apart from the caches, and survive a reset.
 */
#include "core/list_index.h"

#include "core/text.h"

#include <algorithm>
#include <iterator>

namespace moravel {

ListIndex::ListIndex(ListIndexReader reader) : reader_(std::move(reader)) {}

void ListIndex::set_reader(ListIndexReader reader) {
    reader_ = std::move(reader);
    // Everything cached came from the old reader. The shown rows are emptied too, so an apply must
    // follow.
    reset(count_);
}

// ---- reading one row --------------------------------------------------------------

std::string ListIndex::read_id(std::size_t row) const { return reader_.id ? reader_.id(row) : std::to_string(row); }

std::string ListIndex::read_field_text(std::size_t row, std::string_view field) const {
    return reader_.value ? display_value(reader_.value(row, field)) : std::string(MISSING_DISPLAY_VALUE);
}

std::string ListIndex::read_search_text(std::size_t row) const {
    // The reader's own search text is used as it comes. It must already be folded, because the
    // query is folded before the search.
    if (reader_.search_text) return reader_.search_text(row);
    std::string joined;
    for (const std::string& field : reader_.search_fields) {
        if (!joined.empty()) joined += ' ';
        joined += read_field_text(row, field);
    }
    return fold_case(joined);
}

std::optional<CalendarDate> ListIndex::read_date(std::size_t row, std::string_view field) const {
    if (!reader_.value) return std::nullopt;
    auto when = parse_datetime_text(reader_.value(row, field));
    if (!when) return std::nullopt;
    return when->date();
}

SortKey ListIndex::read_sort_key(std::size_t row, std::string_view key) const {
    // A reader with its own sort keys must give one kind of key per column; otherwise the key is
    // parsed from the displayed text.
    if (reader_.sort_key) return reader_.sort_key(row, key);
    return parse_sort_value(key, read_field_text(row, key));
}

// ---- caches -----------------------------------------------------------------------

const std::vector<std::string>& ListIndex::ids() const {
    // Filled on the first call although the method is const, as are the other caches below. Two
    // threads therefore cannot call even the const methods at once without a lock.
    if (!ids_) {
        std::vector<std::string> ids;
        ids.reserve(count_);
        for (std::size_t i = 0; i < count_; ++i) ids.push_back(read_id(i));
        ids_ = std::move(ids);
    }
    return *ids_;
}

const std::vector<std::string>& ListIndex::tick_ids() const {
    // Without separate tick ids the row ids serve, and tick_ids_ is not filled here. That is why
    // the row changes call reader_.tick_id only when tick_ids_ is present.
    if (!reader_.tick_id) return ids();
    if (!tick_ids_) {
        std::vector<std::string> ids;
        ids.reserve(count_);
        for (std::size_t i = 0; i < count_; ++i) ids.push_back(reader_.tick_id(i));
        tick_ids_ = std::move(ids);
    }
    return *tick_ids_;
}

std::optional<std::size_t> ListIndex::row_of(std::string_view id) const {
    if (!positions_) {
        IdPositions positions;
        positions.reserve(count_);
        const std::vector<std::string>& all = ids();
        for (std::size_t i = 0; i < all.size(); ++i) positions.add(all[i], i);
        positions_ = std::move(positions);
    }
    return positions_->find(std::string(id));
}

const std::vector<std::string>& ListIndex::search_texts() const {
    if (!search_texts_) {
        std::vector<std::string> texts;
        texts.reserve(count_);
        for (std::size_t i = 0; i < count_; ++i) texts.push_back(read_search_text(i));
        search_texts_ = std::move(texts);
    }
    return *search_texts_;
}

const std::vector<std::string>& ListIndex::field_texts(const std::string& field) const {
    auto it = field_texts_.find(field);
    if (it != field_texts_.end()) return it->second;
    std::vector<std::string> texts;
    texts.reserve(count_);
    // Trimmed and folded once per row here, so that passes can compare with a plain find.
    // row_changed and row_appended must prepare the text in the same way.
    for (std::size_t i = 0; i < count_; ++i) texts.push_back(fold_case(trim(read_field_text(i, field))));
    return field_texts_.emplace(field, std::move(texts)).first->second;
}

const std::vector<std::optional<CalendarDate>>& ListIndex::field_dates(const std::string& field) const {
    auto it = field_dates_.find(field);
    if (it != field_dates_.end()) return it->second;
    std::vector<std::optional<CalendarDate>> dates;
    dates.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) dates.push_back(read_date(i, field));
    return field_dates_.emplace(field, std::move(dates)).first->second;
}

const std::vector<SortKey>& ListIndex::sort_keys(const std::string& key) const {
    auto it = sort_keys_.find(key);
    if (it != sort_keys_.end()) return it->second;
    std::vector<SortKey> keys;
    keys.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) keys.push_back(read_sort_key(i, key));
    return sort_keys_.emplace(key, std::move(keys)).first->second;
}

// ---- row changes ------------------------------------------------------------------

void ListIndex::reset(std::size_t count) {
    // The filters, the sort and the ticks are kept. Clearing in_step_ makes the next apply_rows do
    // a full apply, since there are no shown rows to merge into.
    count_ = count;
    shown_.clear();
    in_step_ = false;
    ids_.reset();
    positions_.reset();
    tick_ids_.reset();
    search_texts_.reset();
    field_texts_.clear();
    field_dates_.clear();
    sort_keys_.clear();
    sorted_rows_.reset();
}

// Refreshes the row's entry in those caches that exist; the others will read it when first needed.
// shown_ is not touched, so the row keeps its old place, even if it no longer passes, until apply
// or apply_rows runs.
void ListIndex::row_changed(std::size_t row) {
    if (row >= count_) return;
    // The row's key may have changed, and with it the row's place in the sorted order.
    sorted_rows_.reset();
    if (ids_) {
        // A row saved again keeps its id: the places by id stay, rather than being
        // made again for every row at the next look-up.
        std::string id = read_id(row);
        if (id != (*ids_)[row]) {
            (*ids_)[row] = std::move(id);
            positions_.reset();
        }
    }
    if (tick_ids_) (*tick_ids_)[row] = reader_.tick_id(row);
    if (search_texts_) (*search_texts_)[row] = read_search_text(row);
    for (auto& [field, texts] : field_texts_) texts[row] = fold_case(trim(read_field_text(row, field)));
    for (auto& [field, dates] : field_dates_) dates[row] = read_date(row, field);
    for (auto& [key, keys] : sort_keys_) keys[row] = read_sort_key(row, key);
}

void ListIndex::row_appended() {
    // The new row takes the old count as its number: with 3 rows it becomes row 3 and the count 4.
    // The reader must already be able to serve it. It is not shown before the next apply or
    // apply_rows.
    const std::size_t row = count_++;
    sorted_rows_.reset();
    if (ids_) ids_->push_back(read_id(row));
    if (positions_ && ids_) positions_->add(ids_->back(), row);
    if (tick_ids_) tick_ids_->push_back(reader_.tick_id(row));
    if (search_texts_) search_texts_->push_back(read_search_text(row));
    for (auto& [field, texts] : field_texts_) texts.push_back(fold_case(trim(read_field_text(row, field))));
    for (auto& [field, dates] : field_dates_) dates.push_back(read_date(row, field));
    for (auto& [key, keys] : sort_keys_) keys.push_back(read_sort_key(row, key));
}

// Drops the row's entry from each cache without asking the reader, so it does not matter whether
// the caller's own row is already gone.
void ListIndex::row_removed(std::size_t row) {
    if (row >= count_) return;
    --count_;
    sorted_rows_.reset();
    const auto at = static_cast<std::ptrdiff_t>(row);
    if (ids_) ids_->erase(ids_->begin() + at);
    // Every later row moves up by one, which makes the stored positions wrong from here on.
    positions_.reset();
    if (tick_ids_) tick_ids_->erase(tick_ids_->begin() + at);
    if (search_texts_) search_texts_->erase(search_texts_->begin() + at);
    for (auto& [field, texts] : field_texts_) texts.erase(texts.begin() + at);
    for (auto& [field, dates] : field_dates_) dates.erase(dates.begin() + at);
    for (auto& [key, keys] : sort_keys_) keys.erase(keys.begin() + at);
    // The shown rows stay valid until the next apply: the removed one goes, later ones move up.
    std::erase(shown_, row);
    // Removing row 2 from the shown rows 4, 2, 0 leaves 3, 0. The order among the rest is
    // unchanged, so in_step_ can stay as it is.
    for (std::size_t& shown : shown_)
        if (shown > row) --shown;
}

// All numbers refer to the rows as they stand before the call. Duplicates and numbers past the end
// are dropped; the list is taken by value so that it can be sorted here.
void ListIndex::rows_removed(std::vector<std::size_t> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    while (!rows.empty() && rows.back() >= count_) rows.pop_back();
    if (rows.empty()) return;
    if (rows.size() == 1) return row_removed(rows.front());
    std::vector<char> gone(count_, 0);
    for (std::size_t row : rows) gone[row] = 1;
    // Each staying row's number after the removal.
    std::vector<std::size_t> moved_to(count_);
    // With five rows and 1 and 3 removed, moved_to becomes 0, 1, 1, 2, 2 and next ends at 3. A
    // removed row also gets a number, but it is never used, because gone is tested first.
    std::size_t next = 0;
    for (std::size_t row = 0; row < count_; ++row) moved_to[row] = next, next += gone[row] ? 0 : 1;
    // Moves the staying entries forward in one pass, instead of shifting the tail once per removed
    // row. kept never runs ahead of row, so no entry is overwritten before it has been read.
    auto compact = [&](auto& values) {
        std::size_t kept = 0;
        for (std::size_t row = 0; row < values.size(); ++row)
            if (row >= gone.size() || !gone[row]) {
                // An entry already in its place is skipped, as moving a string or vector onto
                // itself may lose its content.
                if (kept != row) values[kept] = std::move(values[row]);
                ++kept;
            }
        values.resize(kept);
    };
    // The places by id follow the rows that stay (read again, 20,000 ids cost
    // more than the removal); with an id on several rows they are read again.
    if (positions_ && positions_->size() == count_)
        positions_->remove_rows(gone);
    else
        positions_.reset();
    // The sorted rows stay sorted without the removed ones: kept and renumbered,
    // not sorted again at the next apply.
    if (sorted_rows_ && sorted_rows_->size() == count_) {
        std::size_t kept = 0;
        for (std::size_t row : *sorted_rows_)
            if (!gone[row]) (*sorted_rows_)[kept++] = moved_to[row];
        sorted_rows_->resize(kept);
    } else {
        sorted_rows_.reset();
    }
    // Set only now: the size checks above compare with the count before the removal.
    count_ = next;
    if (ids_) compact(*ids_);
    if (tick_ids_) compact(*tick_ids_);
    if (search_texts_) compact(*search_texts_);
    for (auto& [field, texts] : field_texts_) compact(texts);
    for (auto& [field, dates] : field_dates_) compact(dates);
    for (auto& [key, keys] : sort_keys_) compact(keys);
    // The shown rows stay valid until the next apply: the removed ones go, later ones move up.
    std::size_t kept = 0;
    for (std::size_t shown : shown_)
        if (shown < gone.size() && !gone[shown]) shown_[kept++] = moved_to[shown];
    shown_.resize(kept);
}

// ---- filters and sort -------------------------------------------------------------

ListIndex::Prepared ListIndex::prepare(const ListFilter& filter) const {
    Prepared prepared;
    // Only the address is kept, so the filter must outlive the prepared one. Both callers prepare
    // from filters_, which they leave alone while testing rows.
    prepared.filter = &filter;
    const std::string field = trim(filter.field).empty() ? std::string(ALL_FIELDS_KEY) : trim(filter.field);
    const std::string from = trim(filter.from);
    const std::string to = trim(filter.to);
    // A date field with a bound is tested by date alone and its query is ignored. wants makes the
    // same choice and has to change together with this one.
    if (reader_.date_fields.contains(field) && (!from.empty() || !to.empty())) {
        // A bound that cannot be read lets no row through, and the dates of the column are then
        // not needed.
        if (!from.empty() && !(prepared.low = parse_date_filter_value(from))) prepared.none = true;
        if (!to.empty() && !(prepared.high = parse_date_filter_value(to))) prepared.none = true;
        if (!prepared.none) prepared.dates = &field_dates(field);
        return prepared;
    }
    prepared.query = fold_case(trim(filter.query));
    // An empty query leaves texts null, which passes takes as letting each row through. The
    // pointer leads into a cache that later filters may add columns to, so the maps must keep
    // their elements in place when they grow.
    if (!prepared.query.empty()) prepared.texts = field == ALL_FIELDS_KEY ? &search_texts() : &field_texts(field);
    return prepared;
}

bool ListIndex::passes(std::size_t row, const Prepared& filter) const {
    // The reader's own test comes first and overrides even an unreadable bound; when it gives no
    // answer, the common test below decides.
    if (reader_.match && filter.filter)
        if (const std::optional<bool> own = reader_.match(row, *filter.filter)) return *own;
    if (filter.none) return false;
    if (filter.dates) {
        const auto& day = (*filter.dates)[row];
        // Dates are set only when a bound was given, so a row without a readable date fails here
        // but passes a filter without bounds.
        if (!day) return false;
        return (!filter.low || *day >= *filter.low) && (!filter.high || *day <= *filter.high);
    }
    return !filter.texts || (*filter.texts)[row].find(filter.query) != std::string::npos;
}

void ListIndex::apply(const std::vector<ListFilter>& filters, const ListSort& sort) {
    // A caller may pass this index's own filters_ and sort_ to apply them again; these are not
    // copied onto themselves.
    if (&filters != &filters_) filters_ = filters;
    if (&sort != &sort_) sort_ = sort;
    std::vector<Prepared> prepared;
    prepared.reserve(filters_.size());
    for (const ListFilter& filter : filters_) prepared.push_back(prepare(filter));
    shown_.clear();
    shown_.reserve(count_);
    auto passes_all = [&](std::size_t i) {
        return std::all_of(prepared.begin(), prepared.end(), [&](const Prepared& f) { return passes(i, f); });
    };
    // From here shown_ matches filters_ and sort_, which is what apply_rows relies on.
    in_step_ = true;
    if (sort_.key.empty()) {
        for (std::size_t i = 0; i < count_; ++i)
            if (passes_all(i)) shown_.push_back(i);
        return;
    }
    // The rows are sorted once until they or the sort change. The texts are
    // read in row order (read in the sort's order, each row's text is a miss of
    // the cache), and the sorted rows keep those that passed.
    std::vector<char> passed(count_, 1);
    if (!prepared.empty())
        for (std::size_t i = 0; i < count_; ++i) passed[i] = passes_all(i) ? 1 : 0;
    // Any order but "desc", in upper or lower case, sorts ascending.
    for (std::size_t i : sorted_rows(sort_.key, to_lower_ascii(sort_.order) == "desc"))
        if (passed[i]) shown_.push_back(i);
}

// Gives the stored order when key and direction match, turns it round when only the direction
// differs, and sorts from scratch otherwise. The order covers all rows, filtered or not, so a
// change of filters alone needs no new sort.
const std::vector<std::size_t>& ListIndex::sorted_rows(const std::string& key, bool descending) const {
    if (sorted_rows_ && sorted_key_ == key && sorted_descending_ == descending) return *sorted_rows_;
    const std::vector<SortKey>& keys = sort_keys(key);
    if (sorted_rows_ && sorted_key_ == key && sorted_rows_->size() == count_) {
        // The other order of the same key (a heading clicked again): the rows
        // reversed, each run of equal keys turned back, as a stable sort keeps it.
        std::vector<std::size_t> rows(sorted_rows_->rbegin(), sorted_rows_->rend());
        // Keys are equal when neither is less. Suppose 4, 1, 3 is the stored order and rows 1 and
        // 3 have equal keys: reversed it is 3, 1, 4, and turning the equal run back gives 1, 3, 4,
        // as a stable sort the other way would.
        auto same = [&](std::size_t a, std::size_t b) { return !(keys[a] < keys[b]) && !(keys[b] < keys[a]); };
        for (std::size_t from = 0; from < rows.size();) {
            std::size_t to = from + 1;
            while (to < rows.size() && same(rows[to], rows[from])) ++to;
            std::reverse(rows.begin() + std::ptrdiff_t(from), rows.begin() + std::ptrdiff_t(to));
            from = to;
        }
        sorted_descending_ = descending;
        sorted_rows_ = std::move(rows);
        return *sorted_rows_;
    }
    std::vector<std::size_t> rows(count_);
    for (std::size_t i = 0; i < count_; ++i) rows[i] = i;
    // Columns of texts or numbers take the quick path; the other kinds, such as dates and size
    // lists, are compared as variants.
    if (!sort_rows_as<std::string>(rows, keys, descending) && !sort_rows_as<double>(rows, keys, descending))
        std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) {
            // Descending swaps the operands instead of negating the test, which would call equal
            // keys less than each other and break the sort's rules.
            return descending ? keys[b] < keys[a] : keys[a] < keys[b];
        });
    sorted_key_ = key;
    sorted_descending_ = descending;
    sorted_rows_ = std::move(rows);
    return *sorted_rows_;
}

namespace {

bool same_filters(const std::vector<ListFilter>& a, const std::vector<ListFilter>& b) {
    // With both ends given, lists of different length are unequal, and neither is read past its
    // end.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ListFilter& x, const ListFilter& y) {
        return x.field == y.field && x.query == y.query && x.from == y.from && x.to == y.to;
    });
}

}  // namespace

// Brings the given changed or appended rows to their right places without sorting the rest.
// row_changed or row_appended must have run for them first, so that the caches hold their new
// values. Other filters, another sort or a view out of step lead to a full apply.
void ListIndex::apply_rows(const std::vector<ListFilter>& filters, const ListSort& sort, std::vector<std::size_t> rows) {
    if (!in_step_ || !same_filters(filters, filters_) || !(sort == sort_)) return apply(filters, sort);
    std::erase_if(rows, [&](std::size_t row) { return row >= count_; });
    if (rows.empty()) return;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Changed rows leave their places; appended ones were never shown.
    std::vector<bool> touched(count_, false);
    for (std::size_t row : rows) touched[row] = true;
    // These must go before the merge: a row whose key changed may stand in the wrong place, and
    // merging needs both lists in order.
    std::erase_if(shown_, [&](std::size_t row) { return touched[row]; });
    std::vector<Prepared> prepared;
    prepared.reserve(filters_.size());
    for (const ListFilter& filter : filters_) prepared.push_back(prepare(filter));
    // Rows that fail the filters now are not put back, so a changed row can vanish from the view
    // here.
    std::erase_if(rows, [&](std::size_t row) {
        return !std::all_of(prepared.begin(), prepared.end(), [&](const Prepared& f) { return passes(row, f); });
    });
    if (rows.empty()) return;
    // A stable sort orders rows of equal keys by position: the merge does the same.
    std::vector<std::size_t> merged;
    merged.reserve(shown_.size() + rows.size());
    if (sort_.key.empty()) {
        // Without a sort the shown rows ascend by number, as the sorted new rows do.
        std::merge(shown_.begin(), shown_.end(), rows.begin(), rows.end(), std::back_inserter(merged));
    } else {
        const std::vector<SortKey>& keys = sort_keys(sort_.key);
        const bool descending = to_lower_ascii(sort_.order) == "desc";
        auto before = [&](std::size_t a, std::size_t b) {
            if (descending ? keys[b] < keys[a] : keys[a] < keys[b]) return true;
            if (descending ? keys[a] < keys[b] : keys[b] < keys[a]) return false;
            // Equal keys fall back to the row number, ascending in both directions: rows 2 and 7
            // with the same key stay 2, 7 in a descending list too.
            return a < b;
        };
        std::sort(rows.begin(), rows.end(), before);
        std::merge(shown_.begin(), shown_.end(), rows.begin(), rows.end(), std::back_inserter(merged), before);
    }
    shown_ = std::move(merged);
}

// A column's keys are nearly always all texts or all numbers: compared as such, a sort
// needs no visit of the variant per comparison. False (nothing sorted) for mixed keys.
template <class Kind>
bool ListIndex::sort_rows_as(std::vector<std::size_t>& rows, const std::vector<SortKey>& keys, bool descending) {
    // All keys are checked before anything moves, so after false the caller can try another kind
    // on untouched rows. An empty list passes the check, and there is nothing to sort.
    if (!std::all_of(rows.begin(), rows.end(), [&](std::size_t row) { return std::holds_alternative<Kind>(keys[row]); }))
        return false;
    auto key = [&keys](std::size_t row) -> const Kind& { return *std::get_if<Kind>(&keys[row]); };
    if (descending)
        std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) { return key(b) < key(a); });
    else
        std::stable_sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    return true;
}

void ListIndex::set_sort_keys(const std::string& key, std::vector<SortKey> keys) {
    // Keys that do not cover exactly the present rows are ignored, as an index by row number would
    // go wrong.
    if (keys.size() != count_) return;
    // The shown order was made with the old keys, so the next apply_rows must rebuild it. Rows
    // changed later have their key read through the reader again, so the given keys have to be of
    // the same kind.
    if (key == sort_.key) in_step_ = false;
    if (key == sorted_key_) sorted_rows_.reset();
    sort_keys_[key] = std::move(keys);
}

std::vector<std::string> ListIndex::shown_ids() const {
    std::vector<std::string> result;
    result.reserve(shown_.size());
    const std::vector<std::string>& all = ids();
    for (std::size_t row : shown_) result.push_back(all[row]);
    return result;
}

std::optional<std::size_t> ListIndex::shown_position(std::string_view id) const {
    if (id.empty()) return std::nullopt;
    const std::vector<std::string>& all = ids();
    // Walks the shown rows, because row_of gives the place among all rows and not the one in the
    // view. With an id on several rows, the first one shown counts.
    for (std::size_t i = 0; i < shown_.size(); ++i)
        if (all[shown_[i]] == id) return i;
    return std::nullopt;
}

// ---- texts made elsewhere ---------------------------------------------------------

ListIndexWants ListIndex::wants(const std::vector<ListFilter>& filters, const ListSort& sort) const {
    ListIndexWants wants;
    // Starts from the caches already in use, so that what is made elsewhere also replaces those,
    // then adds what the given filters and sort will need.
    wants.search = search_texts_.has_value();
    for (const auto& [field, texts] : field_texts_) wants.fields.push_back(field);
    for (const auto& [field, dates] : field_dates_) wants.dates.push_back(field);
    for (const auto& [key, keys] : sort_keys_) wants.sort_keys.push_back(key);
    auto add = [](std::vector<std::string>& names, const std::string& name) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    for (const ListFilter& filter : filters) {
        const std::string field = trim(filter.field).empty() ? std::string(ALL_FIELDS_KEY) : trim(filter.field);
        if (reader_.date_fields.contains(field) && (!trim(filter.from).empty() || !trim(filter.to).empty()))
            add(wants.dates, field);
        else if (trim(filter.query).empty())
            continue;
        else if (field == ALL_FIELDS_KEY)
            wants.search = true;
        else
            add(wants.fields, field);
    }
    if (!sort.key.empty()) {
        add(wants.sort_keys, sort.key);
        wants.sorted_key = sort.key;
        wants.sorted_descending = to_lower_ascii(sort.order) == "desc";
    }
    return wants;
}

void ListIndex::make(const ListIndexWants& wants) {
    // The calls here are made for the caches they fill; their results are not used.
    if (wants.ids) {
        tick_ids();
        // Looking up an empty id is enough to build the positions, and the ids with them.
        row_of({});  // the positions by id
    }
    if (wants.search) search_texts();
    for (const std::string& field : wants.fields) field_texts(field);
    for (const std::string& field : wants.dates) field_dates(field);
    for (const std::string& key : wants.sort_keys) sort_keys(key);
    if (!wants.sorted_key.empty()) sorted_rows(wants.sorted_key, wants.sorted_descending);
}

// Takes over the caches that another index has made. Only the count is compared, so the caller
// must make sure that both describe the same rows in the same order. On false nothing has changed;
// on success the shown rows and ticks stay until the next apply.
bool ListIndex::take_texts(ListIndex&& made) {
    if (made.count_ != count_) return false;
    in_step_ = false;  // the filters and sort read other texts now
    // The positions were built from these ids, so they are replaced together, even by an empty
    // value, which row_of fills again when asked.
    if (made.ids_) {
        ids_ = std::move(made.ids_);
        positions_ = std::move(made.positions_);
        tick_ids_ = std::move(made.tick_ids_);
    }
    if (made.search_texts_) search_texts_ = std::move(made.search_texts_);
    for (auto& [field, texts] : made.field_texts_) field_texts_[field] = std::move(texts);
    for (auto& [field, dates] : made.field_dates_) field_dates_[field] = std::move(dates);
    for (auto& [key, keys] : made.sort_keys_) sort_keys_[key] = std::move(keys);
    // Replaced even when the other index has no sorted rows: the old order may not fit the new
    // sort keys, and an empty one is sorted again on demand.
    sorted_rows_ = std::move(made.sorted_rows_);
    sorted_key_ = made.sorted_key_;
    sorted_descending_ = made.sorted_descending_;
    return true;
}

// ---- ticks ------------------------------------------------------------------------

void ListIndex::set_ticked(std::string_view id, bool ticked) {
    // Trimmed as in untick, so both find the same entry. The id is not checked against the rows;
    // prune_ticks removes those that are not listed.
    const std::string key = trim(id);
    if (key.empty()) return;
    if (ticked)
        ticked_.insert(key);
    else
        ticked_.erase(key);
}

void ListIndex::toggle_shown_ticks() {
    const std::vector<std::string>& all = tick_ids();
    std::vector<std::string> shown;
    for (std::size_t row : shown_)
        if (!all[row].empty()) shown.push_back(all[row]);
    if (shown.empty()) return;
    // Ticks are removed only when all shown rows have one. With a, b and c shown and a ticked, the
    // first call ticks all three and the second clears them. Ticks of hidden rows stay.
    const bool every = std::all_of(shown.begin(), shown.end(), [&](const std::string& id) { return ticked_.contains(id); });
    for (std::string& id : shown) {
        if (every)
            ticked_.erase(id);
        else
            ticked_.insert(std::move(id));
    }
}

bool ListIndex::untick(std::string_view id) {
    auto it = ticked_.find(trim(id));
    if (it == ticked_.end()) return false;
    ticked_.erase(it);
    return true;
}

void ListIndex::prune_ticks() {
    if (ticked_.empty()) return;
    if (!reader_.tick_id) {
        // Row ids can use the stored positions; separate tick ids have none, so a set of them is
        // built below.
        std::erase_if(ticked_, [&](const std::string& id) { return !row_of(id); });
        return;
    }
    const std::vector<std::string>& all = tick_ids();
    // The views point into the cached tick ids, which must not change while the set is in use.
    const std::set<std::string_view> listed(all.begin(), all.end());
    std::erase_if(ticked_, [&](const std::string& id) { return !listed.contains(id); });
}

// Drops the ticks of rows that the filters hide, so it belongs after apply or apply_rows. With no
// rows shown, all ticks go.
void ListIndex::keep_shown_ticks() {
    if (ticked_.empty()) return;
    const std::vector<std::string>& all = tick_ids();
    std::set<std::string_view> shown;
    for (std::size_t row : shown_) shown.insert(all[row]);
    std::erase_if(ticked_, [&](const std::string& id) { return !shown.contains(id); });
}

}  // namespace moravel
