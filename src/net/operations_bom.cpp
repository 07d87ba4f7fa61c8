/*
 * Posts BOM item, code library and supplier changes as JSON, with the batch upsert split into
 * three steps. upsert_bom_items runs them in order: one writes the request text, one sends it, and
 * one rebuilds full items from the reply. The last step needs the same items in the same order as
 * were sent, because the reply may hold only changed fields and is matched to them by position.
 */
#include "net/operations_bom.h"

#include "core/errors.h"
#include "core/json_text.h"
#include "core/key_places.h"
#include "core/text.h"

#include <optional>
#include <string_view>
#include <vector>

namespace moravel::net {

using namespace operation_detail;

namespace {
constexpr const char* BOM_EDITS_PATH = "/api/bom/item/edits";
}  // namespace

// Cells that are not an array are sent as an empty array, so the request keeps its shape.
Record save_bom_item_edits(const ServerSettings& settings, std::string_view item_id, const Json& cells) {
    return reply_item(post(settings, BOM_EDITS_PATH,
                           body({{"item_id", trim(item_id)}, {"cells", cells.is_array() ? cells : Json::array()}})));
}

Record save_bom_item_with_steps(const ServerSettings& settings, std::string_view item_id, const Json& cells,
                                const Record& item, const Json& lists) {
    // An array of cells, even an empty one, selects the edits path and leaves item unused;
    // otherwise the whole item is sent and item_id is unused. The same test chooses the path
    // below, so the two must stay in step.
    Json request = cells.is_array() ? body({{"item_id", trim(item_id)}, {"cells", cells}})
                                    : body({{"item", object_or_empty(item)}});
    if (lists.is_object()) request["lists"] = lists;
    request["costing_prices"] = true;
    return post(settings, cells.is_array() ? BOM_EDITS_PATH : "/api/bom/item", request);
}

std::string bom_items_upsert_request(std::string_view origin, std::span<const Record> items, const Json& options) {
    // Thousands of items a batch: each is written into the request's text
    // from where it is.
    std::string request = "{\"origin\":";
    // Going through Json adds the quotes and escapes: an origin of a"b is written as "a\"b".
    append_json_value(request, Json(trim(origin)));
    // The server answers what it decided alone; each item is rebuilt here from
    // the one sent, a field neither holds being blank.
    request += ",\"reply\":\"changes\"";
    if (options.is_object() && !options.empty()) {
        request += ",\"options\":";
        append_json_value(request, options);
    }
    request += ",\"items\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The comma goes before each item but the first, so two items give [a,b] and none gives
        // [].
        if (i) request += ',';
        append_json_value(request, items[i]);
    }
    request += "]}";
    return request;
}

Record send_bom_items_upsert(const ServerSettings& settings, std::string request) {
    return request_json_text(settings, "POST", "/api/bom/items/upsert", std::move(request), at_least(settings, 60));
}

RecordList bom_items_upsert_replies(Record reply, std::span<const Record> items) {
    // The replies are moved out of the answer.
    RecordList replies;
    auto answered = reply.find("items");
    // A reply without an items array gives an empty list, not an error.
    if (answered == reply.end() || !answered->is_array()) return replies;
    // The key views below point into these strings, so orders must stay unchanged and outlive
    // order_keys and places.
    const Json orders = reply.value("key_orders", Json::array());
    // Each order's keys and their places, made when an item first names it.
    std::vector<std::vector<std::string_view>> order_keys(orders.is_array() ? orders.size() : 0);
    std::vector<std::optional<KeyPlaces>> places(order_keys.size());
    std::vector<const Json*> sent_at, changed_at;
    replies.reserve(answered->size());
    for (std::size_t i = 0; i < answered->size(); ++i) {
        Json& element = (*answered)[i];
        // A skipped element makes the result shorter than the reply, but i still counts it, so
        // later elements keep matching their sent items.
        if (!element.is_object()) continue;
        Record item = Record::object();
        auto changed = element.find("changed");
        if (changed == element.end()) {
            if (auto whole = element.find("item"); whole != element.end() && whole->is_object()) item = std::move(*whole);
        } else {
            // orders.size() stands for "no valid order". With two orders, an order of 2, -1 or
            // none at all leaves n at 2, and the check below throws before orders[n] could be read
            // out of range.
            std::size_t n = orders.size();
            if (auto at = element.find("order"); at != element.end() && at->is_number_integer())
                if (const long long given = at->get<long long>(); given >= 0 && static_cast<std::size_t>(given) < orders.size())
                    n = static_cast<std::size_t>(given);
            if (n == orders.size() || !orders[n].is_array() || !changed->is_object())
                throw AppError("The server's reply to a BOM batch is broken.");
            // Built once per order: a thousand items naming order 0 read its key list a single
            // time.
            if (!places[n]) {
                for (const auto& key_value : orders[n]) {
                    if (!key_value.is_string()) throw AppError("The server's reply to a BOM batch is broken.");
                    order_keys[n].push_back(key_value.get_ref<const std::string&>());
                }
                places[n].emplace(order_keys[n]);
            }
            static const Json::object_t no_fields;
            // An answer beyond the sent items falls back to no fields; the empty object is static
            // so the reference stays valid.
            const Json::object_t& sent =
                i < items.size() && items[i].is_object() ? items[i].get_ref<const Json::object_t&>() : no_fields;
            // Both lists are read by key position below, with null where the object lacks the key.
            // They point into sent and changed, so neither may be altered before the loop ends.
            places[n]->place(sent, sent_at);
            places[n]->place(changed->get_ref<const Json::object_t&>(), changed_at);
            // Appending straight to the underlying container skips the map's search for an
            // existing key, so the keys of an order must be distinct.
            auto& fields = item.get_ref<Record::object_t&>();
            const auto& keys = order_keys[n];
            fields.reserve(keys.size());
            // The answered values are the reply's own: moved, not copied.
            for (std::size_t k = 0; k < keys.size(); ++k) {
                // A changed value wins over the sent one, and a key in neither becomes empty text.
                // With order a, b, c, sent {a:1, b:2, z:9} and changed {b:5}, the item is {a:1,
                // b:5, c:""}; z is dropped because the order does not name it.
                if (changed_at[k])
                    fields.Container::emplace_back(keys[k], std::move(*const_cast<Json*>(changed_at[k])));
                else if (sent_at[k])
                    fields.Container::emplace_back(keys[k], *sent_at[k]);
                else
                    fields.Container::emplace_back(keys[k], std::string());
            }
        }
        // As the whole reply has it: the result, the item, then the rest (the detail).
        Record entry = Record::object();
        entry["result"] = element.value("result", Json());
        entry["item"] = std::move(item);
        // Values are moved out, so element must not be read after this loop.
        for (auto& [key, value] : element.get_ref<Json::object_t&>())
            if (key != "result" && key != "item" && key != "changed" && key != "order") entry[key] = std::move(value);
        replies.push_back(std::move(entry));
    }
    return replies;
}

RecordList upsert_bom_items(const ServerSettings& settings, std::string_view origin, const RecordList& items,
                            const Json& options) {
    // The same items serve both the request and the rebuilding, which keeps the positions matched.
    return bom_items_upsert_replies(send_bom_items_upsert(settings, bom_items_upsert_request(origin, items, options)),
                                    items);
}

// Changes that are not an object are still posted, as an empty object.
Record save_bom_code_library_changes(const ServerSettings& settings, const Json& changes) {
    return post(settings, "/api/bom/code-libraries/changes", changes.is_object() ? changes : Json::object());
}

Record learn_bom_code_libraries(const ServerSettings& settings) {
    return post(settings, "/api/bom/code-libraries/learn", Json::object(), at_least(settings, 60));
}

Record save_supplier_change(const ServerSettings& settings, const Json& change) {
    return post(settings, "/api/bom/suppliers/changes", change.is_object() ? change : Json::object());
}

}  // namespace moravel::net
