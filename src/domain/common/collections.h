#pragma once
// The built-in collection registry and its normaliser, and the one textual
// form of a style's season, identity and buyer.
#include "core/record.h"

#include <set>
#include <string>
#include <utility>

namespace moravel::data {

inline constexpr const char* COLLECTION_REGISTRY_SETTING = "collection_registry";
inline constexpr const char* STYLE_BUYER_NAME = "Duvidu";
inline constexpr const char* MISSING_DISPLAY_VALUE = "-";

// The eleven built-in rows {active, collection, prefix, gender}.
Json default_collection_registry();
Json normalize_collection_registry(const Json& payload);
// "Duvidu" when the style's prefix is active, else "".
std::string get_style_buyer(const Json& style_code, const std::set<std::string>& active_prefixes);
std::string normalize_season_year(const Json& year);
std::pair<std::string, std::string> split_season_display(const Json& season, const Json& year = nullptr);
std::string build_season_display(const Json& season, const Json& year = nullptr);
std::string build_style_identity(const Json& style_code, const Json& season, const Json& year = nullptr);
std::string tech_pack_record_season_display(const Record& row, const Json& fallback = "");
// "Lead", the lead style's code for a baby style, or "".
std::string tech_pack_record_parent_summary(const Record& row, const Json& fallback_style_code = "");

}  // namespace moravel::data
