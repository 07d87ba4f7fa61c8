#pragma once
// What of form workbook reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "data/uploads.h"
#include "docs/xlsx/workbook.h"
#include "domain/costing/form_workbook.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace moravel::data::costing {

// The local template file of an address, or nothing: a local path only when
// it is a file inside the asset folder; an http(s) address from the cache, else
// downloaded (a server file with the session header, other hosts without)
// into a temporary file with a size cap, opened with read_xlsx, then renamed
// into the cache. Never throws.
std::optional<std::filesystem::path> resolve_costing_form_template_asset(const data::DataContext& ctx,
                                                                         std::string_view address,
                                                                         const std::filesystem::path& asset_dir,
                                                                         std::string_view fallback = ".xlsx");
// The template to fill: the shared one when it resolves, else the clean
// template, which is uploaded and offered as the shared address when the
// server holds none; when another client stored one first, that one is used.
// A failed upload is noted through `notes` and the clean template used.
std::filesystem::path ensure_costing_form_template_asset(const data::DataContext& ctx,
                                                         const std::filesystem::path& asset_dir,
                                                         data::UploadIssueNotes* notes = nullptr);

}  // namespace moravel::data::costing
