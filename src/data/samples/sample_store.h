#pragma once
// The sample requests of the session, keyed by record id: the Samples list is
// a view over it, and the tech-pack detail's Samples tab reads it. Rows come
// only through the server API (the local server in local mode). A failed read
// is a failed load: the rows held stay and the load's error says why; only a
// server that does not know the route (HTTP 404) still serves its older list
// setting. The rows are the records as the server stores them.
#include "data/context.h"
#include "data/record_stores.h"

#include <memory>
#include <string>
#include <vector>

namespace moravel::data::samples {

class SampleStore : public RecordStore {
public:
    explicit SampleStore(const StoreRuntime& runtime);

    // The records through the server API, on a worker; throws with a text for the user.
    static Rows read_records(const DataContext& ctx);
    // The rows of one style code in any spelling, in the loaded order.
    static std::vector<StoredRecord> rows_of_style(const Snapshot& rows, const std::string& style_code);
};

}  // namespace moravel::data::samples
