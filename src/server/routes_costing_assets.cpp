// Routes of the costing pictures and the costing form template address.
#include "core/errors.h"
#include "core/text.h"
#include "domain/costing/crop_adjust.h"
#include "domain/costing/form_assets.h"
#include "core/api_paths.h"
#include "server/routes.h"
#include "server/rule_transactions.h"

namespace moravel::server {

// Registers two POST handlers that check a right, read fields from the JSON body and hand the
// write to a store function. Both turn an AppError from the store into a 400 carrying its text, so
// the client sees a refused value as its own bad request.
void register_costing_asset_routes(ApiRouter& router, const ServerOptions& options) {
    // Each handler captures its own copy, since it runs after this function has returned.
    const auto db = options.db_path;
    router.post(net::COSTING_VARIANT_CROP_PATH, net::COSTING_VARIANT_CROP_PATH, Guard::SessionWithStatement,
                [db](ApiRequest& request) {
                    require_action(request, db, "action.costing.adjust_crop");
                    // Passed on as raw JSON of whatever type came; a missing id becomes null and
                    // is not refused here.
                    const Json variant_id = request.body.value("variant_id", Json());
                    const std::string image_path = trim(json_text(request.body.value("image_path", Json())));
                    auto box = domain::costing::read_crop_box(request.body.value("crop_box", Json()));
                    // An unreadable box and an empty one get the same answer; testing `!box` first
                    // keeps `box->empty()` from reading a missing value.
                    if (!box || box->empty()) throw HttpError(400, "crop_box must hold four whole numbers.");
                    if (image_path.empty()) throw HttpError(400, "image_path is required.");
                    bool stored = false;
                    try {
                        stored = set_costing_variant_crop_in_store(db, variant_id, image_path, *box);
                    } catch (const AppError& error) {
                        throw HttpError(400, error.what());
                    }
                    // False without an exception means nothing was stored, which is told apart
                    // from the 400 above.
                    if (!stored) throw HttpError(404, "Costing item not found.");
                    return Json{{"ok", true},
                                {"item", Json{{"variant_id", variant_id},
                                              {"image_path", image_path},
                                              {"crop_box", box->to_json()}}}};
                });
    // The first template address stays: two clients exporting first at once
    // both end up with the one stored here.
    router.post(net::COSTING_FORM_TEMPLATE_CLAIM_PATH, net::COSTING_FORM_TEMPLATE_CLAIM_PATH,
                Guard::SessionWithStatement, [db](ApiRequest& request) {
                    require_action(request, db, "action.costing.export_report");
                    const std::string url = json_text(request.body.value("template_url", Json()));
                    try {
                        // The answer is what the claim returns, which may differ from the `url`
                        // sent, so the client must go on with this value.
                        return Json{{"value", claim_costing_form_template_in_store(db, url)}};
                    } catch (const AppError& error) {
                        throw HttpError(400, error.what());
                    }
                });
}

}  // namespace moravel::server
