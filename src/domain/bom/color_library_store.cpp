/*
 * Turns the two code libraries into JSON for a reply or for storing, and reads them back into one
 * state. Both reading ways go through the normalisers, so a state read here is always normalised;
 * a reply that is not a map gives empty libraries.
 */
#include "domain/bom/color_library_store.h"


namespace moravel::domain::bom {

// ---- stores ------------------------------------------------------------------------

Json bom_code_libraries_json(const BomCodeLibraryState& state) {
    return Json{{"color_library", bom_color_code_library_value(state.colors)},
                {"size_library", bom_size_code_library_value(state.sizes)}};
}

BomCodeLibraryState bom_code_libraries_from_json(const Json& reply) {
    BomCodeLibraryState state;
    if (!reply.is_object()) return state;
    state.colors = normalize_bom_color_code_library_payload(reply.value("color_library", Json()));
    state.sizes = normalize_bom_size_code_library_payload(reply.value("size_library", Json()));
    return state;
}

BomCodeLibraryState bom_code_libraries_of_values(const Json& colors, const Json& sizes) {
    return {normalize_bom_color_code_library_payload(colors), normalize_bom_size_code_library_payload(sizes)};
}

// The comparison is on normalised entries, so an untouched library stored as a bare list goes back
// as that bare list and is not rewritten to the items form.
std::pair<Json, Json> bom_code_library_values_to_store(const Json& colors, const Json& sizes,
                                                       const BomCodeLibraryState& before,
                                                       const BomCodeLibraryState& after) {
    return {before.colors == after.colors ? colors : bom_color_code_library_value(after.colors),
            before.sizes == after.sizes ? sizes : bom_size_code_library_value(after.sizes)};
}

}  // namespace moravel::domain::bom
