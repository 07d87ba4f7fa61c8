/*
 * Merges the stored asset settings over the defaults and lets a template address be claimed once.
 * The claim only computes the new assets; storing them when `changed` is set is left to the
 * caller.
 */
#include "domain/costing/form_assets.h"

#include "core/errors.h"
#include "core/text.h"
#include "domain/costing/form_record.h"

namespace moravel::domain::costing {

Record overlay_costing_form_assets(const Json& stored) {
    Record assets = default_costing_form_assets();
    // A stored null or blank also replaces its default; a value that is not an object changes
    // nothing.
    if (stored.is_object())
        for (auto it = stored.begin(); it != stored.end(); ++it) assets[it.key()] = it.value();
    return assets;
}

namespace {

bool http_address(const std::string& text) {
    std::string lower = to_lower_ascii(trim(text));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

CostingFormTemplateClaim claim_costing_form_template(const Json& stored, const std::string& template_url) {
    const std::string url = trim(template_url);
    if (!http_address(url)) throw AppError("A template address must begin with http:// or https://.");
    CostingFormTemplateClaim claim{overlay_costing_form_assets(stored), false};
    // An address of blanks only counts as none, so it can still be claimed.
    if (!trim(json_text(claim.assets.value("template_url", Json()))).empty()) return claim;
    claim.assets["template_url"] = url;
    claim.changed = true;
    return claim;
}

}  // namespace moravel::domain::costing
