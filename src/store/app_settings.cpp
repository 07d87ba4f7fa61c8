/*
 * Settings pass through here as JSON text, encoded by one helper for both writers and decoded by
 * one reader. The overloads taking a connection join the caller's transaction; those taking a path
 * open their own.
 */
#include "store/app_settings.h"

#include "core/text.h"
#include "store/connection.h"

namespace moravel::store {

Json get_app_setting(Connection& conn, std::string_view setting_key, const Json& fallback) {
    Cursor cursor = conn.execute("SELECT value_json FROM app_settings WHERE setting_key = ?", {trim(setting_key)});
    auto row = cursor.fetchone();
    if (!row) return fallback;
    const Json& text = (*row)[0];
    // A NULL or non-text column counts as unset, and get<std::string>() below would throw on it.
    if (!text.is_string()) return fallback;
    // With exceptions off, malformed text yields a discarded value instead of throwing.
    Json value = Json::parse(text.get<std::string>(), nullptr, false);
    if (value.is_discarded()) return fallback;
    return value;
}

namespace {
constexpr const char* UPSERT_SETTING =
    "INSERT INTO app_settings (setting_key, value_json, updated_at) VALUES (?, ?, CURRENT_TIMESTAMP) "
    "ON CONFLICT(setting_key) DO UPDATE SET value_json = excluded.value_json, updated_at = CURRENT_TIMESTAMP";

// Trims the key as the reader does, so " theme " and "theme" share one row.
Params setting_params(std::string_view setting_key, const Json& value) {
    // Encoding fails (before anything is written) on text that is not UTF-8.
    try {
        return {trim(setting_key), value.dump()};
    } catch (const std::exception& error) {
        throw AppError(std::string("The setting value cannot be stored as JSON: ") + error.what());
    }
}
}  // namespace

void set_app_setting(Connection& conn, std::string_view setting_key, const Json& value) {
    // Does not commit, so the write stands or falls with the caller's other statements.
    conn.execute(UPSERT_SETTING, setting_params(setting_key, value));
}

Json get_app_setting(const std::filesystem::path& db_path, std::string_view setting_key, const Json& fallback) {
    return with_transaction(db_path, Access::Read,
                            [&](Connection& conn) { return get_app_setting(conn, setting_key, fallback); });
}

Json set_app_setting(const std::filesystem::path& db_path, std::string_view setting_key, const Json& value) {
    // Encoded before the database is touched, so an unencodable value fails first.
    Params params = setting_params(setting_key, value);
    with_record_statements(db_path, "app_settings", trim(setting_key),
                           [&](Connection& conn) { conn.execute_and_commit(UPSERT_SETTING, params); });
    return value;
}

}  // namespace moravel::store
