/*
 * Saves, deletes and reads production orders through the server, and builds the production rows
 * the store holds. A save packs the order's edited cells with the identities of its sibling
 * orders, posts them and reads the answer into the stored overlay and the changes made to those
 * siblings. A build joins source orders, tech-pack records and overlays, then adds the latest
 * editor's name. It uses the snapshots handed in and reads from the server where they are empty. A
 * failed read of an order's detail or of the latest editors is logged and passed over, while a
 * failed save reaches the caller.
 */
#include "data/production/order_store.h"

#include "core/debug_log.h"
#include "core/ids.h"
#include "core/style_code.h"
#include "core/text.h"
#include "data/orders/order_store.h"
#include "data/techpack/tech_pack_store.h"
#include "data/entity_history.h"
#include "data/order_gateways.h"
#include "domain/common/collections.h"
#include "domain/common/entity_history.h"
#include "domain/production/build.h"
#include "domain/production/list_view.h"
#include "domain/production/overlays.h"
#include "net/operations_common.h"

#include <algorithm>
#include <array>

namespace moravel::data::production {

namespace {

using namespace net::operation_detail;

// Copies the rows out of the snapshot. A null snapshot gives an empty list, just like one without
// rows, and `build` takes either as the sign to read from the server.
std::vector<Record> rows_of(const Snapshot& snapshot) {
    std::vector<Record> rows;
    if (!snapshot) return rows;
    rows.reserve(snapshot->rows.size());
    for (const auto& row : snapshot->rows) rows.push_back(*row);
    return rows;
}

}  // namespace

std::vector<Record> load_production_overlays_from_source(const DataContext& ctx) {
    return get_all_pages(ctx.record_server(), "/api/production/overlays");
}

namespace {

// A sibling's record id and identity values in that order, read in place, in
// one pass when the row holds them in their order: a whole row holds about a
// hundred keys and a save may name hundreds of rows.
constexpr std::size_t SIBLING_KEYS = 1 + domain::production::PRODUCTION_OVERLAY_IDENTITY_KEY_NAMES.size();
// Slot 0 holds the record id and slot n the identity key n - 1. sibling_key and the loops up to
// SIBLING_KEYS rely on the same shift by one.
std::array<std::string, SIBLING_KEYS> sibling_texts(const Json& row) {
    std::array<std::string, SIBLING_KEYS> texts;
    if (!row.is_object()) return texts;
    const auto& fields = row.get_ref<const Json::object_t&>();
    // Carried from one lookup to the next, which makes the single pass possible, so the calls
    // below should keep the order in which rows hold these keys.
    std::size_t from = 0;
    auto text = [&](std::string_view key) {
        const Json* value = find_field_from(fields, from, key);
        return value ? trim(truthy_text(*value)) : std::string();
    };
    texts[0] = text("record_id");
    const auto& keys = domain::production::PRODUCTION_OVERLAY_IDENTITY_KEYS();
    for (std::size_t at = 0; at < keys.size(); ++at) texts[at + 1] = text(keys[at]);
    return texts;
}

const std::string& sibling_key(std::size_t at) {
    static const std::string record_id = "record_id";
    return at == 0 ? record_id : domain::production::PRODUCTION_OVERLAY_IDENTITY_KEYS()[at - 1];
}

// {"same": {key: the value every sibling holds}, "keys": [the other keys],
// "rows": [[each sibling's values of them]]}: a style and season's hundreds
// of orders share their style, season and source type.
Json sibling_table(const ProductionSiblingRows& siblings) {
    // `siblings` must not be empty, since texts.front() is read for the shared values;
    // production_order_save_body tests for that first.
    std::vector<std::array<std::string, SIBLING_KEYS>> texts;
    texts.reserve(siblings.size());
    for (const Record* sibling : siblings) texts.push_back(sibling_texts(*sibling));
    std::vector<std::size_t> varying;
    Json same = Json::object();
    for (std::size_t key = 0; key < SIBLING_KEYS; ++key) {
        // The record id counts as varying even with a single sibling, so that a row names its
        // order. Siblings r1 and r2, both of style A and season S, give A and S in `same`,
        // record_id in `keys` and [[r1],[r2]] in `rows`; if r2 had season T, the season would move
        // to `keys`.
        const bool shared = key != 0 && std::all_of(texts.begin(), texts.end(),
                                                     [&](const auto& row) { return row[key] == texts.front()[key]; });
        // A key that is empty for every sibling ends up in neither part, so an absent key has to
        // be read as an empty value.
        if (!shared) varying.push_back(key);
        else if (!texts.front()[key].empty()) same[sibling_key(key)] = texts.front()[key];
    }
    Json keys = Json::array();
    for (std::size_t key : varying) keys.push_back(sibling_key(key));
    Json rows = Json::array();
    rows.get_ref<Json::array_t&>().reserve(texts.size());
    // The texts can be moved out now, because the shared values were copied into `same` before.
    // Values follow the order of `varying`, as `keys` does, which is how they are matched.
    for (auto& row : texts) {
        Json& values = rows.emplace_back(Json::array());
        values.get_ref<Json::array_t&>().reserve(varying.size());
        for (std::size_t key : varying) values.push_back(std::move(row[key]));
    }
    return Json{{"same", std::move(same)}, {"keys", std::move(keys)}, {"rows", std::move(rows)}};
}

// Holds pointers into `siblings`, so the vector must stay alive and unchanged while they are used.
ProductionSiblingRows rows_of(const std::vector<Record>& siblings) {
    ProductionSiblingRows rows;
    rows.reserve(siblings.size());
    for (const auto& sibling : siblings) rows.push_back(&sibling);
    return rows;
}

}  // namespace

// A blank record id is kept, while other blank values are left out.
Record production_sibling_identity(const Json& row) {
    auto texts = sibling_texts(row);
    Record kept = Record{{"record_id", std::move(texts[0])}};
    for (std::size_t key = 1; key < SIBLING_KEYS; ++key)
        if (!texts[key].empty()) kept[sibling_key(key)] = std::move(texts[key]);
    return kept;
}

// Counts orders, not changes: one change with 40 ids and 40 changes with one id each both give 40.
std::size_t ProductionOrderSaved::sibling_count() const {
    std::size_t count = 0;
    for (const auto& change : sibling_changes) count += change.ids.size();
    return count;
}

Json production_order_save_body(const Record& order, const RecordEdits& edits, const ProductionSiblingRows& siblings,
                                const ProductionOrderSending& sending) {
    // Built in place: a list of hundreds of identities is not copied on its way.
    Json payload = Json::object();
    payload["record_id"] = trim(json_text(order.value("record_id", Json())));
    // The server reads the order for its identity and what the derive step
    // takes; a list text (the material copy, tens of KB) is merged from cells.
    Json& sent_order = payload["order"] = domain::production::compact_production_overlay(order);
    // Erased from the payload's own copy, so `order` stays whole. The reference is done with
    // before the next key is added to `payload`.
    for (const auto& key : domain::production::production_overlay_rules().list_text_keys) sent_order.erase(key);
    payload["cells"] = std::move(record_cell_edits_json(edits)["cells"]);
    if (sending.siblings_as_list) {
        // The server takes only a sibling's identity (its record id, style and season among it).
        Json& identity = payload["siblings"] = Json::array();
        identity.get_ref<Json::array_t&>().reserve(siblings.size());
        for (const Record* sibling : siblings) identity.push_back(production_sibling_identity(*sibling));
    } else if (!siblings.empty()) {
        payload["sibling_table"] = sibling_table(siblings);
    }
    // The other orders' values once for all of them (an older server answers each).
    payload["siblings_answer"] = "changes";
    // The hash lets the answer confirm the text without repeating it: if as_sent names
    // materials_json, production_order_saved_of puts the caller's copy into the overlay. It must
    // therefore be given the same materials_copy.
    if (!sending.materials_copy.empty())
        payload["sent_digests"] = Json{{"materials_json", sha256_hex(sending.materials_copy)}};
    return payload;
}

// Tells whether the save can stand as answered. Without siblings there was nothing to read, and a
// refusal is an answer in itself; otherwise the reply must carry siblings_read.
bool production_order_answer_read_siblings(const Record& reply, const ProductionSiblingRows& siblings) {
    return siblings.empty() || reply.contains("error") || reply.contains("siblings_read");
}

// Posts the save with the sibling table and, if the answer does not show that it was read, once
// more with the plain list. The second answer replaces the first and is not tested again, so two
// requests are the limit.
ProductionOrderSaved save_production_order_rows_to_source(const DataContext& ctx, const Record& order,
                                                          const RecordEdits& edits, const ProductionSiblingRows& siblings,
                                                          const ProductionOrderSending& sending) {
    constexpr const char* ROUTE = "/api/production/order/save";
    Record reply = post(ctx.record_server(), ROUTE, production_order_save_body(order, edits, siblings, sending));
    if (!sending.siblings_as_list && !production_order_answer_read_siblings(reply, siblings)) {
        ProductionOrderSending as_list = sending;
        as_list.siblings_as_list = true;
        reply = post(ctx.record_server(), ROUTE, production_order_save_body(order, edits, siblings, as_list));
    }
    return production_order_saved_of(std::move(reply), sending.materials_copy);
}

ProductionOrderSaved save_production_order_to_source(const DataContext& ctx, const Record& order,
                                                     const RecordEdits& edits, const std::vector<Record>& siblings) {
    return save_production_order_rows_to_source(ctx, order, edits, rows_of(siblings));
}

bool production_order_refused_entry_cells(const std::exception& error) {
    const auto* refused = dynamic_cast<const net::ApiStatusError*>(&error);
    // Compares the server's sentence letter for letter, so another wording there would make this
    // false. An exception of another type gives a null pointer and with it false.
    return refused && refused->status() == 400 && refused->detail() == "A production order cell names one field.";
}

// Reads the answer to an order's save, whether it had its own request or went along with a
// material save. The reply is taken by value because parts of it are moved out.
ProductionOrderSaved production_order_saved_of(Record reply, const std::string& materials_copy) {
    // Refused inside a request that stored something else: thrown as its own 409 or 400 would be.
    if (auto refused = reply.find("error"); refused != reply.end() && refused->is_object()) {
        std::vector<EditConflict> conflicts = edit_conflicts_from_json(refused->value("conflicts", Json::array()));
        // The stored record goes along with conflicts; a refusal without them carries null
        // instead.
        Json stored = conflicts.empty() ? Json() : refused->value("item", Json());
        throw net::ApiStatusError(static_cast<int>(json_number(refused->value("status", Json(400))).value_or(400)),
                                  trim(json_text(refused->value("detail", Json()))), std::move(conflicts),
                                  std::move(stored));
    }
    ProductionOrderSaved saved;
    saved.overlay = net::reply_item(reply);
    // Stored as sent: the copy the save meant is the one stored.
    if (auto sent = reply.find("as_sent"); sent != reply.end() && sent->is_array() && !materials_copy.empty())
        for (const auto& key : *sent)
            if (key == "materials_json") saved.overlay["materials_json"] = materials_copy;
    // One entry covers the siblings together: ids r2 and r3 with one set of values make a single
    // change with two ids. The list form below makes a change with one id for each sibling.
    if (auto it = reply.find("sibling_changes"); it != reply.end() && it->is_object()) {
        ProductionSiblingChange change;
        for (const auto& id : it->value("ids", Json::array()))
            if (std::string text = trim(json_text(id)); !text.empty()) change.ids.push_back(std::move(text));
        if (auto values = it->find("values"); values != it->end() && values->is_object()) change.values = std::move(*values);
        change.updated_at = trim(json_text(it->value("updated_at", Json())));
        if (!change.ids.empty()) saved.sibling_changes.push_back(std::move(change));
    } else if (auto list = reply.find("siblings"); list != reply.end() && list->is_array()) {
        saved.sibling_changes.reserve(list->size());
        for (const auto& sibling : *list) {
            if (!sibling.is_object()) continue;
            ProductionSiblingChange change;
            change.ids.push_back(trim(json_text(sibling.value("record_id", Json()))));
            // A shared key the sibling lacks is set to empty text, so the change holds a value for
            // each of them.
            for (const auto& key : domain::production::PRODUCTION_STYLE_SEASON_SHARED_KEYS())
                change.values[key] = sibling.value(key, Json(""));
            change.updated_at = trim(json_text(sibling.value("updated_at", Json())));
            saved.sibling_changes.push_back(std::move(change));
        }
    }
    return saved;
}

// Returns the ids the answer lists as deleted, so a caller should go by those and not by the
// orders it passed in.
std::vector<std::string> delete_production_orders_from_source(const DataContext& ctx, const std::vector<Record>& orders) {
    // Built in place: a delete names hundreds of orders.
    Json payload = Json::object();
    Json& items = payload["items"] = Json::array();
    items.get_ref<Json::array_t&>().reserve(orders.size());
    for (const auto& order : orders) {
        Json& item = items.emplace_back(Json::object());
        item["record_id"] = record_trimmed(order, "record_id");
        item["updated_at"] = record_trimmed(order, "updated_at");
    }
    Record reply = post(ctx.record_server(), "/api/production/orders/delete", payload);
    std::vector<std::string> ids;
    for (const auto& id : reply.value("deleted", Json::array())) ids.push_back(json_text(id));
    return ids;
}

// Looks in three places: the server by source id, the session's rows by id or PO number, and last
// the order itself, which gives a header without items. The first hit ends the search.
ProductionPoDetail load_production_po_detail_from_source(const DataContext& ctx, const Record& order,
                                                         const Snapshot& orders) {
    const std::string source = trim(json_text(order.value("source_order_id", Json())));
    const std::string po_number = trim(json_text(order.value("po_number", Json())));
    ProductionPoDetail detail;
    // Eighteen digits are the most accepted: 999999999999999999 fits a signed 64-bit number, so
    // stoll cannot go out of range. An id with a sign, a letter or 19 digits skips the server
    // read.
    const bool digits = !source.empty() && source.size() < 19 &&
                        std::all_of(source.begin(), source.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
        try {
            if (auto stored = fetch_order_detail_from_source(ctx, std::stoll(source))) {
                // Moved out of the answer, which is not read again.
                auto take = [&](const char* key, Json fallback) {
                    auto it = stored->find(key);
                    return it == stored->end() ? fallback : std::move(*it);
                };
                detail.header = take("header", Record::object());
                detail.items = take("items", Json::array());
                return detail;
            }
        } catch (const std::exception& error) {
            // Not final: the search goes on in the session's rows, as it does when the server
            // gives no such order.
            append_production_debug_log(std::string("po-detail read warning=") + error.what());
        }
    }
    if (orders)
        for (const auto& row : orders->rows) {
            if (!row) continue;
            // Blank values are ruled out first, as an order without a PO number would otherwise
            // match the first row that has none either.
            const bool same_id = !source.empty() && trim(json_text(row->value("id", Json()))) == source;
            const bool same_po = !po_number.empty() && trim(json_text(row->value("po_number", Json()))) == po_number;
            if (!same_id && !same_po) continue;
            detail.header = *row;
            for (const auto& item : domain::production::production_order_line_items(*row)) detail.items.push_back(item);
            return detail;
        }
    detail.header = order;
    return detail;
}

std::vector<Record> get_production_po_detail_line_items(const DataContext& ctx, const Record& order,
                                                        const Snapshot& orders) {
    return domain::production::production_detail_line_items(order,
                                                            load_production_po_detail_from_source(ctx, order, orders).items);
}

std::string production_unit_per_pack(const DataContext& ctx, const Record& order, const Snapshot& orders) {
    return domain::production::production_unit_per_pack_of(get_production_po_detail_line_items(ctx, order, orders));
}

std::vector<Record> load_production_factories_from_source(const DataContext& ctx) {
    return domain::production::normalize_production_factory_rows(
        get(ctx.record_server(), "/api/production/factories").value("items", Json::array()));
}

Record change_production_factory_in_source(const DataContext& ctx, const Json& change) {
    return post(ctx.record_server(), "/api/production/factories/changes", change);
}

std::vector<std::string> get_active_production_factory_names(const DataContext& ctx) {
    return domain::production::production_active_factory_names(load_production_factories_from_source(ctx));
}

// The loader keeps its own copy of runtime.data and asks it for a snapshot when it runs, so a load
// works with the context of that moment. Given an empty input, `build` reads orders and tech packs
// from the server.
ProductionOrderStore::ProductionOrderStore(const StoreRuntime& runtime)
    : RecordStore(runtime.loading([data = runtime.data] { return build_rows(*data->snapshot(), {}); }, {},
                                  "record_id")) {}

RecordStore::Rows ProductionOrderStore::build_rows(const DataContext& ctx, const ProductionBuildInput& input) {
    return build(ctx, input).rows;
}

void append_production_debug_log(std::string_view message) {
    append_debug_log("production_debug.log", message, LogStamp::BracketedSpace);
}

// The library gives the parents, the seasons and the pictures, and the rows must exist before
// editors can be matched to them by record_id. `library` has to stay unchanged to the end, since
// `pointers` refers to its records.
ProductionBuilt ProductionOrderStore::build(const DataContext& ctx, const ProductionBuildInput& input) {
    std::vector<Record> source = rows_of(input.orders);
    append_production_debug_log("build source=" + std::string(source.empty() ? "server" : "order-store") +
                                " rows=" + std::to_string(source.size()));
    if (source.empty()) {
        orders::OrderListReader reader(ctx, {});
        source = orders::read_order_lists(ctx, reader).display_rows;
    }
    std::vector<Record> library = rows_of(input.tech_packs);
    if (library.empty()) library = techpack::TechPackStore::read_library(ctx);
    std::vector<const Json*> pointers;
    std::map<std::string, std::string> seasons;
    for (const auto& record : library) {
        pointers.push_back(&record);
        std::string style = normalize_style_identifier(record.value("style_code", Json()));
        // The first record of a style decides its season, even if a later one differs. A record
        // without a style is left out here but still goes into `pointers`.
        if (!style.empty() && !seasons.count(style)) seasons[style] = data::tech_pack_record_season_display(record);
    }
    auto parents = domain::production::production_parent_lookup(pointers);
    // A failure here ends the build, unlike one of the latest users below, which costs just the
    // editors' names.
    auto overlays = load_production_overlays_from_source(ctx);
    append_production_debug_log("build overlays=" + std::to_string(overlays.size()) +
                                " orders=" + std::to_string(source.size()) +
                                " tech-packs=" + std::to_string(library.size()));
    Record editors = Record::object();
    try {
        editors = load_entity_latest_users_from_source(ctx);
    } catch (const std::exception& error) {
        append_production_debug_log(std::string("build latest-users warning=") + error.what());
    }
    ProductionBuilt built;
    // `seasons` is keyed by normalised codes, so a style passed in another form finds nothing and
    // gets an empty season.
    built.rows = domain::production::build_production_rows(source, overlays, parents, [&](const std::string& style) {
        auto it = seasons.find(style);
        return it == seasons.end() ? std::string() : it->second;
    });
    for (Record& row : built.rows) {
        // A row without an entry, or with a null name in it, keeps whatever latest_user it was
        // built with.
        auto it = editors.find(build_entity_audit_key("production", json_text(row["record_id"])));
        if (it == editors.end() || !it->is_object()) continue;
        auto name = it->find("user_display_name");
        if (name != it->end() && !name->is_null()) row["latest_user"] = trim(json_text(*name));
    }
    built.style_pictures = domain::production::production_style_pictures(pointers);
    append_production_debug_log("build done rows=" + std::to_string(built.rows.size()));
    return built;
}

}  // namespace moravel::data::production
