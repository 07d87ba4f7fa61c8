/*
 * Finds the style code that a costing row and variant stand for, reading both through a lookup
 * that yields null instead of failing.
 */
#include "domain/costing/form_context.h"

#include "core/style_code.h"
#include "core/text.h"

namespace moravel::domain::costing {

const Json& costing_context_field(const Json& map, std::string_view key) {
    static const Json null_value;
    if (!map.is_object()) return null_value;
    auto it = map.find(key);
    return it == map.end() ? null_value : *it;
}

std::string costing_form_context_style_code(const Json& item, const Json& variant) {
    const Json& source = variant.is_object() ? variant : item;
    for (const char* key : {"style_code", "mfg_style"})
        if (std::string code = normalize_style_identifier(costing_context_field(source, key)); !code.empty()) return code;
    // Covers a variant that carries neither code: the row's own style code stands in for it.
    return normalize_style_identifier(costing_context_field(item, "style_code"));
}

}  // namespace moravel::domain::costing
