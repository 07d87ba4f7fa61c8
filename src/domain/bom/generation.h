#pragma once
// BOM items generated from the BOM sections of tech packs: one item of the BOM
// version "TP" per tech-pack BOM item, or one per colourway when the item is
// split by colour. Built from copies of the tech-pack rows; the batch goes
// through the upsert, which matches (style, "TP", item code) on the server
// and keeps the purchasing fields users entered there.
#include "core/record.h"
#include "domain/techpack/bom_display.h"
#include "store/bom.h"
#include "store/entity_history.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::domain::bom {

inline constexpr const char* TECH_PACK_BOM_VERSION = "TP";
inline constexpr const char* TECH_PACK_BOM_NAME = "Tech Pack Imported BOM";

struct BomSectionKind {
    std::string item_type;  // "Fabric", "Trims", ...
    std::string code;       // "MAT", "TRM", ...
};
BomSectionKind bom_section_kind(std::string_view section_name);

// "AB12-MAT-001": the style, the section's code and the number of at least three digits.
std::string build_bom_item_code(std::string_view style_code, std::string_view section_name, int number);
std::string build_bom_spec_summary(const Json& item, std::string_view qty_um);
std::string build_bom_variant_spec_summary(const Json& item, std::string_view qty_um, std::string_view color,
                                           std::string_view color_code);

struct BomColorVariant {
    std::string color;
    std::string color_code;
    std::string variant_label;
    bool operator==(const BomColorVariant&) const = default;
};
bool tech_pack_bom_item_needs_color_split(std::string_view section_name, const Json& item,
                                          const std::vector<std::string>& colorways);
std::vector<BomColorVariant> build_tech_pack_bom_item_variants(const Record& row, std::string_view section_name,
                                                               const Json& item,
                                                               const std::vector<std::string>& colorways);

// The records of one tech-pack row, in section and item order; `now` is the
// creation time of new ones. No row or no BOM section gives none.
std::vector<Record> build_bom_items_from_tech_pack_row(const Record& row, const techpack::ThumbnailLookup& lookup,
                                                       const std::string& now);

// The styles to generate: ticked (normalised, sorted, unique), else the selected one.
std::vector<std::string> bom_generation_styles(const std::vector<std::string>& ticked, const std::string& selected);
// The dialog's list for a search text: codes starting with it, then those containing it.
std::vector<std::string> filter_bom_generation_style_candidates(const std::vector<std::string>& candidates,
                                                                std::string_view search);

// One audit row per item a batch created or changed, in the name of `actor`
// ({"email", "display_name"}), as a single save records it.
std::vector<Record> bom_batch_audit_rows(const std::vector<store::BomUpsertOutcome>& outcomes, const Record& actor);
// The same rows as texts, without their ids (store::append_entity_history_texts
// gives them): a batch of hundreds writes them without a record per row.
std::vector<store::EntityHistoryTexts> bom_batch_audit_texts(const std::vector<store::BomUpsertOutcome>& outcomes,
                                                             const Record& actor);


struct StyleGeneration {
    std::string style_code;
    std::optional<Record> row;  // the style's tech-pack row, a copy
    std::vector<Record> items;  // as stored
    std::string failure;        // the style's failure line, or ""
};

std::string bom_generation_done_text(std::size_t generated);

}  // namespace moravel::domain::bom
