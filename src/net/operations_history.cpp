/*
 * Appends and reads entity history rows through the server's HTTP API. The row calls pass a path
 * with a body or query to the request helpers and unpack the reply into records. One call works a
 * level lower: it opens the URL itself so that a caller can parse the raw text, and falls back to
 * JSON when the caller declines. Nothing is kept between calls, so a reader walks the pages by
 * passing each page's next_cursor to the next fetch.
 */
#include "net/operations_history.h"

#include "core/charset.h"
#include "core/text.h"
#include "net/http_client.h"
#include "net/server_api.h"

#include <cstdint>
#include <cstring>

namespace moravel::net {

using namespace operation_detail;

namespace {

// No byte of the text is above 0x7F; read eight bytes at a time, as a page is some 60 KB.
bool history_reply_is_ascii(std::string_view text) {
    // All bytes are ORed together and tested once at the end, since a top bit set anywhere
    // survives in `high`. A text of 19 bytes is read as two words, then bytes 16 to 18 singly; an
    // empty text passes.
    std::uint64_t high = 0;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        // memcpy reads the word at whatever alignment the text has, which a cast pointer could not
        // do.
        std::memcpy(&word, text.data() + at, sizeof word);
        high |= word;
    }
    for (; at < text.size(); ++at) high |= static_cast<unsigned char>(text[at]);
    return (high & 0x8080808080808080ull) == 0;
}

}  // namespace

Record append_entity_history_row(const ServerSettings& settings, const Record& row) {
    return reply_item(post(settings, "/api/entity-history", body({{"row", row}})));
}

EntityHistoryPage fetch_entity_history_page(const ServerSettings& settings, int limit,
                                            const std::optional<std::string>& cursor) {
    FormFields query{{"limit", std::to_string(limit)}};
    if (cursor) query.emplace_back("cursor", *cursor);
    Record reply = get(settings, with_query("/api/entity-history", query));
    EntityHistoryPage page;
    page.rows = reply_items(reply);
    auto next = reply.find("next_cursor");
    // An absent, non-string or empty cursor leaves next_cursor unset, the caller's sign that the
    // list has ended.
    if (next != reply.end() && next->is_string() && !next->get<std::string>().empty()) page.next_cursor = next->get<std::string>();
    return page;
}

std::optional<Record> get_entity_history_reply(const ServerSettings& settings, const std::string& path,
                                               const std::function<bool(std::string_view text)>& take) {
    return with_api_errors(path, [&]() -> std::optional<Record> {
        HttpRequest request;
        request.url = build_api_url(settings, path);
        request.headers = api_headers();
        HttpResponse reply = open_url(request, api_timeout_seconds(settings));
        std::string charset = content_type_charset(reply.header("Content-Type").value_or(""));
        // A UTF-8 reply of ASCII alone reads as it is; any other is decoded first.
        const std::string name = to_lower_ascii(charset);
        const bool plain = (name.empty() || name == "utf-8" || name == "utf8" || name == "utf_8") &&
                           history_reply_is_ascii(reply.body);
        // The view handed to `take` does not outlive this call, so `take` must copy what it wants
        // to keep.
        if (plain ? take(reply.body) : take(decode_to_utf8(reply.body, charset))) return std::nullopt;
        return read_json_response(reply);
    });
}

RecordList fetch_entity_latest_users(const ServerSettings& settings, const std::string& scope) {
    FormFields query;
    if (!scope.empty()) query.emplace_back("scope", scope);
    return get_all_pages(settings, "/api/entity-history/latest-users", std::move(query));
}

}  // namespace moravel::net
