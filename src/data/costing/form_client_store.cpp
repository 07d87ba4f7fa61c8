/*
 * Reads, saves and deletes costing forms through the data source and makes the shared form cache
 * follow what the server answers. Reads for a style come from a cache snapshot, which is loaded in
 * full the first time. A save normalises the form, works out its edits against a base and sends
 * only those; the answer then goes into the cache. Batches do the same in two steps, tied together
 * by the positions kept in the request.
 */
#include "data/costing/form_client_store.h"

#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/costing_form_source.h"

#include <algorithm>
#include <map>
#include <set>

namespace moravel::data::costing {

namespace {

// Normalised the same way as the delete targets, so that the two can be compared as keys.
std::string style_key_of(const Record& form) { return normalize_style_identifier(form.value("style_code", Json())); }

}  // namespace

namespace {

// Copies the forms out of the snapshot, so callers can change or move their records without
// touching what the cache holds.
Records copies_of(const domain::costing::CostingFormSnapshot::StyleForms& forms) {
    Records out;
    out.reserve(forms.size());
    for (const auto& entry : forms) out.push_back(*entry.form);
    return out;
}

// The cached form of (style, option) when it equals `form`.
domain::costing::CostingFormPtr cached_form_equal_to(const domain::costing::CostingFormCache& cache,
                                                     const std::string& style, const std::string& option,
                                                     const Json& form) {
    auto snapshot = cache.snapshot();
    const auto* forms = snapshot ? snapshot->find(style) : nullptr;
    if (!forms) return nullptr;
    // The first form with this option decides: if its content differs from the given form the
    // answer is null, and the search does not go on.
    for (const auto& entry : *forms)
        if (domain::costing::costing_form_option_key(*entry.form) == option)
            return *entry.form == form ? entry.form : nullptr;
    return nullptr;
}

// Entries that are not objects are dropped, so the result can be shorter than the input and
// positions in the two need not match.
Records normalised_forms(const Records& forms) {
    Records out;
    out.reserve(forms.size());
    for (const auto& form : forms)
        if (form.is_object()) out.push_back(domain::costing::normalize_stored_costing_form_record(form));
    return out;
}

}  // namespace

Records load_costing_form_records_from_source(const data::DataContext& ctx, domain::costing::CostingFormCache& cache) {
    Records forms = normalised_forms(data::read_costing_forms_from_source(ctx).forms);
    cache.replace(forms);
    return forms;
}

Records get_costing_form_records_for_style(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                           const Json& style_code) {
    std::string style = normalize_style_identifier(style_code);
    // A blank style answers before the cache is looked at, so it never causes a read from the
    // server.
    if (style.empty()) return {};
    auto snapshot = cache.snapshot();
    // Only a cache that was never filled causes a read. Once there is a snapshot it counts as
    // complete: a style missing from it gives an empty list without asking the server.
    if (!snapshot) {
        load_costing_form_records_from_source(ctx, cache);
        snapshot = cache.snapshot();
    }
    const auto* forms = snapshot->find(style);
    return forms ? copies_of(*forms) : Records{};
}

std::string get_costing_form_option_summary(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                            const Json& style_code) {
    return domain::costing::costing_form_option_summary(get_costing_form_records_for_style(ctx, cache, style_code));
}

Record get_costing_form_record_for_style(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                         const Json& style_code, const Json& option) {
    return domain::costing::costing_form_to_open(get_costing_form_records_for_style(ctx, cache, style_code), style_code,
                                                 option);
}

Record save_costing_form_record_to_source(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                          const Json& form, const Json& base) {
    // Normalised before anything is read from it, so the style and option sent, and the values
    // compared with the base, are in the store's shape.
    Record mine = domain::costing::normalize_stored_costing_form_record(form);
    std::string style = json_text(mine["style_code"]);
    if (style.empty()) return Record::object();
    std::string option = json_text(mine["option"]);
    // A base that is the cached form (a window opened from the cache, or the
    // form the last save answered) is normalised already.
    domain::costing::CostingFormPtr cached =
        base.is_object() ? cached_form_equal_to(cache, style, option, base) : nullptr;
    // With a cached match this stays empty, as the diff below reads the cached form directly and
    // the work of normalising is spared. Otherwise the base is normalised, or, when none was
    // given, the form to open for this style and option is taken, which can load the cache.
    Record seen = cached             ? Record()
                  : base.is_object() ? domain::costing::normalize_stored_costing_form_record(base)
                                     : domain::costing::costing_form_to_open(
                                           get_costing_form_records_for_style(ctx, cache, style), style, option);
    // The base decides what is sent: a value that is the same in base and form makes no edit, so
    // another user's change to it is not overwritten by this save.
    Json edits = domain::costing::costing_form_edits(cached ? *cached : seen, mine);
    store::CostingFormSave saved = data::save_costing_form_edits_to_source(
        ctx, style, option, edits, domain::costing::costing_form_record_shape());
    Record stored = domain::costing::note_saved_costing_forms(cache, style, std::move(saved));
    // The normalised form is returned when the cache update gives back no record, so a caller gets
    // an empty map only for a missing style.
    return stored.empty() ? mine : stored;
}

// Turns the saves into edits without sending them. Saves without a style code are left out of the
// entries but still counted: of three saves where the second has no style, count is 3, there are
// two entries and sent is {0, 2}.
CostingFormBatchRequest costing_form_batch_request(const data::DataContext& ctx,
                                                   domain::costing::CostingFormCache& cache,
                                                   const std::vector<domain::costing::CostingFormBatchSave>& saves) {
    CostingFormBatchRequest request;
    request.count = saves.size();
    for (std::size_t at = 0; at < saves.size(); ++at) {
        Record mine = domain::costing::normalize_stored_costing_form_record(saves[at].form);
        std::string style = json_text(mine["style_code"]);
        if (style.empty()) continue;
        std::string option = json_text(mine["option"]);
        // The caller's flag is relied on here: a base marked as normalised is compared as it is,
        // so the flag must be set only for a record that went through the normaliser.
        const bool base_as_is = saves[at].base.is_object() && saves[at].base_normalised;
        Record seen = base_as_is ? Record()
                      : saves[at].base.is_object()
                          ? domain::costing::normalize_stored_costing_form_record(saves[at].base)
                          : domain::costing::costing_form_to_open(get_costing_form_records_for_style(ctx, cache, style),
                                                                  style, option);
        // Filled by the edit computation below. Entries, expected and sent grow together, so index
        // i means the same form in all three.
        Record expected;
        request.entries.push_back(
            {style, option, domain::costing::costing_form_edits(base_as_is ? saves[at].base : seen, mine, &expected)});
        request.expected.push_back(std::move(expected));
        request.sent.push_back(at);
    }
    return request;
}

std::vector<domain::costing::CostingFormBatchResult> save_costing_form_records_batch_to_source(
    const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
    const std::vector<domain::costing::CostingFormBatchSave>& saves) {
    // The whole request is built before anything is sent, so no form in the batch has its default
    // base taken from another form's answer in the same batch.
    return send_costing_form_batch_request(ctx, cache, costing_form_batch_request(ctx, cache, saves));
}

std::vector<domain::costing::CostingFormBatchResult> send_costing_form_batch_request(
    const data::DataContext& ctx, domain::costing::CostingFormCache& cache, const CostingFormBatchRequest& request) {
    // One result for each save given, not for each entry sent. A save that was skipped keeps a
    // default result at its place.
    std::vector<domain::costing::CostingFormBatchResult> results(request.count);
    const auto& sent = request.sent;
    auto outcomes = data::save_costing_form_edits_batch_to_source(
        ctx, request.entries, domain::costing::costing_form_record_shape(), &request.expected);
    // Bounded by both lists, so an answer shorter than the request leaves the remaining results at
    // their defaults.
    for (std::size_t i = 0; i < outcomes.size() && i < sent.size(); ++i) {
        auto& outcome = outcomes[i];
        // Maps the entry back to its save: with sent {0, 2}, outcome 1 fills results[2].
        domain::costing::CostingFormBatchResult& result = results[sent[i]];
        Records now_stored;  // the style's forms as the answer tells them now
        if (outcome.result == "stored") {
            // The store shaped the form as the cache keeps it (costing_form_record_shape), as for a single save.
            result.stored = outcome.form.is_object() && !outcome.form.empty()
                                ? std::move(outcome.form)
                                : domain::costing::normalize_stored_costing_form_record(outcome.form);
            now_stored = normalised_forms(outcome.others);
            // Added after the other forms because the merge below prefers later entries, so the
            // form just stored wins over an older copy of the same option.
            now_stored.push_back(result.stored);
        } else {
            result.conflict = outcome.result == "conflict";
            result.refusal = outcome.detail;
            // On a refusal the form the server holds, if it sent one, goes to the cache, so that
            // the next save without a base starts from the newer values.
            if (outcome.stored.is_object())
                now_stored.push_back(domain::costing::normalize_stored_costing_form_record(outcome.stored));
        }
        // The cached forms of the style follow (a cache never read stays so).
        auto snapshot = cache.snapshot();
        if (!snapshot || now_stored.empty()) continue;
        Records style_forms;
        if (const auto* cached = snapshot->find(outcome.style_code)) style_forms = copies_of(*cached);
        for (auto& form : now_stored) style_forms.push_back(std::move(form));
        Records merged;
        // Walks backwards so the newest form of an option is kept. With cached options 1, 2, 3 and
        // a new 2, the list is 1, 2, 3, new 2; the walk keeps new 2, 3, 1 and skips the old 2.
        for (auto it = style_forms.rbegin(); it != style_forms.rend(); ++it)
            if (std::none_of(merged.begin(), merged.end(), [&](const Record& kept) {
                    return domain::costing::costing_form_option_key(kept) ==
                           domain::costing::costing_form_option_key(*it);
                }))
                merged.push_back(*it);
        // The backward walk leaves the options out of order, so they are sorted before the cache
        // takes them.
        domain::costing::sort_costing_forms_by_option(merged);
        cache.replace_style(outcome.style_code, merged);
    }
    return results;
}

int delete_costing_form_options_from_source(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                            const std::vector<std::pair<Json, Json>>& pairs) {
    // The vector keeps the order the pairs were given in for the request; the set drops duplicates
    // and later serves to look up cached forms.
    std::vector<std::pair<std::string, std::string>> keys;
    std::set<std::pair<std::string, std::string>> targets;
    for (const auto& [style_value, option_value] : pairs) {
        std::string style = normalize_style_identifier(style_value);
        std::string option = trim(truthy_text(option_value));
        // A pair lacking either part is skipped, so a blank option never stands for every option
        // of the style.
        if (style.empty() || option.empty()) continue;
        if (targets.emplace(style, option).second) keys.emplace_back(style, option);
    }
    if (keys.empty()) return 0;
    int removed = data::delete_costing_forms_from_source(ctx, keys);
    // When the server removed nothing the cache is left alone, even if it holds forms that match.
    if (removed == 0) return 0;
    // An unread cache stays unread. Otherwise the kept list is rebuilt from the whole snapshot,
    // since the replace takes the full set of forms and not just the styles concerned.
    if (auto snapshot = cache.snapshot()) {
        Records kept;
        for (auto& entry : snapshot->all())
            if (!targets.count({style_key_of(entry), trim(json_text(entry.value("option", Json())))}))
                kept.push_back(std::move(entry));
        cache.replace(std::move(kept));
    }
    return removed;
}

}  // namespace moravel::data::costing
