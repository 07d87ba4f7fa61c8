#pragma once
// The client's store of costing forms: reads and saves through the data
// source (the server's record store), keeping the form cache current.
#include "core/record.h"
#include "data/context.h"
#include "domain/costing/form_record.h"
#include "domain/costing/form_cache.h"
#include "store/costing_form_records.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace moravel::data::costing {

using Records = std::vector<Record>;

// The stored list as normalised records; replaces the cache. A failed read
// is raised and leaves the cache as it was.
Records load_costing_form_records_from_source(const data::DataContext& ctx, domain::costing::CostingFormCache& cache);
// Saves one form by the edits from `base` (the form as the window loaded it;
// null: the cached form of its style and option, else the empty form). The
// form as stored; an empty map when it has no style code (nothing sent).
// A conflict leaves as net::ApiStatusError 409 (net::edit_conflicts_of names
// the values) with nothing stored.
Record save_costing_form_record_to_source(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                          const Json& form, const Json& base = nullptr);
// Many forms saved as save_costing_form_record_to_source saves one, in one
// request and transaction; results in order. Each form is judged on its own:
// one that meets another user's edit is not stored, the others are. The cache
// takes the stored forms, and the form as stored of a conflict.
std::vector<domain::costing::CostingFormBatchResult> save_costing_form_records_batch_to_source(
    const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
    const std::vector<domain::costing::CostingFormBatchSave>& saves);
// The same in two steps, so that one batch can be made ready while the last
// is sent: each form's edits from its base (reads the cache only), then the
// request, whose answer the cache takes.
struct CostingFormBatchRequest {
    std::size_t count = 0;                              // the saves given
    std::vector<store::CostingFormBatchEntry> entries;  // the forms sent
    std::vector<std::size_t> sent;                      // the place in the saves of each entry
    // Each entry's form as the store keeps it when its stored form is still
    // the base: the server answers "as expected" for such a form, not the form.
    std::vector<Record> expected;
};
CostingFormBatchRequest costing_form_batch_request(const data::DataContext& ctx,
                                                   domain::costing::CostingFormCache& cache,
                                                   const std::vector<domain::costing::CostingFormBatchSave>& saves);
std::vector<domain::costing::CostingFormBatchResult> send_costing_form_batch_request(
    const data::DataContext& ctx, domain::costing::CostingFormCache& cache, const CostingFormBatchRequest& request);
// The number of stored forms removed.
int delete_costing_form_options_from_source(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                            const std::vector<std::pair<Json, Json>>& pairs);
Records get_costing_form_records_for_style(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                           const Json& style_code);
std::string get_costing_form_option_summary(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                            const Json& style_code);
Record get_costing_form_record_for_style(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                         const Json& style_code, const Json& option = "");

}  // namespace moravel::data::costing
