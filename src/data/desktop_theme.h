#pragma once
// The desktop theme's twelve colours and their setting. The theme is kept on
// this machine only: the local store's app setting "desktop_theme", whatever
// data source is in use.
#include "core/record.h"
#include "core/task_runner.h"

#include <filesystem>
#include <future>
#include <string>
#include <string_view>

namespace moravel::data {

struct DesktopThemeField {
    const char* key;
    const char* label_key;
    const char* default_color;
};

inline constexpr DesktopThemeField DESKTOP_THEME_FIELDS[] = {
    {"shell_bg", "theme_shell_bg", "#f3f5f8"},
    {"sidebar_bg", "theme_sidebar_bg", "#e8edf3"},
    {"content_bg", "theme_content_bg", "#f7f8fb"},
    {"card_bg", "theme_card_bg", "#ffffff"},
    {"text", "theme_text", "#1d2430"},
    {"muted", "theme_muted", "#5f6b7a"},
    {"accent", "theme_accent", "#1f4f82"},
    {"accent_soft", "theme_accent_soft", "#dce5ef"},
    {"accent_hover", "theme_accent_hover", "#cfd9e5"},
    {"tree_bg", "theme_tree_bg", "#ffffff"},
    {"tree_odd", "theme_tree_odd", "#f7f9fc"},
    {"tree_even", "theme_tree_even", "#ffffff"},
};

inline constexpr const char* DESKTOP_THEME_SETTING_KEY = "desktop_theme";

// DEFAULT_DESKTOP_THEME as a JSON object of the twelve keys.
const Json& default_desktop_theme();

// "#rrggbb" in lower case from "#rgb"/"rrggbb"/"#RRGGBB" texts; else the fallback.
std::string normalize_hex_color(const Json& value, std::string_view fallback);
// The twelve keys in order, each a valid colour (defaults key by key); other keys dropped.
Json normalize_desktop_theme(const Json& value);

// The stored theme, normalised; the defaults when none is stored. Failures
// of the store are raised.
Json load_desktop_theme(const std::filesystem::path& db_path);
// Stores the normalised theme and returns what was stored, normalised.
Json save_desktop_theme(const std::filesystem::path& db_path, const Json& theme);
// load_desktop_theme on a worker of `runner`; the future gives its theme or
// failure. A drained runner reads it on the caller's thread.
std::future<Json> load_desktop_theme_async(TaskRunner& runner, const std::filesystem::path& db_path);

}  // namespace moravel::data
