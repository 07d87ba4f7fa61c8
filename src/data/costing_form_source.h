#pragma once
// Costing forms through the server (the local server ensured first in local
// mode): its store functions merge and apply the approval rule. A failed
// read or write is raised.
#include "core/record.h"
#include "data/context.h"
#include "store/costing_form_records.h"

#include <string>
#include <utility>
#include <vector>

namespace moravel::data {

using RecordList = std::vector<Record>;

struct CostingFormsRead {
    RecordList forms;          // as stored, in stored order
};

// Every stored form, or one style's.
CostingFormsRead read_costing_forms_from_source(const DataContext& ctx, const std::string& style_code = "");

// One window's edits of (style, option); see store::save_costing_form_edits.
// Through the server the result holds the saved form and the forms its
// approval changed (`forms` empty); `shape` is the server's own.
// A conflict leaves as net::ApiStatusError 409 naming the values in question
// (net::edit_conflicts_of).
store::CostingFormSave save_costing_form_edits_to_source(const DataContext& ctx, const std::string& style_code,
                                                         const std::string& option, const Json& edits,
                                                         const store::CostingFormShape& shape);

// Many forms' edits in one request and transaction (see
// store::save_costing_form_edits_batch): each form stored, or answered
// "conflict" or "refused" with nothing of it stored. A server without the
// batch route gets single saves, form by form. `expected` (one per entry):
// the form each save should store; a form stored so comes back as sent, not
// in the answer.
std::vector<store::CostingFormBatchOutcome> save_costing_form_edits_batch_to_source(
    const DataContext& ctx, const std::vector<store::CostingFormBatchEntry>& entries,
    const store::CostingFormShape& shape, const std::vector<Record>* expected = nullptr);

int delete_costing_forms_from_source(const DataContext& ctx,
                                     const std::vector<std::pair<std::string, std::string>>& pairs);

// See store::set_costing_form_line_fields; the result's `changes` come from
// either store, its whole `forms` from the local one only.
store::CostingFormLineFieldsResult set_costing_form_line_fields_in_source(
    const DataContext& ctx, const std::vector<std::string>& style_codes, const std::vector<std::string>& lists,
    const Json& match, const Json& fields, const std::string& updated_at, const store::CostingFormShape& shape);

}  // namespace moravel::data
