// Feeds arbitrary bytes to the workbook reader as an .xlsx file. The reader may
// only answer with a workbook or its own error; anything else (a crash, a
// sanitizer report, another exception, a hang, memory past the limit) is a finding.
#include "docs/xlsx/xlsx_reader.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const std::string& input_path() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("moravel-xlsx-fuzz-" + std::to_string(getpid()) + ".xlsx")).string();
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
        moravel::docs::read_xlsx(path);
    } catch (const moravel::docs::WorkbookError&) {
    }
    return 0;
}
