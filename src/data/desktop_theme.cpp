/*
 * Turns whatever colour values a stored or edited theme holds into a full set of valid ones and
 * keeps them in the local settings store. Loading and saving both go through
 * normalize_desktop_theme, which runs each field through normalize_hex_color with that field's
 * default as fallback. A theme is normalised before it is written and again on what the store
 * hands back, so callers get a complete theme either way.
 */
#include "data/desktop_theme.h"

#include "core/json_truth.h"
#include "store/app_settings.h"

#include <cctype>
#include <exception>
#include <memory>

namespace moravel::data {

namespace {

bool is_hex_digits(std::string_view text) {
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string theme_value_text(const Json& value) {
    if (value.is_string() || value.is_number() || value.is_boolean()) return json_text(value);
    return value.dump();  // objects and lists never make a colour
}

}  // namespace

const Json& default_desktop_theme() {
    static const Json theme = [] {
        Json t = Json::object();
        for (const auto& field : DESKTOP_THEME_FIELDS) t[field.key] = field.default_color;
        return t;
    }();
    return theme;
}

// For example " AbC " is trimmed, given its '#', doubled to AABBCC and returned as "#aabbcc";
// "#abcd" has four digits and gives the fallback.
std::string normalize_hex_color(const Json& value, std::string_view fallback) {
    if (!json_truth(value)) return std::string(fallback);
    std::string text;
    for (char c : theme_value_text(value)) text += c;
    auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::string(fallback);
    text = text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
    if (text.front() != '#') text.insert(text.begin(), '#');
    std::string digits = text.substr(1);
    if (digits.size() == 3 && is_hex_digits(digits)) {
        digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    }
    if (digits.size() != 6 || !is_hex_digits(digits)) return std::string(fallback);
    for (char& c : digits) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "#" + digits;
}

Json normalize_desktop_theme(const Json& value) {
    const Json source = value.is_object() ? value : Json::object();
    Json theme = Json::object();
    for (const auto& field : DESKTOP_THEME_FIELDS) {
        // The look-up is guarded because operator[] on a const object needs the key to exist; a
        // missing key becomes null, which gives the default.
        const Json entry = source.contains(field.key) ? source[field.key] : Json();
        theme[field.key] = normalize_hex_color(entry, field.default_color);
    }
    return theme;
}

Json load_desktop_theme(const std::filesystem::path& db_path) {
    return normalize_desktop_theme(
        store::get_app_setting(db_path, DESKTOP_THEME_SETTING_KEY, default_desktop_theme()));
}

Json save_desktop_theme(const std::filesystem::path& db_path, const Json& theme) {
    return normalize_desktop_theme(
        store::set_app_setting(db_path, DESKTOP_THEME_SETTING_KEY, normalize_desktop_theme(theme)));
}

std::future<Json> load_desktop_theme_async(TaskRunner& runner, const std::filesystem::path& db_path) {
    // The runner gets a copy of the closure and the caller may still have to run it here; a
    // promise cannot be copied, so both share one.
    auto promise = std::make_shared<std::promise<Json>>();
    std::future<Json> theme = promise->get_future();
    auto read = [promise, db_path] {
        try {
            promise->set_value(load_desktop_theme(db_path));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    };
    if (!runner.run(read)) read();
    return theme;
}

}  // namespace moravel::data
