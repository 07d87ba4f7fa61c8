#include "net/tech_pack_merge_operations.h"

#include "core/text.h"

namespace moravel::net {

namespace {
constexpr int MERGE_MIN_TIMEOUT_SECONDS = 30;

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

Record merge_tech_pack_pom_translations(const ServerSettings& settings, const Json& entries) {
    Json payload{{"entries", entries.is_object() ? entries : Json::object()}};
    Record reply = request_json(settings, "POST", "/api/tech-pack/pom-translations/merge", payload,
                                merge_timeout(settings));
    auto it = reply.find("value");
    return it != reply.end() && it->is_object() ? Record(*it) : Record::object();
}

}  // namespace moravel::net
