/*
 * Reads and writes single app settings on the server, with a request time-out the caller can
 * raise. Both public reads share read_from_server and differ in failure: one returns the fallback
 * and marks it, the other throws. To change part of a setting, take lock_app_setting_key first,
 * then use the throwing read, then write, all while the lock lives.
 */
#include "data/setting_source.h"

#include "core/text.h"
#include "net/server_operations.h"

#include <map>
#include <memory>

namespace moravel::data {

// Gives one mutex per trimmed key, so " a " and "a" exclude each other. The mutex is not
// recursive: a thread that holds a key must not ask for it again.
AppSettingKeyLock lock_app_setting_key(std::string_view setting_key) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::mutex* key_mutex = nullptr;
    std::string key = trim(setting_key);
    {
        // Held for the look-up alone. Waiting for the key's mutex under it would block callers of
        // other keys too. Entries are not removed, so the pointer stays valid afterwards.
        std::lock_guard guard(registry_mutex);
        auto& slot = locks[key];
        if (!slot) slot = std::make_unique<std::mutex>();
        key_mutex = slot.get();
    }
    // Braces evaluate left to right: the mutex is locked before the key is marked as held, and on
    // destruction the mark goes before the unlock.
    return {std::unique_lock<std::mutex>(*key_mutex), net::HeldAppSettingKey(std::move(key))};
}

Record settings_with_min_timeout(const Record& settings, int seconds) {
    Record copy = settings.is_object() ? settings : Record::object();
    // Raises and never lowers: with 30 asked for, 10 becomes 30 and 60 stays 60. The change is
    // made in the copy.
    if (net::settings_timeout_seconds(copy) < seconds) copy["request_timeout_seconds"] = seconds;
    return copy;
}

namespace {

Record server_settings_for(const DataContext& ctx, int min_timeout_seconds) {
    Record settings = ctx.server_settings();
    return min_timeout_seconds > 0 ? settings_with_min_timeout(settings, min_timeout_seconds) : settings;
}

Json read_from_server(const DataContext& ctx, std::string_view key, const Json& fallback, int min_timeout) {
    // Called for its effect, not its result: a context without a server fails here, before the
    // settings are used.
    ctx.record_server();
    Record settings = server_settings_for(ctx, min_timeout);
    // A key the server holds no value for costs no request of its own.
    if (net::app_setting_known_unset(settings, key)) return fallback;
    auto value = net::fetch_app_setting(settings, key, fallback);
    return value ? *value : fallback;
}

}  // namespace

SettingRead read_app_setting_with_fallback(const DataContext& ctx, std::string_view setting_key, const Json& fallback,
                                           int min_timeout_seconds) {
    // Kept outside the try, so that a missing server raises instead of passing as a fallback.
    ctx.record_server();
    try {
        // Unmarked even when the value is the fallback for a key the server has unset; such a
        // value may be written back.
        return {read_from_server(ctx, setting_key, fallback, min_timeout_seconds), false};
    } catch (const net::ServerFailure&) {
        return {fallback, true};
    }
}

Json read_app_setting_from_source(const DataContext& ctx, std::string_view setting_key, const Json& fallback,
                                  int min_timeout_seconds) {
    return read_from_server(ctx, setting_key, fallback, min_timeout_seconds);
}

Json write_app_setting_to_source(const DataContext& ctx, std::string_view setting_key, const Json& value,
                                 int min_timeout_seconds) {
    ctx.record_server();
    return net::save_app_setting(server_settings_for(ctx, min_timeout_seconds), setting_key, value);
}

}  // namespace moravel::data
