#pragma once
// What of import files reads or writes the data source.
#include "core/record.h"
#include "core/task_runner.h"
#include "data/context.h"
#include "docs/xlsx/workbook.h"
#include "domain/bom/import_files.h"

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data::bom {

// The items through the upsert in batches of BOM_IMPORT_BATCH_ITEMS; each
// batch's replies in the items' order. `after_batch` runs after each batch
// with its replies (a status line, the steps after a save). The server
// audits what it stored for the signed-in user.
std::vector<Record> upsert_bom_import_items(const data::DataContext& ctx, std::string_view origin,
                                            const std::vector<Record>& items, const Json& options = Json::object(),
                                            const std::function<void(const std::vector<Record>&)>& after_batch = {},
                                            const Record& actor = Record::object());
// The next items of a run: adds them to `into` until it holds `room` items
// or none is left.
using BomImportItemSource = std::function<void(std::vector<Record>& into, std::size_t room)>;
// The same with the items built a batch at a time by `next`; `items` holds
// them all at the end, the replies in their order. With a runner each batch
// is built and written while the one before is on the server, and read back
// while the one after is (`after_batch` then runs on a worker of it).
std::vector<Record> upsert_bom_import_items_as_built(const data::DataContext& ctx, std::string_view origin,
                                                     std::vector<Record>& items, const BomImportItemSource& next,
                                                     TaskRunner* runner, const Json& options = Json::object(),
                                                     const std::function<void(const std::vector<Record>&)>& after_batch = {},
                                                     const Record& actor = Record::object());
// The price step after a batch: each item the batch stored with a price or
// currency puts it into the material lines of its code in the costing forms
// of its styles (every form's for an item without styles); a code no form
// holds costs no request. A failure goes to bom_debug.log and stops nothing;
// gives the number of form lines changed. `codes`: the run's (none: read here).
int sync_costing_form_prices_after_bom_batch(const data::DataContext& ctx, const std::vector<Record>& replies,
                                             domain::bom::BomImportFormCodes* codes = nullptr);

}  // namespace moravel::data::bom
