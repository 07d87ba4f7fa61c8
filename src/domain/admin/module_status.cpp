/*
 * Fills the catalogue's summary text for three lists with the counts the caller passes in; nothing
 * is counted or kept here.
 */
#include "domain/admin/module_status.h"

namespace moravel::domain {

std::string update_costing_module_status(const TextCatalog& texts, std::size_t total, std::size_t filtered,
                                         std::optional<long long> selected_index, std::size_t checked) {
    // The sign is tested before the cast, as a negative index would turn into a huge unsigned
    // number. With 5 filtered rows, index 4 gives 1, while 5, -1 or no index gives 0.
    const bool selected =
        selected_index && *selected_index >= 0 && static_cast<std::size_t>(*selected_index) < filtered;
    return texts.t("costing_status_summary",
                   {{"total", total}, {"filtered", filtered}, {"selected", selected ? 1 : 0}, {"checked", checked}});
}

std::string update_tech_pack_module_status(const TextCatalog& texts, std::size_t total, std::size_t filtered,
                                           std::size_t hidden, std::size_t checked) {
    return texts.t("tech_pack_status_summary",
                   {{"total", total}, {"filtered", filtered}, {"hidden", hidden}, {"checked", checked}});
}

std::string update_samples_module_status(const TextCatalog& texts, std::size_t total, std::size_t filtered,
                                         std::size_t checked) {
    return texts.t("samples_status_summary", {{"total", total}, {"filtered", filtered}, {"checked", checked}});
}

}  // namespace moravel::domain
