#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace moravel {

inline constexpr const char* APP_NAME = "Brantel ERP App";
inline constexpr const char* APP_VERSION = "0.3.87";
inline constexpr const char* APP_RELEASE_CHANNEL = "desktop";
inline constexpr const char* APP_USER_MODEL_ID = "com.palvor.brantelerpapp.desktop";

// "{title} v{APP_VERSION}", APP_NAME standing in for a missing or blank title.
std::string format_versioned_app_title(std::optional<std::string_view> base_title = std::nullopt);

}  // namespace moravel
