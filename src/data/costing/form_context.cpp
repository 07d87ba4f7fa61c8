/*
 * Builds the record a costing form window starts from: the cached form of the style and option,
 * with gaps in season, picture and style code filled from the other sources. Values already in the
 * form are kept, and the normaliser runs last so that it sees the completed record.
 */
#include "data/costing/form_context.h"

#include "core/style_code.h"
#include "core/text.h"

namespace moravel::data::costing {

Record build_costing_form_record_context(const data::DataContext& ctx, domain::costing::CostingFormCache& cache,
                                         const domain::costing::CostingFormContextSources& sources, const Json& item,
                                         const Json& variant, const Json& option) {
    // The variant stands for the row when there is one; otherwise the item does, and the two serve
    // as the same source below.
    const Json& source = variant.is_object() ? variant : item;
    std::string style = domain::costing::costing_form_context_style_code(item, variant);
    Record record = get_costing_form_record_for_style(ctx, cache, style, option.is_null() ? Json("") : option);

    // Season and year are replaced as a pair, and only when the season is missing; a stored season
    // keeps its stored year, even a blank one.
    if (!domain::costing::_costing_form_has_real_value(domain::costing::costing_context_field(record, "season"))) {
        domain::costing::CostingFormSeasonSources seasons{sources.costing_items, sources.tech_pack_rows};
        // Candidates are passed as the form, then the variant or item, then the item; a source
        // that is not an object is passed as null to keep its place.
        auto [season, year] = domain::costing::_costing_form_resolve_season_fields(
            seasons, style, {record, source.is_object() ? source : Json(), item.is_object() ? item : Json()});
        record["season"] = season;
        record["season_year"] = year;
    }

    if (trim(json_text(domain::costing::costing_context_field(record, "image_path"))).empty()) {
        std::string image;
        if (sources.tech_pack_library && !style.empty())
            for (const auto& library_record : *sources.tech_pack_library)
                if (normalize_style_identifier(domain::costing::costing_context_field(library_record, "style_code")) ==
                    style) {
                    // The first library record of the style ends the search even when it gives no
                    // picture; the row's own picture is then tried, and the result may still be
                    // empty.
                    image = domain::costing::_costing_form_image_path_from_source(library_record);
                    break;
                }
        if (image.empty()) image = domain::costing::_costing_form_image_path_from_source(source);
        record["image_path"] = image;
    }

    // An empty form has no style of its own, and a save without a style code sends nothing, so the
    // style is filled in here.
    if (trim(json_text(domain::costing::costing_context_field(record, "style_code"))).empty())
        record["style_code"] = style;
    // The store's normaliser: the lines as the record's rules read them, the
    // actual lines aligned with the material lines, and each line's id kept.
    return domain::costing::normalize_stored_costing_form_record(record);
}

}  // namespace moravel::data::costing
