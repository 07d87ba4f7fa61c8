#pragma once
// What of form context reads or writes the data source.
#include "core/record.h"
#include "data/context.h"
#include "domain/costing/form_context.h"
#include "domain/costing/form_record.h"
#include "domain/costing/form_cache.h"
#include "data/costing/form_client_store.h"

namespace moravel::data::costing {

// The form of the style and option (without an option: the approved form,
// else option 1, else the first, else an empty form), with its season and
// picture completed from the row, the variant and the tech-pack data, and its
// actual lines aligned with its material lines. Every line keeps the line id
// it was stored with, so that a save from it can name its lines. Stores nothing.
Record build_costing_form_record_context(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                         const domain::costing::CostingFormContextSources& sources, const Json& item,
                                         const Json& variant = nullptr, const Json& option = nullptr);

}  // namespace moravel::data::costing
