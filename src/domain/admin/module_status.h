#pragma once
// The count lines of the costing, tech-pack and samples lists, from the
// counts the pages give.
#include "core/text_catalog.h"

#include <cstddef>
#include <optional>
#include <string>

namespace moravel::domain {

// Selected counts 1 only when `selected_index` is a row of the filtered list.
std::string update_costing_module_status(const TextCatalog& texts, std::size_t total, std::size_t filtered,
                                         std::optional<long long> selected_index, std::size_t checked);
std::string update_tech_pack_module_status(const TextCatalog& texts, std::size_t total, std::size_t filtered,
                                           std::size_t hidden, std::size_t checked);
std::string update_samples_module_status(const TextCatalog& texts, std::size_t total, std::size_t filtered,
                                         std::size_t checked);

}  // namespace moravel::domain
