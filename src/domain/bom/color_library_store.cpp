#include "domain/bom/color_library_store.h"

#include "store/app_settings.h"
#include "store/bom_code_libraries.h"
#include "store/purchase_orders.h"

#include <set>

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

namespace {

BomCodeLibraryState state_of_values(const Json& colors, const Json& sizes) {
    return {normalize_bom_color_code_library_payload(colors), normalize_bom_size_code_library_payload(sizes)};
}

// The values to store: the stored ones where their library did not change.
std::pair<Json, Json> values_of_state(const Json& colors, const Json& sizes, const BomCodeLibraryState& before,
                                      const BomCodeLibraryState& after) {
    return {before.colors == after.colors ? colors : bom_color_code_library_value(after.colors),
            before.sizes == after.sizes ? sizes : bom_size_code_library_value(after.sizes)};
}

template <class Change>
BomCodeLibraryState update_libraries(const std::filesystem::path& db_path, Change&& change) {
    BomCodeLibraryState result;
    store::update_app_setting_pair(db_path, COLOR_CODE_LIBRARY_SETTING, SIZE_CODE_LIBRARY_SETTING,
                                   [&](const Json& colors, const Json& sizes) {
                                       BomCodeLibraryState before = state_of_values(colors, sizes);
                                       result = change(before);
                                       return values_of_state(colors, sizes, before, result);
                                   });
    return result;
}

}  // namespace

BomCodeLibraryState store_bom_code_library_changes(const std::filesystem::path& db_path, const Json& changes) {
    return update_libraries(db_path, [&](const BomCodeLibraryState& stored) {
        return apply_bom_code_library_changes(stored, changes);
    });
}

BomCodeLibraryLearnt learn_bom_code_libraries_in_store(const std::filesystem::path& db_path) {
    // The orders are read first, outside the write, so that the libraries'
    // locks are held only for the merge.
    std::vector<Record> rows = store::list_order_rows_for_code_libraries(db_path);
    BomCodeLibraryLearnt learnt;
    learnt.state = update_libraries(db_path, [&](const BomCodeLibraryState& stored) {
        BomCodeLibraryState state = stored;
        learnt.counts = learn_bom_code_libraries_from_orders(state, rows);
        return state;
    });
    return learnt;
}

}  // namespace moravel::domain::bom
