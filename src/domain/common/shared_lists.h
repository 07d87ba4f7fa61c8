#pragma once
// Rules over the shared lists: group keys, the lists enriched from the sample
// records, and the key of a point-of-measure translation.
#include "core/record.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::data {

using RecordList = std::vector<Record>;

// Lower-case a-z0-9 runs joined by "_" ("group" when nothing is left), made
// unique against `existing_keys` with "_2", "_3", ...
std::string normalize_shared_list_group_key(std::string_view value, const std::set<std::string>& existing_keys = {});
// The lists with the people and sample types used in the sample records added.
Record enrich_shared_lists_with_sample_data(const Record& groups, const RecordList& sample_rows);
std::string normalize_tech_pack_pom_translation_key(const Json& value);

}  // namespace moravel::data
