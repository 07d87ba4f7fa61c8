#pragma once
// Where batches of BOM items come from (tech-pack generation, fabric data
// sheets, bulk fabric and bulk trims workbooks): the key each origin matches a
// stored item by, and what it keeps of that stored item. The server runs these
// inside the batch's transaction, against the item as stored then.
#include "core/record.h"
#include "store/bom.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::bom {

enum class BomOrigin { TechPack, Fds, BulkFabric, BulkTrims };

// "tech_pack", "fds", "bulk_fabric", "bulk_trims".
std::optional<BomOrigin> bom_origin_from_text(std::string_view text);
const char* bom_origin_text(BomOrigin origin);
// The right a batch of the origin needs.
const char* bom_origin_action(BomOrigin origin);

// The stored item's key for the origin, "" when the item takes no part in its
// matching (another version, no item code, no signature).
std::string bom_stored_match_key(BomOrigin origin, const Record& stored);
// The incoming item's key for the origin.
std::string bom_incoming_match_key(BomOrigin origin, const Record& incoming);

// The item to store: the incoming one with what its origin keeps of `stored`
// (nothing for a new item). Both are normalised records.
Record keep_from_stored_bom_item(BomOrigin origin, const std::optional<Record>& stored, const Record& incoming);

// The eleven texts a bulk fabric material is known by, of a stored item.
std::vector<std::string> bulk_fabric_existing_material_signature(const Record& item);
// The purchase note of a fabric data sheet item: the stored note with the surcharge line.
std::string merge_fds_purchase_note(std::string_view existing_note, std::string_view surcharge_note);

// Upper-cased, every run of other characters than letters and digits one "-", none at the ends.
std::string bulk_fabric_code_token(std::string_view text);
// The codes a new bulk fabric item tries in its BOM, in order: the fabric
// code, then with the colour token, then with a digest of its signature.
std::vector<std::string> bulk_fabric_item_code_candidates(const Record& item);

// The store's batch rules of an origin. `options` of the request:
// {"fds_sheet": {"article", "fds_date"}} skips a fabric data sheet whose
// items a stored item already holds; {"fds_sheets": [{"article", "fds_date",
// "items"}]} does so for each sheet of a batch of several, each taking the
// next `items` items (a malformed list throws std::invalid_argument).
store::BomBatchRules bom_batch_rules(BomOrigin origin, const Json& options = Json::object());

// True when the two items hold the same values, time stamps and header left aside.
bool same_bom_item_content(const Record& a, const Record& b);

}  // namespace moravel::domain::bom
