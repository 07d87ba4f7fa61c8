// Feeds arbitrary bytes to the purchase-order reader as a PDF file. The reader
// may only answer with a record, its own error or the PDF platform's error;
// anything else (a crash, a sanitizer report, another exception, a hang) is a
// finding.
#include "docs/pdf/pdf_error.h"
#include "readers/po_parser.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const std::string& input_path() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("moravel-po-fuzz-" + std::to_string(getpid()) + ".pdf")).string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = input_path();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    try {
        moravel::readers::parse_purchase_order(path);
    } catch (const moravel::readers::POParseError&) {
    } catch (const moravel::docs::pdf::PdfError&) {
    }
    return 0;
}
