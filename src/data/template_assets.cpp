/*
 * Turns a template address into a local file path, or into nothing when it cannot be used. Web
 * addresses go to a cache file named after them, downloaded when it is absent or a refresh is
 * asked for; other texts are taken as paths inside the asset folder. Exceptions from both ways end
 * in the catch of resolve_template_asset.
 */
#include "data/template_assets.h"

#include "core/ids.h"
#include "core/openable_file.h"
#include "core/text.h"
#include "docs/xlsx/xlsx_reader.h"
#include "domain/costing/form_workbook.h"
#include "net/http_client.h"
#include "net/server_api.h"

namespace moravel::data {

namespace fs = std::filesystem;

namespace {

// Case and outer spaces do not matter, and rfind from position 0 tests the start of the text
// alone.
bool is_template_http_address(std::string_view text) {
    std::string lower = to_lower_ascii(trim(std::string(text)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

std::optional<fs::path> download_template_asset(const DataContext& ctx, const std::string& url, const fs::path& target) {
    net::HttpRequest request;
    request.url = url;
    std::string base;
    try {
        base = net::api_base_url(ctx.server_settings());
    } catch (const std::exception&) {
        // Without a usable server address no URL counts as the server's own, and the download goes
        // on without session headers.
        base.clear();
    }
    // Only the server's own files get the session; other hosts get none.
    const bool server_file = !base.empty() && (url == base || url.rfind(base + "/", 0) == 0);
    // The slash in the test matters: for a base ending in "srv", an address going on as "srv/x" is
    // the server's, one with "srv2/x" is not.
    if (server_file) {
        request.headers = net::api_headers("*/*");
    } else {
        request.headers = {{"User-Agent", net::USER_AGENT}, {"Accept", "*/*"}};
    }
    request.max_body_bytes = domain::costing::COSTING_TEMPLATE_MAX_BYTES;
    // A failure here is thrown past this function's own catch and turned into nothing by the
    // caller.
    fs::create_directories(target.parent_path());
    // The partial file lies beside the target, so the rename stays within one folder. The random
    // part keeps parallel downloads apart: "a.xlsx" is written as something like
    // ".a.xlsx.1f2e3d4c.part".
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
        // The error_code form keeps a failed clean-up from throwing out of the handler.
        fs::remove(partial, ec);
        return std::nullopt;
    }
}

}  // namespace

std::optional<fs::path> resolve_template_asset(const DataContext& ctx, std::string_view address,
                                               const fs::path& asset_dir, std::string_view suffix,
                                               TemplateRefresh refresh) {
    try {
        const std::string text = trim(std::string(address));
        if (text.empty()) return std::nullopt;
        if (is_template_http_address(text)) {
            const std::string url = domain::costing::encode_costing_template_url(text);
            if (url.empty()) return std::nullopt;
            // The cache name is made from the trimmed address as written, not from its encoded
            // form, so two spellings may get two files.
            const fs::path cached = asset_dir / domain::costing::costing_template_cache_name(text, suffix);
            std::error_code ec;
            if (refresh == TemplateRefresh::reuse_cache && fs::is_regular_file(cached, ec)) return cached;
            return download_template_asset(ctx, url, cached);
        }
        // The address is shared by every client: a local path counts only
        // inside the asset folder.
        const fs::path local(text);
        std::error_code ec;
        if (path_lies_inside(local, asset_dir) && fs::is_regular_file(local, ec)) return local;
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace moravel::data
