#pragma once
// Room for more keys in a record.
#include "core/record.h"

#include <cstddef>

namespace moravel {

// Makes room in a record for `more` keys. A record that grows copies every
// value it holds (its keys are kept in a list whose entries cannot be moved),
// large lists included; here they are moved once instead. Nothing for a non-object.
void reserve_record_keys(Record& record, std::size_t more);

}  // namespace moravel
