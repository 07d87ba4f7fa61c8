#pragma once
// What of fds import reads or writes the data source.
#include "core/record.h"
#include "core/task_runner.h"
#include "data/context.h"
#include "domain/bom/fds_import.h"
#include "domain/bom/import_files.h"
#include "data/bom/import_files.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data::bom {

// One record through the upsert, skipped whole when a stored item holds its sheet.
// `codes`: the run's form codes for the price step (none: read for this record);
// `actor`: the user the local store audits the items in.
domain::bom::FdsFileOutcome import_fds_record(const data::DataContext& ctx, const Json& fds_data,
                                              const std::string& now, domain::bom::BomImportFormCodes* codes = nullptr,
                                              const Record& actor = Record::object());
// The run over the files, each read once, their sheets through the upsert in
// batches of whole sheets (up to BOM_IMPORT_BATCH_ITEMS items, one sheet
// more when it alone is larger); `read` reads a file
// (parse_fds_workbook), `progress` gets each file's name and saved count,
// `actor` is the user the local store audits the items in; with a `runner`
// the files are read ahead while the ones before are stored (`read` and
// `progress` then run on its workers, each one file after another).
domain::bom::FdsImportResult run_fds_import(const data::DataContext& ctx,
                                            const std::vector<std::filesystem::path>& paths,
                                            const std::function<Record(const std::filesystem::path&)>& read,
                                            const std::function<void(const std::string&, int)>& progress = {},
                                            const Record& actor = Record::object(), TaskRunner* runner = nullptr);

}  // namespace moravel::data::bom
