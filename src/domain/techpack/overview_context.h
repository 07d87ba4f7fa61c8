#pragma once
// What the Overview of a style shows: every field and table value, each taken
// from the overview data and, where that is empty, from other parts of the
// record. The detail window's Overview tab and the tech-pack workbook read
// the same context.
#include "core/record.h"

#include <array>
#include <string>
#include <vector>

namespace moravel::domain::techpack {

struct OverviewField {
    std::string key;
    std::string label;
    std::string value;
    bool readonly = false;
};

struct OverviewColorRow {
    std::string name, duvidu_name, csp_ref, colorway_type, color_code, status, size_attributes;
};

using OverviewTriple = std::array<std::string, 3>;

struct TechPackOverviewContext {
    std::vector<OverviewField> owner_fields;
    std::vector<OverviewField> product_fields;
    std::vector<OverviewField> hierarchy_fields;
    std::vector<OverviewField> lead_style_fields;
    std::vector<OverviewColorRow> color_rows;   // always six
    std::vector<OverviewTriple> size_rows;      // always six: size range, size class, family of business
    std::vector<OverviewTriple> treatment_rows; // always four: treatment, type, testing
    std::string design_details;
};

// Pure: reads the detail row (a record, possibly over its list row) only.
TechPackOverviewContext tech_pack_guess_overview_context(const Record& row);

// The first description (else component) of the MATERIAL sections' items.
std::string tech_pack_bom_primary_material(const Json& bom_data);
// The POM grading models (blanks for "_"), ordered by the size-range hints.
std::vector<std::string> tech_pack_overview_size_models(const Record& row);

}  // namespace moravel::domain::techpack
