#pragma once
#include "core/errors.h"

#include <string>

namespace moravel::docs::pdf {

// A PDF that cannot be opened or read; the message names the file and carries
// the PDF library's own reason.
class PdfError : public AppError {
public:
    using AppError::AppError;
    // The library itself failed on the file (damaged, or no PDF at all); its
    // words in what() are for the log, not for the user.
    struct Unreadable {};
    PdfError(const std::string& text, Unreadable) : AppError(text), unreadable_(true) {}
    bool unreadable() const { return unreadable_; }

private:
    bool unreadable_ = false;
};

}  // namespace moravel::docs::pdf
