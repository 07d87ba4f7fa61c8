#pragma once
// The sample records of one style, as the tech-pack detail window and the
// workbook's Samples sheet list them.
#include "core/record.h"

#include <functional>
#include <string>
#include <vector>

namespace moravel::domain::techpack {

using Records = std::vector<Record>;

// The sample records whose `style_code` (or `style` when that is empty)
// normalises to the row's normalised `style_code`, in the loaded order. A row
// without a style code links nothing and `load_sample_records` is not called.
Records get_tech_pack_linked_samples(const Json& row, const std::function<Records()>& load_sample_records);


}  // namespace moravel::domain::techpack
