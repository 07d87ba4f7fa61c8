/*
 * Gets the template and logo of a sample cover page from shared settings and turns them into local
 * files. The settings are loaded first, and the result remembers whether a server answered.
 * Template and logo references are then resolved against the asset folder. A template address that
 * yields no file raises an error, while a logo that can't be had gives none. In that case the
 * installation's fallback logo can be uploaded and claimed for the buyer; its path and uploaded
 * addresses are shared by all threads under one mutex.
 */
#include "data/samples/cover_assets.h"

#include "core/errors.h"
#include "core/ids.h"
#include "core/openable_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "data/template_assets.h"
#include "data/setting_source.h"
#include "docs/xlsx/xlsx_writer.h"
#include "domain/costing/form_workbook.h"
#include "domain/samples/cover_page.h"
#include "data/uploads.h"
#include "net/http_client.h"
#include "net/operations_common.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace moravel::data::samples {

namespace fs = std::filesystem;
namespace ds = domain::samples;

namespace {

bool is_cover_http_reference(std::string_view text) {
    const std::string lower = to_lower_ascii(trim(text));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// The error-code overload makes a missing or unreadable path answer false instead of throwing.
bool cover_local_asset(const fs::path& path, const fs::path& asset_dir) {
    std::error_code ec;
    return path_lies_inside(path, asset_dir) && fs::is_regular_file(path, ec);
}

// Judges by content, not by extension: the first 64 KiB must yield a width and a height above
// zero. A shorter file is cut to the bytes really read, so the zero padding of the buffer is never
// examined.
bool file_is_picture(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(64 * 1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const docs::PictureSize size = docs::picture_size(head);
    return size.width > 0 && size.height > 0;
}

// The mutex guards both other fields. Addresses stay when another file is set, so going back to an
// earlier path needs no second upload.
struct FallbackLogoState {
    std::mutex mutex;
    fs::path file;
    std::map<std::string, std::string> uploaded;  // local file -> its address, once per process
};

FallbackLogoState& fallback_logo_state() {
    static FallbackLogoState state;
    return state;
}

}  // namespace

// An empty path switches the fallback off. A real path gets its upload permission before it
// becomes visible to other threads, so a build never picks up a file that has not been allowed
// yet.
void set_sample_cover_fallback_logo(const fs::path& file) {
    // The installation names this file: it may be shared like a file the user picked.
    if (!file.empty()) allow_user_picked_upload(file);
    std::lock_guard<std::mutex> lock(fallback_logo_state().mutex);
    fallback_logo_state().file = file;
}

fs::path sample_cover_fallback_logo() {
    std::lock_guard<std::mutex> lock(fallback_logo_state().mutex);
    return fallback_logo_state().file;
}

// Exceptions from the request pass through; the fallback resolver catches them and uses its local
// file. A reply without "value" is handed on as null for object_or_empty to deal with.
Record claim_sample_cover_logo_in_source(const DataContext& ctx, std::string_view buyer, const std::string& logo_url) {
    Record reply = net::operation_detail::post(ctx.server_settings(), "/api/samples/cover-assets/logo-claim",
                                               Json{{"buyer", trim(buyer)}, {"logo_url", logo_url}});
    return net::operation_detail::object_or_empty(reply.value("value", Json()));
}

std::optional<fs::path> resolve_sample_cover_fallback_logo(const DataContext& ctx, const SampleCoverAssets& assets,
                                                           std::string_view buyer, const fs::path& asset_dir) {
    // This getter locks the same mutex as the block below. The mutex is not recursive, so the path
    // has to be read before that block, never inside it.
    const fs::path file = sample_cover_fallback_logo();
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(file, ec)) return std::nullopt;
    // Only after a good server read: a failed read never leads to a write.
    if (!assets.from_server) return file;
    std::string url;
    {
        // One upload per process, however many builds ask at once.
        FallbackLogoState& state = fallback_logo_state();
        // Held during the upload as well: a second build waits here and then finds the address in
        // the map. Setting or reading the fallback path waits just as long.
        std::lock_guard<std::mutex> lock(state.mutex);
        auto known = state.uploaded.find(file.string());
        if (known != state.uploaded.end()) {
            url = known->second;
        } else {
            url = upload_shared_file_reference(UploadContext{ctx, nullptr}, Json(file.string()), "sample-cover-assets");
            // Only a web address is remembered. Any other result leaves the map unchanged, so the
            // next build tries the upload again.
            if (is_cover_http_reference(url)) state.uploaded[file.string()] = url;
        }
    }
    if (!is_cover_http_reference(url)) return file;
    try {
        const Record stored = claim_sample_cover_logo_in_source(ctx, buyer, url);
        // The address stored for the buyer may differ from the one just uploaded, so the stored
        // one is resolved. If it is empty or gives no file, control falls through to the local
        // file.
        const std::string winner = ds::sample_cover_logo_reference(stored, buyer);
        if (!winner.empty())
            if (auto resolved = resolve_sample_cover_logo(ctx, winner, asset_dir)) return resolved;
    } catch (const std::exception&) {
        // The claim failed: this build uses the file itself.
    }
    return file;
}

fs::path sample_cover_page_asset_dir() { return runtime_paths().data_dir / "sample_cover_page_assets"; }

SampleCoverAssets load_sample_cover_page_assets_from_source(const DataContext& ctx) {
    SampleCoverAssets assets;
    try {
        const SettingRead read = read_app_setting_with_fallback(ctx, ds::SAMPLE_COVER_ASSETS_SETTING,
                                                                ds::default_sample_cover_page_assets());
        assets.value = ds::overlay_sample_cover_page_assets(read.value);
        // Set last, so that a throw while reading or overlaying leaves it false. The fallback
        // resolver relies on this to avoid uploads and claims based on defaults.
        assets.from_server = !read.local_fallback;
    } catch (const std::exception&) {
        assets.value = ds::default_sample_cover_page_assets();
    }
    return assets;
}

std::optional<fs::path> resolve_sample_cover_template(const DataContext& ctx, const Record& assets,
                                                      const fs::path& asset_dir) {
    const std::string address = trim(json_text(assets.value("template_url", Json(""))));
    if (address.empty()) return std::nullopt;
    // From here on an address was configured, so the result is either a file or an exception,
    // never none. The kind of address only selects the reason given to the user.
    fs::create_directories(asset_dir);
    if (auto file = resolve_template_asset(ctx, address, asset_dir, ".xlsx")) return file;
    if (is_cover_http_reference(address))
        throw AppError(std::string(ds::SAMPLE_COVER_NO_TEMPLATE) + " The template could not be downloaded from " +
                       address + " (no answer, an error, or no workbook).");
    throw AppError(std::string(ds::SAMPLE_COVER_NO_TEMPLATE) + " A local template path is used only inside the folder " +
                   asset_dir.string() + ".");
}

// Standard exceptions end as "none", so a bad logo does not stop the caller the way a bad template
// does.
std::optional<fs::path> resolve_sample_cover_logo(const DataContext& ctx, std::string_view reference,
                                                  const fs::path& asset_dir) {
    (void)ctx;
    try {
        const std::string text = trim(reference);
        if (text.empty()) return std::nullopt;
        if (!is_cover_http_reference(text)) {
            const fs::path local(text);
            return cover_local_asset(local, asset_dir) ? std::optional<fs::path>(local) : std::nullopt;
        }
        const std::string url = domain::costing::encode_costing_template_url(text);
        if (url.empty()) return std::nullopt;
        // A cached file is returned without any request, so a picture replaced behind the same
        // address is not fetched again while that file exists.
        const fs::path cached = asset_dir / domain::costing::costing_template_cache_name(text, ".png");
        std::error_code ec;
        if (fs::is_regular_file(cached, ec)) return cached;
        fs::create_directories(asset_dir);
        // The random part keeps two builds that fetch the same logo from writing into one file:
        // "x.png" might become ".x.png.1a2b3c4d.part". It lies in the cache folder itself, so the
        // rename stays within one directory.
        const fs::path partial = asset_dir / ("." + cached.filename().string() + "." + new_hex_id().substr(0, 8) + ".part");
        net::HttpRequest request;
        request.url = url;
        request.headers = {{"User-Agent", net::USER_AGENT}, {"Accept", "*/*"}};
        request.max_body_bytes = SAMPLE_COVER_LOGO_MAX_BYTES;
        request.body_file = partial;
        try {
            net::open_url(request, SAMPLE_COVER_DOWNLOAD_SECONDS);
            // A cut transfer or a page that is no picture never becomes the logo.
            if (!file_is_picture(partial)) throw AppError("not a picture");
            // The final name appears only after the download and the picture check, so the cache
            // test above never finds a half-written file.
            fs::rename(partial, cached);
            return cached;
        } catch (const std::exception&) {
            // Also reached when the rename fails. The error-code overload keeps a missing partial
            // file from raising a second exception.
            fs::remove(partial, ec);
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace moravel::data::samples
