#pragma once
// What of attachment reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/orders/attachment.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data::orders {

// Downloads a server file with the session header into `cache_dir` and
// returns the copy. Throws the data source's error.
std::filesystem::path fetch_po_attachment_copy(const data::DataContext& ctx, std::string_view server_path,
                                               const std::filesystem::path& cache_dir);

}  // namespace moravel::data::orders
