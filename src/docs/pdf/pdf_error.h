#pragma once
#include "core/errors.h"

namespace moravel::docs::pdf {

// A PDF that cannot be opened or read; the message names the file and carries
// the PDF library's own reason.
class PdfError : public AppError {
public:
    using AppError::AppError;
};

}  // namespace moravel::docs::pdf
