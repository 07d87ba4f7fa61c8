// Entry-by-entry merges of shared tech-pack data: consumption lines by line id
// and POM translations by key, each in one transaction on the server.
#include "core/text.h"
#include "core/record_edits.h"
#include "domain/production/overlays.h"
#include "server/production_material_edits.h"
#include "server/production_order_save.h"
#include "server/rule_transactions.h"
#include "server/routes.h"
#include "store/tech_pack_merge.h"

#include <optional>

namespace moravel::server {

namespace {
// Consumption lines are written by the detail window and by the syncs of the
// costing, BOM and production modules; every BOM command that saves items runs
// the consumption rule.
const std::initializer_list<std::string_view> CONSUMPTION_WRITES_BEYOND_PRODUCTION = {
    "action.tech_pack.detail_save", "action.consumption.approve", "action.costing.edit_row",
    "action.bom.edit", "action.bom.approve", "action.bom.new", "action.bom.copy", "action.bom.import_fds",
    "action.bom.generate_from_tech_pack", "action.bom.import_bulk_fabric", "action.bom.import_bulk_trims"};
const std::initializer_list<std::string_view> CONSUMPTION_WRITES = {
    "action.tech_pack.detail_save", "action.consumption.approve", "action.costing.edit_row",
    "action.bom.edit", "action.bom.approve", "action.bom.new", "action.bom.copy", "action.bom.import_fds",
    "action.bom.generate_from_tech_pack", "action.bom.import_bulk_fabric", "action.bom.import_bulk_trims",
    "action.production.edit"};

// The production module edits a material's consumption and fabric weight and
// nothing else: a caller holding only its right changes just those fields of
// production lines.
bool production_material_change(const Json& change) {
    if (!change.is_object()) return false;
    if (to_lower_ascii(trim(json_text(change.value("version_type", Json())))) != "production") return false;
    if (to_lower_ascii(trim(json_text(change.value("op", Json())))) != "change") return false;
    auto fields = change.find("fields");
    if (fields == change.end() || !fields->is_object()) return false;
    for (auto it = fields->begin(); it != fields->end(); ++it)
        if (it.key() != "consumption" && it.key() != "fabric_weight" && it.key() != "fabric_weight_uom") return false;
    return true;
}

// The order's save that came with a material edit, in a savepoint of its
// transaction: refused, it stores nothing and its refusal is the answer,
// the lines and their follow-ups stay stored.
Json production_order_in_savepoint(store::Connection& conn, const store::ProductionOverlaySave& save, const Json& body) {
    Json answer;
    std::exception_ptr failure = step_in_savepoint(conn, "production_order", [&] {
        answer = production_order_save_answer(
            store::save_production_overlay_in(conn, domain::production::production_overlay_rules(), save), body);
    });
    if (!failure) return answer;
    Json refused;
    try {
        std::rethrow_exception(failure);
    } catch (const RecordEditConflict& conflict) {
        refused = record_edit_conflict_body(conflict);
        refused["status"] = 409;
    } catch (const std::invalid_argument& error) {
        refused = Json{{"status", 400}, {"detail", error.what()}};
    }
    return Json{{"error", std::move(refused)}};
}

void require_consumption_write(const ApiRequest& request, const std::filesystem::path& db, const Json& changes) {
    if (allows_action(request, db, CONSUMPTION_WRITES_BEYOND_PRODUCTION)) return;
    require_action(request, db, "action.production.edit");
    if (!changes.is_array()) return;
    for (const auto& change : changes)
        if (!production_material_change(change))
            throw HttpError(403, "Production may change only the consumption and fabric weight of production lines.");
}
}  // namespace

void register_tech_pack_merge_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;
    router.post("/api/tech-pack/consumption-lines", "/api/tech-pack/consumption-lines", Guard::Session,
                [db](ApiRequest& request) {
                    require_action(request, db, CONSUMPTION_WRITES);
                    std::string style = trim(json_text(request.body.value("style_code", Json())));
                    const Json& changes = required_list(request.body, "changes");
                    require_consumption_write(request, db, changes);
                    if (style.empty()) throw HttpError(400, "Style code is required.");
                    // A conflict answers 409 with the lines that moved on.
                    auto saved = store::merge_tech_pack_consumption_lines(db, style, changes);
                    if (!saved) throw HttpError(400, "Style code is required.");
                    return Json{{"item", *saved}};
                });
    // Several styles' line changes in one request and transaction (an import's
    // production lines); a style that meets another user's edit answers
    // "conflict" and stores nothing, the others are stored.
    router.post("/api/tech-pack/consumption-lines/batch", "/api/tech-pack/consumption-lines/batch", Guard::Session,
                [db](ApiRequest& request) {
                    require_action(request, db, CONSUMPTION_WRITES);
                    const Json& styles = required_list(request.body, "styles");
                    for (const auto& entry : styles)
                        require_consumption_write(request, db,
                                                  entry.is_object() ? entry.value("changes", Json()) : Json());
                    Json replies = Json::array();
                    for (const auto& outcome : store::merge_tech_pack_consumption_lines_batch(db, styles)) {
                        Json reply{{"style_code", outcome.style_code}};
                        if (outcome.stored) {
                            reply["result"] = "stored";
                            reply["item"] = *outcome.stored;
                        } else {
                            reply["result"] = "conflict";
                            reply["detail"] = outcome.conflict;
                        }
                        replies.push_back(std::move(reply));
                    }
                    return Json{{"items", replies}};
                });
    // A production order's material edit: its lines' consumption and fabric
    // weight, then the costing form and the BOM items' consumption rows of the
    // lines that changed, in one request. A sync that fails leaves the lines
    // stored and answers why under "warnings".
    router.post("/api/tech-pack/production-material-edits", "/api/tech-pack/production-material-edits",
                Guard::Session, [db](ApiRequest& request) {
                    require_action(request, db, CONSUMPTION_WRITES);
                    std::string style = trim(json_text(request.body.value("style_code", Json())));
                    const Json& changes = required_list(request.body, "changes");
                    require_consumption_write(request, db, changes);
                    for (const auto& change : changes)
                        if (!production_material_change(change))
                            throw HttpError(400, "Only the consumption and fabric weight of production lines are changed here.");
                    if (style.empty()) throw HttpError(400, "Style code is required.");
                    if (changes.empty()) throw HttpError(400, "No line changes were sent.");
                    // The client's stamp of the record it holds: unchanged since, the
                    // answer is the changed lines and the stamps, not the whole record.
                    const std::string base = trim(json_text(request.body.value("base_updated_at", Json())));
                    // The order's own changed fields may come along: stored after
                    // the lines in the same transaction, answered under "production_order".
                    std::optional<store::ProductionOverlaySave> order;
                    const Json* order_body = nullptr;
                    if (auto it = request.body.find("production_order"); it != request.body.end() && !it->is_null()) {
                        if (!it->is_object()) throw HttpError(400, "production_order must be an object.");
                        require_action(request, db, "action.production.edit");
                        order = production_order_save_of(*it);
                        order_body = &*it;
                    }
                    Json order_answer;
                    auto stored = store::with_transaction(db, store::Access::WriteRecords, [&](store::Connection& conn) {
                        auto done = store_production_material_edits_in(conn, style, changes, base);
                        if (order) order_answer = production_order_in_savepoint(conn, *order, *order_body);
                        return done;
                    });
                    Json warnings = Json::object();
                    if (!stored.costing_error.empty()) warnings["costing"] = stored.costing_error;
                    if (!stored.bom_error.empty()) warnings["bom"] = stored.bom_error;
                    // Moved into the answer: the tech pack is the style's whole record.
                    auto moved = [](std::vector<Record>& rows) {
                        Json items = Json::array();
                        for (auto& row : rows) items.push_back(std::move(row));
                        return items;
                    };
                    Json answer = Json::object();
                    if (stored.base_unchanged) {
                        answer["lines"] = production_lines_of_ids(stored.tech_pack, changes);
                        answer["stamps"] = Json{{"style_code", stored.tech_pack.value("style_code", Json(style))},
                                                {"created_at", stored.tech_pack.value("created_at", Json(""))},
                                                {"updated_at", stored.tech_pack.value("updated_at", Json(""))}};
                    } else {
                        answer["item"] = std::move(stored.tech_pack);
                    }
                    answer["costing_forms"] = moved(stored.costing_forms);
                    answer["bom_items"] = moved(stored.bom_items);
                    answer["bom_consumption"] = std::move(stored.bom_consumption);
                    answer["warnings"] = std::move(warnings);
                    if (order) answer["production_order"] = std::move(order_answer);
                    return answer;
                });
    router.post("/api/tech-pack/pom-translations/merge", "/api/tech-pack/pom-translations/merge", Guard::Session,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.tech_pack.detail_save");
                    const Json& entries = body_object(request.body, "entries");
                    return Json{{"value", store::merge_tech_pack_pom_translations(db, entries)}};
                });
}

}  // namespace moravel::server
