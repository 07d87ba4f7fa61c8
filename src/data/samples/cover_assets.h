#pragma once
// The cover page's shared assets (the app setting `sample_cover_page_assets`)
// and their local files: the template and the buyers' logos, downloaded once
// into the asset folder. The settings are shared by every client, so a local
// path in them counts only inside that folder.
#include "core/record.h"
#include "data/context.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::data::samples {

// A logo download larger than this is refused.
inline constexpr std::uint64_t SAMPLE_COVER_LOGO_MAX_BYTES = 16ull << 20;
inline constexpr double SAMPLE_COVER_DOWNLOAD_SECONDS = 20;

// The data folder's "sample_cover_page_assets".
std::filesystem::path sample_cover_page_asset_dir();

struct SampleCoverAssets {
    Record value;
    bool from_server = false;
};
// The defaults overlaid with the stored value; the defaults alone when no source answers.
SampleCoverAssets load_sample_cover_page_assets_from_source(const DataContext& ctx);

// The template file of the assets: none for an empty address (the built-in
// template serves). An address that does not resolve raises the
// "not configured" text with the reason.
std::optional<std::filesystem::path> resolve_sample_cover_template(const DataContext& ctx, const Record& assets,
                                                                   const std::filesystem::path& asset_dir);
// The local logo file of a reference, or none: a local path only inside the
// asset folder; an address from the cache, else downloaded into a temporary
// file with a size cap, checked to be a picture and renamed into the cache.
std::optional<std::filesystem::path> resolve_sample_cover_logo(const DataContext& ctx, std::string_view reference,
                                                               const std::filesystem::path& asset_dir);

// The local logo file used when no configured logo resolves: none by default
// (the buyer's mark is not ours to ship); an installation may name one.
void set_sample_cover_fallback_logo(const std::filesystem::path& file);
std::filesystem::path sample_cover_fallback_logo();

// Stores a buyer's logo address on the server only while the buyer has none;
// gives the assets as stored.
Record claim_sample_cover_logo_in_source(const DataContext& ctx, std::string_view buyer, const std::string& logo_url);

// The fallback logo for a build whose configured logo did not resolve: with
// a server read that succeeded, the file is uploaded once per process and its
// address claimed for the buyer, the claimed (first stored) address then
// resolved; else the local file itself. None without a fallback file.
std::optional<std::filesystem::path> resolve_sample_cover_fallback_logo(const DataContext& ctx,
                                                                        const SampleCoverAssets& assets,
                                                                        std::string_view buyer,
                                                                        const std::filesystem::path& asset_dir);

}  // namespace moravel::data::samples
