#pragma once
// A supplier's fabric data sheet (.xls, .xlsx, .xlsm): a form whose values are
// found beside or below their labels.
#include <filesystem>

#include "core/errors.h"
#include "core/record.h"

namespace moravel::readers {

class FDSParseError : public AppError {
public:
    using AppError::AppError;
};

// The FabricDataSheetRecord of one workbook, with one FDSVariant map per
// print type and colour. Fails with FDSParseError; errors of the workbook
// readers while opening a damaged file pass through.
Record parse_fds_workbook(const std::filesystem::path& file_path);

}  // namespace moravel::readers
