#include "data/costing/form_workbook.h"

#include "core/ids.h"
#include "core/openable_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "docs/xlsx/xlsx_reader.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/costing/form_assets.h"
#include "data/costing/form_assets.h"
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

namespace {

std::optional<fs::path> download_template(const data::DataContext& ctx, const std::string& url, const fs::path& target) {
    net::HttpRequest request;
    request.url = url;
    std::string base;
    try {
        base = net::api_base_url(ctx.server_settings());
    } catch (const std::exception&) {
        base.clear();
    }
    // Only the server's own files get the session; other hosts get none.
    const bool server_file = !base.empty() && (url == base || url.rfind(base + "/", 0) == 0);
    if (server_file) {
        request.headers = net::api_headers("*/*");
    } else {
        request.headers = {{"User-Agent", net::USER_AGENT}, {"Accept", "*/*"}};
    }
    request.max_body_bytes = domain::costing::COSTING_TEMPLATE_MAX_BYTES;
    fs::create_directories(target.parent_path());
    fs::path partial = target.parent_path() / ("." + target.filename().string() + "." + new_hex_id().substr(0, 8) + ".part");
    request.body_file = partial;
    std::error_code ec;
    try {
        net::open_url(request, domain::costing::COSTING_TEMPLATE_DOWNLOAD_SECONDS);
        // A cut or foreign file never becomes the template.
        docs::read_xlsx(partial);
        fs::rename(partial, target);
        return target;
    } catch (const std::exception&) {
        fs::remove(partial, ec);
        return std::nullopt;
    }
}

bool path_inside_folder(const fs::path& path, const fs::path& folder) {
    return path_lies_inside(path, folder);
}

}  // namespace

std::optional<fs::path> resolve_costing_form_template_asset(const data::DataContext& ctx, std::string_view address,
                                                            const fs::path& asset_dir, std::string_view fallback) {
    try {
        const std::string text = trim(std::string(address));
        if (text.empty()) return std::nullopt;
        if (is_http_address(text)) {
            const std::string url = domain::costing::encode_costing_template_url(text);
            if (url.empty()) return std::nullopt;
            const fs::path cached = asset_dir / domain::costing::costing_template_cache_name(text, fallback);
            std::error_code ec;
            if (fs::is_regular_file(cached, ec)) return cached;
            return download_template(ctx, url, cached);
        }
        // The address is shared by every client: a local path counts only
        // inside the asset folder.
        const fs::path local(text);
        std::error_code ec;
        if (path_inside_folder(local, asset_dir) && fs::is_regular_file(local, ec)) return local;
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

fs::path ensure_costing_form_template_asset(const data::DataContext& ctx, const fs::path& asset_dir,
                                            data::UploadIssueNotes* notes) {
    fs::create_directories(asset_dir);
    domain::costing::CostingFormAssets assets = load_costing_form_assets_from_source(ctx);
    const std::string address = trim(json_text(assets.value.value("template_url", Json())));
    if (auto resolved = resolve_costing_form_template_asset(ctx, address, asset_dir)) return *resolved;
    const fs::path clean = asset_dir / domain::costing::COSTING_FORM_TEMPLATE_FILENAME;
    std::error_code ec;
    if (!fs::exists(clean, ec)) domain::costing::build_clean_costing_form_template(clean);
    // Only after a good server read: a failed read never replaces a stored address.
    if (address.empty() && assets.from_server) {
        data::UploadContext up{ctx, notes};
        const std::string uploaded =
            data::upload_shared_file_reference(up, Json(clean.string()), domain::costing::COSTING_FORM_TEMPLATE_BUCKET);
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
