// Feeds arbitrary bytes to the legacy workbook reader and to the fabric data
// sheet import that reaches it. Either may only answer with a result or its
// own error; anything else (a crash, a sanitizer report, another exception, a
// hang) is a finding.
#include "docs/xls/xls_reader.h"
#include "readers/fds_parser.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const std::string& input_path() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("moravel-xls-fuzz-" + std::to_string(getpid()) + ".xls")).string();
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
