/*
 * Words the refusal of an action by putting its catalogue label, or its bare key, into the denial
 * text.
 */
#include "domain/admin/permission_denied.h"

#include "core/shared_tables.h"

namespace moravel::domain {

std::string permission_action_text(const TextCatalog& texts, std::string_view action_key) {
    for (const auto& [action, text_key] : PERMISSION_ACTION_CATALOG())
        if (action == action_key) return texts.t(text_key);
    return std::string(action_key);
}

PermissionDenial deny_permission_action(const TextCatalog& texts, std::string_view action_key) {
    // The prefix ends in a dot, so a key of just "action.setting" does not match.
    return {texts.t("permission_action_denied", {{"action", permission_action_text(texts, action_key)}}),
            action_key.starts_with("action.setting.")};
}

}  // namespace moravel::domain
