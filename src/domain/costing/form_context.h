#pragma once
// The costing form of a costing row, variant and option as the editor shows
// it and the workbook exports it.
#include "core/record.h"
#include "domain/costing/form_record.h"
#include "domain/costing/form_cache.h"

namespace moravel::domain::costing {

// A member of a record, or null when the record is no object or lacks it.
const Json& costing_context_field(const Json& map, std::string_view key);

// What the context reads besides the form store; the callers may pass only
// the entries of the style.
struct CostingFormContextSources {
    const Records* costing_items = nullptr;      // costing rows, each with its variants
    const Records* tech_pack_rows = nullptr;     // the tech-pack list's rows
    const Records* tech_pack_library = nullptr;  // the tech-pack library's records
};

// The style code a costing row and variant stand for: the variant's (else the
// row's) style code, else its MFG style, else the row's style code.
std::string costing_form_context_style_code(const Json& item, const Json& variant = nullptr);


}  // namespace moravel::domain::costing
