/*
 * Reads and writes single settings on the server by key, and remembers for each server address
 * which keys have a value, so that a caller can skip a read that would find nothing.
 * app_setting_known_unset answers from that remembered list or fetches a new one, and
 * save_app_setting adds the key it saved. The lists are shared by the threads under one mutex,
 * while the held keys belong to one thread and make that thread bypass the list.
 */
#include "net/operations_settings.h"

#include "core/text.h"
#include "core/url.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

namespace moravel::net {

using namespace operation_detail;

namespace {

// The keys this thread holds to write.
thread_local std::vector<std::string> held_setting_keys;

// A server's list of the keys it holds a value for, as last read.
struct StoredSettingKeys {
    std::chrono::steady_clock::time_point read_at;
    std::uint64_t writes_before = 0;  // api_write_generation() when the list was asked for
    bool listed = false;  // false: the server gives no list; every key is asked for
    std::set<std::string, std::less<>> keys;
};

// Guards the map below; it is released while a list is being fetched, so a slow server does not
// block the other threads.
std::mutex stored_setting_keys_mutex;
std::map<std::string, StoredSettingKeys, std::less<>> stored_setting_keys;

std::string settings_server(const ServerSettings& settings) { return trim(record_text(settings, "api_base_url")); }

}  // namespace

bool app_setting_known_unset(const ServerSettings& settings, std::string_view setting_key) {
    const std::string key = trim(setting_key);
    if (std::find(held_setting_keys.begin(), held_setting_keys.end(), key) != held_setting_keys.end()) return false;
    const std::string server = settings_server(settings);
    const auto now = std::chrono::steady_clock::now();
    // Without a list nothing is known about a key, so the answer is false and the caller does its
    // own read.
    auto unset_in = [&](const StoredSettingKeys& stored) { return stored.listed && !stored.keys.count(key); };
    {
        std::lock_guard lock(stored_setting_keys_mutex);
        auto it = stored_setting_keys.find(server);
        // A write of our own since the list may have made a key (a merge route, say).
        if (it != stored_setting_keys.end() && it->second.writes_before == api_write_generation()) {
            // A list 5 seconds old is fetched again, but a note that the server has no list still
            // answers at that age.
            const auto age = now - it->second.read_at;
            if (age < std::chrono::milliseconds(STORED_SETTING_KEYS_FRESH_MS) ||
                (!it->second.listed && age < std::chrono::minutes(10)))
                return unset_in(it->second);
        }
    }
    // A failure of the list is the failure the key's own read would meet.
    StoredSettingKeys fresh;
    // Time and write count are both taken before the request: a write sent while the list is on
    // its way makes the entry stale for the next call.
    fresh.read_at = now;
    fresh.writes_before = api_write_generation();
    if (auto keys = fetch_app_setting_keys(settings)) {
        fresh.listed = true;
        fresh.keys.insert(keys->begin(), keys->end());
    }
    std::lock_guard lock(stored_setting_keys_mutex);
    stored_setting_keys[server] = fresh;
    return unset_in(fresh);
}

namespace {

void remember_stored_setting_key(const ServerSettings& settings, const std::string& key) {
    std::lock_guard lock(stored_setting_keys_mutex);
    auto it = stored_setting_keys.find(settings_server(settings));
    if (it != stored_setting_keys.end()) it->second.keys.insert(key);
}

}  // namespace

// The key is trimmed as in app_setting_known_unset, or the two would not compare equal.
HeldAppSettingKey::HeldAppSettingKey(std::string key) : key_(trim(key)), held_(true) {
    held_setting_keys.push_back(key_);
}

HeldAppSettingKey::HeldAppSettingKey(HeldAppSettingKey&& other) noexcept
    : key_(std::move(other.key_)), held_(other.held_) {
    // The entry in the thread's list now belongs to the new object; the old one must not remove
    // it.
    other.held_ = false;
}

HeldAppSettingKey::~HeldAppSettingKey() {
    if (!held_) return;
    // Removes one entry only, so a key held twice stays held until both objects are gone. The
    // object has to end on the thread that made it, as the list is per thread.
    auto it = std::find(held_setting_keys.begin(), held_setting_keys.end(), key_);
    if (it != held_setting_keys.end()) held_setting_keys.erase(it);
}

std::optional<Json> fetch_app_setting(const ServerSettings& settings, std::string_view setting_key,
                                      const std::optional<Json>& fallback) {
    const std::string key = trim(setting_key);
    Record reply;
    try {
        reply = get(settings, with_query("/api/app-setting", {{"key", key}}));
    } catch (const ApiStatusError& e) {
        if (e.status() == 404) return fallback;
        throw;
    }
    auto it = reply.find("value");
    if (it == reply.end()) return fallback;
    return Json(*it);
}

Json save_app_setting(const ServerSettings& settings, std::string_view setting_key, const Json& value) {
    const std::string key = trim(setting_key);
    Record reply = post(settings, "/api/app-setting", body({{"key", key}, {"value", value}}));
    // A list another thread asks for while this post is under way can carry the current write
    // count and still lack the key.
    remember_stored_setting_key(settings, key);
    auto it = reply.find("value");
    return it == reply.end() ? value : Json(*it);
}

std::optional<std::vector<std::string>> fetch_app_setting_keys(const ServerSettings& settings) {
    Record reply;
    try {
        reply = get(settings, "/api/app-setting-keys");
    } catch (const ApiStatusError& e) {
        if (e.status() == 404) return std::nullopt;
        throw;
    }
    auto it = reply.find("keys");
    if (it == reply.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> keys;
    // An empty array gives an empty list, which means that no key is set, unlike nullopt. Entries
    // that are not strings are skipped.
    for (const auto& key : *it)
        if (key.is_string()) keys.push_back(trim(key.get<std::string>()));
    return keys;
}

}  // namespace moravel::net
