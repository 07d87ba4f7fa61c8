#pragma once
// Server operations that merge shared tech-pack data entry by entry.
#include "core/record.h"
#include "net/server_api.h"

#include <string_view>
#include <vector>

namespace moravel::net {

// POST /api/tech-pack/consumption-lines: only the added, changed and removed
// lines travel; gives the stored record. A change whose stored line no longer
// holds the values the editor saw fails with "HTTP 409: ...".
Record save_tech_pack_consumption_line_changes(const ServerSettings& settings, std::string_view style_code,
                                               const Json& changes);

// POST /api/tech-pack/consumption-lines/batch: several styles' line changes
// ({"style_code", "changes"} each) in one request; a reply per style,
// {"style_code", "result": "stored" | "conflict", "item" | "detail"}.
std::vector<Record> save_tech_pack_consumption_line_batch(const ServerSettings& settings, const Json& styles);

// POST /api/tech-pack/pom-translations/merge: adds the entries to the shared
// map on the server and gives the whole stored map.
Record merge_tech_pack_pom_translations(const ServerSettings& settings, const Json& entries);

}  // namespace moravel::net
