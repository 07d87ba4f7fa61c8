#pragma once
// Whether a stored value means yes. The values come from three kinds of
// writers, so there are three rules, and each flag uses the one of its writer:
// - json_truth: values this program writes itself (permission maps, choices
//   of the windows): null, false, zero and empty texts, lists and maps are no;
//   any other value, any non-empty text included ("no" too), is yes.
// - parse_active_flag (core/record.h): flags people type or import with a
//   default of their own ("is_active"): the yes/no words, else the default.
// - loose_flag: flags of imported rows without a default (HR, BOM): the
//   yes/no words, else yes for any text that is not blank.
#include "core/record.h"

namespace moravel {

inline bool json_truth(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get<std::string>().empty();
    return !value.empty();
}

bool loose_flag(const Json& value);

}  // namespace moravel
