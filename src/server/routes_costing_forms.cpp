#include "core/text.h"
#include "domain/costing/form_cache.h"
#include "server/routes.h"
#include "store/costing_form_records.h"

#include <algorithm>
#include <optional>

namespace moravel::server {

namespace {

constexpr const char* FORM_EDIT_RIGHT = "action.costing.edit_row";
// The line-field update carries the price and consumption syncs of the costing
// form, BOM item and tech-pack saves; it touches nothing else.
const std::initializer_list<std::string_view> LINE_FIELD_SYNC_RIGHTS = {
    "action.costing.edit_row", "action.bom.edit", "action.tech_pack.detail_save"};
constexpr const char* LINE_FIELD_SYNC_FIELDS[] = {"price", "currency", "consumption"};

const Json& synced_line_fields(const Json& body) {
    const Json& fields = body_object(body, "fields");
    for (const auto& [key, value] : fields.items())
        if (std::find(std::begin(LINE_FIELD_SYNC_FIELDS), std::end(LINE_FIELD_SYNC_FIELDS), key) ==
            std::end(LINE_FIELD_SYNC_FIELDS))
            throw HttpError(400, "Only price, currency and consumption of form lines are set here.");
    return fields;
}

std::vector<std::string> text_list(const Json& body, const char* key) {
    std::vector<std::string> texts;
    for (const auto& item : body_list(body, key))
        if (std::string text = trim(json_text(item)); !text.empty()) texts.push_back(std::move(text));
    return texts;
}

// The batch save's answer for one form: as the single save answers it, the
// style's other forms only where the save changed them. A form stored just as
// the client said it would be (`expect`, its digest) is not sent back.
Json batch_form_reply(const store::CostingFormBatchOutcome& outcome, const std::string& expect) {
    Json reply{{"style_code", outcome.style_code}, {"option", outcome.option}, {"result", outcome.result}};
    if (outcome.result == "stored") {
        if (!expect.empty() && domain::costing::costing_form_digest(outcome.form) == expect)
            reply["as_expected"] = true;
        else
            reply["item"] = outcome.form;
        reply["others"] = items_json(outcome.others);
    } else if (outcome.result == "conflict") {
        reply.update(record_edit_conflict_body(outcome.conflicts, outcome.stored));
        reply["detail"] = outcome.detail;
    } else {
        reply["detail"] = outcome.detail;
    }
    return reply;
}

// `expects`: the digest each form with a style code gives of the form it should store, in the order of the outcomes.
std::vector<store::CostingFormBatchEntry> batch_form_entries(const Json& body, std::vector<std::string>& expects) {
    std::vector<store::CostingFormBatchEntry> entries;
    for (const auto& entry : required_list(body, "forms")) {
        if (!entry.is_object()) throw HttpError(400, "Each form of a batch must be a map.");
        entries.push_back({entry.value("style_code", Json()), entry.value("option", Json()), body_object(entry, "edits")});
        if (!store::costing_form_style_key(entries.back().style_code).empty())
            expects.push_back(trim(json_text(entry.value("expect", Json()))));
    }
    return entries;
}

}  // namespace

bool allows_costing_line_fields(const ApiRequest& request, const std::filesystem::path& db_path) {
    return allows_action(request, db_path, LINE_FIELD_SYNC_RIGHTS);
}

void register_costing_form_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;
    router.get("/api/costing/forms", "/api/costing/forms", Guard::SessionWithStatement, [db](ApiRequest& request) {
        return page_reply(store::list_costing_forms_page(db, request.query("style_code"), page_cursor_number(request),
                                                         LIST_PAGE_BYTES, LIST_PAGE_ROWS));
    });
    // A conflict answers 409 with the values in question (the router's answer to every refused merge).
    router.post("/api/costing/forms/save", "/api/costing/forms/save", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, FORM_EDIT_RIGHT);
                    std::string style = store::costing_form_style_key(request.body.value("style_code", Json()));
                    if (style.empty()) throw HttpError(400, "Style code is required.");
                    const Json& edits = body_object(request.body, "edits");
                    auto saved = store::save_costing_form_edits(
                        db, style, request.body.value("option", Json()), edits,
                        domain::costing::costing_form_record_shape(),
                        [&] { require_action(request, db, "action.costing.approve"); },
                        store::CostingFormSaveReads::SavedAndChanged);
                    // The saved form and the others the approval rule changed: the
                    // client keeps the rest of the style as it read it.
                    Json reply = Json::object();
                    reply["item"] = std::move(saved.form);
                    reply["changed"] = items_json(saved.changed);
                    return reply;
                });
    // Many forms' edits in one request and transaction (an import's syncs):
    // each form is judged as a single save; one that meets another user's edit
    // answers "conflict" and stores nothing, the others are stored.
    router.post("/api/costing/forms/save-batch", "/api/costing/forms/save-batch", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, FORM_EDIT_RIGHT);
                    std::vector<std::string> expects;
                    auto entries = batch_form_entries(request.body, expects);
                    std::optional<bool> may_approve;
                    auto outcomes = store::save_costing_form_edits_batch(
                        db, entries, domain::costing::costing_form_record_shape(), [&]() -> std::string {
                            if (!may_approve) may_approve = allows_action(request, db, {"action.costing.approve"});
                            return *may_approve ? std::string() : std::string("Permission denied.");
                        });
                    Json replies = Json::array();
                    for (std::size_t at = 0; at < outcomes.size(); ++at)
                        replies.push_back(batch_form_reply(outcomes[at], at < expects.size() ? expects[at] : ""));
                    return Json{{"items", std::move(replies)}};
                });
    router.post("/api/costing/forms/delete", "/api/costing/forms/delete", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.costing.delete_style");
                    std::vector<std::pair<Json, Json>> pairs;
                    for (const auto& pair : body_list(request.body, "pairs"))
                        if (pair.is_object()) pairs.emplace_back(pair.value("style_code", Json()), pair.value("option", Json()));
                    return Json{{"deleted_count", store::delete_costing_forms(db, pairs)}};
                });
    router.post("/api/costing/forms/line-fields", "/api/costing/forms/line-fields", Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    if (!allows_costing_line_fields(request, db)) throw HttpError(403, "Permission denied.");
                    auto result = store::set_costing_form_line_fields(
                        db, text_list(request.body, "style_codes"), text_list(request.body, "lists"),
                        body_object(request.body, "match"), synced_line_fields(request.body),
                        trim(json_text(request.body.value("updated_at", Json()))),
                        domain::costing::costing_form_record_shape());
                    // The changed lines, not the forms: a price reaches a thousand forms at once.
                    return Json{{"changed_lines", result.changed_lines}, {"changes", items_json(result.changes)}};
                });
}

}  // namespace moravel::server
