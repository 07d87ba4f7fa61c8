#pragma once
// The one rule by which a document finds the template workbook its setting
// names: a file inside the document's asset folder, or an http(s) address
// fetched into that folder's cache.
#include "data/context.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace moravel::data {

enum class TemplateRefresh {
    // A cached copy of the address is used for as long as it exists.
    reuse_cache,
    // The address is fetched at every use; a failed fetch gives nothing, not
    // the older copy.
    download_again,
};

// The local template file of an address, or nothing: a local path only when
// it is a file inside the asset folder; an http(s) address from the cache
// (unless `refresh` asks for a new copy), else downloaded (a server file with
// the session header, other hosts without) into a temporary file with a size
// cap, opened with read_xlsx, then renamed into the cache: a cut or foreign
// file never enters it. `suffix` is the cache file's extension when the
// address's path has none. Never throws.
std::optional<std::filesystem::path> resolve_template_asset(const DataContext& ctx, std::string_view address,
                                                            const std::filesystem::path& asset_dir,
                                                            std::string_view suffix = ".xlsx",
                                                            TemplateRefresh refresh = TemplateRefresh::reuse_cache);

}  // namespace moravel::data
