/*
 * Turns a list's filter, sort and extra filter rows into JSON and puts such JSON back, working
 * through the pointers and callbacks of a descriptor that bind() fills beforehand. Capturing reads
 * the live widgets and falls back on the committed values. Restoring writes the committed values
 * and the widgets together, rebuilds the extra rows, and then runs the module's callbacks. A null
 * pointer or an empty callback means the list lacks that part, which is then passed over.
 */
#include "gui/shell/list_state.h"

#include "core/text.h"

namespace moravel::gui {

// Leaves the extra rows, callbacks, host and field options as they are; a module that has them
// sets them itself. `values` is kept by address and must outlive the descriptor's use.
void ListStateDescriptor::bind(ListStateValues& values, const ListStateWidgets& widgets) {
    filter_field = &values.filter_field;
    filter_committed_field = &values.filter_committed_field;
    search_committed = &values.search_committed;
    from_committed = &values.from_committed;
    to_committed = &values.to_committed;
    sort_key = &values.sort_key;
    sort_order = &values.sort_order;
    filter_field_chooser = widgets.filter_field_chooser;
    search_entry = widgets.search_entry;
    from_entry = widgets.from_entry;
    to_entry = widgets.to_entry;
    sort_key_chooser = widgets.sort_key_chooser;
    sort_order_chooser = widgets.sort_order_chooser;
}

void ListStateDescriptor::bind(ListPage& page, WidgetHost& widget_host) {
    QPointer<ListPage> guarded(&page);
    // The bar calls back through a guarded pointer, so an apply after the page is gone does
    // nothing.
    bind(*page.bar(), widget_host, [guarded] {
        if (guarded) guarded->refresh();
    });
    this->page = guarded;
}

void ListStateDescriptor::bind(FilterSortBar& bar, WidgetHost& widget_host, std::function<void()> apply) {
    // The value pointers and filter_rows lead to what the bar hands out by reference, so they hold
    // only while the bar lives. The widgets and callbacks below notice its end through QPointer.
    FilterSortValues& values = bar.values();
    filter_field = &values.filter_field;
    filter_committed_field = &values.filter_committed_field;
    search_committed = &values.search_committed;
    from_committed = &values.from_committed;
    to_committed = &values.to_committed;
    sort_key = &values.sort_key;
    sort_order = &values.sort_order;
    filter_field_chooser = bar.field_chooser();
    search_entry = bar.search_entry();
    from_entry = bar.from_entry();
    to_entry = bar.to_entry();
    sort_key_chooser = bar.sort_key_chooser();
    sort_order_chooser = bar.sort_order_chooser();
    filter_rows = &bar.filter_rows();
    QPointer<FilterSortBar> guarded(&bar);
    add_filter_row = [guarded]() -> FilterRowPtr { return guarded ? guarded->add_filter_row() : nullptr; };
    // Also puts the sort controls in step with a restored sort.
    update_filter_input_state = [guarded] {
        if (!guarded) return;
        guarded->update_input_state();
        guarded->set_sort(guarded->sort());
    };
    apply_filter = std::move(apply);
    host = &widget_host;
    filter_options = bar.options().filter_fields;
    translate_filter = [guarded](std::string_view key) { return guarded ? guarded->field_label(key) : QString(); };
    date_fields = bar.options().date_fields;
    range_fields = bar.options().range_fields;
}

namespace {

// An empty field key stands for all fields, both when saving and when restoring, so no chooser is
// set to an empty key.
std::string or_all(std::string text) { return text.empty() ? std::string(ALL_FIELDS_KEY) : text; }

std::string value_of(const std::string* member) { return member ? *member : std::string(); }

// The entry's text as it is, or the committed text when the entry is empty.
std::string entry_or_committed(const QPointer<QLineEdit>& entry, const std::string* committed) {
    // Not trimmed, so a box holding just a space counts as filled and is saved that way.
    const std::string text = entry ? entry->text().toStdString() : std::string();
    return text.empty() ? value_of(committed) : text;
}

// A missing key and a null both read as empty text, which lets older or partial states be
// restored.
std::string saved_text(const Json& state, const char* key) {
    const auto it = state.find(key);
    return it == state.end() || it->is_null() ? std::string() : json_text(*it);
}

void set_member(std::string* member, std::string value) {
    if (member) *member = std::move(value);
}

void set_entry(const QPointer<QLineEdit>& entry, const std::string& text) {
    if (entry) entry->setText(QString::fromStdString(text));
}

// Stops std::exception only; anything else thrown still leaves the restore.
template <class Fn>
void state_guarded(Fn&& fn) {
    try {
        fn();
    } catch (const std::exception&) {
        // a module operation that fails leaves the rest of the restore going
    }
}

// Unlike the main filter, an entry that exists wins even when it is empty; the committed text
// serves only when the widget is gone. With an empty box and "red" committed, a row saves "" where
// the main search saves "red".
Json capture_row(const ExtraFilterRow& row) {
    auto text_of = [](const QPointer<QLineEdit>& entry, const std::string& committed) {
        return trim(entry ? entry->text().toStdString() : committed);
    };
    Json state = Json::object();
    state["field"] = or_all(row.field_internal.empty() ? row.committed_field_internal : row.field_internal);
    state["query"] = text_of(row.value_entry, row.committed_query);
    state["from"] = text_of(row.from_entry, row.committed_from);
    state["to"] = text_of(row.to_entry, row.committed_to);
    return state;
}

void restore_row(ListStateDescriptor& list, const FilterRowPtr& restored, const Json& saved) {
    ExtraFilterRow& row = *restored;
    const std::string field = or_all(saved_text(saved, "field"));
    // Live and committed field get the same key, so the restored row counts as a filter in force
    // and not as a choice still to be applied.
    row.field_internal = field;
    row.committed_field_internal = field;
    row.committed_query = trim(saved_text(saved, "query"));
    row.committed_from = trim(saved_text(saved, "from"));
    row.committed_to = trim(saved_text(saved, "to"));
    set_entry(row.value_entry, saved_text(saved, "query"));
    set_entry(row.from_entry, saved_text(saved, "from"));
    set_entry(row.to_entry, saved_text(saved, "to"));
    if (list.host) {
        refresh_filter_row_translations(*list.host, {restored}, list.filter_options,
                                        list.translate_filter);
    }
    // Comes last, when the field, the texts and the labels are all in place for the row to judge
    // its inputs by.
    if (row.update_state) row.update_state();
}

}  // namespace

Json capture_list_state(const ListStateDescriptor& list) {
    Json filter = Json::object();
    const std::string live = value_of(list.filter_field);
    filter["field"] = or_all(live);
    // Without a committed member the live key is written twice, so the saved state has the same
    // shape for every list.
    filter["committed_field"] = or_all(list.filter_committed_field ? *list.filter_committed_field : live);
    filter["query"] = entry_or_committed(list.search_entry, list.search_committed);
    filter["from"] = entry_or_committed(list.from_entry, list.from_committed);
    filter["to"] = entry_or_committed(list.to_entry, list.to_committed);

    Json sort = Json::object();
    sort["key"] = value_of(list.sort_key);
    sort["order"] = value_of(list.sort_order);

    Json rows = Json::array();
    // A list without extra rows still saves an empty array.
    if (list.filter_rows) {
        for (const FilterRowPtr& row : *list.filter_rows) {
            if (row) rows.push_back(capture_row(*row));
        }
    }
    Json state = Json::object();
    state["filter"] = std::move(filter);
    state["sort"] = std::move(sort);
    state["extra_filters"] = std::move(rows);
    return state;
}

// A state that is not an object changes nothing and runs no callback. Otherwise the order matters:
// values first, then rows, then the input state, and the filter last, so that it sees everything
// restored.
void apply_list_state(ListStateDescriptor& list, const Json& state, bool data_loaded) {
    if (!state.is_object()) return;

    const auto filter = state.find("filter");
    if (filter != state.end() && filter->is_object()) {
        // "field" wins over "committed_field", and both members take the result: saved as "color"
        // and "size", the list comes back with "color" in force.
        const std::string field =
            or_all(filter->contains("field") ? saved_text(*filter, "field") : saved_text(*filter, "committed_field"));
        set_member(list.filter_field, field);
        set_member(list.filter_committed_field, field);
        // The committed text is trimmed while the box below shows it as saved: " red " filters by
        // "red".
        set_member(list.search_committed, trim(saved_text(*filter, "query")));
        set_member(list.from_committed, trim(saved_text(*filter, "from")));
        set_member(list.to_committed, trim(saved_text(*filter, "to")));
        if (list.filter_field_chooser) list.filter_field_chooser->set_internal_key(field);
        set_entry(list.search_entry, saved_text(*filter, "query"));
        set_entry(list.from_entry, saved_text(*filter, "from"));
        set_entry(list.to_entry, saved_text(*filter, "to"));
    }

    const auto sort = state.find("sort");
    if (sort != state.end() && sort->is_object()) {
        const std::string key = saved_text(*sort, "key");
        const std::string order = saved_text(*sort, "order");
        // Key and order are restored independently, and an empty one leaves the module's present
        // value standing.
        if (!key.empty()) {
            set_member(list.sort_key, key);
            if (list.sort_key_chooser) list.sort_key_chooser->set_internal_key(key);
        }
        if (!order.empty()) {
            set_member(list.sort_order, order);
            if (list.sort_order_chooser) list.sort_order_chooser->set_internal_key(order);
        }
    }

    // The present rows go even when the state has no "extra_filters". Their widgets are destroyed
    // before the list is cleared, because clearing drops the pointers to them.
    if (list.filter_rows) {
        for (const FilterRowPtr& row : *list.filter_rows) {
            if (row) destroy_filter_row(*row);
        }
        list.filter_rows->clear();
        const auto rows = state.find("extra_filters");
        if (rows != state.end() && rows->is_array()) {
            for (const Json& saved : *rows) {
                if (!saved.is_object() || !list.add_filter_row) continue;
                // Guarded row by row, so one that fails does not cost the rows after it.
                state_guarded([&] {
                    // The size tells whether a callback that returned null has appended a row.
                    // Without this check back() could be an earlier row, which would then be
                    // overwritten.
                    const std::size_t before = list.filter_rows->size();
                    FilterRowPtr row = list.add_filter_row();
                    if (!row && list.filter_rows->size() > before) row = list.filter_rows->back();
                    if (!row) return;
                    restore_row(list, row, saved);
                    if (list.update_extra_filter_input_state) list.update_extra_filter_input_state(row);
                });
            }
        }
    }

    // Guarded apart from the filter below, which still runs when this fails.
    state_guarded([&] {
        if (list.update_filter_input_state) list.update_filter_input_state();
    });
    // Before the data is there the restored values simply stay in the module's members, with no
    // filter run over them.
    if (data_loaded) {
        state_guarded([&] {
            if (list.apply_filter) list.apply_filter();
        });
    }
}

}  // namespace moravel::gui
