#include "net/operations_settings.h"

#include "core/text.h"
#include "net/url.h"

namespace moravel::net {

using namespace operation_detail;

std::optional<Json> fetch_app_setting(const ServerSettings& settings, std::string_view setting_key,
                                      const std::optional<Json>& fallback) {
    Record reply;
    try {
        reply = get(settings, with_query("/api/app-setting", {{"key", trim(setting_key)}}));
    } catch (const ApiStatusError& e) {
        if (e.status() == 404) return fallback;
        throw;
    }
    auto it = reply.find("value");
    if (it == reply.end()) return fallback;
    return Json(*it);
}

Json save_app_setting(const ServerSettings& settings, std::string_view setting_key, const Json& value) {
    Record reply = post(settings, "/api/app-setting", body({{"key", trim(setting_key)}, {"value", value}}));
    auto it = reply.find("value");
    return it == reply.end() ? value : Json(*it);
}

}  // namespace moravel::net
