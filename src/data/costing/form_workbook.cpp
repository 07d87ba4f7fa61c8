/*
 * Gives the local workbook file that costing forms are filled from. The stored template address is
 * tried first; when it yields no file, a clean template kept in the asset folder is used. That
 * clean file is uploaded and claimed as the shared one only when the server was read and holds no
 * address, and the claim's answer decides whose template wins.
 */
#include "data/costing/form_workbook.h"

#include "core/ids.h"
#include "core/openable_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/costing/form_assets.h"
#include "data/costing/form_assets.h"
#include "data/template_assets.h"
#include "domain/costing/form_record.h"
#include "domain/orders/report_workbook.h"
#include "net/http_client.h"
#include "net/server_api.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace moravel::data::costing {

namespace fs = std::filesystem;

namespace {

bool is_http_address(std::string_view text) {
    std::string lower = to_lower_ascii(trim(std::string(text)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

std::optional<fs::path> resolve_costing_form_template_asset(const data::DataContext& ctx, std::string_view address,
                                                            const fs::path& asset_dir, std::string_view fallback) {
    return data::resolve_template_asset(ctx, address, asset_dir, fallback, data::TemplateRefresh::reuse_cache);
}

fs::path ensure_costing_form_template_asset(const data::DataContext& ctx, const fs::path& asset_dir,
                                            data::UploadIssueNotes* notes) {
    // Must come before the clean template is written into this folder; an existing folder is no
    // error, one that can't be made throws.
    fs::create_directories(asset_dir);
    domain::costing::CostingFormAssets assets = load_costing_form_assets_from_source(ctx);
    const std::string address = trim(json_text(assets.value.value("template_url", Json())));
    if (auto resolved = resolve_costing_form_template_asset(ctx, address, asset_dir)) return *resolved;
    const fs::path clean = asset_dir / domain::costing::COSTING_FORM_TEMPLATE_FILENAME;
    std::error_code ec;
    // A clean template from an earlier run is used again. With the error code, a failed check
    // reads as "not there" and the file is built anew.
    if (!fs::exists(clean, ec)) domain::costing::build_clean_costing_form_template(clean);
    // Only after a good server read: a failed read never replaces a stored address.
    if (address.empty() && assets.from_server) {
        data::UploadContext up{ctx, notes};
        const std::string uploaded =
            data::upload_shared_file_reference(up, Json(clean.string()), domain::costing::COSTING_FORM_TEMPLATE_BUCKET);
        // Any other upload result is not claimed, so a local path never becomes the address other
        // clients read.
        if (is_http_address(uploaded)) {
            Record stored = claim_costing_form_template_in_source(ctx, uploaded);
            const std::string winner = trim(json_text(stored.value("template_url", Json())));
            // Another client stored its template first: that one is everyone's.
            if (!winner.empty() && winner != uploaded)
                if (auto resolved = resolve_costing_form_template_asset(ctx, winner, asset_dir)) return *resolved;
        }
    }
    return clean;
}

}  // namespace moravel::data::costing
