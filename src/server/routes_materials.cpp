// Material documents one by one: purchase order lines, goods receipts,
// issues and warehouses, each a table of its own. A new document keeps the id
// its form made, an edit sends cells with their bases, a delete names the
// revised time it loaded. The sums and the order demand that the BOM's
// requirement figures read, and the automatic orders of shared materials,
// stored once per material in one transaction. Each route checks its right.
#include "core/record_edits.h"
#include "core/text.h"
#include "core/timeutil.h"
#include "domain/materials/document_rules.h"
#include "domain/materials/inventory.h"
#include "domain/materials/records.h"
#include "server/routes.h"
#include "store/materials.h"

#include <chrono>
#include <optional>
#include <stdexcept>

namespace moravel::server {

namespace {

namespace materials = domain::materials;
using store::MaterialTable;

// One row of the table below. register_material_routes makes five routes of each: the list, one
// document, create, edit and delete. A further document table needs a row here and a matching kind
// in the domain's MaterialKind.
struct MaterialRoute {
    MaterialTable table;
    const char* path;  // "/api/materials/<path>"
    // Alternatives, not a set to hold in full: any one of them opens the route. The list does not
    // own its elements; they live as long as MATERIAL_ROUTES does, and registration copies them
    // into a vector for the handlers.
    std::initializer_list<std::string_view> rights;
};

// Orders are purchasing's, warehouses and issues the warehouse's, receipts either's.
const MaterialRoute MATERIAL_ROUTES[] = {
    {MaterialTable::PurchaseOrder, "purchase-orders", {"module.purchasing"}},
    {MaterialTable::Receipt, "receipts", {"module.purchasing", "module.warehouse"}},
    {MaterialTable::Issue, "issues", {"module.warehouse"}},
    {MaterialTable::Warehouse, "warehouses", {"module.warehouse"}},
};

template <class Fn>
Json material_answer(Fn&& fn) {
    // Parsing and rule checks that throw std::invalid_argument belong inside fn, so that they
    // answer 400 with their own text; that text reaches the client as written. A document that is
    // gone answers 404.
    try {
        return fn();
    } catch (const store::MaterialDocumentMissing& error) {
        throw HttpError(404, error.what());
    } catch (const std::invalid_argument& error) {
        throw HttpError(400, error.what());
    }
}

std::string material_body_text(const Json& body, const char* name) { return trim(json_text(body.value(name, Json()))); }

// The approved received quantity a receipt's save was asked over ("accept_received"), none when absent.
std::optional<std::int64_t> accepted_received(const Json& body) {
    // Absent and blank both mean that nothing was accepted, which is not the same as an accepted
    // quantity of zero: that one is returned as a value.
    std::string text = material_body_text(body, "accept_received");
    if (text.empty()) return std::nullopt;
    auto e4 = materials::material_quantity_e4(text);
    // Returning the empty result here would make an unreadable quantity look like one that was
    // never sent, so it is refused instead.
    if (!e4) throw HttpError(400, "accept_received must be a quantity.");
    return e4;
}

}  // namespace

void register_material_routes(ApiRouter& router, const ServerOptions& options) {
    const auto db = options.db_path;
    // Handlers copy this pointer and not the rules themselves, so the object it points to has to
    // outlive the router.
    const store::MaterialDocumentRules* rules = &materials::material_document_rules();

    for (const auto& route : MATERIAL_ROUTES) {
        const std::string base = std::string("/api/materials/") + route.path;
        const MaterialTable table = route.table;
        // A copy that the check below can own. The views inside point at string literals, which
        // last for the whole run.
        const std::vector<std::string_view> rights(route.rights.begin(), route.rights.end());
        // Asks for one right at a time and stops at the first one granted. For receipts, a caller
        // with module.purchasing passes on the first round, one with only module.warehouse on the
        // second; 403 follows when the list runs out.
        auto check = [db, rights](const ApiRequest& request) {
            for (auto right : rights)
                if (allows_action(request, db, {right})) return;
            throw HttpError(403, "Permission denied.");
        };
        // The cast goes by number alone, so MaterialTable and MaterialKind must give each document
        // the same value; an entry added or moved in one enum has to be matched in the other. The
        // key serves both as the query parameter of "/one" and as the body field of edit and
        // delete.
        const char* id_key = materials::material_kind_info(static_cast<materials::MaterialKind>(table)).id_key;

        // The handlers take table, check and id_key by value: all three are locals of this round
        // of the loop, and the next round has its own.
        router.get(base, base, Guard::SessionWithStatement, [db, rules, table, check](ApiRequest& request) {
            check(request);
            return page_reply(store::list_material_documents_page(db, *rules, table, page_cursor_text(request),
                                                                  LIST_PAGE_BYTES, LIST_PAGE_ROWS));
        });
        // One document, for a form that opens it: a document gone is said so.
        router.get(base + "/one", base + "/one", Guard::SessionWithStatement,
                   [db, rules, table, check, id_key](ApiRequest& request) {
                       check(request);
                       std::string id = trim(request.query(id_key));
                       if (id.empty()) throw HttpError(400, std::string(id_key) + " is required.");
                       auto found = store::read_material_document(db, *rules, table, id);
                       // The id was given but nothing is stored under it, so this is a 404, apart
                       // from the 400 for an id left out.
                       if (!found) throw HttpError(404, "This record was deleted by another user.");
                       return Json{{"item", *found}};
                   });
        router.post(base + "/create", base + "/create", Guard::SessionWithStatement,
                    [db, rules, table, check](ApiRequest& request) {
                        check(request);
                        const Json& item = body_object(request.body, "item");
                        return material_answer([&] {
                            // accepted_received is worked out as an argument, so a bad quantity is
                            // refused before the store is entered.
                            auto created = store::create_material_document(db, *rules, table, item, now_local_text(),
                                                                           accepted_received(request.body));
                            // The store's own created flag is passed on beside the record, so a
                            // client can tell a document made by this call from one merely
                            // returned by it.
                            return Json{{"item", created.record}, {"created", created.created}};
                        });
                    });
        router.post(base + "/edit", base + "/edit", Guard::SessionWithStatement,
                    [db, rules, table, check, id_key](ApiRequest& request) {
                        check(request);
                        std::string id = material_body_text(request.body, id_key);
                        if (id.empty()) throw HttpError(400, std::string(id_key) + " is required.");
                        return material_answer([&] {
                            // The first argument is an empty object on purpose: "changes" in the
                            // body is ignored here, and an edit can only come as cells. The
                            // conversion stands inside material_answer so that a malformed cell
                            // becomes a 400.
                            RecordEdits edits = record_cell_edits_from_json(
                                Json::object(), Json{{"cells", body_list(request.body, "cells")}});
                            return Json{{"item", store::edit_material_document(db, *rules, table, id, edits,
                                                                               now_local_text(),
                                                                               accepted_received(request.body))}};
                        });
                    });
        router.post(base + "/delete", base + "/delete", Guard::SessionWithStatement,
                    [db, rules, table, check, id_key](ApiRequest& request) {
                        check(request);
                        std::string id = material_body_text(request.body, id_key);
                        if (id.empty()) throw HttpError(400, std::string(id_key) + " is required.");
                        // updated_at is the time the client loaded the document with; it is passed
                        // on as trimmed text for the store to judge.
                        bool deleted = store::delete_material_document(db, *rules, table, id,
                                                                       material_body_text(request.body, "updated_at"));
                        // "ok" is fixed and says only that the request was served; "deleted" is
                        // the one that tells whether a document went.
                        return Json{{"ok", true}, {"deleted", deleted}};
                    });
    }

    // The Warehouse page: its status line, the documents that name a
    // warehouse, and the stock per warehouse, style, item and unit.
    router.get("/api/materials/receipts/history", "/api/materials/receipts/history", Guard::SessionWithStatement,
               [db, rules](ApiRequest& request) {
                   require_action(request, db, {"module.purchasing", "module.warehouse"});
                   return Json{{"items", items_json(store::list_material_receipts_of_line(
                                             db, *rules, request.query("po_record_id")))}};
               });
    // What the Purchasing page's received column shows: the approved receipts
    // summed per order line by the database, or those of one line after a save.
    router.get("/api/materials/purchase-orders/received", "/api/materials/purchase-orders/received",
               Guard::SessionWithStatement, [db, rules](ApiRequest& request) {
                   // The same two rights as the receipts table, since these figures are sums over
                   // receipts.
                   require_action(request, db, {"module.purchasing", "module.warehouse"});
                   // Three cases: no parameter leaves this unset and asks for all lines, a filled
                   // one narrows the sums to that line, and a blank one is refused. Testing
                   // has_param and not the text keeps a form that lost its id from loading the
                   // whole list.
                   std::optional<std::string> line;
                   if (request.http.has_param("po_record_id")) {
                       line = trim(request.query("po_record_id"));
                       if (line->empty()) throw HttpError(400, "po_record_id is required.");
                   }
                   // Rows as lists in the order of "columns": one per line, tens of thousands of them.
                   Json rows = Json::array();
                   // The values are pushed by position, so their order must follow the "columns"
                   // list in the reply below.
                   for (const auto& sum : store::material_received_by_line(db, *rules, line))
                       rows.push_back(Json::array({sum.po_record_id, sum.received_e4, sum.approved_receipts}));
                   return Json{{"columns", {"po_record_id", "received_e4", "approved_receipts"}},
                               {"rows", std::move(rows)}};
               });
    router.get("/api/materials/counts", "/api/materials/counts", Guard::SessionWithStatement,
               [db, rules](ApiRequest& request) {
                   require_action(request, db, "module.warehouse");
                   auto counts = store::count_material_documents(db, *rules);
                   // Purchase orders are not among these counts: the route asks for the warehouse
                   // right, and orders belong to purchasing.
                   return Json{{"warehouses", counts.warehouses}, {"receipts", counts.receipts}, {"issues", counts.issues}};
               });
    router.get("/api/materials/warehouses/uses", "/api/materials/warehouses/uses", Guard::SessionWithStatement,
               [db, rules](ApiRequest& request) {
                   require_action(request, db, "module.warehouse");
                   return Json{{"documents", store::count_warehouse_documents(db, *rules, request.query("warehouse_code"))}};
               });
    router.get("/api/materials/inventory", "/api/materials/inventory", Guard::SessionWithStatement,
               [db, rules](ApiRequest& request) {
                   require_action(request, db, {"module.warehouse", "module.purchasing"});
                   // Left unset, the sums cover the whole stock. An item or a warehouse code sets
                   // it; a style code is read along with them but does not narrow the result
                   // alone. With just item_code=A1 the key has an empty warehouse and an empty
                   // style.
                   std::optional<store::MaterialStockKey> only;
                   if (!request.query("item_code").empty() || !request.query("warehouse_code").empty())
                       only = store::MaterialStockKey{trim(request.query("warehouse_code")),
                                                      trim(request.query("style_code")), trim(request.query("item_code"))};
                   // The store supplies the sums and the domain turns them into rows, so how
                   // on-hand stock is reckoned is not decided in this route.
                   auto rows = materials::build_inventory_rows(store::material_stock_sums(db, *rules, only));
                   // Rows as lists in the order of "columns": tens of thousands of them.
                   static const char* const columns[] = {"inventory_id", "warehouse_code", "style_code", "item_code",
                                                         "uom", "ordered_qty", "received_qty", "issued_qty",
                                                         "on_hand_qty"};
                   Json list = Json::array();
                   // One array of names both picks the cells and goes out as "columns", so the two
                   // cannot drift apart. The row is const, so a name it lacks is not added by the
                   // lookup: add a column only when build_inventory_rows sets it.
                   for (const auto& row : rows) {
                       Json cells = Json::array();
                       for (const char* column : columns) cells.push_back(row[column]);
                       list.push_back(std::move(cells));
                   }
                   return Json{{"columns", columns}, {"rows", std::move(list)}};
               });

    // What the BOM's requirement figures read: whole ten-thousandths per
    // material, and whether the caller may have the automatic orders made.
    router.get("/api/materials/sums", "/api/materials/sums", Guard::SessionWithStatement,
               [db, rules](ApiRequest& request) {
                   // The BOM page reads these sums too, hence the wider list of rights than for
                   // the stock itself.
                   require_action(request, db, {"module.bom", "module.purchasing", "module.warehouse"});
                   // Rows as lists in the order of "columns": thousands of them, read at every BOM load.
                   Json rows = Json::array();
                   // Quantities stay whole numbers of ten-thousandths, as in the other _e4 fields:
                   // 125000 stands for 12.5. Nothing is rounded on the way to the client.
                   for (const auto& sum : store::material_document_sums(db, *rules)) {
                       Json row = Json::array();
                       // No names are looked up here: the values go out in the order the record
                       // yields them. The store must therefore keep its fields in the order of the
                       // "columns" list below, or figures would land under the wrong heading.
                       for (const auto& [key, value] : sum.items()) row.push_back(value);
                       rows.push_back(std::move(row));
                   }
                   // may_order uses allows_action, which answers false where require_action would
                   // refuse, so a reader without purchasing still gets the figures. It is only a
                   // hint for the page; the auto-orders route checks the right itself.
                   return Json{{"columns", {"item_id", "style_code", "item_code", "uom", "ordered_e4", "received_e4",
                                            "issued_e4"}},
                               {"rows", std::move(rows)},
                               {"may_order", allows_action(request, db, {"module.purchasing"})}};
               });
    router.get("/api/materials/order-demand", "/api/materials/order-demand", Guard::SessionWithStatement,
               [db](ApiRequest& request) {
                   require_action(request, db, {"module.bom", "module.purchasing", "module.warehouse"});
                   // The store takes the choice of order versions as a function, which leaves that
                   // rule in the domain while the store does the reading.
                   return Json{{"demand", store::summarize_material_order_demand(
                                              db, materials::latest_order_version_ids)}};
               });
    // A load's shortages: an order for each material that no stored order holds.
    router.post("/api/materials/auto-orders", "/api/materials/auto-orders", Guard::SessionWithStatement,
                [db, rules](ApiRequest& request) {
                    require_action(request, db, "module.purchasing");
                    const Json& list = required_list(request.body, "candidates");
                    return material_answer([&] {
                        // All candidates are parsed before the store is called, so one malformed
                        // entry refuses the request with nothing stored.
                        std::vector<materials::AutoMaterialCandidate> candidates;
                        for (const auto& item : list) candidates.push_back(materials::auto_material_candidate_from_json(item));
                        // Taken once before the loop, so that every order of the batch carries the
                        // same date.
                        const std::string today = format_local_time(std::chrono::system_clock::now(), "%Y-%m-%d");
                        const std::string prefix = materials::auto_material_po_prefix(materials::material_today_token());
                        // Each request pairs a candidate's marker with a function that builds the
                        // order, because the number is not known here: the store supplies it when
                        // it calls back. Candidate and date are captured by value, so a request
                        // holds all it needs.
                        std::vector<store::AutoMaterialOrderRequest> requests;
                        for (const auto& candidate : candidates)
                            requests.push_back({candidate.marker, [candidate, today](const std::string& number) {
                                                    return materials::build_auto_material_po(candidate, number, today);
                                                }});
                        // The whole batch goes over in one call and not in a loop of calls, so the
                        // store can number the orders and look for existing ones in a single
                        // transaction.
                        auto stored = store::store_auto_material_orders(db, *rules, requests, prefix, now_local_text());
                        // "created" counts the orders returned, not the candidates sent: with five
                        // candidates and three orders stored it says 3.
                        return Json{{"items", items_json(stored)}, {"created", stored.size()}};
                    });
                });
}

}  // namespace moravel::server
