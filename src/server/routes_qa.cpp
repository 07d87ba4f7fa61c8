// Quality inspections, one record per request: each write is one transaction
// of the store that runs the quality rules of src/domain/quality, appends its
// audit rows and checks the command's own right. The defect library changes
// entry by entry.
#include "core/record_edits.h"
#include "core/text.h"
#include "domain/quality/defect_changes.h"
#include "domain/quality/store_rules.h"
#include "server/routes.h"
#include "store/qa_inspections.h"

namespace moravel::server {

namespace {

// A field that is absent gets the same treatment as one sent as null, because both hand json_text
// a null Json.
std::string qa_body_text(const Json& body, const char* name) { return trim(json_text(body.value(name, Json()))); }

// Rejects an id that is blank after trimming, so a value of two spaces ends in a 400 here and does
// not reach the store as a key. Callers go on with the trimmed id, not the raw one.
std::string required_inspection_id(const Json& body) {
    std::string id = qa_body_text(body, "inspection_id");
    if (id.empty()) throw HttpError(400, "Inspection id is required.");
    return id;
}

// Who acts is read from the request's user, not from the body, so a client cannot name another
// actor or claim the administrator flag by sending fields. The flag needs the role to be exactly
// "admin".
store::QaActor qa_actor(const ApiRequest& request) {
    store::QaActor actor;
    actor.email = request.user_email();
    // The user may be absent, and dereferencing it then would be undefined behaviour; the display
    // name stays empty instead.
    actor.display_name = request.user ? record_trimmed(*request.user, "display_name") : std::string();
    actor.administrator = request.user_role() == "admin";
    return actor;
}

// Gathers two forms of edit into one RecordEdits: "changes" as an object, and the "cells" and
// "entries" lists. The parser's invalid_argument is turned into a 400, so callers run this before
// qa_answered, which does not handle that type.
RecordEdits booking_edits(const Json& body) {
    try {
        Json wire = Json::object();
        // The key is copied only when the client sent it, so an absent list stays absent in wire,
        // while one sent as null goes in as an empty list through body_list.
        if (body.contains("cells")) wire["cells"] = body_list(body, "cells");
        if (body.contains("entries")) wire["entries"] = body_list(body, "entries");
        return record_cell_edits_from_json(body.value("changes", Json::object()), wire);
    } catch (const std::invalid_argument& error) {
        throw HttpError(400, error.what());
    }
}

// The store's refusals with the status a client tells apart.
template <class Fn>
Json qa_answered(Fn&& fn) {
    // The store call has to run inside fn, since the mapping covers only what is thrown during
    // this call. Exception types other than the three below pass through unchanged.
    try {
        return fn();
    } catch (const store::QaInspectionRefused& error) {
        throw HttpError(409, error.what());
    } catch (const store::QaInspectionMissing& error) {
        throw HttpError(404, error.what());
    } catch (const store::QaInspectionForbidden& error) {
        throw HttpError(403, error.what());
    }
}

// The right asked by the reading routes; the writing routes name their own action instead.
void require_qa_module(const ApiRequest& request, const std::filesystem::path& db) {
    require_action(request, db, "module.qa");
}

}  // namespace

// Handlers outlive this call, so each copies db. The rules are captured by reference, so the
// object that qa_record_rules returns must live as long as the router does.
void register_qa_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;
    const store::QaRecordRules& rules = quality::qa_record_rules();

    // Pages by id, written as text straight from the stored records (which
    // hold no report): building records only to write them out again cost
    // more than the query.
    router.get_raw("/api/qa/inspections", "/api/qa/inspections", Guard::SessionWithStatement,
                   [db](ApiRequest& request, httplib::Response& res) {
                       // Must come before any reply text is built: this handler fills the response
                       // itself, and a refusal has to leave it untouched.
                       require_qa_module(request, db);
                       std::string reply = "{\"items\":";
                       // The store appends the items straight to reply and returns the cursor of
                       // the next page. The call therefore has to stand exactly between the
                       // "items" key and the "next_cursor" key, or the hand-built JSON breaks.
                       Json next = store::append_qa_inspections_page_text(db, page_cursor_text(request), LIST_PAGE_BYTES,
                                                                          LIST_PAGE_ROWS, reply);
                       reply += ",\"next_cursor\":";
                       // The cursor goes through dump_json as a text, which adds the quotes and
                       // escapes what needs it; without a next page the bare word null is written.
                       // This is the same shape page_reply gives.
                       reply += next.is_null() ? std::string("null") : dump_json(Json(json_text(next)));
                       reply += '}';
                       res.status = 200;
                       res.body = std::move(reply);
                       res.set_header("Content-Type", "application/json; charset=utf-8");
                   });
    router.get("/api/qa/inspection", "/api/qa/inspection", Guard::SessionWithStatement, [db](ApiRequest& request) {
        require_qa_module(request, db);
        std::string id = trim(request.query("inspection_id"));
        if (id.empty()) throw HttpError(400, "Inspection id is required.");
        auto item = store::find_qa_inspection(db, id);
        if (!item) throw HttpError(404, "This inspection does not exist any more.");
        return Json{{"item", *item}};
    });
    router.post("/api/qa/inspection/create", "/api/qa/inspection/create", Guard::SessionWithStatement,
                [db, &rules](ApiRequest& request) {
                    // Creating asks for a production action, while the other writes registered
                    // here ask for qa actions.
                    require_action(request, db, "action.production.booking_inspection");
                    // A missing item arrives as an empty object rather than an error, so judging
                    // its content is left to the store and its rules. The reference stays valid
                    // because the lambda below runs before the handler returns.
                    const Json& item = body_object(request.body, "item");
                    return qa_answered([&] { return Json{{"item", store::create_qa_inspection(db, rules, item, qa_actor(request))}}; });
                });
    router.post("/api/qa/inspection/edit", "/api/qa/inspection/edit", Guard::SessionWithStatement,
                [db, &rules](ApiRequest& request) {
                    require_action(request, db, "action.qa.edit");
                    std::string id = required_inspection_id(request.body);
                    RecordEdits edits = booking_edits(request.body);
                    return qa_answered([&] {
                        return Json{{"item", store::edit_qa_inspection_booking(db, rules, id, edits, qa_actor(request))}};
                    });
                });
    router.post("/api/qa/inspection/start", "/api/qa/inspection/start", Guard::SessionWithStatement,
                [db, &rules](ApiRequest& request) {
                    require_action(request, db, "action.qa.inspection");
                    std::string id = required_inspection_id(request.body);
                    return qa_answered([&] { return Json{{"item", store::start_qa_inspection(db, rules, id, qa_actor(request))}}; });
                });
    // Registers two routes with one handler that differ only in the complete flag. The flag is
    // captured by value, since the loop variable is gone once the loop ends.
    for (bool complete : {false, true}) {
        std::string path = complete ? "/api/qa/inspection/complete" : "/api/qa/inspection/report";
        router.post(path, path, Guard::SessionWithStatement, [db, &rules, complete](ApiRequest& request) {
            require_action(request, db, "action.qa.inspection");
            std::string id = required_inspection_id(request.body);
            // The body's shape picks the path: cell edits here, a whole report below. Presence
            // alone decides, so {"cells": null} still takes this branch, with an empty list.
            if (request.body.contains("cells") || request.body.contains("entries")) {
                RecordEdits edits = booking_edits(request.body);
                return qa_answered([&] {
                    return Json{{"item", store::save_qa_inspection_report_edits(db, rules, id, edits, complete,
                                                                                qa_actor(request))}};
                });
            }
            const Json& report = body_object(request.body, "inspection_report");
            // Keeps three cases apart for the store: no base sent is an empty optional, a base
            // sent as null is an optional holding null, and anything else is the base itself.
            std::optional<Json> base;
            if (request.body.contains("report_base")) base = request.body["report_base"];
            // The default applies only when the key is absent; a result sent as null is passed on
            // as null.
            Json result = request.body.value("result", Json(""));
            return qa_answered([&] {
                return Json{{"item", store::save_qa_inspection_report(db, rules, id, report, result, base, complete,
                                                                      qa_actor(request))}};
            });
        });
    }
    router.post("/api/qa/inspection/delete", "/api/qa/inspection/delete", Guard::SessionWithStatement,
                [db, &rules](ApiRequest& request) {
                    require_action(request, db, "action.qa.delete");
                    std::string id = required_inspection_id(request.body);
                    return qa_answered([&] {
                        auto deleted = store::delete_qa_inspection(db, rules, id, qa_actor(request));
                        // The answer is ok even if the store reports that nothing was deleted;
                        // deleted_count, 1 or 0, tells the two apart.
                        return Json{{"ok", true}, {"deleted_count", deleted ? 1 : 0}};
                    });
                });
    // Every target in one transaction: a started one that the user may not delete refuses them all.
    router.post("/api/qa/inspections/delete", "/api/qa/inspections/delete", Guard::SessionWithStatement,
                [db, &rules](ApiRequest& request) {
                    require_action(request, db, "action.qa.delete");
                    std::vector<std::string> ids;
                    // A missing or null list is a 400 and the batch size is limited by
                    // required_list, but an empty list passes. Ids go to the store exactly as
                    // sent, without the trimming of the single delete.
                    for (const auto& id : required_list(request.body, "inspection_ids")) {
                        if (!id.is_string()) throw HttpError(400, "Inspection ids are texts.");
                        ids.push_back(id.get<std::string>());
                    }
                    return qa_answered([&] {
                        Json deleted = Json::array();
                        for (auto& id : store::delete_qa_inspections(db, rules, ids, qa_actor(request))) deleted.push_back(std::move(id));
                        // Taken before deleted is moved into the reply: a moved-from Json is null
                        // and its size would read 0.
                        const auto count = deleted.size();
                        return Json{{"ok", true}, {"deleted_ids", std::move(deleted)}, {"deleted_count", count}};
                    });
                });

    router.get("/api/qa/defect-codes", "/api/qa/defect-codes", Guard::SessionWithStatement,
               [db, &rules](ApiRequest& request) {
                   require_qa_module(request, db);
                   return Json{{"items", items_json(store::load_qa_defect_codes(db, rules))}};
               });
    router.post("/api/qa/defect-codes/changes", "/api/qa/defect-codes/changes", Guard::SessionWithStatement,
                [db, &rules](ApiRequest& request) {
                    require_action(request, db, {"action.qa.edit", "action.qa.inspection"});
                    const Json& changes = required_list(request.body, "changes");
                    // The rows of the codes changed and the codes deleted; every stored
                    // code beside them, so that a client reads again only when others
                    // added or removed codes.
                    store::QaDefectCodeChanges changed = store::change_qa_defect_codes(db, rules, changes);
                    // Built before changed.codes is moved further down; rows and deleted are
                    // copied here.
                    Json reply{{"items", items_json(changed.rows)}, {"deleted", changed.deleted}};
                    // A client that names the codes it expects hears only whether they are the stored ones.
                    const Json expected = request.body.value("codes_digest", Json());
                    // The digest is taken over the codes after this change, so a match means the
                    // client predicted the outcome, and codes_held replaces the full list. An
                    // absent digest, one that is not a text or one that differs gets the codes
                    // themselves. The reply thus carries one of the two keys, not both.
                    if (expected.is_string() && expected.get<std::string>() == quality::qa_defect_codes_digest(changed.codes))
                        reply["codes_held"] = true;
                    else
                        reply["codes"] = std::move(changed.codes);
                    return reply;
                });
}

}  // namespace moravel::server
