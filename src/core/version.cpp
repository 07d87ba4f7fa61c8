/*
 * Builds the versioned title, trimming the given one first so that blanks alone count as no title.
 */
#include "core/version.h"

#include "core/text.h"

namespace moravel {

std::string format_versioned_app_title(std::optional<std::string_view> base_title) {
    std::string title = base_title ? trim(*base_title) : std::string();
    if (title.empty()) title = APP_NAME;
    return title + " v" + APP_VERSION;
}

}  // namespace moravel
