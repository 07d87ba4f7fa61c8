#pragma once
// The client's cache of stored costing forms and the form rules around it:
// what a window's save sends (only what it changed; the server merges it), the
// empty form of a new option, the rules the server's record store is given,
// and the per-style questions answered from the cache. The cache is shared by
// the user-interface thread and workers: it is guarded by its own lock, held
// only while it is read or replaced, and replaced whole, never changed in place.
#include "core/record.h"
#include "domain/costing/form_record.h"
#include "store/costing_form_records.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace moravel::domain::costing {

// One state of the cache: each style's forms in option order, with the place
// of each form in stored order. The styles are spread over buckets so that a
// new state after one style's save shares every other bucket with the old one;
// forms are never changed once in a state.
using CostingFormPtr = std::shared_ptr<const Record>;
struct CostingFormSnapshot {
    struct Entry {
        long place = 0;  // stored order
        CostingFormPtr form;
    };
    using StyleForms = std::vector<Entry>;
    using Bucket = std::unordered_map<std::string, StyleForms>;
    static constexpr std::size_t BUCKETS = 256;

    std::vector<std::shared_ptr<const Bucket>> buckets;
    long next_place = 0;

    static std::size_t bucket_of(const std::string& style_key);
    // Null when the style has no forms.
    const StyleForms* find(const std::string& style_key) const;
    // Every form in stored order.
    Records all() const;
};

class CostingFormCache {
public:
    // Null until the first read or write.
    std::shared_ptr<const CostingFormSnapshot> snapshot() const;
    void replace(Records forms);
    // The cache with the style's forms replaced by `style_forms` (a form kept
    // keeps its place, a new one goes to the end).
    void replace_style(const std::string& style_code, const Records& style_forms);
    // The cache with these forms of the style in place of the cached forms of
    // their options (a new option goes to the end); the style's other forms
    // stay as they are.
    void put_style_forms(const std::string& style_code, Records forms);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const CostingFormSnapshot> snapshot_;
};

// The form rules the record store is given (store/costing_form_records.h).
const store::CostingFormShape& costing_form_record_shape();

// Puts what a save stored into the cache (the style's forms when the store
// gave them all, else the saved form and those its approval changed) and
// returns the saved form, normalised.
Record note_saved_costing_forms(CostingFormCache& cache, const std::string& style, store::CostingFormSave saved);

// The form a window opens for a style and option that has none stored: the
// empty record with that option, its name, and ids for its default charge
// lines (the same on every client, so that edits of a new form can name them).
Record empty_stored_costing_form(const Json& style_code, const Json& option);

// Forms in option order (an option that is no whole number counts as 1), equal ones kept in order.
void sort_costing_forms_by_option(Records& forms);

// What a save sends: the header fields and line fields changed from `base`
// (cells with the base's values), lines added and removed by line id (new
// lines get their id here), the new order of a list when it changed, and the
// time stamps. Both forms as the store keeps them. `expected`, when given,
// takes `mine` with the ids its new lines got: the form the store keeps when
// the stored form is still `base`.
Json costing_form_edits(const Record& base, const Record& mine, Record* expected = nullptr);

// A stored form's fingerprint: a batch save told the form it should store
// learns by it that the store kept just that.
std::string costing_form_digest(const Json& form);

// One form of a batch save: the form and the form it was made from (null as
// for a single save); `base_normalised`: the base is a form as the cache keeps
// it, shaped already.
struct CostingFormBatchSave {
    Json form;
    Json base = nullptr;
    bool base_normalised = false;
};
// What became of it: the form as stored (empty for a form without a style
// code, which is not sent), or why nothing of it was stored.
struct CostingFormBatchResult {
    Record stored = Record::object();
    bool conflict = false;  // another user's edit met it
    std::string refusal;    // the conflict's or refusal's text
};

// An approved form among the style's forms lists materials (a material line
// with an item code): the BOM consumption rule then leaves the style's
// production consumption to the costing form.
bool costing_forms_list_approved_materials(const Records& style_forms);

// The per-style questions over a list of one style's forms in option order.
std::string costing_form_option_summary(const Records& style_forms);
Record costing_form_to_open(const Records& style_forms, const Json& style_code, const Json& option = "");

}  // namespace moravel::domain::costing
