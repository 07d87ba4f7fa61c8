#pragma once
// What of import run reads or writes the data source.
#include "core/record.h"
#include "core/text_catalog.h"
#include "data/context.h"
#include "domain/techpack/import_run.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data::techpack {

// Uploads the files one after another (`on_file` gets the index from 1, the
// count and the file before each); reloads the library and hidden styles once
// when any file was stored at once.
domain::techpack::TechPackUploadRun run_tech_pack_server_upload(
    const data::DataContext& ctx, const std::vector<std::filesystem::path>& paths, const TextCatalog& texts,
    const std::function<void(std::size_t index, std::size_t total, const std::filesystem::path& file)>& on_file = {},
    const std::atomic<bool>* stop = nullptr);
// One poll of the given jobs (sorted first) in one request; in local mode the
// local server is started first. A "done" job whose outcome is "duplicate"
// stored nothing: it counts as skipped, not completed. Reloads the library and
// hidden styles when a job completed. Any failure gives an "error" result.
domain::techpack::TechPackImportPollResult poll_tech_pack_import_jobs(const data::DataContext& ctx,
                                                                      std::vector<std::string> job_ids,
                                                                      bool local_mode, const TextCatalog& texts);

}  // namespace moravel::data::techpack
