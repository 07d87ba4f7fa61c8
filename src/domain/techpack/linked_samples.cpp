/*
 * Selects the sample records belonging to one style by comparing normalised style codes, loading
 * the samples only once the row is known to have a code.
 */
#include "domain/techpack/linked_samples.h"

#include "core/style_code.h"
#include "core/text.h"

namespace moravel::domain::techpack {

namespace {

std::string sample_field_text(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it == record.end() ? std::string() : truthy_text(*it);
}

}  // namespace

Records get_tech_pack_linked_samples(const Json& row, const std::function<Records()>& load_sample_records) {
    Records linked;
    if (!row.is_object() || !load_sample_records) return linked;
    const std::string style = normalize_style_identifier(row.value("style_code", Json()));
    if (style.empty()) return linked;
    // The loaded list is a temporary that lives until the loop ends, so matching records can be
    // moved out of it instead of copied.
    for (Record& record : load_sample_records()) {
        if (!record.is_object()) continue;
        std::string own = sample_field_text(record, "style_code");
        // The trim makes a code of blanks count as empty too, so `style` is tried for it.
        if (trim(own).empty()) own = sample_field_text(record, "style");
        if (normalize_style_identifier(Json(own)) == style) linked.push_back(std::move(record));
    }
    return linked;
}


}  // namespace moravel::domain::techpack
