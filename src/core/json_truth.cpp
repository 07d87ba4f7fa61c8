/*
 * Null is no; otherwise parse_active_flag decides, with non-blank text as its yes default.
 */
#include "core/json_truth.h"

#include "core/style_code.h"
#include "core/text.h"

namespace moravel {

bool loose_flag(const Json& value) {
    if (value.is_null()) return false;
    return parse_active_flag(value, !trim(truthy_text(value)).empty());
}

}  // namespace moravel
