// Feeds arbitrary bytes to the purchase-order reader as a PDF file. The reader
// may only answer with a record, its own error or the PDF platform's error;
// anything else (a crash, a sanitizer report, another exception, a hang) is a
// finding.
#include "docs/pdf/pdf_error.h"
#include "readers/po_parser.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string* file = moravel::fuzz::write_input(data, size, ".pdf");
    if (!file) return 0;
    const std::string& path = *file;
    try {
        moravel::readers::parse_purchase_order(path);
    } catch (const moravel::readers::POParseError&) {
    } catch (const moravel::docs::pdf::PdfError&) {
    }
    return 0;
}
