#pragma once
// The colour and size code libraries as the store keeps them: two app
// settings changed together in one transaction under their locks, and the
// purchase-order rows the libraries learn from.
#include "core/record.h"

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace moravel::store {

// Reads the values of both keys (null when unset), hands them to `change`,
// and stores what it returns where it differs; all under the two keys' locks
// in one transaction. A throw of `change` stores nothing. The values as stored.
using SettingPairChange = std::function<std::pair<Json, Json>(const Json& first, const Json& second)>;
std::pair<Json, Json> update_app_setting_pair(const std::filesystem::path& db_path, const std::string& first_key,
                                              const std::string& second_key, const SettingPairChange& change);

// Order versions that may be approved (status approved, or none stored): id,
// po_number, status and raw_json.
std::vector<Record> list_order_rows_for_code_libraries(const std::filesystem::path& db_path);

}  // namespace moravel::store
