// Feeds arbitrary bytes to the workbook reader as an .xlsx file. The reader may
// only answer with a workbook or its own error; anything else (a crash, a
// sanitizer report, another exception, a hang, memory past the limit) is a finding.
#include "docs/xlsx/xlsx_reader.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string* file = moravel::fuzz::write_input(data, size, ".xlsx");
    if (!file) return 0;
    const std::string& path = *file;
    try {
        moravel::docs::read_xlsx(path);
    } catch (const moravel::docs::WorkbookError&) {
    }
    return 0;
}
