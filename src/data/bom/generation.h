#pragma once
// What of generation reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/bom/generation.h"
#include "domain/techpack/bom_display.h"
#include "store/bom.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data::bom {

// A batch of items of one origin through the data source: each entry
// {"result": "stored"|"unchanged"|"refused", "item", "detail"}.
// `options` as the server's batch takes them (bom_batch_rules). The server
// writes the audit rows of what it stored, in the signed-in user's name
// (`actor` is no longer sent).
std::vector<Record> upsert_bom_items_to_source(const data::DataContext& ctx, std::string_view origin,
                                               const std::vector<Record>& items, const Json& options = Json::object(),
                                               const Record& actor = Record::object());
// Several styles through one upsert: each style's records, stored; a style
// without BOM items gets "{style}: no BOM item found in Tech Pack.", one whose
// batch failed "{style}: {error}", and a refused item "{style}: {item code}: {why}".
void generate_bom_items_for_styles(const data::DataContext& ctx, std::vector<domain::bom::StyleGeneration>& styles,
                                   const domain::techpack::ThumbnailLookup& lookup, const std::string& now,
                                   const Record& actor = Record::object());

}  // namespace moravel::data::bom
