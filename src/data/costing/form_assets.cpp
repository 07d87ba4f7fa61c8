/*
 * Reads the costing form assets setting and claims a template address, both through the server and
 * both laid over the defaults by the same overlay function. Reading hides a server failure behind
 * the defaults, while claiming lets it reach the caller.
 */
#include "data/costing/form_assets.h"

#include "core/errors.h"
#include "core/text.h"
#include "domain/costing/form_record.h"
#include "net/operations_costing_assets.h"
#include "net/operations_settings.h"

namespace moravel::data::costing {

domain::costing::CostingFormAssets load_costing_form_assets_from_source(const data::DataContext& ctx) {
    // Starting the local server is inside the try too, so a failed start gives the defaults just
    // as a failed fetch does.
    try {
        ctx.ensure_local_server_running();
        auto value = net::fetch_app_setting(ctx.server_settings(), domain::costing::COSTING_FORM_ASSETS_KEY,
                                            domain::costing::default_costing_form_assets());
        return {domain::costing::overlay_costing_form_assets(value ? *value : Json()), true};
    } catch (const std::exception&) {
        // No server answer: the defaults, which are never stored back.
        return {domain::costing::overlay_costing_form_assets(domain::costing::default_costing_form_assets()), false};
    }
}

Record claim_costing_form_template_in_source(const data::DataContext& ctx, const std::string& template_url) {
    ctx.ensure_local_server_running();
    return domain::costing::overlay_costing_form_assets(
        net::claim_costing_form_template(ctx.server_settings(), template_url));
}

}  // namespace moravel::data::costing
