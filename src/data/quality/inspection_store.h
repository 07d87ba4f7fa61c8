#pragma once
// The inspections of the session, keyed by inspection id: the quality tab's
// load hands over the list it read, and every booking, edit, report save and
// delete hands over the server's answer, so every view shows it at once.
#include "data/record_stores.h"

namespace moravel::data::quality {

class InspectionStore : public RecordStore {
public:
    explicit InspectionStore(const StoreRuntime& runtime);
};

}  // namespace moravel::data::quality
