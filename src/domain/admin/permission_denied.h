#pragma once
// The permission-denied message of an action the signed-in account may not use.
#include "core/text_catalog.h"

#include <string>
#include <string_view>

namespace moravel::domain {

// The action's label from PERMISSION_ACTION_CATALOG, or the key itself when
// the catalogue does not list it.
std::string permission_action_text(const TextCatalog& texts, std::string_view action_key);

struct PermissionDenial {
    std::string message;             // for the status bar
    bool online_setup_line = false;  // settings actions show it in the online-setup status line too
};
PermissionDenial deny_permission_action(const TextCatalog& texts, std::string_view action_key);

}  // namespace moravel::domain
