#pragma once
// What counts as a file already on the server rather than on this computer.
#include "core/record.h"

namespace moravel::data {

// A text that, trimmed and lower-cased, begins with "http://" or "https://".
bool is_remote_file_reference(const Json& value);

}  // namespace moravel::data
