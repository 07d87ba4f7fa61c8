/*
 * Publishes new file content by a rename within one folder; a writer that throws and a rename that
 * fails both end with the temporary file being removed.
 */
#include "core/temp_file.h"

#include "core/errors.h"
#include "core/ids.h"

namespace fs = std::filesystem;

namespace moravel {

void replace_file_via_temp(const fs::path& target, const std::function<void(const fs::path& temp)>& write) {
    std::error_code ec;
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    fs::path temp = target;
    temp += ".tmp-" + new_hex_id().substr(0, 12);
    try {
        write(temp);
    } catch (...) {
        // The overload with an error code does not throw, so the writer's own exception stays the
        // one passed on.
        fs::remove(temp, ec);
        throw;
    }
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw AppError("Cannot replace " + target.string() + ": " + ec.message());
    }
}

}  // namespace moravel
