/*
 * Holds costing forms in memory as snapshots and works out the edits between two versions of a
 * form. CostingFormCache keeps one shared pointer: a reader copies it under the mutex and then
 * works without the lock, while a writer builds a new snapshot and swaps it in. Until replace has
 * stored a first snapshot, updates for one style do nothing. note_saved_costing_forms feeds a
 * save's answer into the cache, and costing_form_edits describes changes as cells, entries, order
 * and stamps, matching lines by id.
 */
#include "domain/costing/form_cache.h"

#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"

#include <algorithm>
#include <map>
#include <set>

namespace moravel::domain::costing {

namespace {

// An option that is empty, not all digits or longer than nine digits ranks as 1. The length limit
// keeps std::stoi within int; it would throw beyond that.
int option_rank(const Json& form) {
    std::string option = costing_form_option_key(form);
    bool digits =
        !option.empty() && std::all_of(option.begin(), option.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || option.size() > 9) return 1;
    return std::stoi(option);
}

void sort_by_option(Records& forms) {
    std::stable_sort(forms.begin(), forms.end(),
                     [](const Record& a, const Record& b) { return option_rank(a) < option_rank(b); });
}

void sort_by_option(CostingFormSnapshot::StyleForms& forms) {
    std::stable_sort(forms.begin(), forms.end(),
                     [](const auto& a, const auto& b) { return option_rank(*a.form) < option_rank(*b.form); });
}

// The key that groups forms by style. replace_style and put_style_forms normalise their argument
// the same way, or their lookups would miss.
std::string style_key_of(const Record& form) { return normalize_style_identifier(form.value("style_code", Json())); }

std::string store_line_id(const Json& line) { return trim(json_text(line.value(COSTING_FORM_LINE_ID_KEY, Json()))); }

Json id_step(const std::string& id) { return Json{{"match", Json{{COSTING_FORM_LINE_ID_KEY, id}}}}; }

// Returns a reference into `form`, or to a shared empty list when the member is missing or not a
// list, so `form` must outlive the result.
const Json& lines_in(const Record& form, const char* list) {
    static const Json empty = Json::array();
    auto it = form.find(list);
    return it != form.end() && it->is_array() ? *it : empty;
}

// A member of a map, null when missing (as `value(key, null)` reads it, without a copy).
const Json& member_or_null(const Json& map, std::string_view key) {
    static const Json null_value;
    if (!map.is_object()) return null_value;
    auto it = map.find(key);
    return it == map.end() ? null_value : *it;
}

// `ids_to`: a copy of `mine_lines` that takes the new lines' ids.
void diff_lines(const char* list, const Json& base_lines, const Json& mine_lines, Json& cells, Json& entries,
                Json& order, Json* ids_to) {
    std::map<std::string, const Json*> base_by_id;
    std::vector<std::string> base_ids;
    // Base lines without an id are left out and the first of a repeated id wins; those left out
    // are not reported as removed. The map points into `base_lines`, which must not change
    // meanwhile.
    for (const auto& line : base_lines) {
        std::string id = store_line_id(line);
        if (id.empty() || base_by_id.count(id)) continue;
        base_by_id[id] = &line;
        base_ids.push_back(id);
    }
    std::vector<std::string> mine_ids;
    std::vector<std::string> added;
    std::set<std::string> kept;
    std::size_t at = 0;
    for (const auto& entry : mine_lines) {
        // Counted before the skip, so that `place` stays the line's index in `ids_to`.
        const std::size_t place = at++;
        if (!entry.is_object()) continue;
        std::string id = store_line_id(entry);
        auto found = id.empty() ? base_by_id.end() : base_by_id.find(id);
        // A line is new when the base lacks its id, and also when an earlier line already matched
        // that id: the first keeps the identity, the copy gets a fresh one.
        if (found == base_by_id.end() || kept.count(id)) {
            // A new line: its id is made here so that the order can name it.
            if (id.empty() || base_by_id.count(id) || std::find(added.begin(), added.end(), id) != added.end())
                id = new_url_token(9);
            if (ids_to && place < ids_to->size()) (*ids_to)[place][COSTING_FORM_LINE_ID_KEY] = id;
            Record line = entry;
            line[COSTING_FORM_LINE_ID_KEY] = id;
            entries.push_back(Json{{"op", "append"}, {"path", Json::array({list})}, {"value", std::move(line)}});
            added.push_back(id);
            mine_ids.push_back(id);
            continue;
        }
        kept.insert(id);
        mine_ids.push_back(id);
        const Json& old = *found->second;
        // The base's keys in their order, then the keys only the window's line has.
        auto changed = [&](const std::string& key, const Json& before, const Json& after) {
            // A member absent on one side reads as null, so missing and null count as equal and a
            // dropped member is sent as a change to null.
            if (key == COSTING_FORM_LINE_ID_KEY || before == after) return;
            cells.push_back(Json{{"path", Json::array({list, id_step(id), key})}, {"base", before}, {"value", after}});
        };
        if (old.is_object())
            for (const auto& [key, before] : old.items()) changed(key, before, member_or_null(entry, key));
        for (const auto& [key, after] : entry.items())
            if (!old.is_object() || old.find(key) == old.end()) changed(key, Json(), after);
    }
    // `expected` is the order the entries alone lead to: kept base lines, then appended ones. An
    // order is sent only when the window's differs. With base a, b, c, the lines a, c, x need
    // none, but a, x, c do.
    std::vector<std::string> expected;
    for (const auto& id : base_ids) {
        if (kept.count(id)) {
            expected.push_back(id);
            continue;
        }
        entries.push_back(Json{{"op", "remove"},
                               {"path", Json::array({list})},
                               {"match", Json{{COSTING_FORM_LINE_ID_KEY, id}}},
                               {"base", *base_by_id[id]}});
    }
    expected.insert(expected.end(), added.begin(), added.end());
    if (expected != mine_ids) order[list] = Json(mine_ids);
}

}  // namespace

std::shared_ptr<const CostingFormSnapshot> CostingFormCache::snapshot() const {
    // The lock covers only the pointer copy. The caller's pointer keeps its snapshot alive after a
    // swap; it is null before the first replace.
    std::lock_guard lock(mutex_);
    return snapshot_;
}

// Filling and searching must both use this, since a key is looked for in one bucket only.
std::size_t CostingFormSnapshot::bucket_of(const std::string& style_key) {
    return std::hash<std::string>{}(style_key) % BUCKETS;
}

// The result points into this snapshot and is valid only while the snapshot is held; null means
// the style has no forms.
const CostingFormSnapshot::StyleForms* CostingFormSnapshot::find(const std::string& style_key) const {
    const auto& bucket = buckets[bucket_of(style_key)];
    auto it = bucket->find(style_key);
    return it == bucket->end() ? nullptr : &it->second;
}

Records CostingFormSnapshot::all() const {
    std::vector<const Entry*> entries;
    for (const auto& bucket : buckets)
        for (const auto& [style, forms] : *bucket)
            for (const auto& entry : forms) entries.push_back(&entry);
    // Spreading over buckets loses the stored order, so it is rebuilt from `place`.
    std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->place < b->place; });
    Records out;
    out.reserve(entries.size());
    for (const Entry* entry : entries) out.push_back(*entry->form);
    return out;
}

void CostingFormCache::replace(Records forms) {
    std::vector<CostingFormSnapshot::Bucket> buckets(CostingFormSnapshot::BUCKETS);
    long place = 0;
    for (auto& form : forms) {
        // The key must be read before the form is moved away below. `place` records the incoming
        // position, before the sort by option.
        std::string key = style_key_of(form);
        buckets[CostingFormSnapshot::bucket_of(key)][key].push_back(
            {place++, std::make_shared<const Record>(std::move(form))});
    }
    auto next = std::make_shared<CostingFormSnapshot>();
    next->next_place = place;
    for (auto& bucket : buckets) {
        for (auto& entry : bucket) sort_by_option(entry.second);
        next->buckets.push_back(std::make_shared<const CostingFormSnapshot::Bucket>(std::move(bucket)));
    }
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(next);
}

// Takes `style_forms` as the complete list for the style: a held form whose option is not in it is
// dropped.
void CostingFormCache::replace_style(const std::string& style_code, const Records& style_forms) {
    std::string style = normalize_style_identifier(style_code);
    auto current = snapshot();
    if (!current) return;  // never read: the next question reads the whole list
    // A form kept keeps its place in stored order; a new one goes to the end.
    auto next = std::make_shared<CostingFormSnapshot>(*current);
    const CostingFormSnapshot::StyleForms* old = current->find(style);
    CostingFormSnapshot::StyleForms fresh;
    for (const auto& form : style_forms) {
        std::string option = costing_form_option_key(form);
        long place = -1;
        if (old)
            for (const auto& entry : *old)
                if (costing_form_option_key(*entry.form) == option) place = entry.place;
        fresh.push_back({place < 0 ? next->next_place++ : place, std::make_shared<const Record>(form)});
    }
    sort_by_option(fresh);
    // Only the style's bucket is copied; the others are shared with the current state.
    std::size_t at = CostingFormSnapshot::bucket_of(style);
    auto bucket = std::make_shared<CostingFormSnapshot::Bucket>(*current->buckets[at]);
    // An empty list removes the key, so that find answers null and not an empty list.
    if (fresh.empty())
        bucket->erase(style);
    else
        (*bucket)[style] = std::move(fresh);
    next->buckets[at] = std::move(bucket);
    // Another thread may have replaced the cache meanwhile: the later whole
    // state wins, as it would with a read of the whole list.
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(next);
}

// Merges by option, where replace_style replaces the whole list. With options 1 and 2 held and 2
// and 3 given, 1 stays, 2 is replaced and keeps its place, and 3 goes to the end of the stored
// order.
void CostingFormCache::put_style_forms(const std::string& style_code, Records forms) {
    std::string style = normalize_style_identifier(style_code);
    auto current = snapshot();
    if (!current || forms.empty()) return;  // never read: the next question reads the whole list
    auto next = std::make_shared<CostingFormSnapshot>(*current);
    CostingFormSnapshot::StyleForms kept;
    // The entries are copied, so setting `entry->form` below does not change the snapshot that
    // readers may hold.
    if (const CostingFormSnapshot::StyleForms* old = current->find(style)) kept = *old;
    for (auto& form : forms) {
        std::string option = costing_form_option_key(form);
        auto entry = std::find_if(kept.begin(), kept.end(),
                                  [&](const auto& held) { return costing_form_option_key(*held.form) == option; });
        auto made = std::make_shared<const Record>(std::move(form));
        if (entry != kept.end())
            entry->form = std::move(made);
        else
            kept.push_back({next->next_place++, std::move(made)});
    }
    sort_by_option(kept);
    std::size_t at = CostingFormSnapshot::bucket_of(style);
    auto bucket = std::make_shared<CostingFormSnapshot::Bucket>(*current->buckets[at]);
    (*bucket)[style] = std::move(kept);
    next->buckets[at] = std::move(bucket);
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(next);
}

// Returns the saved form, or an empty object when the save brought none. An answer with `forms`
// replaces the style's list; otherwise the saved form and those in `changed` are merged and the
// other options remain.
Record note_saved_costing_forms(CostingFormCache& cache, const std::string& style, store::CostingFormSave saved) {
    // The saved form comes back as the store shaped it by these same rules
    // (costing_form_record_shape): it is normalised already.
    Record form = saved.form.is_object() && !saved.form.empty() ? std::move(saved.form) : Record::object();
    const std::string option = form.empty() ? std::string() : costing_form_option_key(form);
    if (!saved.forms.empty()) {
        Records style_forms;
        style_forms.reserve(saved.forms.size());
        for (const auto& entry : saved.forms) {
            if (!entry.is_object()) continue;
            // The saved form stands in for its own entry, so the cache holds the same content that
            // is returned.
            if (!form.empty() && costing_form_option_key(entry) == option)
                style_forms.push_back(form);
            else
                style_forms.push_back(normalize_stored_costing_form_record(entry));
        }
        sort_by_option(style_forms);
        cache.replace_style(style, style_forms);
        return form;
    }
    Records changed;
    if (!form.empty()) changed.push_back(form);
    for (const auto& entry : saved.changed)
        if (entry.is_object()) changed.push_back(normalize_stored_costing_form_record(entry));
    cache.put_style_forms(style, std::move(changed));
    return form;
}

const store::CostingFormShape& costing_form_record_shape() {
    static const store::CostingFormShape shape{
        [](const Json& form) { return normalize_stored_costing_form_record(form); },
        [](const std::string& style, const std::string& option) { return empty_stored_costing_form(style, option); },
        [](const Json& line) {
            Record shaped = normalize_costing_form_line(line);
            // The id is set again after normalising, because costing_form_edits matches lines by
            // it; a line without one gets none here.
            if (std::string id = store_line_id(line); !id.empty()) shaped[COSTING_FORM_LINE_ID_KEY] = id;
            return shaped;
        },
    };
    return shape;
}

Record empty_stored_costing_form(const Json& style_code, const Json& option) {
    Record form = default_costing_form_record(style_code);
    std::string text = trim(truthy_text(option));
    // An option outside COSTING_FORM_OPTION_VALUES becomes "1", so the form can carry another
    // option than the one asked for.
    if (std::find_if(COSTING_FORM_OPTION_VALUES.begin(), COSTING_FORM_OPTION_VALUES.end(),
                     [&](const char* v) { return text == v; }) == COSTING_FORM_OPTION_VALUES.end())
        text = "1";
    form["option"] = text;
    form["option_name"] = "Option " + text;
    // These lines get fixed ids, "logistics-1", "logistics-2" and so on. Empty forms built
    // separately thus agree on them, and diff_lines pairs their lines; random ids would make each
    // line look removed and added.
    for (const auto& [list, prefix] :
         {std::pair{"logistics_lines", "logistics-"}, std::pair{"labour_lines", "labour-"}}) {
        std::size_t n = 0;
        for (auto& line : form[list]) line[COSTING_FORM_LINE_ID_KEY] = prefix + std::to_string(++n);
    }
    return form;
}

// Compares `mine` with `base`. `expected`, when given, receives `mine` with the ids made for new
// lines filled in, so that it names lines as the edits do.
Json costing_form_edits(const Record& base, const Record& mine, Record* expected) {
    Json cells = Json::array();
    Json entries = Json::array();
    Json order = Json::object();
    for (const char* key : COSTING_FORM_HEADER_FIELDS) {
        std::string_view name = key;
        // These two do not become cells, even when they differ.
        if (name == "style_code" || name == "option") continue;
        const Json& before = member_or_null(base, key);
        const Json& after = member_or_null(mine, key);
        if (before != after) cells.push_back(Json{{"path", Json::array({key})}, {"base", before}, {"value", after}});
    }
    // Copied before the loop, because `ids_to` points into its lists and relies on the same
    // positions as in `mine`.
    if (expected) *expected = mine;
    for (const char* list : COSTING_FORM_LINE_LISTS) {
        Json* ids_to = nullptr;
        if (expected && expected->is_object())
            if (auto it = expected->find(list); it != expected->end() && it->is_array()) ids_to = &*it;
        diff_lines(list, lines_in(base, list), lines_in(mine, list), cells, entries, order, ids_to);
    }
    Json stamps = Json::object();
    std::string updated = trim(json_text(mine.value("updated_at", Json())));
    // `updated_at` is sent only when it differs from the base, `created_at` whenever `mine` has
    // one.
    if (!updated.empty() && updated != trim(json_text(base.value("updated_at", Json()))))
        stamps["updated_at"] = updated;
    if (std::string created = trim(json_text(mine.value("created_at", Json()))); !created.empty())
        stamps["created_at"] = created;
    return Json{{"cells", std::move(cells)},
                {"entries", std::move(entries)},
                {"order", std::move(order)},
                {"stamps", std::move(stamps)}};
}

std::string costing_form_digest(const Json& form) { return sha256_hex(dump_json(form)); }

// Option 1 as a draft and option 2 approved give "1, 2 Approved", in the order of the list.
std::string costing_form_option_summary(const Records& style_forms) {
    if (style_forms.empty()) return "1";
    std::vector<std::string> labels;
    for (const auto& form : style_forms) {
        std::string label = costing_form_option_key(form);
        if (trim(json_text(form.value("status", Json()))) == "approved") label += " Approved";
        labels.push_back(std::move(label));
    }
    return join(labels, ", ");
}

// One form must meet both conditions: an approved status and a material line whose `item_code` is
// not blank. Materials of a form that is not approved do not count.
bool costing_forms_list_approved_materials(const Records& style_forms) {
    for (const auto& form : style_forms) {
        if (normalize_workflow_status(form.value("status", Json()), "draft") != "approved") continue;
        const Json& lines = lines_in(form, "material_lines");
        for (const auto& line : lines)
            if (line.is_object() && !trim(json_text(line.value("item_code", Json()))).empty()) return true;
    }
    return false;
}

Record costing_form_to_open(const Records& style_forms, const Json& style_code, const Json& option) {
    std::string wanted = trim(truthy_text(option));
    // A named option does not fall back to another stored form: when none matches, an empty form
    // is made.
    if (!wanted.empty()) {
        for (const auto& form : style_forms)
            if (costing_form_option_key(form) == wanted) return form;
        return empty_stored_costing_form(style_code, wanted);
    }
    // Without an option, the first approved form wins, then option 1, then the first in the list.
    // With 1 a draft and 2 approved, 2 opens.
    for (const auto& form : style_forms)
        if (trim(json_text(form.value("status", Json()))) == "approved") return form;
    for (const auto& form : style_forms)
        if (costing_form_option_key(form) == "1") return form;
    if (!style_forms.empty()) return style_forms.front();
    return empty_stored_costing_form(style_code, "1");
}

void sort_costing_forms_by_option(Records& forms) { sort_by_option(forms); }

}  // namespace moravel::domain::costing
