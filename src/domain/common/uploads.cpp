/*
 * Looks at nothing but the scheme at the start; a value that is not a string is not remote.
 */
#include "domain/common/uploads.h"

#include "core/text.h"

#include <string>

namespace moravel::data {

bool is_remote_file_reference(const Json& value) {
    if (!value.is_string()) return false;
    std::string text = to_lower_ascii(trim(value.get<std::string>()));
    return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

}  // namespace moravel::data
