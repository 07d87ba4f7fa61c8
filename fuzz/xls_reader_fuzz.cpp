// Feeds arbitrary bytes to the legacy workbook reader and to the fabric data
// sheet import that reaches it. Either may only answer with a result or its
// own error; anything else (a crash, a sanitizer report, another exception, a
// hang) is a finding.
#include "docs/xls/xls_reader.h"
#include "readers/fds_parser.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string* file = moravel::fuzz::write_input(data, size, ".xls");
    if (!file) return 0;
    const std::string& path = *file;
    try {
        moravel::docs::read_xls(path);
    } catch (const moravel::docs::WorkbookError&) {
    }
    try {
        moravel::readers::parse_fds_workbook(path);
    } catch (const moravel::docs::WorkbookError&) {
    } catch (const moravel::readers::FDSParseError&) {
    }
    return 0;
}
