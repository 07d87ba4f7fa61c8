#include "core/fileutil.h"

#include "core/errors.h"
#include "core/temp_file.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace moravel {

namespace {
void write_all(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw AppError("Cannot write " + path.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) throw AppError("Cannot write " + path.string());
}
}  // namespace

void atomic_write_file(const fs::path& path, std::string_view content) {
    replace_file_via_temp(path, [content](const fs::path& temp) { write_all(temp, content); });
}

void write_text_file(const fs::path& path, std::string_view content) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    write_all(path, content);
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return buffer.str();
}

}  // namespace moravel
