/*
 * Carries costing form reads, saves, deletes and line field changes to the server and turns its
 * JSON replies into the store's result types. The batch save sends all entries in one request and
 * reads the replies by position; a server without that route gets one single save per entry, with
 * outcomes in the same shape. In a batch, a conflict or refusal is an outcome of its form, while
 * in the plain single save it leaves as an exception.
 */
#include "data/costing_form_source.h"

#include "core/text.h"
#include "data/gateways.h"
#include "domain/costing/form_cache.h"
#include "net/operations_costing_forms.h"
#include "net/server_api.h"

#include <algorithm>

namespace moravel::data {

namespace {

// A save may wait for other styles' writers on a busy server.
constexpr int FORM_SAVE_TIMEOUT = 30;

// A missing key or a value that is no array gives an empty list, and entries that are no objects
// are dropped, so callers need not check the optional parts of a reply.
RecordList forms_of_reply(const Record& reply, const char* key) {
    RecordList forms;
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_array()) return forms;
    for (const auto& entry : *it)
        if (entry.is_object()) forms.push_back(entry);
    return forms;
}

int form_save_timeout(const DataContext& ctx) {
    // The configured timeout can only lengthen the wait: 10 seconds become 30, while 60 stay 60.
    return std::max(FORM_SAVE_TIMEOUT, net::api_timeout_seconds(ctx.server_settings()));
}

// `expected`: the form the save was meant to store, taken when the server
// answers that it stored just that.
store::CostingFormBatchOutcome batch_outcome_of_reply(Record& reply, const Record* expected) {
    store::CostingFormBatchOutcome outcome;
    outcome.style_code = store::costing_form_style_key(reply.value("style_code", Json()));
    outcome.option = trim(json_text(reply.value("option", Json())));
    outcome.result = trim(json_text(reply.value("result", Json())));
    // A stored form comes from the reply's item when there is one, moved out of the reply.
    // Otherwise the expected form is copied, but only if the server said as_expected and named the
    // same style and option, so a reply for another form can't bring in the wrong one. Failing
    // both, the form stays as constructed.
    if (outcome.result == "stored") {
        if (auto it = reply.find("item"); it != reply.end() && it->is_object())
            outcome.form = std::move(*it);
        else if (expected && reply.value("as_expected", false) == true &&
                 store::costing_form_style_key(expected->value("style_code", Json())) == outcome.style_code &&
                 trim(json_text(expected->value("option", Json()))) == outcome.option)
            outcome.form = *expected;
        outcome.others = forms_of_reply(reply, "others");
        return outcome;
    }
    // Every other result, a blank one included, counts as refused, so callers meet just "stored",
    // "conflict" and "refused".
    if (outcome.result != "conflict") outcome.result = "refused";
    outcome.detail = json_text(reply.value("detail", Json("The form was not saved.")));
    if (auto it = reply.find("conflicts"); it != reply.end()) outcome.conflicts = edit_conflicts_from_json(*it);
    // For a form that was not saved, the item goes into `stored` and not `form`, which callers
    // would take for a successful save.
    outcome.stored = reply.value("item", Json());
    return outcome;
}

// An older server: each form by the single save, judged the same way.
std::vector<store::CostingFormBatchOutcome> single_form_saves(const DataContext& ctx,
                                                              const std::vector<store::CostingFormBatchEntry>& entries) {
    std::vector<store::CostingFormBatchOutcome> outcomes;
    for (const auto& entry : entries) {
        store::CostingFormBatchOutcome outcome;
        outcome.style_code = store::costing_form_style_key(entry.style_code);
        // An entry with a blank style code is neither sent nor given an outcome, so this list can
        // be shorter than the entries.
        if (outcome.style_code.empty()) continue;
        outcome.option = store::costing_form_option(entry.option);
        try {
            Record reply = net::save_costing_form_edits(ctx.server_settings(), outcome.style_code, outcome.option,
                                                        entry.edits, form_save_timeout(ctx));
            outcome.result = "stored";
            if (auto it = reply.find("item"); it != reply.end() && it->is_object()) outcome.form = *it;
            // The single save answers every form of the style: the others as stored now.
            for (auto& form : forms_of_reply(reply, "items"))
                if (trim(json_text(form.value("option", Json()))) != outcome.option) outcome.others.push_back(std::move(form));
        } catch (const net::ApiStatusError& error) {
            // These three statuses judge this one form, so they become its outcome and the loop
            // goes on with the next entry. Any other status, such as 500, ends the whole run.
            if (error.status() != 409 && error.status() != 400 && error.status() != 403) throw;
            outcome.result = error.status() == 409 ? "conflict" : "refused";
            outcome.detail = error.detail();
            outcome.conflicts = error.conflicts();
            outcome.stored = error.stored();
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

}  // namespace

CostingFormsRead read_costing_forms_from_source(const DataContext& ctx, const std::string& style_code) {
    CostingFormsRead read;
    read.forms = net::fetch_costing_forms(ctx.record_server(), style_code);
    return read;
}

// A conflict or refusal is not caught here: the caller gets the ApiStatusError with its status and
// conflicts. A reply without an item leaves saved.form as constructed.
store::CostingFormSave save_costing_form_edits_to_source(const DataContext& ctx, const std::string& style_code,
                                                         const std::string& option, const Json& edits,
                                                         const store::CostingFormShape& /*shape*/) {
    // The server shapes the form by its own rules.
    Record reply = net::save_costing_form_edits(ctx.record_server(), style_code, option, edits, form_save_timeout(ctx));
    store::CostingFormSave saved;
    if (auto it = reply.find("item"); it != reply.end() && it->is_object()) saved.form = std::move(*it);
    saved.changed = forms_of_reply(reply, "changed");
    return saved;
}

std::vector<store::CostingFormBatchOutcome> save_costing_form_edits_batch_to_source(
    const DataContext& ctx, const std::vector<store::CostingFormBatchEntry>& entries,
    const store::CostingFormShape& /*shape*/, const std::vector<Record>* expected) {
    // With no entries, no request is sent.
    if (entries.empty()) return {};
    ctx.record_server();
    // Expected forms are matched to entries by position, so a list of another length can't be
    // used. The save itself still goes ahead, only without the shortcut.
    if (expected && expected->size() != entries.size()) expected = nullptr;
    Json forms = Json::array();
    for (std::size_t at = 0; at < entries.size(); ++at) {
        const auto& entry = entries[at];
        Json form{{"style_code", entry.style_code}, {"option", entry.option}, {"edits", entry.edits}};
        // Sends only a digest of the expected form. When the server stored just that form it can
        // answer as_expected instead of sending the item back, and batch_outcome_of_reply fills
        // the form in from `expected`. A null or empty expected form asks for nothing.
        if (expected && (*expected)[at].is_object() && !(*expected)[at].empty())
            form["expect"] = domain::costing::costing_form_digest((*expected)[at]);
        forms.push_back(std::move(form));
    }
    std::vector<Record> replies;
    try {
        replies = net::save_costing_form_edits_batch(ctx.server_settings(), forms, form_save_timeout(ctx));
    } catch (const std::exception& error) {
        // 404 is taken to mean that the server lacks the batch route, so the same entries go out
        // one by one. Any other failure is passed on without trying again.
        if (!is_http_error(error, 404)) throw;
        return single_form_saves(ctx, entries);
    }
    // The replies answer the entries in order.
    std::vector<store::CostingFormBatchOutcome> outcomes;
    // Walks the replies, not the entries, so the size check keeps a surplus reply from reading
    // past the end of `expected`.
    for (std::size_t at = 0; at < replies.size(); ++at)
        outcomes.push_back(batch_outcome_of_reply(
            replies[at], expected && at < expected->size() ? &(*expected)[at] : nullptr));
    return outcomes;
}

int delete_costing_forms_from_source(const DataContext& ctx,
                                     const std::vector<std::pair<std::string, std::string>>& pairs) {
    // All pairs go in a single call, whose number is returned as it is.
    return net::delete_costing_forms(ctx.record_server(), pairs);
}

store::CostingFormLineFieldsResult set_costing_form_line_fields_in_source(
    const DataContext& ctx, const std::vector<std::string>& style_codes, const std::vector<std::string>& lists,
    const Json& match, const Json& fields, const std::string& updated_at, const store::CostingFormShape& /*shape*/) {
    Record reply =
        net::set_costing_form_line_fields(ctx.record_server(), style_codes, lists, match, fields, updated_at);
    store::CostingFormLineFieldsResult result;
    auto count = json_number(reply.value("changed_lines", Json(0)));
    // A missing or non-numeric changed_lines gives 0 and does not fail a change the server has
    // already answered.
    result.changed_lines = count ? static_cast<int>(*count) : 0;
    result.changes = forms_of_reply(reply, "changes");
    return result;
}

}  // namespace moravel::data
