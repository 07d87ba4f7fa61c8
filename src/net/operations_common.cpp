/*
 * Builds request bodies and queries, sends them through the request core, and turns the replies
 * into plain lists and records. The other operation files compose these pieces: a body or query
 * goes into post or get, and the reply is unpacked by a reader that answers an empty value when
 * the expected member is missing or of another type. Long lists are gathered page by page, each
 * reply naming the cursor for the next request. Nothing here keeps state between calls.
 */
#include "net/operations_common.h"

#include "core/charset.h"
#include "core/json_records.h"
#include "core/text.h"
#include "core/url.h"
#include "net/http_client.h"

#include <algorithm>

namespace moravel::net {

namespace operation_detail {

Record object_or_empty(const Json& value) { return value.is_object() ? Record(value) : Record::object(); }

Json body(std::initializer_list<std::pair<const char*, Json>> fields) {
    Json b = Json::object();
    for (const auto& [key, value] : fields) b[key] = value;
    return b;
}

Json rows_json(const RecordList& rows) {
    Json items = Json::array();
    for (const auto& row : rows) items.push_back(row);
    return items;
}

std::string lower_trimmed(std::string_view text) { return to_lower_ascii(trim(text)); }

// The "?" is added even for no fields, so a caller whose fields may be empty checks that first, as
// with_following_pages does.
std::string with_query(std::string_view path, const FormFields& fields) {
    return std::string(path) + "?" + form_encode(fields);
}

// With a configured timeout of 8, at_least(settings, 20) gives 20; with 45 it gives 45.
int at_least(const ServerSettings& settings, int seconds) { return std::max(seconds, api_timeout_seconds(settings)); }

Record get(const ServerSettings& settings, std::string_view path) { return request_json(settings, "GET", path); }
Record get_rows_page(const ServerSettings& settings, const std::string& path, std::size_t row_room) {
    return with_api_errors(path, [&] {
        HttpRequest request;
        request.url = build_api_url(settings, path);
        request.headers = api_headers();
        HttpResponse reply = open_url(request, api_timeout_seconds(settings));
        std::string text = decode_to_utf8(reply.body, content_type_charset(reply.header("Content-Type").value_or("")));
        // Frees the raw bytes before parsing, so a long page is not held as body, decoded text and
        // parsed rows all at once.
        reply.body.clear();
        Json parsed = read_json_text(text, {.row_room = row_room, .keep_top_key = {}});
        // Text the reader refuses goes through the parser, which fails with its own message.
        if (parsed.is_discarded()) parsed = Json::parse(text);
        if (!parsed.is_object()) throw ServerFailure("Response JSON must be an object.");
        return parsed;
    });
}

Record post(const ServerSettings& settings, std::string_view path, const Json& payload, int timeout) {
    return request_json(settings, "POST", path, payload, timeout);
}

// The null first reply makes with_following_pages fetch the first page itself.
RecordList get_all_pages(const ServerSettings& settings, std::string_view path, FormFields fields) {
    return with_following_pages(settings, path, Record(), std::move(fields));
}

// Collects rows until a page ends the list. A null `first` is requested from the server; otherwise
// the first pass takes its rows from `first` without a request, and the loop's step sets
// read_first so that each later pass fetches.
RecordList with_following_pages(const ServerSettings& settings, std::string_view path, const Record& first,
                                FormFields fields) {
    RecordList rows;
    std::string cursor;
    for (bool read_first = first.is_null();; read_first = true) {
        // A fresh copy each pass, so the query carries one cursor and not those of earlier pages
        // as well.
        FormFields query = fields;
        if (!cursor.empty()) query.emplace_back("cursor", cursor);
        Record reply = read_first ? get(settings, query.empty() ? std::string(path) : with_query(path, query)) : first;
        RecordList page = reply_items(reply);
        // Counts the objects reply_items kept, so a page without any ends the list even if it
        // names a further cursor.
        bool progressed = !page.empty();
        for (auto& row : page) rows.push_back(std::move(row));
        std::string next;
        if (auto it = reply.find("next_cursor"); it != reply.end() && !it->is_null()) next = json_text(*it);
        // A cursor that does not move on would never end.
        if (next.empty() || !progressed || next == cursor) break;
        cursor = std::move(next);
    }
    return rows;
}

// Sorts small keys with row indexes instead of the rows, then moves each row once into its place.
// The keys compare as text, so "10" comes before "9" when ascending.
void sort_rows_by_fields(RecordList& rows, std::initializer_list<const char*> fields) {
    std::vector<std::pair<std::vector<std::string>, std::size_t>> keys;
    keys.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> key;
        // The '+' only marks the direction and is skipped to get the field's name.
        for (const char* field : fields) key.push_back(record_text(rows[i], field[0] == '+' ? field + 1 : field));
        keys.emplace_back(std::move(key), i);
    }
    std::vector<bool> ascending;
    for (const char* field : fields) ascending.push_back(field[0] == '+');
    // The first differing field decides: for {"a", "+b"}, a larger "a" comes first, and among
    // equal "a" the smaller "b". Rows equal in every field keep their present order, as the sort
    // is stable.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        for (std::size_t f = 0; f < ascending.size(); ++f) {
            if (a.first[f] == b.first[f]) continue;
            return ascending[f] ? a.first[f] < b.first[f] : a.first[f] > b.first[f];
        }
        return false;
    });
    RecordList sorted;
    sorted.reserve(rows.size());
    for (auto& entry : keys) sorted.push_back(std::move(rows[entry.second]));
    rows = std::move(sorted);
}

}  // namespace operation_detail

using namespace operation_detail;

RecordList reply_items(const Record& reply) {
    RecordList items;
    auto it = reply.find("items");
    if (it == reply.end() || !it->is_array()) return items;
    for (const auto& element : *it)
        if (element.is_object()) items.push_back(element);
    return items;
}

// Repeated codes stay in the list, in the reply's order.
std::vector<std::string> reply_style_codes(const Record& reply) {
    std::vector<std::string> codes;
    auto it = reply.find("items");
    if (it == reply.end() || !it->is_array()) return codes;
    for (const auto& element : *it) {
        std::string code = trim(json_text(element));
        if (!code.empty()) codes.push_back(code);
    }
    return codes;
}

Record reply_item(const Record& reply) {
    auto it = reply.find("item");
    return it == reply.end() ? Record::object() : object_or_empty(*it);
}

Record reply_item(Record&& reply) {
    auto it = reply.find("item");
    // A missing item, or one that is not an object, goes to the copying overload, which answers
    // the empty object.
    if (it == reply.end() || !it->is_object()) return reply_item(static_cast<const Record&>(reply));
    return std::move(*it);
}

}  // namespace moravel::net
