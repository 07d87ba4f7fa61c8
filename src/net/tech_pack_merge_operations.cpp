/*
 * Sends tech-pack edits to three server endpoints and returns what the server reports back. An
 * argument of the wrong JSON type is replaced by an empty container, the request waits the longer
 * of the configured time-out and 30 seconds, and one field is picked out of the reply. A reply
 * without that field, or with another type in it, gives an empty result, while exceptions from the
 * request reach the caller.
 */
#include "net/tech_pack_merge_operations.h"

#include "core/text.h"

namespace moravel::net {

namespace {
constexpr int MERGE_MIN_TIMEOUT_SECONDS = 30;

// A configured 8 seconds becomes 30, while 45 stays 45.
int merge_timeout(const ServerSettings& settings) {
    return std::max(api_timeout_seconds(settings), MERGE_MIN_TIMEOUT_SECONDS);
}
}  // namespace

Record save_tech_pack_consumption_line_changes(const ServerSettings& settings, std::string_view style_code,
                                               const Json& changes) {
    Json payload{{"style_code", trim(style_code)}, {"changes", changes.is_array() ? changes : Json::array()}};
    Record reply = request_json(settings, "POST", "/api/tech-pack/consumption-lines", payload, merge_timeout(settings));
    auto it = reply.find("item");
    return it != reply.end() && it->is_object() ? Record(*it) : Record::object();
}

std::vector<Record> save_tech_pack_consumption_line_batch(const ServerSettings& settings, const Json& styles) {
    Json payload{{"styles", styles.is_array() ? styles : Json::array()}};
    Record reply = request_json(settings, "POST", "/api/tech-pack/consumption-lines/batch", payload,
                                merge_timeout(settings));
    std::vector<Record> replies;
    auto it = reply.find("items");
    // Entries that are not objects are dropped, so the result can be shorter than the server's
    // list.
    if (it != reply.end() && it->is_array())
        for (const auto& entry : *it)
            if (entry.is_object()) replies.push_back(entry);
    return replies;
}

Record merge_tech_pack_pom_translations(const ServerSettings& settings, const Json& entries) {
    Json payload{{"entries", entries.is_object() ? entries : Json::object()}};
    Record reply = request_json(settings, "POST", "/api/tech-pack/pom-translations/merge", payload,
                                merge_timeout(settings));
    auto it = reply.find("value");
    return it != reply.end() && it->is_object() ? Record(*it) : Record::object();
}

}  // namespace moravel::net
