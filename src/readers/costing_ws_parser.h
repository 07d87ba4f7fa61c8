#pragma once
// The buyer's costing worksheet (.xlsx, .xlsm): one row per ordered style and
// colour of the order sheets, with the projection sheet's corrections laid over.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/record.h"

namespace moravel::readers {

class CostingWorksheetParseError : public AppError {
public:
    using AppError::AppError;
    // `text_key`: the catalogue's key of the message, so that a window shows it in its language.
    CostingWorksheetParseError(const std::string& message, std::string text_key)
        : AppError(message), text_key_(std::move(text_key)) {}
    const std::string& text_key() const { return text_key_; }

private:
    std::string text_key_;
};

// Header text (normalised) -> field.
extern const std::vector<std::pair<std::string, std::string>> WORKSHEET_HEADER_ALIASES;
extern const std::vector<std::string> REQUIRED_WORKSHEET_FIELDS;
extern const std::vector<std::string> ORDER_WORKSHEET_PRIORITY;
extern const std::string FALLBACK_WORKSHEET_NAME;
extern const std::string PROJECTION_WORKSHEET_NAME;

// The CostingWorksheetImport of one workbook. `collection_registry` is a list
// of collection registry rows, or null. Fails with CostingWorksheetParseError;
// errors of the workbook reader (damaged or legacy files) pass through.
Record parse_costing_worksheet_with_registry(const std::filesystem::path& workbook_path,
                                             const Json& collection_registry = Json());

}  // namespace moravel::readers
