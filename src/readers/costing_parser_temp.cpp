/*
 * Creates a uniquely named folder on construction and deletes it with its contents on destruction,
 * ignoring a failed delete.
 */
#include "readers/costing_parser_temp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"

namespace fs = std::filesystem;

namespace moravel::readers {

TempFolder::TempFolder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "moravel-linesheet-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (!::mkdtemp(pattern.data()))
        throw AppError("Cannot create a temporary folder in " + base.string() + ": " + std::strerror(errno));
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace moravel::readers
