/*
 * Checks how the overview of a tech pack is put together from its record. Saved overview values
 * come first, and gaps are filled from other parts such as the collection, the BOM, the grading
 * models and the design intent. The tables for colours, sizes and treatments are padded to a fixed
 * number of rows. A helper gathers the separate field lists into one map, so the checks can look a
 * field up by its key.
 */
#include "domain/techpack/overview_context.h"

#include <gtest/gtest.h>

#include <map>

using namespace moravel;
using namespace moravel::domain::techpack;

namespace {

// Lead style fields get the suffix "@lead", so a key that is also used in another list does not
// overwrite its value. Among the other three lists a repeated key would keep the last field.
std::map<std::string, OverviewField> by_key(const TechPackOverviewContext& context) {
    std::map<std::string, OverviewField> fields;
    for (const auto* list : {&context.owner_fields, &context.product_fields, &context.hierarchy_fields,
                             &context.lead_style_fields})
        for (const OverviewField& field : *list) fields[field.key + (list == &context.lead_style_fields ? "@lead" : "")] = field;
    return fields;
}

}  // namespace

TEST(OverviewContext, RecordWithoutOverviewFallsBackToOtherParts) {
    // overview_data is a text here and not a map, so it must count as absent and every value has
    // to come from elsewhere in the record.
    const Record row = Record::parse(R"({
        "style_code": "ABL1234", "style_name": " Tee ", "season": "Spring-2025", "collection": "Knits",
        "production_status": "Proto", "overview_notes": "First\n\nSecond\n\n  ",
        "overview_data": "not a map",
        "bom_data": [
            {"section": "TRIMS", "items": [{"description": "Button"}]},
            {"section": " material ", "items": ["x", {"description": " ", "component": ""}]},
            {"section": "MATERIAL", "items": [{"description": "", "component": "Cotton Knit Jersey"}]}
        ]
    })");
    const TechPackOverviewContext context = tech_pack_guess_overview_context(row);
    auto fields = by_key(context);
    EXPECT_EQ(fields["status"].value, "Proto");
    EXPECT_EQ(fields["style_code"].value, "ABL1234");
    EXPECT_TRUE(fields["style_code"].readonly);
    EXPECT_FALSE(fields["style_name"].readonly);
    EXPECT_EQ(fields["style_name"].value, "Tee");
    // One collection, "Knits", fills both the brand and the program name.
    EXPECT_EQ(fields["brand"].value, "Knits");
    EXPECT_EQ(fields["program_name"].value, "Knits");
    EXPECT_EQ(fields["gender"].value, "LADIES");
    EXPECT_EQ(fields["family_of_business"].value, "LADIES");
    // The search passes over TRIMS, then over the first material section, whose items are a bare
    // text and a map of blanks. The next one has an empty description, so its component is used.
    EXPECT_EQ(fields["primary_material"].value, "Cotton Knit Jersey");
    EXPECT_EQ(fields["fabric_category"].value, "KNIT");
    // "Spring-2025" is divided into the season and a two-digit year.
    EXPECT_EQ(fields["season"].value, "Spring");
    EXPECT_EQ(fields["season_year"].value, "25");
    // The blank paragraph at the end of the notes is dropped, while the break between the two real
    // ones stays.
    EXPECT_EQ(context.design_details, "First\n\nSecond");
    // Sizes are asserted before any list is indexed, so a short list ends the test instead of
    // being read past its end.
    ASSERT_EQ(context.owner_fields.size(), 8u);
    ASSERT_EQ(context.product_fields.size(), 9u);
    ASSERT_EQ(context.hierarchy_fields.size(), 13u);
    EXPECT_EQ(context.owner_fields[3].label, "Sourcing Manager");
    // Empty tables keep their row counts.
    ASSERT_EQ(context.color_rows.size(), 6u);
    // Rows 3 and 4 mark the boundary: an unused colour row shows the select text up to row 3 and
    // is blank from row 4.
    EXPECT_EQ(context.color_rows[3].colorway_type, "--Select--");
    EXPECT_EQ(context.color_rows[4].colorway_type, "");
    ASSERT_EQ(context.size_rows.size(), 6u);
    ASSERT_EQ(context.treatment_rows.size(), 4u);
    EXPECT_EQ(context.treatment_rows[0][2], "--Select--");
}

TEST(OverviewContext, TablesDesignDetailsAndSavedValues) {
    const Record row = Record::parse(R"({
        "style_code": "CBM9", "season": "Fall",
        "overview_data": {"season": "Holiday", "season_year": "2026", "class_name": "Knit Tops",
                          "gender": "", "division": "Womens",
                          "design_details": "Saved text\n\nRelaxed fit",
                          "lead_style_no": "XY1", "lead_season": "SP",
                          "size_ranges": ["Missy S-XL", "Petite_PS-PXL"],
                          "colors": [{"color_name": "NAVY", "colorway": "001"}, "x", {"color_name": "RED"}],
                          "treatments": ["", "Enzyme wash", {"a": 1}, "Softener"]},
        "pom_data": [{"grading_model": "PETITE_REG"}, {"grading_model": " "}, {"grading_model": "MISSY_REG"},
                     {"grading_model": "TALL_REG"}],
        "design_intent_data": [{"details": "Relaxed fit"}, {"details": "Side slits"}, {"details": "Side slits"}]
    })");
    const TechPackOverviewContext context = tech_pack_guess_overview_context(row);
    auto fields = by_key(context);
    EXPECT_EQ(fields["product_type_maj_class"].value, "Knit Tops");
    // The saved gender is blank and the saved division says Womens, yet MENS is expected, so the
    // division does not decide this field.
    EXPECT_EQ(fields["gender"].value, "MENS");
    // The saved overview season wins over the top-level "Fall", and the saved year 2026 is
    // shortened to two digits.
    EXPECT_EQ(fields["season"].value, "Holiday");
    EXPECT_EQ(fields["season_year"].value, "26");
    EXPECT_EQ(fields["lead_style_no@lead"].value, "XY1");
    EXPECT_EQ(fields["lead_season@lead"].value, "SP");
    // Design intent is added after the saved text paragraph by paragraph, without repeats:
    // "Relaxed fit" is already there and "Side slits" goes in once.
    EXPECT_EQ(context.design_details, "Saved text\n\nRelaxed fit\n\nSide slits");

    EXPECT_EQ(context.color_rows[0].name, "NAVY");
    EXPECT_EQ(context.color_rows[0].csp_ref, "NAVY");
    EXPECT_EQ(context.color_rows[0].duvidu_name, "001");
    EXPECT_EQ(context.color_rows[0].colorway_type, "NEW SOLID");
    // The bare "x" between the two colours is skipped without leaving a gap, so RED is in the
    // second row.
    EXPECT_EQ(context.color_rows[1].name, "RED");
    EXPECT_EQ(context.color_rows[1].colorway_type, "");
    EXPECT_EQ(context.color_rows[2].colorway_type, "--Select--");

    // Ordered by the size-range hints; unmatched models last.
    EXPECT_EQ(context.size_rows[0], (OverviewTriple{"MISSY REG", "MISSY", "M"}));
    // PETITE_REG is stored before MISSY_REG, but the size ranges name Missy first. The model with
    // a blank name gives no row, and TALL_REG matches no range.
    EXPECT_EQ(context.size_rows[1], (OverviewTriple{"PETITE REG", "PETITE", "M"}));
    EXPECT_EQ(context.size_rows[2], (OverviewTriple{"TALL REG", "TALL", "M"}));
    // An unused size row is wholly empty, unlike an unused treatment row, which keeps its select
    // text.
    EXPECT_EQ(context.size_rows[3], (OverviewTriple{}));

    // The empty text and the map among the treatments are passed over, so the two real ones fill
    // rows 0 and 1.
    EXPECT_EQ(context.treatment_rows[0], (OverviewTriple{"Enzyme wash", "", "--Select--"}));
    EXPECT_EQ(context.treatment_rows[1], (OverviewTriple{"Softener", "", "--Select--"}));
    EXPECT_EQ(context.treatment_rows[2], (OverviewTriple{"", "", "--Select--"}));
}
