#pragma once
// The three production document templates the program makes itself: used
// when the template a setting names cannot be had. Each holds every cell,
// sheet and merged range its fill writes or reads.
#include "docs/xlsx/workbook.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moravel::domain::production {

enum class ProductionTemplateKind { packing_list, carton_sticker, liquidation };

struct ProductionTemplateInfo {
    ProductionTemplateKind kind;
    const char* setting_key;   // the app setting holding {"template_url"}
    const char* cache_folder;  // in the data folder
    const char* suffix;        // the cache file's extension when the address has none
    bool download_again;       // fetched at every use
    const char* file_name;     // the built-in file in the templates folder
    const char* not_found_key; // text key of "... template was not found. Expected: {path}"
};
const ProductionTemplateInfo& production_template_info(ProductionTemplateKind kind);
const std::vector<ProductionTemplateInfo>& PRODUCTION_TEMPLATES();

inline constexpr const char* PRODUCTION_PACKING_SHEET_TITLE = "Packing List";
inline constexpr const char* PRODUCTION_STICKER_SHEET_TITLE = "STORE 1";
inline constexpr const char* PRODUCTION_LIQUIDATION_SHEET_TITLE = "Liquidation";
// The block of material rows of the liquidation sheet.
inline constexpr int PRODUCTION_LIQUIDATION_FIRST_ROW = 7;
inline constexpr int PRODUCTION_LIQUIDATION_LAST_ROW = 14;

// (label, text) of the liquidation sheet's footer.
const std::vector<std::pair<std::string, std::string>>& PRODUCTION_LIQUIDATION_DEFAULT_FOOTER_FIELDS();

docs::Workbook build_builtin_packing_list_template();
docs::Workbook build_builtin_carton_sticker_template();
docs::Workbook build_builtin_liquidation_template();
docs::Workbook build_builtin_production_template(ProductionTemplateKind kind);

// The built-in file of the kind in `folder`, written (folder created) when missing.
std::filesystem::path ensure_builtin_production_template(ProductionTemplateKind kind, const std::filesystem::path& folder);

}  // namespace moravel::domain::production
