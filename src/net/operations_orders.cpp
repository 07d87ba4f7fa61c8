/*
 * Sends purchase order and costing requests to the server's API and returns the replies as
 * records. Orders are listed by cursor: the call for the whole list asks for one page after
 * another, feeding each page's next_cursor back until it runs out. A stored order is changed
 * either by sending edited cells or by sending the whole order with the stamp it was read under.
 * The costing calls first bring loosely typed JSON, such as row numbers and style keys, into the
 * shape that is posted. Nothing is kept between calls.
 */
#include "net/operations_orders.h"

#include "core/charset.h"
#include "core/json_records.h"
#include "core/text.h"
#include "net/http_client.h"
#include "core/url.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>

namespace moravel::net {

using namespace operation_detail;

RecordList fetch_orders(const ServerSettings& settings, long long limit) {
    // A limit of 0 or below becomes 1, and 9000 becomes 5000.
    long long bounded = std::clamp<long long>(limit, 1, 5000);
    return reply_items(get(settings, with_query("/api/orders", {{"limit", std::to_string(bounded)}})));
}

OrderPage fetch_order_page(const ServerSettings& settings, long long limit, std::string_view cursor) {
    long long bounded = std::clamp<long long>(limit, 1, 5000);
    std::vector<std::pair<std::string, std::string>> query = {{"limit", std::to_string(bounded)}};
    // A blank cursor is left out of the query, which asks for the first page.
    if (!trim(cursor).empty()) query.emplace_back("cursor", trim(cursor));
    // Each row gets room for the keys the order list adds to it.
    Record reply = get_rows_page(settings, with_query("/api/orders", query), 8);
    OrderPage page;
    // The rows move out of the reply: a page holds thousands of stored documents.
    if (auto it = reply.find("items"); it != reply.end() && it->is_array()) {
        page.items.reserve(it->size());
        // Elements that are not objects are dropped, so a page can hold fewer rows than the
        // server's list.
        for (auto& element : *it)
            if (element.is_object()) page.items.push_back(std::move(element));
    }
    // A null or absent cursor leaves next_cursor empty, which ends the loop in fetch_all_orders.
    if (auto it = reply.find("next_cursor"); it != reply.end() && !it->is_null()) page.next_cursor = trim(json_text(*it));
    return page;
}

RecordList fetch_all_orders(const ServerSettings& settings, long long page_size) {
    RecordList rows;
    std::string cursor;
    for (;;) {
        OrderPage page = fetch_order_page(settings, page_size, cursor);
        // Noted before the rows are moved out below; asked afterwards, the emptied page would look
        // like one without rows and end the loop early.
        bool progressed = !page.items.empty();
        // The first page's list is taken over whole, without touching its rows; the rows of later
        // pages are moved in one by one.
        if (rows.empty()) rows = std::move(page.items);
        else for (auto& row : page.items) rows.push_back(std::move(row));
        // A cursor that does not move on would never end.
        if (page.next_cursor.empty() || !progressed || page.next_cursor == cursor) break;
        cursor = std::move(page.next_cursor);
    }
    return rows;
}

Record patch_purchase_order(const ServerSettings& settings, long long order_id, const RecordEdits& edits) {
    // Only the "cells" part of the edits goes into the body; "entries", which the inspection calls
    // send as well, are not sent here.
    Record reply = post(settings, "/api/orders/" + std::to_string(order_id) + "/patch",
                        body({{"cells", record_cell_edits_json(edits)["cells"]}}));
    auto order = reply.find("order");
    // A reply without an order object throws, so a caller never takes an empty record for the
    // stored order.
    if (order == reply.end() || !order->is_object()) throw ServerFailure("The server's reply names no order.");
    return *order;
}

Record update_purchase_order(const ServerSettings& settings, long long order_id, const Record& purchase_order,
                             std::string_view read_updated_at) {
    return post(settings, "/api/orders/" + std::to_string(order_id) + "/update",
                body({{"order", purchase_order}, {"updated_at", trim(read_updated_at)}}));
}

std::optional<Record> fetch_order_detail(const ServerSettings& settings, long long order_id) {
    try {
        return get(settings, "/api/orders/" + std::to_string(order_id));
    } catch (const ApiStatusError& e) {
        // Only 404 turns into an empty result, meaning no such order; any other status goes on to
        // the caller as the same exception.
        if (e.status() == 404) return std::nullopt;
        throw;
    }
}

Record import_purchase_order(const ServerSettings& settings, const Record& purchase_order) {
    return post(settings, "/api/orders/import", body({{"order", purchase_order}}));
}

Record import_purchase_orders(const ServerSettings& settings, Json& orders) {
    // The records go into the body and back out by moving: a batch is not copied.
    std::optional<Json> payload(std::in_place, Json::object());
    (*payload)["orders"] = std::move(orders);
    // The destructor moves the list back both on return and when the request throws. It is
    // declared after `payload`, so it runs while `payload` still exists. Until then `orders` is in
    // a moved-from state, and nothing else may read it during the request.
    struct GiveBack {
        std::optional<Json>& payload;
        Json& orders;
        ~GiveBack() { orders = std::move((*payload)["orders"]); }
    } give_back{payload, orders};
    return request_json(settings, "POST", "/api/orders/import-batch", payload);
}

Record update_purchase_order_source_file(const ServerSettings& settings, long long order_id,
                                         std::string_view source_pdf) {
    return post(settings, "/api/orders/" + std::to_string(order_id) + "/source-file",
                body({{"source_pdf", trim(source_pdf)}}));
}

Record delete_purchase_order(const ServerSettings& settings, long long order_id) {
    return request_json(settings, "POST", "/api/orders/" + std::to_string(order_id) + "/delete");
}

RecordList fetch_costing_imports(const ServerSettings& settings) {
    return get_all_pages(settings, "/api/costing/imports");
}

Record import_costing(const ServerSettings& settings, const Json& costing_payload) {
    return post(settings, "/api/costing/imports", body({{"costing", costing_payload}}));
}

Record import_costing_worksheet(const ServerSettings& settings, const Json& costing_payload) {
    Record reply = post(settings, "/api/costing/ws-imports", body({{"costing", costing_payload}}));
    // When the reply gives no count, the number of items sent stands in: a payload with 12 entries
    // in "items" yields 12, one without an "items" array yields 0.
    if (!reply.contains("inserted_rows")) {
        std::size_t sent = 0;
        if (costing_payload.is_object())
            if (auto it = costing_payload.find("items"); it != costing_payload.end() && it->is_array()) sent = it->size();
        reply["inserted_rows"] = sent;
    }
    return reply;
}

namespace {
// Null and blank text give 0, booleans 1 or 0, and fractions are cut toward zero: 12.9 becomes 12
// and -3.7 becomes -3. Text is trimmed and must be a whole decimal number, so " 42 " gives 42
// while "12.5" throws, although the number 12.5 gives 12.
long long whole_row_number(const Json& value) {
    if (value.is_null()) return 0;
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Integers are read directly, because going through a double would round large ones beyond
    // 2^53.
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number()) return static_cast<long long>(std::trunc(value.get<double>()));
    std::string text = trim(json_text(value));
    if (text.empty()) return 0;
    char* end = nullptr;
    long long parsed = std::strtoll(text.c_str(), &end, 10);
    // strtoll stops at the first character it cannot use, so anything left over, as the "a" in
    // "12a", means the text is no number.
    if (!end || *end != '\0') throw AppError("Invalid row number: " + text);
    return parsed;
}
}  // namespace

Record update_costing_worksheet_row(const ServerSettings& settings, std::string_view source_workbook,
                                    std::string_view source_sheet, const Json& source_row_number,
                                    const Record& updates) {
    return post(settings, "/api/costing/ws-rows/update",
                body({{"source_workbook", std::string(source_workbook)},
                      {"source_sheet", std::string(source_sheet)},
                      {"source_row_number", whole_row_number(source_row_number)},
                      {"updates", object_or_empty(updates)}}));
}

Record delete_costing_styles(const ServerSettings& settings, const Json& style_keys) {
    Json keys = Json::array();
    // Anything but an array leaves the key list empty, and the request is still posted. Inside the
    // array, elements that are neither objects nor arrays are skipped.
    if (style_keys.is_array()) {
        for (const auto& key : style_keys) {
            if (key.is_object()) {
                keys.push_back(key);
            } else if (key.is_array()) {
                // Positions past the end read as empty text: ["A", "B"] becomes collection "A",
                // season "B" and an empty style_code. Values after the third are ignored.
                auto part = [&](std::size_t i) { return i < key.size() ? json_text(key[i]) : std::string(); };
                keys.push_back(body({{"collection", part(0)}, {"season", part(1)}, {"style_code", part(2)}}));
            }
        }
    }
    return post(settings, "/api/costing/styles/delete", body({{"style_keys", keys}}));
}

}  // namespace moravel::net
